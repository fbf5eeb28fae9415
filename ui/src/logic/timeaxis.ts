// The time axis of the history chart: the span the runs cover, ticks at
// calendar steps labelled with their year, zooming, and folding runs that
// would overlap on screen into one mark.
import { parseTime } from "./format";

export type Span = { from: number; to: number };

const SECOND = 1000;
const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** Zooming stops at this width: runs closer than a second are one instant. */
export const MIN_SPAN = 10 * SECOND;

/** The span of the given instants, a little wider; a single one sits in the middle of a day. */
export function spanOf(times: number[]): Span | null {
  const ok = times.filter((t) => Number.isFinite(t));
  if (!ok.length) return null;
  const from = Math.min(...ok);
  const to = Math.max(...ok);
  if (to === from) return { from: from - 12 * HOUR, to: to + 12 * HOUR };
  const pad = Math.max((to - from) * 0.03, 5 * SECOND);
  return { from: from - pad, to: to + pad };
}

type Step = { unit: "second" | "minute" | "hour" | "day" | "month" | "year"; n: number; approx: number };

const STEPS: Step[] = [
  { unit: "second", n: 1, approx: SECOND },
  { unit: "second", n: 5, approx: 5 * SECOND },
  { unit: "second", n: 15, approx: 15 * SECOND },
  { unit: "second", n: 30, approx: 30 * SECOND },
  { unit: "minute", n: 1, approx: MINUTE },
  { unit: "minute", n: 5, approx: 5 * MINUTE },
  { unit: "minute", n: 15, approx: 15 * MINUTE },
  { unit: "minute", n: 30, approx: 30 * MINUTE },
  { unit: "hour", n: 1, approx: HOUR },
  { unit: "hour", n: 3, approx: 3 * HOUR },
  { unit: "hour", n: 6, approx: 6 * HOUR },
  { unit: "hour", n: 12, approx: 12 * HOUR },
  { unit: "day", n: 1, approx: DAY },
  { unit: "day", n: 2, approx: 2 * DAY },
  { unit: "day", n: 7, approx: 7 * DAY },
  { unit: "month", n: 1, approx: 30.4 * DAY },
  { unit: "month", n: 2, approx: 61 * DAY },
  { unit: "month", n: 3, approx: 91 * DAY },
  { unit: "month", n: 6, approx: 182 * DAY },
  { unit: "year", n: 1, approx: 365 * DAY },
  { unit: "year", n: 2, approx: 730 * DAY },
  { unit: "year", n: 5, approx: 1826 * DAY },
  { unit: "year", n: 10, approx: 3652 * DAY },
];

const two = (n: number) => String(n).padStart(2, "0");

// The first step boundary at or after t, in local time.
function firstTick(t: number, s: Step): Date {
  const d = new Date(t);
  const up = (bump: () => void, aligned: () => boolean) => {
    if (d.getTime() < t) bump();
    while (!aligned()) bump();
  };
  if (s.unit === "second") {
    d.setMilliseconds(0);
    up(() => d.setSeconds(d.getSeconds() + 1), () => d.getSeconds() % s.n === 0);
  } else if (s.unit === "minute") {
    d.setSeconds(0, 0);
    up(() => d.setMinutes(d.getMinutes() + 1), () => d.getMinutes() % s.n === 0);
  } else if (s.unit === "hour") {
    d.setMinutes(0, 0, 0);
    up(() => d.setHours(d.getHours() + 1), () => d.getHours() % s.n === 0);
  } else if (s.unit === "day") {
    d.setHours(0, 0, 0, 0);
    // Weeks start on Monday.
    up(() => d.setDate(d.getDate() + 1), () => s.n !== 7 || d.getDay() === 1);
  } else if (s.unit === "month") {
    d.setHours(0, 0, 0, 0);
    d.setDate(1);
    up(() => d.setMonth(d.getMonth() + 1), () => d.getMonth() % s.n === 0);
  } else {
    d.setHours(0, 0, 0, 0);
    d.setMonth(0, 1);
    up(() => d.setFullYear(d.getFullYear() + 1), () => d.getFullYear() % s.n === 0);
  }
  return d;
}

function advance(d: Date, s: Step): Date {
  const n = new Date(d.getTime());
  if (s.unit === "second") n.setSeconds(n.getSeconds() + s.n);
  else if (s.unit === "minute") n.setMinutes(n.getMinutes() + s.n);
  else if (s.unit === "hour") n.setHours(n.getHours() + s.n);
  else if (s.unit === "day") n.setDate(n.getDate() + s.n);
  else if (s.unit === "month") n.setMonth(n.getMonth() + s.n);
  else n.setFullYear(n.getFullYear() + s.n);
  return n;
}

