// CTSDemux set-up, media types, time scans and the seek search.
#include "filters/tsdemux/engine.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "filters/debugreport.h"
#include "filters/esendkind.h"
#include "filters/mediatypes.h"
#include "formats/ac3.h"
#include "formats/esend.h"

namespace {

// A mono ADIF stream is reported as stereo.
constexpr EsParseSettings kEsSettings = {.rawAacTag = 0x00FF, .adifMonoChannels = 2, .reportUnknownNal = true};

// Init reads this much from the start of the file in one go, and the whole probe of tables and
// stream formats works on that one window.
constexpr ULONG kProbeBlock = 0x100000;
constexpr ULONG kStartScanBlock = 128 * 1024;
constexpr ULONG kEndScanBlock = 32 * 1024;
// Both time scans stop here: the start scan visits no block beyond this position, and the end scan
// stops enlarging its tail once it has reached this size.
constexpr LONGLONG kScanLimit = 0x100000;
constexpr int64_t kWrap = int64_t{1} << 33;
constexpr size_t kAacCollect = 8 * 1024;
// The bitmap header inside the two video format blocks.
constexpr size_t kMpeg2VideoBitmapAt = 72;  // of the MPEG-2 video info block
constexpr size_t kVideoInfoBitmapAt = 48;   // of VIDEOINFOHEADER
// The size without a sequence header. The header bytes start at 132 and the block grows by their
// length, so a copy of that length always ends 4 bytes before the block does.
constexpr size_t kMpeg2VideoBlock = 136;
constexpr size_t kMpeg2SequenceCountAt = 116;
constexpr size_t kMpeg2SequenceAt = 132;
constexpr size_t kVideoInfoExtBlock = 96;

bool IsVideoStreamId(uint32_t id) { return id >= 0xE0 && id <= 0xEF; }

// Copies the header out and back with memcpy because the vector's bytes carry no alignment
// promise. The other header fields stay as they were. The caller ensures that 40 bytes fit behind
// `at`: 72 + 40 in a block of 136, or 48 + 40 in one of 96.
void PutBitmapSize(std::vector<BYTE>& block, size_t at, LONG width, LONG height) {
  BITMAPINFOHEADER bmi{};
  std::memcpy(&bmi, block.data() + at, sizeof bmi);
  bmi.biWidth = width;
  bmi.biHeight = height;
  std::memcpy(block.data() + at, &bmi, sizeof bmi);
}

// Reads back what PutBitmapSize stored. A format block too short for the header gives an all-zero
// header, so width and height are then 0.
BITMAPINFOHEADER BitmapOf(const TsStreamDescription& d) {
  BITMAPINFOHEADER bmi{};
  size_t at = d.IsMpegVideo() ? kMpeg2VideoBitmapAt : kVideoInfoBitmapAt;
  if (d.format.size() >= at + sizeof bmi) std::memcpy(&bmi, d.format.data() + at, sizeof bmi);
  return bmi;
}

// MPEG-1 video: no sequence extension behind the sequence header. When the
// data ends before the next start code, the stream type tells (1: MPEG-1).
bool IsMpeg1Video(const BYTE* header, ULONG length, DWORD headerLength, uint32_t streamType) {
  ULONG at = headerLength;
  while (at < length && header[at] == 0) at++;
  // A start code needs two zero bytes before its 01, so fewer than two skipped zeros means no
  // start code follows directly and the stream type decides. With 00 00 01 B5 behind the header
  // the extension is there and the answer is false; with 00 00 01 B8 it is true.
  if (at + 1 >= length || at < headerLength + 2) return streamType == 0x01;
  return !(header[at] == 0x01 && header[at + 1] == 0xB5);
}

// The first entry with this PID counts. 0 stands for a PID the table does not list, which
// IsMpeg1Video then treats as not MPEG-1 when the data cannot tell.
uint32_t StreamTypeOfPid(const CPmtTable& pmt, uint32_t pid) {
  for (uint32_t i = 0; i < pmt.StreamCount(); i++)
    if (pmt.StreamPid(i) == pid) return pmt.StreamType(i);
  return 0;
}

// Picks a buffer size from the byte rate. MPEG audio at 24000 bytes per second gets 2048; AAC gets
// the same up to 75000 bytes per second and 16384 from 75001 on.
LONG AudioBufferSize(DWORD byteRate, bool aac) {
  if (byteRate < 4000) return 512;
  if (byteRate < 8000) return 1024;
  if (!aac || byteRate < 75001) return 2048;
  return 16384;
}

// An audio stream's description: its WAVEFORMATEX-led format block, 64
// samples of `sampleSize` bytes.
TsStreamDescription AudioDescription(const GUID* subtype, const BYTE* format, size_t size, LONG sampleSize) {
  // The description keeps the address of the subtype, not a copy, and later code compares these
  // addresses. `subtype` must therefore point to the shared MEDIASUBTYPE constant itself; an equal
  // GUID stored elsewhere would not be recognised.
  TsStreamDescription d;
  d.majortype = &MEDIATYPE_Audio;
  d.subtype = subtype;
  d.formattype = &FORMAT_WaveFormatEx;
  d.format.assign(format, format + size);
  d.sampleSize = sampleSize;
  d.sampleCount = 64;
  return d;
}

}  // namespace

// Goes back from a description to a PMT stream type. The comparison is by address, which works
// because AudioDescription stores pointers to these same constants.
uint32_t AudioStreamType(const TsStreamDescription& d) {
  if (d.subtype == &MEDIASUBTYPE_MPEG2_AUDIO) return 0x03;
  if (d.subtype == &MEDIASUBTYPE_AAC_Audio) return 0x0F;
  if (d.subtype == &MEDIASUBTYPE_DOLBY_AC3) return 0x81;
  return 0;  // reserved: of no kind a table lists
}

CTSDemux::CTSDemux(IDemuxHost* host) : CBaseDemux(host) {
  PesReset(&m_audioPes);
  PesReset(&m_videoPes);
  std::memset(&m_packet, 0, sizeof m_packet);
}

CTSDemux::~CTSDemux() { ReleasePendingSamples(); }

