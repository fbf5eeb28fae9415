// Findings: the violations of one stored run in a virtualised, filterable,
// sortable table; a row opens its evidence, key and comments.
import { useEffect, useMemo, useState } from "preact/hooks";
import { api } from "../api";
import { Copyable, Empty, ErrorNote, Modal, useLoad } from "../components/common";
import { CommentForm, WaiverForm } from "../components/forms";
import { notify } from "../components/toast";
import { VirtualRows } from "../components/VirtualRows";
import { t, locale } from "../i18n";
import { appliedWaivers } from "../logic/gate";
import { checkIds, indexFindings, selectFindings } from "../logic/findings";
import type { SortKey, SortSpec } from "../logic/findings";
import { formatInt, formatTime } from "../logic/format";
import { href, setParams } from "../router";
import type { Route } from "../router";
import { useAppState } from "../store";
import type { Violation } from "../types";

const ROW = 30;
const COLUMNS: { key: SortKey; label: string }[] = [
  { key: "severity", label: "findings.col.severity" },
  { key: "check_id", label: "findings.col.check" },
  { key: "entity_id", label: "findings.col.entity" },
  { key: "message", label: "findings.col.message" },
  { key: "recommended_action", label: "findings.col.action" },
];

function parseSort(s: string | null): SortSpec {
  const desc = s?.startsWith("-") ?? false;
  const key = (s ?? "").replace(/^-/, "") as SortKey;
  return COLUMNS.some((c) => c.key === key) ? { key, dir: desc ? -1 : 1 } : { key: "severity", dir: 1 };
}

function evidenceText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return v;
  return JSON.stringify(v);
}

