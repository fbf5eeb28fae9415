// Shapes of the /gate HTTP API as the server sends them.

export type Verdict = "PASS" | "WARN" | "CONDITIONAL" | "FAIL";
export type TraceDetail = "summary" | "standard" | "detailed";

export interface CheckRequest {
  project_root: string;
  compare_latest: boolean;
  strict_no_waiver: boolean;
  strict_version: boolean;
  fail_on_new_errors: boolean;
  trace_detail: TraceDetail;
}

export interface GateVerdictSummary {
  verdict: Verdict;
  requires_human_signoff: boolean;
  signoff_status: string;
  approval_state: string;
  rationale: string;
}

export interface BlockingReason {
  code: string;
  check_id: string;
  entity_id: string;
  message: string;
  waiver_ref?: string;
}

export interface AppliedWaiver {
  waiver_id: string;
  finding_key: string;
  check_id: string;
  entity_id: string;
}

/** The composed verdict the check kept beside its run. */
export interface KeptGateVerdict {
  verdict: Verdict;
  requires_human_signoff: boolean;
  score: number;
  blocking_reasons: BlockingReason[];
  applied_waiver_details: AppliedWaiver[];
  violation_count: number;
  waived_violation_count: number;
  decision_trace: string[];
  delta: { base_run_id: string; current_run_id: string; new_count: number; resolved_count: number; persistent_count: number } | null;
  delta_status: string;
}

export interface RunGateVerdict {
  run_id: string;
  checker_verdict: Verdict;
  gate_verdict: KeptGateVerdict;
  approval_state: string;
  signoff_status: string;
}

export interface DeltaCounts {
  base_run_id: string;
  new_count: number;
  resolved_count: number;
  persistent_count: number;
}

export interface GateVerdictEntry {
  run_id: string;
  checker_verdict: Verdict;
  gate_verdict: Verdict | null;
  approval_state: string | null;
  /** Counts against the run before, when the check compared with it. */
  delta?: DeltaCounts | null;
}

export type ActivityKind = "check" | "waiver" | "signoff" | "comment";

/** One entry of GET /gate/activity: who did what, and when. */
export interface ActivityEvent {
  kind: ActivityKind;
  action: string;
  at: string;
  /** The record keeps no time of this change; its file's time stands in. */
  at_estimated: boolean;
  who: string | null;
  id: string;
  run_id: string | null;
  details: Record<string, unknown>;
}

export interface ActivityAnswer {
  events: ActivityEvent[];
  truncated: boolean;
}

export interface DeltaViolation {
  check_id: string;
  entity_id: string;
  entity_type: string;
  issue_code: string;
  location_hint: string;
  severity: string;
  message: string;
}

export interface FindingDelta {
  delta_type: "new" | "resolved" | "persistent";
  finding_key: string;
  current?: DeltaViolation;
  previous?: DeltaViolation;
}

export interface Delta {
  base_run_id: string;
  current_run_id: string;
  schema_version?: string;
  new_count: number;
  resolved_count: number;
  persistent_count: number;
  new_findings: FindingDelta[];
  resolved_findings: FindingDelta[];
  persistent_findings: FindingDelta[];
}

export interface CheckResponse {
  run_id: string;
  score: number;
  verdict: Verdict;
  gate_verdict: GateVerdictSummary;
  delta: Delta | null;
  violations_count: number;
  decision_trace: string[];
}

/** A finding of one page of a stored run, with its index in the run. */
export interface PagedFinding extends Violation {
  index: number;
}

export interface FindingsPage {
  run_id: string;
  total: number;
  offset: number;
  findings: PagedFinding[];
}

/** A delta's run ids and counts, without its findings. */
export type CheckDeltaCounts = Pick<Delta, "base_run_id" | "current_run_id" | "new_count" | "resolved_count" | "persistent_count">;

/** The check's answer asked for with summary=true: the delta as counts only. */
export interface CheckSummary extends Omit<CheckResponse, "delta"> {
  delta: CheckDeltaCounts | null;
}

