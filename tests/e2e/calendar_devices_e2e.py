#!/usr/bin/env python3
"""End-to-end test of installations of one user syncing one calendar:
application windows, each with its own data folder and its own keyring
(all but one on a session bus of its own, through with_keyring.sh),
against one Radicale and one fake back end (calendar_services.cpp) per case.
Four cases run side by side, after which the installations of each sync
three rounds in turn: every event must end up once on each side, and a sync
after all have synced has nothing to do. Two installations press
"Sincronizar agora" at once; one is killed (SIGKILL) at several moments of
its first sync while another syncs; three sync at once behind relays that
leave some requests without an answer until the app gives up on them; one
starts again from an older copy of its data folder.

usage: with_keyring.sh --run python3 calendar_devices_e2e.py <kelo-client> <e2e_calendar_services> <with_keyring.sh>
"""
import base64
import datetime
import http.client
import http.server
import os
import re
import select
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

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


def read_request_body(handler):
    """The body of the request `handler` is reading, chunked or not."""
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        out = b""
        while True:
            size = int(handler.rfile.readline().split(b";")[0], 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return out
            out += handler.rfile.read(size)
            handler.rfile.readline()
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(length) if length else b""


HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "expect", "host",
              "proxy-connection", "te", "trailer", "upgrade"}


class Relay:
    """A loopback HTTP relay in front of one server. While `rule` is set it
    is asked about each request (method, path) and may hold it: "drop" never
    passes it on, "lose" passes it on and keeps the answer back. A held
    request gets no answer at all: the client gives up at its own time limit
    and closes the connection (the relay waits HOLD_LIMIT seconds at most).
    Every request is passed on `delay` seconds after it arrived, and counted
    (`count`)."""

    HOLD_LIMIT = 120

    def __init__(self, upstream):
        parts = urllib.parse.urlsplit(upstream)
        self.upstream = (parts.hostname, parts.port)
        self.prefix = parts.path.rstrip("/")
        self.rule = None
        self.delay = 0
        self.seen = []  # (method, path)
        self.held = []  # (how, method, path)
        self.lock = threading.Lock()
        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self):
                try:
                    relay.handle(self)
                except OSError:  # the client gave up, or the server went away
                    self.close_connection = True

        for method in ("GET", "HEAD", "PUT", "POST", "PATCH", "DELETE", "REPORT", "PROPFIND", "PROPPATCH",
                       "OPTIONS", "MKCALENDAR", "MKCOL"):
            setattr(Handler, "do_" + method, Handler.relay)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d%s" % (self.server.server_address[1], self.prefix)

    def handle(self, h):
        body = read_request_body(h)
        with self.lock:
            self.seen.append((h.command, h.path))
            how = self.rule(h.command, h.path) if self.rule else None
            if how:
                self.held.append((how, h.command, h.path))
            delay = self.delay
        time.sleep(delay)
        if how == "drop":
            return self.hold(h)
        up = http.client.HTTPConnection(*self.upstream, timeout=60)
        try:
            headers = {k: v for k, v in h.headers.items() if k.lower() not in HOP_BY_HOP}
            up.request(h.command, h.path, body=body, headers=headers)
            answer = up.getresponse()
            data = answer.read()
            status, reason, answer_headers = answer.status, answer.reason, answer.getheaders()
        finally:
            up.close()
        if how == "lose":
            return self.hold(h)
        h.send_response(status, reason)
        for k, v in answer_headers:
            if k.lower() not in HOP_BY_HOP and k.lower() not in ("server", "date"):
                h.send_header(k, v)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        if h.command != "HEAD":
            h.wfile.write(data)

    def hold(self, h):
        """No answer: until the client closes the connection."""
        deadline = time.monotonic() + self.HOLD_LIMIT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([h.connection], [], [], 0.5)
            if ready:
                try:
                    if not h.connection.recv(65536):
                        break
                except OSError:
                    break
        h.close_connection = True

    def count(self, method, pattern):
        """The requests seen so far with `method` and a path matching `pattern`."""
        with self.lock:
            return sum(1 for m, path in self.seen if m == method and re.search(pattern, path))

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def first_requests(*plans):
    """A relay rule that holds, for each (how, method, path pattern, count)
    of `plans`, the first `count` requests that match."""
    left = [list(plan) for plan in plans]

    def rule(method, path):
        for plan in left:
            how, want, pattern, count = plan
            if count > 0 and method == want and re.search(pattern, path):
                plan[3] -= 1
                return how
        return None
    return rule


