#!/usr/bin/env bash
# Native FLAC streams that start at a frame, as a receiver that joins a
# multicast late or a cut file has them: flac-made files with "fLaC", the
# metadata and their first frames cut off (flaccut.py), one behind bytes
# that are not FLAC. frames.txt holds the CRC-32 and length of the 16-bit
# PCM the lossless filter must deliver (the top 16 bits of wider samples),
# from ffmpeg's decoding of the cut file (flac -d's where ffmpeg cannot),
# checked here against flac -d's of the whole file from the cut's first
# sample.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p lossless
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# cut FILE RATE BITS CHANNELS FIRST FLACOPTS SOXEFFECTS [JUNK] [CUTOPTS]
cut() {
  local file=$1 rate=$2 bits=$3 channels=$4 first=$5 opts=$6 effects=$7 junk=${8:-} cutopts=${9:-}
  sox -D -n -r "$rate" -b "$bits" -c "$channels" "$tmp/in.wav" $effects
  flac --silent -f $opts -o "$tmp/in.flac" "$tmp/in.wav"
  local sample
  sample=$(python3 flaccut.py $cutopts "$tmp/in.flac" "lossless/$file" "$first" $junk)
  flac --silent -d -f --force-raw-format --endian=little --sign=signed -o "$tmp/whole.raw" "$tmp/in.flac"
  if [ -z "$cutopts" ]; then
    ffmpeg -v error -y -i "lossless/$file" -f "s${bits/24/32}le" "$tmp/cut.raw"
  else  # ffmpeg reads frame headers of 31-bit numbers only: flac -d (16 bits here)
    flac --silent -d -f --force-raw-format --endian=little --sign=signed -o "$tmp/cut.raw" "lossless/$file" 2> /dev/null
  fi
  python3 - "$file" "$tmp/whole.raw" "$tmp/cut.raw" "$sample" "$bits" "$channels" >> lossless/frames.txt <<'PY'
import sys, zlib
name, whole, cut, sample, bits, channels = sys.argv[1], open(sys.argv[2], "rb").read(), open(sys.argv[3], "rb").read(), *map(int, sys.argv[4:])
width = bits // 8
if bits == 24:  # ffmpeg's 32-bit words: the 24-bit sample in the top bytes
    cut = b"".join(cut[i + 1:i + 4] for i in range(0, len(cut), 4))
assert cut == whole[sample * channels * width:], name + ": ffmpeg's decoding is not flac -d's from the cut"
top = b"".join(cut[i + width - 2:i + width] for i in range(0, len(cut), width))
print(name, "s16", "%08x" % zlib.crc32(top), len(top))
PY
}

: > lossless/frames.txt
# 44.1 kHz stereo in flac's default frames of 4096 samples, from the fourth.
cut frames.flac 44100 16 2 3 "" "synth 2 sine 440 sine 550 vol 0.5"
# The same behind bytes that are not FLAC: text, and a sync code whose
# header's CRC-8 is wrong.
printf 'a stream joined late \xff\xf8\xc9\x08\x00\x00 %.0s' $(seq 40) > "$tmp/junk"
cut frames-junk.flac 44100 16 2 3 "" "synth 2 sine 440 sine 550 vol 0.5" "$tmp/junk"
# Frame numbers of three coded bytes (2048 and above): 8 kHz mono frames of
# 256 samples, 70 s of silence before a second of tone.
cut frames-high.flac 8000 16 1 2100 "--lax -b 256" "synth 1.5 sine 440 vol 0.5 pad 68.5 0"
# Rate and block size from the header's end (11025 Hz in 16 bits, 1000
# samples in 16 bits), 24-bit mono.
cut frames-odd.flac 11025 24 1 5 "--lax -b 1000" "synth 1 sine 440 vol 0.5"
# The variable blocking strategy: frames numbered by their first sample,
# here past 2^34 (seven coded bytes), as a stream running for days has them.
cut frames-variable.flac 44100 16 2 3 "" "synth 2 sine 440 sine 550 vol 0.5" "" --variable=17179869184
cat lossless/frames.txt
