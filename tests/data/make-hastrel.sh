#!/usr/bin/env bash
# The Vorbis decoder filter's reference for the Matroska fixture: ffmpeg's
# decode of h264_vorbis.mkv's Vorbis track (made by make-mkvdemux.sh) as
# 16-bit PCM, kept losslessly in FLAC so that CI needs no media tools.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p hastrel
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -nostdin -i mkvdemux/h264_vorbis.mkv -map 0:a -c:a pcm_s16le -f s16le "$tmp/mkv.raw"
flac --silent -f --force-raw-format --endian=little --sign=signed --bps=16 --channels=2 --sample-rate=44100 \
     -8 -o hastrel/h264_vorbis.ref.flac "$tmp/mkv.raw"
