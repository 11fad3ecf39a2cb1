#!/usr/bin/env python3
"""Parametric-stereo data for the SBR writer (aacsbr.py), from an analysis of
the stereo source.

ps_data(n, config, source) answers the PS bits of frame n (the extension with
id 2 of a single channel element, without the id). For every envelope of the
frame the source's left and right spectra are compared per parameter band:
the intensity difference (IID), the coherence (ICC) and, when the config asks
for phase, the inter-channel and overall phase differences (IPD, OPD). The
values are quantised, coded along frequency or time (the shorter, unless the
config forces one) with the standard's PS codebooks (aac/ps-huffman.txt
beside this script).

config keys:
    iid_mode, icc_mode  0..5 (0-2 coarse IID / first mixing procedure, 3-5
                        fine IID / second procedure; 0 and 3 ten bands, 1
                        and 4 twenty, 2 and 5 thirty-four)
    ipd                 True: IPD/OPD in the extension
    frame_class         0 or 1, or a function of the frame number
    envelopes           envelope count (frame class 0: 0, 1, 2 or 4; frame
                        class 1: 1 to 4), or a function of the frame number
    direction           None (shorter coding), or a function (frame,
                        envelope, parameter) giving "f" or "t"
    header_every        frames between PS headers (default 8)
    fixed               {"iid": i, "icc": j, ...}: indices in every band
                        instead of the analysis's
"""
import atexit
import math
import os
import sys

import numpy as np

from aacsbr import Bits  # the SBR writer beside this script

HERE = os.path.dirname(os.path.abspath(__file__))

IID_COARSE = [-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25]
IID_FINE = [-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
            2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30, 35, 40, 45, 50]
ICC_RHO = [1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1]
NR_PAR = [10, 20, 34, 10, 20, 34]
NR_IPDOPD = [5, 11, 17, 5, 11, 17]

# Parameter-band edges in QMF band widths (band m spans m .. m + 1) for 20
# and 34 bands; ten bands join pairs of the twenty.
EDGES_20 = [0, .25, .5, .75, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64]
EDGES_34 = [x / 24 for x in (0, 4, 8, 12, 16, 20, 24, 31, 36, 42, 48, 60, 72, 84, 96, 108)] + \
    [5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 24, 27, 30, 33, 37, 41, 64]
EDGES_10 = EDGES_20[::2]
QMF_WIDTH = 44100 / 128  # Hz at the 44100 Hz output


def read_books():
    books, name = {}, None
    for line in open(os.path.join(HERE, "aac", "ps-huffman.txt")):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if f[0] == "codebook":
            name, offset = f[1], int(f[5])
            books[name] = {}
        else:
            books[name][int(f[0]) - offset] = f[2]
    return books


BOOKS = read_books()
USED = set()  # the codebooks written, named on standard error at the end
atexit.register(lambda: USED and sys.stderr.write("books: %s\n" % " ".join(sorted(USED))))


def edges_of(count):
    return {10: EDGES_10, 20: EDGES_20, 34: EDGES_34}[count]


def nearest(table, x):
    return min(range(len(table)), key=lambda i: abs(table[i] - x))


def analyse(left, right, count, phase_count):
    """Per band of the resolution: IID, ICC, IPD, OPD indices."""
    n = len(left)
    w = np.hanning(n) if n > 1 else np.ones(n)
    size = 1 << max(8, (n - 1).bit_length())
    L = np.fft.rfft(left * w, size)
    R = np.fft.rfft(right * w, size)
    M = (L + R) / 2
    freq = np.arange(len(L)) * (44100 / size) / QMF_WIDTH
    edges = edges_of(count)
    iid, icc, ipd, opd = [], [], [], []
    for b in range(count):
        sel = (freq >= edges[b]) & (freq < edges[b + 1])
        el = float(np.sum(np.abs(L[sel]) ** 2)) + 1e-3
        er = float(np.sum(np.abs(R[sel]) ** 2)) + 1e-3
        cross = complex(np.sum(L[sel] * np.conj(R[sel])))
        lm = complex(np.sum(L[sel] * np.conj(M[sel])))
        iid.append(10 * math.log10(el / er))
        rho = (abs(cross) if b < phase_count else cross.real) / math.sqrt(el * er)
        icc.append(rho)
        ipd.append(int(round(math.atan2(cross.imag, cross.real) / (math.pi / 4))) % 8)
        opd.append(int(round(math.atan2(lm.imag, lm.real) / (math.pi / 4))) % 8)
    return iid, icc, ipd[:phase_count], opd[:phase_count]


