#!/usr/bin/env python3
"""Puts an Ogg Skeleton stream in front of the one stream of an Ogg file, as
muxers that index Ogg write it: oggskeleton.py IN OUT VERSION

VERSION 3 or 4 (Skeleton 3.0: a 64-byte "fishead" packet; 4.0: 80 bytes).
The pages come in the order the Ogg framing asks for: the Skeleton's
beginning-of-stream page ("fishead"), the file's own, a page with the
"fisbone" packet that describes the file's stream, the Skeleton's
end-of-stream page, then the rest of the file's pages."""
import struct
import sys

from crc32msb import crc32_msb


def pages(data):
    """The file's pages as (header type, granule, serial, sequence, segment table, body)."""
    at = 0
    while at < len(data):
        assert data[at:at + 4] == b"OggS", "no page at %d" % at
        kind, granule, serial, sequence = struct.unpack("<BqII", data[at + 5:at + 22])
        count = data[at + 26]
        table = data[at + 27:at + 27 + count]
        body_at = at + 27 + count
        body = data[body_at:body_at + sum(table)]
        yield kind, granule, serial, sequence, table, body
        at = body_at + sum(table)


def page(kind, granule, serial, sequence, packet):
    """A page holding one whole packet (of less than 65,025 bytes)."""
    table = bytes([255] * (len(packet) // 255) + [len(packet) % 255])
    header = b"OggS" + struct.pack("<BBqIII", 0, kind, granule, serial, sequence, 0) + bytes([len(table)]) + table
    crc = crc32_msb(header + packet, 0)
    return header[:22] + struct.pack("<I", crc) + header[26:] + packet


def main():
    src, out, version = sys.argv[1], sys.argv[2], int(sys.argv[3])
    theirs = list(pages(open(src, "rb").read()))
    serial = theirs[0][2]
    first = theirs[0][5]
    if first.startswith(b"\x7fFLAC"):
        rate = struct.unpack(">I", first[27:31])[0] >> 12  # STREAMINFO's sampling rate
        headers, content = struct.unpack(">H", first[7:9])[0] + 1, b"audio/flac"
    elif first.startswith(b"Speex"):
        rate = struct.unpack("<I", first[36:40])[0]
        headers, content = 2 + struct.unpack("<I", first[68:72])[0], b"audio/x-speex"
    else:
        rate = struct.unpack("<I", first[12:16])[0]  # Vorbis identification header
        headers, content = 3, b"audio/vorbis"
    skeleton = serial ^ 0x5A5A5A5A
    fishead = b"fishead\0" + struct.pack("<HHqqqq", version, 0, 0, 1000, 0, 1000) + bytes(20)
    if version >= 4:
        fishead += struct.pack("<QQ", 0, 0)
    fisbone = b"fisbone\0" + struct.pack("<IIIqqqIB3x", 44, serial, headers, rate, 1, 0, 0, 0)
    fisbone += b"Content-Type: " + content + b"\r\n"

    raw = open(src, "rb").read()
    first_end = 27 + len(theirs[0][4]) + len(theirs[0][5])  # their pages stand as they are: their CRCs hold
    data = page(2, 0, skeleton, 0, fishead) + raw[:first_end]
    data += page(0, 0, skeleton, 1, fisbone) + page(4, 0, skeleton, 2, b"") + raw[first_end:]
    open(out, "wb").write(data)

if __name__ == "__main__":
    main()
