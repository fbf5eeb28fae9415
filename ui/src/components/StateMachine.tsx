// The approval state machine of a run with its current state highlighted:
// pending → approved → locked; rejected → rework → pending; deferred → pending.
// ApprovalMachine adds the moves the machine allows from the current state as
// buttons on the diagram, each confirmed in a small form (who, and why).
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { api } from "../api";
import { t } from "../i18n";
import type { Key } from "../i18n";
import { movesFrom, needsRationale } from "../logic/signoff";
import type { ApprovalState } from "../logic/signoff";
import { getState, setState } from "../store";
import { ErrorNote, Field, useAction } from "./common";
import { notify } from "./toast";

const VIEW_W = 484;
const VIEW_H = 176;
const W = 104;
const H = 30;
const NODES: Record<string, [number, number]> = {
  pending: [20, 70],
  approved: [190, 14],
  locked: [360, 14],
  rejected: [190, 70],
  rework: [360, 70],
  deferred: [190, 126],
};

const mid = (n: string): [number, number] => [NODES[n][0] + W / 2, NODES[n][1] + H / 2];

function edge(from: string, to: string): string {
  const [fx, fy] = NODES[from];
  const [tx, ty] = NODES[to];
  const sy = fy + H / 2;
  const ey = ty + H / 2;
  return `M ${fx + W} ${sy} C ${fx + W + 30} ${sy}, ${tx - 30} ${ey}, ${tx - 2} ${ey}`;
}

function edges(): [string, string, string][] {
  const [px, py] = mid("pending");
  const [rx] = mid("rework");
  const [dx, dy] = mid("deferred");
  return [
    ["pending", "approved", edge("pending", "approved")],
    ["approved", "locked", edge("approved", "locked")],
    ["pending", "rejected", edge("pending", "rejected")],
    ["rejected", "rework", edge("rejected", "rework")],
    ["pending", "deferred", edge("pending", "deferred")],
    // rework → pending, around the bottom
    ["rework", "pending", `M ${rx} ${NODES.rework[1] + H} L ${rx} 168 L ${px} 168 L ${px} ${py + H / 2 + 2}`],
    ["deferred", "pending", `M ${dx - W / 2} ${dy + 6} C ${px} ${dy + 6}, ${px - 20} ${py + 40}, ${px - 20} ${py + H / 2 + 2}`],
  ];
}

// Where a node sits on the drawn diagram, in percent, for the move buttons laid over it.
function over(name: string) {
  const [x, y] = NODES[name];
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  return { left: pct(x, VIEW_W), top: pct(y, VIEW_H), width: pct(W, VIEW_W), height: pct(H, VIEW_H) };
}

export function StateMachine(props: { current: string; offer?: ApprovalState[]; picked?: string | null; onPick?: (to: ApprovalState) => void }) {
  const { current, offer = [], picked, onPick } = props;
  return (
    <div class="fsm-wrap">
      <svg class="fsm" viewBox={`0 0 ${VIEW_W} ${VIEW_H}`} role="img" aria-label={t("signoff.machineAria", { state: current })}>
        <defs>
          <marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
            <path d="M 0 0 L 10 5 L 0 10 z" class="fsm-arrowhead" />
          </marker>
        </defs>
        {edges().map(([from, to, d]) => (
          <path key={from + to} class={from === current && offer.includes(to as ApprovalState) ? "fsm-edge live" : "fsm-edge"} d={d} marker-end="url(#arrow)" />
        ))}
        {Object.entries(NODES).map(([name, [x, y]]) => (
          <g key={name} class={`fsm-node state-${name}${name === current ? " current" : ""}`} aria-current={name === current ? "step" : undefined}>
            <rect x={x} y={y} width={W} height={H} rx={6} />
            <text x={x + W / 2} y={y + H / 2 + 4} text-anchor="middle">
              {name}
            </text>
          </g>
        ))}
      </svg>
      {onPick &&
        offer.map((to) => (
          <button
            key={to}
            type="button"
            class={`fsm-move fsm-move-${to}`}
            style={over(to)}
            aria-pressed={picked === to}
            title={`${current} → ${to}`}
            onClick={() => onPick(to)}
          >
            {t(`signoff.move.${to}` as Key)}
          </button>
        ))}
    </div>
  );
}

