// The Schematic view against a real `murdal serve` on the example: every kind of finding
// opens on the schematic from its detail with its part or net lit, and the drawing pans,
// zooms, fits and opens a part's panel. Screenshots go to ui/test-results/.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { expectAccessible, launchBrowser, shot, startTarget, unexpected } from "./harness.mjs";

let target;
let browser;
let page;
let runId;

before(async () => {
  target = await startTarget();
  if (!target.real) return;
  const res = await fetch(target.base + "/gate/check", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ project_root: target.projectRoot }),
  });
  runId = (await res.json()).run_id;
  browser = await launchBrowser();
  page = browser.page;
  await page.goto(target.base + "/");
  await page.evaluate((root) => localStorage.setItem("murdal.ui.project", JSON.stringify(root)), target.projectRoot);
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

const litRefs = () => page.locator(".sch-wrapper .symbol.lit").evaluateAll((gs) => gs.map((g) => g.getAttribute("data-ref")).sort());

// What each kind of finding of the example lights: its parts, its net's labels, or a note
// that the part is not in the design.
const KINDS = [
  { check: "COVERAGE_GAP", entity: "TH1", refs: ["TH1"] },
  { check: "COMPONENT_MISMATCH", entity: "U1", refs: ["U1"] },
  { check: "ORPHAN_FMEA", entity: "Q2", refs: [], note: "Q2 is not in the design" },
  { check: "SEVERITY_NO_CONTROL", entity: "F-002", refs: ["F1"], row: "FMEA row F-002" },
  { check: "SAFETY_NO_TEST", entity: "F-002", refs: ["F1"], row: "FMEA row F-002" },
  { check: "CONNECTIVITY_GAP", entity: "U3→R6", refs: ["R6", "U3"], net: "LED_PG" },
];

test("every kind of finding opens on the schematic with its part or net lit", { skip: !process.env.MURDAL_BIN }, async () => {
  for (const k of KINDS) {
    await page.goto(`${target.base}/findings?run=${runId}&check=${k.check}`);
    await page.locator(".findings-table .trow", { hasText: k.entity }).first().click();
    await page.locator(".detail").getByRole("link", { name: "Show on schematic" }).click();
    await page.getByRole("heading", { name: "Schematic", level: 1 }).waitFor();
    await page.locator(".sch-wrapper svg").waitFor();
    if (k.refs.length) await page.locator(".sch-wrapper .symbol.lit").first().waitFor();
    assert.deepEqual(await litRefs(), k.refs, k.check);
    if (k.note) await page.locator(".sch-target .warn-text", { hasText: k.note }).waitFor();
    if (k.row) await page.locator(".sch-target", { hasText: k.row }).waitFor();
    if (k.net) {
      const lit = await page.locator(".sch-wrapper .lit-net").evaluateAll((els) => els.map((e) => e.getAttribute("data-net")));
      assert.ok(lit.length >= 2, "both labels of the net are lit");
      assert.ok(lit.every((n) => n === k.net || n.endsWith("/" + k.net)), lit.join());
    }
    // The lit part is centred: its box's middle lies near the viewport's.
    if (k.refs.length) {
      const [box, view] = await Promise.all([
        page.locator(".sch-wrapper .lit-box").first().boundingBox(),
        page.locator(".sch-viewport").boundingBox(),
      ]);
      const mid = (b) => [b.x + b.width / 2, b.y + b.height / 2];
      const [bx, by] = mid(box);
      const [vx, vy] = mid(view);
      assert.ok(bx > view.x && bx < view.x + view.width && by > view.y && by < view.y + view.height, `${k.check}: lit part in view`);
      if (k.refs.length === 1) assert.ok(Math.abs(bx - vx) < 40 && Math.abs(by - vy) < 40, `${k.check}: centred`);
    }
    await shot(page, `schematic-${k.check.toLowerCase()}`);
  }
  assert.deepEqual(unexpected(browser.problems), []);
});

