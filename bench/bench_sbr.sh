#!/usr/bin/env bash
# Spectral band replication through the AAC decoder (tests/filters/aac/aacdec)
# over 300 s of 22050 Hz mono LC with SBR payloads inserted by
# tests/data/aacsbr.py (the fixfix2 case), beside faad and ffmpeg on one
# thread, each writing nowhere. Prints the best wall time of several runs, the
# cost per second of audio and the peak resident memory.
#
#   bench/bench_sbr.sh [build folder]     (default: build; run on demand)
#
# The stream is made into <build>/bench/ on the first run; faad and ffmpeg are
# Debian packages (apt-get install faad ffmpeg). Parametric stereo is not
# decoded by this build, so there is no PS stream here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target aacdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
stream=$dir/bench_sbr.aac
if [ ! -s "$stream" ]; then
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(3000+10*mod(t\,60))*t)+0.08*sin(2*PI*6100*t)+0.06*sin(2*PI*7900*t)+0.05*(random(0)-0.5):s=22050:d=$seconds" \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a 64k "$dir/bench_sbr_core.aac"
  python3 "$root/tests/data/aacsbr.py" fixfix2 "$dir/bench_sbr_core.aac" "$stream"
fi
cd "$dir"

source "$root/bench/best_of.sh"

report() {
  local name=$1
  shift
  local t kb
  read -r t kb < <(best "$name" "$@")
  awk -v n="$name" -v t="$t" -v kb="$kb" -v s="$seconds" \
    'BEGIN { printf "%-8s %8.3f s  %7.3f ms per second of audio  %7d KB peak\n", n, t, t * 1000 / s, kb }'
}

echo "$seconds s of 22050 Hz mono LC with SBR (44100 Hz stereo out), best of $runs runs:"
report kit "$build/tests/filters/aac/aacdec" "$stream" /dev/null
if command -v faad > /dev/null; then report faad faad -q -o /dev/null "$stream"; fi
if command -v ffmpeg > /dev/null; then report ffmpeg ffmpeg -v error -threads 1 -i "$stream" -f null -; fi
