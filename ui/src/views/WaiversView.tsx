// Waivers: the creation form; the active ones with their expiry, scope and
// the latest run's findings each covers; the expired and withdrawn ones apart.
import { useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, Field, Modal, useAction, useLoad } from "../components/common";
import { WaiverForm } from "../components/forms";
import { notify } from "../components/toast";
import { t } from "../i18n";
import { formatTime } from "../logic/format";
import { byLife, daysLeft } from "../logic/waivers";
import { href } from "../router";
import { getState, setState, useAppState } from "../store";
import type { WaiverEntry, WaiverLifeEntry } from "../types";

function RevokeForm({ w, onDone }: { w: WaiverEntry; onDone: () => void }) {
  const [by, setBy] = useState(getState().userName);
  const [reason, setReason] = useState("");
  const revoke = useAction(async () => {
    const r = await api.revokeWaiver(getState().projectRoot, w.waiver_id, by, reason);
    if (by.trim()) setState({ userName: by.trim() });
    notify(t("waiver.revoked", { id: r.waiver_id }));
    onDone();
  });
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        revoke.run();
      }}
    >
      <p class="form-wide">
        <span class="mono">{w.waiver_id}</span> · <span class="mono">{w.check_id}</span> · <span class="mono">{w.entity ?? t("waiver.allEntities")}</span>
      </p>
      <Field label={t("waiver.revokedBy")}>
        <input value={by} onInput={(e) => setBy(e.currentTarget.value)} name="revoked_by" />
      </Field>
      <Field label={t("waiver.reason")} wide>
        <textarea rows={2} value={reason} onInput={(e) => setReason(e.currentTarget.value)} name="reason" />
      </Field>
      <div class="form-actions">
        <button type="submit" class="btn-danger" disabled={revoke.busy}>
          {t("waiver.withdraw")}
        </button>
        <ErrorNote error={revoke.error} />
      </div>
    </form>
  );
}

function Flag({ w, soonDays }: { w: WaiverLifeEntry; soonDays: number }) {
  if (w.life === "expiring") {
    const n = daysLeft(w.expires_at, Date.now()) ?? 0;
    return (
      <span class="tag tag-expiring" title={t("waiver.expiringSoon", { n: soonDays })}>
        {t("waiver.expiringIn", { n })}
      </span>
    );
  }
  if (w.life === "expired") return <span class="tag tag-expired">{t("waiver.expiredTag")}</span>;
  return null;
}

function Target({ w }: { w: WaiverLifeEntry }) {
  return (
    <>
      {w.scope === "entity" ? (w.entity ?? <span class="muted">{t("waiver.allEntities")}</span>) : <span class="muted">{t("waiver.allEntities")}</span>}
      {w.scope !== "entity" && <span class="tag">{t(`waiver.scope.${w.scope}` as "waiver.scope.entity")}</span>}
      {w.scope === "baseline" && w.baseline_id && <div class="muted small">{w.baseline_id}</div>}
    </>
  );
}

function Covered({ w, runId }: { w: WaiverLifeEntry; runId: string | null }) {
  if (!runId) return <span class="muted small">–</span>;
  if (!w.covered_count) return <span class="muted small">{t("waiver.coversNone")}</span>;
  return (
    <details class="covered">
      <summary>
        <span class="num">{t("waiver.coversN", { n: w.covered_count })}</span>
        {w.applied_count > 0 && (
          <div class="muted small" title={t("waiver.appliedHint", { run: runId })}>
            {t("waiver.appliedN", { n: w.applied_count })}
          </div>
        )}
      </summary>
      <div class="covered-panel">
        <ul class="covered-list" aria-label={t("waiver.coversRun", { run: runId })}>
        {w.covered.map((f) => (
          <li key={f.finding_key}>
            <span class={`sev sev-${f.severity}`}>{f.severity}</span> <span class="mono">{f.entity_id || "–"}</span> {f.message}{" "}
            {f.applied ? <span class="tag tag-waived">{t("waiver.applied")}</span> : <span class="tag">{t("waiver.notApplied")}</span>}
          </li>
        ))}
        {w.covered_count > w.covered.length && <li class="muted">{t("waiver.moreCovered", { n: w.covered_count - w.covered.length })}</li>}
      </ul>
      <a class="small" href={href("findings", { run: runId, check: w.check_id })}>
        {t("waiver.coversRun", { run: runId })}
      </a>
      </div>
    </details>
  );
}

