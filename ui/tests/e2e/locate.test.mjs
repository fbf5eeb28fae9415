// Where a finding is, in real Chromium against `murdal serve`: filter the
// findings by two facets, open a finding's detail and see its place in the
// inputs with the BOM line and FMEA row as they stand in the files, then waive
// and comment on two findings at once and see the next check apply the waivers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { expectAccessible, launchBrowser, shot, startTarget } from "./harness.mjs";

let target;
let browser;
let page;

before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
  page = browser.page;
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

const rows = () => page.locator(".findings-table .trow");
const chip = (facet, value) => page.locator(`.chip[data-facet="${facet}"][data-value="${value}"]`);

test("facets, a finding's place and records, bulk waive and comment", { skip: !process.env.MURDAL_BIN && "needs a murdal binary (MURDAL_BIN)" }, async () => {
  const { base, projectRoot } = target;
  await page.goto(base + "/");
  await page.getByLabel("Project folder path").fill(projectRoot);
  await page.getByRole("button", { name: "Open" }).click();
  await page.getByRole("heading", { name: "Check", level: 1 }).waitFor();
  await page.getByRole("button", { name: /Run check/ }).click();
  await page.locator(".verdict-large").waitFor();
  const firstRun = (await page.locator(".verdict-side a.mono").textContent()).trim();

  // A blocking reason names where its finding is and opens it.
  const place = page.locator(".reasons li .reason-place").first();
  assert.match(await place.textContent(), /^(bom\.csv:\d+|dfmea\.xlsx:\S+!\d+)$/);
  await shot(page, "19-check-reason-places");

  // Two checks of the check facet and one severity: alternatives within a facet, facets combined.
  await page.getByRole("navigation").getByRole("link", { name: "Findings" }).click();
  await rows().first().waitFor();
  const total = await rows().count();
  await chip("check", "COVERAGE_GAP").click();
  await chip("check", "COMPONENT_MISMATCH").click();
  const errors = Number(await chip("severity", "error").locator(".chip-count").textContent());
  await chip("severity", "error").click();
  await page.waitForFunction((n) => document.querySelectorAll(".findings-table .trow").length === n, errors);
  assert.ok(errors >= 2 && errors < total, `${errors} of ${total}`);
  for (const text of await rows().allTextContents()) assert.match(text, /^.*error(COVERAGE_GAP|COMPONENT_MISMATCH)/);
  assert.match(page.url(), /check=COVERAGE_GAP%2CCOMPONENT_MISMATCH|check=COVERAGE_GAP,COMPONENT_MISMATCH/);

  // The mismatch: where it is, its BOM line and FMEA row as written, the two texts side by side.
  await rows().filter({ hasText: "COMPONENT_MISMATCH" }).first().click();
  const detail = page.locator(".detail");
  const where = detail.locator(".where-list");
  await where.locator('li[data-input="bom"]', { hasText: "bom.csv" }).waitFor();
  assert.match(await where.locator('li[data-input="bom"]').textContent(), /bom\.csv\s*line \d+/);
  assert.match(await where.locator('li[data-input="fmea"]').textContent(), /dfmea\.xlsx\s*sheet \S+, row \d+/);
  const bomLine = detail.locator("table.source-line").first();
  await bomLine.waitFor();
  const value = await bomLine.locator("tr.hit", { has: page.locator("th", { hasText: /^Value$/ }) }).locator("td").textContent();
  const compare = detail.locator(".compare");
  assert.ok((await compare.locator(".compare-side").first().textContent()).includes(value), "the BOM value beside the FMEA item");
  assert.ok((await compare.locator("mark.word-diff").count()) > 0, "the differing words are marked");
  const ownRow = detail.locator("table.source-rows tr.own-row");
  await ownRow.waitFor();
  const fmeaRow = (await where.locator('li[data-input="fmea"]').textContent()).match(/row (\d+)/)[1];
  assert.equal((await ownRow.locator("td").first().textContent()).trim(), fmeaRow);
  await shot(page, "20-finding-where");
  await expectAccessible(page, "a finding's detail with its records");
  await detail.locator("table.source-rows").scrollIntoViewIfNeeded();
  await shot(page, "20-finding-where-rows");

  // Space chooses the selected finding, and again lets it go.
  await page.locator(".vrows").focus();
  await page.keyboard.press("Space");
  await page.locator(".bulk-bar", { hasText: "1 chosen" }).waitFor();
  await page.keyboard.press("Space");
  await page.locator(".bulk-bar").waitFor({ state: "detached" });

  // Bulk: choose the findings shown, waive them with one rationale, comment on them.
  await page.getByLabel("Choose every finding shown").check();
  await page.locator(".bulk-bar", { hasText: `${errors} chosen` }).waitFor();
  await page.getByRole("button", { name: "Waive chosen…" }).click();
  const wdialog = page.getByRole("dialog", { name: `Waive ${errors} findings` });
  await wdialog.getByLabel("Approved by").fill("Aiko Tanaka");
  await wdialog.getByLabel("Rationale").fill("Accepted for the EVT build; tracked in ECO-0147.");
  await shot(page, "21-bulk-waive");
  await expectAccessible(page, "the bulk waiver form");
  await wdialog.getByRole("button", { name: /^Create \d+ waivers$/ }).click();
  await wdialog.waitFor({ state: "hidden" });
  await page.locator(".toast", { hasText: "waivers created" }).first().waitFor();
  const waivers = await (await fetch(`${base}/gate/waivers?project_root=${encodeURIComponent(projectRoot)}`)).json();
  assert.equal(waivers.waivers.length, errors);

  await page.getByLabel("Choose every finding shown").check();
  await page.getByRole("button", { name: "Comment on chosen…" }).click();
  const cdialog = page.getByRole("dialog", { name: `Comment on ${errors} findings` });
  await cdialog.getByLabel("Author").fill("Aiko Tanaka");
  await cdialog.getByLabel("Comment", { exact: true }).fill("Reviewed together in the EVT review.");
  await cdialog.getByRole("button", { name: `Add ${errors} comments` }).click();
  await cdialog.waitFor({ state: "hidden" });
  await page.locator(".toast", { hasText: `${errors} comments added` }).first().waitFor();
  await detail.locator(".comment-list li", { hasText: "Reviewed together" }).waitFor();

  // The next check applies the waivers: the waived facet shows them, and they are not new.
  await page.getByRole("navigation").getByRole("link", { name: "Check" }).click();
  await page.getByRole("button", { name: /Run check/ }).click();
  // The gate page shows the first run until the second is recorded.
  await page.waitForFunction((first) => {
    const link = document.querySelector(".verdict-side a.mono");
    return link && link.textContent.trim() !== first;
  }, firstRun);
  await page.locator(".verdict-side a.mono").click();
  await chip("waived", "waived").click();
  await page.waitForFunction((n) => document.querySelectorAll(".findings-table .trow").length === n, errors);
  await chip("new", "seen").waitFor();
  assert.equal(await page.locator(".findings-table .mark-waived").count(), errors);
  await shot(page, "22-findings-waived-facet");
  await expectAccessible(page, "findings with a facet chosen");

  const others = browser.problems.filter((p) => !/Failed to load resource/.test(p));
  assert.deepEqual(others, [], "no console errors");
  assert.deepEqual(browser.problems, [], "no failed request");
});
