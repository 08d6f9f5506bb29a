#!/bin/sh
# Runs a command on the current session bus once silent_secret_service.py owns the Secret
# Service's name there. Usage (inside dbus-run-session): with_silent_service.sh python program...
set -eu
python=$1
shift
fifo=$(mktemp -u "${TMPDIR:-/tmp}/vorda-silent.XXXXXX")
mkfifo "$fifo"
"$python" "$(dirname "$0")/silent_secret_service.py" >"$fifo" &
service=$!
trap 'kill "$service" 2>/dev/null || true; rm -f "$fifo"' EXIT INT TERM
read -r line <"$fifo"
[ "$line" = ready ] || { echo "with_silent_service.sh: the stand-in did not start" >&2; exit 1; }
status=0
"$@" || status=$?
exit "$status"
