#!/usr/bin/env python3
"""End-to-end test of the mail commands in the real application window.

The page calls the commands through window.kelo.invoke (WebDriver's
asynchronous scripts) against a loopback Dovecot and SMTP sink (the helper
built from the test fakes). The account's password goes to a real Secret
Service: run under tests/platform/with_keyring.sh --run, the test has a
gnome-keyring unlocked with a throw-away password on a session bus of its
own, and HOME and the XDG folders (the app's data folder among them) in a
temporary folder. The servers' state is read back with Python's own IMAP
client and the sink's record.

usage: with_keyring.sh --run python3 mail_e2e.py <kelo-client> <e2e_mail_services>
"""
import imaplib
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import Driver  # noqa: E402

APP = None
SERVICES = None
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def wait_until(what, check, limit, step=0.2):
    """Polls check() until it gives a true value; fails after `limit` seconds."""
    deadline = time.time() + limit
    while True:
        value = check()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError("%s: not within %d s" % (what, limit))
        time.sleep(step)


def message(subject, body, message_id):
    return ("From: Bia Lima <bia@exemplo.com.br>\r\nTo: Ana Souza <ana@exemplo.com.br>\r\n"
            "Subject: %s\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <%s@exemplo.com.br>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n" % (subject, message_id, body))


