/*
 * Finds the audio and video stream of an MPEG-1 system or MPEG-2 program stream, gives each an
 * output pin, and turns packet payloads into timed media samples. Init must come first: it scans
 * the head of the source for the stream ids, formats and lowest time stamp, then the tail for the
 * end time, and the later calls work from those values. GetSeekInfo turns a time into a byte
 * offset by estimating and probing, and SetPositions then resets the state of both streams for the
 * new start. Process walks the packets, maps their stamps to times and hands payloads to SendVideo
 * or SendAudio, which gather them into samples through Fill and Deliver. Each Output holds at most
 * one unfinished sample, which goes out when a new stamp arrives, when it is full or at
 * EndOfStream.
 */
#include "filters/psdemux/psdemux.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/debugreport.h"
#include "filters/esendkind.h"
#include "filters/demuxbase/esparse.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "formats/ac3.h"
#include "formats/esend.h"
#include "formats/pes.h"

namespace {

constexpr EsParseSettings kEsSettings = {.rawAacTag = 0x00FF, .adifMonoChannels = 1, .reportUnknownNal = true};

const ULONG kInitScan = 0xC0000;    // bytes Init looks at
const ULONG kProbeBlock = 0x8000;   // end-time and seek probes
const LONGLONG kSecond = 10000000;  // 100 ns units

// Format blocks are filled by byte offset, low byte first, so no structure has to be laid over the
// buffer and alignment does not matter.
void put16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void put32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD get32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}

bool start_code(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
// The ids that carry a packet length after the start code. Pack headers (0x1BA) and system headers
// (0x1BB) lie just below the range, as they have layouts of their own.
bool pes_range(DWORD code) { return code >= 0x1BC && code <= 0x1FF; }
bool subtype_is(const PTStreamDesc& desc, const GUID& subtype) {
  // A description not filled yet has a null subtype and matches nothing.
  return desc.subtype && IsEqualGUID(*desc.subtype, subtype);
}

// a * b / c without overflow (c > 0), truncated towards zero.
LONGLONG mul_div(LONGLONG a, LONGLONG b, LONGLONG c) { return static_cast<LONGLONG>(static_cast<__int128>(a) * b / c); }

// A packet's PTS (90 kHz), -1 for none or a malformed one.
LONGLONG pts_of(const PesHeaderInfo& info) { return info.hasPts ? PesPtsValue(info) : -1; }

// Sample sizes of the audio kinds by byte rate.
LONG audio_sample_size(DWORD bytesPerSecond, DWORD largeFrom, LONG large) {
  // Larger samples for higher rates, so a sample does not hold too long a stretch of sound. With
  // largeFrom 25000 and large 3072, a 192 kbit/s stream (24000 bytes a second) gets 2048 and a 224
  // kbit/s one (28000) gets 3072; a rate equal to largeFrom still gets 2048.
  if (bytesPerSecond < 4000) return 512;
  if (bytesPerSecond < 8000) return 1024;
  if (bytesPerSecond <= largeFrom) return 2048;
  return large;
}

// A fresh description of a stream's media type and sample sizes.
void describe(PTStreamDesc& desc, const GUID& major, const GUID& subtype, const GUID& format, LONG size, LONG count) {
  // The major type and subtype are kept as pointers, so they must name GUIDs that outlive the
  // description; the format type is copied. The reset comes first, so a format block has to be set
  // after this call, not before.
  PTStreamDescReset(&desc);
  desc.majorType = &major;
  desc.subtype = &subtype;
  desc.formatType = format;
  desc.sampleSize = size;
  desc.sampleCount = count;
}

// The MPEG video format block Init keeps: the sequence header's size and
// bytes at the places InitVideoStream reads them.
enum {
  // The offsets are those of the platform's MPEG2VIDEOINFO, whose bitmap header starts at 72. The
  // base size already counts the first four bytes of the sequence header, so a block of base plus
  // header length always has room for the header at 132.
  MPEG2VIDEO_BASE = 136,
  MPEG2VIDEO_WIDTH = 76,
  MPEG2VIDEO_HEIGHT = 80,
  MPEG2VIDEO_SEQLEN = 116,
  MPEG2VIDEO_SEQ = 132
};

// Init's MPEG video block: the size and the sequence header (none when the
// width is 0).
void mpeg_video_block(PTStreamDesc& desc, const MpegVideoSeqInfo& seq) {
  // A header longer than the array that holds it counts as none. Without a header the block keeps
  // its base size and no picture size is written. A plain 12-byte header gives 136 + 12 = 148
  // bytes.
  ULONG seqLength = seq.width && seq.headerLength <= sizeof seq.header ? seq.headerLength : 0;
  if (!PTStreamDescSetFormat(&desc, nullptr, MPEG2VIDEO_BASE + seqLength) || !seqLength) return;
  BYTE* f = desc.format;
  put32(f + 72, 40);
  put32(f + MPEG2VIDEO_WIDTH, static_cast<DWORD>(seq.width));
  put32(f + MPEG2VIDEO_HEIGHT, static_cast<DWORD>(seq.height));
  put32(f + MPEG2VIDEO_SEQLEN, seqLength);
  std::memcpy(f + MPEG2VIDEO_SEQ, seq.header, seqLength);
}

// Init's VideoInfoExt block: biSize and the picture size.
void video_info_block(PTStreamDesc& desc, DWORD width, DWORD height) {
  // In this layout the bitmap header starts at 48, so its size, width and height are at 48, 52 and
  // 56, where InitVideoStream reads them again.
  if (!PTStreamDescSetFormat(&desc, nullptr, 96)) return;
  put32(desc.format + 48, 40);
  put32(desc.format + 52, width);
  put32(desc.format + 56, height);
}

}  // namespace

CPSDemux::CPSDemux(IDemuxHost* host) : CBaseDemux(host) {
  // The descriptions are plain structures: zeroed here, they hold no stray pointers when Init or
  // the destructor resets them.
  std::memset(&m_audio.desc, 0, sizeof m_audio.desc);
  std::memset(&m_video.desc, 0, sizeof m_video.desc);
}

CPSDemux::~CPSDemux() {
  // Samples still held go back first, since an allocator cannot finish decommitting while one of
  // its samples is out.
  Release(m_audio);
  Release(m_video);
  PTStreamDescReset(&m_audio.desc);
  PTStreamDescReset(&m_video.desc);
}

IDemuxOutputStream* CPSDemux::Output::Stream(CDemuxStreamList& list) const {
  // Only the head of the list is used, as Init makes at most one stream of each kind. Null when
  // there is no such stream, which callers have to check.
  CDemuxStreamEntry* e = list.Head();
  return e ? e->m_pStream : nullptr;
}

// Picks the packet parser for Process, FirstBlockPts and ParseMPEGEndTime. WalkPackets goes by
// m_systemKind alone, as the video is not known yet when it starts.
bool CPSDemux::Mpeg1Parsing() const {
  // An MPEG-1 system stream is parsed as one whatever its video turned out
  // to be (the video subtype alone would send audio-only or untyped MPEG-1
  // streams through the MPEG-2 parser).
  return m_systemKind == 1 || subtype_is(m_video.desc, MEDIASUBTYPE_MPEG1Video);
}

// ---- Init

