// Schematic: the project's sheet hierarchy as a tree, one sheet instance drawn by the
// server, pan and zoom (drag, wheel, pinch, keyboard), fit to sheet, the parts and
// net a finding names lit and centred, and a panel for the symbol clicked.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../api";
import { ErrorNote, useLoad } from "../components/common";
import { t } from "../i18n";
import { centreOn, findingsOf, fitTo, netMatches, refMatches, sheetFor, sheetsReaching, zoomAt } from "../logic/schematic";
import type { Transform } from "../logic/schematic";
import { href } from "../router";
import type { Route } from "../router";
import { useAppState } from "../store";
import type { SchematicSheet, SchematicSheets } from "../types";

/** Screen pixels per millimetre of the drawing at scale 1. */
const PX_PER_MM = 4;
const SVG_NS = "http://www.w3.org/2000/svg";

/** The server's drawing as an element of this page, with anything that could run or load removed. */
function parseSvg(text: string): SVGSVGElement | null {
  const doc = new DOMParser().parseFromString(text, "image/svg+xml");
  const svg = doc.documentElement;
  if (svg.nodeName !== "svg" || svg.namespaceURI !== SVG_NS) return null;
  svg.querySelectorAll("script, foreignObject, image, use").forEach((n) => n.remove());
  for (const el of Array.from(svg.querySelectorAll("*"))) {
    for (const a of Array.from(el.attributes)) if (/^on|href$/i.test(a.name)) el.removeAttribute(a.name);
  }
  return document.importNode(svg, true) as unknown as SVGSVGElement;
}

function sheetLabel(s: SchematicSheet, data: SchematicSheets): string {
  return s.name || data.schematic.split("/").pop() || "/";
}

function SheetTree(props: { data: SchematicSheets; current: string; linkParams: Record<string, string | undefined> }) {
  const { data, current } = props;
  const children = useMemo(() => {
    const m = new Map<string, SchematicSheet[]>();
    for (const s of data.sheets) {
      if (!s.parent && s.path === "/") continue;
      const list = m.get(s.parent) ?? [];
      list.push(s);
      m.set(s.parent, list);
    }
    return m;
  }, [data]);
  const node = (s: SchematicSheet) => {
    const kids = children.get(s.path) ?? [];
    return (
      <li key={s.path} role="treeitem" aria-expanded={kids.length ? true : undefined}>
        <a href={href("schematic", { ...props.linkParams, sheet: s.path })} aria-current={s.path === current ? "page" : undefined} title={s.file}>
          <span class="sheet-name">{sheetLabel(s, data)}</span>
          <span class="muted small"> {t("schematic.page", { page: s.page })}</span>
        </a>
        {kids.length > 0 && <ul role="group">{kids.map(node)}</ul>}
      </li>
    );
  };
  const roots = data.sheets.filter((s) => s.path === "/");
  return (
    <nav class="sheet-tree" aria-label={t("schematic.sheets")}>
      <ul role="tree">{roots.map(node)}</ul>
    </nav>
  );
}

interface CanvasProps {
  root: string;
  sheet: string;
  refs: string[];
  net: string;
  onPick: (ref: string | null) => void;
  onLit: (found: { refs: number; net: number }) => void;
}

/**
 * The drawing in a viewport. Pan and zoom change only the CSS transform of the wrapper,
 * written once per frame, so the drawing is never laid out again while it moves.
 */
