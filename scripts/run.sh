#!/usr/bin/env bash
# Builds the program and runs it: the installed game, or the sample title where none is
# installed. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target vantrel
exec build/release/runtime/vantrel "$@"