HRESULT CPSDemux::Init(IDemuxReader* reader) {
  // The map flags are cleared before the scan because ChooseVideo and ChooseAudio act on them as
  // soon as a packet is met.
  m_psmAac = m_psmMpeg4Video = m_psmH264 = 0;
  LONGLONG length = 0;
  if (!reader || FAILED(reader->GetLength(&length))) length = 0;
  reader->SetPosition(0);
  BYTE* block = nullptr;
  // The block is allocated by ReadBlock and freed here with delete[]; n is the number of bytes
  // read, which may be less than asked for in a short file.
  ULONG n = ReadBlock(&block, kInitScan, reader);
  if (!block || !n) {
    delete[] block;
    FilterDebugReport(L"Init unable to read data");
    return E_FAIL;
  }
  PTStreamDescReset(&m_audio.desc);
  PTStreamDescReset(&m_video.desc);

  // Step 2: up to the first pack start code, watch for a bare elementary
  // stream.
  MpegVideoSeqInfo lastSeq{};
  int sequences = 0, pictures = 0, e0Codes = 0, vops = 0;
  bool mpeg2Mark = false, audioScanned = false;
  int ac3Total = 0, mpaTotal = 0;
  bool ac3Found = false, mpaFound = false;
  ULONG pos = 0;
  // Five bytes are needed: the start code and the byte behind it, which tells the kind of pack.
  // pos never passes n, so the unsigned difference cannot wrap.
  for (; n - pos >= 5; pos++) {
    const BYTE* p = block + pos;
    DWORD code = PsCodeAt(p);
    if (code == 0x1BA && formats::pack_kind(p[4]) != formats::kPackNone) {
      // The scan stops with pos still on the pack header, so WalkPackets starts exactly there. If
      // no pack is found, m_systemKind is not set here and no packets are walked.
      m_systemKind = formats::pack_kind(p[4]) == formats::kPackMpeg2 ? 2 : 1;
      break;
    }
    MpegVideoSeqInfo seq{};
    // Only headers that parse are counted, so when sequences is above zero lastSeq is the latest
    // usable one, which step 6 takes for the format block.
    if (code == 0x1B3 && ParseMpegVideoSeqHeader(p, n - pos, &seq)) {
      sequences++;
      lastSeq = seq;
    } else if (code == 0x100) {
      pictures++;
    } else if (code == 0x1E0 || code == 0x1E1) {
      e0Codes++;
    } else if (code == 0x1B6) {
      // Six MPEG-4 picture codes are asked for, since a single one may turn up by chance in other
      // data. The test for exactly six makes the pin attempt happen once. The size is left at 0 by
      // 0 because no header with a size has been read on this path.
      if (++vops == 6 && !m_videoPinCount) {
        describe(m_video.desc, MEDIATYPE_Video, MEDIASUBTYPE_MP4T_Video, FORMAT_VideoInfoExt, 131072, 32);
        video_info_block(m_video.desc, 0, 0);
        InitVideoStream();
      }
    } else if (code == 0x1B5 && sequences == 1) {
      // A sequence extension behind the first sequence header is what tells MPEG-2 video from
      // MPEG-1.
      mpeg2Mark = true;
    } else if (!audioScanned) {
      // The sound probe runs once, at the first position that none of the tests above takes. It
      // covers at most 64 KB in pieces of 8 KB and stops early at more than 3 AC-3 frames or more
      // than 14 MPEG audio frames.
      audioScanned = true;
      const ULONG end = n - pos < 0x10000 ? n : pos + 0x10000;
      for (ULONG at = pos; at < end && ac3Total <= 3 && mpaTotal <= 14; at += 0x2000) {
        ULONG piece = end - at < 0x2000 ? end - at : 0x2000;
        int frames = 0;
        if (CountAc3Frames(block + at, piece, &frames, AC3_COUNT_STOP_PS) != 0) frames = 0;
        // A lone AC-3 frame in a piece may be chance, so two are needed. Only a piece that fails
        // this is tried as MPEG audio, so no piece counts for both.
        if (frames < 2) {
          WAVEFORMATEX wfx{};
          int mpa = 0;
          if (ProbeMpegAudioFrames(block + at, piece, &mpa, &wfx) && mpa > 2) {
            mpaFound = true;
            mpaTotal += mpa;
          }
        } else {
          ac3Found = true;
          ac3Total += frames;
        }
      }
      // Where both kinds seem present, the stronger count wins: with 2 AC-3 and 16 MPEG audio
      // frames the AC-3 count drops to 0, which the exit test below asks for before it accepts
      // MPEG audio.
      if (mpaTotal > 14 && ac3Total <= mpaTotal) ac3Total = 0;
    }
    // An MPEG-2 mark ends the search for a pack, unless six or more video packet codes suggest
    // that packets are there and a pack may still follow. The next test ends it for sound: AC-3 at
    // once, MPEG audio only after 16 KB, which leaves a pack header in that stretch time to be
    // found.
    if (mpeg2Mark && e0Codes < 6) break;
    if (vops < 6 && !mpeg2Mark && e0Codes < 6 &&
        ((ac3Found && ac3Total > 3) || (mpaFound && mpaTotal > 14 && ac3Total == 0 && pos > 16383)))
      break;
  }

  // Steps 3 to 5: the packets behind the first pack start code.
  if (m_systemKind) WalkPackets(block + pos, n - pos);

  // Step 6: a bare MPEG video stream.
  if (m_systemKind == 0 && sequences >= 3 && pictures >= 20 && !m_videoPinCount) {
    // Three sequence headers and twenty pictures are required, so that a few start codes met by
    // chance do not make a video stream.
    describe(m_video.desc, MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video, FORMAT_MPEG2Video, 16384, 128);
    mpeg_video_block(m_video.desc, lastSeq);
    InitVideoStream();
  }
  delete[] block;

  // Step 7: the end time, and from it the duration.
  ParseMPEGEndTime(reader, length);
  // -1 stands for an unknown duration: GetDuration then refuses and OffsetOf maps each time to
  // offset 0. A base time of 1 s and an end time of 61 s give 60 s.
  m_duration = m_endTime >= 0 && m_baseTime >= 0 ? m_endTime - m_baseTime : -1;
  reader->SetPosition(0);

  // Both times are kept on the stream's own clock, base included, so StreamTime of either starts
  // out as that of zero.
  m_audio.time = m_video.time = m_seekStart + m_baseTime;
  m_audioPacketsWithoutVideo = 0;
  // One pin of either kind is enough. The file length is stored only on success; OffsetOf and
  // GetSeekInfo scale and limit their offsets by it.
  if (!m_videoPinCount && !m_audioPinCount) return E_FAIL;
  m_fileLength = length;
  return S_OK;
}

