// The calendar: the Google connection on the left; on the right the month,
// week and day views of the company's events and the shown calendars' in
// the user's time zone, each event opening its details.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../../app/kelo";
import type { CalGoogleStatus } from "../../app/native/commands";
import type { Action } from "../action";
import { ErrorNote, Status } from "../Status";
import { backendEvents } from "./backend";
import { Connection } from "./Connection";
import { type CalendarView, dayKey, eventsByDay, stepAnchor, userTimeZone, viewDays, viewWindow } from "./dates";
import { EventChip, eventKey, type OpenEvent } from "./EventChip";
import { EventDetails } from "./EventDetails";
import { rangeTitle, weekdayHead } from "./format";
import { HourGrid, type OpenMore } from "./HourGrid";
import { calendarKey } from "./keys";
import { MoreList } from "./MoreList";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";
import "./calendar.css";

// A load's state as the in-place status shows it.
function loadState(loading: boolean, error: string, clear: () => void): Action {
  return { busy: loading, error, run: async () => {}, clear };
}

function MonthGrid(props: {
  days: string[];
  anchor: string;
  byDay: ReturnType<typeof eventsByDay>;
  timeZone: string;
  colors: Map<string, string>;
  onOpen: OpenEvent;
}) {
  const { days, anchor, byDay, timeZone, colors, onOpen } = props;
  const today = dayKey(Date.now(), timeZone);
  return (
    <div class="cal-month">
      {days.slice(0, 7).map((d) => (
        <div class="cal-weekday">{weekdayHead(d)}</div>
      ))}
      {days.map((d) => {
        const slot = byDay.get(d)!;
        return (
          <div
            class="cal-day"
            data-day={d}
            data-today={d === today ? "true" : undefined}
            data-other={d.slice(0, 7) !== anchor.slice(0, 7) ? "true" : undefined}
          >
            <div class="cal-day-head">{Number(d.slice(8))}</div>
            {[...slot.allDay, ...slot.timed].map((e) => (
              <EventChip e={e} timeZone={timeZone} colors={colors} onOpen={onOpen} />
            ))}
          </div>
        );
      })}
    </div>
  );
}

// Whether the left panel is folded, kept while the window is open (the
// screen is drawn anew at each visit).
let sideFoldedLast = false;

function FoldButton(props: { folded: boolean; onFold: (folded: boolean) => void }) {
  const label = props.folded ? T.showSide : T.hideSide;
  return (
    <button
      type="button"
      id="cal-fold"
      class="cal-fold"
      aria-expanded={!props.folded}
      aria-controls="cal-side"
      aria-label={label}
      title={label}
      onClick={() => props.onFold(!props.folded)}
    >
      {props.folded ? "»" : "«"}
    </button>
  );
}

