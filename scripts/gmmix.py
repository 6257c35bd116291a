#!/usr/bin/env python3
"""The mix of real General MIDI files in --gm modules against FluidSynth's rendering.

    scripts/gmmix.py [--limit N] [--jobs N] [--verbose] [--sf2 FILE] [--bank-tool EXE]
                     PELOMAR [PELOMAR...] [--files FILE...]

Without --files it takes the MIDI files of Debian's openttd-openmsx and
planetblupi-music-midi; it keeps those that send volume (CC7) or expression (CC11).
Each MIDI channel with notes is one part. A part is soloed (the other channels'
note-ons get velocity 0, so every controller stays where it was), converted by each
PELOMAR with --gm and a bank that the bank tool (default: beside the first PELOMAR)
builds from the SoundFont (TimGM6mb by default), and rendered by openmpt123; it is
also rendered by FluidSynth with the same SoundFont (reverb and chorus off, as the
module has neither; gain 0.5, so that a part does not clip). Both at 22,050 Hz,
16-bit stereo. The FluidSynth renders serve every PELOMAR.

The measure: the part's FluidSynth rendering is cut into 50 ms frames; its sounding
frames are those within 40 dB of its loudest frame. A part's level is the mean power
of both sides over its sounding frames, in dB, in each rendering; its error is the
module's level minus FluidSynth's, less the median of that difference over the
file's parts (the module and FluidSynth differ in overall gain, which one offset a
file removes). The stereo image of a part is the level of its right side minus its
left over the same frames, in each rendering.

Prints per file and overall, for each PELOMAR: parts; the share within 3 dB and the
worst part; the share of parts whose right-minus-left is within 3 dB of FluidSynth's
("mono" when every part of the module is within 0.1 dB of even); the mean size of
right-minus-left in the module and in FluidSynth; the part whose image differs most.
"""
import argparse
import glob
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ThreadPoolExecutor

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # C speed for the frame levels; present up to Python 3.12

RATE = 22050
FRAME = RATE // 20  # 50 ms
SOUNDING_DB = 40.0
WITHIN_DB = 3.0
DEFAULT_SF2 = "/usr/share/sounds/sf2/TimGM6mb.sf2"


def varlen(data, at):
    value = 0
    while at < len(data):
        b = data[at]
        at += 1
        value = (value << 7) | (b & 0x7F)
        if b < 0x80:
            break
    return value, at


def scan(data):
    """The channels with notes, the channels sending CC7 or CC11, and the offset of
    every note-on's velocity byte with its channel."""
    if data[:4] != b"MThd":
        return None
    at = 8 + int.from_bytes(data[4:8], "big")
    noted, controlled, velocities = set(), set(), []
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "big")
        end = min(len(data), at + 8 + size)
        if data[at:at + 4] == b"MTrk":
            p, status = at + 8, 0
            while p < end:
                _, p = varlen(data, p)
                if p >= end:
                    break
                if data[p] >= 0x80:
                    status = data[p]
                    p += 1
                if status == 0xFF:
                    p += 1
                    n, p = varlen(data, p)
                    p += n
                    status = 0  # running status does not pass a meta event
                elif status in (0xF0, 0xF7):
                    n, p = varlen(data, p)
                    p += n
                    status = 0
                elif status >= 0x80:
                    kind, ch = status & 0xF0, status & 0x0F
                    size1 = 1 if kind in (0xC0, 0xD0) else 2
                    if p + size1 > end:
                        break
                    if kind == 0x90 and data[p + 1] > 0:
                        noted.add(ch)
                        velocities.append((p + 1, ch))
                    if kind == 0xB0 and data[p] in (7, 11):
                        controlled.add(ch)
                    p += size1
                else:
                    break  # data byte without a status: the track is damaged past here
        at = end
    return noted, controlled, velocities


def solo(data, velocities, channel):
    out = bytearray(data)
    for at, ch in velocities:
        if ch != channel:
            out[at] = 0
    return bytes(out)


def frames(raw):
    """Per 50 ms frame: (left power, right power), from 16-bit stereo samples."""
    left, right = audioop.tomono(raw, 2, 1, 0), audioop.tomono(raw, 2, 0, 1)
    step = FRAME * 2
    out = []
    for i in range(0, len(left) - step + 1, step):
        out.append((audioop.rms(left[i:i + step], 2) ** 2, audioop.rms(right[i:i + step], 2) ** 2))
    return out


def db(power):
    return 10 * math.log10(power) if power > 0 else -math.inf


def fluidsynth(sf2, midi, d):
    out = os.path.join(d, "fluid.raw")
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(RATE), "-O", "s16",
                    "-T", "raw", "-E", "little", "-F", out, sf2, midi], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def module(exe, bank, midi, d):
    xm = os.path.join(d, "song.xm")
    if os.path.exists(xm):
        os.unlink(xm)
    p = subprocess.run([exe, "--gm", "-y", "-q", "-b", bank, midi, xm], capture_output=True)
    if p.returncode != 0:
        return None
    p = subprocess.run(["openmpt123", "--quiet", "--batch", "--stdout", "--no-float", "--samplerate", str(RATE),
                        "--channels", "2", xm], capture_output=True)
    return p.stdout if p.returncode == 0 else None


