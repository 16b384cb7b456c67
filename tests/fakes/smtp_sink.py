#!/usr/bin/python3
"""A loopback SMTP sink for tests (aiosmtpd): implicit TLS, STARTTLS or plain,
PLAIN/LOGIN and XOAUTH2 logins, and scripted failures. Every accepted message
is written as JSON ({"from", "to", "data"}) into --mail-dir. The port it
listens on is written to --port-file once it accepts connections; it runs
until its standard input closes."""
import argparse
import asyncio
import base64
import json
import os
import socket
import ssl
import sys
import uuid

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

p = argparse.ArgumentParser()
p.add_argument("--mode", choices=["tls", "starttls", "plain"], required=True)
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--port-file", required=True)
p.add_argument("--mail-dir", required=True)
p.add_argument("--user", default="ana")
p.add_argument("--password", default="segredo")
p.add_argument("--token", default="token-bom")
p.add_argument("--reject-rcpt", action="append", default=[])  # answered 550
p.add_argument("--starttls-454", action="store_true")  # STARTTLS answered 454
p.add_argument("--slow-data", type=float, default=0)  # seconds before answering DATA
args = p.parse_args()


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
    else:
        ok = auth_data == ("xoauth2", args.user, args.token)
    return AuthResult(success=ok, handled=False)


class Sink(SMTP):
    async def auth_XOAUTH2(self, server, words):
        try:
            if len(words) > 1:
                raw = base64.b64decode(words[1])
            else:  # no initial response: ask for it (the answer comes back decoded)
                raw = await self.challenge_auth("", encode_to_b64=False)
                if raw is None:
                    return AuthResult(success=False, handled=False)
            parts = raw.decode().split("\x01")
            user = parts[0][len("user="):]
            token = parts[1][len("auth=Bearer "):]
        except Exception:
            return AuthResult(success=False, handled=False)
        return authenticator(self, self.session, self.envelope, "XOAUTH2", ("xoauth2", user, token))

    async def smtp_STARTTLS(self, arg):
        if args.starttls_454:
            await self.push("454 4.7.0 TLS not available due to temporary reason")
            return
        await super().smtp_STARTTLS(arg)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in args.reject_rcpt:
            return "550 5.1.1 <%s>: usuario desconhecido" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if args.slow_data:
            await asyncio.sleep(args.slow_data)
        record = {"from": envelope.mail_from, "to": envelope.rcpt_tos,
                  "data": envelope.original_content.decode("utf-8", "replace")}
        path = os.path.join(args.mail_dir, uuid.uuid4().hex + ".json")
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 2.0.0 Mensagem aceita"


context = None
if args.mode != "plain":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)


class SinkController(Controller):
    def factory(self):
        return Sink(self.handler, **self.SMTP_kwargs)


s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
# Under implicit TLS the server does not see the session as secured, so it
# must not wait for STARTTLS before it offers AUTH.
smtp_kwargs = dict(authenticator=authenticator, auth_require_tls=args.mode == "starttls", auth_exclude_mechanism=[])
if args.mode == "starttls":
    smtp_kwargs.update(tls_context=context, require_starttls=True)
controller = SinkController(Handler(), hostname="127.0.0.1", port=port,
                            ssl_context=context if args.mode == "tls" else None,
                            server_hostname="localhost", **smtp_kwargs)
controller.start()
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(args.port_file + ".tmp", args.port_file)
sys.stdin.read()
controller.stop()
