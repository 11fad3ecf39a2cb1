#!/usr/bin/env python3
"""Writes a short MPEG-1 layer I stream as compliance streams are: 32 kHz,
mono, 32 kbit/s (48-byte frames), every frame valid, 49 frames (2,352
bytes, 0.59 s): mp1short.py OUT [FRAMES]

Each frame codes one subband (500 to 1000 Hz) with 15-bit samples that
follow a slow sine, so the decoded sound is a tone that fades in and out."""
import math
import sys


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0


def frame(f):
    b = Bits()
    # sync, MPEG-1, layer I, no CRC; bit rate index 1 (32 kbit/s), 32 kHz
    # (index 2), no padding, private 0, mono (mode 3), extension 0,
    # copyright 0, original 1, no emphasis
    b.put(0xFFF, 12); b.put(1, 1); b.put(3, 2); b.put(1, 1)
    b.put(1, 4); b.put(2, 2); b.put(0, 1); b.put(0, 1)
    b.put(3, 2); b.put(0, 2); b.put(0, 1); b.put(1, 1); b.put(0, 2)
    allocation = 14  # 15-bit samples
    for sb in range(32):
        b.put(allocation if sb == 1 else 0, 4)
    b.put(10 + f % 6, 6)  # the scale factor
    top = (1 << (allocation + 1)) - 1  # the all-ones code is not used
    for s in range(12):
        value = math.sin(2 * math.pi * (f * 12 + s) / 9.0) * (0.5 + 0.4 * math.sin(f / 7.0))
        b.put(min(top - 1, int((value + 1) / 2 * (top - 1))), allocation + 1)
    length = 12 * 32000 // 32000 * 4
    assert len(b.out) <= length
    while len(b.out) < length:
        b.put(0, 8)
    return bytes(b.out)


def main():
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 49
    with open(sys.argv[1], "wb") as out:
        for f in range(frames):
            out.write(frame(f))


main()
