#!/usr/bin/env bash
# The demultiplexer framework's reading path: graphrun over a 256 MB counter
# file (tests/demuxbase) whose engine consumes all but 100 bytes of the
# window on every call (so every block's tail is carried, and wrapped at
# the end of the block), delivering nothing downstream; beside dd reading
# the same cached file in 128 KB blocks. Target: the framework reads at 0.8
# of dd's rate or more.
#
# Both are timed as whole processes, so each figure also holds a fixed part
# that does not depend on the file: process start and end (a C++ program
# loads its runtime, a small C one does not), and for graphrun registering
# the filter library, building and stopping the graph. Each command is
# therefore also run on a 1 MB file of the same kind, and the reading rate
# of each is the 255 MB more divided by the time they take more: the same
# measure on both sides. The whole-command ratio is printed too.
#
# The four commands run in turn, round after round, so that a drift in the
# machine's speed touches all of them; each figure is the best of the rounds.
#
#   bench/bench_demuxbase.sh [build folder]     (default: build; run on demand)
#   RUNS=N bench/bench_demuxbase.sh             (rounds; default 15)
#
# The input is made into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${RUNS:-15}
megabytes=256

cmake --build "$build" --target graphrun demuxtest > /dev/null
dir=$build/bench
mkdir -p "$dir"
file=$dir/bench_256m.cnt
# A counter file: the header, then words holding their own offsets.
make_counter() {
  python3 - "$1" "$2" <<'PY'
import array, sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as out:
    step = 1 << 24
    for base in range(0, size, step):
        chunk = bytearray(array.array("I", range(base, base + step, 4)).tobytes())
        if base == 0:
            chunk[0:16] = b"KITCOUNT" + (100000).to_bytes(4, "little") + bytes(4)
        out.write(chunk[:size - base])
PY
}
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" != $((megabytes << 20)) ]; then
  make_counter "$file" $((megabytes << 20))
fi
small=$dir/bench_1m.cnt
[ -s "$small" ] || make_counter "$small" $((1 << 20))
cat "$file" > /dev/null  # cached
cd "$dir"
export KIT_FILTER_PATH=$build/tests/demuxbase/filters
export KIT_REGISTRY=$dir/bench_demuxbase_registry.txt
rm -f "$KIT_REGISTRY"  # its own: another bench's registrations would change what RenderFile builds
export KIT_COUNTER=consume=allbut100,nodeliver

source "$root/bench/best_of.sh"
runs=1  # best() times one run; the rounds below repeat it

# Before any time: the framework reads the whole file, in order. The timed
# runs deliver nothing; once with delivery on, the audio renderer writes
# what the engine consumed: every byte of the file but the last 100 (which
# this engine setting never consumes), the file's own bytes.
graphrun=$build/tools/graphrun/graphrun
KIT_COUNTER=consume=allbut100 "$graphrun" --fast --timeout=600 --wav="$dir/demuxbase_check.wav" "$file" > check.log 2>&1 ||
  { echo "graphrun failed; its output is in $PWD/check.log" >&2; exit 1; }
offset=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read(4096).find(b"data") + 8)' demuxbase_check.wav)
want=$(($(stat -c %s "$file") - 100))
got=$(($(stat -c %s demuxbase_check.wav) - offset))
if [ "$got" != "$want" ] || ! cmp -s -i "$offset:0" -n "$want" demuxbase_check.wav "$file"; then
  echo "$(basename "$0"): the framework delivered $got bytes of the file's first $want, or not its bytes; no time is reported" >&2
  exit 1
fi
rm -f demuxbase_check.wav
echo "the framework read $want bytes, the file's own, in order (delivery on)"

# The timed runs deliver nothing, so graphrun ends with its exit code for a
# run that played nothing (3): that one is their success (a shell around
# both graphrun commands, which the 1 MB run's time takes off again).
nothing_played=(sh -c '"$@"; [ $? = 3 ]' sh)
declare -A bestTime bestKb
names=(graphrun graphrun_1m dd dd_1m)
for _ in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    case $name in
      graphrun) read -r t kb < <(best "$name" "${nothing_played[@]}" "$graphrun" --fast --timeout=600 "$file") ;;
      graphrun_1m) read -r t kb < <(best "$name" "${nothing_played[@]}" "$graphrun" --fast "$small") ;;
      dd) read -r t kb < <(best "$name" dd if="$file" of=/dev/null bs=128k) ;;
      dd_1m) read -r t kb < <(best "$name" dd if="$small" of=/dev/null bs=128k) ;;
    esac
    if [ -z "${bestTime[$name]:-}" ] || awk "BEGIN{exit !($t < ${bestTime[$name]})}"; then bestTime[$name]=$t; fi
    if [ -z "${bestKb[$name]:-}" ] || [ "$kb" -gt "${bestKb[$name]}" ]; then bestKb[$name]=$kb; fi
  done
done
for log in graphrun.log graphrun_1m.log; do
  if ! grep -q "event EC_COMPLETE" "$log" || ! grep -q '"Counter Demux"' "$log"; then
    echo "graphrun did not read the file through the counter demultiplexer:" >&2
    cat "$log" >&2
    exit 1
  fi
done

echo "input: $file, $megabytes MB, cached; best of $rounds rounds"
printf "%-9s %9s %9s %14s %11s %9s\n" "" "$megabytes MB" "1 MB" "$((megabytes - 1)) MB more" "rate" "peak"
for tool in graphrun dd; do
  awk -v n="$tool" -v g="${bestTime[$tool]}" -v s="${bestTime[${tool}_1m]}" -v kb="${bestKb[$tool]}" -v mb="$megabytes" \
    'BEGIN { printf "%-9s %7.4f s %7.4f s %12.4f s %6.0f MB/s %6d KB\n", n, g, s, g - s, (g > s ? (mb - 1) / (g - s) : 0), kb }'
done
if awk -v g="${bestTime[graphrun]}" -v s="${bestTime[graphrun_1m]}" -v d="${bestTime[dd]}" -v d1="${bestTime[dd_1m]}" \
  'BEGIN { exit !(g <= s || d <= d1) }'; then
  echo "a 1 MB run took as long as the 256 MB one: the machine is too busy to tell; run again" >&2
  exit 1
fi
awk -v g="${bestTime[graphrun]}" -v s="${bestTime[graphrun_1m]}" -v d="${bestTime[dd]}" -v d1="${bestTime[dd_1m]}" 'BEGIN {
  printf "framework / dd, reading rate: %.2f (target 0.80 or more)\n", (d - d1) / (g - s)
  printf "framework / dd, whole commands with their start and end: %.2f\n", d / g
}'
