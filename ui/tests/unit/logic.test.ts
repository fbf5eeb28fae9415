import { describe, expect, test } from "vitest";
import { detailText } from "../../src/api";
import { appliedWaivers, gateConditions } from "../../src/logic/gate";
import { asVerdict, formatInt, parseTime, percent, verdictClass } from "../../src/logic/format";
import { movesFrom, needsRationale } from "../../src/logic/signoff";
import { parseTraceLine } from "../../src/logic/trace";
import { visibleRange } from "../../src/components/VirtualRows";
import type { RunGateVerdict } from "../../src/types";

describe("trace lines", () => {
  test.each([
    ["verdict_determination: Determine verdict based on violations and waivers [APPLIED]", { step: "verdict_determination", description: "Determine verdict based on violations and waivers", applied: true }],
    ["waiver_application: Apply active waivers to blocking violations", { step: "waiver_application", description: "Apply active waivers to blocking violations", applied: false }],
    ["odd line", { step: "odd line", description: "", applied: false }],
  ])("%s", (line, expected) => expect(parseTraceLine(line)).toEqual(expected));
});

describe("error detail text", () => {
  test.each([
    [{ detail: "Run not found: run-1" }, 404, "Run not found: run-1"],
    [{ detail: [{ loc: ["body", "trace_detail"], msg: "trace_detail must be one of ['detailed', 'standard', 'summary'], got 'X'" }] }, 422, "trace_detail: trace_detail must be one of ['detailed', 'standard', 'summary'], got 'X'"],
    [{ detail: [{ msg: "a" }, { msg: "b" }] }, 422, "a; b"],
    [null, 502, "HTTP 502 Bad Gateway"],
  ])("%j", (body, status, expected) => expect(detailText(body, status, status === 502 ? "Bad Gateway" : "")).toBe(expected));
});

describe("gate conditions from the kept verdict", () => {
  const kept = (score: number, reasons: string[], signoff: boolean, approval: string): RunGateVerdict => ({
    run_id: "R",
    checker_verdict: "FAIL",
    approval_state: approval,
    signoff_status: "PENDING",
    gate_verdict: {
      verdict: "CONDITIONAL",
      requires_human_signoff: signoff,
      score,
      blocking_reasons: reasons.map((code) => ({ code, check_id: "COVERAGE_GAP", entity_id: "TH1", message: "m" })),
      applied_waiver_details: [{ waiver_id: "W-1", finding_key: "k1", check_id: "COVERAGE_GAP", entity_id: "TH1" }],
      violation_count: 3,
      waived_violation_count: 1,
      decision_trace: [],
      delta: null,
      delta_status: "",
    },
  });
  const th = { pass: 85, warn: 60 };
  const holds = (v: RunGateVerdict) => gateConditions(v, th).map((c) => [c.id, c.actual, c.pass]);
  test.each([
    [kept(90, [], false, "NOT_APPLICABLE"), [["no_unwaived_error", "0", true], ["score_pass", "90", true], ["score_warn", "90", true]]],
    [kept(70, ["UNWAIVED_ERROR", "UNWAIVED_ERROR"], false, "NOT_APPLICABLE"), [["no_unwaived_error", "2", false], ["score_pass", "70", false], ["score_warn", "70", true]]],
    [
      kept(40, ["WAIVED_ERROR"], true, "PENDING"),
      [["no_unwaived_error", "0", true], ["score_pass", "40", false], ["score_warn", "40", false], ["signoff", "pending", false]],
    ],
    [kept(40, [], true, "LOCKED"), [["no_unwaived_error", "0", true], ["score_pass", "40", false], ["score_warn", "40", false], ["signoff", "locked", true]]],
  ])("%#", (v, expected) => expect(holds(v)).toEqual(expected));
  test("a finding is waived when the gate applied a waiver to its key", () => {
    const w = appliedWaivers(kept(40, [], true, "PENDING"));
    expect([w.get("k1"), w.get("k2")]).toEqual(["W-1", undefined]);
    expect(appliedWaivers(null).size).toBe(0);
  });
});

describe("approval moves offered from each state", () => {
  test.each([
    ["pending", ["approved", "rejected", "deferred"]],
    ["approved", ["locked"]],
    ["rejected", ["rework"]],
    ["rework", ["pending"]],
    ["deferred", ["pending"]],
    ["locked", []],
    ["UNKNOWN", []],
  ])("%s", (state, moves) => expect(movesFrom(state)).toEqual(moves));
  test("only a rejection needs a rationale", () => {
    expect(["approved", "rejected", "deferred", "locked", "rework", "pending"].filter(needsRationale)).toEqual(["rejected"]);
  });
});

describe("formatting", () => {
  test("verdicts", () => {
    expect(asVerdict("CONDITIONAL")).toBe("CONDITIONAL");
    expect(asVerdict("pass")).toBeNull();
    expect(verdictClass("WARN")).toBe("v-warn");
    expect(verdictClass(undefined)).toBe("v-unknown");
  });
  test.each([
    ["2026-12-15T09:44:13.501098+00:00", "2026-12-15T09:44:13.501Z"],
    ["2026-12-15T09:44:13+00:00", "2026-12-15T09:44:13.000Z"],
    ["2026-12-15T09:44:13.501098", "2026-12-15T09:44:13.501Z"], // the audit form carries no offset
    ["2027-01-31", "2027-01-31T00:00:00.000Z"],
  ])("parses %s", (text, iso) => expect(parseTime(text)?.toISOString()).toBe(iso));
  test("bad times and numbers", () => {
    expect(parseTime("never")).toBeNull();
    expect(formatInt(5000, "en-GB")).toBe("5,000");
    expect(formatInt(undefined, "en-GB")).toBe("–");
    expect(percent(29, 30)).toBe(97);
    expect(percent(1, 0)).toBe(0);
  });
});

test("virtual rows render only the rows in view plus a margin", () => {
  expect(visibleRange(0, 600, 30, 5000)).toEqual([0, 28]);
  expect(visibleRange(30 * 4990, 600, 30, 5000)).toEqual([4982, 5000]);
  expect(visibleRange(0, 600, 30, 3)).toEqual([0, 3]);
});
