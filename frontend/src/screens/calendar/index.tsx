// The calendar: the Google connection (by Google sign-in or through a mail
// account) with its status, the dedicated and the shown calendars, sync now;
// and the month, week and day views of the shown calendars' events in the
// user's time zone, all-day events apart.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { errorText, invoke } from "../../app/kelo";
import {
  type CalendarEvent,
  type CalendarView,
  dayKey,
  eventsByDay,
  stepAnchor,
  timeOfDay,
  userTimeZone,
  viewDays,
  viewWindow,
  weekday,
} from "./dates";
import { backendEvents } from "./backend";
import { calendarTexts as T } from "./texts";
import "./calendar.css";

export interface CalendarChoice {
  id: string;
  name: string;
  color: string;
  dedicated: boolean;
  shown: boolean;
  writable: boolean;
}

export interface CalGoogleStatus {
  available: boolean;
  connected: boolean;
  email: string;
  calendars: CalendarChoice[];
  last_sync: string;
  last_error: string;
  via_mail: boolean;
}

export interface CalSyncReport {
  pushed: number;
  pulled: number;
  deleted: number;
  conflicts: number;
  errors: string[];
  synced_event_ids: string[];
}

interface MailAccountRef {
  id: string;
  email: string;
  label: string;
}

const LOCALE = "pt-BR";

function dayTitle(key: string, opts: Intl.DateTimeFormatOptions): string {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d, 12)).toLocaleDateString(LOCALE, { ...opts, timeZone: "UTC" });
}

