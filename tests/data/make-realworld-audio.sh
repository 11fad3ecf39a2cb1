#!/usr/bin/env bash
# Audio files as users have them (8 kHz ADTS, the end of PCM, AIFF-C,
# G.711 and MS ADPCM in AVI, 5.1 AAC, FLAC in Matroska, free-format MP3,
# LATM in TS): each file made
# by a common encoder at its defaults (or a common setting), with its line
# in realworld/references.txt (the fields of make-realworld.sh). Needs
# ffmpeg, sox, lame and faad. make-realworld.sh runs this at its end; run
# alone it makes only these files and replaces only their reference lines
# (with --references it only takes their references again; --list names
# them).
#
#   ffmpeg-8k.aac      ADTS AAC with an 8 kHz core: the decoders that follow
#                      SBR's implicit signalling (faad, the kit) put it out
#                      at 16 kHz; reference faad's decoding
#   sox-8k.wav         16-bit mono at 8 kHz: the PCM decoder's output must end
#                      with the last sample
#   sox.aifc, ffmpeg-sowt.aifc, ffmpeg-ulaw.aifc
#                      AIFF-C as sox writes it (NONE) and as ffmpeg writes
#                      little-endian PCM and mu-law
#   ffmpeg-fl32.aifc   AIFF-C of 32-bit float, which the kit refuses by name
#   ffmpeg-ulaw.avi, ffmpeg-msadpcm.avi
#                      ffmpeg's AVI (MPEG-4 video) with G.711 mu-law and
#                      Microsoft ADPCM audio
#   ffmpeg-51.aac      5.1 AAC with tones only in the back channels and the
#                      LFE; reference ffmpeg's decoding folded to stereo with
#                      the kit's fold (surround and LFE included)
#   ffmpeg-flac.mkv    H.264 Main with FLAC audio in Matroska: the video
#                      plays, the FLAC track is named as not played
#   lame-free.mp3      lame --freeformat: refused by name
#   ffmpeg-latm.ts     MPEG-2 video with AAC in LATM (-mpegts_flags latm):
#                      refused by name (the transport-stream filter wants an
#                      audio stream it can read)
#   ffmpeg-16k.mka     AAC at 16 kHz in Matroska, whose CodecPrivate says
#                      explicitly "no SBR": out at 16 kHz, as ffmpeg decodes it
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
ff() { ffmpeg -nostdin -v error -y "$@"; }
files="ffmpeg-8k.aac sox-8k.wav sox.aifc ffmpeg-sowt.aifc ffmpeg-ulaw.aifc ffmpeg-fl32.aifc ffmpeg-ulaw.avi
  ffmpeg-msadpcm.avi ffmpeg-51.aac ffmpeg-flac.mkv lame-free.mp3 ffmpeg-latm.ts ffmpeg-16k.mka"
# --list: the names alone (make-realworld.sh leaves their references to this script).
if [ "${1:-}" = --list ]; then
  echo $files
  exit 0
fi

if [ "${1:-}" != --references ]; then
  # A stereo source: a tone on each side.
  tones() { ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=$1" -t "$2" -c:a pcm_s16le "$3"; }
  tones 8000 3 src8.wav
  tones 22050 1.5 src22.wav
  ff -i src8.wav -c:a aac ffmpeg-8k.aac
  sox -n -r 8000 -c 1 -b 16 sox-8k.wav synth 3 sine 440
  sox src22.wav sox.aifc
  ff -i src22.wav -c:a pcm_s16le -f aiff ffmpeg-sowt.aifc
  ff -i src22.wav -c:a pcm_mulaw -f aiff ffmpeg-ulaw.aifc
  ff -i src22.wav -c:a pcm_f32be -f aiff ffmpeg-fl32.aifc
  video() { ff -f lavfi -i testsrc2=size=320x240:rate=25 -i "$1" -t 2 -pix_fmt yuv420p "${@:2}"; }
  ff -i src22.wav -ar 8000 -ac 1 src8m.wav
  video src8m.wav -c:a pcm_mulaw ffmpeg-ulaw.avi
  video src22.wav -c:a adpcm_ms ffmpeg-msadpcm.avi
  ff -f lavfi -i "aevalsrc=0|0|0|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:c=5.1" -t 2 \
    -c:a aac ffmpeg-51.aac
  video src22.wav -profile:v main -c:a flac ffmpeg-flac.mkv
  lame --quiet --freeformat -b 320 src22.wav lame-free.mp3
  video src22.wav -c:v mpeg2video -c:a aac -mpegts_flags latm ffmpeg-latm.ts
  tones 16000 2 src16.wav
  ff -i src16.wav -c:a aac ffmpeg-16k.mka
  rm src8.wav src8m.wav src16.wav src22.wav
fi

# References: as make-realworld.sh takes them, but the 8 kHz AAC from faad
# (stereo, at twice the core rate) and the 5.1 AAC folded as the kit folds.
exact() { case "$1" in *.wav | *.aifc | *.avi) return 0 ;; esac; return 1; }
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  line="$f $(pictures_field "$f")"
  case "$f" in
    lame-free.mp3)  # ffmpeg does not decode it either: no audio fields
      echo "$line" >> references.txt
      continue ;;
    *8k.aac)
      faad -q -b 1 -f 2 -o pcm.tmp "$f" > /dev/null
      rate=$((2 * $(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$f"))) channels=2 ;;
    *51.aac)
      ff -i "$f" -f f64le -ac 6 six.tmp
      # ffmpeg's order: FL FR FC LFE BL BR
      python3 ../foldpcm.py six.tmp pcm.tmp 0:1,2:k,4:k,3:q 1:1,2:k,5:k,3:q
      rm six.tmp
      rate=48000 channels=2 ;;
    *)
      ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp
      format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f")
      set -- ${format//[^0-9]/ }
      rate=$1 channels=$2 ;;
  esac
  line="$line $(pcm_fields "$f" "$rate" "$channels" "$(exact "$f" && echo 1 || echo 0)")"
  rm pcm.tmp
  echo "$line" >> references.txt
done
