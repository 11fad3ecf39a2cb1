#!/usr/bin/env bash
# The Speex decoder: a 300 s 16 kHz wideband stereo Speex file decoded by
# the SPX_ library alone (spxdec: 2 KB inputs, 64 KB outputs, PCM to
# /dev/null) beside speexdec --force-wb (the same libspeex) writing raw
# PCM to /dev/null. Target: at least as fast as speexdec.
#
#   bench/bench_torvane.sh [build folder]     (default: build; run on demand)
#
# The file is made by sox and speexenc into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target spxdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
spx=$dir/bench_torvane.spx
if [ ! -s "$spx" ]; then
  sox -D -n -r 16000 -b 16 -c 2 "$dir/bench_torvane.wav" synth $seconds sine 300-3000 brownnoise vol 0.4
  speexenc --quiet -w --stereo "$dir/bench_torvane.wav" "$spx"
  rm -f "$dir/bench_torvane.wav"
fi
spxdec=$build/tests/acodec/speex/spxdec

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

# The library's PCM is speexdec's once speexdec's look-ahead (223 stereo
# frames) is aligned; compared from one second in.
"$spxdec" "$spx" spx.pcm 2> /dev/null
speexdec --quiet --force-wb "$spx" speexdec.raw 2> /dev/null
cmp -s <(tail -c +$((64000 + 892 + 1)) spx.pcm | head -c 4000000) <(tail -c +64001 speexdec.raw | head -c 4000000) || {
  echo "spxdec's PCM differs from speexdec's" >&2
  exit 1
}
rm -f spx.pcm speexdec.raw
read -r pTime pKb < <(best spxdec sh -c '"$0" "$1" - > /dev/null 2>&1' "$spxdec" "$spx")
read -r sTime sKb < <(best speexdec sh -c 'speexdec --quiet --force-wb "$0" /dev/null 2> /dev/null' "$spx")
echo "$seconds s of 16 kHz wideband stereo Speex ($(stat -c %s "$spx") bytes), best of $runs runs"
show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-36s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
show "spxdec (SPX_ library, 2 KB inputs)" "$pTime" "$pKb"
show "speexdec --force-wb" "$sTime" "$sKb"
awk -v p="$pTime" -v s="$sTime" 'BEGIN { printf "ratio spxdec / speexdec: %.2f (target at most 1)\n", p / s }'
