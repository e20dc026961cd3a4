#!/usr/bin/env bash
# Builds the program and runs it: the installed game, or the sample title where none is
# installed. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The program's window shows no picture yet: every run from here is headless unless the caller chose.
export DFMNW_HEADLESS="${DFMNW_HEADLESS-1}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target vantrel
program=build/release/runtime/vantrel

if [ "$#" -gt 0 ] || "$program" --where >/dev/null 2>&1; then
  exec "$program" "$@"
fi

# No game installed: the sample title's scenario that starts guest threads and waits for
# them.
cmake --build build/release -j "$(nproc)" --target sample_scenarios
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
echo "No game is installed: running the sample title (build/release/sample/scenarios/threads)."
# Standard error goes to the terminal and, through tee in the same pipeline, to a file: the
# pipeline ends only when tee has written everything, so the file is whole when it is read.
exec 3>&1
set +e
"$program" build/release/sample/scenarios/threads/default.xex 2>&1 1>&3 3>&- | tee "$output" >&2 3>&-
status=${PIPESTATUS[0]}
set -e
exec 3>&-
log="$(sed -n 's/^.*\[log\] session [^:]*: //p' "$output" | head -n 1)"
if [ -n "$log" ]; then
  echo "The session log is $log"
fi
exit "$status"
