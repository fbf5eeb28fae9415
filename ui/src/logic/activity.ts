// The activity feed: one line of text per event, in the interface's language,
// and the feed grouped by local day, newest first as the server sends it.
import type { Lang } from "../i18n";
import type { ActivityEvent, ActivityKind } from "../types";
import { parseTime } from "./format";
import { reasonMessage } from "./messages";

export const ACTIVITY_KINDS: ActivityKind[] = ["check", "waiver", "signoff", "comment"];

type Tr = (key: string, params?: Record<string, string | number>) => string;

const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

/** At most `n` characters of a free text, on one line. */
export function excerpt(s: string, n = 120): string {
  const one = s.replace(/\s+/g, " ").trim();
  return one.length > n ? one.slice(0, n - 1) + "…" : one;
}

// The reasons the gate's verdict step gives, for a Japanese interface; the
// stored trace keeps the English text.
const JA_VERDICT_REASONS: [RegExp, (m: RegExpMatchArray) => string][] = [
  [/^(\d+) unwaived blocking violation\(s\)$/, (m) => `ウェーバー未適用のブロック指摘 ${m[1]} 件`],
  [/^(\d+) blocking violation\(s\) waived$/, (m) => `ブロック指摘 ${m[1]} 件にウェーバーを適用`],
  [/^Score below threshold$/, () => "スコアが閾値を下回っています"],
  [/^Checker verdict FAIL \(fail_on check findings\)$/, () => "チェッカー判定 FAIL（fail_on のチェックの指摘）"],
  [/^Score in warning range$/, () => "スコアが警告範囲にあります"],
  [/^No violations and score acceptable$/, () => "違反なし、スコアは許容範囲"],
];

function verdictReason(reason: string, lang: Lang): string {
  if (lang !== "ja") return reason;
  for (const [re, render] of JA_VERDICT_REASONS) {
    const m = reason.match(re);
    if (m) return render(m);
  }
  return reasonMessage({ code: "", check_id: "", message: reason }, lang);
}

/** What happened, as one line; `tr` gives the interface's texts in `lang`. */
export function activityText(e: ActivityEvent, tr: Tr, lang: Lang = "en"): string {
  const d = e.details ?? {};
  switch (e.kind) {
    case "check": {
      const verdict = text(d.verdict) || "?";
      // The reason names the counts already; without one, the counts tell.
      if (d.reason) return tr("activity.check", { verdict }) + ` — ${excerpt(verdictReason(text(d.reason), lang))}`;
      const counts =
        typeof d.blocking_count === "number" ? " — " + tr("activity.blocking", { n: d.blocking_count as number, waived: typeof d.waived_count === "number" ? d.waived_count : 0 }) : "";
      return tr("activity.check", { verdict }) + counts;
    }
    case "waiver": {
      const target = `${text(d.check_id)} ${text(d.entity_id) || tr("waiver.allEntities")}`;
      if (e.action === "revoked") return tr("activity.waiverRevoked", { id: e.id, target }) + (d.reason ? `: ${excerpt(text(d.reason))}` : "");
      if (e.action === "expired") return tr("activity.waiverExpired", { id: e.id, target });
      return tr("activity.waiverCreated", { id: e.id, target, scope: tr(`waiver.scope.${text(d.scope) || "entity"}`) }) + (d.rationale ? `: ${excerpt(text(d.rationale))}` : "");
    }
    case "signoff": {
      const line = tr("activity.signoff", { state: text(d.state) || e.action, decision: text(d.decision) });
      return line + (d.rationale ? `: ${excerpt(text(d.rationale))}` : "");
    }
    case "comment": {
      const on = tr(`comment.type.${text(d.target_type) || "general"}`);
      if (e.action === "withdrawn") return tr("activity.commentWithdrawn", { id: e.id, on });
      return tr("activity.comment", { on }) + `: “${excerpt(text(d.body))}”`;
    }
  }
  return `${e.kind} ${e.action}`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local calendar day of a timestamp, as YYYY-MM-DD. */
export function dayOf(iso: string): string {
  const d = parseTime(iso);
  return d ? `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}` : "";
}

/** Consecutive events of one local day, in the given order. */
export function groupByDay(events: ActivityEvent[]): { day: string; events: ActivityEvent[] }[] {
  const groups: { day: string; events: ActivityEvent[] }[] = [];
  for (const e of events) {
    const day = dayOf(e.at);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.events.push(e);
    else groups.push({ day, events: [e] });
  }
  return groups;
}
