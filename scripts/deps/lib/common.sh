# Shared by the dependency scripts; sourced after they set `tag` (the log
# prefix). Sets `root` (the source tree) and `cache`; the scripts then name
# their pins in `versions_file` and call read_pins.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
cache="${KORVALE_DEPS_CACHE:-$HOME/.cache/korvale/deps}"

log() { echo "[bootstrap $tag] $*" >&2; }
die() { log "error: $*"; exit 1; }

# read_pins KEY...: fills the array `pin` from the KEY=VALUE lines of
# $versions_file, read without evaluating anything; dies when a KEY is missing.
read_pins() {
  declare -gA pin
  local key value
  while IFS='=' read -r key value; do
    [[ "$key" =~ ^[A-Z_]+$ ]] || continue
    pin[$key]="$value"
  done < <(grep -E '^[A-Z_]+=' "$versions_file")
  for key in "$@"; do
    [ -n "${pin[$key]:-}" ] || die "$versions_file: $key missing"
  done
}
