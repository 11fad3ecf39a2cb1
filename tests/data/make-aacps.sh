#!/usr/bin/env bash
# Parametric-stereo streams: aacsbr.py writes SBR payloads with PS data
# (aacps.py, measured from a stereo source) into ffmpeg's LC encoding of the
# source's mono mix at half the rate. ffmpeg's decoding is the reference
# (CASE.pcm, 16-bit stereo, without the first frame, which the kit's
# decoder does not put out); a stream on which ffmpeg warns fails the script,
# and so does a set of cases that leaves a PS codebook unwritten. aacsbr.py
# needs numpy (python3-numpy).
#
# explicit: ps20.aac remuxed into Matroska (ps20-explicit.mkv) with the
# AudioSpecificConfig eb8a0800 in its CodecPrivate: object type 29 (SBR and
# PS signalled explicitly), a 22050 Hz mono core, SBR to 44100 Hz, then LC,
# as MP4 files carry it and mkvmerge keeps it. ffmpeg decodes it as ps20.pcm
# (the script checks). Needs mkvmerge (mkvtoolnix).
#
#   tests/data/make-aacps.sh [case ...]      (default: every case)
set -euo pipefail
# numpy is Debian's python3-numpy: Debian's python3 when the first on PATH lacks it.
py=python3; $py -c 'import numpy' 2> /dev/null || py=/usr/bin/python3
cd "$(dirname "$0")/aac"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/books"

# Tones placed apart and at different levels in the two channels, a sweep in
# one, a shared tone with a phase offset, and noise of its own in each.
left="0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(500+3000*t)*t)+0.06*sin(2*PI*5100*t)+0.03*sin(2*PI*9200*t)+0.04*(random(0)-0.5)"
right="0.1*sin(2*PI*440*t+1)+0.15*sin(2*PI*660*t)+0.06*sin(2*PI*6100*t+0.5)+0.02*sin(2*PI*11100*t)+0.04*(random(1)-0.5)"

cases=${*:-ps20 ps10 psipd ps34 ps34map ps24 explicit}
for c in $cases; do
  if [ $c = explicit ]; then
    mkvmerge -q --no-date -o "$tmp/plain.mkv" ps20.aac
    python3 ../mkvconfig.py "$tmp/plain.mkv" ps20-explicit.mkv eb8a0800 > /dev/null
    ffmpeg -v warning -i ps20-explicit.mkv -f s16le -y "$tmp/ff.s16"
    tail -c +8193 "$tmp/ff.s16" | cmp -s - ps20.pcm || { echo "ps20-explicit.mkv: ffmpeg's decoding differs from ps20.pcm" >&2; exit 1; }
    continue
  fi
  rate=44100
  case $c in ps24) rate=48000 ;; esac
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$left|$right:s=$rate:d=0.6" -f s16le "$tmp/src.s16"
  ffmpeg -v error -y -f s16le -ar $rate -ac 2 -i "$tmp/src.s16" -af "pan=mono|c0=0.5*c0+0.5*c1" -ar $((rate / 2)) \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a 48k "$tmp/core.aac"
  "$py" ../aacsbr.py $c "$tmp/core.aac" "$tmp/src.s16" $c.aac 2>> "$tmp/books"
  warnings=$(ffmpeg -v warning -i $c.aac -f s16le -y "$tmp/ff.s16" 2>&1 | grep -v "Estimating duration" || true)
  [ -z "$warnings" ] || { echo "$c: ffmpeg warns: $warnings" >&2; exit 1; }
  # ffmpeg keeps the first frame; the kit drops it.
  tail -c +8193 "$tmp/ff.s16" > $c.pcm
done
# Every PS codebook is written by some case.
used=$(tr ' ' '\n' < "$tmp/books" | { grep -E '^huff_(iid|icc|ipd|opd)' || true; } | sort -u | wc -l)
[ $# -gt 0 ] || [ "$used" -eq 10 ] || { echo "only $used of the 10 PS codebooks written" >&2; exit 1; }
