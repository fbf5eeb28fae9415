// The revision review's changes, grouped for reading: parts added, removed and
// changed, FMEA rows added, removed and changed (severity and control changes
// among them), each with the fields that changed.
import type { ReviewDiffEvent } from "../types";

export type GroupId = "component_added" | "component_removed" | "component_changed" | "fmea_row_added" | "fmea_row_removed" | "fmea_row_changed";

export interface ChangeGroup {
  id: GroupId;
  events: ReviewDiffEvent[];
}

const ORDER: GroupId[] = ["component_added", "component_removed", "component_changed", "fmea_row_added", "fmea_row_removed", "fmea_row_changed"];

function groupOf(e: ReviewDiffEvent): GroupId {
  if (e.event_type === "severity_changed" || e.event_type === "control_changed") return "fmea_row_changed";
  return (ORDER as string[]).includes(e.event_type) ? (e.event_type as GroupId) : "fmea_row_changed";
}

export function changeGroups(events: ReviewDiffEvent[]): ChangeGroup[] {
  const by = new Map<GroupId, ReviewDiffEvent[]>();
  for (const e of events) {
    const g = groupOf(e);
    by.set(g, [...(by.get(g) ?? []), e]);
  }
  return ORDER.filter((g) => by.has(g)).map((id) => ({ id, events: by.get(id)! }));
}

export interface FieldChange {
  field: string;
  old: unknown;
  new: unknown;
}

/** The rows a change shows: each changed field, or the value and the record's details. */
export function changedFields(e: ReviewDiffEvent): FieldChange[] {
  const meta = (e.metadata ?? {}) as Record<string, unknown>;
  const changes = meta.changes as Record<string, { old: unknown; new: unknown }> | undefined;
  if (changes && typeof changes === "object") {
    const rows = Object.entries(changes).map(([field, c]) => ({ field, old: c?.old ?? null, new: c?.new ?? null }));
    if (rows.length) return rows;
  }
  if (e.event_type === "severity_changed") return [{ field: "severity", old: e.old_value, new: e.new_value }];
  if (e.event_type === "control_changed") return [{ field: "detection_control", old: e.old_value, new: e.new_value }];
  const valueName = e.entity_type === "fmea_row" ? "failure_mode" : "value";
  const rows: FieldChange[] = [{ field: valueName, old: e.old_value ?? null, new: e.new_value ?? null }];
  const added = e.old_value === null || e.old_value === undefined;
  for (const [field, v] of Object.entries(meta)) {
    if (field === "changes" || field === "direction") continue;
    rows.push(added ? { field, old: null, new: v } : { field, old: v, new: null });
  }
  return rows;
}
