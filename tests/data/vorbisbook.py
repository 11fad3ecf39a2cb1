#!/usr/bin/env python3
"""Enlarges the setup header of an Ogg Vorbis stream by codebooks that no
floor or residue uses: vorbisbook.py IN.ogg OUT.ogg BOOKS ENTRIES USED

The codebooks (one dimension, sparse: ENTRIES entries of which the first
USED have codewords, of two lengths that fill the code tree, no lookup) are
appended to the setup header's codebooks, so the indices of the others and
the audio stay as they are; each costs a bit an entry and 5 more a used
one. Decoders bound the books: ours at 64 books of 8192 entries, 1198 of
them used. The header pages are written again and every page
after them renumbered, with their CRCs."""
import itertools
import struct
import sys

from crc32msb import crc32_msb


def crc32(data):
    """The Ogg CRC: initial value 0."""
    return crc32_msb(data, 0)


def pages(data):
    """(header fields, segment table, body) of each page."""
    at = 0
    while at < len(data):
        assert data[at:at + 4] == b"OggS", "not an Ogg page at %d" % at
        count = data[at + 26]
        lacing = data[at + 27:at + 27 + count]
        body = at + 27 + count
        yield data[at:at + 27], lacing, data[body:body + sum(lacing)]
        at = body + sum(lacing)


def page(header, lacing, body, sequence):
    raw = bytearray(header[:18]) + struct.pack("<I", sequence) + b"\0\0\0\0" + bytes([len(lacing)]) + lacing + body
    raw[22:26] = struct.pack("<I", crc32(raw))
    return bytes(raw)


class Bits:
    """Vorbis bit packing: least significant bit first."""

    def __init__(self, data=b""):
        self.data, self.at = data, 0
        self.out, self.fill, self.count = bytearray(), 0, 0

    def read(self, n):
        v = 0
        for i in range(n):
            byte, bit = divmod(self.at, 8)
            v |= (self.data[byte] >> bit & 1) << i
            self.at += 1
        return v

    def write(self, v, n):
        for i in range(n):
            self.fill |= (v >> i & 1) << self.count
            self.count += 1
            if self.count == 8:
                self.out.append(self.fill)
                self.fill, self.count = 0, 0

    def bytes(self):
        return bytes(self.out) + (bytes([self.fill]) if self.count else b"")


def ilog(v):
    return v.bit_length()


def lookup1_values(entries, dimensions):
    r = int(entries ** (1.0 / dimensions))
    while (r + 1) ** dimensions <= entries:
        r += 1
    while r ** dimensions > entries:
        r -= 1
    return r


def skip_codebook(b):
    assert b.read(24) == 0x564342, "codebook sync pattern"
    dimensions, entries = b.read(16), b.read(24)
    if b.read(1):  # ordered
        b.read(5)
        current = 0
        while current < entries:
            current += b.read(ilog(entries - current))
    else:
        sparse = b.read(1)
        for _ in range(entries):
            if not sparse or b.read(1):
                b.read(5)
    lookup = b.read(4)
    if lookup in (1, 2):
        b.read(32)
        b.read(32)
        bits = b.read(4) + 1
        b.read(1)
        values = lookup1_values(entries, dimensions) if lookup == 1 else entries * dimensions
        b.read(values * bits)


def enlarge(setup, books, entries, used):
    assert setup[:7] == b"\x05vorbis"
    # A complete tree of USED leaves: codewords of n bits, `long_` of them
    # of n + 1.
    n = used.bit_length() - 1
    long_ = 2 * used - (2 << n)
    lengths = [n] * (used - long_) + [n + 1] * long_
    assert 1 <= n and used <= entries and sum(2.0 ** -l for l in lengths) == 1.0
    b = Bits(setup[7:])
    count = b.read(8) + 1
    assert count + books <= 256
    for _ in range(count):
        skip_codebook(b)
    end = b.at
    out = Bits()
    out.write(count + books - 1, 8)
    b.at = 8
    while b.at < end:
        out.write(b.read(1), 1)
    for _ in range(books):
        out.write(0x564342, 24)
        out.write(1, 16)
        out.write(entries, 24)
        out.write(0, 1)  # not ordered
        out.write(1, 1)  # sparse
        for i in range(entries):
            out.write(i < used, 1)
            if i < used:
                out.write(lengths[i] - 1, 5)
        out.write(0, 4)  # no lookup
    while b.at < 8 * len(b.data):
        out.write(b.read(1), 1)
    return setup[:7] + out.bytes()


def lace(packet):
    sizes = [255] * (len(packet) // 255) + [len(packet) % 255]
    return sizes


def header_packets(all_pages):
    """The three header packets, whole, and the pages they fill (the audio
    starts on a page of its own)."""
    packets, current = [], b""
    for count, (_, lacing, body) in enumerate(all_pages, 1):
        ends = list(itertools.accumulate(lacing))
        for start, end, size in zip([0] + ends, ends, lacing):
            current += body[start:end]
            if size < 255:
                packets, current = packets + [current], b""
        if len(packets) >= 3:
            assert len(packets) == 3 and not current, "headers end on a page boundary"
            return packets, count
    raise ValueError("fewer than three header packets")


def enlarged_file(data, books, entries, used):
    """The Ogg Vorbis file `data` with its set-up header enlarged."""
    all_pages = list(pages(data))
    packets, header_pages = header_packets(all_pages)
    first = all_pages[0][0]
    out = [page(first, bytes(lace(packets[0])), packets[0], 0)]
    # Comment and setup headers: pages of at most 255 segments, granule 0.
    segments = []
    for p in (packets[1], enlarge(packets[2], books, entries, used)):
        for n in lace(p):
            segments.append((n, p[:n]))
            p = p[n:]
    header = bytearray(first)
    header[5] = 0  # neither continued nor the first page
    header[6:14] = bytes(8)  # granule position 0
    while segments:
        chunk, segments = segments[:255], segments[255:]
        continued = len(out) > 1 and out[-1][26 + out[-1][26]] == 255
        h = bytearray(header)
        h[5] = 1 if continued else 0
        out.append(page(h, bytes(n for n, _ in chunk), b"".join(d for _, d in chunk), len(out)))
    for header, lacing, body in all_pages[header_pages:]:
        out.append(page(header, lacing, body, len(out)))
    return b"".join(out)


def main():
    books, entries, used = (int(v) for v in sys.argv[3:6])
    data = enlarged_file(open(sys.argv[1], "rb").read(), books, entries, used)
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
