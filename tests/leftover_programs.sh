#!/usr/bin/env bash
# Runs after the test suite (a CTest fixture clean-up): fails, naming them, when
# programs of this build started by the tests (their HOME a /tmp/korvale-test-*
# folder) are still running, and ends them so they hold no socket, port or CPU.
#   tests/leftover_programs.sh <the build's bin folder>
set -uo pipefail
bin_dir=$(realpath "${1:?usage: leftover_programs.sh <bin folder>}")
left=()
for proc in /proc/[0-9]*; do
  pid=${proc#/proc/}
  [ "$pid" = $$ ] && continue
  exe=$(readlink "$proc/exe" 2>/dev/null) || continue
  case "$exe" in "$bin_dir"/*) ;; *) continue ;; esac
  home=$(tr '\0' '\n' <"$proc/environ" 2>/dev/null | sed -n 's/^HOME=//p' | head -1)
  case "$home" in /tmp/korvale-test-*) left+=("$pid $exe HOME=$home") ;; esac
done
if [ ${#left[@]} -eq 0 ]; then
  echo "no program started by the tests is left running"
  exit 0
fi
echo "programs started by the tests are still running:"
for l in "${left[@]}"; do
  echo "  $l"
  kill -KILL "${l%% *}" 2>/dev/null
done
exit 1
