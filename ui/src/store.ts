// Application state: a small observable store, persisted where a user expects
// it to survive (project, recent projects, language, name in localStorage;
// the last check answer in sessionStorage, so a reload shows the run checked
// last rather than the project's latest).
import { useEffect, useState } from "preact/hooks";
import type { CheckRequest, CheckSummary } from "./types";
import type { Lang } from "./i18n";

export interface LastCheck {
  projectRoot: string;
  request: CheckRequest;
  /** The check's answer; a full one (of an older session) carries the delta's findings too. */
  response: CheckSummary;
  finishedAt: string;
}

export interface AppState {
  lang: Lang;
  projectRoot: string;
  recent: string[];
  userName: string;
  server: "unknown" | "up" | "down";
  serverVersion: string;
  lastCheck: LastCheck | null;
  /** When the running check started (ms), 0 when none runs. */
  checkingSince: number;
  checkOptions: Omit<CheckRequest, "project_root">;
}

const KEY = "murdal.ui.";
const MAX_RECENT = 8;

function load<T>(storage: Storage | undefined, key: string, fallback: T): T {
  try {
    const raw = storage?.getItem(KEY + key);
    return raw === null || raw === undefined ? fallback : (JSON.parse(raw) as T);
  } catch {
    return fallback;
  }
}

function save(storage: Storage | undefined, key: string, value: unknown): void {
  try {
    storage?.setItem(KEY + key, JSON.stringify(value));
  } catch {
    // A full or disabled storage only costs the convenience of remembering.
  }
}

function local(): Storage | undefined {
  return typeof localStorage === "undefined" ? undefined : localStorage;
}
function session(): Storage | undefined {
  return typeof sessionStorage === "undefined" ? undefined : sessionStorage;
}

function defaultLang(): Lang {
  const nav = typeof navigator === "undefined" ? "en" : navigator.language || "en";
  return nav.toLowerCase().startsWith("ja") ? "ja" : "en";
}

const DEFAULT_OPTIONS: AppState["checkOptions"] = {
  compare_latest: true,
  strict_no_waiver: false,
  strict_version: false,
  fail_on_new_errors: false,
  trace_detail: "standard",
};

let state: AppState = {
  lang: load(local(), "lang", defaultLang()),
  projectRoot: load(local(), "project", ""),
  recent: load(local(), "recent", [] as string[]),
  userName: load(local(), "user", ""),
  server: "unknown",
  serverVersion: "",
  lastCheck: load(session(), "lastCheck", null as LastCheck | null),
  checkingSince: 0,
  checkOptions: { ...DEFAULT_OPTIONS, ...load(local(), "checkOptions", {}) },
};

const listeners = new Set<() => void>();

export function getState(): AppState {
  return state;
}

export function setState(patch: Partial<AppState>): void {
  state = { ...state, ...patch };
  if ("lang" in patch) save(local(), "lang", state.lang);
  if ("projectRoot" in patch) save(local(), "project", state.projectRoot);
  if ("recent" in patch) save(local(), "recent", state.recent);
  if ("userName" in patch) save(local(), "user", state.userName);
  if ("checkOptions" in patch) save(local(), "checkOptions", state.checkOptions);
  if ("lastCheck" in patch) saveLastCheck(state.lastCheck);
  for (const l of listeners) l();
}

// A compared run of thousands of findings can outgrow the session store; the
// counts are what the check view needs after a reload, so keep only them then.
function saveLastCheck(lc: LastCheck | null): void {
  const s = session();
  if (!s) return;
  try {
    s.setItem(KEY + "lastCheck", JSON.stringify(lc));
  } catch {
    const d = lc?.response.delta;
    if (lc && d) {
      const delta = { base_run_id: d.base_run_id, current_run_id: d.current_run_id, new_count: d.new_count, resolved_count: d.resolved_count, persistent_count: d.persistent_count };
      save(s, "lastCheck", { ...lc, response: { ...lc.response, delta } });
    }
  }
}

export function rememberProject(root: string): void {
  const recent = [root, ...state.recent.filter((r) => r !== root)].slice(0, MAX_RECENT);
  const patch: Partial<AppState> = { projectRoot: root, recent };
  if (state.lastCheck && state.lastCheck.projectRoot !== root) patch.lastCheck = null;
  setState(patch);
}

export function forgetProject(root: string): void {
  setState({ recent: state.recent.filter((r) => r !== root) });
}

export function useAppState(): AppState {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, []);
  return state;
}