function PastTable({ list, cls }: { list: WaiverLifeEntry[]; cls: string }) {
  return (
    <table class={`grid ${cls}`}>
      <thead>
        <tr>
          <th>{t("waiver.id")}</th>
          <th>{t("waiver.checkId")}</th>
          <th>{t("waiver.entity")}</th>
          <th>{t("waiver.approvedBy")}</th>
          <th class="col-wide">{t("waiver.rationale")}</th>
          <th>
            {t("waiver.createdAt")} / {t("waiver.expiresAt")}
          </th>
        </tr>
      </thead>
      <tbody>
        {list.map((w) => (
          <tr key={w.waiver_id}>
            <td class="mono">{w.waiver_id}</td>
            <td class="mono">{w.check_id}</td>
            <td class="mono">
              <Target w={w} />
            </td>
            <td>{w.approved_by}</td>
            <td class="wrap">{w.rationale}</td>
            <td class="time">
              <div title={w.created_at}>{formatTime(w.created_at)}</div>
              <div class="muted small" title={w.expires_at ?? ""}>
                {w.expires_at ? formatTime(w.expires_at) : t("waiver.never")}
              </div>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function WaiversView() {
  const st = useAppState();
  const root = st.projectRoot;
  const waivers = useLoad(root ? () => api.allWaivers(root) : null, [root]);
  const baselines = useLoad(root ? () => api.baselines(root) : null, [root]);
  const [revoking, setRevoking] = useState<WaiverEntry | null>(null);
  const all = waivers.data?.waivers ?? [];
  const { current, expired, revoked } = byLife(all);
  const runId = waivers.data?.run_id ?? null;
  const soonDays = waivers.data?.expiring_within_days ?? 14;
  // The latest run's baseline first, then the others newest first.
  const baselineIds = [waivers.data?.baseline_id, ...[...(baselines.data?.baselines ?? [])].reverse().map((b) => b.baseline_id)].filter(
    (b, i, list): b is string => !!b && list.indexOf(b) === i,
  );
  const expiringCount = current.filter((w) => w.life === "expiring").length;
  return (
    <div class="view view-waivers">
      <div class="toolbar">
        <h1>{t("nav.waivers")}</h1>
      </div>
      <section class="card" aria-labelledby="new-waiver-h">
        <h2 id="new-waiver-h">{t("waiver.new")}</h2>
        <WaiverForm
          compact
          baselines={baselineIds}
          onCreated={(w) => {
            waivers.reload();
            notify(t("waiver.created", { id: w.waiver_id }));
          }}
        />
      </section>
      <section class="card" aria-labelledby="waivers-h">
        <h2 id="waivers-h">
          {t("waiver.active")} <span class="muted num">{waivers.data ? current.length : ""}</span>
          {expiringCount > 0 && <span class="tag tag-expiring">{t("waiver.expiringSoon", { n: soonDays })}: {expiringCount}</span>}
        </h2>
        <ErrorNote error={waivers.error} />
        {waivers.data && !runId && <p class="muted small">{t("waiver.noRun")}</p>}
        {waivers.data && current.length === 0 && <Empty>{t("waiver.none")}</Empty>}
        {current.length > 0 && (
          <table class="grid waivers">
            <thead>
              <tr>
                <th>
                  {t("waiver.id")} · {t("waiver.checkId")} / {t("waiver.entity")}
                </th>
                <th class="col-wide">
                  {t("waiver.rationale")} / {t("waiver.approvedBy")}
                </th>
                <th>
                  {t("waiver.createdAt")} / {t("waiver.expiresAt")}
                </th>
                <th>{t("waiver.covers")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {current.map((w) => (
                <tr key={w.waiver_id} class={w.life === "expiring" ? "expiring" : ""}>
                  <td class="mono">
                    <div class="small muted">{w.waiver_id}</div>
                    <div>{w.check_id}</div>
                    <Target w={w} />
                  </td>
                  <td class="wrap">
                    {w.rationale}
                    <div class="muted small">{w.approved_by}</div>
                  </td>
                  <td class="time">
                    <div title={formatTime(w.created_at)}>{formatTime(w.created_at).slice(0, 10)}</div>
                    <div class="muted small" title={w.expires_at ? formatTime(w.expires_at) : ""}>
                      {w.expires_at ? "→ " + formatTime(w.expires_at).slice(0, 16) : t("waiver.never")}
                    </div>
                    <Flag w={w} soonDays={soonDays} />
                  </td>
                  <td class="covers">
                    <Covered w={w} runId={runId} />
                  </td>
                  <td>
                    <button type="button" class="btn-small" onClick={() => setRevoking(w)}>
                      {t("waiver.withdraw")}…
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
      {expired.length > 0 && (
        <section class="card" aria-labelledby="expired-h">
          <h2 id="expired-h">
            {t("waiver.expiredList")} <span class="muted num">{expired.length}</span>
          </h2>
          <PastTable list={expired} cls="waivers-expired" />
        </section>
      )}
      {revoked.length > 0 && (
        <section class="card" aria-labelledby="revoked-h">
          <h2 id="revoked-h">
            {t("waiver.revokedList")} <span class="muted num">{revoked.length}</span>
          </h2>
          <PastTable list={revoked} cls="waivers-revoked" />
        </section>
      )}
      <Modal title={t("waiver.withdrawTitle")} open={!!revoking} onClose={() => setRevoking(null)}>
        {revoking && (
          <RevokeForm
            w={revoking}
            onDone={() => {
              setRevoking(null);
              waivers.reload();
            }}
          />
        )}
      </Modal>
    </div>
  );
}
