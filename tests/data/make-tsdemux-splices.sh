#!/usr/bin/env bash
# Transport streams as broadcasts splice them, for both transport-stream
# demultiplexers (brunelle and ruvelle), 96x64 MPEG-2 video at 25 pictures
# a second, from ffmpeg:
#   tables.ts         four recordings of 0.8 s joined as one broadcast by
#                     pmtjoin.py, each a new PMT version, each going on from
#                     the last's time: MP2 on PID 0x101, MP2 on 0x102, AC-3 on
#                     0x103 (a kind the MP2 stream cannot go on with), MP2 on
#                     0x101 again: 80 pictures; the sound of the three MP2
#                     parts, 0.816 s each (34 frames of 1152 samples)
#   discontinuity.ts  1.2 s (30 pictures, one GOP of 12 and more) whose
#                     first packet of each PID sets discontinuity_indicator
#                     (-mpegts_flags initial_discontinuity), ffmpeg's
#                     defaults otherwise
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p tsdemux
ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

part() {  # source tone start PID codec out
  ff -f lavfi -i "$1=size=96x64:rate=25" -f lavfi -i "sine=$2:sample_rate=48000" -t 0.8 -pix_fmt yuv420p \
    -c:v mpeg2video -b:v 100k -c:a "$5" -b:a 64k -ac 1 -streamid 1:"$4" -output_ts_offset "$3" -f mpegts "$6"
}
part testsrc2 440 0 0x101 mp2 "$tmp/1.ts"
part testsrc 660 0.8 0x102 mp2 "$tmp/2.ts"
part smptebars 550 1.6 0x103 ac3 "$tmp/3.ts"
part rgbtestsrc 880 2.4 0x101 mp2 "$tmp/4.ts"
python3 pmtjoin.py tsdemux/tables.ts "$tmp/1.ts" "$tmp/2.ts" "$tmp/3.ts" "$tmp/4.ts"

ff -f lavfi -i "testsrc2=size=96x64:rate=25" -f lavfi -i "sine=440:sample_rate=48000" -t 1.2 -pix_fmt yuv420p \
  -c:v mpeg2video -c:a mp2 -mpegts_flags initial_discontinuity -f mpegts tsdemux/discontinuity.ts

# Each file has what it is made for.
python3 - <<'PY'
def packets(name):
    d = open(name, "rb").read()
    for at in range(0, len(d), 188):
        p = d[at:at + 188]
        yield (p[1] & 0x1F) << 8 | p[2], p

seen = {}
for pid, p in packets("tsdemux/discontinuity.ts"):
    if pid in (0x100, 0x101) and pid not in seen:
        seen[pid] = bool(p[3] & 0x20 and p[4] and p[5] & 0x80)
assert seen == {0x100: True, 0x101: True}, "discontinuity.ts: a stream's first packet lacks discontinuity_indicator"
pids = {pid for pid, p in packets("tsdemux/tables.ts")}
assert {0x100, 0x101, 0x102, 0x103} <= pids, "tables.ts: a stream is missing"
PY
ls -l tsdemux/tables.ts tsdemux/discontinuity.ts
