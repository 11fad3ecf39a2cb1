#!/usr/bin/env bash
# Files as users have them: AIFF and WAV chunks in the orders
# taggers, editors and hostile files put them, ADPCM durations and
# four-channel speaker layouts. Each with its line in realworld/references.txt
# (the fields of make-realworld.sh). Needs ffmpeg, ffprobe, sox and python3.
# make-realworld.sh runs this at its end; run alone it makes only these files
# and replaces only their reference lines (with --references it only takes
# their references again; --list names them).
#
#   ffmpeg-tagged.aiff  ffmpeg's AIFF with a title and -write_id3v2 1: a NAME
#                       chunk before COMM, an "ID3 " chunk after SSND
#   aiff-appl.aiff      an APPL chunk of 40 KB before SSND (the test makes
#                       one of 1 MB from it)
#   aiff-text.aiff      NAME, AUTH (odd-sized: a pad byte) and ANNO before COMM
#   aiff-ssnd-first.aiff  SSND before COMM
#   aiff-offset.aiff    SSND with an offset of 6 and a block size of 8
#   aifc-chunks.aifc    AIFF-C (sowt): text before COMM, SSND with an offset,
#                       an APPL chunk between and an "ID3 " chunk after
#   wav-junk-fmt.wav    a JUNK chunk of 40 KB before "fmt " (the test makes
#                       one of 1 MB from it)
#   wav-data-first.wav  "data" before "fmt "
#   wav-two-fmt.wav     two "fmt " chunks: the first is the file's (ffmpeg
#                       takes it), the second names mono at 16 kHz
#   wav-short-fmt.wav   a "fmt " chunk of 14 bytes: refused by name
#   ffmpeg-ima.wav      IMA ADPCM at ffmpeg's defaults, 10 s at 8 kHz: its
#                       header's bytes per second do not give its duration
#                       (the reference is sox's decoding, as sox-imaadpcm.wav's)
#   ffmpeg-3.1.wav, ffmpeg-4.0.wav
#                       four channels as WAVE_FORMAT_EXTENSIBLE, L R C LFE
#                       and L R C back-C; the reference is ffmpeg's pan
#                       filter with the kit's fold coefficients
set -euo pipefail
sox() { command sox -D -R "$@"; }  # no dither, fixed seeds: the same files every run
for tool in ffmpeg ffprobe sox python3; do
  command -v $tool > /dev/null || { echo "make-realworld-chunk-orders.sh needs $tool" >&2; exit 1; }
done
cd "$(dirname "$0")/realworld"
source ../realworld-pcm.sh
files="ffmpeg-tagged.aiff aiff-appl.aiff aiff-text.aiff aiff-ssnd-first.aiff aiff-offset.aiff aifc-chunks.aifc
  wav-junk-fmt.wav wav-data-first.wav wav-two-fmt.wav wav-short-fmt.wav ffmpeg-ima.wav ffmpeg-3.1.wav ffmpeg-4.0.wav"
realworld_list "${1:-}" "$files"

# The fold of four channels to stereo, as the PCM decoder does it by the
# speakers the channel mask names: front 0.7 to its side, centre 0.5 and LFE
# and back centre 0.3 to both.
pan_31="stereo|c0=0.7*c0+0.5*c2+0.3*c3|c1=0.7*c1+0.5*c2+0.3*c3"
pan_40="stereo|c0=0.7*c0+0.5*c2+0.3*c3|c1=0.7*c1+0.5*c2+0.3*c3"