function SheetCanvas(props: CanvasProps) {
  const viewport = useRef<HTMLDivElement>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const tr = useRef<Transform>({ x: 0, y: 0, s: 1 });
  const size = useRef({ w: 0, h: 0 });
  const frame = useRef(0);
  const idle = useRef(0);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(true);
  const [zoom, setZoom] = useState(1);

  const apply = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const w = wrapper.current;
      if (!w) return;
      const { x, y, s } = tr.current;
      w.style.transform = `translate(${x}px, ${y}px) scale(${s})`;
    });
  };
  // The drawing is one composited layer, so a pan only moves it. A zoom scales the layer
  // while it lasts; once still, the layer is drawn again at the new scale, sharp.
  const rasterScale = useRef(1);
  const moving = () => {
    clearTimeout(idle.current);
    idle.current = window.setTimeout(() => {
      setZoom(tr.current.s);
      const w = wrapper.current;
      if (!w || rasterScale.current === tr.current.s) return;
      rasterScale.current = tr.current.s;
      w.style.willChange = "auto";
      requestAnimationFrame(() => requestAnimationFrame(() => (w.style.willChange = "")));
    }, 180);
  };
  const set = (next: Transform) => {
    tr.current = next;
    moving();
    apply();
  };
  const view = () => {
    const r = viewport.current?.getBoundingClientRect();
    return { vw: r?.width ?? 0, vh: r?.height ?? 0 };
  };
  const fit = () => {
    const { vw, vh } = view();
    set(fitTo(size.current.w, size.current.h, vw, vh));
  };

  useEffect(() => {
    const ctl = new AbortController();
    setLoading(true);
    setError(null);
    api
      .schematicSvg(props.root, props.sheet, ctl.signal)
      .then((text) => {
        const svg = parseSvg(text);
        const host = wrapper.current;
        if (!svg || !host) throw new Error(t("schematic.badDrawing"));
        const box = svg.viewBox.baseVal;
        const w = (box?.width || 297) * PX_PER_MM;
        const h = (box?.height || 210) * PX_PER_MM;
        svg.setAttribute("width", String(w));
        svg.setAttribute("height", String(h));
        size.current = { w, h };
        host.replaceChildren(svg);
        setLoading(false);
        const lit = light(svg, props.refs, props.net);
        props.onLit({ refs: lit.refs.length, net: lit.net.length });
        const focus = lit.refs.length ? lit.refs : lit.net;
        const { vw, vh } = view();
        const fitted = fitTo(w, h, vw, vh);
        if (focus.length) {
          const b = unionBox(focus);
          set(centreOn({ x: b.x * PX_PER_MM, y: b.y * PX_PER_MM, width: b.width * PX_PER_MM, height: b.height * PX_PER_MM }, vw, vh, Math.max(fitted.s, 1)));
        } else {
          set(fitted);
        }
        setZoom(tr.current.s);
      })
      .catch((e) => {
        if ((e as Error)?.name === "AbortError") return;
        wrapper.current?.replaceChildren();
        setLoading(false);
        setError(e);
      });
    return () => ctl.abort();
  }, [props.root, props.sheet, props.refs.join(","), props.net]);

  // Wheel and pinch: a wheel must be able to refuse scrolling the page, so it is not passive.
  useEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const dy = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
      // A pinch on a touchpad arrives as a wheel with ctrl held, in small steps.
      const factor = Math.exp(-dy * (e.ctrlKey ? 0.01 : 0.0015));
      set(zoomAt(tr.current, factor, e.clientX - r.left, e.clientY - r.top));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  // The element pressed is kept: once the viewport captures the pointer, the release is its own.
  const drag = useRef<{ id: number; x: number; y: number; moved: boolean; on: Element | null } | null>(null);
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY, moved: false, on: e.target as Element | null };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.moved && Math.abs(dx) + Math.abs(dy) < 4) return;
    d.moved = true;
    d.x = e.clientX;
    d.y = e.clientY;
    set({ ...tr.current, x: tr.current.x + dx, y: tr.current.y + dy });
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.moved) return;
    const sym = d.on?.closest?.("[data-ref]");
    props.onPick(sym?.getAttribute("data-ref") ?? null);
  };
  const zoomBy = (factor: number) => {
    const { vw, vh } = view();
    set(zoomAt(tr.current, factor, vw / 2, vh / 2));
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const step = e.shiftKey ? 240 : 60;
    const moves: Record<string, [number, number]> = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    if (e.key === "+" || e.key === "=") zoomBy(1.25);
    else if (e.key === "-" || e.key === "_") zoomBy(1 / 1.25);
    else if (e.key === "0") fit();
    else if (moves[e.key]) {
      const [dx, dy] = moves[e.key];
      set({ ...tr.current, x: tr.current.x + dx, y: tr.current.y + dy });
    } else return;
    e.preventDefault();
  };

  return (
    <div class="sch-canvas">
      <div class="sch-toolbar" role="toolbar" aria-label={t("schematic.tools")}>
        <button type="button" class="btn" onClick={() => zoomBy(1 / 1.25)} aria-label={t("schematic.zoomOut")} aria-keyshortcuts="-">
          −
        </button>
        <span class="mono small zoom-level" aria-live="polite">
          {Math.round(zoom * 100)} %
        </span>
        <button type="button" class="btn" onClick={() => zoomBy(1.25)} aria-label={t("schematic.zoomIn")} aria-keyshortcuts="+">
          +
        </button>
        <button type="button" class="btn" onClick={fit} aria-keyshortcuts="0">
          {t("schematic.fit")}
        </button>
        <span class="muted small">{t("schematic.hint")}</span>
      </div>
      <ErrorNote error={error} />
      <div
        class="sch-viewport"
        ref={viewport}
        tabIndex={0}
        role="application"
        aria-label={t("schematic.drawing")}
        aria-busy={loading}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => (drag.current = null)}
        onKeyDown={onKeyDown}
      >
        {loading && <p class="muted sch-loading">{t("action.loading")}</p>}
        <div class="sch-wrapper" ref={wrapper} />
      </div>
    </div>
  );
}

