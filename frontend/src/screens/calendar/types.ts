// The records of the calendar commands as the screen reads them, and the
// events the views show.
import type { CalendarEvent } from "./dates";

export interface CalendarChoice {
  id: string;
  name: string;
  color: string;
  dedicated: boolean;
  shown: boolean;
  writable: boolean;
}

export interface CalGoogleStatus {
  available: boolean;
  connected: boolean;
  email: string;
  calendars: CalendarChoice[];
  last_sync: string;
  last_error: string;
  via_mail: boolean;
}

export interface CalSyncReport {
  pushed: number;
  pulled: number;
  deleted: number;
  conflicts: number;
  errors: string[];
  synced_event_ids: string[];
}

// An event of a view: a shown calendar's item, or one of the company's own
// events with what its document adds (the description and the ERP cards it
// is linked to).
export interface ViewEvent extends CalendarEvent {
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
