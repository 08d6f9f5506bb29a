#!/bin/bash
# Runs a command as peer A of two network namespaces joined by a veth pair (A 10.78.0.1, B
# 10.78.0.2). Each namespace has a tmpfs /run with its own system D-Bus and avahi-daemon, so
# multicast stays between the two. The command finds B's process id in P2P_PEER_B for nsenter.
# Exit 77 (skipped) without namespaces or when a daemon cannot be started. Needs root (CI runs
# as root). Whatever the command left running in B ends with B.
set -euo pipefail
if [ "${1:-}" != "--inside" ]; then
  for tool in unshare nsenter ip dbus-daemon avahi-daemon avahi-publish avahi-browse; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  unshare -n -m --propagation private true 2>/dev/null ||
    { echo "SKIP: network namespaces are not available here (needs root)"; exit 77; }
  exec unshare -n -m --propagation private "$0" --inside "$@"
fi
shift

# The daemons' caches take every record of a flood of ten thousand services (three each), so
# that what the program follows is bounded by the program itself, not by the daemon's default of
# 4,096 records.
start_daemons() {  # name interface
  mount -t tmpfs tmpfs /run
  mkdir -p /run/dbus /run/avahi-daemon
  cat > /run/avahi.conf <<CONF
[server]
host-name=$1
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
cache-entries-max=40000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  dbus-daemon --system --fork
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
  avahi-daemon -f /run/avahi.conf --no-drop-root --no-chroot --no-rlimits -D
  for _ in $(seq 100); do
    timeout 2 avahi-browse -t -p _probe._tcp >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "SKIP: avahi-daemon of $1 did not start"
  return 1
}

stop_daemons() {
  for pid in /run/avahi-daemon/pid /run/dbus/pid; do
    [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
  done
}

ip link set lo up
unshare -n -m --propagation private sleep 3600 &
peer_b=$!
# Every process in B's network namespace, B's own holder included.
processes_of_b() {
  { find -L /proc/[0-9]*/ns/net -maxdepth 0 -samefile "/proc/$peer_b/ns/net" 2>/dev/null || true; } |
    cut -d/ -f3
}
cleanup() {
  set +e
  nsenter -t "$peer_b" -n -m bash -c "$(declare -f stop_daemons); stop_daemons" || true
  stop_daemons
  local left
  left=$(processes_of_b)
  [ -n "$left" ] && kill -9 $left 2>/dev/null
  return 0
}
trap cleanup EXIT
sleep 0.2
ip link add vd-a type veth peer name vd-b
ip link set vd-b netns "$peer_b"
ip addr add 10.78.0.1/24 dev vd-a
ip link set vd-a up multicast on
nsenter -t "$peer_b" -n -m bash -c "$(declare -f start_daemons); set -e
  ip link set lo up; ip addr add 10.78.0.2/24 dev vd-b; ip link set vd-b up multicast on
  start_daemons peer-b vd-b" || exit 77
start_daemons peer-a vd-a || exit 77
export P2P_PEER_B=$peer_b
"$@"
