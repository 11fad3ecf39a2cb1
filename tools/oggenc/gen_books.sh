#!/usr/bin/env bash
# Remakes books_table.cpp from the committed oggenc header fixture.
#   tools/oggenc/gen_books.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
cmake --build "$build" --target gen_books
"$build/tools/oggenc/gen_books" "$here/../../tests/data/oggenc/q4-headers.ogg" > "$here/books_table.cpp"
