#!/usr/bin/env bash
# MPEG audio clips for the MP3 decoder filter, each with its reference PCM
# from mpg123 --no-gapless (ffmpeg's mp1 decoder for layer I), kept as FLAC
# (<clip>.ref.flac, 16-bit little-endian interleaved once decoded).
# Sources: 1.2 s of two sines near -6 dBFS (440 Hz left, 1 kHz right); for
# the variable-bit-rate clip a sweep whose bit rate keeps changing.
# Needs lame, ffmpeg, sox, mpg123, flac and python3.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
out=mp3
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -D -n -r 44100 -c 2 -b 16 "$tmp/src.wav" synth 1.2 sine 440 sine 1000 vol 0.5
sox -D -n -r 44100 -c 2 -b 16 "$tmp/sweep.wav" synth 1.5 sine 100-12000 sine 3000-200 vol 0.5

lame --quiet -b 128 "$tmp/src.wav" "$out/cbr128.mp3"
lame --quiet -V 2 "$tmp/sweep.wav" "$out/vbr.mp3"
lame --quiet -b 128 -p "$tmp/src.wav" "$out/crc.mp3"
lame --quiet --resample 22.05 "$tmp/src.wav" "$out/lsf22.mp3"
lame --quiet --resample 11.025 "$tmp/src.wav" "$out/mpeg25.mp3"
# An ID3v2 tag of about 9 KB: larger than one 8192-byte input sample.
lame --quiet -b 128 --add-id3v2 --tt "tagged" --pad-id3v2-size 9000 "$tmp/src.wav" "$out/id3.mp3"
for rate in 48000 44100 32000 22050; do
  ffmpeg -loglevel error -y -i "$tmp/src.wav" -ar $rate -c:a mp2 -b:a 128k "$out/mp2_$rate.mp2"
done
python3 ../acodec/mp3/layer1_write.py "$out/layer1.mp1" 110
# The CBR clip in a RIFF WAVE file (wFormatTag 0x55), as ffmpeg writes it;
# its reference is cbr128.mp3's.
ffmpeg -loglevel error -y -i "$out/cbr128.mp3" -c:a copy -fflags +bitexact -f wav "$out/riff.wav"

for f in "$out"/*.mp3 "$out"/*.mp2; do
  mpg123 -q --no-gapless -s "$f" > "$tmp/ref.raw"
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$f")
  flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate="$rate" \
    -8 -o "$f.ref.flac" "$tmp/ref.raw"
done
ffmpeg -loglevel error -y -c:a mp1 -i "$out/layer1.mp1" -f s16le "$tmp/ref.raw"
flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 \
  -8 -o "$out/layer1.mp1.ref.flac" "$tmp/ref.raw"
