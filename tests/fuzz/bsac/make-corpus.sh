#!/usr/bin/env bash
# Remakes the BSAC fuzz seeds with the test writer (tests/acodec/aac).
#   tests/fuzz/bsac/make-corpus.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
cmake --build "$build" --target bsac_writer > /dev/null
mkdir -p "$here/corpus"
"$build/tests/acodec/aac/bsac_writer" corpus "$here/corpus"
# Streams coded from PCM, with the whole AudioSpecificConfig (tests/data/make-bsac.sh).
for f in s48-l48.bsac s48-l48-sba.bsac.cut4 m44-l16-sba.bsac s32-l16.bsac m8-l4-sba.bsac t32-l40-sba.bsac t48-l48.bsac.cut4 \
  s48-l16-ms1.bsac s48-l16-ms3-pns.bsac m11-l8.bsac s22-l16-sba.bsac s64-l24.bsac t48-l16-tns.bsac m44-l16-sba-f2.bsac; do
  cp "$here/../../data/bsac/$f" "$here/corpus/pcm-$f"
done