function Connection(props: { status: CalGoogleStatus | null; failed: boolean; reload: () => Promise<void> }) {
  const s = props.status;
  const [busy, setBusy] = useState<"" | "connect" | "mail" | "sync" | "other">("");
  const [error, setError] = useState("");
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

  const run = async (what: typeof busy, step: () => Promise<unknown>) => {
    setBusy(what);
    setError("");
    try {
      await step();
      await props.reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy("");
    }
  };

  if (!s) return props.failed ? null : <p class="muted">{T.loading}</p>;
  const dedicated = s.calendars.find((c) => c.dedicated);
  return (
    <section class="cal-connection" aria-labelledby="cal-connection-title">
      <h3 id="cal-connection-title">{T.connection}</h3>
      {/* Only the Google sign-in needs the app's Google client; a connection
          through a mail account works without it. */}
      {!s.available && !s.connected ? <p class="muted">{T.unavailable}</p> : null}
      <p id="cal-status" role="status">
        {s.connected ? (s.via_mail ? T.viaMail + " " : "") + T.connectedAs(s.email) : T.notConnected}
      </p>
      {s.connected ? (
        <p class="muted">
          {T.lastSync}
          {s.last_sync ? new Date(s.last_sync).toLocaleString(LOCALE) : T.never}
        </p>
      ) : null}
      {s.last_error ? <p class="error">{T.lastError + s.last_error}</p> : null}
      {!s.connected ? (
        <div class="cal-row">
          <button
            type="button"
            class="primary"
            disabled={busy !== "" || !s.available}
            onClick={() => void run("connect", () => invoke("cal_google_connect", { loginHint: null }))}
          >
            {busy === "connect" ? T.connecting : T.connectGoogle}
          </button>
          {busy === "connect" ? (
            <button type="button" onClick={() => void invoke("cal_google_cancel").catch(() => {})}>
              {T.cancel}
            </button>
          ) : null}
          {accounts.length > 0 ? (
            <>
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
                disabled={busy !== "" || !accountId}
                onClick={() => void run("mail", () => invoke("cal_google_connect_mail", { accountId }))}
              >
                {T.connectMail}
              </button>
            </>
          ) : null}
        </div>
      ) : (
        <>
          <div class="cal-row">
            <label for="cal-dedicated">{T.dedicated}</label>
            <select
              id="cal-dedicated"
              value={dedicated ? dedicated.id : ""}
              disabled={busy !== ""}
              onChange={(e) => {
                const calendarId = (e.currentTarget as HTMLSelectElement).value;
                if (calendarId) void run("other", () => invoke("cal_google_set_dedicated", { calendarId }));
              }}
            >
              {!dedicated ? <option value="">{T.chooseDedicated}</option> : null}
              {s.calendars
                .filter((c) => c.writable || c.dedicated)
                .map((c) => (
                  <option value={c.id}>{c.name}</option>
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
                    disabled={busy !== ""}
                    onChange={(e) => {
                      const shown = (e.currentTarget as HTMLInputElement).checked;
                      void run("other", () => invoke("cal_google_set_shown", { calendarId: c.id, shown }));
                    }}
                  />
                  <label for={`cal-shown-${c.id}`}>
                    <span class="cal-swatch" style={{ background: c.color || "var(--accent)" }} /> {c.name}
                  </label>
                </div>
              ))}
          </fieldset>
          <div class="cal-row">
            <button
              type="button"
              class="primary"
              id="cal-sync"
              disabled={busy !== ""}
              onClick={() =>
                void run("sync", async () =>
                  setReport(await invoke("cal_sync_now", { scope: { user_id: "", card_ids: [] } })),
                )
              }
            >
              {busy === "sync" ? T.syncing : T.syncNow}
            </button>
            <button
              type="button"
              class="danger"
              disabled={busy !== ""}
              onClick={() => void run("other", () => invoke("cal_google_disconnect"))}
            >
              {T.disconnect}
            </button>
          </div>
        </>
      )}
      {report ? (
        <div role="status" id="cal-report">
          <p>{T.report(report)}</p>
          {report.errors.length > 0 ? (
            <ul class="error">
              {report.errors.map((e) => (
                <li>{e}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
      {error ? (
        <p class="error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

function EventChip({ e, timeZone, colors }: { e: CalendarEvent; timeZone: string; colors: Map<string, string> }) {
  return (
    <a
      class="cal-event"
      href={e.html_link || undefined}
      title={e.location ? `${e.title} — ${e.location}` : e.title}
      style={{ borderLeftColor: colors.get(e.calendar_id) || "var(--accent)" }}
    >
      {e.all_day ? null : <span class="cal-time">{timeOfDay(e.start, timeZone)} </span>}
      {e.title}
    </a>
  );
}

export function CalendarScreen() {
  const timeZone = useMemo(userTimeZone, []);
  const [status, setStatus] = useState<CalGoogleStatus | null>(null);
  const [statusError, setStatusError] = useState("");
  const [view, setView] = useState<CalendarView>("week");
  const [anchor, setAnchor] = useState(() => dayKey(Date.now(), timeZone));
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);

  const reload = useCallback(async () => {
    try {
      setStatus(await invoke("cal_google_status"));
      setStatusError("");
    } catch (e) {
      setStatusError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  const days = useMemo(() => viewDays(view, anchor), [view, anchor]);
  const connected = !!status && status.connected;
  // Every status the screen reads (after a sync, a connection or a change
  // of the shown calendars) reads the events again: a sync changes them.
  useEffect(() => {
    if (!connected) {
      setEvents([]);
      return;
    }
    let live = true;
    setLoading(true);
    Promise.all([invoke("cal_google_events", viewWindow(days, timeZone)), backendEvents()]).then(
      ([shown, own]) => {
        if (!live) return;
        setEvents([...own, ...shown]);
        setError("");
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [connected, days, timeZone, status]);

  const byDay = useMemo(() => eventsByDay(events, days, timeZone), [events, days, timeZone]);
  const colors = useMemo(() => new Map((status?.calendars || []).map((c) => [c.id, c.color])), [status]);
  const today = dayKey(Date.now(), timeZone);
  const title =
    view === "month"
      ? dayTitle(anchor, { month: "long", year: "numeric" })
      : view === "week"
        ? `${dayTitle(days[0], { day: "numeric", month: "short" })} – ${dayTitle(days[6], { day: "numeric", month: "short", year: "numeric" })}`
        : dayTitle(anchor, { weekday: "long", day: "numeric", month: "long", year: "numeric" });

  const cell = (d: string, compact: boolean) => {
    const slot = byDay.get(d)!;
    return (
      <div
        class="cal-day"
        data-day={d}
        data-today={d === today ? "true" : undefined}
        data-other={view === "month" && d.slice(0, 7) !== anchor.slice(0, 7) ? "true" : undefined}
      >
        <div class="cal-day-head">
          {compact ? Number(d.slice(8)) : dayTitle(d, { weekday: "short", day: "numeric" })}
        </div>
        {slot.allDay.length > 0 ? (
          <div class="cal-all-day" aria-label={T.allDay}>
            {slot.allDay.map((e) => (
              <EventChip e={e} timeZone={timeZone} colors={colors} />
            ))}
          </div>
        ) : null}
        <div class="cal-timed">
          {slot.timed.map((e) => (
            <EventChip e={e} timeZone={timeZone} colors={colors} />
          ))}
        </div>
      </div>
    );
  };

  return (
    <section class="screen calendar" aria-labelledby="cal-title">
      <h2 id="cal-title" class="visually-hidden">
        {T.title}
      </h2>
      <aside class="cal-side">
        {statusError ? (
          <p class="error" role="alert">
            {statusError}
          </p>
        ) : null}
        <Connection status={status} failed={statusError !== ""} reload={reload} />
      </aside>
      <div class="cal-main">
        <div class="cal-toolbar">
          <button type="button" onClick={() => setAnchor(stepAnchor(view, anchor, -1))} aria-label={T.previous}>
            ‹
          </button>
          <button type="button" onClick={() => setAnchor(today)}>
            {T.today}
          </button>
          <button type="button" onClick={() => setAnchor(stepAnchor(view, anchor, 1))} aria-label={T.next}>
            ›
          </button>
          <h3 class="cal-range">{title}</h3>
          <div class="cal-views" role="group">
            {(["month", "week", "day"] as const).map((v) => (
              <button type="button" aria-pressed={view === v} data-view={v} onClick={() => setView(v)}>
                {T.views[v]}
              </button>
            ))}
          </div>
        </div>
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
        {loading ? <p class="muted">{T.loading}</p> : null}
        {view === "month" ? (
          <div class="cal-grid cal-view-month">
            {T.weekdays.map((w) => (
              <div class="cal-weekday">{w}</div>
            ))}
            {days.map((d) => cell(d, true))}
          </div>
        ) : (
          <div class={`cal-grid cal-view-${view}`} data-first-weekday={weekday(days[0])}>
            {days.map((d) => cell(d, false))}
          </div>
        )}
        {connected && !loading && events.length === 0 && !error ? <p class="muted">{T.noEvents}</p> : null}
      </div>
    </section>
  );
}
