import { describe, expect, test } from "vitest";
import { translate } from "../../src/i18n";
import { activityText, groupByDay } from "../../src/logic/activity";
import { baselineChanges, groupMarks, niceSpan, pan, spanOf, timeTicks, worstVerdict, zoom } from "../../src/logic/timeaxis";
import { byLife, daysLeft, expiryOfDay } from "../../src/logic/waivers";
import type { ActivityEvent, WaiverLifeEntry } from "../../src/types";

const DAY = 86_400_000;
const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();

describe("time axis", () => {
  test.each([
    // span, most ticks, expected first labels
    [[local(2025, 11, 20), local(2026, 12, 30)], 6, ["2026", "2025-"], "a year or more: labels are years or year-months"],
    [[local(2026, 3, 1), local(2026, 3, 20)], 6, ["2026-03-"], "weeks: full dates"],
    [[local(2026, 3, 1, 6), local(2026, 3, 1, 18)], 6, ["2026-03-01 "], "hours: the date and the hour"],
    [[local(2026, 3, 1, 6), local(2026, 3, 1, 6) + 40_000], 6, ["2026-03-01 06:00:"], "seconds: two checks a moment apart"],
  ])("%j at most %d ticks", ([from, to], most, prefixes) => {
    const ticks = timeTicks({ from, to }, most);
    expect(ticks.length).toBeGreaterThan(0);
    expect(ticks.length).toBeLessThanOrEqual(most + 1);
    for (const tk of ticks) {
      expect(tk.t).toBeGreaterThanOrEqual(from);
      expect(tk.t).toBeLessThanOrEqual(to);
      expect(tk.label).toMatch(/^\d{4}/); // every label carries its year
      expect(prefixes.some((p) => tk.label.startsWith(p))).toBe(true);
    }
    expect(new Set(ticks.map((tk) => tk.label)).size).toBe(ticks.length);
  });

  test("the axis begins at a step boundary, so the first run's year is on it", () => {
    const span = spanOf([local(2025, 11, 20, 9), local(2026, 12, 30, 10)])!;
    const nice = niceSpan(span, 7);
    expect(nice.from).toBeLessThanOrEqual(span.from);
    expect(nice.to).toBe(span.to);
    const labels = timeTicks(nice, 7).map((tk) => tk.label);
    expect(labels[0]).toMatch(/^2025-/);
    expect(labels.some((l) => l.startsWith("2026"))).toBe(true);
  });

  test("one run sits in the middle of a day's span", () => {
    const t = local(2026, 6, 1, 12);
    const span = spanOf([t])!;
    expect(span.to - span.from).toBe(DAY);
    expect((span.from + span.to) / 2).toBe(t);
    expect(spanOf([Number.NaN])).toBeNull();
    // Two runs seconds apart are told apart.
    const close = spanOf([t, t + 2000])!;
    expect(close.to - close.from).toBeLessThan(20_000);
  });

  test("zoom and pan stay inside all runs", () => {
    const tiny = { from: 0, to: 60_000 };
    expect(zoom(tiny, tiny, 0.01).to - zoom(tiny, tiny, 0.01).from).toBe(10_000);
    const full = { from: 0, to: 100 * DAY };
    const inner = zoom(full, full, 0.5, 90 * DAY);
    expect(inner.to - inner.from).toBe(50 * DAY);
    expect(inner.from).toBeGreaterThanOrEqual(full.from);
    expect(inner.to).toBeLessThanOrEqual(full.to);
    expect(zoom(inner, full, 2)).toEqual(full);
    expect(zoom(zoom(inner, full, 4), full, 1)).toEqual(full);
    expect(pan(inner, full, 5).to).toBe(full.to);
    expect(pan(inner, full, -5).from).toBe(full.from);
  });

  test("250 runs fold into marks that never overlap", () => {
    const xs = Array.from({ length: 250 }, (_, i) => (i < 200 ? i * 1.5 : 320 + (i - 200) * 12));
    const marks = groupMarks(xs, (x) => x, 9);
    expect(marks.reduce((n, m) => n + m.items.length, 0)).toBe(250);
    for (let i = 1; i < marks.length; i++) expect(marks[i].x - marks[i - 1].x).toBeGreaterThanOrEqual(4.5);
    expect(marks[0].first).toBe(0);
    expect(marks[marks.length - 1].last).toBe(249);
    expect(marks.filter((m) => m.items.length === 1).length).toBe(50); // the spread-out runs stay single
  });

  test("baseline changes and the worst verdict", () => {
    expect(baselineChanges(["B-1", "B-1", "B-2", null, null, "B-2"])).toEqual([2, 3, 5]);
    expect(worstVerdict(["PASS", "CONDITIONAL", "WARN"])).toBe("CONDITIONAL");
    expect(worstVerdict(["PASS", "FAIL"])).toBe("FAIL");
    expect(worstVerdict([])).toBe("");
  });
});

