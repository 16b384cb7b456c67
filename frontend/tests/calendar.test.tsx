import { settle } from "./dom";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { render } from "preact";
import { act } from "preact/test-utils";
import { setBridge } from "../src/app/kelo";
import { CalendarScreen } from "../src/screens/calendar";
import {
  type CalendarEvent,
  dayKey,
  dayStart,
  eventsByDay,
  stepAnchor,
  userTimeZone,
  viewDays,
  viewWindow,
} from "../src/screens/calendar/dates";
import { calendarName } from "../src/screens/calendar/types";

function ev(id: string, start: string, end: string, all_day = false): CalendarEvent {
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

describe("calendar names", () => {
  it("names calendars by their display name", () => {
    const c = (id: string, name: string) => ({ id, name, color: "", dedicated: false, shown: false, writable: true });
    assert.equal(calendarName(c("kelo-acme", "Kelo · Acme")), "Kelo · Acme");
    assert.equal(
      calendarName(c("/kelo/calendar/dav/ana%40exemplo.com/", "/kelo/calendar/dav/ana%40exemplo.com/")),
      "ana@exemplo.com",
    );
    assert.equal(calendarName(c("equipe", "")), "equipe");
  });
});

describe("calendar screen", () => {
  it("asks for the shown week's events and puts them on their days", async () => {
    const zone = userTimeZone();
    const today = dayKey(Date.now(), zone);
    const noon = dayStart(today, zone) + 12 * 3600 * 1000;
    const asked: unknown[] = [];
    setBridge({
      async invoke(cmd, args) {
        if (cmd === "cal_google_status")
          return {
            available: true,
            connected: true,
            email: "ana@exemplo.com.br",
            calendars: [{ id: "c", name: "Equipe", color: "#123456", dedicated: false, shown: true, writable: false }],
            last_sync: "",
            last_error: "",
            via_mail: false,
          };
        if (cmd === "mail_list_accounts") return [];
        if (cmd === "cal_google_events") {
          asked.push(args);
          return [
            ev("Reunião", new Date(noon).toISOString(), new Date(noon + 3600 * 1000).toISOString()),
            ev("Feriado", today, today, true),
          ];
        }
        if (cmd === "api_request") {
          const docs = [
            {
              _id: { $oid: "e1" },
              name: "Orçamento",
              event: { start: new Date(noon + 3 * 3600 * 1000).toISOString(), end: "" },
            },
            { _id: { $oid: "e2" }, name: "Sem data", event: {} },
          ];
          return { status: 200, ok: true, body: JSON.stringify({ docs, pagination: { qty_of_pages: 1 } }) };
        }
        throw `Command ${cmd} not found`;
      },
      async listen() {
        return () => {};
      },
    });
    const root = document.createElement("div");
    await act(() => {
      render(<CalendarScreen />, root);
    });
    await act(settle);
    await act(settle);
    assert.deepEqual(asked, [viewWindow(viewDays("week", today), zone)]);
    const day = root.querySelector(`.cal-day[data-day="${today}"]`)!;
    assert.equal(day.querySelector(".cal-all-day .cal-event")!.textContent, "Feriado");
    assert.deepEqual(
      [...day.querySelectorAll(".cal-timed .cal-event")].map((e) => e.textContent),
      ["12:00 Reunião", "15:00 Orçamento"],
    );
    assert.equal(root.querySelectorAll(".cal-event").length, 3);
    assert.equal(root.querySelector("#cal-status")!.textContent, "Conectado como ana@exemplo.com.br.");
    render(null, root);
    setBridge(null);
  });

  // A bridge over a connected account with one shown calendar, its events
  // and the company's, a sync answered with `report`; commands as called.
  function world(opts: { status?: Record<string, unknown> | string; report?: Record<string, unknown> } = {}) {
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
    setBridge({
      async invoke(cmd, args) {
        calls.push([cmd, args]);
        if (cmd === "cal_google_status") {
          if (typeof opts.status === "string") throw opts.status;
          return { ...status, ...opts.status };
        }
        if (cmd === "mail_list_accounts") return [{ id: "m1", email: "ana@gmail.com", label: "" }];
        if (cmd === "mail_card_links")
          return [
            {
              message_id: "x",
              account_id: "m1",
              kanban_id: "k",
              card_id: "card-2",
              title: "Proposta Acme",
              created_at: "",
            },
          ];
        if (cmd === "cal_sync_now")
          return { pushed: 0, pulled: 0, deleted: 0, conflicts: 0, errors: [], synced_event_ids: [], ...opts.report };
        if (cmd === "cal_google_events")
          return [
            {
              ...ev("Visita", new Date(noon).toISOString(), new Date(noon + 5400 * 1000).toISOString()),
              calendar_id: "c",
              location: "Fábrica, galpão 2",
              html_link: "https://calendar.example/e1",
            },
          ];
        if (cmd === "api_request") {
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
          return { status: 200, ok: true, body: JSON.stringify({ docs, pagination: { qty_of_pages: 1 } }) };
        }
        throw `Command ${cmd} not found`;
      },
      async listen() {
        return () => {};
      },
    });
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
