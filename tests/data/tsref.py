#!/usr/bin/env python3
"""Transport-stream reference lines for the MPEG-2 demultiplexer's fixtures.

  tsref.py ref IN [PROGRAM ...]        IN.ref: for each program of the PAT
                                        (index 0 first, or those named), the
                                        payload bytes and CRC-32 of its
                                        first video and first audio stream
                                        ("video", "audio"; "video.N" and
                                        "audio.N" for program index N > 0)
  tsref.py payload IN PID OUT           the PES payloads of PID, in order

Packets of 188 bytes, or of 192 (4 bytes before each packet). PES payloads
are read by the PES header (9 + PES_header_data_length); a private stream 1
payload keeps everything (AC-3 in a transport stream has no sub-stream
header).
"""
import sys
import zlib


def packets(data):
    size = 192 if len(data) > 196 and data[4] == 0x47 and data[196] == 0x47 else 188
    skip = size - 188
    for at in range(0, len(data) - size + 1, size):
        p = data[at + skip:at + size]
        if p[0] != 0x47:
            raise SystemExit("lost sync at %d" % at)
        yield p


def payload_of(p):
    body = 4
    if p[3] & 0x20:
        body += 1 + p[4]
    return p[body:] if p[3] & 0x10 else b""


def programs(data):
    pat = None
    for p in packets(data):
        pid = (p[1] & 0x1F) << 8 | p[2]
        if pid == 0 and p[1] & 0x40:
            pat = payload_of(p)
            break
    t = pat[1 + pat[0]:]
    length = (t[1] & 0x0F) << 8 | t[2]
    pmts = []
    for k in range(8, 3 + length - 4, 4):
        number = t[k] << 8 | t[k + 1]
        if number:
            pmts.append((t[k + 2] & 0x1F) << 8 | t[k + 3])
    out = []
    for pmt in pmts:
        for p in packets(data):
            if ((p[1] & 0x1F) << 8 | p[2]) == pmt and p[1] & 0x40:
                s = payload_of(p)
                s = s[1 + s[0]:]
                length = (s[1] & 0x0F) << 8 | s[2]
                info = (s[10] & 0x0F) << 8 | s[11]
                k = 12 + info
                video = audio = None
                while k + 5 <= 3 + length - 4:
                    kind, pid = s[k], (s[k + 1] & 0x1F) << 8 | s[k + 2]
                    if kind in (1, 2, 16, 27, 234) and video is None:
                        video = pid
                    elif kind in (3, 4, 15, 17, 128, 129) and audio is None:
                        audio = pid
                    k += 5 + ((s[k + 3] & 0x0F) << 8 | s[k + 4])
                out.append((video, audio))
                break
    return out


def pes_payloads(data, pid):
    pes, out = None, bytearray()

    def finish(pes):
        if pes is None or len(pes) < 9:
            return
        declared = pes[4] << 8 | pes[5]
        if declared and declared + 6 != len(pes):
            raise SystemExit("PES on %d: %d bytes for %d" % (pid, len(pes), declared + 6))
        out.extend(pes[9 + pes[8]:])

    for p in packets(data):
        if ((p[1] & 0x1F) << 8 | p[2]) != pid:
            continue
        if p[1] & 0x40:
            finish(pes)
            pes = bytearray()
        if pes is not None:
            pes.extend(payload_of(p))
    finish(pes)
    return bytes(out)


def main():
    cmd = sys.argv[1]
    data = open(sys.argv[2], "rb").read()
    if cmd == "payload":
        open(sys.argv[4], "wb").write(pes_payloads(data, int(sys.argv[3])))
        return
    lines = ""
    for n, (video, audio) in enumerate(programs(data)):
        suffix = "" if n == 0 else ".%d" % n
        for name, pid in (("video", video), ("audio", audio)):
            if pid is not None:
                b = pes_payloads(data, pid)
                lines += "%s%s pid=%d bytes=%d crc32=%08x\n" % (name, suffix, pid, len(b), zlib.crc32(b))
    open(sys.argv[2] + ".ref", "w").write(lines)


main()
