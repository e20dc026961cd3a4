#!/usr/bin/env bash
# Builds and runs every test: the full suite in the normal build, the unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer,
# and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

configure() { # dir, extra args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

status=0
passed=0
failed=0
summary=$(mktemp)
failures=$(mktemp)
# Adds the counts of ctest's closing line ("… tests passed, N tests failed out of M").
count_results() {
  local line total bad
  line=$(grep -E 'tests failed out of [0-9]+' "$summary" | tail -n 1) || return 0
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  # ctest lists the failed tests after "The following tests FAILED:"; keep them for the end,
  # where a long log's tail still shows them.
  sed -n '/The following tests FAILED:/,$p' "$summary" | grep -E '^[[:space:]]+[0-9]+ - ' \
    | sed "s|^[[:space:]]*|$1: |" >>"$failures" || true
}
# On CI each build is removed once its tests have run: the four builds together take more
# disk than a busy machine may have free. A developer's builds stay for the next run.
done_with() { # dir
  if [ "${CI:-}" = true ]; then rm -rf "$1"; fi
}
run_ctest() { # dir, ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$summary" || status=1
  count_results "$dir"
}

configure build/release -DVANTREL_SANITIZE=none
cmake --build build/release -j "$jobs"
run_ctest build/release
done_with build/release

configure build/asan -DVANTREL_SANITIZE=address -DVANTREL_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/asan -L unit
done_with build/asan

configure build/tsan -DVANTREL_SANITIZE=thread -DVANTREL_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
# ThreadSanitizer needs a fixed memory layout: run without address randomisation.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R bash -c "cd build/tsan && ctest --output-on-failure -j $jobs -L threaded" 2>&1 \
  | tee "$summary" || status=1
count_results build/tsan
done_with build/tsan

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang CXX=clang++ configure build/fuzz -DVANTREL_BUILD_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
  cmake --build build/fuzz -j "$jobs"
  bash scripts/run-fuzzers.sh build/fuzz "${VANTREL_FUZZ_SECONDS:-60}" | tee "$summary" || status=1
  passed=$((passed + $(grep -c '^fuzz .*: no finding' "$summary" || true)))
  failed=$((failed + $(grep -c '^fuzz .*: FAILED' "$summary" || true)))
  grep '^fuzz .*: FAILED' "$summary" | sed 's|^|build/fuzz: |' >>"$failures" || true
  done_with build/fuzz
fi

if [ -s "$failures" ]; then
  echo "failed:"
  cat "$failures"
fi
rm -f "$summary" "$failures"
echo "tests: $passed passed, $failed failed"
exit $status
