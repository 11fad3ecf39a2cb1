# flacjoin.py OUT FIRST.flac [MORE.flac ...] [--channels=N]: a native FLAC
# stream holding FIRST's STREAMINFO and then the frames of every input in
# turn, so that the frames change rate, channels or bits where one input
# ends (valid FLAC: each frame header names its own). STREAMINFO's total
# is the sum of the inputs', its MD5 cleared, its largest frame the largest
# of theirs; --channels=N writes N channels into STREAMINFO whatever the
# frames hold; --unknown-total writes a total of 0 (not known, as a writer
# that cannot go back leaves it); --renumber numbers the frames of every
# input after the first on from the one before (fixed block sizes: each
# input's frames numbered as one stream's, its headers' CRCs made anew).
import struct, sys
from flaccut import coded, crc8, crc16, header

def blocks(data):
    """STREAMINFO's 34 bytes and the offset of the first frame."""
    assert data[:4] == b"fLaC"
    at, info = 4, None
    while True:
        last, kind = data[at] >> 7, data[at] & 0x7F
        n = int.from_bytes(data[at + 1:at + 4], "big")
        if kind == 0: info = bytearray(data[at + 4:at + 4 + n])
        at += 4 + n
        if last: return info, at

args = [a for a in sys.argv[1:] if not a.startswith("--")]
channels = next((int(a[11:]) for a in sys.argv[1:] if a.startswith("--channels=")), 0)
out, inputs = args[0], [open(p, "rb").read() for p in args[1:]]
infos = [blocks(d) for d in inputs]
info = bytearray(infos[0][0])
total = sum(int.from_bytes(i[13:18], "big") & 0xFFFFFFFFF for i, _ in infos)
if "--unknown-total" in sys.argv[1:]: total = 0
largest = max(int.from_bytes(i[7:10], "big") for i, _ in infos)
smallest_block = min(int.from_bytes(i[0:2], "big") for i, _ in infos)
largest_block = max(int.from_bytes(i[2:4], "big") for i, _ in infos)
info[0:2], info[2:4] = smallest_block.to_bytes(2, "big"), largest_block.to_bytes(2, "big")
info[4:7], info[7:10] = b"\0\0\0", largest.to_bytes(3, "big")
# Bytes 10-17: rate (20 bits), channels - 1 (3), bits - 1 (5), total (36).
packed = int.from_bytes(info[10:18], "big")
if channels: packed = packed & ~(7 << 41) | (channels - 1) << 41
packed = packed & ~((1 << 36) - 1) | total
info[10:18] = packed.to_bytes(8, "big")
info[18:34] = bytes(16)
stream = b"fLaC" + bytes([0x80, 0, 0, 34]) + info
def frames(d, at):
    """The frames from `at` on, split where a header's number follows the last one's."""
    starts, number = [at], header(d, at)[0]
    for p in range(at + 1, len(d) - 16):
        h = header(d, p)
        if h and h[0] == number + 1:
            number += 1
            starts.append(p)
    return [d[a:b] for a, b in zip(starts, starts[1:] + [len(d)])]

def renumbered(frame, number):
    _, length = header(frame, 0)
    size = 1 if frame[4] < 0x80 else next(k for k in range(8) if not frame[4] << k & 0x80)
    new = frame[:4] + coded(number) + frame[4 + size:length - 1]
    new += bytes([crc8(new)]) + frame[length:-2]
    return new + crc16(new).to_bytes(2, "big")

number = 0
for d, (_, first) in zip(inputs, infos):
    if "--renumber" not in sys.argv[1:]:
        stream += d[first:]
        continue
    for f in frames(d, first):
        stream += renumbered(f, number)
        number += 1
open(out, "wb").write(stream)
