// The company's own events, read from the back end's event list through the
// generic request command (the calendar commands keep them in step with the
// dedicated calendar, which the view commands never list). Only live events
// are read, page by page; the view places them by their dates.
import { invoke } from "../../app/kelo";
import { calendarTexts as T } from "./texts";
import type { ViewEvent } from "./types";

// The calendar id the view gives the back end's events.
export const BACKEND_CALENDAR = "kelo";

const PAGE = 200;
const MAX_PAGES = 25;

function docId(v: unknown): string {
  if (typeof v === "string") return v;
  if (v && typeof v === "object" && typeof (v as { $oid?: unknown }).$oid === "string")
    return (v as { $oid: string }).$oid;
  return "";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// The card collection's two spellings.
const CARDS = new Set(["kanban-cards", "kanban_cards"]);

// The ids of the ERP cards a document is linked to: its own link first, then
// those of its lookups, each once.
function cardIds(doc: Record<string, unknown>): string[] {
  const out: string[] = [];
  const add = (id: string) => {
    if (id && !out.includes(id)) out.push(id);
  };
  if (typeof doc.linked_collection === "string" && CARDS.has(doc.linked_collection)) add(docId(doc.linked_doc_id));
  if (Array.isArray(doc.ref_lookup_config))
    for (const ref of doc.ref_lookup_config as unknown[]) {
      if (!ref || typeof ref !== "object") continue;
      const r = ref as { collection_name?: unknown; doc_ids?: unknown };
      if (typeof r.collection_name !== "string" || !CARDS.has(r.collection_name) || !Array.isArray(r.doc_ids)) continue;
      for (const id of r.doc_ids as unknown[]) add(docId(id));
    }
  return out;
}

// One back-end document as a view event; none without an id or a start.
export function backendEvent(doc: Record<string, unknown>): ViewEvent | null {
  const id = docId(doc._id);
  const ev = doc.event && typeof doc.event === "object" ? (doc.event as Record<string, unknown>) : {};
  const start = text(ev.start);
  if (!id || !start || doc.is_trash === true) return null;
  return {
    calendar_id: BACKEND_CALENDAR,
    id,
    title: text(doc.name),
    start,
    end: text(ev.end),
    all_day: ev.all_day === true,
    location: "",
    html_link: "",
    description: text(ev.description) || text(doc.description),
    card_ids: cardIds(doc),
  };
}

export async function backendEvents(): Promise<ViewEvent[]> {
  const out: ViewEvent[] = [];
  for (let page = 0; page < MAX_PAGES; page++) {
    const answer = await invoke("api_request", {
      options: {
        method: "GET",
        path: "/events",
        query: { qty_docs_page: String(PAGE), current_page: String(page), query: "{}" },
      },
    });
    if (!answer.ok) throw new Error(T.backendFailed(answer.status));
    const parsed = JSON.parse(answer.body) as { docs?: unknown[]; pagination?: { qty_of_pages?: number } };
    for (const d of parsed.docs || []) {
      if (!d || typeof d !== "object") continue;
      const e = backendEvent(d as Record<string, unknown>);
      if (e) out.push(e);
    }
    const pages =
      parsed.pagination && typeof parsed.pagination.qty_of_pages === "number" ? parsed.pagination.qty_of_pages : 1;
    if (page + 1 >= pages) break;
  }
  return out;
}
