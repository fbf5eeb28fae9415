// Waiving and commenting on several findings at once: one waiver per check and
// entity (as waivers match findings), one comment per finding, through the
// same endpoints as one at a time. Each request's failure is listed; the rest
// go on.
import { useState } from "preact/hooks";
import { api, ApiError } from "../api";
import { t } from "../i18n";
import { commentTargets, waiverTargets } from "../logic/findings";
import { getState, setState } from "../store";
import type { Violation } from "../types";
import { ErrorNote, Field, useAction } from "./common";

export interface BulkOutcome {
  done: string[]; // ids of the records made
  failed: string[]; // "what: detail"
}

function failure(what: string, e: unknown): string {
  return `${what}: ${e instanceof ApiError ? e.detail || `HTTP ${e.status}` : String(e)}`;
}

// Shown in place of closing the form when some requests failed.
function Failures({ outcome }: { outcome: BulkOutcome | null }) {
  if (!outcome?.failed.length) return null;
  return (
    <div class="error-note bulk-failures form-wide" role="alert">
      <p>{t("bulk.partial", { done: outcome.done.length, failed: outcome.failed.length })}</p>
      <ul>
        {outcome.failed.map((f, i) => (
          <li key={i}>{f}</li>
        ))}
      </ul>
    </div>
  );
}

export function BulkWaiveForm(props: { list: Violation[]; chosen: number[]; onDone: (o: BulkOutcome) => void }) {
  const targets = waiverTargets(props.list, props.chosen);
  const [approver, setApprover] = useState(getState().userName);
  const [rationale, setRationale] = useState("");
  const [outcome, setOutcome] = useState<BulkOutcome | null>(null);
  const run = useAction(async () => {
    const root = getState().projectRoot;
    const out: BulkOutcome = { done: [], failed: [] };
    // One at a time: each takes the store's lock and the next sequence number.
    for (const target of targets) {
      try {
        const w = await api.createWaiver({ project_root: root, check_id: target.check_id, entity: target.entity_id, approved_by: approver, rationale });
        out.done.push(w.waiver_id);
      } catch (e) {
        out.failed.push(failure(`${target.check_id} ${target.entity_id}`, e));
      }
    }
    if (approver.trim()) setState({ userName: approver.trim() });
    setOutcome(out);
    if (!out.failed.length) props.onDone(out);
  });
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        run.run();
      }}
    >
      <p class="muted small form-wide">{t("bulk.waiveWhat", { findings: props.chosen.length, waivers: targets.length })}</p>
      <Field label={t("waiver.approvedBy")}>
        <input value={approver} onInput={(e) => setApprover(e.currentTarget.value)} name="approved_by" autocomplete="name" />
      </Field>
      <Field label={t("waiver.rationale")} wide>
        <textarea value={rationale} rows={3} onInput={(e) => setRationale(e.currentTarget.value)} name="rationale" />
      </Field>
      <div class="form-actions">
        <button type="submit" class="btn-primary" disabled={run.busy || targets.length === 0}>
          {t("bulk.waiveSubmit", { n: targets.length })}
        </button>
        <ErrorNote error={run.error} />
      </div>
      <Failures outcome={outcome} />
    </form>
  );
}

export function BulkCommentForm(props: { list: Violation[]; chosen: number[]; runId: string; onDone: (o: BulkOutcome) => void }) {
  const keys = commentTargets(props.list, props.chosen);
  const [author, setAuthor] = useState(getState().userName);
  const [body, setBody] = useState("");
  const [outcome, setOutcome] = useState<BulkOutcome | null>(null);
  const run = useAction(async () => {
    const root = getState().projectRoot;
    const out: BulkOutcome = { done: [], failed: [] };
    for (const key of keys) {
      try {
        const c = await api.comment({ project_root: root, target_type: "violation", target_id: key, author, body, run_id: props.runId });
        out.done.push(c.comment_id);
      } catch (e) {
        out.failed.push(failure(key, e));
      }
    }
    if (author.trim()) setState({ userName: author.trim() });
    setOutcome(out);
    if (!out.failed.length) {
      setBody("");
      props.onDone(out);
    }
  });
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        run.run();
      }}
    >
      <p class="muted small form-wide">{t("bulk.commentWhat", { n: keys.length })}</p>
      <Field label={t("comment.author")}>
        <input value={author} onInput={(e) => setAuthor(e.currentTarget.value)} name="author" autocomplete="name" />
      </Field>
      <Field label={t("comment.body")} wide>
        <textarea value={body} rows={3} onInput={(e) => setBody(e.currentTarget.value)} name="body" />
      </Field>
      <div class="form-actions">
        <button type="submit" class="btn-primary" disabled={run.busy || keys.length === 0}>
          {t("bulk.commentSubmit", { n: keys.length })}
        </button>
        <ErrorNote error={run.error} />
      </div>
      <Failures outcome={outcome} />
    </form>
  );
}
