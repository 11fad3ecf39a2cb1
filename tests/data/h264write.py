#!/usr/bin/env python3
"""Writes the H.264 streams that libx264 never writes: field pictures, POC
type 1, slice groups, memory-management operations, frame_num gaps, SEI
messages, pictures before the first IDR, an unknown NAL unit type, an
unsupported level, and headers with values past the decoder's limits.

Headers follow the syntax of ITU-T H.264 clause 7.3 exactly; slice data is
random bits (the engine model decodes no macroblock). Usage:
h264write.py OUTDIR. Deterministic: the same files every run."""

import os
import random
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        for i in range(n - 1, -1, -1):
            self.bits.append((v >> i) & 1)

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def trailing(self):
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)

    def aligned(self):
        return len(self.bits) % 8 == 0

    def rbsp(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            byte = 0
            for b in self.bits[i:i + 8]:
                byte = byte << 1 | b
            out.append(byte << (8 - len(self.bits[i:i + 8])) if len(self.bits[i:i + 8]) < 8 else byte)
        return bytes(out)


def nal(ref_idc, nal_type, payload):
    """A NAL unit with its start code; emulation prevention added."""
    body = bytearray([ref_idc << 5 | nal_type])
    zeros = 0
    for b in payload:
        if zeros >= 2 and b <= 3:
            body.append(3)
            zeros = 0
        body.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return b"\x00\x00\x00\x01" + bytes(body)


class Stream:
    """Sequence-level settings shared by the parameter sets and slices."""

    def __init__(self, **kw):
        self.profile = 77
        self.level = 30
        self.sps_id = 0
        self.log2_frame_num = 4
        self.poc_type = 0
        self.log2_poc_lsb = 8
        self.poc_cycle = []  # offset_for_ref_frame (type 1)
        self.offset_non_ref = 0
        self.offset_top_bottom = 0
        self.num_ref_frames = 4
        self.gaps = 0
        self.width_mbs = 11
        self.height_map_units = 9
        self.frame_mbs_only = 1
        self.vui = None  # dict: num_units_in_tick, time_scale, pic_struct_present, hrd_cpb_cnt
        self.pps_id = 0
        self.pps_sps_id = None
        self.slice_groups = 0  # num_slice_groups_minus1
        self.slice_group_ids = []
        self.num_ref_idx_l0 = 0
        self.rng = random.Random(264)
        self.__dict__.update(kw)

    def sps(self):
        b = Bits()
        b.u(8, self.profile)
        b.u(8, 0)
        b.u(8, self.level)
        b.ue(self.sps_id)
        b.ue(self.log2_frame_num - 4)
        b.ue(self.poc_type)
        if self.poc_type == 0:
            b.ue(self.log2_poc_lsb - 4)
        elif self.poc_type == 1:
            b.u(1, 0)  # delta_pic_order_always_zero_flag
            b.se(self.offset_non_ref)
            b.se(self.offset_top_bottom)
            b.ue(len(self.poc_cycle))
            for o in self.poc_cycle:
                b.se(o)
        b.ue(self.num_ref_frames)
        b.u(1, self.gaps)
        b.ue(self.width_mbs - 1)
        b.ue(self.height_map_units - 1)
        b.u(1, self.frame_mbs_only)
        if not self.frame_mbs_only:
            b.u(1, 0)  # mb_adaptive_frame_field_flag
        b.u(1, 1)  # direct_8x8_inference_flag
        b.u(1, 0)  # frame_cropping_flag
        b.u(1, 1 if self.vui else 0)
        if self.vui:
            v = self.vui
            b.u(1, 0)  # aspect_ratio_info_present_flag
            b.u(1, 0)  # overscan_info_present_flag
            b.u(1, 0)  # video_signal_type_present_flag
            b.u(1, 0)  # chroma_loc_info_present_flag
            b.u(1, 1)  # timing_info_present_flag
            b.u(32, v.get("num_units_in_tick", 1))
            b.u(32, v.get("time_scale", 50))
            b.u(1, 1)  # fixed_frame_rate_flag
            cpb = v.get("hrd_cpb_cnt")
            b.u(1, 1 if cpb is not None else 0)  # nal_hrd_parameters_present_flag
            if cpb is not None:
                b.ue(cpb - 1)
                b.u(4, 0)
                b.u(4, 0)
                for _ in range(min(cpb, 64)):
                    b.ue(1000)
                    b.ue(1000)
                    b.u(1, 0)
                for _ in range(4):
                    b.u(5, 23)
            b.u(1, 0)  # vcl_hrd_parameters_present_flag
            if cpb is not None:
                b.u(1, 0)  # low_delay_hrd_flag
            b.u(1, v.get("pic_struct_present", 0))
            b.u(1, 0)  # bitstream_restriction_flag
        b.trailing()
        return nal(3, 7, b.rbsp())

    def pps(self):
        b = Bits()
        b.ue(self.pps_id)
        b.ue(self.sps_id if self.pps_sps_id is None else self.pps_sps_id)
        b.u(1, 0)  # entropy_coding_mode_flag
        b.u(1, 0)  # pic_order_present_flag
        b.ue(self.slice_groups)
        if self.slice_groups > 0:
            b.ue(6)  # slice_group_map_type: explicit
            b.ue(len(self.slice_group_ids) - 1)
            bits = max(1, (self.slice_groups).bit_length())
            for g in self.slice_group_ids:
                b.u(bits, g)
        b.ue(self.num_ref_idx_l0)
        b.ue(0)
        b.u(1, 0)  # weighted_pred_flag
        b.u(2, 0)  # weighted_bipred_idc
        b.se(0)  # pic_init_qp_minus26
        b.se(0)
        b.se(0)
        b.u(1, 0)  # deblocking_filter_control_present_flag
        b.u(1, 0)
        b.u(1, 0)
        b.trailing()
        return nal(3, 8, b.rbsp())

    def slice(self, idr=False, ref=True, kind="P", frame_num=0, poc_lsb=0, delta_poc=0, field=None,
              first_mb=0, mmco=None, num_ref_override=None, idr_pic_id=0, payload=24, pps_id=None, nal_type=None):
        """One slice NAL unit. field: None (frame), 'top' or 'bottom'.
        mmco: list of (op, value, ...) commands for adaptive marking."""
        b = Bits()
        b.ue(first_mb)
        b.ue({"P": 5, "I": 7}[kind])
        b.ue(self.pps_id if pps_id is None else pps_id)
        b.u(self.log2_frame_num, frame_num)
        if not self.frame_mbs_only:
            b.u(1, 1 if field else 0)
            if field:
                b.u(1, 1 if field == "bottom" else 0)
        if idr:
            b.ue(idr_pic_id)
        if self.poc_type == 0:
            b.u(self.log2_poc_lsb, poc_lsb)
        elif self.poc_type == 1:
            b.se(delta_poc)
        if kind == "P":
            b.u(1, 1 if num_ref_override is not None else 0)
            if num_ref_override is not None:
                b.ue(num_ref_override)
            b.u(1, 0)  # ref_pic_list_reordering_flag_l0
        if ref:
            if idr:
                b.u(1, 0)  # no_output_of_prior_pics_flag
                b.u(1, 0)  # long_term_reference_flag
            else:
                b.u(1, 1 if mmco else 0)
                if mmco:
                    for cmd in mmco:
                        op = cmd[0]
                        b.ue(op)
                        for v in cmd[1:]:
                            b.ue(v)
                    b.ue(0)
        b.se(0)  # slice_qp_delta
        for _ in range(payload * 8):
            b.bits.append(self.rng.getrandbits(1))
        b.trailing()
        t = nal_type if nal_type is not None else (5 if idr else 1)
        return nal(3 if ref else 0, t, b.rbsp())


def sei(messages):
    """An SEI NAL unit of (payloadType, payload bytes) messages."""
    out = bytearray()
    for ptype, body in messages:
        for v in (ptype, len(body)):
            while v >= 255:
                out.append(255)
                v -= 255
            out.append(v)
        out += body
    out.append(0x80)  # rbsp_trailing_bits
    return nal(0, 6, bytes(out))


def pic_timing(pic_struct, clocks):
    b = Bits()
    b.u(4, pic_struct)
    for _ in range(clocks):
        b.u(1, 0)  # clock_timestamp_flag
    if not b.aligned():
        b.bits.append(1)
        while not b.aligned():
            b.bits.append(0)
    return b.rbsp()


def ip_stream(s, count, start_idr=True):
    """IDR then P frames, POC type 0 or 2, one slice each."""
    data = s.sps() + s.pps()
    for i in range(count):
        idr = i == 0 and start_idr
        data += s.slice(idr=idr, kind="I" if idr else "P", frame_num=i % (1 << s.log2_frame_num),
                        poc_lsb=(2 * i) % (1 << s.log2_poc_lsb))
    return data


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(os.path.join(out, "bad"), exist_ok=True)

    # Field pairs: an I/P pair, then four P pairs (176x160, map units of two rows).
    s = Stream(frame_mbs_only=0, height_map_units=5)
    d = s.sps() + s.pps()
    for i in range(5):
        top_idr = i == 0
        d += s.slice(idr=top_idr, kind="I" if top_idr else "P", frame_num=i, poc_lsb=4 * i, field="top")
        d += s.slice(kind="I" if top_idr else "P", frame_num=i, poc_lsb=4 * i + 1, field="bottom")
    write(out, "w_field.264", d)

    # POC type 1: non-reference pictures between references, shown in POC order.
    s = Stream(poc_type=1, poc_cycle=[4], offset_non_ref=-2)
    d = s.sps() + s.pps() + s.slice(idr=True, kind="I", frame_num=0)
    fn = 0
    for _ in range(4):
        fn += 1
        d += s.slice(frame_num=fn)  # reference: POC 4 * fn
        d += s.slice(ref=False, frame_num=fn + 1)  # non-reference: POC 4 * fn + 2
    write(out, "w_poc1.264", d)

    # Slice groups: an explicit map (type 6), two slices a picture, the
    # group of macroblock 0 first.
    ids = [1 if (i % 11 + i // 11) % 3 == 0 else 0 for i in range(99)]
    s = Stream(profile=66, slice_groups=1, slice_group_ids=ids)
    d = s.sps() + s.pps()
    for i in range(3):
        idr = i == 0
        for first in (ids.index(ids[0]), ids.index(1 - ids[0])):
            d += s.slice(idr=idr, kind="I" if idr else "P", frame_num=i, poc_lsb=2 * i, first_mb=first)
    write(out, "w_fmo.264", d)

    # Memory-management operation 5 in the fifth picture: output order restarts.
    s = Stream()
    d = s.sps() + s.pps() + s.slice(idr=True, kind="I")
    for i in range(1, 5):
        d += s.slice(frame_num=i, poc_lsb=2 * i, mmco=[(5,)] if i == 4 else None)
    for i in range(1, 4):
        d += s.slice(frame_num=i, poc_lsb=2 * i)
    write(out, "w_mmco5.264", d)

    # A frame_num gap (2 and 3 missing), with and without the gaps flag; the
    # last slice asks for four references.
    for gaps, name in ((1, "w_gap.264"), (0, "w_nogap.264")):
        s = Stream(poc_type=2, gaps=gaps)
        d = s.sps() + s.pps() + s.slice(idr=True, kind="I") + s.slice(frame_num=1) + s.slice(frame_num=4)
        d += s.slice(frame_num=5, num_ref_override=3)
        write(out, name, d)

    # SEI: pic_timing with pic_struct 3 (two clock timestamps), user data and
    # a reserved payload type 300 before each picture; the bad variant's user
    # data is shorter than its UUID.
    for user, name in ((b"0123456789abcdef-kit", "w_sei.264"), (b"short", os.path.join("bad", "sei_short_user_data.264"))):
        s = Stream(vui={"num_units_in_tick": 1, "time_scale": 50, "pic_struct_present": 1})
        d = s.sps() + s.pps()
        for i in range(4):
            d += sei([(1, pic_timing(3, 2)), (5, user), (300, b"\x01\x02\x03")])
            d += s.slice(idr=i == 0, kind="I" if i == 0 else "P", frame_num=i, poc_lsb=2 * i)
        write(out, name, d)

    # P pictures before the first IDR: nothing shows until it.
    s = Stream()
    d = s.sps() + s.pps()
    for i in range(3):
        d += s.slice(frame_num=i + 1, poc_lsb=2 * i + 2)
    d += s.slice(idr=True, kind="I")
    for i in range(1, 3):
        d += s.slice(frame_num=i, poc_lsb=2 * i)
    write(out, "w_pfirst.264", d)

    # A NAL unit of type 0 between pictures; decoding resumes at the next IDR.
    s = Stream()
    d = s.sps() + s.pps() + s.slice(idr=True, kind="I")
    for i in range(1, 3):
        d += s.slice(frame_num=i, poc_lsb=2 * i)
    d += nal(0, 0, b"\x80")
    for i in range(3, 5):
        d += s.slice(frame_num=i, poc_lsb=2 * i)
    d += s.slice(idr=True, kind="I", idr_pic_id=1)
    for i in range(1, 3):
        d += s.slice(frame_num=i, poc_lsb=2 * i)
    write(out, "w_type0.264", d)

    # Level 3.2: beyond the engine; every picture is refused.
    write(out, "w_level32.264", ip_stream(Stream(level=32), 4))
    # Level 5.2, whose DPB holds 16 pictures of this size: refused as 3.2 is.
    write(out, "w_level52.264", ip_stream(Stream(level=52, num_ref_frames=5), 4))

    # Values past the decoder's limits (no valid stream carries them).
    bad = {
        "cpb_cnt.264": Stream(vui={"hrd_cpb_cnt": 40}),
        "slice_groups.264": Stream(slice_groups=9, slice_group_ids=[0] * 99),
        "poc_cycle.264": Stream(poc_type=1, poc_cycle=[2] * 300),
        "log2_frame_num.264": Stream(log2_frame_num=17),
        "sps_id_in_pps.264": Stream(pps_sps_id=40),
        "num_ref_idx.264": Stream(num_ref_idx_l0=40),
        "huge.264": Stream(width_mbs=200, height_map_units=200),
    }
    for name, st in bad.items():
        write(out, os.path.join("bad", name), ip_stream(st, 3))
    s = Stream()
    d = s.sps() + s.pps() + s.slice(idr=True, kind="I") + s.slice(frame_num=1, poc_lsb=2, pps_id=300)
    d += s.slice(frame_num=1, poc_lsb=2)
    write(out, os.path.join("bad", "pps_id_in_slice.264"), d)
    # Slices larger than the engine's input FIFO of a 32x32 picture.
    s = Stream(width_mbs=2, height_map_units=2)
    d = s.sps() + s.pps()
    for i in range(3):
        d += s.slice(idr=i == 0, kind="I" if i == 0 else "P", frame_num=i, poc_lsb=2 * i, payload=2000)
    write(out, os.path.join("bad", "ififo.264"), d)
    # A slice-group map larger than the engine's macroblock limit.
    s = Stream(profile=66, slice_groups=1, slice_group_ids=[0] * 3700)
    write(out, os.path.join("bad", "map_units.264"), ip_stream(s, 2))


if __name__ == "__main__":
    main()
