// A run with 5,000 findings: the table keeps only the rows in view in the
// page, reaches the last row from the keyboard, and filters and sorts all
// of them. Also the dark theme, from the system setting.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, shot, startTarget } from "./harness.mjs";
import { syntheticFindings } from "./mock-server.mjs";

const COUNT = 5000;
let target;
let browser;

before(async () => {
  target = await startTarget({ findings: syntheticFindings(COUNT) });
  browser = await launchBrowser({ colorScheme: "dark", locale: "ja-JP" });
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

test("5,000 findings stay a small page", async () => {
  const { page } = browser;
  await page.goto(target.base + "/");
  await page.getByLabel("プロジェクトフォルダのパス").fill(target.projectRoot);
  await page.getByRole("button", { name: "開く" }).click();
  await page.getByRole("button", { name: /チェック実行/ }).click();
  await page.locator(".verdict-large").waitFor();

  await page.getByRole("navigation").getByRole("link", { name: "指摘事項" }).click();
  const rows = page.locator(".findings-table .trow");
  await rows.first().waitFor();
  assert.match(await page.locator(".count").textContent(), /5,000 件中 5,000 件/);
  assert.ok((await rows.count()) < 100, "only the rows in view are in the page");

  // Keyboard: End goes to the last finding and selects it.
  await rows.first().click();
  await page.keyboard.press("End");
  await page.locator(`.findings-table .trow[aria-rowindex="${COUNT}"].selected`).waitFor();
  assert.ok((await rows.count()) < 100);
  await shot(page, "12-findings-5000-dark-ja");

  // Search across all rows, then sort by entity, descending.
  await page.getByRole("searchbox").fill("r4999");
  await page.locator(".count", { hasText: /5,000 件中 1 件/ }).waitFor();
  await page.getByRole("searchbox").fill("");
  await page.getByRole("button", { name: "対象" }).click();
  await page.getByRole("button", { name: "対象" }).click();
  await page.locator(".findings-table .trow").first().getByText("R5000", { exact: true }).waitFor();

  // The filters live in the address: a reload keeps them.
  await page.locator(`.chip[data-facet="severity"][data-value="error"]`).click();
  await page.reload();
  await page.locator(".count", { hasText: /5,000 件中 715 件/ }).waitFor();

  // A second run: History compares the two, its counts grouped as everywhere else.
  await page.getByRole("navigation").getByRole("link", { name: "チェック" }).click();
  await page.getByRole("button", { name: /チェック実行/ }).click();
  await page.locator(".progress").waitFor({ state: "detached" });
  await page.getByRole("navigation").getByRole("link", { name: "履歴" }).click();
  await page.locator("table.runs tbody tr").nth(1).waitFor();
  await page.getByRole("button", { name: "比較" }).click();
  await page.getByRole("tab", { name: /=5,000/ }).waitFor();

  assert.deepEqual(browser.problems, [], "no console errors");
});
