#!/usr/bin/env python3
"""Writes VC-1 test streams: advanced-profile elementary streams (start
codes) and simple/main-profile RCV files. Debian has no VC-1 encoder, so the
headers are written here from the syntax, with random bytes for the
macroblock layer. Beside each stream a listing (name.ref) holds what the
decoder must hand the engine for every picture or field: the data image's
parameter block, the packed bitplanes and the plane bytes, in decode order.

    vc1write.py OUTDIR     writes every stream of the test set
    vc1write.py --big W H N BYTES FILE   a benchmark stream
"""
import random
import struct
import sys

I, P, B, BI, SKIP = 0, 1, 2, 3, 4
RAW, DIFF6, DIFF2, ROWSKIP, COLSKIP, NORM2, NORM6 = 7, 6, 5, 3, 4, 1, 2

# ---- Bits


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def code(self, s):
        for ch in s:
            self.bits.append(1 if ch == "1" else 0)

    def trailing(self):
        """A 1, then zeros up to the byte boundary."""
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)

    def fill_random(self, rng):
        while len(self.bits) % 8:
            self.bits.append(rng.getrandbits(1))

    def tobytes(self):
        assert len(self.bits) % 8 == 0
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = v << 1 | b
            out.append(v)
        return bytes(out)


def escape(payload):
    """Start-code emulation prevention: 0x03 after two zeros before 0-3."""
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def unit(suffix, payload):
    return b"\x00\x00\x01" + bytes([suffix]) + escape(payload)


def random_mbs(rng, n):
    """Macroblock bytes: random, never ending in a zero byte."""
    data = bytearray(rng.getrandbits(8) for _ in range(n))
    if data:
        data[-1] |= 0x80
    return bytes(data)


# ---- Bitplanes

TWO = [v for v in range(1, 63) if bin(v).count("1") == 2]


def norm6_code(w, v):
    """The tile code of the 6-bit value v, by the number of flags set."""
    n = bin(v).count("1")
    if n == 0:
        w.code("1")
    elif n == 1:
        w.put(v.bit_length() + 1, 4)
    elif n == 2:
        w.put(TWO.index(v), 8)
    elif n == 3:
        w.code("00010")
        w.put(v & 31, 5)
    elif n == 4:
        w.code("000110000")
        w.put(TWO.index(63 - v), 4)
    elif n == 5:
        w.code("000110")
        w.put((63 - v).bit_length() + 1, 3)
    else:
        w.code("000111")


def colskip(w, plane, width, rows, col0, col1):
    for c in range(col0, col1):
        col = [plane[r * width + c] for r in range(rows)]
        if any(col):
            w.put(1, 1)
            for b in col:
                w.put(b, 1)
        else:
            w.put(0, 1)


def rowskip_row(w, plane, width, r, col0):
    row = plane[r * width + col0:(r + 1) * width]
    if any(row):
        w.put(1, 1)
        for b in row:
            w.put(b, 1)
    else:
        w.put(0, 1)


def write_bitplane(w, plane, width, rows, mode, invert):
    """Writes INVERT, IMODE and the plane (the decoded flags `plane`)."""
    w.put(invert, 1)
    w.code({RAW: "0000", DIFF6: "0001", DIFF2: "001", ROWSKIP: "010", COLSKIP: "011", NORM2: "10",
            NORM6: "11"}[mode])
    if mode == RAW:
        return
    n = width * rows
    if mode in (DIFF2, DIFF6):
        coded = []
        for i in range(n):
            r, c = divmod(i, width)
            if i == 0:
                pred = invert
            elif c == 0:
                pred = plane[i - width]
            elif r == 0:
                pred = plane[i - 1]
            else:
                pred = plane[i - 1] if plane[i - width] == plane[i - 1] else invert
            coded.append(plane[i] ^ pred)
    else:
        coded = [1 - b for b in plane] if invert else list(plane)
    if mode in (NORM2, DIFF2):
        k = 0
        if n & 1:
            w.put(coded[0], 1)
            k = 1
        while k < n:
            a, b = coded[k], coded[k + 1]
            w.code({(0, 0): "0", (1, 0): "100", (0, 1): "101", (1, 1): "11"}[(a, b)])
            k += 2
    elif mode in (NORM6, DIFF6):
        tall = rows % 3 == 0 and width % 3 != 0
        tw, th = (2, 3) if tall else (3, 2)
        col0 = width % 2 if tall else width % 3
        row0 = 0 if tall else rows % 2
        for r in range(row0, rows - th + 1, th):
            for c in range(col0, width - tw + 1, tw):
                v = 0
                for y in range(th):
                    for x in range(tw):
                        v |= coded[(r + y) * width + c + x] << (y * tw + x)
                norm6_code(w, v)
        colskip(w, coded, width, rows, 0, col0)
        if row0:
            rowskip_row(w, coded, width, 0, col0)
    elif mode == ROWSKIP:
        for r in range(rows):
            rowskip_row(w, coded, width, r, 0)
    elif mode == COLSKIP:
        colskip(w, coded, width, rows, 0, width)


