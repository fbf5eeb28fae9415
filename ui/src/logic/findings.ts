// Filtering and sorting of a run's findings; pure so that 5,000 rows are
// cheap to re-derive on every keystroke and easy to test.
import type { Violation } from "../types";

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

function searchable(v: Violation): string {
  let ev = "";
  try {
    ev = JSON.stringify(v.evidence ?? {});
  } catch {
    ev = "";
  }
  return fold([v.check_id, v.severity, v.entity_id, v.message, v.recommended_action, v.finding_key, v.issue_code, ev].join("\u0000"));
}

/** Precomputes the search text of each finding once per run. */
export function indexFindings(list: Violation[]): string[] {
  return list.map(searchable);
}

/** Returns the indices of the findings that pass the filter, in sorted order. */
export function selectFindings(list: Violation[], index: string[], filter: FindingFilter, sort: SortSpec): number[] {
  const terms = fold(filter.text).split(/\s+/).filter(Boolean);
  const out: number[] = [];
  for (let i = 0; i < list.length; i++) {
    const v = list[i];
    if (filter.check && v.check_id !== filter.check) continue;
    if (filter.severity && v.severity !== filter.severity) continue;
    if (terms.length) {
      const hay = index[i];
      if (!terms.every((t) => hay.includes(t))) continue;
    }
    out.push(i);
  }
  // Ties keep the stored order, so the table is stable between sorts.
  out.sort((a, b) => {
    const c = compareBy(sort.key, list[a], list[b]) * sort.dir;
    if (c) return c;
    if (sort.key !== "severity") {
      const s = severityRank(list[a].severity) - severityRank(list[b].severity);
      if (s) return s;
    }
    return a - b;
  });
  return out;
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
