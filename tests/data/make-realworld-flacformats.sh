#!/usr/bin/env bash
# Files as users have them, FLAC whose format changes: each
# with its line in realworld/references.txt. flac writes the parts at its
# defaults; the lines name no rate or channels (the format changes) but the
# parts, as flac -d decodes each alone: parts=C:R:BYTES:CRC,... (channels,
# rate, bytes and CRC-32 of the part's 16-bit PCM, 24-bit samples as their
# top 16 bits, from its first sample). Needs sox, flac and python3.
# make-realworld.sh runs this at its end; run alone it makes only these
# files and replaces only their reference lines (with --references it only
# takes their references again; --list names them).
#
#   flac-changes.flac       frames of 0.5 s stereo at 44.1 kHz, 0.5 s mono at
#                           22.05 kHz, 0.5 s of six channels at 48 kHz and
#                           24 bits, then stereo again: one stream, each
#                           frame in its own format (STREAMINFO the first's)
#   flac-chained-mono.oga   Ogg FLAC, a stereo 44.1 kHz link and a mono
#                           22.05 kHz one joined by cat
#   flac-streaminfo5.flac   mono frames behind a STREAMINFO that names five
#                           channels
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh  # realworld_list
files="flac-changes.flac flac-chained-mono.oga flac-streaminfo5.flac"
realworld_list "${1:-}" "$files"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tone() {  # tone FILE RATE BITS CHANNELS SECONDS: a sine on each channel
  local file=$1 rate=$2 bits=$3 channels=$4 seconds=$5 sines=()
  for c in $(seq 1 "$channels"); do sines+=(sine $((330 + 110 * c))); done
  sox -D -n -r "$rate" -b "$bits" -c "$channels" "$tmp/$file.wav" synth "$seconds" "${sines[@]}" vol 0.5
  flac --silent -f -o "$tmp/$file.flac" "$tmp/$file.wav"
  flac --silent -f --ogg -o "$tmp/$file.oga" "$tmp/$file.wav"
}
tone a 44100 16 2 0.5
tone b 22050 16 1 0.5
tone c 48000 24 6 0.5
tone d 44100 16 2 0.4
tone m 44100 16 1 2
if [ "${1:-}" != --references ]; then
  python3 ../flacjoin.py flac-changes.flac "$tmp"/{a,b,c,d}.flac
  cat "$tmp/a.oga" "$tmp/b.oga" > flac-chained-mono.oga
  python3 ../flacjoin.py flac-streaminfo5.flac "$tmp/m.flac" --channels=5
fi

part() {  # part NAME: the part's field
  flac --silent -d -f -c "$tmp/$1.flac" > "$tmp/part.wav"
  python3 - "$tmp/part.wav" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], "rb").read()
at = 12
while at + 8 <= len(d):
    cid, n = d[at:at + 4], struct.unpack("<I", d[at + 4:at + 8])[0]
    if cid == b"fmt ": channels, rate, _, _, width = struct.unpack("<HIIHH", d[at + 10:at + 24])
    if cid == b"data": raw = d[at + 8:at + 8 + n]
    at += 8 + n + (n & 1)
width //= 8
out = b"".join(raw[i + width - 2:i + width] for i in range(0, len(raw), width))
print("%d:%d:%d:%08X" % (channels, rate, len(out), zlib.crc32(out)))
PY
}
parts() { local out=() p; for p in "$@"; do out+=("$(part "$p")"); done; (IFS=,; echo "parts=${out[*]}"); }
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
echo "flac-changes.flac pictures=0 $(parts a b c d)" >> references.txt
echo "flac-chained-mono.oga pictures=0 $(parts a b)" >> references.txt
echo "flac-streaminfo5.flac pictures=0 $(parts m)" >> references.txt
