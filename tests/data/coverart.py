#!/usr/bin/env python3
"""Prints a comment file for vorbiscomment -c holding a title and cover art
of BYTES bytes: coverart.py BYTES

The art is a METADATA_BLOCK_PICTURE comment (a FLAC picture block, base64)
around BYTES pseudo-random bytes (a fixed seed: the same file each run), as
taggers store cover art in Ogg Vorbis files."""
import base64
import random
import struct
import sys

size = int(sys.argv[1])
image = random.Random(size).randbytes(size)
mime, description = b"image/png", b""
block = (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", len(description)) + description +
         struct.pack(">IIIII", 500, 500, 24, 0, len(image)) + image)
print("TITLE=cover art of %d bytes" % size)
print("METADATA_BLOCK_PICTURE=" + base64.b64encode(block).decode())
