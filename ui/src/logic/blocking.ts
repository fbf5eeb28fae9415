// The check answer names the composed verdict but not its blocking reasons;
// they are rebuilt here from the stored findings and the active waivers, with
// the same matching rules the gate applies.
import type { Violation, WaiverEntry } from "../types";

export type BlockingCode = "UNWAIVED_ERROR" | "WAIVED_ERROR" | "SCORE_BELOW_THRESHOLD";

export interface Blocking {
  code: BlockingCode;
  check_id: string;
  entity_id: string;
  message: string;
  waiver_ref: string;
  finding_key: string;
}

/**
 * Whether an active waiver covers a finding. Waiver listings carry no
 * baseline id, so a baseline-scope waiver is taken to cover its check.
 */
export function waiverCovers(w: WaiverEntry, checkId: string, entityId: string): boolean {
  if (w.check_id !== checkId) return false;
  if (w.scope === "entity" || !w.scope) {
    const we = w.entity ?? "";
    return !(we !== "" && entityId !== "" && we !== entityId);
  }
  return true;
}

export function coveringWaiver(waivers: WaiverEntry[], v: Violation): WaiverEntry | undefined {
  return waivers.find((w) => (w.state ?? "active") === "active" && waiverCovers(w, v.check_id, v.entity_id));
}

export interface BlockingInput {
  violations: Violation[];
  waivers: WaiverEntry[];
  strictNoWaiver: boolean;
  checkerVerdict: string;
  score: number;
  warnThreshold: number;
}

/** Blocking reasons in the order the gate lists them. */
export function deriveBlocking(input: BlockingInput): Blocking[] {
  const waived: Blocking[] = [];
  const unwaived: Blocking[] = [];
  for (const v of input.violations) {
    if (v.severity !== "error") continue;
    const w = input.strictNoWaiver ? undefined : coveringWaiver(input.waivers, v);
    const base = { check_id: v.check_id, entity_id: v.entity_id, message: v.message, finding_key: v.finding_key };
    if (w) waived.push({ ...base, code: "WAIVED_ERROR", waiver_ref: w.waiver_id });
    else unwaived.push({ ...base, code: "UNWAIVED_ERROR", waiver_ref: "" });
  }
  if (unwaived.length) return unwaived;
  if (waived.length) return waived;
  if (input.checkerVerdict === "FAIL" && input.score < input.warnThreshold) {
    return [
      {
        code: "SCORE_BELOW_THRESHOLD",
        check_id: "",
        entity_id: "",
        message: `Score ${input.score} below threshold ${input.warnThreshold}`,
        waiver_ref: "",
        finding_key: "",
      },
    ];
  }
  return [];
}
