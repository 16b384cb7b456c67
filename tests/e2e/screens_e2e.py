#!/usr/bin/env python3
"""End-to-end test of the sign-in, conversations and settings screens in the
real application window, driven over WebDriver, against the fake back end and
the fake Anthropic API of the helper (screens_services.cpp).

The sign-in caches the password in the Secret Service: run it under
tests/platform/with_keyring.sh --run, which gives it a keyring on a session
bus of its own and HOME and the XDG folders in a temporary folder.

usage: with_keyring.sh --run python3 screens_e2e.py <kelo-client> <e2e_screens_services>
"""
import base64
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_e2e import MailServices as Services  # noqa: E402  (one JSON line a request)
from waits import wait_until  # noqa: E402
from window_e2e import Driver, PageSteps, keyring_test_args  # noqa: E402

APP = None
SERVICES = None


class ScreensTest(PageSteps, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Services(SERVICES)
        cls.tmp = tempfile.mkdtemp(prefix="kelo-e2e-screens-")
        env = dict(os.environ)
        for k, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
            env[k] = os.path.join(cls.tmp, sub)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["ANTHROPIC_BASE_URL"] = cls.srv.info["anthropic"]
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus on the test's own bus
        cls.d = Driver(APP, env)
        cls.d.s("POST", "/timeouts", {"script": 60000})
        cls.d.wait_for_start_page()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # ---- the page, as a user reaches it ----
    def el(self, css):
        found = self.d.s("POST", "/element", {"using": "css selector", "value": css})
        return list(found.values())[0]

    def click(self, css):
        self.d.s("POST", "/element/%s/click" % self.el(css), {})

    def type(self, css, text):
        ref = self.el(css)
        self.d.s("POST", "/element/%s/clear" % ref, {})
        self.d.s("POST", "/element/%s/value" % ref, {"text": text})

    # The panes of the screens: each one's content must fit its width.
    PANES = ".screen, .messages, .chat-toolbar, .composer, .card, .conv-side, .conv-list, .answer, .error-note"

    def too_wide(self):
        return self.d.run(
            "const out = [];"
            "if (document.documentElement.scrollWidth > window.innerWidth) out.push('the page');"
            "for (const e of document.querySelectorAll(arguments[0])) {"
            "  if (e.offsetParent !== null && e.scrollWidth > e.clientWidth + 1)"
            "    out.push(e.className + ': ' + e.scrollWidth + ' > ' + e.clientWidth);"
            "}"
            "return out;", self.PANES)

    def filter_list(self, text):
        self.d.run("const f = document.querySelector('#conv-filter'); f.value = arguments[0];"
                   "f.dispatchEvent(new Event('input', {bubbles: true}));", text)

    def screen(self):
        return self.d.run("return document.querySelector('main').dataset.screen")

    def nav(self, label):
        self.d.run("[...document.querySelectorAll('.nav-button')].find(b => b.textContent === arguments[0]).click()",
                   label)

    def test_screens_round(self):
        info = self.srv.info
        # The window opens on the sign-in screen; no session is stored yet.
        # It says what to do, and the chat points back to it.
        self.wait("the sign-in form", "return !!document.querySelector('#login')")
        self.assertEqual(self.screen(), "signin")
        self.assertIn("banco de dados da sua empresa", self.text("#login-intro"))
        self.assertIsNone(self.text("#who"))
        self.nav("Conversa")
        self.wait_text("#signin-needed", "entre na sua conta")
        self.assertFalse(self.d.run("return !!document.querySelector('.composer')"))
        self.click("#signin-needed button")
        self.wait("the sign-in screen again", "return document.querySelector('main').dataset.screen === 'signin'")
        # A passed health check says nothing in the footer.
        self.assertEqual(self.d.run("return document.getElementById('ping').dataset.state"), "ok")
        self.assertEqual(self.text("#ping"), "")

        # The back end's address, then its check.
        self.type("#api-url", info["backend"])
        self.click("#connection-title + form button[type=submit]")
        self.wait_text("#connection-result", "Endereço em uso.")
        self.click("#test-connection")
        self.wait_text("#connection-result", "Conectado a " + info["backend"])

        # A wrong password is shown in place as a sentence, the command's
        # own text under "Detalhes".
        self.type("#login-user", info["user"])
        self.type("#login-password", "errada")
        self.type("#login-company", info["company"])
        self.click("#login button[type=submit]")
        error = self.wait("the sign-in error", "const e = document.querySelector('#login [role=alert] p.error');"
                                               "return e && e.textContent;")
        self.assertEqual(error, "Usuário ou senha inválidos. Confira os dados e tente de novo.")
        self.assertEqual(self.text("#login [role=alert] details summary"), "Detalhes")
        self.assertEqual(self.text("#login [role=alert] details pre"), '401 — {"detail":"Usuário ou senha inválidos"}')

        # Signed in, the chat opens; the header says who and in which
        # company, by its name; without a provider the chat says so and
        # leads to the settings.
        self.type("#login-password", info["password"])
        self.click("#login button[type=submit]")
        self.wait("the chat after sign-in", "return document.querySelector('main').dataset.screen === 'chat'")
        self.wait_text("#who", "Acme Ltda")
        self.assertIn(info["user"], self.text("#who"))
        self.wait_text("#no-provider", "Configurações")
        self.click("#no-provider button")
        self.wait("the settings", "return document.querySelector('main').dataset.screen === 'settings'")
        self.nav("Conta")
        self.wait_text("#session-user", info["company"])
        self.assertIn("bia", self.text("#session-user"))
        self.wait("the domains", "return document.querySelectorAll('#domain-choice option').length === 2")
        self.assertEqual(self.d.run("return document.querySelector('#domain-choice').value"), "vendas")

        # The tenant choice moves the session to the other company.
        self.click("#tenant-choice option[value='%s']" % info["other_company"])
        self.click("#switch-tenant")
        self.wait_text("#session-user", info["other_company"])
        self.click("#tenant-choice option[value='%s']" % info["company"])
        self.click("#switch-tenant")
        self.wait_text("#session-user", info["company"])

        # The session comes back when the page starts again, on the screen
        # last used.
        self.d.s("POST", "/refresh", {})
        self.wait_text("#session-user", info["company"])
        self.assertEqual(self.screen(), "signin")

        # Settings: the provider, its model list and its check.
        self.nav("Configurações")
        self.click("#provider-type option[value='anthropic_api']")
        self.type("#provider-key", "sk-ant-errada")
        self.click("#check-provider")
        result = self.wait("the failed check", "const e = document.querySelector('#provider-check-result');"
                                               "return e && e.dataset.ok === 'false' && e.textContent;")
        self.assertIn("API key invalida", result)
        self.assertTrue(self.d.run("return !!document.querySelector('#provider-check-result .hint button')"))
        self.type("#provider-key", info["api_key"])
        self.click("#check-provider")
        result = self.wait("the check", "const e = document.querySelector('#provider-check-result');"
                                        "return e && e.dataset.ok === 'true' && e.textContent;")
        self.assertIn("Anthropic API autenticada", result)
        # One model control: the loaded list is offered by the model field.
        self.click("#load-models")
        self.wait("the model list", "return !!document.querySelector(\"#provider-models option[value='claude-e2e']\")")
        self.assertEqual(self.d.run("return document.querySelector('#provider-model').getAttribute('list')"),
                         "provider-models")
        self.type("#provider-model", "claude-e2e")
        self.d.run("document.querySelector('#provider-model').blur()")
        # The key's keeping place, and the agents' paths under "Avançado".
        self.assertIn("chaveiro do sistema", self.text("#provider-key + .muted"))
        self.assertEqual(self.text("#advanced > summary"), "Avançado")
        self.assertTrue(self.d.run("return !!document.querySelector('#advanced #path-claude_code')"))
        # Kept in the page's settings file, without the key.
        stored = self.d.invoke("plugin:store|get", {"path": "settings.json", "key": "providerConfig"})
        self.assertEqual(stored["value"]["type"], "anthropic_api", stored)
        self.assertEqual(stored["value"]["model"], "claude-e2e", stored)
        self.assertNotIn("apiKey", stored["value"])
        for root, _, files in os.walk(os.path.join(self.tmp, "data")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(info["api_key"].encode(), f.read(), name)

        # The key went to the keyring when the field was left.
        self.assertEqual(self.d.invoke("provider_key_get", {"providerType": "anthropic_api"})["value"],
                         info["api_key"])

        # A chat turn in the chat screen, with the provider chosen in the
        # settings: the answer streams (the page shows partial texts before
        # the end), the tool call comes with the back end's title for it and
        # its preview, and the final text renders one bar chart and four KPI
        # cards as blocks.
        self.nav("Conversa")
        self.wait("the composer", "return !!document.querySelector('.composer textarea')")
        self.d.run("const seen = window.keloE2eSeen = [];"
                   "new MutationObserver(() => {"
                   "  const a = [...document.querySelectorAll('.msg.assistant')].pop();"
                   "  const t = a && a.dataset.state === 'streaming' ? a.textContent : '';"
                   "  if (t && !seen.includes(t)) seen.push(t);"
                   "}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});")

        def ask(question, answers):
            self.type(".composer textarea", question)
            self.click(".composer button.send")
            self.wait("answer %d done" % answers,
                      "const a = document.querySelectorAll('.msg.assistant');"
                      "return a.length === arguments[0] && a[a.length - 1].dataset.state === 'done';", answers,
                      limit=60)

        ask("Como foram as vendas?", 1)
        self.assertGreater(len(self.d.run("return window.keloE2eSeen")), 1)
        answer = ".msg.assistant:last-of-type"
        self.assertEqual(self.text(answer + " .tool .tool-name"), "Vendas por mês")  # the back end's title
        self.assertEqual(self.d.run("return document.querySelector(arguments[0]).dataset.state", answer + " .tool"), "ok")
        self.assertIn("2026", self.text(answer + " .tool"))
        self.assertTrue(self.text(answer + " .tool-preview"))
        self.wait("the bar chart's canvas",
                  "return !!document.querySelector(arguments[0] + \" figure[data-block='bar_chart'] canvas\")", answer)
        kpis = self.d.run("return [...document.querySelectorAll(arguments[0] + \" [data-block='kpi_card'] .kpi-title\")]"
                          ".map(e => e.textContent)", answer)
        self.assertEqual(kpis, ["Vendas", "Pedidos", "Ticket médio", "Margem"])
        self.assertNotIn("kelo-block", self.text(answer))
        # The words before the tool call stay, as a paragraph of their own
        # above it; the table's column alignment holds; the answer can be copied.
        self.assertEqual(self.d.run("return document.querySelector(arguments[0] + ' .answer').textContent.trim()",
                                    answer), "Vou consultar as vendas.")
        self.assertEqual(self.d.run("return getComputedStyle(document.querySelector(arguments[0] +"
                                    " ' td[align=right]')).textAlign", answer), "right")
        self.assertTrue(self.d.run("return !!document.querySelector(arguments[0] + ' .msg-copy')", answer))
        self.wait_text("#chat-announce", "O faturamento cresceu nos três meses.")

        # The conversation is in the chat's side list; rename, archive,
        # trash and restore; the filter finds it by its title.
        conv_id = self.wait("the chat's conversation in the list",
                            "const r = [...document.querySelectorAll('li.conv')]"
                            ".find(e => e.textContent.includes('Como foram as vendas?'));"
                            "return r && r.dataset.id;")
        row = "li.conv[data-id='%s']" % conv_id
        self.assertIn("2 mensagens", self.text(row))
        self.d.run("[...document.querySelectorAll(arguments[0] + ' button')].find(b => b.textContent === 'Renomear')"
                   ".click()", row)
        self.type(row + " .conv-rename input", "Faturamento 4º trimestre")
        self.click(row + " .conv-rename button[type=submit]")
        self.wait_text(row, "Faturamento 4º trimestre")

        def press(label):
            self.d.run("[...document.querySelectorAll(arguments[0] + ' .conv-actions button')]"
                       ".find(b => b.textContent === arguments[1]).click()", row, label)

        self.filter_list("trimestre")
        self.wait_text(row, "Faturamento 4º trimestre")
        self.filter_list("nada assim")
        self.wait("filtered out", "return !document.querySelector(arguments[0])", row)
        self.filter_list("")
        self.wait_text(row, "Faturamento 4º trimestre")

        # Delete asks first; Escape cancels it and the focus is back in the list.
        press("Excluir")
        self.wait("the delete question", "return document.activeElement &&"
                                         " document.activeElement.textContent === 'Excluir para sempre'")
        self.d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        self.wait("the question gone", "return !document.querySelector(arguments[0] + ' .conv-confirm')", row)
        self.wait("the focus back in the list", "return document.activeElement.closest(arguments[0]) !== null", row)
        self.assertIsNotNone(self.d.invoke("get_conversation", {"id": conv_id})["value"])

        press("Arquivar")
        self.wait("gone from the active list", "return !document.querySelector(arguments[0])", row)
        self.click("#tab-archived")
        self.wait_text(row, "Faturamento 4º trimestre")
        press("Mover para a lixeira")
        self.wait("gone from the archive", "return !document.querySelector(arguments[0])", row)
        self.click("#tab-trash")
        self.wait_text(row, "Faturamento 4º trimestre")
        press("Restaurar")
        self.wait("out of the trash", "return !document.querySelector(arguments[0])", row)
        self.click("#tab-archived")
        self.wait_text(row, "Faturamento 4º trimestre")
        press("Desarquivar")
        self.click("#tab-active")
        self.wait_text(row, "Faturamento 4º trimestre")

        # Opening it hands the conversation to the chat screen, which shows
        # it where it was and continues it.
        self.click(row + " .conv-open")
        self.wait("the chat screen", "return document.querySelector('main').dataset.screen === 'chat'")
        self.wait_text(".msg.user", "Como foram as vendas?")
        self.wait("the blocks again", "return document.querySelectorAll(\".msg.assistant [data-block='kpi_card']\")"
                                      ".length === 4")
        self.srv.ask({"rearm": True})
        ask("E em janeiro?", 2)
        # The page saves the conversation after it shows the answer done.
        def saved():
            c = self.d.invoke("get_conversation", {"id": conv_id})["value"]
            return c if len(c["messages"]) >= 4 else None
        again = wait_until("the second turn saved", saved, 30)
        self.assertEqual([m["content"] for m in again["messages"] if m["role"] == "user"],
                         ["Como foram as vendas?", "E em janeiro?"])
        self.assertEqual(len(again["messages"]), 4)
        self.assertEqual(again["name"], "Faturamento 4º trimestre")

        # A 30 MB answer streamed in 64 KB pieces: the window keeps answering
        # while it streams (a script and typing in the composer), the answer
        # draws its start with a note and the way to the rest, and the
        # stored conversation keeps every character.
        chars = self.srv.ask({"huge": 30 * 1024 * 1024})["chars"]
        self.d.run("window.keloFrames = {max: 0, n: 0}; let last = performance.now();"
                   "const tick = (t) => { const f = window.keloFrames; f.max = Math.max(f.max, t - last);"
                   "  f.n++; last = t; if (!f.stop) requestAnimationFrame(tick); };"
                   "requestAnimationFrame(tick);")
        # A command every 200 ms, as clicks send them, for the whole turn and
        # its save: the longest wait for its answer.
        self.d.run("const p = window.keloProbe = {worst: 0, n: 0};"
                   "(async () => { while (!p.stop) { const t = performance.now();"
                   "  await window.kelo.invoke('ping');"
                   "  p.worst = Math.max(p.worst, performance.now() - t); p.n++;"
                   "  await new Promise((r) => setTimeout(r, 200)); } })();")
        self.type(".composer textarea", "Liste todos os pedidos")
        self.click(".composer button.send")
        self.wait("the huge answer streaming",
                  "const a = [...document.querySelectorAll('.msg.assistant')].pop();"
                  "return a.dataset.state === 'streaming' && a.textContent.length > 1000", limit=120)
        self.type(".composer textarea", "digitado durante")
        self.assertEqual(self.d.run("return document.querySelector('.composer textarea').value"), "digitado durante")
        self.wait("the huge answer done",
                  "const a = document.querySelectorAll('.msg.assistant');"
                  "return a.length === 3 && a[2].dataset.state === 'done';", limit=240)
        # The page saves the conversation after the answer (the list says
        # when: its count of messages).
        wait_until("the huge answer's turn saved", lambda: self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.kelo.invoke('list_conversations', {archived: false}).then("
            "  l => done((l.find(c => c.id === arguments[0]) || {}).message_count === 6),"
            "  e => done(false));", conv_id), 120, step=0.5)
        # Typed after the save, the question field still answers.
        self.type(".composer textarea", "digitado depois")
        self.assertEqual(self.d.run("return document.querySelector('.composer textarea').value"), "digitado depois")
        frames = self.d.run("window.keloFrames.stop = true; return window.keloFrames")
        probe = self.d.run("window.keloProbe.stop = true; return window.keloProbe")
        print("huge answer: %d frames, longest %.0f ms; %d commands, the slowest answered in %.0f ms"
              % (frames["n"], frames["max"], probe["n"], probe["worst"]), file=sys.stderr)
        # The window kept answering throughout: no command waited 10 s (a
        # window held by the answer kept them waiting for half a minute).
        self.assertGreater(probe["n"], 10)
        self.assertLess(probe["worst"], 10000, "a command waited %.0f ms for its answer" % probe["worst"])
        # The stored conversation holds every character of it.
        stored = self.d.run_async("const done = arguments[arguments.length - 1];"
                                  "window.kelo.invoke('get_conversation', {id: arguments[0]})"
                                  ".then(c => done(c.messages.map(m => m.content.length)), e => done(String(e)));",
                                  conv_id)
        self.assertEqual(stored[-1], chars)
        self.assertEqual(len(stored), 6)
        huge = ".msg.assistant:last-of-type"
        drawn = self.d.run("return document.querySelector(arguments[0] + ' .answer').textContent.length", huge)
        self.assertLess(drawn, 101000)
        note = self.text(huge + " .answer-more")
        self.assertIn("de %s caracteres" % format(chars, ",").replace(",", "."), note)
        self.click(huge + " .answer-more-show")
        self.wait("more of the huge answer",
                  "return document.querySelector(arguments[0] + ' .answer').textContent.length > arguments[1]",
                  huge, drawn)

        # The layout holds at the window's minimum size and at the two usual
        # laptop sizes: no pane's content is wider than the pane (the chat
        # with its answer and the conversations' list, the settings).
        for width, height in ((900, 600), (1024, 640), (1280, 800)):
            self.d.s("POST", "/window/rect", {"width": width, "height": height})
            for label in ("Conversa", "Configurações"):
                self.nav(label)
                if label == "Conversa":
                    # The conversation shows its end, its blocks drawn.
                    self.wait("the chat at the end of its answer at %dx%d" % (width, height),
                              "const l = document.querySelector('.messages');"
                              "return l.scrollHeight - l.scrollTop - l.clientHeight < 2")
                self.d.run("document.querySelectorAll('details').forEach(d => d.open = true)")
                self.assertEqual(self.too_wide(), [], "%s at %dx%d" % (label, width, height))
                shots = os.environ.get("KELO_E2E_SHOTS")  # a folder for the pictures, to look at them
                if shots:
                    with open(os.path.join(shots, "%s-%dx%d.png" % (label, width, height)), "wb") as f:
                        f.write(base64.b64decode(self.d.screenshot()))

        # Signing out asks first; the user name stays in the form.
        self.nav("Conta")
        self.click("#signout")
        self.wait("the question", "return document.activeElement && document.activeElement.id === 'signout-confirm'")
        self.click("#signout-confirm")
        self.wait("the sign-in form again", "return !!document.querySelector('#login')")
        self.assertIsNone(self.d.invoke("check_auth")["value"])
        self.wait("the user name kept", "return document.querySelector('#login-user').value === arguments[0]",
                  info["user"])


if __name__ == "__main__":
    APP, SERVICES = keyring_test_args()
    unittest.main(argv=[sys.argv[0], "-v"])
