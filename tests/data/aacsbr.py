#!/usr/bin/env python3
"""Writes SBR payloads into an LC ADTS stream from an analysis of the source.

    aacsbr.py CASE core.aac source.s16 out.aac

core.aac comes from ffmpeg's encoder with -flags +bitexact at 22050 or
24000 Hz: one SCE or CPE per frame followed directly by END, which ends at
the frame's last set bit. source.s16 is the same source at twice that rate
(raw 16-bit little-endian, the core's channel count). For every frame the
high band of the source is measured over the frame's time grid: the
envelopes (energy per SBR band), the noise floors and inverse filtering
(from the spectral flatness of each noise band) and the sinusoids (a line
far above its band's mean). The values are quantised, delta coded along
time or frequency (whichever is shorter, unless the case says), Huffman
coded with the standard's SBR codebooks (aac/sbr-huffman.txt beside this
script), and the payload goes into a fill element before END.

A case names the header (which may change between frames), the grid of each
frame, and what it forces (coding direction, inverse filtering, sinusoids,
coupling). Parametric-stereo data go into the extended data of a single
channel element through ps_extension() below.
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- bits and ADTS ----------------------------------------------------------

class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        assert 0 <= value < (1 << n), (value, n)
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, codeword):
        self.bits.extend(int(c) for c in codeword)

    def extend(self, other):
        self.bits.extend(other.bits)

    def __len__(self):
        return len(self.bits)


def adts_frames(data):
    at = 0
    while at + 7 <= len(data):
        assert data[at] == 0xFF and data[at + 1] & 0xF0 == 0xF0, "not ADTS"
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        yield data[at:at + length]
        at += length


def to_bits(data):
    return [(byte >> (7 - i)) & 1 for byte in data for i in range(8)]


def pack(bits):
    bits = bits + [0] * (-len(bits) % 8)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def insert(frame, sbr):
    """The frame with a fill element holding the SBR payload before END."""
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
    body = pack(b.bits)
    head = bytearray(frame[:7])
    length = 7 + len(body)
    head[3] = (head[3] & 0xFC) | (length >> 11)
    head[4] = (length >> 3) & 0xFF
    head[5] = ((length & 7) << 5) | (head[5] & 0x1F)
    return bytes(head) + body


# ---- codebooks --------------------------------------------------------------

def read_codebooks():
    books, current = {}, None
    for line in open(os.path.join(HERE, "aac", "sbr-huffman.txt")):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "codebook":
            current = {"lav": int(words[5]), "codes": {}}
            books[words[1]] = current
        else:
            current["codes"][int(words[0]) - current["lav"]] = words[2]
    return books


BOOKS = read_codebooks()
USED = set()  # the codebooks written, named on standard error at the end


def book(kind, amp_res, balance, direction):
    """The codebook of a value kind ("env" or "noise")."""
    if kind == "noise":
        if direction == "t":
            return BOOKS["t_huffman_noise_bal_3_0dB" if balance else "t_huffman_noise_3_0dB"]
        return BOOKS["f_huffman_env_bal_3_0dB" if balance else "f_huffman_env_3_0dB"]
    res = "3_0dB" if amp_res else "1_5dB"
    return BOOKS["%s_huffman_env_%s%s" % (direction, "bal_" if balance else "", res)]


# ---- frequency band tables (the decoder's fixed-point rules) ------------------

START_MIN = [7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48]
STOP_MIN = [13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96]
START_ROW = [6, 6, 5, 5, 5, 4, 3, 2, 1, 7, 7, 7]
START_OFFSET = {
    1: [-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7],
    2: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13],
    3: [-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    4: [-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    5: [-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20],
    6: [-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24],
    7: [0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33],
}
RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
LOG2TAB = [0] + [int(math.floor(math.log2(k) * (1 << 28) + 0.5)) for k in range(1, 65)]
LNTAB = [0] + [int(math.floor(math.log(k) * (1 << 28) + 0.5)) for k in range(1, 65)]


def stop_offsets(index):
    m = STOP_MIN[index]
    edges = [int(math.floor(m * (64.0 / m) ** (i / 13.0) + 0.5)) for i in range(14)]
    widths = sorted(edges[i + 1] - edges[i] for i in range(13))
    return [sum(widths[:j]) for j in range(14)]


def q28(a, b):
    return ((a * b) >> 32) << 4


def log_widths(ka, kb, count):
    x = int((LNTAB[kb] - LNTAB[ka]) / count)
    r = q28(x, 0x00AAAAAB)
    r = q28(x, 0x02AAAAAB + r)
    r = q28(x, 0x08000000 + r)
    r = q28(x, 0x10000000 + r)
    r = (0x10000000 + r) >> 14
    v, prev, widths = ka << 14, ka, []
    for _ in range(count):
        v = (v * r) >> 14
        b = (v + 8192) >> 14
        widths.append(b - prev)
        prev = b
    return widths


def master_table(k0, k2, freq_scale, alter_scale):
    assert k2 > k0
    if freq_scale == 0:
        width = 2 if alter_scale else 1
        n = 2 * ((k2 - k0 + 2) // 4) if alter_scale else 2 * ((k2 - k0) // 2)
        n = min(n, 63)
        widths = [width] * n
        diff = (k2 - k0) - n * width
        i = n - 1 if diff > 0 else 0
        while diff:
            step = 1 if diff > 0 else -1
            widths[i] += step
            diff -= step
            i += -1 if step > 0 else 1
        edges = [k0]
        for w in widths:
            edges.append(edges[-1] + w)
        return edges
    half = {1: 6, 2: 5, 3: 4}[freq_scale]
    two = (((k0 << 14) * 0x23EB1C43) >> 32) << 4 < (k2 << 14)
    k1 = 2 * k0 if two else k2
    n0 = min(((half * ((LOG2TAB[k1] - LOG2TAB[k0]) >> 14) + 8192) >> 14) * 2, 63)
    assert n0 >= 1
    w0 = sorted(log_widths(k0, k1, n0))
    assert min(w0) > 0
    edges = [k0]
    for w in w0:
        edges.append(edges[-1] + w)
    if two:
        d = LOG2TAB[k2] - LOG2TAB[k1]
        if alter_scale:
            d = q28(d, 0x0C4EC4EC)
        n1 = min(((half * (d >> 14) + 8192) >> 14) * 2, 63)
        if n1:
            w1 = sorted(log_widths(k1, k2, n1))
            if w1[0] < w0[-1]:
                change = w0[-1] - w1[0]
                w1[0] = w0[-1]
                w1[-1] -= change
            w1.sort()
            assert min(w1) > 0
            for w in w1:
                edges.append(edges[-1] + w)
    return edges[:65]


class Tables:
    def __init__(self, fs, h):
        index = RATES.index(fs)
        k0 = START_MIN[index] + START_OFFSET[START_ROW[index]][h["start"]]
        if h["stop"] == 15:
            k2 = min(3 * k0, 64)
        elif h["stop"] == 14:
            k2 = min(2 * k0, 64)
        else:
            k2 = min(STOP_MIN[index] + stop_offsets(index)[h["stop"]], 64)
        limit = 48 if fs < 44100 else 45 if fs < 48000 else 32
        assert k2 - k0 <= limit, "span beyond the limit"
        f_master = master_table(k0, k2, h.get("freq_scale", 2), h.get("alter_scale", 1))
        xover = h.get("xover", 0)
        assert xover < len(f_master) - 1
        self.f_high = f_master[xover:]
        n_high = len(self.f_high) - 1
        n_low = n_high - n_high // 2
        self.f_low = [self.f_high[0]] + [self.f_high[2 * i - (n_high % 2)] for i in range(1, n_low + 1)]
        self.kx, self.k2 = self.f_high[0], self.f_high[-1]
        assert self.kx <= 32 and self.k2 <= 64
        noise_bands = h.get("noise_bands", 2)
        if noise_bands == 0:
            n_q = 1
        else:
            v = (noise_bands * ((LOG2TAB[k2] - LOG2TAB[self.kx]) >> 14) + 8192) >> 14
            n_q = 1 if v <= 0 else min(v, 5)
        self.f_noise, i = [self.f_low[0]], 0
        for q in range(1, n_q + 1):
            i += (n_low - i) // (n_q + 1 - q)
            self.f_noise.append(self.f_low[i])
        self.res = [self.f_low, self.f_high]


# ---- analysis of the source ---------------------------------------------------

SLOT = 64  # output samples per QMF slot
# Energy of one QMF subband sample per unit of power of the Hann-windowed
# 256-point spectrum summed over the band's two bins; found by decoding
# white noise with ffmpeg and matching the band energies of the output to
# the source's.
QMF_SCALE = 0.6


class Analysis:
    """Spectra of one channel of the full-rate source, per QMF slot."""

    def __init__(self, samples):
        self.x = samples.astype(np.float64)
        self.window = np.hanning(258)[1:-1]
        self.cache = {}

    def segment(self, start, count):
        out = np.zeros(count)
        lo, hi = max(start, 0), min(start + count, len(self.x))
        if hi > lo:
            out[lo - start:hi - start] = self.x[lo:hi]
        return out

    def slot_energy(self, slot):
        """Energy per QMF band (64) of the slot starting at slot * 64."""
        if slot not in self.cache:
            seg = self.segment(slot * SLOT + SLOT // 2 - 128, 256) * self.window
            p = np.abs(np.fft.rfft(seg)) ** 2
            self.cache[slot] = (p[0:128:2] + p[1:128:2]) * QMF_SCALE
        return self.cache[slot]

    def band_energy(self, first_slot, last_slot, k_lo, k_hi):
        """Mean energy per QMF sample over slots and bands."""
        e = [self.slot_energy(s)[k_lo:k_hi].mean() for s in range(first_slot, max(last_slot, first_slot + 1))]
        return float(np.mean(e))

    def fine_spectrum(self, first_slot, last_slot):
        """Power spectrum of 2048 points (16 bins per QMF band) over the slots."""
        key = (first_slot, last_slot)
        if key not in self.cache:
            self.cache[key] = self.spectrum(first_slot, last_slot)
        return self.cache[key]

    def spectrum(self, first_slot, last_slot):
        start = first_slot * SLOT
        count = max(last_slot - first_slot, 1) * SLOT
        centre = start + count // 2
        seg = self.segment(centre - 1024, 2048) * np.hanning(2048)
        return np.abs(np.fft.rfft(seg))[:2048] ** 2


def flatness(p):
    p = p + 1e-9
    return float(np.exp(np.mean(np.log(p))) / np.mean(p))


# ---- the payload --------------------------------------------------------------

def quantise_level(energy, amp_res):
    a = 1 if amp_res else 2
    return a * (math.log2(energy) - 6) if energy > 0 else -100


class ChannelState:
    """What the decoder keeps of a channel between frames."""

    def __init__(self):
        self.E_prev = None  # (values, resolution, amp_res, balance)
        self.Q_prev = None  # (values, balance)


def code_values(b, targets, prev, kind, amp_res, balance, start_bits, lav, top, direction, mapping):
    """Chooses values near the targets that the codebooks reach, writes
    them along frequency or time and answers the decoded values. prev (values
    in the reference's resolution, mapped by `mapping`) allows time coding."""
    n = len(targets)

    def along_freq():
        out, vals = [], []
        v = min(max(int(round(targets[0])), 0), top)
        vals.append(v)
        for k in range(1, n):
            t = int(round(targets[k]))
            v = min(max(t, vals[-1] - lav, 0), vals[-1] + lav, top)
            vals.append(v)
        return vals

    def along_time():
        vals = []
        for k in range(n):
            ref = mapping(k)
            v = min(max(int(round(targets[k])), ref - lav, 0), ref + lav, top)
            vals.append(v)
        return vals

    def freq_bits(vals):
        bk = book(kind, amp_res, balance, "f")
        return start_bits + sum(len(bk["codes"][vals[k] - vals[k - 1]]) for k in range(1, n))

    def time_bits(vals):
        bk = book(kind, amp_res, balance, "t")
        return sum(len(bk["codes"][vals[k] - mapping(k)]) for k in range(n))

    if prev is None or direction == "f":
        use_time = False
    elif direction == "t":
        use_time = True
    else:
        fv, tv = along_freq(), along_time()
        use_time = time_bits(tv) < freq_bits(fv)
    vals = along_time() if use_time else along_freq()

    def write(b):
        USED.add((kind, amp_res, balance, "t" if use_time else "f"))
        if use_time:
            bk = book(kind, amp_res, balance, "t")
            for k in range(n):
                b.code(bk["codes"][vals[k] - mapping(k)])
        else:
            b.put(vals[0], start_bits)
            bk = book(kind, amp_res, balance, "f")
            for k in range(1, n):
                b.code(bk["codes"][vals[k] - vals[k - 1]])
    return use_time, vals, write


class Grid:
    def __init__(self, g, slots):
        self.g = g
        kind = g["class"]
        lead, trail = 0, slots
        if kind == 0:
            n = min(1 << g["tmp"], 4)
            self.freq_res = [g.get("res", 1)] * n
            self.t_E = [slots * l // n for l in range(n + 1)]
            self.t_Q = [0, slots] if n == 1 else [0, self.t_E[n // 2], slots]
        else:
            rel0, rel1 = g.get("rel0", []), g.get("rel1", [])
            if kind in (2, 3):
                lead = g["bord0"]
            if kind in (1, 3):
                trail = slots + g["bord1"]
            n = len(rel0) + len(rel1) + 1
            t = [lead]
            for r in rel0:
                t.append(t[-1] + r)
            tail = [trail]
            for r in rel1:
                tail.insert(0, tail[0] - r)
            t = t + tail
            self.t_E = t
            self.freq_res = g.get("res_list", [g.get("res", 1)] * n)
            p = g["pointer"]
            if n == 1:
                middle = None
            elif kind == 2:
                middle = 1 if p == 0 else n - 1 if p == 1 else p - 1
            else:
                middle = n - 1 if p <= 1 else n + 1 - p
            self.t_Q = [t[0], t[-1]] if n == 1 else [t[0], t[middle], t[-1]]
        self.L_E = len(self.t_E) - 1
        self.L_Q = len(self.t_Q) - 1

    def write(self, b):
        g, kind = self.g, self.g["class"]
        b.put(kind, 2)
        if kind == 0:
            b.put(g["tmp"], 2)
            b.put(self.freq_res[0], 1)
            return
        rel0, rel1 = g.get("rel0", []), g.get("rel1", [])
        if kind in (1, 2):  # FIXVAR: the trailing border; VARFIX: the leading one
            rel = rel1 if kind == 1 else rel0
            b.put(g["bord1" if kind == 1 else "bord0"], 2)
            b.put(len(rel), 2)
            for r in rel:
                b.put(r // 2 - 1, 2)
            b.put(g["pointer"], [1, 2, 2, 3][len(rel)])
            for r in reversed(self.freq_res) if kind == 1 else self.freq_res:
                b.put(r, 1)
        else:
            b.put(g["bord0"], 2)
            b.put(g["bord1"], 2)
            b.put(len(rel0), 2)
            b.put(len(rel1), 2)
            for r in rel0 + rel1:
                b.put(r // 2 - 1, 2)
            b.put(g["pointer"], [1, 2, 2, 3, 3, 3, 3, 4][len(rel0) + len(rel1)])
            for r in self.freq_res:
                b.put(r, 1)


class ChannelData:
    """One channel's grid, invf, envelopes, noise floors and sinusoids,
    measured over its source slots."""

    def __init__(self, case, n, tables, grid, amp_res, analyses, state, mode, first_slot, fresh):
        """mode: "level" (a channel alone), "sum" (channel 0 of a coupled pair:
        the mean of both analyses) or "balance" (channel 1 of a pair)."""
        self.grid, self.tables, self.amp_res = grid, tables, amp_res
        balance = mode == "balance"
        slot2 = lambda t: first_slot + 2 * t  # time slots to QMF slots of the source
        kx = tables.kx

        def level(a, t0, t1, k_lo, k_hi):
            return a.band_energy(slot2(t0), slot2(t1), k_lo, k_hi)

        # Envelopes.
        self.env_writers, self.df_env = [], []
        prev = None if fresh or state.E_prev is None else state.E_prev
        if prev is not None and (prev[2] != amp_res or prev[3] != balance):
            prev = None
        direction = case.get("df_env", "auto")
        a = 1 if amp_res else 2
        for l in range(grid.L_E):
            r = grid.freq_res[l]
            f = tables.res[r]
            targets = []
            for band in range(len(f) - 1):
                e = [level(an, grid.t_E[l], grid.t_E[l + 1], f[band], f[band + 1]) for an in analyses]
                if balance:
                    # Balance: log2 of left over right is 2 v - 12 for the
                    # read value v at amp_res 1, v - 12 at amp_res 0.
                    ratio = math.log2((e[0] + 1e-3) / (e[1] + 1e-3))
                    targets.append(6 + ratio / 2 if amp_res else 12 + ratio)
                else:
                    targets.append(quantise_level(sum(e) / len(e), amp_res))
            if balance:
                lav, top, start = (12, 24, 5) if amp_res else (24, 48, 6)
            else:
                lav, top, start = (31, 63, 6) if amp_res else (60, 127, 7)
            if prev is None:
                mapping = None
            else:
                pv, pr = prev[0], prev[1]
                mapping = self.map_from(pv, pr, r)
            d = direction(n, l) if callable(direction) else direction
            use_time, vals, write = code_values(None, targets, None if mapping is None else pv, "env", amp_res,
                                                balance, start, lav, top, d, mapping)
            self.df_env.append(1 if use_time else 0)
            self.env_writers.append(write)
            prev = (vals, r, amp_res, balance)
        self.E_last = prev

        # Noise floors and inverse filtering, from the flatness of each noise band.
        fn = tables.f_noise
        self.invf = []
        q_targets = []
        for q in range(len(fn) - 1):
            spectra = [an.fine_spectrum(slot2(grid.t_E[0]), slot2(grid.t_E[-1])) for an in analyses]
            flat = float(np.mean([flatness(s[fn[q] * 16:fn[q + 1] * 16]) for s in spectra]))
            noise_share = min(max(flat / 0.56, 0.01), 0.99)
            q_targets.append(min(max(6 - math.log2(noise_share / (1 - noise_share)), 0), 30))
            self.invf.append(0 if noise_share < 0.2 else 1 if noise_share < 0.45 else 2 if noise_share < 0.7 else 3)
        if "noise_level" in case:
            q_targets = [case["noise_level"]] * len(q_targets)
        if "invf" in case:
            self.invf = [case["invf"](n, q) for q in range(len(fn) - 1)]
        self.noise_writers, self.df_noise = [], []
        qprev = None if fresh or state.Q_prev is None or state.Q_prev[1] != balance else state.Q_prev[0]
        ndir = case.get("df_noise", "auto")
        for l in range(grid.L_Q):
            if balance:
                # The noise balance follows the energy balance of the noise band
                # (log2 of left over right is 2 v - 12).
                t = []
                for q in range(len(fn) - 1):
                    e = [level(an, grid.t_E[0], grid.t_E[-1], fn[q], fn[q + 1]) for an in analyses]
                    t.append(6 + math.log2((e[0] + 1e-3) / (e[1] + 1e-3)) / 2)
                lav, top = 12, 12
            else:
                t = q_targets
                lav, top = 31, 30
            d = ndir(n, l) if callable(ndir) else ndir
            use_time, vals, write = code_values(None, t, qprev, "noise", 1, balance, 5, lav, top, d,
                                                None if qprev is None else (lambda k, p=qprev: p[k]))
            self.df_noise.append(1 if use_time else 0)
            self.noise_writers.append(write)
            qprev = vals
        self.Q_last = (qprev, balance)

        # Sinusoids: a line 15 dB above its high-resolution band's mean.
        fh = tables.f_high
        self.harmonic = [0] * (len(fh) - 1)
        if not balance and case.get("sines", True):
            spectra = [an.fine_spectrum(slot2(grid.t_E[0]), slot2(grid.t_E[-1])) for an in analyses]
            for band in range(len(fh) - 1):
                p = sum(s[fh[band] * 16:fh[band + 1] * 16] for s in spectra)
                if p.max() > 30 * p.mean() and p.max() > 1e3:
                    self.harmonic[band] = 1
        if "harmonic" in case:
            self.harmonic = case["harmonic"](n, len(fh) - 1)

    def map_from(self, pv, pr, r):
        t = self.tables
        if pr == r:
            return lambda k: pv[k]
        if r == 0:  # low from high: the high band with the same lower edge
            return lambda k: pv[t.f_high.index(t.f_low[k])]
        # high from low: the low band holding the high band's lower edge
        def m(k):
            for j in range(len(t.f_low) - 1):
                if t.f_low[j] <= t.f_high[k] < t.f_low[j + 1]:
                    return pv[j]
            raise AssertionError("no low band")
        return m

    def write_dtdf(self, b):
        for v in self.df_env:
            b.put(v, 1)
        for v in self.df_noise:
            b.put(v, 1)

    def write_invf(self, b):
        for v in self.invf:
            b.put(v, 2)

    def write_env(self, b):
        for w in self.env_writers:
            w(b)

    def write_noise(self, b):
        for w in self.noise_writers:
            w(b)

    def write_harmonic(self, b):
        if any(self.harmonic):
            b.put(1, 1)
            for v in self.harmonic:
                b.put(v, 1)
        else:
            b.put(0, 1)

    def keep(self, state):
        state.E_prev = self.E_last
        state.Q_prev = self.Q_last


def ps_extension(n, case, source):
    """The parametric-stereo data of frame n as bits, or None: the extension
    (id 2) of a single channel element. `source` holds the full-rate stereo
    source as an array of frames by channels."""
    if "ps" not in case:
        return None
    import aacps  # the parametric-stereo writer beside this script
    return aacps.ps_data(n, case["ps"], source)


def extended_data(b, ps):
    if ps is None:
        b.put(0, 1)
        return
    b.put(1, 1)
    size = (len(ps) + 2 + 7) // 8
    if size >= 15:
        b.put(15, 4)
        b.put(size - 15, 8)
    else:
        b.put(size, 4)
    b.put(2, 2)  # EXTENSION_ID_PS
    b.extend(ps)
    b.bits += [0] * (8 * size - 2 - len(ps))


HEADER_FIELDS = ("start", "stop", "xover", "freq_scale", "alter_scale", "noise_bands")


def write_header(b, h):
    b.put(h.get("amp_res", 1), 1)
    b.put(h["start"], 4)
    b.put(h["stop"], 4)
    b.put(h.get("xover", 0), 3)
    b.put(0, 2)
    extra1 = any(k in h for k in ("freq_scale", "alter_scale", "noise_bands"))
    extra2 = any(k in h for k in ("limiter_bands", "limiter_gains", "interpol_freq", "smoothing"))
    b.put(1 if extra1 else 0, 1)
    b.put(1 if extra2 else 0, 1)
    if extra1:
        b.put(h.get("freq_scale", 2), 2)
        b.put(h.get("alter_scale", 1), 1)
        b.put(h.get("noise_bands", 2), 2)
    if extra2:
        b.put(h.get("limiter_bands", 2), 2)
        b.put(h.get("limiter_gains", 2), 2)
        b.put(h.get("interpol_freq", 1), 1)
        b.put(h.get("smoothing", 1), 1)


def grid_of(case, n, channel):
    g = case.get("grid1" if channel else "grid", case.get("grid", {"class": 0, "tmp": 0}))
    return g(n) if callable(g) else g


class Writer:
    def __init__(self, case, fs, channels, source):
        self.case, self.fs, self.channels = case, fs, channels
        self.source = source
        if source.shape[1] == channels:
            self.analyses = [Analysis(source[:, c]) for c in range(channels)]
        else:
            self.analyses = [Analysis(source.mean(axis=1))]
        self.states = [ChannelState(), ChannelState()]
        self.header = None  # the decoder's header values in use
        self.coupled_prev = None

    def payload(self, n):
        case = self.case
        b = Bits()
        crc = case.get("crc", False)
        b.put(14 if crc else 13, 4)
        if crc:
            b.put(0x155, 10)
        h = case["header"](n) if callable(case["header"]) else case["header"]
        with_header = case.get("header_in", lambda n: n % 8 == 0 or n < 2)(n)
        if self.header is not None and any(h.get(k) != self.header.get(k) for k in HEADER_FIELDS):
            with_header = True  # a change goes out at once
        b.put(1 if with_header else 0, 1)
        fresh = False
        if with_header:
            write_header(b, h)
            if self.header is None or any(h.get(k) != self.header.get(k) for k in HEADER_FIELDS):
                fresh = True  # the decoder resets: no time coding across it
            self.header = h
        if self.header is None:
            return b  # nothing is read before the first header
        tables = Tables(self.fs, self.header)
        first_slot = (n - 1) * 32  # ffmpeg's encoder delays the core by one frame
        amp = self.header.get("amp_res", 1)

        def amp_res_of(grid):
            return 0 if grid.g["class"] == 0 and grid.L_E == 1 else amp

        if self.channels == 1:
            grid = Grid(grid_of(case, n, 0), 16)
            c = ChannelData(case, n, tables, grid, amp_res_of(grid), self.analyses, self.states[0], "level",
                            first_slot, fresh)
            b.put(0, 1)  # bs_data_extra
            grid.write(b)
            c.write_dtdf(b)
            c.write_invf(b)
            c.write_env(b)
            c.write_noise(b)
            c.write_harmonic(b)
            extended_data(b, ps_extension(n, case, self.source))
            c.keep(self.states[0])
            return b
        coupled = case.get("coupling", 0)
        if self.coupled_prev is not None and self.coupled_prev != coupled:
            fresh = True
        self.coupled_prev = coupled
        b.put(0, 1)  # bs_data_extra
        b.put(coupled, 1)
        if coupled:
            grid = Grid(grid_of(case, n, 0), 16)
            ar = amp_res_of(grid)
            c0 = ChannelData(case, n, tables, grid, ar, self.analyses, self.states[0], "sum", first_slot, fresh)
            c1 = ChannelData(case, n, tables, grid, ar, self.analyses, self.states[1], "balance", first_slot, fresh)
            grid.write(b)
            c0.write_dtdf(b)
            c1.write_dtdf(b)
            c0.write_invf(b)
            c0.write_env(b)
            c0.write_noise(b)
            c1.write_env(b)
            c1.write_noise(b)
        else:
            g0, g1 = Grid(grid_of(case, n, 0), 16), Grid(grid_of(case, n, 1), 16)
            c0 = ChannelData(case, n, tables, g0, amp_res_of(g0), self.analyses[:1], self.states[0], "level",
                             first_slot, fresh)
            c1 = ChannelData(case, n, tables, g1, amp_res_of(g1), self.analyses[1:], self.states[1], "level",
                             first_slot, fresh)
            g0.write(b)
            g1.write(b)
            c0.write_dtdf(b)
            c1.write_dtdf(b)
            c0.write_invf(b)
            c1.write_invf(b)
            c0.write_env(b)
            c1.write_env(b)
            c0.write_noise(b)
            c1.write_noise(b)
        c0.write_harmonic(b)
        c1.write_harmonic(b)
        b.put(0, 1)  # bs_extended_data
        c0.keep(self.states[0])
        c1.keep(self.states[1])
        return b


# ---- cases --------------------------------------------------------------------

def const(value):
    return lambda n: value


# Headers: the defaults of common encoders at these rates (the logarithmic
# scale, alter scale, two noise bands per octave), and others.
H22 = {"start": 5, "stop": 9, "freq_scale": 2, "alter_scale": 1, "noise_bands": 2}
H24 = {"start": 6, "stop": 8, "freq_scale": 2, "alter_scale": 1, "noise_bands": 2}
CYCLE = lambda period, items: (lambda n: items[(n // period) % len(items)])

CASES = {
    # Mono, 22050 Hz core: the default grid (FIXFIX, one envelope).
    "fixfix1": {"header": H22},
    # Two and four envelopes, high and low resolution, amp_res 1 and 0.
    "fixfix2": {"header": dict(H22, amp_res=1), "grid": {"class": 0, "tmp": 1, "res": 1}},
    "fixfix4": {"header": dict(H22, amp_res=0), "grid": {"class": 0, "tmp": 2, "res": 0}},
    # The variable grids, the transient pointer and mixed resolutions.
    "fixvar": {"header": H22, "grid": CYCLE(1, [
        {"class": 1, "bord1": 1, "rel1": [4, 6], "pointer": 2, "res_list": [1, 0, 1]},
        {"class": 2, "bord0": 1, "rel0": [4], "pointer": 2, "res_list": [1, 0]}])},
    # A transient at the end of the frame (pointer 1): the next frame's first
    # envelope gets no noise and no smoothing, and its noise does not count in
    # the limiter's gain boost (faad counts it).
    "shortprev": {"header": H22, "grid": CYCLE(1, [
        {"class": 1, "bord1": 1, "rel1": [4, 6], "pointer": 1, "res_list": [1, 0, 1]},
        {"class": 2, "bord0": 1, "rel0": [4], "pointer": 2, "res_list": [1, 0]}])},
    "varfix": {"header": H22, "grid": CYCLE(1, [
        {"class": 2, "bord0": 0, "rel0": [6], "pointer": 0, "res_list": [0, 1]},
        {"class": 0, "tmp": 1, "res": 1}])},
    "varvar": {"header": dict(H22, amp_res=0), "grid": CYCLE(1, [
        {"class": 3, "bord0": 0, "bord1": 1, "rel0": [4], "rel1": [6], "pointer": 2, "res_list": [1, 0, 1]},
        {"class": 3, "bord0": 1, "bord1": 0, "rel0": [], "rel1": [8, 4], "pointer": 0, "res_list": [0, 1, 1]}])},
    # Coding forced along time and along frequency in turn.
    "deltas": {"header": dict(H22, amp_res=0), "grid": {"class": 0, "tmp": 1, "res": 1},
               "df_env": lambda n, l: "t" if (n + l) % 2 else "f", "df_noise": lambda n, l: "t" if n % 2 else "f"},
    # Inverse filtering modes 0 to 3 in turn across the noise bands and frames.
    "invf": {"header": H22, "grid": {"class": 0, "tmp": 1, "res": 1}, "invf": lambda n, q: (n + q) % 4},
    # Sinusoids forced in every other band.
    "sines": {"header": H22, "harmonic": lambda n, count: [(n + b) % 2 for b in range(count)]},
    # A CRC, limiter and smoothing settings, and a header first sent in frame 2.
    "crc": {"header": dict(H22, limiter_bands=1, limiter_gains=3, interpol_freq=0, smoothing=0), "crc": True},
    "late": {"header": H22, "header_in": lambda n: n >= 2, "grid": {"class": 0, "tmp": 1, "res": 1}},
    # Headers changing mid-stream: other start, stop, scale and noise bands.
    "change": {"header": CYCLE(6, [H22, dict(H22, start=7, stop=9, freq_scale=1, noise_bands=3),
                                   dict(H22, freq_scale=0, alter_scale=0, xover=1, noise_bands=1)]),
               "grid": {"class": 0, "tmp": 1, "res": 1}},
    # A linear master table from start band 0 at 44100 Hz: six patches
    # (kx 8, M 35). Two envelopes of 3 dB steps a frame, inverse filtering 1
    # to 3 over tonal source bands, and every fourth frame a transient on the
    # frame's last border (FIXVAR, pointer 1) with a VARFIX frame after it,
    # as a conformance item's noise-like part has them.
    "linear": {"header": dict(H22, start=0, stop=8, freq_scale=0, alter_scale=1, amp_res=1),
               "invf": lambda n, q: 1 + (n + q) % 3, "grid": CYCLE(1, [
                   {"class": 0, "tmp": 1, "res": 1}, {"class": 0, "tmp": 1, "res": 1},
                   {"class": 1, "bord1": 1, "rel1": [8], "pointer": 1, "res_list": [1, 1]},
                   {"class": 2, "bord0": 1, "rel0": [2, 4], "pointer": 1, "res_list": [0, 0, 1]}])},
    # 24000 Hz core.
    "mono24": {"header": H24, "grid": {"class": 0, "tmp": 1, "res": 1}},
    # Channel pairs: uncoupled (each channel its own grid) and coupled.
    "pair": {"header": H22, "grid": {"class": 0, "tmp": 1, "res": 1},
             "grid1": {"class": 2, "bord0": 0, "rel0": [4], "pointer": 2, "res_list": [1, 0]}},
    "coupled": {"header": dict(H22, amp_res=1), "grid": {"class": 0, "tmp": 1, "res": 1}, "coupling": 1},
    "coupled0": {"header": dict(H24, amp_res=0), "grid": {"class": 0, "tmp": 2, "res": 0}, "coupling": 1},
}


def main():
    name, core, source, target = sys.argv[1:5]
    if name not in CASES:
        import aacps  # the parametric-stereo cases
        CASES.update(aacps.CASES)
    case = CASES[name]
    data = open(core, "rb").read()
    frames = list(adts_frames(data))
    head = frames[0]
    fs = 2 * RATES[(head[2] >> 2) & 15]
    channels = ((head[2] & 1) << 2) | (head[3] >> 6)
    # A parametric-stereo case has a stereo source over a mono core.
    pcm = np.frombuffer(open(source, "rb").read(), dtype="<i2").reshape(-1, case.get("source_channels", channels))
    writer = Writer(case, fs, channels, pcm)
    out = bytearray()
    for n, frame in enumerate(frames):
        out += insert(frame, writer.payload(n))
    open(target, "wb").write(out)
    names = {name for name, b in BOOKS.items() for u in USED if book(*u) is b}
    sys.stderr.write("books: %s\n" % " ".join(sorted(names)))


if __name__ == "__main__":
    main()
