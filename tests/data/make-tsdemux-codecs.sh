#!/usr/bin/env bash
# Transport streams as ffmpeg writes them by default for other codec mixes,
# 1 s of 176x144 video with a 440 Hz tone:
#   mp2aac.ts   MPEG-2 video, MPEG audio (MP2) first, AAC second
#   mpeg1.ts    MPEG-1 video (stream type 2, told by its missing sequence
#               extension) with MPEG audio
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p tsdemux
cd tsdemux

ff() { ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact "$@"; }
bars="smptehdbars=size=176x144:rate=25:duration=1"
tone() { echo "sine=f=$1:r=48000:d=1"; }

ff -f lavfi -i "$bars" -f lavfi -i "$(tone 440)" -f lavfi -i "$(tone 660)" -map 0:v -map 1:a -map 2:a \
  -c:v mpeg2video -b:v 100k -c:a:0 mp2 -c:a:1 aac -f mpegts mp2aac.ts
ff -f lavfi -i "$bars" -f lavfi -i "$(tone 440)" -c:v mpeg1video -b:v 100k -c:a mp2 -f mpegts mpeg1.ts

# Each file has what it is made for.
codec() { ffprobe -v error -select_streams "$2" -show_entries stream=codec_name -of default=nw=1:nk=1 "$1" | head -1; }
[ "$(codec mp2aac.ts v:0)/$(codec mp2aac.ts a:0)/$(codec mp2aac.ts a:1)" = mpeg2video/mp2/aac ] ||
  { echo "mp2aac.ts: not MPEG-2 video, MP2, AAC" >&2; exit 1; }
[ "$(codec mpeg1.ts v:0)/$(codec mpeg1.ts a:0)" = mpeg1video/mp2 ] || { echo "mpeg1.ts: not MPEG-1 video with MP2" >&2; exit 1; }
ls -l mp2aac.ts mpeg1.ts
