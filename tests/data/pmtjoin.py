#!/usr/bin/env python3
"""Joins transport streams as one broadcast: each part's PMT sections get
the next version_number (their CRC-32 taken again), so that a demultiplexer
sees the programme's table change where the parts meet.
   pmtjoin.py OUT PART...  (188-byte packets, PAT on PID 0)"""
import struct
import sys

from crc32msb import crc32_msb


def pmt_pids(data):
    """The PMT PIDs the first PAT section names."""
    for at in range(0, len(data) - 187, 188):
        p = data[at:at + 188]
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid != 0 or not p[1] & 0x40:
            continue
        body = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        s = p[body + 1 + p[body]:]
        length = (s[1] & 0x0F) << 8 | s[2]
        pids = set()
        for e in range(8, 3 + length - 4, 4):
            if s[e] << 8 | s[e + 1]:
                pids.add((s[e + 2] & 0x1F) << 8 | s[e + 3])
        return pids
    raise SystemExit("no PAT")


def bump(data, version):
    out = bytearray(data)
    pids = pmt_pids(data)
    for at in range(0, len(out) - 187, 188):
        p = out[at:at + 188]
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid not in pids or not p[1] & 0x40:
            continue
        body = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        s = at + body + 1 + out[at + body]
        length = (out[s + 1] & 0x0F) << 8 | out[s + 2]
        if s + 3 + length > at + 188:
            raise SystemExit("a PMT section longer than its packet")
        out[s + 5] = (out[s + 5] & 0xC1) | (version & 31) << 1
        out[s + 3 + length - 4:s + 3 + length] = struct.pack(">I", crc32_msb(out[s:s + 3 + length - 4], 0xFFFFFFFF))
    return bytes(out)


parts = [open(p, "rb").read() for p in sys.argv[2:]]
with open(sys.argv[1], "wb") as f:
    for version, part in enumerate(parts):
        f.write(bump(part, version))
