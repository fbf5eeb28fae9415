// One line of confirmation after an action that changed records. It belongs
// to the view it was raised in: leaving the view, starting a check, Escape or
// its close button dismisses it, and it goes by itself after a few seconds.
import { useEffect, useState } from "preact/hooks";
import { t } from "../i18n";

const SHOWN_MS = 6000;

let current: { text: string; id: number } | null = null;
const listeners = new Set<() => void>();
let seq = 0;

function changed(): void {
  for (const l of listeners) l();
}

export function notify(text: string): void {
  current = { text, id: ++seq };
  changed();
}

export function dismissToast(): void {
  if (!current) return;
  current = null;
  changed();
}

export function Toast({ view }: { view: string }) {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, []);
  useEffect(() => dismissToast, [view]);
  const id = current?.id ?? 0;
  useEffect(() => {
    if (!id) return;
    const timer = setTimeout(() => current?.id === id && dismissToast(), SHOWN_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector("dialog[open]")) dismissToast();
    };
    addEventListener("keydown", onKey);
    return () => {
      clearTimeout(timer);
      removeEventListener("keydown", onKey);
    };
  }, [id]);
  return (
    <div class="toast-area" role="status" aria-live="polite">
      {current && (
        <div class="toast">
          {current.text}
          <button type="button" class="btn-icon" aria-label={t("action.dismiss")} onClick={dismissToast}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
