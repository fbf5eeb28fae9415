// Finding messages, recommended actions and decision-trace texts in the
// interface language. The server keeps and sends them in English; these
// templates rebuild the Japanese text from the finding's own fields (entity
// and evidence), so stored records never change. A finding whose fields do
// not fill its template is shown as sent.
import type { Lang } from "../i18n";

interface FindingFields {
  check_id: string;
  entity_id: string;
  message: string;
  recommended_action?: string;
  evidence?: Record<string, unknown>;
}

interface CheckTexts {
  /** What the check finds, for places that name a finding without its details. */
  title: string;
  message: string;
  action: string;
  /** The English message's shape, for findings sent without evidence (a delta's). */
  parse: [RegExp, string[]];
}

// {entity} is the finding's entity; every other name is an evidence field,
// and {pn} the BOM part number in brackets when there is one.
const JA_CHECKS: Record<string, CheckTexts> = {
  COVERAGE_GAP: {
    title: "BOM 部品に対応する DFMEA 項目がありません",
    message: "BOM 部品 {entity}（{bom_value}）に対応する DFMEA 項目がありません",
    action: "{entity}（{bom_value}）の DFMEA 項目を追加してください",
    parse: [/^BOM component .+ \((.*)\) has no linked DFMEA entry$/, ["bom_value"]],
  },
  COMPONENT_MISMATCH: {
    title: "BOM の値・品番が FMEA の項目記述と一致しません",
    message: "{entity} — BOM: {bom_value}{pn}、FMEA 項目: {fmea_item}（一致しません）",
    action: "{entity} の FMEA 行を {bom_value} に合わせて更新してください",
    parse: [/^.+ \u2014 BOM: (.*?)(?: \((.*)\))?, FMEA item: (.*)$/, ["bom_value", "bom_part_number", "fmea_item"]],
  },
  ORPHAN_FMEA: {
    title: "FMEA が BOM にない部品を参照しています",
    message: "FMEA {fmea_id} が部品 {entity} を参照していますが、BOM にありません",
    action: "FMEA 項目 {fmea_id} を削除または更新してください — 部品 {entity} は BOM にありません",
    parse: [/^FMEA references component .+ \(in (.+)\) but it is not in BOM$/, ["fmea_id"]],
  },
  SEVERITY_NO_CONTROL: {
    title: "重大度の高い項目に検出管理が指定されていません",
    message: "FMEA {entity}: 重大度 {severity} ですが検出管理が指定されていません",
    action: "{entity} に検出管理を追加してください（故障モード: {failure_mode}）",
    parse: [/^FMEA .+: Severity=(-?\d+) but no detection control specified$/, ["severity"]],
  },
  CONNECTIVITY_GAP: {
    title: "接続された部品の組が FMEA の影響連鎖に含まれていません",
    message: "{from_ref}→{to_ref}（ネット: {net_name}）— FMEA の影響連鎖がこの接続を扱っていません",
    action: "影響連鎖を確認してください: {from_ref} の出力 → {to_ref}（{net_name} 経由）",
    parse: [/^(.+)\u2192(.+) \(net: (.*)\) \u2014 FMEA effect chain does not cover this connection$/, ["from_ref", "to_ref", "net_name"]],
  },
  SAFETY_NO_TEST: {
    title: "安全関連の FMEA 項目に検出管理がありません",
    message: "安全関連の FMEA {entity}: 重大度 {severity} ですが検出管理がありません — 検証試験が必要です",
    action: "安全関連項目 {entity} に検出管理／検証試験を追加してください（故障モード: {failure_mode}）",
    parse: [/^Safety-relevant FMEA .+: Severity=(-?\d+) but no detection control \u2014 requires verification test$/, ["severity"]],
  },
};

const JA_TRACE_STEPS: Record<string, string> = {
  blocking_violations_check: "ブロッキング（ERROR 重大度）の違反を特定",
  waiver_application: "有効なウェイバーをブロッキング違反に適用",
  verdict_determination: "違反とウェイバーから判定を決定",
  policy_version_mismatch: "厳格なバージョン不一致ポリシーを適用",
  policy_fail_on_new_errors: "新規エラーで不合格とするポリシーを適用",
  approval_state_resolution: "サインオフ記録から承認状態を決定",
};

