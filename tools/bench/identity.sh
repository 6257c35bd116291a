#!/usr/bin/env bash
# Converts a set of MIDI files with this build and with a reference build at 4, 8 and
# 16 rows per quarter note, and compares exit status, console output and module bytes.
# With --all also the General MIDI mode (-r auto, with a bank built from TimGM6mb when it
# is installed), --report and --report=json, the General MIDI corpus of openttd-openmsx
# and planetblupi-music-midi at 4, 8, 16 and auto rows and transpositions -1, 0 and 1,
# the dialogue, and the banks both bank builders write (diff -r).
# The set: the benchmark files and their track-count series, the hostile shapes, small
# generated files at many divisions, the example, the fuzz seeds, the ABC fixtures
# (with abc2midi) and any FILE given. Files that are not plain Standard MIDI Files
# with End of Track closing every track (where the reader now differs on purpose)
# are listed as skipped.
#
#   tools/bench/identity.sh --ref PELOMAR [--build-dir DIR] [--all] [--keep] [FILE...]
#
# --ref PELOMAR    the reference program (it must take -q -y -r -b); with --all its
#                  bank builder is found beside it, as the build places it
# --build-dir DIR  pelomar, pelomar-genmidi and pelomar-benchbank from DIR as they are;
#                  without it they are built in build-bench
# --keep           keep the working directory
#
# Needs python3. The reference may take minutes on the many-track files.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builddir=""
ref=""
keep=0
all=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) builddir=$(cd "$2" && pwd); shift 2 ;;
    --ref) ref=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    --all) all=1; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "identity.sh: unknown argument '$1'" >&2; exit 64 ;;
    *) extra+=("$(realpath "$1")"); shift ;;
  esac
done
[ -n "$ref" ] && [ -x "$ref" ] || { echo "identity.sh: --ref PELOMAR is needed" >&2; exit 64; }
command -v python3 >/dev/null || { echo "identity.sh: python3 is missing" >&2; exit 1; }

if [ -z "$builddir" ]; then
  builddir="$root/build-bench"
  cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$builddir" -j2 --target pelomar pelomar-bank pelomar-genmidi pelomar-benchbank >/dev/null
fi
pelomar="$builddir/pelomar"
genmidi="$builddir/tools/bench/pelomar-genmidi"
benchbank="$builddir/tools/bench/pelomar-benchbank"

base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/pelomar-identity-XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work/files" "$work/new" "$work/ref"
cd "$work"
"$benchbank" bank

f=files
"$genmidi" "$f/random-16.mid"
for t in 1 16 128 1024 16384; do "$genmidi" --shape patterns --tracks "$t" "$f/patterns-$t.mid"; done
"$genmidi" --tracks 1 --voices 8 --events 100000 "$f/random-1.mid"
"$genmidi" --tracks 32 --voices 32 --events 100000 "$f/random-32.mid"
for s in programs events notes; do "$genmidi" --shape "$s" "$f/hostile-$s.mid"; done
seed=1
for d in 1 7 16 96 100 120 192 240 384 480 960 1000 1920 9600 32767; do
  "$genmidi" --tracks 3 --voices 6 --events 6000 --division "$d" --seed "$seed" "$f/division-$d.mid"
  seed=$((seed + 1))