export function CalendarScreen() {
  const timeZone = useMemo(userTimeZone, []);
  const [status, setStatus] = useState<CalGoogleStatus | null>(null);
  const [statusError, setStatusError] = useState("");
  const [view, setView] = useState<CalendarView>("week");
  const [anchor, setAnchor] = useState(() => dayKey(Date.now(), timeZone));
  const [events, setEvents] = useState<ViewEvent[]>([]);
  const [error, setError] = useState("");
  // The company's events that could not be read, apart from the others'.
  const [backendError, setBackendError] = useState("");
  // Each "Tentar de novo" reads the events again.
  const [attempt, setAttempt] = useState(0);
  const [loading, setLoading] = useState(false);
  const [opened, setOpened] = useState<ViewEvent | null>(null);
  const [sideFolded, setSideFolded] = useState(sideFoldedLast);
  const foldSide = useCallback((folded: boolean) => {
    sideFoldedLast = folded;
    setSideFolded(folded);
  }, []);
  const opener = useRef<HTMLElement | null>(null);
  const openedNow = useRef<ViewEvent | null>(null);
  openedNow.current = opened;
  // The events behind a "+N" block, listed, and the block that opened them.
  const [more, setMore] = useState<ViewEvent[] | null>(null);
  const moreNow = useRef<ViewEvent[] | null>(null);
  moreNow.current = more;
  const moreOpener = useRef<HTMLElement | null>(null);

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
  const noCompany = statusError === T.noCompany;
  // The company's events come from the back end once the status says a
  // company is chosen, whatever the Google connection; the shown calendars'
  // only while connected. Each source that fails keeps the other's events
  // on screen beside its error. Every status the screen reads (after a
  // sync, a connection or a change of the shown calendars) reads the
  // events again: a sync changes them.
  const statusRead = status !== null || statusError !== "";
  useEffect(() => {
    if (!statusRead) return;
    if (noCompany) {
      setEvents([]);
      setError("");
      setBackendError("");
      return;
    }
    let live = true;
    setLoading(true);
    const shown: Promise<ViewEvent[]> = connected
      ? invoke("cal_google_events", viewWindow(days, timeZone))
      : Promise.resolve([]);
    void Promise.allSettled([backendEvents(), shown]).then(([company, others]) => {
      if (!live) return;
      const found: ViewEvent[] = [];
      for (const r of [company, others]) if (r.status === "fulfilled") found.push(...r.value);
      setEvents(found);
      setBackendError(company.status === "rejected" ? errorText(company.reason) : "");
      setError(others.status === "rejected" ? errorText(others.reason) : "");
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [statusRead, noCompany, connected, days, timeZone, status, attempt]);

  const open = useCallback<OpenEvent>((e, from) => {
    opener.current = from;
    openedNow.current = e;
    setOpened(e);
  }, []);
  const openMore = useCallback<OpenMore>((list, from) => {
    moreOpener.current = from;
    moreNow.current = list;
    setMore(list);
  }, []);
  // Another view's days have other blocks.
  useEffect(() => {
    moreNow.current = null;
    setMore(null);
  }, [days]);
  const closeMore = useCallback(() => {
    if (!moreNow.current) return;
    moreNow.current = null;
    setMore(null);
    const from = moreOpener.current;
    if (from && from.isConnected) from.focus();
  }, []);
  // Focus goes back to the event that opened the details (or, when the view
  // was drawn again meanwhile, to the same event's new element). The opened
  // event is read from a ref, so a key pressed before the screen's effects
  // have run again still closes what is on screen. With no details open,
  // the list of a "+N" block closes.
  const close = useCallback(() => {
    const shown = openedNow.current;
    if (!shown) {
      closeMore();
      return;
    }
    openedNow.current = null;
    setOpened(null);
    const from = opener.current;
    const key = eventKey(shown);
    const target =
      from && from.isConnected
        ? from
        : [...document.querySelectorAll<HTMLElement>(".cal-event")].find((el) => el.dataset.event === key);
    target?.focus();
  }, [closeMore]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const key = calendarKey(e);
      if (!key) return;
      if (key === "close") {
        close();
        return;
      }
      e.preventDefault();
      if (key === "today") setAnchor(dayKey(Date.now(), timeZone));
      else if (key === "previous") setAnchor((a) => stepAnchor(view, a, -1));
      else if (key === "next") setAnchor((a) => stepAnchor(view, a, 1));
      else setView(key);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [view, timeZone, close]);

  const byDay = useMemo(() => eventsByDay(events, days, timeZone), [events, days, timeZone]);
  const colors = useMemo(() => new Map((status?.calendars || []).map((c) => [c.id, c.color])), [status]);
  const clearError = useCallback(() => setError(""), []);
  const clearStatusError = useCallback(() => setStatusError(""), []);

  return (
    <section class={sideFolded ? "screen calendar side-folded" : "screen calendar"} aria-labelledby="cal-title">
      <h2 id="cal-title" class="visually-hidden">
        {T.title}
      </h2>
      <aside class="cal-side" id="cal-side">
        <FoldButton folded={sideFolded} onFold={foldSide} />
        {sideFolded ? null : (
          <>
            {noCompany ? (
              <p class="cal-hint" id="cal-company-hint">
                {T.needCompany}
              </p>
            ) : (
              <Status action={loadState(false, statusError, clearStatusError)} progress="" />
            )}
            {status ? (
              <Connection status={status} reload={reload} />
            ) : statusError ? null : (
              <p class="muted">{T.loading}</p>
            )}
          </>
        )}
      </aside>
      <div class="cal-main">
        <div class="cal-toolbar">
          <button
            type="button"
            onClick={() => setAnchor(stepAnchor(view, anchor, -1))}
            aria-label={T.previous}
            title={`${T.previous} (←)`}
          >
            ‹
          </button>
          <button type="button" onClick={() => setAnchor(dayKey(Date.now(), timeZone))} title={`${T.today} (T)`}>
            {T.today}
          </button>
          <button
            type="button"
            onClick={() => setAnchor(stepAnchor(view, anchor, 1))}
            aria-label={T.next}
            title={`${T.next} (→)`}
          >
            ›
          </button>
          <h3 class="cal-range" aria-live="polite">
            {rangeTitle(view, anchor, days)}
          </h3>
          <div class="cal-views" role="group" aria-label={T.viewsLabel} title={T.shortcuts}>
            {(["month", "week", "day"] as const).map((v) => (
              <button type="button" aria-pressed={view === v} data-view={v} onClick={() => setView(v)}>
                {T.views[v]}
              </button>
            ))}
          </div>
        </div>
        {/* The progress line only while there is nothing to show yet, so
            that the view does not move at every step. */}
        <Status action={loadState(loading && events.length === 0, error, clearError)} progress={T.loading} />
        {backendError && !(loading && events.length === 0) ? (
          <ErrorNote
            id="cal-backend-error"
            text={backendError}
            words={() => T.backendUnread}
            retry={() => setAttempt((n) => n + 1)}
            canRetry
          />
        ) : null}
        {view === "month" ? (
          <MonthGrid days={days} anchor={anchor} byDay={byDay} timeZone={timeZone} colors={colors} onOpen={open} />
        ) : (
          <HourGrid
            days={days}
            byDay={byDay}
            timeZone={timeZone}
            colors={colors}
            onOpen={open}
            onMore={openMore}
            listOpen={more !== null}
          />
        )}
        {statusRead && !noCompany && !loading && events.length === 0 && !error && !backendError ? (
          <p class="muted">{T.noEvents}</p>
        ) : null}
        {more ? <MoreList events={more} timeZone={timeZone} colors={colors} onOpen={open} onClose={closeMore} /> : null}
        {opened ? (
          <EventDetails event={opened} timeZone={timeZone} calendars={status?.calendars || []} onClose={close} />
        ) : null}
      </div>
    </section>
  );
}
