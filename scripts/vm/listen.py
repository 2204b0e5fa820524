#!/usr/bin/env python3
"""listen.py RAW TIME BYTES ALARM F [OTHER...]: was the tone F heard from ALARM on?

RAW is what parec recorded from the null sink's monitor (s16le, 44100 Hz,
stereo); it held BYTES bytes at the epoch TIME (seconds, fractional), which
places each sample on the clock. Prints "yes" or "no", the first 50 ms that
are not silent (in seconds after ALARM), how long the recording was silent
before, and the strength of F against each OTHER frequency over the half
second after that onset. "yes" needs at least 5 s of silence, an onset from
1.5 s before the alarm's second to 30 s after it (an emulated machine on a
shared host runs late) and F twenty times stronger than each OTHER.
"""
import math
import struct
import sys

RATE = 44100


def goertzel(samples, freq):
    k = 2.0 * math.cos(2.0 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / max(len(samples), 1)


def main():
    raw, anchor_time, anchor_bytes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    alarm, freq = float(sys.argv[4]), float(sys.argv[5])
    others = [float(f) for f in sys.argv[6:]]
    start = anchor_time - anchor_bytes / 4 / RATE
    with open(raw, "rb") as f:
        data = f.read()
    frames = len(data) // 4
    left = struct.unpack("<%dh" % (frames * 2), data[: frames * 4])[0::2]
    window = RATE // 20
    onset = None
    for i in range(0, frames - window, window):
        chunk = left[i : i + window]
        rms = math.sqrt(sum(x * x for x in chunk) / window)
        if rms > 1000:
            onset = i
            break
    if onset is None:
        print("no: silence in %.1f s recorded" % (frames / RATE))
        return
    at = start + onset / RATE - alarm
    part = left[onset : onset + RATE // 2]
    strength = goertzel(part, freq)
    ratios = ["%g Hz %.0fx" % (o, strength / max(goertzel(part, o), 1e-9)) for o in others]
    silent = onset / RATE
    heard = silent >= 5 and -1.5 <= at <= 30 and all(strength > 20 * goertzel(part, o) for o in others)
    print(
        "%s: silent for %.1f s, then sound from %.2f s after the alarm's second (recorded %.1f s); %g Hz against %s"
        % ("yes" if heard else "no", silent, at, frames / RATE, freq, ", ".join(ratios))
    )


main()
