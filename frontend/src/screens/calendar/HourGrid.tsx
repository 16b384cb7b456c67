// The week and day views: a column per day over the hours of the day, each
// timed event placed by its start and length (side by side where events
// overlap), the all-day events in a row above, the present moment marked in
// today's column. The grid opens scrolled to the working hours.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { type DayEvents, dayKey, timeOfDay, wallMinutes } from "./dates";
import { EventChip, type OpenEvent } from "./EventChip";
import { dayHead } from "./format";
import { DAY_MINUTES, placeDay } from "./grid";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";

export const HOUR_PX = 48;
const LINE_PX = 16;
const WORK_START_HOUR = 8;

const pct = (minutes: number) => `${(minutes / DAY_MINUTES) * 100}%`;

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
}) {
  const { days, byDay, timeZone, colors, onOpen } = props;
  const now = useNow();
  const today = dayKey(now, timeZone);
  const scroller = useRef<HTMLDivElement>(null);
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
        {days.map((d) => (
          <div class="cal-col" data-day={d} data-today={d === today ? "true" : undefined}>
            {placeDay<ViewEvent>(byDay.get(d)!.timed, d, timeZone).map((p) => {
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
            {d === today ? (
              <div class="cal-now" style={{ top: pct(wallMinutes(now, timeZone)) }}>
                <span class="visually-hidden">{T.now(timeOfDay(new Date(now).toISOString(), timeZone))}</span>
              </div>
            ) : null}
          </div>
        ))}
      </div>
    </div>
  );
}
