#!/usr/bin/env bash
# MPEG system, program and transport streams for the MPEG stream
# demultiplexer: 25 pictures of 176x144 with I, P and B pictures, and beside
# each the video elementary stream that ffmpeg copies out of it (the
# reference for the bytes the demultiplexer hands to the codec).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p mpegdemux
cd mpegdemux

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 "$@"; }
es() { ffmpeg -v error -y -i "$1" -map 0:v -c copy -f "$2" "$3"; }

# MPEG-1 system stream (ISO 11172-1 packs and packets).
src -c:v mpeg1video -g 12 -bf 2 -f mpeg mpeg1.mpg
es mpeg1.mpg mpeg1video mpeg1.m1v
# MPEG-2 program stream with a system header and padding packets.
src -c:v mpeg2video -g 12 -bf 2 -f vob mpeg2.vob
es mpeg2.vob mpeg2video mpeg2-vob.m2v
# MPEG-2 transport stream with audio beside the video.
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 \
  -frames:v 25 -t 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -ac 1 -f mpegts mpeg2.ts
es mpeg2.ts mpeg2video mpeg2-ts.m2v
# One group of pictures: only the first PES packet carries a sequence header.
src -c:v mpeg2video -g 100 -bf 2 -f mpegts onehdr.ts
es onehdr.ts mpeg2video onehdr.m2v
