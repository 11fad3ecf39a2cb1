#!/usr/bin/env bash
# A 3840x2160 MPEG-2 elementary stream as ffmpeg writes it by default, one
# picture: pictures this large leave fewer than 20 in the first block of a
# file.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p passthru
cd passthru
ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact -f lavfi -i "color=c=gray:size=3840x2160:rate=25" \
  -frames:v 1 -c:v mpeg2video -f mpeg2video uhd.m2v
[ "$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 uhd.m2v | head -1)" = "mpeg2video,3840,2160," ] ||
  { echo "uhd.m2v: not 3840x2160 MPEG-2 video" >&2; exit 1; }
ls -l uhd.m2v

# 1920x1080 MPEG-2, three pictures, in 4:2:0 and 4:2:2: every picture of 241
# lines or more holds a slice of row 15 (00 00 01 0F), which is also VC-1's
# sequence-header start code.
for chroma in 420 422; do
  ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact -f lavfi -i "testsrc=size=1920x1080:rate=25" \
    -frames:v 3 -c:v mpeg2video -q:v 31 -pix_fmt yuv${chroma}p -f mpeg2video hd$chroma.m2v
  [ "$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 hd$chroma.m2v | head -1)" = "mpeg2video,1920,1080," ] ||
    { echo "hd$chroma.m2v: not 1920x1080 MPEG-2 video" >&2; exit 1; }
  python3 -c 'import sys; sys.exit(b"\0\0\1\x0f" not in open(sys.argv[1], "rb").read())' hd$chroma.m2v ||
    { echo "hd$chroma.m2v: no slice of row 15" >&2; exit 1; }
done
ls -l hd420.m2v hd422.m2v
