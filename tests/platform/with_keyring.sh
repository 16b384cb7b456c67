#!/usr/bin/env bash
# Runs the tests of a test binary that need a session bus of their own: its
# own dbus-daemon (dbus-run-session, without on-demand services, so nothing
# starts behind the tests' back) and, for the Secret Service tests, a
# gnome-keyring-daemon unlocked with a throw-away password. All their files
# live in a temporary HOME.
#
#   with_keyring.sh <test_platform binary>
#   with_keyring.sh --run <command> [arguments...]
#
# First the tests that expect no Secret Service (and the desktop tests that
# bring their own fake services) run on the bare bus, then the keyring starts
# and the tests against it run. With --run the keyring starts first, then the
# command runs (with the display kept, for the window's tests). Exits 77
# (skipped) when the tools are missing.
set -euo pipefail

# Starts gnome-keyring-daemon, stopped when the script ends, and waits for it
# on the bus.
start_keyring() {
  printf '%s' 'throw-away-test-password' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$KELO_KEYRING_TMP/keyring.log" 2>&1 &
  keyring_pid=$!
  trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 300); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  echo "with_keyring: gnome-keyring-daemon did not register on the bus within 30 s" >&2
  cat "$KELO_KEYRING_TMP/keyring.log" >&2 || true
  return 1
}

if [ "${1:-}" = "--inside" ]; then
  shift
  bin=$1
  KELO_KEYRING_TEST=absent "$bin" --gtest_filter='SecretServiceAbsent.*:DesktopBus.*'
  start_keyring
  KELO_KEYRING_TEST=1 "$bin" --gtest_filter='SecretService.*'
  exit $?
fi
if [ "${1:-}" = "--inside-run" ]; then
  shift
  start_keyring
  "$@"
  exit $?
fi

inside=--inside
if [ "${1:-}" = "--run" ]; then
  inside=--inside-run
  shift
fi
bin=${1:?usage: with_keyring.sh <test binary> | --run <command> [arguments...]}
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_keyring: $tool is not installed; the Secret Service tests are skipped (scripts/bootstrap installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/run"
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run" KELO_KEYRING_TMP="$tmp" KELO_PRIVATE_BUS=1
unset WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
if [ "$inside" = --inside ]; then
  unset DISPLAY
fi
# dbus-daemon warns that it cannot raise its descriptor limit; harmless here.
dbus-run-session --config-file="$tmp/bus.conf" -- "$0" "$inside" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
