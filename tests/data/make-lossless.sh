#!/usr/bin/env bash
# FLAC and Ogg FLAC files for the lossless decoder filter, from 2 s sox
# tones encoded by flac (and one by ffmpeg), and an Ogg Vorbis file from
# oggenc, the kind the filter refuses. refs.txt holds, per file, the CRC-32
# and the length of the PCM the filter must deliver, from its first byte,
# made from flac -d's output: "s16" as 16-bit PCM (the top 16 bits of flac
# -d's sample word: 24-bit samples and 20- and 23-bit ones in their 24-bit
# word give those, 4-, 12- and 15-bit ones are as flac -d writes them, 8-bit
# ones are widened), "u8" as 8-bit unsigned PCM (flac -d's own bytes).
# With --references only refs.txt is made again, from the files as they are.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p lossless
cd lossless
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "${1:-}" != --references ]; then

tone() {  # tone FILE RATE BITS CHANNELS: sines of 440 Hz and up, one per channel
  local file=$1 rate=$2 bits=$3 channels=$4 sines=()
  for c in $(seq 1 "$channels"); do sines+=(sine $((330 + 110 * c))); done
  sox -D -n -r "$rate" -b "$bits" -c "$channels" "$tmp/$file" synth 2 "${sines[@]}" vol 0.5
}
enc() { flac --silent -f "$@"; }

tone s16.wav 44100 16 2
tone mono.wav 44100 16 1
tone u8.wav 44100 8 1
tone s24.wav 44100 24 1
tone r48.wav 48000 16 1
tone six.wav 22050 16 6
enc -o s16.flac "$tmp/s16.wav"
enc -o mono.flac "$tmp/mono.wav"
enc -o u8.flac "$tmp/u8.wav"
enc -o s24.flac "$tmp/s24.wav"
enc -o r48.flac "$tmp/r48.wav"
enc --ogg -o ogg.oga "$tmp/s16.wav"
# Frames of 8192 six-channel samples: each decodes to 98304 bytes, more
# than an output buffer of 65536.
enc --lax -b 8192 -o six.flac "$tmp/six.wav"
# As flac writes files of more than 20 minutes: 64 KB of PADDING and a
# seek table of 300 points ahead of the audio.
tone meta.wav 44100 16 2
enc -P 65536 -S 300x -o meta.flac "$tmp/meta.wav"
# Noise gives Ogg pages of about 31 KB (flac --ogg's default paging).
sox -R -D -n -r 44100 -b 16 -c 2 "$tmp/noise.wav" synth 0.5 whitenoise vol 0.5
enc --ogg -o pages.oga "$tmp/noise.wav"
ffmpeg -v error -y -flags +bitexact -fflags +bitexact -i "$tmp/mono.wav" -c:a flac ffmpeg.flac
oggenc --quiet -o vorbis.ogg "$tmp/mono.wav"
# Widths other than 8, 16 and 24: flac takes the valid bits of a
# WAVE_FORMAT_EXTENSIBLE input (12 and 20 are in FLAC's subset, 15 is not).
tone w16.wav 44100 16 2
tone w24.wav 44100 24 2
python3 ../validbits.py "$tmp/w16.wav" "$tmp/w12.wav" 12
python3 ../validbits.py "$tmp/w24.wav" "$tmp/w20.wav" 20
python3 ../validbits.py "$tmp/w16.wav" "$tmp/w15.wav" 15
enc -o w12.flac "$tmp/w12.wav"
enc -o w20.flac "$tmp/w20.wav"
enc --lax -o w15.flac "$tmp/w15.wav"
# The ends of the range, in mono: 4 bits (the least FLAC allows) and 23.
tone m16.wav 44100 16 1
tone m24.wav 44100 24 1
python3 ../validbits.py "$tmp/m16.wav" "$tmp/w4.wav" 4
python3 ../validbits.py "$tmp/m24.wav" "$tmp/w23.wav" 23
enc --lax -o w4.flac "$tmp/w4.wav"
enc --lax -o w23.flac "$tmp/w23.wav"
fi

: > refs.txt
for f in s16.flac mono.flac u8.flac s24.flac r48.flac ogg.oga six.flac ffmpeg.flac meta.flac pages.oga \
  w12.flac w20.flac w15.flac w4.flac w23.flac; do
  ogg=(); if [ "${f##*.}" = oga ]; then ogg=(--ogg); fi
  flac --silent -d -f -c "${ogg[@]}" "$f" > "$tmp/out.wav"
  python3 - "$f" "$tmp/out.wav" >> refs.txt <<'PY'
import struct, sys, zlib
name, path = sys.argv[1], sys.argv[2]
d = open(path, "rb").read()
at, width, raw = 12, 0, b""
while at + 8 <= len(d):
    cid, n = d[at:at + 4], struct.unpack("<I", d[at + 4:at + 8])[0]
    if cid == b"fmt ": width = struct.unpack("<H", d[at + 22:at + 24])[0] // 8
    if cid == b"data": raw = d[at + 8:at + 8 + n]
    at += 8 + n + (n & 1)
if width == 1:
    print(name, "u8", "%08x" % zlib.crc32(raw), len(raw))
    out = b"".join(b"\0" + bytes([(b + 128) & 0xFF]) for b in raw)  # the signed byte as the high one
else:
    out = b"".join(raw[i + width - 2:i + width] for i in range(0, len(raw), width))  # the top 16 bits
print(name, "s16", "%08x" % zlib.crc32(out), len(out))
PY
done
cat refs.txt
