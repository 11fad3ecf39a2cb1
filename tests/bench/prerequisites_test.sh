#!/usr/bin/env bash
# A benchmark whose peer or Python module is missing says which and fails,
# before it builds or makes anything.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A PATH of the few tools the scripts use before their checks, the peers
# given as arguments, and a python3 without numpy (as pyenv's may be).
path_with() {
  local dir=$tmp/path$RANDOM
  mkdir -p "$dir"
  for p in dirname basename "$@"; do ln -s "$(command -v "$p")" "$dir/$p"; done
  printf '#!/bin/sh\ncase "$*" in *numpy*) exit 1 ;; esac\nexec /usr/bin/python3 "$@"\n' > "$dir/python3"
  chmod +x "$dir/python3"
  echo "$dir"
}

# bench_glandor.sh without mpg123.
out=$(PATH=$(path_with sox lame ffmpeg) /bin/bash "$root/bench/bench_glandor.sh" "$tmp" 2>&1)
code=$?
[ $code -ne 0 ] || fail "bench_glandor.sh without mpg123 exited 0"
grep -q "bench_glandor.sh: needs mpg123, not installed" <<< "$out" || fail "bench_glandor.sh: no message: $out"

# bench_sbr.sh without faad.
out=$(PATH=$(path_with ffmpeg ffprobe) /bin/bash "$root/bench/bench_sbr.sh" "$tmp" 2>&1)
[ $? -ne 0 ] || fail "bench_sbr.sh without faad exited 0"
grep -q "bench_sbr.sh: needs faad, not installed" <<< "$out" || fail "bench_sbr.sh: no message: $out"

# python_with: past a python3 without numpy to Debian's, or a message.
dir=$(path_with)
out=$(PATH=$dir /bin/bash -c "source '$root/bench/best_of.sh'; python_with numpy" 2>&1)
code=$?
if /usr/bin/python3 -c "import numpy" 2> /dev/null; then
  [ $code -eq 0 ] && [ "$out" = /usr/bin/python3 ] || fail "python_with numpy: $code $out"
else
  [ $code -ne 0 ] && grep -q "needs the Python 3 module(s) numpy" <<< "$out" || fail "python_with numpy: $code $out"
fi
out=$(PATH=$dir /bin/bash -c "source '$root/bench/best_of.sh'; python_with no_such_module_here" 2>&1)
[ $? -ne 0 ] && grep -q "needs the Python 3 module(s) no_such_module_here" <<< "$out" ||
  fail "python_with of a missing module: $out"

# A peer that fails while timed is said, with its log.
cd "$tmp"
out=$(/bin/bash -c "set -euo pipefail; runs=2; source '$root/bench/best_of.sh'
  read -r t kb < <(best peer sh -c 'no_such_peer_here -q x'); echo \"\$t\"" 2>&1)
[ $? -ne 0 ] || fail "best with a missing peer exited 0"
grep -q "peer: a program it runs is not installed" <<< "$out" || fail "best with a missing peer: $out"
out=$(/bin/bash -c "set -euo pipefail; runs=2; source '$root/bench/best_of.sh'
  read -r t kb < <(best peer sh -c 'exit 3'); echo \"\$t\"" 2>&1)
[ $? -ne 0 ] || fail "best with a failing peer exited 0"
grep -q "peer failed (exit 3); its output is in $tmp/peer.log" <<< "$out" || fail "best with a failing peer: $out"

[ $failures -eq 0 ] && echo "all passed"
exit $((failures != 0))