def process_tree(root):
    """The pids of every process below `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def running_app(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(APP)
    except OSError:
        return False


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

    def kill_app(self):
        """SIGKILL to the app under this device's driver, as a crash or a
        power cut would end it; returns once it is gone."""
        pids = [pid for pid in process_tree(self.d.proc.pid) if running_app(pid)]
        if not pids:
            raise AssertionError("%s: no app process to kill" % self.name)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        wait_until("%s: the killed app gone" % self.name,
                   lambda: not any(pid in process_tree(self.d.proc.pid) for pid in pids), 30)
        try:
            self.d.req("DELETE", "/session/%s" % self.d.session, timeout=30)
        except (RuntimeError, OSError):
            pass  # the driver may have ended the session with its browser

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

    def wait_connected(self, info):
        self.wait("the connection", "const s = document.querySelector('#cal-status');"
                  "return !!s && s.textContent.includes(arguments[0]);", 60,
                  "Conectado pela conta de e-mail %s." % info["caldav_user"])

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


class World:
    """One calendar and one back end (a services helper of their own) and
    the installations that sync them. `relayed`: each installation reaches
    both through relays of its own (`relays[i]`: caldav, back end)."""

    def __init__(self, test, label, count, relayed=False, first_on_outer_keyring=False):
        self.test = test
        self.srv = Services(SERVICES)
        self.tmp = tempfile.mkdtemp(prefix="kelo-e2e-devices-", dir=os.environ.get("KELO_KEYRING_TMP"))
        self.devices = []
        self.relays = []
        try:
            info = self.srv.info
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = "detect_leaks=0"
            env["NO_AT_BRIDGE"] = "1"
            env["TZ"] = "America/Sao_Paulo"
            for i in range(count):
                own = dict(env)
                own["KELO_API_URL"] = info["backend"]
                own["KELO_GOOGLE_CALDAV_URL"] = info["caldav"]
                if relayed:
                    relays = (Relay(info["caldav"]), Relay(info["backend"]))
                    self.relays.append(relays)
                    own["KELO_GOOGLE_CALDAV_URL"], own["KELO_API_URL"] = relays[0].url, relays[1].url
                launcher = () if first_on_outer_keyring and i == 0 else (WITH_KEYRING, "--run")
                name = "%sdevice %d" % (label, i + 1)
                self.devices.append(Device(name, os.path.join(self.tmp, str(i + 1)), own, launcher))
        except BaseException:
            self.close()
            raise

    def close(self):
        for device in self.devices:
            device.close()
        for relays in self.relays:
            for relay in relays:
                relay.close()
        self.srv.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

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
        choose_dedicated_calendar(self.test, device.data, info)
        self.reopen(device)

    def reopen(self, device):
        """The app started again on the calendar screen, connected."""
        device.start_app()
        device.open_calendar()
        device.wait_connected(self.srv.info)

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
            self.test.assertIn(put["status"], (200, 201, 204), put)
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

    def backend_docs(self):
        return self.srv.ask({"backend_docs": True})["docs"]

    def backend_events(self):
        """id -> name of each live back-end event."""
        out = {}
        for doc in self.backend_docs():
            if doc.get("is_trash"):
                continue
            oid = doc["_id"]["$oid"] if isinstance(doc["_id"], dict) else doc["_id"]
            out[oid] = doc["name"]
        return out

    def check_each_once(self, when):
        remote = self.remote_events()
        backend = self.backend_events()
        names = sorted(n for n, _ in remote)
        self.test.assertEqual(len(remote), 2 * EVENTS, "%s: %d events in the calendar" % (when, len(remote)))
        self.test.assertEqual(len(set(names)), len(names), "%s: an event twice in the calendar" % when)
        self.test.assertEqual(sorted(backend.values()), names, "%s: the back end differs from the calendar" % when)
        for summary, tag in remote:
            self.test.assertEqual(backend.get(tag), summary, "%s: %s is tagged %s" % (when, summary, tag))

    def rounds_in_turn(self):
        """Three rounds, one installation after the other: every event stays
        once on each side, and the last round of each has nothing to do."""
        last = {}
        for round_ in range(1, 4):
            for device in self.devices:
                device.press_sync()
                last[device.name] = device.report()
                self.check_each_once("round %d, %s" % (round_, device.name))
        for device in self.devices:
            self.test.assertEqual(last[device.name], [NOTHING, []], "%s in the last round" % device.name)


def both_at_once(test, world):
    """Both installations at the same moment, without errors."""
    for device in world.devices:
        device.press_sync()
    for device in world.devices:
        counts, errors = device.report()
        test.assertEqual(errors, [], "%s: %s" % (device.name, counts))
    world.check_each_once("after both synced at once")


# The tag of an imported remote event: a PUT over a resource the services
# put there (pushed events are written under the back end's id).
TAG_PUT = r"/visita-\d+\.ics$"
BACKEND_CREATE = r"/events$"


def killed_during_first_sync(test, world):
    """Installation 1 is killed in the middle of its first sync's imports,
    while the tags of some back-end events it made have not reached
    Radicale (its relay holds them), beside installation 2's sync, which
    read both sides before and goes slower (its requests are delayed) until
    then; installation 2 then tags those remote events with events of its
    own. Installation 1 is killed again while its next sync reads both
    sides, and its third sync runs to its end."""
    one, two = world.devices
    one_caldav, one_backend = world.relays[0]
    for relay in world.relays[1]:
        relay.delay = 0.2
    two.press_sync()
    wait_until("%s: its first back-end create" % two.name,
               lambda: world.relays[1][1].count("POST", BACKEND_CREATE) >= 1, SYNC_LIMIT, step=0.05)
    one_caldav.rule = first_requests(("drop", "PUT", TAG_PUT, EVENTS))
    one.press_sync()
    wait_until("%s: 4 tags of its imports under way" % one.name, lambda: len(one_caldav.held) >= 4, SYNC_LIMIT,
               step=0.02)
    one.kill_app()
    one_caldav.rule = None
    for relay in world.relays[1]:
        relay.delay = 0
    two.report()
    world.reopen(one)
    reads = one_backend.count("GET", r"/events(\?|$)")
    one.press_sync()
    wait_until("%s: the back end read again" % one.name,
               lambda: one_backend.count("GET", r"/events(\?|$)") > reads, SYNC_LIMIT, step=0.02)
    one.kill_app()
    world.reopen(one)
    one.press_sync()
    one.report()


def three_at_once_with_timeouts(test, world):
    """Three installations at once, each behind relays that leave a few of
    its tag writes unanswered (some never reach Radicale, one does) and the
    answer of two of its back-end creates."""
    for relays in world.relays:
        relays[0].rule = first_requests(("drop", "PUT", TAG_PUT, 3), ("lose", "PUT", TAG_PUT, 1))
        relays[1].rule = first_requests(("lose", "POST", BACKEND_CREATE, 2))
    for device in world.devices:
        device.press_sync()
    for device in world.devices:
        device.report()
    for relays in world.relays:
        relays[0].rule = relays[1].rule = None
        test.assertTrue(relays[0].held and relays[1].held, "no request held")


def started_from_an_older_copy(test, world):
    """Both at once, with a few of installation 1's tag writes unanswered;
    installation 1's data folder is copied (its map links events whose tag
    never landed), a round in turn follows, and installation 1 starts again
    from the copy."""
    one = world.devices[0]
    world.relays[0][0].rule = first_requests(("drop", "PUT", TAG_PUT, 4))
    for device in world.devices:
        device.press_sync()
    for device in world.devices:
        device.report()
    world.relays[0][0].rule = None
    one.stop_app()
    older = one.data + ".older"
    shutil.copytree(one.data, older)
    world.reopen(one)
    for device in world.devices:
        device.press_sync()
        device.report()
    one.stop_app()
    shutil.rmtree(one.data)
    os.rename(older, one.data)
    world.reopen(one)


class DevicesTest(unittest.TestCase):
    def test_devices_sync_one_calendar(self):
        """The cases side by side, each with its own services; each then syncs
        three rounds in turn."""
        # (label, installations, the case, behind relays)
        cases = [("", 2, both_at_once, False), ("killed", 2, killed_during_first_sync, True),
                 ("timeouts", 3, three_at_once_with_timeouts, True),
                 ("older copy", 2, started_from_an_older_copy, True)]
        failures = {}

        def run(label, count, case, relayed):
            world = None
            try:
                world = World(self, label + ": " if label else "", count, relayed=relayed,
                              first_on_outer_keyring=not relayed)
                for device in world.devices:
                    world.connect(device)
                world.fill()
                case(self, world)
                world.rounds_in_turn()
            except BaseException as e:  # reported below, by case
                failures[label or "two at once"] = e
            finally:
                if world:
                    world.close()

        threads = [threading.Thread(target=run, args=case) for case in cases]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()  # every wait inside has its limit
        self.assertEqual({label: repr(e) for label, e in failures.items()}, {})


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    APP, SERVICES = keyring_test_args()
    WITH_KEYRING = os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0], "-v"])
