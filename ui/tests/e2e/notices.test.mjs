// What the interface tells besides the views themselves: a toast stays with
// the view it was raised in, a stopped server shows at the first request
// that gets no answer, the option the gate check does not apply says so, and
// Japanese text is set in a proportional font.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { launchBrowser, startTarget } from "./harness.mjs";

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
