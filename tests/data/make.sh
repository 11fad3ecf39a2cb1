#!/usr/bin/env bash
# Remakes the committed test media from Debian tools (ffmpeg, sox, flac, ...).
# Each area keeps its recipes in make-<area>.sh beside this file.
set -euo pipefail
cd "$(dirname "$0")"
for part in make-*.sh; do
  [ -e "$part" ] || continue
  echo "== $part"
  bash "$part"
done
