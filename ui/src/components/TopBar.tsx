// Product name, project folder with its chooser, language and server state.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../api";
import { LANGS, t } from "../i18n";
import type { Lang } from "../i18n";
import { forgetProject, rememberProject, setState, useAppState } from "../store";
import { ErrorNote, useAction } from "./common";

interface Bridge {
  browse_project_folder?: () => Promise<string | null>;
  browse_fmea_file?: () => Promise<string | null>;
  browse_bom_file?: () => Promise<string | null>;
}

declare global {
  interface Window {
    murdal?: Bridge;
  }
}

/** The desktop window's native dialogs, when the page runs inside it. */
export function bridge(): Bridge | null {
  const b = typeof window === "undefined" ? undefined : window.murdal;
  return b && typeof b.browse_project_folder === "function" ? b : null;
}

function ProjectChooser({ onDone }: { onDone: () => void }) {
  const st = useAppState();
  const [path, setPath] = useState(st.projectRoot);
  const input = useRef<HTMLInputElement>(null);
  const native = bridge();
  // Opening a folder first asks the server about it, so a mistyped path is
  // answered with the server's own message instead of empty views; what the
  // folder lacks (its configuration, readable records) shows above the views.
  const open = useAction(async (root: string) => {
    const r = root.trim();
    if (!r) throw new Error(t("project.empty"));
    await api.project(r);
    rememberProject(r);
    onDone();
  });
  const browse = useAction(async () => {
    const chosen = await native!.browse_project_folder!();
    if (chosen) await open.run(chosen);
  });
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="chooser" role="dialog" aria-label={t("project.choose")}>
      {native ? (
        <div class="chooser-row">
          <button type="button" class="btn-primary" onClick={() => browse.run()} disabled={browse.busy || open.busy}>
            {t("project.browse")}
          </button>
        </div>
      ) : (
        <form
          class="chooser-row"
          onSubmit={(e) => {
            e.preventDefault();
            open.run(path);
          }}
        >
          <input
            ref={input}
            class="mono grow"
            type="text"
            value={path}
            placeholder={t("project.placeholder")}
            aria-label={t("project.path")}
            spellcheck={false}
            onInput={(e) => setPath(e.currentTarget.value)}
          />
          <button type="submit" class="btn-primary" disabled={open.busy}>
            {t("project.open")}
          </button>
        </form>
      )}
      <ErrorNote error={open.error ?? browse.error} />
      {st.recent.length > 0 && (
        <div class="recent">
          <div class="recent-title">{t("project.recent")}</div>
          <ul>
            {st.recent.map((r) => (
              <li key={r}>
                <button type="button" class="link mono" onClick={() => open.run(r)} title={r}>
                  {r}
                </button>
                <button type="button" class="btn-icon" aria-label={t("project.forget", { path: r })} onClick={() => forgetProject(r)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function TopBar() {
  const st = useAppState();
  const [choosing, setChoosing] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!choosing) return;
    const close = (e: MouseEvent | KeyboardEvent) => {
      if (e instanceof KeyboardEvent) {
        if (e.key === "Escape") setChoosing(false);
        return;
      }
      if (box.current && !box.current.contains(e.target as Node)) setChoosing(false);
    };
    addEventListener("mousedown", close);
    addEventListener("keydown", close);
    return () => {
      removeEventListener("mousedown", close);
      removeEventListener("keydown", close);
    };
  }, [choosing]);
  const serverLabel = st.server === "up" ? t("server.up", { version: st.serverVersion }) : st.server === "down" ? t("server.down") : t("server.unknown");
  return (
    <header class="topbar">
      <div class="brand">
        MURDAL <span>Quality Gate</span>
      </div>
      <div class="project" ref={box}>
        <span class="project-label">{t("project.label")}</span>
        <span class="project-path mono" title={st.projectRoot}>
          <bdi dir="ltr">{st.projectRoot || t("project.none")}</bdi>
        </span>
        <button type="button" class="btn-small" aria-expanded={choosing} onClick={() => setChoosing(!choosing)}>
          {t("project.change")}
        </button>
        {choosing && <ProjectChooser onDone={() => setChoosing(false)} />}
      </div>
      <label class="lang">
        <span class="sr-only">{t("lang.label")}</span>
        <select value={st.lang} onChange={(e) => setState({ lang: e.currentTarget.value as Lang })} aria-label={t("lang.label")}>
          {LANGS.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </label>
      <span class={`server server-${st.server}`} role="status" title={serverLabel}>
        <span class="dot" aria-hidden="true" />
        {serverLabel}
      </span>
    </header>
  );
}

export { ProjectChooser };
