// Renders only the rows in view (plus a margin) of a long list of fixed-height
// rows, so a table of thousands of findings scrolls smoothly.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface VirtualRowsProps {
  count: number;
  rowHeight: number;
  renderRow: (index: number, top: number) => ComponentChildren;
  /** Row to bring into view, e.g. the one moved to by the keyboard. */
  scrollTo?: number;
  class?: string;
  onKeyDown?: (e: KeyboardEvent) => void;
  label?: string;
}

const OVERSCAN = 8;

export function visibleRange(scrollTop: number, height: number, rowHeight: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  return [first, Math.max(first, last)];
}

export function VirtualRows(props: VirtualRowsProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      setView({ top: el.scrollTop, height: el.clientHeight });
    };
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    el.addEventListener("scroll", onScroll, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  useEffect(() => {
    const el = ref.current;
    if (!el || props.scrollTo === undefined || props.scrollTo < 0) return;
    const top = props.scrollTo * props.rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + props.rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + props.rowHeight - el.clientHeight;
  }, [props.scrollTo, props.rowHeight]);
  // A filter that shortens the list must not leave the view past its end.
  useEffect(() => {
    const el = ref.current;
    if (el && el.scrollTop > props.count * props.rowHeight) el.scrollTop = 0;
  }, [props.count, props.rowHeight]);
  const [first, last] = visibleRange(view.top, view.height, props.rowHeight, props.count);
  const rows: ComponentChildren[] = [];
  for (let i = first; i < last; i++) rows.push(props.renderRow(i, i * props.rowHeight));
  return (
    <div ref={ref} class={"vrows " + (props.class ?? "")} tabIndex={0} onKeyDown={props.onKeyDown} role="rowgroup" aria-label={props.label}>
      <div class="vrows-space" style={{ height: `${props.count * props.rowHeight}px` }}>
        {rows}
      </div>
    </div>
  );
}
