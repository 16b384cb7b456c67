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
import base64
import email
import http.server
import imaplib
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from waits import wait_until  # noqa: E402
from window_e2e import Driver, keyring_test_args  # noqa: E402
import x_windows  # noqa: E402

APP = None
SERVICES = None
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def message(subject, body, message_id):
    return ("From: Bia Lima <bia@exemplo.com.br>\r\nTo: Ana Souza <ana@exemplo.com.br>\r\n"
            "Subject: %s\r\nDate: Tue, 15 Dec 2026 10:00:00 -0300\r\nMessage-ID: <%s@exemplo.com.br>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n" % (subject, message_id, body))


def png_rows(png):
    """The rows of an 8-bit RGB or RGBA PNG, each a list of (r, g, b)."""
    pos, chunks, head = 8, [], None
    while pos < len(png):
        size, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + size
    width, height, depth, color = head[0], head[1], head[2], head[3]
    if depth != 8 or color not in (2, 6):
        raise ValueError("unexpected PNG form %s" % (head,))
    step = 4 if color == 6 else 3
    raw, stride, prev, rows = zlib.decompress(b"".join(chunks)), width * step, None, []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        up = prev or bytearray(stride)
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            ul = up[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up[i]) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up[i]) // 2) & 255
            elif kind == 4:
                p = left + up[i] - ul
                pa, pb, pc = abs(p - left), abs(p - up[i]), abs(p - ul)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up[i] if pb <= pc else ul)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        prev = line
    return rows


def dark_pixels(png):
    """How many pixels of a PNG are dark but not black (text on white)."""
    # Pure black is what lies outside the view in an element's picture.
    return sum(1 for row in png_rows(png) for r, g, b in row if 0 < r + g + b < 300)


def blue_columns(png):
    """The columns of a PNG that hold the newsletter's blue."""
    return {x for row in png_rows(png) for x, (r, g, b) in enumerate(row) if b > 150 and r < 80 and g < 130}


def html_message(subject, html, message_id):
    return ("From: Loja <ofertas@loja.example>\r\nTo: Ana Souza <ana@exemplo.com.br>\r\n"
            "Subject: %s\r\nDate: Tue, 15 Dec 2026 11:00:00 -0300\r\nMessage-ID: <%s@loja.example>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n" % (subject, message_id, html))


