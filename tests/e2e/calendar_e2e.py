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


def ics_event(uid, summary, start, end):
    stamp = "20261201T120000Z"
    return "\r\n".join(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Kelo//e2e//PT", "BEGIN:VEVENT",
                        "UID:" + uid, "DTSTAMP:" + stamp, "DTSTART:" + start, "DTEND:" + end,
                        "SUMMARY:" + summary, "END:VEVENT", "END:VCALENDAR", ""])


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
        return self.d.run("return [...document.querySelectorAll('.cal-day[data-day=\"' + arguments[0] + '\"] .cal-event')]"
                          ".map(e => e.textContent)", day)

    def test_connect_sync_and_week_view(self):
        info = self.srv.info
        self.call("login", {"username": info["user"], "password": info["password"], "databaseName": info["company"]})
        # A Google mail account with its app password (as Google shows it, in
        # groups of four); the calendar connection takes it from the keyring.
        account = {"id": "", "label": "Google", "display_name": "Ana", "email": info["caldav_user"],
                   "username": info["caldav_user"], "imap": {"host": "imap.gmail.com", "port": 993, "security": "tls"},
                   "smtp": {"host": "smtp.gmail.com", "port": 465, "security": "tls"}, "signature": "",
                   "auth": "password", "notify": False}
        password = " ".join(info["caldav_password"][i:i + 4] for i in range(0, 16, 4))
        saved = self.call("mail_save_account", {"input": {"account": account, "password": password}})

        # Connected through the mail account, in the screen.
        self.open_calendar()
        self.wait("the mail account's choice", "const s = document.querySelector('#cal-mail-account');"
                                               "return s && s.value === arguments[0];", saved["id"])
        self.click("#cal-mail-account + button")
        self.wait_text("#cal-status", "Conectado pela conta de e-mail. Conectado como %s." % info["caldav_user"])
        # The app has no Google client here: only the sign-in is unavailable.
        self.assertNotIn("A conexão com o Google Agenda não está disponível.", self.text("main"))

        # Radicale lists only the account's own calendar under its home (the
        # primary one, which never takes the back end's events), so the
        # dedicated calendar is set on the stored profile, as the command test
        # does. The app reads its settings files once and takes in another
        # writer's change only when it writes that file itself, so the window
        # is closed for the change and opened again.
        self.d.close()
        self.d = type(self).d = None
        path = os.path.join(self.tmp, "data", "com.kelo.client", "calendar.json")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        key = "%s:%s" % (info["company"], BIA_ID)
        self.assertEqual(doc[key]["mode"], "caldav", doc)
        doc[key]["calendar_id"] = info["calendar_id"]
        doc[key]["calendar_name"] = info["calendar_name"]
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        type(self).start_window()
        self.d = type(self).d
        self.open_calendar()
        self.wait_text("#cal-status", "Conectado como %s." % info["caldav_user"])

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
        self.wait("the back end's event", "return !!document.querySelector('.cal-day[data-day=\"%s\"] .cal-event')"
                  % tuesday)
        self.wait("the calendar's event", "return !!document.querySelector('.cal-day[data-day=\"%s\"] .cal-event')"
                  % thursday)
        self.assertEqual(self.day_events(str(tuesday)), ["10:00 Reunião de orçamento"])
        self.assertEqual(self.day_events(str(thursday)), ["12:00 Visita à fábrica"])
        self.assertEqual(self.d.run("return document.querySelectorAll('.cal-event').length"), 2)


if __name__ == "__main__":
    APP, SERVICES = keyring_test_args()
    unittest.main(argv=[sys.argv[0], "-v"])
