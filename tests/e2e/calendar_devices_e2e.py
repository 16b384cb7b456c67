#!/usr/bin/env python3
"""End-to-end test of two installations of one user syncing one calendar:
two application windows, each with its own data folder and its own keyring
(the second on a session bus of its own, through with_keyring.sh), against
one Radicale and one fake back end (calendar_services.cpp). Both press
"Sincronizar agora" at once, then in turn; every event must end up once on
each side, and a sync after both have synced has nothing to do.

usage: with_keyring.sh --run python3 calendar_devices_e2e.py <kelo-client> <e2e_calendar_services> <with_keyring.sh>
"""
import datetime
import os
import re
import shutil
import sys
import tempfile
import unittest
import urllib.request
import base64

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calendar_e2e import choose_dedicated_calendar, ics_event  # noqa: E402
from mail_e2e import MailServices as Services  # noqa: E402  (one JSON line a request)
from waits import wait_until  # noqa: E402
from window_e2e import Driver, keyring_test_args  # noqa: E402

APP = None
SERVICES = None
WITH_KEYRING = None
EVENTS = 100  # on each side
SYNC_LIMIT = 240  # seconds for one sync of a window
# What the page shows for an empty report (all counts 0, no error) while the
# dedicated calendar is not among the account's listed calendars, as here:
# Radicale lists only the account's own calendar.
NOTHING = ("Nada foi sincronizado: escolha primeiro a agenda do Kelo (a que recebe os eventos da empresa) "
           "e sincronize de novo.")

PLACES = ["Galpão 2", "Fábrica de Jundiaí", "Escritório São Paulo", "Obra Águas Claras", "Loja Conceição"]
TOPICS = ["orçamento", "produção", "logística", "contratação", "manutenção", "segurança"]


class Device:
    """One installation: its window, data folder and keyring."""

    def __init__(self, name, root, env, launcher=()):
        self.name = name
        self.data = os.path.join(root, "data")
        dirs = {"XDG_DATA_HOME": self.data, "XDG_CONFIG_HOME": os.path.join(root, "config"),
                "XDG_CACHE_HOME": os.path.join(root, "cache")}
        env = dict(env)
        env.update(dirs)
        if launcher:  # with_keyring.sh sets its own folders: these come after it
            launcher = list(launcher) + ["env"] + ["%s=%s" % kv for kv in dirs.items()]
        self.d = Driver(APP, env, launcher)
        self.d.s("POST", "/timeouts", {"script": SYNC_LIMIT * 1000, "implicit": 0})
        self.d.wait_for_start_page(60)

    def stop_app(self):
        """Ends the session, which closes the app (the driver may answer
        that its window is gone already)."""
        try:
            self.d.req("DELETE", "/session/%s" % self.d.session, timeout=30)
        except RuntimeError as e:
            if "no such window" not in str(e):
                raise

    def start_app(self):
        """The app again on the same driver, keyring and data folder."""
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation"]}}}}
        self.d.session = self.d.req("POST", "/session", caps, timeout=120)["sessionId"]
        self.d.s("POST", "/timeouts", {"script": SYNC_LIMIT * 1000, "implicit": 0})
        self.d.wait_for_start_page(60)

    def call(self, cmd, args=None):
        r = self.d.invoke(cmd, args)
        if not r["ok"]:
            raise AssertionError("%s on %s: %s" % (cmd, self.name, r))
        return r["value"]

    def wait(self, what, script, limit=60, *args):
        return wait_until("%s: %s" % (self.name, what), lambda: self.d.run(script, *args), limit)

    def open_calendar(self):
        self.wait("the calendar's nav button",
                  "const b = [...document.querySelectorAll('.nav-button')].find(b => b.textContent === 'Agenda');"
                  "if (b) b.click(); return !!b;")

    def press_sync(self):
        """Presses "Sincronizar agora"; the report shown before is marked
        so that the next one is told apart."""
        self.wait("the sync button", "const b = document.querySelector('#cal-sync');"
                  "if (!b || b.disabled) return false;"
                  "const r = document.querySelector('#cal-report'); if (r) r.dataset.seen = '1';"
                  "b.click(); return true;")

    def report(self):
        """The report of the sync pressed last: its counts and its errors."""
        self.wait("the sync's report", "const r = document.querySelector('#cal-report');"
                  "const b = document.querySelector('#cal-sync');"
                  "return !!r && !r.dataset.seen && !!b && !b.disabled;", SYNC_LIMIT)
        return self.d.run("const r = document.querySelector('#cal-report');"
                          "return [r.querySelector('p').textContent,"
                          " [...r.querySelectorAll('li')].map(e => e.textContent)];")

    def close(self):
        self.d.close()


class TwoDevicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Services(SERVICES)
        cls.tmp = tempfile.mkdtemp(prefix="kelo-e2e-devices-", dir=os.environ.get("KELO_KEYRING_TMP"))
        info = cls.srv.info
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["NO_AT_BRIDGE"] = "1"
        env["TZ"] = "America/Sao_Paulo"
        env["KELO_API_URL"] = info["backend"]
        env["KELO_GOOGLE_CALDAV_URL"] = info["caldav"]
        cls.devices = []
        cls.devices.append(Device("device 1", os.path.join(cls.tmp, "one"), env))
        cls.devices.append(Device("device 2", os.path.join(cls.tmp, "two"), env, [WITH_KEYRING, "--run"]))

    @classmethod
    def tearDownClass(cls):
        for device in cls.devices:
            device.close()
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def connect(self, device):
        """Signs in and connects through the mail account's app password;
        the dedicated calendar is set on the stored profile (Radicale lists
        only the account's own calendar), read when the app starts again."""
        info = self.srv.info
        device.call("login", {"username": info["user"], "password": info["password"],
                              "databaseName": info["company"]})
        account = {"id": "", "label": "Google", "display_name": "Bia", "email": info["caldav_user"],
                   "username": info["caldav_user"], "imap": {"host": "imap.gmail.com", "port": 993, "security": "tls"},
                   "smtp": {"host": "smtp.gmail.com", "port": 465, "security": "tls"}, "signature": "",
                   "auth": "password", "notify": False}
        saved = device.call("mail_save_account", {"input": {"account": account, "password": info["caldav_password"]}})
        device.call("cal_google_connect_mail", {"accountId": saved["id"]})
        device.stop_app()  # the profile is read once: it is changed while the app is closed
        choose_dedicated_calendar(self, device.data, info)
        device.start_app()
        device.open_calendar()
        device.wait("the connection", "const s = document.querySelector('#cal-status');"
                    "return !!s && s.textContent.includes(arguments[0]);", 60,
                    "Conectado pela conta de e-mail %s." % info["caldav_user"])

    def fill(self):
        """Remote-only events put straight into the calendar, and back-end-only
        events, in the weeks ahead."""
        first = datetime.date.today() + datetime.timedelta(days=7)
        for i in range(EVENTS):
            day = (first + datetime.timedelta(days=i % 40)).strftime("%Y%m%d")
            hour = 8 + i % 9
            put = self.srv.ask({"put_ics": {"name": "visita-%03d" % i, "ics": ics_event(
                "visita-%03d@exemplo.com.br" % i, "Visita técnica nº %d — %s" % (i, PLACES[i % len(PLACES)]),
                "%sT%02d0000Z" % (day, hour), "%sT%02d3000Z" % (day, hour), PLACES[i % len(PLACES)])}})
            self.assertIn(put["status"], (200, 201, 204), put)
            day = first + datetime.timedelta(days=(i * 3) % 40)
            self.srv.ask({"add_event": {"name": "Reunião de %s nº %d" % (TOPICS[i % len(TOPICS)], i), "event": {
                "start": "%sT%02d:00:00Z" % (day, 12 + i % 6), "end": "%sT%02d:45:00Z" % (day, 12 + i % 6),
                "all_day": False, "description": "Pauta da reunião nº %d" % i}}})

    def remote_events(self):
        """(summary, X-KELO-EVENT-ID) of each event in the dedicated calendar."""
        info = self.srv.info
        url = "%s/calendar/dav/%s/events/" % (info["caldav"], info["calendar_id"])
        body = ('<?xml version="1.0" encoding="utf-8"?><c:calendar-query xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-data/></d:prop><c:filter>'
                '<c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"/></c:comp-filter></c:filter>'
                '</c:calendar-query>')
        auth = base64.b64encode(("%s:%s" % (info["caldav_user"], info["caldav_password"])).encode()).decode()
        req = urllib.request.Request(url, data=body.encode(), method="REPORT", headers={
            "Depth": "1", "Content-Type": "application/xml; charset=utf-8", "Authorization": "Basic " + auth})
        with urllib.request.urlopen(req, timeout=60) as r:
            xml = r.read().decode("utf-8")
        out = []
        for data in re.findall(r"<[^>]*calendar-data[^>]*>(.*?)</[^>]*calendar-data>", xml, re.S):
            text = data.replace("&#13;", "").replace("\r", "").replace("&lt;", "<").replace("&gt;", ">")
            text = re.sub(r"\n[ \t]", "", text).replace("&amp;", "&")
            props = {}
            for line in text.split("\n"):
                name, _, value = line.partition(":")
                props.setdefault(name.split(";")[0], value)
            out.append((props.get("SUMMARY", "").replace("\\,", ","), props.get("X-KELO-EVENT-ID")))
        return out

    def backend_events(self):
        """id -> name of each live back-end event."""
        docs = self.srv.ask({"backend_docs": True})["docs"]
        out = {}
        for doc in docs:
            if doc.get("is_trash"):
                continue
            oid = doc["_id"]["$oid"] if isinstance(doc["_id"], dict) else doc["_id"]
            out[oid] = doc["name"]
        return out

    def check_each_once(self, when):
        remote = self.remote_events()
        backend = self.backend_events()
        names = sorted(n for n, _ in remote)
        self.assertEqual(len(remote), 2 * EVENTS, "%s: %d events in the calendar" % (when, len(remote)))
        self.assertEqual(len(set(names)), len(names), "%s: an event twice in the calendar" % when)
        self.assertEqual(sorted(backend.values()), names, "%s: the back end differs from the calendar" % when)
        for summary, tag in remote:
            self.assertEqual(backend.get(tag), summary, "%s: %s is tagged %s" % (when, summary, tag))

    def test_two_devices_sync_one_calendar(self):
        for device in self.devices:
            self.connect(device)
        self.fill()

        # Both at the same moment.
        for device in self.devices:
            device.press_sync()
        for device in self.devices:
            counts, errors = device.report()
            self.assertEqual(errors, [], "%s: %s" % (device.name, counts))
        self.check_each_once("after both synced at once")

        # Then in turn, three rounds.
        last = {}
        for round_ in range(1, 4):
            for device in self.devices:
                device.press_sync()
                last[device.name] = device.report()
                self.check_each_once("round %d, %s" % (round_, device.name))
        for device in self.devices:
            self.assertEqual(last[device.name], [NOTHING, []], "%s in the last round" % device.name)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    APP, SERVICES = keyring_test_args()
    WITH_KEYRING = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v"])
