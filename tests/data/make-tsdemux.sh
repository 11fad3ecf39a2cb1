#!/usr/bin/env bash
# Transport streams for the transport-stream demultiplexer filter: 176x144
# MPEG-2 video with AAC or AC-3, 4 s, from ffmpeg. The elementary streams
# muxed in lie beside them, so a test can compare the demultiplexed bytes:
#   video.m2v   the video of two.ts program 1, tracks.ts, dvb.ts and wrap.ts
#   video2.m2v  the video of two.ts program 2
#   qm.m2v      the video of qm.ts (own intra and inter matrices)
#   eng.aac, fra.aac (ADTS), ger.ac3
# <file>.ref: first_pts and last_pts (90 kHz, the smallest and the largest
# PTS of any PES start) as this script's own reading of the file finds them.
# The script checks that each file has the feature it is made for.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p tsdemux
cd tsdemux

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
bars="smptehdbars=size=176x144:rate=25:duration=4"
rgb="rgbtestsrc=size=176x144:rate=25:duration=4"
m2v="-c:v mpeg2video -b:v 100k"

ff -f lavfi -i "sine=f=440:r=48000:d=4" -ac 2 -c:a aac -aac_pns 0 -b:a 64k -f adts eng.aac
ff -f lavfi -i "sine=f=660:r=48000:d=4" -ac 2 -c:a aac -aac_pns 0 -b:a 64k -f adts fra.aac
ff -f lavfi -i "sine=f=550:r=48000:d=4" -ac 2 -c:a ac3 -b:a 64k -f ac3 ger.ac3

# Two programs: video + AAC 'eng' (PIDs 0x100, 0x101), video + AC-3 'ger'
# (0x102, 0x103).
ff -f lavfi -i "$bars" -f lavfi -i "$rgb" -i eng.aac -i ger.ac3 -map 0:v -map 2:a -map 1:v -map 3:a $m2v -c:a copy \
  -metadata:s:1 language=eng -metadata:s:3 language=ger \
  -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -f mpegts two.ts
# One program with two AAC tracks.
ff -f lavfi -i "$bars" -i eng.aac -i fra.aac -map 0:v -map 1:a -map 2:a $m2v -c:a copy \
  -metadata:s:1 language=eng -metadata:s:2 language=fra -f mpegts tracks.ts
# DVB signalling: AC-3 as stream type 0x06 with an AC-3 descriptor.
ff -f lavfi -i "$bars" -i ger.ac3 -map 0:v -map 1:a $m2v -c:a copy -metadata:s:1 language=ger \
  -mpegts_flags system_b -f mpegts dvb.ts
# Own quantiser matrices: a 140-byte sequence header.
matrix=$(python3 -c 'print(",".join(str(8 + (i % 8) + i // 8) for i in range(64)))')
ff -f lavfi -i "$bars" -i eng.aac -map 0:v -map 1:a $m2v -intra_matrix "$matrix" -inter_matrix "$matrix" -c:a copy \
  -metadata:s:1 language=eng -f mpegts qm.ts
# Timestamps that wrap at 2^33 about 0.3 s into the file.
ff -f lavfi -i "$bars" -i eng.aac -map 0:v -map 1:a $m2v -c:a copy -output_ts_offset 95442 -f mpegts wrap.ts

ff -i two.ts -map 0:0 -c copy -f mpeg2video video.m2v
ff -i two.ts -map 0:2 -c copy -f mpeg2video video2.m2v
ff -i qm.ts -map 0:0 -c copy -f mpeg2video qm.m2v
for f in tracks dvb wrap; do
  ff -i $f.ts -map 0:0 -c copy -f mpeg2video "$f.check.m2v"
  cmp -s "$f.check.m2v" video.m2v || { echo "$f.ts: its video differs from video.m2v" >&2; exit 1; }
  rm "$f.check.m2v"
done

python3 - <<'PY'
import sys

def packets(name):
    data = open(name, "rb").read()
    assert len(data) % 188 == 0 and all(data[i] == 0x47 for i in range(0, len(data), 188)), name
    for at in range(0, len(data), 188):
        p = data[at:at + 188]
        pid = (p[1] & 0x1F) << 8 | p[2]
        start = p[1] & 0x40
        afc = p[3] >> 4 & 3
        body = 4
        if afc & 2:
            body += 1 + p[4]
        yield pid, start, p[body:] if afc & 1 else b""

def pmts(name):
    """{pid: (stream_type, es descriptors)} of every PMT."""
    pat = {}
    out = {}
    for pid, start, pay in packets(name):
        if start and pid == 0:
            sec = pay[1 + pay[0]:]
            n = ((sec[1] & 15) << 8 | sec[2]) - 9
            for i in range(0, n, 4):
                e = sec[8 + i:12 + i]
                if e[0] << 8 | e[1]:
                    pat[(e[2] & 0x1F) << 8 | e[3]] = True
        elif start and pid in pat:
            sec = pay[1 + pay[0]:]
            length = (sec[1] & 15) << 8 | sec[2]
            pil = (sec[10] & 15) << 8 | sec[11]
            i = 12 + pil
            while i < 3 + length - 4:
                st, epid, eil = sec[i], (sec[i + 1] & 0x1F) << 8 | sec[i + 2], (sec[i + 3] & 15) << 8 | sec[i + 4]
                out[epid] = (st, sec[i + 5:i + 5 + eil])
                i += 5 + eil
    return out

def pts_of(pay):
    if pay[:3] != b"\0\0\1" or not pay[7] & 0x80:
        return None
    b = pay[9:14]
    return (b[0] >> 1 & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1

def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)

for name in ("two.ts", "tracks.ts", "dvb.ts", "qm.ts", "wrap.ts"):
    es = pmts(name)
    times = [pts_of(pay) for pid, start, pay in packets(name) if start and pid in es]
    times = [t for t in times if t is not None]
    first, last = times[0], times[0]
    for t in times:
        if t < times[0] - (1 << 32):
            t += 1 << 33  # after the wrap
        first, last = min(first, t), max(last, t)
    open(name + ".ref", "w").write("first_pts=%d\nlast_pts=%d\n" % (first, last))

es = pmts("two.ts")
if es.get(0x101, (0,))[0] != 0x0F or es.get(0x103, (0,))[0] != 0x81:
    fail("two.ts: AAC is not stream type 0x0F on PID 0x101 or AC-3 not 0x81 on PID 0x103")
es = pmts("dvb.ts")
ac3 = [v for v in es.values() if v[0] == 0x06]
if not ac3 or b"\x6a" not in bytes(ac3[0][1][i] for i in range(0, len(ac3[0][1]), 1)):
    fail("dvb.ts: no AC-3 as stream type 0x06 with descriptor 0x6A")
# qm.ts: no packet holds both the sequence header and the I picture's
# coding type.
for pid, start, pay in packets("qm.ts"):
    at = pay.find(b"\0\0\1\xb3")
    if at >= 0:
        pic = pay.find(b"\0\0\1\0", at)
        if pic >= 0 and pic + 5 < len(pay):
            fail("qm.ts: a sequence header shares its packet with a picture's coding type")
qm = open("qm.m2v", "rb").read()
if not (qm[11] & 2 and qm[75] & 1):
    fail("qm.m2v: the sequence header does not carry both matrices")
# wrap.ts: a PTS near 2^33 followed by a small one.
times = [pts_of(pay) for pid, start, pay in packets("wrap.ts") if start and pid == 0x100]
times = [t for t in times if t is not None]
if not (times[0] > (1 << 33) - 90000 and min(times) < 90000):
    fail("wrap.ts: the PTS does not wrap")
PY
ls -l
