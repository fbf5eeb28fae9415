// A stand-in for `murdal serve` while the end-to-end tests run without the
// real binary: it serves ui/dist like the real server (index.html for client
// routes, /assets) and answers the /gate API with the documented shapes and
// error texts, keeping its records in memory.
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { createHash, randomUUID } from "node:crypto";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
};

class HttpError extends Error {
  constructor(status, detail) {
    super(typeof detail === "string" ? detail : "validation");
    this.status = status;
    this.detail = detail;
  }
}

const pad = (n, w = 2) => String(n).padStart(w, "0");

function utcStamp(d) {
  const us = pad(d.getUTCMilliseconds(), 3) + "000";
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${us}+00:00`;
}

function nextId(prefix, existing) {
  let max = 0;
  for (const id of existing) {
    if (!id.startsWith(prefix)) continue;
    const n = Number(id.slice(prefix.length));
    if (Number.isInteger(n) && n > max) max = n;
  }
  return prefix + String(max + 1).padStart(3, "0");
}

function findingKey(v) {
  const text = [v.check_id, v.entity_type, v.entity_id, v.issue_code].join(":") + (v.location_hint ? ":" + v.location_hint : "");
  return createHash("sha256").update(text, "utf8").digest("hex").slice(0, 16);
}

/** Synthetic findings for the scale test, shaped like the real ones. */
export function syntheticFindings(count) {
  const checks = ["COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA", "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP", "SAFETY_NO_TEST"];
  const out = [];
  for (let i = 0; i < count; i++) {
    const check = checks[i % checks.length];
    const ref = `R${i + 1}`;
    const v = {
      check_id: check,
      severity: i % 7 === 0 ? "error" : "warning",
      entity_id: ref,
      message: `Finding ${i + 1}: ${ref} — ${check.toLowerCase().replace(/_/g, " ")} (部品 ${ref})`,
      recommended_action: `Review ${ref} in the DFMEA`,
      evidence: { bom_value: `${(i % 97) + 1}k`, row: i + 1 },
      entity_type: "component",
      issue_code: check.toLowerCase(),
      location_hint: "",
      finding_key: "",
    };
    v.finding_key = findingKey(v);
    out.push(v);
  }
  return out;
}

function waiverCovers(w, v) {
  if (w.check_id !== v.check_id) return false;
  if (w.scope === "entity") return !(w.entity_id && v.entity_id && w.entity_id !== v.entity_id);
  return true;
}

function waiverSummary(w) {
  return { waiver_id: w.waiver_id, check_id: w.check_id, entity: w.entity_id, state: w.status, approved_by: w.approved_by, created_at: w.created_at };
}

function deltaFinding(type, key, cur, prev) {
  const pick = (v) => ({
    check_id: v.check_id,
    entity_id: v.entity_id,
    entity_type: v.entity_type,
    issue_code: v.issue_code,
    location_hint: v.location_hint,
    severity: v.severity,
    message: v.message,
  });
  const f = { delta_type: type, finding_key: key };
  if (cur) f.current = pick(cur);
  if (prev) f.previous = pick(prev);
  return f;
}

function computeDelta(prev, cur, baseRunId, currentRunId) {
  const index = (list) => {
    const m = new Map();
    for (const v of list) m.set(v.finding_key || findingKey(v), v);
    return m;
  };
  const p = index(prev);
  const c = index(cur);
  const sorted = (keys) => [...keys].sort();
  const newF = sorted([...c.keys()].filter((k) => !p.has(k))).map((k) => deltaFinding("new", k, c.get(k), null));
  const resolved = sorted([...p.keys()].filter((k) => !c.has(k))).map((k) => deltaFinding("resolved", k, null, p.get(k)));
  const persistent = sorted([...c.keys()].filter((k) => p.has(k))).map((k) => deltaFinding("persistent", k, c.get(k), p.get(k)));
  return {
    base_run_id: baseRunId,
    current_run_id: currentRunId,
    schema_version: "",
    new_count: newF.length,
    resolved_count: resolved.length,
    persistent_count: persistent.length,
    new_findings: newF,
    resolved_findings: resolved,
    persistent_findings: persistent,
  };
}

// The waiver endpoints take their fields from the query string; a body is ignored.
const QUERY_ONLY = true;

const listText = (values) => "[" + values.map((v) => `'${v}'`).join(", ") + "]";

// The approval state machine, as the server enforces it.
const MOVES = { pending: ["approved", "rejected", "deferred"], approved: ["locked"], rejected: ["rework"], deferred: ["pending"], rework: ["pending"], locked: [] };
const DECISION_OF = { approved: "approved", rejected: "rejected", deferred: "deferred", pending: "deferred", locked: "approved", rework: "rejected" };

function refuse(field, allowed, value) {
  throw new HttpError(422, [{ type: "value_error", loc: ["body", field], msg: `Value error, ${field} must be one of ${listText(allowed)}, got '${value}'`, input: value }]);
}

function requireFields(body, fields) {
  if (body === null || typeof body !== "object" || Array.isArray(body)) throw new HttpError(422, [{ type: "model_attributes_type", loc: ["body"], msg: "Input should be a valid dictionary or object to extract fields from" }]);
  const missing = fields.filter((f) => !(f in body));
  if (missing.length) throw new HttpError(422, missing.map((f) => ({ type: "missing", loc: ["body", f], msg: "Field required" })));
}

export function createMockServer({ distDir, template, findings, log = () => {} }) {
  const runs = []; // { record, artifact }
  const waivers = [];
  const signoffs = [];
  const comments = [];
  const baselineId = `B-${new Date().toISOString().slice(0, 10).replace(/-/g, "")}-001`;
  const baseFindings = findings ?? template.violations;

  function validateRoot(root) {
    if (!root) throw new HttpError(400, "project_root is required");
    if (!existsSync(root)) throw new HttpError(404, `Project root does not exist: ${root}`);
    return root;
  }

  function activeWaivers() {
    return waivers.filter((w) => w.status === "active");
  }

  function check(body, summary = false) {
    requireFields(body, ["project_root"]);
    const td = body.trace_detail ?? "standard";
    if (!["summary", "standard", "detailed"].includes(td)) refuse("trace_detail", ["detailed", "standard", "summary"], td);
    const root = validateRoot(body.project_root);
    const now = new Date();
    const stamp = utcStamp(now);
    const runId = `run-${stamp.slice(0, 10).replace(/-/g, "")}-${stamp.slice(11, 19).replace(/:/g, "")}-${randomUUID().replace(/-/g, "").slice(0, 6)}`;
    const violations = baseFindings.map((v) => ({ ...v }));
    const artifact = structuredClone({ ...template, violations: [] });
    artifact.run_id = runId;
    artifact.timestamp = stamp;
    artifact.project.baseline_id = baselineId;
    artifact.inputs.config.path = join(root, ".murdal.yml");
    artifact.violations = violations;
    const errors = violations.filter((v) => v.severity === "error");
    artifact.summary = { ...artifact.summary, errors: errors.length, warnings: violations.length - errors.length };
    const prev = runs[runs.length - 1];
    runs.push({
      record: { run_id: runId, timestamp: stamp, project_id: template.project.project_id, baseline_id: baselineId, score: template.score, verdict: template.result.verdict, violations_count: violations.length },
      artifact,
    });

    const strict = !!body.strict_no_waiver;
    const active = strict ? [] : activeWaivers();
    const unwaived = errors.filter((v) => !active.some((w) => waiverCovers(w, v)));
    const waived = errors.length - unwaived.length;
    let verdict;
    if (unwaived.length) verdict = "FAIL";
    else if (waived) verdict = "CONDITIONAL";
    else verdict = template.result.verdict;
    const requires = verdict === "CONDITIONAL";
    const mark = (line, applied) => (applied ? line + " [APPLIED]" : line);
    const trace = [
      mark("blocking_violations_check: Identify blocking (ERROR severity) violations", errors.length > 0),
      mark("waiver_application: Apply active waivers to blocking violations", waived > 0 || strict),
      mark("verdict_determination: Determine verdict based on violations and waivers", true),
      "policy_version_mismatch: Apply strict version mismatch policy",
      "policy_fail_on_new_errors: Apply fail on new errors policy",
    ];
    if (requires) trace.push(mark("approval_state_resolution: Resolve approval state from signoff store", true));
    const delta = body.compare_latest && prev ? computeDelta(prev.artifact.violations, violations, prev.record.run_id, runId) : null;
    const coveredBy = (v) => active.find((w) => waiverCovers(w, v));
    const reason = (v, code) => ({ code, check_id: v.check_id, entity_id: v.entity_id, message: v.message, ...(code === "WAIVED_ERROR" ? { waiver_ref: coveredBy(v).waiver_id } : {}) });
    runs[runs.length - 1].kept = {
      verdict,
      requires_human_signoff: requires,
      score: template.score,
      blocking_reasons: unwaived.length ? unwaived.map((v) => reason(v, "UNWAIVED_ERROR")) : errors.map((v) => reason(v, "WAIVED_ERROR")),
      applied_waiver_details: errors.filter(coveredBy).map((v) => ({ waiver_id: coveredBy(v).waiver_id, finding_key: v.finding_key, check_id: v.check_id, entity_id: v.entity_id })),
      violation_count: violations.length,
      waived_violation_count: waived,
      decision_trace: trace,
      delta: delta && { base_run_id: delta.base_run_id, current_run_id: delta.current_run_id, new_count: delta.new_count, resolved_count: delta.resolved_count, persistent_count: delta.persistent_count },
      delta_status: delta ? "COMPARED" : "NO_BASELINE",
      signoff_status: requires ? "PENDING" : "NOT_REQUIRED",
      approval_state: requires ? "PENDING" : "NOT_APPLICABLE",
    };
    return {
      run_id: runId,
      score: template.score,
      verdict: template.result.verdict,
      gate_verdict: {
        verdict,
        requires_human_signoff: requires,
        signoff_status: requires ? "PENDING" : "NOT_REQUIRED",
        approval_state: requires ? "PENDING" : "NOT_APPLICABLE",
        rationale: "",
      },
      delta: summary ? runs[runs.length - 1].kept.delta : delta,
      violations_count: violations.length,
      decision_trace: trace,
    };
  }

  function findRun(id) {
    return runs.find((r) => r.record.run_id === id);
  }

  function latestSignoff(runId) {
    const mine = signoffs.filter((s) => s.run_id === runId);
    return mine.sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0))[0] ?? null;
  }

  function keptVerdict(r) {
    const g = r.kept;
    const latest = latestSignoff(r.record.run_id);
    const approval = g.requires_human_signoff ? (latest?.state ?? "pending").toUpperCase() : g.approval_state;
    const status = g.requires_human_signoff ? (latest?.decision ?? "pending").toUpperCase() : g.signoff_status;
    return { run_id: r.record.run_id, checker_verdict: r.record.verdict, gate_verdict: g, approval_state: approval, signoff_status: status };
  }

  const routes = [
    [
      "GET",
      /^\/gate\/run\/([^/]+)\/verdict$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        const r = id === "latest" ? runs[runs.length - 1] : findRun(id);
        if (!r) throw new HttpError(404, `Gate verdict not found: ${id}`);
        return keptVerdict(r);
      },
    ],
    [
      "GET",
      /^\/gate\/verdicts$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        return { verdicts: runs.map((r) => ({ run_id: r.record.run_id, checker_verdict: r.record.verdict, gate_verdict: r.kept.verdict, approval_state: keptVerdict(r).approval_state })) };
      },
    ],
    ["GET", /^\/gate\/health$/, () => ({ status: "ok", version: "0.4.0" })],
    ["POST", /^\/gate\/check$/, (_m, q, body) => check(body, q.get("summary") === "true")],
    [
      "GET",
      /^\/gate\/project$/,
      (_m, q) => {
        const root = q.get("project_root");
        validateRoot(root);
        return {
          project_root: root,
          config_file: root + "/.murdal.yml",
          config_present: true,
          check_problem: null,
          check_hint: null,
          manifest_status: runs.length ? "ok" : "absent",
          manifest_problem: null,
          manifest_hint: null,
          runs_indexed: runs.length,
          run_files: runs.length,
        };
      },
    ],
    [
      "GET",
      /^\/gate\/history$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        return { runs: runs.map((r) => r.record) };
      },
    ],
    [
      "GET",
      /^\/gate\/run\/([^/]+)\/findings$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        const r = findRun(id);
        if (!r) throw new HttpError(404, `Run not found: ${id}`);
        const rank = (v) => (v.severity === "error" ? 0 : v.severity === "warning" ? 1 : 2);
        const all = r.artifact.violations.map((v, index) => ({ ...v, index }));
        if (q.get("order") === "severity") all.sort((a, b) => rank(a) - rank(b) || a.index - b.index);
        const offset = Number(q.get("offset") ?? 0);
        const limit = Number(q.get("limit") ?? 100);
        return { run_id: id, total: all.length, offset, findings: all.slice(offset, offset + limit) };
      },
    ],
    [
      "GET",
      /^\/gate\/run\/([^/]+)$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        const r = findRun(id);
        if (!r) throw new HttpError(404, `Run not found: ${id}`);
        if (q.get("violations") === "false") {
          const { violations: _left, ...head } = r.artifact;
          return head;
        }
        return r.artifact;
      },
    ],
    [
      "GET",
      /^\/gate\/baselines$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        if (!runs.length) return { baselines: [] };
        return {
          baselines: [{ baseline_id: baselineId, project_id: template.project.project_id, status: "active", created_at: runs[0].record.timestamp, source_run_id: "", run_count: runs.length }],
        };
      },
    ],
    [
      "POST",
      /^\/gate\/diff$/,
      (_m, _q, body) => {
        requireFields(body, ["project_root"]);
        validateRoot(body.project_root);
        const cur = body.run_id ? body.run_id : runs[runs.length - 1]?.record.run_id;
        if (!cur) throw new HttpError(404, "No runs found for project");
        let base = body.baseline && body.baseline !== "latest" ? body.baseline : null;
        if (!base) {
          const i = runs.findIndex((r) => r.record.run_id === cur);
          base = i > 0 ? runs[i - 1].record.run_id : null;
          if (!base) throw new HttpError(404, "No baseline run found");
        }
        const a = findRun(base);
        const b = findRun(cur);
        if (!a || !b) throw new HttpError(404, "Could not load run artifacts");
        const d = computeDelta(a.artifact.violations, b.artifact.violations, base, cur);
        delete d.schema_version;
        return d;
      },
    ],
    [
      "POST",
      /^\/gate\/signoff$/,
      (_m, _q, body) => {
        requireFields(body, ["project_root", "run_id", "decision", "reviewer"]);
        const decision = String(body.decision).toLowerCase();
        if (!["approved", "deferred", "rejected"].includes(decision)) refuse("decision", ["approved", "deferred", "rejected"], body.decision);
        if (!body.run_id) throw new HttpError(400, "run_id and decision are required");
        validateRoot(body.project_root);
        if (!findRun(body.run_id)) throw new HttpError(404, `Run not found: ${body.run_id}`);
        if (latestSignoff(body.run_id)?.state === "locked") throw new HttpError(409, "Invalid transition: locked → pending");
        const now = utcStamp(new Date());
        const s = {
          signoff_id: nextId(`S-${now.slice(0, 4)}-`, signoffs.map((x) => x.signoff_id)),
          run_id: body.run_id,
          decision,
          state: "pending",
          reviewer: body.reviewer,
          rationale: body.rationale ?? "",
          timestamp: now,
        };
        signoffs.push(s);
        return { signoff_id: s.signoff_id, run_id: s.run_id, decision: s.decision, state: s.state, reviewer: s.reviewer, timestamp: s.timestamp };
      },
    ],
    [
      "POST",
      /^\/gate\/signoff\/([^/]+)\/(transition|lock)$/,
      (m, _q, body) => {
        const lock = m[2] === "lock";
        requireFields(body, lock ? ["project_root", "reviewer"] : ["project_root", "to_state", "reviewer"]);
        const to = lock ? "locked" : body.to_state;
        if (!to || !String(body.reviewer).trim()) throw new HttpError(400, lock ? "reviewer is required" : "to_state and reviewer are required");
        if (to === "rejected" && !String(body.rationale ?? "").trim()) throw new HttpError(400, "rationale is required to reject a run");
        validateRoot(body.project_root);
        const id = decodeURIComponent(m[1]);
        if (!findRun(id)) throw new HttpError(404, `Run not found: ${id}`);
        if (!(to in MOVES)) throw new HttpError(400, `Invalid state: ${to}`);
        const from = latestSignoff(id)?.state ?? "pending";
        if (!MOVES[from].includes(to)) throw new HttpError(409, `Invalid transition: ${from} → ${to}`);
        const now = utcStamp(new Date());
        const s = {
          signoff_id: nextId(`S-${now.slice(0, 4)}-`, signoffs.map((x) => x.signoff_id)),
          run_id: id,
          decision: DECISION_OF[to],
          state: to,
          reviewer: body.reviewer,
          rationale: body.rationale ?? "",
          timestamp: now,
        };
        signoffs.push(s);
        return { signoff_id: s.signoff_id, run_id: s.run_id, decision: s.decision, state: s.state, reviewer: s.reviewer, timestamp: s.timestamp };
      },
    ],
    [
      "GET",
      /^\/gate\/signoff\/([^/]+)$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        if (!findRun(id)) throw new HttpError(404, `Run not found: ${id}`);
        const s = latestSignoff(id);
        return {
          run_id: id,
          status: s ? "SIGNED" : "NONE",
          signoff: s ? { signoff_id: s.signoff_id, decision: s.decision, state: s.state, reviewer: s.reviewer, timestamp: s.timestamp, rationale: s.rationale } : null,
        };
      },
    ],
    [
      "GET",
      /^\/gate\/signoffs$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        return { signoffs: signoffs.map((s) => ({ signoff_id: s.signoff_id, run_id: s.run_id, decision: s.decision, state: s.state, reviewer: s.reviewer, timestamp: s.timestamp, rationale: s.rationale })) };
      },
    ],
    [
      "GET",
      /^\/gate\/waivers$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        return { waivers: activeWaivers().map((w) => ({ ...waiverSummary(w), expires_at: w.expires_at, rationale: w.rationale, scope: w.scope })) };
      },
    ],
    [
      "GET",
      /^\/gate\/waivers\/all$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        const latest = runs[runs.length - 1];
        const findings = latest?.artifact.violations ?? [];
        const life = (w) => (w.status === "revoked" ? "revoked" : w.status === "expired" ? "expired" : "active");
        return {
          run_id: latest?.record.run_id ?? null,
          baseline_id: latest?.record.baseline_id ?? null,
          expiring_within_days: 14,
          waivers: waivers.map((w) => {
            const covered = life(w) === "active" ? findings.filter((v) => waiverCovers(w, v)) : [];
            return {
              ...waiverSummary(w),
              expires_at: w.expires_at,
              rationale: w.rationale,
              scope: w.scope,
              baseline_id: w.baseline_id,
              life: life(w),
              covered_count: covered.length,
              applied_count: 0,
              covered: covered.slice(0, 20).map((v) => ({ finding_key: v.finding_key, check_id: v.check_id, entity_id: v.entity_id, severity: v.severity, message: v.message, applied: false })),
            };
          }),
        };
      },
    ],
    [
      "GET",
      /^\/gate\/activity$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        const ev = (kind, action, at, who, id, run_id, details) => ({ kind, action, at, at_estimated: false, who, id, run_id, details });
        const kind = q.get("kind") ?? "";
        const all = [
          ...runs.map((r) => ev("check", "checked", r.record.timestamp, null, r.record.run_id, r.record.run_id, { verdict: r.kept.verdict, reason: null, blocking_count: null, waived_count: null })),
          ...waivers.map((w) => ev("waiver", "created", w.created_at, w.approved_by, w.waiver_id, null, { check_id: w.check_id, entity_id: w.entity_id, scope: w.scope, expires_at: w.expires_at, rationale: w.rationale })),
          ...signoffs.map((x) => ev("signoff", x.state, x.timestamp, x.reviewer, x.signoff_id, x.run_id, { decision: x.decision, state: x.state, rationale: x.rationale })),
          ...comments.map((c) => ev("comment", "created", c.created_at, c.author, c.comment_id, c.run_id || null, { target_type: c.target_type, target_id: c.target_id, body: c.body })),
        ].filter((e) => !kind || e.kind === kind);
        all.sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
        const limit = Number(q.get("limit") ?? 50);
        return { events: all.slice(0, limit), truncated: all.length > limit };
      },
    ],
    [
      "POST",
      /^\/gate\/waiver$/,
      (_m, q) => {
        const checkId = q.get("check_id");
        const entity = q.get("entity");
        const approver = q.get("approved_by");
        if (!checkId || !entity || !approver) throw new HttpError(400, "check_id, entity, and approved_by are required");
        validateRoot(q.get("project_root"));
        if (!approver.trim()) throw new HttpError(500, "Error creating waiver: approved_by is required (who approved this waiver?)");
        const rationale = q.get("rationale") ?? "";
        if (!rationale.trim()) throw new HttpError(500, "Error creating waiver: rationale is required (why is this violation acceptable?)");
        const now = utcStamp(new Date());
        const w = {
          waiver_id: nextId(`W-${now.slice(0, 4)}-`, waivers.map((x) => x.waiver_id)),
          check_id: checkId,
          entity_id: entity,
          rationale,
          approved_by: approver,
          created_at: now,
          expires_at: null,
          scope: "entity",
          status: "active",
          baseline_id: null,
        };
        waivers.push(w);
        return waiverSummary(w);
      },
      QUERY_ONLY,
    ],
    [
      "POST",
      /^\/gate\/waiver\/([^/]+)\/revoke$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        const w = waivers.find((x) => x.waiver_id === id);
        if (!w) throw new HttpError(404, `Waiver not found: ${id}`);
        w.status = "revoked";
        const reason = q.get("reason");
        if (reason) w.rationale += ` [REVOKED: ${reason}]`;
        return waiverSummary(w);
      },
      QUERY_ONLY,
    ],
    [
      "POST",
      /^\/gate\/comment$/,
      (_m, _q, body) => {
        requireFields(body, ["project_root", "target_type", "target_id", "author", "body"]);
        if (!["violation", "run", "general"].includes(body.target_type)) refuse("target_type", ["general", "run", "violation"], body.target_type);
        validateRoot(body.project_root);
        if (!String(body.body).trim()) throw new HttpError(400, "Comment body cannot be empty");
        if (!String(body.author).trim()) throw new HttpError(400, "Author cannot be empty");
        const now = utcStamp(new Date());
        const c = {
          comment_id: nextId(`C-${now.slice(0, 4)}-`, comments.map((x) => x.comment_id)),
          target_type: body.target_type,
          target_id: body.target_id,
          author: body.author,
          body: String(body.body).trim(),
          created_at: now,
          status: "active",
          run_id: body.run_id ?? "",
          metadata: {},
        };
        comments.push(c);
        return c;
      },
    ],
    [
      "GET",
      /^\/gate\/comments$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        const type = q.get("target_type") ?? "";
        const target = q.get("target_id") ?? "";
        const run = q.get("run_id") ?? "";
        let list = comments.filter((c) => c.status === "active");
        if (type && target) list = list.filter((c) => c.target_type === type && c.target_id === target);
        else if (run) list = list.filter((c) => c.run_id === run);
        return { comments: list };
      },
    ],
    [
      "GET",
      /^\/gate\/source$/,
      (_m, q) => {
        validateRoot(q.get("project_root"));
        const reference = q.get("reference") ?? "";
        const fmeaId = q.get("fmea_id") ?? "";
        if (!reference && !fmeaId) throw new HttpError(400, "reference or fmea_id is required");
        // The mock keeps no input files: no line or row stands behind its findings.
        return {
          reference,
          fmea_id: fmeaId,
          bom: { file: "bom.csv", header_row: 1, lines: [], lines_total: 0 },
          fmea: { file: "dfmea.xlsx", sheet: "DFMEA", header_row: 1, rows: [], rows_total: 0 },
          run_id: q.get("run_id") || null,
          changed_since_run: [],
        };
      },
    ],
    [
      "DELETE",
      /^\/gate\/comment\/([^/]+)$/,
      (m, q) => {
        validateRoot(q.get("project_root"));
        const id = decodeURIComponent(m[1]);
        const c = comments.find((x) => x.comment_id === id);
        if (!c) throw new HttpError(404, `Comment not found: ${id}`);
        c.status = "deleted";
        return c;
      },
    ],
  ];

  function sendJson(res, status, obj) {
    const text = JSON.stringify(obj);
    res.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
    res.end(text);
  }

  function sendFile(res, file) {
    const data = readFileSync(file);
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Content-Length": data.length });
    res.end(data);
  }

  // Client routes get index.html; a path outside the directory never leaves it.
  function serveStatic(res, pathname) {
    const root = resolve(distDir);
    const index = join(root, "index.html");
    let rel = "";
    try {
      rel = decodeURIComponent(pathname).replace(/^\/+/, "");
    } catch {
      rel = "";
    }
    const file = normalize(join(root, rel));
    if (rel && file.startsWith(root + sep) && existsSync(file) && statSync(file).isFile()) return sendFile(res, file);
    if (pathname.startsWith("/assets/")) return sendJson(res, 404, { detail: "Not Found" });
    return sendFile(res, index);
  }

  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    let raw = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (raw += chunk));
    req.on("end", () => {
      const started = Date.now();
      try {
        if (!url.pathname.startsWith("/gate/")) return serveStatic(res, url.pathname);
        for (const [method, re, handler, queryOnly] of routes) {
          const m = url.pathname.match(re);
          if (!m || method !== req.method) continue;
          let body;
          if (req.method === "POST" && !queryOnly) {
            try {
              body = raw ? JSON.parse(raw) : undefined;
            } catch {
              throw new HttpError(422, [{ type: "json_invalid", loc: ["body"], msg: "JSON decode error" }]);
            }
            if (body === undefined) throw new HttpError(422, [{ type: "missing", loc: ["body"], msg: "Field required" }]);
          }
          const out = handler(m, url.searchParams, body);
          log(`${req.method} ${url.pathname} 200 ${Date.now() - started}ms`);
          return sendJson(res, 200, out);
        }
        throw new HttpError(404, "Not Found");
      } catch (e) {
        const status = e instanceof HttpError ? e.status : 500;
        const detail = e instanceof HttpError ? e.detail : `Internal error: ${e.message}`;
        log(`${req.method} ${url.pathname} ${status}`);
        return sendJson(res, status, { detail });
      }
    });
  });

  return {
    listen: () =>
      new Promise((ok) => {
        server.listen(0, "127.0.0.1", () => ok(`http://127.0.0.1:${server.address().port}`));
      }),
    close: () => new Promise((ok) => server.close(() => ok())),
    state: { runs, waivers, signoffs, comments },
  };
}
