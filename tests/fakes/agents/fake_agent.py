#!/usr/bin/env python3
"""A stand-in for the command-line agents in tests.

Called through the small wrappers beside it (claude, codex, gemini, copilot,
agy) with the agent's name first. It appends what it received (argv,
environment, working folder, standard input) as one JSON line to the file
named by KELO_FAKE_RECORD, then answers in the agent's output form.
KELO_FAKE_MODE picks the answer: ok (default), fail, auth, empty, garbage,
hang (starts a child of its own, records both process ids as "pid" and
"child_pid", then sleeps), unsupported_model (Codex refuses the model),
slow_stdin (reads nothing and prints 2 MiB on
both streams first), tools (Claude: a tool call and its result), long_line
(Claude: a 17 MiB line before its answer).
KELO_FAKE_REPLY is the text.
"""
import json
import os
import subprocess
import sys
import time

name = sys.argv[1]
args = sys.argv[2:]
mode = os.environ.get("KELO_FAKE_MODE", "ok")
reply = os.environ.get("KELO_FAKE_REPLY", "resposta do agente")


def out(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def line(obj):
    out(json.dumps(obj, ensure_ascii=False) + "\n")


def arg_after(flag):
    return args[args.index(flag) + 1] if flag in args and args.index(flag) + 1 < len(args) else None


if mode == "slow_stdin":
    big = "x" * (2 << 20)
    sys.stdout.write(big)
    sys.stderr.write(big)
    sys.stdout.flush()
    sys.stderr.flush()

stdin = sys.stdin.buffer.read().decode("utf-8", "replace") if not sys.stdin.isatty() else ""
files = {}
for flag in ("--mcp-config", "--policy"):
    path = arg_after(flag)
    if path and os.path.isfile(path):
        files[flag] = {"text": open(path, encoding="utf-8").read(), "mode": oct(os.stat(path).st_mode & 0o777)}
settings = os.environ.get("GEMINI_CLI_SYSTEM_SETTINGS_PATH")
if settings and os.path.isfile(settings):
    files["system-settings"] = {"text": open(settings, encoding="utf-8").read()}
entry = {"name": name, "argv": args, "env": dict(os.environ), "cwd": os.getcwd(), "stdin": stdin, "files": files,
         "pid": os.getpid()}
if mode == "hang":
    entry["child_pid"] = subprocess.Popen(["sleep", "300"]).pid
record = os.environ.get("KELO_FAKE_RECORD")
if record:
    with open(record, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")

if mode == "hang":
    time.sleep(300)

if args[:1] == ["--version"]:
    if mode == "fail":
        sys.stderr.write("  versão quebrada  \n")
        sys.exit(2)
    out(f"{name} 1.2.3\n")
    sys.exit(0)

if name == "codex" and args[:2] == ["debug", "models"]:
    if mode == "fail":
        sys.stderr.write("not signed in\n")
        sys.exit(1)
    line({"models": [{"slug": "gpt-5", "display_name": "GPT-5", "visibility": "list"},
                     {"slug": "hidden", "visibility": "hide"}, {"slug": "o4", "visibility": "list"}]})
    sys.exit(0)

if name == "agy" and args[:1] == ["models"]:
    out("gemini-3-pro\tGemini 3 Pro\nflash\t  \n\n")
    sys.exit(0)

if name == "agy" and args[:2] == ["mcp", "add"]:
    if mode == "fail":
        sys.stderr.write("registro recusado\n")
        sys.exit(3)
    home = os.environ["HOME"]
    path = os.path.join(home, ".gemini/config/mcp_config.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    doc = {}
    if os.path.exists(path):
        doc = json.load(open(path))
    sep = args.index("--")
    doc.setdefault("mcpServers", {})[args[4]] = {"command": args[sep + 1], "args": args[sep + 2:]}
    json.dump(doc, open(path, "w"))
    sys.exit(0)

if mode == "fail":
    if name == "gemini":
        sys.stderr.write('Loaded cached credentials.\n[ERROR] {"error": {"message": "quota exceeded"}}\n')
    else:
        sys.stderr.write("algo deu errado\n")
    sys.exit(1)

if mode == "unsupported_model":
    sys.stderr.write("ERROR: The model is not supported when using Codex with a ChatGPT account.\n")
    sys.exit(1)

if mode == "auth":
    if name == "gemini":
        sys.stderr.write("Please set an Auth method in your settings\n")
        sys.exit(41)
    if name == "agy":
        sys.stderr.write("Authentication required\n")
        sys.exit(1)
    sys.stderr.write("not logged in\n")
    sys.exit(1)

if mode == "garbage":
    out("isto não é json\n")
    sys.exit(0)

text = "" if mode == "empty" else reply

if name == "claude":
    if arg_after("--output-format") == "json":
        line({"type": "result", "result": text, "is_error": False})
        sys.exit(0)
    line({"type": "system", "subtype": "init", "session_id": "sess-1"})
    if mode == "long_line":
        out("x" * (17 << 20) + "\n")
    if mode == "tools":
        line({"type": "assistant", "message": {"usage": {"input_tokens": 7, "output_tokens": 1},
              "content": [{"type": "tool_use", "id": "t1", "name": "finance_dre", "input": {"ano": 2025}}]}})
        line({"type": "user", "message": {"content": [
            {"type": "tool_result", "tool_use_id": "t1", "content": [{"type": "text", "text": "lucro"}]}]}})
    half = len(text) // 2
    line({"type": "assistant", "message": {"usage": {"input_tokens": 10, "output_tokens": 5},
          "content": [{"type": "text", "text": text[:half]}]}})
    line({"type": "result", "result": text})
    sys.exit(0)

if name == "codex":
    outfile = arg_after("-o")
    if outfile and text:
        open(outfile, "w", encoding="utf-8").write("\n" + text + "\n")
    out("log do codex\n")
    sys.exit(0)

if name == "gemini":
    line({"response": "  " + text + "  "} if text else {"response": "  "})
    sys.exit(0)

if name == "agy":
    line({"event": "start"})
    status = "SUCCESS" if mode != "agy_error" else "ERROR"
    line({"event": "result", "result": {"status": status, "response": text, "error": "falhou",
                                         "conversation_id": "0123456789abcdef0123456789abcdef0123"}})
    sys.exit(0)

# copilot
out(text + "\n")
