#!/usr/bin/env bash
# Fixtures of the MPEG-4 Part 2 decoder: 25 pictures at 176x144 with B-VOPs,
# in a raw stream, in AVI under two tags and in MP4; streams with quarter-pel
# and interlaced coding; one with data partitioning, which the decoder
# refuses.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p mpeg4
cd mpeg4

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 -c:v mpeg4 -g 12 -bf 2 -q:v 8 "$@"; }

src -f m4v clip.m4v
src -vtag XVID clip_xvid.avi
src -vtag DX50 clip_dx50.avi
src -movflags +faststart clip.mp4
src -flags +qpel -f m4v qpel.m4v
src -flags +ildct+ilme -top 1 -f m4v interlaced.m4v
src -data_partitioning 1 -f m4v partitioned.m4v
