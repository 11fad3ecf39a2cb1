#!/usr/bin/env bash
# The AAC decoder (tests/acodec/aac/aacdec: aac_frame_decode frame after frame,
# the stream fed in 64 KB pieces, the PCM dropped) over a 300 s 128 kbit/s stereo ADTS stream, beside faad and
# ffmpeg's fixed-point AAC decoder on one thread, each writing nowhere.
# Prints the best wall time of several runs, the cost per second of audio and
# the peak resident memory.
#
#   bench/bench_aac.sh [build folder]     (default: build; run on demand)
#
# The stream is made by ffmpeg into <build>/bench/ on the first run; faad and
# ffmpeg are Debian packages (apt-get install faad ffmpeg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target aacdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
stream=$dir/bench_aac.aac
if [ ! -s "$stream" ]; then
  # Tones, a sweep and noise bursts: long windows, short windows, M/S and
  # intensity stereo, as in music.
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)+0.2*(random(0)-0.5)*lt(mod(t\,0.5)\,0.05)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.2*(random(1)-0.5)*lt(mod(t+0.2\,0.5)\,0.05):s=44100:d=$seconds" \
    -c:a aac -b:a 128k "$stream"
fi
cd "$dir"

source "$root/bench/best_of.sh"

# One line per decoder: best wall time, cost per second of audio, peak memory.
report() {
  local name=$1
  shift
  local t kb
  read -r t kb < <(best "$name" "$@")
  awk -v n="$name" -v t="$t" -v kb="$kb" -v s="$seconds" \
    'BEGIN { printf "%-8s %8.3f s  %7.3f ms per second of audio  %7d KB peak\n", n, t, t * 1000 / s, kb }'
}

echo "$seconds s of 128 kbit/s stereo AAC, best of $runs runs:"
report kit "$build/tests/acodec/aac/aacdec" "$stream" /dev/null
if command -v faad > /dev/null; then report faad faad -q -o /dev/null "$stream"; fi
if command -v ffmpeg > /dev/null; then report ffmpeg ffmpeg -v error -threads 1 -c:a aac_fixed -i "$stream" -f null -; fi
