// Waivers: the active waivers, a creation form, and withdrawal.
import { useState } from "preact/hooks";
import { api } from "../api";
import { Empty, ErrorNote, Field, Modal, useAction, useLoad } from "../components/common";
import { WaiverForm } from "../components/forms";
import { notify } from "../components/toast";
import { t } from "../i18n";
import { formatTime } from "../logic/format";
import { getState, setState, useAppState } from "../store";
import type { WaiverEntry } from "../types";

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

export function WaiversView() {
  const st = useAppState();
  const root = st.projectRoot;
  const waivers = useLoad(root ? () => api.waivers(root) : null, [root]);
  const [revoking, setRevoking] = useState<WaiverEntry | null>(null);
  const list = waivers.data?.waivers ?? [];
  return (
    <div class="view view-waivers">
      <div class="toolbar">
        <h1>{t("nav.waivers")}</h1>
      </div>
      <section class="card" aria-labelledby="new-waiver-h">
        <h2 id="new-waiver-h">{t("waiver.new")}</h2>
        <WaiverForm
          compact
          onCreated={(w) => {
            waivers.reload();
            notify(t("waiver.created", { id: w.waiver_id }));
          }}
        />
      </section>
      <section class="card" aria-labelledby="waivers-h">
        <h2 id="waivers-h">
          {t("waiver.active")} <span class="muted num">{waivers.data ? list.length : ""}</span>
        </h2>
        <ErrorNote error={waivers.error} />
        {waivers.data && list.length === 0 && <Empty>{t("waiver.none")}</Empty>}
        {list.length > 0 && (
          <table class="grid waivers">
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
                <th />
              </tr>
            </thead>
            <tbody>
              {list.map((w) => (
                <tr key={w.waiver_id}>
                  <td class="mono">{w.waiver_id}</td>
                  <td class="mono">{w.check_id}</td>
                  <td class="mono">
                    {w.entity ?? <span class="muted">{t("waiver.allEntities")}</span>}
                    {w.scope && w.scope !== "entity" && <span class="tag">{w.scope}</span>}
                  </td>
                  <td>{w.approved_by}</td>
                  <td class="wrap">{w.rationale}</td>
                  <td class="time">
                    <div title={w.created_at}>{formatTime(w.created_at)}</div>
                    <div class="muted small" title={w.expires_at ?? ""}>
                      {w.expires_at ? formatTime(w.expires_at) : t("waiver.never")}
                    </div>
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