// Goes from header to header, stepping by a whole unit where one parses and by a single byte where
// not. A unit that runs past the block ends the walk, and whatever was found up to there stands.
void CPSDemux::WalkPackets(const BYTE* d, ULONG n) {
  const bool mpeg1 = m_systemKind == 1;
  ULONG pos = 0;
  while (n - pos >= 5) {
    const BYTE* p = d + pos;
    ULONG left = n - pos;
    DWORD code = PsCodeAt(p);
    if (code == 0x1BA) {
      formats::PackHeader pack;
      // An MPEG-1 pack counts with the next start code at hand.
      if (formats::pack_header(p, left, mpeg1 ? formats::kPackMpeg1 : formats::kPackMpeg2, &pack) != formats::kPackOk ||
          (mpeg1 && left < 16))
        return;
      pos += pack.size;
      continue;
    }
    if (code == 0x1BB) {
      // The header parsers answer with the size to step over or with one of two marks:
      // PS_NEED_MORE when the bytes at hand end too early, PS_INVALID when the start code was no
      // real header. The marks have to be tested before the answer is added to pos.
      ULONG r = CheckSystemHeader(p, left);
      if (r == PS_NEED_MORE) return;
      pos += r == PS_INVALID ? 1 : r;
      continue;
    }
    if (code == 0x1BC && !mpeg1) {
      // Program stream map: the stream types of the entries, read within
      // the map and the buffer.
      if (left < 8) return;
      // The length counts from behind its own two bytes, hence the 6 added below. end is the
      // smaller of the map's end and the buffer's, and each read of an entry is checked against
      // it.
      ULONG mapLength = (static_cast<ULONG>(p[4]) << 8) | p[5];
      if (mapLength == 0 || !(p[6] & 0x80)) return;
      ULONG end = 6 + mapLength < left ? 6 + mapLength : left;
      if (end >= 10) {
        // The descriptors of the whole program come first and are skipped. With none of them the
        // length of the entry list is at 10 and the first entry at 12.
        ULONG at = 10 + ((static_cast<ULONG>(p[8]) << 8) | p[9]);
        if (at + 2 <= end) {
          LONG esLeft = static_cast<LONG>((static_cast<ULONG>(p[at]) << 8) | p[at + 1]);
          at += 2;
          // An entry is four bytes plus its descriptors. esLeft is signed because a descriptor
          // length that is too large takes it below zero, which must end the loop instead of
          // wrapping.
          while (esLeft >= 4 && at + 4 <= end) {
            BYTE type = p[at];
            // Stream types of the MPEG-2 systems standard: 0x0F and 0x11 are AAC in its two
            // framings, 0x10 is MPEG-4 Part 2 video and 0x1B is H.264. The flags count from the
            // next packet on, so the map has to come before the packets it describes.
            if (type == 0x0F || type == 0x11) m_psmAac = 1;
            if (type == 0x10) m_psmMpeg4Video = 1;
            if (type == 0x1B) m_psmH264 = 1;
            ULONG info = (static_cast<ULONG>(p[at + 2]) << 8) | p[at + 3];
            at += 4 + info;
            esLeft -= static_cast<LONG>(4 + info);
          }
        }
      }
      pos++;
      continue;
    }
    if (!pes_range(code)) {
      pos++;
      continue;
    }
    PesHeaderInfo info;
    ULONG r = mpeg1 ? ParseMpeg1PesHeader(p, left, &info) : ParseMpeg2PesPacket(p, left, &info);
    if (r == PS_NEED_MORE) return;
    if (r == PS_INVALID) {
      pos++;
      continue;
    }
    LONGLONG pts = pts_of(info);
    // Stamps of all packets count, not just those of the streams chosen. With a base of
    // 8589934000, a stamp of 500 lies 1092 ticks later across the wrap at 8589934592, so the base
    // stays.
    if (pts >= 0) {
      // The earliest, counted round the 33-bit wrap: one just past it comes
      // after one just below it, whichever is met first.
      m_basePts = formats::pes_earlier_start(m_basePts, pts, formats::kPesTimestampWrap / 2);
      m_baseTime = PtsToTime(m_basePts);
      m_ptsPackets++;
    }
    // Tried on each packet until a pin exists, so a packet that starts in the middle of a picture
    // or frame is passed over and a later one decides.
    ChooseStream(p, info);
    // Both streams found, and enough time stamps for the start time.
    if (m_videoPinCount && m_audioPinCount && m_baseTime >= 0 && m_ptsPackets > 5) return;
    pos += r;
  }
}

void CPSDemux::ChooseStream(const BYTE* packet, const PesHeaderInfo& info) {
  // 0xE0 to 0xEF are video and 0xC0 to 0xDF MPEG audio; 0xBD is the private stream that carries
  // AC-3 and LPCM. The first stream of a kind that gets a pin is kept, and the others are ignored
  // from then on.
  BYTE id = packet[3];
  if (id >= 0xE0 && id <= 0xEF && !m_videoPinCount) ChooseVideo(packet, info);
  if (((id >= 0xC0 && id <= 0xDF) || id == 0xBD) && !m_audioPinCount) ChooseAudio(packet, info);
}

void CPSDemux::ChooseVideo(const BYTE* packet, const PesHeaderInfo& info) {
  // Stored before the packet is recognised, so it may change with each try. Once the pin is made
  // ChooseStream calls no more, and the id stays that of the stream being played.
  m_videoStreamId = packet[3];
  const ULONG length = info.packetLength;
  const bool mpeg2 = m_systemKind == 2;
  PTStreamDesc& desc = m_video.desc;
  for (ULONG i = 0; i + 4 <= length; i++) {
    const BYTE* p = packet + i;
    MpegVideoSeqInfo seq{};
    if (PsCodeAt(p) == 0x1B3 && ParseMpegVideoSeqHeader(p, length - i, &seq) && seq.width != 0) {
      if (mpeg2) describe(desc, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, FORMAT_MPEG2Video, 32768, 64);
      else describe(desc, MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Video, FORMAT_MPEG2Video, 16384, 128);
      mpeg_video_block(desc, seq);
      InitVideoStream();
      return;
    }
    // The codes 0x20 to 0x2F open an MPEG-4 video object layer, the header that holds the picture
    // size. They are trusted only when the stream map announced MPEG-4 video.
    if (mpeg2 && m_psmMpeg4Video && start_code(p) && p[3] >= 0x20 && p[3] <= 0x2F) {
      describe(desc, MEDIATYPE_Video, MEDIASUBTYPE_MP4T_Video, FORMAT_VideoInfoExt, 131072, 32);
      UINT width = 0;
      int height = 0;
      ParseMpeg4VolSize(p + 4, static_cast<int>(length - i - 4), &width, &height);
      // With no size at all 640 by 480 is assumed; when just one of the two is known, both become
      // 0, so a half-read size is not passed on.
      if (width == 0 && height == 0) width = 640, height = 480;
      if (width == 0 || height == 0) width = 0, height = 0;
      video_info_block(desc, width, static_cast<DWORD>(height));
      InitVideoStream();
      return;
    }
    // No byte of the packet is tested here: the map alone decides, and the first turn of the loop
    // already ends in this branch. The size is then looked for once, from behind the packet's own
    // start code, so that code is not taken for a NAL unit.
    if (mpeg2 && m_psmH264) {
      describe(desc, MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfoExt, 131072, 32);
      int width = 0, height = 0;
      const BYTE* cursor = packet + 4;
      ULONG left = length > 4 ? length - 4 : 0;
      if (left && FindStartCodePrefix(&cursor, &left))
        ParseH264Size(cursor + 3, left - 3, &width, &height, kEsSettings);
      if (width == 0 && height == 0) width = 352, height = 288;
      if (width == 0 || height == 0) width = 0, height = 0;
      video_info_block(desc, static_cast<DWORD>(width), static_cast<DWORD>(height));
      InitVideoStream();
      return;
    }
  }
}

