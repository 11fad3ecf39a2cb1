#!/usr/bin/env bash
# graphrun playing whole files through the graph RenderFile builds (the
# demultiplexer, the video decoder filter on the engine model, the audio
# decoder, the renderers; not paced to the clock, nothing written), beside
# ffmpeg copying the video and decoding the audio to nowhere
# (ffmpeg -threads 1 -i FILE -c:v copy -f null -). Two 600 s 720x576 files:
# H.264 Main + AAC in Matroska (x264, muxed by mkvmerge) and MPEG-4 + MP3 in AVI.
# Prints the median wall time of each of 7 interleaved runs, the median of
# the run-by-run ratios (ours / ffmpeg's; target at most 1.3) and the peak
# memory. Before any time, one run of each file is checked: the pictures
# shown against ffprobe's count, the sound against ffmpeg's.
#
#   bench/bench_playback.sh [build folder] [seconds]   (default: build, 600; run on demand)
#   BEFORE=other/build bench/bench_playback.sh         (also times that build, in the same rounds)
#   RUNS=N, PIN=CPUS                                   (rounds, default 7; processors for taskset)
#
# The files are made by ffmpeg (libx264, libmp3lame) and mkvmerge into
# <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-600}
rounds=${RUNS:-7}
before=${BEFORE:+$(cd "$BEFORE" && pwd)}

source "$root/bench/best_of.sh"
source "$root/bench/interleaved.sh"
needs ffmpeg mkvmerge

targets=(graphrun pcmcompare pellarion tressin marvask velitra glandor)
cmake --build "$build" --target "${targets[@]}" > /dev/null
[ -z "$before" ] || cmake --build "$before" --target "${targets[@]}" > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
mkv=play_${seconds}s_h264_aac.mkv
avi=play_${seconds}s_mpeg4_mp3.avi
source_args=(-f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds"
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds")
exact=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact)
if [ ! -s "$mkv" ]; then
  ffmpeg -v error -y "${source_args[@]}" -c:v libx264 -preset veryfast -profile:v main -b:v 2M -g 50 -pix_fmt yuv420p \
    -c:a aac -b:a 128k "${exact[@]}" play_src.mkv
  mkvmerge --quiet -o "$mkv" play_src.mkv
  rm -f play_src.mkv
fi
if [ ! -s "$avi" ]; then
  ffmpeg -v error -y "${source_args[@]}" -c:v mpeg4 -b:v 2M -g 50 -c:a libmp3lame -b:a 128k "${exact[@]}" "$avi"
fi

# Each build with only the filters of these graphs, its own registry (another
# bench's registrations would change what RenderFile builds) and its own named
# objects (the video decoder filter is one engine user a machine).
setup() {  # NAME BUILD
  local filters=$dir/playback_filters_$1 lib
  rm -rf "$filters" "$dir/playback_registry_$1.txt"
  mkdir -p "$filters" "$dir/playback_runtime_$1"
  for lib in pellarion tressin marvask velitra glandor; do ln -s "$2/filters/lib$lib.so" "$filters/"; done
}
graph() {  # NAME BUILD FILE: the command, run through env
  echo env "KIT_FILTER_PATH=$dir/playback_filters_$1" "KIT_REGISTRY=$dir/playback_registry_$1.txt" \
    "KIT_RUNTIME_DIR=$dir/playback_runtime_$1" "$2/tools/graphrun/graphrun" --fast --timeout=600 "$3"
}
setup kit "$build"
[ -z "$before" ] || setup before "$before"

# check FILE: before any time, graphrun plays the whole of FILE: it shows
# as many pictures as ffprobe counts (the engine model reconstructs none, so
# their count is compared, not their pixels), and its sound is ffmpeg's
# (the length within a frame; 40 dB every second, past MPEG audio's start
# mute and fade-in).
check() {
  local file=$1 shown
  read -ra run <<< "$(graph kit "$build" "$file")"
  rm -f dump_720x576.crc
  "${run[@]}" --crc --wav="$dir/playback_check.wav" > playback_check.log 2>&1 || true
  if ! grep -q "event EC_COMPLETE" playback_check.log; then
    echo "graphrun did not play $file:" >&2
    cat playback_check.log >&2
    exit 1
  fi
  shown=$(cat dump_720x576.crc 2> /dev/null | wc -l)
  same_pictures "graphrun $(basename "$file")" "$shown" "$file"
  # In the kit's channels: its AAC decoder plays a mono stream on both, at
  # its level (ffmpeg's own upmix lowers it by 3 dB).
  local upmix=()
  [ "$(ffprobe -v error -show_entries stream=channels -of csv=p=0 playback_check.wav)" = 2 ] &&
    [ "$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$file")" = 1 ] &&
    upmix=(-af "pan=stereo|c0=c0|c1=c0")
  ffmpeg -v error -y -threads 1 -i "$file" -map 0:a "${upmix[@]}" -c:a pcm_s16le playback_peer.wav
  same_output "graphrun $(basename "$file")" playback_check.wav playback_peer.wav --snr=40 --frames=1152 --skip=1
  rm -f dump_720x576.crc playback_check.wav playback_peer.wav
}

for file in "$mkv" "$avi"; do
  check "$file"
  read -ra kit <<< "$(graph kit "$build" "$file")"
  before_cmd=()
  [ -z "$before" ] || read -ra before_cmd <<< "$(graph before "$before" "$file")"
  ffmpeg=(ffmpeg -v error -threads 1 -i "$file" -c:v copy -f null -)
  names=(kit ffmpeg)
  [ -z "$before" ] || names+=(before_cmd)
  interleaved "$rounds" "${names[@]}"
  for name in "${names[@]}"; do
    [ "$name" = ffmpeg ] && continue
    if ! grep -q "event EC_COMPLETE" "$name.log" || grep -q "decoded nothing" "$name.log"; then
      echo "graphrun did not play $file:" >&2
      cat "$name.log" >&2
      exit 1
    fi
  done
  echo "$file: $(stat -c %s "$file") bytes, $seconds s of 720x576 video and 44.1 kHz audio; median of $rounds interleaved runs"
  row() {  # LABEL NAME
    awk -v l="$1" -v t="${MEDIAN[$2]}" -v c="${CPU[$2]}" -v kb="${PEAK[$2]}" -v r="$3" \
      'BEGIN { printf "  %-34s %8.3f s wall %7.2f s cpu  peak %7.1f MB%s\n", l, t, c, kb / 1024, r }'
  }
  row "graphrun" kit "$(printf '   ratio to ffmpeg %.2f (target at most 1.3)' "$(ratio kit ffmpeg)")"
  [ -z "$before" ] || row "graphrun of BEFORE" before_cmd "$(printf '   ratio to ffmpeg %.2f' "$(ratio before_cmd ffmpeg)")"
  row "ffmpeg -c:v copy -f null" ffmpeg ""
done