/** A tick's label always carries the year, so no reader has to guess it. */
export function tickLabel(d: Date, unit: Step["unit"]): string {
  const date = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  if (unit === "year") return String(d.getFullYear());
  if (unit === "month") return `${d.getFullYear()}-${two(d.getMonth() + 1)}`;
  if (unit === "day") return date;
  if (unit === "second") return `${date} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  return `${date} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export type Tick = { t: number; label: string };

function stepFor(span: Span, most: number): Step {
  const width = span.to - span.from;
  return STEPS.find((s) => width / s.approx <= Math.max(1, most)) ?? STEPS[STEPS.length - 1];
}

/**
 * The span begun at the step boundary before it, so that the first tick
 * stands at the left edge and the year of the earliest run is on the axis.
 */
export function niceSpan(span: Span, most: number): Span {
  const step = stepFor(span, most);
  let from = firstTick(span.from - step.approx * 1.5, step);
  for (let next = advance(from, step); next.getTime() <= span.from; next = advance(next, step)) from = next;
  return { from: from.getTime(), to: span.to };
}

/** Ticks at the finest calendar step that leaves at most `most` of them in the span. */
export function timeTicks(span: Span, most: number): Tick[] {
  const step = stepFor(span, most);
  const ticks: Tick[] = [];
  for (let d = firstTick(span.from, step); d.getTime() <= span.to && ticks.length <= most + 1; d = advance(d, step))
    ticks.push({ t: d.getTime(), label: tickLabel(d, step.unit) });
  return ticks;
}

/** Half (factor 0.5) or double (2) the span around `center`, never wider than `full`. */
export function zoom(span: Span, full: Span, factor: number, center = (span.from + span.to) / 2): Span {
  const fullWidth = full.to - full.from;
  const width = Math.min(fullWidth, Math.max(MIN_SPAN, (span.to - span.from) * factor));
  if (width >= fullWidth) return { ...full };
  const share = span.to > span.from ? (center - span.from) / (span.to - span.from) : 0.5;
  let from = center - width * share;
  from = Math.min(Math.max(from, full.from), full.to - width);
  return { from, to: from + width };
}

/** Moves the span by a share of its width, inside `full`. */
export function pan(span: Span, full: Span, share: number): Span {
  const width = span.to - span.from;
  const from = Math.min(Math.max(span.from + width * share, full.from), full.to - width);
  return { from, to: from + width };
}

export function sameSpan(a: Span, b: Span): boolean {
  return Math.abs(a.from - b.from) < 1 && Math.abs(a.to - b.to) < 1;
}

const WORST = ["FAIL", "CONDITIONAL", "WARN", "PASS"];

/** The verdict that colours a group of runs: the worst among them. */
export function worstVerdict(verdicts: string[]): string {
  for (const v of WORST) if (verdicts.includes(v)) return v;
  return verdicts[0] ?? "";
}

export type Mark<T> = { items: T[]; x: number; first: number; last: number };

/**
 * Folds items whose positions lie within `gap` pixels of a group's first one
 * into that group, so marks never overlap. Items must be in time order; each
 * group sits at the mean of its positions.
 */
export function groupMarks<T>(items: T[], xOf: (item: T) => number, gap: number): Mark<T>[] {
  const marks: Mark<T>[] = [];
  let start = 0;
  let xs: number[] = [];
  let group: T[] = [];
  const flush = () => {
    if (!group.length) return;
    const x = xs.reduce((a, b) => a + b, 0) / xs.length;
    marks.push({ items: group, x, first: start, last: start + group.length - 1 });
  };
  items.forEach((item, i) => {
    const x = xOf(item);
    if (group.length && x - xs[0] < gap) {
      group.push(item);
      xs.push(x);
      return;
    }
    flush();
    start = i;
    group = [item];
    xs = [x];
  });
  flush();
  return marks;
}

/** Index pairs (i-1, i) where consecutive runs belong to different baselines. */
export function baselineChanges(baselines: (string | null | undefined)[]): number[] {
  const out: number[] = [];
  for (let i = 1; i < baselines.length; i++) if ((baselines[i] ?? "") !== (baselines[i - 1] ?? "")) out.push(i);
  return out;
}

/** Milliseconds since the epoch of a stored timestamp, NaN when it is none. */
export function instant(iso: string | null | undefined): number {
  return parseTime(iso)?.getTime() ?? Number.NaN;
}
