// Check: the options of a gate check, the run button, and the composed
// verdict with score, sub-scores, counts, delta, trace and approval state.
import { useEffect, useState } from "preact/hooks";
import { ApiError, api } from "../api";
import { ErrorNote, VerdictBadge, useAction, useLoad } from "../components/common";
import { Gauge, SubScoreBars } from "../components/charts";
import { ApprovalMachine } from "../components/StateMachine";
import { dismissToast } from "../components/toast";
import { t, locale } from "../i18n";
import type { Key } from "../i18n";
import { gateConditions } from "../logic/gate";
import type { Condition } from "../logic/gate";
import { findingIndex, shortPlace } from "../logic/findings";
import { formatInt, formatTime, percent } from "../logic/format";
import { reasonMessage, traceDescription } from "../logic/messages";
import { parseTraceLine } from "../logic/trace";
import { href } from "../router";
import { getState, setState, useAppState } from "../store";
import type { Artifact, BlockingReason, CheckRequest, RunGateVerdict, TraceDetail, Violation } from "../types";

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
  const box = (key: "compare_latest" | "strict_no_waiver" | "strict_version" | "fail_on_new_errors", hint?: string, note?: string) => (
    <label class="check-option" title={hint}>
      <input
        type="checkbox"
        checked={o[key]}
        disabled={disabled}
        aria-describedby={note ? `opt-${key}-note` : undefined}
        onChange={(e) => set({ [key]: e.currentTarget.checked })}
      />
      <span>{t(`check.opt.${key}`)}</span>
      {note && (
        <span class="opt-note" id={`opt-${key}-note`}>
          {note}
        </span>
      )}
    </label>
  );
  return (
    <fieldset class="options" disabled={disabled}>
      <legend class="sr-only">{t("check.options")}</legend>
      {box("compare_latest")}
      {box("strict_no_waiver")}
      {box("strict_version")}
      {box("fail_on_new_errors", t("check.opt.fail_on_new_errors.hint"), t("check.opt.fail_on_new_errors.note"))}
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

function reasonText(b: BlockingReason): string {
  const head = b.check_id || b.entity_id ? `${b.check_id}: ${b.entity_id} – ` : "";
  return head + reasonMessage(b, getState().lang);
}

function reasonCode(b: BlockingReason): string {
  if (b.waiver_ref) return `${t("check.waivedBy")} ${b.waiver_ref}`;
  return t(`check.code.${b.code}` as Key, undefined, b.code);
}

// Each reason links to its finding's detail, named by where it stands in the inputs.
function ReasonPlace({ b, runId, violations }: { b: BlockingReason; runId: string; violations: Violation[] }) {
  const idx = b.check_id ? findingIndex(violations, b.check_id, b.entity_id) : -1;
  if (idx < 0) return null;
  const place = shortPlace(violations[idx].location);
  return (
    <a class="reason-place mono small" href={href("findings", { run: runId, f: String(idx) })} title={t("check.openFinding")}>
      {place || t("check.openFinding")}
    </a>
  );
}

function BlockingList({ reasons, runId, violations }: { reasons: BlockingReason[]; runId: string; violations: Violation[] }) {
  if (!reasons.length) return null;
  return (
    <div class="reasons">
      <h3>{t("check.blocking", { n: reasons.length })}</h3>
      <ul>
        {reasons.slice(0, MAX_REASONS).map((b, i) => (
          <li key={i} class={b.waiver_ref ? "reason waived" : "reason"}>
            <span class="reason-code">{reasonCode(b)}</span>
            <span class="reason-text">{reasonText(b)}</span>
            <ReasonPlace b={b} runId={runId} violations={violations} />
          </li>
        ))}
      </ul>
      {reasons.length > MAX_REASONS && (
        <a href={href("findings", { run: runId, severity: "error" })}>{t("check.moreReasons", { n: reasons.length - MAX_REASONS })}</a>
      )}
    </div>
  );
}

function Conditions({ conditions }: { conditions: Condition[] }) {
  return (
    <table class="grid conditions">
      <caption class="sr-only">{t("check.conditions")}</caption>
      <thead>
        <tr>
          <th>{t("check.condition")}</th>
          <th class="num">{t("check.actual")}</th>
          <th class="num">{t("check.required")}</th>
          <th>{t("check.holds")}</th>
        </tr>
      </thead>
      <tbody>
        {conditions.map((c) => (
          <tr key={c.id} class={c.pass ? "cond-pass" : "cond-fail"}>
            <td>{t(`check.cond.${c.id}` as Key)}</td>
            <td class="num">{c.actual}</td>
            <td class="num">{c.required}</td>
            <td>
              <span class={`cond-mark ${c.pass ? "cond-ok" : "cond-no"}`}>{c.pass ? t("check.condPass") : t("check.condFail")}</span>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The run's sign-off, with the moves its approval state allows; after a move
// the gate page reloads the kept verdict, whose approval state follows.
function Approval({ kept, onMoved }: { kept: RunGateVerdict; onMoved: () => void }) {
  const root = getState().projectRoot;
  const status = useLoad(() => api.signoffStatus(root, kept.run_id), [root, kept.run_id, kept.approval_state]);
  const latest = status.data?.signoff;
  return (
    <section class="card approval" aria-labelledby="approval-h">
      <h3 id="approval-h">{t("check.signoffRequired")}</h3>
      <dl class="kv">
        <dt>{t("check.approvalState")}</dt>
        <dd>
          <span class={`state state-${kept.approval_state.toLowerCase()}`}>{kept.approval_state}</span>
        </dd>
        <dt>{t("check.signoffStatus")}</dt>
        <dd>{latest ? `${latest.decision} · ${latest.reviewer} · ${formatTime(latest.timestamp)}` : kept.signoff_status}</dd>
      </dl>
      <ErrorNote error={status.error} />
      {status.data && <ApprovalMachine runId={kept.run_id} current={latest?.state ?? "pending"} onMoved={onMoved} />}
      <a class="btn-link" href={href("signoffs", { run: kept.run_id })}>
        {t("check.signOff")}
      </a>
    </section>
  );
}

// The gate page of one run: its kept composed verdict, the gate's conditions
// and blocking reasons, score, counts, delta and decision trace.
function GatePage(props: { kept: RunGateVerdict; artifact: Artifact | null; violations: Violation[]; finishedAt: string; compared: boolean; onMoved: () => void }) {
  const { kept, artifact, violations, finishedAt, compared, onMoved } = props;
  const g = kept.gate_verdict;
  const loc = locale();
  const sum = artifact?.summary ?? {};
  const warn = artifact?.result?.warn_threshold ?? 60;
  const pass = artifact?.result?.pass_threshold ?? 85;
  const steps = (g.decision_trace ?? []).map(parseTraceLine);
  const verdict = g.requires_human_signoff && ["approved", "locked"].includes(kept.approval_state.toLowerCase()) ? "APPROVED" : g.verdict;
  return (
    <div class="result">
      <div class="result-col">
      <section class="card verdict-card" aria-labelledby="verdict-h">
        <h2 id="verdict-h" class="sr-only">
          {t("check.gateVerdict")}
        </h2>
        <div class="verdict-row">
          {verdict === g.verdict ? <VerdictBadge verdict={verdict} large /> : <span class="verdict v-pass verdict-large">{t("check.approved")}</span>}
          <div class="verdict-side">
            <div class="muted">{t("check.gateVerdict")}</div>
            {verdict !== g.verdict && <div class="small">{t("check.approvedFrom", { verdict: g.verdict })}</div>}
            <div>
              {t("check.checkerVerdict")} <VerdictBadge verdict={kept.checker_verdict} />
            </div>
            <div class="muted small">
              <a href={href("findings", { run: kept.run_id })} class="mono">
                {kept.run_id}
              </a>{" "}
              · {formatTime(finishedAt)}
            </div>
            <div>
              <a class="btn btn-small" href={api.reviewPackUrl(getState().projectRoot, kept.run_id)} download={`review-pack-${kept.run_id}.html`}>
                {t("check.reviewPack")}
              </a>
            </div>
          </div>
        </div>
        <h3>{t("check.conditions")}</h3>
        <Conditions conditions={gateConditions(kept, { pass, warn })} />
        <BlockingList reasons={g.blocking_reasons} runId={kept.run_id} violations={violations} />
      </section>
      {g.requires_human_signoff && <Approval kept={kept} onMoved={onMoved} />}
      </div>

      <div class="result-col">
      <section class="card score-card" aria-labelledby="score-h">
        <h3 id="score-h">{t("check.score")}</h3>
        <div class="score-row">
          <Gauge score={g.score} warn={warn} pass={pass} verdict={kept.checker_verdict} />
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
              <a href={href("findings", { run: kept.run_id })}>{formatInt(g.violation_count, loc)}</a>
            </dd>
          </div>
          <div>
            <dt>{t("check.delta")}</dt>
            <dd class="num delta">
              {g.delta ? (
                <a href={href("history", { base: g.delta.base_run_id, cur: g.delta.current_run_id })} title={t("check.deltaTitle", { base: g.delta.base_run_id })}>
                  <span class="d-new">+{formatInt(g.delta.new_count, loc)}</span> <span class="d-resolved">−{formatInt(g.delta.resolved_count, loc)}</span>{" "}
                  <span class="d-persistent">{formatInt(g.delta.persistent_count, loc)}</span>
                </a>
              ) : (
                <span class="muted small">{compared ? t("check.noPrevious") : t("check.notCompared")}</span>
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
              <span class="trace-desc">{traceDescription(s.step, s.description, getState().lang)}</span>
              {s.applied && <span class="tag">{t("check.applied")}</span>}
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}

async function runCheck(projectRoot: string, request: CheckRequest): Promise<void> {
  const response = await api.checkSummary(request);
  const finishedAt = new Date().toISOString();
  setState({ lastCheck: { projectRoot, request, response, finishedAt } });
}

export function CheckView() {
  const st = useAppState();
  const last = st.lastCheck && st.lastCheck.projectRoot === st.projectRoot ? st.lastCheck : null;

  const check = useAction(async () => {
    const s = getState();
    const request = { project_root: s.projectRoot, ...s.checkOptions };
    setState({ checkingSince: Date.now() });
    // What an earlier toast said (a waiver to apply by a re-run) is settled now.
    dismissToast();
    try {
      await runCheck(s.projectRoot, request);
    } finally {
      setState({ checkingSince: 0 });
    }
  });
  const busy = st.checkingSince > 0;

  // The session's last check names its run; otherwise the gate page shows
  // the project's latest run as the server kept it.
  // Asking the history first spares a fresh project a 404 for "latest".
  const root = st.projectRoot;
  const history = useLoad(!last && root ? () => api.history(root) : null, [root, !last]);
  const runs = history.data?.runs;
  const runId = last?.response.run_id ?? (runs && runs.length ? runs[runs.length - 1].run_id : "");
  const kept = useLoad(runId ? () => api.gateVerdict(root, runId) : null, [root, runId]);
  const keptRun = kept.data?.run_id ?? "";
  // Score, counts and sub-scores come with the run's head; its findings, which
  // the blocking reasons link to and the findings view shows next, after.
  const artifact = useLoad(keptRun ? () => api.runWithoutViolations(root, keptRun) : null, [root, keptRun]);
  const findings = useLoad(keptRun ? () => api.run(root, keptRun, { locations: true }) : null, [root, keptRun]);
  // Runs recorded before verdicts were kept have none to show.
  const noRun = !last && ((runs && runs.length === 0) || (kept.error instanceof ApiError && kept.error.status === 404));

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
      {kept.data ? (
        <>
          <ErrorNote error={artifact.error} />
          <GatePage
            kept={kept.data}
            artifact={artifact.data}
            violations={findings.data?.run_id === kept.data.run_id ? (findings.data.violations ?? []) : []}
            finishedAt={last?.finishedAt ?? artifact.data?.timestamp ?? ""}
            compared={last ? last.request.compare_latest : true}
            onMoved={kept.reload}
          />
        </>
      ) : noRun ? (
        !busy && <p class="empty">{t("check.none")}</p>
      ) : (
        <ErrorNote error={kept.error ?? history.error} />
      )}
    </div>
  );
}
