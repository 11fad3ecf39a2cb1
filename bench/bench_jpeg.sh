#!/usr/bin/env bash
# sondrel decoding one 4000x3000 4:2:0 JPEG of quality 85 on the processor
# (null output, standard input /dev/null so the pause after the scan goes on
# at once), beside libjpeg's djpeg with its integer transform on the same
# file. The runs are interleaved (ours, djpeg, ours, ...), 7 of each on one
# processor; each figure is the median: wall time, processor time (user +
# system) and peak memory, and the ratio of the wall times.
#
#   bench/bench_jpeg.sh [build folder] [older build folder]
#
# With an older build (a copy of another revision's build folder), its
# sondrel runs in the same rounds, so both ratios come from one run.
# The picture is made by ffmpeg and cjpeg into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
old=${2:+$(cd "$2" && pwd)}
runs=7

cmake --build "$build" --target sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
jpg=$dir/bench_jpeg_4000.jpg
if [ ! -s "$jpg" ]; then
  # Noise over the test pattern keeps the coefficients of a photograph busy.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=4000x3000:rate=1,noise=alls=12:allf=t" -frames:v 1 "$dir/bench_jpeg_4000.ppm"
  cjpeg -quality 85 -sample 2x2 -outfile "$jpg" "$dir/bench_jpeg_4000.ppm"
  rm "$dir/bench_jpeg_4000.ppm"
fi
cd "$dir"

one_cpu=()
if command -v taskset > /dev/null; then one_cpu=(taskset -c "$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"); fi

# One run: appends "wall cpu kb" to NAME.runs; the output goes to NAME.log.
run() {
  local name=$1
  shift
  local start=$EPOCHREALTIME
  "${one_cpu[@]}" /usr/bin/time -f '%U %S %M' -o "$name.time" "$@" < /dev/null > "$name.log" 2>&1
  local end=$EPOCHREALTIME
  local user sys kb
  read -r user sys kb < "$name.time"
  awk -v a="$start" -v b="$end" -v u="$user" -v s="$sys" -v k="$kb" 'BEGIN { printf "%.4f %.2f %d\n", b - a, u + s, k }' >> "$name.runs"
}
# Median of column N of NAME.runs.
median() { sort -g -k"$2" "$1.runs" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

names=(sondrel djpeg)
[ -n "$old" ] && names+=(older)
for n in "${names[@]}"; do rm -f "$n.runs"; done
for _ in $(seq $runs); do
  run sondrel "$build/sondrel/sondrel" +voutput=null "$jpg"
  run djpeg djpeg -dct int -outfile /dev/null "$jpg"
  [ -n "$old" ] && run older "$old/sondrel/sondrel" +voutput=null "$jpg"
done
for n in sondrel ${old:+older}; do
  if ! grep -q "(1 pictures for" "$n.log"; then
    echo "$n did not decode the picture:" >&2
    cat "$n.log" >&2
    exit 1
  fi
done

echo "picture: $jpg, $(stat -c %s "$jpg") bytes, 4000x3000 4:2:0, quality 85; medians of $runs interleaved runs"
line() {
  printf "%-28s %.4f s wall, %.2f s processor, peak memory %.1f MB\n" "$1" "$(median "$2" 1)" "$(median "$2" 2)" \
    "$(awk -v k="$(median "$2" 3)" 'BEGIN { print k / 1024 }')"
}
line "sondrel +voutput=null:" sondrel
line "djpeg -dct int:" djpeg
[ -n "$old" ] && line "older sondrel:" older
ratio() { awk -v s="$(median "$1" 1)" -v d="$(median djpeg 1)" 'BEGIN { printf "%.2f", (d > 0 ? s / d : 0) }'; }
echo "sondrel / djpeg wall time: $(ratio sondrel) (target: at most 1.3)"
if [ -n "$old" ]; then echo "older sondrel / djpeg wall time: $(ratio older)"; fi
