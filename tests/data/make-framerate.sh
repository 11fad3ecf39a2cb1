#!/usr/bin/env bash
# Raw H.264 and MPEG-4 Part 2 streams at rates other than 25 pictures a
# second, 4 s each: the rate is only in the stream's own headers (the
# H.264 VUI's timing, as x264 writes it without fixed_frame_rate_flag; the
# MPEG-4 VOL's vop_time_increment_resolution, with each VOP's increment as
# ffmpeg writes them, no fixed VOP rate).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p framerate
cd framerate

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
src() { echo "testsrc2=s=96x64:r=$1:d=4"; }

ff -f lavfi -i "$(src 15)" -c:v libx264 -profile:v baseline -preset veryfast -f h264 h264-15.264
ff -f lavfi -i "$(src 30000/1001)" -c:v libx264 -profile:v baseline -preset veryfast -f h264 h264-29.97.264
ff -f lavfi -i "$(src 15)" -c:v mpeg4 -q:v 8 -f m4v mpeg4-15.m4v
ff -f lavfi -i "$(src 50)" -c:v mpeg4 -q:v 8 -f m4v mpeg4-50.m4v
# B-VOPs: their increments lie between the anchors'.
ff -f lavfi -i "$(src 30000/1001)" -c:v mpeg4 -q:v 8 -bf 2 -f m4v mpeg4b-29.97.m4v

# Checks: ffmpeg reads the rate from each stream and counts 4 s of pictures.
check() {  # file rate pictures
  r=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$1")
  n=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1")
  [ "$r" = "$2" ] && [ "$n" = "$3" ] || { echo "$1: rate $r, $n pictures"; exit 1; }
}
check h264-15.264 15/1 60
check h264-29.97.264 30000/1001 120
check mpeg4-15.m4v 15/1 60
check mpeg4-50.m4v 50/1 200
check mpeg4b-29.97.m4v 30000/1001 120
