#!/usr/bin/env bash
# Fixtures of the H.264 decoder: 25 pictures at 176x144 from libx264, as raw
# Annex B streams (Baseline with three slices, Main with B pictures and
# weighted prediction, Main with MBAFF interlace) and in MP4 (AVCC codec
# data: Main, and High, which the decoder refuses). The writer h264write.py
# adds the streams x264 never writes (fields, POC type 1, slice groups,
# memory management, frame_num gaps, SEI); their headers are checked with
# ffmpeg's trace_headers.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p h264
cd h264

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 -pix_fmt yuv420p -c:v libx264 -g 12 "$@"; }

src -profile:v baseline -x264-params slices=3 -f h264 base.264
src -profile:v main -x264-params bframes=2:b-adapt=0:ref=3:weightp=2 -f h264 main.264
src -profile:v main -x264-params bframes=2:b-adapt=0:ref=3:interlaced=1 -f h264 mbaff.264
ffmpeg -v error -y -i main.264 -c copy -movflags +faststart main.mp4
src -profile:v high -movflags +faststart high.mp4

python3 ../h264write.py .
for f in base.264 main.264 mbaff.264 w_*.264; do
  ffmpeg -v error -i "$f" -c copy -bsf:v trace_headers -f null - >/dev/null 2>"$f.trace" || { cat "$f.trace"; exit 1; }
  if grep -qi "error\|invalid" "$f.trace"; then cat "$f.trace"; exit 1; fi
  rm -f "$f.trace"
done
