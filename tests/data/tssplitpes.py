#!/usr/bin/env python3
"""Writes a transport stream again with every PES header split over two TS
packets: each PES packet's first TS packet carries only its first `HEAD`
bytes (start code, stream id, length and the two flag bytes), the rest
stuffed with the adaptation field, and the header's remainder (its length
byte and the time stamps) opens the next packet of the PID. Valid MPEG-2
systems syntax that multiplexers rarely write. PSI packets, the order of the
PES packets and their payloads are kept; the clock references are dropped.

  tssplitpes.py IN OUT [HEAD]      HEAD defaults to 8
"""
import sys


def packet(pid, start, cc, payload):
    """One 188-byte packet holding `payload` (at most 184 bytes), stuffed."""
    room = 184
    b = bytearray([0x47, (0x40 if start else 0) | pid >> 8, pid & 0xFF, 0])
    if len(payload) < room:
        stuff = room - len(payload) - 1
        b[3] = 0x30 | cc
        b.append(stuff)
        if stuff:
            b.append(0)
            b.extend(b"\xff" * (stuff - 1))
    else:
        b[3] = 0x10 | cc
    b.extend(payload)
    assert len(b) == 188
    return bytes(b)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    head = int(sys.argv[3]) if len(sys.argv) == 4 else 8
    pes = {}      # pid -> payload being collected
    order = []    # ("psi", bytes) or ("pes", pid, bytes), by the first packet of each
    slot = {}
    for at in range(0, len(data) - 187, 188):
        p = data[at:at + 188]
        if p[0] != 0x47:
            raise SystemExit("no sync byte at %d" % at)
        pid = (p[1] & 0x1F) << 8 | p[2]
        start = p[1] & 0x40
        control = p[3] >> 4 & 3
        payload = 4 + (1 + p[4] if control & 2 else 0)
        body = p[payload:] if control & 1 else b""
        if pid < 0x20 or pid == 0x1FFF or (pid not in pes and not (start and body[:3] == b"\0\0\1")):
            order.append(["psi", p])
            continue
        if start:
            slot[pid] = ["pes", pid, bytearray()]
            order.append(slot[pid])
        if pid in slot:
            slot[pid][2].extend(body)
        pes.setdefault(pid, True)
    cc = {}
    out = bytearray()
    for item in order:
        if item[0] == "psi":
            out.extend(item[1])
            continue
        pid, whole = item[1], bytes(item[2])
        pieces = [whole[:head]]
        rest = whole[head:]
        while rest:
            pieces.append(rest[:184])
            rest = rest[184:]
        for k, piece in enumerate(pieces):
            c = cc.get(pid, 0)
            out.extend(packet(pid, k == 0, c, piece))
            cc[pid] = (c + 1) & 15
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
