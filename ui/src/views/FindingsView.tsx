// Findings: the violations of one stored run in a virtualised, sortable table
// with facets (check, severity, waived, new; several values each, with
// counts) and text search; findings can be chosen for a bulk waiver or
// comment; a row opens its detail: where it stands in the inputs, the records
// behind it, its evidence, key and comments.
import { useEffect, useMemo, useState } from "preact/hooks";
import { api } from "../api";
import { BulkCommentForm, BulkWaiveForm } from "../components/BulkForms";
import { Empty, ErrorNote, Modal, useLoad } from "../components/common";
import { FindingDetail } from "../components/FindingDetail";
import { CommentForm, WaiverForm } from "../components/forms";
import { notify } from "../components/toast";
import { VirtualRows } from "../components/VirtualRows";
import { t, locale } from "../i18n";
import type { Key } from "../i18n";
import { appliedWaivers } from "../logic/gate";
import { FACETS, facetCounts, indexFindings, parseFacets, selectFaceted, toggled } from "../logic/findings";
import type { FacetId, Facets, Marks, SortKey, SortSpec } from "../logic/findings";
import { formatInt } from "../logic/format";
import { findingAction, findingMessage } from "../logic/messages";
import { href, setParams } from "../router";
import type { Route } from "../router";
import { useAppState } from "../store";
import type { Delta, PagedFinding, Violation } from "../types";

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

// Facet values in a fixed order where one is known, else by name.
const VALUE_ORDER: Partial<Record<FacetId, string[]>> = {
  severity: ["error", "warning"],
  waived: ["unwaived", "waived"],
  new: ["new", "seen"],
};

function facetValues(f: FacetId, counts: Map<string, number>, chosen: string[]): string[] {
  const present = new Set([...counts.keys(), ...chosen]);
  const order = VALUE_ORDER[f];
  if (order) return order.filter((v) => present.has(v));
  return [...present].sort();
}

function valueLabel(f: FacetId, value: string): string {
  if (f === "check" || f === "severity") return value;
  return t(`findings.facet.${f}.${value}` as Key, undefined, value);
}

