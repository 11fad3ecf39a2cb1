#!/usr/bin/env bash
# Files as users have them: each made by a common encoder at its default
# settings from one synthetic source, a few seconds long, with references
# taken from ffmpeg and ffprobe (references.txt, and for lossy audio a slice
# of ffmpeg's decoding beside the file; Speex from speexdec, IMA ADPCM from
# sox). Needs ffmpeg, flac, lame,
# vorbis-tools, speex, sox and mkvtoolnix.
#
# references.txt, one line per file: the name, then
#   pictures=N   video pictures (ffprobe -count_frames), 0 without video
#   rate=R channels=C samples=S   the first audio stream as ffmpeg decodes it
#                                 to 16-bit PCM (S sample frames)
#   crc=XXXXXXXX the CRC-32 of that PCM from 1 s on (lossless and ADPCM)
#   slice=FILE   that PCM from 1 s on, SLICE_SECONDS long (other lossy files)
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
mode="${1:-}"  # the loop below sets the positional parameters
cd "$(dirname "$0")"
mkdir -p realworld
cd realworld
SLICE_SECONDS=0.25
ff() { ffmpeg -nostdin -v error -y "$@"; }

# With --references only the references are taken again, from the files
# as they are.
if [ "${1:-}" != --references ]; then
rm -f ./*

# A music-like stereo mix: a tone on each side, a gliding tone, a little noise.
mix() {
  ff -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*(300+200*t)*t)+0.02*(random(0)-0.5)|0.2*sin(2*PI*660*t)+0.1*sin(2*PI*(900-100*t)*t)+0.02*(random(1)-0.5):s=$1" \
    -t "$2" -c:a pcm_s16le -bitexact "$3"
}
mix 44100 2.5 src44.wav
mix 22050 1.5 src22.wav
ff -i src44.wav -ac 1 -ar 16000 -bitexact src16m.wav

# Audio files, each encoder at its defaults.
flac -s -o flac.flac src44.wav
flac -s --ogg -o flac.oga src44.wav
lame --quiet src44.wav lame-cbr.mp3
lame --quiet -v src44.wav lame-vbr.mp3
oggenc -Q -o oggenc.ogg src44.wav
speexenc src16m.wav speexenc.spx 2>/dev/null
sox src22.wav sox.wav
sox src22.wav sox.aiff
sox src22.wav -e ms-adpcm sox-msadpcm.wav
sox src22.wav -e ima-adpcm sox-imaadpcm.wav
ff -i src44.wav -t 2.5 ffmpeg.m4a

# Video files from ffmpeg's muxers with their default codecs (H.264 High in
# Matroska and MP4), the same with H.264 Main, and mkvmerge remuxes.
av() {
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -i src44.wav -t 2 -pix_fmt yuv420p "$@"
}
av ffmpeg.mkv
av ffmpeg.mp4
av ffmpeg.ts
av ffmpeg.mpg
av ffmpeg.avi
av ffmpeg.wmv
av -profile:v main ffmpeg-main.mp4
mkvmerge -q -o mkvmerge-mp4.mkv ffmpeg-main.mp4
mkvmerge -q -o mkvmerge-avi.mkv ffmpeg.avi
rm src44.wav src22.wav src16m.wav
fi

# References.
# Files whose decoding is exact (lossless, and ADPCM, whose decoders agree
# to the bit): compared bit for bit.
exact() { case "$1" in *.flac | *.oga | sox.wav | sox.aiff | sox-*adpcm.wav) return 0 ;; esac; return 1; }
# The PCM of a file's first audio stream, as ffmpeg decodes it; Speex as the
# reference decoder does and IMA ADPCM as sox does (ffmpeg's Speex decoder
# and its IMA ADPCM rounding differ from those).
decode() {
  case "$1" in
    *.spx) speexdec "$1" spx.tmp.wav 2>/dev/null && ff -i spx.tmp.wav -f s16le -c:a pcm_s16le "$2" && rm spx.tmp.wav ;;
    *imaadpcm.wav) sox "$1" -t s16 "$2" ;;
    *) ff -i "$1" -map 0:a:0 -f s16le -c:a pcm_s16le "$2" ;;
  esac
}
rm -f references.txt ./*.s16
# The files the other scripts make and reference (the heads script makes
# its own list) are left to them.
elsewhere=""
for script in audio codec containers shapes chunks tags mp3 video flacformats heads chunk-orders streams clock; do
  elsewhere+=" $(bash "../make-realworld-$script.sh" --list)"
done
for f in *; do
  case "$f" in *.s16 | references.txt) continue ;; esac
  [[ " $elsewhere " == *" $f "* ]] && continue
  line="$f"
  pictures=0
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$f")
  if [[ $kinds == *video* ]]; then
    pictures=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$f")
    set -- ${pictures//[^0-9]/ }  # a transport stream lists its programs' streams too
    pictures=$1
  fi
  line="$line pictures=$pictures"
  if [[ $kinds == *audio* ]]; then
    format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
    set -- ${format//[^0-9]/ }
    rate=$1 channels=$2
    decode "$f" pcm.tmp
    samples=$(($(stat -c %s pcm.tmp) / 2 / channels))
    line="$line rate=$rate channels=$channels samples=$samples"
    if exact "$f"; then
      line="$line crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()[int(sys.argv[2]):]))' \
        pcm.tmp $((rate * channels * 2)))"
    else
      ff -f s16le -ar "$rate" -ac "$channels" -i pcm.tmp -ss 1 -t $SLICE_SECONDS -f s16le -c:a pcm_s16le "$f.s16"
      line="$line slice=$f.s16"
    fi
    rm pcm.tmp
  fi
  echo "$line" >> references.txt
done

# Audio faults (8 kHz ADTS, PCM end, AIFF-C, G.711 and MS ADPCM in AVI, 5.1 AAC, FLAC in Matroska, free-format MP3, LATM in TS):
# their files and reference lines; `bash make-realworld-audio.sh` makes only these.
bash ../make-realworld-audio.sh "$mode"
# JPEG pictures of every sampling ffmpeg, cjpeg and ImageMagick write and MJPEG AVI (4:2:2 as ffmpeg writes it, JPEG typed as H.264, MJPG in sondrel): make-realworld-jpeg.sh, which run alone makes only those.
bash ../make-realworld-jpeg.sh "$mode"
# Codec and probe faults (APE at its high levels and 24 bits, ADTS with a program config element or at
# 7350 Hz, JPEG fill bytes, RGB and CMYK JPEG, 204-byte TS, RF64): make-realworld-codec.sh, which run alone makes only those.
bash ../make-realworld-codec.sh "$mode"
# Containers (joined TS and VOB recordings, Matroska of unknown
# sizes and V_MPEG1, AVI 'rec ' lists, chained Ogg FLAC):
# make-realworld-containers.sh, which run alone makes only those.
bash ../make-realworld-containers.sh "$mode"
# Layouts and stream shapes (quad AAC, a program stream cut and
# joined, a Vorbis setup header larger than a sample, Matroska tagged after
# its open clusters): make-realworld-shapes.sh,
# which run alone makes only those.
bash ../make-realworld-shapes.sh "$mode"
# WAV chunks before and after the data, APE behind an ID3v2
# tag, mu-law and MS ADPCM at 8 and 12 kHz: make-realworld-chunks.sh, which
# run alone makes only those.
bash ../make-realworld-chunks.sh "$mode"
# MP3 shapes (two ID3v2 tags and padding before the first
# frame, two rates joined by cat): make-realworld-tags.sh, which run alone
# makes only those.
bash ../make-realworld-tags.sh "$mode"
# MPEG audio that changes format or is cut short (header-stripped MP3 in
# Matroska, stereo and mono joined, zero runs, a short layer I file):
# make-realworld-mp3.sh, which run alone makes only those.
bash ../make-realworld-mp3.sh "$mode"
# Pictures (a JPEG with a large ICC profile, JPEG sizes beyond
# the engine's, MPEG-4 under 3IV2): make-realworld-video.sh, which run alone
# makes only those.
bash ../make-realworld-video.sh "$mode"
# FLAC whose format changes mid-stream: make-realworld-flacformats.sh.
bash ../make-realworld-flacformats.sh "$mode"
# The lossless files' first seconds: make-realworld-heads.sh.
bash ../make-realworld-heads.sh
# AIFF and WAV chunk orders (text before COMM, APPL and "ID3 "
# around SSND, SSND's offset, JUNK before "fmt ", data before "fmt ", two
# and short "fmt " chunks), an IMA ADPCM play time and four-channel speaker
# masks: make-realworld-chunk-orders.sh, which run alone makes only those.
bash ../make-realworld-chunk-orders.sh "$mode"
# Stream tables and layouts (a PMT that moves the audio, a listed
# track with no packets, a program stream joined back, 4.0 AAC):
# make-realworld-streams.sh, which run alone makes only those.
bash ../make-realworld-streams.sh "$mode"
# Clocks and lengths (a program stream whose clock wraps, AVI
# stream headers that count no samples): make-realworld-clock.sh, which run
# alone makes only those.
bash ../make-realworld-clock.sh "$mode"
# Graph faults: a stream that cannot be decoded beside one that can, .m2ts,
# refused WAV forms, 1080-line pictures, two video tracks; also ffmpeg's
# libxvid and libx264. Made when missing, or alone with the references
# taken again from every file as it is: `GRAPH_FAULTS=1 make-realworld.sh
# --references` (the loop above has reused the positional parameters).
if [ -n "${GRAPH_FAULTS:-}" ] || [ ! -e xvid-gmc.avi ]; then
  small() { ff -f lavfi -i testsrc2=size=176x144:rate=25 "$@"; }
  tone() { echo "sine=f=440:sample_rate=$1"; }
  # (a floating-point source, so that the DVD LPCM samples are 24-bit)
  ff -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "aevalsrc=0.1*sin(2*PI*440*t):s=48000" -t 1.5 \
    -target pal-dvd -s 352x288 -b:v 300k -maxrate 300k -bufsize 224k -c:a pcm_dvd -ac 1 ffmpeg-lpcm24.vob
  small -f lavfi -i "$(tone 44100)" -t 2 -c:v libxvid -gmc 1 -c:a libmp3lame xvid-gmc.avi
  small -f lavfi -i "$(tone 44100)" -t 2 -c:v mpeg4 -data_partitioning 1 -c:a libmp3lame ffmpeg-partitioned.avi
  small -t 2 -c:v libx264 -profile:v high -level 4.0 -f h264 ffmpeg-high.264
  small -f lavfi -i "$(tone 48000)" -t 2 -c:v mpeg2video -c:a mp2 -f mpegts -mpegts_m2ts_mode 1 ffmpeg-mpeg2.m2ts
  small -f lavfi -i "$(tone 48000)" -t 2 -c:v libx264 -profile:v baseline -c:a mp2 -f mpegts -mpegts_m2ts_mode 1 \
    ffmpeg-h264.m2ts
  sox -n -r 8000 -c 1 -e floating-point -b 32 sox-f32.wav synth 1 sine 440
  sox -n -r 8000 -c 1 -e signed-integer -b 32 sox-s32.wav synth 1 sine 440
  sox -n -r 8000 -c 1 -e gsm-full-rate sox-gsm.wav synth 1 sine 440
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v mpeg4 -q:v 31 ffmpeg-1080.avi
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -c:v mpeg4 -q:v 31 -f m4v ffmpeg-1080.m4v
  small -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "$(tone 44100)" -t 2 -map 0 -map 1 -map 2 -c:v mpeg4 \
    -c:a libmp3lame two-video.tmp.mkv
  mkvmerge -q -o mkvmerge-2video.mkv two-video.tmp.mkv
  rm two-video.tmp.mkv
  GRAPH_FAULTS= exec bash "$(cd .. && pwd)/make-realworld.sh" --references
fi
