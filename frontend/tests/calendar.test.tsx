import { settle } from "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setBridge } from "../src/app/kelo";
import type { ApiExplorerResponse, CalendarEventItem, MailAccount } from "../src/app/native/commands";
import { fakeChannel } from "./channel";
import { CalendarScreen } from "../src/screens/calendar";
import {
  dayKey,
  dayStart,
  eventsByDay,
  stepAnchor,
  userTimeZone,
  viewDays,
  viewWindow,
} from "../src/screens/calendar/dates";
import { rangeTitle } from "../src/screens/calendar/format";
import { capLanes, placeDay } from "../src/screens/calendar/grid";
import { calendarKey } from "../src/screens/calendar/keys";
import { calendarName } from "../src/screens/calendar/types";

// The back end's answer of 200 to a request, as api_request gives it.
function answered(body: string): ApiExplorerResponse {
  return { status: 200, ok: true, body, content_type: "application/json", duration_ms: 1, storage_warning: null };
}

function ev(id: string, start: string, end: string, all_day = false): CalendarEventItem {
  return { calendar_id: "c", id, title: id, start, end, all_day, location: "", html_link: "" };
}

describe("calendar days", () => {
  it("lays out the day, week and month views", () => {
    const table: [Parameters<typeof viewDays>[0], string, string, string, number][] = [
      ["day", "2026-12-16", "2026-12-16", "2026-12-16", 1],
      ["week", "2026-12-16", "2026-12-13", "2026-12-19", 7],
      ["week", "2026-12-13", "2026-12-13", "2026-12-19", 7],
      ["week", "2027-01-01", "2026-12-27", "2027-01-02", 7],
      ["month", "2026-12-16", "2026-11-29", "2027-01-02", 35],
      ["month", "2026-02-10", "2026-02-01", "2026-02-28", 28],
      ["month", "2024-02-29", "2024-01-28", "2024-03-02", 35],
    ];
    for (const [view, anchor, first, last, n] of table) {
      const days = viewDays(view, anchor);
      assert.deepEqual([days[0], days[days.length - 1], days.length], [first, last, n], `${view} ${anchor}`);
    }
    const steps: [Parameters<typeof stepAnchor>[0], string, -1 | 1, string][] = [
      ["month", "2026-01-31", 1, "2026-02-01"],
      ["month", "2026-01-15", -1, "2025-12-01"],
      ["week", "2026-12-30", 1, "2027-01-06"],
      ["day", "2026-03-01", -1, "2026-02-28"],
    ];
    for (const [view, anchor, dir, want] of steps)
      assert.equal(stepAnchor(view, anchor, dir), want, `${view} ${anchor}`);
  });

  it("asks for the window of the shown days in the user's zone", () => {
    const table: [string, string[], string, string][] = [
      ["America/Sao_Paulo", viewDays("week", "2026-12-16"), "2026-12-13T00:00:00-03:00", "2026-12-20T00:00:00-03:00"],
      ["Asia/Tokyo", ["2026-12-16"], "2026-12-16T00:00:00+09:00", "2026-12-17T00:00:00+09:00"],
      ["America/New_York", ["2026-03-08"], "2026-03-08T00:00:00-05:00", "2026-03-09T00:00:00-04:00"],
      ["Asia/Kolkata", ["2026-06-01"], "2026-06-01T00:00:00+05:30", "2026-06-02T00:00:00+05:30"],
      ["UTC", ["2026-12-31"], "2026-12-31T00:00:00+00:00", "2027-01-01T00:00:00+00:00"],
    ];
    for (const [zone, days, min, max] of table)
      assert.deepEqual(viewWindow(days, zone), { timeMin: min, timeMax: max }, zone);
    assert.equal(dayStart("2026-03-09", "America/New_York"), Date.parse("2026-03-09T04:00:00Z"));
  });

  it("puts each event on the days it covers in the zone, all-day events apart", () => {
    const days = viewDays("week", "2026-12-16"); // 13..19
    const events = [
      ev("late", "2026-12-16T02:30:00Z", "2026-12-16T03:30:00Z"), // SP: 15th 23:30-00:30
      ev("to-midnight", "2026-12-16T03:00:00Z", "2026-12-17T03:00:00Z"), // SP: the whole 16th
      ev("early", "2026-12-16T11:00:00Z", "2026-12-16T12:00:00Z"),
      ev("holiday", "2026-12-18", "2026-12-20", true),
      ev("before", "2026-12-01", "2026-12-13", true),
      ev("outside", "2026-12-25T12:00:00Z", "2026-12-25T13:00:00Z"),
      ev("point", "2026-12-14T15:00:00Z", "2026-12-14T15:00:00Z"),
    ];
    const names = (zone: string) => {
      const by = eventsByDay(events, days, zone);
      const out: Record<string, string> = {};
      for (const [d, s] of by) {
        const all = s.allDay.map((e) => "*" + e.id);
        const timed = s.timed.map((e) => e.id);
        if (all.length + timed.length) out[d] = [...all, ...timed].join(" ");
      }
      return out;
    };
    assert.deepEqual(names("America/Sao_Paulo"), {
      "2026-12-13": "*before",
      "2026-12-14": "point",
      "2026-12-15": "late",
      "2026-12-16": "late to-midnight early",
      "2026-12-18": "*holiday",
      "2026-12-19": "*holiday",
    });
    assert.deepEqual(names("Asia/Tokyo"), {
      "2026-12-13": "*before",
      "2026-12-15": "point",
      "2026-12-16": "late to-midnight early",
      "2026-12-17": "to-midnight",
      "2026-12-18": "*holiday",
      "2026-12-19": "*holiday",
    });
  });
});

