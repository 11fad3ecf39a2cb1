#!/usr/bin/env bash
# A Matroska file with two audio tracks, as ffmpeg's muxer writes them: 1 s
# of 440 Hz in mono MPEG audio, then 1 s of 660 Hz in stereo AAC (each track
# needs a decoder of its own).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p mkvdemux
cd mkvdemux
ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact -f lavfi -i "sine=f=440:r=48000:d=1" \
  -f lavfi -i "sine=f=660:r=48000:d=1" -map 0:a -map 1:a -c:a:0 mp2 -b:a:0 64k -c:a:1 aac -ac:a:1 2 -b:a:1 64k -f matroska twoaudio.mka
[ "$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of default=nw=1:nk=1 twoaudio.mka | tr '\n' ' ')" = "mp2 aac " ] ||
  { echo "twoaudio.mka: not MPEG audio and AAC" >&2; exit 1; }
ls -l twoaudio.mka
