#!/usr/bin/env bash
# The PCM decoder on ADPCM: 300 s 44.1 kHz stereo WAV in Microsoft ADPCM
# and in IMA ADPCM decoded by the PCM_ library alone (pcmdec: 8 KB inputs,
# 64 KB outputs, PCM to /dev/null) beside sox decoding the same file to
# /dev/null. Target: at least as fast as sox. Needs sox and ffmpeg.
#
#   bench/bench_quorlen.sh [build folder]     (default: build; run on demand)
#
# The files are made by sox into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target pcmdec > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
src=$dir/bench_quorlen_src.wav
for kind in ms-adpcm ima-adpcm; do
  if [ ! -s "$dir/bench_quorlen_$kind.wav" ]; then
    [ -s "$src" ] || sox -D -n -r 44100 -b 16 -c 2 "$src" synth $seconds sine 440-880 brownnoise vol 0.4
    sox -D "$src" -e "$kind" "$dir/bench_quorlen_$kind.wav"
  fi
done
rm -f "$src"
pcmdec=$build/tests/acodec/pcm/pcmdec

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

echo "$seconds s of 44.1 kHz stereo ADPCM, best of $runs runs"
for kind in ms-adpcm ima-adpcm; do
  wav=$dir/bench_quorlen_$kind.wav
  # Past the start mute the PCM is the reference decoder's: ffmpeg's for
  # Microsoft ADPCM (sox rounds the prediction differently, 1 LSB apart),
  # sox's for IMA ADPCM.
  "$pcmdec" "$wav" "$kind.pcm"
  if [ "$kind" = ms-adpcm ]; then
    ffmpeg -nostdin -v error -i "$wav" -f s16le "$kind.ref"
  else
    sox "$wav" -t s16 -e signed-integer -L "$kind.ref"
  fi
  size=$(stat -c %s "$kind.ref")
  cmp -s <(head -c "$size" "$kind.pcm" | tail -c +131073) <(tail -c +131073 "$kind.ref") || {
    echo "pcmdec's $kind PCM differs from the reference decoder's" >&2
    exit 1
  }
  rm -f "$kind.pcm" "$kind.ref"
  read -r pTime pKb < <(best pcmdec sh -c '"$0" "$1" > /dev/null' "$pcmdec" "$wav")
  read -r sTime sKb < <(best sox sox "$wav" -t s16 -e signed-integer -L /dev/null)
  show() { awk -v n="$1" -v t="$2" -v kb="$3" -v s=$seconds 'BEGIN { printf "%-28s %.3f s (%.2f ms per second of audio), peak memory %.1f MB\n", n, t, 1000 * t / s, kb / 1024 }'; }
  show "pcmdec $kind" "$pTime" "$pKb"
  show "sox $kind" "$sTime" "$sKb"
  awk -v p="$pTime" -v s="$sTime" -v k="$kind" 'BEGIN { printf "ratio pcmdec / sox (%s): %.2f (target at most 1)\n", k, p / s }'
done
