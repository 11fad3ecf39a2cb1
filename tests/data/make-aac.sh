#!/usr/bin/env bash
# Fixtures of the AAC decoder: ADTS clips from ffmpeg's encoder (bit-exact
# mode: no encoder-name fill element; no noise substitution except in
# pns.aac) and raw 16-bit PCM references from faad, which drops the first
# frame as the decoder does. The 5.1 reference is ffmpeg's six channels folded
# to stereo in double precision: (L + 0.7071 C) x 0.3204.
#
#   tests/data/make-aac.sh [build folder]
#
# With a build folder, the error-resilient and low-delay streams are also
# remade by the writers of tests/acodec/aac (aac_writer in that folder).
set -euo pipefail
cd "$(dirname "$0")"
build=${1:-}
[ -z "$build" ] || build=$(cd "$build" && pwd)
mkdir -p aac
cd aac

# Tones, a sweep and bursts of noise (which bring short windows and TNS).
stereo="0.25*sin(2*PI*440*t)+0.15*sin(2*PI*(300+1500*t)*t)+0.3*(random(0)-0.5)*lt(mod(t\,0.25)\,0.02)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t)+0.3*(random(1)-0.5)*lt(mod(t+0.1\,0.25)\,0.02)"
mono="0.3*sin(2*PI*440*t)+0.15*sin(2*PI*(500+2000*t)*t)+0.3*(random(0)-0.5)*lt(mod(t\,0.3)\,0.02)"
enc() { ffmpeg -v error -y -f lavfi -i "$1" -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 "${@:2}"; }

enc "aevalsrc=$stereo:s=44100:d=1" -b:a 128k -aac_is 1 -aac_tns 1 lc44s.aac
enc "aevalsrc=$mono:s=48000:d=0.5" -b:a 64k lc48m.aac
enc "aevalsrc=$mono:s=44100:d=1" -profile:a aac_main -aac_pred 1 -b:a 96k main.aac
# The LTP profile (this ffmpeg writes no LTP data into it: see ltpdata.aac).
enc "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)+0.1*sin(2*PI*1320*t):s=44100:d=1" \
    -profile:a aac_ltp -aac_coder anmr -strict -2 -b:a 96k -aac_tns 0 ltp.aac
# 5.1: six different tones.
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*900*t)|0.2*sin(2*PI*1100*t):s=48000:d=0.5:c=5.1" \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a 256k six.aac
# 3.0 and 7.1, which the decoder folds with the front fold.
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t):s=48000:d=0.2:c=3.0" \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a 96k three.aac
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*900*t)|0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1300*t)|0.2*sin(2*PI*1500*t):s=48000:d=0.2:c=7.1" \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -b:a 256k eight.aac
ffmpeg -v error -y -f lavfi -i "anoisesrc=d=0.5:c=pink:a=0.2:r=44100:seed=7" -flags +bitexact -fflags +bitexact \
    -c:a aac -aac_pns 1 -b:a 32k pns.aac

# 22050 Hz mono: the decoder and faad upsample it to 44100 Hz through the
# SBR filterbanks (no SBR data).
enc "aevalsrc=$mono:s=22050:d=1" -b:a 48k lc22m.aac

for f in lc44s lc48m main ltp pns lc22m; do
  faad -q -b 1 -f 2 -o "$f.pcm" "$f.aac" > /dev/null
done
# Spectral band replication streams: make-aacsbr.sh; parametric stereo:
# make-aacps.sh.

# faad puts a mono stream out as two equal channels, as the decoder does:
# one is kept.
python3 - <<'PY'
import array
for name in ('lc48m', 'main', 'ltp', 'pns'):
    a = array.array('h'); a.frombytes(open(name + '.pcm', 'rb').read())
    assert a[0::2] == a[1::2], name
    open(name + '.pcm', 'wb').write(a[0::2].tobytes())
