// "Show on schematic" for a finding: opens the Schematic view on the part or net it names.
import { t } from "../i18n";
import { targetOf } from "../logic/schematic";
import { href } from "../router";
import type { Violation } from "../types";

export function schematicHref(v: Violation, runId?: string): string | null {
  const target = targetOf(v);
  if (!target) return null;
  return href("schematic", {
    ref: target.refs.join(",") || undefined,
    net: target.net,
    fmea: target.fmeaId,
    run: runId,
  });
}

export function ShowOnSchematic({ v, runId }: { v: Violation; runId?: string }) {
  const to = schematicHref(v, runId);
  if (!to) return null;
  return (
    <a class="btn" href={to}>
      {t("schematic.show")}
    </a>
  );
}
