#!/usr/bin/env bash
# Builds the engines' own command-line tools that the benchmarks time beside
# Korvale: llama.cpp's llama-completion and llama-bench, whisper.cpp's
# whisper-cli. They come from the very sources the engines were built from
# (the deps cache that scripts/deps/engines.sh fills; nothing is fetched here)
# and with the same ggml flags, so both sides of a benchmark run the same
# ggml code. Output, built once per engine build:
#   ${KORVALE_DEPS_CACHE:-$HOME/.cache/korvale/deps}/<package>-<version>/peer-tools/bin/
# Usage: scripts/deps/peer_tools.sh [--print-dir llama|whisper]
set -euo pipefail

tag=peer-tools
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/ggml_flags.sh"
versions_file="$root/cmake/engines.versions"
read_pins WHISPER_NPM_NAME WHISPER_NPM_VERSION LLAMA_NPM_NAME LLAMA_NPM_VERSION

llama_dir="$cache/${pin[LLAMA_NPM_NAME]}-${pin[LLAMA_NPM_VERSION]}"
whisper_dir="$cache/${pin[WHISPER_NPM_NAME]}-${pin[WHISPER_NPM_VERSION]}"

if [ "${1:-}" = "--print-dir" ]; then
  case "${2:-}" in
    llama) echo "$llama_dir/peer-tools/bin" ;;
    whisper) echo "$whisper_dir/peer-tools/bin" ;;
    *) die "--print-dir llama|whisper" ;;
  esac
  exit 0
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs="${KORVALE_PEER_TOOLS_JOBS:-4}"

# build_tools DIR NAME TARGETS FLAGS... : configures DIR/src into
# DIR/peer-tools/build and copies the TARGETS (space separated) into
# DIR/peer-tools/bin. Skipped when the stamp names the same engine build, flags
# and targets.
build_tools() {
  local dir="$1" name="$2" targets="$3"; shift 3
  [ -f "$dir/.korvale-built" ] && [ -d "$dir/src" ] || die "$name sources not in $dir; run scripts/bootstrap"
  local out="$dir/peer-tools" fp
  fp=$(printf '%s\n' "$(cat "$dir/.korvale-built")" "${ggml_flags[*]}" "$*" "$targets" | sha256sum | cut -d' ' -f1)
  if [ -f "$out/.built" ] && [ "$(cat "$out/.built")" = "$fp" ]; then
    log "$name tools cached in $out/bin"
    return
  fi
  rm -rf "$out"
  mkdir -p "$out/bin"
  log "building $name's $targets (a few minutes on a cold cache)"
  cmake -S "$dir/src" -B "$out/build" "${ggml_flags[@]}" "${launcher[@]}" "$@" >"$out/configure.log" 2>&1 \
    || { tail -n 40 "$out/configure.log" >&2; die "configure $name tools failed"; }
  # shellcheck disable=SC2086
  cmake --build "$out/build" --parallel "$jobs" --target $targets >"$out/build.log" 2>&1 \
    || { tail -n 60 "$out/build.log" >&2; die "build $name tools failed"; }
  local t
  for t in $targets; do
    install -m 0755 "$out/build/bin/$t" "$out/bin/$t" || die "$name: no $t built"
  done
  echo "$fp" >"$out/.built"
}

# One build at a time per cache, as for the engines themselves.
mkdir -p "$cache"
exec 9>"$cache/.engines.lock"
flock 9

build_tools "$llama_dir" llama.cpp "llama-completion llama-bench" \
  -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF \
  -DLLAMA_BUILD_MTMD=OFF -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_LLGUIDANCE=OFF -DLLAMA_ALL_WARNINGS=OFF
build_tools "$whisper_dir" whisper.cpp "whisper-cli" \
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_SERVER=OFF \
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF -DWHISPER_ALL_WARNINGS=OFF
log "llama.cpp tools: $llama_dir/peer-tools/bin"
log "whisper.cpp tools: $whisper_dir/peer-tools/bin"
