#!/usr/bin/env bash
# FLAC and Ogg FLAC files for the lossless decoder filter, from 2 s sox
# tones encoded by flac (and one by ffmpeg), and an Ogg Vorbis file from
# oggenc, the kind the filter refuses. refs.txt holds, per file, the CRC-32
# from byte 96 (the in-band marker covers the first 96) and the length of
# the PCM the filter must deliver, made from flac -d's output:
# "s16" as 16-bit PCM (24-bit samples give their top 16 bits, 8-bit ones
# are widened), "u8" as 8-bit unsigned PCM (flac -d's own bytes).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p lossless
cd lossless
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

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

: > refs.txt
for f in s16.flac mono.flac u8.flac s24.flac r48.flac ogg.oga six.flac ffmpeg.flac meta.flac pages.oga; do
  ogg=(); if [ "${f##*.}" = oga ]; then ogg=(--ogg); fi
  flac --silent -d -f -c "${ogg[@]}" --force-raw-format --endian=little --sign=signed "$f" > "$tmp/out.raw"
  bits=$(flac --silent -d -f -c "${ogg[@]}" "$f" | python3 -c 'import sys; h = sys.stdin.buffer.read(); print(int.from_bytes(h[34:36], "little"))')
  python3 - "$f" "$tmp/out.raw" "$bits" >> refs.txt <<'PY'
import sys, zlib
name, path, bits = sys.argv[1], sys.argv[2], int(sys.argv[3])
raw = open(path, "rb").read()
if bits == 8:
    u8 = bytes((b + 128) & 0xFF for b in raw)
    print(name, "u8", "%08x" % zlib.crc32(u8[96:]), len(u8))
    out = b"".join(b"\0" + bytes([b]) for b in raw)  # the signed byte as the high one
elif bits == 24:
    out = b"".join(raw[i + 1:i + 3] for i in range(0, len(raw), 3))  # the top 16 bits
else:
    out = raw
print(name, "s16", "%08x" % zlib.crc32(out[96:]), len(out))
PY
done
cat refs.txt
