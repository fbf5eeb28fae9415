// Filtering and sorting of a run's findings; pure so that 5,000 rows are
// cheap to re-derive on every keystroke and easy to test.
import type { Lang } from "../i18n";
import type { FindingLocation, Violation } from "../types";
import { findingAction, findingMessage } from "./messages";

export type SortKey = "severity" | "check_id" | "entity_id" | "message" | "recommended_action";
export interface SortSpec {
  key: SortKey;
  dir: 1 | -1;
}

export interface FindingFilter {
  check: string; // "" = all checks
  severity: string; // "" = all, "error", "warning"
  text: string;
}

export const EMPTY_FILTER: FindingFilter = { check: "", severity: "", text: "" };

/** Errors before warnings; anything else after both. */
export function severityRank(severity: string): number {
  if (severity === "error") return 0;
  if (severity === "warning") return 1;
  return 2;
}

const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

function compareBy(key: SortKey, a: Violation, b: Violation): number {
  if (key === "severity") return severityRank(a.severity) - severityRank(b.severity);
  return collator.compare(String(a[key] ?? ""), String(b[key] ?? ""));
}

/** Folds case and width so that a Japanese or mixed-case query finds its text. */
export function fold(s: string): string {
  return s.normalize("NFKC").toLowerCase();
}

function searchable(v: Violation, lang: Lang): string {
  let ev = "";
  try {
    ev = JSON.stringify(v.evidence ?? {});
  } catch {
    ev = "";
  }
  const parts = [v.check_id, v.severity, v.entity_id, v.message, v.recommended_action, v.finding_key, v.issue_code, ev];
  // What the table shows in another language is found as well as what was stored.
  if (lang !== "en") parts.push(findingMessage(v, lang), findingAction(v, lang));
  return fold(parts.join("\u0000"));
}

/** Precomputes the search text of each finding once per run. */
export function indexFindings(list: Violation[], lang: Lang = "en"): string[] {
  return list.map((v) => searchable(v, lang));
}

/** Returns the indices of the findings that pass the filter, in sorted order. */
export function selectFindings(list: Violation[], index: string[], filter: FindingFilter, sort: SortSpec): number[] {
  const facets = { ...NO_FACETS, check: filter.check ? [filter.check] : [], severity: filter.severity ? [filter.severity] : [] };
  return selectFaceted(list, index, facets, filter.text, sort, { waived: () => false });
}

/** Distinct check ids, sorted, for the check filter. */
export function checkIds(list: Violation[]): string[] {
  return [...new Set(list.map((v) => v.check_id))].sort();
}

export function countBySeverity(list: Violation[]): { error: number; warning: number } {
  let error = 0;
  let warning = 0;
  for (const v of list) {
    if (v.severity === "error") error++;
    else warning++;
  }
  return { error, warning };
}

// ---- facets: check, severity, waived, new; several values of one facet are
// alternatives, facets combine ----

export type FacetId = "check" | "severity" | "waived" | "new";
export const FACETS: FacetId[] = ["check", "severity", "waived", "new"];
/** The chosen values of each facet; none chosen lets every finding through. */
export type Facets = Record<FacetId, string[]>;
export const NO_FACETS: Facets = { check: [], severity: [], waived: [], new: [] };

/** What the run's gate verdict and its comparison say of a finding. */
export interface Marks {
  waived(v: Violation): boolean;
  /** Undefined when the run was compared with nothing. */
  isNew?: (v: Violation) => boolean;
}

export function facetValue(facet: FacetId, v: Violation, marks: Marks): string {
  switch (facet) {
    case "check":
      return v.check_id;
    case "severity":
      return v.severity;
    case "waived":
      return marks.waived(v) ? "waived" : "unwaived";
    case "new":
      return marks.isNew ? (marks.isNew(v) ? "new" : "seen") : "";
  }
}

function matchesText(hay: string, terms: string[]): boolean {
  return terms.every((t) => hay.includes(t));
}

function searchTerms(text: string): string[] {
  return fold(text).split(/\s+/).filter(Boolean);
}

/** The facets a finding fails, as a bit set over FACETS. */
function failedFacets(v: Violation, facets: Facets, marks: Marks): number {
  let failed = 0;
  FACETS.forEach((f, bit) => {
    const chosen = facets[f];
    if (chosen.length && !chosen.includes(facetValue(f, v, marks))) failed |= 1 << bit;
  });
  return failed;
}

function sortRows(list: Violation[], rows: number[], sort: SortSpec): number[] {
  // Ties keep the stored order, so the table is stable between sorts.
  return rows.sort((a, b) => {
    const c = compareBy(sort.key, list[a], list[b]) * sort.dir;
    if (c) return c;
    if (sort.key !== "severity") {
      const s = severityRank(list[a].severity) - severityRank(list[b].severity);
      if (s) return s;
    }
    return a - b;
  });
}

