// The quality-gate conditions of a run, read from the composed verdict the
// server kept: each with what the run has, what the gate requires, and
// whether it holds. Nothing here decides the verdict; it only explains it.
import type { RunGateVerdict } from "../types";

export type ConditionId = "no_unwaived_error" | "score_pass" | "score_warn" | "signoff";

export interface Condition {
  id: ConditionId;
  actual: string;
  required: string;
  pass: boolean;
}

export interface Thresholds {
  pass: number;
  warn: number;
}

export function gateConditions(v: RunGateVerdict, th: Thresholds): Condition[] {
  const g = v.gate_verdict;
  const unwaived = g.blocking_reasons.filter((b) => b.code === "UNWAIVED_ERROR").length;
  const out: Condition[] = [
    { id: "no_unwaived_error", actual: String(unwaived), required: "0", pass: unwaived === 0 },
    { id: "score_pass", actual: String(g.score), required: `≥ ${th.pass}`, pass: g.score >= th.pass },
    { id: "score_warn", actual: String(g.score), required: `≥ ${th.warn}`, pass: g.score >= th.warn },
  ];
  if (g.requires_human_signoff) {
    const state = v.approval_state.toLowerCase();
    out.push({ id: "signoff", actual: state, required: "approved", pass: state === "approved" || state === "locked" });
  }
  return out;
}

/** The waiver the gate applied to each finding of the run, by finding key. */
export function appliedWaivers(v: RunGateVerdict | null | undefined): Map<string, string> {
  const out = new Map<string, string>();
  for (const d of v?.gate_verdict.applied_waiver_details ?? []) if (d.finding_key) out.set(d.finding_key, d.waiver_id);
  return out;
}
