// One finding's detail: its message, where it stands in the inputs (BOM line,
// FMEA sheet and row, schematic symbols), the BOM line and FMEA rows as they
// stand in the files now, for a mismatch the BOM value against the FMEA item
// word by word, its key and evidence, and its comments. `actions` adds buttons
// to the head; `placeActions` adds controls beside each schematic symbol.
import { ShowOnSchematic } from "./ShowOnSchematic";
import type { ComponentChildren } from "preact";
import { api } from "../api";
import { t } from "../i18n";
import { sourceQueries, wordDiff } from "../logic/findings";
import type { Word } from "../logic/findings";
import { formatTime } from "../logic/format";
import { findingAction, findingMessage } from "../logic/messages";
import { href } from "../router";
import { useAppState } from "../store";
import type { FindingLocation, SourceCell, SourceRecords, Violation } from "../types";
import { Copyable, ErrorNote, useLoad } from "./common";

function evidenceText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return v;
  return JSON.stringify(v);
}

function text(ev: Record<string, unknown>, key: string): string {
  return typeof ev[key] === "string" ? (ev[key] as string) : "";
}

type Symbol = NonNullable<FindingLocation["schematic"]>[number];

/** The finding's entity; the parts it names open their trace. */
function Entity({ v }: { v: Violation }) {
  const ev = (v.evidence ?? {}) as Record<string, unknown>;
  const parts = v.entity_type === "component" ? [v.entity_id] : [text(ev, "from_ref"), text(ev, "to_ref")].filter(Boolean);
  if (!parts.length) return <span class="mono strong">{v.entity_id}</span>;
  return (
    <span class="mono strong entity-parts">
      {parts.map((p, i) => (
        <span key={p}>
          {i > 0 && "→"}
          <a href={href("component", { ref: p })} title={t("trace.link")}>
            {p}
          </a>
        </span>
      ))}
    </span>
  );
}

function Where(props: { location?: FindingLocation; placeActions?: (s: Symbol) => ComponentChildren }) {
  const loc = props.location;
  if (!loc) return null;
  const entries: ComponentChildren[] = [];
  if (loc.bom)
    entries.push(
      <li key="bom" data-input="bom">
        <span class="where-kind">{t("findings.where.bom")}</span>
        <span class="mono">{loc.bom.file}</span> <span class="where-at">{t("findings.atLine", { n: loc.bom.line })}</span>
      </li>,
    );
  if (loc.fmea)
    entries.push(
      <li key="fmea" data-input="fmea">
        <span class="where-kind">{t("findings.where.fmea")}</span>
        <span class="mono">{loc.fmea.file}</span> <span class="where-at">{t("findings.atSheetRow", { sheet: loc.fmea.sheet, n: loc.fmea.row })}</span>
      </li>,
    );
  for (const s of loc.schematic ?? [])
    entries.push(
      <li key={"sch-" + s.reference} data-input="schematic" data-reference={s.reference}>
        <span class="where-kind">{t("findings.where.schematic")}</span>
        <span class="mono">{s.file}</span> <span class="where-at">{t("findings.atLine", { n: s.line })}</span> <span class="mono strong">{s.reference}</span>
        {props.placeActions?.(s)}
      </li>,
    );
  return (
    <section class="where" aria-label={t("findings.where")}>
      <h4>{t("findings.where")}</h4>
      {entries.length ? <ul class="where-list">{entries}</ul> : <p class="muted small">{t("findings.noWhere")}</p>}
    </section>
  );
}

function Marked({ words }: { words: Word[] }) {
  return (
    <>
      {words.map((w, i) => (
        <span key={i}>
          {i > 0 && " "}
          {w.same ? w.text : <mark class="word-diff">{w.text}</mark>}
        </span>
      ))}
    </>
  );
}

// The BOM's value (and part number) against the FMEA row's item, the words one lacks marked.
function MismatchCompare({ v }: { v: Violation }) {
  const ev = v.evidence ?? {};
  const value = text(ev, "bom_value");
  const pn = text(ev, "bom_part_number");
  const item = text(ev, "fmea_item");
  const bom = wordDiff([value, pn].filter(Boolean).join(" "), item);
  return (
    <section class="compare" aria-label={t("findings.compare")}>
      <div class="compare-side">
        <h4>{t("findings.bomValue")}</h4>
        <p class="mono">
          <Marked words={bom.left} />
        </p>
      </div>
      <div class="compare-side">
        <h4>{t("findings.fmeaItem", { id: text(ev, "fmea_id") })}</h4>
        <p class="mono">
          <Marked words={bom.right} />
        </p>
      </div>
    </section>
  );
}

// Fields a finding is about, so their cells stand out in the records.
function hitFields(v: Violation): Set<string> {
  switch (v.check_id) {
    case "COMPONENT_MISMATCH":
      return new Set(["reference", "value", "part_number", "item", "linked_components"]);
    case "SEVERITY_NO_CONTROL":
    case "SAFETY_NO_TEST":
      return new Set(["severity", "detection_control"]);
    default:
      return new Set(["reference", "item", "linked_components"]);
  }
}

function cellClass(c: SourceCell, hits: Set<string>): string {
  return hits.has(c.field) ? "hit" : "";
}

