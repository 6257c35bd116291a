#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60) from the
# committed seed corpus. Any crash, sanitizer report, leak, broken rule or timeout fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DPELOMAR_FUZZ=ON -DPELOMAR_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"${JOBS:-2}" --target fuzz_midi fuzz_gm fuzz_bank fuzz_xi fuzz_sf2 fuzz_kits
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in midi gm bank xi sf2 kits; do
  mkdir -p "$work/$target"
  seeds=$target
  [ "$target" = gm ] && seeds=midi  # the General MIDI mode reads the same files
  dict=()
  [ -f "tools/fuzz/$seeds.dict" ] && dict=(-dict="tools/fuzz/$seeds.dict")
  echo "== fuzz_$target for ${seconds}s"
  (cd "$work" && "$OLDPWD/build-fuzz/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
     -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]/#-dict=/-dict=$OLDPWD/}" \
     "$work/$target" "$OLDPWD/tools/fuzz/corpus/$seeds" 2>"$work/$target.log") || {
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target found a problem" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|Done" "$work/$target.log" || true
done
echo "fuzzing: no findings"
