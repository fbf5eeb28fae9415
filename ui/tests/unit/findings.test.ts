import { describe, expect, test } from "vitest";
import { checkIds, countBySeverity, indexFindings, selectFindings, severityRank } from "../../src/logic/findings";
import type { Violation } from "../../src/types";

function v(check_id: string, severity: string, entity_id: string, message = "", recommended_action = ""): Violation {
  return { check_id, severity, entity_id, message, recommended_action, evidence: {}, entity_type: "component", issue_code: "", location_hint: "", finding_key: entity_id.toLowerCase() };
}

const list = [
  v("ORPHAN_FMEA", "warning", "Q2", "FMEA references component Q2"),
  v("COVERAGE_GAP", "error", "TH1", "BOM component TH1 (NTC_10k) has no linked DFMEA entry"),
  v("COMPONENT_MISMATCH", "error", "U10", "U10 — BOM: LM2596, FMEA item: Buck regulator"),
  v("COMPONENT_MISMATCH", "error", "U2", "U2 — ＢＯＭ 全角"),
  v("CONNECTIVITY_GAP", "warning", "U3→R6", "Connection U3→R6 on net VOUT"),
];
const index = indexFindings(list);
const entities = (rows: number[]) => rows.map((i) => list[i].entity_id);

describe("selectFindings", () => {
  test.each([
    [{ check: "", severity: "", text: "" }, ["TH1", "U10", "U2", "Q2", "U3→R6"]],
    [{ check: "COMPONENT_MISMATCH", severity: "", text: "" }, ["U10", "U2"]],
    [{ check: "", severity: "warning", text: "" }, ["Q2", "U3→R6"]],
    [{ check: "", severity: "", text: "lm2596" }, ["U10"]],
    [{ check: "", severity: "", text: "u3→r6 vout" }, ["U3→R6"]],
    [{ check: "", severity: "", text: "bom" }, ["TH1", "U10", "U2"]], // full-width ＢＯＭ folds to bom
    [{ check: "", severity: "error", text: "nothing-like-this" }, []],
  ])("filter %j", (filter, expected) => {
    expect(entities(selectFindings(list, index, filter, { key: "severity", dir: 1 }))).toEqual(expected);
  });

  test("sorts entity ids naturally, both ways, stable on ties", () => {
    const f = { check: "", severity: "", text: "" };
    expect(entities(selectFindings(list, index, f, { key: "entity_id", dir: 1 }))).toEqual(["Q2", "TH1", "U2", "U3→R6", "U10"]);
    expect(entities(selectFindings(list, index, f, { key: "entity_id", dir: -1 }))).toEqual(["U10", "U3→R6", "U2", "TH1", "Q2"]);
    // Same check: errors keep their stored order.
    expect(entities(selectFindings(list, index, f, { key: "check_id", dir: 1 }))).toEqual(["U10", "U2", "U3→R6", "TH1", "Q2"]);
  });

  test("5,000 findings filter and sort without losing any", () => {
    const big = Array.from({ length: 5000 }, (_, i) => v(i % 2 ? "COVERAGE_GAP" : "ORPHAN_FMEA", i % 3 ? "warning" : "error", `R${i}`, `message ${i}`));
    const idx = indexFindings(big);
    const all = selectFindings(big, idx, { check: "", severity: "", text: "" }, { key: "entity_id", dir: 1 });
    expect(new Set(all).size).toBe(5000);
    expect(big[all[0]].entity_id).toBe("R0");
    expect(big[all[4999]].entity_id).toBe("R4999");
    expect(selectFindings(big, idx, { check: "COVERAGE_GAP", severity: "error", text: "" }, { key: "severity", dir: 1 })).toHaveLength(833);
  });
});

test("severity rank, check ids and counts", () => {
  expect([severityRank("error"), severityRank("warning"), severityRank("other")]).toEqual([0, 1, 2]);
  expect(checkIds(list)).toEqual(["COMPONENT_MISMATCH", "CONNECTIVITY_GAP", "COVERAGE_GAP", "ORPHAN_FMEA"]);
  expect(countBySeverity(list)).toEqual({ error: 3, warning: 2 });
});
