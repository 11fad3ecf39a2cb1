#include "filters/passthrudemux/flacseek.h"

#include <algorithm>
#include <cstring>

#include "common/muldiv.h"
#include "formats/ogg.h"

namespace {

enum : LONGLONG {
  kWindow = 0x4000,          // bytes read at a time while looking for a header
  kWalk = 0x10000,           // within this span the frames are walked one by one
  kMaxMetadata = 0x1000000,  // a SEEKTABLE beyond this size is not read
  kLastFrameSpan = 0x400000  // the file's last frame is looked for this far back
};

// Offers `match` each place from `from` up to `limit` (before the file's
// end), with the bytes there: up to `header` of them within one read, so a
// header that starts in a window is seen whole. True at the first place it
// takes. Bytes the window already holds are not read again (a walk from
// frame to frame reads each byte once), and a look at a few places reads
// only the bytes their headers need.
template <class Match>
bool scan_windows(CPTReader* reader, LONGLONG from, LONGLONG limit, LONG header, SeekWindow* window, Match match) {
  const LONGLONG total = reader->TotalLength();
  limit = std::min(limit, total);
  for (LONGLONG at = from; at < limit;) {
    const LONG want = static_cast<LONG>(std::min<LONGLONG>({kWindow, total - at, limit - at + header}));
    if (want < 2) return false;
    const LONGLONG held = window->at + static_cast<LONGLONG>(window->bytes.size()) - at;
    if (window->at < 0 || at < window->at || held <= 0 || (held <= header && held < total - at)) {
      window->bytes.resize(static_cast<size_t>(want));
      window->at = -1;
      if (FAILED(reader->Reader()->SyncRead(at, want, window->bytes.data()))) return false;
      window->at = at;
    }
    const BYTE* data = window->bytes.data() + (at - window->at);
    const LONG left = static_cast<LONG>(window->at + static_cast<LONGLONG>(window->bytes.size()) - at);
    const LONG scan = at + left >= total ? left : left - header;
    for (LONG i = 0; i < scan && at + i < limit; i++)
      if (match(data + i, left - i, at + i)) return true;
    at += scan;
  }
  return false;
}

}  // namespace

bool CFlacSeeker::Load(CPTReader* reader, LONGLONG dataStart, LONGLONG firstFrame) {
  m_reader = reader;
  m_total = reader->TotalLength();
  m_table.clear();
  m_header.clear();
  BYTE head[104];
  if (reader->Reader()->SyncRead(dataStart, sizeof head, head) != S_OK) return false;
  LONGLONG p = -1;
  for (int f = 0; f + 4 <= static_cast<int>(sizeof head); f++)
    if (memcmp(head + f, "fLaC", 4) == 0) {
      p = dataStart + f + 4;
      break;
    }
  formats::FlacStreamInfo info{};
  bool haveInfo = false;
  // The blocks up to the first frame (the prescan walked them before).
  while (p >= 0 && p + 4 <= firstFrame) {
    BYTE block[4];
    if (reader->Reader()->SyncRead(p, 4, block) != S_OK) break;
    const LONGLONG length = static_cast<LONGLONG>(block[1]) << 16 | block[2] << 8 | block[3];
    const int type = block[0] & 0x7F;
    if ((type == 0 || type == 3) && length <= kMaxMetadata && p + 4 + length <= firstFrame) {
      std::vector<uint8_t> body(static_cast<size_t>(length));
      if (length > 0 && reader->Reader()->SyncRead(p + 4, static_cast<LONG>(length), body.data()) == S_OK) {
        if (type == 0 && formats::flac_stream_info(body.data(), body.size(), &info) && length >= 34) {
          haveInfo = true;
          m_header.assign({'f', 'L', 'a', 'C', 0x80, 0, 0, 34});
          m_header.insert(m_header.end(), body.begin(), body.begin() + 18);
          m_header.resize(m_header.size() + 16);  // the MD5
        } else if (type == 3) {
          formats::flac_seek_table(body.data(), body.size(), &m_table);
        }
      }
    }
    p += 4 + length;
    if (block[0] & 0x80) break;
  }
  // The first frame decides the blocking strategy and, without STREAMINFO,
  // the rate and the fixed block size.
  formats::FlacFrameHeader h{};
  BYTE frame[16];
  if (reader->Reader()->SyncRead(firstFrame, sizeof frame, frame) != S_OK ||
      !formats::flac_frame_header(frame, sizeof frame, &h))
    return false;
  m_variable = h.variable;
  // A fixed-size stream numbers its frames in the first frame's size:
  // STREAMINFO's may say otherwise (a writer's fault), the frames do not.
  m_fixedBlock = h.blockSize >= 16 || !haveInfo ? h.blockSize : info.maxBlock;
  m_rate = haveInfo ? info.rate : h.rate;
  m_first = Frame{.offset = firstFrame,
                  .sample = formats::flac_first_sample(h, m_fixedBlock),
                  .block = h.blockSize,
                  .headerBytes = static_cast<int>(h.length),
                  .rate = h.rate ? h.rate : m_rate};
  if (m_rate == 0 || m_first.rate == 0) return false;
  FindRuns();
  return true;
}

