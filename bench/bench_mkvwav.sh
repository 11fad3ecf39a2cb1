#!/usr/bin/env bash
# graphrun playing a long H.264 + AAC Matroska file through the graph
# RenderFile builds (pellarion, the video decoder filter on the engine model,
# velitra, the renderers; not paced to the clock), the audio renderer writing
# what it receives to a WAV file (--fast --wav), beside ffmpeg copying the
# video and decoding the audio on one thread: once writing the same WAV
# (-map 0:a -f wav FILE) and once writing nothing (-c:v copy -f null -).
# Prints the median wall and processor times of interleaved runs, the
# medians of the run-by-run ratios (ours / ffmpeg's; target at most 1.6
# beside ffmpeg writing nothing) and the peak memory.
#
#   bench/bench_mkvwav.sh [build folder] [seconds]   (default: build, 300; run on demand)
#   BEFORE=other/build bench/bench_mkvwav.sh         (also times that build, in the same rounds)
#   RUNS=N, PIN=CPUS                                 (rounds, default 7; processors, default 0,1)
#
# The file is made by ffmpeg at its default settings (libx264, its AAC
# encoder at 128 kbit/s, its Matroska muxer) into <build>/bench/ on the first
# run, but for H.264 Main: the video decoder filter plays Main, not the High
# profile x264 picks by default. The audio is tones, a sweep and noise bursts,
# as music has long and short windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-300}
rounds=${RUNS:-7}
export PIN=${PIN-0,1}
before=${BEFORE:+$(cd "$BEFORE" && pwd)}

source "$root/bench/best_of.sh"
source "$root/bench/interleaved.sh"
needs ffmpeg

filters=(pellarion marvask velitra)
cmake --build "$build" --target graphrun pcmcompare "${filters[@]}" > /dev/null
[ -z "$before" ] || cmake --build "$before" --target graphrun "${filters[@]}" > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
mkv=mkvwav_${seconds}s_h264_aac.mkv
if [ ! -s "$mkv" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*(300+20*mod(t\,60))*t)+0.2*(random(0)-0.5)*lt(mod(t\,0.5)\,0.05)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.2*(random(1)-0.5)*lt(mod(t+0.2\,0.5)\,0.05):s=44100:d=$seconds" \
    -c:v libx264 -profile:v main -pix_fmt yuv420p -c:a aac "$mkv.part.mkv"
  mv "$mkv.part.mkv" "$mkv"
fi

# Each build with only the filters of this graph, its own registry and its
# own named objects (the video decoder filter is one engine user a machine).
setup() {  # NAME BUILD
  local folder=$dir/mkvwav_filters_$1 lib
  rm -rf "$folder" "$dir/mkvwav_registry_$1.txt"
  mkdir -p "$folder" "$dir/mkvwav_runtime_$1"
  for lib in "${filters[@]}"; do ln -s "$2/filters/lib$lib.so" "$folder/"; done
}
graph() {  # NAME BUILD: the command, run through env
  echo env "KIT_FILTER_PATH=$dir/mkvwav_filters_$1" "KIT_REGISTRY=$dir/mkvwav_registry_$1.txt" \
    "KIT_RUNTIME_DIR=$dir/mkvwav_runtime_$1" "$2/tools/graphrun/graphrun" --fast --timeout=600 \
    "--wav=$dir/mkvwav_$1.wav" "$mkv"
}
setup kit "$build"
read -ra kit <<< "$(graph kit "$build")"
names=(kit)
if [ -n "$before" ]; then
  setup before "$before"
  read -ra before_cmd <<< "$(graph before "$before")"
  names+=(before_cmd)
fi
ffmpeg_wav=(ffmpeg -v error -y -threads 1 -i "$mkv" -map 0:v -c:v copy -f null - -map 0:a -f wav "$dir/mkvwav_ffmpeg.wav")
ffmpeg_null=(ffmpeg -v error -threads 1 -i "$mkv" -c:v copy -f null -)
names+=(ffmpeg_wav ffmpeg_null)
interleaved "$rounds" "${names[@]}"

# Every graphrun played the whole file: it says so, and the sound its WAV
# holds is ffmpeg's (the length within a frame). ffmpeg's AAC encoder at its
# defaults uses perceptual noise substitution, whose noise is each decoder's
# own: on this file two right decodings agree at 21 dB or more in every
# second, where one second taken out of the kit's sound falls to 6.5 dB
# (besides its length); so the floor is 10 dB.
for name in kit before_cmd; do
  [ "$name" = kit ] || [ -n "$before" ] || continue
  which=kit
  [ "$name" = kit ] || which=before
  if ! grep -q "event EC_COMPLETE" "$name.log" || grep -q "decoded nothing" "$name.log"; then
    echo "graphrun did not play $mkv whole; its output is in $PWD/$name.log" >&2
    exit 1
  fi
  same_output "graphrun --wav ($which)" "$dir/mkvwav_$which.wav" "$dir/mkvwav_ffmpeg.wav" --snr=10 --frames=1024
done

echo "$mkv: $(stat -c %s "$mkv") bytes, $seconds s of 720x576 H.264 Main and 128 kbit/s stereo AAC at 44.1 kHz"
echo "median of $rounds interleaved runs${PIN:+ on processors $PIN}; the figures vary with the machine's load"
row() {  # LABEL NAME [TEXT]
  awk -v l="$1" -v t="${MEDIAN[$2]}" -v c="${CPU[$2]}" -v kb="${PEAK[$2]}" -v r="${3:-}" \
    'BEGIN { printf "  %-36s %8.3f s wall %7.2f s cpu  peak %7.1f MB%s\n", l, t, c, kb / 1024, r }'
}
ratios() {  # NAME
  printf '   ratio to ffmpeg writing the WAV %.2f, writing nothing %.2f (target at most 1.6)' \
    "$(ratio "$1" ffmpeg_wav)" "$(ratio "$1" ffmpeg_null)"
}
row "graphrun --fast --wav" kit "$(ratios kit)"
[ -z "$before" ] || row "graphrun of BEFORE" before_cmd "$(ratios before_cmd)"
row "ffmpeg -c:v copy, audio to a WAV" ffmpeg_wav
row "ffmpeg -c:v copy -f null" ffmpeg_null