PY
ffmpeg -v error -y -i six.aac -f f64le -ac 6 six6.f64
python3 - <<'PY'
import struct, array
d = array.array('d'); d.frombytes(open('six6.f64', 'rb').read())
# ffmpeg's decoder keeps the first frame; the decoder here drops it.
out = array.array('h')
k, g = 0.70710678118654752, 0.3204
for i in range(1024 * 6, len(d), 6):
    l, r, c = d[i], d[i + 1], d[i + 2]  # ffmpeg puts out FL FR FC LFE BL BR
    for v in (l + k * c, r + k * c):
        out.append(max(-32768, min(32767, int(round(v * g * 32768)))))
open('six.pcm', 'wb').write(out.tobytes())
PY
rm -f six6.f64

# The AAC decoder filter's fixtures (aac/filter/):
#   lc44s.adif   lc44s.aac's raw blocks behind an ADIF header of ours (faad
#                decodes it bit-identically to the ADTS file: checked)
#   lc44s.units  the same blocks as raw access units after a 2-byte
#                AudioSpecificConfig (the writer's .units form)
#   six640.aac   3 s of 5.1 noise at 640 kbit/s: frames beyond 1450 and 1536
#                bytes (the counts are checked); six640.pcm: its first second
#                from ffmpeg's decoder folded to stereo (surround and LFE
#                included) in double precision
#   eng48.aac    the AAC muxed into tsdemux/two.ts (make-tsdemux.sh's recipe);
#                eng48.pcm: faad's decoding of its first 2 s
mkdir -p filter
python3 - <<'PY'
import struct
def adts_frames(data):
    out, at = [], 0
    while at + 7 <= len(data):
        assert data[at] == 0xFF and data[at + 1] & 0xF6 == 0xF0
        n = (data[at + 3] & 3) << 11 | data[at + 4] << 3 | data[at + 5] >> 5
        head = 7 if data[at + 1] & 1 else 9
        out.append((data[at:at + 7], data[at + head:at + n]))
        at += n
    assert at == len(data)
    return out
class Bits:
    def __init__(self): self.bits = []
    def put(self, v, n): self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]
    def align(self): self.bits += [0] * (-len(self.bits) % 8)
    def bytes(self):
        self.align()
        return bytes(int(''.join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))
frames = adts_frames(open('lc44s.aac', 'rb').read())
h = frames[0][0]
profile, index, chans = h[2] >> 6, (h[2] >> 2) & 15, (h[2] & 1) << 2 | h[3] >> 6
assert chans == 2
b = Bits()
for c in b'ADIF': b.put(c, 8)
b.put(0, 3)                  # no copyright id, not original, not home
b.put(0, 1)                  # constant rate
b.put(128000, 23)            # bitrate
b.put(0, 4)                  # one program configuration
b.put(0, 20)                 # buffer fullness
b.put(0, 4); b.put(profile, 2); b.put(index, 4)
b.put(1, 4); b.put(0, 4); b.put(0, 4); b.put(0, 2); b.put(0, 3); b.put(0, 4)  # one front element
b.put(0, 3)                  # no mixdowns
b.put(1, 1); b.put(0, 4)     # front element: channel pair, tag 0
b.align(); b.put(0, 8)       # no comment
open('filter/lc44s.adif', 'wb').write(b.bytes() + b''.join(p for _, p in frames))
asc = bytes([(profile + 1) << 3 | index >> 1, (index & 1) << 7 | chans << 3])
out = struct.pack('>H', len(asc)) + asc
for _, p in frames: out += struct.pack('>H', len(p)) + p
open('filter/lc44s.units', 'wb').write(out)
PY
faad -q -b 1 -f 2 -o filter/adts.tmp lc44s.aac > /dev/null
faad -q -b 1 -f 2 -o filter/adif.tmp filter/lc44s.adif > /dev/null
cmp filter/adts.tmp filter/adif.tmp || { echo "lc44s.adif: faad decodes it differently from lc44s.aac" >&2; exit 1; }
rm filter/adts.tmp filter/adif.tmp
n="0.5*(random(0)-0.5)|0.5*(random(1)-0.5)|0.5*(random(2)-0.5)|0.5*(random(3)-0.5)|0.5*(random(4)-0.5)|0.5*(random(5)-0.5)"
ffmpeg -v error -y -f lavfi -i "aevalsrc=$n:s=48000:d=3:c=5.1" -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 \
    -b:a 640k filter/six640.aac
