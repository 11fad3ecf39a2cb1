# Sourced by the benchmarks that compare medians: the commands run in turn,
# round after round, so that a drift in the machine's speed falls on all of
# them alike.
#
# interleaved ROUNDS NAME...: each NAME is a bash array holding a command and
# its arguments. Runs them in turn, ROUNDS rounds, in the current folder
# (output to NAME.log, the last run's), and sets TIMES[NAME] (every wall time
# in seconds, to the microsecond, in round order), MEDIAN[NAME] (their
# median), CPU[NAME] (the median processor time, user and system, which a
# busy machine disturbs less) and PEAK[NAME] (the largest peak resident KB). A command that fails
# ends the benchmark, naming its log. PIN=CPUS (as taskset takes them) runs
# every command on those processors.
#
# ratio A B: the median of the round-by-round ratios of A's time to B's.

declare -A TIMES MEDIAN CPU PEAK

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

interleaved() {
  local rounds=$1 name
  shift
  local pin=()
  [ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")
  local -A cpus=()
  for name in "$@"; do
    TIMES[$name]=""
    PEAK[$name]=0
  done
  for _ in $(seq "$rounds"); do
    for name in "$@"; do
      local -n cmd=$name
      local status=0 start=$EPOCHREALTIME
      "${pin[@]}" /usr/bin/time -f '%M %U %S' -o "$name.time" "${cmd[@]}" > "$name.log" 2>&1 || status=$?
      local end=$EPOCHREALTIME
      unset -n cmd
      if [ "$status" -ne 0 ]; then
        echo "$(basename "$0"): $name failed (exit $status); its output is in $PWD/$name.log" >&2
        exit 1
      fi
      local kb user sys
      read -r kb user sys < "$name.time"
      TIMES[$name]+=" $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')"
      cpus[$name]+=" $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
      [ "$kb" -gt "${PEAK[$name]}" ] && PEAK[$name]=$kb
    done
  done
  for name in "$@"; do
    # shellcheck disable=SC2086  # the list of times is split on purpose
    MEDIAN[$name]=$(median ${TIMES[$name]})
    # shellcheck disable=SC2086
    CPU[$name]=$(median ${cpus[$name]})
  done
}

ratio() {
  local a=(${TIMES[$1]}) b=(${TIMES[$2]}) r=() i
  for i in "${!a[@]}"; do r+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.4f", x / y }')"); done
  median "${r[@]}"
}
