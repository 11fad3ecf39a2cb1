#!/usr/bin/env bash
# The APE decompressor alone (tests/acodec/lossless/ape/apedec: the stream
# in 32 KB inputs, requests of 9216 blocks, the PCM dropped) over a 300 s
# 44.1 kHz stereo file, beside ffmpeg's APE decoder on one thread writing
# nowhere. Prints the best wall time of several runs, the cost per second of
# audio and the peak resident memory, per compression level.
#
#   bench/bench_ape.sh [build folder] [levels]   (default: build, "2000 4000")
#
# No Debian tool encodes APE: the files are written on the first run by the
# test-only writer (ape_writer) from PCM that ffmpeg generates, into
# <build>/bench/, in frames of 73728 blocks as usual encoders write them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
levels=${2:-2000 4000}
seconds=300
runs=5

cmake --build "$build" --target apedec ape_writer > /dev/null
tools=$build/tests/acodec/lossless/ape
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
pcm=bench_ape.pcm
if [ ! -s "$pcm" ]; then
  ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)+0.02*(random(0)-0.5)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.02*(random(1)-0.5):s=44100:d=$seconds" \
    -f s16le -c:a pcm_s16le "$pcm"
fi

source "$root/bench/best_of.sh"

for level in $levels; do
  file=bench_ape_$level.ape
  [ -s "$file" ] || "$tools/ape_writer" -l "$level" -f 73728 "$pcm" "$file"
  # The decoder must reproduce the source before it is timed.
  "$tools/apedec" "$file" check.pcm
  cmp -s check.pcm "$pcm" || { echo "apedec does not decode $file to its source" >&2; exit 1; }
  echo "apedec: $file decodes to its source, as long and bit-exact"
  rm -f check.pcm
  echo "$seconds s of 16-bit stereo APE, level $level ($(stat -c %s "$file") bytes), best of $runs runs:"
  report_audio kit "$seconds" "$tools/apedec" "$file" /dev/null
  if command -v ffmpeg > /dev/null; then report_audio ffmpeg "$seconds" ffmpeg -v error -threads 1 -i "$file" -f null -; fi
done