def pack_plane(plane):
    out = bytearray()
    n = len(plane)
    for h in range(n // 16 + 1):
        v = 0
        for b in range(16):
            k = h * 16 + b
            if k < n and plane[k]:
                v |= 1 << b
        out += struct.pack("<H", v)
    return bytes(out)


# ---- Element codes

PTYPE_ADV = {P: "0", B: "10", I: "110", BI: "1110", SKIP: "1111"}
FCM_CODE = {1: "0", 2: "10", 3: "11"}
TRANSAC = {0: "0", 1: "10", 2: "11"}
MVRANGE = {0: "0", 1: "10", 2: "110", 3: "111"}
MVMODE_P_HIGH = {4: "1", 1: "01", 3: "001", 5: "0000", 2: "0001"}
MVMODE_P_LOW = {5: "1", 4: "01", 3: "001", 1: "0000", 2: "0001"}
MVMODE2_HIGH = {4: "1", 1: "01", 3: "001", 5: "000"}
MVMODE2_LOW = {5: "1", 4: "01", 3: "001", 1: "000"}
DMVRANGE = {0: "0", 0x10: "10", 0x01: "110", 0x11: "111"}
BFRACTIONS = [(1, 2), (1, 3), (2, 3), (1, 4), (3, 4), (1, 5), (2, 5), (3, 5), (4, 5), (1, 6), (5, 6), (1, 7),
              (2, 7), (3, 7), (4, 7), (5, 7), (6, 7), (1, 8), (3, 8), (5, 8), (7, 8)]
PQUANT_IMPLICIT = [0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                   24, 25, 27, 29, 31]
MVMODE_CODE = {0: 0, 1: 3, 2: 4, 3: 1, 4: 2, 5: 0}
SCALE = [0, 256, 128, 85, 64, 51, 43, 37, 32]


def bfraction_code(w, frac):
    """frac: (num, den), or "BI"."""
    if frac == "BI":
        w.code("1111111")
        return
    pos = BFRACTIONS.index(frac)
    if pos < 7:
        w.put(pos, 3)
    else:
        w.code("111")
        w.put(pos - 7, 4)


def refdist_code(w, d):
    if d < 3:
        w.put(d, 2)
    else:
        w.code("11" + "1" * (d - 3) + "0")


# ---- The decoder state the engine sees


class State:
    """The values the decoder keeps between pictures, as it keeps them."""

    FIELDS = ["Reserved6", "PROFILE", "INTERLACE", "FASTUVMC", "DQUANT", "PTYPE", "PQINDEX", "PQUANT",
              "nonuniform_quant", "HALFQP", "MVRANGE", "TRANSACFRM", "TRANSACFRM2", "TRANSDCTAB", "FCM1", "TFF",
              "RND", "CONDOVER", "dquant_active", "DQUANTFRM", "DQPROFILE", "DQSBEDGE", "DQDBEDGE", "DQBILEVEL",
              "ALTPQUANT", "MVMODEcode", "MVTAB", "CBPTAB", "TTMBF", "TTFRM", "DMVRANGE", "FOURMVSWITCH",
              "MBMODETAB", "TWOMVBPTAB", "FOURMVBPTAB", "REFDIST", "NUMREF", "REFFIELD", "FRFD"]

    def __init__(self):
        self.v = {k: 0 for k in self.FIELDS}
        self.v["Reserved6"] = 1
        self.MVMODE = 0
        self.PQDIFF = 0
        self.ABSPQ = 0

    def block(self):
        self.v["MVMODEcode"] = MVMODE_CODE.get(self.MVMODE, 0)
        return bytes(self.v[k] & 0xFF for k in self.FIELDS)

    def end_frame(self):
        self.MVMODE = 0
        for k in ["dquant_active", "DQUANTFRM", "DQPROFILE", "DQSBEDGE", "DQDBEDGE", "DQBILEVEL", "FOURMVSWITCH",
                  "TWOMVBPTAB", "HALFQP", "NUMREF"]:
            self.v[k] = 0
        self.PQDIFF = self.ABSPQ = 0
        self.v["FCM1"] = 0


class Writer:
    """One stream: its sequence values, the decoder's state and the listing."""

    def __init__(self, seed, width, height, advanced=True, **seq):
        self.rng = random.Random(seed)
        self.width, self.height = width, height
        self.mbw, self.mbh = (width + 15) // 16, (height + 15) // 16
        self.advanced = advanced
        self.seq = dict(INTERLACE=0, PULLDOWN=0, TFCNTRFLAG=0, FINTERPFLAG=0, PSF=0, POSTPROCFLAG=0,
                        PANSCAN_FLAG=0, REFDIST_FLAG=0, LOOPFILTER=1, FASTUVMC=1, EXTENDED_MV=1, DQUANT=1,
                        VSTRANSFORM=1, OVERLAP=1, QUANTIZER=0, EXTENDED_DMV=0, RANGE_MAPY_FLAG=0, RANGE_MAPY=0,
                        RANGE_MAPUV_FLAG=0, RANGE_MAPUV=0, MULTIRES=0, RANGERED=0, MAXBFRAMES=1, PROFILE=3)
        self.seq.update(seq)
        self.st = State()
        self.st.v["PROFILE"] = self.seq["PROFILE"]
        self.st.v["INTERLACE"] = self.seq["INTERLACE"]
        self.st.v["FASTUVMC"] = self.seq["FASTUVMC"]
        self.st.v["DQUANT"] = self.seq["DQUANT"]
        self.jobs = []
        self.types = []  # decode order: one letter per picture
        self.mode_cycle = 0

    # -- headers

    def sequence_header(self):
        s = self.seq
        w = Bits()
        w.put(3, 2)  # PROFILE
        w.put(1, 3)  # LEVEL
        w.put(1, 2)  # COLORDIFF_FORMAT
        w.put(3, 3)
        w.put(31, 5)
        w.put(s["POSTPROCFLAG"], 1)
        w.put(self.width // 2 - 1, 12)
        w.put(self.height // 2 - 1, 12)
        w.put(s["PULLDOWN"], 1)
        w.put(s["INTERLACE"], 1)
        w.put(s["TFCNTRFLAG"], 1)
        w.put(s["FINTERPFLAG"], 1)
        w.put(1, 1)  # RESERVED
        w.put(s["PSF"], 1)
        w.put(1, 1)  # DISPLAY_EXT
        w.put(self.width - 1, 14)
        w.put(self.height - 1, 14)
        w.put(1, 1)  # ASPECT_RATIO_FLAG
        w.put(1, 4)  # 1:1
        w.put(1, 1)  # FRAMERATE_FLAG
        w.put(0, 1)  # FRAMERATEIND
        w.put(2, 8)  # 25000
        w.put(1, 4)  # / 1000
        w.put(0, 1)  # COLOR_FORMAT_FLAG
        w.put(0, 1)  # HRD_PARAM_FLAG
        w.trailing()
        return unit(0x0F, w.tobytes())

    def entry_point(self, coded=None):
        """coded: (width, height) the pictures after it are coded at, or the
        sequence's size."""
        s = self.seq
        w = Bits()
        w.put(0, 1)  # BROKEN_LINK
        w.put(1, 1)  # CLOSED_ENTRY
        for k in ["PANSCAN_FLAG", "REFDIST_FLAG", "LOOPFILTER", "FASTUVMC", "EXTENDED_MV"]:
            w.put(s[k], 1)
        w.put(s["DQUANT"], 2)
        w.put(s["VSTRANSFORM"], 1)
        w.put(s["OVERLAP"], 1)
        w.put(s["QUANTIZER"], 2)
        w.put(1 if coded else 0, 1)  # CODED_SIZE_FLAG
        if coded:
            w.put(coded[0] // 2 - 1, 12)
            w.put(coded[1] // 2 - 1, 12)
        self.mbw, self.mbh = ((coded[0] if coded else self.width) + 15) // 16, (
            (coded[1] if coded else self.height) + 15) // 16
        if s["EXTENDED_MV"]:
            w.put(s["EXTENDED_DMV"], 1)
        w.put(s["RANGE_MAPY_FLAG"], 1)
        if s["RANGE_MAPY_FLAG"]:
            w.put(s["RANGE_MAPY"], 3)
        w.put(s["RANGE_MAPUV_FLAG"], 1)
        if s["RANGE_MAPUV_FLAG"]:
            w.put(s["RANGE_MAPUV"], 3)
        w.trailing()
        return unit(0x0E, w.tobytes())

    def user_data(self, suffix=0x1F, text=b"vc1write"):
        return unit(suffix, text + b"\x80")

    # -- bitplanes with every mode in turn

    def next_mode(self):
        modes = [NORM2, NORM6, ROWSKIP, COLSKIP, DIFF2, DIFF6, RAW]
        m = modes[self.mode_cycle % 7]
        inv = (self.mode_cycle // 7) % 2
        self.mode_cycle += 1
        return m, inv

    def bitplane(self, w, name, rows, planes):
        mode, invert = self.next_mode()
        n = rows * self.mbw
        plane = [self.rng.getrandbits(1) for _ in range(n)]
        if self.rng.random() < 0.2:
            plane = [0] * n
        write_bitplane(w, plane, self.mbw, rows, mode, invert)
        planes[name] = (mode, plane)

    # -- picture header pieces (the decoder's state follows each element)

    def quant(self, w, pic, interlaced=False):
        v = self.st.v
        pq = pic.get("PQINDEX", self.rng.randint(1, 31))
        w.put(pq, 5)
        v["PQINDEX"] = pq
        if self.seq["QUANTIZER"] == 0:
            v["PQUANT"] = PQUANT_IMPLICIT[pq]
            v["nonuniform_quant"] = 1 if pq >= 9 else 0
        else:
            v["PQUANT"] = pq
            v["nonuniform_quant"] = 1 if self.seq["QUANTIZER"] == 2 else 0
        if pq <= 8:
            v["HALFQP"] = self.rng.getrandbits(1)
            w.put(v["HALFQP"], 1)
        elif interlaced:
            v["HALFQP"] = 0
        if self.seq["QUANTIZER"] == 1:
            pqz = self.rng.getrandbits(1)
            w.put(pqz, 1)
            v["nonuniform_quant"] = 0 if pqz else 1

    def postproc(self, w):
        if self.seq["POSTPROCFLAG"]:
            w.put(self.rng.getrandbits(2), 2)

    def vopdquant(self, w):
        v = self.st.v
        if self.seq["DQUANT"] == 0:
            return
        if self.seq["DQUANT"] == 2:
            v["dquant_active"] = 1
        else:
            frm = self.rng.getrandbits(1)
            w.put(frm, 1)
            v["DQUANTFRM"] = frm
            if not frm:
                v["dquant_active"] = 0
                return
            v["dquant_active"] = 1
            prof = self.rng.randint(0, 3)
            w.put(prof, 2)
            v["DQPROFILE"] = prof
            if prof == 2:
                v["DQSBEDGE"] = self.rng.randint(0, 3)
                w.put(v["DQSBEDGE"], 2)
            if prof == 1:
                v["DQDBEDGE"] = self.rng.randint(0, 3)
                w.put(v["DQDBEDGE"], 2)
            if prof == 3:
                v["DQBILEVEL"] = self.rng.getrandbits(1)
                w.put(v["DQBILEVEL"], 1)
                if v["DQBILEVEL"] == 0:
                    return
        self.st.PQDIFF = self.rng.randint(0, 7)
        w.put(self.st.PQDIFF, 3)
        if self.st.PQDIFF == 7:
            self.st.ABSPQ = self.rng.randint(1, 31)
            w.put(self.st.ABSPQ, 5)

    def transac(self, w, key):
        t = self.rng.randint(0, 2)
        w.code(TRANSAC[t])
        self.st.v[key] = t

    def tt_tail(self, w):
        v = self.st.v
        if self.seq["VSTRANSFORM"]:
            v["TTMBF"] = self.rng.getrandbits(1)
            w.put(v["TTMBF"], 1)
            if v["TTMBF"]:
                v["TTFRM"] = self.rng.randint(0, 3)
                w.put(v["TTFRM"], 2)
        self.transac(w, "TRANSACFRM")
        v["TRANSDCTAB"] = self.rng.getrandbits(1)
        w.put(v["TRANSDCTAB"], 1)

    def mvrange(self, w):
        if self.seq["EXTENDED_MV"]:
            self.st.v["MVRANGE"] = self.rng.randint(0, 3)
            w.code(MVRANGE[self.st.v["MVRANGE"]])

    def mvmode_p(self, w, pic, rows, planes, field=False):
        v = self.st.v
        low = v["PQUANT"] > 12
        mode = pic.get("MVMODE", self.rng.choice([1, 3, 4, 5]))
        if pic.get("intensity"):
            w.code((MVMODE_P_LOW if low else MVMODE_P_HIGH)[2])
            w.code((MVMODE2_LOW if low else MVMODE2_HIGH)[mode])
            if field:
                both = pic.get("both", 0)
                w.code("1" if both else self.rng.choice(["00", "01"]))
            self.scale, self.shift = self.rng.randint(0, 63), self.rng.randint(0, 63)
            w.put(self.scale, 6)
            w.put(self.shift, 6)
            if field and pic.get("both", 0):
                w.put(self.rng.getrandbits(12), 12)
        else:
            w.code((MVMODE_P_LOW if low else MVMODE_P_HIGH)[mode])
        self.st.MVMODE = mode
        return mode

    # -- pictures

    def picture_common_end(self, pic, field=False):
        """The values the decoder derives when the picture starts."""
        v = self.st.v
        s = self.seq
        ptype = v["PTYPE"]
        if v["dquant_active"] == 1:
            v["ALTPQUANT"] = self.st.ABSPQ if self.st.PQDIFF == 7 else v["PQUANT"] + self.st.PQDIFF + 1
        if not self.advanced:
            if ptype in (I, BI):
                v["RND"] = 1
            elif ptype == P:
                v["RND"] = 1 - v["RND"]
        if ptype == P and not s["VSTRANSFORM"]:
            v["TTMBF"], v["TTFRM"] = 1, 0
        v["FRFD"] = 0
        if ptype == B:
            num, den = self.frac if self.frac != "BI" else (0, 0)
            self.bscale = SCALE[den] * num if 1 <= den <= 8 else 0
            if not s["VSTRANSFORM"]:
                v["TTMBF"], v["TTFRM"] = 1, 0
            if v["FCM1"] == 2:
                v["FRFD"] = (v["REFDIST"] * self.bscale) >> 8
            if v["FCM1"] == 1:
                self.st.MVMODE = 4
        if not s["EXTENDED_MV"]:
            v["MVRANGE"] = 0

    def record(self, mode, planes, slice_count=0, rows=None):
        rows = rows if rows is not None else self.mbh
        job = {"mode": mode, "ptype": self.st.v["PTYPE"], "params": self.st.block().hex(), "rows": rows,
               "mbs": rows * self.mbw, "slice_count": slice_count, "planes": {}}
        for name, (m, plane) in planes.items():
            job["planes"][name] = {"imode": m, "packed": pack_plane(plane).hex() if m != RAW else None}
        if self.st.v["PTYPE"] == B:
            job["bfraction_scale"] = self.bscale
        self.jobs.append(job)
        return job

    def progressive(self, pic):
        """One advanced progressive picture: its frame unit."""
        v, s = self.st.v, self.seq
        ptype = pic["type"]
        w = Bits()
        v["CONDOVER"] = 0
        v["FCM1"] = 0
        v["TFF"] = 1
        if s["INTERLACE"]:
            w.code(FCM_CODE[1])
        w.code(PTYPE_ADV[ptype])
        v["PTYPE"] = ptype
        if s["TFCNTRFLAG"] and ptype != SKIP:
            w.put(self.rng.getrandbits(8), 8)
        if s["PULLDOWN"]:
            if not s["INTERLACE"] or s["PSF"]:
                w.put(0, 2)
            else:
                w.put(1, 1)
                w.put(0, 1)
        if ptype == SKIP:
            self.st.MVMODE = 0
            w.fill_random(self.rng)
            self.types.append("S")
            self.st.end_frame()
            return unit(0x0D, w.tobytes())
        planes = {}
        rows = self.mbh
        v["RND"] = self.rng.getrandbits(1)
        w.put(v["RND"], 1)
        if s["INTERLACE"]:
            w.put(0, 1)
        if s["FINTERPFLAG"]:
            w.put(0, 1)
        if ptype == B:
            self.frac = pic.get("frac", self.rng.choice(BFRACTIONS))
            bfraction_code(w, self.frac)
            if self.frac == "BI":
                ptype = BI
                v["PTYPE"] = BI
        self.quant(w, pic)
        self.postproc(w)
        if ptype in (I, BI) and pic["type"] != B:
            self.bitplane(w, "ACPRED", rows, planes)
            if s["OVERLAP"] and v["PQUANT"] <= 8:
                cond = pic.get("CONDOVER", self.rng.randint(0, 2))
                w.code(TRANSAC[cond])
                v["CONDOVER"] = cond
                if cond == 2:
                    self.bitplane(w, "OVERFLAGS", rows, planes)
            self.transac(w, "TRANSACFRM")
            self.transac(w, "TRANSACFRM2")
            v["TRANSDCTAB"] = self.rng.getrandbits(1)
            w.put(v["TRANSDCTAB"], 1)
            self.vopdquant(w)
        elif ptype == P:
            self.mvrange(w)
            mode = self.mvmode_p(w, pic, rows, planes)
            if mode == 1:
                self.bitplane(w, "MVTYPEMB", rows, planes)
            self.bitplane(w, "SKIPMB", rows, planes)
            self.tables_and_tail(w)
        else:  # B, or BI read with the B layout
            self.mvrange(w)
            mv = self.rng.getrandbits(1)
            w.put(mv, 1)
            self.st.MVMODE = 4 if mv else 5
            self.bitplane(w, "DIRECTMB", rows, planes)
            self.bitplane(w, "SKIPMB", rows, planes)
            self.tables_and_tail(w)
        self.picture_common_end(pic)
        self.record(0, planes)
        self.types.append("IPBbS"[v["PTYPE"]])
        header = list(w.bits)
        w.fill_random(self.rng)
        data = unit(0x0D, w.tobytes() + random_mbs(self.rng, pic.get("bytes", self.rng.randint(100, 400))))
        for k, (addr, repeat) in enumerate(pic.get("slices", [])):
            sw = Bits()
            sw.put(addr, 9)
            sw.put(repeat, 1)
            if repeat:
                sw.bits += header
            sw.fill_random(self.rng)
            data += unit(0x0B, sw.tobytes() + random_mbs(self.rng, self.rng.randint(40, 120)))
            self.record(0, planes, slice_count=k + 1)
        self.st.end_frame()
        return data

    def tables_and_tail(self, w):
        v = self.st.v
        v["MVTAB"] = self.rng.randint(0, 3)
        w.put(v["MVTAB"], 2)
        v["CBPTAB"] = self.rng.randint(0, 3)
        w.put(v["CBPTAB"], 2)
        self.vopdquant(w)
        self.tt_tail(w)

    # -- interlaced pictures

    def iquant(self, w, pic):
        self.quant(w, pic, interlaced=True)
        self.postproc(w)

    def dmv(self, w):
        v = self.st.v
        if self.seq["EXTENDED_MV"]:
            v["MVRANGE"] = self.rng.randint(0, 3)
            w.code(MVRANGE[v["MVRANGE"]])
        if self.seq["EXTENDED_DMV"]:
            v["DMVRANGE"] = self.rng.choice([0, 0x10, 0x01, 0x11])
            w.code(DMVRANGE[v["DMVRANGE"]])
        else:
            v["DMVRANGE"] = 0

    def intra_tail(self, w, rows, planes, pic):
        v, s = self.st.v, self.seq
        self.bitplane(w, "ACPRED", rows, planes)
        if s["OVERLAP"] and v["PQUANT"] <= 8:
            cond = pic.get("CONDOVER", self.rng.randint(0, 2))
            w.code(TRANSAC[cond])
            v["CONDOVER"] = cond
            if cond == 2:
                self.bitplane(w, "OVERFLAGS", rows, planes)
        self.transac(w, "TRANSACFRM")
        self.transac(w, "TRANSACFRM2")
        v["TRANSDCTAB"] = self.rng.getrandbits(1)
        w.put(v["TRANSDCTAB"], 1)
        self.vopdquant(w)

    def field_header(self, w, ptype, pic, planes):
        v = self.st.v
        rows = self.mbh // 2
        v["CONDOVER"] = 0
        self.iquant(w, pic)
        if ptype in (I, BI):
            self.intra_tail(w, rows, planes, pic)
            return rows
        if ptype == P:
            numref = pic.get("NUMREF", self.rng.getrandbits(1))
            w.put(numref, 1)
            v["NUMREF"] = numref
            if not numref:
                v["REFFIELD"] = pic.get("REFFIELD", self.rng.getrandbits(1))
                w.put(v["REFFIELD"], 1)
            self.dmv(w)
            mode = self.mvmode_p(w, pic, rows, planes, field=True)
        else:
            self.dmv(w)
            low = v["PQUANT"] > 12
            mode = self.rng.choice([1, 3, 4, 5])
            w.code((MVMODE2_LOW if low else MVMODE2_HIGH)[mode])
            self.st.MVMODE = mode
            self.bitplane(w, "FORWARDMB", rows, planes)
        v["MBMODETAB"] = self.rng.randint(0, 7)
        w.put(v["MBMODETAB"], 3)
        two = ptype == P and v["NUMREF"] == 0
        v["MVTAB"] = self.rng.randint(0, 3 if two else 7)
        w.put(v["MVTAB"], 2 if two else 3)
        v["CBPTAB"] = self.rng.randint(0, 7)
        w.put(v["CBPTAB"], 3)
        if mode == 1:
            v["FOURMVBPTAB"] = self.rng.randint(0, 3)
            w.put(v["FOURMVBPTAB"], 2)
        self.vopdquant(w)
        self.tt_tail(w)
        return rows

    def field_pair(self, pic):
        """A field-interlaced frame: the frame unit with the first field, then
        the field unit with the second. pic["fptype"] 0-7; pic["TFF"]."""
        v, s = self.st.v, self.seq
        fptype = pic["fptype"]
        kinds = [(I, I), (I, P), (P, I), (P, P), (B, B), (B, BI), (BI, B), (BI, BI)][fptype]
        w = Bits()
        v["FCM1"] = 2
        v["TFF"] = 1
        w.code(FCM_CODE[3])
        w.put(fptype, 3)
        if s["TFCNTRFLAG"]:
            w.put(self.rng.getrandbits(8), 8)
        if s["PULLDOWN"]:
            v["TFF"] = pic.get("TFF", 1)
            w.put(v["TFF"], 1)
            w.put(0, 1)  # RFF
        v["RND"] = self.rng.getrandbits(1)
        w.put(v["RND"], 1)
        w.put(0, 1)  # UVSAMP
        if s["REFDIST_FLAG"] and fptype <= 3:
            v["REFDIST"] = pic.get("REFDIST", self.rng.randint(0, 5))
            refdist_code(w, v["REFDIST"])
        if fptype >= 4:
            self.frac = pic.get("frac", self.rng.choice(BFRACTIONS))
            bfraction_code(w, self.frac)
        out = b""
        for n, ptype in enumerate(kinds):
            if n == 1:
                w = Bits()
            v["PTYPE"] = ptype
            planes = {}
            sub = dict(pic.get("fields", [{}, {}])[n])
            rows = self.field_header(w, ptype, sub, planes)
            self.picture_common_end(sub)
            self.record(2, planes, rows=rows)
            w.fill_random(self.rng)
            data = w.tobytes() + random_mbs(self.rng, self.rng.randint(60, 200))
            out += unit(0x0D if n == 0 else 0x0C, data)
        self.types.append("IPBbS"[kinds[1]])
        self.st.end_frame()
        return out

    def frame_picture(self, pic):
        """A frame-interlaced picture."""
        v, s = self.st.v, self.seq
        ptype = pic["type"]
        w = Bits()
        v["CONDOVER"] = 0
        v["FCM1"] = 1
        v["TFF"] = 1
        w.code(FCM_CODE[2])
        w.code(PTYPE_ADV[ptype])
        v["PTYPE"] = ptype
        if s["TFCNTRFLAG"] and ptype != SKIP:
            w.put(self.rng.getrandbits(8), 8)
        if s["PULLDOWN"]:
            w.put(1, 1)
            w.put(0, 1)
        if ptype == SKIP:
            self.st.MVMODE = 0
            v["FCM1"] = 0
            w.fill_random(self.rng)
            self.types.append("S")
            self.st.end_frame()
            return unit(0x0D, w.tobytes())
        planes = {}
        rows = self.mbh
        v["RND"] = self.rng.getrandbits(1)
        w.put(v["RND"], 1)
        w.put(0, 1)  # UVSAMP
        self.iquant(w, pic)
        if ptype in (I, BI):
            self.bitplane(w, "FIELDTX", rows, planes)
            self.intra_tail(w, rows, planes, pic)
        elif ptype == P:
            self.dmv(w)
            sw = pic.get("4MVSWITCH", self.rng.getrandbits(1))
            w.put(sw, 1)
            v["FOURMVSWITCH"] = sw
            self.st.MVMODE = 1 if sw else 4
            ic = self.rng.getrandbits(1)
            w.put(ic, 1)
            if ic:
                w.put(self.rng.getrandbits(12), 12)
            self.bitplane(w, "SKIPMB", rows, planes)
            self.frame_tables(w, sw)
        else:
            self.frac = pic.get("frac", self.rng.choice(BFRACTIONS))
            bfraction_code(w, self.frac)
            if self.frac == "BI":
                v["PTYPE"] = BI
            self.dmv(w)
            w.put(self.rng.getrandbits(1), 1)  # INTCOMP
            self.bitplane(w, "DIRECTMB", rows, planes)
            self.bitplane(w, "SKIPMB", rows, planes)
            self.frame_tables(w, True)
        self.picture_common_end(pic)
        self.record(1, planes)
        self.types.append("IPBbS"[v["PTYPE"]])
        w.fill_random(self.rng)
        data = w.tobytes() + random_mbs(self.rng, self.rng.randint(100, 300))
        self.st.end_frame()
        return unit(0x0D, data)

    def frame_tables(self, w, fourmvbp):
        v = self.st.v
        v["MBMODETAB"] = self.rng.randint(0, 3)
        w.put(v["MBMODETAB"], 2)
        v["MVTAB"] = self.rng.randint(0, 3)
        w.put(v["MVTAB"], 2)
        v["CBPTAB"] = self.rng.randint(0, 7)
        w.put(v["CBPTAB"], 3)
        v["TWOMVBPTAB"] = self.rng.randint(0, 3)
        w.put(v["TWOMVBPTAB"], 2)
        if fourmvbp:
            v["FOURMVBPTAB"] = self.rng.randint(0, 3)
            w.put(v["FOURMVBPTAB"], 2)
        self.vopdquant(w)
        self.tt_tail(w)

    # -- simple and main profile

    def struct_c(self):
        s = self.seq
        w = Bits()
        w.put(4 if s["PROFILE"] == 1 else 0, 4)
        w.put(3, 3)
        w.put(31, 5)
        w.put(s["LOOPFILTER"], 1)
        w.put(s.get("Reserved3", 0), 1)
        w.put(s["MULTIRES"], 1)
        w.put(1, 1)  # Reserved4
        w.put(s["FASTUVMC"], 1)
        w.put(s["EXTENDED_MV"], 1)
        w.put(s["DQUANT"], 2)
        w.put(s["VSTRANSFORM"], 1)
        w.put(0, 1)  # Reserved5
        w.put(s["OVERLAP"], 1)
        w.put(0, 1)  # SYNCMARKER
        w.put(s["RANGERED"], 1)
        w.put(s["MAXBFRAMES"], 3)
        w.put(s["QUANTIZER"], 2)
        w.put(s["FINTERPFLAG"], 1)
        w.put(s.get("Reserved6", 1), 1)
        self.st.v["Reserved6"] = s.get("Reserved6", 1)
        return w.tobytes()

    def main_frame(self, pic):
        v, s = self.st.v, self.seq
        ptype = pic["type"]
        if ptype == SKIP:
            v["PTYPE"] = SKIP
            self.st.MVMODE = 0
            self.types.append("S")
            self.st.end_frame()
            return b"" if pic.get("size", 0) == 0 else bytes([self.rng.getrandbits(8)])
        w = Bits()
        v["CONDOVER"] = 0
        v["FCM1"] = 0
        v["TFF"] = 1
        rangeredfrm = 0
        if s["FINTERPFLAG"]:
            w.put(0, 1)
        w.put(self.rng.getrandbits(2), 2)  # FRMCNT
        if s["RANGERED"]:
            rangeredfrm = pic.get("RANGEREDFRM", 0)
            w.put(rangeredfrm, 1)
        if s["MAXBFRAMES"] == 0:
            w.put(0 if ptype == I else 1, 1)
        else:
            w.code({P: "1", I: "01", B: "00", BI: "00"}[ptype])
        v["PTYPE"] = ptype
        if ptype in (B, BI):
            self.frac = "BI" if ptype == BI else pic.get("frac", self.rng.choice(BFRACTIONS))
            bfraction_code(w, self.frac)
        planes = {}
        if ptype in (I, BI):
            w.put(self.rng.getrandbits(7), 7)  # BF
        self.quant(w, pic)
        self.mvrange(w)
        if s["MULTIRES"] and ptype in (I, P):
            w.put(0, 2)
        if ptype in (I, BI):
            self.transac(w, "TRANSACFRM")
            self.transac(w, "TRANSACFRM2")
            v["TRANSDCTAB"] = self.rng.getrandbits(1)
            w.put(v["TRANSDCTAB"], 1)
        elif ptype == P:
            mode = self.mvmode_p(w, pic, self.mbh, planes)
            if mode == 1:
                self.bitplane(w, "MVTYPEMB", self.mbh, planes)
            self.bitplane(w, "SKIPMB", self.mbh, planes)
            self.tables_and_tail(w)
        else:
            mv = self.rng.getrandbits(1)
            w.put(mv, 1)
            self.st.MVMODE = 4 if mv else 5
            self.bitplane(w, "DIRECTMB", self.mbh, planes)
            self.bitplane(w, "SKIPMB", self.mbh, planes)
            self.tables_and_tail(w)
        self.picture_common_end(pic)
        job = self.record(0, planes)
        job["rangeredfrm"] = rangeredfrm
        self.types.append("IPBbS"[ptype])
        w.fill_random(self.rng)
        data = w.tobytes() + random_mbs(self.rng, pic.get("bytes", self.rng.randint(100, 400)))
        self.st.end_frame()
        return data


# ---- Containers


def rcv(writer, frames):
    """Annex L with STRUCT_B (0xC5): size words with the key-frame bit."""
    out = bytearray()
    out += struct.pack("<I", len(frames) | 0xC5000000)
    out += struct.pack("<I", 4) + writer.struct_c()
    out += struct.pack("<II", writer.height, writer.width)
    out += struct.pack("<I", 12)
    out += struct.pack("<III", 0x80000000 | 0x4000, 0, 25)  # level, buffer, rate, frame rate
    t = 0
    for data, key in frames:
        out += struct.pack("<II", len(data) | (0x80000000 if key else 0), t)
        out += data
        t += 40
    return bytes(out)


def save(path, data, writer):
    """The stream, and its listing: the picture types in decode order, then
    per engine job its mode, type, slice count, rows, macroblocks, parameter
    block, B-fraction scale (-1 none) and the planes it carries."""
    with open(path, "wb") as f:
        f.write(data)
    lines = ["types " + "".join(writer.types)]
    for j in writer.jobs:
        lines.append("job %d %d %d %d %d %s %d" % (j["mode"], j["ptype"], j["slice_count"], j["rows"], j["mbs"],
                                                  j["params"], j.get("bfraction_scale", -1)))
        for name, p in j["planes"].items():
            lines.append("plane %s %d %s" % (name, p["imode"], p["packed"] or "-"))
    with open(path + ".ref", "w") as f:
        f.write("\n".join(lines) + "\n")


# ---- The test set


def make_ap(outdir):
    """Advanced profile, 176x144, 25 pictures of every kind and every bitplane mode."""
    w = Writer(1, 176, 144)
    out = bytearray(w.sequence_header() + w.entry_point() + w.user_data())
    seq = [I, P, B, P, BI, P, B, P, SKIP, P, I, B, P, B, P, P, B, SKIP, P, B, I, P, B, P, P]
    for k, t in enumerate(seq):
        pic = {"type": t}
        if t == B and k == 2:
            pic["frac"] = (3, 8)
        if t == I:
            pic["PQINDEX"] = 5  # overlap: CONDOVER is read
            pic["CONDOVER"] = 2
        if t == P and k == 3:
            pic["MVMODE"] = 1  # mixed: MVTYPEMB
        if k == 10:
            out += w.entry_point() + unit(0x20, b"reserved\x80")
        out += w.progressive(pic)
        if k == 5:
            out += w.user_data(0x1E, b"frame user data")
    save(outdir + "/ap.vc1", bytes(out), w)


def make_main(outdir, name, profile, seed):
    w = Writer(seed, 176, 144, advanced=False, PROFILE=profile, MAXBFRAMES=1 if profile == 1 else 0,
               RANGERED=1 if profile == 1 else 0, OVERLAP=0, DQUANT=1 if profile == 1 else 0,
               EXTENDED_MV=1 if profile == 1 else 0, FASTUVMC=1,
               LOOPFILTER=1 if profile == 1 else 0, QUANTIZER=1)
    if profile == 1:
        seq = [I, P, B, P, B, P, SKIP, P, BI, P, B, P, SKIP, P, B, P, I, P, B, P, P, B, P, P, P]
    else:
        seq = [I, P, P, P, P, P, P, P, P, P, I, P, P, P, P, P, P, P, P, P, I, P, P, P, P]
    frames = []
    for k, t in enumerate(seq):
        pic = {"type": t}
        if t == SKIP:
            pic["size"] = 1 if k == 12 else 0
        if profile == 1 and k in (2, 3, 4, 5):
            pic["RANGEREDFRM"] = 1
        frames.append((w.main_frame(pic), t == I))
    save(outdir + "/" + name, rcv(w, frames), w)


def make_field(outdir):
    """Field pictures, 176x160 (five macroblock rows per field): every FPTYPE,
    REFDIST, intensity compensation, bottom field first."""
    w = Writer(11, 176, 160, INTERLACE=1, PULLDOWN=1, REFDIST_FLAG=1, EXTENDED_DMV=1)
    out = bytearray(w.sequence_header() + w.entry_point())
    frames = [
        {"fptype": 0, "REFDIST": 0},
        {"fptype": 3, "REFDIST": 1, "fields": [{"NUMREF": 1}, {"NUMREF": 0, "REFFIELD": 1}]},
        {"fptype": 4, "frac": (3, 8)},
        {"fptype": 1, "REFDIST": 2, "fields": [{}, {"NUMREF": 0, "REFFIELD": 0, "intensity": 1, "MVMODE": 1}]},
        {"fptype": 5},
        {"fptype": 2, "REFDIST": 3, "fields": [{"NUMREF": 1, "intensity": 1, "both": 1}, {}]},
        {"fptype": 6},
        {"fptype": 7},
        {"fptype": 3, "REFDIST": 5, "TFF": 0, "fields": [{"NUMREF": 1}, {"NUMREF": 1}]},
        {"fptype": 4, "TFF": 0, "frac": (1, 2)},
        {"fptype": 0, "TFF": 0},
        {"fptype": 3, "REFDIST": 2, "fields": [{"NUMREF": 0, "REFFIELD": 0}, {"NUMREF": 1}]},
    ]
    for f in frames:
        out += w.field_pair(f)
    save(outdir + "/field.vc1", bytes(out), w)


def make_frame(outdir):
    """Frame-interlaced pictures with FIELDTX and 4MVSWITCH, among progressive ones."""
    w = Writer(12, 176, 144, INTERLACE=1, EXTENDED_DMV=1)
    out = bytearray(w.sequence_header() + w.entry_point())
    pics = [("f", I), ("f", P, 1), ("f", B), ("f", P, 0), ("p", P), ("f", B), ("f", P, 1), ("f", SKIP), ("f", I),
            ("p", B), ("f", P, 0), ("f", B), ("f", P, 1)]
    for p in pics:
        pic = {"type": p[1]}
        if len(p) > 2:
            pic["4MVSWITCH"] = p[2]
        out += w.frame_picture(pic) if p[0] == "f" else w.progressive(pic)
    save(outdir + "/frame.vc1", bytes(out), w)


def make_slice(outdir):
    """Progressive pictures cut into slices, with and without the repeated header."""
    w = Writer(13, 176, 144)
    out = bytearray(w.sequence_header() + w.entry_point())
    pics = [{"type": I, "slices": [(3, 1), (6, 0)]}, {"type": P, "slices": [(4, 0)]}, {"type": B, "slices": [(2, 1)]},
            {"type": P}, {"type": P, "slices": [(1, 1), (5, 1), (8, 0)]}, {"type": SKIP}, {"type": P}]
    for pic in pics:
        out += w.progressive(pic)
    save(outdir + "/slice.vc1", bytes(out), w)


def make_range(outdir):
    """Range mapping (luma and chroma, changed at an entry point) with
    intensity-compensated references."""
    w = Writer(14, 176, 144, RANGE_MAPY_FLAG=1, RANGE_MAPY=3, RANGE_MAPUV_FLAG=1, RANGE_MAPUV=6)
    out = bytearray(w.sequence_header() + w.entry_point())
    seq = [I, P, B, P, B, P, P, B, P, I, P, B, P, P]
    for k, t in enumerate(seq):
        if k == 9:
            w.seq.update(RANGE_MAPY=5, RANGE_MAPUV_FLAG=0)
            out += w.entry_point()
        pic = {"type": t}
        if t == P and k % 2 == 1:
            pic["intensity"] = 1
        out += w.progressive(pic)
    save(outdir + "/range.vc1", bytes(out), w)


def make_coded(outdir):
    """Entry points with a coded size below the sequence's (176x144), and
    one without, which returns to it."""
    w = Writer(15, 176, 144)
    out = bytearray(w.sequence_header())
    for coded, seq in (((96, 64), [I, P, B, P]), (None, [I, P, P]), ((128, 96), [I, P])):
        out += w.entry_point(coded)
        for t in seq:
            out += w.progressive({"type": t})
    save(outdir + "/coded.vc1", bytes(out), w)


def make_fieldsize(outdir, name="fieldsize.vc1", seed=16, **seq):
    """Entry points between the two fields of a frame, changing the coded
    size: down to 96x64, then back up to 176x160."""
    w = Writer(seed, 176, 160, INTERLACE=1, PULLDOWN=1, REFDIST_FLAG=1, EXTENDED_DMV=1, **seq)
    out = bytearray(w.sequence_header() + w.entry_point())
    for coded in ((96, 64), None):
        pair = w.field_pair({"fptype": 0, "REFDIST": 0})
        i = pair.index(b"\x00\x00\x01\x0c")
        out += pair[:i] + w.entry_point(coded) + pair[i:]
    out += w.field_pair({"fptype": 3, "REFDIST": 1})
    with open(outdir + "/" + name, "wb") as f:
        f.write(out)


def make_bad(outdir):
    """Units in the wrong place and codes the decoder refuses: a slice before
    any picture header, a slice inside a skipped picture, a B picture with
    the reserved BFRACTION code, a field pair with REFDIST beyond 16."""
    w = Writer(21, 176, 144, INTERLACE=1, REFDIST_FLAG=1)
    out = bytearray(w.sequence_header() + w.entry_point())
    out += unit(0x0B, bytes([0x01, 0x40]) + random_mbs(w.rng, 50))  # SLICE_ADDR 2, no header
    for t in (I, P, SKIP):
        out += w.progressive({"type": t})
    out += unit(0x0B, bytes([0x02, 0x00]) + random_mbs(w.rng, 50))  # inside the skipped picture
    for t in (P, P, I):
        out += w.progressive({"type": t})
    b = Bits()
    b.code("0" + "10" + "0" + "0" + "1111110")  # FCM, PTYPE B, RNDCTRL, UVSAMP, reserved BFRACTION
    b.fill_random(w.rng)
    out += unit(0x0D, b.tobytes() + random_mbs(w.rng, 80))
    out += w.progressive({"type": P})
    f = Bits()
    f.code("11" + "011" + "0" + "0" + "11" + "1" * 20 + "0")  # FCM field, P/P, RNDCTRL, UVSAMP, REFDIST 23
    f.fill_random(w.rng)
    out += unit(0x0D, f.tobytes() + random_mbs(w.rng, 80))
    out += unit(0x0C, random_mbs(w.rng, 80))
    for t in (I, P):
        out += w.progressive({"type": t})
    save(outdir + "/bad.vc1", bytes(out), w)


def first_coded(plane, width, rows):
    """Per row, the column of the first macroblock not skipped, or "-"."""
    out = []
    for r in range(rows):
        row = plane[r * width:(r + 1) * width]
        out.append(str(row.index(0)) if 0 in row else "-")
    return " ".join(out)


def make_norm6(outdir, name, width, height, seed):
    """Skip planes in Norm-6 and Diff-6, INVERT 0 and 1, for a comparison with
    ffmpeg: P pictures whose header fields after the plane are all zero, one
    slice per macroblock row and no macroblock data, so that the first coded
    macroblock of each row reads past its unit's end. In Norm-6 pictures of
    2-wide tiles every tile value comes once per mode and INVERT. Beside the
    stream, name.want: per picture the first coded column of each row."""
    w = Writer(seed, width, height, LOOPFILTER=0, DQUANT=0, VSTRANSFORM=0, OVERLAP=0, EXTENDED_MV=0)
    mbw, rows = w.mbw, w.mbh
    out = bytearray(w.sequence_header() + w.entry_point())
    b = Bits()
    b.code("110" "0" "00101" "0")  # I, RNDCTRL, PQINDEX 5, HALFQP
    b.code("0" "0000" "000")  # ACPRED raw, TRANSACFRM, TRANSACFRM2, TRANSDCTAB
    b.fill_random(w.rng)
    out += unit(0x0D, b.tobytes() + random_mbs(w.rng, 80))
    tall = rows % 3 == 0 and mbw % 3 != 0 and mbw == 2
    want = []
    for mode in (NORM6, DIFF6):
        for invert in (0, 1):
            values = list(range(64)) + [w.rng.randrange(64) for _ in range(2)]
            w.rng.shuffle(values)
            for k in range(11 if tall else 8):
                if tall and mode == NORM6:
                    coded = [0] * (mbw * rows)
                    for t in range(rows // 3):
                        v = values[k * (rows // 3) + t]
                        for i in range(6):
                            coded[(3 * t + i // 2) * mbw + i % 2] = (v >> i) & 1
                    plane = [c ^ invert for c in coded]
                else:
                    plane = [1 if w.rng.random() < 0.75 else 0 for _ in range(mbw * rows)]  # mostly skipped
                b = Bits()
                b.code("0" "0" "00101" "0" "1")  # P, RNDCTRL, PQINDEX 5, HALFQP, MVMODE 1MV
                write_bitplane(b, plane, mbw, rows, mode, invert)
                b.code("00" "00" "0" "0")  # MVTAB, CBPTAB, TRANSACFRM, TRANSDCTAB
                b.bits += [0] * (-len(b.bits) % 8)
                out += unit(0x0D, b.tobytes())
                for r in range(1, rows):
                    s = Bits()
                    s.put(r, 9)
                    s.put(0, 1)  # no picture header
                    s.bits += [0] * 6
                    out += unit(0x0B, s.tobytes())
                want.append(first_coded(plane, mbw, rows))
    with open(outdir + "/" + name, "wb") as f:
        f.write(out)
    with open(outdir + "/" + name + ".want", "w") as f:
        f.write("\n".join(want) + "\n")


def make_size(outdir, name, width, height):
    """A few pictures of a size the engine cannot take."""
    w = Writer(5, width, height)
    out = bytearray(w.sequence_header() + w.entry_point())
    for t in (I, P, P):
        out += w.progressive({"type": t, "bytes": 60})
    save(outdir + "/" + name, bytes(out), w)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--big":
        width, height, count, size, path = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(
            sys.argv[5]), sys.argv[6]
        w = Writer(7, width, height)
        out = bytearray(w.sequence_header() + w.entry_point())
        for k in range(count):
            t = I if k % 12 == 0 else (B if k % 3 == 2 else P)
            out += w.progressive({"type": t, "bytes": size})
        save(path, bytes(out), w)
        return
    outdir = sys.argv[1]
    make_ap(outdir)
    make_main(outdir, "mp.rcv", 1, 2)
    make_main(outdir, "sp.rcv", 0, 3)
    make_field(outdir)
    make_frame(outdir)
    make_slice(outdir)
    make_range(outdir)
    make_bad(outdir)
    make_coded(outdir)
    make_fieldsize(outdir)
    # The same with range mapping: the field cut short has a mapped copy.
    make_fieldsize(outdir, "fieldmap.vc1", 18, RANGE_MAPY_FLAG=1, RANGE_MAPY=3, RANGE_MAPUV_FLAG=1, RANGE_MAPUV=6)
    make_size(outdir, "wide.vc1", 1296, 32)
    make_size(outdir, "big.vc1", 1280, 736)
    make_norm6(outdir, "norm6.vc1", 32, 288, 31)
    make_norm6(outdir, "norm6l.vc1", 80, 80, 32)


if __name__ == "__main__":
    main()