void CPSDemux::ChooseAudio(const BYTE* packet, const PesHeaderInfo& info) {
  // The payload is measured from the parsed header's offset. An empty one leaves the choice to the
  // next packet, and the check must precede the read of payload[0].
  const BYTE* payload = packet + info.payloadOffset;
  const ULONG length = info.packetLength - info.payloadOffset;
  if (length == 0) return;
  BYTE id = packet[3];
  m_audioStreamId = id;
  // Matters for private packets, where the first payload byte names the sub-stream: Process and
  // ParseMPEGEndTime compare it there, and for the other ids they do not look at it.
  m_audioSubstreamId = payload[0];
  PTStreamDesc& desc = m_audio.desc;
  WAVEFORMATEX wfx{};
  if (id == 0xBD && payload[0] >= 0x80 && payload[0] <= 0x87) {
    // The first four payload bytes are the sub-stream's own header, so the search for the sync
    // word starts behind them.
    for (ULONG i = 4; i + 2 <= length; i++) {
      const BYTE* p = payload + i;
      if (!formats::ac3_sync(p)) continue;
      BYTE block[AC3_HEADER_BLOCK] = {};
      // A header that does not parse has no rate: no stream rather than a
      // format with a zero rate.
      if (!ParseAC3Header(p, length - i, reinterpret_cast<AC3HeaderInfo*>(block)) ||
          reinterpret_cast<AC3HeaderInfo*>(block)->wfx.nSamplesPerSec == 0)
        return;
      // This flag lets Process pass private packets on and makes SendAudio drop those four bytes
      // from each payload.
      m_privateAc3 = 1;
      describe(desc, MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx, 2048, 64);
      PTStreamDescSetFormat(&desc, block, AC3_HEADER_BLOCK);
      InitAudioStream();
      return;
    }
    return;
  }
  if (id == 0xBD && payload[0] >= 0xA0 && payload[0] <= 0xA7) {
    if (ParseLpcmAudioHeader(payload, length, &wfx)) {
      describe(desc, MEDIATYPE_Audio, MEDIASUBTYPE_LPCM_Audio, FORMAT_WaveFormatEx, 16384, 64);
      PTStreamDescSetFormat(&desc, &wfx, sizeof wfx);
      // Lets Process pass private packets on, and makes SendAudio start a new sample for each
      // payload, as each has its own header.
      m_privateLpcm = 1;
    }
    InitAudioStream();
    return;
  }
  if (id == 0xBD) return;
  if (!m_psmAac) {
    // A packet may start inside a frame, so each 0xFF is tried until a full header parses from it.
    for (ULONG i = 0; i < length; i++) {
      if (payload[i] != 0xFF || !ParseMpegAudioHeader(payload + i, length - i, &wfx)) continue;
      describe(desc, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, FORMAT_WaveFormatEx,
               audio_sample_size(wfx.nAvgBytesPerSec, 25000, 3072), 64);
      PTStreamDescSetFormat(&desc, &wfx, sizeof wfx);
      InitAudioStream();
      return;
    }
    return;
  }
  // The stream map said AAC. The walk goes on behind this stream as behind
  // any other, so a video stream met later still gets its pin.
  if (ProbeAACHeader(payload, length, &wfx, kEsSettings)) {
    describe(desc, MEDIATYPE_Audio, MEDIASUBTYPE_AAC_Audio, FORMAT_WaveFormatEx,
             audio_sample_size(wfx.nAvgBytesPerSec, 75000, 16384), 64);
    PTStreamDescSetFormat(&desc, &wfx, sizeof wfx);
    InitAudioStream();
  }
}

// Turns the description left in m_video.desc into a full media type and adds the output stream.
// The format block is built anew from the few fields kept, so bytes not written here are zero.
HRESULT CPSDemux::InitVideoStream() {
  const PTStreamDesc& desc = m_video.desc;
  if (!desc.majorType || !IsEqualGUID(*desc.majorType, MEDIATYPE_Video)) return E_FAIL;
  CMediaType mt(desc.majorType);
  mt.SetSubtype(desc.subtype);
  mt.SetFormatType(&desc.formatType);
  mt.SetSampleSize(static_cast<ULONG>(desc.sampleSize));
  const BYTE* parsed = desc.format;
  // A field that lies beyond the kept block reads as 0, so a short or absent block gives zeros
  // instead of a read past its end.
  auto field = [&](ULONG at) { return parsed && at + 4 <= desc.formatLength ? get32(parsed + at) : 0; };
  if (subtype_is(desc, MEDIASUBTYPE_MPEG1Video) || subtype_is(desc, MEDIASUBTYPE_MPEG2_VIDEO)) {
    DWORD seqLength = field(MPEG2VIDEO_SEQLEN);
    // The stored length has to fit the block before it is used for the copy: a 12-byte header ends
    // at 144 in a block of 148. One that does not fit is left out.
    if (MPEG2VIDEO_SEQ + seqLength > desc.formatLength) seqLength = 0;
    BYTE* f = mt.AllocFormatBuffer(MPEG2VIDEO_BASE + seqLength);
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, MPEG2VIDEO_BASE + seqLength);
    DWORD width = field(MPEG2VIDEO_WIDTH), height = field(MPEG2VIDEO_HEIGHT);
    put32(f + 72, 40);
    put32(f + 76, width);
    put32(f + 80, height);
    put16(f + 84, 1);
    put16(f + 86, 16);
    // Picture bytes at 16 bits a pixel: 720 by 576 gives 829440.
    put32(f + 92, static_cast<DWORD>(static_cast<ULONGLONG>(width) * height * 2));
    put32(f + MPEG2VIDEO_SEQLEN, seqLength);
    if (seqLength) std::memcpy(f + MPEG2VIDEO_SEQ, parsed + MPEG2VIDEO_SEQ, seqLength);
  } else if (subtype_is(desc, MEDIASUBTYPE_MP4T_Video) || subtype_is(desc, MEDIASUBTYPE_H264)) {
    const bool h264 = subtype_is(desc, MEDIASUBTYPE_H264);
    BYTE* f = mt.AllocFormatBuffer(96);
    if (!f) return E_OUTOFMEMORY;
    std::memset(f, 0, 96);
    DWORD width = field(52), height = field(56);
    put32(f + 48, 40);
    put32(f + 52, width);
    put32(f + 56, height);
    put16(f + 60, 1);
    put16(f + 62, h264 ? 0 : 16);
    // The four characters go into the compression field of the bitmap header at 48, that is at 48
    // + 16 = 64.
    std::memcpy(f + 64, h264 ? "H264" : "MP4T", 4);
    // Sizes from the stream are up to 16 bits each: the product is bounded.
    put32(f + 68, h264 ? 0 : static_cast<DWORD>(static_cast<ULONGLONG>(width & 0xFFFF) * (height & 0xFFFF) * 2));
    put32(f + 88, 96);
  } else {
    FilterDebugReport(L"InitVideoStream unknown subtype, exiting");
    return E_FAIL;
  }
  HRESULT hr = AddOutputStream(DEMUX_STREAM_VIDEO, L"Video", &mt);
  // Counted only when the stream was added. A count above zero is what stops the search in
  // ChooseStream and opens the way for packets in Process.
  if (SUCCEEDED(hr)) m_videoPinCount++;
  return hr;
}

