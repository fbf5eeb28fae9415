// Score gauge, sub-score bars and the score-over-time chart, drawn as SVG.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import { clamp, formatTime, verdictClass } from "../logic/format";
import { MIN_SPAN, baselineChanges, groupMarks, instant, niceSpan, pan, sameSpan, spanOf, timeTicks, worstVerdict, zoom } from "../logic/timeaxis";
import type { Mark, Span } from "../logic/timeaxis";
import type { GateVerdictEntry, RunEntry, SubScore } from "../types";
import { VerdictBadge } from "./common";

const R = 72;
const CX = 100;
const CY = 104;

// Angle along the half circle: 0 at the left end, 100 at the right end.
function point(score: number, radius = R): [number, number] {
  const a = Math.PI * (1 - clamp(score, 0, 100) / 100);
  return [CX + radius * Math.cos(a), CY - radius * Math.sin(a)];
}

function arc(from: number, to: number): string {
  const [x1, y1] = point(from);
  const [x2, y2] = point(to);
  return `M ${x1.toFixed(2)} ${y1.toFixed(2)} A ${R} ${R} 0 0 1 ${x2.toFixed(2)} ${y2.toFixed(2)}`;
}

function tick(score: number, label: string) {
  const [x1, y1] = point(score, R - 8);
  const [x2, y2] = point(score, R + 8);
  const [lx, ly] = point(score, R + 17);
  return (
    <g class="gauge-tick">
      <line x1={x1} y1={y1} x2={x2} y2={y2} />
      <text x={lx} y={ly + 3} text-anchor="middle">
        {label}
      </text>
    </g>
  );
}

export function Gauge({ score, warn, pass, verdict }: { score: number; warn: number; pass: number; verdict: string }) {
  const s = clamp(score, 0, 100);
  return (
    <svg class="gauge" viewBox="0 0 200 124" role="img" aria-label={t("check.scoreAria", { score, warn, pass })}>
      <path class="gauge-band band-fail" d={arc(0, warn)} />
      <path class="gauge-band band-warn" d={arc(warn, pass)} />
      <path class="gauge-band band-pass" d={arc(pass, 100)} />
      {s > 0 && <path class={`gauge-value ${verdictClass(verdict)}`} d={arc(0, s)} />}
      {tick(warn, String(warn))}
      {tick(pass, String(pass))}
      <text class="gauge-score num" x={CX} y={CY - 4} text-anchor="middle">
        {score}
      </text>
      <text class="gauge-caption" x={CX} y={CY + 15} text-anchor="middle">
        / 100
      </text>
    </svg>
  );
}

export function SubScoreBars({ subScores }: { subScores: SubScore[] }) {
  return (
    <div class="subscores">
      {subScores.map((s) => (
        <div class="subscore" key={s.category}>
          <span class="subscore-name">{t(("category." + s.category) as "category.completeness", {}, s.category)}</span>
          <span class="bar" role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={s.score} aria-label={s.category}>
            <span class={`bar-fill ${s.score >= 85 ? "ok" : s.score >= 60 ? "mid" : "low"}`} style={{ width: `${clamp(s.score, 0, 100)}%` }} />
          </span>
          <span class="num subscore-value">{s.score}</span>
          <span class="num subscore-note">{t("check.deduction", { d: s.actual_deduction, max: s.max_deduction, n: s.violation_count })}</span>
        </div>
      ))}
    </div>
  );
}

const CH = 210;

function useWidth(initial: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(initial);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWidth(Math.max(200, Math.floor(el.clientWidth))));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return { ref, width };
}
const PAD = { l: 34, r: 14, t: 18, b: 24 };
const TIP_WIDTH = 250;
// Marks closer than this many pixels fold into one.
const MARK_GAP = 9;

/** What the chart knows of one run: the stored record and its kept gate verdict. */
export type ChartRun = RunEntry & { gate?: GateVerdictEntry };

function runVerdict(r: ChartRun): string {
  return r.gate?.gate_verdict ?? r.verdict;
}

