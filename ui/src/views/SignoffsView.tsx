// Sign-offs: one run's approval state and latest sign-off, the sign-off
// form, and the list of all sign-offs of the project.
import { useEffect, useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, Field, VerdictBadge, useAction, useLoad } from "../components/common";
import { ApprovalMachine } from "../components/StateMachine";
import { notify } from "../components/toast";
import { t } from "../i18n";
import { formatTime } from "../logic/format";
import { needsRationale } from "../logic/signoff";
import { href, setParams } from "../router";
import type { Route } from "../router";
import { getState, setState, useAppState } from "../store";
import type { SignoffRequest, SignoffStatus } from "../types";

type Decision = SignoffRequest["decision"];

type Latest = NonNullable<SignoffStatus["signoff"]>;

// A locked run's approval is final: recording a decision would put it back
// to pending, so the form is closed and says who locked it and when.
function SignoffForm({ runId, current, latest, onDone }: { runId: string; current: string; latest: Latest | null; onDone: () => void }) {
  const locked = current === "locked";
  const [decision, setDecision] = useState<Decision>("approved");
  const [reviewer, setReviewer] = useState(getState().userName);
  const [rationale, setRationale] = useState("");
  // A rejection says why, as a rejecting move does.
  const mustExplain = needsRationale(decision);
  const submit = useAction(async () => {
    const s = await api.signoff({ project_root: getState().projectRoot, run_id: runId, decision, reviewer, rationale });
    if (reviewer.trim()) setState({ userName: reviewer.trim() });
    setRationale("");
    notify(t("signoff.created", { id: s.signoff_id }));
    onDone();
  });
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!locked) submit.run();
      }}
    >
      {locked && latest && (
        <p class="locked-note form-wide" role="note">
          {t("signoff.lockedBy", { reviewer: latest.reviewer, time: formatTime(latest.timestamp) })}
        </p>
      )}
      {!locked && current !== "pending" && <p class="muted small form-wide">{t("signoff.reopens")}</p>}
      <fieldset class="form-wide form-fields" disabled={locked}>
      <fieldset class="decisions form-wide">
        <legend>{t("signoff.decision")}</legend>
        {(["approved", "deferred", "rejected"] as Decision[]).map((d) => (
          <label key={d} class={`decision decision-${d}`}>
            <input type="radio" name="decision" value={d} checked={decision === d} onChange={() => setDecision(d)} />
            {t(`signoff.decision.${d}`)}
          </label>
        ))}
      </fieldset>
      <Field label={t("signoff.reviewer")}>
        <input value={reviewer} onInput={(e) => setReviewer(e.currentTarget.value)} name="reviewer" autocomplete="name" />
      </Field>
      <Field label={mustExplain ? t("signoff.rationaleRequired") : t("signoff.rationale")} wide>
        <textarea rows={3} value={rationale} onInput={(e) => setRationale(e.currentTarget.value)} name="rationale" required={mustExplain} />
      </Field>
      <div class="form-actions">
        <button type="submit" class="btn-primary" disabled={submit.busy || !runId || locked || (mustExplain && !rationale.trim())}>
          {t("signoff.submit")}
        </button>
        <ErrorNote error={submit.error} />
      </div>
      </fieldset>
    </form>
  );
}