class MailServices:
    """The helper process: Dovecot and the SMTP sink, driven a line at a time."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     encoding="utf-8")
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the mail services did not start (exit %s)" % self.proc.wait(30))
        self.info = json.loads(line)

    def ask(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError("mail services: %s" % answer["error"])
        return answer

    def drop(self, text):
        self.ask({"drop": {"folder": "", "message": text}})  # to INBOX

    def received(self):
        return self.ask({"received": True})["received"]

    def close(self):
        self.proc.stdin.close()  # the servers stop
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class MailWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = MailServices(SERVICES)
        info = cls.srv.info
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus on the test's own bus
        # The app trusts the servers' test CA, nothing is switched off.
        env["CURL_CA_BUNDLE"] = info["ca_file"]
        env["SSL_CERT_FILE"] = info["ca_file"]
        cls.d = Driver(APP, env)
        cls.d.s("POST", "/timeouts", {"script": 120000})
        cls.d.wait_for_start_page(60)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.srv.close()

    def call(self, cmd, args=None):
        r = self.d.invoke(cmd, args)
        self.assertTrue(r["ok"], "%s: %s" % (cmd, r))
        return r["value"]

    def imap(self, folder):
        info = self.srv.info
        c = imaplib.IMAP4("127.0.0.1", info["imap_port"], timeout=30)
        c.login(info["user"], info["password"])
        typ, _ = c.select(folder, readonly=True)
        self.assertEqual(typ, "OK", folder)
        return c

    def server_flags(self, folder, uid):
        c = self.imap(folder)
        try:
            typ, data = c.uid("FETCH", str(uid), "(FLAGS)")
            self.assertEqual(typ, "OK")
            return set(re.search(rb"FLAGS \(([^)]*)\)", data[0]).group(1).decode().split())
        finally:
            c.logout()

    def server_subjects(self, folder):
        c = self.imap(folder)
        try:
            typ, data = c.uid("SEARCH", None, "ALL")
            uids = data[0].split()
            if not uids:
                return []
            typ, data = c.uid("FETCH", b",".join(uids).decode(), "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            return [part[1].decode().strip() for part in data if isinstance(part, tuple)]
        finally:
            c.logout()

    def test_mail_round(self):
        info = self.srv.info
        self.srv.drop(message("=?UTF-8?Q?Relat=C3=B3rio_de_dezembro?=", "Segue o relatório, Ana.", "rel-1"))

        # The account is saved: its password goes to the keyring, not to a file.
        account = {"id": "", "label": "Trabalho", "display_name": "Ana Souza", "email": "ana@exemplo.com.br",
                   "username": info["user"],
                   "imap": {"host": "127.0.0.1", "port": info["imaps_port"], "security": "tls"},
                   "smtp": {"host": "127.0.0.1", "port": info["smtp_port"], "security": "tls"},
                   "signature": "", "auth": "password", "notify": True}
        saved = self.call("mail_save_account", {"input": {"account": account, "password": info["password"]}})
        self.assertRegex(saved["id"], UUID)
        self.assertEqual(dict(saved, id=""), account)
        aid = saved["id"]
        self.assertEqual(self.call("mail_list_accounts"), [saved])
        data_dir = os.path.join(os.environ["XDG_DATA_HOME"], "com.kelo.client")
        for root, _, files in os.walk(data_dir):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(info["password"].encode(), f.read(), name)

        # Folders, with their roles, and a page of INBOX.
        folders = self.call("mail_list_folders", {"accountId": aid})
        roles = {f["role"]: f["path"] for f in folders}
        self.assertEqual(roles.get("inbox"), "INBOX", folders)
        for role in ("sent", "drafts", "trash", "junk", "archive"):
            self.assertIn(role, roles, folders)
        page = self.call("mail_list_messages", {"accountId": aid, "folder": "INBOX", "offset": 0, "limit": 50})
        self.assertEqual((page["total"], page["offset"], page["offline"]), (1, 0, None), page)
        first = page["messages"][0]
        self.assertEqual((first["subject"], first["from"], first["seen"], first["flagged"]),
                         ("Relatório de dezembro", {"name": "Bia Lima", "email": "bia@exemplo.com.br"}, False, False))
        key = {"accountId": aid, "folder": "INBOX", "uidvalidity": first["uidvalidity"], "uid": first["uid"]}

        # The message opens; then it is marked seen and flagged on the server.
        opened = self.call("mail_get_message", dict(key, allowRemoteImages=False))
        self.assertEqual(opened["summary"]["subject"], "Relatório de dezembro")
        self.assertEqual(opened["to"], [{"name": "Ana Souza", "email": "ana@exemplo.com.br"}])
        self.assertIn("Segue o relatório, Ana.", opened["text"])
        self.assertEqual(opened["attachments"], [])
        self.assertIsNone(self.call("mail_set_flags", dict(key, seen=True, flagged=True)))
        self.assertLessEqual({"\\Seen", "\\Flagged"}, self.server_flags("INBOX", first["uid"]))
        again = self.call("mail_list_messages", {"accountId": aid, "folder": "INBOX", "offset": 0, "limit": 50})
        self.assertEqual((again["messages"][0]["seen"], again["messages"][0]["flagged"]), (True, True))

        # A mail sent reaches the sink and is kept in Sent.
        subject = "Proposta de xilogravura"
        outgoing = {"account_id": aid, "to": [{"name": "Bia Lima", "email": "bia@exemplo.com.br"}], "cc": [],
                    "bcc": [], "subject": subject, "body": "Olá Bia,\nsegue a proposta.", "in_reply_to": None,
                    "references": []}
        self.assertIsNone(self.call("mail_send", {"mail": outgoing}))
        received = self.srv.received()
        self.assertEqual(len(received), 1, received)
        self.assertEqual((received[0]["from"], received[0]["to"]), ("ana@exemplo.com.br", ["bia@exemplo.com.br"]))
        self.assertIn("Subject: " + subject, received[0]["data"])
        self.assertIn("segue a proposta.", received[0]["data"])
        self.assertEqual(self.server_subjects(roles["sent"]), ["Subject: " + subject])

        # Listed once, the Sent folder's summaries are in the cache, where the search finds it.
        sent = self.call("mail_list_messages", {"accountId": aid, "folder": roles["sent"], "offset": 0, "limit": 50})
        self.assertEqual([m["subject"] for m in sent["messages"]], [subject])
        found = self.call("mail_search", {"query": "xilogravura"})
        self.assertEqual([(m["folder"], m["subject"]) for m in found], [(roles["sent"], subject)])
        self.assertEqual(self.call("mail_search", {"query": "relatorio"})[0]["subject"], "Relatório de dezembro")

        # The new-mail check starts the account's watcher (as the front end
        # does); a message delivered to INBOX then raises "mail:news".
        self.assertTrue(self.d.run_async(
            "const done = arguments[arguments.length - 1]; window.__news = [];"
            "window.kelo.listen('mail:news', e => window.__news.push(e)).then(() => done(true),"
            " e => done(String(e)));"))
        self.assertEqual(self.call("mail_check_new"), {"messages": [], "errors": []})
        # The watcher may not be idling yet when the first message lands
        # (one that comes before its EXAMINE raises nothing): another one
        # follows every few seconds until the event has come.
        news, dropped, deadline = [], 0, time.time() + 120
        while not news and time.time() < deadline:
            dropped += 1
            self.srv.drop(message("Chegou agora %d" % dropped, "Novidade.", "novo-%d" % dropped))
            try:
                news = wait_until("mail:news", lambda: self.d.run("return window.__news"), 5)
            except AssertionError:
                pass
        self.assertTrue(news, "no mail:news after %d messages" % dropped)
        self.assertEqual(news[0], {"event": "mail:news", "payload": {"account_id": aid}})
        report = self.call("mail_check_new")
        self.assertEqual(report["errors"], [])
        self.assertIn("Chegou agora 1", [m["subject"] for m in report["messages"]])


if __name__ == "__main__":
    if "KELO_KEYRING_TMP" not in os.environ:
        sys.exit("run it through tests/platform/with_keyring.sh --run (the keyring and the bus)")
    APP = os.path.abspath(sys.argv[1])
    SERVICES = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"])
