// Client routes, one per view, kept in the address so reload and
// back/forward work; the server answers index.html for each of them.
import { useEffect, useState } from "preact/hooks";

export const VIEWS = ["check", "findings", "history", "waivers", "signoffs", "comments", "review", "component", "schematic"] as const;
export type View = (typeof VIEWS)[number];
/** The views the navigation lists; a component's trace opens from where it is named. */
export const NAV_VIEWS: readonly View[] = VIEWS.filter((v) => v !== "component");

export interface Route {
  view: View;
  params: URLSearchParams;
}

export function parseLocation(pathname: string, search: string): Route {
  const seg = pathname.replace(/^\/+/, "").split("/")[0] ?? "";
  const view = (VIEWS as readonly string[]).includes(seg) ? (seg as View) : "check";
  return { view, params: new URLSearchParams(search) };
}

export function href(view: View, params?: Record<string, string | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params ?? {})) if (v) q.set(k, v);
  const s = q.toString();
  return "/" + view + (s ? "?" + s : "");
}

const listeners = new Set<() => void>();

export function navigate(to: string, replace = false): void {
  if (to === location.pathname + location.search) return;
  if (replace) history.replaceState(null, "", to);
  else history.pushState(null, "", to);
  for (const l of listeners) l();
}

/** Updates query parameters of the current view without a new history entry. */
export function setParams(params: Record<string, string | undefined>, replace = true): void {
  const q = new URLSearchParams(location.search);
  for (const [k, v] of Object.entries(params)) {
    if (v) q.set(k, v);
    else q.delete(k);
  }
  const s = q.toString();
  navigate(location.pathname + (s ? "?" + s : ""), replace);
}

export function useRoute(): Route {
  const [route, setRoute] = useState(() => parseLocation(location.pathname, location.search));
  useEffect(() => {
    const update = () => setRoute(parseLocation(location.pathname, location.search));
    listeners.add(update);
    addEventListener("popstate", update);
    return () => {
      listeners.delete(update);
      removeEventListener("popstate", update);
    };
  }, []);
  return route;
}

/** Follows same-origin links through the router instead of reloading. */
export function onLinkClick(e: MouseEvent): void {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
  const a = (e.target as Element | null)?.closest?.("a");
  if (!a || a.target || a.hasAttribute("download")) return;
  const url = new URL(a.href, location.href);
  if (url.origin !== location.origin || url.pathname.startsWith("/gate") || url.pathname.startsWith("/assets")) return;
  e.preventDefault();
  navigate(url.pathname + url.search);
}
