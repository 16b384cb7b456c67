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

// A calendar by the name its owner gave it: the display name, else the last
// segment of its id, decoded.
export function calendarName(c: CalendarChoice): string {
  const name = c.name.trim();
  if (name && name !== c.id) return name;
  const segments = c.id.split("/").filter((s) => s !== "");
  const last = segments.length > 0 ? segments[segments.length - 1] : c.id;
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}