bool CFlacSeeker::HeaderAt(LONGLONG from, LONGLONG limit, Frame* out) {
  return scan_windows(m_reader, from, limit, 16, &m_window, [&](const BYTE* p, LONG left, LONGLONG offset) {
    formats::FlacFrameHeader h{};
    if (p[0] != 0xFF || left < 2 || (p[1] & 0xFE) != 0xF8 ||
        !formats::flac_frame_header(p, static_cast<size_t>(left), &h) || h.variable != m_variable)
      return false;
    *out = Frame{.offset = offset,
                 .sample = formats::flac_first_sample(h, m_fixedBlock),
                 .block = h.blockSize,
                 .headerBytes = static_cast<int>(h.length),
                 .rate = h.rate ? h.rate : m_rate};
    return true;
  });
}

bool CFlacSeeker::Next(const Frame& f, Frame* out) {
  LONGLONG from = f.offset + f.headerBytes;
  for (int skipped = 0; skipped < 16 && HeaderAt(from, m_total, out); skipped++) {
    if (out->sample == f.sample + f.block) return true;
    from = out->offset + 1;
  }
  return false;
}

bool CFlacSeeker::FrameAt(LONGLONG from, LONGLONG limit, Frame* out) {
  Frame next{};
  for (int skipped = 0; skipped < 16 && HeaderAt(from, limit, out); skipped++) {
    if (Next(*out, &next) || !HeaderAt(out->offset + out->headerBytes, m_total, &next)) return true;
    from = out->offset + 1;
  }
  return false;
}

void CFlacSeeker::Find(uint64_t sample, LONGLONG* offset, uint64_t* frameSample) {
  const Frame f = Search(sample, m_first, m_total, true);
  *offset = f.offset;
  *frameSample = f.sample;
}

