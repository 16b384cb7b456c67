#!/usr/bin/env python3
"""Fails on an #include that goes against the layer order.

The layers and their dependencies are read from src/CMakeLists.txt (the
kelo_add_layer and kelo_add_gtk_layer lines) and src/assets/CMakeLists.txt,
so a new layer there is known here at once. A file under src/<dir>/ may
include "<other>/..." only when the library of <dir> depends, directly or
through others, on the library of <other>. On top of that:
  - the model does no I/O: no platform/ or net/ headers and no I/O headers of
    the system;
  - the framework and the network layer know no subsystem;
  - the subsystems beside one another stay apart (INTENT below): a link line
    added for one include does not make every include between them legal;
  - commands/ includes only what ALLOWED_INCLUDES lists.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

SUBSYSTEMS = {"api", "session", "providers", "chat", "agents", "signin", "mail", "mail_ai", "calendar", "commands", "app"}
NO_SUBSYSTEM = {"framework", "net"}
# Headers that do I/O: files, sockets, processes, terminals.
IO_HEADERS = re.compile(
    r"^(fstream|iostream|cstdio|stdio\.h|filesystem|fcntl\.h|unistd\.h|poll\.h|dirent\.h|netdb\.h|"
    r"sys/.*|arpa/.*|netinet/.*|curl/.*|gio/.*|glib.*|libsecret/.*|openssl/.*)$")
NO_IO = {"model"}
FORBIDDEN_DIRS = {"model": {"platform", "net"}}

# What each folder may not include even where the links would let it, and the
# only headers it may include of a folder it reaches for one job alone.
FORBIDDEN_INCLUDES = {
    "mail": {"chat": "mail knows neither chat nor calendar", "calendar": "mail knows neither chat nor calendar"},
    "chat": {"mail": "chat knows neither mail nor calendar", "calendar": "chat knows neither mail nor calendar"},
}
# The only folders a folder may include, and the only headers of others:
# a command handler reads its arguments, calls a subsystem and shapes the
# answer, so commands/ sees the subsystems, the model, the records, the core
# and the App handle with what it hands out.
ALLOWED_INCLUDES = {
    "commands": ({"api", "session", "providers", "chat", "agents", "signin", "mail", "mail_ai", "calendar", "model",
                  "json", "core"},
                 {"framework/app.h", "framework/app_opener.h", "framework/context.h", "framework/dialogs.h",
                  "framework/updater.h"}),
}
ONLY_HEADERS = {
    # The calendar's connection through a mail account: the account store and
    # the account's secrets, nothing else of mail.
    ("calendar", "mail"): {"mail/accounts/account_store.h", "mail/accounts/account_secrets.h"},
}

LAYER = re.compile(r"^\s*kelo_add(?:_gtk)?_layer\(\s*(\w+)\s+src/(\w+)((?:\s+[\w:]+)*)\s*\)", re.M)
LIBRARY = re.compile(r"^\s*add_library\(\s*(kelo_\w+)", re.M)
LINKS = re.compile(r"^\s*target_link_libraries\(\s*(kelo_\w+)\s+(?:PUBLIC|PRIVATE|INTERFACE)?((?:\s+[\w:]+)*)\s*\)",
                   re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def read_layers():
    deps = {}   # library -> its own libraries it links
    dirs = {}   # src folder -> libraries built from it
    text = (SRC / "CMakeLists.txt").read_text()
    for name, folder, rest in LAYER.findall(text):
        deps[name] = {d for d in rest.split() if d.startswith("kelo_")}
        dirs.setdefault(folder, set()).add(name)
    for cm in SRC.glob("*/CMakeLists.txt"):
        sub = cm.read_text()
        for name in LIBRARY.findall(sub):
            deps.setdefault(name, set())
            dirs.setdefault(cm.parent.name, set()).add(name)
        for name, rest in LINKS.findall(sub):
            deps.setdefault(name, set()).update(d for d in rest.split() if d.startswith("kelo_"))
    if not dirs:
        sys.exit("check_layers: no layers found in src/CMakeLists.txt")
    return deps, dirs


def closure(lib, deps, seen=None):
    seen = set() if seen is None else seen
    for d in deps.get(lib, ()):
        if d not in seen:
            seen.add(d)
            closure(d, deps, seen)
    return seen


def main():
    deps, dirs = read_layers()
    reach = {}
    for folder, libs in dirs.items():
        r = set(libs)
        for lib in libs:
            r |= closure(lib, deps)
        reach[folder] = r
    faults = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c") or not path.is_file():
            continue
        rel = path.relative_to(SRC)
        if len(rel.parts) < 2:
            continue
        folder = rel.parts[0]
        if folder not in dirs:
            faults.append(f"src/{rel}: folder {folder}/ is no layer of src/CMakeLists.txt")
            continue
        text = path.read_text(errors="replace")
        for m in INCLUDE.finditer(text):
            kind, target = m.groups()
            line = text.count("\n", 0, m.start()) + 1
            where = f"src/{rel}:{line}"
            if kind == "<":
                if folder in NO_IO and IO_HEADERS.match(target):
                    faults.append(f"{where}: {folder} does no I/O, yet includes <{target}>")
                continue
            other = target.split("/")[0]
            if "/" not in target or other == folder or other not in dirs:
                continue
            allowed = ONLY_HEADERS.get((folder, other))
            allow_list = ALLOWED_INCLUDES.get(folder)
            if allow_list and other not in allow_list[0] and target not in allow_list[1]:
                faults.append(f"{where}: {folder} includes only {', '.join(sorted(allow_list[0]))} and "
                              f"{', '.join(sorted(allow_list[1]))}, yet includes \"{target}\"")
            elif other in FORBIDDEN_INCLUDES.get(folder, {}):
                faults.append(f"{where}: {FORBIDDEN_INCLUDES[folder][other]}, yet includes \"{target}\"")
            elif allowed is not None and target not in allowed:
                faults.append(f"{where}: {folder} includes of {other} only {', '.join(sorted(allowed))}, "
                              f"yet includes \"{target}\"")
            elif other in FORBIDDEN_DIRS.get(folder, ()):
                faults.append(f"{where}: {folder} does no I/O, yet includes \"{target}\"")
            elif folder in NO_SUBSYSTEM and other in SUBSYSTEMS:
                faults.append(f"{where}: {folder} knows no subsystem, yet includes \"{target}\"")
            elif not (dirs[other] & reach[folder]):
                faults.append(f"{where}: {folder} does not depend on {other} (src/CMakeLists.txt), "
                              f"yet includes \"{target}\"")
    for f in faults:
        print(f)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
