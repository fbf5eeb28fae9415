// What the interface tells besides the views themselves: a toast stays with
// the view it was raised in, a stopped server shows at the first request
// that gets no answer, the option the gate check does not apply says so, and
// Japanese text is set in a proportional font.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { expectAccessible, launchBrowser, startTarget } from "./harness.mjs";

let target;
let browser;
let page;

before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
  page = browser.page;
  await page.addInitScript((root) => localStorage.setItem("murdal.ui.project", JSON.stringify(root)), target.projectRoot);
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

test("a toast is dismissed when its view is left", async () => {
  await page.goto(target.base + "/check");
  await page.getByRole("button", { name: /Run check/ }).click();
  await page.locator(".verdict-large").waitFor();
  await page.getByRole("navigation").getByRole("link", { name: "Findings" }).click();
  await page.locator(".findings-table .trow").first().click();
  await page.locator(".detail").getByRole("button", { name: "Waive…" }).click();
  const dialog = page.getByRole("dialog", { name: "Waive finding" });
  await dialog.getByLabel("Approved by").fill("Aiko Tanaka");
  await dialog.getByLabel("Rationale").fill("Accepted for the EVT build.");
  await dialog.getByRole("button", { name: "Create waiver" }).click();
  const toast = page.locator(".toast");
  await toast.waitFor();
  await page.getByRole("navigation").getByRole("link", { name: "Check" }).click();
  await page.getByRole("heading", { name: "Check", level: 1 }).waitFor();
  assert.equal(await toast.count(), 0);
});

test("a stored run's digests and their copy buttons fit an 800 × 600 window", async () => {
  await page.setViewportSize({ width: 800, height: 600 });
  try {
    await page.goto(target.base + "/history");
    await page.locator("table.runs tbody tr").first().getByRole("link").first().click();
    const dialog = page.getByRole("dialog", { name: /^Run run-/ });
    await dialog.getByText("SHA-256").waitFor();
    const box = await dialog.boundingBox();
    const buttons = dialog.locator("table.grid").first().locator("tbody td:nth-child(3) button");
    assert.ok((await buttons.count()) > 0);
    for (const b of await buttons.all()) {
      const r = await b.boundingBox();
      assert.ok(r.x + r.width <= box.x + box.width, `copy button ends at ${r.x + r.width}, the dialog at ${box.x + box.width}`);
    }
    await page.keyboard.press("Escape");
  } finally {
    await page.setViewportSize({ width: 1100, height: 780 });
  }
});

test("the option the gate check does not apply says so beside it", async () => {
  await page.goto(target.base + "/check");
  const box = page.getByRole("checkbox", { name: "Fail on new errors" });
  const described = await box.getAttribute("aria-describedby");
  assert.match(await page.locator(`[id="${described}"]`).textContent(), /not applied/);
});

test("Japanese text is set in a proportional font", async (t) => {
  let fonts = "";
  try {
    fonts = execFileSync("fc-list", [":lang=ja", "family"], { encoding: "utf8" });
  } catch {
    // without fontconfig's tools, nothing is known about the fonts
  }
  if (!/IPAPGothic|Noto Sans CJK JP/.test(fonts)) return t.skip("no proportional Japanese font installed");
  await page.goto(target.base + "/check");
  await page.getByLabel("Language").selectOption("ja");
  await page.waitForFunction(() => document.documentElement.lang === "ja");
  // Small kana are narrower than full ones in a proportional face, as wide in a fixed one.
  const ratio = await page.evaluate(() => {
    const s = document.createElement("span");
    document.body.append(s);
    s.textContent = "アアアアアアアア";
    const full = s.getBoundingClientRect().width;
    s.textContent = "ッッッッッッッッ";
    const small = s.getBoundingClientRect().width;
    s.remove();
    return full / small;
  });
  await page.getByLabel("言語").selectOption("en");
  assert.ok(ratio > 1.05, `full to small kana width ${ratio}`);
});

test("opening a folder says what it lacks before a check", async (t) => {
  if (!target.real) return t.skip("needs murdal serve");
  // A folder without .murdal.yml: the note says what a check fails with, and the check does.
  const bare = join(dirname(target.projectRoot), "bare");
  mkdirSync(bare);
  await page.goto(target.base + "/check");
  await page.locator(".project button[aria-expanded]").click();
  await page.getByLabel("Project folder path").fill(bare);
  await page.getByRole("button", { name: "Open" }).click();
  const note = page.locator(".project-note", { hasText: "cannot be checked" });
  await note.waitFor();
  assert.match(await note.textContent(), /Config load failed: Config file not found: .*bare\/\.murdal\.yml.*murdal init/);
  await page.getByRole("button", { name: /Run check/ }).click();
  await page.locator("#check-error", { hasText: "Config file not found" }).waitFor();

  // Run records the manifest has lost: the note points to murdal repair.
  const damaged = join(dirname(target.projectRoot), "damaged");
  cpSync(target.projectRoot, damaged, { recursive: true });
  writeFileSync(join(damaged, ".murdal", "manifest.json"), "{}");
  await page.locator(".project button[aria-expanded]").click();
  await page.getByLabel("Project folder path").fill(damaged);
  await page.getByRole("button", { name: "Open" }).click();
  const damage = page.locator(".project-note", { hasText: "damaged" });
  await damage.waitFor();
  assert.match(await damage.textContent(), /indexes 0 runs of 1 run files.*murdal repair/);
  await expectAccessible(page, "a damaged project's note");
  browser.problems.length = 0;
});

test("a stopped server shows at the first request without an answer", async () => {
  // The page's clock stands still: no poll can be what notices.
  await page.clock.install();
  await page.goto(target.base + "/check");
  await page.locator(".server-up").waitFor();
  await target.stop();
  await page.getByRole("navigation").getByRole("link", { name: "Waivers" }).click();
  await page.locator(".server-down").waitFor();
  target = null;
});
