// Presentation helpers shared by the views.
import type { Verdict } from "../types";

const VERDICTS = ["PASS", "WARN", "CONDITIONAL", "FAIL"] as const;

export function asVerdict(v: unknown): Verdict | null {
  return typeof v === "string" && (VERDICTS as readonly string[]).includes(v) ? (v as Verdict) : null;
}

/** The class that colours a verdict; unknown texts stay neutral. */
export function verdictClass(v: unknown): string {
  const k = asVerdict(v);
  return k ? "v-" + k.toLowerCase() : "v-unknown";
}

/**
 * Stored timestamps are UTC ISO 8601 (the audit form without an offset);
 * people read them in local time, with the stored text in a tooltip.
 */
export function parseTime(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  // Microseconds are trimmed to milliseconds: not every engine parses six digits.
  const text = iso.replace(/(\.\d{3})\d+/, "$1");
  const hasZone = /([zZ]|[+-]\d\d:?\d\d)$/.test(text) || /^\d{4}-\d\d-\d\d$/.test(text);
  const d = new Date(hasZone ? text : text + "Z");
  return Number.isNaN(d.getTime()) ? null : d;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Local time as YYYY-MM-DD HH:MM:SS, unambiguous in both languages. */
export function formatTime(iso: string | null | undefined): string {
  const d = parseTime(iso);
  if (!d) return iso ?? "";
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** MM-DD HH:MM, for the axis of the history chart. */
export function formatShortTime(iso: string | null | undefined): string {
  const d = parseTime(iso);
  if (!d) return iso ?? "";
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function formatInt(n: number | null | undefined, locale: string): string {
  if (n === null || n === undefined || Number.isNaN(n)) return "–";
  return new Intl.NumberFormat(locale).format(n);
}

export function percent(part: number, whole: number): number {
  if (!whole) return 0;
  return Math.round((part / whole) * 100);
}

export function clamp(n: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, n));
}
