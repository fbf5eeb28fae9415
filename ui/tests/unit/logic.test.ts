import { describe, expect, test } from "vitest";
import { detailText } from "../../src/api";
import { deriveBlocking, waiverCovers } from "../../src/logic/blocking";
import { asVerdict, formatInt, parseTime, percent, verdictClass } from "../../src/logic/format";
import { parseTraceLine } from "../../src/logic/trace";
import { visibleRange } from "../../src/components/VirtualRows";
import type { Violation, WaiverEntry } from "../../src/types";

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

function waiver(p: Partial<WaiverEntry>): WaiverEntry {
  return { waiver_id: "W-2026-001", check_id: "COVERAGE_GAP", entity: "TH1", state: "active", approved_by: "a", created_at: "", expires_at: null, rationale: "r", scope: "entity", ...p };
}
function err(check_id: string, entity_id: string, severity = "error"): Violation {
  return { check_id, severity, entity_id, message: `${entity_id} msg`, recommended_action: "", evidence: {}, entity_type: "", issue_code: "", location_hint: "", finding_key: entity_id };
}

describe("waivers and blocking reasons", () => {
  test.each([
    [waiver({}), "COVERAGE_GAP", "TH1", true],
    [waiver({}), "COVERAGE_GAP", "R2", false],
    [waiver({}), "COVERAGE_GAP", "", true],
    [waiver({ entity: null }), "COVERAGE_GAP", "R2", true],
    [waiver({}), "ORPHAN_FMEA", "TH1", false],
    [waiver({ scope: "project", entity: "X" }), "COVERAGE_GAP", "R2", true],
  ])("%j covers %s %s: %s", (w, check, entity, expected) => expect(waiverCovers(w, check, entity)).toBe(expected));

  const base = { waivers: [waiver({})], strictNoWaiver: false, checkerVerdict: "FAIL", score: 34, warnThreshold: 60 };
  test("unwaived errors block; waived ones only when all are waived", () => {
    const both = deriveBlocking({ ...base, violations: [err("COVERAGE_GAP", "TH1"), err("COMPONENT_MISMATCH", "U1"), err("ORPHAN_FMEA", "Q2", "warning")] });
    expect(both.map((b) => [b.code, b.entity_id])).toEqual([["UNWAIVED_ERROR", "U1"]]);
    const waived = deriveBlocking({ ...base, violations: [err("COVERAGE_GAP", "TH1")] });
    expect(waived.map((b) => [b.code, b.waiver_ref])).toEqual([["WAIVED_ERROR", "W-2026-001"]]);
    const strict = deriveBlocking({ ...base, strictNoWaiver: true, violations: [err("COVERAGE_GAP", "TH1")] });
    expect(strict.map((b) => b.code)).toEqual(["UNWAIVED_ERROR"]);
  });
  test("a failing score without errors names the threshold", () => {
    expect(deriveBlocking({ ...base, score: 55, violations: [err("ORPHAN_FMEA", "Q2", "warning")] })[0].message).toBe("Score 55 below threshold 60");
    expect(deriveBlocking({ ...base, checkerVerdict: "PASS", score: 90, violations: [] })).toEqual([]);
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
