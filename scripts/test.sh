#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs the test packages
# that are missing when it runs as root on Debian.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libxmp-dev libopenmpt-dev
          openmpt123 midicsv abcmidi timgm6mb-soundfont fluidsynth groff-base openttd-openmsx
          planetblupi-music-midi)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
  else
    echo "Missing packages: ${missing[*]} (install them, or run as root)" >&2
    exit 1
  fi
fi

jobs=${JOBS:-2}
# Build directories of its own: the quick start's build/ keeps its settings and stays built.
cmake -S . -B build-werror -DPELOMAR_WERROR=ON
cmake --build build-werror -j"$jobs"
ctest --test-dir build-werror --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DPELOMAR_WERROR=ON -DPELOMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
