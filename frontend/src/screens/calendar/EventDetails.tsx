// An opened event: its time range, where it comes from (the company's
// calendar or a shown Google calendar), its location, description and link
// when it has them, and the ERP cards it is linked to (named by the card
// links made from mail where one matches). Focus moves into it when it
// opens; the screen closes it on Escape and gives focus back to the event.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke } from "../../app/kelo";
import type { CalendarChoice } from "../../app/native/commands";
import { BACKEND_CALENDAR } from "./backend";
import { eventWhen } from "./format";
import { calendarTexts as T } from "./texts";
import { calendarName, type ViewEvent } from "./types";

const D = T.details;

function useCardTitles(ids: string[]): Map<string, string> {
  const [titles, setTitles] = useState(new Map<string, string>());
  const wanted = ids.join("\n");
  useEffect(() => {
    if (wanted === "") return;
    let live = true;
    invoke("mail_card_links").then(
      (links) => {
        if (live) setTitles(new Map(links.filter((l) => l.title).map((l) => [l.card_id, l.title])));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted]);
  return titles;
}

export function EventDetails(props: {
  event: ViewEvent;
  timeZone: string;
  calendars: CalendarChoice[];
  onClose: () => void;
}) {
  const { event: e, timeZone } = props;
  const box = useRef<HTMLDivElement>(null);
  const cards = e.card_ids || [];
  const titles = useCardTitles(cards);
  useEffect(() => {
    box.current?.focus();
  }, [e]);

  const choice = props.calendars.find((c) => c.id === e.calendar_id);
  const source =
    e.calendar_id === BACKEND_CALENDAR ? D.company : D.google(choice ? calendarName(choice) : e.calendar_id);
  return (
    <div class="cal-details" role="dialog" aria-labelledby="cal-details-title" tabIndex={-1} ref={box}>
      <div class="cal-details-head">
        <h3 id="cal-details-title">{e.title}</h3>
        <button type="button" class="cal-details-close" onClick={props.onClose} aria-label={D.close} title={D.close}>
          ×
        </button>
      </div>
      <dl>
        <dt>{D.when}</dt>
        <dd class="cal-details-when">{eventWhen(e, timeZone)}</dd>
        <dt>{D.source}</dt>
        <dd class="cal-details-source">{source}</dd>
        {e.location ? (
          <>
            <dt>{D.location}</dt>
            <dd class="cal-details-location">{e.location}</dd>
          </>
        ) : null}
        {e.description ? (
          <>
            <dt>{D.description}</dt>
            <dd class="cal-details-description">{e.description}</dd>
          </>
        ) : null}
        {cards.length > 0 ? (
          <>
            <dt>{D.cards}</dt>
            {cards.map((id) => (
              <dd class="cal-details-card" title={id}>
                {titles.get(id) || D.card(id)}
              </dd>
            ))}
          </>
        ) : null}
      </dl>
      {e.html_link ? (
        <p>
          <a href={e.html_link} class="cal-details-link" target="_blank" rel="noreferrer">
            {D.link}
          </a>
        </p>
      ) : null}
    </div>
  );
}
