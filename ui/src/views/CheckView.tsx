// Check: the options of a gate check, the run button, and the composed
// verdict with score, sub-scores, counts, delta, trace and approval state.
import { useEffect, useState } from "preact/hooks";
import { api } from "../api";
import { ErrorNote, VerdictBadge, useAction, useLoad } from "../components/common";
import { Gauge, SubScoreBars } from "../components/charts";
import { t, locale } from "../i18n";
import { deriveBlocking } from "../logic/blocking";
import type { Blocking } from "../logic/blocking";
import { formatInt, formatTime, percent } from "../logic/format";
import { parseTraceLine } from "../logic/trace";
import { href } from "../router";
import { getState, setState, useAppState } from "../store";
import type { LastCheck } from "../store";
import type { Artifact, CheckRequest, TraceDetail } from "../types";

const MAX_REASONS = 8;

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable;
}

function Options({ disabled }: { disabled: boolean }) {
  const st = useAppState();
  const o = st.checkOptions;
  const set = (patch: Partial<typeof o>) => setState({ checkOptions: { ...o, ...patch } });
  const box = (key: "compare_latest" | "strict_no_waiver" | "strict_version" | "fail_on_new_errors", hint?: string) => (
    <label class="check-option" title={hint}>
      <input type="checkbox" checked={o[key]} disabled={disabled} onChange={(e) => set({ [key]: e.currentTarget.checked })} />
      <span>{t(`check.opt.${key}`)}</span>
    </label>
  );
  return (
    <fieldset class="options" disabled={disabled}>
      <legend class="sr-only">{t("check.options")}</legend>
      {box("compare_latest")}
      {box("strict_no_waiver")}
      {box("strict_version")}
      {box("fail_on_new_errors", t("check.opt.fail_on_new_errors.hint"))}
      <label class="check-option">
        <span>{t("check.opt.trace_detail")}</span>
        <select value={o.trace_detail} onChange={(e) => set({ trace_detail: e.currentTarget.value as TraceDetail })}>
          <option value="summary">summary</option>
          <option value="standard">standard</option>
          <option value="detailed">detailed</option>
        </select>
      </label>
    </fieldset>
  );
}

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 200);
    return () => clearInterval(id);
  }, []);
  return <span class="num">{((now - since) / 1000).toFixed(1)} s</span>;
}

function reasonText(b: Blocking): string {
  const head = b.check_id || b.entity_id ? `${b.check_id}: ${b.entity_id} – ` : "";
  return head + b.message;
}

function BlockingList({ reasons, runId }: { reasons: Blocking[]; runId: string }) {
  if (!reasons.length) return null;
  return (
    <div class="reasons">
      <h3>{t("check.blocking", { n: reasons.length })}</h3>
      <ul>
        {reasons.slice(0, MAX_REASONS).map((b, i) => (
          <li key={i} class={b.code === "WAIVED_ERROR" ? "reason waived" : "reason"}>
            <span class="reason-code">{b.code === "WAIVED_ERROR" ? `${t("check.waivedBy")} ${b.waiver_ref}` : t(`check.code.${b.code}`)}</span>
            <span class="reason-text">{reasonText(b)}</span>
          </li>
        ))}
      </ul>
      {reasons.length > MAX_REASONS && (
        <a href={href("findings", { run: runId, severity: "error" })}>{t("check.moreReasons", { n: reasons.length - MAX_REASONS })}</a>
      )}
    </div>
  );
}

