// The events behind a "+N" block of the hour grid, listed with their times
// and whole titles, each opening its details. Focus moves into the list
// when it opens; the screen closes it on Escape and gives focus back to the
// block.
import { useEffect, useRef } from "preact/hooks";
import { EventChip, type OpenEvent } from "./EventChip";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";

export function MoreList(props: {
  events: ViewEvent[];
  timeZone: string;
  colors: Map<string, string>;
  onOpen: OpenEvent;
  onClose: () => void;
}) {
  const { events } = props;
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.focus();
  }, [events]);
  return (
    <div class="cal-details cal-more-list" role="dialog" aria-labelledby="cal-more-title" tabIndex={-1} ref={box}>
      <div class="cal-details-head">
        <h3 id="cal-more-title">{T.more(events.length)}</h3>
        <button
          type="button"
          class="cal-details-close"
          onClick={props.onClose}
          aria-label={T.details.close}
          title={T.details.close}
        >
          ×
        </button>
      </div>
      <ul class="cal-more-events">
        {events.map((e) => (
          <li>
            <EventChip e={e} timeZone={props.timeZone} colors={props.colors} onOpen={props.onOpen} />
          </li>
        ))}
      </ul>
    </div>
  );
}