/** Lights the parts and the net; returns what it lit. */
function light(svg: SVGSVGElement, refs: string[], net: string): { refs: SVGGraphicsElement[]; net: SVGGraphicsElement[] } {
  const litRefs: SVGGraphicsElement[] = [];
  const litNet: SVGGraphicsElement[] = [];
  if (refs.length) {
    for (const g of Array.from(svg.querySelectorAll<SVGGraphicsElement>("[data-ref]"))) {
      if (refs.some((r) => refMatches(g.getAttribute("data-ref") ?? "", r))) {
        g.classList.add("lit");
        litRefs.push(g);
      }
    }
  }
  if (net) {
    for (const el of Array.from(svg.querySelectorAll<SVGGraphicsElement>("[data-net]"))) {
      if (netMatches(el.getAttribute("data-net") ?? "", net)) {
        el.classList.add("lit-net");
        litNet.push(el);
      }
    }
  }
  // A soft box behind each lit part, so it is found at a glance.
  for (const g of litRefs) {
    const b = g.getBBox();
    const rect = document.createElementNS(SVG_NS, "rect");
    const pad = 1.5;
    rect.setAttribute("class", "lit-box");
    rect.setAttribute("x", String(b.x - pad));
    rect.setAttribute("y", String(b.y - pad));
    rect.setAttribute("width", String(b.width + 2 * pad));
    rect.setAttribute("height", String(b.height + 2 * pad));
    svg.insertBefore(rect, svg.firstChild);
  }
  return { refs: litRefs, net: litNet };
}

function unionBox(els: SVGGraphicsElement[]) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const el of els) {
    const b = el.getBBox();
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.width);
    y1 = Math.max(y1, b.y + b.height);
  }
  return { x: x0, y: y0, width: x1 - x0, height: y1 - y0 };
}

function PartPanel(props: { reference: string; data: SchematicSheets; runId: string; onClose: () => void }) {
  const st = useAppState();
  const part = props.data.parts.find((p) => refMatches(p.reference, props.reference));
  const run = useLoad(props.runId ? () => api.run(st.projectRoot, props.runId) : null, [st.projectRoot, props.runId]);
  // The FMEA rows that link the part, for the findings made on those rows.
  const source = useLoad(() => api.source(st.projectRoot, { reference: props.reference }), [st.projectRoot, props.reference]);
  const rows = (source.data?.fmea?.rows ?? []).map((r) => r.id).filter(Boolean);
  const findings = run.data ? findingsOf(run.data.violations ?? [], props.reference, rows) : [];
  return (
    <aside class="sch-panel" aria-label={t("schematic.part", { ref: props.reference })}>
      <header class="detail-head">
        <span class="mono strong">{props.reference}</span>
        <span class="grow" />
        <button type="button" class="btn-icon" onClick={props.onClose} aria-label={t("action.close")}>
          ×
        </button>
      </header>
      <dl class="kv">
        <dt>{t("schematic.value")}</dt>
        <dd class="mono">{part?.value || "–"}</dd>
        <dt>{t("schematic.footprint")}</dt>
        <dd class="mono">{part?.footprint || "–"}</dd>
      </dl>
      <h3>{t("schematic.findings")}</h3>
      <ErrorNote error={run.error} />
      {!props.runId && <p class="muted small">{t("schematic.noRun")}</p>}
      {run.data && findings.length === 0 && <p class="muted small">{t("schematic.noFindings")}</p>}
      <ul class="sch-findings">
        {findings.map((v) => (
          <li key={v.finding_key || v.message}>
            <span class={`sev sev-${v.severity}`}>{v.severity}</span> <span class="mono">{v.check_id}</span>
            <div class="small">{v.message}</div>
          </li>
        ))}
      </ul>
      <p>
        <a href={href("findings", { run: props.runId || undefined, q: props.reference })}>{t("schematic.openFindings")}</a>
      </p>
      <p>
        <a href={href("component", { ref: props.reference })}>{t("schematic.openTrace")}</a>
      </p>
    </aside>
  );
}

