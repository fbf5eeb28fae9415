import { describe, expect, it } from "vitest";
import { findingsOf, fitTo, netMatches, sheetFor, sheetsReaching, targetOf, zoomAt } from "../../src/logic/schematic";
import type { SchematicSheet, Violation } from "../../src/types";

function finding(check_id: string, entity_id: string, entity_type: string, evidence: Record<string, unknown> = {}): Violation {
  return { check_id, entity_id, entity_type, evidence, severity: "error", message: "", recommended_action: "", issue_code: "", location_hint: "", finding_key: "" };
}

function sheet(path: string, references: string[], nets: string[]): SchematicSheet {
  return { path, name: path, parent: path === "/" ? "" : "/", file: "f.kicad_sch", page: "1", references, nets };
}

describe("where a finding stands on the schematic", () => {
  it.each([
    ["COVERAGE_GAP", finding("COVERAGE_GAP", "TH1", "component"), { refs: ["TH1"] }],
    ["COMPONENT_MISMATCH", finding("COMPONENT_MISMATCH", "U1", "component"), { refs: ["U1"] }],
    ["ORPHAN_FMEA", finding("ORPHAN_FMEA", "Q2", "fmea_row", { fmea_id: "F-003" }), { refs: [], fmeaId: "F-003" }],
    ["SEVERITY_NO_CONTROL", finding("SEVERITY_NO_CONTROL", "F-002", "fmea_row", { fmea_id: "F-002" }), { refs: [], fmeaId: "F-002" }],
    ["SAFETY_NO_TEST", finding("SAFETY_NO_TEST", "F-002", "", {}), { refs: [], fmeaId: "F-002" }],
    ["CONNECTIVITY_GAP", finding("CONNECTIVITY_GAP", "U3→R6", "connection", { from_ref: "U3", to_ref: "R6", net_name: "LED_PG" }), { refs: ["U3", "R6"], net: "LED_PG" }],
  ])("%s", (_, v, expected) => {
    expect(targetOf(v)).toEqual(expected);
  });

  it.each([
    ["/power/EN", "/power/EN", true],
    ["/LED_PG", "LED_PG", true],
    ["/sub/LED_PG", "LED_PG", true],
    ["/sub/LED_PG", "/LED_PG", false],
    ["LED_PGX", "LED_PG", false],
    ["", "", false],
  ])("net %s matches %s: %s", (drawn, wanted, result) => {
    expect(netMatches(drawn, wanted)).toBe(result);
  });

  it("opens the sheet asked for, else the one holding the part, else the one reaching the net", () => {
    const sheets = [sheet("/", ["R1"], ["/EN"]), sheet("/a", ["R10"], ["/EN", "/a/OUT"]), sheet("/b", ["R20"], ["/EN"])];
    expect(sheetFor(sheets, "/b/", [], undefined)?.path).toBe("/b");
    expect(sheetFor(sheets, null, ["r10"], undefined)?.path).toBe("/a");
    expect(sheetFor(sheets, null, ["X9"], "OUT")?.path).toBe("/a");
    expect(sheetFor(sheets, "/nope", [], undefined)?.path).toBe("/");
    expect(sheetsReaching(sheets, "/EN", "/a").map((s) => s.path)).toEqual(["/", "/b"]);
    // A part of two units on two sheets: the sheet its net runs through.
    const units = [sheet("/", ["U30", "R1"], ["/x"]), sheet("/io", ["U30", "U4"], ["/io/DA0"])];
    expect(sheetFor(units, null, ["U30", "U4"], "/io/DA0")?.path).toBe("/io");
    expect(sheetFor(units, null, ["U30"], "/io/DA0")?.path).toBe("/io");
    expect(sheetFor(units, null, ["U30", "R1"], undefined)?.path).toBe("/");
  });

  it("finds a part's findings: as entity, in a connection, and on the FMEA rows that link it", () => {
    const all = [
      finding("COVERAGE_GAP", "f1", "component"),
      finding("CONNECTIVITY_GAP", "U3→F1", "connection", { from_ref: "U3", to_ref: "F1" }),
      finding("SAFETY_NO_TEST", "F-002", "fmea_row", { fmea_id: "F-002" }),
      finding("SAFETY_NO_TEST", "F-009", "fmea_row", { fmea_id: "F-009" }),
      finding("COVERAGE_GAP", "F10", "component"),
    ];
    expect(findingsOf(all, "F1", ["F-002"]).map((v) => v.entity_id)).toEqual(["f1", "U3→F1", "F-002"]);
  });

  it("zooms about the pointer and fits the sheet in the middle", () => {
    const z = zoomAt({ x: 10, y: 20, s: 1 }, 2, 110, 120);
    expect(z).toEqual({ s: 2, x: -90, y: -80 });
    expect(zoomAt({ x: 0, y: 0, s: 1 }, 1e9, 0, 0).s).toBe(40);
    const f = fitTo(1000, 500, 500, 500, 1);
    expect(f).toEqual({ s: 0.5, x: 0, y: 125 });
  });
});