function runLabel(r: ChartRun): string {
  const gate = r.gate?.gate_verdict;
  const parts = [formatTime(r.timestamp), t("history.pointScore", { score: r.score }), gate ? t("history.pointGate", { v: gate }) : "", t("history.pointChecker", { v: r.verdict })];
  const d = r.gate?.delta;
  parts.push(d ? t("history.newOfAll", { n: d.new_count, all: r.violations_count }) : t("history.allFindings", { all: r.violations_count }));
  return parts.filter(Boolean).join(" · ");
}

function markLabel(m: Mark<ChartRun>): string {
  if (m.items.length === 1) return `${m.items[0].run_id} · ${runLabel(m.items[0])}`;
  const scores = m.items.map((r) => r.score);
  return t("history.groupLabel", {
    n: m.items.length,
    from: formatTime(m.items[0].timestamp),
    to: formatTime(m.items[m.items.length - 1].timestamp),
    min: Math.min(...scores),
    max: Math.max(...scores),
    worst: worstVerdict(m.items.map(runVerdict)),
  });
}

function Tooltip({ mark, left, top }: { mark: Mark<ChartRun>; left: number; top: number }) {
  const one = mark.items.length === 1 ? mark.items[0] : null;
  const counts = new Map<string, number>();
  for (const r of mark.items) counts.set(runVerdict(r), (counts.get(runVerdict(r)) ?? 0) + 1);
  return (
    <div class="chart-tip" role="tooltip" id="chart-tip" style={{ left: `${left}px`, top: `${top}px` }}>
      {one ? (
        <>
          <div class="mono small">{one.run_id}</div>
          <div>{formatTime(one.timestamp)}</div>
          <div>
            <span class="num strong">{one.score}</span> <VerdictBadge verdict={runVerdict(one)} />
            {one.gate?.gate_verdict && one.gate.gate_verdict !== one.verdict && (
              <span class="muted small"> {t("history.pointChecker", { v: one.verdict })}</span>
            )}
          </div>
          <div class="small">
            {one.gate?.delta ? t("history.newOfAll", { n: one.gate.delta.new_count, all: one.violations_count }) : t("history.allFindings", { all: one.violations_count })}
          </div>
          {one.baseline_id && <div class="muted small mono">{one.baseline_id}</div>}
        </>
      ) : (
        <>
          <div class="strong">{t("history.groupRuns", { n: mark.items.length })}</div>
          <div class="small">
            {formatTime(mark.items[0].timestamp)} – {formatTime(mark.items[mark.items.length - 1].timestamp)}
          </div>
          <div class="small">
            {[...counts.entries()].map(([v, n]) => (
              <span key={v} class="tip-count">
                <VerdictBadge verdict={v} /> {n}
              </span>
            ))}
          </div>
          <div class="muted small">{t("history.groupHint")}</div>
        </>
      )}
    </div>
  );
}

/**
 * Score over time: runs placed by their time, coloured by the gate's verdict,
 * baseline changes marked; runs too close to tell apart fold into one mark,
 * which zooms in when chosen. The marks form one tab stop; arrow keys move
 * between them.
 */
