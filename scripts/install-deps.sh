#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Does nothing when they are all present already. Run as root or with sudo available.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  libfmt-dev libsdl2-dev libimgui-dev libstb-dev glslang-dev glslang-tools spirv-tools
  libavcodec-dev libavutil-dev libtomlplusplus-dev libqrcodegencpp-dev libmspack-dev
  libssl-dev libvulkan-dev libsystemd-dev fonts-roboto-unhinted
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  vulkan-validationlayers vulkan-tools xvfb xauth
  clang libclang-rt-14-dev zlib1g-dev libpng-dev unzip python3 coreutils util-linux openssl
  zbar-tools binutils dbus-daemon
)
# Lavapipe with Vulkan 1.4 comes from bookworm-backports.
backports=(mesa-vulkan-drivers)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
mesa_ok=0
if dpkg-query -W -f='${Status} ${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q "install ok installed 25"; then
  mesa_ok=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $mesa_ok = 1 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# bookworm-backports from the machine's own Debian source; nothing when it is there already.
stanza="$(bash "$(dirname "$0")/backports-source.sh" /etc/apt)"
if [ -n "$stanza" ]; then
  printf '%s\n' "$stanza" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
fi
$SUDO apt-get update -q -o Acquire::Retries=3
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ $mesa_ok = 0 ]; then
  $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports "${backports[@]}"
fi
