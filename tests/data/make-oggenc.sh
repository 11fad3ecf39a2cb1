#!/usr/bin/env bash
# The header pages of an `oggenc -q 4` file of 1 s of 44.1 kHz stereo: the
# encoder's static codebooks are read from its set-up header (the set-up is
# the same for any such input), and the encoder's own headers are compared
# with it. Only the pages with granule position 0 (the three headers) are kept.
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
cd "$(dirname "$0")"
mkdir -p oggenc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -D -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" synth 1 sine 440 vol 0.3
oggenc --quiet --serial 1 -q 4 -o "$tmp/q4.ogg" "$tmp/tone.wav"
python3 - "$tmp/q4.ogg" oggenc/q4-headers.ogg <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out, pos = bytearray(), 0
while pos < len(data):
    assert data[pos:pos + 4] == b'OggS'
    granule = struct.unpack_from('<q', data, pos + 6)[0]
    segs = data[pos + 26]
    size = 27 + segs + sum(data[pos + 27:pos + 27 + segs])
    if granule != 0:
        break
    out += data[pos:pos + size]
    pos += size
open(sys.argv[2], 'wb').write(out)
PY