HRESULT CPSDemux::InitAudioStream() {
  const PTStreamDesc& desc = m_audio.desc;
  if (!desc.majorType || !IsEqualGUID(*desc.majorType, MEDIATYPE_Audio)) return E_FAIL;
  WAVEFORMATEX parsed{};
  // A kept block shorter than the structure leaves the remaining fields zero.
  if (desc.format)
    std::memcpy(&parsed, desc.format, desc.formatLength < sizeof parsed ? desc.formatLength : sizeof parsed);
  CMediaType mt(desc.majorType);
  mt.SetSubtype(desc.subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(static_cast<ULONG>(desc.sampleSize));
  WAVEFORMATEX wfx{};
  ULONG size = sizeof wfx;
  BYTE ac3Tail[5] = {};
  if (subtype_is(desc, MEDIASUBTYPE_MPEG2_AUDIO)) {
    // 0x50 is the platform's tag for MPEG layer 1 and 2 audio.
    wfx.wFormatTag = 0x50;
    wfx.nChannels = parsed.nChannels;
    wfx.nSamplesPerSec = parsed.nSamplesPerSec;
    wfx.nAvgBytesPerSec = parsed.nAvgBytesPerSec;
    wfx.wBitsPerSample = parsed.wBitsPerSample;
    wfx.nBlockAlign = 1;
  } else if (subtype_is(desc, MEDIASUBTYPE_DOLBY_AC3)) {
    FillAC3WaveFormat(parsed, &wfx);
    // The byte right behind the wave format in the kept AC-3 block is carried over; the rest of
    // the tail stays zero.
    ac3Tail[0] = desc.formatLength > sizeof(WAVEFORMATEX) ? desc.format[sizeof(WAVEFORMATEX)] : 0;
    size = AC3_HEADER_BLOCK;
  } else if (subtype_is(desc, MEDIASUBTYPE_AAC_Audio)) {
    wfx.wFormatTag = 0x00FF;
    wfx.nChannels = parsed.nChannels;
    wfx.nSamplesPerSec = parsed.nSamplesPerSec;
    wfx.nAvgBytesPerSec = parsed.nAvgBytesPerSec;
    wfx.wBitsPerSample = 16;
  } else if (subtype_is(desc, MEDIASUBTYPE_LPCM_Audio)) {
    wfx = parsed;
    wfx.nAvgBytesPerSec = 0;
  } else {
    FilterDebugReport(L"InitAudioStream unknown subtype, exiting");
    return E_FAIL;
  }
  BYTE* f = mt.AllocFormatBuffer(size);
  if (!f) return E_OUTOFMEMORY;
  std::memset(f, 0, size);
  std::memcpy(f, &wfx, sizeof wfx);
  // ac3Tail has to be at least as long as AC3_HEADER_BLOCK goes beyond the wave format, or this
  // copy would read past it. Change the two together.
  if (size > sizeof wfx) std::memcpy(f + sizeof wfx, ac3Tail, size - sizeof wfx);
  HRESULT hr = AddOutputStream(DEMUX_STREAM_AUDIO, L"Audio", &mt);
  if (SUCCEEDED(hr)) m_audioPinCount++;
  return hr;
}

// ---- End time and seeking probes

LONGLONG CPSDemux::FirstBlockPts(const BYTE* d, ULONG n) {
  // Gives the first time stamp of any packet in the block, counted on past the 33-bit wrap from
  // m_basePts, or -1 when there is none. The block may begin anywhere in the file, also in the
  // middle of a packet.
  const bool mpeg1 = Mpeg1Parsing();
  ULONG pos = 0;
  while (n - pos >= 5) {
    const BYTE* p = d + pos;
    DWORD code = PsCodeAt(p);
    if (!pes_range(code)) {
      pos++;
      continue;
    }
    ULONG left = n - pos;
    PesHeaderInfo info;
    ULONG r;
    // For audio and video ids the MPEG-2 header alone is read, and the size given back may exceed
    // the bytes at hand. A packet that the block cuts off can thus still give its stamp.
    if ((code >= 0x1C0 && code <= 0x1CF) || (code >= 0x1E0 && code <= 0x1EF))
      r = mpeg1 ? ParseMpeg1PesHeader(p, left, &info) : ReadMpeg2PesHeader(p, left, &info);
    else r = mpeg1 ? ParseMpeg1PesHeader(p, left, &info) : ParseMpeg2PesPacket(p, left, &info);
    if (r == PS_NEED_MORE) {
      // What looks like a cut packet may be a chance code inside data, so the search goes on
      // behind it instead of giving up.
      pos += 4;
      continue;
    }
    if (r == PS_INVALID) {
      pos++;
      continue;
    }
    LONGLONG pts = pts_of(info);
    // Taken before the length test below, since the stamp is in the header and the rest of the
    // packet is not needed.
    if (pts >= 0) return formats::pes_unwrap_timestamp(pts, -1, m_basePts);
    if (r > left) break;  // a packet longer than the rest of the block
    pos += r > PS_INVALID ? r : 1;
  }
  return -1;
}

// The end: where the last access unit of the played audio or video stream
// ends, whichever is later, from the packs of the file's last bytes (a
// larger tail each time until both have a stamp there: a multiplexer may
// send one stream's last packets well before the other's).
void CPSDemux::ParseMPEGEndTime(IDemuxReader* reader, LONGLONG length) {
  const bool mpeg1 = Mpeg1Parsing();
  // The tail doubles from 32 KB up to 8 MB, so there are at most nine reads. It ends sooner when
  // each stream with a pin has an end or the whole file has been read.
  for (LONGLONG want = kProbeBlock;; want *= 2) {
    const LONGLONG tail = want < length ? want : length;
    reader->SetPosition(length - tail);
    BYTE* block = nullptr;
    ULONG got = ReadBlock(&block, static_cast<ULONG>(tail), reader);
    if (!block || !got) {
      delete[] block;
      FilterDebugReport(L"ParseMPEGEndTime unable to read data");
      // The flag makes GetSeekInfo answer later calls with zero offsets and S_FALSE.
      m_readError = 1;
      m_endTime = 0;
      break;
    }
    // Made anew in each round: the larger tail starts earlier, so the bytes already seen are read
    // again in order behind the new ones.
    formats::EsEnd video(EsEndKindOf(m_video.desc.majorType, m_video.desc.subtype)),
        audio(EsEndKindOf(m_audio.desc.majorType, m_audio.desc.subtype));
    // The picture rate of the sequence header Init kept (byte 7 of it).
    const PTStreamDesc& v = m_video.desc;
    // The low four bits of that byte are the frame rate code. It is read only when the kept header
    // has at least eight bytes.
    if (v.format && v.formatLength >= MPEG2VIDEO_SEQ + 8 && get32(v.format + MPEG2VIDEO_SEQLEN) >= 8)
      video.SetFrameTicks(formats::mpeg_video_frame_ticks(v.format[MPEG2VIDEO_SEQ + 7] & 0x0F));
    // From the first pack on: a start code inside data before it is no
    // packet's.
    ULONG pos = 0;
    while (got - pos >= 5 &&
           !(PsCodeAt(block + pos) == 0x1BA && formats::pack_kind(block[pos + 4]) != formats::kPackNone))
      pos++;
    while (got - pos >= 5) {
      const BYTE* p = block + pos;
      if (!pes_range(PsCodeAt(p))) {
        pos++;
        continue;
      }
      PesHeaderInfo info;
      const ULONG left = got - pos;
      ULONG r = mpeg1 ? ParseMpeg1PesHeader(p, left, &info) : ParseMpeg2PesPacket(p, left, &info);
      if (r == PS_NEED_MORE) break;  // a packet the file ends inside
      if (r == PS_INVALID) {
        pos++;
        continue;
      }
      const BYTE id = p[3];
      const BYTE* payload = p + info.payloadOffset;
      const ULONG payloadLength = r - info.payloadOffset;
      formats::EsEnd* end = nullptr;
      // Packets of streams that are not played must not move the end. For a private packet the
      // sub-stream has to match too, since several can share the id 0xBD.
      if (m_videoPinCount && id == m_videoStreamId) end = &video;
      else if (m_audioPinCount && id == m_audioStreamId &&
               (id != 0xBD || (payloadLength && payload[0] == m_audioSubstreamId)))
        end = &audio;
      if (end) {
        LONGLONG pts = pts_of(info);
        if (pts >= 0) {
          pts = formats::pes_unwrap_timestamp(pts, -1, m_basePts);
          // Below the start (not past a wrap): an earlier time base,
          // recordings joined where the clock went back.
          if (pts < m_basePts) pts = formats::EsEnd::kForeign;
        }
        // Packets without a stamp are added as well, because the units in them lie behind the last
        // stamp and push the end further.
        end->Add(payload, payloadLength, true, pts);
      }
      pos += r;
    }
    delete[] block;
    const LONGLONG last = std::max(video.End(), audio.End());
    if (last >= 0) m_endTime = PtsToTime(last);
    // A stream without a pin has nothing to wait for and counts as found.
    const bool both = (!m_videoPinCount || video.End() >= 0) && (!m_audioPinCount || audio.End() >= 0);
    if ((last >= 0 && both) || tail >= length || want >= 0x800000) break;
  }
  reader->SetPosition(0);
}

HRESULT CPSDemux::ProbeSeekPoint(IDemuxReader* reader, LONGLONG offset, LONGLONG target, LONGLONG* error) {
  // Reads up to five blocks of 32 KB from the offset until one holds a stamp. The error is the
  // time found minus the target, so it is positive when the offset lies too late. The reader is
  // put back to 0 on each way out.
  LONGLONG found = -1;
  for (LONGLONG d = 0; d <= 4 * kProbeBlock && found < 0; d += kProbeBlock) {
    reader->SetPosition(offset + d);
    BYTE* block = nullptr;
    ULONG got = ReadBlock(&block, kProbeBlock, reader);
    if (!block || !got) {
      delete[] block;
      FilterDebugReport(L"TestSeekPoint PS unable to read data");
      m_readError = 1;
      reader->SetPosition(0);
      return E_FAIL;
    }
    found = FirstBlockPts(block, got);
    delete[] block;
  }
  reader->SetPosition(0);
  // Five blocks without a stamp: *error is not written, so callers have to check the result first.
  if (found < 0) return E_FAIL;
  *error = PtsToTime(found) - m_baseTime - target;
  return S_OK;
}

HRESULT CPSDemux::TestSeekPoint(IDemuxReader* reader, LONGLONG offset, LONGLONG target, HRESULT* error) {
  if (!reader || !error) return E_POINTER;
  LONGLONG err = 0;
  HRESULT hr = ProbeSeekPoint(reader, offset, target, &err);
  // The framework's slot is 32 bits: the error saturates (about 214 s).
  if (SUCCEEDED(hr))
    *error = static_cast<HRESULT>(err > 0x7FFFFFFF ? 0x7FFFFFFF : err < -0x7FFFFFFF ? -0x7FFFFFFF : err);
  return hr;
}

LONGLONG CPSDemux::OffsetOf(LONGLONG time) const {
  // Assumes an even byte rate, so the result is a first guess that GetSeekInfo corrects. A file of
  // 1000003 bytes lasting 10 s gives 500001 for 5 s, rounded down to 500000, a multiple of four.
  // Times past the end are held to the file length.
  if (time <= 0 || m_duration <= 0) return 0;
  LONGLONG offset = mul_div(m_fileLength, time, m_duration);
  if (offset > m_fileLength) offset = m_fileLength;
  return offset & ~3LL;
}

HRESULT CPSDemux::GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                              LONGLONG* stopByte) {
  if (!startByte || !stopByte) return E_POINTER;
  if (m_readError) {
    *startByte = *stopByte = 0;
    return S_FALSE;
  }
  // An empty range starts and stops at the end of the file, so there is nothing to read.
  if (start == stop) {
    *startByte = *stopByte = m_fileLength;
    return S_OK;
  }
  *startByte = 0;
  *stopByte = m_fileLength;
  // Without a duration no time can be turned into an offset, so the whole file is offered, and
  // S_FALSE tells the caller that the start was not met.
  if (m_duration < 0) return S_FALSE;
  // Aims two seconds ahead of the start. As the probe is accepted within one second either way,
  // reading begins one to three seconds early, and SendVideo and SendAudio hold back what comes
  // too soon. A start below two seconds simply reads from 0.
  if (start >= 2 * kSecond) {
    const LONGLONG target = start - 2 * kSecond;
    LONGLONG t = target;
    LONGLONG offset = OffsetOf(t);
    LONGLONG err = 0;
    HRESULT hr = ProbeSeekPoint(reader, offset, target, &err);
    for (int corrections = 0; SUCCEEDED(hr) && corrections < 11; corrections++) {
      if (err <= kSecond && err >= -kSecond) break;
      // Moves by three quarters of the error, to damp jumping back and forth where the byte rate
      // varies: found 8 s too late, t goes back by 6 s. After 11 corrections or a failed probe the
      // last offset tried is used as it is.
      t -= err / 4 * 3;
      offset = OffsetOf(t);
      hr = ProbeSeekPoint(reader, offset, target, &err);
    }
    *startByte = offset;
  }
  *stopByte = m_fileLength;
  return S_OK;
}

