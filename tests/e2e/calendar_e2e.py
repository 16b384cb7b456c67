#!/usr/bin/env python3
"""End-to-end test of the calendar screen in the real application window,
driven over WebDriver, against Radicale (standing in for Google's CalDAV
service) and the fake back end's events, both run by the helper
(calendar_services.cpp).

The session and the mail account's app password go to the Secret Service:
run it under tests/platform/with_keyring.sh --run, which gives it a keyring
on a session bus of its own and HOME and the XDG folders in a temporary
folder.

usage: with_keyring.sh --run python3 calendar_e2e.py <kelo-client> <e2e_calendar_services>
"""
import base64
import datetime
import json
import os
import shutil
import sys
import tempfile
import unittest
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_e2e import MailServices as Services  # noqa: E402  (one JSON line a request)
from window_e2e import Driver, PageSteps, keyring_test_args  # noqa: E402

APP = None
SERVICES = None
ZONE = "America/Sao_Paulo"
BIA_ID = "bbbbbbbbbbbbbbbbbbbbbbb2"  # SessionBackend::kBiaId


def choose_dedicated_calendar(test, data_home, info):
    """Makes the services' calendar the dedicated one in the stored profile
    of the CalDAV connection under `data_home` (the app must be closed: it
    reads the profile once)."""
    path = os.path.join(data_home, "com.kelo.client", "calendar.json")
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    key = "%s:%s" % (info["company"], BIA_ID)
    test.assertEqual(doc[key]["mode"], "caldav", doc)
    doc[key]["calendar_id"] = info["calendar_id"]
    doc[key]["calendar_name"] = info["calendar_name"]
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def ics_event(uid, summary, start, end, location=None):
    stamp = "20261201T120000Z"
    where = ["LOCATION:" + location] if location else []
    return "\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Kelo//e2e//PT", "BEGIN:VEVENT",
                        "UID:" + uid, "DTSTAMP:" + stamp, "DTSTART:" + start, "DTEND:" + end,
                        "SUMMARY:" + summary] + where + ["END:VEVENT", "END:VCALENDAR", ""])


def contrast(fg, bg):
    """The WCAG contrast ratio of two "rgb(r, g, b)" colours."""
    def lum(css):
        r, g, b = [int(float(v)) / 255 for v in css[css.index("(") + 1:css.index(")")].split(",")[:3]]
        f = lambda c: c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4  # noqa: E731
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
    a, b = lum(fg), lum(bg)
    return (max(a, b) + 0.05) / (min(a, b) + 0.05)


LONG = "Revisão trimestral do orçamento de marketing com a diretoria e os parceiros externos do projeto Atlas"


