// What the server says about the open folder before anything runs on it: a
// check that would fail on its configuration, run records the manifest does
// not index. Shown above every view, each with what to do.
import { api } from "../api";
import { t } from "../i18n";
import { useAppState } from "../store";
import { useLoad } from "./common";

export function ProjectNotes() {
  const st = useAppState();
  const root = st.projectRoot;
  // Asked again after each check: a folder set up or repaired meanwhile says so.
  const status = useLoad(root ? () => api.project(root) : null, [root, st.lastCheck?.response.run_id]);
  const s = status.data;
  if (!s || s.project_root !== root) return null;
  return (
    <>
      {s.check_problem && (
        <div class="project-note" role="status">
          <p class="strong">{t("project.cannotCheck")}</p>
          <p class="wrap">{s.check_problem}</p>
          {s.check_hint && <p class="muted wrap">{s.check_hint}</p>}
        </div>
      )}
      {s.manifest_status === "damaged" && (
        <div class="project-note" role="status">
          <p class="strong">{t("project.manifestDamaged", { indexed: s.runs_indexed, files: s.run_files })}</p>
          {s.manifest_problem && <p class="wrap">{s.manifest_problem}</p>}
          {s.manifest_hint && <p class="muted wrap">{s.manifest_hint}</p>}
        </div>
      )}
    </>
  );
}
