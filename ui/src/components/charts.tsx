// Score gauge, sub-score bars and the score-over-time chart, drawn as SVG.
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../i18n";
import { clamp, formatShortTime, formatTime, verdictClass } from "../logic/format";
import type { RunEntry, SubScore } from "../types";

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

const CH = 180;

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
const PAD = { l: 34, r: 12, t: 10, b: 22 };

/** Score over time: one point per run, bands for the fail/warn/pass ranges. */
export function ScoreChart(props: {
  runs: RunEntry[];
  warn: number;
  pass: number;
  selected?: string;
  onPick?: (runId: string) => void;
}) {
  const { runs, warn, pass } = props;
  const { ref, width: CW } = useWidth(880);
  const w = CW - PAD.l - PAD.r;
  const h = CH - PAD.t - PAD.b;
  const inset = 14;
  const x = (i: number) => PAD.l + inset + (runs.length <= 1 ? (w - 2 * inset) / 2 : (i * (w - 2 * inset)) / (runs.length - 1));
  const y = (s: number) => PAD.t + h - (clamp(s, 0, 100) / 100) * h;
  const line = runs.map((r, i) => `${i ? "L" : "M"} ${x(i).toFixed(1)} ${y(r.score).toFixed(1)}`).join(" ");
  const labelEvery = Math.max(1, Math.ceil(runs.length / Math.max(2, Math.floor(w / 110))));
  return (
    <div class="chart-wrap" ref={ref}>
    <svg class="chart" width={CW} height={CH} viewBox={`0 0 ${CW} ${CH}`} role="img" aria-label={t("history.chartAria")}>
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
      {runs.length > 1 && <path class="chart-line" d={line} />}
      {runs.map((r, i) => (
        <g key={r.run_id}>
          <circle
            class={`chart-point ${verdictClass(r.verdict)}${props.selected === r.run_id ? " selected" : ""}`}
            cx={x(i)}
            cy={y(r.score)}
            r={props.selected === r.run_id ? 6 : 4.5}
            onClick={() => props.onPick?.(r.run_id)}
          >
            <title>{`${r.run_id} · ${formatTime(r.timestamp)} · ${r.score} ${r.verdict}`}</title>
          </circle>
          {(i % labelEvery === 0 || i === runs.length - 1) && (i === runs.length - 1 || runs.length - 1 - i >= labelEvery / 2) && (
            <text class="chart-label" x={x(i)} y={CH - 6} text-anchor={runs.length > 1 && i === 0 ? "start" : i === runs.length - 1 && runs.length > 1 ? "end" : "middle"}>
              {formatShortTime(r.timestamp)}
            </text>
          )}
        </g>
      ))}
    </svg>
    </div>
  );
}
