#!/usr/bin/env bash
# Fixtures of the program-stream demultiplexer filter: MPEG-1 system and
# MPEG-2 program streams from ffmpeg, two with a program stream map put in
# by pswrite.py (ffmpeg writes none) and one muxed by pswrite.py from
# elementary streams (ffmpeg puts no AAC in a program stream). Each has a
# .ref with its streams' payload bytes and CRC-32, checked here against
# ffmpeg's own copy of the streams where ffmpeg can give it.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p psdemux
cd psdemux

ff() { ffmpeg -v error -y -flags +bitexact -fflags +bitexact "$@"; }
video() { echo "testsrc=size=$1:rate=25:duration=$2"; }
tone() { echo "sine=f=440:r=48000:d=$1"; }
w="python3 ../pswrite.py"

# MPEG-1 system stream, MPEG-1 video and layer II.
ff -f lavfi -i "$(video 96x64 2)" -f lavfi -i "$(tone 2)" -c:v mpeg1video -b:v 200k -c:a mp2 -b:a 128k \
  -f mpeg mpeg1.mpg
# MPEG-2 program streams: AC-3 and LPCM (16-bit, 48 kHz, stereo) audio.
ff -f lavfi -i "$(video 96x64 2)" -f lavfi -i "$(tone 2)" -c:v mpeg2video -b:v 200k -c:a ac3 -b:a 128k \
  -f vob ac3.vob
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -ac 2 -c:v mpeg2video -b:v 200k -c:a pcm_dvd \
  -f vob lpcm.vob
# 12 s for seeking: a key frame every 12 pictures.
ff -f lavfi -i "$(video 96x64 12)" -f lavfi -i "$(tone 12)" -c:v mpeg2video -b:v 100k -g 12 -c:a mp2 -b:a 64k \
  -f vob seek.vob
# H.264 and MPEG-4 Part 2 video, told by the program stream map.
# (Noise makes enough H.264 video packets for the prescan; ffmpeg gives
# H.264 the stream id 0xE2.)
ff -f lavfi -i "$(video 96x64 1),noise=alls=20:allf=t" -f lavfi -i "$(tone 1)" -pix_fmt yuv420p -c:v libx264 \
  -preset veryfast -b:v 300k -c:a mp2 -b:a 64k -f vob h264.tmp
$w psm h264.tmp h264.vob 1b:e2 03:c0
ff -f lavfi -i "$(video 96x64 1)" -f lavfi -i "$(tone 1)" -c:v mpeg4 -b:v 200k -c:a mp2 -b:a 64k -f vob m4v.tmp
$w psm m4v.tmp m4v.vob 10:e0 03:c0
# ADTS payloads (stream type 0x0F) beside MPEG-2 video without B pictures.
ff -f lavfi -i "$(video 96x64 1)" -c:v mpeg2video -b:v 200k -bf 0 -f mpeg2video aac.m2v
ff -f lavfi -i "$(tone 1)" -c:a aac -b:a 64k -f adts aac.aac
$w mux aac.vob aac.m2v aac.aac 02:e0 0f:c0
$w esref aac.vob.ref video=aac.m2v audio=aac.aac
rm -f h264.tmp m4v.tmp aac.m2v aac.aac

for f in mpeg1.mpg ac3.vob lpcm.vob seek.vob h264.vob m4v.vob; do $w ref "$f"; done

# Checks: pswrite's payloads are what ffmpeg copies out of each stream.
same() {  # file stream ffmpeg-format map
  $w payload "$1" "$2" mine.bin
  ff -i "$1" -map "$4" -c copy -f "$3" theirs.bin
  cmp -s mine.bin theirs.bin || { echo "$1: $2 payload differs from ffmpeg's"; exit 1; }
}
same mpeg1.mpg video mpeg1video 0:v
same mpeg1.mpg audio mp2 0:a
same ac3.vob video mpeg2video 0:v
same ac3.vob audio ac3 0:a
same seek.vob audio mp2 0:a
same h264.vob video h264 0:v
# LPCM: the payload less each packet's 7-byte header is ffmpeg's sample count.
$w payload lpcm.vob audio mine.bin
ff -i lpcm.vob -map 0:a -c:a pcm_s16be -f s16be theirs.bin
python3 - <<'PY'
import os
data = open("lpcm.vob", "rb").read()
packets = sum(1 for i in range(len(data) - 6) if data[i:i + 4] == b"\0\0\1\xbd")
assert os.path.getsize("mine.bin") - 7 * packets == os.path.getsize("theirs.bin"), "lpcm: sample bytes differ"
PY
rm -f mine.bin theirs.bin