class Writer:
    """The PS state of one stream: the previous frame's values (for time
    coding), as the decoder keeps them."""

    def __init__(self, config):
        self.config = config
        self.prev = None  # parameter -> previous envelope's values
        self.mode = None

    def value(self, key, n, default):
        v = self.config.get(key, default)
        return v(n) if callable(v) else v

    def code(self, b, n, e, param, values, prev, book, wrap):
        """Writes the direction flag and the codes of one envelope's values."""
        df = [values[0]] + [values[i] - values[i - 1] for i in range(1, len(values))]
        dt = [values[i] - prev[i] for i in range(len(values))] if prev is not None else None
        if wrap:
            df = [d % 8 for d in df]
            dt = [d % 8 for d in dt] if dt is not None else None

        def cost(deltas, direction):
            return sum(len(BOOKS["%s_%s%s" % (book[0], direction, book[1])][d]) for d in deltas)

        force = self.config.get("direction")
        direction = force(n, e, param) if force else None
        if dt is None:
            direction = "f"
        elif direction is None:
            direction = "t" if cost(dt, "dt") < cost(df, "df") else "f"
        b.put(1 if direction == "t" else 0, 1)
        name = "%s_%s%s" % (book[0], "dt" if direction == "t" else "df", book[1])
        USED.add(name)
        for d in (dt if direction == "t" else df):
            b.code(BOOKS[name][d])

    def frame(self, n, source):
        iid_mode = self.value("iid_mode", n, 1)
        icc_mode = self.value("icc_mode", n, iid_mode if iid_mode < 3 else iid_mode - 3)
        ipd_on = self.value("ipd", n, False)
        mode = (iid_mode, icc_mode, ipd_on)
        b = Bits()
        header = n % self.config.get("header_every", 8) == 0 or mode != self.mode
        if mode != self.mode:
            self.prev = None  # no time coding across a change of resolution
            self.mode = mode
        b.put(1 if header else 0, 1)
        if header:
            b.put(1, 1)  # enable_iid
            b.put(iid_mode, 3)
            b.put(1, 1)  # enable_icc
            b.put(icc_mode, 3)
            b.put(1 if ipd_on else 0, 1)  # enable_ext
        frame_class = self.value("frame_class", n, 0)
        count = self.value("envelopes", n, 1)
        b.put(frame_class, 1)
        b.put(([0, 1, 2, 4] if frame_class == 0 else [1, 2, 3, 4]).index(count), 2)
        if frame_class == 0:
            borders = [e * 32 // count for e in range(count + 1)] if count else [0]
        else:
            # Uneven borders; the last one short of the end for odd frames
            # (the decoder then repeats the last envelope up to slot 32).
            short = n % 2 == 1
            borders = [0] + [min(31, (e + 1) * (28 if short else 32) // count + (e % 2) * 3) for e in range(count)]
            if not short:
                borders[-1] = 32
            for e in range(count):
                b.put(borders[e + 1] - 1, 5)

        nr_iid, nr_icc = NR_PAR[iid_mode], NR_PAR[icc_mode]
        nr_phase = NR_IPDOPD[iid_mode] if ipd_on else 0
        start = max(0, (n - 1) * 2048)  # the encoder delays the core by one frame
        envs = []
        for e in range(count):
            a, z = start + borders[e] * 64, start + borders[e + 1] * 64
            seg = source[a:z].astype(float) if z <= len(source) else np.zeros((max(z - a, 1), 2))
            if len(seg) < 2:
                seg = np.zeros((64, 2))
            iid, _, _, _ = analyse(seg[:, 0], seg[:, 1], nr_iid, 0)
            _, icc, _, _ = analyse(seg[:, 0], seg[:, 1], nr_icc, nr_icc if ipd_on else 0)
            ipd, opd = [], []
            if ipd_on:
                _, _, ipd, opd = analyse(seg[:, 0], seg[:, 1], {5: 10, 11: 20, 17: 34}[nr_phase], nr_phase)
            table = IID_FINE if iid_mode >= 3 else IID_COARSE
            steps = len(table) // 2
            env = {"iid": [nearest(table, x) - steps for x in iid],
                   "icc": [nearest(ICC_RHO, x) for x in icc], "ipd": ipd, "opd": opd}
            for key, v in self.config.get("fixed", {}).items():
                env[key] = list(v[:len(env[key])]) if isinstance(v, list) else [v] * len(env[key])
            envs.append(env)

        fine = iid_mode >= 3
        prev = self.prev or {}
        for e, env in enumerate(envs):
            self.code(b, n, e, "iid", env["iid"], prev.get("iid"), ("huff_iid", "_fine" if fine else "_default"),
                      False)
            prev = dict(prev, iid=env["iid"])
        prev = self.prev or {}
        for e, env in enumerate(envs):
            self.code(b, n, e, "icc", env["icc"], prev.get("icc"), ("huff_icc", ""), False)
            prev = dict(prev, icc=env["icc"])
        if ipd_on:
            ext = Bits()
            ext.put(0, 2)  # ps_extension_id 0: IPD/OPD
            ext.put(1, 1)  # enable_ipdopd
            prev = self.prev or {}
            for e, env in enumerate(envs):
                self.code(ext, n, e, "ipd", env["ipd"], prev.get("ipd"), ("huff_ipd", ""), True)
                self.code(ext, n, e, "opd", env["opd"], prev.get("opd"), ("huff_opd", ""), True)
                prev = dict(prev, ipd=env["ipd"], opd=env["opd"])
            ext.put(0, 1)  # reserved
            size = (len(ext) + 7) // 8
            if size >= 15:
                b.put(15, 4)
                b.put(size - 15, 8)
            else:
                b.put(size, 4)
            b.extend(ext)
            b.bits += [0] * (8 * size - len(ext))
        if envs:
            last = envs[-1]
            self.prev = {"iid": last["iid"], "icc": last["icc"], "ipd": last["ipd"], "opd": last["opd"]}
        return b


_writers = {}


def ps_data(n, config, source):
    """The PS bits of frame n for the stream that `config` describes."""
    key = id(config)
    if key not in _writers or n == 0:
        _writers[key] = Writer(config)
    return _writers[key].frame(n, source)


# ---- cases (aacsbr.py CASE): a stereo source over a mono core ------------------

H22 = {"start": 5, "stop": 9, "freq_scale": 2, "alter_scale": 1, "noise_bands": 2}
H24 = {"start": 6, "stop": 8, "freq_scale": 2, "alter_scale": 1, "noise_bands": 2}
ALTERNATE = lambda n, e, param: "t" if (n + e) % 2 else "f"

CASES = {
    # What common encoders write: coarse IID and ICC in 20 bands, one
    # envelope a frame, the first mixing procedure.
    "ps20": {"header": H22, "ps": {"iid_mode": 1}},
    # Fine IID and the second procedure in 10 bands; 0, 1, 2 and 4
    # envelopes; coding along time and frequency in turn.
    "ps10": {"header": H22, "ps": {"iid_mode": 3, "icc_mode": 3, "direction": ALTERNATE,
                                   "envelopes": lambda n: [1, 2, 4, 0][n % 4]}},
    # Fine IID in 20 bands with IPD/OPD, frame class 1 with 1 to 4 envelopes
    # (odd frames end short of the frame: the decoder adds one).
    "psipd": {"header": H22, "ps": {"iid_mode": 4, "icc_mode": 1, "ipd": True, "frame_class": 1,
                                    "envelopes": lambda n: n % 4 + 1, "direction": ALTERNATE}},
    # 34 bands with IPD/OPD, two envelopes.
    "ps34": {"header": H22, "ps": {"iid_mode": 2, "icc_mode": 2, "ipd": True, "envelopes": 2,
                                   "direction": ALTERNATE}},
    # IID in 20 bands mapped onto the 34 of ICC (second procedure).
    "ps34map": {"header": H22, "ps": {"iid_mode": 1, "icc_mode": 5}},
    # A 24000 Hz core.
    "ps24": {"header": H24, "ps": {"iid_mode": 1, "ipd": True}},
}
for _case in CASES.values():
    _case["source_channels"] = 2
