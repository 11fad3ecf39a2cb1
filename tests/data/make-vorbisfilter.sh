#!/usr/bin/env bash
# The Vorbis decoder filter's reference for the Matroska fixture: ffmpeg's
# decode of h264_vorbis.mkv's Vorbis track (made by make-mkvdemux.sh, which
# make.sh runs first) as 16-bit PCM, kept losslessly in FLAC so that CI
# needs no media tools.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p vorbisfilter
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -nostdin -i mkvdemux/h264_vorbis.mkv -map 0:a -c:a pcm_s16le -f s16le "$tmp/mkv.raw"
flac --silent -f --force-raw-format --endian=little --sign=signed --bps=16 --channels=2 --sample-rate=44100 \
     -8 -o vorbisfilter/h264_vorbis.ref.flac "$tmp/mkv.raw"

# A louder Matroska Vorbis track (the fixture above is a quiet tone): 2 s of
# stereo notes and a sweep, libvorbis -q 4, and ffmpeg's decode of it.
sox -D -n -r 44100 -c 2 "$tmp/pluck.wav" synth 0.25 pluck A3 pluck E4 repeat 7
sox -D -n -r 44100 -c 2 "$tmp/sweep.wav" synth 2 sine 200-3000 sine 300-5000 vol 0.3
sox -D -m "$tmp/pluck.wav" "$tmp/sweep.wav" -b 16 "$tmp/loud.wav"
ffmpeg -v error -nostdin -y -i "$tmp/loud.wav" -c:a libvorbis -q:a 4 -fflags +bitexact -flags:a +bitexact \
       vorbisfilter/loud.mkv
ffmpeg -v error -nostdin -i vorbisfilter/loud.mkv -map 0:a -c:a pcm_s16le -f s16le "$tmp/loud.raw"
flac --silent -f --force-raw-format --endian=little --sign=signed --bps=16 --channels=2 --sample-rate=44100 \
     -8 -o vorbisfilter/loud.ref.flac "$tmp/loud.raw"
