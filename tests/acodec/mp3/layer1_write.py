#!/usr/bin/env python3
"""Writes an MPEG-1 layer I stream with patterned fields: joint stereo with
mode extension 0 (subbands 4 and up share one allocation and their samples,
each channel keeps its scale factors), allocations 1 to 14, scale factors
and samples stepping through their ranges. Not an encoder: a bitstream
whose every field is known, for checking a decoder against another.

With --short, a stream as compliance streams are: 32 kHz, mono, 32 kbit/s
(48-byte frames), each frame coding one subband (500 to 1000 Hz) with
15-bit samples that follow a slow sine; 49 frames are 2,352 bytes, 0.59 s.

  layer1_write.py [--short] OUT [FRAMES]
"""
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
    # sync, MPEG-1, layer I, no CRC, 384 kbit/s, 44100 Hz, no padding,
    # joint stereo, mode extension 0 (bound 4)
    b.put(0xFFF, 12); b.put(1, 1); b.put(3, 2); b.put(1, 1)
    b.put(12, 4); b.put(0, 2); b.put(0, 1); b.put(0, 1)
    b.put(1, 2); b.put(0, 2); b.put(0, 1); b.put(1, 1); b.put(0, 2)
    bound = 4
    alloc = [[0] * 32, [0] * 32]
    for sb in range(32):
        a = 0 if sb >= 20 else (sb * 5 + f * 3) % 14 + 1
        if sb >= bound and (sb + f) % 7 == 0:
            a = 0
        alloc[0][sb] = a
        alloc[1][sb] = a if sb >= bound else (a + sb + 2) % 15
    for sb in range(32):
        if sb < bound:
            b.put(alloc[0][sb], 4); b.put(alloc[1][sb], 4)
        else:
            b.put(alloc[0][sb], 4)
    scale = [[0] * 32, [0] * 32]
    for sb in range(32):
        for ch in range(2):
            if alloc[ch][sb]:
                scale[ch][sb] = 6 + (sb * 2 + f + ch * 3) % 30
                b.put(scale[ch][sb], 6)
    for row in range(12):
        for sb in range(32):
            for ch in range(2 if sb < bound else 1):
                a = alloc[ch][sb]
                if a:
                    top = (1 << (a + 1)) - 1  # the all-ones code is not used
                    b.put((row * 37 + sb * 11 + f * 5 + ch * 13) % top, a + 1)
    length = 12 * 384000 // 44100 * 4
    while len(b.out) < length:
        b.put(0, 8)
    return bytes(b.out)


def short_frame(f):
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
    args = sys.argv[1:]
    short = args[0] == "--short"
    if short:
        args = args[1:]
    frames = int(args[1]) if len(args) > 1 else 49 if short else 60
    with open(args[0], "wb") as out:
        for f in range(frames):
            out.write(short_frame(f) if short else frame(f))


main()
