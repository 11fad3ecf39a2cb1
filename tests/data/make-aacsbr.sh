#!/usr/bin/env bash
# Spectral band replication streams: aacsbr.py writes SBR payloads, measured
# from a full-band source, into ffmpeg's LC encoding of that source at half
# the rate (22050 or 24000 Hz). ffmpeg's decoding is the reference
# (sbr-CASE.pcm, 16-bit, one channel for a mono stream, without the first
# frame, which the kit's decoder does not put out); a stream on which ffmpeg
# warns fails the script. In the shortprev case (a transient at a frame's
# end) faad leaves the next frame's first envelope, which gets no noise, with
# the noise counted in the limiter's gain boost; ffmpeg leaves it out, as the
# output of a conformance package's reference decoder shows (faad and ffmpeg
# differ there by 37 dB). aacsbr.py needs numpy (python3-numpy).
#
# filter/sbr.ts: 2 s of the coupled case beside an MPEG-2 video in a
# transport stream (ffmpeg -c:a copy), with the ADTS stream muxed into it
# (filter/sbr.aac) for the library's side of the comparison.
#
#   tests/data/make-aacsbr.sh [case ...]      (default: every case and the TS)
set -euo pipefail
# numpy is Debian's python3-numpy: Debian's python3 when the first on PATH lacks it.
py=python3; $py -c 'import numpy' 2> /dev/null || py=/usr/bin/python3
cd "$(dirname "$0")/aac"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: > "$tmp/books"

# Tones, a sweep, a line in the high band, noise and noise bursts every
# 0.2 s (transients); the stereo source differs between its channels.
mono="0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(3000+1500*t)*t)+0.04*sin(2*PI*9200*t)+0.03*(random(0)-0.5)+0.25*(random(1)-0.5)*lt(mod(t\,0.2)\,0.015)"
left="0.2*sin(2*PI*440*t)+0.05*sin(2*PI*7300*t)+0.04*(random(0)-0.5)+0.2*(random(2)-0.5)*lt(mod(t\,0.2)\,0.015)"
right="0.15*sin(2*PI*660*t)+0.03*sin(2*PI*11100*t)+0.015*(random(1)-0.5)+0.2*(random(3)-0.5)*lt(mod(t+0.1\,0.2)\,0.015)"

cases=${*:-fixfix1 fixfix2 fixfix4 fixvar shortprev varfix varvar deltas invf sines crc late change linear mono24 pair coupled coupled0 ts}
for c in $cases; do
  rate=44100 src=$mono channels=1
  case $c in mono24|coupled0) rate=48000 ;; esac
  case $c in pair|coupled|coupled0|ts) src="$left|$right" channels=2 ;; esac
  seconds=0.6
  [ $c != ts ] || seconds=2
  ffmpeg -v error -y -f lavfi -i "aevalsrc=$src:s=$rate:d=$seconds" -f s16le "$tmp/src.s16"
  ffmpeg -v error -y -f s16le -ar $rate -ac $channels -i "$tmp/src.s16" -ar $((rate / 2)) \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a $((48 * channels))k "$tmp/core.aac"
  if [ $c = ts ]; then
    "$py" ../aacsbr.py coupled "$tmp/core.aac" "$tmp/src.s16" filter/sbr.aac 2> /dev/null
    ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact -f lavfi -i "smptehdbars=size=176x144:rate=25:duration=2" \
      -i filter/sbr.aac -map 0:v -map 1:a -c:v mpeg2video -b:v 50k -c:a copy -f mpegts filter/sbr.ts
    continue
  fi
  "$py" ../aacsbr.py $c "$tmp/core.aac" "$tmp/src.s16" sbr-$c.aac 2>> "$tmp/books"
  warnings=$(ffmpeg -v warning -i sbr-$c.aac -f s16le -y "$tmp/ff.s16" 2>&1 | grep -v "Estimating duration" || true)
  [ -z "$warnings" ] || { echo "sbr-$c: ffmpeg warns: $warnings" >&2; exit 1; }
  python3 - "$tmp/ff.s16" sbr-$c.pcm $channels <<'PY'
import array, sys
pcm = array.array('h'); pcm.frombytes(open(sys.argv[1], 'rb').read())
channels = int(sys.argv[3])
# ffmpeg puts a mono SBR stream out as two equal channels.
assert pcm[0::2] == pcm[1::2] or channels == 2, sys.argv[2]
if channels == 1:
    pcm = pcm[0::2]
# ffmpeg keeps the first frame; the kit drops it.
first = 2048 * channels
open(sys.argv[2], 'wb').write(pcm[first:].tobytes())
PY
done
# Every SBR codebook is written by some case.
used=$(tr " " "\n" < "$tmp/books" | { grep huffman || true; } | sort -u | wc -l)
[ $# -gt 0 ] || [ "$used" -eq 10 ] || { echo "only $used of the 10 SBR codebooks written" >&2; exit 1; }
