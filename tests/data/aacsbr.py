#!/usr/bin/env python3
"""Inserts SBR payloads into an LC ADTS stream.

The stream must come from ffmpeg's encoder with -flags +bitexact at 22050 or
24000 Hz: one SCE or CPE per frame followed directly by END, which ends at
the frame's last set bit. Before END a fill element is inserted holding an
SBR extension payload written by this script, and the ADTS frame length is
fixed. Only values that need no Huffman codeword are written (envelopes and
noise floors of one band each, coded along frequency): every case here is
built so that N_low (or N_high) and N_Q are 1.

    aacsbr.py CASE in.aac out.aac
"""
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def extend(self, other):
        self.bits.extend(other.bits)

    def bytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, b[i:i + 8])), 2) for i in range(0, len(b), 8))


def frames(data):
    at = 0
    while at + 7 <= len(data):
        assert data[at] == 0xFF and data[at + 1] & 0xF0 == 0xF0, "not ADTS"
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        yield data[at:at + length]
        at += length


def to_bits(data):
    return [(byte >> (7 - i)) & 1 for byte in data for i in range(8)]


def header(b, h):
    b.put(h.get("amp_res", 1), 1)
    b.put(h["start"], 4)
    b.put(h["stop"], 4)
    b.put(h["xover"], 3)
    b.put(0, 2)
    b.put(1, 1)  # bs_header_extra_1
    b.put(1 if "limiter_bands" in h else 0, 1)
    b.put(h.get("freq_scale", 2), 2)
    b.put(h.get("alter_scale", 1), 1)
    b.put(0, 2)  # bs_noise_bands 0: one noise band
    if "limiter_bands" in h:
        b.put(h["limiter_bands"], 2)
        b.put(h.get("limiter_gains", 2), 2)
        b.put(h.get("interpol_freq", 1), 1)
        b.put(h.get("smoothing", 1), 1)


def grid(b, g):
    """Writes sbr_grid; returns (number of envelopes, amp_res override)."""
    kind = g["class"]
    b.put(kind, 2)
    if kind == 0:  # FIXFIX
        b.put(g["tmp"], 2)
        b.put(g.get("res", 0), 1)
        return 1 << g["tmp"]
    if kind in (1, 2):  # FIXVAR, VARFIX: one variable border and its relative borders
        rel = g["rel1"] if kind == 1 else g["rel0"]
        b.put(g["bord1"] if kind == 1 else g["bord0"], 2)
        b.put(len(rel), 2)
        for r in rel:
            b.put(r, 2)
        b.put(g["pointer"], [1, 2, 2, 3][len(rel)])
        for _ in range(len(rel) + 1):
            b.put(g.get("res", 0), 1)
        return len(rel) + 1
    b.put(g["bord0"], 2)
    b.put(g["bord1"], 2)
    b.put(len(g["rel0"]), 2)
    b.put(len(g["rel1"]), 2)
    for r in g["rel0"] + g["rel1"]:
        b.put(r, 2)
    n = len(g["rel0"]) + len(g["rel1"])
    b.put(g["pointer"], [1, 2, 2, 3, 3, 3, 3, 4][n])
    for _ in range(n + 1):
        b.put(g.get("res", 0), 1)
    return n + 1


def channel_data(b, c, envelopes, amp_res, balance=False):
    """dtdf, invf, envelope and noise start values of one channel."""
    noise_floors = 1 if envelopes == 1 else 2
    for _ in range(envelopes):
        b.put(0, 1)
    for _ in range(noise_floors):
        b.put(0, 1)
    return noise_floors


def envelope_values(b, c, envelopes, amp_res, noise_floors, balance=False):
    for l in range(envelopes):
        if balance:
            b.put(c["pan"], 5 if amp_res else 6)
        else:
            b.put(c["env"][l % len(c["env"])], 6 if amp_res else 7)
    for _ in range(noise_floors):
        b.put(c.get("noise", 30) if not balance else c.get("noise_pan", 12), 5)


def sce(frame_no, case):
    b = Bits()
    b.put(0, 1)  # bs_data_extra
    g = case["grid"](frame_no) if callable(case["grid"]) else case["grid"]
    envelopes = grid(b, g)
    amp_res = 0 if g["class"] == 0 and envelopes == 1 else case["header"](frame_no).get("amp_res", 1)
    c = case["channel"]
    nf = channel_data(b, c, envelopes, amp_res)
    b.put(case.get("invf", lambda n: 0)(frame_no), 2)
    envelope_values(b, c, envelopes, amp_res, nf)
    harmonic = case.get("harmonic")
    if harmonic:
        b.put(1, 1)
        for bit in harmonic:
            b.put(bit, 1)
    else:
        b.put(0, 1)
    b.put(0, 1)  # bs_extended_data
    return b


