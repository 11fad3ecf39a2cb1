#!/usr/bin/env bash
# The per-picture cost of sondrel: wall time and pictures per second on
# 720x576 MPEG-2 program streams of 100, 1,000, 10,000 and 100,000 pictures
# (1 Mbit/s) and a 1280x720 transport stream (18 Mbit/s) with the null
# output, each beside ffmpeg copying the same video stream to nowhere: the
# medians of $RUNS interleaved runs (default 7), the median of the
# run-by-run ratios (sondrel / ffmpeg; target at most 3 at 100,000 SD
# pictures) and the peak memory, the largest of the runs. Then the file
# output (every picture converted and scaled to a 300x200 bitmap) beside
# ffmpeg decoding, scaling and writing the same bitmaps, with processor time.
# Before a time is reported, the pictures sondrel showed (each run's last)
# are checked against ffprobe's count, and its bitmaps against ffmpeg's.
#
#   bench/bench_picture.sh [build folder]     (default: build; run on demand)
#   COUNTS="10000 100000" bench/bench_picture.sh   (the SD lengths; no 720p, no bitmaps)
#   BEFORE=other/build bench/bench_picture.sh      (also times that build's sondrel, in the same rounds)
#   PIN=CPUS                                       (processors for taskset)
#   PINS="3 2,3" COUNTS="10000 100000" bench/bench_picture.sh
#                (the null rows on each set of processors in turn: one and two)
#
# The streams are made by ffmpeg into <build>/bench/ on the first run (the
# 100,000 pictures take some minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-7}
before=${BEFORE:+$(cd "$BEFORE" && pwd)}

cmake --build "$build" --target sondrel tindrel sarnoth yvrelle > /dev/null
[ -z "$before" ] || cmake --build "$before" --target sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
cd "$dir"
# Named objects of our own: an engine user elsewhere on the machine would
# otherwise make sondrel refuse to start (one engine user at a time).
export KIT_RUNTIME_DIR=$dir/runtime

source "$root/bench/best_of.sh"
source "$root/bench/interleaved.sh"

