// History: score over time, the runs and baselines, the difference between
// two runs, and one run's stored artifact.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../api";
import { Copyable, Empty, ErrorNote, Modal, VerdictBadge, useLoad } from "../components/common";
import { ActivityFeed } from "../components/ActivityFeed";
import { ScoreChart } from "../components/charts";
import type { ChartRun } from "../components/charts";
import { VirtualRows } from "../components/VirtualRows";
import { t, locale } from "../i18n";
import { formatInt, formatTime } from "../logic/format";
import { findingMessage } from "../logic/messages";
import { href, navigate, setParams } from "../router";
import type { Route } from "../router";
import { getState, useAppState } from "../store";
import type { Artifact, Delta, FindingDelta } from "../types";

type DeltaTab = "new" | "resolved" | "persistent";

// "+3" for a run compared with the one before, "–" for one that was not.
function newCount(n: number | undefined, loc: string): string {
  return n === undefined ? "–" : "+" + formatInt(n, loc);
}
const DELTA_ROW = 28;

function DeltaList({ items }: { items: FindingDelta[] }) {
  if (!items.length) return <Empty>{t("history.noneInList")}</Empty>;
  return (
    <div class="table delta-table" role="table" style={{ height: `${Math.min(items.length, 10) * DELTA_ROW + 32}px` }}>
      <div class="thead" role="row">
        <span class="cell cell-key" role="columnheader">{t("findings.key")}</span>
        <span class="cell cell-severity" role="columnheader">{t("findings.col.severity")}</span>
        <span class="cell cell-check_id" role="columnheader">{t("findings.col.check")}</span>
        <span class="cell cell-entity_id" role="columnheader">{t("findings.col.entity")}</span>
        <span class="cell cell-message" role="columnheader">{t("findings.col.message")}</span>
      </div>
      <VirtualRows
        count={items.length}
        rowHeight={DELTA_ROW}
        class="delta-rows"
        label={t("history.diff")}
        renderRow={(i, top) => {
          const f = items[i];
          const v = f.current ?? f.previous;
          const changed = f.current && f.previous && f.current.message !== f.previous.message;
          return (
            <div key={f.finding_key + i} class="trow" role="row" style={{ transform: `translateY(${top}px)` }}>
              <span class="cell cell-key mono" role="cell">{f.finding_key}</span>
              <span class="cell cell-severity" role="cell">
                <span class={`sev sev-${v?.severity}`}>{v?.severity}</span>
              </span>
              <span class="cell cell-check_id mono" role="cell">{v?.check_id}</span>
              <span class="cell cell-entity_id mono" role="cell" title={v?.entity_id}>{v?.entity_id}</span>
              <span class="cell cell-message" role="cell" title={changed ? `${f.previous!.message} → ${f.current!.message}` : v?.message}>
                {v && findingMessage(v, getState().lang)}
                {changed && <span class="tag">{t("history.changed")}</span>}
              </span>
            </div>
          );
        }}
      />
    </div>
  );
}

function DiffPanel({ delta }: { delta: Delta }) {
  const [tab, setTab] = useState<DeltaTab>(delta.new_count ? "new" : delta.resolved_count ? "resolved" : delta.persistent_count ? "persistent" : "new");
  const lists: Record<DeltaTab, FindingDelta[]> = { new: delta.new_findings, resolved: delta.resolved_findings, persistent: delta.persistent_findings };
  const counts: Record<DeltaTab, number> = { new: delta.new_count, resolved: delta.resolved_count, persistent: delta.persistent_count };
  const sign: Record<DeltaTab, string> = { new: "+", resolved: "−", persistent: "=" };
  return (
    <div class="diff">
      <p class="diff-runs">
        <a class="mono" href={href("history", { run: delta.base_run_id, base: delta.base_run_id, cur: delta.current_run_id })}>{delta.base_run_id}</a>
        <span aria-hidden="true"> → </span>
        <a class="mono" href={href("history", { run: delta.current_run_id, base: delta.base_run_id, cur: delta.current_run_id })}>{delta.current_run_id}</a>
      </p>
      <div class="tabs" role="tablist">
        {(["new", "resolved", "persistent"] as DeltaTab[]).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={tab === k} class={`tab d-${k}`} onClick={() => setTab(k)}>
            <span class="num">
              {sign[k]}
              {formatInt(counts[k], locale())}
            </span>{" "}
            {t(`history.${k}`)}
          </button>
        ))}
      </div>
      <DeltaList items={lists[tab]} />
    </div>
  );
}