/** The indices of the findings that pass the text and every facet, in sorted order. */
export function selectFaceted(list: Violation[], index: string[], facets: Facets, text: string, sort: SortSpec, marks: Marks): number[] {
  const terms = searchTerms(text);
  const out: number[] = [];
  for (let i = 0; i < list.length; i++) {
    if (terms.length && !matchesText(index[i], terms)) continue;
    if (failedFacets(list[i], facets, marks) === 0) out.push(i);
  }
  return sortRows(list, out, sort);
}

/**
 * For each facet, how many findings each of its values would show: the text
 * and the other facets applied, the facet's own choice not, so choosing a
 * second value shows how many it adds.
 */
export function facetCounts(list: Violation[], index: string[], facets: Facets, text: string, marks: Marks): Record<FacetId, Map<string, number>> {
  const counts = { check: new Map(), severity: new Map(), waived: new Map(), new: new Map() } as Record<FacetId, Map<string, number>>;
  const terms = searchTerms(text);
  const bump = (f: FacetId, v: Violation) => {
    const value = facetValue(f, v, marks);
    if (value) counts[f].set(value, (counts[f].get(value) ?? 0) + 1);
  };
  for (let i = 0; i < list.length; i++) {
    if (terms.length && !matchesText(index[i], terms)) continue;
    const v = list[i];
    const failed = failedFacets(v, facets, marks);
    FACETS.forEach((f, bit) => {
      // Counted under a facet when no other facet refuses the finding.
      if ((failed & ~(1 << bit)) === 0) bump(f, v);
    });
  }
  return counts;
}

/** Facets from the address: comma-separated values per facet. */
export function parseFacets(params: URLSearchParams): Facets {
  const out = { ...NO_FACETS };
  for (const f of FACETS) out[f] = (params.get(f) ?? "").split(",").filter(Boolean);
  return out;
}

export function toggled(values: string[], value: string): string[] {
  return values.includes(value) ? values.filter((x) => x !== value) : [...values, value];
}

// ---- what a finding points to in the inputs ----

/** The records to fetch for a finding's detail: its component(s) and its FMEA row. */
export function sourceQueries(v: Violation): { reference?: string; fmea_id?: string }[] {
  const ev = v.evidence ?? {};
  const text = (k: string) => (typeof ev[k] === "string" ? (ev[k] as string) : undefined);
  if (v.entity_type === "connection") {
    return [text("from_ref"), text("to_ref")].filter((r): r is string => !!r).map((reference) => ({ reference }));
  }
  if (v.check_id === "SEVERITY_NO_CONTROL" || v.check_id === "SAFETY_NO_TEST") return [{ fmea_id: v.entity_id }];
  return [{ reference: v.entity_id, fmea_id: text("fmea_id") }];
}

export interface Word {
  text: string;
  same: boolean;
}

function words(s: string): string[] {
  return s.split(/\s+/).filter(Boolean);
}

/**
 * Two texts word by word, each word marked as shared with the other text or
 * not (the longest common run of words, letter case and width aside).
 */
export function wordDiff(a: string, b: string): { left: Word[]; right: Word[] } {
  const x = words(a);
  const y = words(b);
  const fx = x.map(fold);
  const fy = y.map(fold);
  // Longest common subsequence table, from the ends.
  const n = x.length;
  const m = y.length;
  const lcs: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--) lcs[i][j] = fx[i] === fy[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const left = x.map((text) => ({ text, same: false }));
  const right = y.map((text) => ({ text, same: false }));
  for (let i = 0, j = 0; i < n && j < m; ) {
    if (fx[i] === fy[j]) {
      left[i++].same = true;
      right[j++].same = true;
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) i++;
    else j++;
  }
  return { left, right };
}

/** The waivers a set of findings needs: one per check and entity, as waivers match. */
export function waiverTargets(list: Violation[], chosen: Iterable<number>): { check_id: string; entity_id: string }[] {
  const seen = new Set<string>();
  const out: { check_id: string; entity_id: string }[] = [];
  for (const i of chosen) {
    const v = list[i];
    if (!v) continue;
    const key = v.check_id + "\u0000" + v.entity_id;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ check_id: v.check_id, entity_id: v.entity_id });
  }
  return out;
}

/** The finding keys a comment on a set of findings goes to, each once. */
export function commentTargets(list: Violation[], chosen: Iterable<number>): string[] {
  const out = new Set<string>();
  for (const i of chosen) if (list[i]?.finding_key) out.add(list[i].finding_key);
  return [...out];
}

/** The first finding of a check on an entity, by index; -1 when none. */
export function findingIndex(list: Violation[], checkId: string, entityId: string): number {
  return list.findIndex((v) => v.check_id === checkId && v.entity_id === entityId);
}

/** The place a finding points to first, in short: "bom.csv:10", "dfmea.xlsx:DFMEA!13". */
export function shortPlace(loc: FindingLocation | undefined): string {
  if (loc?.bom) return `${loc.bom.file}:${loc.bom.line}`;
  if (loc?.fmea) return `${loc.fmea.file}:${loc.fmea.sheet}!${loc.fmea.row}`;
  const s = loc?.schematic?.[0];
  return s ? `${s.file}:${s.line}` : "";
}
