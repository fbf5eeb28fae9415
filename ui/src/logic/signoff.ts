// The approval state machine of a run as the server enforces it: the moves a
// reviewer may offer from each state. The server refuses any other move.
export type ApprovalState = "pending" | "approved" | "rejected" | "deferred" | "locked" | "rework";

export const MOVES: Record<ApprovalState, ApprovalState[]> = {
  pending: ["approved", "rejected", "deferred"],
  approved: ["locked"],
  rejected: ["rework"],
  deferred: ["pending"],
  rework: ["pending"],
  locked: [],
};

/** The states a run may move to from `state`; none for a state the machine does not know. */
export function movesFrom(state: string): ApprovalState[] {
  return MOVES[state as ApprovalState] ?? [];
}

/** A rejection has to say why; the other moves may. */
export function needsRationale(to: string): boolean {
  return to === "rejected";
}
