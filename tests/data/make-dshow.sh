#!/usr/bin/env bash
# Fixtures of the filter-graph stand-in: a short stereo WAV (two tones,
# 16-bit, 44.1 kHz, 0.5 s) and a file that no parser takes.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p dshow
cd dshow
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100:duration=0.5" \
  -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo[a]" -map "[a]" \
  -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact -map_metadata -1 stereo.wav
printf 'This is not a media file.\n' > notmedia.txt
