# Shared by the benchmark scripts (sourced, not run): best NAME COMMAND...
# runs COMMAND $runs times in the current folder, its output in NAME.log,
# and prints the best wall time in seconds and the largest peak resident KB.
# The wall time is taken to the microsecond (time's own is in hundredths, too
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