const ev = (kind: ActivityEvent["kind"], action: string, details: Record<string, unknown>, at = "2026-12-30T10:05:00+00:00"): ActivityEvent => ({
  kind,
  action,
  at,
  at_estimated: false,
  who: "Aiko",
  id: kind === "waiver" ? "W-2026-001" : kind === "comment" ? "C-2026-001" : "X",
  run_id: null,
  details,
});

describe("activity feed", () => {
  const en = (key: string, params?: Record<string, string | number>) => translate("en", key, params);
  const ja = (key: string, params?: Record<string, string | number>) => translate("ja", key, params);
  test.each([
    [ev("check", "checked", { verdict: "CONDITIONAL", reason: "3 blocking violation(s) waived", blocking_count: 3, waived_count: 3 }), "Gate check: CONDITIONAL — 3 blocking violation(s) waived"],
    [ev("check", "checked", { verdict: "FAIL", reason: null, blocking_count: 2, waived_count: 0 }), "Gate check: FAIL — 2 blocking, 0 waived"],
    [ev("waiver", "created", { check_id: "COVERAGE_GAP", entity_id: "D1", scope: "entity", rationale: "Supplier FMEA" }), "Waiver W-2026-001 for COVERAGE_GAP D1 (entity): Supplier FMEA"],
    [ev("waiver", "revoked", { check_id: "ORPHAN_FMEA", entity_id: null, scope: "project", reason: "obsolete" }), "Waiver W-2026-001 for ORPHAN_FMEA all entities withdrawn: obsolete"],
    [ev("waiver", "expired", { check_id: "ORPHAN_FMEA", entity_id: null }), "Waiver W-2026-001 for ORPHAN_FMEA all entities expired"],
    [ev("signoff", "approved", { decision: "approved", state: "approved", rationale: "" }), "Sign-off: approved, state approved"],
    [ev("comment", "created", { target_type: "run", body: "Looks\n  ready " + "x".repeat(200) }), `Comment on Run: “Looks ready ${"x".repeat(107)}…”`],
    [ev("comment", "withdrawn", { target_type: "violation" }), "Comment C-2026-001 on Finding withdrawn"],
  ])("%#: %s", (e, text) => {
    expect(activityText(e, en)).toBe(text);
    expect(activityText(e, ja)).not.toBe("");
  });

  test.each([
    ["3 blocking violation(s) waived", "ゲートチェック: CONDITIONAL — ブロック指摘 3 件にウェーバーを適用"],
    ["Score 41 below threshold 60", "ゲートチェック: CONDITIONAL — スコア 41 が閾値 60 を下回っています"],
    ["a reason of another tool", "ゲートチェック: CONDITIONAL — a reason of another tool"],
  ])("the gate's reason %s in Japanese", (reason, text) => {
    expect(activityText(ev("check", "checked", { verdict: "CONDITIONAL", reason }), ja, "ja")).toBe(text);
  });

  test("grouped by local day in the server's order", () => {
    const a = ev("check", "checked", {}, new Date(2026, 11, 30, 22).toISOString());
    const b = ev("check", "checked", {}, new Date(2026, 11, 30, 8).toISOString());
    const c = ev("check", "checked", {}, new Date(2025, 10, 20, 9).toISOString());
    expect(groupByDay([a, b, c]).map((g) => [g.day, g.events.length])).toEqual([
      ["2026-12-30", 2],
      ["2025-11-20", 1],
    ]);
  });
});

describe("waivers' life", () => {
  const w = (life: WaiverLifeEntry["life"], id: string) => ({ life, waiver_id: id }) as WaiverLifeEntry;
  test("listed apart by life", () => {
    const parts = byLife([w("revoked", "W-1"), w("active", "W-2"), w("expired", "W-3"), w("expiring", "W-4")]);
    expect(parts.current.map((x) => x.waiver_id)).toEqual(["W-2", "W-4"]);
    expect(parts.expired.map((x) => x.waiver_id)).toEqual(["W-3"]);
    expect(parts.revoked.map((x) => x.waiver_id)).toEqual(["W-1"]);
  });

  test.each([
    ["2027-01-05T00:00:00+00:00", Date.UTC(2026, 11, 31), 5],
    ["2027-01-05T00:00:00+00:00", Date.UTC(2026, 11, 31, 1), 5],
    ["2026-12-01", Date.UTC(2026, 11, 31), 0],
    [null, Date.UTC(2026, 11, 31), null],
  ])("days left until %s", (expires, now, days) => expect(daysLeft(expires, now)).toBe(days));

  test.each([
    ["2027-01-31", -540, "2027-01-31T23:59:59+09:00"],
    ["2027-01-31", 0, "2027-01-31T23:59:59+00:00"],
    ["2027-07-04", 240, "2027-07-04T23:59:59-04:00"],
    ["2027-07-04", -330, "2027-07-04T23:59:59+05:30"],
    ["31/01/2027", 0, ""],
  ])("the end of %s at offset %d", (day, offset, text) => expect(expiryOfDay(day, offset)).toBe(text));
});
