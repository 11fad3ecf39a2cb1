# Sourced by the make-realworld scripts: `ff` (ffmpeg, quiet), and the
# audio fields of a reference line from the PCM a reference decoder wrote
# to pcm.tmp (16-bit, `rate` and `channels`): the length, then for an exact
# decoding the CRC-32 of the PCM from 1 s on, else a slice FILE.s16 of it
# from 1 s on, 0.25 s long.
#   pcm_fields FILE RATE CHANNELS EXACT(0|1)
pcm_fields() {
  local f=$1 rate=$2 channels=$3 exact=$4
  local out="rate=$rate channels=$channels samples=$(($(stat -c %s pcm.tmp) / 2 / channels))"
  if [ "$exact" = 1 ]; then
    out="$out crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[int(sys.argv[2]):]))' \
      pcm.tmp $((rate * channels * 2)))"
  else
    ffmpeg -nostdin -v error -y -f s16le -ar "$rate" -ac "$channels" -i pcm.tmp -ss 1 -t 0.25 -f s16le -c:a pcm_s16le "$f.s16"
    out="$out slice=$f.s16"
  fi
  echo "$out"
}

# The pictures field of a reference line: ffprobe's count of the first
# video stream's pictures (of the first program's), 0 without video.
#   pictures_field FILE
pictures_field() {
  local n=0
  if [[ $(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$1") == *video* ]]; then
    n=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1" |
      awk -F, 'NR == 1 {print $1}')
  fi
  echo "pictures=$n"
}

# With --list (the script's first argument) a script names its files and
# ends; make-realworld.sh leaves their references to it.
#   realworld_list "$1" FILES
realworld_list() {
  if [ "$1" = --list ]; then
    echo $2
    exit 0
  fi
}

# ffmpeg as the scripts run it: quiet, overwriting.
ff() { ffmpeg -nostdin -v error -y "$@"; }