function BomLines({ src, hits }: { src: SourceRecords; hits: Set<string> }) {
  const bom = src.bom;
  if (!bom || !src.reference) return null;
  return (
    <section class="source-block" aria-label={t("findings.bomLine", { file: bom.file })}>
      <h4>
        {t("findings.bomLine", { file: bom.file })} <span class="mono">{src.reference}</span>
      </h4>
      {bom.lines.length === 0 && <p class="muted small">{t("findings.noBomLine", { ref: src.reference })}</p>}
      {bom.lines.map((l) => (
        <table key={l.line} class="source-line">
          <caption class="muted small">{t("findings.atLine", { n: l.line })}</caption>
          <tbody>
            {l.cells.map((c, i) => (
              <tr key={i} class={cellClass(c, hits)}>
                <th title={c.field || undefined}>{c.heading}</th>
                <td class="mono">{c.text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ))}
      {bom.lines_total > bom.lines.length && <p class="muted small">{t("findings.moreRecords", { shown: bom.lines.length, total: bom.lines_total })}</p>}
    </section>
  );
}

function FmeaRows({ src, ownRow, hits }: { src: SourceRecords; ownRow?: number; hits: Set<string> }) {
  const fmea = src.fmea;
  if (!fmea) return null;
  const what = src.reference || src.fmea_id;
  // One heading row from the first row's cells: every row of a sheet has the same headings.
  const headings = fmea.rows[0]?.cells ?? [];
  return (
    <section class="source-block" aria-label={t("findings.fmeaRows", { file: fmea.file, sheet: fmea.sheet })}>
      <h4>{t("findings.fmeaRows", { file: fmea.file, sheet: fmea.sheet })}</h4>
      {fmea.rows.length === 0 ? (
        <p class="muted small">{t("findings.noFmeaRow", { ref: what })}</p>
      ) : (
        // Wide sheets scroll sideways; the keyboard reaches the scroll too.
        <div class="source-scroll" tabIndex={0} role="region" aria-label={t("findings.fmeaRows", { file: fmea.file, sheet: fmea.sheet })}>
          <table class="source-rows">
            <thead>
              <tr>
                <th class="num">{t("findings.row")}</th>
                {headings.map((c, i) => (
                  <th key={i} class={cellClass(c, hits)} title={c.field || undefined}>
                    {c.heading}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {fmea.rows.map((r) => (
                <tr key={r.row} class={r.row === ownRow ? "own-row" : ""} aria-current={r.row === ownRow ? "true" : undefined}>
                  <td class="num">{r.row}</td>
                  {r.cells.map((c, i) => (
                    <td key={i} class={cellClass(c, hits)}>
                      {c.text}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {fmea.rows_total > fmea.rows.length && <p class="muted small">{t("findings.moreRecords", { shown: fmea.rows.length, total: fmea.rows_total })}</p>}
    </section>
  );
}

function SourceRecordsView({ v, runId }: { v: Violation; runId: string }) {
  const st = useAppState();
  const queries = sourceQueries(v);
  const key = JSON.stringify(queries);
  const sources = useLoad(
    queries.length && st.projectRoot ? () => Promise.all(queries.map((q) => api.source(st.projectRoot, { ...q, run_id: runId || undefined }))) : null,
    [st.projectRoot, runId, key],
  );
  const hits = hitFields(v);
  const changed = [...new Set((sources.data ?? []).flatMap((s) => s.changed_since_run))];
  return (
    <div class="source-records">
      <ErrorNote error={sources.error} />
      {sources.loading && <p class="muted small">{t("action.loading")}</p>}
      {changed.length > 0 && <p class="note-changed small">{t("findings.changedSince", { inputs: changed.join(", ") })}</p>}
      {sources.data?.map((s, i) => (
        <div key={i} class="source-pair">
          <BomLines src={s} hits={hits} />
          <FmeaRows src={s} ownRow={v.location?.fmea?.row} hits={hits} />
        </div>
      ))}
    </div>
  );
}

export function FindingDetail(props: {
  v: Violation;
  runId: string;
  waiver?: string;
  isNew: boolean;
  onWaive: () => void;
  onComment: () => void;
  onClose: () => void;
  commentsTick: number;
  actions?: ComponentChildren;
  placeActions?: (s: Symbol) => ComponentChildren;
}) {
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
        <Entity v={v} />
        {props.isNew && <span class="tag tag-new">{t("findings.new")}</span>}
        {props.waiver && <span class="tag tag-waived">{t("findings.waivedBy", { id: props.waiver })}</span>}
        <span class="grow" />
        {props.actions}
        <button type="button" class="btn" onClick={props.onWaive} aria-keyshortcuts="W">
          {t("findings.waive")}
        </button>
        <button type="button" class="btn" onClick={props.onComment} aria-keyshortcuts="C" disabled={!v.finding_key}>
          {t("findings.comment")}
        </button>
        <ShowOnSchematic v={v} runId={props.runId} />
        <button type="button" class="btn-icon" onClick={props.onClose} aria-label={t("action.close")}>
          ×
        </button>
      </header>
      <div class="detail-body">
        <div class="detail-main">
          <p class="detail-message">{findingMessage(v, st.lang)}</p>
          {v.recommended_action && (
            <p>
              <span class="muted">{t("findings.col.action")}: </span>
              {findingAction(v, st.lang)}
            </p>
          )}
          <Where location={v.location} placeActions={props.placeActions} />
          {v.check_id === "COMPONENT_MISMATCH" && <MismatchCompare v={v} />}
          <SourceRecordsView v={v} runId={props.runId} />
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
