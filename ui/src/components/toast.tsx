// One line of confirmation after an action that changed records.
import { useEffect, useState } from "preact/hooks";

let current: { text: string; id: number } | null = null;
const listeners = new Set<() => void>();
let seq = 0;

export function notify(text: string): void {
  current = { text, id: ++seq };
  for (const l of listeners) l();
}

export function Toast() {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, []);
  useEffect(() => {
    if (!current) return;
    const id = current.id;
    const timer = setTimeout(() => {
      if (current?.id === id) {
        current = null;
        force((n) => n + 1);
      }
    }, 6000);
    return () => clearTimeout(timer);
  });
  return (
    <div class="toast-area" role="status" aria-live="polite">
      {current && (
        <div class="toast">
          {current.text}
          <button
            type="button"
            class="btn-icon"
            aria-label="×"
            onClick={() => {
              current = null;
              force((n) => n + 1);
            }}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
