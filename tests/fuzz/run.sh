#!/usr/bin/env bash
# Runs the libFuzzer programs side by side for as long as asked and keeps
# what they find.
#
#   tests/fuzz/run.sh [-t seconds] [-j parallel] [-o folder] [-b build] [target ...]
#
# Each target (default: every folder of tests/fuzz with a corpus) starts from
# its committed corpus and runs for -t seconds (default 600), -j at a time
# (default: the processor count). What a run finds goes to the output folder
# (default fuzz-findings/): <target>/corpus holds the new corpus entries,
# <target>/crash-*, timeout-*, oom-* the failing inputs (replay one with
# build-fuzz/tests/fuzz/<target>/fuzz_<target> FILE; KIT_FUZZ_VERBOSE=1 shows
# the program's own output), <target>/log the run. The committed corpus is
# never written. Builds the programs with clang first (in -b, default
# build-fuzz). Ends with a table of executions and findings per target; the
# exit status is 1 when any target failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=600 jobs=$(nproc) out=fuzz-findings build="$root/build-fuzz"
while getopts "t:j:o:b:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    b) build=$OPTARG ;;
    *) sed -n '2,18p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/tests/fuzz/*/corpus; do targets+=("$(basename "$(dirname "$d")")"); done
fi
mkdir -p "$out" "$build"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKIT_FUZZ=ON -DKIT_WERROR=ON > /dev/null
cmake --build "$build" -j"$jobs" --target fuzz_targets

# Containers are searched through whole files; codec inputs stay shorter so
# each run stays quick.
max_len() {
  case $1 in
    avi | asf | mp4 | mkv | mpeg | rcv | psdemux | mpeg2demux) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

run_one() {
  local t=$1 dir="$out/$1"
  mkdir -p "$dir/corpus"
  (cd "$dir" && "$build/tests/fuzz/$t/fuzz_$t" corpus "$root/tests/fuzz/$t/corpus" \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$dir/" > "$dir/log" 2>&1)
}

failed=0
running=0
for t in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/$t/fuzz_$t" ] || { echo "no program for $t" >&2; failed=1; continue; }
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

printf '%-10s %12s %8s %s\n' target executions new failures
for t in "${targets[@]}"; do
  dir="$out/$t"
  [ -f "$dir/log" ] || continue
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  found=$(find "$dir" -maxdepth 1 \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  if [ "$found" -gt 0 ] || ! grep -q '^Done [0-9]* runs' "$dir/log"; then
    failed=1
    [ "$found" -gt 0 ] || found="see $dir/log"
  fi
  printf '%-10s %12s %8s %s\n' "$t" "${execs:-?}" "$(find "$dir/corpus" -type f | wc -l)" "$found"
done
exit $failed
