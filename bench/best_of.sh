# Sourced by the benchmarks: best NAME COMMAND... runs COMMAND $runs times
# in the current folder (output to NAME.log) and prints "seconds KB".

# The best of several runs: wall time in seconds and peak resident KB. The
# wall time is taken to the microsecond (time's own is in hundredths, too
# coarse for runs of a few hundredths).
best() {
  local name=$1
  shift
  local bestTime="" bestKb=""
  for _ in $(seq $runs); do
    local start=$EPOCHREALTIME
    /usr/bin/time -f '%M' -o "$name.time" "$@" > "$name.log" 2>&1
    local end=$EPOCHREALTIME
    local t kb
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    read -r kb < "$name.time"
    if [ -z "$bestTime" ] || awk "BEGIN{exit !($t < $bestTime)}"; then bestTime=$t; fi
    if [ -z "$bestKb" ] || [ "$kb" -gt "$bestKb" ]; then bestKb=$kb; fi
  done
  echo "$bestTime $bestKb"
}

# report_audio NAME SECONDS COMMAND...: one line for a decoder of SECONDS of
# audio: best wall time, cost per second of audio, peak memory.
report_audio() {
  local name=$1 seconds=$2
  shift 2
  local t kb
  read -r t kb < <(best "$name" "$@")
  awk -v n="$name" -v t="$t" -v kb="$kb" -v s="$seconds" \
    'BEGIN { printf "  %-8s %8.3f s  %7.3f ms per second of audio  %7d KB peak\n", n, t, t * 1000 / s, kb }'
}
