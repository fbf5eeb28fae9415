// The project's activity, newest first: gate checks, waivers, sign-offs and
// comments with who and when, filtered by kind, fetched in pages.
import { useState } from "preact/hooks";
import { api } from "../api";
import { t, translate } from "../i18n";
import { ACTIVITY_KINDS, activityText, groupByDay } from "../logic/activity";
import { formatTime } from "../logic/format";
import { href } from "../router";
import { getState } from "../store";
import type { ActivityKind } from "../types";
import { Empty, ErrorNote, useLoad } from "./common";

const PAGE = 50;
const MOST = 500;

export function ActivityFeed({ root, refresh }: { root: string; refresh?: unknown }) {
  const [kind, setKind] = useState<ActivityKind | "">("");
  const [limit, setLimit] = useState(PAGE);
  const feed = useLoad(root ? () => api.activity(root, limit, kind || undefined) : null, [root, limit, kind, refresh]);
  const tr = (key: string, params?: Record<string, string | number>) => translate(getState().lang, key, params);
  const events = feed.data?.events ?? [];
  return (
    <section class="card activity" aria-labelledby="activity-h">
      <div class="card-head">
        <h2 id="activity-h">{t("activity.title")}</h2>
        <span class="grow" />
        <div class="segmented" role="radiogroup" aria-label={t("activity.filter")}>
          {(["", ...ACTIVITY_KINDS] as (ActivityKind | "")[]).map((k) => (
            <label key={k || "all"} class={kind === k ? "on" : ""}>
              <input
                type="radio"
                name="activity-kind"
                value={k}
                checked={kind === k}
                onChange={() => {
                  setKind(k);
                  setLimit(PAGE);
                }}
              />
              {t(`activity.kind.${k || "all"}` as "activity.kind.all")}
            </label>
          ))}
        </div>
      </div>
      <ErrorNote error={feed.error} />
      {feed.data && events.length === 0 && <Empty>{t("activity.none")}</Empty>}
      {groupByDay(events).map((g) => (
        <div key={g.day} class="activity-day">
          <h3 class="activity-date">{g.day}</h3>
          <ul class="activity-list">
            {g.events.map((e) => (
              <li key={`${e.kind}-${e.action}-${e.id}`} class={`activity-item kind-${e.kind}`}>
                <time class="time num" dateTime={e.at} title={e.at_estimated ? t("activity.estimated") : e.at}>
                  {formatTime(e.at).slice(11, 16)}
                  {e.at_estimated && <span aria-label={t("activity.estimated")}>*</span>}
                </time>
                <span class={`tag kind-tag kind-${e.kind}`}>{t(`activity.one.${e.kind}` as "activity.one.check")}</span>
                <span class="who">{e.who ?? (e.kind === "check" ? t("activity.gate") : "–")}</span>
                <span class="what">
                  {activityText(e, tr, getState().lang)}
                  {e.run_id && (
                    <>
                      {" "}
                      <a class="mono small nowrap" href={href("history", { run: e.run_id })}>
                        {e.run_id}
                      </a>
                    </>
                  )}
                </span>
              </li>
            ))}
          </ul>
        </div>
      ))}
      {feed.data?.truncated && limit < MOST && (
        <button type="button" class="btn-small" onClick={() => setLimit(Math.min(MOST, limit + PAGE))} disabled={feed.loading}>
          {t("activity.more")}
        </button>
      )}
    </section>
  );
}
