#!/usr/bin/python3
"""Tags and cover art as taggers put them around a sound file, written into
a copy: tagfile.py KIND IN OUT BYTES

KIND:
  id3      an ID3v2.4 tag in front (python3-mutagen, as taggers write it:
           a title, and a front cover of BYTES bytes when BYTES > 0)
  oggpic   a METADATA_BLOCK_PICTURE comment of BYTES bytes of picture in an
           Ogg FLAC or Ogg Speex file (mutagen repaginates the comment)
  list     a RIFF "LIST" "INFO" chunk with a comment of BYTES bytes before
           the WAV "data" chunk
  id3chunk an ID3v2 tag with a cover of BYTES bytes in a chunk ("id3 " in
           WAV, "ID3 " in AIFF) before the sound chunk
  picture  BYTES bytes of picture alone (for metaflac and mkvmerge)

The picture's bytes are pseudo-random from a fixed seed: the same file each
run."""
import base64
import io
import random
import shutil
import struct
import sys

from mutagen.flac import Picture
from mutagen.id3 import APIC, ID3, TIT2

import riffchunks


def picture(size):
    # A PNG signature, then bytes that compress to nothing.
    return (b"\x89PNG\r\n\x1a\n" + random.Random(size).randbytes(size))[:size]


def id3_tag(size):
    tag = ID3()
    tag.add(TIT2(encoding=3, text="cover art of %d bytes" % size))
    if size:
        tag.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=picture(size)))
    return tag


def id3(src, out, size):
    shutil.copyfile(src, out)
    id3_tag(size).save(out)


def oggpic(src, out, size):
    shutil.copyfile(src, out)
    with open(src, "rb") as f:
        head = f.read(200)
    if b"Speex" in head:
        from mutagen.oggspeex import OggSpeex as Kind
    else:
        from mutagen.oggflac import OggFLAC as Kind
    pic = Picture()
    pic.type, pic.mime, pic.width, pic.height, pic.depth = 3, "image/png", 500, 500, 24
    pic.data = picture(size)
    f = Kind(out)
    f["TITLE"] = "cover art of %d bytes" % size
    f["METADATA_BLOCK_PICTURE"] = base64.b64encode(pic.write()).decode()
    f.save()


def insert_chunk(src, out, chunk_id, body):
    """A chunk inserted before the sound chunk, the form's size grown."""
    data = open(src, "rb").read()
    big = data[:4] == b"FORM"
    sound = riffchunks.chunk(data, b"SSND" if big else b"data") - 8
    pack = ">I" if big else "<I"
    chunk = chunk_id + struct.pack(pack, len(body)) + body + (b"\0" if len(body) & 1 else b"")
    form = struct.unpack(pack, data[4:8])[0] + len(chunk)
    data = data[:4] + struct.pack(pack, form) + data[8:sound] + chunk + data[sound:]
    open(out, "wb").write(data)


def main():
    kind, src, out, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if kind == "id3":
        id3(src, out, size)
    elif kind == "oggpic":
        oggpic(src, out, size)
    elif kind == "list":
        text = (b"comment " * (size // 8 + 1))[:size - 1] + b"\0"
        info = b"INFO" + b"ICMT" + struct.pack("<I", len(text)) + text + (b"\0" if len(text) & 1 else b"")
        insert_chunk(src, out, b"LIST", info)
    elif kind == "id3chunk":
        tag = io.BytesIO()
        id3_tag(size).save(tag)
        big = open(src, "rb").read(4) == b"FORM"
        insert_chunk(src, out, b"ID3 " if big else b"id3 ", tag.getvalue())
    elif kind == "picture":
        open(out, "wb").write(picture(size))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