export function SignoffsView({ route }: { route: Route }) {
  const st = useAppState();
  const root = st.projectRoot;
  const lastRun = st.lastCheck?.projectRoot === root ? st.lastCheck.response.run_id : "";
  const runId = route.params.get("run") || "";
  const onlyRun = route.params.get("only") === "1";

  const history = useLoad(root ? () => api.history(root) : null, [root]);
  const runs = history.data?.runs ?? [];
  useEffect(() => {
    if (runId) return;
    const pick = lastRun || (runs.length ? runs[runs.length - 1].run_id : "");
    if (pick) setParams({ run: pick });
  }, [runId, lastRun, history.data]);

  const [tick, setTick] = useState(0);
  const status = useLoad(root && runId ? () => api.signoffStatus(root, runId) : null, [root, runId, tick]);
  const all = useLoad(root ? () => api.signoffs(root) : null, [root, tick]);
  const current = status.data?.signoff?.state ?? "pending";
  const run = runs.find((r) => r.run_id === runId);
  const verdicts = useLoad(root ? () => api.gateVerdicts(root) : null, [root, tick]);
  const gateOf = new Map((verdicts.data?.verdicts ?? []).map((v) => [v.run_id, v]));
  const composed = gateOf.get(runId)?.gate_verdict ?? null;
  const approvalOf = gateOf.get(runId)?.approval_state ?? null;
  const list = (all.data?.signoffs ?? []).filter((s) => !onlyRun || s.run_id === runId);

  return (
    <div class="view view-signoffs">
      <div class="toolbar">
        <h1>{t("nav.signoffs")}</h1>
        <label class="inline-field">
          <span>{t("signoff.run")}</span>
          <select aria-label={t("signoff.run")} value={runId} onChange={(e) => setParams({ run: e.currentTarget.value })} class="mono">
            {runId && !run && <option value={runId}>{runId}</option>}
            {[...runs].reverse().map((r) => (
              <option key={r.run_id} value={r.run_id}>
                {r.run_id} · {t("signoff.gate")} {gateOf.get(r.run_id)?.gate_verdict ?? "–"} · {t("check.checkerVerdict")} {r.verdict} · {r.score}
              </option>
            ))}
          </select>
        </label>
        {run && (
          <span class="muted small">
            {t("check.checkerVerdict")} <VerdictBadge verdict={run.verdict} />
          </span>
        )}
        {composed && (
          <span class="muted small">
            {t("signoff.gate")} <VerdictBadge verdict={composed} />
            {approvalOf && approvalOf !== "NOT_APPLICABLE" && <> {approvalOf.toLowerCase()}</>}
          </span>
        )}
      </div>
      <ErrorNote error={history.error} />
      {history.data && runs.length === 0 && <Empty>{t("findings.noRuns")}</Empty>}
      {runId && (
        <div class="signoff-top">
          <section class="card" aria-labelledby="state-h">
            <h2 id="state-h">{t("signoff.state")}</h2>
            <ErrorNote error={status.error} />
            {status.data && (
              <>
                <ApprovalMachine runId={runId} current={current} onMoved={() => setTick((n) => n + 1)} />
                {status.data.signoff && status.data.signoff.state === "pending" && <p class="muted small">{t("signoff.stateNote")}</p>}
                {status.data.signoff ? (
                  <dl class="kv">
                    <dt>{t("signoff.latest")}</dt>
                    <dd class="mono">{status.data.signoff.signoff_id}</dd>
                    <dt>{t("signoff.decision")}</dt>
                    <dd>
                      <span class={`state state-${status.data.signoff.decision}`}>{status.data.signoff.decision}</span>
                    </dd>
                    <dt>{t("signoff.stateLabel")}</dt>
                    <dd>
                      <span class={`state state-${status.data.signoff.state}`}>{status.data.signoff.state}</span>
                    </dd>
                    <dt>{t("signoff.reviewer")}</dt>
                    <dd>{status.data.signoff.reviewer}</dd>
                    <dt>{t("signoff.time")}</dt>
                    <dd class="time">{formatTime(status.data.signoff.timestamp)}</dd>
                    {status.data.signoff.rationale && (
                      <>
                        <dt>{t("signoff.rationale")}</dt>
                        <dd class="wrap">{status.data.signoff.rationale}</dd>
                      </>
                    )}
                  </dl>
                ) : (
                  <p class="muted">{t("signoff.none")}</p>
                )}
              </>
            )}
          </section>
          <section class="card" aria-labelledby="form-h">
            <h2 id="form-h">{t("signoff.form")}</h2>
            <p class="muted small">
              <a class="mono" href={href("findings", { run: runId })}>
                {runId}
              </a>
            </p>
            {status.data && <SignoffForm runId={runId} current={current} latest={status.data.signoff} onDone={() => setTick((n) => n + 1)} />}
          </section>
        </div>
      )}
      <section class="card" aria-labelledby="all-h">
        <div class="card-head">
          <h2 id="all-h">{t("signoff.all")}</h2>
          <span class="grow" />
          <label class="check-option">
            <input type="checkbox" checked={onlyRun} onChange={(e) => setParams({ only: e.currentTarget.checked ? "1" : undefined })} />
            {t("signoff.onlyRun")}
          </label>
        </div>
        <ErrorNote error={all.error} />
        {all.data && list.length === 0 && <p class="muted small">{t("signoff.noneAll")}</p>}
        {list.length > 0 && (
          <table class="grid">
            <thead>
              <tr>
                <th>{t("signoff.id")}</th>
                <th>{t("signoff.run")}</th>
                <th>{t("signoff.decision")}</th>
                <th>{t("signoff.stateLabel")}</th>
                <th>{t("signoff.reviewer")}</th>
                <th>{t("signoff.time")}</th>
                <th>{t("signoff.rationale")}</th>
              </tr>
            </thead>
            <tbody>
              {[...list].reverse().map((s) => (
                <tr key={s.signoff_id} class={s.run_id === runId ? "selected" : ""}>
                  <td class="mono">{s.signoff_id}</td>
                  <td class="mono">
                    <a href={href("signoffs", { run: s.run_id, only: onlyRun ? "1" : undefined })}>{s.run_id}</a>
                  </td>
                  <td>
                    <span class={`state state-${s.decision}`}>{s.decision}</span>
                  </td>
                  <td>
                    <span class={`state state-${s.state}`}>{s.state}</span>
                  </td>
                  <td>{s.reviewer}</td>
                  <td class="time" title={s.timestamp}>
                    {formatTime(s.timestamp)}
                  </td>
                  <td class="wrap">{s.rationale}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}