class Beacon:
    """A loopback HTTP server that records every request: a message's remote
    image or script that reached the network would show up here."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                hits.append(self.path)
                self.send_response(204)
                self.end_headers()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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

    def stop_imap(self):
        """Dovecot stops: the app has only its local copy from then on."""
        self.ask({"stop_imap": True})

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
        # One message: whether it lands before the watcher opens INBOX (past
        # the check's mark) or while it idles, the event comes.
        self.srv.drop(message("Chegou agora 1", "Novidade.", "novo-1"))
        news = wait_until("mail:news after the one message", lambda: self.d.run("return window.__news"), 60)
        self.assertEqual(news[0], {"event": "mail:news", "payload": {"account_id": aid}})
        report = self.call("mail_check_new")
        self.assertEqual(report["errors"], [])
        self.assertIn("Chegou agora 1", [m["subject"] for m in report["messages"]])

        # A long message (some 7 MB of text, more than the window hands the
        # page in one message) opens whole through the window.
        lines = ["Linha %d: ação nº %d do relatório — conferida" % (i, i * 7) for i in range(150000)]
        self.srv.drop(message("Registro longo", "\r\n".join(lines), "longo-1"))
        listed = self.call("mail_list_messages", {"accountId": aid, "folder": "INBOX", "offset": 0, "limit": 50})
        uids = [m["uid"] for m in listed["messages"] if m["subject"] == "Registro longo"]
        self.assertEqual(len(uids), 1, [m["subject"] for m in listed["messages"]])
        got = self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.kelo.invoke('mail_get_message', arguments[0]).then(m => {"
            "  const lines = m.text.replace(/\\s+$/, '').split(/\\r?\\n/);"
            "  done({subject: m.summary.subject, count: lines.length, first: lines[0], middle: lines[75000],"
            "        last: lines[lines.length - 1]});"
            "}, e => done({error: String(e)}));",
            dict(key, uid=uids[0], allowRemoteImages=False))
        self.assertEqual(got, {"subject": "Registro longo", "count": len(lines), "first": lines[0],
                               "middle": lines[75000], "last": lines[-1]})


class MailWindow:
    """A window of its own for a mail screen test, driven like a user: its
    own servers and its own data folder, so that it starts without
    accounts; and the steps of a user on the screen."""

    @classmethod
    def setUpClass(cls):
        cls.srv = MailServices(SERVICES)
        cls.beacon = Beacon()
        cls.tmp = tempfile.mkdtemp(prefix="kelo-mail-screen-", dir=os.environ.get("KELO_KEYRING_TMP"))
        info = cls.srv.info
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["NO_AT_BRIDGE"] = "1"
        env["XDG_DATA_HOME"] = os.path.join(cls.tmp, "data")
        env["CURL_CA_BUNDLE"] = info["ca_file"]
        env["SSL_CERT_FILE"] = info["ca_file"]
        cls.d = Driver(APP, env)
        cls.d.s("POST", "/timeouts", {"script": 120000, "implicit": 0})
        cls.d.wait_for_start_page(60)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.srv.close()
        cls.beacon.close()

    def find(self, css, limit=30):
        """The first element that matches, waiting for it."""
        def look():
            found = self.d.s("POST", "/elements", {"using": "css selector", "value": css})
            return found[0][ELEMENT] if found else None
        return wait_until(css, look, limit)

    def click(self, css, limit=30):
        ref = self.find(css, limit)
        self.d.run("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT: ref})
        self.d.s("POST", "/element/%s/click" % ref, {})

    def open_mail(self):
        """Opens the mail screen by its nav button's label, wherever the button sits."""
        wait_until("the mail screen's nav button", lambda: self.d.run(
            "const b = [...document.querySelectorAll('nav.bar-nav button')].find(b => b.textContent === 'E-mail');"
            "if (b) b.click(); return !!b;"), 30)

    def type(self, css, text):
        ref = self.find(css)
        self.d.s("POST", "/element/%s/clear" % ref, {})
        self.d.s("POST", "/element/%s/value" % ref, {"text": text})

    def text_of(self, css):
        return self.d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def fill_account_form(self, label):
        """Opens the account form and fills it with the password account of the test's servers."""
        info = self.srv.info
        self.click("#mail-add-account")
        for css, value in (("#acc-email", "ana@exemplo.com.br"), ("#acc-password", info["password"])):
            self.type(css, value)
        # The server fields are folded under "Configuração manual" until opened.
        if not self.d.run("const m = document.querySelector('#acc-manual'); return !m || m.open"):
            self.click("#acc-manual > summary")
        for css, value in (("#acc-label", label), ("#acc-name", "Ana Souza"), ("#acc-username", info["user"]),
                           ("#acc-imap-host", "127.0.0.1"), ("#acc-imap-port", str(info["imaps_port"])),
                           ("#acc-smtp-host", "127.0.0.1"), ("#acc-smtp-port", str(info["smtp_port"]))):
            self.type(css, value)

    def keys(self, *keys, ctrl=False, shift=False):
        """Presses keys (WebDriver key codes or characters) in the window, as the keyboard does."""
        mods = (["\ue009"] if ctrl else []) + (["\ue008"] if shift else [])
        down = [{"type": "keyDown", "value": k} for k in mods]
        up = [{"type": "keyUp", "value": k} for k in reversed(mods)]
        press = []
        for k in keys:
            press += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.d.s("POST", "/actions", {"actions": [{"type": "key", "id": "teclado", "actions": down + press + up}]})

    def row_index(self, subject):
        return self.d.run(
            "for (const r of document.querySelectorAll('.mail-row'))"
            "  if (r.querySelector('.mail-row-subject') &&"
            "      r.querySelector('.mail-row-subject').textContent.includes(arguments[0])) return r.dataset.index;"
            "return null;", subject)

    def value_of(self, css):
        return self.d.run("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)


class MailScreenTest(MailWindow, unittest.TestCase):
    """The mail screen in the window: an account added through its form,
    an HTML message kept in its sandbox, a reply sent, new mail shown."""

    def test_mail_screen(self):
        info = self.srv.info
        b = self.beacon.url
        hostile = ('<html><body><p id="oferta">Ofertas da semana</p>'
                   '<script>window.top.__ran = true; new Image().src = "%s/script";</script>'
                   '<img src="%s/pixel.png" alt="logo"><img src="x" onerror="fetch(\'%s/onerror\')">'
                   '<a href="https://loja.example/ofertas">ver</a></body></html>' % (b, b, b))
        self.srv.drop(html_message("Oferta com imagem", hostile, "oferta-1"))

        # A password account, added through the form: the connection test
        # passes, then the account is saved.
        self.open_mail()
        self.assertEqual(self.d.run("return document.querySelector('main').dataset.screen"), "mail")
        self.fill_account_form("Trabalho")
        self.click("#acc-test")
        wait_until("connection test", lambda: self.text_of("#acc-status") == "Conexão bem-sucedida."
                   or self.text_of("#acc-error"), 60)
        self.assertEqual(self.text_of("#acc-status"), "Conexão bem-sucedida.", self.text_of("#acc-error"))
        self.click("#acc-save")

        # INBOX opens from the folder tree; the HTML message opens in the
        # sandboxed frame and neither its script nor its remote images run.
        self.click('.mail-folder[data-folder="INBOX"]', 60)
        index = wait_until("the message in INBOX", lambda: self.row_index("Oferta com imagem"), 60)
        self.click('.mail-row[data-index="%s"]' % index)
        frame = self.find("iframe.mail-body-frame", 60)
        attrs = self.d.run("const f = arguments[0]; return [f.getAttribute('sandbox'), f.getAttribute('srcdoc')]",
                           {ELEMENT: frame})
        self.assertEqual(attrs[0], "")
        self.assertIn("default-src 'none'", attrs[1])
        self.assertIn("Ofertas da semana", attrs[1])
        self.assertIsNone(self.d.run("return document.getElementById('oferta')"))
        self.assertIn("As imagens remotas desta mensagem foram bloqueadas.", self.text_of(".mail-view"))
        # The body is drawn inside the frame (neither the page nor WebDriver
        # can read into a frame without scripts: its picture shows the text).
        wait_until("the body drawn in its frame", lambda: dark_pixels(base64.b64decode(
            self.d.screenshot(frame))) > 50, 30)
        time.sleep(2)  # time for the frame's document to load whatever it could
        self.assertEqual(self.beacon.hits, [])
        self.assertIsNone(self.d.run("return window.__ran === undefined ? null : window.__ran"))

        # The reply reaches the sink and is kept in Sent.
        self.click(".mail-actions button:nth-child(1)")
        self.assertEqual(self.d.run("return document.getElementById('compose-subject').value"),
                         "Re: Oferta com imagem")
        ref = self.find("#compose-body")
        self.d.s("POST", "/element/%s/value" % ref, {"text": "Tenho interesse."})
        self.click("#compose-send")
        wait_until("sent", lambda: self.text_of(".mail-notice") == "Mensagem enviada." or self.text_of(".mail-compose .error"), 60)
        self.assertEqual(self.text_of(".mail-notice"), "Mensagem enviada.", self.text_of(".mail-compose .error"))
        received = self.srv.received()
        self.assertEqual(len(received), 1, received)
        self.assertEqual(received[0]["to"], ["ofertas@loja.example"])
        self.assertIn("Subject: Re: Oferta com imagem", received[0]["data"])
        self.assertRegex(received[0]["data"], r"In-Reply-To: <?oferta-1@loja\.example>?")
        self.assertIn("Tenho interesse.", received[0]["data"])
        c = imaplib.IMAP4("127.0.0.1", info["imap_port"], timeout=30)
        try:
            c.login(info["user"], info["password"])
            sent = [n for n in self.d.run("return [...document.querySelectorAll('.mail-folder[data-role=sent]')]"
                                          ".map(e => e.dataset.folder)")]
            self.assertEqual(len(sent), 1)
            self.assertEqual(c.select(sent[0], readonly=True)[0], "OK")
            typ, data = c.uid("SEARCH", None, 'SUBJECT "Re: Oferta com imagem"')
            self.assertEqual((typ, len(data[0].split())), ("OK", 1))
        finally:
            c.logout()

        # New mail shows up in the open INBOX without a reload (the watcher
        # may not idle yet when the first one lands: more follow).
        dropped = []

        def drop_and_look():
            dropped.append(len(dropped) + 1)
            self.srv.drop(message("Chegou agora %d" % dropped[-1], "Novidade.", "tela-%d" % dropped[-1]))
            try:
                return wait_until("the new row", lambda: self.row_index("Chegou agora"), 5)
            except AssertionError:
                return None
        wait_until("a new row in the open INBOX", drop_and_look, 120, step=0)
        self.assertEqual(self.beacon.hits, [])


def message_with_attachment(subject, name, data, message_id):
    encoded = base64.encodebytes(data).decode().replace("\n", "\r\n")
    return ("From: Bia Lima <bia@exemplo.com.br>\r\nTo: Ana Souza <ana@exemplo.com.br>\r\n"
            "Subject: %s\r\nDate: Tue, 15 Dec 2026 12:00:00 -0300\r\nMessage-ID: <%s@exemplo.com.br>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"fronteira\"\r\n\r\n"
            "--fronteira\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSegue o relatório.\r\n"
            "--fronteira\r\nContent-Type: application/octet-stream; name=\"%s\"\r\n"
            "Content-Disposition: attachment; filename=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "%s--fronteira--\r\n" % (subject, message_id, name, name, encoded))


class MailAttachmentRoundsTest(MailWindow, unittest.TestCase):
    """The mail flow with an attachment, several times in one window (the
    application built with AddressSanitizer): the account saved through the
    form, a received message with an attachment forwarded (the compose form
    holds its attachment), sent, and a new message opened; the window
    answers after each round."""

    rounds = 4

    def test_forward_with_attachment_rounds(self):
        data = os.urandom(200 * 1024)
        self.srv.drop(message_with_attachment("Relatório anexo", "relatorio.bin", data, "anexo-1"))
        self.open_mail()
        self.fill_account_form("Anexos")
        self.click("#acc-save")
        self.click('.mail-folder[data-folder="INBOX"]', 60)
        attached = base64.b64encode(data[:48]).decode()
        for n in range(1, self.rounds + 1):
            to = "caio%d@exemplo.com.br" % n
            index = wait_until("the message in INBOX", lambda: self.row_index("Relatório anexo"), 60)
            self.click('.mail-row[data-index="%s"]' % index)
            self.click(".mail-view .mail-actions button:nth-child(3)", 60)  # forward
            # The opened message lists the attachment too: the form's own list tells.
            wait_until("the attachment in the forward form", lambda: "relatorio.bin" in (
                self.text_of(".mail-compose .mail-attachments") or "") or self.text_of("#mail-error"), 60)
            self.assertIsNone(self.text_of("#mail-error"))
            self.assertEqual(self.value_of("#compose-subject"), "Enc: Relatório anexo")
            self.assertEqual(self.value_of("#compose-to"), "", "round %d" % n)
            self.type("#compose-to", to)
            self.click("#compose-send")
            # The form closes when the send has been answered.
            wait_until("the answer to send %d" % n, lambda: self.text_of(".mail-compose") is None
                       or self.text_of(".mail-compose .error"), 60)
            self.assertIsNone(self.text_of(".mail-compose"), self.text_of(".mail-compose .error"))
            self.assertEqual(self.text_of(".mail-notice"), "Mensagem enviada.")
            # The sink keeps its messages in no particular order.
            received = self.srv.received()
            self.assertEqual(len(received), n, [r["to"] for r in received])
            mine = [r for r in received if r["to"] == [to]]
            self.assertEqual(len(mine), 1, [r["to"] for r in received])
            self.assertIn("relatorio.bin", mine[0]["data"])
            self.assertIn(attached, mine[0]["data"].replace("\r\n", ""))
            # A new message starts empty: no recipient or attachment of the one before.
            self.click("#mail-new")
            self.find(".mail-compose #compose-to")
            self.assertEqual((self.value_of("#compose-to"), self.value_of("#compose-subject")), ("", ""))
            self.assertIsNone(self.text_of(".mail-compose .mail-attachments"))
            self.keys("\ue00c")  # Escape: nothing typed, it closes at once
            wait_until("the new message closed", lambda: self.text_of(".mail-compose") is None, 10)
            ping = self.d.invoke("ping")
            self.assertTrue(ping["ok"], ping)


LONG_NAME = "Maria Aparecida dos Santos Figueiredo de Albuquerque Cavalcanti Bezerra"
LONG_WORD = "Superintendênciaderelacionamentocominvestidoresinstitucionaisdaregiãosudeste"
LONG_FOLDER = "Projetos de reforma do escritorio central com um nome de pasta comprido"


def newsletter():
    """A newsletter laid out for 640 px in blue cells, with a long unbroken address in its text."""
    cells = "".join('<td width="213" bgcolor="#1d4ed8" style="width:213px;height:60px;background:#1d4ed8">'
                    '<img width="200" height="40" alt="foto %d" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">'
                    '</td>' % i for i in range(3))
    return ('<html><body><table width="640" style="width:640px" cellpadding="0"><tr>%s</tr>'
            '<tr><td colspan="3"><p>Promoções de dezembro</p><p>https://loja.example/%s</p></td></tr>'
            '</table></body></html>' % (cells, "a" * 120))


def long_message(subject, body, message_id):
    return message(subject, body, message_id).replace(
        "From: Bia Lima <bia@exemplo.com.br>", "From: %s <%s@exemplo.com.br>" % (LONG_NAME, "m" * 60))


class MailRoomTest(MailWindow, unittest.TestCase):
    """The mail screen at a laptop's window sizes, with long names: no pane
    wider than its room; the message being written in its own area, with the
    assistant's draft (the fake model of the helper) above the quote and
    Escape asking before text is lost; and, once Dovecot is gone, the
    reading pane showing the message selected, or its error without
    actions, never the message read before."""

    def wider_than_room(self):
        """The mail screen's parts whose content is wider than they are, and any that ends past the window."""
        return self.d.run(
            "const out = [];"
            "for (const css of ['.screen.mail', '.mail-side', '.mail-middle', '.mail-list', '.mail-right',"
            "                   '.mail-view', '.mail-actions', '.mail-headers', '.mail-sheet', '.mail-compose',"
            "                   '.mail-account-form'])"
            "  for (const e of document.querySelectorAll(css)) {"
            "    if (e.scrollWidth > e.clientWidth + 1) out.push(css + ' ' + e.scrollWidth + '>' + e.clientWidth);"
            "    if (e.getBoundingClientRect().right > document.documentElement.clientWidth + 1)"
            "      out.push(css + ' ends at ' + e.getBoundingClientRect().right);"
            "  }"
            "return out;")

    def focus_reaches(self, element_id):
        """Waits for the focus to move to the element (the page moves it once the new part is drawn)."""
        wait_until("the focus in #" + element_id,
                   lambda: self.d.run("return document.activeElement.id") == element_id, 10)

    def open_row(self, subject):
        index = wait_until("the row of %r" % subject, lambda: self.row_index(subject), 60)
        self.click('.mail-row[data-index="%s"]' % index)
        return wait_until("%r in the reading pane" % subject,
                          lambda: self.d.run("const v = document.querySelector('.mail-right .mail-view');"
                                             "return v && v.dataset.state !== 'opening'"
                                             " && v.querySelector('#mail-view-subject').textContent === arguments[0]"
                                             " ? v.dataset.state || 'view' : null", subject), 60)

    def test_room_compose_and_offline(self):
        info = self.srv.info
        c = imaplib.IMAP4("127.0.0.1", info["imap_port"], timeout=30)
        try:
            c.login(info["user"], info["password"])
            self.assertEqual(c.create('"%s"' % LONG_FOLDER)[0], "OK")
        finally:
            c.logout()
        self.srv.drop(long_message("Leitura longa " + LONG_WORD, "Primeira linha.\nSegunda linha.", "longa-1"))
        self.srv.drop(html_message("Boletim largo", newsletter(), "boletim-1"))
        self.srv.drop(message("Nunca aberta", "Corpo nunca baixado.", "nunca-1"))

        # The mail assistant's model: the helper's fake Ollama, chosen in
        # the settings file before the page loads it.
        self.assertTrue(self.d.invoke("plugin:store|set", {"path": "settings.json", "key": "providerConfig", "value": {
            "type": "ollama", "ollamaUrl": info["ollama_url"], "model": "llama3:latest"}})["ok"])
        self.assertTrue(self.d.invoke("plugin:store|save", {"path": "settings.json"})["ok"])
        self.d.run("location.reload()")
        time.sleep(1)
        self.d.wait_for_start_page(60)

        self.open_mail()
        self.fill_account_form("Conta de trabalho com um nome muito longo para a coluna das pastas")
        self.click("#acc-save")
        self.click('.mail-folder[data-folder="INBOX"]', 60)
        self.assertEqual(self.open_row("Boletim largo"), "view")

        for width, height in ((1024, 640), (1280, 800)):
            rect = self.d.s("POST", "/window/rect", {"width": width, "height": height})
            self.assertEqual((rect["width"], rect["height"]), (width, height))
            time.sleep(0.5)  # a frame for the layout
            for subject in ("Boletim largo", "Leitura longa " + LONG_WORD):
                self.open_row(subject)
                self.assertEqual(self.wider_than_room(), [], "%s at %dx%d" % (subject, width, height))
                if subject == "Boletim largo":
                    # The 640 px newsletter fitted to its frame: its blue
                    # ends before the frame's right edge.
                    frame = self.find("iframe.mail-body-frame")
                    fw = self.d.run("return arguments[0].clientWidth", {ELEMENT: frame})
                    blue = wait_until("the newsletter drawn", lambda: blue_columns(base64.b64decode(
                        self.d.screenshot(frame))), 30)
                    self.assertLess(max(blue), fw - 4, "cut at the right at %dx%d (frame %d px)" % (width, height, fw))
                self.assertEqual(self.d.run("return getComputedStyle(document.querySelector('.mail-actions'))"
                                            ".flexWrap"), "nowrap")
                self.assertFalse(self.d.run("return document.querySelector('.mail-tools').open"),
                                 "the assistant folded")
            self.click(".mail-actions button:nth-child(1)")  # reply
            self.find("#compose-body")
            self.assertEqual(self.wider_than_room(), [], "the reply at %dx%d" % (width, height))
            send = self.d.run("const r = document.querySelector('#compose-send').getBoundingClientRect();"
                              "return r.bottom <= document.documentElement.clientHeight && r.top >= 0")
            self.assertTrue(send, "Send in view at %dx%d" % (width, height))
            self.keys("\ue00c")  # Escape: nothing typed, the reply closes at once
            wait_until("the reply closed", lambda: self.text_of(".mail-compose") is None, 10)
            # The account's form, its servers open, in the room it needs.
            self.click(".mail-edit-account")
            if not self.d.run("const m = document.querySelector('#acc-manual'); return !m || m.open"):
                self.click("#acc-manual > summary")
            self.assertEqual(self.wider_than_room(), [], "the account's form at %dx%d" % (width, height))
            self.keys("\ue00c")
            wait_until("the account's form closed", lambda: self.text_of(".mail-account-form") is None, 10)
            # Escape with something typed, the form scrolled to its top:
            # the question shows where the user is.
            self.click(".mail-edit-account")
            self.type("#acc-label", "Outro nome")
            self.d.run("document.querySelector('.mail-sheet').scrollTop = 0")
            self.keys("\ue00c")
            self.find("#acc-confirm-text", 10)
            self.assertTrue(self.d.run(
                "const q = document.querySelector('#acc-confirm-text').parentElement.getBoundingClientRect();"
                "const s = document.querySelector('.mail-sheet').getBoundingClientRect();"
                "return q.top >= s.top && q.bottom <= s.bottom + 1"
                "  && q.bottom <= document.documentElement.clientHeight"),
                "the question in view at %dx%d" % (width, height))
            self.click("#acc-discard")
            wait_until("the account's form discarded", lambda: self.text_of(".mail-account-form") is None, 10)
            # The folders folded: the reading pane takes their room.
            before = self.d.run("return document.querySelector('.mail-right').clientWidth")
            self.click("#mail-fold")
            after = self.d.run("return document.querySelector('.mail-right').clientWidth")
            self.assertGreater(after, before + 60)
            self.assertEqual(self.wider_than_room(), [], "folders folded at %dx%d" % (width, height))
            self.click("#mail-fold")
            self.find("#mail-query")

        # The reply opens with the focus at the top of its body, titled for
        # what it is; the assistant's draft goes above the quote.
        self.open_row("Leitura longa " + LONG_WORD)
        self.keys("r", ctrl=True)
        self.find("#compose-body")
        self.assertEqual(self.text_of("#mail-compose-title"), "Responder")
        self.focus_reaches("compose-body")
        quoted = self.value_of("#compose-body")
        self.assertIn("> Primeira linha.\n> Segunda linha.", quoted)
        self.click("#compose-ai-draft")
        body = wait_until("the assistant's draft", lambda: (self.value_of("#compose-body") or "").startswith(
            info["ai_draft"]) and self.value_of("#compose-body") or self.text_of(".mail-ai .error"), 120)
        self.assertEqual(body, info["ai_draft"] + quoted)
        self.click("#compose-ai-restore")
        self.assertEqual(self.value_of("#compose-body"), quoted)

        # Escape asks before typed text is lost: a second Escape keeps
        # writing, "Descartar" closes.
        self.d.run("const b = document.getElementById('compose-body'); b.focus(); b.setSelectionRange(0, 0)")
        self.keys(*"Oi, ")
        self.assertTrue(self.value_of("#compose-body").startswith("Oi, "))
        self.keys("\ue00c")
        self.find("#compose-keep")
        self.focus_reaches("compose-keep")
        self.keys("\ue00c")
        wait_until("the question closed", lambda: self.text_of("#compose-keep") is None, 10)
        self.assertTrue(self.value_of("#compose-body").startswith("Oi, "))
        self.click("#compose-cancel")
        self.click("#compose-discard")
        wait_until("the reply discarded", lambda: self.text_of(".mail-compose") is None, 10)
        # A new message from the keyboard, with the focus in To.
        self.keys("n", ctrl=True)
        self.find("#compose-to")
        self.assertEqual(self.text_of("#mail-compose-title"), "Nova mensagem")
        self.focus_reaches("compose-to")
        self.keys("\ue00c")
        wait_until("the new message closed", lambda: self.text_of(".mail-compose") is None, 10)

        # The search, from the keyboard: a heading with the query and the
        # count, each result's folder, and no empty-list note.
        self.keys("f", ctrl=True)
        self.focus_reaches("mail-query")
        self.keys(*"Boletim", "\ue007")
        head = wait_until("the search's answer", lambda: self.d.run(
            "const h = document.querySelector('#mail-search-head');"
            "return h && !h.textContent.includes('Carregando') ? h.textContent : null"), 30)
        self.assertIn("Resultados para “Boletim”1 mensagem", head)
        self.assertIn("nunca abertas", head)
        self.assertNotIn("Nenhuma mensagem.", self.text_of(".mail-middle"))
        self.assertEqual(self.d.run("return [...document.querySelectorAll('.mail-row-folder')]"
                                    ".map(e => e.textContent)"), ["Caixa de entrada"])
        self.assertEqual(self.wider_than_room(), [], "the search")
        self.click('.mail-folder[data-folder="INBOX"]')
        wait_until("INBOX again", lambda: self.text_of("#mail-search-head") is None, 10)

        # Offline: the message never opened is selected and shown with its
        # error and no action, not the message read before it.
        self.srv.stop_imap()
        self.assertEqual(self.open_row("Leitura longa " + LONG_WORD), "view")
        self.assertEqual(self.open_row("Nunca aberta"), "failed")
        self.assertTrue(self.text_of("#mail-open-error"))
        self.assertIsNone(self.text_of(".mail-right .mail-actions"))
        selected = self.d.run("const r = document.querySelector('.mail-row[aria-selected=true] .mail-row-subject');"
                              "return r && r.textContent")
        self.assertIn("Nunca aberta", selected)
        # And back to one read before: shown from the local copy.
        self.assertEqual(self.open_row("Boletim largo"), "view")
        self.assertIsNotNone(self.text_of(".mail-right .mail-actions"))

        # A folder never opened while its server is down: why, in words,
        # with Tentar de novo and the native text under Detalhes, and no
        # empty box under it.
        self.click("#mail-unified")
        wait_until("the unified inbox read from the local copy", lambda: self.text_of("#mail-offline"), 60)
        self.click('.mail-folder[data-folder="Junk"]')
        note = wait_until("the note of the folder never opened", lambda: self.text_of("#mail-list-error"), 60)
        self.assertIn("esta pasta ainda não foi baixada", note)
        self.assertIn("IMAP (entrada)", self.text_of("#mail-list-error .error-details pre"))
        self.assertIsNotNone(self.text_of("#mail-list-error button.retry"))
        self.assertIsNone(self.text_of(".mail-middle .mail-list"))
        self.assertEqual(self.wider_than_room(), [], "the folder's note")


def text_body(data):
    """The text of a message as the sink kept it, its transfer encoding undone."""
    msg = email.message_from_string(data)
    part = next(p for p in msg.walk() if p.get_content_type() == "text/plain")
    return part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8").replace("\r\n", "\n")


class MailComposeTest(MailWindow, unittest.TestCase):
    """Writing a message in the window as a user does: with the keyboard
    alone, across a switch to another screen and back, with a recipient
    that is not an address, and a reply that carries the account's
    signature; the reading pane after a folder switch."""

    SIGNATURE = "Ana Souza\nAcme Ltda"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        info = cls.srv.info
        account = {"id": "", "label": "Trabalho", "display_name": "Ana Souza", "email": "ana@exemplo.com.br",
                   "username": info["user"],
                   "imap": {"host": "127.0.0.1", "port": info["imaps_port"], "security": "tls"},
                   "smtp": {"host": "127.0.0.1", "port": info["smtp_port"], "security": "tls"},
                   "signature": cls.SIGNATURE, "auth": "password", "notify": False}
        r = cls.d.invoke("mail_save_account", {"input": {"account": account, "password": info["password"]}})
        assert r["ok"], r

    def focused(self):
        return self.d.run("return document.activeElement.id")

    def type_keys(self, text):
        self.keys(*list(text))

    def sent_count(self):
        return len(self.srv.received())

    def wait_sent(self, text):
        """The message at the sink whose text holds `text`, once it came."""
        def arrived():
            return next((m for m in self.srv.received() if text in text_body(m["data"])), None)
        got = wait_until("the message with %r at the sink" % text, lambda: arrived()
                         or self.text_of(".mail-compose .error"), 60)
        self.assertIsNone(self.text_of(".mail-compose .error"))
        return got

    def test_compose_by_keyboard_across_screens_and_checked(self):
        self.open_mail()
        self.click("#mail-new", 60)
        wait_until("the focus in To", lambda: self.focused() == "compose-to", 10)
        self.assertEqual(self.value_of("#compose-body"), "\n\n-- \n" + self.SIGNATURE)

        # Another screen and back: the message is there as typed.
        self.type_keys("bia@exemplo.com.br")
        self.keys("\ue004")
        self.type_keys("Rascunho guardado")
        self.d.run("[...document.querySelectorAll('nav.bar-nav button')].find(b => b.textContent === 'Agenda')"
                   ".click()")
        wait_until("the calendar shown", lambda: self.d.run(
            "return document.querySelector('main').dataset.screen") == "calendar", 10)
        self.assertIsNone(self.text_of(".mail-compose"))
        self.open_mail()
        self.find("#compose-subject", 10)
        self.assertEqual((self.value_of("#compose-to"), self.value_of("#compose-subject")),
                         ("bia@exemplo.com.br", "Rascunho guardado"))
        self.assertEqual(self.focused(), "compose-subject", "the focus back where it was")

        # A Cc that is not an address keeps the message from going.
        self.keys("c", ctrl=True, shift=True)
        wait_until("the focus in Cc", lambda: self.focused() == "compose-cc", 10)
        self.type_keys("fulano")
        before = self.sent_count()
        self.keys("\ue007", ctrl=True)
        wait_until("the Cc refused", lambda: self.text_of("#compose-cc-wrong"), 10)
        self.assertEqual(self.text_of("#compose-cc-wrong"), "“fulano” não é um endereço de e-mail.")
        self.assertEqual(self.focused(), "compose-cc")
        self.keys("\ue00c")  # Escape: the text would be lost, so it asks
        self.click("#compose-discard", 10)
        wait_until("the composer closed", lambda: self.text_of(".mail-compose") is None, 10)

        # To, Tab, Subject, Tab, text, Ctrl+Enter: all three arrive.
        self.click("#mail-new")
        wait_until("the focus in To", lambda: self.focused() == "compose-to", 10)
        self.type_keys("bia@exemplo.com.br")
        self.keys("\ue004")
        self.assertEqual(self.focused(), "compose-subject")
        self.type_keys("Proposta de xilogravura")
        self.keys("\ue004")
        self.assertEqual(self.focused(), "compose-body")
        self.type_keys("Segue a proposta.")
        self.keys("\ue007", ctrl=True)
        got = self.wait_sent("Segue a proposta.")
        # The refused message never went: it would have reached the sink
        # before this one, which is the only one since.
        self.assertEqual(self.sent_count(), before + 1, "nothing sent but this message")
        wait_until("the composer closed once sent", lambda: self.text_of(".mail-compose") is None, 30)
        self.assertEqual(got["to"], ["bia@exemplo.com.br"])
        self.assertIn("Subject: Proposta de xilogravura", got["data"])
        self.assertEqual(text_body(got["data"]).rstrip("\n"), "Segue a proposta.\n\n-- \n" + self.SIGNATURE)

    def test_reply_signed_and_pane_follows_folder(self):
        self.srv.drop(message("Orçamento do mural", "Pode me mandar o orçamento?", "mural-1"))
        self.open_mail()
        self.click('.mail-folder[data-folder="INBOX"]', 60)
        index = wait_until("the message in INBOX", lambda: self.row_index("Orçamento do mural"), 60)
        self.click('.mail-row[data-index="%s"]' % index)
        self.find(".mail-right .mail-actions", 60)

        # Another folder: the pane no longer shows INBOX's message.
        sent = self.d.run("return document.querySelector('.mail-folder[data-role=sent]').dataset.folder")
        self.click('.mail-folder[data-folder="%s"]' % sent)
        wait_until("the pane emptied", lambda: self.text_of("#mail-pane-empty") == "Selecione uma mensagem", 10)
        self.assertIsNone(self.text_of(".mail-right .mail-view"))

        # The reply opens with the signature above the quote, and sends it so.
        self.click('.mail-folder[data-folder="INBOX"]')
        index = wait_until("the message in INBOX", lambda: self.row_index("Orçamento do mural"), 60)
        self.click('.mail-row[data-index="%s"]' % index)
        self.click(".mail-actions button:nth-child(1)", 60)
        wait_until("the focus in the text", lambda: self.focused() == "compose-body", 10)
        body = self.value_of("#compose-body")
        self.assertTrue(body.startswith("\n\n-- \n" + self.SIGNATURE + "\n\nEm "), body)
        self.type_keys("Segue em anexo.")
        self.keys("\ue007", ctrl=True)
        text = text_body(self.wait_sent("Segue em anexo.")["data"])
        self.assertTrue(text.startswith("Segue em anexo.\n\n-- \n" + self.SIGNATURE + "\n\nEm "), text)
        self.assertIn("> Pode me mandar o orçamento?", text)


def children_of(pid):
    """The processes started by `pid` (WebKitWebDriver starts the app)."""
    out = set()
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            out.update(int(c) for c in f.read().split())
    return out


class MailCloseTest(MailWindow, unittest.TestCase):
    """The window's close button, as a window manager sends it: the window
    asks the page (its "beforeunload") and goes once the page agrees,
    before the limit on the page's answer. (A page driven by WebDriver
    always agrees: the question itself is not seen here.)"""

    def test_close_button_closes_through_the_page(self):
        self.open_mail()
        self.find("#mail-add-account", 60)
        x = x_windows.Display()
        try:
            # The display may still show the windows of the tests before.
            app = children_of(self.d.proc.pid)
            tops = wait_until("the window shown", lambda: [w for w, owner in x.shown()
                                                           if not owner and x.pid_of(w) in app], 10)
            self.assertEqual(len(tops), 1, tops)
            x.ask_to_close(tops[0])
            wait_until("the window closed by the page's answer",
                       lambda: tops[0] not in [w for w, _ in x.shown()], 2.5, step=0.1)
        finally:
            x.close()

class MailKeptTest(MailWindow, unittest.TestCase):
    """A message half written outlives its window: closed by its close
    button (the page is asked and keeps it), killed with SIGKILL, or written
    in one of two windows on one data folder; the next start, or the other
    window still open, offers it back, and a send or a discard lets it
    go."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        info = cls.srv.info
        cls.env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1",
                       XDG_DATA_HOME=os.path.join(cls.tmp, "data"), CURL_CA_BUNDLE=info["ca_file"],
                       SSL_CERT_FILE=info["ca_file"])
        account = {"id": "", "label": "Trabalho", "display_name": "Ana Souza", "email": "ana@exemplo.com.br",
                   "username": info["user"],
                   "imap": {"host": "127.0.0.1", "port": info["imaps_port"], "security": "tls"},
                   "smtp": {"host": "127.0.0.1", "port": info["smtp_port"], "security": "tls"},
                   "signature": "", "auth": "password", "notify": False}
        r = cls.d.invoke("mail_save_account", {"input": {"account": account, "password": info["password"]}})
        assert r["ok"], r

    def start(self):
        d = Driver(APP, self.env)
        d.s("POST", "/timeouts", {"script": 120000, "implicit": 0})
        d.wait_for_start_page(60)
        return d

    def kept(self):
        """The records of kept writing in the data folder, by their keys."""
        path = os.path.join(self.tmp, "data", "com.kelo.client", "kept.json")
        try:
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError):
            return {}
        return {k: v for k, v in doc.items() if k.startswith("writing:")}

    def kept_file(self):
        """What the data folder keeps, and the time now, for a wait that failed."""
        return "kept: %s; now %d ms" % (json.dumps(self.kept(), ensure_ascii=False), time.time() * 1000)

    def kept_holding(self, text):
        return [k for k, v in self.kept().items() if text in json.dumps(v, ensure_ascii=False)]

    def write(self, subject, body):
        self.open_mail()
        self.click("#mail-new", 60)
        self.find("#compose-to", 10)
        self.type("#compose-to", "bia@exemplo.com.br")
        self.type("#compose-subject", subject)
        self.type("#compose-body", body)

    def app_pid(self, d):
        def app():
            for pid in children_of(d.proc.pid):
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == os.path.basename(APP)[:15]:
                        return pid
            return None
        return wait_until("the app started by the driver", app, 10, retry=(OSError,))

    def offered(self):
        self.open_mail()
        return wait_until("the message offered back", lambda: self.text_of("#mail-kept"), 60,
                          detail=self.kept_file)

    def test_kept_across_close_kill_and_two_windows(self):
        # Closed by its close button right after the last key: the page
        # writes what it keeps before the window goes.
        self.write("Rascunho fechado", "Texto que não pode sumir.")
        x = x_windows.Display()
        try:
            app = children_of(self.d.proc.pid)
            tops = wait_until("the window shown", lambda: [w for w, owner in x.shown()
                                                           if not owner and x.pid_of(w) in app], 10)
            x.ask_to_close(tops[0])
            wait_until("the window closed", lambda: tops[0] not in [w for w, _ in x.shown()], 10)
        finally:
            x.close()
        self.d.close()
        self.d = self.start()
        self.assertIn("Há uma mensagem que não foi enviada", self.offered())
        self.assertIn("Rascunho fechado", self.text_of("#mail-kept"))
        self.click("#mail-kept-open")
        self.find("#compose-subject", 10)
        self.assertEqual((self.value_of("#compose-to"), self.value_of("#compose-subject")),
                         ("bia@exemplo.com.br", "Rascunho fechado"))
        self.assertTrue(self.value_of("#compose-body").startswith("Texto que não pode sumir."))
        self.assertIsNone(self.text_of("#mail-kept"))
        # Sent, it is kept no more.
        self.click("#compose-send")
        wait_until("the message at the sink", lambda: any(
            "Texto que não pode sumir." in text_body(m["data"]) for m in self.srv.received()), 60)
        wait_until("the sent message no longer kept", lambda: not self.kept_holding("Rascunho fechado"), 10)

        # Killed: what was typed is in the file within a moment, and the
        # next start offers it once the killed window is seen gone.
        self.write("Rascunho morto", "Escrito antes do kill.")
        wait_until("the message kept as typed", lambda: self.kept_holding("Escrito antes do kill."), 10)
        os.kill(self.app_pid(self.d), signal.SIGKILL)
        self.d.close()
        self.d = self.start()
        self.assertIn("Rascunho morto", self.offered())
        self.click("#mail-kept-discard")
        wait_until("the offer gone", lambda: self.text_of("#mail-kept") is None, 10)
        wait_until("the discarded message no longer kept", lambda: not self.kept_holding("Rascunho morto"), 10)

        # Two windows on one data folder: each keeps its own message under
        # its own key; when one is killed, the window still open takes up
        # its message (offered back) and keeps its own as it was.
        first, second = self.d, self.start()
        try:
            self.write("Mensagem da primeira", "Primeira janela.")
            self.d = second
            self.write("Mensagem da segunda", "Segunda janela.")
            a = wait_until("the first window's message kept", lambda: self.kept_holding("Primeira janela."), 10)
            b = wait_until("the second window's message kept", lambda: self.kept_holding("Segunda janela."), 10)
            self.assertNotEqual(a, b, "each window under a key of its own")
            os.kill(self.app_pid(first), signal.SIGKILL)
            first.close()
            offered = wait_until("the gone window's message offered in the open one",
                                 lambda: self.text_of("#mail-kept"), 60, detail=self.kept_file)
            self.assertIn("Mensagem da primeira", offered)
            self.assertEqual(self.value_of("#compose-subject"), "Mensagem da segunda")
            self.assertEqual(self.value_of("#compose-body"), "Segunda janela.")
            wait_until("both kept by the open window", lambda: self.kept_holding("Primeira janela.") == b, 10,
                       detail=self.kept_file)
            self.assertEqual(self.kept_holding("Segunda janela."), b)
        finally:
            self.d = second


if __name__ == "__main__":
    APP, SERVICES = keyring_test_args()
    unittest.main(argv=[sys.argv[0], "-v"])