function MoveForm({ runId, from, to, onCancel, onDone }: { runId: string; from: string; to: ApprovalState; onCancel: () => void; onDone: () => void }) {
  const [reviewer, setReviewer] = useState(getState().userName);
  const [rationale, setRationale] = useState("");
  const required = needsRationale(to);
  // The form opens where the reviewer types next: the name, or the reason once the name is known.
  const nameField = useRef<HTMLInputElement>(null);
  const reasonField = useRef<HTMLTextAreaElement>(null);
  // Before the next input event, so a late focus never moves the reviewer's typing elsewhere.
  useLayoutEffect(() => (reviewer.trim() ? reasonField : nameField).current?.focus(), []);
  const submit = useAction(async () => {
    const body = { project_root: getState().projectRoot, reviewer: reviewer.trim(), rationale };
    const s = to === "locked" ? await api.lock(runId, body) : await api.transition(runId, { ...body, to_state: to });
    setState({ userName: reviewer.trim() });
    notify(t("signoff.moved", { id: s.signoff_id, state: s.state }));
    onDone();
  });
  const action = t(`signoff.move.${to}` as Key);
  const ready = reviewer.trim() !== "" && (!required || rationale.trim() !== "");
  return (
    <form
      class="form move-form"
      aria-labelledby="move-h"
      onKeyDown={(e) => {
        if (e.key === "Escape") onCancel();
      }}
      onSubmit={(e) => {
        e.preventDefault();
        if (ready) submit.run();
      }}
    >
      <h3 id="move-h" class="form-wide">
        {action}: <span class="mono">{from} → {to}</span>
      </h3>
      {to === "locked" && <p class="muted small form-wide">{t("signoff.lockNote")}</p>}
      <Field label={t("signoff.reviewer")}>
        <input ref={nameField} value={reviewer} onInput={(e) => setReviewer(e.currentTarget.value)} name="move-reviewer" autocomplete="name" required />
      </Field>
      <Field label={required ? t("signoff.rationaleRequired") : t("signoff.rationale")} wide>
        <textarea ref={reasonField} rows={2} value={rationale} onInput={(e) => setRationale(e.currentTarget.value)} name="move-rationale" required={required} />
      </Field>
      <div class="form-actions">
        <button type="submit" class={to === "rejected" ? "btn-danger" : "btn-primary"} disabled={submit.busy || !ready}>
          {action}
        </button>
        <button type="button" class="btn-small" onClick={onCancel}>
          {t("action.cancel")}
        </button>
        <ErrorNote error={submit.error} />
      </div>
    </form>
  );
}

/** The diagram with the allowed moves of `runId` from `current`; onMoved after a move was recorded. */
export function ApprovalMachine({ runId, current, onMoved }: { runId: string; current: string; onMoved: () => void }) {
  // A pick holds only for the run and state it was made in.
  const at = `${runId} ${current}`;
  const [pick, setPick] = useState<{ at: string; to: ApprovalState } | null>(null);
  const picked = pick?.at === at ? pick.to : null;
  const setPicked = (to: ApprovalState | null) => setPick(to ? { at, to } : null);
  const offer = movesFrom(current);
  return (
    <div class="approval-machine">
      <StateMachine current={current} offer={offer} picked={picked} onPick={setPicked} />
      {offer.length === 0 && <p class="muted small">{t("signoff.final")}</p>}
      {picked && (
        <MoveForm
          key={picked}
          runId={runId}
          from={current}
          to={picked}
          onCancel={() => setPicked(null)}
          onDone={() => {
            setPicked(null);
            onMoved();
          }}
        />
      )}
    </div>
  );
}
