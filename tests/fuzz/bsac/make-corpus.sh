#!/usr/bin/env bash
# Remakes the BSAC fuzz seeds with the test writer (tests/acodec/aac).
#   tests/fuzz/bsac/make-corpus.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
cmake --build "$build" --target bsac_writer > /dev/null
mkdir -p "$here/corpus"
"$build/tests/acodec/aac/bsac_writer" corpus "$here/corpus"
