#!/usr/bin/env bash
# Files that once played wrong: a picture size that changes mid-stream (raw
# MPEG-2 and the same in a transport stream), streams without MPEG video
# (audio only; MPEG-4 video in a transport stream) and an audio-only
# Matroska file.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p faults
cd faults

# Three pictures at each width, 720 -> 544 -> 352, each part a whole sequence.
for w in 720 544 352; do
  ffmpeg -v error -y -f lavfi -i testsrc=size=${w}x96:rate=25 -frames:v 3 -c:v mpeg2video -g 3 -bf 0 \
    -q:v 20 -f mpeg2video part$w.m2v
done
cat part720.m2v part544.m2v part352.m2v > sizes.m2v
rm part720.m2v part544.m2v part352.m2v
ffmpeg -v error -y -fflags +genpts -r 25 -f mpegvideo -i sizes.m2v -c copy -f mpegts sizes.ts

# No MPEG video: audio alone in a transport and a program stream, MPEG-4
# video in a transport stream, audio alone in Matroska.
sine() { ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a mp2 -ac 1 "$@"; }
sine -f mpegts audio.ts
sine -f vob audio.vob
sine -f matroska audio.mkv
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 5 -c:v mpeg4 -f mpegts mpeg4.ts

# MPEG-2 video in MP4 with the index before the data, to be cut in the middle.
ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 6 -c:v mpeg2video -g 3 -movflags +faststart \
  faststart.mp4
