#!/usr/bin/env bash
# A program stream and a transport stream whose 33-bit time stamps wrap at
# each place between their streams' first stamps: every PTS, DTS and clock
# reference of one ffmpeg file moved by stampshift.py. ffmpeg starts the
# audio (MPEG-1 layer II) 902 ticks before the video (MPEG-2); the wrap
# falls
#   before   0.1 s before the audio's first stamp
#   audio    at the audio's first stamp
#   between  602 ticks after it, 300 before the video's (a shifted DVD
#            capture's start as a user met it)
#   video    at the video's first stamp
#   after    0.5 s after the video's first stamp, while playing
# base.vob and base.ts are the unmoved files. lieback and lieahead are base
# with the stamp of its last audio packet alone moved 10 s back or 1 h
# ahead (a packet that lies).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p stampwrap
cd stampwrap

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
in=(-f lavfi -i "testsrc=size=96x64:rate=25:duration=1" -f lavfi -i "sine=f=440:r=48000:d=1")
enc=(-c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k)
ff "${in[@]}" "${enc[@]}" -f vob base.vob
ff "${in[@]}" "${enc[@]}" -f mpegts base.ts

wrap=$((1 << 33))
for ext in vob ts; do
  audio=$(python3 ../stampshift.py first base.$ext | awk '$1 == "c0" { print $2 }')
  video=$(python3 ../stampshift.py first base.$ext | awk '$1 == "e0" { print $2 }')
  [ $((video - audio)) = 902 ] || { echo "base.$ext: audio starts $((video - audio)) ticks before video"; exit 1; }
  python3 ../stampshift.py shift base.$ext before.$ext $(((wrap - audio + 9000) % wrap))
  python3 ../stampshift.py shift base.$ext audio.$ext $(((wrap - audio) % wrap))
  python3 ../stampshift.py shift base.$ext between.$ext $(((wrap - audio - 602) % wrap))
  python3 ../stampshift.py shift base.$ext video.$ext $(((wrap - video) % wrap))
  python3 ../stampshift.py shift base.$ext after.$ext $(((wrap - video - 45000) % wrap))
  # Checks: ffmpeg decodes each as the base, its start where the wrap puts it.
  ff -i base.$ext -f framecrc base.crc
  for name in before audio between video after; do
    ff -i $name.$ext -f framecrc $name.crc
    cut -d, -f1,3- base.crc | grep -v '^#' >a.txt
    cut -d, -f1,3- $name.crc | grep -v '^#' >b.txt
    cmp -s a.txt b.txt || { echo "$name.$ext decodes otherwise than base.$ext"; exit 1; }
  done
  python3 ../stampshift.py lie base.$ext lieback.$ext c0 -900000
  python3 ../stampshift.py lie base.$ext lieahead.$ext c0 324000000
  start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 between.$ext)
  [ "$start" = "-0.006689" ] || { echo "between.$ext starts at $start"; exit 1; }
done
rm -f ./*.crc a.txt b.txt
