// The approval state machine of a run with its current state highlighted:
// pending → approved → locked; rejected → rework → pending; deferred → pending.
import { t } from "../i18n";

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

export function StateMachine({ current }: { current: string }) {
  const [px, py] = mid("pending");
  const [rx] = mid("rework");
  const [dx, dy] = mid("deferred");
  return (
    <svg class="fsm" viewBox="0 0 484 176" role="img" aria-label={t("signoff.machineAria", { state: current })}>
      <defs>
        <marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
          <path d="M 0 0 L 10 5 L 0 10 z" class="fsm-arrowhead" />
        </marker>
      </defs>
      <path class="fsm-edge" d={edge("pending", "approved")} marker-end="url(#arrow)" />
      <path class="fsm-edge" d={edge("approved", "locked")} marker-end="url(#arrow)" />
      <path class="fsm-edge" d={edge("pending", "rejected")} marker-end="url(#arrow)" />
      <path class="fsm-edge" d={edge("rejected", "rework")} marker-end="url(#arrow)" />
      <path class="fsm-edge" d={edge("pending", "deferred")} marker-end="url(#arrow)" />
      {/* rework → pending, around the bottom */}
      <path class="fsm-edge" d={`M ${rx} ${NODES.rework[1] + H} L ${rx} 168 L ${px} 168 L ${px} ${py + H / 2 + 2}`} marker-end="url(#arrow)" />
      {/* deferred → pending */}
      <path class="fsm-edge" d={`M ${dx - W / 2} ${dy + 6} C ${px} ${dy + 6}, ${px - 20} ${py + 40}, ${px - 20} ${py + H / 2 + 2}`} marker-end="url(#arrow)" />
      {Object.entries(NODES).map(([name, [x, y]]) => (
        <g key={name} class={`fsm-node state-${name}${name === current ? " current" : ""}`} aria-current={name === current ? "step" : undefined}>
          <rect x={x} y={y} width={W} height={H} rx={6} />
          <text x={x + W / 2} y={y + H / 2 + 4} text-anchor="middle">
            {name}
          </text>
        </g>
      ))}
    </svg>
  );
}
