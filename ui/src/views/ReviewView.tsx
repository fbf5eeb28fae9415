// Revision review: two revisions of the BOM and the design FMEA, their changes
// and what the change rules make of them, as `murdal review` judges them.
import { useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, Field, VerdictBadge, useAction } from "../components/common";
import { t } from "../i18n";
import { changeGroups, changedFields } from "../logic/review";
import { setParams } from "../router";
import type { Route } from "../router";
import { getState, useAppState } from "../store";
import type { ReviewAnswer, ReviewDiffEvent, ReviewRuleResult } from "../types";

type Kind = "bom" | "fmea";
const FIELDS = [
  { key: "ob", kind: "bom" as Kind, label: "review.oldBom" },
  { key: "nb", kind: "bom" as Kind, label: "review.newBom" },
  { key: "of", kind: "fmea" as Kind, label: "review.oldFmea" },
  { key: "nf", kind: "fmea" as Kind, label: "review.newFmea" },
] as const;

interface Bridge {
  browse_bom_file?: () => Promise<string | null>;
  browse_fmea_file?: () => Promise<string | null>;
}

function bridge(): Bridge | null {
  const b = typeof window === "undefined" ? undefined : (window as unknown as { murdal?: Bridge }).murdal;
  return b && typeof b.browse_bom_file === "function" ? b : null;
}

function Value({ v }: { v: unknown }) {
  if (v === null || v === undefined || v === "") return <span class="muted">–</span>;
  return <span>{typeof v === "object" ? JSON.stringify(v) : String(v)}</span>;
}

function Rules({ title, rules }: { title: string; rules: ReviewRuleResult[] }) {
  if (!rules.length) return null;
  return (
    <section class="review-rules">
      <h2>
        {title} ({rules.length})
      </h2>
      <table class="grid">
        <thead>
          <tr>
            <th scope="col">{t("review.rule")}</th>
            <th scope="col">{t("review.entity")}</th>
            <th scope="col">{t("review.message")}</th>
          </tr>
        </thead>
        <tbody>
          {rules.map((r, i) => (
            <tr key={i}>
              <td class="mono">{r.rule_id}</td>
              <td class="mono">{r.entity_id}</td>
              <td>
                {r.message}
                {r.recommended_action && <div class="muted">→ {r.recommended_action}</div>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function Changes({ events }: { events: ReviewDiffEvent[] }) {
  const groups = changeGroups(events);
  if (!events.length) return <Empty>{t("review.noChanges")}</Empty>;
  return (
    <section class="review-changes">
      <h2>
        {t("review.changes")} ({events.length})
      </h2>
      {groups.map((g) => (
        <div key={g.id} class="review-group">
          <h3>
            {t(`review.group.${g.id}`)} ({g.events.length})
          </h3>
          <table class="grid">
            <thead>
              <tr>
                <th scope="col">{t("review.entity")}</th>
                <th scope="col">{t("review.field")}</th>
                <th scope="col">{t("review.old")}</th>
                <th scope="col">{t("review.new")}</th>
              </tr>
            </thead>
            <tbody>
              {g.events.flatMap((e, i) =>
                changedFields(e).map((f, j) => (
                  <tr key={`${i}-${j}`}>
                    {j === 0 && (
                      <td class="mono" rowSpan={changedFields(e).length}>
                        {e.entity_id}
                      </td>
                    )}
                    <td>{f.field}</td>
                    <td class={f.old !== null && f.new !== null ? "diff-old" : undefined}>
                      <Value v={f.old} />
                    </td>
                    <td class={f.old !== null && f.new !== null ? "diff-new" : undefined}>
                      <Value v={f.new} />
                    </td>
                  </tr>
                )),
              )}
            </tbody>
          </table>
        </div>
      ))}
    </section>
  );
}

export function ReviewView({ route }: { route: Route }) {
  const st = useAppState();
  const p = route.params;
  const [paths, setPaths] = useState<Record<string, string>>(() =>
    Object.fromEntries(FIELDS.map((f) => [f.key, p.get(f.key) ?? ""])),
  );
  const [answer, setAnswer] = useState<ReviewAnswer | null>(null);
  const native = bridge();
  const review = useAction(async () => {
    setParams(paths);
    const a = await api.review({
      project_root: getState().projectRoot,
      old_bom: paths.ob,
      new_bom: paths.nb,
      old_fmea: paths.of,
      new_fmea: paths.nf,
    });
    setAnswer(a);
  });
  const browse = async (key: string, kind: Kind) => {
    const chosen = await (kind === "bom" ? native?.browse_bom_file?.() : native?.browse_fmea_file?.());
    if (chosen) setPaths({ ...paths, [key]: chosen });
  };
  const ready = FIELDS.every((f) => paths[f.key].trim() !== "");
  return (
    <div class="view view-review">
      <div class="toolbar">
        <h1>{t("nav.review")}</h1>
      </div>
      <p class="muted">{t("review.hint", { root: st.projectRoot })}</p>
      <form
        class="review-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) review.run();
        }}
      >
        {FIELDS.map((f) => (
          <Field key={f.key} label={t(f.label)}>
            <span class="path-input">
              <input
                type="text"
                name={f.key}
                value={paths[f.key]}
                spellcheck={false}
                placeholder={f.kind === "bom" ? "rev-a/bom.csv" : "rev-a/dfmea.xlsx"}
                onInput={(e) => setPaths({ ...paths, [f.key]: (e.target as HTMLInputElement).value })}
              />
              {native && (
                <button type="button" class="btn-small" onClick={() => browse(f.key, f.kind)}>
                  {t("action.browse")}
                </button>
              )}
            </span>
          </Field>
        ))}
        <div class="form-actions">
          <button type="submit" class="btn-primary" disabled={!ready || review.busy}>
            {review.busy ? t("review.running") : t("review.run")}
          </button>
        </div>
        <ErrorNote error={review.error} />
      </form>
      {answer && (
        <div class="review-answer" aria-live="polite">
          <p class="review-decision">
            {t("review.decision")} <VerdictBadge verdict={answer.verdict} large />{" "}
            <span class="muted">
              {t("review.counts", {
                changes: String(answer.metadata.total_diff_events),
                errors: String(answer.metadata.total_errors),
                warnings: String(answer.metadata.total_warnings),
              })}
            </span>
          </p>
          <Rules title={t("review.errors")} rules={answer.errors} />
          <Rules title={t("review.warnings")} rules={answer.warnings} />
          <Changes events={answer.diff_summary} />
        </div>
      )}
    </div>
  );
}