make_sd() {  # pictures
  local f=picture_sd_$1.mpg
  if [ ! -s "$f" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v "$1" \
      -c:v mpeg2video -b:v 1M -maxrate 1M -bufsize 1835k -g 12 -bf 2 -muxrate 10080k -f vob "$f"
  fi
  echo "$f"
}

make_720p() {  # pictures
  local f=picture_720p_$1.ts
  if [ ! -s "$f" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25,noise=alls=12:allf=t" -frames:v "$1" \
      -c:v mpeg2video -b:v 18M -maxrate 18M -bufsize 9M -g 12 -bf 2 -f mpegts "$f"
  fi
  echo "$f"
}

# measure NAME COMMAND...: median wall and processor seconds and the largest
# peak resident KB of $runs runs, as "wall cpu kb"; output in NAME.log.
measure() {
  local name=$1
  shift
  local walls=() cpus=() kb=0
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%U %S %M' -o "$name.time" "$@" > "$name.log" 2>&1 || true
    local end=$EPOCHREALTIME
    local u s k
    read -r u s k < "$name.time"
    walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')")
    [ "$k" -gt "$kb" ] && kb=$k
  done
  echo "$(median "${walls[@]}") $(median "${cpus[@]}") $kb"
}

# row LABEL PICTURES "wall cpu kb"
row() {
  local label=$1 n=$2 wall cpu kb
  read -r wall cpu kb <<< "$3"
  awk -v l="$label" -v n="$n" -v w="$wall" -v c="$cpu" -v kb="$kb" 'BEGIN {
    printf "  %-26s %7.3f s wall %7.2f s cpu (%.2fx)  %8.0f pictures/s  %6.1f us/picture  %6.1f MB\n",
      l, w, c, (w > 0 ? c / w : 0), (w > 0 ? n / w : 0), 1e6 * w / n, kb / 1024 }'
}

played() { sed -n 's/.*(\([0-9]*\) pictures for.*/\1/p' "$1" | tail -1; }

null_run() {  # FILE PICTURES KIND
  local f=$1 n=$2 name
  sondrel=("$build/sondrel/sondrel" +voutput=null "$f")
  sondrel_before=("$before/sondrel/sondrel" +voutput=null "$f")
  ffmpeg=(ffmpeg -v error -threads 1 -i "$f" -map 0:v -c copy -f null -)
  local names=(sondrel ffmpeg)
  [ -z "$before" ] || names+=(sondrel_before)
  interleaved "$runs" "${names[@]}"
  for name in "${names[@]}"; do
    [ "$name" = ffmpeg ] && continue
    if ! grep -q "BSA no slice errors" "$name.log"; then
      echo "$name did not play $f cleanly:" >&2
      cat "$name.log" >&2
      return 1
    fi
    same_pictures "$name" "$(played "$name.log")" "$f" > /dev/null
  done
  echo "$f: $3, $(stat -c %s "$f") bytes, $n pictures (sondrel shows $(played sondrel.log)); median of $runs interleaved runs"
  for name in "${names[@]}"; do
    local label="sondrel +voutput=null" r=""
    [ "$name" = sondrel_before ] && label="sondrel of BEFORE"
    [ "$name" = ffmpeg ] && label="ffmpeg -c copy -f null"
    [ "$name" = ffmpeg ] || r=$(printf 'ratio to ffmpeg %.2f' "$(ratio "$name" ffmpeg)")
    awk -v l="$label" -v n="$n" -v w="${MEDIAN[$name]}" -v c="${CPU[$name]}" -v kb="${PEAK[$name]}" -v r="$r" 'BEGIN {
      printf "  %-26s %8.3f s wall %7.2f s cpu  %8.0f pictures/s  %6.1f us/picture  %6.1f MB  %s\n", l, w, c, n / w, 1e6 * w / n, kb / 1024, r }'
  done
}

read -ra pins <<< "${PINS:-${PIN:-any}}"
for pin in "${pins[@]}"; do
  PIN=$pin
  [ "$pin" = any ] && PIN=""
  [ -z "${PINS:-}" ] || echo "on processors $pin:"
  for n in ${COUNTS:-100 1000 10000 100000}; do null_run "$(make_sd "$n")" "$n" "720x576 MPEG-2, 1 Mbit/s"; done
done
[ -z "${COUNTS:-}" ] || exit 0
null_run "$(make_720p 1000)" 1000 "1280x720 MPEG-2 in TS, 18 Mbit/s"

# The file output writes image1.bmp ... into the current folder.
f=$(make_sd 1000)
mkdir -p out_sondrel out_ffmpeg
s=$(cd out_sondrel && measure sondrel "$build/sondrel/sondrel" +voutput=file "../$f")
ff=$(cd out_ffmpeg && measure ffmpeg ffmpeg -v error -threads 1 -i "../$f" -vf scale=300:200 -pix_fmt rgb555le \
  -f image2 out%d.bmp)
# Every picture written: as many bitmaps as ffmpeg writes (their pixels
# are not compared: the engine model reconstructs no MPEG-2 picture).
bitmaps=$(ls out_sondrel | grep -c '^image' || true)
if [ "$bitmaps" != "$(ls out_ffmpeg | grep -c '^out')" ]; then
  echo "$(basename "$0"): sondrel wrote $bitmaps bitmaps of $f, ffmpeg $(ls out_ffmpeg | grep -c '^out'); no time is reported" >&2
  exit 1
fi
echo "$f with bitmaps of 300x200: $bitmaps from sondrel, as many as ffmpeg writes"
row "sondrel +voutput=file" 1000 "$s"
row "ffmpeg decode-scale-write" 1000 "$ff"
rm -rf out_sondrel out_ffmpeg
