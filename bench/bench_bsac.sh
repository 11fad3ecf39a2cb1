#!/usr/bin/env bash
# BSAC decoding: the time per frame of the test writer's stereo case (48000
# Hz, M/S, 8 enhancement layers), decoded through the BSAC layer alone. No
# other decoder reads BSAC, so there is nothing to compare with.
#
#   bench/bench_bsac.sh [build folder]     (default: build; run on demand)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cmake --build "$build" --target bsac_writer > /dev/null
for _ in 1 2 3; do "$build/tests/acodec/aac/bsac_writer" time 3000; done
