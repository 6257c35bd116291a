#!/usr/bin/env python3
"""Conversion report figures over a corpus of General MIDI files, classic and --gm.

    scripts/corpus.py build/pelomar [FILES...]

Without FILES it takes the MIDI files of Debian's openttd-openmsx and
planetblupi-music-midi. Prints one table row per setting.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile


def run(exe, midi, args):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "song.xm")
        p = subprocess.run([exe, "-y", "--report=json", *args, midi, out], capture_output=True, text=True)
        if p.returncode != 0:
            return None
        return json.loads(p.stdout.strip().splitlines()[-1])


def summary(name, reports, files):
    done = [r for r in reports if r]
    notes = sum(r["midi_notes"] for r in done)
    lost = sum(r["lost"] for r in done)
    worstlost = max((100.0 * r["lost"] / r["midi_notes"] for r in done if r["midi_notes"]), default=0)
    drift = [abs(r["drift_ms_per_minute"]) for r in done]
    rel = [r["release_ticks"]["p95"] for r in done if r["release_ticks"]["count"]]
    leftout = sum(r.get("left_out", 0) for r in done)
    return (f"| {name} | {len(done)}/{files} | {lost} of {notes} ({100.0 * lost / max(notes, 1):.2f} %, "
            f"worst file {worstlost:.1f} %{f', {leftout} drum hits without a sound' if leftout else ''}) | "
            f"{sum(r['stolen'] for r in done)} | "
            f"{max(r['onset_ticks']['p95'] for r in done):.2f} / {max(r['onset_ticks']['max'] for r in done):.2f} | "
            f"{max(drift):.1f} ({sum(d > 5 for d in drift)} over 5) | "
            f"{sorted(r['release_ticks']['median'] for r in done)[len(done) // 2]:.2f} / {max(rel):.1f} | "
            f"{max(r['module_seconds'] - r['midi_seconds'] for r in done):+.3f} s |")


def main():
    exe = sys.argv[1]
    files = sys.argv[2:] or sorted(glob.glob("/usr/share/games/openttd/baseset/openmsx/*.mid") +
                                   glob.glob("/usr/share/planetblupi/music/*.mid"))
    print(f"{len(files)} files")
    print("| setting | converted | notes lost | stolen | onset error p95 / max, XM ticks (worst file) | "
          "drift, ms/min (worst file) | release error, median file / worst p95, XM ticks | "
          "module minus MIDI length (worst) |")
    print("|---|---|---|---|---|---|---|---|")
    for rows in ("4", "8", "16"):
        print(summary(f"classic -r {rows}", [run(exe, f, ["-r", rows]) for f in files], len(files)))
    for rows in ("4", "8", "16", "auto"):
        print(summary(f"--gm -r {rows}", [run(exe, f, ["--gm", "-r", rows]) for f in files], len(files)))


if __name__ == "__main__":
    main()
