#!/usr/bin/env bash
# VC-1 test media. Debian has no VC-1 encoder: vc1write.py writes the
# streams (headers from the syntax, random macroblock bytes) and a listing of
# what each picture hands the engine; ffmpeg remuxes them into ASF, AVI and
# Matroska. The CRC lists are the player's output, kept as references.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p vc1
python3 vc1write.py vc1
cd vc1
for c in asf avi mkv; do
  ffmpeg -loglevel error -y -f vc1 -i ap.vc1 -c copy ap.$c
  ffmpeg -loglevel error -y -i mp.rcv -c copy mp.$c
done
# Skip planes in Norm-6 and Diff-6: what ffmpeg decodes (the reference)
# must be what the writer meant.
for f in norm6.vc1:18 norm6l.vc1:5; do
  python3 ../vc1skipmap.py "${f%:*}" "${f#*:}" > "${f%:*}.skip"
  diff "${f%:*}.want" "${f%:*}.skip"
  rm "${f%:*}.want"
done
# What ffprobe reads back: size, profile and the key (I) frames.
for f in ap.vc1 ap.asf ap.avi mp.rcv mp.asf mp.avi sp.rcv; do
  ffprobe -v fatal -select_streams v -show_entries stream=codec_name,profile,width,height \
    -show_entries packet=flags -of csv=p=0 "$f" > "$f.probe"
done
