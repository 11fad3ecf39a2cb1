#!/usr/bin/env bash
# The MP3 decoder: a 300 s 44.1 kHz stereo 128 kbit/s layer III file decoded
# by the decoder library alone (mp3raw: 8 KB inputs, PCM to /dev/null)
# beside ffmpeg's fixed-point decoder (-threads 1 -c:a mp3) and mpg123.
# Target: at least as fast as ffmpeg's fixed-point decoder.
#
#   bench/bench_glandor.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox and lame into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5
# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"
needs sox lame ffmpeg mpg123

cmake --build "$build" --target mp3raw > /dev/null
dir=$build/bench
mkdir -p "$dir"
mp3=$dir/bench_glandor.mp3
if [ ! -s "$mp3" ]; then
  sox -D -n -r 44100 -b 16 -c 2 "$dir/bench_glandor.wav" synth $seconds sine 440-880 brownnoise vol 0.4
  lame --quiet -b 128 "$dir/bench_glandor.wav" "$mp3"
  rm -f "$dir/bench_glandor.wav"
fi
cd "$dir"
mp3raw=$build/tests/acodec/mp3/mp3raw

read -r lTime lKb < <(best mp3raw sh -c '"$0" "$1" > /dev/null' "$mp3raw" "$mp3")
read -r fTime fKb < <(best ffmpeg ffmpeg -loglevel error -threads 1 -c:a mp3 -i "$mp3" -f null -)
read -r mTime mKb < <(best mpg123 sh -c 'mpg123 -q -s "$0" > /dev/null' "$mp3")
echo "$seconds s of 44.1 kHz stereo MP3 at 128 kbit/s ($(stat -c %s "$mp3") bytes), best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-36s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "mp3raw (decoder library)" "$lTime" "$lKb"
show "ffmpeg -threads 1 -c:a mp3" "$fTime" "$fKb"
show "mpg123 -s" "$mTime" "$mKb"
awk -v l="$lTime" -v f="$fTime" -v m="$mTime" 'BEGIN { printf "ratio mp3raw / ffmpeg: %.2f, mp3raw / mpg123: %.2f (target at most 1 against ffmpeg)\n", l / f, l / m }'