// ---- Streaming

void CPSDemux::SetPositions(LONGLONG start, LONGLONG stop) {
  m_seekStop = stop;
  m_seekStart = start;
  // Until a stamp arrives, both streams stand at the new start.
  m_audio.time = m_video.time = start + m_baseTime;
  m_audio.discontinuity = m_video.discontinuity = 1;
  m_audioPacketsWithoutVideo = 0;
  // Sound held and stamps remembered from before the jump do not continue into the new position,
  // so they are dropped here and in the resets below.
  m_audioHeld.clear();
  m_audioLeaps.Reset();
  // While waiting is set, a stream sends nothing until a packet stamped at or close to the start
  // arrives.
  if (start != 0) m_audio.waiting = m_video.waiting = 1;
  m_joins.Reset();
  m_joinedLast[0] = m_joinedLast[1] = -1;
}

LONGLONG CPSDemux::JoinedTime(const PesHeaderInfo& info, int stream) {
  // Gives a packet's time on one clock that runs on over joins and wraps, or -1 without a stamp.
  // stream is 0 for audio and 1 for video; each has its own last value because the stamps of the
  // two interleave and need not rise together.
  const LONGLONG pts = pts_of(info);
  if (pts < 0) return -1;
  LONGLONG& last = m_joinedLast[stream & 1];
  last = formats::pes_unwrap_timestamp(m_joins.Map(pts, stream), last, m_basePts);
  return PtsToTime(last);
}

// Time since the seek start, scaled by the rate. With a base of 1 s and a seek start of 10 s, a
// packet at 11.5 s gives AtRate of 0.5 s.
LONGLONG CPSDemux::StreamTime(LONGLONG time) const { return AtRate(time - m_seekStart - m_baseTime); }