function ArtifactView({ a }: { a: Artifact }) {
  const loc = locale();
  const inputs = Object.entries(a.inputs ?? {});
  return (
    <div class="artifact">
      <div class="artifact-head">
        <VerdictBadge verdict={a.result?.verdict ?? ""} />
        <span class="num strong">{a.result?.score ?? a.score}</span>
        <span class="muted small">
          {t("history.thresholds", { warn: a.result?.warn_threshold ?? "–", pass: a.result?.pass_threshold ?? "–" })}
        </span>
        <span class="muted small">{formatTime(a.timestamp)}</span>
        <span class="grow" />
        <a href={href("findings", { run: a.run_id })}>{t("history.openFindings")}</a>
        <a href={href("signoffs", { run: a.run_id })}>{t("history.openSignoff")}</a>
      </div>
      <dl class="kv kv-cols">
        <dt>{t("history.project")}</dt>
        <dd>
          {a.project?.name} <span class="muted mono">{a.project?.project_id ?? ""}</span>
        </dd>
        <dt>{t("history.baseline")}</dt>
        <dd class="mono">{a.project?.baseline_id ?? "–"}</dd>
        <dt>{t("history.versions")}</dt>
        <dd class="mono small">
          schema {a.schema_version} · tool {a.tool_version} · model {a.scoring?.score_model_version} · rules {a.scoring?.rule_set_version}
        </dd>
      </dl>
      <h3>{t("history.inputs")}</h3>
      <table class="grid">
        <thead>
          <tr>
            <th>{t("history.input")}</th>
            <th>{t("history.path")}</th>
            <th>SHA-256</th>
          </tr>
        </thead>
        <tbody>
          {inputs.map(([name, v]) => (
            <tr key={name}>
              <td>{name}</td>
              <td class="mono wrap">{v.path}</td>
              <td class="mono hash" title={v.sha256}>
                {v.sha256 ? <Copyable text={v.sha256} /> : <span class="muted">{t("history.missingFile")}</span>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="two-col">
        <div>
          <h3>{t("history.subScores")}</h3>
          <table class="grid">
            <thead>
              <tr>
                <th>{t("history.category")}</th>
                <th class="num">{t("history.score")}</th>
                <th class="num">{t("history.deducted")}</th>
                <th class="num">{t("history.max")}</th>
                <th class="num">{t("history.findings")}</th>
              </tr>
            </thead>
            <tbody>
              {(a.sub_scores ?? []).map((s) => (
                <tr key={s.category}>
                  <td>{t(("category." + s.category) as "category.completeness", {}, s.category)}</td>
                  <td class="num">{s.score}</td>
                  <td class="num">{s.actual_deduction}</td>
                  <td class="num">{s.max_deduction}</td>
                  <td class="num">{s.violation_count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div>
          <h3>{t("history.breakdown")}</h3>
          <table class="grid">
            <thead>
              <tr>
                <th>{t("findings.col.check")}</th>
                <th class="num">{t("history.count")}</th>
                <th class="num">{t("history.weight")}</th>
                <th class="num">{t("history.deducted")}</th>
              </tr>
            </thead>
            <tbody>
              {(a.score_breakdown ?? []).map((b) => (
                <tr key={b.check_id}>
                  <td class="mono">{b.check_id}</td>
                  <td class="num">{formatInt(b.count, loc)}</td>
                  <td class="num">{b.weight}</td>
                  <td class="num">{formatInt(b.deducted, loc)}</td>
                </tr>
              ))}
              {(a.score_breakdown ?? []).length === 0 && (
                <tr>
                  <td colSpan={4} class="muted">
                    {t("history.noDeductions")}
                  </td>
                </tr>
              )}
            </tbody>
          </table>
        </div>
      </div>
      <dl class="kv kv-cols">
        <dt>{t("check.components")}</dt>
        <dd class="num">
          {formatInt(a.summary?.covered_components, loc)} / {formatInt(a.summary?.total_components, loc)}
        </dd>
        <dt>{t("check.fmeaRows")}</dt>
        <dd class="num">{formatInt(a.summary?.total_fmea_rows, loc)}</dd>
        <dt>{t("check.errors")}</dt>
        <dd class="num">{formatInt(a.summary?.errors, loc)}</dd>
        <dt>{t("check.warnings")}</dt>
        <dd class="num">{formatInt(a.summary?.warnings, loc)}</dd>
        {a.coverage_disclaimer && (
          <>
            <dt>{t("history.measured")}</dt>
            <dd class="small">{(a.coverage_disclaimer.measured ?? []).join(", ")}</dd>
            <dt>{t("history.notMeasured")}</dt>
            <dd class="small">{(a.coverage_disclaimer.not_measured ?? []).join(", ")}</dd>
          </>
        )}
      </dl>
      <details class="raw">
        <summary>{t("history.raw")}</summary>
        <pre class="mono">{JSON.stringify(a, null, 2)}</pre>
      </details>
    </div>
  );
}

export function HistoryView({ route }: { route: Route }) {
  const st = useAppState();
  const root = st.projectRoot;
  const loc = locale();
  const p = route.params;
  const openRun = p.get("run") ?? "";
  const base = p.get("base") ?? "";
  const cur = p.get("cur") ?? "";

  const history = useLoad(root ? () => api.history(root) : null, [root]);
  const baselines = useLoad(root ? () => api.baselines(root) : null, [root]);
  const runs = history.data?.runs ?? [];
  const verdicts = useLoad(root ? () => api.gateVerdicts(root) : null, [root]);
  const gateOf = useMemo(() => new Map((verdicts.data?.verdicts ?? []).map((v) => [v.run_id, v])), [verdicts.data]);
  const latest = runs.length ? runs[runs.length - 1].run_id : "";
  const chartRuns: ChartRun[] = useMemo(() => runs.map((r) => ({ ...r, gate: gateOf.get(r.run_id) })), [runs, gateOf]);

  // The thresholds of the chart are those of the run in focus.
  const focusRun = openRun || latest;
  const focus = useLoad(root && focusRun ? () => api.run(root, focusRun) : null, [root, focusRun]);
  const diff = useLoad(root && base && cur ? () => api.diff({ project_root: root, run_id: cur, baseline: base }) : null, [root, base, cur]);

  // Picks in the table before "Compare"; two most recent runs by default.
  const [pickBase, setPickBase] = useState(base);
  const [pickCur, setPickCur] = useState(cur);
  useEffect(() => {
    if (!pickCur && runs.length >= 1) setPickCur(cur || runs[runs.length - 1].run_id);
    if (!pickBase && runs.length >= 2) setPickBase(base || runs[runs.length - 2].run_id);
  }, [runs.length]);
  useEffect(() => {
    if (base) setPickBase(base);
    if (cur) setPickCur(cur);
  }, [base, cur]);

  const diffRef = useRef<HTMLElement>(null);
  useEffect(() => {
    if (diff.data) diffRef.current?.scrollIntoView({ block: "nearest" });
  }, [diff.data]);

  const warn = focus.data?.result?.warn_threshold ?? 60;
  const pass = focus.data?.result?.pass_threshold ?? 85;

  return (
    <div class="view view-history">
      <div class="toolbar">
        <h1>{t("nav.history")}</h1>
        <span class="muted">{t("history.runCount", { n: runs.length })}</span>
      </div>
      <ErrorNote error={history.error} />
      {history.data && runs.length === 0 && <Empty>{t("findings.noRuns")}</Empty>}
      {runs.length > 0 && (
        <section class="card" aria-label={t("history.chart")}>
          <ScoreChart runs={chartRuns} warn={warn} pass={pass} selected={openRun} onPick={(id) => setParams({ run: id })} />
        </section>
      )}
      {runs.length > 0 && (
        <section class="card" aria-labelledby="runs-h">
          <div class="card-head">
            <h2 id="runs-h">{t("history.runs")}</h2>
            <span class="grow" />
            <span class="muted small">{t("history.pickHint")}</span>
            <button
              type="button"
              class="btn-primary"
              disabled={!pickBase || !pickCur}
              onClick={() => navigate(href("history", { base: pickBase, cur: pickCur, run: openRun }))}
            >
              {t("history.compare")}
            </button>
          </div>
          <div class="scroll-y runs-scroll">
            <table class="grid runs">
              <thead>
                <tr>
                  <th class="center">{t("history.base")}</th>
                  <th class="center">{t("history.current")}</th>
                  <th>{t("history.run")}</th>
                  <th>{t("history.time")}</th>
                  <th>{t("history.baseline")}</th>
                  <th class="num">{t("history.score")}</th>
                  <th>{t("history.gateVerdict")}</th>
                  <th>{t("history.checkerVerdict")}</th>
                  <th class="num" title={t("history.newColHint")}>
                    {t("history.newCol")}
                  </th>
                  <th class="num">{t("history.findings")}</th>
                </tr>
              </thead>
              <tbody>
                {[...runs].reverse().map((r) => (
                  <tr key={r.run_id} class={r.run_id === openRun ? "selected" : ""}>
                    <td class="center">
                      <input type="radio" name="base" aria-label={t("history.pickBase", { id: r.run_id })} checked={pickBase === r.run_id} onChange={() => setPickBase(r.run_id)} />
                    </td>
                    <td class="center">
                      <input type="radio" name="cur" aria-label={t("history.pickCurrent", { id: r.run_id })} checked={pickCur === r.run_id} onChange={() => setPickCur(r.run_id)} />
                    </td>
                    <td>
                      <a class="mono" href={href("history", { run: r.run_id, base, cur })}>
                        {r.run_id}
                      </a>
                    </td>
                    <td class="time" title={r.timestamp}>
                      {formatTime(r.timestamp)}
                    </td>
                    <td class="mono">{r.baseline_id ?? "–"}</td>
                    <td class="num">{r.score}</td>
                    <td>
                      <VerdictBadge verdict={gateOf.get(r.run_id)?.gate_verdict ?? ""} />
                      {gateOf.get(r.run_id)?.approval_state && gateOf.get(r.run_id)?.approval_state !== "NOT_APPLICABLE" && (
                        <span class="muted small"> {gateOf.get(r.run_id)?.approval_state?.toLowerCase()}</span>
                      )}
                    </td>
                    <td>
                      <VerdictBadge verdict={r.verdict} />
                    </td>
                    <td class="num">{newCount(gateOf.get(r.run_id)?.delta?.new_count, loc)}</td>
                    <td class="num">
                      <a href={href("findings", { run: r.run_id })}>{formatInt(r.violations_count, loc)}</a>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
      {(base || cur) && (
        <section class="card" ref={diffRef} aria-labelledby="diff-h">
          <div class="card-head">
            <h2 id="diff-h">{t("history.diff")}</h2>
            <span class="grow" />
            <button type="button" class="btn-icon" aria-label={t("action.close")} onClick={() => setParams({ base: undefined, cur: undefined })}>
              ×
            </button>
          </div>
          <ErrorNote error={diff.error} />
          {diff.loading && <p class="muted">{t("action.loading")}</p>}
          {diff.data && <DiffPanel delta={diff.data} />}
        </section>
      )}
      {root && runs.length > 0 && <ActivityFeed root={root} />}
      <section class="card" aria-labelledby="baselines-h">
        <h2 id="baselines-h">{t("history.baselines")}</h2>
        <ErrorNote error={baselines.error} />
        {baselines.data && baselines.data.baselines.length === 0 && <p class="muted small">{t("history.noBaselines")}</p>}
        {baselines.data && baselines.data.baselines.length > 0 && (
          <table class="grid">
            <thead>
              <tr>
                <th>{t("history.baseline")}</th>
                <th>{t("history.status")}</th>
                <th>{t("history.created")}</th>
                <th>{t("history.sourceRun")}</th>
                <th class="num">{t("history.runCountCol")}</th>
              </tr>
            </thead>
            <tbody>
              {baselines.data.baselines.map((b) => (
                <tr key={b.baseline_id}>
                  <td class="mono">{b.baseline_id}</td>
                  <td>
                    <span class={`state state-${b.status}`}>{b.status}</span>
                  </td>
                  <td class="time" title={b.created_at}>{formatTime(b.created_at)}</td>
                  <td class="mono">{b.source_run_id ? <a href={href("history", { run: b.source_run_id })}>{b.source_run_id}</a> : "–"}</td>
                  <td class="num">{b.run_count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      <Modal wide title={t("history.artifactTitle", { id: openRun })} open={!!openRun} onClose={() => setParams({ run: undefined })}>
        <ErrorNote error={focus.error} />
        {focus.loading && <p class="muted">{t("action.loading")}</p>}
        {focus.data && openRun && <ArtifactView a={focus.data} />}
      </Modal>
    </div>
  );
}

