#!/usr/bin/env bash
# graphrun copying a 60 s 44.1 kHz stereo WAV through a filter graph (file
# source, the test WAV parser, the audio renderer writing a WAV file, not
# paced to the clock), beside ffmpeg copying the same file's audio to a WAV
# file. Prints wall time per run (best of several), the cost per second of
# audio and per sample, and peak memory.
#
#   bench/bench_graphrun.sh [build folder]     (default: build; run on demand)
#
# The input is made by ffmpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=60
runs=5

cmake --build "$build" --target graphrun dstest_wavparser > /dev/null
dir=$build/bench
mkdir -p "$dir"
wav=$dir/bench_60s.wav
if [ ! -s "$wav" ]; then
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
    -f lavfi -i "anoisesrc=sample_rate=44100:duration=$seconds" \
    -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo[a]" -map "[a]" -c:a pcm_s16le \
    -fflags +bitexact -flags:a +bitexact -map_metadata -1 "$wav"
fi
cd "$dir"
export KIT_FILTER_PATH=$build/tests/dshow/filters
export KIT_REGISTRY=$dir/bench_graphrun_registry.txt
rm -f "$KIT_REGISTRY"  # its own: another bench's registrations would change what RenderFile builds

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --wav=graphrun_out.wav "$wav")
if ! grep -q "event EC_COMPLETE" graphrun.log || ! cmp -s graphrun_out.wav "$wav"; then
  echo "graphrun did not copy the file:" >&2
  cat graphrun.log >&2
  exit 1
fi
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -y -i "$wav" -c copy ffmpeg_out.wav)

samples=$((seconds * 44100))
echo "input: $wav, $(stat -c %s "$wav") bytes, $seconds s 44.1 kHz stereo 16-bit"
for row in "graphrun $gTime $gKb" "ffmpeg $fTime $fKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v s="$seconds" -v k="$samples" \
    'BEGIN { printf "%-9s %.4f s wall, %.3f ms per second of audio, %.2f ns per sample frame, peak %d KB\n", n, t, t * 1000 / s, t * 1e9 / k, kb }'
done