/** The check ids and trace steps that have Japanese texts. */
export const JA_CHECK_IDS = Object.keys(JA_CHECKS);
export const JA_TRACE_STEP_IDS = Object.keys(JA_TRACE_STEPS);

function text(v: unknown): string | undefined {
  if (v === null || v === undefined) return undefined;
  return typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : undefined;
}

function parsed(texts: CheckTexts, message: string): Record<string, unknown> {
  const [re, names] = texts.parse;
  const m = message.match(re);
  const out: Record<string, unknown> = {};
  if (m) names.forEach((n, i) => (out[n] = m[i + 1]));
  return out;
}

function fill(template: string, f: FindingFields, ev: Record<string, unknown>): string | undefined {
  let missing = false;
  const out = template.replace(/\{(\w+)\}/g, (_m, name: string) => {
    if (name === "entity") return f.entity_id;
    if (name === "pn") {
      const pn = text(ev.bom_part_number);
      return pn ? `（${pn}）` : "";
    }
    const value = text(ev[name]);
    if (value === undefined) missing = true;
    return value ?? "";
  });
  return missing ? undefined : out;
}

// Both texts of a finding in Japanese, or neither: a row never mixes languages.
function japanese(f: FindingFields): { message: string; action: string } | undefined {
  const texts = JA_CHECKS[f.check_id];
  if (!texts) return undefined;
  const evidence = f.evidence ?? parsed(texts, f.message);
  const message = fill(texts.message, f, evidence);
  const action = f.recommended_action ? fill(texts.action, f, evidence) : "";
  return message !== undefined && action !== undefined ? { message, action } : undefined;
}

export function findingMessage(f: FindingFields, lang: Lang): string {
  return (lang === "ja" ? japanese(f)?.message : undefined) ?? f.message;
}

export function findingAction(f: FindingFields, lang: Lang): string {
  return (lang === "ja" ? japanese(f)?.action : undefined) ?? f.recommended_action ?? "";
}

/** A finding named by check and entity only, as a blocking reason names it. */
export function checkTitle(checkId: string, lang: Lang): string | undefined {
  return lang === "ja" ? JA_CHECKS[checkId]?.title : undefined;
}

// The gate's own reasons, with the numbers they carry.
const JA_REASONS: [RegExp, (m: RegExpMatchArray) => string][] = [
  [/^Score (\d+) below threshold (\d+)$/, (m) => `スコア ${m[1]} が閾値 ${m[2]} を下回っています`],
  [/^(\d+) finding\(s\) of fail_on check (\S+)$/, (m) => `fail_on のチェック ${m[2]} の指摘が ${m[1]} 件あります`],
  [/^Checker verdict FAIL with score (\d+) not below threshold (\d+)$/, (m) => `チェッカー判定 FAIL（スコア ${m[1]} は閾値 ${m[2]} 以上）`],
  [/^FAIL_ON_NEW_ERRORS: (\d+) new error-severity finding\(s\) detected in delta$/, (m) => `FAIL_ON_NEW_ERRORS: 差分に新規のエラー重大度の指摘が ${m[1]} 件あります`],
];

/** A blocking reason: a finding's carries the stored message, shown as its check's title. */
export function reasonMessage(r: { code: string; check_id: string; message: string }, lang: Lang): string {
  if (lang !== "ja") return r.message;
  if (r.code === "UNWAIVED_ERROR" || r.code === "WAIVED_ERROR") return checkTitle(r.check_id, lang) ?? r.message;
  for (const [re, render] of JA_REASONS) {
    const m = r.message.match(re);
    if (m) return render(m);
  }
  return r.message;
}

export function traceDescription(step: string, description: string, lang: Lang): string {
  return (lang === "ja" ? JA_TRACE_STEPS[step] : undefined) ?? description;
}
