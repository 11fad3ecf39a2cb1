#!/usr/bin/env python3
"""Writes a JPEG of 12-bit samples (extended sequential, SOF1, sample
precision 12), which no Debian encoder writes: 4:2:0 YCbCr of 32x32, every
block of DC only (a luma ramp across the picture, flat chroma), one
quantisation table of ones, a DC table of categories 0 to 15 (a 12-bit DC
difference needs up to 15) and an AC table holding only EOB. Usage:
jpeg12.py OUT."""

import struct
import sys

W = H = 32


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, n, v):
        for i in range(n - 1, -1, -1):
            self.acc = self.acc << 1 | ((v >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)  # stuffed
                self.acc = self.n = 0

    def flush(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


# DC table: categories 0..14 with 4-bit codes, 15 with a 5-bit one (no code
# of all ones). AC table: EOB alone, code 0.
DC_LENGTHS = [0, 0, 0, 15, 1] + [0] * 11
DC_CODES = {s: (s, 4) for s in range(15)}
DC_CODES[15] = (0b11110, 5)


def dc(bits, diff):
    size = abs(diff).bit_length()
    code, length = DC_CODES[size]
    bits.put(length, code)
    if size:
        bits.put(size, diff if diff > 0 else diff + (1 << size) - 1)
    bits.put(1, 0)  # EOB


def main():
    # DC coefficient of a flat block is 8 times its level-shifted value.
    def luma(bx, by):
        return 8 * ((bx * 8 + by * 2) * 4096 // 40 - 2048)

    data = bytearray(b"\xff\xd8")
    data += segment(0xDB, bytes([0]) + bytes([1] * 64))
    data += segment(0xC1, struct.pack(">BHHB", 12, H, W, 3) + bytes([1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0]))
    data += segment(0xC4, bytes([0x00] + DC_LENGTHS + list(range(16))))
    data += segment(0xC4, bytes([0x10, 1] + [0] * 15 + [0]))
    data += segment(0xDA, bytes([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]))
    bits = Bits()
    pred = [0, 0, 0]
    for my in range(H // 16):
        for mx in range(W // 16):
            for k in range(4):
                value = luma(2 * mx + k % 2, 2 * my + k // 2)
                dc(bits, value - pred[0])
                pred[0] = value
            for c, value in ((1, 8 * 600), (2, -8 * 600)):  # a blue-green tint
                dc(bits, value - pred[c])
                pred[c] = value
    data += bits.flush() + b"\xff\xd9"
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