// The base class's result is returned unchanged even when a rate of 0 has been replaced by 1, so
// m_rate is never 0 after this call.
HRESULT CTSDemux::SetRate(double rate) {
  HRESULT hr = CBaseDemux::SetRate(rate);
  if (m_rate == 0) m_rate = 1;
  return hr;
}

// ---- Probe

HRESULT CTSDemux::Init(IDemuxReader* reader) {
  // The null PID means "not chosen yet". ProbePacket relies on it: as long as m_pmtPid has this
  // value, no program has been made current and no audio or video is probed.
  m_pmtPid = m_videoPid = m_audioPid = formats::kTsNullPid;
  m_audioDesc = TsStreamDescription();
  m_videoDesc = TsStreamDescription();
  BYTE* window = nullptr;
  ULONG size = 0;
  LONGLONG length = 0;
  // Without a reader, or when the length or the position cannot be had, `window` stays null. The
  // probe then runs over nothing and ends in the refusal below.
  if (reader && SUCCEEDED(reader->GetLength(&length)) && SUCCEEDED(reader->SetPosition(0))) {
    size = ReadBlock(&window, kProbeBlock, reader);
    if (size == 0 && !window) {
      FilterDebugReport(L"Init unable to read data");
      m_error = 1;
      return E_FAIL;
    }
  }
  // ReadBlock hands over an array that the caller must free. The cursors only look into it, so it
  // has to live until the probe loop has ended.
  std::unique_ptr<BYTE[]> owner(window);
  // One collector for each audio track of each program, laid out program by program; ProbeAudio
  // computes the index the same way.
  m_collect.assign(TS_MAX_PROGRAMS * TS_MAX_AUDIO, AudioCollect());
  for (PesHeaderState& pes : m_probeVideoPes) PesReset(&pes);
  for (AudioCollect& c : m_collect) PesReset(&c.pes);

  bool accepted = false;
  // Each pass parses the whole window again from its start with one program as the current one,
  // and the first program with both an audio and a video stream is taken. Packets that came before
  // the PMT in one pass can thus still be used in the next.
  for (;;) {
    TsCursor cursor = TsCursorOver(window, size);
    TsPacketHeader packet;
    for (;;) {
      ParseTsPacket(&cursor, &packet);
      if (!packet.valid) break;
      ProbePacket(packet);
    }
    TsProgramSlot& current = m_slots[m_currentProgram];
    // A listed audio stream with no packets (a recorder that kept one
    // language of several): the first one that is there plays.
    for (uint32_t j = 0; m_programCount > 0 && !current.activeAudioStreamId && j < TS_MAX_AUDIO; j++) {
      if (!current.audioStreamIds[j]) continue;
      current.activeAudio = j;
      current.activeAudioStreamId = current.audioStreamIds[j];
      m_audioPid = current.audioPids[j];
    }
    if (m_programCount > 0 && current.activeAudioStreamId && current.videoStreamId) {
      accepted = true;
      break;
    }
    // The last program has failed too, or there is none at all: with a count of 0 the test is 0 +
    // 1 >= 0.
    if (m_currentProgram + 1 >= m_programCount) break;
    MakeCurrent(m_currentProgram + 1);
  }
  // The collected AAC data is needed by ProbeAudio alone, which indexes into this vector and so
  // must not run after this point.
  m_collect.clear();
  m_collect.shrink_to_fit();
  if (!accepted || !window) {
    // AAC in LATM has no ADTS header for the audio probe to find: say so.
    for (int i = 0; i < m_programCount; i++)
      for (uint32_t n = 0; n < m_slots[i].pmt.StreamCount(); n++)
        if (m_slots[i].pmt.StreamType(n) == 0x11)
          FilterRefusal(L"PID %u: AAC in LATM (stream type 0x11) is not read", m_slots[i].pmt.StreamPid(n));
    // Video alone: this filter plays a program's pictures with its sound.
    bool video = false, audio = false;
    // Looks at all programs together, so the message appears only when not one of them has a
    // recognised audio stream.
    for (int i = 0; i < m_programCount; i++) {
      video = video || m_slots[i].videoStreamId;
      for (BYTE id : m_slots[i].audioStreamIds) audio = audio || id;
    }
    if (video && !audio)
      FilterRefusal(
          L"the transport stream holds video but no audio stream its filter reads: it plays only programs with both");
    if (reader) reader->SetPosition(0);
    return E_FAIL;
  }

  // From here on the members describe the accepted program. The pins are made from these copies of
  // its descriptions, audio first.
  TsProgramSlot& slot = m_slots[m_currentProgram];
  m_audioDesc = slot.audio[slot.activeAudio];
  m_audioStreamId = slot.activeAudioStreamId;
  HRESULT hr = InitAudioStream();
  if (FAILED(hr)) return hr;
  m_videoDesc = slot.video;
  m_videoStreamId = slot.videoStreamId;
  hr = InitVideoStream(&slot.seqInfo);
  if (FAILED(hr)) return hr;

  // The order matters: the end scan compares stamps with each program's first PTS, which the start
  // scan may still lower. Both need the PIDs, active tracks and formats found by the probe.
  ParseTransportStartTime(reader, length);
  ParseTransportEndTime(reader, length);
  // A negative first PTS means that no stamp was seen. After this loop it is at least 0 and the
  // last PTS is never below it, so no duration comes out negative.
  for (TsProgramSlot& s : m_slots) {
    if (s.firstPts < 0) s.firstPts = 0;
    if (s.lastPts < s.firstPts) s.lastPts = s.firstPts;
  }
  // Ticks become 100 ns units here. A first PTS of 900000 and a last one of 6300000 give an offset
  // of 10 s (100000000) and a duration of 60 s (600000000).
  m_startOffset = PtsToTime(slot.firstPts);
  m_duration = PtsToTime(slot.lastPts - slot.firstPts);
  reader->SetPosition(0);
  reader->GetLength(&m_fileLength);
  return S_OK;
}

