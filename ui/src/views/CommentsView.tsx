// Comments: filter by target or run, create, withdraw.
import { useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, useAction, useLoad } from "../components/common";
import { CommentForm } from "../components/forms";
import { notify } from "../components/toast";
import { t } from "../i18n";
import { formatTime } from "../logic/format";
import { href, setParams } from "../router";
import type { Route } from "../router";
import { getState, useAppState } from "../store";
import type { Comment, CommentTarget } from "../types";

function targetLink(c: Comment) {
  if (c.target_type === "run" && c.target_id) return <a class="mono" href={href("findings", { run: c.target_id })}>{c.target_id}</a>;
  if (c.target_type === "violation" && c.run_id)
    return (
      <a class="mono" href={href("findings", { run: c.run_id, q: c.target_id })} title={t("comment.findInRun")}>
        {c.target_id}
      </a>
    );
  return <span class="mono">{c.target_id || "–"}</span>;
}

function WithdrawButton({ c, onDone }: { c: Comment; onDone: () => void }) {
  const [confirming, setConfirming] = useState(false);
  const del = useAction(async () => {
    await api.deleteComment(getState().projectRoot, c.comment_id);
    notify(t("comment.withdrawn", { id: c.comment_id }));
    onDone();
  });
  return (
    <span class="withdraw">
      {confirming ? (
        <>
          <button type="button" class="btn-danger btn-small" onClick={() => del.run()} disabled={del.busy}>
            {t("comment.confirmWithdraw")}
          </button>
          <button type="button" class="btn-small" onClick={() => setConfirming(false)}>
            {t("action.cancel")}
          </button>
        </>
      ) : (
        <button type="button" class="btn-small" onClick={() => setConfirming(true)}>
          {t("comment.withdraw")}
        </button>
      )}
      <ErrorNote error={del.error} />
    </span>
  );
}

export function CommentsView({ route }: { route: Route }) {
  const st = useAppState();
  const root = st.projectRoot;
  const p = route.params;
  const type = p.get("type") ?? "";
  const target = p.get("target") ?? "";
  const run = p.get("run") ?? "";
  const [draft, setDraft] = useState({ type, target, run });
  const comments = useLoad(root ? () => api.comments(root, { target_type: type || undefined, target_id: target || undefined, run_id: run || undefined }) : null, [
    root,
    type,
    target,
    run,
  ]);
  const list = comments.data?.comments ?? [];
  const ignoredType = type && !target;
  return (
    <div class="view view-comments">
      <div class="toolbar">
        <h1>{t("nav.comments")}</h1>
        <form
          class="filters"
          onSubmit={(e) => {
            e.preventDefault();
            setParams({ type: draft.type, target: draft.target, run: draft.run });
          }}
        >
          <label class="inline-field">
            <span>{t("comment.targetType")}</span>
            <select aria-label={t("comment.targetType")} value={draft.type} onChange={(e) => setDraft({ ...draft, type: e.currentTarget.value })}>
              <option value="">{t("findings.all")}</option>
              <option value="violation">{t("comment.type.violation")}</option>
              <option value="run">{t("comment.type.run")}</option>
              <option value="general">{t("comment.type.general")}</option>
            </select>
          </label>
          <input class="mono" placeholder={t("comment.targetId")} aria-label={t("comment.targetId")} value={draft.target} onInput={(e) => setDraft({ ...draft, target: e.currentTarget.value })} />
          <input class="mono" placeholder={t("comment.runId")} aria-label={t("comment.runId")} value={draft.run} onInput={(e) => setDraft({ ...draft, run: e.currentTarget.value })} />
          <button type="submit" class="btn">
            {t("comment.filter")}
          </button>
          {(type || target || run) && (
            <button
              type="button"
              class="btn-small"
              onClick={() => {
                setDraft({ type: "", target: "", run: "" });
                setParams({ type: undefined, target: undefined, run: undefined });
              }}
            >
              {t("comment.clear")}
            </button>
          )}
        </form>
      </div>
      {ignoredType && <p class="muted small">{t("comment.filterNote")}</p>}
      <div class="comments-layout">
        <section class="card" aria-labelledby="comments-h">
          <h2 id="comments-h">
            {t("comment.list")} <span class="muted num">{comments.data ? list.length : ""}</span>
          </h2>
          <ErrorNote error={comments.error} />
          {comments.data && list.length === 0 && <Empty>{t("comment.none")}</Empty>}
          <ul class="comment-cards">
            {[...list].reverse().map((c) => (
              <li key={c.comment_id} class="comment-card">
                <div class="comment-meta">
                  <span class="mono muted">{c.comment_id}</span>
                  <span class="tag">{t(`comment.type.${c.target_type}` as "comment.type.run", {}, c.target_type)}</span>
                  {targetLink(c)}
                  <span class="grow" />
                  <WithdrawButton c={c} onDone={comments.reload} />
                </div>
                <div class="comment-body">{c.body}</div>
                <div class="comment-meta muted small">
                  <strong>{c.author}</strong> · <span title={c.created_at}>{formatTime(c.created_at)}</span>
                  {c.run_id && (
                    <>
                      {" "}
                      · {t("comment.inRun")} <a class="mono" href={href("findings", { run: c.run_id })}>{c.run_id}</a>
                    </>
                  )}
                </div>
              </li>
            ))}
          </ul>
        </section>
        <section class="card" aria-labelledby="new-comment-h">
          <h2 id="new-comment-h">{t("comment.new")}</h2>
          <CommentForm
            key={`${type}|${target}|${run}`}
            targetType={(type || "general") as CommentTarget}
            targetId={target}
            runId={run}
            onCreated={(c) => {
              comments.reload();
              notify(t("comment.created", { id: c.comment_id }));
            }}
          />
        </section>
      </div>
    </div>
  );
}