done
cp "$root/examples/example.mid" "$f/"
# The fuzz seeds begin with two bytes of settings.
for s in "$root"/tools/fuzz/corpus/midi/*; do tail -c +3 "$s" >"$f/fuzz-$(basename "$s").mid"; done
if command -v abc2midi >/dev/null; then
  for a in "$root"/tests/fixtures/abc/*.abc; do
    abc2midi "$a" -o "$f/abc-$(basename "$a" .abc).mid" >/dev/null 2>&1 || true
  done
fi
for x in "${extra[@]}"; do cp "$x" "$f/"; done

# A plain file: "MThd" first, then exactly the announced "MTrk" chunks, each closed by End of Track.
plain() {
  python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], "rb").read()
if b[:4] != b"MThd" or len(b) < 14: sys.exit(1)
n = struct.unpack(">H", b[10:12])[0]
pos = 8 + struct.unpack(">I", b[4:8])[0]
for _ in range(n):
    if b[pos:pos + 4] != b"MTrk": sys.exit(1)
    size = struct.unpack(">I", b[pos + 4:pos + 8])[0]
    data = b[pos + 8:pos + 8 + size]
    if len(data) < size or data[-3:] != b"\xff\x2f\x00": sys.exit(1)
    pos += 8 + size
EOF
}

same=0
differ=0
skipped=0
# Runs one conversion with both programs from new/ and ref/ and compares the results.
compare() {
  local label=$1
  shift
  for side in new ref; do
    exe=$pelomar
    [ "$side" = ref ] && exe=$ref
    rm -f "$side/out.xm"
    status=0
    (cd "$side" && "$exe" "$@" >console 2>&1) || status=$?
    echo "$status" >"$side/status"
  done
  verdict=same
  cmp -s new/status ref/status || verdict="exit status $(cat new/status) against $(cat ref/status)"
  [ "$verdict" = same ] && ! cmp -s new/console ref/console && verdict="console output"
  if [ "$verdict" = same ] && [ -f new/out.xm ] && ! cmp -s new/out.xm ref/out.xm; then
    verdict="module bytes"
  fi
  if [ "$verdict" = same ]; then
    same=$((same + 1))
    printf 'same      %-40s status %s  %s bytes\n' "$label" "$(cat new/status)" \
      "$(stat -c %s new/out.xm 2>/dev/null || echo 0)"
  else
    differ=$((differ + 1))
    printf 'DIFFERENT %-40s %s\n' "$label" "$verdict"
  fi
}

gmbank=../bank
if [ "$all" = 1 ]; then
  refbank=$(dirname "$ref")/bankbuild/pelomar-bank
  [ -x "$refbank" ] || refbank=$(dirname "$ref")/tools/bank/pelomar-bank
  newbank=$builddir/bankbuild/pelomar-bank
  sources=("--synth")
  sf2=/usr/share/sounds/sf2/TimGM6mb.sf2
  [ -f "$sf2" ] && sources+=("--sf2 $sf2")
  for s in "${sources[@]}"; do
    # shellcheck disable=SC2086
    { "$newbank" $s banks-new >/dev/null 2>&1; echo $?; } >bank-new.status
    # shellcheck disable=SC2086
    { "$refbank" $s banks-ref >/dev/null 2>&1; echo $?; } >bank-ref.status
    if cmp -s bank-new.status bank-ref.status && diff -r banks-new banks-ref >/dev/null; then
      same=$((same + 1)); echo "same      bank $s"
    else
      differ=$((differ + 1)); echo "DIFFERENT bank $s"
    fi
    rm -rf banks-new banks-ref
  done
  if [ -f "$sf2" ]; then "$refbank" --sf2 "$sf2" gmbank >/dev/null; gmbank=../gmbank; fi
  for m in /usr/share/games/openttd/baseset/openmsx/*.mid /usr/share/planetblupi/music/*.mid; do
    [ -f "$m" ] && cp "$m" corpus-"$(basename "$m")"
  done
fi

for file in files/*.mid; do
  name=$(basename "$file")
  if ! plain "$file"; then
    echo "skipped   $name (not plain: the reader now treats it otherwise)"
    skipped=$((skipped + 1))
    continue
  fi
  for rows in 4 8 16; do compare "$name -r $rows" -q -y -r "$rows" -b ../bank "../$file" out.xm; done
  if [ "$all" = 1 ]; then
    compare "$name -r 8 --report" -y -r 8 --report -b ../bank "../$file" out.xm
    compare "$name --gm" -y --gm -b ../bank "../$file" out.xm
    compare "$name --gm --report" -y --gm --report -b "$gmbank" "../$file" out.xm
    compare "$name --gm --report=json" -y --gm --report=json -b "$gmbank" "../$file" out.xm
  fi
done
if [ "$all" = 1 ]; then
  for file in corpus-*.mid; do
    [ -f "$file" ] || continue
    for t in -1 0 1; do
      for rows in 4 8 16; do compare "$file -r $rows -t $t" -y -r "$rows" -t "$t" -b ../bank "../$file" out.xm; done
      for rows in 4 8 16 auto; do
        compare "$file --gm -r $rows -t $t" -y --gm -r "$rows" -t "$t" -b "$gmbank" "../$file" out.xm
      done
    done
    compare "$file --report=json" -y -r 8 --report=json -b ../bank "../$file" out.xm
    compare "$file --gm --report" -y --gm --report -b "$gmbank" "../$file" out.xm
    compare "$file --gm --report=json" -y --gm --report=json -b "$gmbank" "../$file" out.xm
  done
  cp files/example.mid new/ex.mid
  cp files/example.mid ref/ex.mid
  for side in new ref; do
    exe=$pelomar
    [ "$side" = ref ] && exe=$ref
    (cd "$side" && printf 'ex\n\n8\n0\n' | "$exe" >dialogue 2>&1; echo $? >>dialogue; cat ex.xm >>dialogue)
  done
  if cmp -s new/dialogue ref/dialogue; then same=$((same + 1)); echo "same      the dialogue"
  else differ=$((differ + 1)); echo "DIFFERENT the dialogue"; fi
fi
echo
echo "$same conversions identical, $differ different, $skipped files skipped"
[ "$keep" = 1 ] && echo "Kept $work"
[ "$differ" = 0 ]