function Detail(props: { v: Violation; waiver?: string; isNew: boolean; onWaive: () => void; onComment: () => void; onClose: () => void; commentsTick: number }) {
  const st = useAppState();
  const { v } = props;
  const comments = useLoad(
    v.finding_key ? () => api.comments(st.projectRoot, { target_type: "violation", target_id: v.finding_key }) : null,
    [st.projectRoot, v.finding_key, props.commentsTick],
  );
  const evidence = Object.entries(v.evidence ?? {});
  return (
    <section class="detail" aria-label={t("findings.detail")}>
      <header class="detail-head">
        <span class={`sev sev-${v.severity}`}>{v.severity}</span>
        <span class="mono">{v.check_id}</span>
        <span class="mono strong">{v.entity_id}</span>
        {props.isNew && <span class="tag tag-new">{t("findings.new")}</span>}
        {props.waiver && <span class="tag tag-waived">{t("findings.waivedBy", { id: props.waiver })}</span>}
        <span class="grow" />
        <button type="button" class="btn" onClick={props.onWaive} aria-keyshortcuts="W">
          {t("findings.waive")}
        </button>
        <button type="button" class="btn" onClick={props.onComment} aria-keyshortcuts="C" disabled={!v.finding_key}>
          {t("findings.comment")}
        </button>
        <button type="button" class="btn-icon" onClick={props.onClose} aria-label={t("action.close")}>
          ×
        </button>
      </header>
      <div class="detail-body">
        <div class="detail-main">
          <p class="detail-message">{v.message}</p>
          {v.recommended_action && (
            <p>
              <span class="muted">{t("findings.col.action")}: </span>
              {v.recommended_action}
            </p>
          )}
          <dl class="kv">
            <dt>{t("findings.key")}</dt>
            <dd>{v.finding_key ? <Copyable text={v.finding_key} /> : <span class="muted">{t("findings.noKey")}</span>}</dd>
            <dt>{t("findings.entityType")}</dt>
            <dd class="mono">{v.entity_type || "–"}</dd>
            <dt>{t("findings.issue")}</dt>
            <dd class="mono">{v.issue_code || "–"}</dd>
            {v.location_hint && (
              <>
                <dt>{t("findings.location")}</dt>
                <dd class="mono">{v.location_hint}</dd>
              </>
            )}
          </dl>
          {evidence.length > 0 && (
            <table class="evidence">
              <caption>{t("findings.evidence")}</caption>
              <tbody>
                {evidence.map(([k, val]) => (
                  <tr key={k}>
                    <th class="mono">{k}</th>
                    <td class="mono">{evidenceText(val)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
        <div class="detail-comments">
          <h3>{t("findings.comments")}</h3>
          <ErrorNote error={comments.error} />
          {comments.data && comments.data.comments.length === 0 && <p class="muted small">{t("findings.noComments")}</p>}
          <ul class="comment-list">
            {comments.data?.comments.map((c) => (
              <li key={c.comment_id}>
                <div class="comment-meta">
                  <strong>{c.author}</strong> · <span class="muted">{formatTime(c.created_at)}</span> · <span class="mono muted">{c.comment_id}</span>
                </div>
                <div class="comment-body">{c.body}</div>
              </li>
            ))}
          </ul>
        </div>
      </div>
    </section>
  );
}

export function FindingsView({ route }: { route: Route }) {
  const st = useAppState();
  const root = st.projectRoot;
  const p = route.params;
  const lastRun = st.lastCheck?.projectRoot === root ? st.lastCheck.response.run_id : "";
  const runId = p.get("run") || lastRun;

  // Without a run in the address, show the latest stored run.
  const history = useLoad(!runId && root ? () => api.history(root) : null, [root, runId]);
  useEffect(() => {
    const runs = history.data?.runs;
    if (!runId && runs && runs.length) setParams({ run: runs[runs.length - 1].run_id });
  }, [history.data, runId]);

  const artifact = useLoad(runId && root ? () => api.run(root, runId) : null, [root, runId]);
  // Whether a finding is waived is what the gate applied when it checked the run.
  const kept = useLoad(runId && root ? () => api.gateVerdict(root, runId) : null, [root, runId]);
  const list = artifact.data?.violations ?? [];
  const index = useMemo(() => indexFindings(list), [list]);
  const checks = useMemo(() => checkIds(list), [list]);

  const filter = { check: p.get("check") ?? "", severity: p.get("severity") ?? "", text: p.get("q") ?? "" };
  const sort = parseSort(p.get("sort"));
  const rows = useMemo(() => selectFindings(list, index, filter, sort), [list, index, filter.check, filter.severity, filter.text, sort.key, sort.dir]);

  const selParam = p.get("f");
  const selected = selParam !== null && /^\d+$/.test(selParam) && +selParam < list.length ? +selParam : -1;
  const selRow = selected >= 0 ? rows.indexOf(selected) : -1;
  const [dialog, setDialog] = useState<"" | "waive" | "comment">("");
  const [commentsTick, setCommentsTick] = useState(0);

  const waivedBy = useMemo(() => appliedWaivers(kept.data), [kept.data]);
  const delta = st.lastCheck?.response.delta;
  const newKeys = useMemo(
    () => new Set(delta && delta.current_run_id === runId ? delta.new_findings.map((f) => f.finding_key) : []),
    [delta, runId],
  );

  const select = (row: number) => {
    if (row < 0 || row >= rows.length) return;
    setParams({ f: String(rows[row]) });
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const page = 10;
    const moves: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (e.key in moves) {
      e.preventDefault();
      select(Math.max(0, Math.min(rows.length - 1, (selRow < 0 ? -1 : selRow) + moves[e.key])));
    } else if (e.key === "Home") {
      e.preventDefault();
      select(0);
    } else if (e.key === "End") {
      e.preventDefault();
      select(rows.length - 1);
    } else if (e.key === "Escape" && selected >= 0) {
      setParams({ f: undefined });
    } else if ((e.key === "w" || e.key === "W") && selected >= 0) {
      e.preventDefault();
      setDialog("waive");
    } else if ((e.key === "c" || e.key === "C") && selected >= 0 && list[selected].finding_key) {
      e.preventDefault();
      setDialog("comment");
    }
  };

  const sortBy = (key: SortKey) => {
    const dir = sort.key === key && sort.dir === 1 ? -1 : 1;
    setParams({ sort: (dir === -1 ? "-" : "") + key });
  };

  const sel = selected >= 0 ? list[selected] : null;
  const loc = locale();

  if (!root) return null;
  return (
    <div class="view view-findings">
      <div class="toolbar">
        <h1>{t("nav.findings")}</h1>
        {runId && (
          <span class="muted small">
            {t("findings.run")}{" "}
            <a class="mono" href={href("history", { run: runId })}>
              {runId}
            </a>
          </span>
        )}
      </div>
      <div class="toolbar filters-bar">
        <label class="inline-field">
          <span>{t("findings.filterCheck")}</span>
          <select aria-label={t("findings.filterCheck")} value={filter.check} onChange={(e) => setParams({ check: e.currentTarget.value, f: undefined })}>
            <option value="">{t("findings.all")}</option>
            {checks.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
        <label class="inline-field">
          <span>{t("findings.filterSeverity")}</span>
          <select aria-label={t("findings.filterSeverity")} value={filter.severity} onChange={(e) => setParams({ severity: e.currentTarget.value, f: undefined })}>
            <option value="">{t("findings.all")}</option>
            <option value="error">error</option>
            <option value="warning">warning</option>
          </select>
        </label>
        <input
          type="search"
          class="search"
          placeholder={t("findings.search")}
          aria-label={t("findings.search")}
          value={filter.text}
          onInput={(e) => setParams({ q: e.currentTarget.value })}
        />
        <span class="muted num count" aria-live="polite">
          {t("findings.count", { shown: formatInt(rows.length, loc), total: formatInt(list.length, loc) })}
        </span>
      </div>
      <ErrorNote error={history.error ?? artifact.error} />
      {history.data && history.data.runs.length === 0 && !runId && <Empty>{t("findings.noRuns")}</Empty>}
      {artifact.data && (
        <div class={sel ? "findings-split with-detail" : "findings-split"}>
          <div class="table findings-table" role="table" aria-label={t("nav.findings")} aria-rowcount={rows.length}>
            <div class="thead" role="row">
              <span class="cell cell-mark" role="columnheader" aria-label={t("findings.col.mark")} />
              {COLUMNS.map((c) => (
                <span
                  key={c.key}
                  class={`cell cell-${c.key}`}
                  role="columnheader"
                  aria-sort={sort.key === c.key ? (sort.dir === 1 ? "ascending" : "descending") : "none"}
                >
                  <button type="button" class="th-button" onClick={() => sortBy(c.key)}>
                    <span class="th-label">{t(c.label as "findings.col.severity")}</span>
                    <span class="sort-mark" aria-hidden="true">
                      {sort.key === c.key ? (sort.dir === 1 ? "▲" : "▼") : ""}
                    </span>
                  </button>
                </span>
              ))}
            </div>
            {rows.length === 0 ? (
              <Empty>{list.length ? t("findings.noMatch") : t("findings.none")}</Empty>
            ) : (
              <VirtualRows
                count={rows.length}
                rowHeight={ROW}
                scrollTo={selRow}
                onKeyDown={onKey}
                label={t("findings.rows")}
                renderRow={(i, top) => {
                  const idx = rows[i];
                  const v = list[idx];
                  const w = waivedBy.get(v.finding_key);
                  const isNew = newKeys.has(v.finding_key);
                  return (
                    <div
                      key={idx}
                      class={`trow${idx === selected ? " selected" : ""}`}
                      role="row"
                      aria-rowindex={i + 1}
                      aria-selected={idx === selected}
                      style={{ transform: `translateY(${top}px)` }}
                      onClick={() => setParams({ f: String(idx) })}
                    >
                      <span class="cell cell-mark" role="cell">
                        {isNew && <span class="dot-new" title={t("findings.new")} />}
                        {w && (
                          <span class="mark-waived" title={t("findings.waivedBy", { id: w })}>
                            W
                          </span>
                        )}
                      </span>
                      <span class="cell cell-severity" role="cell">
                        <span class={`sev sev-${v.severity}`}>{v.severity}</span>
                      </span>
                      <span class="cell cell-check_id mono" role="cell">
                        {v.check_id}
                      </span>
                      <span class="cell cell-entity_id mono" role="cell" title={v.entity_id}>
                        {v.entity_id}
                      </span>
                      <span class="cell cell-message" role="cell" title={v.message}>
                        {v.message}
                      </span>
                      <span class="cell cell-recommended_action" role="cell" title={v.recommended_action}>
                        {v.recommended_action}
                      </span>
                    </div>
                  );
                }}
              />
            )}
          </div>
          {sel && (
            <Detail
              v={sel}
              waiver={waivedBy.get(sel.finding_key)}
              isNew={newKeys.has(sel.finding_key)}
              onWaive={() => setDialog("waive")}
              onComment={() => setDialog("comment")}
              onClose={() => setParams({ f: undefined })}
              commentsTick={commentsTick}
            />
          )}
        </div>
      )}
      <Modal title={t("findings.waiveTitle")} open={dialog === "waive" && !!sel} onClose={() => setDialog("")}>
        {sel && (
          <WaiverForm
            checkId={sel.check_id}
            entity={sel.entity_id}
            onCreated={(w) => {
              setDialog("");
              notify(t("waiver.created", { id: w.waiver_id }));
            }}
          />
        )}
      </Modal>
      <Modal title={t("findings.commentTitle")} open={dialog === "comment" && !!sel} onClose={() => setDialog("")}>
        {sel && (
          <CommentForm
            targetType="violation"
            targetId={sel.finding_key}
            runId={runId}
            fixedTarget
            onCreated={(c) => {
              setDialog("");
              setCommentsTick((n) => n + 1);
              notify(t("comment.created", { id: c.comment_id }));
            }}
          />
        )}
      </Modal>
    </div>
  );
}