describe("hour grid", () => {
  // Each event of the day as "top-bottom lane/lanes", in minutes of the
  // day, "<" when it began on an earlier day and ">" when it goes on.
  const at = (hm: string, day = "16") => `2026-12-${day}T${hm}:00Z`;
  const layout = (events: CalendarEventItem[], day = "2026-12-16", zone = "UTC") => {
    const out: Record<string, string> = {};
    for (const p of placeDay(events, day, zone))
      out[p.event.id] =
        `${p.top}-${p.bottom} ${p.lane}/${p.lanes}` + (p.fromBefore ? " <" : "") + (p.toAfter ? " >" : "");
    return out;
  };

  it("places overlapping events side by side and the others in the whole width", () => {
    const table: [string, CalendarEventItem[], Record<string, string>][] = [
      [
        "overlapping, not consecutive",
        [ev("a", at("12:00"), at("13:30")), ev("b", at("12:30"), at("13:00"))],
        { a: "720-810 0/2", b: "750-780 1/2" },
      ],
      [
        "consecutive",
        [ev("a", at("09:00"), at("10:00")), ev("b", at("10:00"), at("11:00"))],
        { a: "540-600 0/1", b: "600-660 0/1" },
      ],
      [
        "nested",
        [ev("c", at("10:15"), at("10:45")), ev("b", at("10:00"), at("11:00")), ev("a", at("09:00"), at("12:00"))],
        { a: "540-720 0/3", b: "600-660 1/3", c: "615-645 2/3" },
      ],
      [
        "chained: a lane freed is taken again, the group keeps its width",
        [ev("a", at("09:00"), at("10:00")), ev("b", at("09:30"), at("10:30")), ev("c", at("10:15"), at("11:00"))],
        { a: "540-600 0/2", b: "570-630 1/2", c: "615-660 0/2" },
      ],
      [
        "same start: the longer on the left",
        [ev("short", at("09:00"), at("10:00")), ev("long", at("09:00"), at("11:00"))],
        { long: "540-660 0/2", short: "540-600 1/2" },
      ],
      [
        "zero length: drawn (and kept clear) as the shortest block",
        [ev("point", at("09:00"), at("09:00")), ev("next", at("09:10"), at("10:00")), ev("late", at("23:59"), "")],
        { point: "540-565 0/2", next: "550-600 1/2", late: "1415-1440 0/1" },
      ],
      [
        "crossing midnight: cut at the day's edges",
        [
          ev("night", at("23:00", "15"), at("01:30")),
          ev("to-midnight", at("23:00", "15"), at("00:00")),
          ev("overnight", at("22:00"), at("06:00", "17")),
        ],
        { night: "0-90 0/1 <", overnight: "1320-1440 0/1 >" },
      ],
      [
        "all-day events and other days' events stay out of the grid",
        [ev("holiday", "2026-12-16", "2026-12-16", true), ev("tomorrow", at("09:00", "17"), at("10:00", "17"))],
        {},
      ],
    ];
    for (const [name, events, want] of table) assert.deepEqual(layout(events), want, name);
  });

  it("keeps the lanes a column has room for and gathers the rest behind one block per group", () => {
    const four = [
      ev("a", at("13:00"), at("15:00")),
      ev("b", at("13:00"), at("14:00")),
      ev("c", at("13:15"), at("14:00")),
      ev("d", at("13:30"), at("14:30")),
      ev("later", at("16:00"), at("17:00")),
    ];
    const capped = (events: CalendarEventItem[], lanes: number) => {
      const { shown, more } = capLanes(placeDay(events, "2026-12-16", "UTC"), lanes);
      return {
        shown: shown.map((p) => `${p.event.id} ${p.lane}/${p.lanes}`),
        more: more.map((m) => `${m.events.map((e) => e.id).join(",")} ${m.top}-${m.bottom} ${m.lane}/${m.lanes}`),
      };
    };
    const table: [string, CalendarEventItem[], number, ReturnType<typeof capped>][] = [
      ["room for all", four, 4, { shown: ["a 0/4", "b 1/4", "c 2/4", "d 3/4", "later 0/1"], more: [] }],
      ["three lanes", four, 3, { shown: ["a 0/3", "b 1/3", "later 0/1"], more: ["c,d 795-870 2/3"] }],
      ["never fewer than two", four, 0, { shown: ["a 0/2", "later 0/1"], more: ["b,c,d 780-870 1/2"] }],
    ];
    for (const [name, events, lanes, want] of table) assert.deepEqual(capped(events, lanes), want, name);
  });

  it("places by the wall clock of the user's zone", () => {
    const events = [ev("a", "2026-12-16T15:00:00Z", "2026-12-16T16:30:00Z"), ev("b", at("02:30"), at("03:30"))];
    assert.deepEqual(layout(events, "2026-12-16", "America/Sao_Paulo"), { a: "720-810 0/1", b: "0-30 0/1 <" });
    assert.deepEqual(layout(events, "2026-12-15", "America/Sao_Paulo"), { b: "1410-1440 0/1 >" });
    // The day the clocks go forward has 23 hours: 03:30 comes after 01:30.
    const spring = [ev("c", "2026-03-08T06:30:00Z", "2026-03-08T07:30:00Z")];
    assert.deepEqual(layout(spring, "2026-03-08", "America/New_York"), { c: "90-210 0/1" });
  });
});

