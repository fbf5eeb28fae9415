/// <reference types="node" />
import { readFileSync } from "node:fs";
import { expect, test } from "vitest";
import { indexFindings, selectFindings } from "../../src/logic/findings";
import { JA_CHECK_IDS, JA_TRACE_STEP_IDS, findingAction, findingMessage, reasonMessage, traceDescription } from "../../src/logic/messages";

// The engine's table of checks and the code that writes the decision trace.
const source = (path: string) => readFileSync(new URL(`../../../src/${path}`, import.meta.url), "utf8");

test("every check of the engine and every step of its trace has a Japanese text", () => {
  const checks = [...source("models/checks.hpp").matchAll(/inline constexpr CheckInfo \w+\{\s*"(\w+)"/g)].map((m) => m[1]);
  expect(checks.length).toBeGreaterThan(0);
  expect([...JA_CHECK_IDS].sort()).toEqual([...checks].sort());
  const steps = new Set(
    ["verdict/composer.cpp", "services/service.cpp"].flatMap((f) => [...source(f).matchAll(/add_step\(\s*"(\w+)"/g)].map((m) => m[1])),
  );
  expect(steps.size).toBeGreaterThan(0);
  for (const step of steps) expect(JA_TRACE_STEP_IDS, step).toContain(step);
});

const finding = (check_id: string, entity_id: string, message: string, recommended_action: string, evidence?: Record<string, unknown>) => ({
  check_id,
  entity_id,
  message,
  recommended_action,
  evidence,
});

test.each([
  [
    finding("COVERAGE_GAP", "TH1", "BOM component TH1 (NTC_10k) has no linked DFMEA entry", "Add DFMEA entry for TH1 (NTC_10k)", { bom_value: "NTC_10k" }),
    "BOM 部品 TH1（NTC_10k）に対応する DFMEA 項目がありません",
    "TH1（NTC_10k）の DFMEA 項目を追加してください",
  ],
  [
    finding("COMPONENT_MISMATCH", "U1", "U1 — BOM: LM5164 (LM5164DDAR), FMEA item: Buck regulator", "Update FMEA rows for U1 to reflect LM5164", {
      bom_value: "LM5164",
      bom_part_number: "LM5164DDAR",
      fmea_item: "Buck regulator",
    }),
    "U1 — BOM: LM5164（LM5164DDAR）、FMEA 項目: Buck regulator（一致しません）",
    "U1 の FMEA 行を LM5164 に合わせて更新してください",
  ],
  [
    finding("SAFETY_NO_TEST", "FM-7", "Safety-relevant FMEA FM-7: Severity=9 but no detection control — requires verification test", "Add … FM-7", {
      severity: 9,
      failure_mode: "Short",
    }),
    "安全関連の FMEA FM-7: 重大度 9 ですが検出管理がありません — 検証試験が必要です",
    "安全関連項目 FM-7 に検出管理／検証試験を追加してください（故障モード: Short）",
  ],
  // A delta's finding carries no evidence: the message is read from its English form.
  [finding("CONNECTIVITY_GAP", "R1→U2", "R1→U2 (net: VIN) — FMEA effect chain does not cover this connection", ""), "R1→U2（ネット: VIN）— FMEA の影響連鎖がこの接続を扱っていません", ""],
  // Fields that do not fill the template, and checks without texts, stay as sent.
  [finding("ORPHAN_FMEA", "R9", "stored text", "stored action", {}), "stored text", "stored action"],
  // A row never mixes languages: the action lacks its failure mode, so both stay.
  [finding("SEVERITY_NO_CONTROL", "F-3", "stored text", "stored action", { severity: 8 }), "stored text", "stored action"],
  [finding("NEW_CHECK", "X", "stored text", "stored action", { a: 1 }), "stored text", "stored action"],
])("%# Japanese finding texts", (f, message, action) => {
  expect(findingMessage(f, "ja")).toBe(message);
  expect(findingAction(f, "ja")).toBe(action);
  expect(findingMessage(f, "en")).toBe(f.message);
  expect(findingAction(f, "en")).toBe(f.recommended_action);
});

test("blocking reasons and trace steps", () => {
  expect(reasonMessage({ code: "UNWAIVED_ERROR", check_id: "SAFETY_NO_TEST", message: "Safety-relevant FMEA …" }, "ja")).toBe("安全関連の FMEA 項目に検出管理がありません");
  expect(reasonMessage({ code: "SCORE_BELOW_THRESHOLD", check_id: "", message: "Score 34 below threshold 60" }, "ja")).toBe("スコア 34 が閾値 60 を下回っています");
  expect(reasonMessage({ code: "POLICY_VERSION_MISMATCH", check_id: "", message: "VERSION_MISMATCH: PASS → WARN" }, "ja")).toBe("VERSION_MISMATCH: PASS → WARN");
  expect(reasonMessage({ code: "SCORE_BELOW_THRESHOLD", check_id: "", message: "Score 34 below threshold 60" }, "en")).toBe("Score 34 below threshold 60");
  expect(traceDescription("waiver_application", "Apply active waivers to blocking violations", "ja")).toBe("有効なウェイバーをブロッキング違反に適用");
  expect(traceDescription("unknown_step", "As sent", "ja")).toBe("As sent");
  expect(traceDescription("waiver_application", "Apply active waivers to blocking violations", "en")).toBe("Apply active waivers to blocking violations");
});

test("a Japanese interface finds findings by the text it shows", () => {
  const list = [
    {
      ...finding("COVERAGE_GAP", "TH1", "BOM component TH1 (NTC_10k) has no linked DFMEA entry", "Add DFMEA entry for TH1 (NTC_10k)", { bom_value: "NTC_10k" }),
      severity: "error",
      entity_type: "component",
      issue_code: "no_fmea_coverage",
      location_hint: "",
      finding_key: "k1",
      evidence: { bom_value: "NTC_10k" },
    },
  ];
  const filter = { check: "", severity: "", text: "対応する dfmea" };
  const sort = { key: "severity" as const, dir: 1 as const };
  expect(selectFindings(list, indexFindings(list, "ja"), filter, sort)).toEqual([0]);
  expect(selectFindings(list, indexFindings(list, "en"), filter, sort)).toEqual([]);
  expect(selectFindings(list, indexFindings(list, "ja"), { ...filter, text: "linked dfmea" }, sort)).toEqual([0]);
});
