// Starts what the end-to-end tests talk to and the browser they drive.
// With MURDAL_BIN set, the real `murdal serve` runs on a scratch copy of
// examples/power-board; otherwise the in-process mock answers the API.
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createMockServer } from "./mock-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, "../..");
export const DIST = join(UI_DIR, "dist");
export const SHOTS = join(UI_DIR, "test-results");
const REPO = resolve(UI_DIR, "..");
const CHROMIUM = process.env.CHROMIUM_BIN ?? "/usr/bin/chromium";

export const VIEWPORT = { width: 1100, height: 780 };

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function waitForHealth(base, child, deadlineMs = 15000) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error(`murdal serve exited with status ${child.exitCode}`);
    try {
      const r = await fetch(base + "/gate/health");
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((ok) => setTimeout(ok, 200));
  }
  throw new Error(`murdal serve did not answer ${base}/gate/health`);
}

/**
 * Returns { base, projectRoot, real, stop }. The project folder is a scratch
 * copy, removed by stop().
 */
export async function startTarget({ findings } = {}) {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist is missing: run `npm run build` first");
  const scratch = mkdtempSync(join(tmpdir(), "murdal-ui-e2e-"));
  const projectRoot = join(scratch, "power-board");
  const bin = process.env.MURDAL_BIN;
  if (bin && !findings) {
    cpSync(join(REPO, "examples", "power-board"), projectRoot, { recursive: true });
    const port = await freePort();
    const child = spawn(bin, ["serve", "--host", "127.0.0.1", "--port", String(port), "--static-dir", DIST], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitForHealth(base, child);
    } catch (e) {
      child.kill();
      rmSync(scratch, { recursive: true, force: true });
      throw new Error(`${e.message}\n${stderr}`);
    }
    return {
      base,
      projectRoot,
      real: true,
      stop: async () => {
        child.kill();
        await new Promise((ok) => (child.exitCode !== null ? ok() : child.once("exit", ok)));
        rmSync(scratch, { recursive: true, force: true });
      },
    };
  }
  mkdirSync(projectRoot, { recursive: true });
  writeFileSync(join(projectRoot, ".murdal.yml"), "project:\n  name: power-board\n");
  const template = JSON.parse(readFileSync(join(here, "fixtures", "power-board-artifact.json"), "utf8"));
  const mock = createMockServer({ distDir: DIST, template, findings });
  const base = await mock.listen();
  return {
    base,
    projectRoot,
    real: false,
    mock,
    stop: async () => {
      await mock.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

/** Debian's Chromium, headless, with a fresh profile removed on close. */
export async function launchBrowser({ colorScheme = "light", locale = "en-GB" } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "murdal-ui-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: VIEWPORT,
    colorScheme,
    locale,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // Every console error and uncaught exception is a failure unless a test
  // provoked the failed request on purpose.
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push("pageerror: " + e.message));
  return {
    context,
    page,
    problems,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Calls the API of a started target; a failure throws with the server's answer. */
export async function apiCall(target, method, path, body) {
  const r = await fetch(target.base + path, {
    method,
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const data = await r.json();
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(data)}`);
  return data;
}

/** Opens the target's project from the welcome page, as a first visit does. */
export async function openProject(page, target) {
  await page.goto(target.base + "/");
  await page.locator(".welcome input").fill(target.projectRoot);
  await page.locator(".welcome button[type=submit]").click();
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name + ".png") });
}

/** Console lines that report an API answer the test asked for on purpose. */
export function unexpected(problems) {
  return problems.filter((p) => !/Failed to load resource: the server responded with a status of (400|404|422|500)/.test(p));
}

const AXE_SOURCE = readFileSync(join(UI_DIR, "node_modules", "axe-core", "axe.min.js"), "utf8");
const BLOCKING_IMPACTS = new Set(["serious", "critical"]);

function describeViolation(v) {
  const nodes = v.nodes
    .slice(0, 5)
    .map((n) => `    ${n.target.join(" ")}: ${(n.failureSummary ?? "").replace(/\s+/g, " ").trim()}`)
    .join("\n");
  const more = v.nodes.length > 5 ? `\n    … and ${v.nodes.length - 5} more` : "";
  return `  [${v.impact}] ${v.id}: ${v.help}\n${nodes}${more}`;
}

/**
 * Runs axe-core on what the page shows now and fails on any serious or
 * critical violation, naming the rule and the elements. The script goes in
 * through the debugging protocol, so the page's content security policy
 * stays as the server sends it. `label` names the state in the message.
 */
export async function expectAccessible(page, label = page.url()) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations.map(({ id, impact, help, nodes }) => ({ id, impact, help, nodes: nodes.map(({ target, failureSummary }) => ({ target, failureSummary })) }))),
  );
  const blocking = result.filter((v) => BLOCKING_IMPACTS.has(v.impact));
  if (blocking.length > 0) {
    throw new Error(`accessibility violations in ${label}:\n${blocking.map(describeViolation).join("\n")}`);
  }
}