// Sorts one packet by the state of the tables: first the PAT, then the PMTs it names, and audio
// and video only once the current program's PMT is parsed. Elementary stream packets before that
// are dropped.
void CTSDemux::ProbePacket(const TsPacketHeader& packet) {
  if (packet.ts.PID == 0) {
    m_pat.AddPacket(&packet);
    if (m_pat.IsParsed() && m_pat.TakeNewTableFlag()) OnPatParsed();
    return;
  }
  if (m_pat.IsParsed() && !AllPmtsParsed()) {
    for (int i = 0; i < m_programCount; i++) {
      TsProgramSlot& slot = m_slots[i];
      // The loop goes on after a match, because several programs may carry their PMTs on one PID
      // and each slot needs the packet. A table already parsed takes no more packets.
      if (slot.pmtPid != packet.ts.PID || slot.pmt.IsParsed()) continue;
      slot.pmt.AddPacket(&packet);
      if (slot.pmt.IsParsed()) OnPmtParsed(slot);
    }
  }
  TsProgramSlot& current = m_slots[m_currentProgram];
  // Happens once, while no program has been chosen: on the packet that completes the current
  // program's PMT or on a later one of the same PID. MakeCurrent sets m_pmtPid, so the condition
  // fails from then on.
  if (m_programCount > 0 && packet.ts.PID == current.pmtPid && m_pmtPid == formats::kTsNullPid &&
      current.pmt.IsParsed()) {
    MakeCurrent(m_currentProgram);
    return;
  }
  if (m_pmtPid == formats::kTsNullPid || !m_pPmt || !m_pPmt->IsParsed()) return;
  // A finished kind is no longer looked at, which also ends the lowering of first stamps here;
  // ParseTransportStartTime goes on with that over later blocks.
  if (!m_audioProgress) ProbeAudio(packet);
  if (!m_videoProgress) ProbeVideo(packet);
}

// Fills the slots without gaps, so a slot index is not a PAT index. Entries for programs 0, 1 and
// 2 fill slots 0 and 1 with programs 1 and 2.
void CTSDemux::OnPatParsed() {
  uint32_t n = m_pat.EntryCount();
  if (n > TS_MAX_PROGRAMS) n = TS_MAX_PROGRAMS;
  if (static_cast<int>(n) != m_programCount) {
    m_audioProgress = m_videoProgress = false;
  }
  int filled = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t number = m_pat.ProgramNumber(i), pid = m_pat.PmtPid(i);
    if (number == 0 || pid == formats::kTsNullPid) continue;  // the network PID
    TsProgramSlot& slot = m_slots[filled++];
    // The PMT is thrown away only when its PID changes. A repeated PAT with the same PIDs keeps
    // the tables that have already been parsed.
    if (slot.pmtPid != pid) {
      slot.pmt.Reset();
      slot.pmtPid = pid;
    }
    slot.programNumber = number;
  }
  m_programCount = filled;
  // Keeps the index valid when a new PAT lists fewer programs than before.
  if (m_currentProgram >= m_programCount) m_currentProgram = 0;
}

// The three flags cover the whole transport stream, not one program: a type listed in any PMT
// steers how ProbeAudio and ProbeVideo read the tracks of all programs.
void CTSDemux::OnPmtParsed(TsProgramSlot& slot) {
  const CPmtTable& pmt = slot.pmt;
  for (uint32_t i = 0; i < pmt.StreamCount(); i++) {
    uint32_t type = pmt.StreamType(i);
    if (type == 0x0F || type == 0x11) m_aacPresent = true;
    if (type == 0x10) m_mpeg4Present = true;
    if (type == 0x1B) m_h264Present = true;
  }
  slot.videoPid = pmt.FirstVideoPid();
  // Audio streams beyond the fifteenth are ignored.
  for (uint32_t j = 0; j < TS_MAX_AUDIO; j++) slot.audioPids[j] = pmt.AudioPid(j);
}

// m_pPmt points into the slot array, so it follows later changes of that slot. The audio and video
// PIDs are taken over only from a parsed PMT; otherwise the earlier ones remain.
void CTSDemux::MakeCurrent(int index) {
  m_currentProgram = index;
  TsProgramSlot& slot = m_slots[index];
  m_pmtPid = slot.pmtPid;
  m_pPmt = &slot.pmt;
  if (slot.pmt.IsParsed()) {
    m_audioPid = slot.audioPids[slot.activeAudio];
    m_videoPid = slot.videoPid;
  }
}

// Also true when there are no programs, since the loop then finds nothing unparsed.
bool CTSDemux::AllPmtsParsed() const {
  for (int i = 0; i < m_programCount; i++)
    if (!m_slots[i].pmt.IsParsed()) return false;
  return true;
}

// A PTS a little before the first (a picture shown before the one that came
// first, or another stream's first stamp, also one just below the 33-bit
// wrap when the first lies just past it) starts the program; one far before
// comes after a join that went back, behind the start.
void CTSDemux::LowerFirstPts(TsProgramSlot& slot, int64_t pts) {
  slot.firstPts = formats::pes_earlier_start(slot.firstPts, pts, formats::TimeBaseJoins::kLeap);
}

void CTSDemux::UpdateProgress() {
  // Programs whose PMT has not come yet are still to be probed, and so are
  // audio streams besides the first: an AAC stream needs several packets
  // before its format is known, and every track should be selectable.
  bool all = AllPmtsParsed();
  // Both answers start from the state of the tables and can only be turned to false by a program
  // that still lacks something.
  bool audio = all, video = all;
  for (int i = 0; i < m_programCount; i++) {
    const TsProgramSlot& s = m_slots[i];
    if (s.audioPids[0] != formats::kTsNullPid && s.firstPts < 0) audio = false;
    for (uint32_t j = 0; j < TS_MAX_AUDIO; j++)
      if (s.audioPids[j] != formats::kTsNullPid && !s.audioStreamIds[j]) audio = false;
    // There is no test for a missing video PID here. A program without video keeps `video` false,
    // and video probing then goes on to the end of the window.
    if (!s.videoStreamId || s.firstPts < 0) video = false;
  }
  m_audioProgress = audio;
  m_videoProgress = video;
}