ffmpeg -v error -y -i filter/six640.aac -f f64le -ac 6 filter/six6.f64
ffmpeg -nostdin -v error -y -flags +bitexact -fflags +bitexact -f lavfi -i "sine=f=440:r=48000:d=4" -ac 2 -c:a aac \
    -aac_pns 0 -b:a 64k -f adts filter/eng48.aac
faad -q -b 1 -f 2 -o filter/eng48.pcm filter/eng48.aac > /dev/null
python3 - <<'PY'
import array
d = open('filter/six640.aac', 'rb').read()
at, sizes = 0, []
while at + 7 <= len(d):
    sizes.append((d[at + 3] & 3) << 11 | d[at + 4] << 3 | d[at + 5] >> 5)
    at += sizes[-1]
counts = (len(sizes), sum(s > 1450 for s in sizes), sum(s > 1536 for s in sizes))
assert counts == (142, 139, 123), counts
f = array.array('d'); f.frombytes(open('filter/six6.f64', 'rb').read())
out = array.array('h')
k, g = 0.70710678118654752, 0.3204
for i in range(1024 * 6, 1024 * 6 + 48000 * 6, 6):  # the decoder drops the first frame
    l, r, c, lfe, sl, sr = f[i:i + 6]  # ffmpeg's order: FL FR FC LFE BL BR
    for v in (l + k * c + k * sl + lfe / 4, r + k * c + k * sr + lfe / 4):
        out.append(max(-32768, min(32767, int(round(v * g * 32768)))))
open('filter/six640.pcm', 'wb').write(out.tobytes())
pcm = open('filter/eng48.pcm', 'rb').read()
open('filter/eng48.pcm', 'wb').write(pcm[:48000 * 4 * 2])
PY
rm filter/six6.f64

# Error-resilient and low-delay streams: written by aac_writer (tests/acodec/aac)
# from a build folder; references for LD 512 and 960-line frames from ffmpeg,
# which reads them from a Matroska copy (ffmpeg decodes the ER LC units as
# their LC source, and refuses ER LTP). ffmpeg 5.1 decodes 480-line LD frames
# wrongly (its output differs from the standard's synthesis, with which it
# agrees at 107 dB for 512 lines): the LD 480 reference is the writer's own
# decoding by the standard's formulas in double precision.
[ -n "$build" ] || exit 0
writer=$build/tests/acodec/aac/aac_writer
ffmpeg -v error -y -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.15*sin(2*PI*(300+1500*t)*t)|0.25*sin(2*PI*660*t)+0.1*sin(2*PI*3150*t):s=44100:d=1" \
    -flags +bitexact -fflags +bitexact -c:a aac -aac_pns 0 -aac_tns 0 -b:a 128k lcer.aac
tmp=$(mktemp -d)
"$writer" er lcer.aac erlc.units "$tmp/erlc.mkv"
"$writer" er ltp.aac erltp.units "$tmp/erltp.mkv"
for s in ld512 lc960; do
  "$writer" $s $s.units "$tmp/$s.mkv"
  ffmpeg -v error -y -i "$tmp/$s.mkv" -f s16le $s.pcm
done
"$writer" ld480 ld480.units "$tmp/ld480.mkv" ld480.pcm
# ffmpeg's encoder writes no long-term prediction data into ltp.aac (nor
# into any other stream tried): ltpdata.aac carries LTP data in 38 of its 40
# frames, with faad's decoding as reference (one of its two equal channels).
"$writer" ltp ltpdata.aac
faad -q -b 1 -f 2 -o ltpdata.pcm ltpdata.aac > /dev/null
python3 - <<'PY'
import array
a = array.array('h'); a.frombytes(open('ltpdata.pcm', 'rb').read())
assert a[0::2] == a[1::2]
open('ltpdata.pcm', 'wb').write(a[0::2].tobytes())
PY
rm -rf "$tmp"
