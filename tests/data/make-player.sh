#!/usr/bin/env bash
# Fixtures of the stand-alone player: raw elementary streams, a VC-1 test file
# (.rcv) and a file that no demultiplexer claims; for the player's refusals,
# a WebM file and a VOB cut short, as ffmpeg writes them by default.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p player
cd player

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "$@"; }

# MPEG-2 video elementary stream, 3 pictures.
src -frames:v 3 -c:v mpeg2video -g 3 -f mpeg2video clip.m2v
# One raw 4:2:0 picture.
src -frames:v 1 -pix_fmt yuv420p -f rawvideo clip.yuv
# Plain text: no container claims it.
printf 'This is not a media file.\n' > notmedia.txt
# WebM (VP9 and Opus), which no filter of the kit reads.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=15 -f lavfi -i sine=440:sample_rate=48000 -t 0.5 clip.webm
# A VOB (MPEG-2 video, MP2 sound) cut after 20000 bytes, as a broken copy
# ends: the pictures play, the sound's one packet holds no whole frame.
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=440:sample_rate=48000 -t 1 \
  -pix_fmt yuv420p -f vob cut.vob.tmp
head -c 20000 cut.vob.tmp > cut.vob
rm cut.vob.tmp

# VC-1 test file: 36-byte header (NUMFRAMES, 0xC5, 4, STRUCT_C, height,
# width, 0x0C, STRUCT_B), then 12 frame records {size | key flag, time
# stamp, bytes}. No encoder writes this stream here, so the frame bytes are a
# fixed pseudo-random pattern: the container is what the tests exercise.
python3 - <<'PY'
import struct
frames = 12
out = bytearray(struct.pack('<I', frames)[:3]) + b'\xc5'
out += struct.pack('<I', 4) + bytes([0x4e, 0xf9, 0x1a, 0x01])
out += struct.pack('<III', 144, 176, 0x0C)
out += struct.pack('<III', 0x80000000 | 2000, 120000, 25)
seed = 1
for i in range(frames):
    size = 40 * (i + 1) + 7
    key = 0x80000000 if i % 6 == 0 else 0
    out += struct.pack('<II', key | size, i * 40)
    for _ in range(size):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        out.append(seed >> 16 & 0xff)
open('clip.rcv', 'wb').write(out)
PY
