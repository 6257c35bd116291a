#!/usr/bin/env python3
"""The mix of real General MIDI files in --gm modules against FluidSynth's rendering.

    scripts/mix.py [--limit N] [--jobs N] [--verbose] [--sf2 FILE] [--bank-tool EXE]
                     PELOMAR [PELOMAR...] [--files FILE...]

Without --files it takes the MIDI files of Debian's openttd-openmsx and
planetblupi-music-midi; it keeps those that send volume (CC7) or expression (CC11).
Each MIDI channel with notes is one part. A part is soloed (the other channels'
note-ons get velocity 0, so every controller stays where it was), converted by each
PELOMAR with --gm and a bank that the bank tool (default: beside the first PELOMAR)
builds from the SoundFont (TimGM6mb by default), and rendered by openmpt123; it is
also rendered by FluidSynth with the same SoundFont (reverb and chorus off, as the
module has neither; gain 0.5, so that a part does not clip). Both at 22,050 Hz,
16-bit stereo. The FluidSynth renders serve every PELOMAR. The corpus takes about
five minutes on two cores for one PELOMAR, seven for two; --limit takes fewer files.

The measure: the part's FluidSynth rendering is cut into 50 ms frames; its sounding
frames are those within 40 dB of its loudest frame. A part's level is the mean power
of both sides over its sounding frames, in dB, in each rendering; its error is the
module's level minus FluidSynth's, less the median of that difference over the
file's parts (the module and FluidSynth differ in overall gain, which one offset a
file removes). The CC7/CC11 effect of a part that sends them with a value other than
the defaults (CC7 100, CC11 127): the same part again with every CC7 and CC11 value
at its default, rendered both ways; the effect is the level with the file's values
minus the level with the defaults, over the same frames, and its error is the
module's effect minus FluidSynth's (no offset: this leaves out whatever the bank's
instrument and the SoundFont's differ in). The stereo image of a part is the level of its right side minus its
left over the same frames, in each rendering.

Prints per file and overall, for each PELOMAR: parts; the share within 3 dB and the
worst part; the parts whose CC7/CC11 effect is within 3 dB and the worst; the share of parts whose right-minus-left is within 3 dB of FluidSynth's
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
    """The channels with notes, the channels sending CC7 or CC11, the offset of every
    note-on's velocity byte with its channel, and the same for every CC7 and CC11
    value byte."""
    if data[:4] != b"MThd":
        return None
    at = 8 + int.from_bytes(data[4:8], "big")
    noted, controlled, velocities, levels = set(), set(), [], []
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
                        levels.append((p + 1, ch, data[p]))
                    p += size1
                else:
                    break  # data byte without a status: the track is damaged past here
        at = end
    return noted, controlled, velocities, levels


# What a General MIDI synthesiser starts with: volume 100, expression 127.
DEFAULTS = {7: 100, 11: 127}


def solo(data, velocities, channel, levels=()):
    """The file with only channel's notes; with levels, its CC7 and CC11 at their defaults."""
    out = bytearray(data)
    for at, ch in velocities:
        if ch != channel:
            out[at] = 0
    for at, ch, number in levels:
        if ch == channel:
            out[at] = DEFAULTS[number]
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


def sounding(ref):
    """The reference's sounding frames: within SOUNDING_DB of its loudest."""
    loudest = max((l + r for l, r in ref), default=0)
    floor = loudest * 10 ** (-SOUNDING_DB / 10)
    return [i for i, (l, r) in enumerate(ref) if loudest > 0 and l + r >= floor]


def sides(render, chosen):
    """Left and right power summed over the chosen frames."""
    left = sum(render[i][0] for i in chosen if i < len(render))
    right = sum(render[i][1] for i in chosen if i < len(render))
    return left, right


def clampdb(x):
    return max(-60.0, min(60.0, x))


