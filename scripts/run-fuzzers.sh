#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, all at once.
# Usage: run-fuzzers.sh <build dir> <seconds>
set -uo pipefail
build=$(cd "$1" && pwd); seconds=$2
status=0
pids=()
names=()
for exe in $(find "$build" -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort); do
  name=$(basename "$exe")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=""
  if [ -f "$build/fuzz-corpus/$name.path" ]; then seeds=$(cat "$build/fuzz-corpus/$name.path"); fi
  # A target that needs long inputs names its own largest one; the others keep libFuzzer's.
  max_len=""
  if [ -f "$build/fuzz-corpus/$name.max_len" ]; then
    max_len="-max_len=$(cat "$build/fuzz-corpus/$name.max_len")"
  fi
  log="$build/fuzz-corpus/$name.log"
  ( cd "$build/fuzz-corpus" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 $max_len "$corpus" $seeds >"$log" 2>&1 ) &
  pids+=($!); names+=("$name")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: no finding in ${seconds} s"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "$build/fuzz-corpus/${names[$i]}.log"; status=1
  fi
done
exit $status