def cpe(frame_no, case):
    b = Bits()
    b.put(0, 1)
    coupled = case.get("coupling", 0)
    b.put(coupled, 1)
    g = case["grid"]
    h = case["header"](frame_no)
    if coupled:
        envelopes = grid(b, g)
        amp_res = 0 if g["class"] == 0 and envelopes == 1 else h.get("amp_res", 1)
        nf = channel_data(b, None, envelopes, amp_res)
        channel_data(b, None, envelopes, amp_res)
        b.put(case.get("invf", lambda n: 0)(frame_no), 2)
        envelope_values(b, case["channel"], envelopes, amp_res, nf)
        envelope_values(b, case["channel"], envelopes, amp_res, nf, balance=True)
    else:
        e0 = grid(b, g)
        e1 = grid(b, g)
        amp_res = 0 if g["class"] == 0 and e0 == 1 else h.get("amp_res", 1)
        nf0 = channel_data(b, None, e0, amp_res)
        nf1 = channel_data(b, None, e1, amp_res)
        b.put(case.get("invf", lambda n: 0)(frame_no), 2)
        b.put(case.get("invf", lambda n: 0)(frame_no), 2)
        for c, e in ((case["channel"], e0), (case.get("channel1", case["channel"]), e1)):
            for l in range(e):
                b.put(c["env"][l % len(c["env"])], 6 if amp_res else 7)
        for c in (case["channel"], case.get("channel1", case["channel"])):
            for _ in range(nf0):
                b.put(c.get("noise", 30), 5)
    b.put(0, 1)
    b.put(0, 1)
    b.put(0, 1)  # extended data
    return b


def payload(frame_no, case, pair):
    b = Bits()
    crc = case.get("crc", False)
    b.put(14 if crc else 13, 4)
    if crc:
        b.put(0x155, 10)
    h = case["header"](frame_no)
    with_header = case.get("header_in", lambda n: True)(frame_no)
    b.put(1 if with_header else 0, 1)
    if with_header:
        header(b, h)
    b.extend(cpe(frame_no, case) if pair else sce(frame_no, case))
    return b


def insert(frame, sbr):
    bits = to_bits(frame[7:])
    last = max(i for i, v in enumerate(bits) if v)
    end_at = last - 2
    assert bits[end_at:end_at + 3] == [1, 1, 1], "END does not end the frame"
    data = sbr.bits + [0] * (-len(sbr.bits) % 8)
    count = len(data) // 8
    b = Bits()
    b.bits = bits[:end_at]
    b.put(6, 3)  # ID_FIL
    if count >= 15:
        b.put(15, 4)
        b.put(count - 14, 8)
    else:
        b.put(count, 4)
    b.bits += data
    b.put(7, 3)  # ID_END
    body = b.bytes()
    head = bytearray(frame[:7])
    length = 7 + len(body)
    head[3] = (head[3] & 0xFC) | (length >> 11)
    head[4] = (length >> 3) & 0xFF
    head[5] = ((length & 7) << 5) | (head[5] & 0x1F)
    return bytes(head) + body


def const(value):
    return lambda n: value


# Every header here gives one high-resolution band (N_high 1) or two (N_low
# 1) and one noise band.
# At 44100 Hz: k0 16, k2 34, eight bands on the 4-per-half-octave scale;
# crossover band 6 leaves two high-resolution bands (one low-resolution),
# 7 leaves one.
ONE = {"start": 7, "stop": 5, "xover": 6, "freq_scale": 3, "alter_scale": 0}

CASES = {
    "fixfix2": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0},
                "channel": {"env": [20, 16]}},
    "fixfix1": {"header": const(dict(ONE, xover=7)), "grid": {"class": 0, "tmp": 0, "res": 1},
                "channel": {"env": [40]}},
    "crc": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0}, "crc": True,
            "channel": {"env": [20, 18]}},
    "late": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0},
             "header_in": lambda n: n >= 2, "channel": {"env": [20, 16]}},
    "varfix": {"header": const(ONE), "grid": {"class": 2, "bord0": 1, "rel0": [1], "pointer": 2, "res": 0},
               "channel": {"env": [22, 18]}},
    "varvar": {"header": const(ONE), "grid": {"class": 3, "bord0": 1, "bord1": 1, "rel0": [1], "rel1": [1],
                                              "pointer": 0, "res": 0},
               "channel": {"env": [16, 20, 18]}},
    "invf": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0}, "invf": lambda n: n % 4,
             "channel": {"env": [20, 16]}},
    "ampres1": {"header": const(dict(ONE, amp_res=1)), "grid": {"class": 0, "tmp": 1, "res": 0},
                "channel": {"env": [10, 8]}},
    "ampres0": {"header": const(dict(ONE, amp_res=0)), "grid": {"class": 0, "tmp": 1, "res": 0},
                "channel": {"env": [20, 16]}},
    "sines": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0}, "harmonic": [1, 0],
              "channel": {"env": [20, 16]}},
    "pair": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0},
             "channel": {"env": [20, 16]}, "channel1": {"env": [14, 18]}},
    "coupled": {"header": const(ONE), "grid": {"class": 0, "tmp": 1, "res": 0}, "coupling": 1,
                "channel": {"env": [20, 16], "pan": 10}},
}


def main():
    name, source, target = sys.argv[1:4]
    case = CASES[name]
    data = open(source, "rb").read()
    out = bytearray()
    for n, frame in enumerate(frames(data)):
        pair = (frame[7] >> 5) == 1
        out += insert(frame, payload(n, case, pair))
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
