#!/usr/bin/env bash
# Fixtures of the playback-control tests (tests/graph/control_test.cpp), from
# ffmpeg:
#   control/seek.ts  176x144 MPEG-2 video at 800 kbit/s with MP2, 4 s: more
#                    than the transport-stream demultiplexer's three read
#                    buffers, so reading wraps its window, and a seek meets
#                    a pass in the middle of a block.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p control
cd control

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
ff -f lavfi -i "testsrc=size=176x144:rate=25:duration=4" -f lavfi -i "sine=f=440:r=48000:d=4" \
  -c:v mpeg2video -b:v 800k -minrate 800k -maxrate 800k -bufsize 400k -c:a mp2 -b:a 128k -f mpegts seek.ts
size=$(stat -c %s seek.ts)
((size > 3 * 131072)) || { echo "seek.ts: $size bytes, not more than the three read buffers" >&2; exit 1; }
