// The review workflow in real Chromium: choose the project, run a check,
// waive the blocking findings, re-run to CONDITIONAL, record a sign-off, move
// the approval (reject with a rationale, rework, reopen), approve on the gate
// page, lock, comment on a finding, compare the two runs in History, withdraw
// a waiver and a comment, and switch to Japanese. A screenshot of every view goes to
// ui/test-results/.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { expectAccessible, launchBrowser, shot, startTarget } from "./harness.mjs";

let target;
let browser;
let page;
let failedLoads = 0;

const FAILED_LOAD = /Failed to load resource: the server responded with a status of/;

before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
  page = browser.page;
});

after(async () => {
  await browser?.close();
  await target?.stop();
});

/** Marks the next API failure as one the test provokes on purpose. */
function expectFailedLoad() {
  failedLoads++;
}

async function errorRows() {
  return page.locator(".findings-table .trow");
}

test("the review workflow, end to end", async () => {
  const { base, projectRoot } = target;

  // A first visit asks for a project; a wrong path is answered by the server.
  await page.goto(base + "/");
  await page.getByRole("heading", { name: "Choose a project folder" }).waitFor();
  const pathField = page.getByLabel("Project folder path");
  await pathField.fill(projectRoot + "-missing");
  expectFailedLoad();
  await page.getByRole("button", { name: "Open" }).click();
  await page.getByRole("alert").filter({ hasText: `Project root does not exist: ${projectRoot}-missing` }).waitFor();
  await shot(page, "00-welcome-error");

  await pathField.fill(projectRoot);
  await page.getByRole("button", { name: "Open" }).click();
  await page.getByRole("heading", { name: "Check", level: 1 }).waitFor();
  await page.locator(".server-up").waitFor();
  await page.locator("p.empty", { hasText: "No run with a kept gate verdict yet." }).waitFor();

  // First check, started from the keyboard: the blocking errors fail the gate.
  await page.locator("body").press("r");
  await page.locator(".verdict-large").waitFor();
  assert.equal(await page.locator(".verdict-large").textContent(), "FAIL");
  await page.locator(".reasons").waitFor();
  assert.match(await page.locator(".reasons h3").textContent(), /Blocking reasons \(\d+\)/);
  assert.match(await page.locator(".reasons li").first().textContent(), /unwaived error/);
  assert.match(await page.locator("tr.cond-fail").first().textContent(), /Unwaived errors/);
  assert.equal(await page.locator(".subscore").count(), 3);
  await expectAccessible(page, "the failed gate page");
  await shot(page, "01-check-fail");

  // Findings: only the errors, each waived from its row.
  await page.getByRole("navigation").getByRole("link", { name: "Findings" }).click();
  await page.locator(".findings-table .trow").first().waitFor();
  await page.locator(`.chip[data-facet="severity"][data-value="error"]`).click();
  const rows = await errorRows();
  const errorCount = await rows.count();
  assert.ok(errorCount >= 1, "the example has blocking findings");
  for (let i = 0; i < errorCount; i++) {
    await rows.nth(i).click();
    await page.locator(".detail").waitFor();
    await page.locator(".detail").getByRole("button", { name: "Waive…" }).click();
    const dialog = page.getByRole("dialog", { name: "Waive finding" });
    await dialog.getByLabel("Approved by").fill("Aiko Tanaka");
    if (i === 0) {
      // Without a rationale the server refuses; its detail shows in the form.
      expectFailedLoad();
      await dialog.getByRole("button", { name: "Create waiver" }).click();
      await dialog.getByRole("alert").filter({ hasText: "rationale is required (why is this violation acceptable?)" }).waitFor();
      await shot(page, "02-waive-error");
    }
    await dialog.getByLabel("Rationale").fill("Accepted for the EVT build; tracked in ECO-0147.");
    await dialog.getByRole("button", { name: "Create waiver" }).click();
    await dialog.waitFor({ state: "hidden" });
    // The run already checked keeps its verdict: the waiver applies from the next check.
    await page.locator(".toast", { hasText: "Run the check again to apply it." }).first().waitFor();
  }
  assert.equal(await page.locator(".findings-table .mark-waived").count(), 0);

  // A comment on a finding, by its finding key.
  await rows.first().click();
  const key = (await page.locator(".detail .copyable code").textContent()).trim();
  assert.match(key, /^[0-9a-f]{16}$/);
  await page.locator(".detail").getByRole("button", { name: "Comment…" }).click();
  const cdialog = page.getByRole("dialog", { name: "Comment on finding" });
  await cdialog.getByLabel("Author").fill("Aiko Tanaka");
  await cdialog.getByLabel("Comment", { exact: true }).fill("Thermistor row is planned for rev C — 次版で対応。");
  await cdialog.getByRole("button", { name: "Add comment" }).click();
  await cdialog.waitFor({ state: "hidden" });
  await page.locator(".detail .comment-list li").filter({ hasText: "次版で対応" }).waitFor();
  await shot(page, "03-findings");

  // Second check: every blocking finding is waived, so the gate is CONDITIONAL.
  await page.getByRole("navigation").getByRole("link", { name: "Check" }).click();
  await page.getByRole("button", { name: /Run check/ }).click();
  await page.locator(".verdict-large", { hasText: "CONDITIONAL" }).waitFor();
  await page.getByRole("heading", { name: "Human sign-off required" }).waitFor();
  await page.locator(".delta .d-persistent").waitFor();
  await page.locator(".trace li.applied", { hasText: "approval_state_resolution" }).waitFor();
  assert.match(await page.locator(".reasons li").first().textContent(), /waived by W-/);
  assert.match(await page.locator("tr.cond-fail", { hasText: "Sign-off state" }).textContent(), /Sign-off state\s*pending\s*approved\s*fail/);
  await shot(page, "04-check-conditional");

  // The gate applied the waivers to this run's findings.
  await page.locator(".verdict-side a.mono").click();
  await page.locator(`.chip[data-facet="severity"][data-value="error"]`).click();
  await page.locator(".findings-table .mark-waived").first().waitFor();
  assert.equal(await page.locator(".findings-table .mark-waived").count(), errorCount);
  await page.getByRole("navigation").getByRole("link", { name: "Check" }).click();

  // Sign it off.
  await page.getByRole("link", { name: "Sign off…" }).click();
  await page.getByRole("heading", { name: "Sign-offs", level: 1 }).waitFor();
  await page.getByLabel("Reviewer").fill("Kenji Sato");
  // A rejection is recorded only with a reason.
  await page.getByLabel("Reject").check();
  assert.equal(await page.getByRole("button", { name: "Record sign-off" }).isDisabled(), true, "no rejection without a rationale");
  await page.getByLabel("Rationale (required to reject)").waitFor();
  await page.getByLabel("Approve").check();
  await page.getByLabel("Rationale").fill("Waivers reviewed in the design review of 15 Dec.");
  await page.getByRole("button", { name: "Record sign-off" }).click();
  await page.locator(".kv dd", { hasText: "Kenji Sato" }).waitFor();
  await page.locator("table.grid tbody tr").first().waitFor();
  assert.match(await page.locator("table.grid tbody tr").first().textContent(), /approved/);
  await shot(page, "05-signoffs");

  // The diagram offers the moves from pending. A rejection needs a rationale;
  // then rework, and back to pending.
  const machine = page.locator(".signoff-top .approval-machine");
  assert.deepEqual(await machine.locator(".fsm-move").allTextContents(), ["Approve", "Reject", "Defer"]);
  await machine.getByRole("button", { name: "Reject" }).click();
  const move = page.getByRole("form", { name: /^Reject/ });
  await move.getByLabel("Reviewer").fill("Kenji Sato");
  assert.equal(await move.getByRole("button", { name: "Reject" }).isDisabled(), true, "no rejection without a rationale");
  await shot(page, "05-signoffs-reject");
  await expectAccessible(page, "the rejection form");
  await move.getByLabel("Rationale (required to reject)").fill("The thermistor row must be closed first.");
  await move.getByRole("button", { name: "Reject" }).click();
  await machine.locator(".fsm-node.current", { hasText: "rejected" }).waitFor();
  assert.deepEqual(await machine.locator(".fsm-move").allTextContents(), ["Rework"]);
  await machine.getByRole("button", { name: "Rework" }).click();
  await page.getByRole("form", { name: /^Rework/ }).getByRole("button", { name: "Rework" }).click();
  await machine.locator(".fsm-node.current", { hasText: "rework" }).waitFor();
  await machine.getByRole("button", { name: "Reopen" }).click();
  await page.getByRole("form", { name: /^Reopen/ }).getByRole("button", { name: "Reopen" }).click();
  await machine.locator(".fsm-node.current", { hasText: "pending" }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll(".view-signoffs table.grid tbody tr").length === 4);
  assert.match(await page.locator("table.grid tbody tr").first().textContent(), /deferred\s*pending\s*Kenji Sato/);

  // A new session opens on the latest run's gate page, from what the server kept.
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();
  await page.getByRole("navigation").getByRole("link", { name: "Check" }).click();
  await page.locator(".verdict-large", { hasText: "CONDITIONAL" }).waitFor();
  await page.locator("tr.cond-fail", { hasText: "Sign-off state" }).waitFor();

  // Approve on the gate page itself: it turns from CONDITIONAL to approved.
  const approval = page.locator(".approval");
  await approval.getByRole("button", { name: "Approve" }).click();
  const approve = page.getByRole("form", { name: /^Approve/ });
  assert.equal(await approve.getByLabel("Reviewer").inputValue(), "Kenji Sato", "the reviewer's name is remembered");
  assert.ok(await approve.getByLabel("Rationale").evaluate((el) => el === document.activeElement), "the reason is typed next");
  await approve.getByLabel("Rationale").fill("Waivers reviewed; EVT build released.");
  await approve.getByRole("button", { name: "Approve" }).click();
  await page.locator(".verdict-large", { hasText: "APPROVED" }).waitFor();
  await page.getByText("Signed off from CONDITIONAL").waitFor();
  assert.match(await page.locator("tr.cond-pass", { hasText: "Sign-off state" }).textContent(), /Sign-off state\s*approved\s*approved\s*pass/);
  await approval.locator(".state", { hasText: "approved" }).waitFor();
  await page.locator(".verdict-large").scrollIntoViewIfNeeded();
  await shot(page, "05-check-approved");
  await expectAccessible(page, "the approved gate page");

  // Lock it from the sign-offs: locked is final, so nothing can be recorded any more.
  await page.getByRole("link", { name: "Sign off…" }).click();
  await machine.locator(".fsm-node.current", { hasText: "approved" }).waitFor();
  assert.deepEqual(await machine.locator(".fsm-move").allTextContents(), ["Lock"]);
  await machine.getByRole("button", { name: "Lock" }).click();
  const lock = page.getByRole("form", { name: /^Lock/ });
  await lock.getByText("Locking is final").waitFor();
  await lock.getByRole("button", { name: "Lock" }).click();
  await machine.locator(".fsm-node.current", { hasText: "locked" }).waitFor();
  assert.equal(await machine.locator(".fsm-move").count(), 0, "no move leaves locked");
  await page.getByText("Locked: the approval is final.").waitFor();
  await page.getByRole("note").filter({ hasText: /^Locked by Kenji Sato on .+\. A locked approval is final/ }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Record sign-off" }).isDisabled(), true);
  assert.equal(await page.getByLabel("Reject").isDisabled(), true, "the record form is closed");
  await shot(page, "05-signoffs-locked");
  await expectAccessible(page, "the locked sign-offs");

  // History: two runs, compared; the gate's verdict beside the checker's.
  await page.getByRole("navigation").getByRole("link", { name: "History" }).click();
  await page.locator("table.runs tbody tr").nth(1).waitFor();
  assert.equal(await page.locator("table.runs tbody tr").count(), 2);
  await page.locator("table.runs tbody tr").first().locator(".verdict", { hasText: "CONDITIONAL" }).waitFor();
  assert.match(await page.locator("table.runs tbody tr").first().textContent(), /CONDITIONAL\s*locked/);
  // The activity feed names each move of the approval, newest first.
  const feed = page.locator(".activity");
  await feed.getByText("Sign-offs", { exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll(".activity .activity-item").length === 6);
  const moves = await feed.locator(".activity-item").allTextContents();
  const expected = ["approved, state locked", "approved, state approved", "deferred, state pending", "rejected, state rework", "rejected, state rejected", "approved, state pending"];
  expected.forEach((m, i) => assert.match(moves[i], new RegExp(`Kenji Sato.*Sign-off: ${m}`), moves[i]));
  await feed.scrollIntoViewIfNeeded();
  await shot(page, "06-history-activity");
  await expectAccessible(page, "history with the approval in the activity feed");
  await page.locator("table.runs tbody tr").nth(1).locator(".verdict", { hasText: "FAIL" }).first().waitFor();
  assert.equal(await page.locator(".chart-point").count(), 2);
  await shot(page, "06-history");
  await page.getByRole("button", { name: "Compare" }).click();
  await page.locator(".diff .tabs").waitFor();
  const persistentTab = page.getByRole("tab", { name: /persistent/ });
  assert.match(await persistentTab.textContent(), new RegExp(`=${await page.locator("table.runs tbody tr").first().locator("td.num").last().textContent()}`));
  await shot(page, "07-history-diff");
  await page.locator("table.runs tbody tr").first().getByRole("link").first().click();
  const artifact = page.getByRole("dialog", { name: /^Run run-/ });
  await artifact.getByText("SHA-256").waitFor();
  await shot(page, "08-history-artifact");
  // Back closes the artifact; reload keeps the route.
  await page.goBack();
  await artifact.waitFor({ state: "hidden" });
  await page.reload();
  await page.locator(".diff .tabs").waitFor();

  // Waivers: the created ones are listed; withdraw one.
  await page.getByRole("navigation").getByRole("link", { name: "Waivers" }).click();
  const wrows = page.locator("table.waivers tbody tr");
  await wrows.first().waitFor();
  assert.equal(await wrows.count(), errorCount);
  await shot(page, "09-waivers");
  await wrows.first().getByRole("button", { name: /Withdraw/ }).click();
  const rdialog = page.getByRole("dialog", { name: "Withdraw waiver" });
  await rdialog.getByLabel("Reason").fill("Superseded by the rev C FMEA row.");
  await rdialog.getByRole("button", { name: "Withdraw" }).click();
  await rdialog.waitFor({ state: "hidden" });
  await page.waitForFunction((n) => document.querySelectorAll("table.waivers tbody tr").length === n, errorCount - 1);

  // Comments: the finding's comment is listed under its key; withdraw it.
  await page.getByRole("navigation").getByRole("link", { name: "Comments" }).click();
  const card = page.locator(".comment-card", { hasText: key });
  await card.waitFor();
  await shot(page, "10-comments");
  await card.getByRole("button", { name: "Withdraw" }).click();
  await card.getByRole("button", { name: "Withdraw for good" }).click();
  await card.waitFor({ state: "detached" });

  // Japanese interface text, kept across a reload.
  await page.getByLabel("Language").selectOption("ja");
  await page.getByRole("navigation").getByRole("link", { name: "チェック" }).click();
  await page.locator(".verdict-large", { hasText: "承認済み" }).waitFor();
  await page.reload();
  await page.getByRole("heading", { name: "チェック", level: 1 }).waitFor();
  await shot(page, "11-check-ja");

  const failed = browser.problems.filter((p) => FAILED_LOAD.test(p));
  const others = browser.problems.filter((p) => !FAILED_LOAD.test(p));
  assert.deepEqual(others, [], "no console errors");
  assert.equal(failed.length, failedLoads, `only the provoked API failures: ${failed.join(" | ")}`);
});
