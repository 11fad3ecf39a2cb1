#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (tests/fuzz/<target>/corpus/) from
the committed media of tests/data: container files as they are (cut to a
size that keeps the runs fast), elementary streams and container samples
in the codec targets' input layout (host/codec.h). Run from anywhere; the
files are committed, so the tests need neither this script nor the media
tools."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', 'data')
DEMUX_CAP = 24 * 1024   # bytes of a container file kept as a seed
CODEC_CAP = 12 * 1024   # bytes of samples in a codec seed


def read(name):
    with open(os.path.join(DATA, name), 'rb') as f:
        return f.read()


def write(target, name, data):
    folder = os.path.join(HERE, target, 'corpus')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def codec_input(samples, streaming=False, pick=0, width=176, height=144, codec_data=b''):
    """The codec targets' layout: flags, size in macroblocks, codec data,
    then length-prefixed samples up to CODEC_CAP bytes."""
    out = bytearray([(1 if streaming else 0) | (pick << 1), width // 16, height // 16, len(codec_data)])
    out += codec_data
    used = 0
    for s in samples:
        if used + len(s) > CODEC_CAP and used:
            break
        s = s[:0xFFFF]
        out += struct.pack('>H', len(s)) + s
        used += len(s)
    return bytes(out)


def chunks(stream, size=4096):
    return [stream[i:i + size] for i in range(0, len(stream), size)]


def split_at(stream, codes):
    """Cuts an elementary stream before each start code 00 00 01 xx with xx
    in codes; the first piece keeps whatever precedes the first cut."""
    cuts = [i for i in range(len(stream) - 3)
            if stream[i] == 0 and stream[i + 1] == 0 and stream[i + 2] == 1 and stream[i + 3] in codes]
    cuts = [c for c in cuts if c > 0]
    starts = [0] + cuts
    return [stream[a:b] for a, b in zip(starts, cuts + [len(stream)])]


def avi_video(name):
    """The video samples of an AVI file (the movi list's ##dc/##db chunks)
    and the bytes after the BITMAPINFOHEADER in its strf chunk."""
    data = read(name)
    extra = b''
    at = data.find(b'strf')
    if at >= 0:
        size = struct.unpack_from('<I', data, at + 4)[0]
        extra = data[at + 8 + 40:at + 8 + size]
    movi = data.find(b'movi') + 4
    samples = []
    while movi + 8 <= len(data):
        tag, size = data[movi:movi + 4], struct.unpack_from('<I', data, movi + 4)[0]
        if tag == b'LIST':
            movi += 12
            continue
        if tag[2:4] in (b'dc', b'db'):
            samples.append(data[movi + 8:movi + 8 + size])
        if tag == b'idx1':
            break
        movi += 8 + size + (size & 1)
    return samples, extra


def vrb_seeds():
    """The Vorbis filter's library (vrb/vrb_fuzz.cpp): flags, channels,
    stream. Ogg files as raw pages in pieces of 2038, 98 and 3881 bytes
    (mono22 with the private block and a flush half way)."""
    for name, flags, channels in [('q-1.ogg', 21 << 2, 2), ('mono22.ogg', 1 << 2 | 3, 1),
                                  ('comments40.ogg', 21 << 2, 1)]:
        write('vrb', name, bytes([flags, channels]) + read('vorbis/' + name)[:DEMUX_CAP])
    # comment20k's first page and its 24 KB header page, and the pages after.
    write('vrb', 'comment20k.ogg', bytes([40 << 2, 1]) + read('vorbis/comment20k.ogg')[:2 * DEMUX_CAP])
    # The same with packets spread over pages of 16 lacing values: the
    # comment header (skipped), a set-up header of 19 KB (ten more codebooks)
    # and every other page's first audio packet padded to 20 KB, gathered.
    sys.path.insert(0, DATA)
    from vorbisbook import enlarged_file
    from vorbisspan import spread_file
    spread = spread_file(enlarged_file(read('vorbis/comment20k.ogg'), 10, 8192, 1198), 16, 2, 20000)
    write('vrb', 'spread.ogg', bytes([40 << 2, 1]) + spread[:4 * DEMUX_CAP])


def asx_seeds():
    own = ('<ASX version = "3.0">\n    <PARAM name = "Last Entry" value = "1"/>\n'
           '    <PARAM name = "Generator" value = "kestova"/>\n'
           + ''.join('    <ENTRY>\n        <REF href="file://\\My Documents\\%d.ts"/>\n    </ENTRY>\n' % i
                     for i in range(3)) + '</ASX>\n')
    mixed = ('\ufeff<asx version="3.0"><!-- comment --><title>t</title><Entry><ref HREF=\'a.ts\'/>'
             '<REF href="http://host/b&amp;c&#233;.ts"/></Entry><ENTRY><REF href=unquoted.ts></ENTRY>'
             '<entry><x><y><REF href="deep.ts"/></y></x></entry></asx>')
    return [('own.asx', own), ('mixed.asx', mixed)]


def formats_seeds():
    """The shared header parsers: heads of the fixtures of each format."""
    head = 4096
    for name in ['cbr128.mp3', 'lsf22.mp3', 'mpeg25.mp3', 'layer1.mp1', 'mp2_48000.mp2', 'crc.mp3']:
        write('mpegaudio', name, b'\x00' + read('mp3/' + name)[:head])
    write('mpegaudio', 'lenient-' + 'vbr.mp3', b'\x01' + read('mp3/vbr.mp3')[:head])
    # A VBRI table (no encoder here writes one): 192 kbit/s, 8 two-byte
    # entries of 100 frames.
    vbri = bytearray(626)
    vbri[0:4] = b'\xff\xfb\xb0\x44'
    vbri[36:62] = b'VBRI' + struct.pack('>HHHIIHHHH', 1, 0, 75, 400000, 800, 8, 1, 2, 100)
    for i in range(8):
        vbri[62 + 2 * i:64 + 2 * i] = struct.pack('>H', 50000)
    write('mpegaudio', 'vbri.mp3', b'\x00' + bytes(vbri))
    ac3 = read('psdemux/ac3.vob')
    at = ac3.find(b'\x0b\x77')
    write('ac3', 'ac3.vob', ac3[at:at + head])
    # Either byte order, each sample rate, a reserved frame-size code.
    for name, header in [('48k', b'\x0b\x77\x00\x00\x1c\x40\xe1\x00'), ('44k', b'\x0b\x77\x00\x00\x5d\x40\x40\x00'),
                         ('32k-swapped', b'\x77\x0b\x00\x00\x40\x9e\x00\x44'),
                         ('reserved', b'\x0b\x77\x00\x00\x26\x40\x40\x00')]:
        write('ac3', name, header)
    for name in ['lc44s.aac', 'lc22m.aac', 'sbr-crc.aac', 'six.aac']:
        write('adts', name, read('aac/' + name)[:head])
    for name in ['mpeg2.mkv', 'unknown_size.mkv', 'laced.mkv', 'webm.webm']:
        write('ebml', name, read('mkvdemux/' + name)[:head])
    # The Matroska block parser: files walked by element (first byte even),
    # and crafted blocks of each lacing (odd).
    for name in ['laced.mkv', 'mpeg2.mkv', 'unknown_size.mkv', 'h264_vorbis.mkv']:
        write('matroska', name, b'\x00' + read('mkvdemux/' + name)[:head])
    blocks = {'simple': b'\x81\x00\x10\x80abc', 'xiph': b'\x81\x00\x00\x02\x02\xff\x00\x01' + bytes(300),
              'fixed': b'\x81\x00\x00\x04\x02' + bytes(9), 'ebml': b'\x82\xff\xfe\x06\x02\x83\x5f\xfe' + bytes(9),
              'ebml-negative': b'\x81\x00\x00\x06\x02\x82\xbc' + bytes(8), 'cut': b'\x81\x00\x00\x02\x01\xff'}
    for name, data in blocks.items():
        write('matroska', 'block-' + name, b'\x01' + data)
    # The AVI header and index readers: the small clips whole (idx1, an
    # OpenDML super index over ix## chunks, an indx of type 1).
    for name in ['tiny.avi', 'tiny_odml.avi', 'tiny_odml1.avi', 'adpcm.avi']:
        write('aviheaders', name, read('avidemux/' + name)[:head * 4])
    # Exp-Golomb codes: crafted runs (short codes, the longest, too many
    # zeros) and the heads of H.264 streams.
    write('golomb', 'codes', bytes([0b10100110, 0b01000010, 0b10000011, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFE]))
    write('golomb', 'zeros', bytes(6) + b'\x01')
    for name in ['base.264', 'main.264']:
        write('golomb', name, read('h264/' + name)[:256])
    # Elementary-stream headers: MPEG video sequence headers (first byte
    # even) and H.264 parameter sets under each reader's policy (odd).
    for name in ['clip.m2v', 'clip422.m2v']:
        es = read('mpegvideo/' + name)
        at = es.find(b'\x00\x00\x01\xb3')
        write('es', 'seq-' + name, b'\x00' + es[at:at + 160])
    for name in ['base.264', 'main.264', 'high.264']:
        es = read('h264/' + name)
        at = es.find(b'\x00\x00\x01\x67') + 4
        for policy in (0x13, 0x0d):  # the MPEG-2 demultiplexer's reading, the demultiplexer base's
            write('es', 'sps%02x-%s' % (policy, name), bytes([policy]) + es[at:at + 64])
    # MPEG-4 video object layers after their start code (first byte 0x21:
    # stopping at a fault, 0x23: reading on).
    for name in ['clip.m4v', 'interlaced.m4v']:
        es = read('mpeg4/' + name)
        at = next(i for i in range(len(es) - 4) if es[i:i + 3] == b'\x00\x00\x01' and es[i + 3] & 0xF0 == 0x20) + 4
        for policy in (0x21, 0x23):
            write('es', 'vol%02x-%s' % (policy, name), bytes([policy]) + es[at:at + 48])
    write('riff', 'adpcm.avi', read('avidemux/adpcm.avi')[:head])
    write('riff', 'mpeg4.avi', read('demux/mpeg4.avi')[:head])
    write('riff', 'riff.wav', read('mp3/riff.wav')[:head])
    # AIFF and WAV chunk orders: text before COMM, SSND first, SSND's
    # offset, data before "fmt ".
    for name in ['aiff-text.aiff', 'aiff-ssnd-first.aiff', 'aifc-chunks.aifc', 'wav-data-first.wav']:
        write('riff', name, read('realworld/' + name)[:head])
    # The MPEG-1 packet header: a system stream under each policy, and
    # crafted packets (stuffing, STD field, each time-stamp form, cut ones).
    for flags in range(4):
        write('pes', 'mpeg1-%d.mpg' % flags, bytes([flags]) + read('mpegdemux/mpeg1.mpg')[:head])
        write('pes', 'mpeg2-%d.vob' % flags, bytes([flags]) + read('mpegdemux/mpeg2.vob')[:head])
    packets = [b'\xff\xff\x40\x20\x21\x00\x01\x00\x01\xaa', b'\x0f\xbb', b'\x31\x00\x01\x00\x01\x11\x00\x01\x00\x01',
               b'\x5f\xff\x0f', b'\xff\x40\x20\xff\x0f', b'\x21\x00\x01', b'\x80\x00\x00', b'\x12\x34']
    crafted = b''.join(b'\x00\x00\x01\xe0' + bytes([0, len(p)]) + p for p in packets)
    for flags in range(4):
        write('pes', 'crafted-%d' % flags, bytes([flags]) + crafted)
    # Transport packets and sections: the heads of transport streams (their
    # PAT and PMT) under each policy.
    ts_heads = [('two', 'tsdemux/two.ts'), ('dvb', 'tsdemux/dvb.ts'), ('onehdr', 'mpegdemux/onehdr.ts'),
                ('h264', 'mpeg2demux/h264.ts')]
    for flags in range(8):
        name, path = ts_heads[flags % len(ts_heads)]
        write('mpegts', '%s-%d.ts' % (name, flags), bytes([flags]) + read(path)[:188 * 40])


def ogg_packets(data):
    """The packets of an Ogg file's pages (one logical stream)."""
    packets, partial, pos = [], b'', 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b'OggS':
        segments = data[pos + 26]
        lacing = data[pos + 27:pos + 27 + segments]
        body = pos + 27 + segments
        for value in lacing:
            partial += data[body:body + value]
            body += value
            if value < 255:
                packets.append(partial)
                partial = b''
        pos = body
    return packets


def realworld_codec_seeds():
    """The real-world files of make-realworld-codec.sh: JPEG
    with fill bytes, RGB and CMYK JPEG, RF64 WAV and 204-byte packets."""
    for name in ['cjpeg-fill.jpg', 'cjpeg-rgb.jpg', 'magick-cmyk.jpg']:
        picture = codec_input([read('realworld/' + name)], width=0, height=0)
        write('jpeg', name, picture)
        write('libjpeg', name, picture)
    write('quorlen', 'ffmpeg-rf64.wav', bytes([8 << 4, 2, 16, 4, 0, 0]) + read('realworld/ffmpeg-rf64.wav')[:CODEC_CAP])
    write('mpeg', 'ffmpeg-204.ts', read('realworld/ffmpeg-204.ts')[:DEMUX_CAP])


def containers_third_round_seeds():
    """Real-world containers (make-realworld-containers.sh): short streams made of the heads
    of the two recordings that a joined file holds (the time base jumps or
    goes back at the join), a Matroska file of unknown sizes, AVI chunks in
    'rec ' lists, and a chained Ogg FLAC stream (the head of each link)."""
    def second_part(data, unit):
        # Where the second recording begins: its first unit repeats the first one's.
        return data.find(data[:unit], unit)
    ts = read('realworld/ffmpeg-joined.ts')
    join = second_part(ts, 188)
    write('tsdemux', 'joined.ts', ts[:12 * 1024 // 188 * 188] + ts[join:join + 12 * 1024 // 188 * 188])
    vob = read('realworld/ffmpeg-joined.vob')
    join = second_part(vob, 2048)
    write('psdemux', 'joined.vob', vob[:20 * 1024] + vob[join:join + 20 * 1024])
    write('mkvdemux', 'live.head', read('realworld/ffmpeg-live.mkv')[:DEMUX_CAP])
    write('avi', 'rec.avi', read('realworld/ffmpeg-rec.avi')[:DEMUX_CAP])
    oga = read('realworld/flac-chained.oga')
    link = next(i for i in range(4, len(oga) - 6) if oga[i:i + 4] == b'OggS' and oga[i + 5] & 2)
    write('ombrith', 'chained.oga', bytes([16 << 2, 2]) + oga[:DEMUX_CAP // 2] + oga[link:link + DEMUX_CAP // 2])


def scr(pack):
    """The system clock reference base of an MPEG-2 pack header."""
    return ((pack[4] >> 3 & 7) << 30 | (pack[4] & 3) << 28 | pack[5] << 20 | (pack[6] >> 3) << 15 |
            (pack[6] & 3) << 13 | pack[7] << 5 | pack[8] >> 3)


def stream_tables_seeds():
    """Real-world stream tables (make-realworld-streams.sh): the heads of a broadcast's two
    parts, the second's PMT a new version that moves the audio to another
    PID; a program stream joined to one whose time base is earlier."""
    ts = read('realworld/ffmpeg-pmt-moved.ts')
    second = ts.find(ts[:188], 188)
    head = ts[:12 * 1024 // 188 * 188] + ts[second:second + 12 * 1024 // 188 * 188]
    write('tsdemux', 'pmt-moved.ts', head)
    write('mpeg2demux', 'pmt-moved.ts', head)
    vob = read('realworld/ffmpeg-joined-back.vob')
    second = next(at for at in range(2048, len(vob), 2048) if scr(vob[at:at + 10]) < scr(vob[at - 2048:at - 2038]))
    write('psdemux', 'joined-back.vob', vob[:20 * 1024] + vob[second:second + 20 * 1024])


def table_change_seeds():
    """A broadcast of four tables (tsdemux/tables.ts): the head of each
    part, so that the audio moves, pauses at a table with none of its kind
    and comes back."""
    ts = read('tsdemux/tables.ts')
    starts = [at for at in range(0, len(ts), 188) if ts[at:at + 188] == ts[:188]]
    head = b''.join(ts[at:at + 6 * 1024 // 188 * 188] for at in starts)
    write('tsdemux', 'tables.ts', head)
    write('mpeg2demux', 'tables.ts', head)


def main():
    # Demultiplexers: the files as they are, cut at DEMUX_CAP.
    containers = {
        'avi': ['demux/mpeg1.avi', 'demux/mpeg2.avi', 'demux/mpeg4.avi', 'msmpeg4/wmv7.avi', 'vc1/ap.avi'],
        'asf': ['demux/many.asf', 'demux/split.asf', 'demux/wmv1.asf', 'vc1/mp.asf'],
        'mp4': ['demux/h264.mp4', 'demux/mpeg1.mp4', 'demux/mpeg2.mp4', 'demux/mpeg4.mp4', 'h264/main.mp4'],
        'mkv': ['demux/blockgroup.mkv', 'demux/mkvmerge.mkv', 'demux/mpeg2.mkv', 'demux/mpeg4.mkv', 'vc1/mp.mkv'],
        'mpeg': ['mpegdemux/mpeg1.mpg', 'mpegdemux/mpeg2.vob', 'mpegdemux/mpeg2.ts', 'mpegdemux/onehdr.ts'],
        'rcv': ['player/clip.rcv', 'vc1/mp.rcv', 'vc1/sp.rcv'],
    }
    for target, names in containers.items():
        for name in names:
            write(target, os.path.basename(name), read(name)[:DEMUX_CAP])

    # The program-stream filter: heads of its clips, two long enough (40 KB)
    # for the end-time probe and seeking.
    for name in ['mpeg1.mpg', 'ac3.vob', 'lpcm.vob', 'h264.vob', 'm4v.vob', 'aac.vob']:
        cap = 40 * 1024 if name in ('mpeg1.mpg', 'ac3.vob') else DEMUX_CAP
        write('psdemux', name, read('psdemux/' + name)[:cap])

    # The AVI filter's parser: the tiny clips whole (an idx1, an OpenDML
    # super index over two ix##, an indx of type 1), heads of two others.
    for name in ['tiny.avi', 'tiny_odml.avi', 'tiny_odml1.avi', 'adpcm.avi', 'opendml.avi', 'two_audio.avi']:
        write('avidemux', name, read('avidemux/' + name)[:DEMUX_CAP])

    # Codecs: elementary streams streamed and cut into samples, and the
    # samples of AVI files with their codec data.
    for name in ['clip.m1v']:
        es = read('mpegvideo/' + name)
        write('mpeg1', name + '.stream', codec_input(chunks(es), streaming=True))
        write('mpeg1', name + '.samples', codec_input(split_at(es, {0x00})))
    write('mpeg1', 'mpeg1.avi', codec_input(avi_video('demux/mpeg1.avi')[0]))
    for name in ['clip.m2v', 'interlaced.m2v', 'clip422.m2v']:
        es = read('mpegvideo/' + name)
        write('mpeg2', name + '.stream', codec_input(chunks(es), streaming=True))
    write('mpeg2', 'clip.m2v.samples', codec_input(split_at(read('mpegvideo/clip.m2v'), {0x00})))
    write('mpeg2', 'mpeg2.avi', codec_input(avi_video('demux/mpeg2.avi')[0]))
    for name in ['clip.m4v', 'interlaced.m4v', 'partitioned.m4v', 'qpel.m4v']:
        es = read('mpeg4/' + name)
        write('mpeg4', name + '.samples', codec_input(split_at(es, {0xB6})))
    write('mpeg4', 'clip.m4v.stream', codec_input(chunks(read('mpeg4/clip.m4v')), streaming=True))
    write('mpeg4', 'clip_xvid.avi', codec_input(avi_video('mpeg4/clip_xvid.avi')[0]))
    for name in ['h263.h263', 'h263p.h263']:
        write('h263', name + '.stream', codec_input(chunks(read('msmpeg4/' + name)), streaming=True))
    write('h263', 'h263.avi', codec_input(avi_video('msmpeg4/h263.avi')[0]))
    for pick, name in [(1, 'msmpeg4v2.avi'), (2, 'msmpeg4v3.avi'), (3, 'wmv7.avi')]:
        samples, extra = avi_video('msmpeg4/' + name)
        write('msmpeg4', name, codec_input(samples, pick=pick, codec_data=extra))
    write('msmpeg4', 'msmpeg4v1.avi', codec_input(avi_video('msmpeg4/msmpeg4v2.avi')[0], pick=0))
    for name in ['ap.vc1', 'field.vc1', 'fieldmap.vc1', 'frame.vc1', 'slice.vc1']:
        write('vc1dec', name + '.stream', codec_input(chunks(read('vc1/' + name)), streaming=True))
    write('vc1dec', 'ap.vc1.samples', codec_input(split_at(read('vc1/ap.vc1'), {0x0D})))
    samples, extra = avi_video('vc1/mp.avi')
    write('vc1dec', 'mp.avi', codec_input(samples, pick=1, codec_data=extra))
    for name in sorted(os.listdir(os.path.join(DATA, 'h264'))):
        if name.endswith('.264'):
            write('h264', name + '.stream', codec_input(chunks(read('h264/' + name)), streaming=True))
    write('h264', 'base.264.samples', codec_input(split_at(read('h264/base.264'), set(range(256)))))
    for name in sorted(os.listdir(os.path.join(DATA, 'jpeg'))):
        if name.endswith('.jpg'):
            write('jpeg', name, codec_input([read('jpeg/' + name)], width=0, height=0))
    # The engine JPEG path: one picture per sample, refused kinds among
    # them; MJPG samples; two pictures streamed back to back.
    for name in ['s420_97', 's422_100', 's444_97', 'gray', 'restart', 'rows140', 'cb2x1', 'rgb', 'prog_97',
                 'separate_97', 'q5_100', 'corrupt']:
        write('libjpeg', name + '.jpg', codec_input([read('jpeg/' + name + '.jpg')], width=0, height=0))
    write('libjpeg', 'mjpg.avi', codec_input(avi_video('jpeg/mjpg.avi')[0], width=0, height=0))
    two = read('jpeg/s420_97.jpg') + read('jpeg/gray.jpg')
    write('libjpeg', 'two.stream', codec_input(chunks(two, 2048), streaming=True, width=0, height=0))
    # AAC: ADTS/ADIF streams behind the framed-mode byte (aac/aac_fuzz.cpp).
    for name in ['lc44s.aac', 'lc48m.aac', 'main.aac', 'ltp.aac', 'six.aac', 'pns.aac', 'lc22m.aac',
                 'sbr-fixfix2.aac', 'sbr-varvar.aac', 'sbr-late.aac', 'sbr-crc.aac', 'sbr-fixvar.aac',
                 'sbr-change.aac', 'sbr-mono24.aac', 'sbr-deltas.aac', 'sbr-pair.aac', 'sbr-coupled.aac',
                 'sbr-coupled0.aac', 'sbr-linear.aac', 'sbr-shortprev.aac', 'ps20.aac', 'ps10.aac', 'psipd.aac',
                 'ps34.aac', 'ps34map.aac', 'ps24.aac']:
        write('aac', name, b'\x01' + read('aac/' + name)[:CODEC_CAP])
    # The AAC filter's entry set (velitra/velitra_fuzz.cpp): flags, rate
    # index, channels, [AudioSpecificConfig], stream.
    write('velitra', 'lc44s.adts', bytes([32 << 2, 4, 2]) + read('aac/lc44s.aac')[:CODEC_CAP])
    write('velitra', 'lc44s.adif', bytes([7 << 2, 4, 2]) + read('aac/filter/lc44s.adif')[:CODEC_CAP])
    write('velitra', 'six640.adts', bytes([32 << 2, 3, 6]) + read('aac/filter/six640.aac')[:CODEC_CAP])
    units = read('aac/filter/lc44s.units')
    asc, at, raw = units[2:4], 4, b''
    while at + 2 <= len(units) and len(raw) < CODEC_CAP:
        n = units[at] << 8 | units[at + 1]
        raw += units[at + 2:at + 2 + n]
        at += 2 + n
    write('velitra', 'lc44s.raw', bytes([2 | 5 << 2, 4, 2]) + asc + raw)
    write('velitra', 'lc44s.split', bytes([1 | 5 << 2, 4, 2]) + raw)
    # MPEG audio (mp3/mp3_fuzz.cpp): chunk-size byte, output-room byte, the
    # stream; the tagged clip keeps its 9 KB tag and frames after it.
    for n, name in enumerate(['cbr128.mp3', 'vbr.mp3', 'crc.mp3', 'lsf22.mp3', 'mpeg25.mp3', 'mp2_48000.mp2',
                              'mp2_44100.mp2', 'mp2_32000.mp2', 'mp2_22050.mp2', 'layer1.mp1']):
        write('mp3', name, bytes([221 + n, 1 if n % 3 else 2 * n]) + read('mp3/' + name)[:CODEC_CAP])
    write('mp3', 'id3.mp3', bytes([221, 1]) + read('mp3/id3.mp3')[:CODEC_CAP + 9500])
    # APE files (ape/ape_fuzz.cpp), cut to CODEC_CAP.
    for name in sorted(os.listdir(os.path.join(DATA, 'ape'))):
        if name.endswith('.ape'):
            write('ape', name, read('ape/' + name)[:CODEC_CAP])
    # The lossless filter's entry set (ombrith/ombrith_fuzz.cpp): flags,
    # channels, stream; FLAC heads past their 8 KB of padding, and an APE
    # header with its first frame bytes.
    for name, flags, channels in [('s16.flac', 8 << 2 | 2, 2), ('ogg.oga', 16 << 2, 2), ('six.flac', 32 << 2, 6),
                                  ('u8.flac', 1 | 4 << 2, 1), ('w12.flac', 8 << 2, 2), ('w20.flac', 8 << 2, 2)]:
        write('ombrith', name, bytes([flags, channels]) + read('lossless/' + name)[:DEMUX_CAP])
    # Frames that change rate, channels and bits: the head of each part.
    changes = read('realworld/flac-changes.flac')
    write('ombrith', 'changes.flac', bytes([8 << 2, 2]) + changes[:DEMUX_CAP // 2] + changes[-DEMUX_CAP // 2:])
    ape = bytearray(b'MAC ' + struct.pack('<HHIIIIIII', 3990, 0, 52, 24, 8, 44, 4000, 0, 0) + bytes(16))
    ape += struct.pack('<HHIIIHHI', 2000, 0, 4096, 100, 2, 16, 2, 44100)
    ape += struct.pack('<II', 52 + 24 + 8 + 44, 52 + 24 + 8 + 44 + 2000) + bytes(44) + bytes(range(256)) * 16
    write('ombrith', 'header.ape', bytes([16 << 2, 2]) + bytes(ape))
    write('ombrith', 'stereo.ape', bytes([16 << 2, 2]) + read('ape/s16s-l2000.ape')[:DEMUX_CAP])
    # The PCM decoder filter's entry set (quorlen/quorlen_fuzz.cpp): tag
    # index and flags, channels, bits, block align, rate; heads of the WAV
    # and AIFF clips, and DVD LPCM packets of 1793 bytes (one per sample).
    for name, tag, channels, bits, align, rate in [
            ('s16.wav', 0, 2, 16, 4, 0), ('u8.wav', 0, 2, 8, 2, 0), ('s24.wav', 7, 1, 24, 3, 2),
            ('alaw.wav', 2, 2, 8, 2, 0), ('mulaw.wav', 3, 2, 8, 2, 0), ('msadpcm.wav', 1, 2, 4, 1024, 2),
            ('ima.wav', 4, 2, 4, 512, 2), ('aiff.aif', 5, 1, 16, 2, 2), ('rf64.wav', 0, 2, 16, 4, 0),
            ('six.wav', 7, 6, 16, 12, 0)]:
        flags = tag | (8 if name.endswith('adpcm.wav') else 0) | (8 << 4)
        head = bytes([flags, channels, bits, align & 255, align >> 8, rate])
        write('quorlen', name, head + read('audiodec/pcm/' + name)[:CODEC_CAP])
    vob = read('audiodec/pcm/lpcm16.vob')
    packets, at = [], 0
    while at + 6 <= len(vob) and len(packets) < 6:
        if vob[at:at + 3] == b'\x00\x00\x01' and vob[at + 3] == 0xBD:
            length = vob[at + 4] << 8 | vob[at + 5]
            payload = vob[at + 9 + vob[at + 8]:at + 6 + length]
            packets.append(payload[:1793].ljust(1793, b'\x00'))
            at += 6 + length
        else:
            at += 1
    write('quorlen', 'lpcm.bin', bytes([6 | 7 << 4, 1, 16, 2, 0, 3]) + b''.join(packets))
    # The Speex decoder filter's entry set (torvane/torvane_fuzz.cpp): flags
    # (flush, small buffers, sample size), then the Ogg Speex clip.
    for name, flags in [('nb.spx', 15 << 2), ('uwb.spx', 15 << 2 | 1), ('stereo.spx', 3 << 2 | 2),
                        ('vbr.spx', 0), ('nframes10.spx', 63 << 2)]:
        write('torvane', name, bytes([flags]) + read('audiodec/speex/' + name)[:CODEC_CAP])
    vrb_seeds()
    formats_seeds()
    # Transport streams, cut to DEMUX_CAP on a packet boundary.
    for name in ['two.ts', 'tracks.ts', 'dvb.ts', 'qm.ts', 'wrap.ts']:
        write('tsdemux', name, read('tsdemux/' + name)[:DEMUX_CAP // 188 * 188])

    # The MPEG-2 demultiplexer filter: heads of its transport streams (the
    # 192-byte packets cut on their own boundary) and of two program streams.
    for name in ['mpeg2.ts', 'h264.ts', 'ac3.ts', 'two.ts', 'flat1080.ts']:
        write('mpeg2demux', name, read('mpeg2demux/' + name)[:DEMUX_CAP // 188 * 188])
    write('mpeg2demux', 'm2ts.ts', read('mpeg2demux/m2ts.ts')[:DEMUX_CAP // 192 * 192])
    for name in ['mpeg1.mpg', 'ac3.vob', 'lpcm.vob']:
        write('mpeg2demux', name, read('psdemux/' + name)[:DEMUX_CAP])
    # ASX playlists: the player's own form and the syntax the parser accepts.
    for name, text in asx_seeds():
        write('asx', name, text.encode('utf-8'))
    # The player's parameter scan: its own file, the other syntaxes, the
    # parameters' variants and a file cut inside the Last Entry value.
    for name, text in asx_seeds() + [
            ('values.asx', 'last entry = 2 generator = "kestova-x"\nLAST ENTRY value=-7 GENERATOR VALUE="KESTOV"'),
            ('colon.asx', '<PARAM name = "Last Entry": "3"/><PARAM name = "Generator" value = "kestova"/>'),
            ('cut.asx', '<ASX version = "3.0">\n    <PARAM name = "Last Entry" value = "')]:
        write('asxparams', name, text.encode('utf-8'))
    # The Vorbis decoder (ivorbis/ivorbis_fuzz.cpp): flags, then packets
    # with 16-bit lengths; the headers and first audio packets of the files.
    for name, count, flags, seedname in [('q4.ogg', 14, 1, 'q4'), ('mono22.ogg', 10, 3, 'mono22'),
                                         ('r48.ogg', 10, 0, 'r48'), ('q10.ogg', 6, 1, 'q10'),
                                         ('comments40.ogg', 6, 0, 'comments40'), ('q0.ogg', 12, 13, 'q0-granules')]:
        seed = bytes([flags])
        for packet in ogg_packets(read('vorbis/' + name))[:count]:
            seed += struct.pack('<H', len(packet)) + packet
        write('ivorbis', seedname, seed)
    realworld_codec_seeds()
    containers_third_round_seeds()
    stream_tables_seeds()
    table_change_seeds()
    return 0


if __name__ == '__main__':
    sys.exit(main())
