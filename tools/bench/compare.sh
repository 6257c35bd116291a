#!/usr/bin/env bash
# Times a whole conversion of the generated one-million-event MIDI file against
# midicsv decoding the same file and cat reading it, in one hyperfine run, and
# measures the conversion's peak memory.
#
#   tools/bench/compare.sh [--build-dir DIR] [--runs N] [--warmup N] [--events N] [--keep]
#
# --build-dir DIR  use pelomar, pelomar-genmidi and pelomar-benchbank from DIR as they
#                  are (e.g. build); without it they are built in build-bench
# --runs N         timed runs of each command (default 20)
# --warmup N       untimed runs of each command first (default 3)
# --events N       note events in the generated file (default 1000000)
# --keep           keep the working directory (the MIDI file, the bank, the JSON)
#
# Needs hyperfine, midicsv, GNU time (/usr/bin/time; installed with apt-get when
# missing and run as root) and python3 or jq.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builddir=""
runs=20
warmup=3
events=1000000
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) builddir=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare.sh: unknown argument '$1'" >&2; exit 64 ;;
  esac
done

need() { command -v "$1" >/dev/null 2>&1 || { echo "compare.sh: $1 is missing ($2)" >&2; exit 1; }; }
need hyperfine "apt-get install hyperfine"
need midicsv "apt-get install midicsv"
if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
  fi
  [ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
fi
if command -v python3 >/dev/null 2>&1; then json=python3; elif command -v jq >/dev/null 2>&1; then json=jq; else
  echo "compare.sh: python3 or jq is needed to read hyperfine's JSON" >&2; exit 1
fi

if [ -z "$builddir" ]; then
  builddir="$root/build-bench"
  cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$builddir" -j2 --target pelomar pelomar-genmidi pelomar-benchbank >/dev/null
fi
pelomar="$builddir/pelomar"
genmidi="$builddir/tools/bench/pelomar-genmidi"
benchbank="$builddir/tools/bench/pelomar-benchbank"
for exe in "$pelomar" "$genmidi" "$benchbank"; do
  [ -x "$exe" ] || { echo "compare.sh: $exe is not built" >&2; exit 1; }
done

# tmpfs keeps the file work out of the figures where there is one.
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/pelomar-compare-XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
cd "$work"

"$genmidi" --events "$events" big.mid
"$benchbank" bank
midisize=$(stat -c %s big.mid)
convert="$pelomar -q -y -b bank big.mid out.xm"
# A conversion that fails would time its failure.
$convert
[ -s out.xm ] || { echo "compare.sh: the conversion wrote nothing" >&2; exit 1; }

echo "MIDI file: $events note events, $midisize bytes, $(midicsv big.mid | grep -c ', Note_o') note lines from midicsv"
echo "XM file:   $(stat -c %s out.xm) bytes"
echo

hyperfine -N --warmup "$warmup" --runs "$runs" --export-json times.json \
  -n pelomar "$convert" \
  -n midicsv "midicsv big.mid /dev/null" \
  -n cat "cat big.mid"

echo
echo "Ratios (median wall time; CPU time = user + system, mean):"
if [ "$json" = python3 ]; then
  python3 - times.json <<'EOF'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def wall(name): return statistics.median(results[name]["times"])
def cpu(name): return results[name]["user"] + results[name]["system"]
for other in ("midicsv", "cat"):
    print(f"  pelomar/{other:<8} wall {wall('pelomar') / wall(other):6.3f}   cpu {cpu('pelomar') / cpu(other):6.3f}")
r = wall("pelomar") / wall("midicsv")
print(f"  target pelomar/midicsv <= 0.25: {'met' if r <= 0.25 else 'NOT met'} ({r:.3f})")
EOF
else
  jq -r '
    (.results | map({key: .command, value: .}) | from_entries) as $r
    | def med(a): (a | sort) as $s | ($s | length) as $n
        | if $n % 2 == 1 then $s[($n - 1) / 2] else ($s[$n / 2 - 1] + $s[$n / 2]) / 2 end;
      def cpu(x): x.user + x.system;
      (["midicsv", "cat"][] as $o
        | "  pelomar/\($o)  wall \(med($r.pelomar.times) / med($r[$o].times) * 1000 | round / 1000)"
          + "   cpu \(cpu($r.pelomar) / cpu($r[$o]) * 1000 | round / 1000)"),
      ((med($r.pelomar.times) / med($r.midicsv.times)) as $x
        | "  target pelomar/midicsv <= 0.25: \(if $x <= 0.25 then "met" else "NOT met" end) (\($x * 1000 | round / 1000))")
  ' times.json
fi

echo
echo "Peak memory of the conversion (largest of 3 runs, GNU time's maximum resident set size):"
peak=0
for _ in 1 2 3; do
  kb=$(/usr/bin/time -v $convert 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  [ "$kb" -gt "$peak" ] && peak=$kb
done
limit=$(( midisize / 1024 + 16 * 1024 ))
echo "  peak $peak KiB; MIDI file $(( midisize / 1024 )) KiB + 16 MiB = $limit KiB"
if [ "$peak" -le "$limit" ]; then echo "  target peak <= file size + 16 MiB: met"; else echo "  target peak <= file size + 16 MiB: NOT met"; fi
[ "$keep" = 1 ] && echo "Kept $work"
exit 0
