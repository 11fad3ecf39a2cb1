#!/usr/bin/env bash
# Fixtures of the MPEG-1 and MPEG-2 video codecs: elementary streams of 25
# pictures with I, P and B pictures (176x144), a 4:2:2 stream, and the
# player's sample of the README (tests/data/sample.m2v).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p mpegvideo

src() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 "$@"; }

# Groups of 12 pictures (I, then P every third picture, two B pictures
# between anchors): decode order I0 P3 B1 B2 P6 B4 B5 ...
src -c:v mpeg1video -g 12 -bf 2 -q:v 10 -f mpeg1video mpegvideo/clip.m1v
src -c:v mpeg2video -g 12 -bf 2 -q:v 10 -f mpeg2video mpegvideo/clip.m2v
# Interlaced frame pictures (progressive_sequence 0), top field first.
src -c:v mpeg2video -g 12 -bf 2 -q:v 10 -flags +ildct+ilme -top 1 -f mpeg2video mpegvideo/interlaced.m2v
# 4:2:2: every picture fails the 4:2:0 check.
src -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -q:v 10 -f mpeg2video mpegvideo/clip422.m2v

# The README's sample: two seconds of a moving test pattern.
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 50 -c:v mpeg2video -g 12 -bf 2 -q:v 12 \
  -f mpeg2video sample.m2v
