#!/usr/bin/env python3
"""Program-stream tools for the program-stream demultiplexer's fixtures.

  pswrite.py psm IN OUT TYPE:ID ...     copy IN with a program stream map
                                        (stream_type:elementary_stream_id,
                                        hex) behind its first pack header
  pswrite.py mux OUT VIDEO.m2v AUDIO.aac TYPE:ID ...
                                        an MPEG-2 program stream of an MPEG
                                        video stream without B pictures at
                                        25/s and an ADTS stream, with a map
  pswrite.py ref IN                     IN.ref: per stream the payload bytes
                                        and their CRC-32 (AC-3 in private
                                        stream 1 without its 4 header bytes)
  pswrite.py esref OUT.ref video=FILE audio=FILE
                                        the same lines from elementary
                                        stream files (for mux's output)
"""
import sys
import zlib

START = 27000  # first time stamp, 0.3 s at 90 kHz


def pts_field(pts, prefix=2):
    return bytes([(prefix << 4) | (((pts >> 30) & 7) << 1) | 1, (pts >> 22) & 0xFF,
                  ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])


def pack_header(scr):
    return bytes([0, 0, 1, 0xBA,
                  0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03), (scr >> 20) & 0xFF,
                  ((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03), (scr >> 5) & 0xFF,
                  ((scr << 3) & 0xF8) | 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8])


def psm(streams):
    entries = b"".join(bytes([t, i, 0, 0]) for t, i in streams)
    body = bytes([0x80, 0x01, 0, 0, len(entries) >> 8, len(entries) & 0xFF]) + entries + bytes(4)
    return bytes([0, 0, 1, 0xBC, len(body) >> 8, len(body) & 0xFF]) + body


def pes(stream_id, payload, pts=None):
    header = bytes([0x81, 0x80 if pts is not None else 0, 5 if pts is not None else 0])
    if pts is not None:
        header += pts_field(pts)
    body = header + payload
    return bytes([0, 0, 1, stream_id, len(body) >> 8, len(body) & 0xFF]) + body


def parse_streams(arg_list):
    return [tuple(int(x, 16) for x in a.split(":")) for a in arg_list]


def insert_psm(src, dst, streams):
    data = open(src, "rb").read()
    at = data.index(b"\x00\x00\x01\xba")
    end = at + 14 + (data[at + 13] & 7)
    open(dst, "wb").write(data[:end] + psm(streams) + data[end:])


def video_units(data):
    """Access units of an MPEG video stream: each from a sequence or GOP
    header or a picture start code to the next unit."""
    codes = [i for i in range(len(data) - 3) if data[i:i + 3] == b"\0\0\1"]
    units, start, picture = [], 0, False
    for c in codes:
        kind = data[c + 3]
        if kind in (0x00, 0xB3, 0xB8) and picture:
            units.append(data[start:c])
            start, picture = c, False
        if kind == 0x00:
            picture = True
    units.append(data[start:])
    return units


def adts_frames(data):
    frames, i = [], 0
    while i + 7 <= len(data):
        assert data[i] == 0xFF and data[i + 1] & 0xF6 == 0xF0, "ADTS sync lost"
        length = ((data[i + 3] & 3) << 11) | (data[i + 4] << 3) | (data[i + 5] >> 5)
        frames.append(data[i:i + length])
        i += length
    rate = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000][(data[2] >> 2) & 15]
    return frames, rate


def mux(dst, video, audio, streams):
    packets = []  # (time, order, bytes)
    for k, unit in enumerate(video_units(open(video, "rb").read())):
        pts = START + 3600 * k
        for n, at in enumerate(range(0, len(unit), 2000)):
            packets.append((pts, 0, pes(0xE0, unit[at:at + 2000], pts if n == 0 else None)))
    frames, rate = adts_frames(open(audio, "rb").read())
    group, first = b"", 0
    for i, f in enumerate(frames + [None]):
        if f is None or len(group) + len(f) > 2000:
            packets.append((START + first * 1024 * 90000 // rate, 1, pes(0xC0, group, START + first * 1024 * 90000 // rate)))
            group, first = b"", i
        if f is not None:
            group += f
    packets.sort(key=lambda p: (p[0], p[1]))
    out = bytearray()
    for n, (t, _, p) in enumerate(packets):
        out += pack_header(max(t - START, 0))
        if n == 0:
            out += psm(streams)
        out += p
    out += b"\x00\x00\x01\xb9"
    open(dst, "wb").write(out)


def payloads(data):
    """The payload bytes of the first video stream and the first audio
    stream (sub-stream for private stream 1), walking packs and packets."""
    mpeg1 = None
    i, video, audio, audio_key = 0, bytearray(), bytearray(), None
    while i + 6 <= len(data):
        if data[i:i + 3] != b"\0\0\1":
            i += 1
            continue
        sid = data[i + 3]
        if sid == 0xBA:
            if mpeg1 is None:
                mpeg1 = data[i + 4] >> 4 == 2
            i += 12 if mpeg1 else 14 + (data[i + 13] & 7)
            continue
        if sid < 0xBB:
            i += 1
            continue
        length = (data[i + 4] << 8) | data[i + 5]
        end = i + 6 + length
        if sid in (0xBB, 0xBC, 0xBE, 0xBF) or end > len(data):
            i = end
            continue
        if mpeg1:
            j = i + 6
            while data[j] == 0xFF:
                j += 1
            if data[j] & 0xC0 == 0x40:
                j += 2
            j += {2: 5, 3: 10}.get(data[j] >> 4, 1)
        else:
            j = i + 9 + data[i + 8]
        body = data[j:end]
        if 0xE0 <= sid <= 0xEF:
            video += body
        elif (0xC0 <= sid <= 0xDF or sid == 0xBD) and body:
            key = (sid, body[0] if sid == 0xBD else None)
            if audio_key is None:
                audio_key = key
            if key == audio_key:
                ac3 = sid == 0xBD and 0x80 <= body[0] <= 0x87
                audio += body[4:] if ac3 else body
        i = end
    return bytes(video), bytes(audio)


def ref_lines(video, audio):
    lines = ""
    for name, b in (("video", video), ("audio", audio)):
        if b:
            lines += "%s bytes=%d crc32=%08x\n" % (name, len(b), zlib.crc32(b))
    return lines


def main(argv):
    if argv[0] == "psm":
        insert_psm(argv[1], argv[2], parse_streams(argv[3:]))
    elif argv[0] == "mux":
        mux(argv[1], argv[2], argv[3], parse_streams(argv[4:]))
    elif argv[0] == "ref":
        video, audio = payloads(open(argv[1], "rb").read())
        open(argv[1] + ".ref", "w").write(ref_lines(video, audio))
    elif argv[0] == "esref":
        files = dict(a.split("=", 1) for a in argv[2:])
        read = lambda k: open(files[k], "rb").read() if k in files else b""
        open(argv[1], "w").write(ref_lines(read("video"), read("audio")))
    elif argv[0] == "payload":  # one stream's payload to a file, for checks
        video, audio = payloads(open(argv[1], "rb").read())
        open(argv[3], "wb").write(video if argv[2] == "video" else audio)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