function FacetBar(props: { facets: Facets; counts: Record<FacetId, Map<string, number>>; onChange: (f: FacetId, values: string[]) => void }) {
  const loc = locale();
  return (
    <div class="facets" role="group" aria-label={t("findings.facets")}>
      {FACETS.map((f) => {
        const values = facetValues(f, props.counts[f], props.facets[f]);
        if (!values.length) return null;
        const chosen = props.facets[f];
        return (
          <div key={f} class="facet" role="group" aria-label={t(`findings.facet.${f}` as Key)}>
            <span class="facet-name">{t(`findings.facet.${f}` as Key)}</span>
            {values.map((value) => (
              <button
                key={value}
                type="button"
                class="chip"
                aria-pressed={chosen.includes(value)}
                data-facet={f}
                data-value={value}
                onClick={() => props.onChange(f, toggled(chosen, value))}
              >
                <span class={f === "severity" ? `chip-label sev-${value}-text` : "chip-label"}>{valueLabel(f, value)}</span>
                <span class="chip-count num">{formatInt(props.counts[f].get(value) ?? 0, loc)}</span>
              </button>
            ))}
            {chosen.length > 0 && (
              <button type="button" class="btn-link chip-clear" onClick={() => props.onChange(f, [])} aria-label={t("findings.facetClear", { facet: t(`findings.facet.${f}` as Key) })}>
                ×
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

const FIRST_PAGE = 100;
const PREVIEW_FROM = 5000;

// A page's findings at their places in the run's list (the rest left empty).
function placed(findings: PagedFinding[]): Violation[] {
  const list: Violation[] = [];
  for (const f of findings) list[f.index] = f;
  return list;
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

  const artifact = useLoad(runId && root ? () => api.run(root, runId, { locations: true }) : null, [root, runId]);
  // Whether a finding is waived is what the gate applied when it checked the run.
  const kept = useLoad(runId && root ? () => api.gateVerdict(root, runId) : null, [root, runId]);
  // Until a big run is here whole, the plain table shows its first page as the
  // server sorts it (errors first, in the run's order: the table's own order);
  // a smaller run arrives whole about as soon.
  const plain = !p.get("q") && !p.get("sort") && FACETS.every((f) => !p.get(f));
  const firstPage = useLoad(runId && root && plain && !artifact.data ? () => api.findingsPage(root, runId, { limit: FIRST_PAGE, order: "severity" }) : null, [root, runId, plain && !artifact.data]);
  const preview = !artifact.data && plain && firstPage.data?.run_id === runId && firstPage.data.total > PREVIEW_FROM ? firstPage.data : null;
  const list = useMemo(() => artifact.data?.violations ?? (preview ? placed(preview.findings) : []), [artifact.data, preview]);
  // The search text of each finding is made when a search first needs it: on a
  // run of many findings it would hold the table back.
  const searching = (p.get("q") ?? "").trim() !== "";
  const index = useMemo(() => (searching ? indexFindings(list, st.lang) : []), [list, searching, st.lang]);

  const selParam = p.get("f");
  const selected = selParam !== null && /^\d+$/.test(selParam) && list[+selParam] !== undefined ? +selParam : -1;
  const [dialog, setDialog] = useState<"" | "waive" | "comment" | "bulk-waive" | "bulk-comment">("");
  const [commentsTick, setCommentsTick] = useState(0);

  const waivedBy = useMemo(() => appliedWaivers(kept.data), [kept.data]);
  // New is against the run before this one: the session's check says so, else the stored runs do.
  const delta = st.lastCheck?.response.delta;
  // (A summary answer names counts only: the stored runs say which findings are new.)
  const listed = delta && "new_findings" in delta ? (delta as Delta) : null;
  const sessionDelta = listed && listed.current_run_id === runId && listed.new_findings.length + listed.persistent_findings.length > 0 ? listed : null;
  // A run the gate compared names its base run; one it did not has no "new".
  const base = kept.data?.run_id === runId ? kept.data.gate_verdict.delta?.base_run_id : undefined;
  const diff = useLoad(base && root && !sessionDelta ? () => api.diff({ project_root: root, run_id: runId, baseline: base }, { newOnly: true }) : null, [root, runId, base, !sessionDelta]);
  const compared = sessionDelta ?? diff.data;
  const newKeys = useMemo(() => (compared ? new Set(compared.new_findings.map((f) => f.finding_key)) : null), [compared]);
  const marks: Marks = useMemo(
    () => ({ waived: (v) => waivedBy.has(v.finding_key), isNew: newKeys ? (v) => newKeys.has(v.finding_key) : undefined }),
    [waivedBy, newKeys],
  );

  const facets = parseFacets(p);
  const facetKey = FACETS.map((f) => facets[f].join(",")).join("|");
  const text = p.get("q") ?? "";
  const sort = parseSort(p.get("sort"));
  const rows = useMemo(
    () => (preview ? preview.findings.map((f) => f.index) : selectFaceted(list, index, facets, text, sort, marks)),
    [list, index, facetKey, text, sort.key, sort.dir, marks, preview],
  );
  const counts = useMemo(() => facetCounts(preview ? [] : list, index, facets, text, marks), [list, index, facetKey, text, marks, preview]);
  const total = preview ? preview.total : list.length;

  // Findings chosen for a bulk action, by index into the run's list.
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  useEffect(() => setChosen(new Set()), [root, runId]);
  const choose = (idx: number, on: boolean) =>
    setChosen((old) => {
      const next = new Set(old);
      if (on) next.add(idx);
      else next.delete(idx);
      return next;
    });
  const allShownChosen = rows.length > 0 && rows.every((i) => chosen.has(i));
  const chooseShown = (on: boolean) =>
    setChosen((old) => {
      const next = new Set(old);
      for (const i of rows) on ? next.add(i) : next.delete(i);
      return next;
    });
  const chosenList = [...chosen].sort((a, b) => a - b);
  const selRow = selected >= 0 ? rows.indexOf(selected) : -1;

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
    } else if (e.key === " " && selected >= 0) {
      // Space chooses the selected finding for a bulk action, as a list's checkbox would.
      e.preventDefault();
      choose(selected, !chosen.has(selected));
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
        <input
          type="search"
          class="search"
          placeholder={t("findings.search")}
          aria-label={t("findings.search")}
          value={text}
          onInput={(e) => setParams({ q: e.currentTarget.value })}
        />
        <span class="muted num count" aria-live="polite">
          {t("findings.count", { shown: formatInt(preview ? total : rows.length, loc), total: formatInt(total, loc) })}
        </span>
      </div>
      {list.length > 0 && !preview && <FacetBar facets={facets} counts={counts} onChange={(f, values) => setParams({ [f]: values.join(",") || undefined, f: undefined })} />}
      {chosen.size > 0 && (
        <div class="bulk-bar" role="region" aria-label={t("bulk.label")}>
          <span class="strong">{t("bulk.chosen", { n: formatInt(chosen.size, loc) })}</span>
          <button type="button" class="btn" onClick={() => setDialog("bulk-waive")}>
            {t("bulk.waive")}
          </button>
          <button type="button" class="btn" onClick={() => setDialog("bulk-comment")}>
            {t("bulk.comment")}
          </button>
          <button type="button" class="btn-link" onClick={() => setChosen(new Set())}>
            {t("bulk.clear")}
          </button>
        </div>
      )}
      <ErrorNote error={history.error ?? artifact.error} />
      {history.data && history.data.runs.length === 0 && !runId && <Empty>{t("findings.noRuns")}</Empty>}
      {(artifact.data || preview) && (
        <div class={sel ? "findings-split with-detail" : "findings-split"}>
          <div class="table findings-table" role="table" aria-label={t("nav.findings")} aria-rowcount={preview ? total : rows.length} aria-busy={preview ? "true" : undefined}>
            <div class="thead" role="row">
              <span class="cell cell-pick" role="columnheader">
                <input
                  type="checkbox"
                  checked={allShownChosen}
                  disabled={rows.length === 0}
                  aria-label={t("bulk.chooseShown")}
                  onChange={(e) => chooseShown(e.currentTarget.checked)}
                />
              </span>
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
                  const isNew = !!newKeys?.has(v.finding_key);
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
                      <span class="cell cell-pick" role="cell">
                        <input
                          type="checkbox"
                          checked={chosen.has(idx)}
                          aria-label={t("bulk.choose", { entity: v.entity_id, check: v.check_id })}
                          onClick={(e) => e.stopPropagation()}
                          onChange={(e) => choose(idx, e.currentTarget.checked)}
                        />
                      </span>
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
                        {findingMessage(v, st.lang)}
                      </span>
                      <span class="cell cell-recommended_action" role="cell" title={v.recommended_action}>
                        {findingAction(v, st.lang)}
                      </span>
                    </div>
                  );
                }}
              />
            )}
          </div>
          {sel && (
            <FindingDetail
              v={sel}
              runId={runId}
              waiver={waivedBy.get(sel.finding_key)}
              isNew={!!newKeys?.has(sel.finding_key)}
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
      <Modal title={t("bulk.waiveTitle", { n: chosen.size })} open={dialog === "bulk-waive" && chosen.size > 0} onClose={() => setDialog("")}>
        <BulkWaiveForm
          list={list}
          chosen={chosenList}
          onDone={(o) => {
            setDialog("");
            setChosen(new Set());
            notify(t("bulk.waived", { n: o.done.length, first: o.done[0] ?? "", last: o.done[o.done.length - 1] ?? "" }));
          }}
        />
      </Modal>
      <Modal title={t("bulk.commentTitle", { n: chosen.size })} open={dialog === "bulk-comment" && chosen.size > 0} onClose={() => setDialog("")}>
        <BulkCommentForm
          list={list}
          chosen={chosenList}
          runId={runId}
          onDone={(o) => {
            setDialog("");
            setChosen(new Set());
            setCommentsTick((n) => n + 1);
            notify(t("bulk.commented", { n: o.done.length }));
          }}
        />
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
