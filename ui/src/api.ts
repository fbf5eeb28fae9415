// Thin client of the /gate HTTP API. Every failure becomes an ApiError whose
// `detail` is the text the server sent, so views can show it unchanged.
import type {
  ActivityAnswer, ActivityKind, AllWaivers,
  Artifact, BaselineEntry, CheckRequest, CheckResponse, CheckSummary, FindingsPage, Comment, CommentFilter, CommentRequest, Delta,
  DiffRequest, GateVerdictEntry, RunEntry, RunGateVerdict, SignoffEntry, SignoffRequest, SignoffStatus, SignoffSummary, SourceRecords, TransitionRequest, WaiverCreate,
  WaiverEntry, WaiverSummary, ReviewAnswer, ReviewRequest, ComponentTrace,
} from "./types";
import type { SchematicSheets } from "./types";
import type { ProjectStatus } from "./types";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
  ) {
    super(detail);
    this.name = "ApiError";
  }
}

/** Status 0 marks a request that never got an answer. */
export const NETWORK_ERROR = 0;

/** Told of every request that got no answer, so the server state follows at once. */
export const unanswered = new Set<() => void>();

// 422 answers carry the framework's list of validation errors under `detail`.
export function detailText(body: unknown, status: number, statusText: string): string {
  const detail = (body as { detail?: unknown } | null)?.detail;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    const parts = detail.map((d) => {
      if (typeof d === "string") return d;
      const item = d as { msg?: unknown; loc?: unknown };
      const msg = typeof item?.msg === "string" ? item.msg : JSON.stringify(d);
      const loc = Array.isArray(item?.loc) ? item.loc.filter((p) => p !== "body").join(".") : "";
      return loc ? `${loc}: ${msg}` : msg;
    });
    if (parts.length) return parts.join("; ");
  }
  if (detail !== undefined && detail !== null) return JSON.stringify(detail);
  return `HTTP ${status}${statusText ? " " + statusText : ""}`;
}

function query(params: Record<string, string | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined) q.set(k, v);
  const s = q.toString();
  return s ? "?" + s : "";
}

