#!/usr/bin/env bash
# Native FLAC whose rate changes at a frame, as streams joined end to end
# have it: 2 s of stereo at 44.1 kHz, then 2 s at 22.05 kHz, in frames of
# 4096 samples, behind the first part's STREAMINFO (flacjoin.py). In
# rates-joined.flac the second part numbers its frames from 0 again (two
# streams put one after the other); in rates-renumbered.flac they are
# numbered on from the first part's, as one encoder's stream.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p lossless
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ffmpeg -v error -y -f lavfi -i "sine=f=440:d=2:r=44100" -ac 2 -c:a pcm_s16le "$tmp/a.wav"
ffmpeg -v error -y -f lavfi -i "sine=f=660:d=2:r=22050" -ac 2 -c:a pcm_s16le "$tmp/b.wav"
flac --silent -f -o "$tmp/a.flac" "$tmp/a.wav"
flac --silent -f -o "$tmp/b.flac" "$tmp/b.wav"
python3 flacjoin.py lossless/rates-joined.flac "$tmp/a.flac" "$tmp/b.flac"
python3 flacjoin.py lossless/rates-renumbered.flac "$tmp/a.flac" "$tmp/b.flac" --renumber
