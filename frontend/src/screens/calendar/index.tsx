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
import { Connection } from "./Connection";
import { calendarTexts as T } from "./texts";
import type { CalGoogleStatus } from "./types";
import "./calendar.css";

export type { CalendarChoice, CalGoogleStatus, CalSyncReport } from "./types";

const LOCALE = "pt-BR";

function dayTitle(key: string, opts: Intl.DateTimeFormatOptions): string {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d, 12)).toLocaleDateString(LOCALE, { ...opts, timeZone: "UTC" });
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
        {statusError === T.noCompany ? (
          <p class="cal-hint" id="cal-company-hint">
            {T.needCompany}
          </p>
        ) : statusError ? (
          <p class="error" role="alert">
            {statusError}
          </p>
        ) : null}
        {status ? (
          <Connection status={status} reload={reload} />
        ) : statusError ? null : (
          <p class="muted">{T.loading}</p>
        )}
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