HRESULT CPSDemux::Process(const BYTE* data, LONG length, LONG* consumed, BOOL) {
  // *consumed tells how far the data was dealt with. A packet that ends beyond the buffer is not
  // counted, so the caller has to offer its bytes again with more behind them.
  if (!data || !consumed || length < 0) return E_POINTER;
  const bool mpeg1 = Mpeg1Parsing();
  ULONG n = static_cast<ULONG>(length);
  ULONG pos = 0;
  while (n - pos >= 5) {
    const BYTE* p = data + pos;
    ULONG left = n - pos;
    DWORD code = PsCodeAt(p);
    if (code == 0x1BA) {
      formats::PackHeader pack;
      if (formats::pack_header(p, left, mpeg1 ? formats::kPackMpeg1 : formats::kPackMpeg2, &pack) != formats::kPackOk ||
          (mpeg1 && left < 16)) {
        pos = n;
        break;
      }
      // The pack's clock goes in before the packets behind it, as JoinedTime maps their stamps by
      // it.
      m_joins.Clock(static_cast<int64_t>(pack.system_clock_reference_base), false);
      pos += pack.size;
      continue;
    }
    if (!pes_range(code)) {
      pos++;
      continue;
    }
    PesHeaderInfo info;
    ULONG r = mpeg1 ? ParseMpeg1PesHeader(p, left, &info) : ParseMpeg2PesPacket(p, left, &info);
    // The packet is left whole for the next call; nothing of it has been sent.
    if (r == PS_NEED_MORE) break;
    if (r == PS_INVALID) {
      pos += 4;
      continue;
    }
    const BYTE id = p[3];
    const BYTE* payload = p + info.payloadOffset;
    const ULONG payloadLength = r - info.payloadOffset;
    HRESULT hr = S_OK;
    if (id == m_videoStreamId && m_videoPinCount) {
      LONGLONG t = JoinedTime(info, 1);
      // A packet without a stamp keeps the previous time, and the flag passed on stops Fill from
      // stamping a sample with it.
      if (t >= 0) m_video.time = t;
      hr = SendVideo(payload, payloadLength, t >= 0, FALSE);
    } else if (id == m_audioStreamId && m_audioPinCount &&
               (id != 0xBD || ((m_privateAc3 || m_privateLpcm) && payloadLength && payload[0] == m_audioSubstreamId))) {
      LONGLONG t = JoinedTime(info, 0);
      // The sound itself is still sent, as if the packet had no stamp, and m_audio.time is left
      // alone.
      if (t >= 0 && !m_audioLeaps.Believe(t)) t = -1;  // a stamp that lies
      if (t >= 0) m_audio.time = t;
      hr = SendAudio(payload, payloadLength, t >= 0, FALSE);
    }
    if (FAILED(hr)) {
      *consumed = static_cast<LONG>(pos);
      // *consumed stands at the start of the packet that could not be sent.
      return hr;
    }
    pos += r;
  }
  *consumed = static_cast<LONG>(pos);
  return S_OK;
}

void CPSDemux::Release(Output& out) {
  if (out.pending) out.pending->Release();
  // buffer points into the sample, so the two are cleared together.
  out.pending = nullptr;
  out.buffer = nullptr;
}

HRESULT CPSDemux::Deliver(Output& out, IDemuxOutputStream* stream) {
  IMediaSample* sample = out.pending;
  // Cleared before the call, so the output is empty whatever PutSample answers. The sample's
  // reference goes with it and is not released here afterwards.
  out.pending = nullptr;
  out.buffer = nullptr;
  if (!sample) return S_OK;
  if (!stream) {
    sample->Release();
    return S_FALSE;
  }
  return stream->PutSample(sample);
}

