#!/usr/bin/env python3
"""Rewrites a Matroska file as a streaming writer leaves it, keeping every
byte position: mkvunknown.py IN OUT

The Segment and every Cluster get the unknown size (their size field all
ones, in the length it had), and the SeekHead and Cues become Void elements
of the same length, so the reader finds neither."""
import sys

SEGMENT, CLUSTER, SEEKHEAD, CUES, VOID = 0x18538067, 0x1F43B675, 0x114D9B74, 0x1C53BB6B, 0xEC


def vint(data, at):
    """(value, length) of the variable-length integer at `at`."""
    first = data[at]
    n = 1
    while n <= 8 and not first & (0x80 >> (n - 1)):
        n += 1
    value = first & (0xFF >> n)
    for b in data[at + 1:at + n]:
        value = value << 8 | b
    return value, n


def element_id(data, at):
    first = data[at]
    n = 1
    while n <= 4 and not first & (0x80 >> (n - 1)):
        n += 1
    return int.from_bytes(data[at:at + n], "big"), n


def unknown(length):
    """The unknown size in `length` bytes: the length marker and all ones."""
    return ((1 << (7 * length + 1)) - 1).to_bytes(length, "big")


def void(total):
    """A Void element of `total` bytes (at least 9): its size in 8 bytes."""
    return bytes([VOID]) + (0x01 << 56 | (total - 9)).to_bytes(8, "big") + bytes(total - 9)


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    at = 0
    while at < len(data):
        eid, n = element_id(data, at)
        size, m = vint(data, at + n)
        if eid != SEGMENT:
            at += n + m + size
            continue
        data[at + n:at + n + m] = unknown(m)
        at += n + m
        # The Segment's children, to the end of the file.
        while at < len(data):
            eid, n = element_id(data, at)
            size, m = vint(data, at + n)
            if eid in (SEEKHEAD, CUES):
                data[at:at + n + m + size] = void(n + m + size)
            elif eid == CLUSTER:
                data[at + n:at + n + m] = unknown(m)
            at += n + m + size
    open(sys.argv[2], "wb").write(bytes(data))


if __name__ == "__main__":
    main()
