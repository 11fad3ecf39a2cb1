#!/usr/bin/env bash
# Half-second clips of one stream, 25 pictures a second, for playback at
# rates other than 1, one of every container the video decoder filter
# plays: H.264 Main with B-pictures (whose times come in decode order) and
# MPEG-4 Part 2 with B-pictures (whose stream says no frame rate).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p rates
cd rates

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
# Noise, and the bit rate: enough video packets for the program- and
# transport-stream prescans, and for their end-time scans (a program
# stream shorter than 32 KB has no duration and does not seek).
video="-f lavfi -i testsrc=size=96x64:rate=25:duration=0.5,noise=alls=20:allf=t"
h264="-c:v libx264 -profile:v main -preset veryfast -bf 2 -g 25 -b:v 1200k -pix_fmt yuv420p"

ff $video $h264 h264.mkv
# The transport-stream demultiplexer takes a stream with sound (played at
# rate 1 only).
ff $video -f lavfi -i sine=f=440:r=48000:d=0.5 $h264 -c:a mp2 -b:a 64k h264.ts
ff $video -c:v mpeg4 -bf 2 -g 25 -b:v 100k mpeg4.avi
# ffmpeg writes no program stream map, which H.264 needs (stream id 0xE2).
ff $video $h264 -f vob h264.tmp
python3 ../pswrite.py psm h264.tmp h264.vob 1b:e2
rm -f h264.tmp