def onefile(path, exes, bank, sf2):
    """Per PELOMAR, per part: (channel, level difference, module right-minus-left,
    FluidSynth right-minus-left, controller error or None)."""
    with open(path, "rb") as f:
        data = f.read()
    found = scan(data)
    if not found or not found[1]:
        return None
    noted, _, velocities, levels = found
    # Parts whose CC7 or CC11 leave the defaults somewhere.
    controlled = {ch for at, ch, number in levels if data[at] != DEFAULTS[number]}
    parts = {exe: [] for exe in exes}
    with tempfile.TemporaryDirectory() as d:
        for ch in sorted(noted):
            midi, flat = os.path.join(d, "solo.mid"), os.path.join(d, "flat.mid")
            with open(midi, "wb") as f:
                f.write(solo(data, velocities, ch))
            with open(flat, "wb") as f:
                f.write(solo(data, velocities, ch, levels))
            ref = frames(fluidsynth(sf2, midi, d))
            chosen = sounding(ref)
            if not chosen:
                continue
            fl, fr = sides(ref, chosen)
            fflat = sum(sides(frames(fluidsynth(sf2, flat, d)), chosen)) if ch in controlled else 0
            for exe in exes:
                raw = module(exe, bank, midi, d)
                if raw is None:
                    continue
                ml, mr = sides(frames(raw), chosen)
                control = None
                if ch in controlled:
                    rawflat = module(exe, bank, flat, d)
                    mflat = sum(sides(frames(rawflat), chosen)) if rawflat is not None else 0
                    control = clampdb((db(ml + mr) - db(mflat)) - (db(fl + fr) - db(fflat)))
                parts[exe].append((ch + 1, clampdb(db(ml + mr) - db(fl + fr)), clampdb(db(mr) - db(ml)),
                                   clampdb(db(fr) - db(fl)), control))
    return parts


def where(p, named):
    return f"{p[0]} ch {p[1]}" if named else f"ch {p[1]}"


def summary(name, parts, named):
    """parts: (file, channel, error, module pan, FluidSynth pan, controller error) of
    every part; named puts the file's name beside the worst parts."""
    if not parts:
        return f"{name} | no parts |"
    within = sum(abs(p[2]) <= WITHIN_DB for p in parts)
    worst = max(parts, key=lambda p: abs(p[2]))
    controlled = [p for p in parts if p[5] is not None]
    if controlled:
        cworst = max(controlled, key=lambda p: abs(p[5]))
        control = (f"{sum(abs(p[5]) <= WITHIN_DB for p in controlled)} of {len(controlled)} | "
                   f"{cworst[5]:+.1f} dB ({where(cworst, named)})")
    else:
        control = "none | -"
    panwithin = sum(abs(p[3] - p[4]) <= WITHIN_DB for p in parts)
    mono = all(abs(p[3]) < 0.1 for p in parts)
    panworst = max(parts, key=lambda p: abs(p[3] - p[4]))
    image = "mono" if mono else f"{100.0 * panwithin / len(parts):.0f} %"
    width = f"{statistics.mean(abs(p[3]) for p in parts):.1f} / {statistics.mean(abs(p[4]) for p in parts):.1f} dB"
    return (f"{name} | {len(parts)} | {100.0 * within / len(parts):.0f} % | "
            f"{worst[2]:+.1f} dB ({where(worst, named)}) | {control} | {image} | {width} | "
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
            sys.exit(f"mix.py: {program} is not installed")
    tool = a.bank_tool or os.path.join(os.path.dirname(a.exes[0]), "bankbuild", "pelomar-bank")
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
    header = ("| file | parts | level within 3 dB | worst part | CC7/CC11 effect within 3 dB | worst effect | "
              "right minus left within 3 dB of FluidSynth's | mean size of right minus left, module / FluidSynth | "
              "worst stereo part, module against FluidSynth |\n|---|---|---|---|---|---|---|---|---|")
    for exe in a.exes:
        print(f"\n{exe}\n{header}")
        every = []
        for path, parts in zip(chosen, results):
            if not parts or not parts[exe]:
                print(f"| {os.path.basename(path)} | not converted or silent |")
                continue
            offset = statistics.median(p[1] for p in parts[exe])
            rows = [(os.path.basename(path), ch, diff - offset, mpan, fpan, control)
                    for ch, diff, mpan, fpan, control in parts[exe]]
            every += rows
            print("| " + summary(os.path.basename(path), rows, False))
            if a.verbose:
                for r in rows:
                    effect = "CC7/CC11 at the defaults" if r[5] is None else f"CC7/CC11 effect error {r[5]:+.1f} dB"
                    print(f"|   ch {r[1]} | level error {r[2]:+.1f} dB | {effect} | right minus left {r[3]:+.1f} dB, "
                          f"FluidSynth {r[4]:+.1f} dB |")
        print("| " + summary("**all**", every, True))


if __name__ == "__main__":
    main()
