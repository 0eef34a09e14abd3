#!/usr/bin/env bash
# Fetches the icon set of the board library (an npm package pinned in
# cmake/library.versions, exact version and sha512 integrity) and unpacks it
# into the deps cache, outside the source tree:
#   ${KORVALE_DEPS_CACHE:-$HOME/.cache/korvale/deps}/<package>-<version>/
#     package/           the unpacked package (icon-nodes.json, tags.json, icons/)
#     .korvale-fetched   stamp: the integrity of the unpacked tarball
# Nothing is done when the stamp matches. Called by scripts/bootstrap and by
# the build's configure step when the cache lacks it; safe to run on its own.
set -euo pipefail

tag=library
. "$(dirname "$0")/lib/common.sh"
versions_file="$root/cmake/library.versions"

read_pins LUCIDE_NPM_NAME LUCIDE_NPM_VERSION LUCIDE_NPM_INTEGRITY
name=${pin[LUCIDE_NPM_NAME]}
version=${pin[LUCIDE_NPM_VERSION]}
want=${pin[LUCIDE_NPM_INTEGRITY]}
dest="$cache/$name-$version"

if [ -f "$dest/.korvale-fetched" ] && [ "$(cat "$dest/.korvale-fetched")" = "$want" ]; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || die "npm is needed (scripts/bootstrap installs it)"

mkdir -p "$cache"
exec 9>"$cache/.library.lock"
flock 9
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

log "fetching $name@$version"
(cd "$work" && npm pack --ignore-scripts --silent --pack-destination "$work" "$name@$version" >/dev/null) \
  || die "npm pack $name@$version failed"
tgz=$(find "$work" -maxdepth 1 -name '*.tgz' | head -n1)
[ -n "$tgz" ] || die "npm pack $name@$version produced no tarball"
got=$(node -e 'const c=require("crypto"),f=require("fs");
  process.stdout.write("sha512-"+c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"));' "$tgz")
[ "$got" = "$want" ] || die "$name@$version: integrity mismatch (expected $want, got $got)"

mkdir -p "$work/unpacked"
tar -xzf "$tgz" -C "$work/unpacked" --no-same-owner
[ -f "$work/unpacked/package/icon-nodes.json" ] || die "$name@$version: no icon-nodes.json"
rm -rf "$dest"
mkdir -p "$dest"
mv "$work/unpacked/package" "$dest/package"
echo "$want" > "$dest/.korvale-fetched"
log "unpacked into $dest"
