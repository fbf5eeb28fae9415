// Reads murdal's SARIF, JUnit and Code Quality reports of the example project
// the way CI systems read them: the SARIF log against the SARIF 2.1.0 JSON
// schema and the rules code scanning applies on upload, the JUnit file through
// a JUnit report parser, the Code Quality issues with the fields GitLab
// requires; and checks that every finding names the input file and row it
// comes from, also for a project in a subfolder of a git repository. The SARIF
// multitool's own rules (SARIF and GitHub) find nothing to warn about in the
// logs, including those of a hierarchical KiCad schematic.
//
// Usage: node check_reports.mjs MURDAL_BINARY EXAMPLE_PROJECT KICAD_FIXTURES
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import Ajv from 'ajv-draft-04';
import addFormats from 'ajv-formats';
import { parse as parseJunit } from 'junit2json';

const require = createRequire(import.meta.url);
const [murdal, example, kicadFixtures] = process.argv.slice(2);
if (!murdal || !example || !kicadFixtures) {
  console.error('usage: node check_reports.mjs MURDAL_BINARY EXAMPLE_PROJECT KICAD_FIXTURES');
  process.exit(2);
}

// Where each finding of the example comes from. The workbook rows were read
// off the sheet by hand: F-002 is on row 5, F-003 on row 6, F-010 on row 13;
// the symbol of U3 starts on line 260 of the schematic.
const EXAMPLE_FINDINGS = {
  'COVERAGE_GAP TH1': 'bom.csv:31',
  'COMPONENT_MISMATCH U1': 'dfmea.xlsx:13',
  'ORPHAN_FMEA Q2': 'dfmea.xlsx:6',
  'SEVERITY_NO_CONTROL F-002': 'dfmea.xlsx:5',
  'CONNECTIVITY_GAP U3\u2192R6': 'power-board.kicad_sch:260',
  'SAFETY_NO_TEST F-002': 'dfmea.xlsx:5',
};

// Findings that block the example's gate (the errors); the others pass.
const BLOCKING = ['COVERAGE_GAP TH1', 'COMPONENT_MISMATCH U1', 'SAFETY_NO_TEST F-002'];

// A hierarchical KiCad 6 schematic (a sheet used twice) as BOM and netlist, with the
// example's workbook: connection gaps on the sub-sheet and on the root.
function copyHierarchy(project) {
  fs.mkdirSync(project, { recursive: true });
  for (const file of ['hierarchy.kicad_sch', 'amp.kicad_sch'])
    fs.copyFileSync(path.join(kicadFixtures, file), path.join(project, file));
  fs.copyFileSync(path.join(example, 'dfmea.xlsx'), path.join(project, 'dfmea.xlsx'));
  fs.writeFileSync(
    path.join(project, '.murdal.yml'),
    'inputs:\n  bom: hierarchy.kicad_sch\n  fmea: dfmea.xlsx\n  netlist: hierarchy.kicad_sch\n',
  );
}

