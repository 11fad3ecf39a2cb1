# Shared by the benchmark scripts (sourced, not run).

# shellcheck source=best_of.sh
source "$(dirname "${BASH_SOURCE[0]}")/best_of.sh"

# versus_ffmpeg SONDREL STREAM PICTURES KIND: sondrel with the null output and
# ffmpeg copying the same stream to nowhere, each the best of $runs runs in
# the current folder; prints pictures per second and peak memory of both.
# Fails when sondrel does not play the stream cleanly, or shows another
# number of pictures than ffprobe counts in it. FFPROBE_INPUT holds
# ffprobe's input options for a stream it does not recognise by itself.
versus_ffmpeg() {
  local sondrel=$1 stream=$2 pictures=$3 kind=$4
  local sTime sKb fTime fKb played size
  read -r sTime sKb < <(best sondrel "$sondrel" +voutput=null "$stream")
  if ! grep -q "BSA no slice errors" sondrel.log; then
    echo "sondrel did not play the stream cleanly:" >&2
    cat sondrel.log >&2
    return 1
  fi
  played=$(sed -n 's/.*(\([0-9]*\) pictures for.*/\1/p' sondrel.log | tail -1)
  # shellcheck disable=SC2086  # the options are split on purpose
  same_pictures "sondrel +voutput=null" "$played" "$stream" ${FFPROBE_INPUT:-}
  read -r fTime fKb < <(best ffmpeg ffmpeg -v error -i "$stream" -c copy -f null -)
  size=$(stat -c %s "$stream")
  echo "stream: $stream, $size bytes, $kind, $pictures pictures"
  awk -v n="$played" -v t="$sTime" -v kb="$sKb" \
    'BEGIN { printf "sondrel +voutput=null: %d pictures in %.3f s = %.0f pictures/s, peak memory %.1f MB\n", n, t, (t > 0 ? n / t : 0), kb / 1024 }'
  awk -v t="$fTime" -v kb="$fKb" -v n="$pictures" \
    'BEGIN { printf "ffmpeg -c copy -f null: %.3f s = %.0f pictures/s, peak memory %.1f MB\n", t, (t > 0 ? n / t : 0), kb / 1024 }'
}
