#!/usr/bin/env bash
# Ogg Vorbis files for the Vorbis decoder, from sox signals (plucked notes
# for short blocks, a sweep, pink noise) encoded by oggenc, with oggdec's
# decode of each as the reference: <name>.ref.flac holds oggdec's 16-bit PCM
# losslessly (the tests read it with libFLAC, so CI needs no media tools).
#   q-1 q0 q4 q10  2 s stereo 44100 Hz at oggenc -q -1, 0, 4 and 10
#   mono22         2 s mono 22050 Hz, -q 2
#   r48            1 s stereo 48000 Hz, -q 3
#   comment20k     0.5 s mono, one comment of 20 KB (a comment header of
#                  more than 8192 bytes, longer than one Ogg page)
#   comments40     0.5 s mono, 40 comments
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p vorbis
cd vorbis
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

signal() {  # signal FILE RATE CHANNELS SECONDS
  local file=$1 rate=$2 channels=$3 seconds=$4 notes
  notes=$(awk -v s="$seconds" 'BEGIN { print int(s * 4) - 1 }')
  sox -R -D -n -r "$rate" -c "$channels" "$tmp/pluck.wav" synth 0.25 pluck A3 pluck E4 repeat "$notes"
  sox -R -D -n -r "$rate" -c "$channels" "$tmp/sweep.wav" synth "$seconds" sine 200-3000 sine 300-5000 vol 0.3
  sox -R -D -n -r "$rate" -c "$channels" "$tmp/noise.wav" synth "$seconds" pinknoise vol 0.01
  sox -R -D -m "$tmp/pluck.wav" "$tmp/sweep.wav" "$tmp/noise.wav" -b 16 "$tmp/$file" norm -1
}
enc() {  # enc NAME SOURCE oggenc-options...
  local name=$1 source=$2
  shift 2
  oggenc --quiet --serial 1 "$@" -o "$name.ogg" "$tmp/$source"
  oggdec --quiet -b 16 -e 0 -s 1 -R -o "$tmp/$name.raw" "$name.ogg"
  local channels rate
  channels=$(soxi -c "$tmp/$source")
  rate=$(soxi -r "$tmp/$source")
  flac --silent -f --force-raw-format --endian=little --sign=signed --bps=16 \
       --channels="$channels" --sample-rate="$rate" -8 -o "$name.ref.flac" "$tmp/$name.raw"
}

signal s44.wav 44100 2 2
signal m22.wav 22050 1 2
signal s48.wav 48000 2 1
signal m44.wav 44100 1 0.5
enc q-1 s44.wav -q -1
enc q0 s44.wav -q 0
enc q4 s44.wav -q 4
enc q10 s44.wav -q 10
enc mono22 m22.wav -q 2
enc r48 s48.wav -q 3
enc comment20k m44.wav -q 1 -c "DESCRIPTION=$(head -c 20480 /dev/zero | tr '\0' 'x')"
args=()
for i in $(seq 1 40); do args+=(-c "NOTE$i=comment number $i"); done
enc comments40 m44.wav -q 1 "${args[@]}"