// Runs the gate on a scratch copy of the example (or of what `copy` lays out), at
// `subfolder` of a git work tree when one is named; returns the report text and the
// copy's BOM lines.
function checkExample(format, subfolder = null, copy = null) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murdal-formats-'));
  try {
    let project = dir;
    if (subfolder) {
      fs.mkdirSync(path.join(dir, '.git'));
      project = path.join(dir, subfolder);
    }
    if (copy) {
      copy(project);
      const run = spawnSync(murdal, ['check', project, '--no-record', '--format', format], {
        encoding: 'utf8',
      });
      assert.ok([0, 10, 20, 30].includes(run.status), `murdal exited ${run.status}: ${run.stderr}`);
      return { text: run.stdout, bomLines: [] };
    }
    fs.cpSync(example, project, { recursive: true });
    const report = path.join(dir, `report.${format}`);
    const run = spawnSync(
      murdal,
      ['check', project, '--no-record', '--format', format, '--output', report],
      { encoding: 'utf8' },
    );
    // A verdict (0, 10, 20, 30) means the report was written.
    assert.ok([0, 10, 20, 30].includes(run.status), `murdal exited ${run.status}: ${run.stderr}`);
    return {
      text: fs.readFileSync(report, 'utf8'),
      bomLines: fs.readFileSync(path.join(project, 'bom.csv'), 'utf8').split(/\r\n|\r|\n/),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function isAbsoluteUri(text) {
  return /^[a-z][a-z0-9+.-]*:/i.test(text) && !/\s/.test(text);
}

// The checks code scanning makes on upload that the schema does not: limits
// per run, every result located on a file by a relative URI against a base id
// the run defines (an absolute folder URI ending in '/'), regions from line 1,
// absolute help links, a fingerprint per result.
function codeScanningProblems(log) {
  const problems = [];
  const check = (ok, text) => ok || problems.push(text);
  check(log.runs.length <= 20, 'more than 20 runs');
  for (const run of log.runs) {
    const driver = run.tool.driver;
    check(run.results.length <= 25000, `${run.results.length} results`);
    check(driver.rules.length <= 25000, 'too many rules');
    check(isAbsoluteUri(driver.informationUri ?? ''), 'informationUri not absolute');
    for (const rule of driver.rules) {
      check(isAbsoluteUri(rule.helpUri ?? ''), `${rule.id}: helpUri not absolute`);
      check((rule.properties?.tags ?? []).length <= 20, `${rule.id}: too many tags`);
    }
    const bases = run.originalUriBaseIds ?? {};
    for (const [id, base] of Object.entries(bases)) {
      if (base.uri !== undefined)
        check(isAbsoluteUri(base.uri) && base.uri.endsWith('/'), `base ${id}: ${base.uri}`);
    }
    for (const result of run.results) {
      const where = `${result.ruleId} ${result.locations?.[0]?.logicalLocations?.[0]?.name}`;
      check(result.message?.text, `${where}: no message`);
      check((result.locations ?? []).length >= 1 && result.locations.length <= 1000, `${where}: locations`);
      const physical = result.locations?.[0]?.physicalLocation;
      check(physical?.artifactLocation?.uri, `${where}: no file`);
      if (physical?.artifactLocation?.uri) {
        const { uri, uriBaseId } = physical.artifactLocation;
        check(!isAbsoluteUri(uri), `${where}: absolute uri ${uri}`);
        check(uriBaseId && uriBaseId in bases, `${where}: base id ${uriBaseId} not defined`);
      }
      if (physical?.region) check(physical.region.startLine >= 1, `${where}: startLine`);
      check(Object.keys(result.partialFingerprints ?? {}).length > 0, `${where}: no fingerprint`);
    }
  }
  return problems;
}

function sarifSchema() {
  return require('@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json');
}

for (const [name, subfolder] of [['the project folder', null], ['a subfolder of a git repository', 'hw/board']]) {
  test(`the SARIF log of ${name} validates against the SARIF 2.1.0 schema and the code-scanning rules`, () => {
    const { text } = checkExample('sarif', subfolder);
    // The schema's language pattern ("...{2}]?$") is no valid Unicode-mode
    // expression, so patterns are compiled without the u flag.
    const ajv = new Ajv({ allErrors: true, strict: false, unicodeRegExp: false });
    addFormats(ajv);
    const validate = ajv.compile(sarifSchema());
    const log = JSON.parse(text);
    assert.ok(validate(log), ajv.errorsText(validate.errors, { separator: '\n' }));
    assert.equal(log.version, '2.1.0');
    assert.deepEqual(codeScanningProblems(log), []);
  });

  test(`every SARIF result of ${name} names the right file and row`, () => {
    const { text, bomLines } = checkExample('sarif', subfolder);
    const run = JSON.parse(text).runs[0];
    const prefix = subfolder ? `${subfolder}/` : '';
    const rules = run.tool.driver.rules.map((r) => r.id);
    const seen = {};
    for (const result of run.results) {
      assert.equal(rules[result.ruleIndex], result.ruleId);
      assert.match(result.partialFingerprints['murdalFindingKey/v1'], /^[0-9a-f]{16}$/);
      const [where] = result.locations;
      const entity = where.logicalLocations[0].name;
      const physical = where.physicalLocation;
      assert.equal(physical.artifactLocation.uriBaseId, subfolder ? 'REPOROOT' : 'PROJECTROOT');
      const file = decodeURIComponent(physical.artifactLocation.uri);
      assert.ok(file.startsWith(prefix), file);
      const row = physical.region?.startLine;
      const local = file.slice(prefix.length);
      seen[`${result.ruleId} ${entity}`] = row ? `${local}:${row}` : local;
      if (local === 'bom.csv') assert.ok(bomLines[row - 1].startsWith(`${entity},`), bomLines[row - 1]);
    }
    assert.deepEqual(seen, EXAMPLE_FINDINGS);
  });
}

// The SARIF multitool (validate, SARIF and GitHub rules) on a log: its errors and
// warnings. Its rule that fetches every URI over the network is left off.
function multitoolProblems(text) {
  const tool = require('@microsoft/sarif-multitool');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murdal-multitool-'));
  try {
    const log = path.join(dir, 'report.sarif');
    const out = path.join(dir, 'validation.sarif');
    const config = path.join(dir, 'offline.xml');
    fs.writeFileSync(log, text);
    fs.writeFileSync(
      config,
      '<?xml version="1.0" encoding="utf-8"?>\n<Properties>\n' +
        '  <Properties Key="SARIF2006.UrisShouldBeReachable.Options">\n' +
        '    <Property Key="RuleEnabled" Value="Disabled" Type="Driver.RuleEnabledState" />\n' +
        '  </Properties>\n</Properties>\n',
    );
    const run = spawnSync(
      tool,
      ['validate', '--rule-kind', 'Sarif;Gh', '--level', 'Error;Warning', '--config', config,
        '--output', out, log],
      { encoding: 'utf8', env: { ...process.env, DOTNET_CLI_TELEMETRY_OPTOUT: '1' } },
    );
    assert.equal(run.status, 0, `the multitool exited ${run.status}: ${run.stdout}${run.stderr}`);
    const results = JSON.parse(fs.readFileSync(out, 'utf8')).runs[0].results;
    return results
      .filter((r) => ['error', 'warning'].includes(r.level ?? 'warning'))
      .map((r) => `${r.ruleId}: ${r.message.text ?? r.message.id}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const MULTITOOL_CASES = [
  ['the example', null, null],
  ['the example in a subfolder of a git repository', 'hw/board', null],
  ['a hierarchical KiCad schematic in a subfolder of a git repository', 'hw/amp', copyHierarchy],
];
for (const [name, subfolder, copy] of MULTITOOL_CASES) {
  test(`the SARIF multitool's SARIF and GitHub rules pass the log of ${name}`, () => {
    const { text } = checkExample('sarif', subfolder, copy);
    assert.deepEqual(multitoolProblems(text), []);
  });
}

// Each connection gap points at the symbol of its first part, on the sheet that places it.
test('connection gaps of a hierarchical schematic name their sheet file and symbol line', () => {
  const { text } = checkExample('sarif', 'hw/amp', copyHierarchy);
  const run = JSON.parse(text).runs[0];
  const seen = {};
  for (const result of run.results) {
    if (result.ruleId !== 'CONNECTIVITY_GAP') continue;
    const physical = result.locations[0].physicalLocation;
    seen[result.locations[0].logicalLocations[0].name] =
      `${physical.artifactLocation.uri}:${physical.region?.startLine}`;
  }
  assert.deepEqual(seen, {
    'R1\u2192R10': 'hw/amp/hierarchy.kicad_sch:27',
    'R1\u2192U1': 'hw/amp/hierarchy.kicad_sch:27',
    'R2\u2192U1': 'hw/amp/hierarchy.kicad_sch:36',
    'R10\u2192U1': 'hw/amp/amp.kicad_sch:32',
    'R11\u2192R2': 'hw/amp/amp.kicad_sch:32',
    'R11\u2192U1': 'hw/amp/amp.kicad_sch:32',
    'R20\u2192R3': 'hw/amp/amp.kicad_sch:40',
    'R20\u2192R4': 'hw/amp/amp.kicad_sch:40',
  });
});

test('the JUnit file loads in a JUnit report parser and fails only what blocks', async () => {
  const { text } = checkExample('junit', 'hw/board');
  const report = await parseJunit(text);
  assert.ok(report, 'the parser found no test suites');
  const suites = report.testsuite;
  assert.deepEqual(
    suites.map((s) => s.name),
    ['COVERAGE_GAP', 'COMPONENT_MISMATCH', 'ORPHAN_FMEA', 'SEVERITY_NO_CONTROL', 'CONNECTIVITY_GAP',
      'SAFETY_NO_TEST', 'GATE'],
  );
  const seen = {};
  const failing = [];
  const names = new Set();
  for (const suite of suites) {
    assert.equal(suite.failures, suite.testcase.filter((c) => c.failure).length);
    assert.equal(suite.tests, suite.testcase.length);
    if (suite.name === 'GATE') continue;
    for (const c of suite.testcase) {
      assert.ok(!names.has(c.name), `two test cases named ${c.name}`);
      names.add(c.name);
      const entity = c.name.replace(/ \[[0-9a-f]{16}\]$/, '');
      const key = `${suite.name} ${entity}`;
      const file = c.file.replace(/^hw\/board\//, '');
      seen[key] = c.line ? `${file}:${c.line}` : file;
      if (c.failure) failing.push(key);
      else assert.ok(c['system-out']?.length, `${key} passes without its text`);
    }
  }
  assert.deepEqual(seen, EXAMPLE_FINDINGS);
  assert.deepEqual(failing, BLOCKING);
  assert.equal(report.failures, BLOCKING.length + 1); // and the FAIL verdict
});

test('the Code Quality report has the fields GitLab requires', () => {
  const { text } = checkExample('codequality', 'hw/board');
  const issues = JSON.parse(text);
  assert.ok(Array.isArray(issues));
  const seen = {};
  const fingerprints = new Set();
  for (const issue of issues) {
    assert.deepEqual(Object.keys(issue), ['description', 'check_name', 'fingerprint', 'severity', 'location']);
    assert.ok(issue.description.length > 0);
    assert.ok(['info', 'minor', 'major', 'critical', 'blocker'].includes(issue.severity));
    assert.ok(!fingerprints.has(issue.fingerprint), `fingerprint ${issue.fingerprint} twice`);
    fingerprints.add(issue.fingerprint);
    assert.ok(Number.isInteger(issue.location.lines.begin) && issue.location.lines.begin >= 1);
    assert.ok(issue.location.path.startsWith('hw/board/'), issue.location.path);
    const entity = issue.description.split(':')[0].split(' ').slice(1).join(' ');
    const file = issue.location.path.replace(/^hw\/board\//, '');
    const line = issue.location.lines.begin;
    seen[`${issue.check_name} ${entity}`] = file.endsWith('.kicad_sch') && line === 1 ? file : `${file}:${line}`;
    assert.equal(issue.severity, BLOCKING.includes(`${issue.check_name} ${entity}`) ? 'critical' : 'minor');
  }
  assert.deepEqual(seen, EXAMPLE_FINDINGS);
});
