// The Google connection (by Google sign-in, or through a Google mail
// account when the app has no Google client), its status, the dedicated and
// the shown calendars, and sync now.
import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../app/kelo";
import type { CalGoogleStatus, CalSyncReport } from "../../app/native/commands";
import { useAction } from "../action";
import { Status } from "../Status";
import { calendarTexts as T } from "./texts";
import { calendarName } from "./types";

interface MailAccountRef {
  id: string;
  email: string;
  label: string;
}

type Doing = "" | "connect" | "mail" | "sync" | "other";

const emptyReport = (r: CalSyncReport) =>
  r.pushed === 0 && r.pulled === 0 && r.deleted === 0 && r.conflicts === 0 && r.errors.length === 0;

export function Connection(props: { status: CalGoogleStatus; reload: () => Promise<void> }) {
  const s = props.status;
  const action = useAction();
  const [doing, setDoing] = useState<Doing>("");
  const [report, setReport] = useState<CalSyncReport | null>(null);
  const [accounts, setAccounts] = useState<MailAccountRef[]>([]);
  const [accountId, setAccountId] = useState("");

  useEffect(() => {
    invoke("mail_list_accounts").then(
      (list) => {
        setAccounts(list);
        if (list[0]) setAccountId(list[0].id);
      },
      () => {},
    );
  }, []);

  const run = (what: Doing, step: () => Promise<unknown>) =>
    void action.run(async () => {
      setDoing(what);
      try {
        await step();
        await props.reload();
      } finally {
        setDoing("");
      }
    });

  const busy = action.busy;
  const dedicated = s.calendars.find((c) => c.dedicated);
  const progress = doing === "connect" ? T.connecting : doing === "sync" ? T.syncing : T.working;
  return (
    <section class="cal-connection" aria-labelledby="cal-connection-title">
      <h3 id="cal-connection-title">{T.connection}</h3>
      <p id="cal-status" role="status">
        {s.connected ? (s.via_mail ? T.viaMail(s.email) : T.connectedAs(s.email)) : T.notConnected}
      </p>
      {s.connected ? (
        <p class="muted">
          {T.lastSync}
          {s.last_sync ? new Date(s.last_sync).toLocaleString("pt-BR") : T.never}
        </p>
      ) : null}
      {s.last_error ? <p class="error">{T.lastError + s.last_error}</p> : null}
      {!s.connected ? (
        <>
          {!s.available ? (
            <p class="cal-hint" id="cal-signin-hint">
              {accounts.length > 0 ? T.signInUnavailable : T.addMailAccount}
            </p>
          ) : null}
          <div class="cal-row">
            {s.available ? (
              <button
                type="button"
                class="primary"
                disabled={busy}
                onClick={() => run("connect", () => invoke("cal_google_connect", { loginHint: null }))}
              >
                {doing === "connect" ? T.connecting : T.connectGoogle}
              </button>
            ) : null}
            {doing === "connect" ? (
              <button type="button" onClick={() => void invoke("cal_google_cancel").catch(() => {})}>
                {T.cancel}
              </button>
            ) : null}
          </div>
          {accounts.length > 0 ? (
            <div class="cal-row">
              <label for="cal-mail-account" class="visually-hidden">
                {T.mailAccount}
              </label>
              <select
                id="cal-mail-account"
                value={accountId}
                onChange={(e) => setAccountId((e.currentTarget as HTMLSelectElement).value)}
              >
                {accounts.map((a) => (
                  <option value={a.id}>{a.label ? `${a.label} — ${a.email}` : a.email}</option>
                ))}
              </select>
              <button
                type="button"
                class={s.available ? undefined : "primary"}
                disabled={busy || !accountId}
                onClick={() => run("mail", () => invoke("cal_google_connect_mail", { accountId }))}
              >
                {T.connectMail}
              </button>
            </div>
          ) : null}
        </>
      ) : (
        <>
          <div class="cal-row">
            <label for="cal-dedicated">{T.dedicated}</label>
            <select
              id="cal-dedicated"
              value={dedicated ? dedicated.id : ""}
              disabled={busy}
              onChange={(e) => {
                const calendarId = (e.currentTarget as HTMLSelectElement).value;
                if (calendarId) run("other", () => invoke("cal_google_set_dedicated", { calendarId }));
              }}
            >
              {!dedicated ? <option value="">{T.chooseDedicated}</option> : null}
              {s.calendars
                .filter((c) => c.writable || c.dedicated)
                .map((c) => (
                  <option value={c.id}>{calendarName(c)}</option>
                ))}
            </select>
          </div>
          <fieldset class="cal-shown">
            <legend>{T.shown}</legend>
            {s.calendars
              .filter((c) => !c.dedicated)
              .map((c) => (
                <div class="cal-check">
                  <input
                    id={`cal-shown-${c.id}`}
                    type="checkbox"
                    checked={c.shown}
                    disabled={busy}
                    onChange={(e) => {
                      const shown = (e.currentTarget as HTMLInputElement).checked;
                      run("other", () => invoke("cal_google_set_shown", { calendarId: c.id, shown }));
                    }}
                  />
                  <label for={`cal-shown-${c.id}`} title={c.id}>
                    <span class="cal-swatch" style={{ background: c.color || "var(--accent)" }} /> {calendarName(c)}
                  </label>
                </div>
              ))}
          </fieldset>
          <div class="cal-row">
            <button
              type="button"
              class="primary"
              id="cal-sync"
              disabled={busy}
              onClick={() =>
                run("sync", async () => {
                  setReport(null);
                  setReport(await invoke("cal_sync_now", { scope: { user_id: "", card_ids: [] } }));
                })
              }
            >
              {doing === "sync" ? T.syncing : T.syncNow}
            </button>
            <button
              type="button"
              class="danger"
              disabled={busy}
              onClick={() => run("other", () => invoke("cal_google_disconnect"))}
            >
              {T.disconnect}
            </button>
          </div>
        </>
      )}
      {report ? (
        <div role="status" id="cal-report">
          {/* With no dedicated calendar the sync does nothing and says so
              only by an empty report. */}
          {!dedicated && emptyReport(report) ? <p>{T.chooseFirst}</p> : <p>{T.report(report)}</p>}
          {report.errors.length > 0 ? (
            <ul class="error">
              {report.errors.map((e) => (
                <li>{e}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
      <Status action={action} progress={progress} />
    </section>
  );
}