export interface Violation {
  check_id: string;
  severity: string;
  entity_id: string;
  message: string;
  recommended_action: string;
  evidence: Record<string, unknown>;
  entity_type: string;
  issue_code: string;
  location_hint: string;
  finding_key: string;
  /** Where the finding stands in the inputs, when the run was asked with locations. */
  location?: FindingLocation;
}

/** The places a finding points to: file paths relative to the project folder. */
export interface FindingLocation {
  bom?: { file: string; line: number };
  fmea?: { file: string; sheet: string; row: number };
  schematic?: { file: string; line: number; reference: string }[];
}

export interface SourceCell {
  heading: string;
  /** The field the reader took the column for; "" for none. */
  field: string;
  text: string;
}

/** A component's BOM lines and FMEA rows as they stand in the files now. */
export interface SourceRecords {
  reference: string;
  fmea_id: string;
  bom: null | { file: string; header_row: number; lines: { line: number; cells: SourceCell[] }[]; lines_total: number };
  fmea: null | { file: string; sheet: string; header_row: number; rows: { row: number; id: string; cells: SourceCell[] }[]; rows_total: number };
  run_id: string | null;
  changed_since_run: string[];
}

export interface SubScore {
  category: string;
  score: number;
  max_deduction: number;
  actual_deduction: number;
  violation_count: number;
}

export interface Breakdown {
  check_id: string;
  count: number;
  weight: number;
  deducted: number;
}

export interface Artifact {
  schema_version?: string;
  run_id?: string;
  timestamp?: string;
  tool_version?: string;
  project?: { name?: string; project_id?: string | null; baseline_id?: string | null; change_id?: string | null };
  inputs?: Record<string, { path?: string; sha256?: string }>;
  scoring?: { score?: number; score_model_version?: string; rule_set_version?: string; weights_hash?: string };
  result?: { score?: number; verdict?: string; pass_threshold?: number; warn_threshold?: number };
  sub_scores?: SubScore[];
  coverage_disclaimer?: { measured?: string[]; not_measured?: string[] };
  score_breakdown?: Breakdown[];
  violations?: Violation[];
  gate_verdict?: unknown;
  score?: number;
  summary?: {
    total_components?: number;
    covered_components?: number;
    total_fmea_rows?: number;
    errors?: number;
    warnings?: number;
  };
  [key: string]: unknown;
}

export interface RunEntry {
  run_id: string;
  timestamp: string;
  project_id: string | null;
  baseline_id: string | null;
  score: number;
  verdict: string;
  violations_count: number;
}

export interface BaselineEntry {
  baseline_id: string;
  project_id: string | null;
  status: string;
  created_at: string;
  source_run_id: string | null;
  run_count: number;
}

export interface DiffRequest {
  project_root: string;
  run_id: string | null;
  baseline: string | null;
}

export interface SignoffRequest {
  project_root: string;
  run_id: string;
  decision: "approved" | "deferred" | "rejected";
  reviewer: string;
  rationale: string;
}

/** The body of POST /gate/signoff/{run_id}/transition; the run is in the path. */
export interface TransitionRequest {
  project_root: string;
  to_state: string;
  reviewer: string;
  rationale: string;
}

export interface SignoffSummary {
  signoff_id: string;
  run_id: string;
  decision: string;
  state: string;
  reviewer: string;
  timestamp: string;
}

export interface SignoffEntry extends SignoffSummary {
  rationale: string;
}

export interface SignoffStatus {
  run_id: string;
  status: "NONE" | "SIGNED";
  signoff: null | {
    signoff_id: string;
    decision: string;
    state: string;
    reviewer: string;
    timestamp: string;
    rationale: string;
  };
}

export interface WaiverSummary {
  waiver_id: string;
  check_id: string;
  entity: string | null;
  state: string;
  approved_by: string;
  created_at: string;
}

export interface WaiverEntry extends WaiverSummary {
  expires_at: string | null;
  rationale: string;
  scope: string;
}

