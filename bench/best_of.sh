# Sourced by the benchmarks: best NAME COMMAND... runs COMMAND $runs times
# in the current folder (output to NAME.log) and prints "seconds KB"; needs
# and python_with say what is missing before anything runs.

# needs PROGRAM...: ends the benchmark with a message naming each program
# (a peer or a tool that makes the input) that is not installed.
needs() {
  local missing=()
  for p in "$@"; do command -v "$p" > /dev/null || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return
  echo "$(basename "$0"): needs ${missing[*]}, not installed" >&2
  exit 1
}

# python_with MODULE...: prints a Python 3 that imports every MODULE (the
# one on PATH, else Debian's /usr/bin/python3, which a pyenv Python may
# hide), or ends the benchmark naming the missing modules.
python_with() {
  local py
  for py in python3 /usr/bin/python3; do
    command -v "$py" > /dev/null || continue
    if "$py" -c "import ${*// /, }" 2> /dev/null; then
      command -v "$py"
      return
    fi
  done
  echo "$(basename "$0"): needs the Python 3 module(s) $* (apt-get install python3-$1)" >&2
  exit 1
}

# The best of several runs: wall time in seconds and peak resident KB. The
# wall time is taken to the microsecond (time's own is in hundredths, too
# coarse for runs of a few hundredths).
best() {
  local name=$1
  shift
  local bestTime="" bestKb=""
  for _ in $(seq $runs); do
    local start=$EPOCHREALTIME
    local status=0
    /usr/bin/time -f '%M' -o "$name.time" "$@" > "$name.log" 2>&1 || status=$?
    local end=$EPOCHREALTIME
    if [ "$status" -ne 0 ]; then
      # Said here: the caller reads this function's output, and would end
      # without a word on an empty one.
      if [ "$status" -eq 127 ]; then
        echo "$(basename "$0"): $name: a program it runs is not installed ($(tail -n 1 "$name.log"))" >&2
      else
        echo "$(basename "$0"): $name failed (exit $status); its output is in $PWD/$name.log" >&2
      fi
      exit 1
    fi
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

# interleaved RUNS 'COMMAND A' 'COMMAND B': the two commands (each run by
# sh -c in the current folder, its output thrown away) in turn, A B A B ...,
# RUNS times each; prints "A-seconds A-KB B-seconds B-KB": the median wall
# time of each and its largest peak resident size. Turns taken in pairs let
# a machine's changing load fall on both.
interleaved() {
  local n=$1 a=$2 b=$3 i
  local at=() bt=() akb=0 bkb=0
  for ((i = 0; i < n; i++)); do
    for side in a b; do
      local cmd=$a
      [ "$side" = b ] && cmd=$b
      local start=$EPOCHREALTIME status=0
      /usr/bin/time -f '%M' -o interleaved.time sh -c "$cmd" > interleaved.log 2>&1 || status=$?
      local end=$EPOCHREALTIME
      if [ "$status" -ne 0 ]; then
        echo "$(basename "$0"): '$cmd' failed (exit $status); its output is in $PWD/interleaved.log" >&2
        exit 1
      fi
      local t kb
      t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
      read -r kb < interleaved.time
      if [ "$side" = a ]; then
        at+=("$t")
        [ "$kb" -gt "$akb" ] && akb=$kb
      else
        bt+=("$t")
        [ "$kb" -gt "$bkb" ] && bkb=$kb
      fi
    done
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  echo "$(median "${at[@]}") $akb $(median "${bt[@]}") $bkb"
}

# graph_filters NAME LIBRARY...: a registry and a filter folder of graphrun's
# own in the current folder (NAME_registry.txt, NAME_filters), the folder
# holding only the named filter libraries of $build: another benchmark's
# registrations would change what RenderFile builds.
graph_filters() {
  local name=$1 lib
  shift
  export KIT_REGISTRY=$PWD/${name}_registry.txt
  rm -f "$KIT_REGISTRY"
  export KIT_FILTER_PATH=$PWD/${name}_filters
  rm -rf "$KIT_FILTER_PATH" && mkdir -p "$KIT_FILTER_PATH"
  for lib in "$@"; do ln -s "$build/filters/lib$lib.so" "$KIT_FILTER_PATH/"; done
}

# graphrun_plays GRAPHRUN FILE [PEER.wav [pcmcompare's options]]: ends the
# benchmark, with graphrun's output, when graphrun does not play FILE to its
# end; with PEER.wav, also when what it played is not the peer's sound
# (same_output).
graphrun_plays() {
  local graphrun=$1 file=$2 peer=${3:-}
  shift $(($# < 3 ? $# : 3))
  local wav=()
  [ -z "$peer" ] || wav=(--wav="$PWD/graphrun_check.wav")
  if "$graphrun" --fast --timeout=600 "${wav[@]}" "$file" > graphrun_check.log 2>&1 &&
    grep -q "EC_COMPLETE" graphrun_check.log; then
    if [ -n "$peer" ]; then
      same_output "graphrun $(basename "$file")" graphrun_check.wav "$peer" "$@"
      rm -f graphrun_check.wav
    fi
    return
  fi
  echo "graphrun did not play $file:" >&2
  cat graphrun_check.log >&2
  exit 1
}

# same_output LABEL KIT.wav PEER.wav [pcmcompare's options]: prints how the
# kit's sound compares with the peer's (length; samples, or SNR each second
# with --snr), and ends the benchmark when they differ: a time is reported
# only for a run that played what the peer plays. Needs $build's pcmcompare.
same_output() {
  local label=$1 line status=0
  shift
  line=$("$build/bench/pcmcompare" "$@") || status=$?
  echo "$label: $line"
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$0"): $label: the kit's output is not the peer's, no time is reported" >&2
    exit 1
  fi
}

# pcm_wav RAW RATE CHANNELS WAV: raw 16-bit little-endian PCM in a WAV file,
# for pcmcompare (by sox, else ffmpeg).
pcm_wav() {
  if command -v sox > /dev/null; then
    sox -D -t s16 -r "$2" -c "$3" "$1" "$4"
  else
    ffmpeg -nostdin -v error -y -f s16le -ar "$2" -ac "$3" -i "$1" -c:a pcm_s16le "$4"
  fi
}

# pictures_in FILE [ffprobe input options]: the pictures of FILE's first
# video stream as ffprobe counts its packets (one picture each, as ffmpeg
# parses the stream).
pictures_in() {
  local file=$1
  shift
  # A transport stream's programs list its streams again: the first line.
  ffprobe -v error "$@" -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of default=nw=1:nk=1 "$file" | head -n 1
}

# same_pictures LABEL SHOWN FILE [ffprobe input options]: ends the benchmark
# unless SHOWN, the pictures the kit showed, is ffprobe's count for FILE.
same_pictures() {
  local label=$1 shown=$2 file=$3 want
  shift 3
  want=$(pictures_in "$file" "$@")
  if [ "${shown:-0}" != "$want" ]; then
    echo "$(basename "$0"): $label showed ${shown:-no} pictures, ffprobe counts $want in $file; no time is reported" >&2
    exit 1
  fi
  echo "$label: $shown pictures shown, as ffprobe counts"
}

# pin_totals LOG: the samples and bytes each capture sink of graphrun
# --capture's LOG received, one line "SAMPLES BYTES HEADERS HEADER-BYTES
# NAME" a sink, HEADERS the untimed samples before its first timed one (a
# codec's headers sent in-band, such as Vorbis's three).
pin_totals() {
  awk '/^capture "/ && / sample [0-9]+ len / {
    name = $0; sub(/^capture "/, "", name); sub(/": sample .*/, "", name)
    for (i = 1; i < NF; i++) if ($i == "len") len = $(i + 1)
    bytes[name] += len; n[name]++
    if (!(name in timed)) timed[name] = 0
    if (/ time no time /) { if (!timed[name]) { hn[name]++; hb[name] += len } } else timed[name] = 1
  } END { for (k in n) printf "%d %d %d %d %s\n", n[k], bytes[k], hn[k], hb[k], k }' "$1" | sort -k5
}

# stream_totals FILE [ffprobe input options]: what ffmpeg -c copy takes from
# FILE, one line "PACKETS BYTES TYPE" a stream (a packet with side data
# ends its line with a comma and adds an empty one).
stream_totals() {
  local file=$1
  shift
  ffprobe -v error "$@" -show_entries packet=stream_index,size -of csv=p=0 "$file" |
    awk -F, '$2 != "" { n[$1]++; b[$1] += $2 } END { for (s in n) printf "%d %d %s\n", n[s], b[s], s }' | sort -k3 -n |
    while read -r packets bytes index; do
      echo "$packets $bytes $(ffprobe -v error "$@" -select_streams "$index" -show_entries stream=codec_type \
        -of default=nw=1:nk=1 "$file" | head -n 1)"
    done
}

# same_payload LABEL LOG FILE [ffprobe input options]: ends the benchmark
# unless each stream ffmpeg copies from FILE reached one capture sink of
# LOG whole: the same bytes (its payload; packets may be cut or joined
# otherwise, so their count is shown, not compared; a codec's headers sent
# in-band before the first timed sample are left out, as ffmpeg keeps them
# apart), and no sink more.
same_payload() {
  local label=$1 log=$2 file=$3 pins streams line packets bytes type lost=0 f
  shift 3
  pins=$(pin_totals "$log")
  streams=$(stream_totals "$file" "$@")
  while read -r packets bytes type; do
    line=$(awk -v b="$bytes" '$2 == b || $2 - $4 == b { print; exit }' <<< "$pins")
    if [ -z "$line" ]; then
      echo "$label: no pin delivered ffmpeg's $type stream ($packets packets, $bytes bytes)"
      lost=1
    else
      read -r -a f <<< "$line"
      echo "$label: $type $bytes bytes as ffmpeg's, in $((f[0] - (f[1] == bytes ? 0 : f[2]))) samples" \
        "(ffmpeg $packets packets)$([ "${f[1]}" = "$bytes" ] || echo ", after ${f[2]} header samples of ${f[3]} bytes")"
    fi
  done <<< "$streams"
  if [ "$lost" = 1 ] || [ "$(wc -l <<< "$pins")" != "$(wc -l <<< "$streams")" ]; then
    echo "$(basename "$0"): $label: the pins delivered (samples, bytes, header samples, their bytes, pin)" >&2
    echo "$pins" >&2
    echo "$(basename "$0"): $label: not what ffmpeg -c copy takes from $file; no time is reported" >&2
    exit 1
  fi
}

# same_raw_output LABEL RAW RATE CHANNELS PEER.wav [pcmcompare's options]:
# same_output for the raw 16-bit PCM a decoder library's tool writes.
same_raw_output() {
  local label=$1 raw=$2 rate=$3 channels=$4 peer=$5
  shift 5
  pcm_wav "$raw" "$rate" "$channels" "$raw.wav"
  same_output "$label" "$raw.wav" "$peer" "$@"
  rm -f "$raw.wav"
}

# aacdec_whole AACDEC STREAM [LABEL]: the AAC library's tool decodes every
# ADTS frame of STREAM that ffprobe counts, with no error, else the bench
# stops before any time. Sets rate, channels and decoded (aacdec's line).
aacdec_whole() {
  local aacdec=$1 stream=$2 label=${3:-} frames errors
  frames=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$stream")
  "$aacdec" "$stream" /dev/null > check.log || { echo "aacdec failed on $stream: $(cat check.log)" >&2; exit 1; }
  read -r _ rate _ channels _ decoded _ errors < check.log
  if [ "$decoded" != "$frames" ] || [ "$errors" != 0 ]; then
    echo "$(basename "$0"): aacdec decoded $decoded frames of $stream ($errors with errors), ffprobe counts $frames; no time is reported" >&2
    exit 1
  fi
  echo "aacdec, ${label:+$label, }64 KB pieces: $decoded frames, as ffprobe counts, no errors"
}
