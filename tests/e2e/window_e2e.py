#!/usr/bin/env python3
"""End-to-end test of the real application window, driven over WebDriver.

Starts WebKitWebDriver, which starts the application with --automation, and
checks the window, the embedded start page, the command channel, events,
the access list and the content-security policy.

usage: window_e2e.py <path-to-kelo-client> [screenshot.png]
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from waits import wait_until  # noqa: E402

APP = None
SHOT = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def keyring_test_args():
    """The app and its services helper of a window test that needs the
    keyring and the session bus; exits saying how to run it without them."""
    if "KELO_KEYRING_TMP" not in os.environ:
        sys.exit("run it through tests/platform/with_keyring.sh --run (the keyring and the bus)")
    return os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


class Driver:
    def __init__(self, app, env, launcher=()):
        """`launcher`: a command that runs WebKitWebDriver (its arguments
        after it), such as with_keyring.sh --run for a keyring of its own;
        then the driver and all it started are one process group."""
        self.port = free_port()
        self.group = bool(launcher)
        self.proc = subprocess.Popen(list(launcher) + ["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=self.group)
        self.base = "http://127.0.0.1:%d" % self.port
        wait_until("WebKitWebDriver's /status", lambda: self.req("GET", "/status", timeout=5) or True, 20,
                   retry=(OSError, RuntimeError))
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        self.session = self.req("POST", "/session", caps, timeout=120)["sessionId"]

    def wait_for_start_page(self, limit=60):
        """Until the start page has loaded and its first ping was answered;
        fails after `limit` seconds."""
        wait_until("the start page loaded and its first ping answered", lambda: self.run(
            "const p = document.getElementById('ping');"
            "return document.readyState === 'complete' && (p ? p.dataset.state : '') !== 'waiting';"), limit)

    def req(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        r = urllib.request.Request(self.base + path, data=data, method=method,
                                   headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(r, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def s(self, method, path, body=None):
        return self.req(method, "/session/%s%s" % (self.session, path), body)

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def run(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    # A 1-pixel mark in the view's bottom-left corner whose colour, never
    # more than 1/250 opaque, changes at every animation frame for at most
    # 30 s or until removed.
    REPAINT_MARK = (
        "const m = document.createElement('div'); m.id = '__e2e_repaint';"
        "m.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;pointer-events:none;"
        "z-index:2147483647'; document.documentElement.appendChild(m);"
        "let on = false; const t0 = performance.now(); const step = () => {"
        "  on = !on; m.style.backgroundColor = on ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0)';"
        "  if (m.isConnected && performance.now() - t0 < 30000) requestAnimationFrame(step); else m.remove(); };"
        "requestAnimationFrame(step);")

    def screenshot(self, element=None):
        """A PNG (base64) of the view, or of an element given by its WebDriver
        reference. WebKit takes it from the next frame it paints, and a web
        view without accelerated compositing (the machines without a GPU)
        paints only when the page changed: on a page at rest the picture
        would wait until something changes. A mark no picture shows keeps
        the view painting while the picture is taken."""
        self.run(self.REPAINT_MARK)
        try:
            return self.s("GET", "/element/%s/screenshot" % element if element else "/screenshot")
        finally:
            self.run("const m = document.getElementById('__e2e_repaint'); if (m) m.remove();")

    def invoke(self, cmd, args=None):
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.kelo.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: true, value: v}), e => done({ok: false, error: String(e)}));",
            cmd, args or {})

    def close(self):
        try:
            self.req("DELETE", "/session/%s" % self.session, timeout=20)
        except Exception:
            pass
        if self.group:
            os.killpg(self.proc.pid, signal.SIGTERM)
        else:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            if self.group:
                os.killpg(self.proc.pid, signal.SIGKILL)
            else:
                self.proc.kill()


class PageSteps:
    """Steps on the page of the test's window (self.d) that the screen tests
    share: an element's text, and waiting for a script or a text."""

    wait_limit = 30  # seconds

    def text(self, css):
        return self.d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def wait(self, what, script, *args, limit=None, retry=()):
        """`retry`: the kinds of error of a script that count as "not yet",
        such as RuntimeError while the page is being reloaded."""
        def shown():
            focus = self.d.run("const e = document.activeElement; return e ? e.outerHTML.slice(0, 200) : null;")
            return "page: %s; focus: %s" % (self.text("main"), focus)
        return wait_until(what, lambda: self.d.run(script, *args), self.wait_limit if limit is None else limit,
                          retry=retry, detail=shown)

    def wait_text(self, css, part, limit=None):
        return self.wait("%r in %s" % (part, css),
                         "const e = document.querySelector(arguments[0]);"
                         "return e && e.textContent.includes(arguments[1]) ? e.textContent : null;", css, part,
                         limit=limit)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kelo-e2e-")
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(cls.tmp, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(cls.tmp, "config")
        env["XDG_CACHE_HOME"] = os.path.join(cls.tmp, "cache")
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        cls.d = Driver(APP, env)
        cls.d.wait_for_start_page()

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_start_page_shows_product_and_ping(self):
        self.assertEqual(self.d.s("GET", "/url"), "kelo://app/index.html")
        self.assertEqual(self.d.s("GET", "/title"), "Kelo Client")
        ping = self.d.invoke("ping")
        self.assertTrue(ping["ok"], ping)
        self.assertTrue(ping["value"].startswith("Bridge OK — "))
        # The page shows the health check only when it fails.
        self.assertEqual(self.d.run("return document.getElementById('ping').dataset.state"), "ok")
        self.assertEqual(self.d.run("return document.getElementById('ping').textContent"), "")
        self.assertEqual(self.d.run("return document.getElementById('product').textContent"), "Kelo Client")
        if SHOT:
            png = self.d.screenshot()
            with open(SHOT, "wb") as f:
                f.write(base64.b64decode(png))

    def test_events_reach_listeners(self):
        got = self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.kelo.listen('spike_event', e => done(e)).then("
            "() => window.kelo.invoke('spike_emit'), e => done({error: String(e)}));")
        self.assertEqual(got, {"event": "spike_event", "payload": "Bridge OK — evento recebido via listen()"})
        # After unlisten the handler no longer runs: a handler listening
        # after it is called in turn after it for every event, so when that
        # one is called the first would have been.
        got = self.d.run_async(
            "const done = arguments[arguments.length - 1]; let n = 0;"
            "window.kelo.listen('spike_event', () => n++).then(un => un()).then("
            "() => window.kelo.invoke('spike_emit')).then("
            "() => window.kelo.listen('spike_event', () => done(n))).then("
            "() => window.kelo.invoke('spike_emit'));")
        self.assertEqual(got, 0)

    def test_framework_commands_and_acl(self):
        self.assertEqual(self.d.invoke("plugin:app|version"), {"ok": True, "value": "0.3.87"})
        self.assertEqual(self.d.invoke("plugin:app|name"), {"ok": True, "value": "Kelo Client"})
        for name in ["plugin:window|close", "plugin:webview|set_webview_zoom", "plugin:opener|open_path",
                     "plugin:fs|read_text_file"]:
            self.assertEqual(self.d.invoke(name), {"ok": False, "error": "Command %s not allowed by ACL" % name})
        r = self.d.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        self.assertFalse(r["ok"])
        self.assertEqual(self.d.invoke("toggle_devtools"), {"ok": True, "value": None})
        r = self.d.invoke("nao_existe")
        self.assertEqual(r, {"ok": False, "error": "Comando nao_existe não encontrado"})
        r = self.d.invoke("get_api_url", {"extra": 1})
        self.assertTrue(r["ok"], r)
        self.assertTrue(r["value"].startswith("https://"), r)
        r = self.d.invoke("mail_list_folders", {})
        self.assertEqual(r, {"ok": False, "error": "argumento inválido `accountId` no comando `mail_list_folders`: "
                                                  "a chave `accountId` está ausente"})

    def test_store_plugin_round_trip(self):
        self.assertTrue(self.d.invoke("plugin:store|set", {"path": "e2e.json", "key": "k", "value": [1, "dois"]})["ok"])
        self.assertEqual(self.d.invoke("plugin:store|get", {"path": "e2e.json", "key": "k"}),
                         {"ok": True, "value": [1, "dois"]})
        r = self.d.invoke("plugin:store|load", {"path": "../fora.json"})
        self.assertFalse(r["ok"])

    def test_content_security_policy(self):
        # An inline script without a matching hash does not run (one that
        # may run runs as it is inserted); eval is refused.
        ran = self.d.run(
            "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
            "document.head.appendChild(s); return window.__inline === 1;")
        self.assertFalse(ran)
        evaluated = self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "const s = document.createElement('script'); s.src = 'data:text/javascript,window.__data=1';"
            "s.onerror = () => done(false); s.onload = () => done(window.__data === 1);"
            "document.head.appendChild(s);")
        self.assertFalse(evaluated)
        # The page reaches no network host: only its own origin.
        server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
        threading.Thread(target=server.handle_request, daemon=True).start()
        try:
            fetched = self.d.run_async(
                "const done = arguments[arguments.length - 1];"
                "fetch(arguments[0]).then(() => done('fetched'), () => done('refused'));",
                "http://127.0.0.1:%d/" % server.server_port)
        finally:
            server.server_close()
        self.assertEqual(fetched, "refused")
        own = self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "fetch('/assets/app.css').then(r => done(r.headers.get('content-type')), e => done(String(e)));")
        self.assertEqual(own, "text/css")

    def test_navigation_stays_in_app(self):
        self.d.run("const a = document.createElement('a'); a.href = 'file:///etc/hostname'; a.id = 'xlink';"
                   "a.textContent = 'x'; document.body.appendChild(a);")
        el = self.d.s("POST", "/element", {"using": "css selector", "value": "#xlink"})
        ref = list(el.values())[0]
        self.d.s("POST", "/element/%s/click" % ref, {})
        # The window decides on the click's navigation before it takes a
        # command the page sends after the click (both come over the web
        # process's one channel), and the view's address is a navigation's
        # own from its start: by the command's answer it would show.
        self.assertTrue(self.d.invoke("ping")["ok"])
        self.assertEqual(self.d.s("GET", "/url"), "kelo://app/index.html")

    def test_bytes_cross_as_bytes(self):
        # A loopback back end: serves one file and keeps what is uploaded.
        data = os.urandom(3 * 1024 * 1024 + 77)
        got = []

        class Backend(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def answer(self, code, body, kind="application/octet-stream"):
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.answer(200, data) if self.path == "/files/big.bin" else self.answer(404, b"nada")

            def do_POST(self):
                got.append(self.rfile.read(int(self.headers["Content-Length"])))
                self.answer(201, b'{"file_id":"65f0a1b2c3d4e5f6a7b8c9d0"}', "application/json")

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Backend)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        old = self.d.invoke("get_api_url")["value"]
        try:
            self.assertTrue(self.d.invoke("set_api_url", {"url": "http://127.0.0.1:%d" % server.server_port})["ok"])
            r = self.d.run_async(
                "const done = arguments[arguments.length - 1];"
                "(async () => {"
                "  const b = await window.kelo.invoke('fetch_file_bytes', {url: '/files/big.bin'});"
                "  const d = await crypto.subtle.digest('SHA-256', b);"
                "  const hex = Array.from(new Uint8Array(d), x => x.toString(16).padStart(2, '0')).join('');"
                "  const up = await window.kelo.invoke('upload_file_to_collection',"
                "      {collection: 'docs', filename: 'big.bin', bytes: b});"
                "  const ab = await window.kelo.invoke('upload_file_to_collection',"
                "      {collection: 'docs', filename: 'ab.bin', bytes: new Uint8Array([1, 2, 3]).buffer});"
                "  const arr = await window.kelo.invoke('upload_file_to_collection',"
                "      {collection: 'docs', filename: 'arr.bin', bytes: [4, 5, 255]});"
                "  return {typed: b instanceof Uint8Array, size: b.length, hex, up, ab, arr};"
                "})().then(done, e => done({error: String(e)}));")
        finally:
            self.d.invoke("set_api_url", {"url": old})
            server.shutdown()
            server.server_close()
        self.assertNotIn("error", r, r)
        self.assertTrue(r["typed"], r)
        self.assertEqual(r["size"], len(data))
        self.assertEqual(r["hex"], hashlib.sha256(data).hexdigest())
        for k in ("up", "ab", "arr"):
            self.assertEqual(r[k], {"file_id": "65f0a1b2c3d4e5f6a7b8c9d0"})
        self.assertEqual(len(got), 3)
        self.assertIn(data, got[0])
        self.assertIn(b"filename=\"ab.bin\"", got[1])
        self.assertIn(b"\r\n\r\n\x01\x02\x03\r\n", got[1])
        self.assertIn(b"\r\n\r\n\x04\x05\xff\r\n", got[2])

    def test_oversized_call_is_refused(self):
        # Large arguments travel as an upload in pieces; past what one upload
        # may carry the page refuses the call before sending it.
        r = self.d.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.kelo.invoke('ping', {x: 'a'.repeat(257 * 1024 * 1024)}).then(v => done({value: v}),"
            " e => done({error: String(e)}));")
        self.assertIn("o limite de um envio é 256 MiB", r.get("error", ""), r)

    def test_window_size_limits(self):
        rect = self.d.s("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (1280, 800))
        rect = self.d.s("POST", "/window/rect", {"width": 400, "height": 300})
        self.assertGreaterEqual(rect["width"], 900)
        self.assertGreaterEqual(rect["height"], 600)


if __name__ == "__main__":
    APP = os.path.abspath(sys.argv[1])
    SHOT = sys.argv[2] if len(sys.argv) > 2 else None
    unittest.main(argv=[sys.argv[0], "-v"])
