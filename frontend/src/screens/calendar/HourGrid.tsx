// The week and day views: a column per day over the hours of the day, each
// timed event placed by its start and length (side by side where events
// overlap, as many lanes as the column's width keeps readable, the rest
// behind a "+N" block that lists them), the all-day events in a row above,
// the present moment marked in today's column. The grid opens scrolled to
// the working hours.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { type DayEvents, dayKey, timeOfDay, wallMinutes } from "./dates";
import { EventChip, type OpenEvent } from "./EventChip";
import { dayHead } from "./format";
import { capLanes, DAY_MINUTES, type MoreEvents, placeDay } from "./grid";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";

export const HOUR_PX = 48;
const LINE_PX = 16;
const WORK_START_HOUR = 8;
// The narrowest lane that still shows a time and a short word.
const MIN_LANE_PX = 56;
// Lanes of a column whose width is not known (before the first layout).
const DEFAULT_LANES = 3;

export type OpenMore = (events: ViewEvent[], opener: HTMLElement) => void;

const pct = (minutes: number) => `${(minutes / DAY_MINUTES) * 100}%`;

// The width of the grid's day columns, renewed when the grid changes size.
function useColumnWidth(grid: { current: HTMLDivElement | null }, columns: number): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const measure = () => setWidth(el.querySelector(".cal-col")?.clientWidth || 0);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [grid, columns]);
  return width;
}

// Its tooltip lists the events behind it, except while a list of them is
// open: it would stand over that list.
function MoreBlock(props: { more: MoreEvents<ViewEvent>; timeZone: string; onMore: OpenMore; listOpen: boolean }) {
  const { more, timeZone } = props;
  const n = more.events.length;
  const tip = more.events.map((e) => `${timeOfDay(e.start, timeZone)} ${e.title}`).join("\n");
  return (
    <button
      type="button"
      class="cal-event cal-block cal-more"
      aria-haspopup="dialog"
      aria-label={T.more(n)}
      title={props.listOpen ? undefined : tip}
      style={{
        top: pct(more.top),
        height: pct(more.bottom - more.top),
        left: `${(more.lane / more.lanes) * 100}%`,
        width: `${100 / more.lanes}%`,
      }}
      onClick={(ev) => props.onMore(more.events, ev.currentTarget as HTMLElement)}
    >
      <span class="cal-text">{`+${n}`}</span>
    </button>
  );
}

// The minute the grid is drawn at, renewed every minute.
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60 * 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function HourGrid(props: {
  days: string[];
  byDay: Map<string, DayEvents>;
  timeZone: string;
  colors: Map<string, string>;
  onOpen: OpenEvent;
  onMore: OpenMore;
  // A "+N" block's list is open.
  listOpen?: boolean;
}) {
  const { days, byDay, timeZone, colors, onOpen } = props;
  const now = useNow();
  const today = dayKey(now, timeZone);
  const scroller = useRef<HTMLDivElement>(null);
  const columnWidth = useColumnWidth(scroller, days.length);
  const maxLanes = columnWidth > 0 ? Math.floor(columnWidth / MIN_LANE_PX) : DEFAULT_LANES;
  // Scrolled to the working hours (their first label in view) when the grid opens and when it changes
  // between one day and a week.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = WORK_START_HOUR * HOUR_PX - 12;
  }, [days.length]);

  const hours = Array.from({ length: 24 }, (_, h) => h);
  return (
    <div
      class="cal-hours"
      ref={scroller}
      data-view={days.length === 1 ? "day" : "week"}
      style={{ "--cal-days": String(days.length), "--cal-hour": `${HOUR_PX}px` }}
    >
      <div class="cal-hours-top">
        <div class="cal-hours-row cal-hours-heads">
          <div class="cal-gutter" />
          {days.map((d) => (
            <div class="cal-col-head" data-day={d} data-today={d === today ? "true" : undefined}>
              {dayHead(d)}
            </div>
          ))}
        </div>
        <div class="cal-hours-row cal-hours-allday">
          <div class="cal-gutter cal-gutter-label">{T.allDay}</div>
          {days.map((d) => (
            <div class="cal-all-day" data-day={d}>
              {byDay.get(d)!.allDay.map((e) => (
                <EventChip e={e} timeZone={timeZone} colors={colors} onOpen={onOpen} />
              ))}
            </div>
          ))}
        </div>
      </div>
      <div class="cal-hours-row cal-hours-body">
        <div class="cal-gutter cal-hour-labels" aria-hidden="true">
          {hours.map((h) =>
            h === 0 ? null : (
              <span class="cal-hour-label" style={{ top: pct(h * 60) }}>
                {`${String(h).padStart(2, "0")}:00`}
              </span>
            ),
          )}
        </div>
        {days.map((d) => {
          const { shown, more } = capLanes(placeDay<ViewEvent>(byDay.get(d)!.timed, d, timeZone), maxLanes);
          return (
            <div class="cal-col" data-day={d} data-today={d === today ? "true" : undefined}>
              {shown.map((p) => {
                const lines = Math.max(1, Math.floor((((p.bottom - p.top) / 60) * HOUR_PX - 4) / LINE_PX));
                return (
                  <EventChip
                    e={p.event}
                    timeZone={timeZone}
                    colors={colors}
                    onOpen={onOpen}
                    block={{
                      top: pct(p.top),
                      height: pct(p.bottom - p.top),
                      left: `${(p.lane / p.lanes) * 100}%`,
                      width: `${100 / p.lanes}%`,
                      lines,
                    }}
                    continued={p.fromBefore}
                  />
                );
              })}
              {more.map((m) => (
                <MoreBlock more={m} timeZone={timeZone} onMore={props.onMore} listOpen={!!props.listOpen} />
              ))}
              {d === today ? (
                <div class="cal-now" style={{ top: pct(wallMinutes(now, timeZone)) }}>
                  <span class="visually-hidden">{T.now(timeOfDay(new Date(now).toISOString(), timeZone))}</span>
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
    </div>
  );
}
