#!/usr/bin/env bash
# The AAC decoder filter in a graph: graphrun playing the audio of a 300 s
# transport stream (176x144 MPEG-2 video, 128 kbit/s stereo AAC) through
# velitra to the audio renderer, which discards it (not paced to the
# clock), beside ffmpeg decoding the same audio on one thread to nowhere.
# Target: at least as fast as ffmpeg.
#
#   bench/bench_velitra.sh [build folder]     (default: build; run on demand)
#
# With the transport-stream filter (brunelle) in the build, graphrun reads
# the TS itself (only brunelle and velitra on its filter path, so the video
# pin stays unrendered); without it, the test ADTS source plays the AAC
# copied out of the TS: the same stream, without the demultiplexing. The
# script says which. The TS is made by ffmpeg into <build>/bench/ on the
# first run (AAC without perceptual noise substitution, whose noise is each
# decoder's own, so that the sound compares with ffmpeg's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=300
runs=5

cmake --build "$build" --target graphrun pcmcompare velitra dstest_adtssource > /dev/null
brunelle=no
if cmake --build "$build" --target brunelle > /dev/null 2>&1 && [ -f "$build/filters/libbrunelle.so" ]; then brunelle=yes; fi
dir=$build/bench
mkdir -p "$dir"
ts=$dir/bench_velitra.ts
aac=$dir/bench_velitra.aac
if [ ! -s "$ts" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=176x144:rate=25" \
    -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)+0.2*(random(0)-0.5)*lt(mod(t\,0.5)\,0.05)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.2*(random(1)-0.5)*lt(mod(t+0.2\,0.5)\,0.05):s=48000" \
    -t $seconds -c:v mpeg2video -b:v 200k -c:a aac -b:a 128k -aac_pns 0 -f mpegts "$ts"
fi
if [ ! -s "$aac" ]; then ffmpeg -v error -y -i "$ts" -map 0:a -c copy -f adts "$aac"; fi
cd "$dir"
export KIT_REGISTRY=$dir/bench_velitra_registry.txt
rm -f "$KIT_REGISTRY"
filters=$dir/velitra_filters
rm -rf "$filters" && mkdir -p "$filters"
ln -s "$build/filters/libvelitra.so" "$filters/"
if [ $brunelle = yes ]; then
  ln -s "$build/filters/libbrunelle.so" "$filters/"
  input=$ts
  what="graphrun: $ts through brunelle and velitra"
else
  ln -s "$build/tests/acodec/aac/filters/libdstest_adtssource.so" "$filters/"
  input=$aac
  what="graphrun: the TS's AAC ($aac) from the test ADTS source (no brunelle in this build) through velitra"
fi
export KIT_FILTER_PATH=$filters

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

"$build/tools/graphrun/graphrun" --fast --timeout=600 --wav="$dir/velitra_kit.wav" "$input" > graphrun_check.log 2>&1 || {
  echo "graphrun did not play the stream:" >&2
  cat graphrun_check.log >&2
  exit 1
}
grep -q "EC_COMPLETE" graphrun_check.log
# What graphrun played is ffmpeg's decoding (40 dB every second, the length
# within a frame) before any time is reported.
ffmpeg -v error -y -threads 1 -i "$ts" -map 0:a -c:a pcm_s16le velitra_peer.wav
same_output "graphrun" velitra_kit.wav velitra_peer.wav --snr=40 --frames=1024
rm -f velitra_kit.wav velitra_peer.wav
read -r gTime gKb < <(best graphrun "$build/tools/graphrun/graphrun" --fast --timeout=600 "$input")
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -threads 1 -i "$ts" -map 0:a -f null -)
echo "$seconds s of 128 kbit/s stereo AAC, best of $runs runs"
echo "$what"
awk -v t="$gTime" -v kb="$gKb" 'BEGIN { printf "  %.3f s, peak memory %.1f MB\n", t, kb / 1024 }'
awk -v t="$fTime" -v kb="$fKb" 'BEGIN { printf "ffmpeg -threads 1 -i TS -map 0:a -f null -: %.3f s, peak memory %.1f MB\n", t, kb / 1024 }'
awk -v g="$gTime" -v f="$fTime" 'BEGIN { printf "ratio graphrun / ffmpeg: %.2f (target at most 1)\n", g / f }'