/** The run whose findings the panel shows: the one named, else the last checked, else the latest. */
function useRunId(asked: string | null): string {
  const st = useAppState();
  const fromCheck = st.lastCheck?.projectRoot === st.projectRoot ? st.lastCheck.response.run_id : "";
  const history = useLoad(asked || fromCheck ? null : () => api.history(st.projectRoot), [st.projectRoot, asked, fromCheck]);
  if (asked) return asked;
  if (fromCheck) return fromCheck;
  const runs = history.data?.runs ?? [];
  return runs.length ? runs[runs.length - 1].run_id : "";
}

export function SchematicView({ route }: { route: Route }) {
  const st = useAppState();
  const root = st.projectRoot;
  const p = route.params;
  const askedSheet = p.get("sheet");
  const refParam = p.get("ref") ?? "";
  const net = p.get("net") ?? "";
  const fmeaId = p.get("fmea") ?? "";
  const runId = useRunId(p.get("run"));
  const data = useLoad(() => api.schematicSheets(root), [root]);
  const row = useLoad(fmeaId ? () => api.schematicFmeaRow(root, fmeaId) : null, [root, fmeaId]);
  const refs = useMemo(() => [...refParam.split(",").filter(Boolean), ...(row.data?.references ?? [])], [refParam, row.data]);
  const [picked, setPicked] = useState<string | null>(null);
  const [lit, setLit] = useState<{ refs: number; net: number } | null>(null);
  useEffect(() => setPicked(null), [root, askedSheet, refParam, fmeaId]);

  const sheets = data.data?.sheets ?? [];
  const sheet = data.data ? sheetFor(sheets, askedSheet, refs, net || undefined) : undefined;
  const missing = refs.filter((r) => !sheets.some((s) => s.references.some((x) => refMatches(x, r))));
  const others = net && sheet ? sheetsReaching(sheets, net, sheet.path) : [];
  // Parts of the finding that stand on another sheet (a unit of several, the far end of a net).
  const elsewhere = sheet
    ? refs
        .filter((r) => !missing.includes(r) && !sheet.references.some((x) => refMatches(x, r)))
        .map((r) => ({ ref: r, on: sheets.find((s) => s.references.some((x) => refMatches(x, r)))! }))
    : [];
  const linkParams = { ref: refParam || undefined, net: net || undefined, fmea: fmeaId || undefined, run: p.get("run") ?? undefined };
  const waitingForRow = !!fmeaId && row.loading;

  return (
    <div class="view schematic-view">
      <h1>{t("nav.schematic")}</h1>
      <ErrorNote error={data.error} />
      <ErrorNote error={row.error} />
      {data.data && (
        <div class={picked ? "sch-layout with-panel" : "sch-layout"}>
          <SheetTree data={data.data} current={sheet?.path ?? ""} linkParams={linkParams} />
          <div class="sch-main">
            {(refs.length > 0 || net || fmeaId) && (
              <div class="sch-target" role="status">
                {fmeaId && row.data && (
                  <span>
                    {t("schematic.fmeaRow", { id: fmeaId })}
                    {row.data.item ? ` (${row.data.item})` : ""}
                    {row.data.references.length === 0 && ` — ${t("schematic.rowNamesNone")}`}
                  </span>
                )}
                {refs.length > 0 && <span class="mono strong">{refs.join(", ")}</span>}
                {net && <span>{t("schematic.net", { net })}</span>}
                {missing.map((r) => (
                  <span key={r} class="warn-text">
                    {t("schematic.notInDesign", { ref: r })}
                  </span>
                ))}
                {elsewhere.map(({ ref, on }) => (
                  <span key={ref}>
                    {t("schematic.elsewhere", { ref })}{" "}
                    <a href={href("schematic", { ...linkParams, sheet: on.path })}>
                      {sheetLabel(on, data.data!)} ({t("schematic.page", { page: on.page })})
                    </a>
                  </span>
                ))}
                {lit && net && lit.net === 0 && <span class="warn-text">{t("schematic.netNotDrawn")}</span>}
                {others.length > 0 && (
                  <span class="sch-others">
                    {t("schematic.alsoOn")}{" "}
                    {others.map((s) => (
                      <a key={s.path} href={href("schematic", { ...linkParams, sheet: s.path })}>
                        {sheetLabel(s, data.data!)} ({t("schematic.page", { page: s.page })})
                      </a>
                    ))}
                  </span>
                )}
              </div>
            )}
            {sheet && !waitingForRow && <SheetCanvas root={root} sheet={sheet.path} refs={refs} net={net} onPick={setPicked} onLit={setLit} />}
          </div>
          {picked && <PartPanel reference={picked} data={data.data} runId={runId} onClose={() => setPicked(null)} />}
        </div>
      )}
    </div>
  );
}
