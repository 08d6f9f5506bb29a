#!/bin/sh
# Builds the release packages the packaging tests check, with scripts/package and a throwaway
# signing key: this version into OUT/this, then NEXT_VERSION into OUT/next, from one release tree.
# Usage: make_releases.sh OUT NEXT_VERSION
set -eu
out=$1
next=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out/keys" "$out/this" "$out/next"
mkdir -p "$out/keys"
minisign -G -W -p "$out/keys/release.pub" -s "$out/keys/release.key" >/dev/null
for kind in this next; do
  if [ "$kind" = next ]; then version_option="--version $next"; else version_option=""; fi
  # shellcheck disable=SC2086
  "$root/scripts/package" --key "$out/keys/release.key" --pubkey "$out/keys/release.pub" \
    $version_option --notes "The $kind release" --build-dir "$out/tree" --out "$out/$kind"
done
