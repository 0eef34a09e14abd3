#!/usr/bin/env bash
# Installs the MCP clients of the end-to-end tests (the official SDK and the
# stdio bridge mcp-remote, pinned with their integrity in
# cmake/mcp_clients.versions) into the deps cache, outside the source tree:
#   ${KORVALE_DEPS_CACHE:-$HOME/.cache/korvale/deps}/mcp-clients/
#     node_modules/      the installed packages (scripts run with NODE_PATH here)
#     .korvale-fetched   stamp: the two pinned integrities
# Nothing is done when the stamp matches. Called by scripts/bootstrap and by
# the tests' set-up when the cache lacks it; safe to run on its own.
set -euo pipefail

tag=mcp-clients
. "$(dirname "$0")/lib/common.sh"
versions_file="$root/cmake/mcp_clients.versions"

read_pins MCP_SDK_NAME MCP_SDK_VERSION MCP_SDK_INTEGRITY MCP_REMOTE_NAME MCP_REMOTE_VERSION MCP_REMOTE_INTEGRITY
want="${pin[MCP_SDK_INTEGRITY]} ${pin[MCP_REMOTE_INTEGRITY]}"
dest="$cache/mcp-clients"

if [ -f "$dest/.korvale-fetched" ] && [ "$(cat "$dest/.korvale-fetched")" = "$want" ]; then
  exit 0
fi
command -v npm >/dev/null 2>&1 || die "npm is needed (scripts/bootstrap installs it)"

mkdir -p "$cache"
exec 9>"$cache/.mcp-clients.lock"
flock 9
if [ -f "$dest/.korvale-fetched" ] && [ "$(cat "$dest/.korvale-fetched")" = "$want" ]; then
  exit 0
fi
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

log "installing ${pin[MCP_SDK_NAME]}@${pin[MCP_SDK_VERSION]} and ${pin[MCP_REMOTE_NAME]}@${pin[MCP_REMOTE_VERSION]}"
echo '{"name":"korvale-mcp-clients","private":true}' > "$work/package.json"
(cd "$work" && npm install --ignore-scripts --no-audit --no-fund --silent \
  "${pin[MCP_SDK_NAME]}@${pin[MCP_SDK_VERSION]}" "${pin[MCP_REMOTE_NAME]}@${pin[MCP_REMOTE_VERSION]}" >/dev/null) \
  || die "npm install failed"
# The lock file records each tarball's integrity: the two pins must match.
node -e '
  const lock = require(process.argv[1] + "/package-lock.json").packages;
  const check = (name, want) => {
    const got = (lock["node_modules/" + name] || {}).integrity;
    if (got !== want) { console.error(name + ": integrity mismatch (expected " + want + ", got " + got + ")"); process.exit(1); }
  };
  check(process.argv[2], process.argv[3]);
  check(process.argv[4], process.argv[5]);
' "$work" "${pin[MCP_SDK_NAME]}" "${pin[MCP_SDK_INTEGRITY]}" "${pin[MCP_REMOTE_NAME]}" "${pin[MCP_REMOTE_INTEGRITY]}" \
  || die "integrity check failed"
rm -rf "$dest"
mkdir -p "$dest"
mv "$work/node_modules" "$work/package.json" "$work/package-lock.json" "$dest/"
echo "$want" > "$dest/.korvale-fetched"
log "installed into $dest"
