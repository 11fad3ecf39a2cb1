#!/usr/bin/env bash
# Files that once lost or invented sound, each the shape a user meets (tests/sondrel/whole_test.cpp plays them
# through graphrun). Needs ffmpeg and python3.
#
#   two.mp3                two MP3 frames and nothing else (no Xing frame): too few for the MPEG audio scan's run
#   two.aac                two ADTS AAC frames and nothing else
#   aiff-ssnd-beyond.aiff  an AIFF whose SSND chunk declares 100,000 bytes and an offset of the file's length plus
#                          20: its samples would start past the file's end
#   aiff-ssnd-ffffffff.aiff  the same with the size 0xFFFFFFFF
#   aiff-ssnd-long.aiff    SSND's size 100,000, its offset 0: the samples run on past the file's end
#   wav-data-long.wav      a WAV cut short: its data chunk's size is 100,000 bytes beyond the file's end
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p whole
cd whole
rm -f ./*
ff() { ffmpeg -nostdin -v error -y "$@"; }

ff -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a libmp3lame -write_xing 0 -frames:a 2 two.mp3
ff -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a aac -frames:a 2 two.aac
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.1 -c:a pcm_s16be plain.aiff
ff -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.1 -c:a pcm_s16le plain.wav

PYTHONPATH=.. python3 - <<'PY'
import struct

from riffchunks import chunk, patched

aiff = open("plain.aiff", "rb").read()
wav = open("plain.wav", "rb").read()

ssnd = chunk(aiff, b"SSND")
beyond = len(aiff) - ssnd + 20
open("aiff-ssnd-beyond.aiff", "wb").write(patched(aiff, ssnd - 4, struct.pack(">II", 100000, beyond)))
open("aiff-ssnd-ffffffff.aiff", "wb").write(patched(aiff, ssnd - 4, struct.pack(">II", 0xFFFFFFFF, beyond)))
open("aiff-ssnd-long.aiff", "wb").write(patched(aiff, ssnd - 4, struct.pack(">I", 100000)))
data = chunk(wav, b"data")
size = struct.unpack("<I", wav[data - 4:data])[0]
open("wav-data-long.wav", "wb").write(patched(wav, data - 4, struct.pack("<I", size + 100000)))
PY
rm plain.aiff plain.wav
ls -l
