// The events the calendar views show, and the names they give calendars
// (the records of the calendar commands are app/native's).
import type { CalendarChoice, CalendarEventItem } from "../../app/native/commands";

// An event of a view: a shown calendar's item, or one of the company's own
// events with what its document adds (the description and the ERP cards it
// is linked to).
export interface ViewEvent extends CalendarEventItem {
  description?: string;
  card_ids?: string[];
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const segments = (path: string) =>
  path
    .split("/")
    .filter((s) => s !== "")
    .map(decoded);

// A calendar by the name its owner gave it. A server without a display name
// may give the collection's path instead (or the id may be one): such a
// calendar is named by its id's last segment.
export function calendarName(c: CalendarChoice): string {
  const idParts = segments(c.id);
  const idName = idParts.length > 0 ? idParts[idParts.length - 1] : c.id;
  const name = c.name.trim();
  if (!name) return idName;
  if (name.includes("/") && (name === c.id || segments(name).includes(idName))) return idName;
  return name;
}
