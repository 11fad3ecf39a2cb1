#!/usr/bin/env bash
# Programs whose tables list audio of several kinds, for the track numbers
# of both transport-stream demultiplexers (brunelle and ruvelle): 96x64
# MPEG-2 video, 1 s, from ffmpeg, with tsdemux/ger.ac3 and tsdemux/eng.aac
# (make-tsdemux.sh) cut to that second and MP2 made here:
#   dvbfirst.ts      AC-3 as DVB lists it (stream type 0x06, private data)
#                    on PID 0x101, MP2 on 0x102, AAC on 0x103
#   atscfirst.ts     AC-3 as ATSC lists it (0x81) on PID 0x101, MP2 on 0x102
#   privatefirst.ts  dvbfirst.ts's video, MP2 and AAC behind a 0x06 entry on PID
#                    0x1F0 that no packet carries (a service listed but not
#                    sent), its PMT rewritten here
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff -f lavfi -i "sine=f=880:r=48000:d=1" -ac 2 -c:a mp2 -b:a 128k -f mp2 "$tmp/tone.mp2"
video=(-f lavfi -i "testsrc2=size=96x64:rate=25:duration=1")
m2v=(-c:v mpeg2video -b:v 100k -pix_fmt yuv420p)
ff "${video[@]}" -i tsdemux/ger.ac3 -i "$tmp/tone.mp2" -i tsdemux/eng.aac -map 0:v -map 1:a -map 2:a -map 3:a \
  "${m2v[@]}" -c:a copy -t 1 -mpegts_flags system_b -f mpegts tsdemux/dvbfirst.ts
ff "${video[@]}" -i tsdemux/ger.ac3 -i "$tmp/tone.mp2" -map 0:v -map 1:a -map 2:a "${m2v[@]}" -c:a copy -t 1 \
  -f mpegts tsdemux/atscfirst.ts
ff -i tsdemux/dvbfirst.ts -map 0:v -map 0:2 -map 0:3 -c copy -streamid 1:0x102 -streamid 2:0x103 \
  -f mpegts "$tmp/plain.ts"

python3 - "$tmp/plain.ts" <<'PY'
import struct
import sys

from crc32msb import crc32_msb


def packets(data):
    for at in range(0, len(data), 188):
        p = data[at:at + 188]
        body = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        yield at, (p[1] & 0x1F) << 8 | p[2], bool(p[1] & 0x40), body


def entries(sec):
    length = (sec[1] & 15) << 8 | sec[2]
    at = 12 + ((sec[10] & 15) << 8 | sec[11])
    while at < 3 + length - 4:
        eil = (sec[at + 3] & 15) << 8 | sec[at + 4]
        yield sec[at], (sec[at + 1] & 0x1F) << 8 | sec[at + 2]
        at += 5 + eil


def listed(name):
    """[(stream_type, PID)] of the first PMT."""
    data = open(name, "rb").read()
    for at, pid, start, body in packets(data):
        if start and pid == 0x1000:
            sec = data[at + body + 1 + data[at + body]:at + 188]
            return list(entries(sec))
    raise SystemExit(name + ": no PMT on PID 0x1000")


# privatefirst.ts: a 0x06 entry on PID 0x1F0 first in the PMT
# (ffmpeg's PMT fits one packet, stuffing after it).
data = bytearray(open(sys.argv[1], "rb").read())
for at, pid, start, body in packets(bytes(data)):
    if not start or pid != 0x1000:
        continue
    s = at + body + 1 + data[at + body]
    length = (data[s + 1] & 15) << 8 | data[s + 2]
    first = s + 12 + ((data[s + 10] & 15) << 8 | data[s + 11])
    sec = data[s:s + 3 + length - 4]
    sec[first - s:first - s] = bytes([0x06, 0xE1, 0xF0, 0xF0, 0x00])
    length += 5
    sec[1:3] = bytes([0xB0 | length >> 8, length & 0xFF])
    sec += struct.pack(">I", crc32_msb(sec, 0xFFFFFFFF))
    if s + len(sec) > at + 188:
        raise SystemExit("the PMT does not fit its packet")
    data[s:s + len(sec)] = sec
open("tsdemux/privatefirst.ts", "wb").write(data)

want = {
    "tsdemux/dvbfirst.ts": [(0x02, 0x100), (0x06, 0x101), (0x03, 0x102), (0x0F, 0x103)],
    "tsdemux/atscfirst.ts": [(0x02, 0x100), (0x81, 0x101), (0x03, 0x102)],
    "tsdemux/privatefirst.ts": [(0x06, 0x1F0), (0x02, 0x100), (0x03, 0x102), (0x0F, 0x103)],
}
dvb = open("tsdemux/dvbfirst.ts", "rb").read()
for at, pid, start, body in packets(dvb):
    if start and pid == 0x1000:
        sec = dvb[at + body + 1 + dvb[at + body]:at + 188]
        at = 12 + ((sec[10] & 15) << 8 | sec[11])
        eil = (sec[at + 3] & 15) << 8 | sec[at + 4]
        at += 5 + eil  # past the video
        info, tags = sec[at + 5:at + 5 + ((sec[at + 3] & 15) << 8 | sec[at + 4])], []
        while len(info) >= 2:
            tags.append(info[0])
            info = info[2 + info[1]:]
        if sec[at] != 0x06 or 0x6A not in tags:
            raise SystemExit("dvbfirst.ts: the AC-3 entry has no AC-3 descriptor (0x6A)")
        break
for name, streams in want.items():
    if listed(name) != streams:
        raise SystemExit("%s lists %s, not %s" % (name, listed(name), streams))
PY
ls -l tsdemux/dvbfirst.ts tsdemux/atscfirst.ts tsdemux/privatefirst.ts
