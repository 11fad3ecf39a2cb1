#!/usr/bin/python3
"""The tags that taggers append after the sound: endtag.py IN OUT FRAMES TAG

Writes OUT: the first FRAMES frames of IN (MPEG audio or ADTS AAC, found by
their headers; all of a FLAC file when FRAMES is 0) followed by TAG:
  none      nothing
  id3v1     an ID3v1 tag ("TAG", 128 bytes)
  id3v2     an ID3v2.4 tag with a footer ("3DI"), as appended tags carry
  apev1     an APE tag of version 1000: items and a footer ("APETAGEX")
  apev2     an APE tag of version 2000 with its header (python3-mutagen)
  lyrics3v1 Lyrics3 ("LYRICSBEGIN" ... "LYRICSEND") and the ID3v1 tag it needs
  lyrics3v2 Lyrics3 v2 (fields, a size, "LYRICS200") and an ID3v1 tag"""
import io
import struct
import sys

from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, TIT2


# Bit rates in kbit/s by bit-rate index: MPEG-1 layers I, II, III; MPEG-2
# and 2.5 layer I, then layers II and III.
KBPS = {
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (2, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def mpeg_audio_length(h):
    version = (h[1] >> 3) & 3  # 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    layer = 4 - ((h[1] >> 1) & 3)
    rate = RATES[version][(h[2] >> 2) & 3]
    pad = (h[2] >> 1) & 1
    mpeg1 = version == 3
    bits = KBPS[(1, layer) if mpeg1 else (2, min(layer, 2))][h[2] >> 4] * 1000
    if layer == 1:
        return (12 * bits // rate + pad) * 4
    return (144 if mpeg1 or layer == 2 else 72) * bits // rate + pad


def frames(data, count):
    """The first `count` frames' bytes, from the first frame header."""
    at = 0
    while data[at] != 0xFF or data[at + 1] & 0xE0 != 0xE0:
        at += 1
    start = at
    for _ in range(count):
        h = data[at:at + 4]
        if h[1] & 0xF6 == 0xF0:  # ADTS: the frame length is in its header
            at += (h[3] & 3) << 11 | data[at + 4] << 3 | data[at + 5] >> 5
        else:
            at += mpeg_audio_length(h)
    return data[start:at]


def id3v1():
    return b"TAG" + b"A title".ljust(30, b"\0") + b"An artist".ljust(30, b"\0") + b"An album".ljust(30, b"\0") + \
        b"2024" + b"A comment".ljust(30, b"\0") + b"\x0c"


def id3v2_appended():
    tag = ID3()
    tag.add(TIT2(encoding=3, text="an appended tag"))
    out = io.BytesIO()
    tag.save(out, padding=lambda info: 0)
    data = bytearray(out.getvalue())
    data[5] |= 0x10  # a footer follows
    return bytes(data) + b"3DI" + bytes(data[3:10])


def apev1():
    item = struct.pack("<II", 7, 0) + b"Title\0" + b"A title"
    footer = b"APETAGEX" + struct.pack("<IIII", 1000, len(item) + 32, 1, 0) + bytes(8)
    return item + footer


def apev2():
    out = io.BytesIO()
    tag = APEv2()
    tag["Title"] = "A title"
    tag.save(out)
    return out.getvalue()


def lyrics3v1():
    return b"LYRICSBEGIN" + b"[00:01]Some words" + b"LYRICSEND" + id3v1()


def lyrics3v2():
    field = b"LYR" + b"%05d" % 16 + b"[00:01]Some word"
    ind = b"IND" + b"00002" + b"10"
    body = b"LYRICSBEGIN" + ind + field
    return body + b"%06d" % len(body) + b"LYRICS200" + id3v1()


def main():
    src, out, count, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    data = open(src, "rb").read()
    sound = data if count == 0 else frames(data, count)
    after = {"none": lambda: b"", "id3v1": id3v1, "id3v2": id3v2_appended, "apev1": apev1, "apev2": apev2,
             "lyrics3v1": lyrics3v1, "lyrics3v2": lyrics3v2}[tag]()
    open(out, "wb").write(sound + after)


if __name__ == "__main__":
    main()
