#!/usr/bin/env python3
"""Rewrites a Matroska file with the CodecPrivate of its A_AAC track replaced:
mkvconfig.py IN OUT HEX

HEX is the new AudioSpecificConfig, for example eb8a0800 (object type 29:
SBR and parametric stereo signalled explicitly over a 22050 Hz mono LC core,
output at 44100 Hz), which MP4 writers put into the track's configuration and
mkvmerge keeps when it remuxes such a file. The file is written anew with its
sizes recomputed; the SeekHead, Cues and Void elements, whose positions would
no longer hold, are left out."""
import sys

from mkvstrip import CODECID, SEGMENT, TRACKENTRY, TRACKS, parse, serialise

CODECPRIVATE = 0x63A2
DROPPED = {0x114D9B74, 0x1C53BB6B, 0xEC}  # SeekHead, Cues, Void


def main():
    data = open(sys.argv[1], "rb").read()
    config = bytes.fromhex(sys.argv[3])
    tree = parse(data, 0, len(data))
    segment = next(v for eid, v in tree if eid == SEGMENT)
    tracks = next(v for eid, v in segment if eid == TRACKS)
    entry = next(v for eid, v in tracks if eid == TRACKENTRY and (CODECID, b"A_AAC") in v)
    at = next(i for i, (eid, _) in enumerate(entry) if eid == CODECPRIVATE)
    old = entry[at][1]
    entry[at] = (CODECPRIVATE, config)
    tree = [(eid, [c for c in v if c[0] not in DROPPED]) if eid == SEGMENT else (eid, v) for eid, v in tree]
    open(sys.argv[2], "wb").write(serialise(tree))
    print(f"{sys.argv[2]}: CodecPrivate {old.hex()} -> {config.hex()}")


if __name__ == "__main__":
    main()
