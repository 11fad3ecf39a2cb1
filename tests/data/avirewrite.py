#!/usr/bin/env python3
"""Rewrites an AVI file with an idx1 index (as ffmpeg writes it) into other
index layouts, keeping every chunk's data as it is:

  avirewrite.py opendml  IN OUT   'indx' super index per stream (index of
                                  indexes) over two 'ix##' standard indexes
                                  inside 'movi', one per half; no idx1
  avirewrite.py opendml1 IN OUT   'indx' of type 1 (a standard index stored
                                  in 'indx' itself) per stream; no idx1
  avirewrite.py noindex  IN OUT   no index at all
  avirewrite.py short S  IN OUT   idx1 without the video chunks of the last
                                  S seconds
  avirewrite.py rec      IN OUT   every video chunk and the audio chunks
                                  behind it in a 'rec ' list of 'movi' (as
                                  interleaving writers group them); idx1
                                  lists the chunks at their new places

Units of a chunk, as index durations count them: 1 for video; for audio the
chunk size over nBlockAlign, rounded up, when nBlockAlign is smaller."""
import struct
import sys


def chunks(data, at, end):
    while at + 8 <= end:
        cid, size = struct.unpack_from("<4sI", data, at)
        yield cid, at + 8, size
        at += 8 + size + (size & 1)


