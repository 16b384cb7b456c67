#!/usr/bin/env bash
# The demo inside a throw-away session (run by scripts/demo under
# tests/platform/with_keyring.sh --run, which gives it HOME, the XDG folders
# and a gnome-keyring on a session bus of its own, all in one temporary
# folder removed when it ends): starts the demo services, which write the
# application's starting state, then the application wired to them. When
# the window closes (or on Ctrl+C) the services stop and their folders go.
#
#   run_demo.sh <kelo-client> <demo_services>
set -euo pipefail
app=${1:?usage: run_demo.sh <kelo-client> <demo_services>}
services=${2:?usage: run_demo.sh <kelo-client> <demo_services>}
tmp=${KELO_KEYRING_TMP:?run_demo.sh runs under with_keyring.sh --run}

# The services run as a job of this script, with their input, output and
# errors through pipes of its own: a coprocess's pipes and process id are
# gone as soon as bash sees it end, which a service that fails at once
# (Dovecot missing, say) does before its output is read. Their errors go to
# the terminal and to a file, so that the script can repeat the one that
# stopped them, and the copying is a job too, so that the script can wait
# for it to end before it speaks after them.
errors="$tmp/demo-services.err"
mkfifo "$tmp/demo-services.in" "$tmp/demo-services.out" "$tmp/demo-services.errpipe"
tee "$errors" <"$tmp/demo-services.errpipe" >&2 &
tee_pid=$!
"$services" --seed <"$tmp/demo-services.in" >"$tmp/demo-services.out" 2>"$tmp/demo-services.errpipe" &
demo_pid=$!
exec {demo_in}>"$tmp/demo-services.in" {demo_out}<"$tmp/demo-services.out"
# Closing the services' input stops them; they get 30 s before they are killed.
# shellcheck disable=SC2317  # called by the trap below
stop_services() {
  exec {demo_in}>&- 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
}
trap stop_services EXIT

# Dovecot and Radicale take a few seconds to start. The read ends early, at
# the end of the output, when the services stop (a service that could not
# start); it fails with a status above 128 when the time is up.
read_status=0
IFS= read -r -t 120 line <&"$demo_out" || read_status=$?
if [ "$read_status" -ne 0 ]; then
  if [ "$read_status" -gt 128 ]; then
    echo "demo: the demo services did not start within 120 s" >&2
  else
    for _ in $(seq 20); do  # the services' last lines on their way through tee, 2 s at most
      kill -0 "$tee_pid" 2>/dev/null || break
      sleep 0.1
    done
    failed=$(grep -m1 '^demo services: ' "$errors" 2>/dev/null | sed 's/^demo services: //') || true
    echo "demo: the demo services stopped before the window opened: ${failed:-see their error above}" >&2
  fi
  exit 1
fi
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$line" "$1"; }

# The system's authorities and the test CA of the mail servers: nothing
# else of TLS verification changes.
bundle="$tmp/ca-bundle.pem"
cat /etc/ssl/certs/ca-certificates.crt "$(field ca_file)" >"$bundle" 2>/dev/null || cp "$(field ca_file)" "$bundle"

cat <<TEXT

  Demonstração do Kelo Client: tudo roda neste computador e é apagado ao fechar a janela.

  Entre com:   Usuário  $(field user)
               Senha    $(field password)
               Empresa  $(field company)

  Já configurados: o assistente (modelo de demonstração), a conta de e-mail
  "Demonstração" (Dovecot e um servidor SMTP local) e a agenda (Radicale,
  com a agenda do Kelo já escolhida para sincronizar).
  Back end: $(field backend)

TEXT

KELO_API_URL=$(field backend)
ANTHROPIC_BASE_URL=$(field anthropic)
KELO_GOOGLE_CALDAV_URL=$(field caldav)
export KELO_API_URL ANTHROPIC_BASE_URL KELO_GOOGLE_CALDAV_URL
export CURL_CA_BUNDLE=$bundle SSL_CERT_FILE=$bundle
export NO_AT_BRIDGE=1  # no accessibility bus on the session's own bus
status=0
# The window gets none of the services' pipes.
"$app" {demo_in}>&- {demo_out}<&- || status=$?
exit "$status"
