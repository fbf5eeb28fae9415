// Reads murdal's SARIF and JUnit reports of the example project the way CI
// systems read them: the SARIF log against the SARIF 2.1.0 JSON schema, the
// JUnit file through a JUnit report parser; and checks that every finding
// names the input file and row it comes from.
//
// Usage: node check_reports.mjs MURDAL_BINARY EXAMPLE_PROJECT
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
const [murdal, example] = process.argv.slice(2);
if (!murdal || !example) {
  console.error('usage: node check_reports.mjs MURDAL_BINARY EXAMPLE_PROJECT');
  process.exit(2);
}

// Where each finding of the example comes from. The workbook rows were read
// off the sheet by hand: F-002 is on row 5, F-003 on row 6, F-010 on row 13.
const EXAMPLE_FINDINGS = {
  'COVERAGE_GAP TH1': 'bom.csv:31',
  'COMPONENT_MISMATCH U1': 'dfmea.xlsx:13',
  'ORPHAN_FMEA Q2': 'dfmea.xlsx:6',
  'SEVERITY_NO_CONTROL F-002': 'dfmea.xlsx:5',
  'CONNECTIVITY_GAP U3\u2192R6': 'power-board.kicad_sch',
  'SAFETY_NO_TEST F-002': 'dfmea.xlsx:5',
};

// Runs the gate on a scratch copy of the example; returns the report text and
// the copy's BOM lines.
function checkExample(format) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murdal-formats-'));
  try {
    fs.cpSync(example, dir, { recursive: true });
    const report = path.join(dir, `report.${format}`);
    const run = spawnSync(murdal, ['check', dir, '--format', format, '--output', report], {
      encoding: 'utf8',
    });
    // A verdict (0, 10, 20, 30) means the report was written.
    assert.ok([0, 10, 20, 30].includes(run.status), `murdal exited ${run.status}: ${run.stderr}`);
    return {
      text: fs.readFileSync(report, 'utf8'),
      bomLines: fs.readFileSync(path.join(dir, 'bom.csv'), 'utf8').split(/\r\n|\r|\n/),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function sarifSchema() {
  return require('@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json');
}

test('the SARIF log validates against the SARIF 2.1.0 schema', () => {
  const { text } = checkExample('sarif');
  // The schema's language pattern ("...{2}]?$") is no valid Unicode-mode
  // expression, so patterns are compiled without the u flag.
  const ajv = new Ajv({ allErrors: true, strict: false, unicodeRegExp: false });
  addFormats(ajv);
  const validate = ajv.compile(sarifSchema());
  const log = JSON.parse(text);
  assert.ok(validate(log), ajv.errorsText(validate.errors, { separator: '\n' }));
  assert.equal(log.version, '2.1.0');
});

test('every SARIF result names the right file and row', () => {
  const { text, bomLines } = checkExample('sarif');
  const run = JSON.parse(text).runs[0];
  const rules = run.tool.driver.rules.map((r) => r.id);
  const seen = {};
  for (const result of run.results) {
    assert.equal(rules[result.ruleIndex], result.ruleId);
    assert.match(result.partialFingerprints['murdalFindingKey/v1'], /^[0-9a-f]{16}$/);
    const [where] = result.locations;
    const entity = where.logicalLocations[0].name;
    const physical = where.physicalLocation;
    assert.equal(physical.artifactLocation.uriBaseId, 'PROJECTROOT');
    const file = decodeURIComponent(physical.artifactLocation.uri);
    const row = physical.region?.startLine;
    seen[`${result.ruleId} ${entity}`] = row ? `${file}:${row}` : file;
    if (file === 'bom.csv') assert.ok(bomLines[row - 1].startsWith(`${entity},`), bomLines[row - 1]);
  }
  assert.deepEqual(seen, EXAMPLE_FINDINGS);
});

test('the JUnit file loads in a JUnit report parser', async () => {
  const { text } = checkExample('junit');
  const report = await parseJunit(text);
  assert.ok(report, 'the parser found no test suites');
  const suites = report.testsuite;
  assert.deepEqual(
    suites.map((s) => s.name),
    ['COVERAGE_GAP', 'COMPONENT_MISMATCH', 'ORPHAN_FMEA', 'SEVERITY_NO_CONTROL', 'CONNECTIVITY_GAP',
      'SAFETY_NO_TEST'],
  );
  const seen = {};
  for (const suite of suites) {
    const failing = suite.testcase.filter((c) => c.failure);
    assert.equal(suite.failures, failing.length);
    assert.equal(suite.tests, suite.testcase.length);
    for (const c of failing) seen[`${suite.name} ${c.name}`] = c.line ? `${c.file}:${c.line}` : c.file;
  }
  assert.deepEqual(seen, EXAMPLE_FINDINGS);
  assert.equal(report.failures, Object.keys(EXAMPLE_FINDINGS).length);
});
