#!/usr/bin/env python3
"""Makes a long MP3 from a short one cheaply: the frames of PIECE (an MP3
without a tag frame, e.g. lame -t) repeated to SECONDS, behind the table
frame an encoder writes: none, "Xing" or "Info" (flags, frame and byte
counts, the 100-point table of contents) or "VBRI" (its table of runs of
frames). The counts and points are computed from the frames written, as
the encoders compute them; --frames and --bytes put other counts in, as a
damaged or lying tag holds them.

usage: mp3long.py PIECE OUT SECONDS none|xing|info|vbri [--frames N] [--bytes N]
                  [--id3 BYTES] [--tail BYTES]
--id3 puts an ID3v2 tag of that many bytes (a cover-art picture's worth of
padding) in front, --tail that many bytes of an APE-like tag after the
frames (neither counts in the table's bytes).
"""
import struct
import sys

KBPS = {  # (lsf, layer) -> bit rate by index
    (0, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (0, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (0, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (1, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (1, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (1, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def header(word):
    """(frame bytes, samples, lsf, mono) of a header word, or None."""
    if word >> 21 != 0x7FF:
        return None
    version, layer_bits = word >> 19 & 3, word >> 17 & 3
    index, rate_index, padding = word >> 12 & 15, word >> 10 & 3, word >> 9 & 1
    if version == 1 or layer_bits == 0 or index in (0, 15) or rate_index == 3:
        return None
    layer, lsf = 4 - layer_bits, 0 if version == 3 else 1
    rate = RATES[version][rate_index]
    kbps = KBPS[(lsf, layer)][index]
    if layer == 1:
        size = (12000 * kbps // rate + padding) * 4
    elif layer == 2:
        size = 144000 * kbps // rate + padding
    else:
        size = 144000 * kbps // (rate << lsf) + padding
    samples = 384 if layer == 1 else 576 if layer == 3 and lsf else 1152
    return size, samples, lsf, (word >> 6 & 3) == 3


def frames_of(data):
    out, at = [], 0
    while at + 4 <= len(data):
        h = header(struct.unpack(">I", data[at:at + 4])[0])
        if not h or at + h[0] > len(data):
            break
        out.append(data[at:at + h[0]])
        at += h[0]
    return out


def table_frame(first, kind, frames, sizes, total_frames, total_bytes):
    """A silent frame like `first` (its rate and channels) at the lowest
    bit rate that holds the table, with the table written into it."""
    word = struct.unpack(">I", first[:4])[0] & ~(0xF << 12) & ~(1 << 9) & ~(1 << 16)
    word |= 1 << 16  # no CRC
    for index in range(1, 15):
        w = word | index << 12
        size, _, lsf, mono = header(w)
        side = (9 if mono else 17) if lsf else (17 if mono else 32)
        if size >= 4 + side + 120 + 36 and size >= 4 + 32 + 26 + 2 * 101:
            break
    body = bytearray(size)
    body[:4] = struct.pack(">I", w)
    count = frames if frames is not None else total_frames
    nbytes = total_bytes + size  # the table frame's own bytes count
    if kind in ("xing", "info"):
        at = 4 + side
        body[at:at + 4] = b"Xing" if kind == "xing" else b"Info"
        toc = bytearray(100)
        starts = [0]
        for s in sizes:
            starts.append(starts[-1] + s)
        for i in range(100):
            frame = min(int(i / 100.0 * total_frames), total_frames - 1)
            toc[i] = min(255, int(256.0 * (size + starts[frame]) / nbytes))
        fields = struct.pack(">III", 15, count & 0xFFFFFFFF, (nbytes if BYTES is None else BYTES) & 0xFFFFFFFF)
        body[at + 4:at + 16] = fields
        body[at + 16:at + 116] = toc
        body[at + 116:at + 120] = struct.pack(">I", 50)
    else:  # VBRI: runs of `per` frames, their bytes scaled by 1
        at = 36
        per = max(1, (total_frames + 99) // 100)
        runs = [sum(sizes[i:i + per]) for i in range(0, total_frames, per)]
        scale = max(1, (max(runs) + 65534) // 65535)
        body[at:at + 26] = b"VBRI" + struct.pack(">HHHIIHHHH", 1, 576, 75, (nbytes if BYTES is None else BYTES) & 0xFFFFFFFF,
                                                 count & 0xFFFFFFFF, len(runs), scale, 2, per)
        for i, r in enumerate(runs):
            body[at + 26 + 2 * i:at + 28 + 2 * i] = struct.pack(">H", (r + scale - 1) // scale)
        if at + 26 + 2 * len(runs) > size:
            raise SystemExit("VBRI table too large for its frame")
    return bytes(body[:size])


def main():
    global BYTES
    args = sys.argv[1:]
    opts = {"--frames": None, "--bytes": None, "--id3": 0, "--tail": 0}
    rest = []
    i = 0
    while i < len(args):
        if args[i] in opts:
            opts[args[i]] = int(args[i + 1])
            i += 2
        else:
            rest.append(args[i])
            i += 1
    piece, out, seconds, kind = rest[0], rest[1], float(rest[2]), rest[3]
    BYTES = opts["--bytes"]
    frames = frames_of(open(piece, "rb").read())
    if not frames:
        raise SystemExit("no MPEG audio frames in " + piece)
    _, samples, _, _ = header(struct.unpack(">I", frames[0][:4])[0])
    rate_word = struct.unpack(">I", frames[0][:4])[0]
    version, rate_index = rate_word >> 19 & 3, rate_word >> 10 & 3
    rate = RATES[version][rate_index]
    want = int(seconds * rate / samples + 0.5)
    body = [frames[i % len(frames)] for i in range(want)]
    sizes = [len(f) for f in body]
    with open(out, "wb") as f:
        if opts["--id3"]:
            n = opts["--id3"] - 10
            f.write(b"ID3\x04\x00\x00" + bytes([n >> 21 & 127, n >> 14 & 127, n >> 7 & 127, n & 127]))
            f.write(b"\0" * n)
        if kind != "none":
            f.write(table_frame(frames[0], kind, opts["--frames"], sizes, len(body), sum(sizes)))
        f.write(b"".join(body))
        if opts["--tail"]:
            n = opts["--tail"]
            f.write(b"APETAGEX" + b"\x01" * (n - 8))


BYTES = None
if __name__ == "__main__":
    main()
