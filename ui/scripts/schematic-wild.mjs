// Every finding of real KiCad designs on the schematic, and how smoothly the largest sheet
// pans. For each design (a .tar.xz of ../shared/kicad_wild, unpacked into a scratch
// folder): the gate is checked with the example's FMEA workbook and the schematic as the
// BOM, then
//   - every finding is looked up as the Schematic view does: the sheet holding its part
//     (or reaching its net) is drawn and must carry the part's data-ref or the net's
//     data-net;
//   - one finding of each kind is opened in Chromium from its detail, and its part or net
//     must be lit;
//   - the largest sheet of all is panned by mouse drag while requestAnimationFrame samples
//     the frame times.
// Skips when ../shared/kicad_wild is absent. Needs MURDAL_BIN (a release build for timings)
// and `npm run build`.
//
//   MURDAL_BIN=build/release/murdal node scripts/schematic-wild.mjs [design ...]
import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { DIST, UI_DIR, launchBrowser } from "../tests/e2e/harness.mjs";

const REPO = resolve(UI_DIR, "..");
// Beside the repository, or beside the folder of its worktrees; MURDAL_KICAD_WILD names another.
const WILD =
  process.env.MURDAL_KICAD_WILD ??
  [resolve(REPO, "../shared/kicad_wild"), resolve(REPO, "../../shared/kicad_wild")].find((d) => existsSync(d)) ??
  resolve(REPO, "../shared/kicad_wild");
const DESIGNS = process.argv.slice(2).length ? process.argv.slice(2) : ["tillitis_tk1", "hackrf_one", "glasgow_revc3"];
const bin = process.env.MURDAL_BIN;
if (!existsSync(WILD)) {
  console.log(`skipped: ${WILD} is absent`);
  process.exit(0);
}
if (!bin) throw new Error("MURDAL_BIN must name a murdal binary");

const freePort = () =>
  new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

// The same rules as the view (src/logic/schematic.ts).
const same = (a, b) => a.toUpperCase() === b.toUpperCase();
const netMatches = (drawn, wanted) => !!drawn && !!wanted && (drawn === wanted || (!wanted.includes("/") && drawn.endsWith("/" + wanted)));
function targetOf(v) {
  const ev = v.evidence ?? {};
  if (v.check_id === "CONNECTIVITY_GAP") return { refs: [ev.from_ref, ev.to_ref].filter(Boolean), net: ev.net_name };
  if (v.entity_type === "fmea_row" || v.check_id === "SEVERITY_NO_CONTROL" || v.check_id === "SAFETY_NO_TEST")
    return { refs: [], fmeaId: ev.fmea_id || v.entity_id };
  return { refs: [v.entity_id] };
}
const attrs = (svg, name) => new Set([...svg.matchAll(new RegExp(` ${name}="([^"]*)"`, "g"))].map((m) => m[1].replace(/&amp;/g, "&").replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">")));

// The root sheet: the one no other sheet names as its file, preferring the board's name.
function rootSchematic(folder) {
  const sch = readdirSync(folder).filter((f) => f.endsWith(".kicad_sch")).sort();
  const named = new Set();
  for (const f of sch) {
    for (const m of readFileSync(join(folder, f), "utf8").matchAll(/\(property "(?:Sheet ?file|Fichier de feuille)" "([^"]+)"/g)) named.add(m[1]);
  }
  const roots = sch.filter((f) => !named.has(f));
  const board = readdirSync(folder).find((f) => f.endsWith(".kicad_pcb") || f.endsWith(".kicad_pro"));
  const stem = board?.replace(/\.kicad_(pcb|pro)$/, ".kicad_sch");
  return roots.find((f) => f === stem) ?? roots[0] ?? sch[0];
}

// The shallowest folder of the archive that holds a schematic.
function schematicFolder(top) {
  const queue = [top];
  while (queue.length) {
    const dir = queue.shift();
    const entries = readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name));
    if (entries.some((e) => e.isFile() && e.name.endsWith(".kicad_sch"))) return dir;
    for (const e of entries) if (e.isDirectory()) queue.push(join(dir, e.name));
  }
  return null;
}

