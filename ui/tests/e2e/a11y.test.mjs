// Every view, its dialogs and the welcome page pass axe-core (no serious or
// critical violation) in both themes and both languages, and following a
// navigation link puts focus on the new view's heading. The project gets two
// runs, a waiver, a sign-off and a comment first, so no view is empty.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiCall, expectAccessible, launchBrowser, shot, startTarget } from "./harness.mjs";

let target;

const call = (method, path, body) => apiCall(target, method, path, body);

before(async () => {
  target = await startTarget();
  const root = target.projectRoot;
  const q = (o) => "?" + new URLSearchParams(o).toString();
  await call("POST", "/gate/check", { project_root: root, compare_latest: true });
  const kept = await call("GET", "/gate/run/latest/verdict" + q({ project_root: root }));
  const blocking = kept.gate_verdict.blocking_reasons.filter((b) => b.code === "UNWAIVED_ERROR");
  for (const b of blocking) {
    await call(
      "POST",
      "/gate/waiver" + q({ project_root: root, check_id: b.check_id, entity: b.entity_id, approved_by: "Aiko Tanaka", rationale: "Accepted for the EVT build." }),
    );
  }
  const second = await call("POST", "/gate/check", { project_root: root, compare_latest: true });
  await call("POST", "/gate/signoff", { project_root: root, run_id: second.run_id, reviewer: "Kenji Sato", decision: "approved", rationale: "Reviewed." });
  await call("POST", "/gate/comment", { project_root: root, target_type: "run", target_id: second.run_id, author: "Aiko Tanaka", body: "Looks ready — 準備完了。", run_id: second.run_id });
});

after(async () => {
  await target?.stop();
});

const COMBOS = [
  { colorScheme: "light", lang: "en" },
  { colorScheme: "dark", lang: "en" },
  { colorScheme: "light", lang: "ja" },
  { colorScheme: "dark", lang: "ja" },
];

/** Follows a navigation link and checks that focus went to the view's heading. */
async function go(page, index) {
  await page.getByRole("navigation").getByRole("link").nth(index).click();
  const heading = page.locator("main h1");
  await heading.waitFor();
  await page.waitForFunction(() => document.activeElement === document.querySelector("main h1"));
}

for (const { colorScheme, lang } of COMBOS) {
  test(`accessible in ${colorScheme} theme, ${lang}`, async () => {
    const browser = await launchBrowser({ colorScheme, locale: lang === "ja" ? "ja-JP" : "en-GB" });
    const { page } = browser;
    const name = `a11y-${colorScheme}-${lang}`;
    try {
      await page.goto(target.base + "/");
      await page.locator("main h1").waitFor();
      await expectAccessible(page, `${name} welcome`);
      await page.locator(".welcome input").fill(target.projectRoot);
      await page.locator(".welcome button[type=submit]").click();

      // Check: the kept gate page of the latest run.
      await page.locator(".verdict-large").waitFor();
      await page.locator(".trace li").first().waitFor();
      await expectAccessible(page, `${name} check`);
      await page.locator(".project button[aria-expanded]").click();
      await page.locator(".topbar .chooser").waitFor();
      await expectAccessible(page, `${name} project chooser`);
      await page.keyboard.press("Escape");

      // Findings, with a row's detail and both of its dialogs.
      await go(page, 1);
      await page.locator(".findings-table .trow").first().click();
      await page.locator(".detail").waitFor();
      await expectAccessible(page, `${name} findings`);
      for (const button of [0, 1]) {
        await page.locator(".detail-head .btn").nth(button).click();
        await page.locator("dialog[open] form").waitFor();
        await expectAccessible(page, `${name} findings dialog ${button}`);
        await page.keyboard.press("Escape");
        await page.locator("dialog[open]").waitFor({ state: "detached" });
      }

      // A part's whole trace, reached from the finding's detail.
      const part = page.locator('.detail a[href^="/component"]').first();
      if (await part.count()) {
        await part.click();
        await page.waitForFunction(() => location.pathname === "/component" && document.activeElement === document.querySelector("main h1"));
        await page.locator("main section, main table").first().waitFor();
        await expectAccessible(page, `${name} component trace`);
      }

      // History, two runs compared, and a run's stored artifact.
      await go(page, 2);
      await page.locator("table.runs tbody tr").nth(1).waitFor();
      await page.locator(".chart-point").first().waitFor();
      await page.locator("button", { hasText: /Compare|比較/ }).first().click();
      await page.locator(".diff .tabs").waitFor();
      await expectAccessible(page, `${name} history`);
      await page.locator("table.runs tbody tr").first().getByRole("link").first().click();
      await page.locator("dialog[open] .artifact, dialog[open] table").first().waitFor();
      await expectAccessible(page, `${name} artifact dialog`);
      await page.keyboard.press("Escape");

      // Waivers and the withdraw dialog.
      await go(page, 3);
      await page.locator("table.waivers tbody tr").first().waitFor();
      await expectAccessible(page, `${name} waivers`);
      await page.locator("table.waivers tbody tr").first().getByRole("button").first().click();
      await page.locator("dialog[open] form").waitFor();
      await expectAccessible(page, `${name} withdraw dialog`);
      await page.keyboard.press("Escape");

      // Sign-offs of the signed run, and comments.
      await go(page, 4);
      await page.locator("table.grid tbody tr").first().waitFor();
      await expectAccessible(page, `${name} sign-offs`);
      await go(page, 5);
      await page.locator(".comment-card").first().waitFor();
      await expectAccessible(page, `${name} comments`);

      // The revision review's form.
      await go(page, 6);
      await page.locator("main form").first().waitFor();
      await expectAccessible(page, `${name} revision review`);

      // The schematic: the sheet tree and the drawing.
      await go(page, 7);
      await page.locator("main svg").first().waitFor();
      await expectAccessible(page, `${name} schematic`);

      // Back to Check: focus on its heading, then R re-runs and leaves no ring around the view.
      await go(page, 0);
      await page.locator(".verdict-large").waitFor();
      await page.keyboard.press("r");
      await page.locator(".progress").waitFor({ state: "detached" });
      await page.locator(".verdict-large").waitFor();
      const mainOutline = await page.locator("main").evaluate((m) => getComputedStyle(m).outlineStyle);
      assert.equal(mainOutline, "none");
      await expectAccessible(page, `${name} check after a re-run`);
      await shot(page, name);
      assert.deepEqual(browser.problems, [], "no console errors");
    } finally {
      await browser.close();
    }
  });
}
