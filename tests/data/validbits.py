# valid.py IN.wav OUT.wav BITS: IN's samples cut to BITS significant bits in
# their container, written as WAVE_FORMAT_EXTENSIBLE naming BITS valid bits.
import struct, sys
src, dst, bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
d = open(src, "rb").read()
at, fmt, data = 12, None, None
while at + 8 <= len(d):
    cid, n = d[at:at + 4], struct.unpack("<I", d[at + 4:at + 8])[0]
    if cid == b"fmt ": fmt = d[at + 8:at + 8 + n]
    if cid == b"data": data = d[at + 8:at + 8 + n]
    at += 8 + n + (n & 1)
tag, channels, rate, _, align, container = struct.unpack("<HHIIHH", fmt[:16])
width = container // 8
mask = ~((1 << (container - bits)) - 1)
out = bytearray()
for i in range(0, len(data), width):
    v = int.from_bytes(data[i:i + width], "little", signed=True) & mask
    out += v.to_bytes(width, "little", signed=True)
mask_bits = (1 << channels) - 1 if channels <= 2 else 0
ext = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, container, 22, bits, mask_bits)
ext += bytes.fromhex("0100000000001000800000aa00389b71")  # KSDATAFORMAT_SUBTYPE_PCM
body = b"WAVE" + b"fmt " + struct.pack("<I", len(ext)) + ext + b"data" + struct.pack("<I", len(out)) + out
open(dst, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
