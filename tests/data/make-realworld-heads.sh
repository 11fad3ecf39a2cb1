#!/usr/bin/env bash
# The lossless files of realworld/ (PCM WAV and AIFF, FLAC, APE) decode
# bit-exact from their first sample: heads.txt holds, per file, the CRC-32
# of its first second as ffmpeg decodes it to 16-bit PCM (references.txt's
# crc covers the rest).
# Needs ffmpeg and python3; --list names heads.txt (make-realworld.sh
# leaves it alone), --references makes it again as running alone does.
set -euo pipefail
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh  # realworld_list, ff
realworld_list "${1:-}" "heads.txt"
files="flac.flac flac.oga flac-chained.oga sox.wav sox-8k.wav ffmpeg-rf64.wav ffmpeg-bext.wav ffmpeg-peak.wav
  wav-ixml.wav wav-id3.wav sox.aiff ffmpeg-sowt.aifc jmac-extrahigh.ape jmac-insane.ape jmac-24.ape jmac-id3.ape"
: > heads.txt
for f in $files; do
  ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
  set -- $(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f" | tr , ' ')
  echo "$f head=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[:int(sys.argv[2])]))' \
    pcm.tmp $(($1 * $2 * 2)))" >> heads.txt
  rm pcm.tmp
done
