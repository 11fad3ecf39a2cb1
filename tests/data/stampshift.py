#!/usr/bin/env python3
"""Moves every time stamp of an MPEG-2 program stream or a transport stream
by a number of 90 kHz ticks, modulo 2^33: each PES packet's PTS and DTS and
each clock reference (a pack's SCR, an adaptation field's PCR). Used to put
the counter's wrap before, between or after the streams' first stamps.

  stampshift.py first IN                 the first PTS of each stream id
  stampshift.py shift IN OUT TICKS       the copy moved by TICKS
  stampshift.py lie IN OUT SID TICKS     the copy with only the last PES of
                                         stream id SID (hex) moved by TICKS
"""
import sys

WRAP = 1 << 33


def read_stamp(b, at):
    return ((b[at] >> 1 & 7) << 30 | b[at + 1] << 22 | (b[at + 2] >> 1) << 15 | b[at + 3] << 7 | b[at + 4] >> 1)


def write_stamp(b, at, t):
    b[at] = (b[at] & 0xF0) | (t >> 30 & 7) << 1 | 1
    b[at + 1] = t >> 22 & 0xFF
    b[at + 2] = (t >> 15 & 0x7F) << 1 | 1
    b[at + 3] = t >> 7 & 0xFF
    b[at + 4] = (t & 0x7F) << 1 | 1


def pes_stamps(b, at, end, delta, firsts):
    """The PES packet at `at` (its start code): moves its PTS and DTS."""
    sid = b[at + 3]
    firsts.setdefault("packets", []).append((sid, at))
    if sid in (0xBC, 0xBE, 0xBF) or at + 9 > end or b[at + 6] & 0xC0 != 0x80:
        return
    flags = b[at + 7] >> 6
    fields = [at + 9] if flags == 2 else [at + 9, at + 14] if flags == 3 else []
    for k, f in enumerate(fields):
        if f + 5 > end:
            raise SystemExit("a time stamp runs past its packet")
        t = read_stamp(b, f)
        if k == 0 and delta is not None:
            firsts.setdefault(sid, t)
        if delta is None:
            continue
        write_stamp(b, f, (t + delta) % WRAP)


def program_stream(b, delta, firsts):
    at = 0
    while at + 4 <= len(b):
        if b[at:at + 3] != b"\0\0\1":
            raise SystemExit("no start code at %d" % at)
        code = b[at + 3]
        if code == 0xB9:
            break
        if code == 0xBA:
            if b[at + 4] & 0xC0 != 0x40:
                raise SystemExit("an MPEG-1 pack header")
            p = at + 4
            scr = ((b[p] >> 3 & 7) << 30 | (b[p] & 3) << 28 | b[p + 1] << 20 | (b[p + 2] >> 3) << 15 |
                   (b[p + 2] & 3) << 13 | b[p + 3] << 5 | b[p + 4] >> 3)
            scr = (scr + (delta or 0)) % WRAP
            b[p] = (b[p] & 0xC4) | (scr >> 30 & 7) << 3 | (scr >> 28 & 3)
            b[p + 1] = scr >> 20 & 0xFF
            b[p + 2] = (b[p + 2] & 0x04) | (scr >> 15 & 0x1F) << 3 | (scr >> 13 & 3)
            b[p + 3] = scr >> 5 & 0xFF
            b[p + 4] = (b[p + 4] & 0x07) | (scr & 0x1F) << 3
            at += 14 + (b[at + 13] & 7)
            continue
        end = at + 6 + (b[at + 4] << 8 | b[at + 5])
        if code != 0xBB:
            pes_stamps(b, at, min(end, len(b)), delta, firsts)
        at = end


def transport_stream(b, delta, firsts):
    for at in range(0, len(b) - 187, 188):
        if b[at] != 0x47:
            raise SystemExit("no sync byte at %d" % at)
        control = b[at + 3] >> 4 & 3
        payload = at + 4
        if control & 2:
            length = b[at + 4]
            if length and b[at + 5] & 0x10:
                p = at + 6
                pcr = b[p] << 25 | b[p + 1] << 17 | b[p + 2] << 9 | b[p + 3] << 1 | b[p + 4] >> 7
                pcr = (pcr + (delta or 0)) % WRAP
                b[p:p + 4] = bytes([pcr >> 25 & 0xFF, pcr >> 17 & 0xFF, pcr >> 9 & 0xFF, pcr >> 1 & 0xFF])
                b[p + 4] = (b[p + 4] & 0x7F) | (pcr & 1) << 7
            payload += 1 + length
        if control & 1 and b[at + 1] & 0x40 and b[payload:payload + 3] == b"\0\0\1":
            pes_stamps(b, payload, at + 188, delta, firsts)


def shift(data, delta):
    b = bytearray(data)
    firsts = {}
    (transport_stream if b[:1] == b"\x47" else program_stream)(b, delta, firsts)
    return b, firsts


def lie(data, sid, delta):
    """Moves the stamps of the last PES packet of `sid` alone."""
    b = bytearray(data)
    found = {}
    (transport_stream if b[:1] == b"\x47" else program_stream)(b, None, found)
    at = [a for s, a in found.get("packets", []) if s == sid][-1]
    flags = b[at + 7] >> 6
    for f in [at + 9] if flags == 2 else [at + 9, at + 14] if flags == 3 else []:
        write_stamp(b, f, (read_stamp(b, f) + delta) % WRAP)
    return b


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "lie":
        out = lie(open(sys.argv[2], "rb").read(), int(sys.argv[4], 16), int(sys.argv[5]))
        open(sys.argv[3], "wb").write(out)
    elif len(sys.argv) == 3 and sys.argv[1] == "first":
        for sid, t in sorted((k, v) for k, v in shift(open(sys.argv[2], "rb").read(), 0)[1].items() if k != "packets"):
            print("%02x %d" % (sid, t))
    elif len(sys.argv) == 5 and sys.argv[1] == "shift":
        out, _ = shift(open(sys.argv[2], "rb").read(), int(sys.argv[4]))
        open(sys.argv[3], "wb").write(out)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
