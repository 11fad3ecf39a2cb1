#!/usr/bin/env bash
# The clip the README's watch line plays: 8 s of MPEG-4 ASP video (a moving
# test pattern with a counter) and MP3 sound (a tone that beeps each second)
# in Matroska, long enough to watch and short enough to end within the
# line's 10 s time-out. Made with ffmpeg and mkvmerge (mkvtoolnix).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p watch
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=size=176x144:rate=25:duration=8 \
  -f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=44100:duration=8 \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
  -c:v mpeg4 -g 25 -q:v 10 -c:a libmp3lame -b:a 48k -ac 1 "$tmp/clip.mkv"
mkvmerge --quiet --deterministic 32 --no-date --disable-track-statistics-tags -o watch/clip.mkv "$tmp/clip.mkv"