export type WaiverScope = "entity" | "project" | "baseline";

export interface WaiverCreate {
  project_root: string;
  check_id: string;
  entity: string;
  approved_by: string;
  rationale: string;
  scope?: WaiverScope;
  baseline_id?: string;
  expires_at?: string;
}

export type WaiverLife = "active" | "expiring" | "expired" | "revoked";

export interface CoveredFinding {
  finding_key: string;
  check_id: string;
  entity_id: string;
  severity: string;
  message: string;
  /** The run's gate applied this waiver to the finding. */
  applied: boolean;
}

/** One entry of GET /gate/waivers/all. */
export interface WaiverLifeEntry extends WaiverEntry {
  baseline_id: string | null;
  life: WaiverLife;
  covered_count: number;
  applied_count: number;
  covered: CoveredFinding[];
}

export interface AllWaivers {
  run_id: string | null;
  baseline_id: string | null;
  expiring_within_days: number;
  waivers: WaiverLifeEntry[];
}

export type CommentTarget = "violation" | "run" | "general";

export interface CommentRequest {
  project_root: string;
  target_type: CommentTarget;
  target_id: string;
  author: string;
  body: string;
  run_id: string;
}

export interface Comment {
  comment_id: string;
  target_type: CommentTarget;
  target_id: string;
  author: string;
  body: string;
  created_at: string;
  status: string;
  run_id: string;
  metadata: Record<string, unknown>;
}

export interface CommentFilter {
  target_type?: string;
  target_id?: string;
  run_id?: string;
}

export interface ReviewRequest {
  project_root: string;
  old_bom: string;
  new_bom: string;
  old_fmea: string;
  new_fmea: string;
}

export interface ReviewRuleResult {
  rule_id: string;
  severity: string;
  category: string;
  entity_id: string;
  message: string;
  recommended_action?: string;
}

export interface ReviewDiffEvent {
  event_type: string;
  entity_type: string;
  entity_id: string;
  old_value: unknown;
  new_value: unknown;
  metadata?: Record<string, unknown>;
}

export interface ReviewAnswer {
  version: string;
  verdict: string;
  metadata: { total_diff_events: number; total_errors: number; total_warnings: number };
  errors: ReviewRuleResult[];
  warnings: ReviewRuleResult[];
  diff_summary: ReviewDiffEvent[];
  inputs: { old_bom: string; new_bom: string; old_fmea: string; new_fmea: string };
}

export interface ComponentTrace {
  reference: string;
  source: SourceRecords;
  nets: { name: string; pins: string[]; parts: string[]; parts_total: number }[] | null;
  nets_error?: string;
  latest_run_id: string | null;
  findings: { finding_key: string; check_id: string; severity: string; entity_id: string; message: string; recommended_action: string; waived_by: string | null }[];
  waivers: { waiver_id: string; check_id: string; entity: string | null; state: string; approved_by: string; expires_at: string | null; rationale: string; scope: string }[];
  history: {
    runs_total: number;
    runs_read: number;
    first_seen: string | null;
    findings: { finding_key: string; check_id: string; first_seen: string; last_seen: string; runs: number; resolved_in: string | null }[];
  };
  comments: Comment[];
}

/** What a project folder offers before a check (GET /gate/project). */
export interface ProjectStatus {
  project_root: string;
  config_file: string;
  config_present: boolean;
  check_problem: string | null;
  check_hint: string | null;
  manifest_status: "ok" | "absent" | "damaged";
  manifest_problem: string | null;
  manifest_hint: string | null;
  runs_indexed: number;
  run_files: number;
}

/** One sheet instance of the project's schematic. */
export interface SchematicSheet {
  path: string;
  name: string;
  parent: string;
  file: string;
  page: string;
  references: string[];
  nets: string[];
}

export interface SchematicPart {
  reference: string;
  value: string;
  footprint: string;
}

export interface SchematicSheets {
  schematic: string;
  sheets: SchematicSheet[];
  parts: SchematicPart[];
}
