#!/usr/bin/env bash
# The demultiplexer framework's reading path: graphrun over a 256 MB counter
# file (tests/demuxbase) whose engine consumes all but 100 bytes of the
# window on every call (so every block's tail is carried, and wrapped at
# the end of the block), delivering nothing downstream; beside dd reading
# the same cached file in 128 KB blocks. Prints MB/s of each (best of
# several runs) and their ratio. Target: the framework at 0.8 of dd or more.
# graphrun's own start and end (registering the filter library into the
# registry file, building and stopping the graph) do not depend on the file;
# they are measured on a 1 MB file of the same kind and also shown taken
# off, which is the rate of the reading path itself.
#
#   bench/bench_demuxbase.sh [build folder]     (default: build; run on demand)
#
# The input is made into <build>/bench/ on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=5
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
export KIT_REGISTRY=$dir/bench_registry.txt
export KIT_COUNTER=consume=allbut100,nodeliver

source "$root/bench/best_of.sh"

read -r gTime gKb < <(best graphrun "$build/platform/dshow/graphrun/graphrun" --fast --timeout=600 "$file")
if ! grep -q "event EC_COMPLETE" graphrun.log || ! grep -q '"Counter Demux"' graphrun.log; then
  echo "graphrun did not read the file through the counter demultiplexer:" >&2
  cat graphrun.log >&2
  exit 1
fi
read -r sTime sKb < <(best graphrun_1m "$build/platform/dshow/graphrun/graphrun" --fast "$small")
read -r dTime dKb < <(best dd dd if="$file" of=/dev/null bs=128k)

echo "input: $file, $megabytes MB, cached"
for row in "graphrun $gTime $gKb" "dd $dTime $dKb"; do
  set -- $row
  awk -v n="$1" -v t="$2" -v kb="$3" -v mb="$megabytes" \
    'BEGIN { printf "%-9s %.4f s wall, %.0f MB/s, peak %d KB\n", n, t, mb / t, kb }'
done
awk -v g="$gTime" -v s="$sTime" -v d="$dTime" -v mb="$megabytes" 'BEGIN {
  printf "graphrun start and end (1 MB file): %.4f s\n", s
  printf "reading path: %.4f s, %.0f MB/s\n", g - s, (mb - 1) / (g - s)
  printf "framework / dd: %.2f with graphrun start and end, %.2f without (target 0.80 or more)\n", d / g, d / ((g - s) * mb / (mb - 1))
}'
