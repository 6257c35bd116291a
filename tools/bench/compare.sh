#!/usr/bin/env bash
# Times whole conversions (pelomar -q -y -r 8) against midicsv decoding the same files
# and cat reading them, interleaved run by run, and prints CPU-time ratios and peak
# memory for:
#   - the two one-million-event files: pelomar-genmidi's scattered notes (16 tracks,
#     division 960) and its regular two-voice patterns (16 tracks, 1,024,000 note
#     events, division 96);
#   - the track-count series: the patterns spread over 1, 16, 128, 1,024 and 16,384 tracks;
#   - the hostile shapes: 65,535 tracks x 3 program changes at tick 0, 32,767 tracks x
#     56 events, 20,000 tracks x 20 notes (absolute CPU time, target 0.5 s).
#
#   tools/bench/compare.sh [--build-dir DIR] [--runs N] [--warmup N] [--keep]
#
# --build-dir DIR  use pelomar, pelomar-genmidi and pelomar-benchbank from DIR as they
#                  are (e.g. build); without it they are built in build-bench
# --runs N         timed rounds (default 15); each round runs every command once
# --warmup N       untimed rounds first (default 2)
# --keep           keep the working directory (the MIDI files and the bank)
#
# CPU time is user + system time of each command (microseconds, taken with wait4 by
# pelomar-cputime), which other work on the machine disturbs far less than wall time;
# figures are medians. Peak memory is the conversion's maximum resident set size.
# Needs midicsv and python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builddir=""
runs=15
warmup=2
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) builddir=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument '$1'" >&2; exit 64 ;;
  esac
done

need() { command -v "$1" >/dev/null 2>&1 || { echo "compare.sh: $1 is missing ($2)" >&2; exit 1; }; }
need midicsv "apt-get install midicsv"
need python3 "apt-get install python3"

if [ -z "$builddir" ]; then
  builddir="$root/build-bench"
  cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$builddir" -j2 --target pelomar pelomar-genmidi pelomar-benchbank pelomar-cputime >/dev/null
fi
pelomar="$builddir/pelomar"
genmidi="$builddir/tools/bench/pelomar-genmidi"
benchbank="$builddir/tools/bench/pelomar-benchbank"
cputime="$builddir/tools/bench/pelomar-cputime"
for exe in "$pelomar" "$genmidi" "$benchbank" "$cputime"; do
  [ -x "$exe" ] || { echo "compare.sh: $exe is not built" >&2; exit 1; }
done

# tmpfs keeps the file work out of the figures where there is one.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/pelomar-compare-XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
cd "$work"

"$benchbank" bank
"$genmidi" random.mid
for t in 1 16 128 1024 16384; do "$genmidi" --shape patterns --tracks "$t" "patterns-$t.mid"; done
for s in programs events notes; do "$genmidi" --shape "$s" "hostile-$s.mid"; done
# A conversion that fails would time its failure.
for f in *.mid; do
  "$pelomar" -q -y -r 8 -b bank "$f" out.xm >/dev/null
  [ -s out.xm ] || { echo "compare.sh: the conversion of $f wrote nothing" >&2; exit 1; }
done

python3 - "$pelomar" "$cputime" "$runs" "$warmup" <<'EOF'
import os, statistics, subprocess, sys

pelomar, cputime, runs, warmup = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
groups = [
    ("One-million-event files (target <= 0.30, stretch 0.25)", [("random.mid", 0.30), ("patterns-16.mid", 0.30)]),
    ("Track-count series, 1,024,000 note events (target <= 0.6, 16,384 tracks <= 1.1)",
     [("patterns-1.mid", 0.6), ("patterns-16.mid", 0.6), ("patterns-128.mid", 0.6), ("patterns-1024.mid", 0.6),
      ("patterns-16384.mid", 1.1)]),
    ("Hostile shapes (target: conversion <= 0.5 s CPU)",
     [("hostile-programs.mid", None), ("hostile-events.mid", None), ("hostile-notes.mid", None)]),
]
files = sorted({f for _, fs in groups for f, _ in fs})

def commands(f):
    return {"pelomar": [pelomar, "-q", "-y", "-r", "8", "-b", "bank", f, "out.xm"],
            "midicsv": ["midicsv", f, "/dev/null"],
            "cat": ["cat", f]}

def run(argv):
    us, rss, status = subprocess.run([cputime] + argv, capture_output=True, check=True, text=True).stdout.split()
    if status != "0":
        sys.exit(f"compare.sh: {' '.join(argv)} failed")
    return int(us) / 1e6, int(rss)

cpu = {(f, c): [] for f in files for c in ("pelomar", "midicsv", "cat")}
peak = {f: 0 for f in files}
for r in range(warmup + runs):
    for f in files:
        for name, argv in commands(f).items():
            t, rss = run(argv)
            if r >= warmup:
                cpu[(f, name)].append(t)
            if name == "pelomar":
                peak[f] = max(peak[f], rss)

def med(f, c): return statistics.median(cpu[(f, c)]) * 1000
print(f"CPU time in ms, medians of {runs} interleaved rounds; peak memory in KiB")
ok = True
for title, fs in groups:
    print()
    print(title)
    print(f"  {'file':<22}{'MB':>6}{'pelomar':>9}{'midicsv':>9}{'cat':>7}{'ratio':>8}  {'peak':>7} {'limit':>7}  verdict")
    for f, target in fs:
        size = os.path.getsize(f)
        p, m, c = med(f, "pelomar"), med(f, "midicsv"), med(f, "cat")
        ratio = p / m
        limit = size // 1024 + 16 * 1024
        met = (ratio <= target) if target is not None else (p <= 500)
        memok = peak[f] <= limit
        ok = ok and met and memok
        verdict = ("met" if met else "NOT met") + ("" if memok else ", memory NOT met")
        print(f"  {f:<22}{size / 1e6:6.2f}{p:9.1f}{m:9.1f}{c:7.1f}{ratio:8.3f}  {peak[f]:7d} {limit:7d}  {verdict}")
print()
print("All targets met" if ok else "Some targets NOT met")
EOF
[ "$keep" = 1 ] && echo "Kept $work"
exit 0
