#!/usr/bin/env bash
# Runs a command as on a fresh desktop log-on: HOME and the XDG folders in a temporary folder,
# and an unlocked gnome-keyring (Secret Service) on the session bus. Expects a display and a
# session bus already (xvfb-run, dbus-run-session).
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
export XDG_RUNTIME_DIR=$home/runtime NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi
"$@"
