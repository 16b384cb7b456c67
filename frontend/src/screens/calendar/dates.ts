// Calendar days in a time zone: the days a month, week or day view shows,
// the window of instants they cover (as RFC 3339 with the zone's offset),
// and the events of each day. Days are "YYYY-MM-DD" keys; weeks start on
// Sunday. An event's start and end are days when it lasts all day (the end
// inclusive), instants otherwise.
import type { CalendarEventItem } from "../../app/native/commands";

export type CalendarView = "month" | "week" | "day";

export interface DayEvents {
  allDay: CalendarEventItem[];
  timed: CalendarEventItem[];
}

const partsCache = new Map<string, Intl.DateTimeFormat>();

function formatter(timeZone: string): Intl.DateTimeFormat {
  let f = partsCache.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    partsCache.set(timeZone, f);
  }
  return f;
}

function wallClock(instant: number, timeZone: string) {
  const out: Record<string, number> = {};
  for (const p of formatter(timeZone).formatToParts(new Date(instant)))
    if (p.type !== "literal") out[p.type] = Number(p.value);
  return { y: out.year, mo: out.month, d: out.day, h: out.hour % 24, mi: out.minute, s: out.second };
}

// The zone's offset from UTC at an instant, in milliseconds.
export function zoneOffset(instant: number, timeZone: string): number {
  const w = wallClock(instant, timeZone);
  const asUtc = Date.UTC(w.y, w.mo - 1, w.d, w.h, w.mi, w.s);
  return asUtc - Math.floor(instant / 1000) * 1000;
}

const pad = (n: number, w = 2) => String(Math.abs(n)).padStart(w, "0");

export function dayKey(instant: number, timeZone: string): string {
  const w = wallClock(instant, timeZone);
  return `${pad(w.y, 4)}-${pad(w.mo)}-${pad(w.d)}`;
}

function keyParts(key: string): [number, number, number] {
  const [y, m, d] = key.split("-").map(Number);
  return [y, m, d];
}

export function addDays(key: string, n: number): string {
  const [y, m, d] = keyParts(key);
  const t = new Date(Date.UTC(y, m - 1, d + n));
  return `${pad(t.getUTCFullYear(), 4)}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
}

// 0 for Sunday.
export function weekday(key: string): number {
  const [y, m, d] = keyParts(key);
  return new Date(Date.UTC(y, m - 1, d)).getUTCDay();
}

// The instant the day begins in the zone (the first instant whose wall clock
// reads that day, also on a day whose midnight a clock change skips).
export function dayStart(key: string, timeZone: string): number {
  const [y, m, d] = keyParts(key);
  const guess = Date.UTC(y, m - 1, d);
  let t = guess - zoneOffset(guess, timeZone);
  t = guess - zoneOffset(t, timeZone);
  // A skipped midnight: step forward to the first instant of the day.
  while (dayKey(t, timeZone) < key) t += 15 * 60 * 1000;
  while (dayKey(t - 15 * 60 * 1000, timeZone) === key) t -= 15 * 60 * 1000;
  return t;
}

export function rfc3339(instant: number, timeZone: string): string {
  const w = wallClock(instant, timeZone);
  const off = Math.round(zoneOffset(instant, timeZone) / 60000);
  const sign = off < 0 ? "-" : "+";
  return (
    `${pad(w.y, 4)}-${pad(w.mo)}-${pad(w.d)}T${pad(w.h)}:${pad(w.mi)}:${pad(w.s)}` +
    `${sign}${pad(Math.floor(Math.abs(off) / 60))}:${pad(Math.abs(off) % 60)}`
  );
}

// The days a view around `anchor` shows: the day; its week; the whole weeks
// that hold its month.
export function viewDays(view: CalendarView, anchor: string): string[] {
  let first = anchor;
  let count = 1;
  if (view === "week") {
    first = addDays(anchor, -weekday(anchor));
    count = 7;
  } else if (view === "month") {
    const monthStart = anchor.slice(0, 8) + "01";
    const nextMonth = stepAnchor("month", monthStart, 1);
    first = addDays(monthStart, -weekday(monthStart));
    const lastDay = addDays(nextMonth, -1);
    const last = addDays(lastDay, 6 - weekday(lastDay));
    count = Math.round((Date.parse(last) - Date.parse(first)) / 86400000) + 1;
  }
  return Array.from({ length: count }, (_, i) => addDays(first, i));
}

// The anchor of the previous (-1) or next (+1) view.
export function stepAnchor(view: CalendarView, anchor: string, dir: -1 | 1): string {
  if (view === "day") return addDays(anchor, dir);
  if (view === "week") return addDays(anchor, 7 * dir);
  const [y, m] = keyParts(anchor);
  const t = new Date(Date.UTC(y, m - 1 + dir, 1));
  return `${pad(t.getUTCFullYear(), 4)}-${pad(t.getUTCMonth() + 1)}-01`;
}

// The window the command is asked for: from the first day's start to the
// end of the last day, in the zone.
export function viewWindow(days: string[], timeZone: string): { timeMin: string; timeMax: string } {
  const start = dayStart(days[0], timeZone);
  const end = dayStart(addDays(days[days.length - 1], 1), timeZone);
  return { timeMin: rfc3339(start, timeZone), timeMax: rfc3339(end, timeZone) };
}

// Each shown day's events: all-day events on every date from their start to
// their last day; timed events on every day of the zone they overlap (one
// that ends at midnight does not reach the next day), by start time.
export function eventsByDay(events: CalendarEventItem[], days: string[], timeZone: string): Map<string, DayEvents> {
  const out = new Map<string, DayEvents>();
  for (const d of days) out.set(d, { allDay: [], timed: [] });
  if (days.length === 0) return out;
  const first = days[0];
  const last = days[days.length - 1];
  const place = (from: string, to: string, put: (e: DayEvents) => void) => {
    let d = from < first ? first : from;
    const end = to > last ? last : to;
    for (; d <= end; d = addDays(d, 1)) {
      const slot = out.get(d);
      if (slot) put(slot);
    }
  };
  for (const e of events) {
    if (e.all_day) {
      const from = e.start.slice(0, 10);
      const to = e.end && e.end.slice(0, 10) >= from ? e.end.slice(0, 10) : from;
      place(from, to, (s) => s.allDay.push(e));
      continue;
    }
    const start = Date.parse(e.start);
    if (Number.isNaN(start)) continue;
    const endParsed = Date.parse(e.end);
    const end = Number.isNaN(endParsed) || endParsed <= start ? start : endParsed - 1;
    place(dayKey(start, timeZone), dayKey(end, timeZone), (s) => s.timed.push(e));
  }
  for (const slot of out.values()) slot.timed.sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
  return out;
}

// Minutes since midnight on the zone's wall clock at an instant.
export function wallMinutes(instant: number, timeZone: string): number {
  const w = wallClock(instant, timeZone);
  return w.h * 60 + w.mi;
}

// The wall-clock time of an instant in the zone, "HH:MM".
export function timeOfDay(instant: string, timeZone: string): string {
  const t = Date.parse(instant);
  if (Number.isNaN(t)) return "";
  const w = wallClock(t, timeZone);
  return `${pad(w.h)}:${pad(w.mi)}`;
}

export function userTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}
