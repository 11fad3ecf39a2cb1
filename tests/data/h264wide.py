#!/usr/bin/env python3
"""Rewrites a progressive Annex B stream of POC type 2 (what libx264 writes
for Baseline) so that frame_num and pic_order_cnt_lsb are 16 bits wide, the
widest the syntax allows (log2_max_frame_num_minus4 and
log2_max_pic_order_cnt_lsb_minus4 both 12).

The SPS gets log2_max_frame_num_minus4 12 and POC type 0 with
log2_max_pic_order_cnt_lsb_minus4 12; every slice header gets its frame_num
unwrapped into the 16-bit field and a pic_order_cnt_lsb of STEP times that
frame_num, modulo 2^16, so that the lsb wraps every few pictures
and only the most-significant-bit arithmetic keeps the order. Everything
after the rewritten fields is copied bit for bit; emulation prevention is
removed and added again. Usage: h264wide.py IN OUT [STEP]."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from h264write import Bits, nal  # noqa: E402

WIDE = 16


def units(data):
    """The NAL units of an Annex B stream, start codes removed."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i + 3)
        i += 3
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def unescape(payload):
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class Reader:
    def __init__(self, rbsp):
        self.bits = [(byte >> (7 - i)) & 1 for byte in rbsp for i in range(8)]
        # Drop rbsp_trailing_bits: the last 1 and the zeros after it.
        while self.bits and self.bits[-1] == 0:
            self.bits.pop()
        self.bits.pop()
        self.at = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | self.bits[self.at]
            self.at += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def rest(self):
        return self.bits[self.at:]


def rewrite(data, step):
    out = bytearray()
    log2_frame_num = None
    last_in = last_out = 0
    for unit in units(data):
        header, kind = unit[0], unit[0] & 31
        ref_idc = header >> 5
        if kind not in (1, 5, 7):
            out += b"\x00\x00\x00\x01" + unit
            continue
        r = Reader(unescape(unit[1:]))
        w = Bits()
        if kind == 7:
            profile = r.u(8)
            if profile not in (66, 77, 88):
                sys.exit("only profiles without chroma_format_idc are rewritten")
            w.u(8, profile)
            w.u(8, r.u(8))  # constraint flags, reserved bits
            w.u(8, r.u(8))  # level_idc
            w.ue(r.ue())  # seq_parameter_set_id
            log2_frame_num = r.ue() + 4
            if r.ue() != 2:
                sys.exit("the input must be of POC type 2")
            w.ue(WIDE - 4)  # log2_max_frame_num_minus4
            w.ue(0)  # pic_order_cnt_type
            w.ue(WIDE - 4)  # log2_max_pic_order_cnt_lsb_minus4
            w.ue(r.ue())  # num_ref_frames
            w.u(1, r.u(1))  # gaps_in_frame_num_value_allowed_flag
            w.ue(r.ue())  # pic_width_in_mbs_minus1
            w.ue(r.ue())  # pic_height_in_map_units_minus1
            if not r.u(1):
                sys.exit("only frame pictures are rewritten (frame_mbs_only_flag 1)")
            w.u(1, 1)
        else:
            w.ue(r.ue())  # first_mb_in_slice
            w.ue(r.ue())  # slice_type
            w.ue(r.ue())  # pic_parameter_set_id
            frame_num = r.u(log2_frame_num)
            if kind == 5:
                wide = 0
            elif frame_num == last_in:
                wide = last_out  # another slice of the same picture
            else:
                wide = (last_out + ((frame_num - last_in) % (1 << log2_frame_num))) % (1 << WIDE)
            last_in, last_out = frame_num, wide
            w.u(WIDE, wide)
            if kind == 5:
                w.ue(r.ue())  # idr_pic_id
            # Output order as POC type 2 gave it: a non-reference picture
            # before the next reference one.
            lsb = wide * step - (0 if ref_idc else step // 2)
            w.u(WIDE, lsb % (1 << WIDE))
        w.bits += r.rest()
        w.trailing()
        out += nal(ref_idc, kind, w.rbsp())
    return bytes(out)


def main():
    step = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    with open(sys.argv[2], "wb") as f:
        f.write(rewrite(data, step))


if __name__ == "__main__":
    main()
