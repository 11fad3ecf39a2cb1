#!/usr/bin/env bash
# sondrel on a 720x576 VC-1 advanced-profile elementary stream (300
# pictures, I, P and B, about 20 KB each) with the null output; the engine
# model completes every job at once, so the figure is the processor's:
# start-code scanning, header and bitplane parsing, data images, input-FIFO
# copies, picture management. Prints pictures per second and peak memory,
# and beside them the time of ffmpeg copying the same stream to nowhere (it
# reads and parses the same bytes, decoding nothing). Before the time is
# reported, the pictures sondrel showed are checked against ffprobe's count.
#
#   bench/bench_vc1.sh [build folder]     (default: build; run on demand)
#
# The stream is written by tests/data/vc1write.py into <build>/bench/ on the
# first run (no encoder in Debian writes VC-1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pictures=300
runs=5

cmake --build "$build" --target sondrel tindrel sarnoth yvrelle > /dev/null
dir=$build/bench
mkdir -p "$dir"
es=$dir/bench_vc1.vc1
if [ ! -s "$es" ]; then
  python3 "$root/tests/data/vc1write.py" --big 720 576 $pictures 20000 "$es"
fi
cd "$dir"

# shellcheck source=best_of.sh
source "$root/bench/best_of.sh"

read -r sTime sKb < <(best sondrel "$build/sondrel/sondrel" +voutput=null "$es")
if ! grep -q "BSA no slice errors" sondrel.log; then
  echo "sondrel did not play the stream cleanly:" >&2
  cat sondrel.log >&2
  exit 1
fi
played=$(sed -n 's/.*(\([0-9]*\) pictures for.*/\1/p' sondrel.log | tail -1)
same_pictures "sondrel +voutput=null" "$played" "$es" -f vc1
read -r fTime fKb < <(best ffmpeg ffmpeg -v error -f vc1 -i "$es" -c copy -f null -)

size=$(stat -c %s "$es")
echo "stream: $es, $size bytes, 720x576 VC-1 advanced profile, $pictures pictures"
awk -v n="$played" -v t="$sTime" -v kb="$sKb" \
  'BEGIN { printf "sondrel +voutput=null: %d pictures in %.3f s = %.0f pictures/s, peak memory %.1f MB\n", n, t, (t > 0 ? n / t : 0), kb / 1024 }'
awk -v t="$fTime" -v kb="$fKb" -v n="$pictures" \
  'BEGIN { printf "ffmpeg -f vc1 -c copy -f null: %.3f s = %.0f pictures/s, peak memory %.1f MB\n", t, (t > 0 ? n / t : 0), kb / 1024 }'