test("the drawing pans, zooms, fits and opens a part's panel", { skip: !process.env.MURDAL_BIN }, async () => {
  await page.goto(`${target.base}/schematic`);
  const viewport = page.locator(".sch-viewport");
  await page.locator(".sch-wrapper svg").waitFor();
  const transform = () => page.locator(".sch-wrapper").evaluate((w) => w.style.transform);
  const zoom = () => page.locator(".zoom-level").textContent();
  const fitted = await transform();

  await viewport.focus();
  for (const key of ["+", "ArrowLeft", "-", "0"]) {
    const before = await transform();
    await page.keyboard.press(key);
    await page.waitForFunction((b) => document.querySelector(".sch-wrapper").style.transform !== b, before);
  }
  assert.equal(await transform(), fitted, "0 fits the sheet again");

  // Drag pans by the distance dragged; the wheel zooms about the pointer.
  const box = await viewport.boundingBox();
  await page.mouse.move(box.x + 300, box.y + 300);
  await page.mouse.down();
  await page.mouse.move(box.x + 360, box.y + 340, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction((b) => document.querySelector(".sch-wrapper").style.transform !== b, fitted);
  const [dx, dy] = await page.locator(".sch-wrapper").evaluate((w) => {
    const m = new DOMMatrix(getComputedStyle(w).transform);
    return [m.e, m.f];
  });
  const [fx, fy] = fitted.match(/-?[\d.]+/g).map(Number);
  assert.ok(Math.abs(dx - fx - 60) < 1 && Math.abs(dy - fy - 40) < 1, `dragged by (${dx - fx}, ${dy - fy})`);
  const zoomBefore = await zoom();
  await page.mouse.wheel(0, -300);
  await page.waitForFunction((z) => document.querySelector(".zoom-level").textContent !== z, zoomBefore);
  // Pinch on a touchpad: a wheel with ctrl held.
  const zoomAfterWheel = await zoom();
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, 40);
  await page.keyboard.up("Control");
  await page.waitForFunction((z) => document.querySelector(".zoom-level").textContent !== z, zoomAfterWheel);

  await page.getByRole("button", { name: "Fit to sheet" }).click();
  await page.waitForFunction((f) => document.querySelector(".sch-wrapper").style.transform === f, fitted);

  // A click on a symbol opens its panel: value, footprint and its findings.
  await page.locator('.sch-wrapper .symbol[data-ref="TH1"] text').first().click();
  const panel = page.getByRole("complementary", { name: "Part TH1" });
  await panel.waitFor();
  await panel.locator("dd", { hasText: "NTC_10k" }).waitFor();
  await panel.locator(".sch-findings li", { hasText: "COVERAGE_GAP" }).waitFor();
  await shot(page, "schematic-panel");
  await expectAccessible(page, "schematic with a part's panel");
  await panel.getByRole("link", { name: "Open its findings" }).click();
  await page.getByRole("heading", { name: "Findings", level: 1 }).waitFor();
  assert.match(page.url(), /q=TH1/);
  assert.deepEqual(unexpected(browser.problems), []);
});

test("the Schematic view is accessible in the dark theme, in Japanese", { skip: !process.env.MURDAL_BIN }, async () => {
  const dark = await launchBrowser({ colorScheme: "dark", locale: "ja-JP" });
  try {
    await dark.page.goto(target.base + "/");
    await dark.page.evaluate((root) => localStorage.setItem("murdal.ui.project", JSON.stringify(root)), target.projectRoot);
    await dark.page.goto(`${target.base}/schematic?fmea=F-002&run=${runId}`);
    await dark.page.locator(".sch-wrapper .symbol.lit").first().waitFor();
    await dark.page.locator('.sch-wrapper .symbol[data-ref="F1"] text').first().click();
    await dark.page.getByRole("complementary", { name: "部品 F1" }).waitFor();
    // The findings made on the FMEA row that links the fuse are its findings too.
    await dark.page.locator(".sch-findings li", { hasText: "SAFETY_NO_TEST" }).waitFor();
    await expectAccessible(dark.page, "schematic, dark, ja");
    await shot(dark.page, "schematic-dark-ja");
    assert.deepEqual(unexpected(dark.problems), []);
  } finally {
    await dark.close();
  }
});