CFlacSeeker::Frame CFlacSeeker::Search(uint64_t sample, Frame lo, LONGLONG end, bool byTable) {
  LONGLONG hiOffset = end;
  uint64_t hiSample = UINT64_MAX;  // unknown
  // The table's points on either side of the sample (it is sorted, its
  // placeholders dropped), each checked against the header it names: a
  // point that names none gives way to its neighbour, a few at most.
  enum { kPointsTried = 4 };
  const auto point_frame = [&](const formats::FlacSeekPoint& point, Frame* f) {
    const LONGLONG at = m_first.offset + static_cast<LONGLONG>(std::min<uint64_t>(point.offset, INT64_MAX / 2));
    return at < m_total && HeaderAt(at, at + 1, f) && f->sample == point.sample;
  };
  const auto above = std::upper_bound(m_table.begin(), m_table.end(), sample,
                                      [](uint64_t s, const formats::FlacSeekPoint& p) { return s < p.sample; });
  const auto index = byTable ? above - m_table.begin() : 0;
  for (auto i = index - 1; i >= 0 && i >= index - kPointsTried; i--) {
    Frame f{};
    if (m_table[i].sample < lo.sample || !point_frame(m_table[i], &f)) continue;
    if (f.offset > lo.offset) lo = f;
    break;
  }
  for (auto i = index; byTable && i < static_cast<decltype(i)>(m_table.size()) && i < index + kPointsTried; i++) {
    Frame f{};
    if (!point_frame(m_table[i], &f) || f.offset <= lo.offset) continue;
    hiOffset = f.offset;
    hiSample = f.sample;
    break;
  }
  // Narrowed by the frame headers: by the sample numbers' proportion where
  // both ends are known, by halves where not, to a span worth walking.
  for (int step = 0; step < 64 && hiOffset - lo.offset > kWalk; step++) {
    LONGLONG probe = lo.offset + (hiOffset - lo.offset) / 2;
    if (hiSample != UINT64_MAX && hiSample > lo.sample && step % 2 == 0) {
      const double share = static_cast<double>(sample - lo.sample) / static_cast<double>(hiSample - lo.sample);
      probe = lo.offset + static_cast<LONGLONG>(share * static_cast<double>(hiOffset - lo.offset));
    }
    probe = std::clamp(probe, lo.offset + lo.headerBytes, hiOffset - 1);
    Frame f{};
    if (!FrameAt(probe, hiOffset, &f)) {
      hiOffset = probe;  // no frame begins from there on
      continue;
    }
    // A header whose number does not lie between the ends is a false sync
    // code in a frame's data (or a second stream joined on): the span
    // narrows without it.
    if (f.sample > sample && f.sample > lo.sample && f.sample < hiSample) {
      hiOffset = f.offset;
      hiSample = f.sample;
    } else if (f.sample <= sample && f.sample > lo.sample && (hiSample == UINT64_MAX || f.sample < hiSample)) {
      lo = f;
    } else {
      hiOffset = probe;
    }
  }
  // The frames one after the other up to the one that holds the sample.
  Frame next{};
  while (Next(lo, &next) && next.offset < end && next.sample <= sample) lo = next;
  return lo;
}

bool CFlacSeeker::LastFrame(Frame* out) {
  // A frame of 65535 samples of 8 channels at 32 bits is 2.1 MB.
  for (LONGLONG back = kWindow; back <= kLastFrameSpan; back *= 2) {
    const LONGLONG from = std::max(m_first.offset, m_total - back);
    if (FrameAt(from, m_total, out)) {
      // On through a join: a frame numbered anew that the next one follows.
      Frame next{}, after{};
      while (Next(*out, &next) || (FrameAt(out->offset + out->headerBytes, m_total, &next) && Next(next, &after)))
        *out = next;
      return true;
    }
    if (from == m_first.offset) return false;
  }
  return false;
}

void CFlacSeeker::FindRuns() {
  m_runs.assign(1, Run{.offset = m_first.offset, .sample = m_first.sample, .rate = m_first.rate, .time = 0});
  m_runsDuration = 0;
  Frame last{};
  if (!LastFrame(&last) || SameRun(m_first, last)) return;
  // Each run's end found by halves (`lo` in the run, `hi` past it, no frame
  // from `limit` up to `hi`), then frame by frame.
  enum { kMaxRuns = 64 };
  Frame lo = m_first, hi = last;
  bool whole = false;  // the runs reach the last frame
  while (m_runs.size() < kMaxRuns) {
    LONGLONG limit = hi.offset;
    for (int step = 0; step < 64 && limit - lo.offset > kWalk; step++) {
      const LONGLONG probe = lo.offset + (limit - lo.offset) / 2;
      Frame f{};
      if (!FrameAt(probe, limit, &f)) {
        limit = probe;
      } else if (SameRun(lo, f)) {
        lo = f;
      } else {
        hi = f;
        limit = f.offset;
      }
    }
    Frame next{};
    while (Next(lo, &next) && next.offset < hi.offset && SameRun(lo, next)) lo = next;
    Frame start{};
    if (!FrameAt(lo.offset + lo.headerBytes, hi.offset + 1, &start) || SameRun(lo, start)) break;
    const Run& run = m_runs.back();
    const LONGLONG time =
        run.time + kit_muldiv(static_cast<LONGLONG>(lo.sample + lo.block - run.sample), UNITS, run.rate);
    m_runs.push_back(Run{.offset = start.offset, .sample = start.sample, .rate = start.rate, .time = time});
    if ((whole = SameRun(start, last))) break;
    lo = start;
    hi = last;
  }
  // Runs that do not add up to the last frame are not relied on: one run,
  // as STREAMINFO has it.
  if (!whole) {
    m_runs.resize(1);
    return;
  }
  const Run& run = m_runs.back();
  m_runsDuration = run.time + kit_muldiv(static_cast<LONGLONG>(last.sample + last.block - run.sample), UNITS, run.rate);
}