if [ "${1:-}" != --references ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # Left and right apart, so that a swap shows.
  tone="aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)+0.05*sin(2*PI*97*t):s=8000"
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16be -write_id3v2 1 -metadata title="A title" -metadata artist="An artist" \
    ffmpeg-tagged.aiff
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16be -bitexact "$tmp/plain.aiff"
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le -bitexact "$tmp/plain.wav"
  ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le -f aiff "$tmp/sowt.aifc" 2> /dev/null ||
    ff -f lavfi -i "$tone" -t 2 -c:a pcm_s16le "$tmp/sowt.aifc"
  python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def chunks(d, fmt):
    out, p = [], 12
    while p + 8 <= len(d):
        n = struct.unpack(fmt, d[p + 4:p + 8])[0]
        out.append((d[p:p + 4], d[p + 8:p + 8 + n]))
        p += 8 + n + (n & 1)
    return out
def form(head, kind, fmt, parts):
    body = b''.join(i + struct.pack(fmt, len(b)) + b + b'\0' * (len(b) & 1) for i, b in parts)
    return head + struct.pack(fmt, 4 + len(body)) + kind + body
def aiff(kind, parts): return form(b'FORM', kind, '>I', parts)
def riff(parts): return form(b'RIFF', b'WAVE', '<I', parts)
a = dict(chunks(open(tmp + '/plain.aiff', 'rb').read(), '>I'))
comm, samples = a[b'COMM'], a[b'SSND'][8:]
def ssnd(offset=0, block=0): return (b'SSND', struct.pack('>II', offset, block) + b'\x5a' * offset + samples)
appl = b'kitX' + bytes(range(256)) * 160
tag = open('ffmpeg-tagged.aiff', 'rb').read()
id3 = dict(chunks(tag, '>I'))[b'ID3 ']
text = [(b'NAME', b'A title'), (b'AUTH', b'An author'), (b'ANNO', b'Recorded at home.')]
open('aiff-appl.aiff', 'wb').write(aiff(b'AIFF', [(b'COMM', comm), (b'APPL', appl), ssnd()]))
open('aiff-text.aiff', 'wb').write(aiff(b'AIFF', text + [(b'COMM', comm), ssnd()]))
open('aiff-ssnd-first.aiff', 'wb').write(aiff(b'AIFF', [ssnd(), (b'COMM', comm)]))
open('aiff-offset.aiff', 'wb').write(aiff(b'AIFF', [(b'COMM', comm), ssnd(6, 8)]))
c = dict(chunks(open(tmp + '/sowt.aifc', 'rb').read(), '>I'))
sowt = c[b'SSND'][8:]
open('aifc-chunks.aifc', 'wb').write(aiff(b'AIFC', [(b'FVER', c[b'FVER'])] + text + [
    (b'COMM', c[b'COMM']), (b'APPL', appl[:5001]),
    (b'SSND', struct.pack('>II', 6, 8) + b'\x5a' * 6 + sowt), (b'ID3 ', id3)]))
w = dict(chunks(open(tmp + '/plain.wav', 'rb').read(), '<I'))
fmt, data = w[b'fmt '], w[b'data']
junk = b'\0' * 40000
open('wav-junk-fmt.wav', 'wb').write(riff([(b'JUNK', junk), (b'fmt ', fmt), (b'data', data)]))
open('wav-data-first.wav', 'wb').write(riff([(b'data', data), (b'fmt ', fmt)]))
mono16k = struct.pack('<HHIIHH', 1, 1, 16000, 32000, 2, 16)
open('wav-two-fmt.wav', 'wb').write(riff([(b'fmt ', fmt), (b'fmt ', mono16k), (b'data', data)]))
open('wav-short-fmt.wav', 'wb').write(riff([(b'fmt ', fmt[:14]), (b'data', data)]))
PY
  ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*3*t)):s=8000" -t 10 -c:a adpcm_ima_wav ffmpeg-ima.wav
  four="aevalsrc=0.3*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)|0.2*sin(2*PI*330*t)|0.2*sin(2*PI*55*t):s=8000"
  ff -f lavfi -i "$four" -t 2 -af aformat=channel_layouts=3.1 -c:a pcm_s16le ffmpeg-3.1.wav
  ff -f lavfi -i "$four" -t 2 -af aformat=channel_layouts=4.0 -c:a pcm_s16le ffmpeg-4.0.wav
fi

# References: ffmpeg's decoding (sox's of IMA ADPCM), bit for bit; the four-channel files folded
# by ffmpeg's pan filter, to a slice checked at 60 dB. A refused file keeps
# a line (the corpus lists every file).
for f in $files; do sed -i "/^${f//./\\.} /d" references.txt; done
for f in $files; do
  case $f in
    ffmpeg-3.1.wav) ff -i "$f" -af "pan=$pan_31" -f s16le -c:a pcm_s16le pcm.tmp ;;
    ffmpeg-4.0.wav) ff -i "$f" -af "pan=$pan_40" -f s16le -c:a pcm_s16le pcm.tmp ;;
    ffmpeg-ima.wav) sox "$f" -t s16 -e signed -b 16 pcm.tmp ;;
    # ffmpeg takes 14 bytes for 8-bit samples; the kit refuses it.
    wav-short-fmt.wav) ff -i wav-two-fmt.wav -f s16le -c:a pcm_s16le pcm.tmp ;;
    *) ff -i "$f" -map 0:a:0 -f s16le -c:a pcm_s16le pcm.tmp ;;
  esac
  case $f in
    ffmpeg-3.1.wav | ffmpeg-4.0.wav) echo "$f pictures=0 $(pcm_fields "$f" 8000 2 0)" >> references.txt ;;
    *)
      format=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 "$f" ||
        echo 8000,2)
      set -- ${format//[^0-9]/ }
      echo "$f pictures=0 $(pcm_fields "$f" "$1" "$2" 1)" >> references.txt
      ;;
  esac
  rm pcm.tmp
done
