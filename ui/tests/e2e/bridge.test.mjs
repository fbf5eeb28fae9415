// Inside the desktop window the launcher exposes window.murdal with native
// dialogs; the project chooser then offers the folder dialog instead of a
// path field, and a cancelled dialog (null) changes nothing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, shot, startTarget } from "./harness.mjs";

let target;
let browser;

before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

test("the folder dialog of the desktop window chooses the project", async () => {
  const { page } = browser;
  await page.addInitScript((root) => {
    const answers = [null, root];
    window.murdal = {
      browse_project_folder: () => Promise.resolve(answers.shift() ?? null),
      browse_fmea_file: () => Promise.resolve(null),
      browse_bom_file: () => Promise.resolve(null),
    };
  }, target.projectRoot);
  await page.goto(target.base + "/history");
  assert.equal(await page.getByLabel("Project folder path").count(), 0, "no path field in the app");
  const browse = page.getByRole("button", { name: "Choose folder…" });
  await browse.click(); // cancelled
  await page.getByRole("heading", { name: "Choose a project folder" }).waitFor();
  await browse.click();
  await page.getByRole("heading", { name: "History", level: 1 }).waitFor();
  assert.equal(await page.locator(".project-path").textContent(), target.projectRoot);
  await page.getByText("No runs recorded yet. Run a check first.").waitFor();
  await shot(page, "13-history-empty-app");
  assert.deepEqual(browser.problems, []);
});
