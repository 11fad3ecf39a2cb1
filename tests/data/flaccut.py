"""Cuts a native FLAC file as a receiver that joins a stream late, or a cut
file, has it: `flaccut.py IN OUT FIRST [JUNK]` writes the frames of IN from
frame FIRST (counted from 0) on, without "fLaC" and the metadata, behind
the bytes of the file JUNK when one is given. Prints the number of the
first sample written. Frames are found by their sync code, their CRC-8 and
the frame number that follows."""
import sys


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc << 1 ^ 0x07) & 0xFF if crc & 0x80 else crc << 1 & 0xFF
    return crc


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
    d = open(sys.argv[1], "rb").read()
    first = int(sys.argv[3])
    assert d[:4] == b"fLaC"
    at, block = 4, 0
    while True:  # the metadata blocks
        kind, size = d[at], int.from_bytes(d[at + 1:at + 4], "big")
        if kind & 0x7F == 0:
            block = int.from_bytes(d[at + 4:at + 6], "big")  # the minimum block size: fixed streams have one
        at += 4 + size
        if kind & 0x80:
            break
    number = 0
    while number < first:  # frame by frame: the next header whose number follows
        at += 1
        h = header(d, at)
        if h and h[0] == number + 1:
            number += 1
    junk = open(sys.argv[4], "rb").read() if len(sys.argv) > 4 else b""
    open(sys.argv[2], "wb").write(junk + d[at:])
    print(first * block)


main()
