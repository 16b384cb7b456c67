// The calendar's dates and times as the screen writes them (Brazilian
// Portuguese, as the locale words them: "13 de dez. – 19 de dez. de 2026";
// only a title's first letter is made upper case).
import { type CalendarView, dayKey, timeOfDay } from "./dates";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";

const LOCALE = "pt-BR";

export function firstUpper(s: string): string {
  return s.charAt(0).toLocaleUpperCase(LOCALE) + s.slice(1);
}

export function dayTitle(key: string, opts: Intl.DateTimeFormatOptions): string {
  const [y, m, d] = key.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d, 12)).toLocaleDateString(LOCALE, { ...opts, timeZone: "UTC" });
}

// The head of a month's weekday column: "Qua.", as the day columns write it.
export function weekdayHead(key: string): string {
  return firstUpper(dayTitle(key, { weekday: "short" }));
}

// The head of a day column: "Qua., 16".
export function dayHead(key: string): string {
  return firstUpper(dayTitle(key, { weekday: "short", day: "numeric" }));
}

// The toolbar's title of the view's days.
export function rangeTitle(view: CalendarView, anchor: string, days: string[]): string {
  if (view === "month") return firstUpper(dayTitle(anchor, { month: "long", year: "numeric" }));
  if (view === "day")
    return firstUpper(dayTitle(anchor, { weekday: "long", day: "numeric", month: "long", year: "numeric" }));
  const first = days[0];
  const last = days[days.length - 1];
  return (
    dayTitle(first, { day: "numeric", month: "short" }) +
    " – " +
    dayTitle(last, { day: "numeric", month: "short", year: "numeric" })
  );
}

// "12:00–13:30", or with the days when it runs across midnight.
export function timeRange(e: ViewEvent, timeZone: string): string {
  const dayOf = (t: number) => dayKey(t, timeZone);
  const startT = Date.parse(e.start);
  const endT = Date.parse(e.end);
  const start = timeOfDay(e.start, timeZone);
  if (Number.isNaN(startT) || Number.isNaN(endT) || endT <= startT) return start;
  const end = timeOfDay(e.end, timeZone);
  if (dayOf(startT) === dayOf(endT - 1)) return `${start}–${end}`;
  const short = (key: string) => dayTitle(key, { day: "numeric", month: "short" });
  return `${short(dayOf(startT))} ${start} – ${short(dayOf(endT))} ${end}`;
}

// When an event is, in full: its days and times, or its days and "Dia inteiro".
export function eventWhen(e: ViewEvent, timeZone: string): string {
  const long = (key: string) => dayTitle(key, { weekday: "short", day: "numeric", month: "short", year: "numeric" });
  if (e.all_day) {
    const from = e.start.slice(0, 10);
    const to = e.end && e.end.slice(0, 10) > from ? e.end.slice(0, 10) : from;
    return `${firstUpper(from === to ? long(from) : `${long(from)} – ${long(to)}`)} · ${T.allDay}`;
  }
  const dayOf = (t: number) => dayKey(t, timeZone);
  const startT = Date.parse(e.start);
  if (Number.isNaN(startT)) return "";
  const endT = Date.parse(e.end);
  const lastT = Number.isNaN(endT) || endT <= startT ? startT : endT - 1;
  if (dayOf(startT) === dayOf(lastT)) return `${firstUpper(long(dayOf(startT)))} · ${timeRange(e, timeZone)}`;
  return timeRange(e, timeZone);
}
