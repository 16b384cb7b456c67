// The hour grid's placement of one day's timed events: each event's extent
// in minutes of the day's wall clock (cut at the day's edges), and the lane
// it takes among the events it overlaps. Events that overlap, directly or
// through a chain of others, form a group; the group's events share its
// width in as many lanes as the most of them that overlap at once, each in
// the first lane free at its start. Where a group needs more lanes than the
// column has room for, its first lanes are drawn and the last lane holds
// one "+N" block for the rest (capLanes).
import type { CalendarEventItem } from "../../app/native/commands";
import { dayStart, addDays, wallMinutes } from "./dates";

export const DAY_MINUTES = 24 * 60;
// An event shorter than this is drawn (and kept clear of its neighbours) as
// if it lasted this long, so that its title stays readable.
export const MIN_MINUTES = 25;

export interface PlacedEvent<E extends CalendarEventItem = CalendarEventItem> {
  event: E;
  top: number; // minutes from the day's midnight
  bottom: number; // minutes from the day's midnight, at least top + MIN_MINUTES (within the day)
  lane: number; // counted from 0
  lanes: number; // the lanes of its group
  group: number; // the group's number within the day, from 0
  fromBefore: boolean; // begins on an earlier day
  toAfter: boolean; // goes on into a later day
}

// The extent of a timed event on `day`, or null when it does not reach it.
function extent(e: CalendarEventItem, first: number, next: number, timeZone: string) {
  const start = Date.parse(e.start);
  if (Number.isNaN(start)) return null;
  const parsedEnd = Date.parse(e.end);
  const end = Number.isNaN(parsedEnd) || parsedEnd < start ? start : parsedEnd;
  // On the day when it starts there, or when it runs across the day's start.
  if (start >= next || (end <= first && start < first)) return null;
  const fromBefore = start < first;
  const toAfter = end > next;
  const top = fromBefore ? 0 : wallMinutes(start, timeZone);
  let bottom = toAfter || end === next ? DAY_MINUTES : wallMinutes(end, timeZone);
  // A clock change inside the event can make the wall clock run backwards.
  if (bottom < top) bottom = top;
  bottom = Math.min(DAY_MINUTES, Math.max(bottom, top + MIN_MINUTES));
  const drawnTop = Math.min(top, DAY_MINUTES - MIN_MINUTES);
  return { top: drawnTop, bottom, fromBefore, toAfter };
}

export function placeDay<E extends CalendarEventItem>(events: E[], day: string, timeZone: string): PlacedEvent<E>[] {
  const first = dayStart(day, timeZone);
  const next = dayStart(addDays(day, 1), timeZone);
  const placed: PlacedEvent<E>[] = [];
  for (const event of events) {
    if (event.all_day) continue;
    const x = extent(event, first, next, timeZone);
    if (x) placed.push({ event, ...x, lane: 0, lanes: 1, group: 0 });
  }
  // By start, the longer first, so that an event lies left of those inside it.
  placed.sort((a, b) => a.top - b.top || b.bottom - a.bottom);
  let group: PlacedEvent<E>[] = [];
  let groupEnd = -1;
  let laneEnds: number[] = [];
  let groups = 0;
  const close = () => {
    for (const p of group) p.lanes = laneEnds.length;
    if (group.length > 0) groups++;
    group = [];
    laneEnds = [];
  };
  for (const p of placed) {
    if (p.top >= groupEnd) close();
    let lane = laneEnds.findIndex((end) => end <= p.top);
    if (lane < 0) {
      lane = laneEnds.length;
      laneEnds.push(p.bottom);
    } else laneEnds[lane] = p.bottom;
    p.lane = lane;
    p.group = groups;
    group.push(p);
    groupEnd = Math.max(groupEnd, p.bottom);
  }
  close();
  return placed;
}

// The events of a group that has no room for all its lanes, drawn as one
// block in its last lane: from the first of them to the end of the last.
export interface MoreEvents<E extends CalendarEventItem = CalendarEventItem> {
  events: E[]; // by start
  top: number;
  bottom: number;
  lane: number;
  lanes: number;
}

// Keeps at most `maxLanes` lanes (at least 2) in each group: a group that
// needs more draws its events of the first maxLanes - 1 lanes and gathers
// the others into the last lane's "+N" block.
export function capLanes<E extends CalendarEventItem>(
  placed: PlacedEvent<E>[],
  maxLanes: number,
): { shown: PlacedEvent<E>[]; more: MoreEvents<E>[] } {
  const cap = Math.max(2, maxLanes);
  const shown: PlacedEvent<E>[] = [];
  const more = new Map<number, MoreEvents<E>>();
  for (const p of placed) {
    if (p.lanes <= cap) {
      shown.push(p);
      continue;
    }
    if (p.lane < cap - 1) {
      shown.push({ ...p, lanes: cap });
      continue;
    }
    const m = more.get(p.group);
    if (!m) more.set(p.group, { events: [p.event], top: p.top, bottom: p.bottom, lane: cap - 1, lanes: cap });
    else {
      m.events.push(p.event);
      m.top = Math.min(m.top, p.top);
      m.bottom = Math.max(m.bottom, p.bottom);
    }
  }
  return { shown, more: [...more.values()] };
}
