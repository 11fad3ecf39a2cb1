"""Cuts a native FLAC file as a receiver that joins a stream late, or a cut
file, has it: `flaccut.py [--variable=BASE] IN OUT FIRST [JUNK]` writes the
frames of IN from frame FIRST (counted from 0) on, without "fLaC" and the
metadata, behind the bytes of the file JUNK when one is given. Prints the
number of the first sample written. Frames are found by their sync code,
their CRC-8 and the frame number that follows. With --variable each frame
is written again with the variable blocking strategy, numbered by its first
sample plus BASE (a stream running for days has sample numbers of 36 bits),
its CRC-8 and CRC-16 made anew."""
import sys


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc << 1 ^ 0x07) & 0xFF if crc & 0x80 else crc << 1 & 0xFF
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x8005) & 0xFFFF if crc & 0x8000 else crc << 1 & 0xFFFF
    return crc


def coded(value):
    """A number in FLAC's UTF-8-like coding: 1 to 7 bytes, up to 36 bits."""
    if value < 0x80:
        return bytes([value])
    n = next(n for n in range(2, 8) if value < 1 << (5 * n + 1))
    out = [0x80 | (value >> 6 * k) & 0x3F for k in range(n - 1)][::-1]
    return bytes([(0xFF << (8 - n)) & 0xFF | value >> 6 * (n - 1)] + out)


def header(d, at):
    """(frame number, header length) of a fixed-block-size frame header at `at`, or None."""
    if d[at] != 0xFF or d[at + 1] != 0xF8:
        return None
    size_code, rate_code = d[at + 2] >> 4, d[at + 2] & 15
    lead, p = d[at + 4], at + 5
    more = 0 if lead < 0x80 else (1 if lead < 0xE0 else 2 if lead < 0xF0 else 3 if lead < 0xF8 else 4 if lead < 0xFC else 5)
    number = lead & (0x7F >> (more + 1 if more else 0)) if more else lead
    for _ in range(more):
        number = number << 6 | d[p] & 0x3F
        p += 1
    p += {6: 1, 7: 2}.get(size_code, 0) + {12: 1, 13: 2, 14: 2}.get(rate_code, 0)
    return (number, p + 1 - at) if crc8(d[at:p]) == d[p] else None


def main():
    args = sys.argv[1:]
    base = None
    if args[0].startswith("--variable="):
        base = int(args.pop(0).split("=")[1])
    d = open(args[0], "rb").read()
    first = int(args[2])
    assert d[:4] == b"fLaC"
    at, block = 4, 0
    while True:  # the metadata blocks
        kind, size = d[at], int.from_bytes(d[at + 1:at + 4], "big")
        if kind & 0x7F == 0:
            block = int.from_bytes(d[at + 4:at + 6], "big")  # the minimum block size: fixed streams have one
        at += 4 + size
        if kind & 0x80:
            break
    starts, number = [at], 0
    while at < len(d) - 16:  # frame by frame: the next header whose number follows
        at += 1
        h = header(d, at)
        if h and h[0] == number + 1:
            number += 1
            starts.append(at)
    starts.append(len(d))
    frames = [d[a:b] for a, b in zip(starts, starts[1:])][first:]
    if base is not None:
        again = []
        for f in frames:
            number, length = header(f, 0)
            size = 1 if f[4] < 0x80 else next(k for k in range(8) if not f[4] << k & 0x80)  # its leading 1 bits
            tail = f[4 + size:length - 1]  # the block size and rate at the header's end
            new = bytes([0xFF, 0xF9, f[2], f[3]]) + coded(base + number * block) + tail
            new += bytes([crc8(new)]) + f[length:-2]
            again.append(new + crc16(new).to_bytes(2, "big"))
        frames = again
    junk = open(args[3], "rb").read() if len(args) > 3 else b""
    open(args[1], "wb").write(junk + b"".join(frames))
    print(first * block)


if __name__ == "__main__":
    main()
