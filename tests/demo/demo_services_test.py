#!/usr/bin/env python3
"""The demo's services program (demo_services.cpp): it starts, every service
answers on its port as the application will use it (the back end's
sign-in, the model's streamed answer, the IMAP login, the SMTP greeting,
CalDAV's PROPFIND), the application's starting state is in its data
folder, and it stops, on the end of its input as when the window closes
and on Ctrl+C, leaving no process and no folder behind.

The starting state goes to the Secret Service: run it under
tests/platform/with_keyring.sh --run, which gives it a keyring on a session
bus of its own and HOME and the XDG folders in a temporary folder.

usage: with_keyring.sh --run python3 demo_services_test.py <demo_services>
"""
import base64
import http.client
import imaplib
import json
import os
import select
import signal
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from waits import wait_until  # noqa: E402

SERVICES = None
# How a service that is still starting fails: the checks below retry these.
STARTING = (OSError, imaplib.IMAP4.error, http.client.HTTPException)
BIA_ID = "bbbbbbbbbbbbbbbbbbbbbbb2"  # SessionBackend::kBiaId


def session_processes(sid):
    """The processes of session `sid` still alive (zombies count as gone)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append("%s %s" % (entry, stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


class Started:
    """One run of the services program in a session of its own."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SERVICES, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 120)
        line = self.proc.stdout.readline() if ready else b""
        if not line:
            self.proc.kill()
            raise AssertionError("the services did not print their line within 120 s (exit %s)" % self.proc.poll())
        self.info = json.loads(line)

    def tls(self):
        return ssl.create_default_context(cafile=self.info["ca_file"])


