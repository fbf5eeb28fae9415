// Where a finding stands on the schematic: which parts and net to light, and on
// which sheet instance to open. Pure, so the rules are tested without a page.
import type { SchematicSheet, Violation } from "../types";

export interface SchematicTarget {
  refs: string[];
  net?: string;
  /** An FMEA row whose components are to be looked up first. */
  fmeaId?: string;
}

const same = (a: string, b: string) => a.toUpperCase() === b.toUpperCase();

/**
 * A net drawn with the name the schematic reader gives it ("/power/EN") matches the
 * name a finding carries, which a netlist reader may give without the sheet ("EN").
 */
export function netMatches(drawn: string, wanted: string): boolean {
  if (!drawn || !wanted) return false;
  if (drawn === wanted) return true;
  return !wanted.includes("/") && drawn.endsWith("/" + wanted);
}

export function refMatches(drawn: string, wanted: string): boolean {
  return !!drawn && !!wanted && same(drawn, wanted);
}

function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** What "Show on schematic" lights for a finding; null when it names nothing drawn. */
export function targetOf(v: Violation): SchematicTarget | null {
  const ev = (v.evidence ?? {}) as Record<string, unknown>;
  if (v.check_id === "CONNECTIVITY_GAP") {
    const refs = [text(ev.from_ref), text(ev.to_ref)].filter(Boolean);
    const net = text(ev.net_name);
    return refs.length || net ? { refs, net: net || undefined } : null;
  }
  if (v.entity_type === "fmea_row" || v.check_id === "SEVERITY_NO_CONTROL" || v.check_id === "SAFETY_NO_TEST") {
    const id = text(ev.fmea_id) || v.entity_id;
    return id ? { refs: [], fmeaId: id } : null;
  }
  const ref = text(ev.component_ref) || text(ev.reference) || v.entity_id;
  return ref ? { refs: [ref] } : null;
}

/**
 * The sheet to open: the one asked for, else the one that shows most of the finding: its
 * net and all its parts, its net and one part, all its parts, one part, its net. A part of
 * several units can stand on several sheets; its net runs through one of them.
 */
export function sheetFor(sheets: SchematicSheet[], asked: string | null, refs: string[], net?: string): SchematicSheet | undefined {
  if (asked) {
    const exact = sheets.find((s) => s.path === asked || s.path === asked.replace(/\/+$/, ""));
    if (exact) return exact;
  }
  const holds = (s: SchematicSheet) => refs.filter((r) => s.references.some((x) => refMatches(x, r))).length;
  const reaches = (s: SchematicSheet) => !!net && s.nets.some((x) => netMatches(x, net));
  const tests: ((s: SchematicSheet) => boolean)[] = [
    (s) => reaches(s) && refs.length > 0 && holds(s) === refs.length,
    (s) => reaches(s) && holds(s) > 0,
    (s) => refs.length > 0 && holds(s) === refs.length,
    (s) => holds(s) > 0,
    reaches,
  ];
  for (const test of tests) {
    const s = sheets.find(test);
    if (s) return s;
  }
  return sheets[0];
}

/** The other sheets a net reaches, in hierarchy order. */
export function sheetsReaching(sheets: SchematicSheet[], net: string, except: string): SchematicSheet[] {
  return sheets.filter((s) => s.path !== except && s.nets.some((x) => netMatches(x, net)));
}

/**
 * The findings that name a component: as their entity, in a connection, in their evidence,
 * or as an FMEA row (`rows`: the ids of the rows that link it).
 */
export function findingsOf(violations: Violation[], ref: string, rows: string[] = []): Violation[] {
  return violations.filter((v) => {
    const ev = (v.evidence ?? {}) as Record<string, unknown>;
    if (v.entity_id.split("\u2192").some((p) => refMatches(p, ref))) return true;
    if (v.entity_type === "fmea_row" && rows.includes(text(ev.fmea_id) || v.entity_id)) return true;
    return [ev.from_ref, ev.to_ref, ev.component_ref].some((x) => typeof x === "string" && refMatches(x, ref));
  });
}

export interface Transform {
  x: number;
  y: number;
  s: number;
}

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 40;

/** Zooms by `factor` keeping the point (px, py) of the viewport where it is. */
export function zoomAt(t: Transform, factor: number, px: number, py: number): Transform {
  const s = Math.min(MAX_SCALE, Math.max(MIN_SCALE, t.s * factor));
  const k = s / t.s;
  return { s, x: px - (px - t.x) * k, y: py - (py - t.y) * k };
}

/** The whole of a w × h drawing centred in a vw × vh viewport, with a margin. */
export function fitTo(w: number, h: number, vw: number, vh: number, margin = 0.96): Transform {
  if (w <= 0 || h <= 0 || vw <= 0 || vh <= 0) return { x: 0, y: 0, s: 1 };
  const s = Math.min(vw / w, vh / h) * margin;
  return { s, x: (vw - w * s) / 2, y: (vh - h * s) / 2 };
}

/** A box of the drawing (its own units × `unit` px) centred at a scale that shows it well. */
export function centreOn(box: { x: number; y: number; width: number; height: number }, vw: number, vh: number, atLeast: number): Transform {
  const fit = Math.min(vw / Math.max(box.width, 1), vh / Math.max(box.height, 1)) * 0.25;
  const s = Math.min(MAX_SCALE, Math.max(atLeast, Math.min(fit, 4 * atLeast)));
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  return { s, x: vw / 2 - cx * s, y: vh / 2 - cy * s };
}
