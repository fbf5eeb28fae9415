import { describe, expect, test } from "vitest";
import { commentTargets, facetCounts, indexFindings, NO_FACETS, parseFacets, selectFaceted, sourceQueries, toggled, waiverTargets, wordDiff } from "../../src/logic/findings";
import type { Facets, Marks } from "../../src/logic/findings";
import type { Violation } from "../../src/types";

function v(check_id: string, severity: string, entity_id: string, evidence: Record<string, unknown> = {}, entity_type = "component"): Violation {
  return { check_id, severity, entity_id, message: `${check_id} ${entity_id}`, recommended_action: "", evidence, entity_type, issue_code: "", location_hint: "", finding_key: `${check_id}:${entity_id}` };
}

const list = [
  v("COVERAGE_GAP", "error", "D1"), // 0 waived, new
  v("COVERAGE_GAP", "error", "TH1"), // 1
  v("COMPONENT_MISMATCH", "error", "C1", { fmea_id: "F-003" }), // 2 new
  v("ORPHAN_FMEA", "warning", "Q9", { fmea_id: "F-004" }, "fmea_row"), // 3 waived
  v("SEVERITY_NO_CONTROL", "warning", "F-003", {}, "fmea_row"), // 4
  v("CONNECTIVITY_GAP", "warning", "U1→C1", { from_ref: "U1", to_ref: "C1" }, "connection"), // 5 new
];
const index = indexFindings(list);
const waived = new Set([0, 3].map((i) => list[i].finding_key));
const fresh = new Set([0, 2, 5].map((i) => list[i].finding_key));
const marks: Marks = { waived: (x) => waived.has(x.finding_key), isNew: (x) => fresh.has(x.finding_key) };
const sort = { key: "severity", dir: 1 } as const;
const facets = (f: Partial<Facets>): Facets => ({ ...NO_FACETS, ...f });
const entities = (rows: number[]) => rows.map((i) => list[i].entity_id);
const asObject = (m: Map<string, number>) => Object.fromEntries([...m].sort());

describe("facets", () => {
  test.each([
    [{}, "", ["D1", "TH1", "C1", "Q9", "F-003", "U1→C1"]],
    // Two values of one facet are alternatives.
    [{ check: ["COVERAGE_GAP", "ORPHAN_FMEA"] }, "", ["D1", "TH1", "Q9"]],
    // Facets combine.
    [{ severity: ["error"], new: ["new"] }, "", ["D1", "C1"]],
    [{ waived: ["unwaived"], severity: ["warning"] }, "", ["F-003", "U1→C1"]],
    [{ check: ["COVERAGE_GAP"], waived: ["waived"] }, "", ["D1"]],
    [{ new: ["seen"] }, "c1", []],
    [{}, "c1", ["C1", "U1→C1"]],
  ])("%j with text %j", (f, text, expected) => {
    expect(entities(selectFaceted(list, index, facets(f), text, sort, marks))).toEqual(expected);
  });

  test("each facet's counts apply the others but not itself", () => {
    const counts = facetCounts(list, index, facets({ check: ["COVERAGE_GAP"], severity: ["error"] }), "", marks);
    // Choosing another check would add ORPHAN_FMEA... only if it passed severity: errors only.
    expect(asObject(counts.check)).toEqual({ COMPONENT_MISMATCH: 1, COVERAGE_GAP: 2 });
    expect(asObject(counts.severity)).toEqual({ error: 2 });
    expect(asObject(counts.waived)).toEqual({ unwaived: 1, waived: 1 });
    expect(asObject(counts.new)).toEqual({ new: 1, seen: 1 });
    // Counts follow the text search too.
    expect(asObject(facetCounts(list, index, NO_FACETS, "c1", marks).check)).toEqual({ COMPONENT_MISMATCH: 1, CONNECTIVITY_GAP: 1 });
  });

  test("a run compared with nothing has no new facet", () => {
    const counts = facetCounts(list, index, NO_FACETS, "", { waived: marks.waived });
    expect(counts.new.size).toBe(0);
    expect(asObject(counts.waived)).toEqual({ unwaived: 4, waived: 2 });
  });

  test("facets in the address and toggling a value", () => {
    expect(parseFacets(new URLSearchParams("check=COVERAGE_GAP,ORPHAN_FMEA&severity=error&new="))).toEqual(facets({ check: ["COVERAGE_GAP", "ORPHAN_FMEA"], severity: ["error"] }));
    expect(toggled(["a"], "b")).toEqual(["a", "b"]);
    expect(toggled(["a", "b"], "a")).toEqual(["b"]);
  });
});

test("the records a finding's detail fetches", () => {
  expect(list.map(sourceQueries)).toEqual([
    [{ reference: "D1", fmea_id: undefined }],
    [{ reference: "TH1", fmea_id: undefined }],
    [{ reference: "C1", fmea_id: "F-003" }],
    [{ reference: "Q9", fmea_id: "F-004" }],
    [{ fmea_id: "F-003" }],
    [{ reference: "U1" }, { reference: "C1" }],
  ]);
});

test.each([
  ["LM2596 LM2596S-5.0", "Buck regulator MP2307", ["LM2596", "LM2596S-5.0"], ["Buck", "regulator", "MP2307"]],
  ["LM2596 LM2596S-5.0", "Regulator lm2596 5V", ["LM2596S-5.0"], ["Regulator", "5V"]],
  ["100uF", "１００uF bulk", [], ["bulk"]], // width and case aside
  ["", "Capacitor", [], ["Capacitor"]],
])("words of %j and %j that the other lacks", (a, b, onlyLeft, onlyRight) => {
  const d = wordDiff(a, b);
  expect(d.left.filter((w) => !w.same).map((w) => w.text)).toEqual(onlyLeft);
  expect(d.right.filter((w) => !w.same).map((w) => w.text)).toEqual(onlyRight);
});

test("bulk targets: a waiver per check and entity, a comment per finding", () => {
  const twice = [...list, v("COMPONENT_MISMATCH", "error", "C1", { fmea_id: "F-009" })];
  twice[6].finding_key = "other-key";
  expect(waiverTargets(twice, [2, 6, 0, 99])).toEqual([
    { check_id: "COMPONENT_MISMATCH", entity_id: "C1" },
    { check_id: "COVERAGE_GAP", entity_id: "D1" },
  ]);
  expect(commentTargets(twice, [2, 6, 2])).toEqual(["COMPONENT_MISMATCH:C1", "other-key"]);
});
