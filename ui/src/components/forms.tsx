// The waiver and comment forms, shared by the findings view (prefilled from a
// finding) and by the waiver and comment views.
import { useState } from "preact/hooks";
import { api } from "../api";
import { t } from "../i18n";
import { getState, setState } from "../store";
import { expiryOfDay } from "../logic/waivers";
import type { Comment, CommentTarget, WaiverScope, WaiverSummary } from "../types";
import { ErrorNote, Field, useAction } from "./common";

export const CHECK_IDS = ["COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA", "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP", "SAFETY_NO_TEST"];

const two = (n: number) => String(n).padStart(2, "0");
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

const SCOPES: WaiverScope[] = ["entity", "baseline", "project"];

export function WaiverForm(props: {
  checkId?: string;
  entity?: string;
  onCreated: (w: WaiverSummary) => void;
  compact?: boolean;
  /** Baselines to offer for a baseline waiver, the latest first. */
  baselines?: string[];
}) {
  const [checkId, setCheckId] = useState(props.checkId ?? "");
  const [entity, setEntity] = useState(props.entity ?? "");
  const [approver, setApprover] = useState(getState().userName);
  const [rationale, setRationale] = useState("");
  const [scope, setScope] = useState<WaiverScope>("entity");
  const [baseline, setBaseline] = useState("");
  const [expiry, setExpiry] = useState("");
  const create = useAction(async () => {
    const w = await api.createWaiver({
      project_root: getState().projectRoot,
      check_id: checkId,
      entity: scope === "entity" ? entity : "",
      approved_by: approver,
      rationale,
      scope,
      baseline_id: scope === "baseline" ? baseline || props.baselines?.[0] || undefined : undefined,
      expires_at: expiry ? expiryOfDay(expiry) : undefined,
    });
    if (approver.trim()) setState({ userName: approver.trim() });
    setRationale("");
    props.onCreated(w);
  });
  return (
    <form
      class={props.compact ? "form form-compact" : "form"}
      onSubmit={(e) => {
        e.preventDefault();
        create.run();
      }}
    >
      <Field label={t("waiver.checkId")}>
        <input list="check-ids" value={checkId} class="mono" onInput={(e) => setCheckId(e.currentTarget.value)} name="check_id" />
        <datalist id="check-ids">
          {CHECK_IDS.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
      </Field>
      <Field label={t("waiver.scope")} hint={t(`waiver.scopeHint.${scope}` as "waiver.scopeHint.entity")}>
        <select value={scope} onChange={(e) => setScope(e.currentTarget.value as WaiverScope)} name="scope">
          {SCOPES.map((s) => (
            <option key={s} value={s}>
              {t(`waiver.scope.${s}` as "waiver.scope.entity")}
            </option>
          ))}
        </select>
      </Field>
      {scope === "entity" && (
        <Field label={t("waiver.entity")}>
          <input value={entity} class="mono" onInput={(e) => setEntity(e.currentTarget.value)} name="entity" />
        </Field>
      )}
      {scope === "baseline" && (
        <Field label={t("waiver.baselineId")}>
          <input list="waiver-baselines" value={baseline || props.baselines?.[0] || ""} class="mono" onInput={(e) => setBaseline(e.currentTarget.value)} name="baseline_id" />
          <datalist id="waiver-baselines">
            {(props.baselines ?? []).map((b) => (
              <option key={b} value={b} />
            ))}
          </datalist>
        </Field>
      )}
      <Field label={t("waiver.approvedBy")}>
        <input value={approver} onInput={(e) => setApprover(e.currentTarget.value)} name="approved_by" autocomplete="name" />
      </Field>
      <Field label={t("waiver.expiresOn")} hint={t("waiver.noExpiryHint")}>
        <input type="date" value={expiry} min={today()} onInput={(e) => setExpiry(e.currentTarget.value)} name="expires_on" />
      </Field>
      <Field label={t("waiver.rationale")} wide>
        <textarea value={rationale} rows={3} onInput={(e) => setRationale(e.currentTarget.value)} name="rationale" />
      </Field>
      {scope === "project" && !expiry && <p class="form-wide note-warn small">{t("waiver.projectNoExpiry")}</p>}
      <div class="form-actions">
        <button type="submit" class="btn-primary" disabled={create.busy}>
          {t("waiver.create")}
        </button>
        <ErrorNote error={create.error} />
      </div>
    </form>
  );
}

export function CommentForm(props: {
  targetType?: CommentTarget;
  targetId?: string;
  runId?: string;
  fixedTarget?: boolean;
  onCreated: (c: Comment) => void;
}) {
  const [targetType, setTargetType] = useState<CommentTarget>(props.targetType ?? "general");
  const [targetId, setTargetId] = useState(props.targetId ?? "");
  const [runId, setRunId] = useState(props.runId ?? "");
  const [author, setAuthor] = useState(getState().userName);
  const [body, setBody] = useState("");
  const create = useAction(async () => {
    const c = await api.comment({ project_root: getState().projectRoot, target_type: targetType, target_id: targetId, author, body, run_id: runId });
    if (author.trim()) setState({ userName: author.trim() });
    setBody("");
    props.onCreated(c);
  });
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        create.run();
      }}
    >
      {!props.fixedTarget && (
        <>
          <Field label={t("comment.targetType")}>
            <select value={targetType} onChange={(e) => setTargetType(e.currentTarget.value as CommentTarget)} name="target_type">
              <option value="violation">{t("comment.type.violation")}</option>
              <option value="run">{t("comment.type.run")}</option>
              <option value="general">{t("comment.type.general")}</option>
            </select>
          </Field>
          <Field label={t("comment.targetId")}>
            <input value={targetId} class="mono" onInput={(e) => setTargetId(e.currentTarget.value)} name="target_id" />
          </Field>
          <Field label={t("comment.runId")}>
            <input value={runId} class="mono" onInput={(e) => setRunId(e.currentTarget.value)} name="run_id" />
          </Field>
        </>
      )}
      {props.fixedTarget && (
        <p class="muted small form-wide">
          {t("comment.on")} <code>{targetId}</code>
        </p>
      )}
      <Field label={t("comment.author")}>
        <input value={author} onInput={(e) => setAuthor(e.currentTarget.value)} name="author" autocomplete="name" />
      </Field>
      <Field label={t("comment.body")} wide>
        <textarea value={body} rows={3} onInput={(e) => setBody(e.currentTarget.value)} name="body" />
      </Field>
      <div class="form-actions">
        <button type="submit" class="btn-primary" disabled={create.busy}>
          {t("comment.create")}
        </button>
        <ErrorNote error={create.error} />
      </div>
    </form>
  );
}