def measure(ref, ours):
    """(level difference, module right-minus-left, FluidSynth right-minus-left) over the
    reference's sounding frames; None when the reference is silent."""
    loudest = max((l + r for l, r in ref), default=0)
    if loudest <= 0:
        return None
    floor = loudest * 10 ** (-SOUNDING_DB / 10)
    sums = [0.0, 0.0, 0.0, 0.0]  # reference left, right; module left, right
    for i, (l, r) in enumerate(ref):
        if l + r < floor:
            continue
        ol, orr = ours[i] if i < len(ours) else (0, 0)
        sums[0] += l
        sums[1] += r
        sums[2] += ol
        sums[3] += orr
    return (db(sums[2] + sums[3]) - db(sums[0] + sums[1]), db(sums[3]) - db(sums[2]), db(sums[1]) - db(sums[0]))


def clampdb(x):
    return max(-60.0, min(60.0, x))


def onefile(path, exes, bank, sf2):
    with open(path, "rb") as f:
        data = f.read()
    found = scan(data)
    if not found or not found[1]:
        return None
    noted, _, velocities = found
    parts = {exe: [] for exe in exes}
    with tempfile.TemporaryDirectory() as d:
        for ch in sorted(noted):
            midi = os.path.join(d, "solo.mid")
            with open(midi, "wb") as f:
                f.write(solo(data, velocities, ch))
            ref = frames(fluidsynth(sf2, midi, d))
            for exe in exes:
                raw = module(exe, bank, midi, d)
                m = measure(ref, frames(raw)) if raw is not None else None
                if m is not None:
                    parts[exe].append((ch + 1, clampdb(m[0]), clampdb(m[1]), clampdb(m[2])))
    return parts


def where(p, named):
    return f"{p[0]} ch {p[1]}" if named else f"ch {p[1]}"


def summary(name, parts, named):
    """parts: (file, channel, error, module pan, FluidSynth pan) of every part; named
    puts the file's name beside the worst parts."""
    if not parts:
        return f"{name}: no parts"
    within = sum(abs(p[2]) <= WITHIN_DB for p in parts)
    worst = max(parts, key=lambda p: abs(p[2]))
    pan = [p[3] - p[4] for p in parts]
    panwithin = sum(abs(x) <= WITHIN_DB for x in pan)
    mono = all(abs(p[3]) < 0.1 for p in parts)
    panworst = max(parts, key=lambda p: abs(p[3] - p[4]))
    image = "mono" if mono else f"{100.0 * panwithin / len(parts):.0f} %"
    width = (f"{statistics.mean(abs(p[3]) for p in parts):.1f} / {statistics.mean(abs(p[4]) for p in parts):.1f} dB")
    return (f"{name} | {len(parts)} | {100.0 * within / len(parts):.0f} % | "
            f"{worst[2]:+.1f} dB ({where(worst, named)}) | {image} | {width} | "
            f"{panworst[3]:+.1f} against {panworst[4]:+.1f} dB ({where(panworst, named)}) |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("exes", nargs="+", metavar="PELOMAR")
    ap.add_argument("--files", nargs="*", default=None, help="MIDI files (default: the Debian corpus)")
    ap.add_argument("--limit", type=int, default=0, help="at most this many files")
    ap.add_argument("--jobs", type=int, default=2, help="files measured at once")
    ap.add_argument("--sf2", default=DEFAULT_SF2)
    ap.add_argument("--verbose", action="store_true", help="a line for every part")
    ap.add_argument("--bank-tool", default=None, help="pelomar-bank (default: beside the first PELOMAR)")
    a = ap.parse_args()
    for program in ("fluidsynth", "openmpt123"):
        if not shutil.which(program):
            sys.exit(f"gmmix.py: {program} is not installed")
    tool = a.bank_tool or os.path.join(os.path.dirname(a.exes[0]), "tools", "bank", "pelomar-bank")
    files = a.files or sorted(glob.glob("/usr/share/games/openttd/baseset/openmsx/*.mid") +
                              glob.glob("/usr/share/planetblupi/music/*.mid"))
    with tempfile.TemporaryDirectory() as d:
        bank = os.path.join(d, "bank")
        subprocess.run([tool, "--sf2", a.sf2, bank], check=True, capture_output=True)
        chosen = []
        for path in files:
            with open(path, "rb") as f:
                found = scan(f.read())
            if found and found[1]:
                chosen.append(path)
        if a.limit:
            chosen = chosen[:a.limit]
        print(f"{len(chosen)} of {len(files)} files send CC7 or CC11")
        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            results = list(pool.map(lambda p: onefile(p, a.exes, bank, a.sf2), chosen))
    header = ("| file | parts | level within 3 dB | worst part | right minus left within 3 dB of FluidSynth's | "
              "mean size of right minus left, module / FluidSynth | worst stereo part, module against FluidSynth |"
              "\n|---|---|---|---|---|---|---|")
    for exe in a.exes:
        print(f"\n{exe}\n{header}")
        every = []
        for path, parts in zip(chosen, results):
            if not parts or not parts[exe]:
                print(f"| {os.path.basename(path)} | not converted or silent |")
                continue
            offset = statistics.median(p[1] for p in parts[exe])
            rows = [(os.path.basename(path), ch, diff - offset, mpan, fpan) for ch, diff, mpan, fpan in parts[exe]]
            every += rows
            print("| " + summary(os.path.basename(path), rows, False))
            if a.verbose:
                for r in rows:
                    print(f"|   ch {r[1]} | error {r[2]:+.1f} dB | right minus left {r[3]:+.1f} dB, "
                          f"FluidSynth {r[4]:+.1f} dB |")
        print("| " + summary("**all**", every, True))


if __name__ == "__main__":
    main()
