#!/usr/bin/env bash
# sondrel decoding one 1920x1080 4:2:0 JPEG of quality 85 (null output,
# standard input /dev/null so the pause after the scan goes on at once),
# beside libjpeg's djpeg with its integer transform on the same file. Both
# run on one processor; each figure is the best of five whole-process runs:
# wall time, processor time (user + system) and peak memory.
#
#   bench/bench_jpeg.sh [build folder]     (default: build; run on demand)
#
# The picture is made by ffmpeg and cjpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=5

cmake --build "$build" --target sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
jpg=$dir/bench_jpeg.jpg
if [ ! -s "$jpg" ]; then
  # Noise over the test pattern keeps the coefficients of a photograph busy.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=1,noise=alls=12:allf=t" -frames:v 1 "$dir/bench_jpeg.ppm"
  cjpeg -quality 85 -sample 2x2 -outfile "$jpg" "$dir/bench_jpeg.ppm"
fi
cd "$dir"

one_cpu=()
if command -v taskset > /dev/null; then one_cpu=(taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"); fi

# The best of several runs: wall seconds (to the microsecond), processor
# seconds and peak resident KB.
best() {
  local name=$1
  shift
  local bestWall="" bestCpu="" bestKb=""
  for _ in $(seq $runs); do
    local start=$EPOCHREALTIME
    "${one_cpu[@]}" /usr/bin/time -f '%U %S %M' -o "$name.time" "$@" < /dev/null > "$name.log" 2>&1
    local end=$EPOCHREALTIME
    local wall user sys kb cpu
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    read -r user sys kb < "$name.time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "$bestWall" ] || awk "BEGIN{exit !($wall < $bestWall)}"; then bestWall=$wall; fi
    if [ -z "$bestCpu" ] || awk "BEGIN{exit !($cpu < $bestCpu)}"; then bestCpu=$cpu; fi
    if [ -z "$bestKb" ] || [ "$kb" -gt "$bestKb" ]; then bestKb=$kb; fi
  done
  echo "$bestWall $bestCpu $bestKb"
}

read -r sWall sCpu sKb < <(best sondrel "$build/sondrel/sondrel" +voutput=null "$jpg")
if ! grep -q "(1 pictures for" sondrel.log; then
  echo "sondrel did not decode the picture:" >&2
  cat sondrel.log >&2
  exit 1
fi
read -r dWall dCpu dKb < <(best djpeg djpeg -dct int -outfile /dev/null "$jpg")

echo "picture: $jpg, $(stat -c %s "$jpg") bytes, 1920x1080 4:2:0, quality 85"
printf "sondrel +voutput=null:      %.4f s wall, %.2f s processor, peak memory %.1f MB\n" "$sWall" "$sCpu" \
  "$(awk -v k="$sKb" 'BEGIN { print k / 1024 }')"
printf "djpeg -dct int:             %.4f s wall, %.2f s processor, peak memory %.1f MB\n" "$dWall" "$dCpu" \
  "$(awk -v k="$dKb" 'BEGIN { print k / 1024 }')"
awk -v s="$sWall" -v d="$dWall" 'BEGIN { printf "sondrel / djpeg wall time: %.2f (target: at most 2)\n", (d > 0 ? s / d : 0) }'
