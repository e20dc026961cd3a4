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
run_ctest() { # dir, ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") || status=1
}

configure build/release -DVANTREL_SANITIZE=none
cmake --build build/release -j "$jobs"
run_ctest build/release

configure build/asan -DVANTREL_SANITIZE=address -DVANTREL_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest build/asan -L unit

configure build/tsan -DVANTREL_SANITIZE=thread -DVANTREL_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
# ThreadSanitizer needs a fixed memory layout: run without address randomisation.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R bash -c "cd build/tsan && ctest --output-on-failure -j $jobs -L threaded" || status=1

if [ -f fuzz/CMakeLists.txt ]; then
  CC=clang CXX=clang++ configure build/fuzz -DVANTREL_BUILD_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=OFF
  cmake --build build/fuzz -j "$jobs"
  bash scripts/run-fuzzers.sh build/fuzz "${VANTREL_FUZZ_SECONDS:-60}" || status=1
fi

exit $status