void CFlacSeeker::Seek(LONGLONG start, LONGLONG* offset, LONGLONG* landed) {
  // The run that plays at `start`, and the sample there in its numbering.
  size_t r = 0;
  while (r + 1 < m_runs.size() && m_runs[r + 1].time <= start) r++;
  const Run& run = m_runs[r];
  const uint64_t sample = run.sample + static_cast<uint64_t>(kit_muldiv(start - run.time, run.rate, UNITS));
  Frame first = m_first;
  const LONGLONG end = r + 1 < m_runs.size() ? m_runs[r + 1].offset : m_total;
  if (r > 0 && !HeaderAt(run.offset, run.offset + 1, &first)) first = m_first;
  const Frame f = Search(sample, first, end, m_runs.size() == 1);
  *offset = f.offset;
  *landed = run.time + kit_muldiv(static_cast<LONGLONG>(std::max(f.sample, run.sample) - run.sample), UNITS, run.rate);
}

bool COggFlacSeeker::Load(CPTReader* reader, LONGLONG dataStart, uint32_t rate) {
  m_reader = reader;
  m_total = reader->TotalLength();
  m_start = dataStart;
  m_rate = rate;
  BYTE head[27 + 255];
  formats::OggPage page{};
  if (rate == 0 || reader->Reader()->SyncRead(dataStart, sizeof head, head) != S_OK ||
      !formats::ogg_page_at(head, sizeof head, &page))
    return false;
  m_serial = page.serial;
  return true;
}

bool COggFlacSeeker::PageAt(LONGLONG from, LONGLONG limit, Page* out) {
  // A page header holds up to 282 bytes.
  return scan_windows(m_reader, from, limit, 282, &m_window, [&](const BYTE* p, LONG left, LONGLONG offset) {
    formats::OggPage page{};
    if (p[0] != 'O' || !formats::ogg_page_at(p, static_cast<size_t>(left), &page) || page.serial != m_serial)
      return false;
    const LONGLONG end = offset + static_cast<LONGLONG>(page.headerBytes + page.bodyBytes);
    BYTE next[4];
    if (end > m_total ||
        (end < m_total && (m_reader->Reader()->SyncRead(end, 4, next) != S_OK || memcmp(next, "OggS", 4) != 0)))
      return false;  // "OggS" in a page's data
    *out = Page{.offset = offset, .end = end, .granule = page.granule, .continued = (p[5] & 1) != 0};
    return true;
  });
}

void COggFlacSeeker::Find(uint64_t sample, LONGLONG* offset, uint64_t* startSample) {
  const auto before = [&](const Page& p) { return p.granule >= 0 && static_cast<uint64_t>(p.granule) <= sample; };
  // By halves to a span worth walking: `lo` a page that ends at or before
  // the sample (none yet: the stream's start).
  Page lo{};
  bool haveLo = false;
  LONGLONG hi = m_total;
  for (int step = 0; step < 64 && hi - (haveLo ? lo.end : m_start) > kWalk; step++) {
    const LONGLONG from = haveLo ? lo.end : m_start;
    const LONGLONG probe = from + (hi - from) / 2;
    Page p{};
    if (!PageAt(probe, hi, &p)) {
      hi = probe;
    } else if (before(p)) {
      lo = p;
      haveLo = true;
    } else if (p.granule >= 0) {
      hi = p.offset;
    } else {
      hi = probe;  // no packet ends on it: narrowed from above all the same
    }
  }
  // Page by page: reading starts after the last page that ends at or before
  // the sample and is followed by a page that opens with a whole packet.
  *offset = m_start;
  *startSample = 0;
  Page p{}, next{};
  LONGLONG at = haveLo ? lo.offset : m_start;
  while (PageAt(at, m_total, &p) && (p.granule < 0 || before(p))) {
    if (p.granule > 0 && p.end < m_total && PageAt(p.end, p.end + 1, &next) && !next.continued) {
      *offset = p.end;
      *startSample = static_cast<uint64_t>(p.granule);
    }
    at = p.end;
  }
}
