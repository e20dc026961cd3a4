#!/usr/bin/env bash
# Sets everything up and runs the program: installs the Debian packages it needs, builds it,
# installs the sample disc image when no game is installed, then runs the installed game.
# Arguments are passed to the program. It opens its window wherever a display answers, and
# runs headless only where none does (DFMNW_HEADLESS set by the caller wins).
#   --no-setup  first: skip the package install and the build (the tree is built already).
set -euo pipefail
cd "$(dirname "$0")/.."
setup=1
if [ "${1-}" = --no-setup ]; then
  setup=0
  shift
fi
if [ $setup = 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j "$(nproc)" --target vantrel sample_game
fi
program=build/release/runtime/vantrel

# Whether an X display answers: xdpyinfo asks the server where it is installed; otherwise
# the server's socket (a local display) or its TCP port (host:N) has to be there.
x_display_answers() {
  [ -n "${DISPLAY-}" ] || return 1
  if command -v xdpyinfo >/dev/null 2>&1; then
    xdpyinfo >/dev/null 2>&1
    return
  fi
  local host="${DISPLAY%%:*}" number="${DISPLAY#*:}"
  number="${number%%.*}"
  [[ "$number" =~ ^[0-9]+$ ]] || return 1
  if [ -z "$host" ] || [ "$host" = unix ]; then
    [ -S "/tmp/.X11-unix/X$number" ]
  else
    timeout 2 bash -c ": < /dev/tcp/$host/$((6000 + number))" 2>/dev/null
  fi
}

# Whether a Wayland compositor's socket is there: WAYLAND_DISPLAY names it, absolute or in
# XDG_RUNTIME_DIR.
wayland_display_answers() {
  [ -n "${WAYLAND_DISPLAY-}" ] || return 1
  local socket="$WAYLAND_DISPLAY"
  if [ "${socket#/}" = "$socket" ]; then
    [ -n "${XDG_RUNTIME_DIR-}" ] || return 1
    socket="$XDG_RUNTIME_DIR/$socket"
  fi
  [ -S "$socket" ]
}

if [ -z "${DFMNW_HEADLESS+set}" ]; then
  if x_display_answers || wayland_display_answers; then
    export DFMNW_HEADLESS=0
  else
    echo "No display answers (DISPLAY and WAYLAND_DISPLAY): running headless until Ctrl-C."
    export DFMNW_HEADLESS=1
  fi
fi

if [ "$#" -gt 0 ]; then
  exec "$program" "$@"
fi
if ! "$program" --where >/dev/null 2>&1; then
  image=build/release/sample-game/sample.iso
  echo "No game is installed: installing the sample disc image ($image) into the data folder."
  "$program" --install "$image"
fi
exec "$program"