HRESULT CPSDemux::Fill(Output& out, IDemuxOutputStream* stream, const BYTE* payload, ULONG length, BOOL hasPts,
                       BOOL force, bool keyFramesOnly, const WCHAR* bufferMessage) {
  // A sample's time belongs to its first byte, so a stamped payload must not join bytes already
  // waiting: these go out first. With an empty payload and force set, this is all the call does,
  // which SendAudio uses to push out a waiting picture.
  if (out.pending && out.pending->GetActualDataLength() > 0 && (hasPts || out.discontinuity || force)) {
    HRESULT hr = Deliver(out, stream);
    if (FAILED(hr)) return hr;
  }
  if (length && keyFramesOnly) {
    // A payload without a key frame is dropped whole. One that has it is marked as a break,
    // because pictures before it are missing.
    if (!FindMpegVideoKeyFrame(payload, length, nullptr)) return S_OK;
    out.discontinuity = 1;
  }
  // A flush that starts meanwhile ends the loop, and the rest of the payload is dropped.
  while (length && !m_flushing) {
    if (!out.pending) {
      IMediaSample* sample = nullptr;
      HRESULT hr = stream->GetBuffer(&sample);
      if (FAILED(hr)) return hr;
      if (!sample) return S_OK;
      BYTE* buffer = nullptr;
      hr = sample->GetPointer(&buffer);
      if (FAILED(hr) || !buffer) {
        FilterDebugReport(bufferMessage, static_cast<unsigned>(hr));
        sample->Release();
        return FAILED(hr) ? hr : E_POINTER;
      }
      // The length is used as the fill mark from here on, so it has to start at 0 whatever the
      // sample carried before.
      sample->SetActualDataLength(0);
      out.pending = sample;
      out.buffer = buffer;
    }
    IMediaSample* sample = out.pending;
    if (hasPts) {
      REFERENCE_TIME start = StreamTime(out.time);
      sample->SetTime(&start, nullptr);
      // Only the first sample of a payload carries the time; those that take the rest go without
      // one.
      hasPts = FALSE;
    }
    if (out.discontinuity) {
      sample->SetDiscontinuity(TRUE);
      out.discontinuity = 0;
    }
    LONG used = sample->GetActualDataLength();
    ULONG room = static_cast<ULONG>(sample->GetSize() - used);
    // The sample stays pending after this, so that following payloads without a stamp can join it.
    if (length <= room) {
      std::memcpy(out.buffer + used, payload, length);
      sample->SetActualDataLength(used + static_cast<LONG>(length));
      break;
    }
    // If other bytes are waiting, their sample goes out as it is and the payload is tried again in
    // a fresh one. Only an empty sample is filled with a part: 5000 bytes with samples of 2048 go
    // out as 2048 and 2048, and 904 stay pending.
    if (used == 0) {
      // A payload larger than a whole sample: the sample is filled first.
      std::memcpy(out.buffer, payload, room);
      sample->SetActualDataLength(static_cast<LONG>(room));
      payload += room;
      length -= room;
    }
    HRESULT hr = Deliver(out, stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CPSDemux::SendVideo(const BYTE* payload, ULONG length, BOOL hasPts, BOOL force) {
  // Reset on each call, also on the flushing call from SendAudio, so that the count there starts
  // again.
  m_audioPacketsWithoutVideo = 0;
  IDemuxOutputStream* stream = m_video.Stream(m_streams[DEMUX_STREAM_VIDEO]);
  if (!stream || !stream->IsConnected()) return S_FALSE;
  // Video may begin up to half a second before the start (5000000 units of 100 ns). Only a stamped
  // packet can end the wait, as the time of the others is not known.
  if (m_video.waiting && hasPts && StreamTime(m_video.time) >= -5000000) {
    m_video.waiting = 0;
    m_video.discontinuity = 1;
  }
  if (m_video.waiting || m_flushing) {
    if (m_video.pending) {
      FilterDebugReport(L"SendVideo Video Sample queued when prerolling this should not happen !!!");
      Release(m_video);
    }
    return S_OK;
  }
  // For these two kinds each payload starts a new sample, stamp or not.
  if (m_psmMpeg4Video || m_psmH264) force = TRUE;
  // Above five times normal speed, and backwards for MPEG-1 and MPEG-2 video, only payloads with a
  // key frame are sent.
  const bool keyFramesOnly = m_rate > 5 || (m_rate < 0 && !m_psmMpeg4Video && !m_psmH264);
  return Fill(m_video, stream, payload, length, hasPts, force, keyFramesOnly,
              L"SendVideo GetVideoSample failed to get sample buffer pointer (%08X)");
}

HRESULT CPSDemux::SendAudio(const BYTE* payload, ULONG length, BOOL hasPts, BOOL force) {
  if (m_privateAc3) {
    // Sub-stream id, frame count and first access unit pointer.
    ULONG drop = length < 4 ? length : 4;
    payload += drop;
    length -= drop;
  }
  IDemuxOutputStream* stream = m_audio.Stream(m_streams[DEMUX_STREAM_AUDIO]);
  if (!stream || !stream->IsConnected()) return S_FALSE;
  // Sixteen audio packets in a row are let through; the next one forces out the waiting video
  // sample. Otherwise the last picture before a long gap in the video would stay pending until
  // another one came.
  if (m_audioPacketsWithoutVideo < 16) {
    m_audioPacketsWithoutVideo++;
  } else {
    HRESULT hr = SendVideo(nullptr, 0, FALSE, TRUE);
    if (FAILED(hr)) return hr;
  }
  // Sound is sent at normal speed only. At other speeds the unfinished sample and the held packets
  // are dropped, so they do not turn up later.
  if (m_flushing || m_speed != 1) {
    Release(m_audio);
    m_audioHeld.clear();
    return S_OK;
  }
  if (m_audio.waiting) {
    // After a seek: the packet stamped before the start is held, for it
    // holds the frames at the start when the next one is stamped after it.
    if (!hasPts || StreamTime(m_audio.time) < 0) {
      HoldAudio(payload, length, hasPts);
      return S_OK;
    }
    // This packet is at or after the start. The held ones precede it and are sent first, so the
    // discontinuity mark falls on the first sample that really goes out.
    m_audio.waiting = 0;
    m_audio.discontinuity = 1;
    HRESULT hr = SendHeldAudio(stream);
    if (FAILED(hr)) return hr;
  }
  // An LPCM payload starts with its own header, which the decoder reads
  // from the start of each sample: a payload without a time stamp appended
  // to the previous one would have its header played as samples.
  if (m_privateLpcm) force = TRUE;
  return Fill(m_audio, stream, payload, length, hasPts, force, false,
              L"SendAudio GetAudioSample failed to get sample buffer pointer (%08X)");
}

void CPSDemux::HoldAudio(const BYTE* payload, ULONG length, BOOL hasPts) {
  // A stamped packet starts the hold anew, so it runs from the last stamp before the start. With
  // packets at -0.3 s, -0.1 s and 0.1 s, the one at -0.1 s and its unstamped followers are kept.
  if (hasPts) {
    m_audioHeld.clear();
    m_audioHeldBytes = 0;
    m_audioHeldTime = m_audio.time;
  } else if (m_audioHeld.empty()) {
    return;  // nothing before the first stamp is held
  }
  if (m_audioHeldBytes + length > kAudioHoldLimit) {
    // With the list empty, unstamped packets that follow are not held either, so no later part is
    // sent without its beginning.
    m_audioHeld.clear();  // too large to hold: not sent at all
    return;
  }
  m_audioHeld.emplace_back(payload, payload + length);
  m_audioHeldBytes += length;
}

// The held payloads, each as it came (an LPCM payload keeps its header at
// a sample's start), the first with the held time.
HRESULT CPSDemux::SendHeldAudio(IDemuxOutputStream* stream) {
  std::vector<std::vector<BYTE>> held;
  // The swap empties the member first, so the payloads are sent at most once, even when a send
  // fails halfway.
  held.swap(m_audioHeld);
  const LONGLONG now = m_audio.time;
  // Fill takes the sample time from m_audio.time, so the held time is put there for the loop and
  // the current packet's time restored after it.
  m_audio.time = m_audioHeldTime;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < held.size() && SUCCEEDED(hr); i++)
    hr = Fill(m_audio, stream, held[i].data(), static_cast<ULONG>(held[i].size()), i == 0, m_privateLpcm, false,
              L"SendAudio GetAudioSample failed to get sample buffer pointer (%08X)");
  m_audio.time = now;
  return hr;
}

void CPSDemux::ReleasePendingSamples() {
  // Everything not yet sent is given up, not delivered; the times and waiting flags stay as they
  // are.
  m_audioHeld.clear();
  Release(m_audio);
  Release(m_video);
}

void CPSDemux::EndOfStream() {
  // A seek into the last packet: the one held holds the start.
  IDemuxOutputStream* audio = m_audio.Stream(m_streams[DEMUX_STREAM_AUDIO]);
  // Still waiting here means that no packet stamped at or after the start came, so the held sound
  // would otherwise be lost. The conditions are those under which SendAudio would have sent it.
  if (m_audio.waiting && !m_flushing && m_speed == 1 && audio && audio->IsConnected()) {
    m_audio.discontinuity = 1;
    SendHeldAudio(audio);
  }
  m_audioHeld.clear();
  // Fill leaves the last sample pending, so the ends of both streams go out here, after the held
  // sound.
  Deliver(m_audio, m_audio.Stream(m_streams[DEMUX_STREAM_AUDIO]));
  Deliver(m_video, m_video.Stream(m_streams[DEMUX_STREAM_VIDEO]));
  m_audio.waiting = m_video.waiting = 0;
}

// ---- Positions, buffers, streams

HRESULT CPSDemux::GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) {
  if (!sampleSize || !sampleCount) return E_POINTER;
  if (IsEqualGUID(type.majortype, GUID_NULL)) {
    FilterDebugReport(L"GetOutputBufferInfo ERROR mt not set");
    return E_FAIL;
  }
  // A major type other than audio gets the video's values.
  const PTStreamDesc& desc = IsEqualGUID(type.majortype, MEDIATYPE_Audio) ? m_audio.desc : m_video.desc;
  *sampleSize = desc.sampleSize;
  *sampleCount = desc.sampleCount;
  return DemuxOutputBufferDefaults(sampleSize, sampleCount);
}

BOOL CPSDemux::IsVideoConnected() {
  IDemuxOutputStream* stream = m_video.Stream(m_streams[DEMUX_STREAM_VIDEO]);
  return stream && stream->IsConnected();
}

HRESULT CPSDemux::GetCurrentPosition(LONGLONG* position, const GUID* format) {
  if (!position) return E_POINTER;
  if (format && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return VFW_E_NO_TIME_FORMAT;
  IDemuxOutputStream* video = m_video.Stream(m_streams[DEMUX_STREAM_VIDEO]);
  IDemuxOutputStream* audio = m_audio.Stream(m_streams[DEMUX_STREAM_AUDIO]);
  LONGLONG time;
  // Video decides when its pin is connected, else audio. The position counts from the seek start
  // on the stream's clock and is not scaled by the rate.
  if (video && video->IsConnected()) time = m_video.time;
  else if (audio && audio->IsConnected()) time = m_audio.time;
  else return VFW_E_NO_TIME_FORMAT;
  *position = time - m_seekStart - m_baseTime;
  return S_OK;
}

HRESULT CPSDemux::GetDuration(LONGLONG* duration, const GUID* format) {
  if (!duration) return E_POINTER;
  // A null format stands for media time, the one format supported here.
  if ((format && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) || m_duration < 0) return VFW_E_NO_TIME_FORMAT;
  *duration = m_duration;
  return S_OK;
}
