import { describe, expect, it } from "vitest";
import { changeGroups, changedFields } from "../../src/logic/review";
import type { ReviewDiffEvent } from "../../src/types";

const ev = (e: Partial<ReviewDiffEvent>): ReviewDiffEvent => ({
  event_type: "component_added",
  entity_type: "component",
  entity_id: "X1",
  old_value: null,
  new_value: null,
  metadata: {},
  ...e,
});

describe("revision review changes", () => {
  it("groups parts and rows in reading order, severity and control changes among changed rows", () => {
    const groups = changeGroups([
      ev({ event_type: "severity_changed", entity_type: "fmea_row", entity_id: "F-1" }),
      ev({ event_type: "component_removed", entity_id: "TH1" }),
      ev({ event_type: "component_added", entity_id: "U99" }),
      ev({ event_type: "control_changed", entity_type: "fmea_row", entity_id: "F-2" }),
    ]);
    expect(groups.map((g) => [g.id, g.events.map((e) => e.entity_id)])).toEqual([
      ["component_added", ["U99"]],
      ["component_removed", ["TH1"]],
      ["fmea_row_changed", ["F-1", "F-2"]],
    ]);
  });

  it("shows the fields that changed, or the record added or removed", () => {
    const cases: [Partial<ReviewDiffEvent>, { field: string; old: unknown; new: unknown }[]][] = [
      [
        { event_type: "component_changed", old_value: "2A", new_value: "2A", metadata: { changes: { part_number: { old: "A", new: "B" } } } },
        [{ field: "part_number", old: "A", new: "B" }],
      ],
      [
        { event_type: "component_added", new_value: "47uF", metadata: { category: "Capacitor" } },
        [
          { field: "value", old: null, new: "47uF" },
          { field: "category", old: null, new: "Capacitor" },
        ],
      ],
      [
        { event_type: "component_removed", old_value: "NTC_10k", metadata: { category: "Sensor" } },
        [
          { field: "value", old: "NTC_10k", new: null },
          { field: "category", old: "Sensor", new: null },
        ],
      ],
      [
        { event_type: "severity_changed", entity_type: "fmea_row", old_value: 6, new_value: 8, metadata: { item: "DC jack", direction: "increased" } },
        [{ field: "severity", old: 6, new: 8 }],
      ],
    ];
    for (const [e, rows] of cases) expect(changedFields(ev(e))).toEqual(rows);
  });
});
