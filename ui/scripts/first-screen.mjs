// Measures how soon the first screen shows: first contentful paint and the
// moment the Check view's run bar is in the page, over a few fresh loads
// against the mock API. Run `npm run build` first.
import { launchBrowser, startTarget } from "../tests/e2e/harness.mjs";

const LOADS = 7;
const target = await startTarget();
const browser = await launchBrowser();
const { page } = browser;
try {
  await page.goto(target.base + "/");
  await page.evaluate((root) => localStorage.setItem("murdal.ui.project", JSON.stringify(root)), target.projectRoot);
  const fcp = [];
  const ready = [];
  for (let i = 0; i < LOADS; i++) {
    await page.goto(target.base + "/check?fresh=" + i);
    await page.locator(".run-bar").waitFor();
    const t = await page.evaluate(() => ({
      fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      ready: performance.now(),
    }));
    fcp.push(t.fcp);
    ready.push(t.ready);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`first contentful paint: median ${median(fcp).toFixed(0)} ms over ${LOADS} loads`);
  console.log(`check view ready (upper bound): median ${median(ready).toFixed(0)} ms`);
} finally {
  await browser.close();
  await target.stop();
}
