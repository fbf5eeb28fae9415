// Small shared pieces: error notes, verdict badges, copy buttons, dialogs and
// the hook that loads API data for a view.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { ApiError, NETWORK_ERROR } from "../api";
import { t } from "../i18n";
import { verdictClass } from "../logic/format";

/** The text to show for a failure: the server's `detail`, unchanged. */
export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.status === NETWORK_ERROR ? t("error.network") : e.detail;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function ErrorNote({ error, id }: { error: unknown; id?: string }) {
  if (error === null || error === undefined) return null;
  return (
    <p class="error-note" role="alert" id={id}>
      {errorText(error)}
    </p>
  );
}

export function VerdictBadge({ verdict, large }: { verdict: string; large?: boolean }) {
  return <span class={`verdict ${verdictClass(verdict)}${large ? " verdict-large" : ""}`}>{verdict || "–"}</span>;
}

export function Copyable({ text, label }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  const code = useRef<HTMLElement>(null);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      setTimeout(() => setCopied(false), 1200);
    } catch {
      // Without clipboard access (some window shells) select the text for Ctrl+C.
      if (!code.current) return;
      const range = document.createRange();
      range.selectNodeContents(code.current);
      const sel = getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
    }
  };
  return (
    <span class="copyable">
      <code ref={code}>{text}</code>
      <button type="button" class="btn-small" onClick={copy} aria-label={label ?? t("action.copy")}>
        {copied ? t("action.copied") : t("action.copy")}
      </button>
    </span>
  );
}

/** A modal on the native <dialog>, which brings focus handling and Esc. */
export function Modal(props: { title: string; open: boolean; onClose: () => void; children: ComponentChildren; wide?: boolean }) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (props.open && !d.open) d.showModal();
    if (!props.open && d.open) d.close();
  }, [props.open]);
  return (
    <dialog
      ref={ref}
      class={props.wide ? "modal modal-wide" : "modal"}
      aria-label={props.title}
      onClose={props.onClose}
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
    >
      {props.open && (
        <>
          <header class="modal-head">
            <h2>{props.title}</h2>
            <button type="button" class="btn-icon" onClick={props.onClose} aria-label={t("action.close")}>
              ×
            </button>
          </header>
          <div class="modal-body">{props.children}</div>
        </>
      )}
    </dialog>
  );
}

export interface Loaded<T> {
  data: T | null;
  error: unknown;
  loading: boolean;
  reload: () => void;
}

/** Loads data for a view; a newer load wins over an older one still running. */
export function useLoad<T>(fn: (() => Promise<T>) | null, deps: unknown[]): Loaded<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [loading, setLoading] = useState(false);
  const [tick, setTick] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    if (!fn) {
      setData(null);
      setError(null);
      setLoading(false);
      return;
    }
    const my = ++seq.current;
    setLoading(true);
    setError(null);
    fn().then(
      (d) => {
        if (my !== seq.current) return;
        setData(d);
        setLoading(false);
      },
      (e) => {
        if (my !== seq.current) return;
        setData(null);
        setError(e);
        setLoading(false);
      },
    );
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  return { data, error, loading, reload };
}

/** Runs an action, keeping its own busy flag and error next to its button. */
export function useAction<A extends unknown[], R>(fn: (...args: A) => Promise<R>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const run = async (...args: A): Promise<R | undefined> => {
    setBusy(true);
    setError(null);
    try {
      return await fn(...args);
    } catch (e) {
      setError(e);
      return undefined;
    } finally {
      setBusy(false);
    }
  };
  return { run, busy, error, setError };
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <p class="empty">{children}</p>;
}

export function Field(props: { label: string; children: ComponentChildren; hint?: string; wide?: boolean }) {
  return (
    <label class={props.wide ? "field field-wide" : "field"}>
      <span class="field-label">{props.label}</span>
      {props.children}
      {props.hint && <span class="field-hint">{props.hint}</span>}
    </label>
  );
}
