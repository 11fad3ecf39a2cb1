"""Chunks of RIFF (WAV) and IFF (AIFF) files, for the scripts that write
copies of them with a field changed."""
import struct


def chunk(data, tag, start=12):
    """Offset of the body of chunk `tag` in a RIFF or IFF file."""
    at = start
    big = data[:4] == b"FORM"
    while at + 8 <= len(data):
        size = struct.unpack(">I" if big else "<I", data[at + 4:at + 8])[0]
        if data[at:at + 4] == tag:
            return at + 8
        at += 8 + size + (size & 1)
    raise SystemExit("no chunk %r" % tag)


def patched(data, at, value):
    """`data` with the bytes at `at` replaced by `value`."""
    return data[:at] + value + data[at + len(value):]