def parse(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"AVI "
    out = {"hdrl": [], "movi": [], "idx1": [], "movi_type": 0}
    for cid, pos, size in chunks(data, 12, len(data)):
        if cid == b"LIST" and data[pos:pos + 4] == b"hdrl":
            for c, p, s in chunks(data, pos + 4, pos + size):
                if c == b"LIST" and data[p:p + 4] == b"strl":
                    kids = [(k, data[q:q + t]) for k, q, t in chunks(data, p + 4, p + s) if k != b"JUNK"]
                    out["hdrl"].append((b"strl", kids))
                else:
                    out["hdrl"].append((c, data[p:p + s]))
        elif cid == b"LIST" and data[pos:pos + 4] == b"movi":
            out["movi_type"] = pos
            for c, p, s in chunks(data, pos + 4, pos + size):
                out["movi"].append((c, p, data[p:p + s]))
        elif cid == b"idx1":
            for i in range(0, size, 16):
                out["idx1"].append(struct.unpack_from("<4sIII", data, pos + i))
    return out


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lst(kind, body):
    return chunk(b"LIST", kind + body)


def stream_info(avi):
    """Per stream: (chunk id prefix, sample size for units, is video)."""
    info = []
    for c, kids in avi["hdrl"]:
        if c != b"strl":
            continue
        strh = dict(kids)[b"strh"]
        strf = dict(kids)[b"strf"]
        video = strh[:4] == b"vids"
        sample = struct.unpack_from("<I", strh, 44)[0] if video else struct.unpack_from("<H", strf, 12)[0]
        info.append((video, sample))
    return info


def units(size, sample):
    if sample == 0 or sample >= size:
        return 1
    return (size + sample - 1) // sample


def keyflags(avi):
    """The key flag of each movi chunk, from idx1, in order."""
    flags = [e[1] for e in avi["idx1"]]
    keys = []
    i = 0
    for c, _, _ in avi["movi"]:
        if c[:2].isdigit():
            keys.append(bool(flags[i] & 0x10) if i < len(flags) else True)
            i += 1
        else:
            keys.append(False)
    return keys


def build(avi, strl_extra, movi_items, idx1=None):
    """strl_extra(n) gives the bytes added to strl n; movi_items: bytes of
    the movi list body after its type."""
    hdrl = b""
    n = 0
    for c, body in avi["hdrl"]:
        if c == b"strl":
            kids = b"".join(chunk(k, d) for k, d in body)
            hdrl += lst(b"strl", kids + strl_extra(n))
            n += 1
        else:
            hdrl += chunk(c, body)
    body = b"AVI " + lst(b"hdrl", hdrl) + lst(b"movi", movi_items)
    if idx1 is not None:
        body += chunk(b"idx1", idx1)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def movi_type_at(avi, extra_sizes):
    """Where the 'movi' list type lands when strl n grows by extra_sizes[n]."""
    probe = build(avi, lambda n: b"\0" * extra_sizes[n], b"")
    return len(probe) - 4  # the empty movi list ends the probe


def movi_chunks(avi):
    keys = keyflags(avi)
    out = []
    for (c, _, d), key in zip(avi["movi"], keys):
        if c[:2].isdigit():
            out.append((int(c[:2]), c, d, key))
    return out


def std_entries(entries, base):
    return b"".join(struct.pack("<II", pos - base, len(d) | (0 if key else 0x80000000)) for pos, d, key in entries)


def opendml(avi, halves):
    info = stream_info(avi)
    streams = len(info)
    data = movi_chunks(avi)
    super_size = 8 + 24 + 16 * halves
    movi_at = movi_type_at(avi, [super_size] * streams)
    # Lay out movi: the chunks, each half followed by one ix## per stream.
    parts = []
    bounds = [len(data) * h // halves for h in range(halves + 1)]
    at = movi_at + 4
    ix_pos = {}
    for h in range(halves):
        placed = [[] for _ in range(streams)]
        for s, c, d, key in data[bounds[h]:bounds[h + 1]]:
            parts.append(chunk(c, d))
            placed[s].append((at + 8, d, key))
            at += len(parts[-1])
        for s in range(streams):
            cid = ("%02d" % s).encode() + (b"dc" if info[s][0] else b"wb")
            base = movi_at
            body = struct.pack("<HBBI4sQI", 2, 0, 1, len(placed[s]), cid, base, 0) + std_entries(placed[s], base)
            ix = chunk(b"ix%02d" % s, body)
            dur = sum(1 if info[s][0] else units(len(d), info[s][1]) for _, d, _ in placed[s])
            ix_pos.setdefault(s, []).append((at, len(ix), dur))
            parts.append(ix)
            at += len(ix)

    def indx(n):
        cid = ("%02d" % n).encode() + (b"dc" if info[n][0] else b"wb")
        body = struct.pack("<HBBI4sIII", 4, 0, 0, halves, cid, 0, 0, 0)
        body += b"".join(struct.pack("<QII", p, s, d) for p, s, d in ix_pos[n])
        return chunk(b"indx", body)

    out = build(avi, indx, b"".join(parts))
    assert out[movi_at:movi_at + 4] == b"movi", "layout"
    return out


def opendml1(avi):
    info = stream_info(avi)
    data = movi_chunks(avi)
    counts = [sum(1 for s, _, _, _ in data if s == n) for n in range(len(info))]
    movi_at = movi_type_at(avi, [8 + 24 + 8 * c for c in counts])
    at = movi_at + 4
    placed = [[] for _ in info]
    parts = []
    for s, c, d, key in data:
        parts.append(chunk(c, d))
        placed[s].append((at + 8, d, key))
        at += len(parts[-1])

    def indx(n):
        cid = ("%02d" % n).encode() + (b"dc" if info[n][0] else b"wb")
        body = struct.pack("<HBBI4sQI", 2, 0, 1, len(placed[n]), cid, movi_at, 0) + std_entries(placed[n], movi_at)
        return chunk(b"indx", body)

    out = build(avi, indx, b"".join(parts))
    assert out[movi_at:movi_at + 4] == b"movi", "layout"
    return out


def plain(avi, idx1):
    body = b"".join(chunk(c, d) for c, _, d in avi["movi"])
    return build(avi, lambda n: b"", body, idx1)


def rec(avi):
    groups = []
    for c, d, key in ((c, d, key) for (c, _, d), key in zip(avi["movi"], keyflags(avi)) if c[:2].isdigit()):
        if c[2:] in (b"dc", b"db") or not groups:
            groups.append([])
        groups[-1].append((c, d, key))
    movi_at = movi_type_at(avi, [0] * len(stream_info(avi)))
    at = movi_at + 4
    body, idx1 = b"", b""
    for g in groups:
        at += 12  # LIST, its size and 'rec '
        inner = b""
        for c, d, key in g:
            idx1 += struct.pack("<4sIII", c, 0x10 if key else 0, at - movi_at, len(d))
            inner += chunk(c, d)
            at += len(chunk(c, d))
        body += lst(b"rec ", inner)
    out = build(avi, lambda n: b"", body, idx1)
    assert out[movi_at:movi_at + 4] == b"movi", "layout"
    return out


def main():
    mode = sys.argv[1]
    if mode == "short":
        seconds = float(sys.argv[2])
        src, dst = sys.argv[3], sys.argv[4]
    else:
        src, dst = sys.argv[2], sys.argv[3]
    avi = parse(src)
    if mode == "opendml":
        out = opendml(avi, 2)
    elif mode == "opendml1":
        out = opendml1(avi)
    elif mode == "rec":
        out = rec(avi)
    elif mode == "noindex":
        out = plain(avi, None)
    elif mode == "short":
        # Video chunks of the last `seconds` leave the index.
        avih = dict((c, b) for c, b in avi["hdrl"] if c != b"strl")[b"avih"]
        us, frames = struct.unpack_from("<I", avih, 0)[0], struct.unpack_from("<I", avih, 16)[0]
        keep = frames - round(seconds * 1e6 / us)
        entries, seen = [], 0
        for e in avi["idx1"]:
            if e[0][2:] in (b"dc", b"db"):
                seen += 1
                if seen > keep:
                    continue
            entries.append(struct.pack("<4sIII", *e))
        # Offsets relative to the movi type, as before (movi does not move).
        out = plain(avi, b"".join(entries))
    else:
        sys.exit(__doc__)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