// Offers the packet to every audio track listed with its PID, in all programs. A track is known
// once its entry in audioStreamIds is not 0; until then each suitable packet is tried.
void CTSDemux::ProbeAudio(const TsPacketHeader& packet) {
  bool changed = false;
  for (int i = 0; i < m_programCount; i++) {
    TsProgramSlot& slot = m_slots[i];
    for (uint32_t j = 0; j < TS_MAX_AUDIO; j++) {
      if (slot.audioPids[j] != packet.ts.PID) continue;
      // The second track of program 2 is at 2 * TS_MAX_AUDIO + 1. The PES state in it belongs to
      // this track alone and must see its packets in order, as a header may span packets.
      AudioCollect& collect = m_collect[static_cast<size_t>(i) * TS_MAX_AUDIO + j];
      ParsePesHeader(&packet, &collect.pes);
      const PesHeaderState& pes = collect.pes;
      bool start = pes.starts && pes.payload && pes.payload_length >= 5 && IsAudioStreamId(pes.stream_id);
      if (start && PesHasPts(&pes)) LowerFirstPts(slot, PesPts(&pes));
      const BYTE* data = pes.payload;
      // payload_length is signed, so a negative value is turned into 0 here before the unsigned
      // arithmetic below.
      ULONG length = pes.payload && pes.payload_length > 0 ? static_cast<ULONG>(pes.payload_length) : 0;
      // AAC in a stream that lists it, unless this stream's own PMT entry
      // says MPEG audio (a PMT may list both).
      const PmtStreamEntry* entry = slot.pmt.AudioEntry(j);
      const bool mpegAudioType = entry && (entry->stream_type == 0x03 || entry->stream_type == 0x04);
      const bool probeAac = m_aacPresent && !mpegAudioType;
      if (probeAac && pes.stream_id != 0xBD && IsAudioStreamId(pes.stream_id)) {
        // AAC: the PES data from the first PES start on, up to 8 KB, so
        // that the probe sees several ADTS frames.
        if (start) collect.started = true;
        // Data before the first PES start would begin in the middle of a frame. Once the track is
        // known, nothing more is collected.
        if (!collect.started || slot.audioStreamIds[j] || length == 0) continue;
        // The collection never exceeds 8192 bytes: with 8100 already there, only 92 bytes of a
        // 184-byte payload are added. A full collection is emptied below in either case, so there
        // is room at each new call.
        size_t room = kAacCollect - collect.data.size();
        collect.data.insert(collect.data.end(), data, data + (length < room ? length : room));
        WAVEFORMATEX wfx{};
        if (ProbeAACHeader(collect.data.data(), static_cast<ULONG>(collect.data.size()), &wfx, kEsSettings)) {
          slot.audio[j] = AudioDescription(&MEDIASUBTYPE_AAC_Audio, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx,
                                           AudioBufferSize(wfx.nAvgBytesPerSec, true));
          slot.audioStreamIds[j] = static_cast<BYTE>(pes.stream_id);
          collect.data.clear();
          collect.data.shrink_to_fit();
          changed = true;
        } else if (collect.data.size() >= kAacCollect) {
          collect.data.clear();  // nothing in 8 KB: start over at the next PES
          collect.started = false;
        }
        // Keeps the active id in step with the track's own; it remains 0 until the active track is
        // recognised.
        slot.activeAudioStreamId = slot.audioStreamIds[slot.activeAudio];
        continue;
      }
      if (!start) continue;
      if (pes.stream_id == 0xBD) {
        // `start` guarantees at least 5 bytes, so at least 1 is left after the 4 are skipped. A
        // payload that begins directly with the AC-3 sync word 0B 77 is outside this range and is
        // not shortened.
        if (data[0] >= 0x80 && data[0] <= 0x87) {
          data += 4;  // a sub-stream header
          length -= 4;
        }
        for (ULONG k = 0; k + 1 < length; k++) {
          if (!formats::ac3_sync(data + k)) continue;
          BYTE block[AC3_HEADER_BLOCK] = {};
          AC3HeaderInfo info{};
          // Only the first sync word in the payload is tried. If its header does not parse, the
          // track stays unknown and the next PES start gets its turn.
          if (ParseAC3Header(data + k, length - k, &info)) {
            std::memcpy(block, &info, sizeof info);
            slot.audio[j] = AudioDescription(&MEDIASUBTYPE_DOLBY_AC3, block, AC3_HEADER_BLOCK, 2048);
            slot.audioStreamIds[j] = 0xBD;
            changed = true;
          }
          break;
        }
      } else if (!probeAac) {
        // Unlike the AC-3 search, this one continues after a failed header, since a byte of 0xFF
        // alone is a weak sign and may be ordinary data.
        for (ULONG k = 0; k + 1 < length; k++) {
          if (data[k] != 0xFF) continue;
          WAVEFORMATEX wfx{};
          if (!ParseMpegAudioHeader(data + k, length - k, &wfx)) continue;
          slot.audio[j] = AudioDescription(&MEDIASUBTYPE_MPEG2_AUDIO, reinterpret_cast<const BYTE*>(&wfx), sizeof wfx,
                                           AudioBufferSize(wfx.nAvgBytesPerSec, false));
          slot.audioStreamIds[j] = static_cast<BYTE>(pes.stream_id);
          changed = true;
          break;
        }
      }
      slot.activeAudioStreamId = slot.audioStreamIds[slot.activeAudio];
      // A PES start counts as a change even if no format was found, because its PTS may have given
      // the program its first stamp, which UpdateProgress checks.
      changed = changed || start;
    }
  }
  if (changed) UpdateProgress();
}

