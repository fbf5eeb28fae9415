// The shell: top bar, navigation, and the view of the current route.
import { useEffect, useRef } from "preact/hooks";
import { api, unanswered } from "./api";
import { ProjectNotes } from "./components/ProjectNotes";
import { ProjectChooser, TopBar } from "./components/TopBar";
import { Toast } from "./components/toast";
import { t } from "./i18n";
import { NAV_VIEWS, href, onLinkClick, useRoute } from "./router";
import type { Route } from "./router";
import { getState, setState, useAppState } from "./store";
import { CheckView } from "./views/CheckView";
import { CommentsView } from "./views/CommentsView";
import { ComponentView } from "./views/ComponentView";
import { FindingsView } from "./views/FindingsView";
import { HistoryView } from "./views/HistoryView";
import { ReviewView } from "./views/ReviewView";
import { SchematicView } from "./views/SchematicView";
import { SignoffsView } from "./views/SignoffsView";
import { WaiversView } from "./views/WaiversView";

// The health answer is cheap; a hidden page does not ask. Any request that
// gets no answer marks the server down at once and asks again.
const UP_POLL_MS = 5000;
const DOWN_POLL_MS = 2000;

function useHealth() {
  useEffect(() => {
    let timer = 0;
    let stopped = false;
    const schedule = (ms: number) => {
      clearTimeout(timer);
      if (!stopped) timer = window.setTimeout(poll, ms);
    };
    const poll = async () => {
      if (document.hidden) return;
      const ctl = new AbortController();
      const guard = setTimeout(() => ctl.abort(), 4000);
      try {
        const h = await api.health(ctl.signal);
        setState({ server: "up", serverVersion: h.version });
      } catch {
        if (getState().server !== "down") setState({ server: "down" });
      } finally {
        clearTimeout(guard);
      }
      schedule(getState().server === "up" ? UP_POLL_MS : DOWN_POLL_MS);
    };
    const lost = () => {
      if (getState().server !== "down") setState({ server: "down" });
      schedule(DOWN_POLL_MS);
    };
    const onVisible = () => {
      if (!document.hidden) schedule(0);
    };
    unanswered.add(lost);
    document.addEventListener("visibilitychange", onVisible);
    poll();
    return () => {
      stopped = true;
      clearTimeout(timer);
      unanswered.delete(lost);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

// A new view announces itself: focus goes to its heading, as after a page
// load, so keyboard and screen-reader users start at the top of what changed.
function useFocusOnViewChange(view: string) {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const heading = document.querySelector<HTMLElement>("main h1");
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  }, [view]);
}

function Welcome() {
  return (
    <div class="view welcome">
      <h1>{t("welcome.title")}</h1>
      <p class="muted">{t("welcome.text")}</p>
      <div class="welcome-chooser">
        <ProjectChooser onDone={() => undefined} />
      </div>
    </div>
  );
}

function CurrentView({ route }: { route: Route }) {
  switch (route.view) {
    case "findings":
      return <FindingsView route={route} />;
    case "history":
      return <HistoryView route={route} />;
    case "waivers":
      return <WaiversView />;
    case "signoffs":
      return <SignoffsView route={route} />;
    case "comments":
      return <CommentsView route={route} />;
    case "review":
      return <ReviewView route={route} />;
    case "component":
      return <ComponentView route={route} />;
    case "schematic":
      return <SchematicView route={route} />;
    default:
      return <CheckView />;
  }
}

export function App() {
  const st = useAppState();
  const route = useRoute();
  useHealth();
  useFocusOnViewChange(st.projectRoot ? route.view : "welcome");
  useEffect(() => {
    document.documentElement.lang = st.lang;
  }, [st.lang]);
  useEffect(() => {
    document.title = `${t(`nav.${route.view}`)} · MURDAL Quality Gate`;
  }, [route.view, st.lang]);
  return (
    <div class="app" onClick={onLinkClick}>
      <a class="skip-link" href="#main">
        {t("nav.skip")}
      </a>
      <TopBar />
      <nav class="sidenav" aria-label={t("nav.label")}>
        <ul>
          {NAV_VIEWS.map((v) => (
            <li key={v}>
              <a href={href(v)} aria-current={route.view === v ? "page" : undefined}>
                {t(`nav.${v}`)}
              </a>
            </li>
          ))}
        </ul>
      </nav>
      <main id="main" tabIndex={-1}>
        {st.projectRoot && <ProjectNotes />}
        {st.projectRoot ? <CurrentView route={route} /> : <Welcome />}
      </main>
      <Toast view={st.projectRoot ? route.view : "welcome"} />
    </div>
  );
}