class DemoServicesTest(unittest.TestCase):
    def check_answers(self, run):
        info = run.info

        def sign_in():
            form = urllib.parse.urlencode({"username": info["user"], "password": info["password"],
                                           "database_name": info["company"]}).encode()
            with urllib.request.urlopen(info["backend"] + "/login", form, timeout=10) as r:
                return json.load(r)["result"]["access_token"]
        wait_until("the back end's sign-in of %s" % info["user"], sign_in, 30, retry=STARTING)

        def stream():
            body = json.dumps({"model": "claude-demo", "max_tokens": 200, "stream": True,
                               "messages": [{"role": "user", "content": "Olá"}]}).encode()
            req = urllib.request.Request(info["anthropic"] + "/v1/messages", body, {
                "x-api-key": info["api_key"], "anthropic-version": "2023-06-01", "content-type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                text = r.read().decode()
            return "content_block_delta" in text and "message_stop" in text
        wait_until("the model's streamed answer", stream, 30, retry=STARTING)

        def mail_draft():
            # The mail drafter's request gets a plain mail text, never the
            # chat's visual blocks.
            body = json.dumps({"model": "claude-demo", "max_tokens": 200, "stream": False,
                               "system": "Você redige e-mails em nome do usuário de um sistema de gestão.",
                               "messages": [{"role": "user", "content": "Responda ao e-mail."}]}).encode()
            req = urllib.request.Request(info["anthropic"] + "/v1/messages", body, {
                "x-api-key": info["api_key"], "anthropic-version": "2023-06-01", "content-type": "application/json"})
            with urllib.request.urlopen(req, timeout=30) as r:
                return "".join(b.get("text", "") for b in json.load(r)["content"])
        draft = wait_until("the model's mail draft", mail_draft, 30, retry=STARTING)
        self.assertTrue(draft.startswith("Olá,"), draft)
        self.assertNotIn("```", draft)

        def imap_login():
            c = imaplib.IMAP4_SSL("127.0.0.1", info["imaps_port"], ssl_context=run.tls(), timeout=10)
            try:
                c.login(info["mail_user"], info["mail_password"])
                counts = {}
                for folder in ("INBOX", "Sent", "Archive"):
                    typ, data = c.select(folder, readonly=True)
                    counts[folder] = int(data[0]) if typ == "OK" else None
                return counts
            finally:
                c.logout()
        counts = wait_until("the IMAP login over TLS", imap_login, 30, retry=STARTING)
        self.assertEqual(counts, {"INBOX": 6, "Sent": 1, "Archive": 1})

        def smtp_greeting():
            with smtplib.SMTP_SSL("127.0.0.1", info["smtp_port"], context=run.tls(), timeout=10) as s:
                code, _ = s.noop()
                s.login(info["mail_user"], info["mail_password"])
                return code == 250
        wait_until("the SMTP greeting over TLS", smtp_greeting, 30, retry=STARTING)

        def propfind():
            auth = base64.b64encode(("%s:%s" % (info["caldav_user"], info["caldav_password"])).encode()).decode()
            req = urllib.request.Request("%s/calendar/dav/%s/" % (info["caldav"], info["caldav_user"]),
                                         b'<propfind xmlns="DAV:"><prop><displayname/></prop></propfind>',
                                         {"Depth": "1", "Authorization": "Basic " + auth,
                                          "Content-Type": "application/xml"}, method="PROPFIND")
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status == 207 and r.read().decode()
        listing = wait_until("CalDAV's PROPFIND of the account's calendars", propfind, 30, retry=STARTING)
        # As Google's calendar home: the account's own calendar and the
        # dedicated one, each at /calendar/dav/{id}/events/.
        self.assertIn("Agenda pessoal", listing)
        self.assertIn("Kelo · Acme Ltda", listing)
        self.assertIn("/calendar/dav/kelo-acme/events/", listing)

    def check_stopped(self, run):
        info = run.info
        self.assertEqual(wait_until("the services to end", lambda: run.proc.poll() is not None and [run.proc.returncode],
                                    60), [0])
        left = wait_until("the services' processes to end",
                          lambda: not session_processes(run.proc.pid) and ["none"], 30)
        self.assertEqual(left, ["none"], session_processes(run.proc.pid))
        for path in info["folders"] + [info["ca_file"]]:
            self.assertFalse(os.path.exists(path), path)
        for port in (info["imaps_port"], info["imap_port"], info["smtp_port"]):
            with self.assertRaises(ConnectionRefusedError, msg=port):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
        run.proc.stdout.close()

    def test_seeds_answers_and_stops_when_its_input_ends(self):
        run = Started("--seed")
        try:
            self.check_answers(run)
            data = os.path.join(os.environ["XDG_DATA_HOME"], "com.kelo.client")
            with open(os.path.join(data, "mail.json"), encoding="utf-8") as f:
                account = json.load(f)["accounts"][0]
            self.assertEqual((account["imap"], account["smtp"]),
                             ({"host": "127.0.0.1", "port": run.info["imaps_port"], "security": "tls"},
                              {"host": "127.0.0.1", "port": run.info["smtp_port"], "security": "tls"}))
            with open(os.path.join(data, "calendar.json"), encoding="utf-8") as f:
                profile = json.load(f)["%s:%s" % (run.info["company"], BIA_ID)]
            self.assertEqual((profile["mode"], profile["email"], profile["calendar_id"], profile["shown"]),
                             ("caldav", run.info["caldav_user"], "kelo-acme", [run.info["caldav_user"]]))
            with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["providerConfig"], {"type": "anthropic_api", "model": "claude-demo"})
            # The secrets are the keyring's only.
            for name in os.listdir(data):
                with open(os.path.join(data, name), "rb") as f:
                    content = f.read()
                for secret in ("mail_password", "caldav_password", "api_key"):
                    self.assertNotIn(run.info[secret].encode(), content, name)
        finally:
            run.proc.stdin.close()
        self.check_stopped(run)

    def test_stops_on_ctrl_c(self):
        run = Started()
        try:
            self.check_answers(run)
        finally:
            # As the terminal does: the whole process group gets SIGINT.
            os.killpg(run.proc.pid, signal.SIGINT)
        self.check_stopped(run)
        run.proc.stdin.close()


class DemoScriptTest(unittest.TestCase):
    def test_names_the_service_that_did_not_start(self):
        """A service that fails at once (Dovecot missing, say) stops the demo
        with that service's error, not with a wait for the services."""
        with tempfile.TemporaryDirectory(prefix="kelo-demo-script-") as tmp:
            stub = os.path.join(tmp, "services")
            with open(stub, "w") as f:
                f.write("#!/bin/sh\necho 'demo services: Dovecot (IMAP) did not start: dovecot is not installed' >&2\n"
                        "exit 1\n")
            os.chmod(stub, 0o755)
            script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_demo.sh")
            run = subprocess.run(["bash", script, "/bin/false", stub], env=dict(os.environ, KELO_KEYRING_TMP=tmp),
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        last = run.stderr.strip().splitlines()[-1]
        self.assertEqual(last, "demo: the demo services stopped before the window opened: "
                               "Dovecot (IMAP) did not start: dovecot is not installed")


if __name__ == "__main__":
    if "KELO_KEYRING_TMP" not in os.environ:
        sys.exit("run it through tests/platform/with_keyring.sh --run (the keyring and the bus)")
    SERVICES = sys.argv.pop(1)
    unittest.main(argv=[sys.argv[0], "-v"])