// Works only from payloads at a PES start and stops for a program once its video stream id is set.
// MPEG-4 and H.264 are chosen by the flags from the PMTs, other video by finding a sequence header
// in the data.
void CTSDemux::ProbeVideo(const TsPacketHeader& packet) {
  bool changed = false;
  for (int i = 0; i < m_programCount; i++) {
    TsProgramSlot& slot = m_slots[i];
    if (slot.videoPid != packet.ts.PID || slot.videoStreamId) continue;
    PesHeaderState& pes = m_probeVideoPes[i];
    ParsePesHeader(&packet, &pes);
    // The PES state has been updated before this test, so packets that do not start a PES still
    // keep it current.
    if (!pes.starts || !pes.payload || pes.payload_length < 5 || !IsVideoStreamId(pes.stream_id)) continue;
    if (PesHasPts(&pes)) LowerFirstPts(slot, PesPts(&pes));
    changed = true;
    const BYTE* data = pes.payload;
    ULONG length = static_cast<ULONG>(pes.payload_length);
    TsStreamDescription& d = slot.video;
    if (m_mpeg4Present || m_h264Present) {
      d = TsStreamDescription();
      d.majortype = &MEDIATYPE_Video;
      d.subtype = m_mpeg4Present ? &MEDIASUBTYPE_MP4T_Video : &MEDIASUBTYPE_H264;
      d.formattype = &FORMAT_VideoInfoExt;
      d.format.assign(kVideoInfoExtBlock, 0);
      d.sampleSize = 0x20000;
      d.sampleCount = 32;
      // Set before the size is searched: for these two formats the first usable PES start settles
      // the stream, whether or not it holds a size.
      slot.videoStreamId = static_cast<BYTE>(pes.stream_id);
      int width = 0, height = 0;
      const BYTE* p = data;
      ULONG left = length;
      while (FindStartCodePrefix(&p, &left)) {
        if (m_mpeg4Present) {
          // The codes 0x20 to 0x2F start a video object layer, the MPEG-4 header that carries the
          // picture size. Other start codes are passed over.
          if (p[3] >= 0x20 && p[3] <= 0x2F) {
            UINT w = 0;
            ParseMpeg4VolSize(p + 4, static_cast<int>(left - 4), &w, &height);
            width = static_cast<int>(w);
            break;
          }
        } else {
          ParseH264Size(p + 3, left - 3, &width, &height, kEsSettings);  // the NAL units after the prefix
          break;
        }
        // Steps into the prefix just found, or the next search would return the same one again.
        p++;
        left--;
      }
      // With no size at all a usual one is assumed. If only one side was found, as with 720 x 0,
      // the pair is dropped and 0 x 0 is stored.
      if (!width && !height) {
        width = m_mpeg4Present ? 640 : 352;
        height = m_mpeg4Present ? 480 : 288;
      } else if (!width || !height) {
        width = height = 0;
      }
      PutBitmapSize(d.format, kVideoInfoBitmapAt, width, height);
      continue;
    }
    const BYTE* p = data;
    ULONG left = length;
    // Here the stream id is set only after a sequence header has parsed. A PES start without one
    // leaves the program open, and the next PES start is tried.
    while (FindStartCodePrefix(&p, &left)) {
      if (p[3] == 0xB3) {
        MpegVideoSeqInfo info{};
        if (ParseMpegVideoSeqHeader(p, left, &info)) {
          d = TsStreamDescription();
          d.majortype = &MEDIATYPE_Video;
          d.subtype = IsMpeg1Video(p, left, info.headerLength, StreamTypeOfPid(slot.pmt, slot.videoPid))
                          ? &MEDIASUBTYPE_MPEG1Video
                          : &MEDIASUBTYPE_MPEG2_VIDEO;
          d.formattype = &FORMAT_MPEG2Video;
          d.format.assign(kMpeg2VideoBlock, 0);
          d.sampleSize = 0x8000;
          d.sampleCount = 64;
          PutBitmapSize(d.format, kMpeg2VideoBitmapAt, info.width, info.height);
          // Kept for later: InitVideoStream copies the header bytes into the media type, and the
          // end scan uses the frame duration.
          slot.seqInfo = info;
          slot.videoStreamId = static_cast<BYTE>(pes.stream_id);
        }
        break;
      }
      p++;
      left--;
    }
  }
  if (changed) UpdateProgress();
}

// ---- Pins and media types

HRESULT CTSDemux::InitAudioStream() {
  CMediaType mt(&MEDIATYPE_Audio);
  HRESULT hr = SetupAudioType(&mt, m_audioDesc);
  if (FAILED(hr)) return hr;
  hr = AddOutputStream(DEMUX_STREAM_AUDIO, L"Audio", &mt);
  if (FAILED(hr)) return hr;
  m_audioPins++;
  return S_OK;
}

// Builds a new format block for the pin and takes only the picture size from the probe's block.
// `seqInfo` is read for MPEG-1 and MPEG-2 video alone.
HRESULT CTSDemux::InitVideoStream(const MpegVideoSeqInfo* seqInfo) {
  if (m_videoDesc.majortype != &MEDIATYPE_Video) return E_FAIL;
  CMediaType mt(&MEDIATYPE_Video);
  BITMAPINFOHEADER bmi = BitmapOf(m_videoDesc);
  LONG width = bmi.biWidth, height = bmi.biHeight;
  std::vector<BYTE> block;
  if (m_videoDesc.IsMpegVideo()) {
    // A length greater than the stored header array counts as 0, so the block goes out without a
    // sequence header and nothing is read past the array.
    DWORD headerLength = seqInfo->headerLength <= sizeof seqInfo->header ? seqInfo->headerLength : 0;
    block.assign(kMpeg2VideoBlock + headerLength, 0);
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = width;
    out.biHeight = height;
    out.biPlanes = 1;
    out.biBitCount = 16;
    // Two bytes per pixel to match the 16 bits above: 720 x 576 gives 829440.
    out.biSizeImage = static_cast<DWORD>(width * height * 2);
    std::memcpy(block.data() + kMpeg2VideoBitmapAt, &out, sizeof out);
    std::memcpy(block.data() + kMpeg2SequenceCountAt, &headerLength, 4);
    std::memcpy(block.data() + kMpeg2SequenceAt, seqInfo->header, headerLength);
    mt.SetFormatType(&FORMAT_MPEG2Video);
  } else if (m_videoDesc.subtype == &MEDIASUBTYPE_MP4T_Video || m_videoDesc.subtype == &MEDIASUBTYPE_H264) {
    bool mpeg4 = m_videoDesc.subtype == &MEDIASUBTYPE_MP4T_Video;
    block.assign(kVideoInfoExtBlock, 0);
    BITMAPINFOHEADER out{};
    out.biSize = 40;
    out.biWidth = width;
    out.biHeight = height;
    out.biPlanes = 1;
    out.biCompression = mpeg4 ? kit_fourcc("MP4T") : kit_fourcc("H264");
    if (mpeg4) {
      out.biBitCount = 16;
      out.biSizeImage = static_cast<DWORD>(width * height * 2);
    }
    std::memcpy(block.data() + kVideoInfoBitmapAt, &out, sizeof out);
    DWORD size = kVideoInfoExtBlock;
    // 88 is directly behind the bitmap header (48 + 40). The four bytes there hold the size of the
    // whole block, 96.
    std::memcpy(block.data() + 88, &size, 4);
    mt.SetFormatType(&FORMAT_VideoInfoExt);
  } else {
    FilterDebugReport(L"InitVideoStream unknown subtype, exiting");
    return E_FAIL;
  }
  mt.SetSubtype(m_videoDesc.subtype);
  mt.SetSampleSize(static_cast<ULONG>(m_videoDesc.sampleSize));
  if (!mt.SetFormat(block.data(), static_cast<ULONG>(block.size()))) return E_OUTOFMEMORY;
  HRESULT hr = AddOutputStream(DEMUX_STREAM_VIDEO, L"Video", &mt);
  if (FAILED(hr)) return hr;
  m_videoPins++;
  return S_OK;
}

