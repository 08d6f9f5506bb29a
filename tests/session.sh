#!/bin/sh
# Runs a command inside a private session bus that has an unlocked gnome-keyring (the Secret
# Service), with HOME and the XDG folders in a temporary folder that is removed afterwards.
# Works without a display and as root. Usage: tests/session.sh program [arguments...]
set -eu

if [ "${1:-}" = "--inside-session" ]; then
  shift
  # The keyring is created on first unlock with this password and stays unlocked.
  printf 'vorda-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon registers on the bus after it forks; wait until the default collection answers.
  tries=0
  until gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q collection; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      echo "session.sh: the keyring did not come up on the session bus" >&2
      exit 1
    fi
    sleep 0.1
  done
  exec "$@"
fi

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null 2>&1 || { echo "session.sh: $tool is missing (run scripts/setup)" >&2; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/vorda-session.XXXXXX")
cleanup() { rm -rf "$root" 2>/dev/null || true; }
trap cleanup EXIT INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/state" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS
# No accessibility bus: nothing here uses it and it slows every GTK start.
export NO_AT_BRIDGE=1

status=0
dbus-run-session -- "$0" --inside-session "$@" || status=$?
exit "$status"