export function ScoreChart(props: { runs: ChartRun[]; warn: number; pass: number; selected?: string; onPick?: (runId: string) => void }) {
  const { runs, warn, pass } = props;
  const { ref, width: CW } = useWidth(880);
  const w = CW - PAD.l - PAD.r;
  const h = CH - PAD.t - PAD.b;
  const times = useMemo(() => runs.map((r) => instant(r.timestamp)), [runs]);
  const most = Math.max(2, Math.floor(w / 120));
  const full = useMemo(() => {
    const span = spanOf(times);
    return span ? niceSpan(span, most) : { from: 0, to: 1 };
  }, [times, most]);
  const [span, setSpan] = useState<Span>(full);
  useEffect(() => setSpan(full), [full.from, full.to]);
  const [focus, setFocus] = useState(-1);
  const [hover, setHover] = useState(-1);
  const marksRef = useRef<(SVGGElement | null)[]>([]);

  const x = (tm: number) => PAD.l + ((tm - span.from) / (span.to - span.from)) * w;
  const y = (s: number) => PAD.t + h - (clamp(s, 0, 100) / 100) * h;
  const inView = runs.map((_, i) => i).filter((i) => times[i] >= span.from && times[i] <= span.to);
  const marks = groupMarks(inView.map((i) => ({ ...runs[i], i })), (r) => x(times[r.i]), MARK_GAP);
  const line = runs
    .map((r, i) => (Number.isFinite(times[i]) ? `${x(times[i]).toFixed(1)} ${y(r.score).toFixed(1)}` : ""))
    .filter(Boolean)
    .map((p, i) => (i ? "L " : "M ") + p)
    .join(" ");
  const ticks = timeTicks(span, most);
  const changes = baselineChanges(runs.map((r) => r.baseline_id)).filter((i) => {
    const mid = (times[i - 1] + times[i]) / 2;
    return mid >= span.from && mid <= span.to;
  });
  const zoomed = !sameSpan(span, full);
  const active = focus >= 0 && focus < marks.length ? focus : marks.length - 1;

  const moveTo = (i: number) => {
    const k = clamp(i, 0, marks.length - 1);
    setFocus(k);
    marksRef.current[k]?.focus();
  };
  const choose = (m: Mark<ChartRun & { i: number }>) => {
    if (m.items.length === 1) return props.onPick?.(m.items[0].run_id);
    const from = times[m.items[0].i];
    const to = times[m.items[m.items.length - 1].i];
    const pad = Math.max((to - from) * 0.1, MIN_SPAN / 2);
    setSpan({ from: Math.max(full.from, from - pad), to: Math.min(full.to, to + pad) });
    setFocus(-1);
  };
  const onKey = (e: KeyboardEvent, k: number) => {
    const m = marks[k];
    if (e.key === "ArrowRight" || e.key === "ArrowUp") moveTo(k + 1);
    else if (e.key === "ArrowLeft" || e.key === "ArrowDown") moveTo(k - 1);
    else if (e.key === "Home") moveTo(0);
    else if (e.key === "End") moveTo(marks.length - 1);
    else if (e.key === "Enter" || e.key === " ") choose(m);
    else if (e.key === "+" || e.key === "=") setSpan(zoom(span, full, 0.5, m ? times[m.items[m.items.length - 1].i] : undefined));
    else if (e.key === "-") setSpan(zoom(span, full, 2));
    else if (e.key === "0") setSpan(full);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const tip = hover >= 0 ? hover : focus >= 0 && document.activeElement === marksRef.current[focus] ? focus : -1;
  const tipMark = tip >= 0 && tip < marks.length ? marks[tip] : null;

  return (
    <div class="chart-wrap" ref={ref}>
      <div class="chart-tools" role="toolbar" aria-label={t("history.zoomTools")}>
        <button type="button" class="btn-small" onClick={() => setSpan(zoom(span, full, 0.5))} aria-label={t("history.zoomIn")} title={t("history.zoomIn")}>
          +
        </button>
        <button type="button" class="btn-small" disabled={!zoomed} onClick={() => setSpan(zoom(span, full, 2))} aria-label={t("history.zoomOut")} title={t("history.zoomOut")}>
          −
        </button>
        <button type="button" class="btn-small" disabled={!zoomed} onClick={() => setSpan(pan(span, full, -0.5))} aria-label={t("history.panEarlier")} title={t("history.panEarlier")}>
          ◀
        </button>
        <button type="button" class="btn-small" disabled={!zoomed} onClick={() => setSpan(pan(span, full, 0.5))} aria-label={t("history.panLater")} title={t("history.panLater")}>
          ▶
        </button>
        <button type="button" class="btn-small" disabled={!zoomed} onClick={() => setSpan(full)}>
          {t("history.zoomReset")}
        </button>
        {inView.length > 0 && (
          <span class="muted small">
            {t("history.inView", { n: inView.length, from: formatTime(runs[inView[0]].timestamp), to: formatTime(runs[inView[inView.length - 1]].timestamp) })}
          </span>
        )}
        <span class="grow" />
        <span class="chart-legend small" aria-hidden="true">
          {["PASS", "WARN", "CONDITIONAL", "FAIL"].map((v) => (
            <span key={v}>
              <span class={`legend-dot ${verdictClass(v)}`} /> {v}
            </span>
          ))}
          <span>
            <svg width="14" height="10">
              <line class="chart-baseline" x1="7" x2="7" y1="0" y2="10" />
            </svg>{" "}
            {t("history.baselineChange")}
          </span>
        </span>
      </div>
      <div class="chart-plot">
      <svg class="chart" width={CW} height={CH} viewBox={`0 0 ${CW} ${CH}`} role="group" aria-label={t("history.chartAria")}>
        <defs>
          <clipPath id="chart-plot">
            <rect x={PAD.l} y={0} width={w} height={CH} />
          </clipPath>
        </defs>
        <rect class="band-fail" x={PAD.l} y={y(warn)} width={w} height={y(0) - y(warn)} />
        <rect class="band-warn" x={PAD.l} y={y(pass)} width={w} height={y(warn) - y(pass)} />
        <rect class="band-pass" x={PAD.l} y={y(100)} width={w} height={y(pass) - y(100)} />
        {[0, warn, pass, 100].map((v) => (
          <g key={v} class="chart-axis">
            <line x1={PAD.l} x2={PAD.l + w} y1={y(v)} y2={y(v)} />
            <text x={PAD.l - 6} y={y(v) + 4} text-anchor="end">
              {v}
            </text>
          </g>
        ))}
        <g class="chart-axis chart-time" aria-hidden="true">
          {ticks.map((tk) => (
            <g key={tk.t}>
              <line x1={x(tk.t)} x2={x(tk.t)} y1={PAD.t + h} y2={PAD.t + h + 4} />
              <text x={x(tk.t)} y={CH - 6} text-anchor={x(tk.t) - PAD.l < 60 ? "start" : PAD.l + w - x(tk.t) < 60 ? "end" : "middle"}>
                {tk.label}
              </text>
            </g>
          ))}
        </g>
        <g clip-path="url(#chart-plot)">
          {changes.map((i) => {
            const bx = x((times[i - 1] + times[i]) / 2);
            return (
              <g key={"b" + i} class="chart-boundary">
                <line class="chart-baseline" x1={bx} x2={bx} y1={PAD.t - 4} y2={PAD.t + h} />
                <text class="chart-label" x={bx + 3} y={PAD.t - 6}>
                  {runs[i].baseline_id ?? ""}
                </text>
              </g>
            );
          })}
          {runs.length > 1 && <path class="chart-line" d={line} />}
        </g>
        <g role="list" aria-label={t("history.points", { n: marks.length })}>
          {marks.map((m, k) => {
            const last = m.items[m.items.length - 1];
            const scores = m.items.map((r) => r.score);
            const verdict = worstVerdict(m.items.map(runVerdict));
            const selected = m.items.some((r) => r.run_id === props.selected);
            return (
              <g
                key={m.items[0].run_id}
                ref={(el) => {
                  marksRef.current[k] = el;
                }}
                class={`chart-mark${m.items.length > 1 ? " chart-group" : ""}`}
                role="listitem"
                tabIndex={k === active ? 0 : -1}
                aria-label={markLabel(m)}
                aria-describedby={tip === k ? "chart-tip" : undefined}
                onKeyDown={(e) => onKey(e as unknown as KeyboardEvent, k)}
                onFocus={() => setFocus(k)}
                onClick={() => choose(m)}
                onMouseEnter={() => setHover(k)}
                onMouseLeave={() => setHover(-1)}
              >
                {m.items.length > 1 && <line class="chart-range" x1={m.x} x2={m.x} y1={y(Math.max(...scores))} y2={y(Math.min(...scores))} />}
                <circle class={`chart-point ${verdictClass(verdict)}${selected ? " selected" : ""}`} cx={m.x} cy={y(last.score)} r={m.items.length > 1 ? 6.5 : 4.5} />
                {m.items.length > 1 && (
                  <text class="chart-count" x={m.x} y={y(Math.max(...scores)) - 5} text-anchor="middle">
                    {m.items.length}
                  </text>
                )}
                <circle class="chart-hit" cx={m.x} cy={y(last.score)} r={9} />
              </g>
            );
          })}
        </g>
      </svg>
      {tipMark && (
        // Beside the mark, on whichever side has room, never over it.
        <Tooltip
          mark={tipMark}
          left={tipMark.x + 14 + TIP_WIDTH <= CW ? tipMark.x + 14 : Math.max(0, tipMark.x - 14 - TIP_WIDTH)}
          top={clamp(y(tipMark.items[tipMark.items.length - 1].score) - 20, 0, CH - 90)}
        />
      )}
      </div>
    </div>
  );
}
