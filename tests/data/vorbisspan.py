#!/usr/bin/env python3
"""Writes an Ogg Vorbis file again with packets that span pages:
vorbisspan.py IN.ogg OUT.ogg SEGMENTS [EVERY BYTES]

The comment and set-up headers go in pages of at most SEGMENTS lacing
values (granule position 0), so each longer than SEGMENTS x 255 bytes spans
pages. With EVERY and BYTES, the first packet of every EVERY-th audio page
that starts with a packet of its own is padded with zero bytes to BYTES (a
Vorbis decoder reads a packet up to its last field and ignores what
follows) and its first part is put in pages of SEGMENTS lacing values in
front of that page: those end no packet, so their granule position is -1,
and the granule positions of the file stay as they were. Pages are numbered
again, with their CRCs."""
import struct
import sys

from vorbisbook import header_packets, lace, page, pages


def spread_file(data, segments, every=0, size=0):
    """The Ogg Vorbis file `data` written again as above."""
    all_pages = list(pages(data))
    packets, header_pages = header_packets(all_pages)
    first = all_pages[0][0]
    out = [page(first, bytes(lace(packets[0])), packets[0], 0)]

    def spread(header, pieces):
        """Pages of at most `segments` of the (lacing value, bytes) pieces."""
        while pieces:
            chunk, pieces[:] = pieces[:segments], pieces[segments:]
            continued = out[-1][26 + out[-1][26]] == 255
            h = bytearray(header)
            h[5] = 1 if continued else 0
            out.append(page(h, bytes(n for n, _ in chunk), b"".join(d for _, d in chunk), len(out)))

    header = bytearray(first)
    header[5] = 0
    header[6:14] = bytes(8)  # granule position 0
    pieces = []
    for p in packets[1:]:
        for n in lace(p):
            pieces.append((n, p[:n]))
            p = p[n:]
    spread(header, pieces)

    eligible = 0
    for header, lacing, body in all_pages[header_pages:]:
        if every and not header[5] & 1:
            eligible += 1
            if eligible % every == 0:
                runs = []  # the first packet's lacing values
                while lacing[len(runs)] == 255:
                    runs.append(255)
                runs.append(lacing[len(runs)])
                packet = body[:sum(runs)]
                padded = packet + bytes(max(0, size - len(packet)))
                sizes = lace(padded)
                head = sizes[:(len(sizes) - 1) // segments * segments]
                lead = sum(head)
                middle = bytearray(header)
                middle[6:14] = struct.pack("<q", -1)
                spread(middle, [(n, padded[sum(head[:i]):sum(head[:i + 1])]) for i, n in enumerate(head)])
                lacing = bytes(sizes[len(head):]) + lacing[len(runs):]
                body = padded[lead:] + body[len(packet):]
                assert len(lacing) <= 255
                header = bytearray(header)
                header[5] = header[5] & ~1 | (1 if head else 0)
        out.append(page(header, lacing, body, len(out)))
    return b"".join(out)


def main():
    segments = int(sys.argv[3])
    every, size = (int(v) for v in sys.argv[4:6]) if len(sys.argv) > 5 else (0, 0)
    data = spread_file(open(sys.argv[1], "rb").read(), segments, every, size)
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