describe("calendar texts and keys", () => {
  it("keeps the titles as Portuguese writes them", () => {
    const week = viewDays("week", "2026-12-16");
    assert.equal(rangeTitle("week", "2026-12-16", week), "13 de dez. – 19 de dez. de 2026");
    assert.equal(rangeTitle("month", "2026-12-16", []), "Dezembro de 2026");
    assert.equal(rangeTitle("day", "2026-12-16", ["2026-12-16"]), "Quarta-feira, 16 de dezembro de 2026");
  });

  it("names calendars by their display name", () => {
    const c = (id: string, name: string) => ({ id, name, color: "", dedicated: false, shown: false, writable: true });
    assert.equal(calendarName(c("kelo-acme", "Kelo · Acme")), "Kelo · Acme");
    assert.equal(
      calendarName(c("/kelo/calendar/dav/ana%40exemplo.com/", "/kelo/calendar/dav/ana%40exemplo.com/")),
      "ana@exemplo.com",
    );
    assert.equal(calendarName(c("equipe", "")), "equipe");
    // A server that gives the collection's path for a missing display name.
    assert.equal(calendarName(c("ana@exemplo.com", "kelo/calendar/dav/ana@exemplo.com/events")), "ana@exemplo.com");
    assert.equal(calendarName(c("abc@group", "Vendas/Marketing")), "Vendas/Marketing");
  });

  it("takes the calendar's keys, but not from a field or with a modifier", () => {
    const input = document.createElement("input");
    const checkbox = document.createElement("input");
    checkbox.type = "checkbox";
    const select = document.createElement("select");
    const button = document.createElement("button");
    const table: [string, KeyboardEventInit, EventTarget, string | null][] = [
      ["t", {}, button, "today"],
      ["T", { shiftKey: true }, document.body, "today"],
      ["ArrowLeft", {}, button, "previous"],
      ["ArrowRight", {}, document.body, "next"],
      ["m", {}, button, "month"],
      ["W", {}, button, "week"],
      ["d", {}, button, "day"],
      ["Escape", {}, input, "close"],
      ["t", {}, input, null],
      ["ArrowLeft", {}, input, null],
      ["ArrowRight", {}, select, null],
      ["m", {}, checkbox, "month"],
      ["d", { ctrlKey: true }, button, null],
      ["r", { ctrlKey: true }, button, null],
      ["x", {}, button, null],
      ["constructor", {}, button, null],
    ];
    for (const [key, init, target, want] of table) {
      const e = new KeyboardEvent("keydown", { key, ...init, bubbles: true });
      Object.defineProperty(e, "target", { value: target });
      assert.equal(calendarKey(e), want, `${key} ${JSON.stringify(init)}`);
    }
  });
});

