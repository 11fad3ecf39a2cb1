#!/usr/bin/env bash
# tsdemux/splitpes.ts: stampwrap/base.ts written again with every PES
# header split over two TS packets by adaptation-field stuffing (the start
# packet carries the header's first 8 bytes, the next packet of the PID the
# rest); ffmpeg decodes it as it decodes base.ts.
set -euo pipefail
cd "$(dirname "$0")"
python3 tssplitpes.py stampwrap/base.ts tsdemux/splitpes.ts 8
ffmpeg -v error -y -i stampwrap/base.ts -f framecrc base.crc
ffmpeg -v error -y -i tsdemux/splitpes.ts -f framecrc split.crc
a=$(grep -v '^#' base.crc | cut -d, -f1,3- | md5sum)
b=$(grep -v '^#' split.crc | cut -d, -f1,3- | md5sum)
rm -f base.crc split.crc
[ "$a" = "$b" ] || { echo "splitpes.ts decodes otherwise than base.ts"; exit 1; }
