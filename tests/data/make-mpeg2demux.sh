#!/usr/bin/env bash
# Fixtures of the MPEG-2 demultiplexer filter: transport streams from
# ffmpeg (its program-stream fixtures are the program-stream filter's, in
# psdemux/). Each .ref holds per program the payload bytes and CRC-32 of its
# first video and audio stream (tsref.py), checked here against ffmpeg's own
# copy of the streams.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p mpeg2demux
cd mpeg2demux

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
video() { echo "testsrc=size=$1:rate=25:duration=$2"; }
tone() { echo "sine=f=440:r=48000:d=$1"; }
r="python3 ../tsref.py"

# MPEG-2 video and layer II, 6 s with a key frame every 12 pictures (seeking).
ff -f lavfi -i "$(video 96x64 6)" -f lavfi -i "$(tone 6)" -ac 1 -c:v mpeg2video -b:v 60k -g 12 \
  -c:a mp2 -b:a 32k -f mpegts mpeg2.ts
# H.264 and AAC (ADTS).
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -pix_fmt yuv420p -c:v libx264 -preset veryfast \
  -b:v 100k -c:a aac -b:a 48k -f mpegts h264.ts
# AC-3 (stream type 0x81) beside MPEG-2 video.
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -c:v mpeg2video -b:v 100k -c:a ac3 -b:a 96k \
  -f mpegts ac3.ts
# 192-byte packets (in this mode ffmpeg gives layer II the stream type 6,
# which the filter does not follow: AC-3 keeps 0x81).
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -c:v mpeg2video -b:v 100k -c:a ac3 -b:a 64k \
  -mpegts_m2ts_mode 1 -f mpegts m2ts.ts
# Two programs: MPEG-2 video with layer II, MPEG-2 video with AC-3.
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -f lavfi -i "$(video 64x48 1)" -f lavfi -i "$(tone 1)" \
  -map 0:v -map 1:a -map 2:v -map 3:a -ac 1 -c:v mpeg2video -b:v 60k -c:a:0 mp2 -b:a:0 32k -c:a:1 ac3 -b:a:1 64k \
  -program title=one:st=0:st=1 -program title=two:st=2:st=3 -f mpegts two.ts
# 5 pictures of a flat 1920x1080 H.264 picture (coded 1088, cropped).
ff -f lavfi -i "color=c=gray:size=1920x1080:rate=25:duration=0.2" -pix_fmt yuv420p -c:v libx264 -preset veryfast \
  -f mpegts flat1080.ts

for f in mpeg2.ts h264.ts ac3.ts m2ts.ts two.ts flat1080.ts; do
  $r ref "$f"
  echo "duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")" >> "$f.ref"
done

# Checks: tsref's payloads are what ffmpeg copies out of each stream.
same() {  # file pid ffmpeg-format map
  $r payload "$1" "$2" mine.bin
  ff -i "$1" -map "$4" -c copy -f "$3" theirs.bin
  cmp -s mine.bin theirs.bin || { echo "$1: PID $2 payload differs from ffmpeg's"; exit 1; }
}
pid() { sed -n "s/^$2 pid=\([0-9]*\) .*/\1/p" "$1.ref"; }
same mpeg2.ts "$(pid mpeg2.ts video)" mpeg2video 0:v
same mpeg2.ts "$(pid mpeg2.ts audio)" mp2 0:a
same h264.ts "$(pid h264.ts video)" h264 0:v
same ac3.ts "$(pid ac3.ts audio)" ac3 0:a
same m2ts.ts "$(pid m2ts.ts video)" mpeg2video 0:v
same two.ts "$(pid two.ts audio.1)" ac3 0:a:1
rm -f mine.bin theirs.bin
