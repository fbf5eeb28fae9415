// The revision review in the interface: the four files of two revisions kept
// in the project folder, the decision, the rule results and the changes with
// the fields that changed; a file outside the folder is refused with the
// server's reason. Accessible in both themes.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { cpSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expectAccessible, launchBrowser, shot, startTarget, openProject } from "./harness.mjs";

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
let target;

before(async () => {
  target = await startTarget();
  cpSync(join(REPO, "examples", "power-board-rev-b"), join(target.projectRoot, "rev-b"), { recursive: true });
});

after(async () => {
  await target?.stop();
});

async function fill(page, paths) {
  for (const [label, path] of Object.entries(paths)) await page.getByLabel(label, { exact: true }).fill(path);
}

for (const colorScheme of ["light", "dark"]) {
  test(`revision review of two revisions, ${colorScheme} theme`, async (t) => {
    if (!target.real) return t.skip("the review needs the real server (MURDAL_BIN)");
    const browser = await launchBrowser({ colorScheme });
    const { page } = browser;
    try {
      await openProject(page, target);
      await page.getByRole("navigation").getByRole("link", { name: "Revision review" }).click();
      await page.getByRole("heading", { name: "Revision review", level: 1 }).waitFor();

      await fill(page, { "Old BOM": "bom.csv", "New BOM": "rev-b/bom.csv", "Old FMEA workbook": "dfmea.xlsx", "New FMEA workbook": "rev-b/dfmea.xlsx" });
      await page.getByRole("button", { name: "Review the changes" }).click();
      await page.locator(".review-decision .verdict-large").waitFor();
      assert.equal(await page.locator(".review-decision .verdict-large").textContent(), "FAIL");
      const errors = page.locator(".review-rules").first();
      await errors.getByText("New component U99 is not covered by any FMEA row").waitFor();

      // The part added, the part removed, and the changed part number of F1, old against new.
      const added = page.locator(".review-group", { has: page.getByRole("heading", { name: /^Parts added/ }) });
      await added.getByRole("cell", { name: "U99", exact: true }).waitFor();
      const changed = page.locator(".review-group", { has: page.getByRole("heading", { name: /^Parts changed/ }) });
      const f1 = changed.getByRole("row", { name: /F1/ });
      assert.match(await f1.textContent(), /part_number.*0451002\.MRL.*0451002\.MRL-Q1/);
      const rows = page.locator(".review-group", { has: page.getByRole("heading", { name: /^FMEA rows changed/ }) });
      assert.match(await rows.getByRole("row", { name: /F-001/ }).textContent(), /severity\s*6\s*8/);
      // The paths stay in the address, so the review can be shared and reloaded.
      assert.match(page.url(), /nb=rev-b%2Fbom\.csv/);
      await expectAccessible(page, `review ${colorScheme}`);
      await shot(page, `review-${colorScheme}`);

      // A file outside the project folder: the server's reason, nothing judged.
      await fill(page, { "Old BOM": join(REPO, "examples", "power-board", "bom.csv") });
      await page.getByRole("button", { name: "Review the changes" }).click();
      await page.getByRole("alert").filter({ hasText: "outside" }).waitFor();
    } finally {
      await browser.close();
    }
  });
}
