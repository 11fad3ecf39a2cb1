// The program-stream parser (MPEG-1 system streams and MPEG-2 program
// streams): follows the first video and the first audio stream met.
#include <algorithm>
#include <cstring>

#include "filters/esendkind.h"
#include "filters/mediatypes.h"
#include "filters/mpeg2demux/parser.h"
#include "formats/pes.h"

namespace mpeg2demux {

// ---- The base's defaults

HRESULT CMpeg2StreamParser::EndOfData(const uint8_t*, size_t) { return S_OK; }

// Ends the function it stands in: a null pointer gives E_POINTER, else the value is stored and
// S_OK returned. The defaults below thus describe one program with one audio stream, both at index
// 0.
#define MPEG2_OUT(p, v)       \
  if (!(p)) return E_POINTER; \
  *(p) = (v);                 \
  return S_OK;
HRESULT CMpeg2StreamParser::GetActiveAudioStreamInProgram(int* n){
    MPEG2_OUT(n, 0)} HRESULT CMpeg2StreamParser::GetAudioStreamCountInProgram(int* n){
    MPEG2_OUT(n, 1)} HRESULT CMpeg2StreamParser::GetProgramCount(int* n){
    MPEG2_OUT(n, 1)} HRESULT CMpeg2StreamParser::GetCurrentProgram(int* n) {
  MPEG2_OUT(n, 0)
}
#undef MPEG2_OUT

namespace {

formats::EsEndKind EndKindOf(const CElementaryStream& s) {
  if (!s.Known()) return formats::EsEndKind::kOther;
  return EsEndKindOf(s.mediaType.Type(), s.mediaType.Subtype());
}

}  // namespace

// The streams must be recognised by now: one that is not Known() gets the kind kOther. Both ends
// start afresh, so stamps gathered earlier are lost.
void CMpeg2StreamParser::EndsBegin(const CElementaryStream& video, const CElementaryStream& audio) {
  m_videoEnd = formats::EsEnd(EndKindOf(video));
  // MPEG video: the picture rate of the sequence header in the media type
  // (its byte 7, the header at 132 behind its length at 116).
  const CMediaType& mt = video.mediaType;
  // The byte read is at 132 + 7 = 139, hence at least 140 format bytes and 8 header bytes.
  if (EndKindOf(video) == formats::EsEndKind::kMpegVideo && mt.FormatLength() >= 140 && mt.Format()[116] >= 8)
    m_videoEnd.SetFrameTicks(formats::mpeg_video_frame_ticks(mt.Format()[132 + 7] & 0x0F));
  m_audioEnd = formats::EsEnd(EndKindOf(audio));
  m_endsBegun = true;
}

void CMpeg2StreamParser::EndsAdd(bool video, const uint8_t* payload, size_t n, bool start, bool hasPts, uint64_t pts) {
  int64_t t = -1;
  if (start && hasPts) {
    const uint64_t first = GetFirstTime();
    const int64_t from = first == kNoTime ? 0 : static_cast<int64_t>(first);
    // The -1 says there is no previous stamp, so each one is placed by the first time alone,
    // whatever packet came before it.
    t = formats::pes_unwrap_timestamp(static_cast<int64_t>(pts), -1, from);
    // Below the first stamp (not past a wrap): an earlier time base, a join
    // that went back.
    if (t < from) t = formats::EsEnd::kForeign;
  }
  (video ? m_videoEnd : m_audioEnd).Add(payload, n, start, t);
}

bool CMpeg2StreamParser::EndsLast(uint64_t* time) const {
  // An end below zero means no stamp so far; with max, one stamped stream is enough.
  const int64_t end = std::max(m_videoEnd.End(), m_audioEnd.End());
  if (end < 0) return false;
  *time = static_cast<uint64_t>(end);
  return true;
}

namespace {

int Get16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// Header lengths of the system layer; 0: not all here yet, with the next
// start code.
size_t PackHeaderLength(const uint8_t* p, size_t avail) {
  const bool mpeg2 = avail > 4 && formats::pack_kind(p[4]) == formats::kPackMpeg2;
  // An MPEG-2 pack header has 14 fixed bytes; with the 4 of the next start code that makes 18, so
  // 17 or fewer cannot be enough.
  if (mpeg2 && avail <= 17) return 0;
  formats::PackHeader h;
  formats::pack_header(p, avail, mpeg2 ? formats::kPackMpeg2 : formats::kPackMpeg1, &h);
  return avail >= h.size + 4 ? h.size : 0;
}

// The SCR of a whole pack header at p.
uint64_t PackClock(const uint8_t* p, size_t avail) {
  formats::PackHeader h{};
  formats::pack_header(p, avail, avail > 4 ? formats::pack_kind(p[4]) : formats::kPackMpeg1, &h);
  return h.system_clock_reference_base;
}

// The first 6 bytes hold the start code and the length field, without which the size is unknown.
size_t SystemHeaderLength(const uint8_t* p, size_t avail) {
  if (avail < 6) return 0;
  formats::SystemHeader h;
  formats::system_header(p, avail, &h);  // its fields are not checked here
  return avail >= h.size + 4 ? h.size : 0;
}

}  // namespace

// One packet from 0xBC up whose declared length leads exactly to another start code is proof
// enough. Incomplete packets (length 0) and unusable headers (length 4) do not count.
bool IsProgramStream(const uint8_t* data, size_t length) {
  size_t at = 0;
  while (FindStartCode(data, length, &at)) {
    if (data[at + 3] >= 0xBC) {
      PesPacket p = ReadPesHeader(data + at, length - at);
      size_t end = at + static_cast<size_t>(p.length);
      if (p.length > 4 && end + 4 <= length && StartCodeFollows(data, length, end)) return true;
    }
    at++;
  }
  return false;
}

// ---- Feeding

void CProgramStreamParser::LookUpStreamType(CElementaryStream* s) {
  // An entry is type, stream id and a 16-bit descriptor length, then the descriptors: with 3
  // descriptor bytes the next entry starts 4 + 3 = 7 further on. Without a match the stream type
  // stays as it was.
  const uint8_t* e = m_map.data() + m_mapEntries;
  size_t k = 0;
  while (!m_map.empty() && k + 4 <= m_mapEntriesLength) {
    // The mask drops a sub-stream id: key 0x80BD is looked up as 0xBD.
    if (e[k + 1] == (s->streamKey & 0xFF)) {
      s->streamType = e[k];
      return;
    }
    k += 4 + static_cast<size_t>(Get16(e + k + 2));
  }
}

HRESULT CProgramStreamParser::OnPacket(const PesPacket& p) {
  int id = p.StreamId();
  if (!m_attached && p.HasHeader()) {
    CElementaryStream* chosen = nullptr;
    if (IsVideoStreamId(id)) {
      if (!m_video.streamKey) chosen = &m_video;
    } else if (IsAudioStreamId(id) && !m_audio.streamKey) {
      chosen = &m_audio;
    }
    // Choosing comes before the PTS checks below, so the packet that selects a stream also counts
    // towards its first time. The lowest PTS is kept, since video stamps need not rise in file
    // order.
    if (chosen) {
      chosen->streamKey = p.streamKey;
      LookUpStreamType(chosen);
    }
    if (p.hasPts && m_video.streamKey && p.streamKey == m_video.streamKey &&
        (m_firstVideo == kNoTime || p.pts < m_firstVideo))
      m_firstVideo = p.pts;
    if (p.hasPts && m_audio.streamKey && p.streamKey == m_audio.streamKey &&
        (m_firstAudio == kNoTime || p.pts < m_firstAudio))
      m_firstAudio = p.pts;
  }
  for (CElementaryStream* s : {&m_video, &m_audio}) {
    if (!s->streamKey || p.streamKey != s->streamKey) continue;
    // While probing, stamps go on as read; once attached they are moved to the joined time base,
    // on a copy because the packet is const.
    if (!m_attached || !p.HasHeader() || !p.hasPts) return s->OnPes(p);
    PesPacket joined = p;
    joined.pts = Joined(p.pts, s == &m_audio);
    return s->OnPes(joined);
  }
  return S_OK;
}

// Stops at the first unit that is not whole, with *consumed at its start, so the caller must offer
// those bytes again with more behind them. When scanning, no sink, clock or map is touched.
HRESULT CProgramStreamParser::Walk(const uint8_t* data, size_t length, size_t* consumed, bool scanning) {
  HRESULT hr = S_OK;
  size_t at = 0;
  while (FindStartCode(data, length, &at)) {
    const uint8_t* p = data + at;
    size_t avail = length - at;
    int code = p[3];
    size_t step;
    if (code == 0xBA) {
      step = PackHeaderLength(p, avail);
      // The clock must be noted before the packets behind this pack header, whose PTS are mapped
      // by it.
      if (step && !scanning && m_attached) Clock(PackClock(p, avail), false);
    } else if (code == 0xBB) {
      step = SystemHeaderLength(p, avail);
    } else if (code == 0xBC) {
      step = 0;
      size_t total = avail >= 6 ? static_cast<size_t>(Get16(p + 4)) + 6 : 0;
      if (total && avail >= total + 4) {
        step = total;
        if (!scanning && !m_attached && total > 10) {
          size_t d = static_cast<size_t>(Get16(p + 8));
          // Ahead of the entries lie 12 + d bytes, and a 4-byte CRC follows them. With d = 0 and e
          // = 8 the map needs 24 bytes, its entries at 12 to 19. An empty or overrunning table
          // leaves the earlier map in force.
          if (total >= d + 16) {
            size_t e = static_cast<size_t>(Get16(p + 10 + d));
            if (e > 0 && total >= d + e + 16) {
              m_map.assign(p, p + total);
              m_mapEntries = 12 + d;
              m_mapEntriesLength = e;
              // A stream met before its map gets its type now; one met later looks it up in
              // OnPacket.
              if (m_video.streamKey) LookUpStreamType(&m_video);
              if (m_audio.streamKey) LookUpStreamType(&m_audio);
            }
          }
        }
      }
    } else if (code >= 0xBD) {
      PesPacket pes = ReadPesHeader(p, avail);
      // Length 0 ends the walk to wait for more, and 4 steps over just the start code of an
      // unusable header.
      step = static_cast<size_t>(pes.length);
      if (pes.length > 4) {
        if (scanning) {
          // The followed streams' packets, each whole here.
          for (const CElementaryStream* s : {&m_video, &m_audio})
            if (s->streamKey && pes.streamKey == s->streamKey && pes.HasHeader())
              EndsAdd(s == &m_video, pes.Payload(), static_cast<size_t>(pes.PayloadLength()), true, pes.hasPts,
                      pes.pts);
        } else {
          hr = OnPacket(pes);
          if (FAILED(hr)) break;
          // Leaves before the step is added, so *consumed stays at the start of the packet that
          // settled the probe.
          if (!m_attached && Probe(nullptr, nullptr)) break;
        }
      }
    } else {
      step = 1;
    }
    if (step == 0) break;
    at += step;
  }
  *consumed = at;
  return hr;
}

HRESULT CProgramStreamParser::Feed(const uint8_t* data, size_t length, size_t* consumed) {
  // Bytes offered again after an incomplete unit are counted again.
  if (!m_attached) m_bytesOffered += length;
  return Walk(data, length, consumed, false);
}

bool CProgramStreamParser::ScanLastTime(const uint8_t* data, size_t length, size_t* consumed, uint64_t* time, bool) {
  if (!m_endsBegun) EndsBegin(m_video, m_audio);
  Walk(data, length, consumed, true);
  return EndsLast(time);
}

// True means probing is over, not that streams were found: after more than 8 MiB offered, or at
// the end of the file, both flags may be false. Walk passes null for both.
bool CProgramStreamParser::Probe(bool* hasVideo, bool* hasAudio) {
  bool v = m_video.Known(), a = m_audio.Known();
  if (hasVideo) *hasVideo = v;
  if (hasAudio) *hasAudio = a;
  return (v && a) || m_bytesOffered > 0x800000 || m_ended;
}

HRESULT CProgramStreamParser::EndOfData(const uint8_t*, size_t) {
  m_ended = true;
  return S_OK;
}

// Ends the choice of streams for good. A stream without a sink loses its key, so neither delivery
// nor the last-time scan matches its packets any more.
void CProgramStreamParser::Attach(IMpeg2StreamSink* video, IMpeg2StreamSink* audio) {
  m_attached = true;
  m_video.Attach(video);
  m_audio.Attach(audio);
  if (!video) m_video.streamKey = 0;
  if (!audio) m_audio.streamKey = 0;
}

// Audio wins even when video starts earlier: with audio at 93000 and video at 90000 the answer is
// 93000. Joined and EndsAdd count from this value.
uint64_t CProgramStreamParser::GetFirstTime() { return m_firstAudio != kNoTime ? m_firstAudio : m_firstVideo; }

}  // namespace mpeg2demux
