// A component's whole trace: its BOM line and the FMEA rows that link it as
// they stand in the files, the nets it is on and the parts it meets there, its
// findings and waivers now, and its findings' life over the recorded runs,
// with the comments on them.
import { useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, useLoad } from "../components/common";
import { t } from "../i18n";
import { formatTime } from "../logic/format";
import { findingMessage } from "../logic/messages";
import { href, setParams } from "../router";
import type { Route } from "../router";
import { getState, useAppState } from "../store";
import type { ComponentTrace, SourceCell } from "../types";

// The FMEA fields a reviewer reads first; the others follow in the sheet's order.
const FMEA_FIRST = ["severity", "occurrence", "detection", "prevention_control", "detection_control"];

function Cells({ cells, caption }: { cells: SourceCell[]; caption: string }) {
  const ordered = [...cells.filter((c) => FMEA_FIRST.includes(c.field)), ...cells.filter((c) => !FMEA_FIRST.includes(c.field))];
  return (
    <table class="grid source-cells">
      <caption>{caption}</caption>
      <tbody>
        {ordered.map((c, i) => (
          <tr key={i} class={FMEA_FIRST.includes(c.field) ? "key-field" : undefined}>
            <th scope="row">{c.heading}</th>
            <td>{c.text || <span class="muted">–</span>}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function RunLink({ id }: { id: string | null }) {
  if (!id) return <span class="muted">–</span>;
  return (
    <a class="mono" href={href("findings", { run: id })}>
      {id}
    </a>
  );
}

function Trace({ trace }: { trace: ComponentTrace }) {
  const { source } = trace;
  const bomLine = source.bom?.lines[0];
  return (
    <div class="trace-sections">
      <section aria-labelledby="trace-bom">
        <h2 id="trace-bom">{t("trace.bom")}</h2>
        {bomLine ? (
          <Cells cells={bomLine.cells} caption={t("trace.bomLine", { file: source.bom!.file, line: bomLine.line })} />
        ) : (
          <Empty>{source.bom ? t("trace.notInBom") : t("trace.noBom")}</Empty>
        )}
      </section>

      <section aria-labelledby="trace-fmea">
        <h2 id="trace-fmea">{t("trace.fmea")}</h2>
        {source.fmea && source.fmea.rows.length > 0 ? (
          <div class="trace-rows">
            {source.fmea.rows.map((r) => (
              <Cells key={r.row} cells={r.cells} caption={t("trace.fmeaRow", { id: r.id, sheet: source.fmea!.sheet, row: r.row })} />
            ))}
          </div>
        ) : (
          <Empty>{source.fmea ? t("trace.noRows") : t("trace.noFmea")}</Empty>
        )}
      </section>

      <section aria-labelledby="trace-nets">
        <h2 id="trace-nets">{t("trace.nets")}</h2>
        {trace.nets === null ? (
          <p class="muted">{trace.nets_error}</p>
        ) : trace.nets.length === 0 ? (
          <Empty>{t("trace.noNets")}</Empty>
        ) : (
          <table class="grid">
            <thead>
              <tr>
                <th scope="col">{t("trace.net")}</th>
                <th scope="col">{t("trace.pins")}</th>
                <th scope="col">{t("trace.meets")}</th>
              </tr>
            </thead>
            <tbody>
              {trace.nets.map((n) => (
                <tr key={n.name}>
                  <td class="mono">{n.name}</td>
                  <td class="mono">{n.pins.join(", ")}</td>
                  <td>
                    {n.parts.length === 0 && <span class="muted">–</span>}
                    {n.parts.map((p, i) => (
                      <span key={p}>
                        {i > 0 && ", "}
                        <a class="mono" href={href("component", { ref: p })}>
                          {p}
                        </a>
                      </span>
                    ))}
                    {n.parts_total > n.parts.length && <span class="muted"> {t("trace.moreParts", { n: n.parts_total - n.parts.length })}</span>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <section aria-labelledby="trace-findings">
        <h2 id="trace-findings">{t("trace.findings")}</h2>
        {trace.latest_run_id && <p class="muted small">{t("trace.inRun", { id: trace.latest_run_id })}</p>}
        {trace.findings.length === 0 ? (
          <Empty>{t("trace.noFindings")}</Empty>
        ) : (
          <table class="grid">
            <thead>
              <tr>
                <th scope="col">{t("findings.col.severity")}</th>
                <th scope="col">{t("findings.col.check")}</th>
                <th scope="col">{t("findings.col.message")}</th>
                <th scope="col">{t("trace.waiver")}</th>
              </tr>
            </thead>
            <tbody>
              {trace.findings.map((f) => (
                <tr key={f.finding_key}>
                  <td>
                    <span class={`sev sev-${f.severity}`}>{f.severity}</span>
                  </td>
                  <td class="mono">{f.check_id}</td>
                  <td>
                    <a href={href("findings", { run: trace.latest_run_id ?? undefined, q: f.finding_key })}>
                      {findingMessage({ ...f, recommended_action: "" }, getState().lang)}
                    </a>
                  </td>
                  <td class="mono">{f.waived_by ?? <span class="muted">–</span>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <section aria-labelledby="trace-waivers">
        <h2 id="trace-waivers">{t("trace.waivers")}</h2>
        {trace.waivers.length === 0 ? (
          <Empty>{t("trace.noWaivers")}</Empty>
        ) : (
          <ul class="trace-list">
            {trace.waivers.map((w) => (
              <li key={w.waiver_id}>
                <span class="mono">{w.waiver_id}</span> · {w.check_id} · <span class="tag">{w.state}</span> · {w.approved_by || "–"}
                {w.expires_at && <> · {t("trace.expires", { date: formatTime(w.expires_at) })}</>}
                <div class="muted">{w.rationale}</div>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section aria-labelledby="trace-history">
        <h2 id="trace-history">{t("trace.history")}</h2>
        <p class="muted small">
          {t("trace.runsRead", { read: trace.history.runs_read, total: trace.history.runs_total })}
          {trace.history.first_seen && <> · {t("trace.firstSeen", { id: trace.history.first_seen })}</>}
        </p>
        {trace.history.findings.length === 0 ? (
          <Empty>{t("trace.neverFound")}</Empty>
        ) : (
          <table class="grid">
            <thead>
              <tr>
                <th scope="col">{t("findings.col.check")}</th>
                <th scope="col">{t("trace.firstSeenCol")}</th>
                <th scope="col">{t("trace.lastSeen")}</th>
                <th scope="col">{t("trace.runs")}</th>
                <th scope="col">{t("trace.resolvedIn")}</th>
              </tr>
            </thead>
            <tbody>
              {trace.history.findings.map((f) => (
                <tr key={f.finding_key}>
                  <td class="mono">{f.check_id}</td>
                  <td>
                    <RunLink id={f.first_seen} />
                  </td>
                  <td>
                    <RunLink id={f.last_seen} />
                  </td>
                  <td class="num">{f.runs}</td>
                  <td>{f.resolved_in ? <RunLink id={f.resolved_in} /> : <span class="tag">{t("trace.open")}</span>}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>

      <section aria-labelledby="trace-comments">
        <h2 id="trace-comments">{t("trace.comments")}</h2>
        {trace.comments.length === 0 ? (
          <Empty>{t("trace.noComments")}</Empty>
        ) : (
          <ul class="comment-list">
            {trace.comments.map((c) => (
              <li key={c.comment_id}>
                <div class="comment-meta">
                  <strong>{c.author}</strong> · <span class="muted">{formatTime(c.created_at)}</span>
                </div>
                <div class="comment-body">{c.body}</div>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

export function ComponentView({ route }: { route: Route }) {
  const st = useAppState();
  const ref = route.params.get("ref") ?? "";
  const [draft, setDraft] = useState(ref);
  const trace = useLoad(st.projectRoot && ref ? () => api.component(st.projectRoot, ref) : null, [st.projectRoot, ref]);
  return (
    <div class="view view-component">
      <div class="toolbar">
        <h1>{ref ? t("trace.title", { ref }) : t("nav.component")}</h1>
        <form
          class="filters"
          onSubmit={(e) => {
            e.preventDefault();
            setParams({ ref: draft.trim() }, false);
          }}
        >
          <label class="inline-field">
            <span>{t("trace.reference")}</span>
            <input type="text" value={draft} spellcheck={false} onInput={(e) => setDraft((e.target as HTMLInputElement).value)} />
          </label>
          <button type="submit" class="btn">
            {t("trace.show")}
          </button>
        </form>
      </div>
      {!ref && <Empty>{t("trace.askReference")}</Empty>}
      {trace.loading && <p class="muted">{t("action.loading")}</p>}
      <ErrorNote error={trace.error} />
      {trace.data && <Trace trace={trace.data} />}
    </div>
  );
}
