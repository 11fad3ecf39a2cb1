#!/usr/bin/env bash
# MS-MPEG4 v2 and v3, WMV7 and H.263 fixtures: 25 pictures of 176x144, a key
# picture every 12. Each AVI is copied into ASF without re-encoding, so both
# containers carry the same pictures. h263p.h263 is a PLUSPTYPE stream of a
# custom size (160x128) with unrestricted motion vectors, whose encoder
# signals the slice structured mode.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p msmpeg4
cd msmpeg4

ff() { ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 -g 12 -q:v 12 "$@"; }

ff -c:v msmpeg4v2 msmpeg4v2.avi
ff -c:v msmpeg4 msmpeg4v3.avi
ff -c:v wmv1 wmv7.avi
for f in msmpeg4v2 msmpeg4v3 wmv7; do
  ffmpeg -v error -y -i "$f.avi" -c copy "$f.asf"
done
ff -c:v h263 h263.avi
ff -c:v h263 -f h263 h263.h263
ffmpeg -v error -y -f lavfi -i testsrc=size=160x128:rate=25 -frames:v 25 -g 12 -q:v 12 \
  -c:v h263p -umv 1 -f h263 h263p.h263
