#!/usr/bin/env python3
"""Rewrites a Matroska file as a streaming writer leaves it, keeping every
byte position: mkvunknown.py [--tags-at-end] IN OUT

The Segment and every Cluster get the unknown size (their size field all
ones, in the length it had), and the SeekHead and Cues become Void elements
of the same length, so the reader finds neither. With --tags-at-end the
Tags element moves behind the last cluster (a Void of its length stays in
its place), as a tag editor leaves a file it tagged afterwards."""
import sys

SEGMENT, CLUSTER, SEEKHEAD, CUES, TAGS, VOID = 0x18538067, 0x1F43B675, 0x114D9B74, 0x1C53BB6B, 0x1254C367, 0xEC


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
    args = sys.argv[1:]
    tags_at_end = args[0] == "--tags-at-end"
    if tags_at_end:
        args = args[1:]
    data = bytearray(open(args[0], "rb").read())
    moved = b""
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
            elif eid == TAGS and tags_at_end:
                moved += data[at:at + n + m + size]
                data[at:at + n + m + size] = void(n + m + size)
            elif eid == CLUSTER:
                data[at + n:at + n + m] = unknown(m)
            at += n + m + size
    if tags_at_end:
        assert moved, "no Tags element to move"
    open(args[1], "wb").write(bytes(data) + moved)


if __name__ == "__main__":
    main()