class CalendarScreenTest(PageSteps, unittest.TestCase):
    wait_limit = 60  # a sync and the relisting can take a while
    @classmethod
    def setUpClass(cls):
        cls.srv = Services(SERVICES)
        info = cls.srv.info
        cls.tmp = tempfile.mkdtemp(prefix="kelo-e2e-calendar-", dir=os.environ.get("KELO_KEYRING_TMP"))
        env = dict(os.environ)
        for k, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
            env[k] = os.path.join(cls.tmp, sub)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus on the test's own bus
        env["TZ"] = ZONE
        env["KELO_API_URL"] = info["backend"]
        env["KELO_GOOGLE_CALDAV_URL"] = info["caldav"]
        cls.env = env
        cls.d = None
        cls.start_window()

    @classmethod
    def start_window(cls):
        cls.d = Driver(APP, cls.env)
        cls.d.s("POST", "/timeouts", {"script": 120000, "implicit": 0})
        cls.d.wait_for_start_page(60)

    @classmethod
    def tearDownClass(cls):
        if cls.d:
            cls.d.close()
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def call(self, cmd, args=None):
        r = self.d.invoke(cmd, args)
        self.assertTrue(r["ok"], "%s: %s" % (cmd, r))
        return r["value"]

    def click(self, css):
        self.wait(css, "const e = document.querySelector(arguments[0]);"
                       "if (!e || e.disabled) return false; e.click(); return true;", css)

    def open_calendar(self):
        self.wait("the calendar's nav button",
                  "const b = [...document.querySelectorAll('.nav-button')].find(b => b.textContent === 'Agenda');"
                  "if (b) b.click(); return !!b;")
        self.wait_text("#cal-status", "")

    def day_events(self, day):
        return self.d.run("return [...document.querySelectorAll('.cal-col[data-day=\"' + arguments[0] + '\"] .cal-event')]"
                          ".map(e => e.textContent)", day)

    def keys(self, *keys):
        """Presses and releases each key in turn, on the focused element."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def set_size(self, width, height):
        self.d.s("POST", "/window/rect", {"width": width, "height": height})
        self.wait("the window at %dx%d" % (width, height),
                  "return window.innerWidth <= arguments[0] && window.innerWidth >= arguments[0] - 40"
                  " && window.innerHeight <= arguments[1];", width, height)

    def layout_faults(self, columns):
        """What breaks the view's layout: the columns (by selector) not all
        inside the window or not of one width; a pane whose content is
        wider than the pane."""
        return self.d.run("""
            const out = [];
            const width = document.documentElement.clientWidth;
            const cols = [...document.querySelectorAll(arguments[0])].map(e => e.getBoundingClientRect());
            if (cols.length !== 7) out.push(cols.length + ' columns');
            for (const r of cols)
                if (r.left < 0 || r.right > width + 0.5) out.push('a column at ' + r.left + '-' + r.right + ' of ' + width);
            const widths = cols.map(r => r.width);
            if (Math.max(...widths) - Math.min(...widths) > 1.5) out.push('widths ' + widths.join(' '));
            for (const css of ['html', 'body', 'main.content', '.screen.calendar', '.cal-side', '.cal-main',
                               '.cal-toolbar', '.cal-hours', '.cal-month', '.cal-details'])
                for (const e of document.querySelectorAll(css))
                    if (e.scrollWidth > e.clientWidth + 1)
                        out.push(css + ' holds ' + e.scrollWidth + ' px in ' + e.clientWidth);
            return out;""", columns)

    def style_faults(self):
        """What breaks the views' one style: an event's text not at the top
        of its block (in the week and the day view), the all-day label on
        more than one line, a month day's event outside its day."""
        out = []
        for view in ("w", "d", "m"):
            self.keys(view)
            self.wait("the view %s" % view, "return !!document.querySelector(arguments[0])",
                      ".cal-month .cal-day" if view == "m" else ".cal-hours .cal-col")
            out += self.d.run("""
                const out = [];
                for (const b of document.querySelectorAll('.cal-block:not(.cal-more)')) {
                    const gap = b.querySelector('.cal-text').getBoundingClientRect().top - b.getBoundingClientRect().top;
                    if (gap > 4) out.push(arguments[0] + ': text ' + gap + ' px below the top of ' + b.textContent);
                }
                const label = document.querySelector('.cal-gutter-label');
                if (label && label.getClientRects().length && label.getBoundingClientRect().height >
                        1.6 * parseFloat(getComputedStyle(label).fontSize) + 8)
                    out.push(arguments[0] + ': the all-day label on two lines');
                for (const day of document.querySelectorAll('.cal-month .cal-day')) {
                    const r = day.getBoundingClientRect();
                    for (const e of day.querySelectorAll('.cal-event'))
                        if (e.getBoundingClientRect().bottom > r.bottom + 0.5)
                            out.push(arguments[0] + ': ' + e.textContent + ' below its day');
                }
                return out;""", view)
        self.keys("w")
        self.wait("the week view", "return !!document.querySelector('.cal-hours .cal-col')")
        return out

    def connect_through_mail(self):
        """Signs in to the company and connects the calendar through a Google
        mail account (its app password, as Google shows it, in groups of
        four); the connection takes it from the keyring."""
        info = self.srv.info
        self.call("login", {"username": info["user"], "password": info["password"], "databaseName": info["company"]})
        account = {"id": "", "label": "Google", "display_name": "Ana", "email": info["caldav_user"],
                   "username": info["caldav_user"], "imap": {"host": "imap.gmail.com", "port": 993, "security": "tls"},
                   "smtp": {"host": "smtp.gmail.com", "port": 465, "security": "tls"}, "signature": "",
                   "auth": "password", "notify": False}
        password = " ".join(info["caldav_password"][i:i + 4] for i in range(0, 16, 4))
        saved = self.call("mail_save_account", {"input": {"account": account, "password": password}})

        self.open_calendar()
        # The app has no Google client here: the page points to the mail account.
        self.wait_text("#cal-signin-hint", "Conecte a agenda pela sua conta de e-mail do Google")
        self.wait("the mail account's choice", "const s = document.querySelector('#cal-mail-account');"
                                               "return s && s.value === arguments[0];", saved["id"])
        self.click("#cal-mail-account + button")
        self.wait_text("#cal-status", "Conectado pela conta de e-mail %s." % info["caldav_user"])

    def test_connect_sync_and_week_view(self):
        info = self.srv.info
        self.connect_through_mail()
        self.assertNotIn("A conexão com o Google Agenda não está disponível.", self.text("main"))

        # Radicale lists only the account's own calendar under its home (the
        # primary one, which never takes the back end's events), so the
        # dedicated calendar is set on the stored profile, as the command test
        # does. The app reads its settings files once and takes in another
        # writer's change only when it writes that file itself, so the window
        # is closed for the change and opened again.
        self.d.close()
        self.d = type(self).d = None
        choose_dedicated_calendar(self, os.path.join(self.tmp, "data"), info)
        type(self).start_window()
        self.d = type(self).d
        self.open_calendar()
        self.wait_text("#cal-status", "Conectado pela conta de e-mail %s." % info["caldav_user"])

        # One event on each side, both in next week (weeks start on Sunday).
        today = datetime.datetime.now(ZoneInfo(ZONE)).date()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(days=7)
        tuesday, thursday = sunday + datetime.timedelta(days=2), sunday + datetime.timedelta(days=4)
        self.srv.ask({"add_event": {"name": "Reunião de orçamento", "event": {
            "start": "%sT13:00:00Z" % tuesday, "end": "%sT14:00:00Z" % tuesday, "all_day": False,
            "description": "Pauta"}}})
        day = thursday.strftime("%Y%m%d")
        put = self.srv.ask({"put_ics": {"name": "visita", "ics": ics_event(
            "visita-e2e", "Visita à fábrica", day + "T150000Z", day + "T160000Z")}})
        self.assertIn(put["status"], (200, 201, 204), put)

        self.click("#cal-sync")
        self.wait_text("#cal-report", "Enviados: 1 · Recebidos: 1 · Excluídos: 0 · Conflitos: 0")
        self.assertIsNone(self.d.run("const e = document.querySelector('#cal-report ul'); return e && e.textContent"))

        # The week view of next week: the back end's event, and the one put
        # into the calendar, which the sync brought to the back end.
        self.click("button[aria-label='Próximo']")
        self.wait("the back end's event", "return !!document.querySelector('.cal-col[data-day=\"%s\"] .cal-event')"
                  % tuesday)
        self.wait("the calendar's event", "return !!document.querySelector('.cal-col[data-day=\"%s\"] .cal-event')"
                  % thursday)
        self.assertEqual(self.day_events(str(tuesday)), ["10:00 Reunião de orçamento"])
        self.assertEqual(self.day_events(str(thursday)), ["12:00 Visita à fábrica"])
        self.assertEqual(self.d.run("return document.querySelectorAll('.cal-event').length"), 2)

    def test_week_fits_and_events_open(self):
        info = self.srv.info
        if not self.call("cal_google_status")["connected"]:
            self.connect_through_mail()
        self.open_calendar()
        # The account's own calendar shown beside the company's events.
        self.call("cal_google_set_shown", {"calendarId": info["caldav_user"], "shown": True})

        # This week (weeks start on Sunday), in the window's zone: on every
        # day three events with long titles, two of them overlapping
        # (12:00-13:30 and 12:30-13:00), and an all-day one.
        zone = ZoneInfo(ZONE)
        today = datetime.datetime.now(zone).date()
        sunday = today - datetime.timedelta(days=(today.weekday() + 1) % 7)
        week = [sunday + datetime.timedelta(days=i) for i in range(7)]

        def utc(day, hm):
            local = datetime.datetime.combine(day, datetime.time(*hm), zone)
            return local.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        for n, day in enumerate(week):
            for name, start, end in (("%s %d A" % (LONG, n), (12, 0), (13, 30)), ("%s %d B" % (LONG, n), (12, 30), (13, 0)),
                                     ("%s %d C" % (LONG, n), (15, 0), (16, 0))):
                self.srv.ask({"add_event": {"name": name, "event": {
                    "start": utc(day, start), "end": utc(day, end), "all_day": False}}})
            self.srv.ask({"add_event": {"name": "%s %d dia" % (LONG, n), "event": {
                "start": str(day), "end": str(day), "all_day": True}}})
        wednesday = week[3]
        self.srv.ask({"add_doc": {"_id": {"$oid": "e2e0000000000000000000c1"}, "name": "Entrega do pedido 4512",
                                  "event": {"start": utc(wednesday, (9, 0)), "end": utc(wednesday, (10, 0)),
                                            "all_day": False, "description": "Conferir a nota fiscal."},
                                  "linked_collection": "kanban-cards", "linked_doc_id": {"$oid": "card0000000000000000004512"},
                                  "is_trash": False}})
        tuesday = week[2].strftime("%Y%m%d")
        put = self.srv.ask({"put_ics": {"calendar": info["caldav_user"], "name": "fabrica", "ics": ics_event(
            "fabrica-e2e", "Visita à fábrica", tuesday + "T170000Z", tuesday + "T180000Z", "Galpão 2")}})
        self.assertIn(put["status"], (200, 201, 204), put)

        # The keys: to today, the next week and back (which reads the events
        # again).
        self.d.run("document.activeElement && document.activeElement.blur()")
        col = "return !!document.querySelector('.cal-col[data-day=\"%s\"]')"
        self.keys("w", "t")
        self.wait("this week", col % sunday)
        self.keys("\ue014")  # the right arrow
        self.wait("the next week", col % (sunday + datetime.timedelta(days=7)))
        self.keys("t")
        total = 7 * 4 + 2
        self.wait("this week's %d events" % total, "return document.querySelectorAll("
                  "'.cal-col[data-day] .cal-event, .cal-all-day .cal-event').length === %d" % total)
        self.assertNotIn(" De ", self.text(".cal-range"))
        self.assertEqual(self.d.run("return getComputedStyle(document.querySelector('.cal-range')).textTransform"),
                         "none")

        for width, height in ((1024, 640), (1280, 800)):
            with self.subTest(size="%dx%d" % (width, height)):
                self.set_size(width, height)
                self.assertEqual(self.layout_faults(".cal-col"), [])
                # Overlapping events side by side, the longer on the left.
                a, b = self.d.run("""
                    const find = t => [...document.querySelectorAll('.cal-col .cal-event')]
                        .find(e => e.textContent.endsWith(t)).getBoundingClientRect();
                    return [find(arguments[0] + ' A'), find(arguments[0] + ' B')]
                        .map(r => [r.left, r.right, r.top, r.bottom]);""", "%s 3" % LONG)
                self.assertLessEqual(a[1], b[0] + 0.5, (a, b))
                self.assertLess(a[2], b[2], (a, b))
                self.assertGreater(a[3], b[3], (a, b))
                # Titles cut by "…", whole in the tooltip.
                cut = self.d.run("""
                    const e = [...document.querySelectorAll('.cal-all-day .cal-event')][0];
                    const t = e.querySelector('.cal-text');
                    return [t.scrollWidth > t.clientWidth, getComputedStyle(t).textOverflow, e.title];""")
                self.assertEqual(cut[:2], [True, "ellipsis"])
                self.assertEqual(cut[2], "%s 0 dia" % LONG)
                self.keys("m")
                self.wait("the month view", "return !!document.querySelector('.cal-month .cal-day')")
                self.assertEqual(self.layout_faults(".cal-month .cal-weekday"), [])
                self.keys("w")
                self.wait("the week view", "return !!document.querySelector('.cal-hours .cal-col')")

        # The time labels against their background.
        fg, bg = self.d.run("const t = document.querySelector('.cal-col .cal-time');"
                            "return [getComputedStyle(t).color,"
                            " getComputedStyle(t.closest('.cal-event')).backgroundColor];")
        self.assertGreaterEqual(contrast(fg, bg), 4.5, (fg, bg))

        # An event opens by Enter, with focus in its details; Escape closes
        # them and gives focus back to the event.
        self.d.run("[...document.querySelectorAll('.cal-event')]"
                   ".find(e => e.textContent.endsWith('Visita à fábrica')).focus()")
        self.keys("\ue007")  # Enter
        self.wait_text(".cal-details", "Visita à fábrica")
        # The details take focus once they are drawn (an effect after the
        # paint), so the focus may come a frame after the text.
        self.wait("focus in the details",
                  "return document.querySelector('.cal-details').contains(document.activeElement)")
        self.assertEqual(self.text(".cal-details-source"), "Google Agenda · %s" % info["caldav_user"])
        self.assertTrue(self.text(".cal-details-when").endswith(" · 14:00–15:00"), self.text(".cal-details-when"))
        self.assertEqual(self.text(".cal-details-location"), "Galpão 2")
        self.assertEqual(self.layout_faults(".cal-col"), [])
        self.keys("\ue00c")  # Escape
        self.wait("the details closed", "return !document.querySelector('.cal-details')")
        self.assertEqual(self.d.run("return document.activeElement.textContent"), "14:00 Visita à fábrica")

        # The company's event with its description and its ERP card.
        self.d.run("[...document.querySelectorAll('.cal-event')]"
                   ".find(e => e.textContent.endsWith('Entrega do pedido 4512')).click()")
        self.wait_text(".cal-details", "Entrega do pedido 4512")
        self.assertEqual(self.text(".cal-details-source"), "Agenda da empresa (Kelo)")
        self.assertEqual(self.text(".cal-details-description"), "Conferir a nota fiscal.")
        self.assertEqual(self.text(".cal-details-card"), "Cartão card0000000000000000004512")
        self.keys("\ue00c")
        self.wait("the details closed", "return !document.querySelector('.cal-details')")

    def test_overlapping_titles_break_between_words_only(self):
        """Four overlapping company events at 1024x640 and 1280x800: no title
        breaks inside a word, each block's time stands on its own line, and
        the events the lanes have no room for are behind a "+N" block that
        lists them."""
        info = self.srv.info
        if not self.call("cal_google_status")["connected"]:
            self.call("login", {"username": info["user"], "password": info["password"],
                                "databaseName": info["company"]})
        zone = ZoneInfo(ZONE)
        today = datetime.datetime.now(zone).date()
        # The Friday two weeks on, which no other test fills.
        friday = today - datetime.timedelta(days=(today.weekday() + 1) % 7) + datetime.timedelta(days=19)

        def utc(hm):
            local = datetime.datetime.combine(friday, datetime.time(*hm), zone)
            return local.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        titles = ["Revisão trimestral do orçamento", "Almoço com a diretoria", "Reunião de planejamento",
                  "Orçamento anual de marketing"]
        for title, start, end in zip(titles, ((13, 0), (13, 0), (13, 30), (14, 0)),
                                     ((15, 0), (14, 0), (14, 30), (15, 0))):
            self.srv.ask({"add_event": {"name": title, "event": {"start": utc(start), "end": utc(end),
                                                                 "all_day": False}}})
        self.open_calendar()
        self.d.run("document.activeElement && document.activeElement.blur()")
        self.keys("w", "t", "\ue014", "\ue014")  # this week, then two weeks on
        col = '.cal-col[data-day="%s"]' % friday
        self.wait("the Friday's events", "return document.querySelectorAll(arguments[0] + ' .cal-event').length > 1",
                  col)

        # Per block: its words that span two line boxes, whether the time is
        # on a line above the title, and the titles behind a "+N".
        check = """
            const col = document.querySelector(arguments[0]);
            const out = {broken: [], timeBeside: [], shown: [], more: []};
            for (const b of col.querySelectorAll('.cal-event:not(.cal-more)')) {
                const title = b.querySelector('.cal-title');
                out.shown.push(title.textContent);
                const node = title.firstChild;
                const re = /\\S+/g;
                for (let m; (m = re.exec(node.data));) {
                    const r = document.createRange();
                    r.setStart(node, m.index);
                    r.setEnd(node, m.index + m[0].length);
                    const tops = new Set([...r.getClientRects()].filter(x => x.width > 0).map(x => Math.round(x.top)));
                    if (tops.size > 1) out.broken.push(m[0]);
                }
                const time = b.querySelector('.cal-time');
                if (b.classList.contains('cal-lines') &&
                    time.getBoundingClientRect().bottom > title.getBoundingClientRect().top + 0.5)
                    out.timeBeside.push(title.textContent);
            }
            for (const m of col.querySelectorAll('.cal-more')) out.more.push(m.textContent);
            return out;"""
        for width, height in ((1024, 640), (1280, 800)):
            with self.subTest(size="%dx%d" % (width, height)):
                self.set_size(width, height)
                self.wait("the blocks laid out again", "return !!document.querySelector(arguments[0] + ' .cal-event')",
                          col)
                got = self.d.run(check, col)
                self.assertEqual(got["broken"], [], got)
                self.assertEqual(got["timeBeside"], [], got)
                hidden = sum(int(m.lstrip("+")) for m in got["more"])
                self.assertEqual(len(got["shown"]) + hidden, 4, got)
                self.assertEqual(len(got["more"]), 1, got)  # four lanes never fit a week's column here
                self.assertEqual(self.layout_faults(".cal-col"), [])
                self.assertEqual(self.style_faults(), [])
                # The "+N" lists the rest; Escape closes the list.
                self.d.run("document.querySelector(arguments[0] + ' .cal-more').click()", col)
                self.wait("the list of the rest", "return !!document.querySelector('.cal-more-list')")
                listed = self.d.run("return [...document.querySelectorAll('.cal-more-list .cal-title')]"
                                    ".map(e => e.textContent)")
                self.assertEqual(sorted(got["shown"] + listed), sorted(titles))
                self.keys("\ue00c")  # Escape
                self.wait("the list closed", "return !document.querySelector('.cal-more-list')")
                # KELO_E2E_SHOTS names a folder for a look at the screen.
                if os.environ.get("KELO_E2E_SHOTS"):
                    with open(os.path.join(os.environ["KELO_E2E_SHOTS"], "calendar-overlap-%dx%d.png"
                                           % (width, height)), "wb") as f:
                        f.write(base64.b64decode(self.d.s("GET", "/screenshot")))


if __name__ == "__main__":
    APP, SERVICES = keyring_test_args()
    unittest.main(argv=[sys.argv[0], "-v"])
