#!/usr/bin/env python3
"""Rewrites a Matroska file with its MPEG audio track header-stripped, as
mkvmerge wrote MP3 by default in 2010-2012: mkvstrip.py IN OUT

The bytes that every frame of the A_MPEG/L3 track begins with are cut from
each frame and named once in the track's ContentEncodings (compression
algorithm 3, header stripping). The file is written anew with its sizes
recomputed; the SeekHead, Cues and Void elements, whose positions would no
longer hold, are left out. Frames must be stored one to a block (mkvmerge
--disable-lacing)."""
import sys

from mkvunknown import element_id, vint

SEGMENT, CLUSTER, BLOCKGROUP, TRACKS, TRACKENTRY = 0x18538067, 0x1F43B675, 0xA0, 0x1654AE6B, 0xAE
MASTERS = {SEGMENT, CLUSTER, BLOCKGROUP, TRACKS, TRACKENTRY}
DROPPED = {0x114D9B74, 0x1C53BB6B, 0xEC, 0x6D80}  # SeekHead, Cues, Void, ContentEncodings
SIMPLEBLOCK, BLOCK, TRACKNUMBER, CODECID = 0xA3, 0xA1, 0xD7, 0x86


def parse(data, at, end):
    """The elements between at and end: (id, payload or children)."""
    out = []
    while at < end:
        eid, n = element_id(data, at)
        size, m = vint(data, at + n)
        body = at + n + m
        stop = min(body + size, end)  # an unknown size runs to the parent's end
        out.append((eid, parse(data, body, stop) if eid in MASTERS else bytes(data[body:stop])))
        at = stop
    return out


def encode(eid, body):
    size = len(body)
    n = 1
    while size >= (1 << (7 * n)) - 1:
        n += 1
    return eid.to_bytes((eid.bit_length() + 7) // 8, "big") + ((1 << (7 * n)) | size).to_bytes(n, "big") + body


def serialise(elements):
    return b"".join(encode(eid, serialise(v) if isinstance(v, list) else v) for eid, v in elements)


def uint(value):
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def blocks(elements, track):
    """Every (list, index) of a block of `track`, in file order."""
    for i, (eid, v) in enumerate(elements):
        if isinstance(v, list):
            yield from blocks(v, track)
        elif eid in (SIMPLEBLOCK, BLOCK) and vint(v, 0)[0] == track:
            yield elements, i


def main():
    data = open(sys.argv[1], "rb").read()
    tree = parse(data, 0, len(data))
    segment = next(v for eid, v in tree if eid == SEGMENT)
    tracks = next(v for eid, v in segment if eid == TRACKS)
    entry = next(v for eid, v in tracks if eid == TRACKENTRY and (CODECID, b"A_MPEG/L3") in v)
    track = int.from_bytes(next(v for eid, v in entry if eid == TRACKNUMBER), "big")
    found = list(blocks(segment, track))
    header = vint(found[0][0][found[0][1]][1], 0)[1] + 3  # track number, timecode, flags
    frames = [parent[i][1][header:] for parent, i in found]
    assert all(not parent[i][1][header - 1] & 0x06 for parent, i in found), "laced blocks: use --disable-lacing"
    common = frames[0]
    for f in frames[1:]:
        k = 0
        while k < min(len(common), len(f)) and common[k] == f[k]:
            k += 1
        common = common[:k]
    assert common, "the frames share no first byte"
    for parent, i in found:
        eid, v = parent[i]
        parent[i] = (eid, v[:header] + v[header + len(common):])
    compression = encode(0x4254, uint(3)) + encode(0x4255, bytes(common))
    encoding = encode(0x5031, uint(0)) + encode(0x5032, uint(1)) + encode(0x5033, uint(0)) + encode(0x5034, compression)
    entry.append((0x6D80, encode(0x6240, encoding)))
    tree = [(eid, [c for c in v if c[0] not in DROPPED]) if eid == SEGMENT else (eid, v) for eid, v in tree]
    open(sys.argv[2], "wb").write(serialise(tree))
    print(f"{sys.argv[2]}: {len(common)} bytes stripped from {len(frames)} frames ({bytes(common).hex()})")


if __name__ == "__main__":
    main()
