// History as a reviewer reads it, against a real `murdal serve`: three runs
// spread over two years and two baselines, waivers with an expiry and a
// project scope, one withdrawn, a sign-off and a comment. The chart's axis
// names the years, its points are reached from the keyboard, the activity
// feed tells who did what, and the waivers view shows what each covers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync } from "node:fs";
import { join } from "node:path";
import { spreadRuns } from "./dated-history.mjs";
import { apiCall, expectAccessible, launchBrowser, shot, startTarget, openProject } from "./harness.mjs";

let target;
let browser;
let runs = [];

const call = (method, path, body) => apiCall(target, method, path, body);

const DAY = 86_400_000;

before(async () => {
  target = await startTarget();
  if (!target.real) return;
  const root = target.projectRoot;
  const q = (o) => "?" + new URLSearchParams(o).toString();
  const check = () => call("POST", "/gate/check", { project_root: root, compare_latest: true });
  await check();
  const kept = await call("GET", "/gate/run/latest/verdict" + q({ project_root: root }));
  const blocking = kept.gate_verdict.blocking_reasons.filter((b) => b.code === "UNWAIVED_ERROR");
  for (const [i, b] of blocking.entries()) {
    // The first runs out in five days: flagged as expiring soon.
    const expiry = i === 0 ? { expires_at: new Date(Date.now() + 5 * DAY).toISOString() } : {};
    await call("POST", "/gate/waiver" + q({ project_root: root, check_id: b.check_id, entity: b.entity_id, approved_by: "Aiko Tanaka", rationale: "Accepted for the EVT build.", ...expiry }));
  }
  const legacy = await call("POST", "/gate/waiver" + q({ project_root: root, check_id: "ORPHAN_FMEA", approved_by: "Aiko Tanaka", rationale: "Legacy rows", scope: "project", expires_at: new Date(Date.now() + 60 * DAY).toISOString() }));
  const second = await check();
  await call("POST", "/gate/signoff", { project_root: root, run_id: second.run_id, reviewer: "Kenji Sato", decision: "approved", rationale: "Reviewed in the design review." });
  await call("POST", "/gate/comment", { project_root: root, target_type: "run", target_id: second.run_id, author: "Aiko Tanaka", body: "Thermistor row follows in rev C.", run_id: second.run_id });
  await call("POST", `/gate/waiver/${legacy.waiver_id}/revoke` + q({ project_root: root, revoked_by: "Kenji Sato", reason: "Rows removed" }));
  // Other input bytes: a new baseline.
  appendFileSync(join(root, "bom.csv"), "\n");
  await check();
  runs = spreadRuns(root, [new Date("2025-11-20T09:15:00Z"), new Date("2026-03-02T14:40:00Z"), new Date("2026-12-30T10:05:00Z")], {
    waiversAt: new Date("2025-11-20T10:00:00Z"),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

test("history over two years, the activity feed and what each waiver covers", async (t) => {
  if (!target.real) return t.skip("needs MURDAL_BIN: the mock keeps no audit traces");
  const { page } = browser;
  await openProject(page, target);
  await page.locator(".verdict-large").waitFor();

  // The chart: a time axis with the years, a baseline change, gate colours.
  await page.getByRole("navigation").getByRole("link", { name: "History" }).click();
  await page.locator(".chart-mark").nth(2).waitFor();
  assert.equal(await page.locator(".chart-mark").count(), 3);
  const labels = await page.locator(".chart-time text").allTextContents();
  assert.ok(labels.some((l) => l.startsWith("2025")) && labels.some((l) => l.startsWith("2026")), labels.join(" | "));
  assert.equal(await page.locator(".chart-boundary").count(), 1);
  assert.equal(await page.locator(".chart-mark .chart-point.v-fail").count(), 1);
  assert.equal(await page.locator(".chart-mark .chart-point.v-conditional").count(), 2);

  // Every point from the keyboard, with its label and tooltip.
  await page.locator(".chart-mark").last().focus();
  await page.keyboard.press("ArrowLeft");
  const focused = await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
  assert.match(focused, new RegExp(`^${runs[1]} · 2026-03-02`));
  await page.locator(".chart-tip", { hasText: runs[1] }).waitFor();
  assert.match(await page.locator(".chart-tip").textContent(), /0 new of \d+ findings/);
  await shot(page, "12-history-time-axis");
  await page.keyboard.press("+");
  await page.getByRole("button", { name: "All runs" }).waitFor({ state: "visible" });
  assert.equal(await page.getByRole("button", { name: "All runs" }).isEnabled(), true);
  await page.getByRole("button", { name: "All runs" }).click();

  // New against overall counts per run.
  const rows = page.locator("table.runs tbody tr");
  assert.match(await rows.nth(1).textContent(), /\+0/);

  // The activity feed, newest first, filtered by kind.
  const feed = page.locator(".activity");
  await feed.locator(".activity-item").first().waitFor();
  const items = await feed.locator(".activity-item").allTextContents();
  // The withdrawal keeps no time of its own: its file's time, today, stands in.
  assert.match(items[0], /Waiver W-\d{4}-\d{3} for ORPHAN_FMEA all entities withdrawn: Rows removed/);
  assert.match(items[1], /Gate check: CONDITIONAL/);
  for (const text of [/Kenji Sato.*Sign-off: approved, state pending/, /Aiko Tanaka.*Comment on Run: “Thermistor row follows in rev C.”/, /gate.*Gate check: FAIL/, /Aiko Tanaka.*Waiver W-\d{4}-\d{3} for ORPHAN_FMEA all entities \(project\)/])
    assert.ok(items.some((i) => text.test(i)), `${text} in ${items.join(" | ")}`);
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
  assert.deepEqual(await feed.locator(".activity-date").allTextContents(), [day, "2026-12-30", "2026-03-02", "2025-11-20"]);
  await feed.getByText("Sign-offs", { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll(".activity-item").length === 1);
  assert.match(await feed.locator(".activity-item").textContent(), /Kenji Sato/);
  await feed.scrollIntoViewIfNeeded();
  await shot(page, "13-history-activity");
  await expectAccessible(page, "history with the time axis and the activity feed");

  // Waivers: expiry flagged, the findings each covers, withdrawn ones apart.
  await page.getByRole("navigation").getByRole("link", { name: "Waivers" }).click();
  const active = page.locator("table.waivers tbody tr");
  await active.first().waitFor();
  await active.first().locator(".tag-expiring", { hasText: /expires in [45] days/ }).waitFor();
  await active.first().locator(".covered summary").click();
  const covered = active.first().locator(".covered-list li").first();
  await covered.waitFor();
  assert.match(await covered.textContent(), /error/);
  await active.first().locator(".covered .tag", { hasText: "applied" }).waitFor();
  assert.equal(await page.locator("table.waivers-revoked tbody tr").count(), 1);
  assert.match(await page.locator("table.waivers-revoked tbody tr").textContent(), /ORPHAN_FMEA.*\[REVOKED: Rows removed\]/);
  await shot(page, "14-waivers-life");
  await expectAccessible(page, "waivers with their life and coverage");

  assert.deepEqual(browser.problems, [], "no console errors");
});