// Turns a probed description into the pin's media type. The major type is compared by value in
// `mt`, but by address in the description.
HRESULT CTSDemux::SetupAudioType(CMediaType* mt, const TsStreamDescription& d) {
  if (!IsEqualGUID(*mt->Type(), MEDIATYPE_Audio) || d.majortype != &MEDIATYPE_Audio) return E_FAIL;
  WAVEFORMATEX parsed{};
  // Copies no more than the description holds; whatever is missing stays 0 and is handled as
  // unknown below.
  std::memcpy(&parsed, d.format.data(), d.format.size() < sizeof parsed ? d.format.size() : sizeof parsed);
  WAVEFORMATEX wfx{};
  BYTE block[AC3_HEADER_BLOCK] = {};
  ULONG size = sizeof wfx;
  if (d.subtype == &MEDIASUBTYPE_MPEG2_AUDIO) {
    wfx.wFormatTag = 0x0050;
    wfx.nBlockAlign = 1;
    // Zero channels means the probe left no usable format, and a stereo 44100 Hz default is used
    // instead.
    if (parsed.nChannels) {
      wfx.nChannels = parsed.nChannels;
      wfx.nSamplesPerSec = parsed.nSamplesPerSec;
      wfx.nAvgBytesPerSec = parsed.nAvgBytesPerSec;
      wfx.wBitsPerSample = parsed.wBitsPerSample;
    } else {
      wfx.nChannels = 2;
      wfx.nSamplesPerSec = 44100;
      wfx.nAvgBytesPerSec = 48000;
    }
  } else if (d.subtype == &MEDIASUBTYPE_DOLBY_AC3) {
    FillAC3WaveFormat(parsed, &wfx);
    size = AC3_HEADER_BLOCK;
    // This byte lies just behind the WAVEFORMATEX, so the copy of `wfx` to the front of the block
    // further down leaves it alone. The rest of the AC-3 block stays zero.
    block[sizeof wfx] = d.format.size() > sizeof wfx ? d.format[sizeof wfx] : 0;  // the byte order
  } else if (d.subtype == &MEDIASUBTYPE_AAC_Audio) {
    wfx.wFormatTag = 0x00FF;
    wfx.nChannels = parsed.nChannels;
    wfx.nSamplesPerSec = parsed.nSamplesPerSec;
    wfx.nAvgBytesPerSec = parsed.nAvgBytesPerSec;
    wfx.wBitsPerSample = 16;
  } else {
    FilterDebugReport(L"SetupAudioType unknown subtype, exiting");
    return E_FAIL;
  }
  std::memcpy(block, &wfx, sizeof wfx);
  mt->SetSubtype(d.subtype);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetSampleSize(static_cast<ULONG>(d.sampleSize));
  if (!mt->SetFormat(block, size)) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CTSDemux::GetOutputBufferInfo(AM_MEDIA_TYPE type, LONG* sampleSize, LONG* sampleCount) {
  if (IsEqualGUID(type.majortype, GUID_NULL)) {
    FilterDebugReport(L"GetOutputBufferInfo ERROR mt not set");
    return E_FAIL;
  }
  // Any major type other than audio is answered with the video sizes.
  const TsStreamDescription& d = IsEqualGUID(type.majortype, MEDIATYPE_Audio) ? m_audioDesc : m_videoDesc;
  *sampleSize = d.sampleSize;
  *sampleCount = d.sampleCount;
  return DemuxOutputBufferDefaults(sampleSize, sampleCount);
}

// ---- Time scans

bool CTSDemux::ProgramPesStartPts(const TsProgramSlot& slot, const TsPacketHeader& packet, int64_t* pts) {
  // Unlike the probe, this keeps no state between packets: the PES header with its PTS must lie
  // complete in the packet that starts it, otherwise the answer is false. If both PIDs are equal,
  // the packet counts as audio.
  bool audio = packet.ts.PID == slot.audioPids[slot.activeAudio];
  bool video = packet.ts.PID == slot.videoPid;
  // Unset PIDs have the null PID's value, so without the last test stuffing packets would match a
  // missing stream.
  if (!packet.ts.payload_unit_start_indicator || (!audio && !video) || packet.ts.PID == formats::kTsNullPid)
    return false;
  PesHeaderState pes;
  PesReset(&pes);
  ParsePesHeader(&packet, &pes);
  if (!pes.payload || pes.payload_length < 5 || !PesHasPts(&pes)) return false;
  if (audio ? !IsAudioStreamId(pes.stream_id) : !IsVideoStreamId(pes.stream_id)) return false;
  *pts = PesPts(&pes);
  return true;
}

namespace {

// Reads `size` bytes at `position` and hands every packet in them to
// `onPacket`; false (with the message and the error flag) when nothing
// could be read.
template <class F>
bool ScanBlock(CBaseDemux* engine, IDemuxReader* reader, LONGLONG position, ULONG size, LPCWSTR failure, F onPacket) {
  reader->SetPosition(position);
  BYTE* block = nullptr;
  ULONG got = engine->ReadBlock(&block, size, reader);
  // Only a null block is a failure. An empty block that is not null means there were no bytes
  // left; it yields no packets and the function still returns true.
  if (got == 0 && !block) {
    FilterDebugReport(L"%s", failure);
    engine->m_error = 1;
    return false;
  }
  std::unique_ptr<BYTE[]> owner(block);
  TsCursor cursor = TsCursorOver(block, got);
  TsPacketHeader packet;
  for (ParseTsPacket(&cursor, &packet); packet.valid; ParseTsPacket(&cursor, &packet)) onPacket(packet);
  return true;
}

}  // namespace

void CTSDemux::ParseTransportStartTime(IDemuxReader* reader, LONGLONG fileLength) {
  // The first 128 KB are left out because the probe has already read them. A 300 KB file gets two
  // blocks, at 128 KB and 256 KB; a long one gets eight, the last at 1 MB.
  for (LONGLONG p = kStartScanBlock; p < fileLength && p <= kScanLimit; p += kStartScanBlock) {
    bool read = ScanBlock(this, reader, p, kStartScanBlock, L"ParseTransportStartTime unable to read data",
                          [&](const TsPacketHeader& packet) {
                            for (int i = 0; i < m_programCount; i++) {
                              int64_t pts;
                              if (ProgramPesStartPts(m_slots[i], packet, &pts)) LowerFirstPts(m_slots[i], pts);
                            }
                          });
    if (!read) break;
    bool any = false;
    // If no program has a stamp even after this block, the scan gives up early.
    for (int i = 0; i < m_programCount; i++) any = any || m_slots[i].firstPts >= 0;
    if (!any) break;
  }
  reader->SetPosition(0);
}

// Each program's end: where the last access unit of its active audio or
// its video stream ends, whichever is later, from the file's last bytes (a
// larger tail each time until both streams have a stamp there: a
// multiplexer may send one stream's last packets well before the other's).
void CTSDemux::ParseTransportEndTime(IDemuxReader* reader, LONGLONG fileLength) {
  // The tail doubles from 32 KB to 1 MB, which makes six passes at most. Each pass starts with new
  // end counters and PES states, since the larger tail begins earlier and covers the previous one
  // again.
  for (LONGLONG d = kEndScanBlock;; d *= 2) {
    const LONGLONG tail = d < fileLength ? d : fileLength;
    struct Ends {
      formats::EsEnd audio, video;
      PesHeaderState audioPes, videoPes;
    };
    std::vector<Ends> ends;
    for (int i = 0; i < m_programCount; i++) {
      const TsProgramSlot& s = m_slots[i];
      ends.push_back({formats::EsEnd(EsEndKindOf(s.audio[s.activeAudio].majortype, s.audio[s.activeAudio].subtype)),
                      formats::EsEnd(EsEndKindOf(s.video.majortype, s.video.subtype)),
                      {},
                      {}});
      PesReset(&ends.back().audioPes);
      PesReset(&ends.back().videoPes);
      if (s.seqInfo.ticksPerFrame) ends.back().video.SetFrameTicks(s.seqInfo.ticksPerFrame);
    }
    bool read = ScanBlock(
        this, reader, fileLength - tail, static_cast<ULONG>(tail), L"ParseTransportEndTime unable to read data",
        [&](const TsPacketHeader& packet) {
          for (int i = 0; i < m_programCount; i++) {
            TsProgramSlot& s = m_slots[i];
            const bool audio = packet.ts.PID == s.audioPids[s.activeAudio];
            if ((!audio && packet.ts.PID != s.videoPid) || packet.ts.PID == formats::kTsNullPid) continue;
            // Audio and video packets are interleaved, so each stream has its own PES state; a
            // shared one would mix their headers.
            PesHeaderState& pes = audio ? ends[i].audioPes : ends[i].videoPes;
            ParsePesHeader(&packet, &pes);
            const bool start = pes.starts;
            int64_t pts = -1;
            if (start && PesHasPts(&pes) && (audio ? IsAudioStreamId(pes.stream_id) : IsVideoStreamId(pes.stream_id))) {
              pts = formats::pes_unwrap_timestamp(PesPts(&pes), -1, s.firstPts);
              // Below the start (not past a wrap): an earlier time
              // base, a join that went back.
              if (pts < s.firstPts) pts = formats::EsEnd::kForeign;
            }
            (audio ? ends[i].audio : ends[i].video)
                .Add(pes.payload, static_cast<size_t>(pes.payload_length), start, pts);
          }
        });
    if (!read) break;
    bool done = true;
    for (int i = 0; i < m_programCount; i++) {
      TsProgramSlot& s = m_slots[i];
      const int64_t audio = ends[i].audio.End(), video = ends[i].video.End();
      // End() is negative when a stream had no usable stamp in this tail. If both are, the value
      // from a smaller tail stays.
      if (std::max(audio, video) >= 0) s.lastPts = std::max(audio, video);
      const bool hasAudio = s.audioPids[s.activeAudio] != formats::kTsNullPid && s.activeAudioStreamId;
      const bool hasVideo = s.videoPid != formats::kTsNullPid && s.videoStreamId;
      // Only a stream that the probe recognised is waited for. A program without a first stamp
      // does not ask for a larger tail either.
      if (s.firstPts >= 0 && ((hasAudio && audio < 0) || (hasVideo && video < 0))) done = false;
    }
    if (done || tail >= fileLength || d >= kScanLimit) break;
  }
  reader->SetPosition(0);
}

// ---- Positions and seeking

HRESULT CTSDemux::GetCurrentPosition(LONGLONG* position, const GUID* format) {
  if (!position) return E_POINTER;
  if (format && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return VFW_E_NO_TIME_FORMAT;
  // Video is preferred when both pins are connected; audio supplies the position only when the
  // video pin is missing or unconnected.
  IDemuxOutputStream* video = FirstStream(DEMUX_STREAM_VIDEO);
  IDemuxOutputStream* audio = FirstStream(DEMUX_STREAM_AUDIO);
  if (video && video->IsConnected()) {
    *position = m_videoTime;
  } else if (audio && audio->IsConnected()) {
    *position = m_audioTime;
  } else {
    return VFW_E_NO_TIME_FORMAT;
  }
  return S_OK;
}

HRESULT CTSDemux::GetDuration(LONGLONG* duration, const GUID* format) {
  if (!duration) return E_POINTER;
  if (format && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return VFW_E_NO_TIME_FORMAT;
  // A negative duration means that none has been determined.
  if (m_duration < 0) return VFW_E_NO_TIME_FORMAT;
  *duration = m_duration;
  return S_OK;
}

// Moves both stream clocks to the new start and drops the audio held from the old position. The
// preroll marks are set only for a start other than 0; a start at 0 leaves them as they are.
void CTSDemux::SetPositions(LONGLONG start, LONGLONG stop) {
  m_seekStart = start;
  m_seekStop = stop;
  m_audioTime = m_videoTime = start;
  m_audioHeld.clear();
  if (start != 0) m_audioPreroll = m_videoPreroll = 1;
}

LONGLONG CTSDemux::SeekOffset(LONGLONG t) const {
  // length x t / duration without overflow; the estimate stays inside the
  // file, so a wild one cannot fail the reading for good.
  __int128 product = static_cast<__int128>(m_fileLength) * t;
  // The 128-bit product is needed: a file of 1000000000 bytes and a time of one hour (36000000000)
  // give 3.6 x 10^19, more than 64 signed bits hold. m_duration must not be 0, which GetSeekInfo
  // checks before calling.
  LONGLONG offset = static_cast<LONGLONG>(product / m_duration);
  if (offset > m_fileLength - 1) offset = m_fileLength - 1;
  if (offset < 0) offset = 0;
  // Rounds down to a multiple of 4, so 1003 becomes 1000.
  return offset & ~LONGLONG{3};
}

// Finds the byte to start reading from. It assumes a constant byte rate for a first guess, lets
// TestSeekPoint measure how far off that is in time, and corrects the guess until it is close
// enough.
HRESULT CTSDemux::GetSeekInfo(IDemuxReader* reader, LONGLONG start, LONGLONG stop, LONGLONG* startByte,
                              LONGLONG* stopByte) {
  (void)stop;
  if (m_error) {
    *startByte = *stopByte = 0;
    return S_FALSE;
  }
  // An empty range is placed at the end of the file, so there is nothing to read.
  if (start == stop) {
    *startByte = *stopByte = m_fileLength;
    return S_OK;
  }
  if (m_duration <= 0) return S_FALSE;
  // Times are in 100 ns units, so this is 2 s. A seek aims 2 s ahead of the wanted time, and a
  // start within the first 2 s simply begins at byte 0.
  if (start < 20000000) {
    *startByte = 0;
  } else {
    LONGLONG target = start - 20000000;
    LONGLONG t = target;
    LONGLONG offset = SeekOffset(t);
    HRESULT error = 0;
    HRESULT hr = TestSeekPoint(reader, offset, target, &error);
    LONGLONG e = m_lastSeekError;
    // An error of up to 1 s either way is accepted, and at most 11 corrections are made. When a
    // measurement fails, the loop ends and the last offset is used as it is.
    for (int corrections = 0; SUCCEEDED(hr) && (e > 10000000 || e < -10000000) && corrections < 11; corrections++) {
      // Only three quarters of the error are taken back, so that uneven byte rates do not make the
      // guess swing to and fro. Landing 4 s late (40000000) moves `t` back by 3 s; `target` itself
      // never changes.
      t -= 3 * e / 4;
      offset = SeekOffset(t);
      hr = TestSeekPoint(reader, offset, target, &error);
      e = m_lastSeekError;
    }
    *startByte = offset;
  }
  *stopByte = m_fileLength;
  return S_OK;
}

// Measures the time found near `bytePosition` and leaves its distance from `target` in
// m_lastSeekError, positive when too late. With a first PTS at 10 s, a stamp at 30 s and a target
// of 15 s, the error is 30 - 10 - 15 = 5 s, or 50000000.
HRESULT CTSDemux::TestSeekPoint(IDemuxReader* reader, LONGLONG bytePosition, LONGLONG target, HRESULT* error) {
  const TsProgramSlot& slot = m_slots[m_currentProgram];
  bool found = false;
  int64_t pts = 0;
  PesHeaderState audioPes, videoPes;  // across the packets a header may span
  PesReset(&audioPes);
  PesReset(&videoPes);
  // Reads 32 KB blocks until one holds a stamp. As `done` may still equal 128 KB, up to five full
  // blocks are read.
  for (ULONG done = 0; done <= 4 * kEndScanBlock && !found;) {
    reader->SetPosition(bytePosition + done);
    BYTE* block = nullptr;
    ULONG size = ReadBlock(&block, kEndScanBlock, reader);
    if (size == 0 && !block) {
      FilterDebugReport(L"TestSeekPoint unable to read data");
      m_error = 1;
      reader->SetPosition(0);
      return E_FAIL;
    }
    std::unique_ptr<BYTE[]> owner(block);
    if (size == 0) break;  // the end of the file
    TsCursor cursor = TsCursorOver(block, size);
    TsPacketHeader packet;
    // Runs on to the end of the block after a stamp is found, so the last suitable stamp in the
    // block is the one measured.
    for (ParseTsPacket(&cursor, &packet); packet.valid; ParseTsPacket(&cursor, &packet)) {
      if (packet.ts.PID != m_audioPid && packet.ts.PID != m_videoPid) continue;
      PesHeaderState& pes = packet.ts.PID == m_audioPid ? audioPes : videoPes;
      ParsePesHeader(&packet, &pes);
      if (!pes.starts || !pes.payload || pes.payload_length <= 4 || !PesHasPts(&pes)) continue;
      if (packet.ts.PID == m_audioPid ? !IsAudioStreamId(pes.stream_id) : !IsVideoStreamId(pes.stream_id)) continue;
      pts = PesPts(&pes);
      // A stamp below the program's first one is taken to lie past the wrap. With a first PTS of
      // 2^33 - 90000 and a stamp of 90000, the sum is 180000 ticks, or 2 s, after the start.
      if (pts < slot.firstPts) pts += kWrap;
      found = true;
    }
    done += size;
  }
  reader->SetPosition(0);
  if (!found) return E_FAIL;
  // The framework's out value is 32 bits wide; the whole error (100 ns
  // units) stays in m_lastSeekError for GetSeekInfo.
  m_lastSeekError = PtsToTime(pts) - m_startOffset - target;
  if (error) *error = static_cast<HRESULT>(m_lastSeekError);
  return S_OK;
}
