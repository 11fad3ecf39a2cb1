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
