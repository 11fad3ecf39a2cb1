#!/usr/bin/env python3
"""WAV files of every sample layout a header can state, made at test time:

  wavlayouts.py DIR

Each holds the same 0.5 s of stereo at 8000 Hz (a different tone a channel
and a full-scale step), stored as its header says, and DIR/expected.txt
lists per file: its name, the 16-bit samples a decoder gives ("top16.raw":
the top 16 bits of each sample, little-endian, interleaved) or "refused",
and the layout ("refused": 32-bit samples; "refused-block": a block of
more than 4 bytes a sample). Plain WAVEFORMAT (16-byte "fmt "), WAVEFORMATEX (18 bytes)
and WAVE_FORMAT_EXTENSIBLE (40 bytes, valid bits and a container size)."""
import math
import os
import struct
import sys

RATE, FRAMES, CHANNELS = 8000, 4000, 2


def samples():
    """Signed 32-bit values, full scale; the last frames hold the extremes."""
    out = []
    for n in range(FRAMES):
        for c in range(CHANNELS):
            v = math.sin(2 * math.pi * (440 + 220 * c) * n / RATE) * 0.9
            out.append(int(v * 2147483647))
    out[-4:] = [2147483647, -2147483648, 65536 * 90, -65536 * 32659]
    return out


def store(values, bits, container):
    """Each value to `bits` bits (left-justified in `container` bytes, low
    bits zero), little-endian; 8-bit samples unsigned."""
    out = bytearray()
    for v in values:
        q = v >> (32 - bits) << (32 - bits)  # keep the top `bits` bits
        if container == 1:
            out.append(((q >> 24) + 128) & 0xFF)
        else:
            out += struct.pack("<q", q << 32)[8 - container:]
    return bytes(out)


def fmt(kind, bits, container, valid):
    align = container * CHANNELS
    tag = 0xFFFE if kind == "extensible" else 1
    body = struct.pack("<HHIIHH", tag, CHANNELS, RATE, RATE * align, align, bits)
    if kind == "ex":
        body += struct.pack("<H", 0)
    elif kind == "extensible":
        guid = struct.pack("<IHH", 1, 0x0000, 0x0010) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        body += struct.pack("<HHI", 22, valid, 3) + guid
    return body


def wav(kind, bits, container, valid, data):
    f = fmt(kind, bits, container, valid)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(f)) + f + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    values = samples()
    top16 = b"".join(struct.pack("<h", v >> 16) for v in values)
    open(os.path.join(out, "top16.raw"), "wb").write(top16)
    # (name, header kind, bits field, container bytes, valid bits, stored bits, expected)
    cases = [
        ("plain-8.wav", "plain", 8, 1, 0, 8, "top16"),
        ("plain-16.wav", "plain", 16, 2, 0, 16, "top16"),
        ("plain-20in24.wav", "plain", 20, 3, 0, 20, "top16"),
        ("plain-24.wav", "plain", 24, 3, 0, 24, "top16"),
        ("plain-24in32.wav", "plain", 24, 4, 0, 24, "top16"),
        ("plain-16in32.wav", "plain", 16, 4, 0, 16, "top16"),
        ("plain-32.wav", "plain", 32, 4, 0, 32, "refused"),
        ("plain-24in40.wav", "plain", 24, 5, 0, 24, "refused-block"),
        ("ex-24in32.wav", "ex", 24, 4, 0, 24, "top16"),
        ("ex-24.wav", "ex", 24, 3, 0, 24, "top16"),
        ("extensible-16.wav", "extensible", 16, 2, 16, 16, "top16"),
        ("extensible-20in24.wav", "extensible", 24, 3, 20, 20, "top16"),
        ("extensible-24.wav", "extensible", 24, 3, 24, 24, "top16"),
        ("extensible-24in32.wav", "extensible", 32, 4, 24, 24, "top16"),
        ("extensible-32.wav", "extensible", 32, 4, 32, 32, "refused"),
    ]
    with open(os.path.join(out, "expected.txt"), "w") as listing:
        for name, kind, bits, container, valid, stored, expected in cases:
            data = store(values, stored, container)
            if container == 1:
                expected_raw = b"".join(struct.pack("<h", (v >> 24) * 256) for v in values)
                open(os.path.join(out, "top8.raw"), "wb").write(expected_raw)
                expected = "top8" if expected == "top16" else expected
            open(os.path.join(out, name), "wb").write(wav(kind, bits, container, valid, data))
            listing.write("%s %s\n" % (name, expected))


main()