async function withDesign(name, work) {
  const scratch = mkdtempSync(join(tmpdir(), "murdal-wild-"));
  try {
    execFileSync("tar", ["xJf", join(WILD, name + ".tar.xz"), "-C", scratch]);
    const folder = schematicFolder(scratch);
    if (!folder) {
      console.log(`${name}: no .kicad_sch in the archive, skipped`);
      return;
    }
    const root = rootSchematic(folder);
    copyFileSync(join(REPO, "examples/power-board/dfmea.xlsx"), join(folder, "dfmea.xlsx"));
    writeFileSync(join(folder, ".murdal.yml"), `version: "0.3"\ninputs:\n  bom: ${root}\n  fmea: dfmea.xlsx\n  netlist: ${root}\n`);
    const port = await freePort();
    const child = spawn(bin, ["serve", "--host", "127.0.0.1", "--port", String(port), "--static-dir", DIST], { stdio: "ignore" });
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 75; i++) {
      try {
        if ((await fetch(base + "/gate/health")).ok) break;
      } catch {
        await new Promise((ok) => setTimeout(ok, 200));
      }
    }
    try {
      return await work({ base, folder });
    } finally {
      child.kill();
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

const q = (params) => "?" + new URLSearchParams(params).toString();
const getJson = async (base, path) => {
  const r = await fetch(base + path);
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`);
  return r.json();
};

let failures = 0;
let largest = null;
const unread = [];
const browser = await launchBrowser();
const { page } = browser;
try {
  for (const name of DESIGNS) {
    await withDesign(name, async ({ base, folder }) => {
      const check = await fetch(base + "/gate/check", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ project_root: folder }) });
      const result = await check.json();
      if (!check.ok) {
        // A design the gate cannot read (an old format, a missing sheet) has no findings to show.
        console.log(`${name}: the check did not run: ${result.detail}`);
        unread.push(name);
        return;
      }
      const run = await getJson(base, `/gate/run/${result.run_id}` + q({ project_root: folder }));
      const { sheets } = await getJson(base, "/gate/schematic/sheets" + q({ project_root: folder }));
      const svgs = new Map();
      const svgOf = async (path) => {
        if (!svgs.has(path)) {
          const t0 = performance.now();
          const r = await fetch(base + "/gate/schematic/svg" + q({ project_root: folder, sheet: path }));
          const text = await r.text();
          const ms = performance.now() - t0;
          svgs.set(path, { refs: attrs(text, "data-ref"), nets: attrs(text, "data-net"), ms, bytes: text.length });
        }
        return svgs.get(path);
      };
      const rows = new Map();
      const kinds = new Map();
      let shown = 0;
      let notInDesign = 0;
      for (const v of run.violations ?? []) {
        const target = targetOf(v);
        if (target.fmeaId) {
          if (!rows.has(target.fmeaId)) rows.set(target.fmeaId, await getJson(base, "/gate/schematic/fmea_row" + q({ project_root: folder, fmea_id: target.fmeaId })));
          target.refs = rows.get(target.fmeaId).references;
        }
        const placed = target.refs.filter((r) => sheets.some((s) => s.references.some((x) => same(x, r))));
        const holds = (s) => placed.filter((r) => s.references.some((x) => same(x, r))).length;
        const reaches = (s) => !!target.net && s.nets.some((n) => netMatches(n, target.net));
        const sheet = [
          (s) => reaches(s) && placed.length > 0 && holds(s) === placed.length,
          (s) => reaches(s) && holds(s) > 0,
          (s) => placed.length > 0 && holds(s) === placed.length,
          (s) => holds(s) > 0,
          reaches,
        ].reduce((found, test) => found ?? sheets.find(test), undefined);
        if (!kinds.has(v.check_id)) kinds.set(v.check_id, { v, placed: !!sheet });
        if (!sheet) {
          // A part the FMEA names that no sheet places: the view says it is not in the design.
          notInDesign++;
          continue;
        }
        const drawn = await svgOf(sheet.path);
        const refOk = placed.length === 0 || placed.some((r) => [...drawn.refs].some((x) => same(x, r)));
        const netOk = !target.net || [...drawn.nets].some((n) => netMatches(n, target.net));
        if (refOk && netOk) shown++;
        else {
          failures++;
          if (failures < 20) console.log(`  NOT LIT ${name} ${v.check_id} ${v.entity_id} ${target.net ?? ""} on ${sheet.path}`);
        }
      }
      const counts = {};
      for (const v of run.violations ?? []) counts[v.check_id] = (counts[v.check_id] ?? 0) + 1;
      console.log(`${name}: ${sheets.length} sheet instances, ${run.violations?.length ?? 0} findings ${JSON.stringify(counts)}; ${shown} lit on their sheet, ${notInDesign} name a part not in the design`);
      for (const [path, d] of svgs) {
        if (!largest || d.bytes > largest.bytes) largest = { design: name, path, ...d };
      }
      const times = [...svgs.values()].map((d) => d.ms).sort((a, b) => a - b);
      console.log(`  sheet SVG answers: ${times.length}, slowest ${times.at(-1)?.toFixed(0)} ms`);

      // One finding of each kind, opened in the browser from its detail.
      await page.goto(base + "/");
      await page.evaluate((r) => localStorage.setItem("murdal.ui.project", JSON.stringify(r)), folder);
      for (const [kind, { v, placed }] of kinds) {
        // The finding's own address opens its detail.
        await page.goto(`${base}/findings` + q({ run: result.run_id, f: String(run.violations.indexOf(v)) }));
        await page.locator(".detail").getByRole("link", { name: "Show on schematic" }).click();
        await page.locator(".sch-wrapper svg").waitFor({ timeout: 60000 });
        const lit = await page.locator(".sch-wrapper .lit, .sch-wrapper .lit-net").count();
        const notes = await page.locator(".sch-target .warn-text").allTextContents();
        console.log(`  browser: ${kind} ${v.entity_id}: ${lit} elements lit${notes.length ? "; " + notes.join(" ") : ""}`);
        if (placed ? !lit : !notes.length) failures++;
        await page.screenshot({ path: join(UI_DIR, "test-results", `wild-${name}-${kind.toLowerCase()}.png`) });
      }

      // Frame times while panning this design's largest sheet.
      const big = [...svgs.entries()].sort((a, b) => b[1].bytes - a[1].bytes)[0];
      if (big) await panTimings(page, base, big[0], `${name} ${big[0]} (${(big[1].bytes / 1e6).toFixed(1)} MB of SVG)`);
    });
  }
} finally {
  await browser.close();
}
if (unread.length) console.log(`not checked (the gate refused them): ${unread.join(", ")}`);
if (largest) console.log(`largest sheet: ${largest.design} ${largest.path}, ${(largest.bytes / 1e6).toFixed(1)} MB of SVG, answered in ${largest.ms.toFixed(0)} ms`);
if (failures) {
  console.log(`${failures} finding(s) not lit`);
  process.exit(1);
}

async function panTimings(page, base, sheet, label) {
  await page.goto(`${base}/schematic` + q({ sheet }));
  await page.locator(".sch-wrapper svg").waitFor({ timeout: 60000 });
  await page.waitForTimeout(500);
  const box = await page.locator(".sch-viewport").boundingBox();
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__sampling) requestAnimationFrame(tick);
    };
    window.__sampling = true;
    requestAnimationFrame(tick);
  });
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  for (let i = 0; i < 240; i++) {
    const a = (i / 240) * Math.PI * 4;
    await page.mouse.move(cx + Math.cos(a) * 200, cy + Math.sin(a) * 120);
  }
  await page.mouse.up();
  report(await page.evaluate(() => {
    window.__sampling = false;
    return window.__frames.slice(2);
  }), `pan ${label}`);

  // Zooming in and out with the wheel over the middle of the sheet.
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__sampling) requestAnimationFrame(tick);
    };
    window.__sampling = true;
    requestAnimationFrame(tick);
  });
  for (let i = 0; i < 120; i++) await page.mouse.wheel(0, i < 60 ? -40 : 40);
  report(await page.evaluate(() => {
    window.__sampling = false;
    return window.__frames.slice(2);
  }), `zoom ${label}`);
}

function report(frames, what) {
  const sorted = [...frames].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  const fps = 1000 / (frames.reduce((a, b) => a + b, 0) / frames.length);
  const slow = frames.filter((f) => f > 1000 / 50).length;
  console.log(`  ${what}: ${frames.length} frames, ${fps.toFixed(1)} fps mean, median ${pct(0.5).toFixed(1)} ms, p95 ${pct(0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, ${slow} frames over 20 ms`);
}
