#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so that a server bound
# to every interface is reachable from the test alone. Needs root (CI runs as root).
set -eu
exec unshare -n sh -c 'ip link set lo up && exec "$@"' in_netns "$@"
