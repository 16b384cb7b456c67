// One event in a view: a button that opens its details (by click, Enter or
// Space), its title cut with "…" where it does not fit and whole in the
// tooltip. In the hour grid it is a block placed by its start and length;
// a block of more than one line has its start time on a line of its own
// and the title below, broken between words only, on the lines left.
import { timeOfDay } from "./dates";
import { timeRange } from "./format";
import type { ViewEvent } from "./types";

export type OpenEvent = (e: ViewEvent, opener: HTMLElement) => void;

export interface Block {
  top: string;
  height: string;
  left: string;
  width: string;
  lines: number; // the title's lines that fit
}

export const eventKey = (e: ViewEvent) => `${e.calendar_id}\u0000${e.id}`;

export function EventChip(props: {
  e: ViewEvent;
  timeZone: string;
  colors: Map<string, string>;
  onOpen: OpenEvent;
  block?: Block;
  continued?: boolean; // began on an earlier day
}) {
  const { e, timeZone, block } = props;
  const when = e.all_day ? "" : timeRange(e, timeZone);
  const tip = [when, e.title, e.location].filter((s) => s !== "").join(" · ");
  const color = props.colors.get(e.calendar_id) || "var(--accent)";
  const timed = !e.all_day && !props.continued;
  const lines = block ? block.lines : 1;
  const titleLines = timed && lines > 1 ? lines - 1 : lines;
  return (
    <button
      type="button"
      class={block ? (lines > 1 ? "cal-event cal-block cal-lines" : "cal-event cal-block") : "cal-event"}
      data-event={eventKey(e)}
      aria-haspopup="dialog"
      title={tip}
      style={
        block
          ? {
              borderLeftColor: color,
              top: block.top,
              height: block.height,
              left: block.left,
              width: block.width,
              "--cal-lines": String(titleLines),
            }
          : { borderLeftColor: color }
      }
      onClick={(ev) => props.onOpen(e, ev.currentTarget as HTMLElement)}
    >
      <span class="cal-text">
        {timed ? <span class="cal-time">{timeOfDay(e.start, timeZone)} </span> : null}
        <span class="cal-title">{e.title}</span>
      </span>
    </button>
  );
}
