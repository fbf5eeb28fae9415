// Moves a project's recorded runs to other dates, as if its checks had been
// run over months: each run gets the given time and the run id that time
// gives, in every record under .murdal/ that names it (runs, kept verdicts,
// audit traces, the manifest, baselines, sign-offs, comments). For tests
// that need a history spread over time; the server must not be writing.
import { readFileSync, readdirSync, renameSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const two = (n) => String(n).padStart(2, "0");

function idAt(date, oldId) {
  const d = date;
  const stamp = `${d.getUTCFullYear()}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}-${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}`;
  return `run-${stamp}-${oldId.slice(-6)}`;
}

const stored = (d) => d.toISOString().replace(/\.\d{3}Z$/, "+00:00");
const audited = (d) => d.toISOString().replace(/\.\d{3}Z$/, "");

function files(dir) {
  return existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith(".json")).map((f) => join(dir, f)) : [];
}

function rewrite(file, ids) {
  let text = readFileSync(file, "utf8");
  for (const [from, to] of ids) text = text.split(from).join(to);
  writeFileSync(file, text);
}

function editJson(file, edit) {
  const data = JSON.parse(readFileSync(file, "utf8"));
  edit(data);
  writeFileSync(file, JSON.stringify(data, null, 2));
}

/**
 * `dates[i]` (Date) becomes the time of the i-th stored run, oldest first;
 * `waiversAt` (Date), when given, the creation time of every waiver.
 */
export function spreadRuns(projectRoot, dates, { waiversAt } = {}) {
  const state = join(projectRoot, ".murdal");
  const manifest = JSON.parse(readFileSync(join(state, "manifest.json"), "utf8"));
  const old = Object.keys(manifest.runs);
  if (old.length !== dates.length) throw new Error(`${old.length} runs, ${dates.length} dates`);
  const ids = old.map((id, i) => [id, idAt(dates[i], id)]);
  const when = new Map(ids.map(([, to], i) => [to, dates[i]]));

  for (const dir of ["runs", "verdicts", "audit", "baselines", "signoffs", "comments"])
    for (const f of files(join(state, dir))) rewrite(f, ids);
  rewrite(join(state, "manifest.json"), ids);
  for (const [from, to] of ids) {
    renameSync(join(state, "runs", from + ".json"), join(state, "runs", to + ".json"));
    for (const [dir, suffix] of [["verdicts", ".json"], ["audit", "_decision_trace.json"]]) {
      const f = join(state, dir, from + suffix);
      if (existsSync(f)) renameSync(f, join(state, dir, to + suffix));
    }
  }

  for (const [, to] of ids) {
    const at = when.get(to);
    editJson(join(state, "runs", to + ".json"), (a) => (a.timestamp = stored(at)));
    const audit = join(state, "audit", to + "_decision_trace.json");
    if (existsSync(audit)) editJson(audit, (a) => (a.timestamp = audited(at)));
  }
  editJson(join(state, "manifest.json"), (m) => {
    for (const [id, r] of Object.entries(m.runs)) r.timestamp = stored(when.get(id));
  });
  // A sign-off or comment on a run happened an hour after it.
  const later = (runId) => new Date(when.get(runId).getTime() + 3_600_000);
  for (const f of files(join(state, "signoffs")))
    editJson(f, (s) => when.has(s.run_id) && (s.timestamp = stored(later(s.run_id))));
  for (const f of files(join(state, "comments")))
    editJson(f, (c) => when.has(c.run_id) && (c.created_at = stored(later(c.run_id))));
  if (waiversAt) for (const f of files(join(state, "waivers"))) editJson(f, (w) => (w.created_at = stored(waiversAt)));
  return ids.map(([, to]) => to);
}