describe("calendar screen", () => {
  it("asks for the shown week's events and puts them on their days", async () => {
    const zone = userTimeZone();
    const today = dayKey(Date.now(), zone);
    const noon = dayStart(today, zone) + 12 * 3600 * 1000;
    const asked: unknown[] = [];
    setBridge(
      fakeChannel({
        cal_google_status: () => ({
          available: true,
          connected: true,
          email: "ana@exemplo.com.br",
          calendars: [{ id: "c", name: "Equipe", color: "#123456", dedicated: false, shown: true, writable: false }],
          last_sync: "",
          last_error: "",
          via_mail: false,
        }),
        mail_list_accounts: () => [],
        cal_google_events: (args) => {
          asked.push(args);
          return [
            ev("Reunião", new Date(noon).toISOString(), new Date(noon + 3600 * 1000).toISOString()),
            ev("Feriado", today, today, true),
          ];
        },
        api_request: () => {
          const docs = [
            {
              _id: { $oid: "e1" },
              name: "Orçamento",
              event: { start: new Date(noon + 3 * 3600 * 1000).toISOString(), end: "" },
            },
            { _id: { $oid: "e2" }, name: "Sem data", event: {} },
          ];
          return answered(JSON.stringify({ docs, pagination: { qty_of_pages: 1 } }));
        },
      }),
    );
    const root = document.createElement("div");
    await act(() => {
      render(<CalendarScreen />, root);
    });
    await act(settle);
    await act(settle);
    assert.deepEqual(asked, [viewWindow(viewDays("week", today), zone)]);
    assert.equal(root.querySelector(`.cal-all-day[data-day="${today}"] .cal-event`)!.textContent, "Feriado");
    assert.deepEqual(
      [...root.querySelectorAll(`.cal-col[data-day="${today}"] .cal-event`)].map((e) => e.textContent),
      ["12:00 Reunião", "15:00 Orçamento"],
    );
    assert.equal(root.querySelectorAll(".cal-event").length, 3);
    assert.equal(root.querySelector("#cal-status")!.textContent, "Conectado como ana@exemplo.com.br.");
    render(null, root);
    setBridge(null);
  });

  // A bridge over a connected account with one shown calendar, its events
  // and the company's, a sync answered with `report`; commands as called.
  function world(
    opts: {
      status?: Record<string, unknown> | string;
      report?: Record<string, unknown>;
      failing?: string[];
      events?: (noon: number) => CalendarEventItem[];
    } = {},
  ) {
    const zone = userTimeZone();
    const today = dayKey(Date.now(), zone);
    const noon = dayStart(today, zone) + 12 * 3600 * 1000;
    const calls: [string, unknown][] = [];
    const status = {
      available: true,
      connected: true,
      email: "ana@exemplo.com.br",
      calendars: [
        { id: "kelo-acme", name: "Kelo · Acme", color: "", dedicated: true, shown: false, writable: true },
        { id: "c", name: "Equipe", color: "#123456", dedicated: false, shown: true, writable: false },
      ],
      last_sync: "",
      last_error: "",
      via_mail: false,
    };
    const channel = fakeChannel({
      cal_google_status: () => {
        if (typeof opts.status === "string") throw opts.status;
        return { ...status, ...opts.status };
      },
      mail_list_accounts: () => [{ id: "m1", email: "ana@gmail.com", label: "" }] as MailAccount[],
      mail_card_links: () => [
        {
          message_id: "x",
          account_id: "m1",
          kanban_id: "k",
          card_id: "card-2",
          title: "Proposta Acme",
          created_at: "",
        },
      ],
      cal_sync_now: () => ({
        pushed: 0,
        pulled: 0,
        deleted: 0,
        conflicts: 0,
        errors: [],
        synced_event_ids: [],
        ...opts.report,
      }),
      cal_google_events: () =>
        opts.events
          ? opts.events(noon)
          : [
              {
                ...ev("Visita", new Date(noon).toISOString(), new Date(noon + 5400 * 1000).toISOString()),
                calendar_id: "c",
                location: "Fábrica, galpão 2",
                html_link: "https://calendar.example/e1",
              },
            ],
      api_request: () => {
        const docs = [
          {
            _id: { $oid: "e1" },
            name: "Orçamento",
            event: { start: new Date(noon + 3 * 3600 * 1000).toISOString(), end: "", description: "Pauta: custos" },
            linked_collection: "kanban-cards",
            linked_doc_id: { $oid: "card-1" },
            ref_lookup_config: [{ collection_name: "kanban_cards", doc_ids: ["card-2", { $oid: "card-1" }] }],
          },
        ];
        return answered(JSON.stringify({ docs, pagination: { qty_of_pages: 1 } }));
      },
    });
    const answer = channel.invoke;
    channel.invoke = async (cmd, args) => {
      calls.push([cmd, args]);
      if (opts.failing?.includes(cmd)) throw `${cmd} falhou.`;
      return answer(cmd, args);
    };
    setBridge(channel);
    return { calls, today, zone };
  }

  async function mount() {
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => {
      render(<CalendarScreen />, root);
    });
    for (let i = 0; i < 3; i++) await act(settle);
    return {
      root,
      done() {
        render(null, root);
        root.remove();
        setBridge(null);
      },
    };
  }

  const press = async (key: string, target: Element = document.body) => {
    await act(() => {
      target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    });
    for (let i = 0; i < 3; i++) await act(settle);
  };

  it("opens an event's details, with focus in them, and Escape gives focus back to the event", async () => {
    world();
    const { root, done } = await mount();
    const details = () => root.querySelector(".cal-details");
    const chip = (title: string) =>
      [...root.querySelectorAll<HTMLElement>(".cal-event")].find(
        (e) => e.querySelector(".cal-title")!.textContent === title,
      )!;

    const visit = chip("Visita");
    assert.equal(visit.tagName, "BUTTON"); // Enter and Space open it as a click does
    assert.match(visit.title, /^12:00–13:30 · Visita · Fábrica, galpão 2$/);
    await act(() => visit.click());
    await act(settle);
    assert.ok(details(), "the details open");
    assert.ok(details()!.contains(document.activeElement), "focus is in the details");
    assert.equal(details()!.querySelector("h3")!.textContent, "Visita");
    assert.match(details()!.querySelector(".cal-details-when")!.textContent!, / · 12:00–13:30$/);
    assert.equal(details()!.querySelector(".cal-details-source")!.textContent, "Google Agenda · Equipe");
    assert.equal(details()!.querySelector(".cal-details-location")!.textContent, "Fábrica, galpão 2");
    assert.equal(details()!.querySelector<HTMLAnchorElement>(".cal-details-link")!.href, "https://calendar.example/e1");
    await press("Escape", document.activeElement!);
    assert.equal(details(), null, "Escape closes them");
    assert.equal(document.activeElement, visit, "focus is back on the event");

    // An Escape pressed as soon as the details are drawn, before the
    // screen's effects have run again after the frame, closes them too.
    visit.click();
    for (let i = 0; i < 10 && !details(); i++) await Promise.resolve();
    assert.ok(details(), "the details are drawn");
    details()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await act(settle);
    assert.equal(details(), null, "an early Escape closes them");

    await act(() => chip("Orçamento").click());
    await act(settle);
    await act(settle);
    assert.equal(details()!.querySelector(".cal-details-source")!.textContent, "Agenda da empresa (Kelo)");
    assert.equal(details()!.querySelector(".cal-details-description")!.textContent, "Pauta: custos");
    assert.deepEqual(
      [...details()!.querySelectorAll(".cal-details-card")].map((e) => e.textContent),
      ["Cartão card-1", "Proposta Acme"],
    );
    assert.equal(details()!.querySelector(".cal-details-link"), null);
    await act(() => details()!.querySelector<HTMLButtonElement>(".cal-details-close")!.click());
    assert.equal(details(), null);
    assert.equal(document.activeElement, chip("Orçamento"));
    done();
  });

  it("moves and switches the view by its keys, but not while the user types", async () => {
    const { calls, today, zone } = world();
    const { root, done } = await mount();
    const asked = () => calls.filter(([c]) => c === "cal_google_events").map(([, a]) => a);
    const n = asked().length;
    await press("ArrowRight");
    assert.deepEqual(asked().slice(n), [viewWindow(viewDays("week", stepAnchor("week", today, 1)), zone)]);
    await press("t");
    assert.deepEqual(asked().slice(-1), [viewWindow(viewDays("week", today), zone)]);
    await press("M");
    assert.ok(root.querySelector(".cal-month"), "month view");
    await press("d");
    assert.equal(root.querySelectorAll(".cal-col").length, 1, "day view");
    await press("ArrowLeft");
    assert.deepEqual(asked().slice(-1), [viewWindow([stepAnchor("day", today, -1)], zone)]);
    await press("w", root.querySelector("select")!);
    assert.equal(root.querySelectorAll(".cal-col").length, 1, "typing in a field keeps the view");
    await press("w");
    assert.equal(root.querySelectorAll(".cal-col").length, 7, "week view");
    assert.equal(root.querySelector(".cal-now")!.parentElement!.getAttribute("data-day"), today);
    done();
  });

  it("says that a calendar must be chosen when a sync had none to work on", async () => {
    world({
      status: {
        calendars: [{ id: "c", name: "Equipe", color: "", dedicated: false, shown: true, writable: true }],
      },
    });
    const { root, done } = await mount();
    await act(() => root.querySelector<HTMLButtonElement>("#cal-sync")!.click());
    for (let i = 0; i < 3; i++) await act(settle);
    assert.match(root.querySelector("#cal-report")!.textContent!, /escolha primeiro a agenda do Kelo/);
    done();

    world({ report: { pushed: 0 } });
    const again = await mount();
    await act(() => again.root.querySelector<HTMLButtonElement>("#cal-sync")!.click());
    for (let i = 0; i < 3; i++) await act(settle);
    assert.equal(
      again.root.querySelector("#cal-report")!.textContent,
      "Enviados: 0 · Recebidos: 0 · Excluídos: 0 · Conflitos: 0",
    );
    again.done();
  });

  it("shows the company's events whatever the Google connection, and each source beside the other's error", async () => {
    const table: [string, Parameters<typeof world>[0], string[], string][] = [
      ["not connected", { status: { connected: false, email: "", calendars: [] } }, ["15:00 Orçamento"], ""],
      ["connected", {}, ["12:00 Visita", "15:00 Orçamento"], ""],
      [
        "the shown calendars fail",
        { failing: ["cal_google_events"] },
        ["15:00 Orçamento"],
        "cal_google_events falhou.",
      ],
      ["the back end fails", { failing: ["api_request"] }, ["12:00 Visita"], "api_request falhou."],
    ];
    for (const [name, opts, want, error] of table) {
      const { calls, today } = world(opts);
      const { root, done } = await mount();
      const shown = [...root.querySelectorAll(`.cal-col[data-day="${today}"] .cal-event`)].map((e) => e.textContent);
      assert.deepEqual(shown, want, name);
      assert.equal(root.querySelector(".cal-main [role=alert]")?.textContent?.includes(error) ?? false, !!error, name);
      if (name === "not connected") {
        assert.equal(root.querySelector("#cal-status")!.textContent, "Não conectado.");
        assert.ok(!calls.some(([c]) => c === "cal_google_events"), "no Google events asked for");
      }
      done();
    }
  });

  it("says the company's events could not be read, keeps the other calendars, and tries again", async () => {
    const opts = { failing: ["api_request"] };
    const { today } = world(opts);
    const { root, done } = await mount();
    const note = () => root.querySelector("#cal-backend-error");
    const shown = () =>
      [...root.querySelectorAll(`.cal-col[data-day="${today}"] .cal-event`)].map((e) => e.textContent);
    assert.equal(
      note()?.querySelector("p.error")?.textContent,
      "Não foi possível ler os eventos da empresa no servidor da Kelo; os outros calendários continuam aqui. Tente de novo em instantes.",
    );
    assert.equal(note()?.querySelector(".error-details pre")?.textContent, "api_request falhou.");
    assert.deepEqual(shown(), ["12:00 Visita"], "the other calendars stay");
    opts.failing = [];
    await act(() => note()!.querySelector<HTMLButtonElement>("button.retry")!.click());
    for (let i = 0; i < 3; i++) await act(settle);
    assert.equal(note(), null);
    assert.deepEqual(shown(), ["12:00 Visita", "15:00 Orçamento"], "read again");
    done();
  });

  it('lists the events behind a "+N" block, each opening its details, and Escape walks back', async () => {
    const iso = (t: number) => new Date(t).toISOString();
    const titles = ["Revisão trimestral", "Almoço com a diretoria", "Entrevista", "Treinamento"];
    const { today } = world({
      failing: ["api_request"],
      events: (noon) =>
        titles.map((title, i) => ({
          ...ev(title, iso(noon + i * 15 * 60 * 1000), iso(noon + 2 * 3600 * 1000)),
          calendar_id: "c",
        })),
    });
    const { root, done } = await mount();
    const col = root.querySelector(`.cal-col[data-day="${today}"]`)!;
    assert.deepEqual(
      [...col.querySelectorAll(".cal-event:not(.cal-more)")].map((e) => e.querySelector(".cal-title")!.textContent),
      ["Revisão trimestral", "Almoço com a diretoria"],
    );
    const block = col.querySelector<HTMLButtonElement>(".cal-more")!;
    assert.equal(block.textContent, "+2");
    assert.equal(block.getAttribute("aria-label"), "Mais 2 eventos");
    assert.match(block.title, /Entrevista/, "its tooltip lists them while closed");
    await act(() => block.click());
    await act(settle);
    assert.equal(col.querySelector<HTMLButtonElement>(".cal-more")!.title, "", "no tooltip over the list it opened");
    const list = () => root.querySelector(".cal-more-list");
    assert.ok(list()!.contains(document.activeElement), "focus is in the list");
    const listed = [...list()!.querySelectorAll<HTMLElement>(".cal-event")];
    assert.deepEqual(
      listed.map((e) => e.textContent),
      ["12:30 Entrevista", "12:45 Treinamento"],
    );
    await act(() => listed[1].click());
    await act(settle);
    assert.equal(root.querySelector(".cal-details:not(.cal-more-list) h3")!.textContent, "Treinamento");
    await press("Escape", document.activeElement!);
    assert.ok(list(), "the first Escape closes the details only");
    assert.equal(document.activeElement, listed[1]);
    await press("Escape", document.activeElement!);
    assert.equal(list(), null);
    assert.equal(document.activeElement, col.querySelector(".cal-more"), "focus is back on the block");
    done();
  });

  it("folds the left panel, and keeps it folded when the screen is drawn again", async () => {
    world();
    const first = await mount();
    const fold = () => first.root.querySelector<HTMLButtonElement>("#cal-fold")!;
    assert.equal(fold().getAttribute("aria-expanded"), "true");
    await act(() => fold().click());
    assert.equal(first.root.querySelector("#cal-status"), null, "the connection is folded away");
    assert.ok(first.root.querySelector(".screen.calendar.side-folded"));
    assert.equal(fold().getAttribute("aria-label"), "Mostrar o painel da agenda");
    first.done();

    world();
    const again = await mount();
    assert.equal(again.root.querySelector("#cal-status"), null, "still folded after another screen");
    await act(() => again.root.querySelector<HTMLButtonElement>("#cal-fold")!.click());
    assert.ok(again.root.querySelector("#cal-status"), "shown again");
    again.done();
  });

  it("writes the weekdays of the month as the week's day heads", async () => {
    world();
    const { root, done } = await mount();
    const weekHeads = [...root.querySelectorAll(".cal-col-head")].map((e) => e.textContent!.split(",")[0]);
    await press("m");
    const monthHeads = [...root.querySelectorAll(".cal-weekday")].map((e) => e.textContent);
    assert.deepEqual(monthHeads, ["Dom.", "Seg.", "Ter.", "Qua.", "Qui.", "Sex.", "Sáb."]);
    assert.deepEqual(monthHeads, weekHeads);
    done();
  });

  it("gives a hint before a company is chosen and when the Google sign-in is missing", async () => {
    world({ status: "Entre numa empresa antes de conectar o Google Agenda." });
    const first = await mount();
    assert.equal(first.root.querySelector(".error, [role=alert]"), null);
    assert.match(first.root.querySelector("#cal-company-hint")!.textContent!, /Entre numa empresa/);
    first.done();

    world({ status: { available: false, connected: false, email: "", calendars: [] } });
    const second = await mount();
    assert.match(second.root.querySelector("#cal-signin-hint")!.textContent!, /pela sua conta de e-mail do Google/);
    assert.equal(
      [...second.root.querySelectorAll("button")].some((b) => b.textContent === "Conectar com o Google"),
      false,
    );
    assert.ok(second.root.querySelector("#cal-mail-account + button"));
    second.done();
  });
});