function Approval({ last }: { last: LastCheck }) {
  const gv = last.response.gate_verdict;
  const status = useLoad(() => api.signoffStatus(last.projectRoot, last.response.run_id), [last.projectRoot, last.response.run_id]);
  const latest = status.data?.signoff;
  return (
    <section class="card approval" aria-labelledby="approval-h">
      <h3 id="approval-h">{t("check.signoffRequired")}</h3>
      <dl class="kv">
        <dt>{t("check.approvalState")}</dt>
        <dd>
          <span class={`state state-${(latest?.state ?? gv.approval_state).toLowerCase()}`}>{latest?.state ?? gv.approval_state}</span>
        </dd>
        <dt>{t("check.signoffStatus")}</dt>
        <dd>{latest ? `${latest.decision} · ${latest.reviewer} · ${formatTime(latest.timestamp)}` : gv.signoff_status}</dd>
      </dl>
      <ErrorNote error={status.error} />
      <a class="btn-link" href={href("signoffs", { run: last.response.run_id })}>
        {t("check.signOff")}
      </a>
    </section>
  );
}

function Result({ last, artifact, blocking }: { last: LastCheck; artifact: Artifact | null; blocking: Blocking[] | null }) {
  const r = last.response;
  const gv = r.gate_verdict;
  const loc = locale();
  const sum = artifact?.summary ?? {};
  const warn = artifact?.result?.warn_threshold ?? 60;
  const pass = artifact?.result?.pass_threshold ?? 85;
  const steps = r.decision_trace.map(parseTraceLine);
  return (
    <div class="result">
      <div class="result-col">
      <section class="card verdict-card" aria-labelledby="verdict-h">
        <h2 id="verdict-h" class="sr-only">
          {t("check.gateVerdict")}
        </h2>
        <div class="verdict-row">
          <VerdictBadge verdict={gv.verdict} large />
          <div class="verdict-side">
            <div class="muted">{t("check.gateVerdict")}</div>
            {r.verdict !== gv.verdict && (
              <div>
                {t("check.checkerVerdict")} <VerdictBadge verdict={r.verdict} />
              </div>
            )}
            <div class="muted small">
              <a href={href("findings", { run: r.run_id })} class="mono">
                {r.run_id}
              </a>{" "}
              · {formatTime(last.finishedAt)}
            </div>
          </div>
        </div>
        {blocking && <BlockingList reasons={blocking} runId={r.run_id} />}
        {blocking && blocking.length > 0 && <p class="muted small">{t("check.blockingNote")}</p>}
      </section>
      {gv.requires_human_signoff && <Approval last={last} />}
      </div>

      <div class="result-col">
      <section class="card score-card" aria-labelledby="score-h">
        <h3 id="score-h">{t("check.score")}</h3>
        <div class="score-row">
          <Gauge score={r.score} warn={warn} pass={pass} verdict={r.verdict} />
          {artifact?.sub_scores && <SubScoreBars subScores={artifact.sub_scores} />}
        </div>
      </section>

      <section class="card counts-card" aria-label={t("check.counts")}>
        <dl class="counts">
          <div>
            <dt>{t("check.components")}</dt>
            <dd class="num">
              {formatInt(sum.covered_components, loc)} / {formatInt(sum.total_components, loc)}
              <span class="muted small"> ({percent(sum.covered_components ?? 0, sum.total_components ?? 0)}%)</span>
            </dd>
          </div>
          <div>
            <dt>{t("check.fmeaRows")}</dt>
            <dd class="num">{formatInt(sum.total_fmea_rows, loc)}</dd>
          </div>
          <div>
            <dt>{t("check.errors")}</dt>
            <dd class="num sev-error-text">{formatInt(sum.errors, loc)}</dd>
          </div>
          <div>
            <dt>{t("check.warnings")}</dt>
            <dd class="num sev-warning-text">{formatInt(sum.warnings, loc)}</dd>
          </div>
          <div>
            <dt>{t("check.findings")}</dt>
            <dd class="num">
              <a href={href("findings", { run: r.run_id })}>{formatInt(r.violations_count, loc)}</a>
            </dd>
          </div>
          <div>
            <dt>{t("check.delta")}</dt>
            <dd class="num delta">
              {r.delta ? (
                <a href={href("history", { base: r.delta.base_run_id, cur: r.delta.current_run_id })} title={t("check.deltaTitle", { base: r.delta.base_run_id })}>
                  <span class="d-new">+{r.delta.new_count}</span> <span class="d-resolved">−{r.delta.resolved_count}</span>{" "}
                  <span class="d-persistent">={r.delta.persistent_count}</span>
                </a>
              ) : (
                <span class="muted small">{last.request.compare_latest ? t("check.noPrevious") : t("check.notCompared")}</span>
              )}
            </dd>
          </div>
        </dl>
      </section>
      </div>

      <section class="card trace-card" aria-labelledby="trace-h">
        <h3 id="trace-h">{t("check.trace")}</h3>
        <ol class="trace">
          {steps.map((s, i) => (
            <li key={i} class={s.applied ? "applied" : ""}>
              <span class="trace-mark" aria-hidden="true">
                {s.applied ? "●" : "○"}
              </span>
              <span class="trace-step mono">{s.step}</span>
              <span class="trace-desc">{s.description}</span>
              {s.applied && <span class="tag">{t("check.applied")}</span>}
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}

async function runCheck(projectRoot: string, request: CheckRequest): Promise<void> {
  const response = await api.check(request);
  const finishedAt = new Date().toISOString();
  // Waivers withdrawn later must not change the reasons of this verdict.
  const waivers = await api.waivers(projectRoot).then(
    (w) => w.waivers,
    () => undefined,
  );
  setState({ lastCheck: { projectRoot, request, response, finishedAt, waivers } });
}

export function CheckView() {
  const st = useAppState();
  const last = st.lastCheck && st.lastCheck.projectRoot === st.projectRoot ? st.lastCheck : null;

  const check = useAction(async () => {
    const s = getState();
    const request = { project_root: s.projectRoot, ...s.checkOptions };
    setState({ checkingSince: Date.now() });
    try {
      await runCheck(s.projectRoot, request);
    } finally {
      setState({ checkingSince: 0 });
    }
  });
  const busy = st.checkingSince > 0;

  const runId = last?.response.run_id ?? "";
  const artifact = useLoad(runId ? () => api.run(last!.projectRoot, runId) : null, [runId, last?.projectRoot]);
  const liveWaivers = useLoad(runId && !last?.waivers ? () => api.waivers(last!.projectRoot) : null, [runId, last?.projectRoot, !last?.waivers]);
  const waivers = last?.waivers ?? liveWaivers.data?.waivers;

  const blocking =
    last && artifact.data && (waivers || liveWaivers.error)
      ? deriveBlocking({
          violations: artifact.data.violations ?? [],
          waivers: waivers ?? [],
          strictNoWaiver: last.request.strict_no_waiver,
          checkerVerdict: last.response.verdict,
          score: last.response.score,
          warnThreshold: artifact.data.result?.warn_threshold ?? 60,
        })
      : null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "r" && e.key !== "R") return;
      if (e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target) || document.querySelector("dialog[open]")) return;
      if (!getState().projectRoot || busy) return;
      e.preventDefault();
      check.run();
    };
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  });

  return (
    <div class="view view-check">
      <div class="toolbar">
        <h1>{t("nav.check")}</h1>
      </div>
      <div class="run-bar">
        <Options disabled={busy} />
        <button type="button" class="btn-primary btn-run" onClick={() => check.run()} disabled={busy || !st.projectRoot} aria-keyshortcuts="R">
          {busy ? t("check.running") : t("check.run")} <kbd>R</kbd>
        </button>
      </div>
      <ErrorNote error={check.error} id="check-error" />
      {busy && (
        <div class="progress" role="status" aria-live="polite">
          <div class="progress-bar" />
          <span>
            {t("check.progress")} <Elapsed since={st.checkingSince} />
          </span>
        </div>
      )}
      {last ? (
        <>
          <ErrorNote error={artifact.error} />
          <Result last={last} artifact={artifact.data} blocking={blocking} />
        </>
      ) : (
        !busy && <p class="empty">{t("check.none")}</p>
      )}
    </div>
  );
}
