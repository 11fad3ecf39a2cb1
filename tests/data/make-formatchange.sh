#!/usr/bin/env bash
# Streams whose format changes on the way, for the playback tests on sound
# devices (tests/graph/seekstop_test.cpp), from ffmpeg, flac and cat:
#   formatchange/down.oga  chained Ogg FLAC: 0.5 s of 44.1 kHz stereo, then a
#                          link of 0.5 s of 22.05 kHz mono
#   formatchange/up.oga    the same two links the other way round
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p formatchange
cd formatchange
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=44100" -t 0.5 -c:a pcm_s16le -bitexact "$tmp/a.wav"
ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*550*t):s=22050" -t 0.5 -c:a pcm_s16le -bitexact "$tmp/b.wav"
flac -s --ogg --serial-number=1 -o "$tmp/a.oga" "$tmp/a.wav"
flac -s --ogg --serial-number=2 -o "$tmp/b.oga" "$tmp/b.wav"
cat "$tmp/a.oga" "$tmp/b.oga" > down.oga
cat "$tmp/b.oga" "$tmp/a.oga" > up.oga
