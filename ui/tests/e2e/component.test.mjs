// A component's trace in the interface: its BOM line and FMEA row as they
// stand in the files, its nets and the parts it meets, its findings now with
// their waiver, and their life over the runs; a part it meets opens its own
// trace. Accessible in both themes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiCall, expectAccessible, launchBrowser, shot, startTarget, openProject } from "./harness.mjs";

let target;

const call = (method, path, body) => apiCall(target, method, path, body);

before(async () => {
  target = await startTarget();
  if (!target.real) return;
  const root = target.projectRoot;
  const q = (o) => "?" + new URLSearchParams(o).toString();
  await call("POST", "/gate/check", { project_root: root });
  await call("POST", "/gate/waiver" + q({ project_root: root, check_id: "COMPONENT_MISMATCH", entity: "U1", approved_by: "Aiko Tanaka", rationale: "Second source." }));
  await call("POST", "/gate/check", { project_root: root });
});

after(async () => {
  await target?.stop();
});

for (const colorScheme of ["light", "dark"]) {
  test(`the trace of U1, ${colorScheme} theme`, async (t) => {
    if (!target.real) return t.skip("the trace needs the real server (MURDAL_BIN)");
    const browser = await launchBrowser({ colorScheme });
    const { page } = browser;
    try {
      await openProject(page, target);
      await page.locator(".verdict-large").waitFor();
      await page.goto(target.base + "/component?ref=U1");
      await page.getByRole("heading", { name: "Component U1", level: 1 }).waitFor();

      const bom = page.locator("section", { has: page.getByRole("heading", { name: "BOM line" }) });
      await bom.getByText(/bom\.csv, line \d+/).waitFor();
      await bom.getByRole("cell", { name: "LM2596", exact: true }).waitFor();
      const fmea = page.locator("section", { has: page.getByRole("heading", { name: "FMEA rows that link it" }) });
      await fmea.getByText(/^F-010: sheet/).waitFor();

      const nets = page.locator("section", { has: page.getByRole("heading", { name: "Nets and the parts it meets" }) });
      assert.ok((await nets.locator("tbody tr").count()) > 0, "U1 is on nets");
      const findings = page.locator("section", { has: page.getByRole("heading", { name: "Findings now" }) });
      const mismatch = findings.getByRole("row", { name: /COMPONENT_MISMATCH/ });
      assert.match(await mismatch.textContent(), /W-\d{4}-\d{3}/);
      const life = page.locator("section", { has: page.getByRole("heading", { name: "Over the runs" }) });
      await life.getByText("2 of 2 runs read", { exact: false }).waitFor();
      assert.match(await life.getByRole("row", { name: /COMPONENT_MISMATCH/ }).textContent(), /2\s*open/);
      await expectAccessible(page, `component ${colorScheme}`);
      await shot(page, `component-${colorScheme}`);

      // A part U1 meets opens its own trace.
      const other = nets.locator("tbody a").first();
      const name = (await other.textContent()).trim();
      await other.click();
      await page.getByRole("heading", { name: `Component ${name}`, level: 1 }).waitFor();
    } finally {
      await browser.close();
    }
  });
}

test("a finding's detail opens the trace of the part it names", async (t) => {
  if (!target.real) return t.skip("the trace needs the real server (MURDAL_BIN)");
  const browser = await launchBrowser();
  const { page } = browser;
  try {
    await openProject(page, target);
    await page.locator(".verdict-large").waitFor();
    await page.goto(target.base + "/findings");
    await page.locator(".findings-table .trow", { hasText: "COVERAGE_GAP" }).click();
    await page.locator(".detail-head").getByRole("link", { name: "TH1" }).click();
    await page.getByRole("heading", { name: "Component TH1", level: 1 }).waitFor();
    const findings = page.locator("section", { has: page.getByRole("heading", { name: "Findings now" }) });
    await findings.getByRole("row", { name: /COVERAGE_GAP/ }).waitFor();
  } finally {
    await browser.close();
  }
});

test("the gate page saves the run's review pack", async (t) => {
  if (!target.real) return t.skip("the pack needs the real server (MURDAL_BIN)");
  const browser = await launchBrowser();
  const { page } = browser;
  try {
    await openProject(page, target);
    await page.locator(".verdict-large").waitFor();
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("link", { name: "Review pack (HTML)" }).click()]);
    assert.match(download.suggestedFilename(), /^review-pack-run-\d{8}-\d{6}-[0-9a-f]{6}\.html$/);
    const { readFileSync } = await import("node:fs");
    const html = readFileSync(await download.path(), "utf8");
    assert.match(html, /^<!DOCTYPE html>/);
    assert.match(html, /Gate verdict/);
    assert.doesNotMatch(html, /<script|<link|src=/);
  } finally {
    await browser.close();
  }
});
