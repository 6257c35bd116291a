#!/usr/bin/env bash
# Converts a set of MIDI files with this build and with a reference build at 4, 8 and
# 16 rows per quarter note, and compares exit status, console output and module bytes.
# The set: the benchmark files and their track-count series, the hostile shapes, small
# generated files at many divisions, the example, the fuzz seeds, the ABC fixtures
# (with abc2midi) and any FILE given. Files that are not plain Standard MIDI Files
# with End of Track closing every track (where the reader now differs on purpose)
# are listed as skipped.
#
#   tools/bench/identity.sh --ref PELOMAR [--build-dir DIR] [--keep] [FILE...]
#
# --ref PELOMAR    the reference program (it must take -q -y -r -b)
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
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) builddir=$(cd "$2" && pwd); shift 2 ;;
    --ref) ref=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "identity.sh: unknown argument '$1'" >&2; exit 64 ;;
    *) extra+=("$(realpath "$1")"); shift ;;
  esac
done
[ -n "$ref" ] && [ -x "$ref" ] || { echo "identity.sh: --ref PELOMAR is needed" >&2; exit 64; }
command -v python3 >/dev/null || { echo "identity.sh: python3 is missing" >&2; exit 1; }

if [ -z "$builddir" ]; then
  builddir="$root/build-bench"
  cmake -S "$root" -B "$builddir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$builddir" -j2 --target pelomar pelomar-genmidi pelomar-benchbank >/dev/null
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
for file in files/*.mid; do
  name=$(basename "$file")
  if ! plain "$file"; then
    echo "skipped   $name (not plain: the reader now treats it otherwise)"
    skipped=$((skipped + 1))
    continue
  fi
  for rows in 4 8 16; do
    for side in new ref; do
      exe=$pelomar
      [ "$side" = ref ] && exe=$ref
      rm -f "$side/out.xm"
      status=0
      (cd "$side" && "$exe" -q -y -r "$rows" -b ../bank "../$file" out.xm >console 2>&1) || status=$?
      echo "$status" >"$side/status"
    done
    verdict=same
    cmp -s new/status ref/status || verdict="exit status $(cat new/status) against $(cat ref/status)"
    [ "$verdict" = same ] && ! cmp -s new/console ref/console && verdict="console output"
    if [ "$verdict" = same ] && [ "$(cat new/status)" = 0 ] && ! cmp -s new/out.xm ref/out.xm; then
      verdict="module bytes"
    fi
    if [ "$verdict" = same ]; then
      same=$((same + 1))
      printf 'same      %-28s rows %2s  status %s  %s bytes\n' "$name" "$rows" "$(cat new/status)" \
        "$(stat -c %s new/out.xm 2>/dev/null || echo 0)"
    else
      differ=$((differ + 1))
      printf 'DIFFERENT %-28s rows %2s  %s\n' "$name" "$rows" "$verdict"
    fi
  done
done
echo
echo "$same conversions identical, $differ different, $skipped files skipped"
[ "$keep" = 1 ] && echo "Kept $work"
[ "$differ" = 0 ]
