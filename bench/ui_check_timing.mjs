// How soon the interface shows a gate check on a big project, against a real
// `murdal serve` and Debian's Chromium (release build and ui/dist first):
//   cmake --build --preset release --target murdal project_gen && (cd ui && npm run build)
//   node bench/ui_check_timing.mjs [BUILD_DIR=build/release] [PARTS=20000] [ROUNDS=3]
// (MURDAL_STATIC_DIR names another build of the interface, to compare.)
// Per round: the server's own check time (POST /gate/check?summary=true with
// the interface's default options, answer read whole), then in the browser the
// time from pressing Run to the new run's verdict on screen, and from
// opening that run's findings to the first rows of the table.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../ui/tests/e2e/harness.mjs";

const repo = resolve(fileURLToPath(import.meta.url), "../..");
const build = resolve(process.argv[2] ?? join(repo, "build/release"));
const parts = process.argv[3] ?? "20000";
const rounds = Number(process.argv[4] ?? 3);

const port = await new Promise((ok) => {
  const s = createServer().listen(0, "127.0.0.1", () => {
    const p = s.address().port;
    s.close(() => ok(p));
  });
});
const base = `http://127.0.0.1:${port}`;
const scratch = mkdtempSync(join(tmpdir(), "murdal-ui-timing-"));
const project = join(scratch, "project");
execFileSync(join(build, "project_gen"), [project, parts], { stdio: "ignore" });
const dist = process.env.MURDAL_STATIC_DIR ?? join(repo, "ui/dist");
const server = spawn(join(build, "murdal"), ["serve", "--port", String(port), "--static-dir", dist], { stdio: "ignore" });
for (let i = 0; i < 100; i++) {
  try {
    if ((await fetch(base + "/gate/health")).ok) break;
  } catch {
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

const options = { compare_latest: true, strict_no_waiver: false, strict_version: false, fail_on_new_errors: false, trace_detail: "standard" };
// The summary answer's time is the server's own: the check without sending
// megabytes of delta (a server that knows no summary sends the whole answer).
async function serverCheck(path = "/gate/check?summary=true") {
  const t0 = performance.now();
  const res = await fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ project_root: project, ...options }),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`check answered ${res.status}: ${text.slice(0, 200)}`);
  return { ms: performance.now() - t0, bytes: text.length };
}

const browser = await launchBrowser();
const { page } = browser;
const rows = [];
try {
  await serverCheck(); // a previous run to compare with
  await page.goto(base + "/check");
  await page.evaluate(
    ([root, o]) => {
      localStorage.setItem("murdal.ui.project", JSON.stringify(root));
      localStorage.setItem("murdal.ui.checkOptions", JSON.stringify(o));
    },
    [project, options],
  );
  for (let r = 0; r < rounds; r++) {
    const whole = await serverCheck("/gate/check");
    const own = await serverCheck();
    await page.goto(base + "/check?round=" + r);
    const runLink = page.locator(".verdict-side a.mono");
    await runLink.waitFor({ timeout: 120000 });
    const before = await runLink.textContent();
    // Run is pressed once the page has what it shows: requests on one project
    // are answered one at a time, so a load still on its way delays the check.
    await page.waitForLoadState("networkidle");
    const t0 = Date.now();
    await page.locator(".btn-run").click();
    await page.waitForFunction((old) => {
      const a = document.querySelector(".verdict-side a.mono");
      return a && a.textContent !== old && document.querySelector(".verdict-card .verdict");
    }, before, { timeout: 120000, polling: 20 });
    const verdictMs = Date.now() - t0;
    const t1 = Date.now();
    await runLink.click();
    await page.locator(".findings-table .trow").first().waitFor({ timeout: 120000 });
    const tableMs = Date.now() - t1;
    rows.push({ own: own.ms, bytes: own.bytes, verdictMs, tableMs });
    console.log(
      `round ${r + 1}: server check ${own.ms.toFixed(0)} ms (answer ${(own.bytes / 1e6).toFixed(2)} MB; ` +
        `the whole answer ${whole.ms.toFixed(0)} ms, ${(whole.bytes / 1e6).toFixed(2)} MB); ` +
        `verdict on screen ${verdictMs} ms (${(verdictMs / own.ms).toFixed(2)}x); findings table ${tableMs} ms after`,
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(
    `median over ${rounds}: server check ${median(rows.map((x) => x.own)).toFixed(0)} ms, ` +
      `verdict on screen ${median(rows.map((x) => x.verdictMs))} ms ` +
      `(${median(rows.map((x) => x.verdictMs / x.own)).toFixed(2)}x), findings table ${median(rows.map((x) => x.tableMs))} ms`,
  );
} finally {
  await browser.close();
  server.kill();
  rmSync(scratch, { recursive: true, force: true });
}
