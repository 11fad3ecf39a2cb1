#!/usr/bin/env python3
"""Packs the B-VOPs of an MPEG-4 Part 2 AVI as DivX 5 and XviD write them
with "packed bitstream":

  mpeg4pack.py [--no-user-data] IN OUT

Each chunk then holds the picture shown at its time: an anchor VOP (I or P)
followed in decode order by B-VOPs is stored in one chunk with the first of
them, the other B-VOPs move up one chunk, and the anchor's own chunk at the
end of the run becomes a placeholder, a not-coded VOP of 7 bytes at most.
The chunk count stays, so every index entry keeps its stream and order;
idx1 is written anew for the new sizes. ffmpeg's mpeg4_unpack_bframes undoes
exactly this (the fixture script checks that it gives back IN's chunks of
a file packed without the user data that names the layout,
"DivX503b1393p", which decoders need and the unpacking filter does not)."""
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import avirewrite  # noqa: E402

VOP = b"\x00\x00\x01\xb6"


class Bits:
    def __init__(self, data, at=0):
        self.data, self.pos = data, at * 8

    def get(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            v = v << 1 | (byte >> (7 - (self.pos & 7))) & 1
            self.pos += 1
        return v


def increment_bits(data):
    """The width of vop_time_increment, from the stream's VOL header."""
    for at in range(len(data) - 4):
        if data[at:at + 3] == b"\0\0\1" and 0x20 <= data[at + 3] <= 0x2F:
            b = Bits(data, at + 4)
            b.get(1)  # random_accessible_vol
            b.get(8)  # video_object_type_indication
            verid = 1
            if b.get(1):  # is_object_layer_identifier
                verid = b.get(4)
                b.get(3)
            if b.get(4) == 15:  # aspect_ratio_info: extended PAR
                b.get(16)
            if b.get(1):  # vol_control_parameters
                b.get(3)
                if b.get(1):  # vbv_parameters
                    b.get(79)
            shape = b.get(2)
            if shape == 3 and verid != 1:
                b.get(4)
            b.get(1)
            resolution = b.get(16)
            return max(1, (resolution - 1).bit_length())
    raise SystemExit("no VOL header")


def vops(data):
    """(offset, vop_coding_type) of each VOP in a chunk."""
    out = []
    at = data.find(VOP)
    while at >= 0:
        out.append((at, data[at + 4] >> 6))
        at = data.find(VOP, at + 4)
    return out


def placeholder(anchor, width):
    """A not-coded P-VOP at the anchor's time (its seconds count from the
    anchor's, decoded just before it): N_VOP as DivX writes it."""
    b = Bits(anchor, vops(anchor)[-1][0] + 4)
    b.get(2)
    while b.get(1):
        pass
    b.get(1)
    increment = b.get(width)
    bits = [0, 1] + [0, 1]
    bits += [increment >> (width - 1 - i) & 1 for i in range(width)]
    bits += [1, 0]  # marker, vop_coded 0
    bits += [0] + [1] * (7 - len(bits) % 8)  # stuffing to the byte
    body = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    assert len(VOP + body) <= 7
    return VOP + body


def main():
    args = sys.argv[1:]
    user_data = args[0] != "--no-user-data"
    if not user_data:
        args = args[1:]
    avi = avirewrite.parse(args[0])
    info = avirewrite.stream_info(avi)
    video = [n for n, (v, _) in enumerate(info) if v][0]
    vid = b"%02d" % video
    slots = [i for i, (c, _, _) in enumerate(avi["movi"]) if c[:2] == vid]
    frames = [avi["movi"][i][2] for i in slots]
    width = increment_bits(b"".join(frames[:1]) + b"".join(d for c, d in avi["hdrl"] if c != b"strl") +
                           b"".join(d for c, kids in avi["hdrl"] if c == b"strl" for _, d in kids))
    kinds = [[t for _, t in vops(f)] for f in frames]
    packed = list(frames)
    i = 0
    while i < len(frames):
        run = 1
        while i + run < len(frames) and kinds[i + run] == [2]:
            run += 1
        if kinds[i] and kinds[i][-1] in (0, 1) and run > 1:
            packed[i] = frames[i] + frames[i + 1]
            for k in range(1, run - 1):
                packed[i + k] = frames[i + k + 1]
            packed[i + run - 1] = placeholder(frames[i], width)
        i += run
    # DivX 5 says "packed" in user data after each VOL header ('p' at the
    # end of its build string), which is how decoders know the layout.
    for i, f in enumerate(packed if user_data else []):
        vol = next((at for at in range(len(f) - 4) if f[at:at + 3] == b"\0\0\1" and 0x20 <= f[at + 3] <= 0x2F), -1)
        if vol >= 0:
            first = f.find(b"\0\0\1", vol + 4)
            packed[i] = f[:first] + b"\0\0\1\xb2DivX503b1393p" + f[first:]
    movi = list(avi["movi"])
    for i, d in zip(slots, packed):
        c, p, _ = movi[i]
        movi[i] = (c, p, d)
    avi["movi"] = movi
    # idx1: the entries in movi order, offsets from the 'movi' type.
    # A chunk is a key chunk when its first VOP is an I-VOP.
    keys = avirewrite.keyflags(avi)
    for i, d in zip(slots, packed):
        keys[i] = bool(vops(d)) and vops(d)[0][1] == 0
    entries = b""
    at = 4
    for (c, _, d), key in zip(movi, keys):
        if c[:2].isdigit():
            entries += struct.pack("<4sIII", c, 0x10 if key else 0, at, len(d))
        at += 8 + len(d) + (len(d) & 1)
    open(args[1], "wb").write(avirewrite.plain(avi, entries))


if __name__ == "__main__":
    main()
