#!/usr/bin/env python3
"""The demo in the real window (driven over WebDriver): the services of
demo_services.cpp with the starting state they seed, and the application
wired to them as run_demo.sh wires it. After the demo sign-in the calendar
shows the company's events and "Sincronizar agora" runs a sync into the
dedicated calendar and reports it, a chat answer names its tool by the
tool's title, and "Redigir com IA" in a reply writes a plain mail text
above the quote.

The starting state goes to the Secret Service: run it under
tests/platform/with_keyring.sh --run, which gives it a keyring on a session
bus of its own and HOME and the XDG folders in a temporary folder.

usage: with_keyring.sh --run python3 demo_window_test.py <kelo-client> <demo_services>
"""
import base64
import json
import os
import re
import shutil
import sys
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from window_e2e import Driver, PageSteps, keyring_test_args  # noqa: E402
from demo_services_test import Started  # noqa: E402
import demo_services_test  # noqa: E402

APP = None


class DemoWindowTest(PageSteps, unittest.TestCase):
    wait_limit = 90  # a sync against Radicale and the relisting can take a while under load

    @classmethod
    def setUpClass(cls):
        cls.services = Started("--seed")
        info = cls.services.info
        tmp = os.environ["KELO_KEYRING_TMP"]
        bundle = os.path.join(tmp, "demo-ca-bundle.pem")
        with open(bundle, "wb") as out:
            for path in ("/etc/ssl/certs/ca-certificates.crt", info["ca_file"]):
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        shutil.copyfileobj(f, out)
        env = dict(os.environ, KELO_API_URL=info["backend"], ANTHROPIC_BASE_URL=info["anthropic"],
                   KELO_GOOGLE_CALDAV_URL=info["caldav"], CURL_CA_BUNDLE=bundle, SSL_CERT_FILE=bundle,
                   NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0", TZ="America/Sao_Paulo")
        cls.d = None
        try:
            cls.d = Driver(APP, env)
            cls.d.s("POST", "/timeouts", {"script": 120000, "implicit": 0})
            cls.d.wait_for_start_page(60)
            signed = cls.d.invoke("login", {"username": info["user"], "password": info["password"],
                                            "databaseName": info["company"]})
            if not signed["ok"]:
                raise AssertionError("the demo sign-in: %s" % signed)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.d:
            cls.d.close()
        cls.services.proc.stdin.close()
        cls.services.proc.wait(60)
        cls.services.proc.stdout.close()

    def shot(self, name):
        """With KELO_E2E_SHOTS naming a folder, a screenshot there for a look."""
        if os.environ.get("KELO_E2E_SHOTS"):
            with open(os.path.join(os.environ["KELO_E2E_SHOTS"], name + ".png"), "wb") as f:
                f.write(base64.b64decode(self.d.s("GET", "/screenshot")))

    def open_screen(self, name):
        self.wait("the nav button %s" % name,
                  "const b = [...document.querySelectorAll('.nav-button')].find(b => b.textContent === arguments[0]);"
                  "if (b) b.click(); return !!b;", name)

    def click(self, what, css):
        self.wait(what, "const e = document.querySelector(arguments[0]);"
                        "if (!e || e.disabled) return false; e.click(); return true;", css)

    def test_calendar_sync_reports(self):
        info = self.services.info
        self.open_screen("Agenda")
        self.wait_text("#cal-status", "Conectado pela conta de e-mail %s." % info["caldav_user"])
        self.wait("the company's events", "return document.querySelectorAll('.cal-col .cal-event').length > 0")
        # The dedicated calendar is chosen and listed: no warning beside it.
        self.wait("the dedicated calendar chosen", "const s = document.querySelector('#cal-dedicated');"
                                                    "return s && s.selectedOptions[0].textContent === 'Kelo · Acme Ltda';")
        self.assertIsNone(self.d.run("const e = document.querySelector('.cal-connection .error');"
                                     "return e && e.textContent"))

        self.wait("the sync button", "const b = document.querySelector('#cal-sync');"
                                     "if (!b || b.disabled) return false; b.click(); return true;")
        report = self.wait("the sync's report", "const e = document.querySelector('#cal-report');"
                                                "return e && /Enviados/.test(e.textContent) && e.textContent;")
        m = re.fullmatch(r"Enviados: (\d+) · Recebidos: 0 · Excluídos: 0 · Conflitos: 0", report)
        self.assertTrue(m and int(m.group(1)) > 0, report)
        self.assertIsNone(self.d.run("const e = document.querySelector('#cal-report ul'); return e && e.textContent"))
        for width, height in ((1024, 640), (1280, 800)):
            self.d.s("POST", "/window/rect", {"width": width, "height": height})
            self.wait("the window at %dx%d" % (width, height),
                      "return window.innerWidth <= arguments[0] && window.innerHeight <= arguments[1];", width, height)
            self.shot("demo-calendar-%dx%d" % (width, height))

    def test_chat_names_the_tool_by_its_title(self):
        # The demo's tools come with titles: the chip says "Vendas por mês",
        # not the tool's internal name. The page learns of the sign-in made
        # above when it starts again.
        self.d.run("window.keloBeforeReload = true; location.reload(); return 1;")
        # A script sent while the old page unloads fails ("no such frame").
        self.wait("the page started again",
                  "return !window.keloBeforeReload && document.querySelectorAll('.nav-button').length > 0;",
                  retry=(RuntimeError,))
        self.open_screen("Conversa")
        question = self.wait("the chat's question field", "return document.querySelector('.composer textarea');")
        self.d.s("POST", "/element/%s/value" % list(question.values())[0], {"text": "Como foram as vendas?"})
        self.click("the send button", ".composer button.send")
        chip = self.wait("the tool chip of the answer", "const e = document.querySelector('.msg.assistant .tool');"
                                                        "return e && e.dataset.state === 'ok' && e.textContent;")
        self.assertEqual(self.text(".msg.assistant .tool .tool-name"), "Vendas por mês")
        self.assertNotIn("vendas_por_mes", chip)
        for width, height in ((1024, 640), (1280, 800)):
            self.d.s("POST", "/window/rect", {"width": width, "height": height})
            self.wait("the window at %dx%d" % (width, height),
                      "return window.innerWidth <= arguments[0] && window.innerHeight <= arguments[1];", width, height)
            self.d.run("document.querySelector('.msg.assistant .tool').scrollIntoView({block: 'center'});")
            self.shot("demo-chat-tool-%dx%d" % (width, height))

    def test_mail_ai_draft_is_plain_text(self):
        # A chat turn about the sales funnel first, as a user would have
        # asked: the model's next answer is the funnel's, with its blocks.
        info = self.services.info
        form = urllib.parse.urlencode({"username": info["user"], "password": info["password"],
                                       "database_name": info["company"]}).encode()
        with urllib.request.urlopen(info["backend"] + "/login", form, timeout=30) as r:
            token = json.load(r)["result"]["access_token"]
        req = urllib.request.Request(info["backend"] + "/app/prepare?message=funil",
                                     headers={"Authorization": "Bearer " + token})
        with urllib.request.urlopen(req, timeout=30) as r:
            r.read()
        self.open_screen("E-mail")
        self.click("a message of the inbox", ".mail-row")
        self.click("the reply button", ".mail-actions button[aria-label='Responder']")
        self.wait("the reply's quote", "const b = document.querySelector('#compose-body');"
                                       "return b && b.value.includes('\\n> ');")
        self.click("Redigir com IA", "#compose-ai-draft")
        body = self.wait("the draft above the quote", "const b = document.querySelector('#compose-body');"
                                                      "return b && b.value.startsWith('Olá,') && b.value;")
        self.assertNotIn("```", body)
        self.assertNotIn("kelo-block", body)
        self.assertIn("\n> ", body)  # the quote stays below the draft
        self.shot("demo-mail-draft")


if __name__ == "__main__":
    APP, services = keyring_test_args()
    demo_services_test.SERVICES = services
    unittest.main(argv=[sys.argv[0], "-v"])