async function request<T>(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  let res: Response;
  try {
    res = await fetch(path, {
      method,
      headers: body === undefined ? { Accept: "application/json" } : { "Content-Type": "application/json", Accept: "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
  } catch (e) {
    if ((e as Error)?.name === "AbortError") throw e;
    for (const l of unanswered) l();
    throw new ApiError(NETWORK_ERROR, "");
  }
  const text = await res.text();
  let data: unknown = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!res.ok) throw new ApiError(res.status, detailText(data, res.status, res.statusText));
  if (data === null && text) throw new ApiError(res.status, `Invalid JSON answer from ${path}`);
  return data as T;
}

/** A document that is not JSON (a drawing); failures carry the server's detail as JSON ones do. */
async function requestText(path: string, signal?: AbortSignal): Promise<string> {
  let res: Response;
  try {
    res = await fetch(path, { signal });
  } catch (e) {
    if ((e as Error)?.name === "AbortError") throw e;
    throw new ApiError(NETWORK_ERROR, "");
  }
  const text = await res.text();
  if (!res.ok) {
    let data: unknown = null;
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
    throw new ApiError(res.status, detailText(data, res.status, res.statusText));
  }
  return text;
}

const enc = encodeURIComponent;

// A stored run never changes, and the views ask for the same big run one
// after another (the gate page, then its findings): the last few answers are
// kept, as promises, so a view asking while another's request is on its way
// shares it. A failed request is not kept.
const KEPT_RUNS = 2;
const keptRuns = new Map<string, Promise<Artifact>>();
function keptRun(key: string, load: () => Promise<Artifact>): Promise<Artifact> {
  const kept = keptRuns.get(key);
  if (kept) {
    keptRuns.delete(key);
    keptRuns.set(key, kept);
    return kept;
  }
  const p = load();
  keptRuns.set(key, p);
  p.catch(() => {
    if (keptRuns.get(key) === p) keptRuns.delete(key);
  });
  while (keptRuns.size > KEPT_RUNS) keptRuns.delete(keptRuns.keys().next().value as string);
  return p;
}

export const api = {
  health: (signal?: AbortSignal) => request<{ status: string; version: string }>("GET", "/gate/health", undefined, signal),
  check: (req: CheckRequest) => request<CheckResponse>("POST", "/gate/check", req),
  project: (root: string) => request<ProjectStatus>("GET", "/gate/project" + query({ project_root: root })),
  // The same check; its answer names the delta's counts only, findings are fetched as needed.
  checkSummary: (req: CheckRequest) => request<CheckSummary>("POST", "/gate/check?summary=true", req),
  history: (root: string) => request<{ runs: RunEntry[] }>("GET", "/gate/history" + query({ project_root: root })),
  run: (root: string, runId: string, opts?: { locations?: boolean }) =>
    keptRun(`${root}\u0000${runId}\u0000${opts?.locations ? 1 : 0}`, () =>
      request<Artifact>("GET", `/gate/run/${enc(runId)}` + query({ project_root: root, locations: opts?.locations ? "true" : undefined })),
    ),
  // One page of a stored run's findings, each with its index in the run and its location.
  findingsPage: (root: string, runId: string, q: { offset?: number; limit?: number; order?: "stored" | "severity" }) =>
    request<FindingsPage>(
      "GET",
      `/gate/run/${enc(runId)}/findings` +
        query({ project_root: root, offset: q.offset?.toString(), limit: q.limit?.toString(), order: q.order }),
    ),
  // The stored run without its violations: score, summary and sub-scores at once on a big run.
  runWithoutViolations: (root: string, runId: string) =>
    request<Artifact>("GET", `/gate/run/${enc(runId)}` + query({ project_root: root, violations: "false" })),
  source: (root: string, q: { reference?: string; fmea_id?: string; run_id?: string }, signal?: AbortSignal) =>
    request<SourceRecords>("GET", "/gate/source" + query({ project_root: root, ...q }), undefined, signal),
  gateVerdict: (root: string, runId: string) =>
    request<RunGateVerdict>("GET", `/gate/run/${enc(runId)}/verdict` + query({ project_root: root })),
  gateVerdicts: (root: string) => request<{ verdicts: GateVerdictEntry[] }>("GET", "/gate/verdicts" + query({ project_root: root })),
  baselines: (root: string) => request<{ baselines: BaselineEntry[] }>("GET", "/gate/baselines" + query({ project_root: root })),
  diff: (req: DiffRequest, opts?: { newOnly?: boolean }) => request<Delta>("POST", "/gate/diff" + query({ lists: opts?.newOnly ? "new" : undefined }), req),
  signoff: (req: SignoffRequest) => request<SignoffSummary>("POST", "/gate/signoff", req),
  transition: (runId: string, req: TransitionRequest) =>
    request<SignoffSummary>("POST", `/gate/signoff/${enc(runId)}/transition`, req),
  lock: (runId: string, req: Omit<TransitionRequest, "to_state">) =>
    request<SignoffSummary>("POST", `/gate/signoff/${enc(runId)}/lock`, req),
  signoffStatus: (root: string, runId: string) =>
    request<SignoffStatus>("GET", `/gate/signoff/${enc(runId)}` + query({ project_root: root })),
  signoffs: (root: string) => request<{ signoffs: SignoffEntry[] }>("GET", "/gate/signoffs" + query({ project_root: root })),
  waivers: (root: string) => request<{ waivers: WaiverEntry[] }>("GET", "/gate/waivers" + query({ project_root: root })),
  allWaivers: (root: string, limit?: number) =>
    request<AllWaivers>("GET", "/gate/waivers/all" + query({ project_root: root, limit: limit === undefined ? undefined : String(limit) })),
  activity: (root: string, limit: number, kind?: ActivityKind) =>
    request<ActivityAnswer>("GET", "/gate/activity" + query({ project_root: root, limit: String(limit), kind })),
  // The waiver endpoint takes its fields from the query string, not a body.
  createWaiver: (w: WaiverCreate) => request<WaiverSummary>("POST", "/gate/waiver" + query({ ...w })),
  revokeWaiver: (root: string, waiverId: string, revokedBy: string, reason: string) =>
    request<WaiverSummary>(
      "POST",
      `/gate/waiver/${enc(waiverId)}/revoke` + query({ project_root: root, revoked_by: revokedBy, reason }),
    ),
  /** The review pack of a run, an HTML document the browser saves. */
  reviewPackUrl: (root: string, runId: string) => "/gate/report" + query({ project_root: root, run_id: runId }),
  component: (root: string, reference: string) =>
    request<ComponentTrace>("GET", "/gate/component" + query({ project_root: root, reference })),
  review: (req: ReviewRequest) => request<ReviewAnswer>("POST", "/gate/review", req),
  comment: (req: CommentRequest) => request<Comment>("POST", "/gate/comment", req),
  comments: (root: string, f: CommentFilter) =>
    request<{ comments: Comment[] }>("GET", "/gate/comments" + query({ project_root: root, ...f })),
  schematicSheets: (root: string) => request<SchematicSheets>("GET", "/gate/schematic/sheets" + query({ project_root: root })),
  schematicFmeaRow: (root: string, fmeaId: string) =>
    request<{ fmea_id: string; item: string; references: string[] }>("GET", "/gate/schematic/fmea_row" + query({ project_root: root, fmea_id: fmeaId })),
  schematicSvg: (root: string, sheet: string, signal?: AbortSignal) => requestText("/gate/schematic/svg" + query({ project_root: root, sheet }), signal),
  deleteComment: (root: string, commentId: string) =>
    request<Comment>("DELETE", `/gate/comment/${enc(commentId)}` + query({ project_root: root })),
};
