// The transport-stream parser: PAT and PMTs while probing, every program's
// streams recognised, one program chosen; then one video and one audio
// stream reassembled into their payload caches and delivered whole.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "filters/mpeg2demux/parser.h"
#include "formats/mpegts.h"
#include "platform/wince/refusal.h"

namespace mpeg2demux {

namespace {

constexpr uint64_t kDecideAfter = 0x400000;  // bytes before several programs are weighed
// Each followed stream may get a 1.25 MB payload cache: damaged tables
// cannot make thousands of them.
constexpr size_t kMaxPrograms = 64;
// Bounds the audio streams followed per program, and also the array on the stack that FollowPmt
// fills.
constexpr size_t kMaxAudio = 16;
constexpr size_t kMaxTracks = 256;  // numbered, played or not

// The audio tracks played (formats::ts_is_audio_type counts them): MPEG
// audio, AAC in ADTS and LATM, LPCM, and AC-3 as ATSC (0x81) and DVB send
// it; DVB's is private data (0x06) with an AC-3 descriptor (0x6A), other
// private data (teletext, subtitles) is not played.
bool IsPlayedAudio(const formats::TsPmtEntry& e, const uint8_t* sectionEnd) {
  const uint32_t type = e.stream_type;
  if (type == 6) {
    // The length in the entry may point past the section: where it says 40 and only 10 bytes are
    // left, 10 are searched.
    const size_t room = static_cast<size_t>(sectionEnd - e.descriptors);
    return formats::ts_has_descriptor(e.descriptors, e.ES_info_length < room ? e.ES_info_length : room, 0x6A);
  }
  return type == 3 || type == 4 || type == 15 || type == 17 || type == 128 || type == 129;
}

// A packet with an adaptation field too long for it is kept, without payload.
constexpr formats::TsPacketPolicy kPacketPolicy = {.empty_payload = true};

// Needs 188 readable bytes at p. A packet flagged with a transmission error gives false, and
// FindTsPacket then searches on from the next byte. The result points into the caller's buffer and
// is good only as long as that is.
bool ParsePacket(const uint8_t* p, TsPacket* t) {
  formats::TsPacket h;
  const formats::TsStatus status = formats::ts_packet_header(p, formats::kTsPacketSize, kPacketPolicy, &h);
  if (h.transport_error_indicator) return false;
  t->start = p;
  t->pid = static_cast<int>(h.PID);
  // adaptation_field_control 00 is to be discarded: such a packet neither
  // ends the PES packet being collected nor adds to it.
  t->unitStart = h.payload_unit_start_indicator && status != formats::kTsReservedControl;
  t->hasAdaptation = h.has_adaptation();
  t->hasPayload = h.has_payload() && status == formats::kTsOk;
  // Damaged: the field is read as far as the packet goes.
  t->adaptationLength = static_cast<int>(h.adaptation_field_length < 183 ? h.adaptation_field_length : 183);
  t->payloadOffset = static_cast<int>(h.payload_offset);
  t->payloadLength = static_cast<int>(h.payload_length);
  return true;
}

}  // namespace

uint64_t ReadPcr(const TsPacket& t, bool* found, bool* announced) {
  formats::TsAdaptationField f;
  // The field's contents start at offset 5, after four header bytes and the length byte;
  // ParsePacket caps the length at 183, so reading ends with the packet at byte 188.
  if (t.hasAdaptation) formats::ts_adaptation_field(t.start + 5, static_cast<size_t>(t.adaptationLength), &f);
  *found = t.hasAdaptation && f.has_pcr;
  if (announced) *announced = t.hasAdaptation && f.discontinuity_indicator;
  return *found ? f.pcr_base : 0;
}

// Searches from *at for a sync byte with another one a packet further on. It leaves *at on the
// packet found, or else on the first byte not searched, and the caller must add the packet size
// before the next call. Unless last is set, more than the packet size plus one byte must remain,
// so a packet at the very end waits until more data follows it.
bool CTransportStreamParser::FindTsPacket(const uint8_t* data, size_t length, size_t* at, TsPacket* packet, bool last) {
  size_t i = *at;
  while (i < length && length - i > static_cast<size_t>(m_packetSize) + 1) {
    if (data[i] == 0x47) {
      bool sync = data[i + static_cast<size_t>(m_packetSize)] == 0x47;
      // Tried only while packets count as 188 bytes long. More than 193 bytes must remain, which
      // keeps the byte at i + 192 inside the buffer. The new size stays in the member, so later
      // searches step by 192.
      if (!sync && m_packetSize == 188 && length - i > 193 && data[i + 192] == 0x47) {
        m_packetSize = 192;  // 4 bytes before each packet
        sync = true;
      }
      if (sync && ParsePacket(data + i, packet)) {
        *at = i;
        return true;
      }
    }
    i++;
  }
  // At the end of the file the last packet has no sync byte behind it.
  while (last && i < length && length - i >= 188) {
    if (data[i] == 0x47 && ParsePacket(data + i, packet)) {
      *at = i;
      return true;
    }
    i++;
  }
  *at = i;
  return false;
}

// A sync byte value may also occur inside payload, so one match is not enough: behind the packet
// found, four more sync bytes must stand 188 or 192 bytes apart. A candidate that fails is stepped
// over and the search goes on.
bool IsTransportStream(const uint8_t* data, size_t length) {
  if (length < 960) return false;
  CTransportStreamParser probe;
  size_t at = 0;
  TsPacket t;
  while (probe.FindTsPacket(data, length, &at, &t)) {
    at += static_cast<size_t>(probe.PacketSize());
    // Four packets of 192 bytes make 768, enough for both tests below, whose farthest byte is at +
    // 576.
    if (length - at < 768) return false;
    if (data[at] == 0x47 && data[at + 188] == 0x47 && data[at + 376] == 0x47 && data[at + 564] == 0x47) return true;
    if (length - at > 576 && data[at] == 0x47 && data[at + 192] == 0x47 && data[at + 384] == 0x47 &&
        data[at + 576] == 0x47)
      return true;
  }
  return false;
}

// Track numbers count the unplayed audio entries too, so they differ from indexes into audio. If
// the table lists an unplayed track and then a played one, audio[0] is track 1: asking for 1 gives
// 0, and asking for 0 gives -1.
int TsProgram::StreamOfTrack(int n) const {
  for (size_t i = 0; i < audio.size(); i++)
    if (n >= 0 && TrackOfStream(i) == static_cast<size_t>(n)) return static_cast<int>(i);
  return -1;
}

// Zero means not known yet for the PMT, PCR and video PIDs, so those fields are compared only once
// they are set.
bool TsProgram::Owns(int pid) const {
  if ((pmtPid && pid == pmtPid) || (pcrPid && pid == pcrPid) || (video.streamKey && pid == video.streamKey))
    return true;
  for (const CElementaryStream& a : audio)
    if (a.streamKey == pid) return true;
  return false;
}

CElementaryStream* CTransportStreamParser::StreamOf(TsProgram* p, int pid) {
  if (p->video.streamKey && p->video.streamKey == pid) return &p->video;
  for (CElementaryStream& a : p->audio)
    if (a.streamKey == pid) return &a;
  return nullptr;
}

// ---- Feeding

HRESULT CTransportStreamParser::Feed(const uint8_t* data, size_t length, size_t* consumed) {
  // CurrentProgram uses this count to decide when several programs are weighed. Bytes left
  // unconsumed are counted again when they are offered again.
  if (!m_attached) m_bytesOffered += length;
  HRESULT hr = S_OK;
  size_t at = 0;
  TsPacket t;
  while (FindTsPacket(data, length, &at, &t)) {
    hr = OnPacket(t);
    // Any result but S_OK, S_FALSE included, stops before the position moves on, so the packet
    // refused is not counted as consumed and can be offered again.
    if (hr != S_OK) break;
    at += static_cast<size_t>(m_packetSize);
  }
  *consumed = at < length ? at : length;
  return hr;
}

// Until Attach every packet goes to probing; afterwards only the PIDs of the configured program
// matter. The steps do not exclude each other, since clock references often travel on the video
// PID. The clock comes before Reassemble, so a PES packet beginning here is joined with the
// reference from its own packet already taken in. FollowPmt comes before the audio test, so a
// changed PID holds from then on.
HRESULT CTransportStreamParser::OnPacket(const TsPacket& t) {
  if (!m_attached) return ProbePacket(t);
  if (m_pcrPid && t.pid == m_pcrPid) {
    bool found, announced;
    const uint64_t pcr = ReadPcr(t, &found, &announced);
    if (found) Clock(pcr, announced);
  }
  if (m_pmtPid && t.pid == m_pmtPid) FollowPmt(t);
  if (m_video.streamKey && t.pid == m_video.streamKey) return Reassemble(&m_video, t);
  if (m_audio.streamKey && t.pid == m_audio.streamKey && !m_audioPaused) return Reassemble(&m_audio, t);
  return S_OK;
}

// A new version of the playing program's PMT (its own sections: programs
// may share a PMT PID): the audio follows it by the rule both
// transport-stream demultiplexers share (formats::ts_follow_audio). Where
// the table lists no audio of the playing kind, the audio pauses, its pin
// held open, until a later version brings it back.
void CTransportStreamParser::FollowPmt(const TsPacket& t) {
  const uint8_t* section;
  uint32_t length;
  formats::PsiSectionHeader h;
  // The CRC taken over a whole section, its own CRC field included, is 0 when the section is
  // intact. Tables not yet in force, those of another program and the version already seen are
  // passed over.
  if (!m_watchPmt.Add(t, &section, &length) || formats::psi_crc32(section, length) != 0 ||
      formats::psi_section_header(section, length, &h) != formats::kPsiOk || !h.current_next_indicator ||
      static_cast<int>(h.table_id_extension) != m_programNumber || static_cast<int>(h.version_number) == m_watchVersion)
    return;
  m_watchVersion = static_cast<int>(h.version_number);
  if (!m_audio.streamKey) return;
  formats::TsAudioEntry audio[kMaxAudio];
  size_t count = 0;
  formats::TsPmt pmt;
  formats::psi_pmt(section, length, formats::PmtPolicy{.cut_descriptors = true}, &pmt,
                   [&](const formats::TsPmtEntry& e) {
                     // Unplayed audio types are listed as well, so that an entry's place in the
                     // array equals the track number ReadPmt gives it.
                     if (formats::ts_is_audio_type(e.stream_type) && count < kMaxAudio)
                       audio[count++] = {.stream_type = e.stream_type, .pid = e.elementary_PID};
                   });
  const TsProgram* p = CurrentProgram();
  const size_t track = p && p->currentAudio >= 0 ? p->TrackOfStream(static_cast<size_t>(p->currentAudio)) : 0;
  // While paused, the null PID stands for "nothing playing". With the old PID here, a table that
  // brings back that same PID would look like no change and the pause would not end.
  const uint32_t playing = m_audioPaused ? formats::kTsNullPid : static_cast<uint32_t>(m_audio.streamKey);
  const formats::TsAudioFollow next =
      formats::ts_follow_audio(audio, count, playing, static_cast<uint32_t>(m_audio.streamType), track);
  if (next.step == formats::TsAudioStep::kKeep || next.pid == playing) return;
  // What was collected came from the old PID and must go out before the key changes, or
  // continuation packets of the new PID could be appended to it. With the cache empty, the new PID
  // is taken up at its next unit start.
  DeliverCollected(&m_audio);
  if (next.step == formats::TsAudioStep::kPause) {
    wchar_t sentence[160];
    swprintf(sentence, 160, formats::kTsAudioPauseSentence, static_cast<unsigned>(m_watchVersion));
    kit::refusal_note(sentence);
    m_audioPaused = true;
    return;
  }
  m_audioPaused = false;
  m_audio.streamKey = static_cast<int>(next.pid);
}

// Gathers a table section over as many packets as it takes. It returns true only on the call that
// completes one; until then section and length are not set and must not be read.
bool TsSectionReader::Add(const TsPacket& t, const uint8_t** section, uint32_t* length) {
  static constexpr formats::PsiGatherPolicy kPolicy = {.first_only = true};
  struct Sink {
    const uint8_t** at;
    uint32_t* length;
    bool whole = false;
    void section(const uint8_t* s, uint32_t n) {
      *at = s;
      *length = n;
      whole = true;
    }
    void fault(formats::PsiStatus, const formats::PsiGatherer&) {}  // the table stays as it was
  } sink{section, length};
  if (!t.hasPayload || t.payloadLength <= 0) return false;
  gather.buffer = buffer.data();  // the record may have moved with its program
  formats::ByteSource in{t.Payload(), static_cast<size_t>(t.payloadLength)};
  formats::psi_gather(&gather, kPolicy, in, static_cast<uint32_t>(t.payloadLength), t.unitStart, 0, sink);
  return sink.whole;
}

void CTransportStreamParser::ReadPat(const TsPacket& t) {
  const uint8_t* section;
  uint32_t length;
  if (!m_pat.Add(t, &section, &length)) return;
  formats::psi_pat_entries(section, length, [this](const formats::TsPatEntry& e) {
    const int number = static_cast<int>(e.program_number);
    const int pid = static_cast<int>(e.program_map_PID);
    // Program number 0 gives the PID of the network information table, not a program.
    if (number == 0) return;
    bool owned = false;
    // The PAT is repeated all the time, so a PID that a program already owns adds nothing. A
    // second program with the same PMT PID therefore gets no record of its own.
    for (const TsProgram& p : m_programs) owned = owned || p.Owns(pid);
    if (owned || m_programs.size() >= kMaxPrograms) return;
    m_programs.emplace_back();
    m_programs.back().pmtPid = pid;
    m_programs.back().number = number;
  });
}

void CTransportStreamParser::ReadPmt(TsProgram* p, const TsPacket& t) {
  const uint8_t* section;
  uint32_t length;
  if (!p->pmt.Add(t, &section, &length)) return;
  // An entry whose descriptors run past the section still counts.
  formats::TsPmt pmt;
  // Counts the audio entries of this table from 0 on every reading, so a repeated table gives the
  // same numbers as before.
  size_t track = 0;
  formats::psi_pmt(section, length, formats::PmtPolicy{.cut_descriptors = true}, &pmt,
                   [this, p, &track, section, length](const formats::TsPmtEntry& e) {
                     const int type = static_cast<int>(e.stream_type);
                     const int pid = static_cast<int>(e.elementary_PID);
                     if (type == 1 || type == 2 || type == 16 || type == 27 || type == 234) {
                       // The first video entry listed wins; later ones are ignored.
                       if (!p->video.streamKey) {
                         p->video.streamKey = pid;
                         p->video.streamType = type;
                       }
                     } else if (formats::ts_is_audio_type(e.stream_type)) {
                       // The table is read again for as long as the program lacks video or audio,
                       // so a PID already followed must not be added a second time.
                       if (IsPlayedAudio(e, section + length) && !StreamOf(p, pid) && p->audio.size() < kMaxAudio) {
                         p->audio.emplace_back();
                         p->audio.back().streamKey = pid;
                         p->audio.back().streamType = type;
                         p->audioTrack.push_back(track);
                       }
                       // The list grows only when the count reaches its end, so reading a table
                       // again does not double it. With two audio entries, the second alone
                       // played, trackPids holds both PIDs while audioTrack holds just the number
                       // 1.
                       if (track == p->trackPids.size() && track < kMaxTracks) p->trackPids.push_back(pid);
                       track++;
                     }
                   });
  p->pcrPid = static_cast<int>(pmt.PCR_PID);
}

// Programs from the PAT come first. PES packets on PIDs that no table claims go to the default
// program, so a stream without usable tables can still be recognised by its stream ids. A PID
// shared by several programs feeds only the first one that owns it.
HRESULT CTransportStreamParser::ProbePacket(const TsPacket& t) {
  if (t.pid == 0) {
    ReadPat(t);
    return S_OK;
  }
  for (TsProgram& p : m_programs) {
    if (!p.Owns(t.pid)) continue;
    // The PID was followed in the default program before a table claimed it. It is dropped there
    // with what it had collected, and the owning program starts afresh.
    if (m_default.video.streamKey == t.pid) m_default.video = CElementaryStream();
    for (size_t i = 0; i < m_default.audio.size(); i++)
      if (m_default.audio[i].streamKey == t.pid) m_default.audio.erase(m_default.audio.begin() + static_cast<long>(i));
    return ProgramPacket(&p, t);
  }
  if (m_default.Owns(t.pid)) return ProgramPacket(&m_default, t);
  // The stream id stands at the start of a PES packet, so an unknown PID can be judged only from a
  // packet that begins one.
  if (!t.unitStart || !t.hasPayload) return S_OK;
  PesPacket pes = ReadPesHeader(t.Payload(), static_cast<size_t>(t.payloadLength));
  if (!pes.HasHeader()) return S_OK;
  int id = pes.StreamId();
  if (IsVideoStreamId(id) && !m_default.video.streamKey) {
    m_default.video.streamKey = t.pid;
    return Reassemble(&m_default.video, t);
  }
  if (IsAudioStreamId(id) && m_default.audio.size() < kMaxAudio) {
    m_default.audio.emplace_back();
    m_default.audio.back().streamKey = t.pid;
    return Reassemble(&m_default.audio.back(), t);
  }
  return S_OK;
}

HRESULT CTransportStreamParser::ProgramPacket(TsProgram* p, const TsPacket& t) {
  if (p->pmtPid && t.pid == p->pmtPid) {
    // Once the program has both video and audio its table is not read again; a program with audio
    // alone keeps reading, in case video is listed later.
    if (!(p->video.streamKey && !p->audio.empty())) ReadPmt(p, t);
    return S_OK;
  }
  // Only the first clock reference is kept, as Configure takes it for the start time. There is no
  // return here, because the same PID may carry the video as well.
  if (p->firstPcr == kNoTime && p->pcrPid && t.pid == p->pcrPid) {
    bool found;
    uint64_t pcr = ReadPcr(t, &found);
    if (found) p->firstPcr = pcr;
  }
  if (CElementaryStream* s = StreamOf(p, t.pid)) return Reassemble(s, t);
  return S_OK;
}

// Sends the PES packet collected in the cache to the stream, which plays it or uses it for
// recognition. Nothing collected counts as success.
HRESULT CTransportStreamParser::DeliverCollected(CElementaryStream* s) {
  CReadAheadCache* cache = s->PayloadCacheIfAny();
  if (!cache || cache->Length() == 0) return S_OK;
  PesPacket pes = ReadPesHeader(cache->Data(), static_cast<size_t>(cache->Length()));
  // While probing, times stay as they are in the stream, so that firstPts can be compared with
  // firstPcr. After Attach the time joined at the packet's start is used; if the header could not
  // be read from the first transport packet alone, the time is joined now.
  if (m_attached && pes.HasHeader() && pes.hasPts && (s == &m_video || s == &m_audio))
    pes.pts = s->joinedPts != kNoTime ? s->joinedPts : Joined(pes.pts, s == &m_audio);
  HRESULT hr = S_OK;
  if (pes.length >= 5) hr = s->OnPes(pes);
  // Emptied whatever the result: when Feed is offered the same unit start again after a refusal,
  // this packet is not delivered twice.
  cache->Consume(cache->Length());
  return hr;
}

// Adds one transport packet's payload to the stream's cache. A PES packet is known to be complete
// only when the next one begins, so a unit start first delivers what was collected and then starts
// anew. The last packet is left for EndOfData.
HRESULT CTransportStreamParser::Reassemble(CElementaryStream* s, const TsPacket& t) {
  // A recognised stream without an active pin needs no more data, so no cache is made or filled
  // for it.
  if (!s->SinkActive() && s->Known()) return S_OK;
  CReadAheadCache* cache = s->PayloadCache();
  if (!cache) return S_OK;
  if (t.unitStart) {
    s->skipping = false;
    HRESULT hr = DeliverCollected(s);
    if (hr != S_OK) return hr;
    // Reset only after the delivery above, which still needs the time of the packet before.
    s->joinedPts = kNoTime;
    if (m_attached && (s == &m_video || s == &m_audio) && t.payloadLength > 0) {
      const PesPacket pes = ReadPesHeader(t.Payload(), static_cast<size_t>(t.payloadLength));
      if (pes.HasHeader() && pes.hasPts) s->joinedPts = Joined(pes.pts, s == &m_audio);
    }
  } else if (cache->Length() == 0) {
    return S_OK;  // no packet begun
  }
  if (s->skipping || t.payloadLength <= 0) return S_OK;
  HRESULT hr = cache->MakeRoom(t.payloadLength);
  // The PES packet does not fit even in an empty cache, so all of it is given up. The empty cache
  // and the flag keep its remaining pieces out until the next unit start clears the flag.
  // Reporting success lets the other streams play on.
  if (hr == E_OUTOFMEMORY) {
    wchar_t line[128];
    swprintf(line, 128, L"MPEG2DEMUX: PES packet on PID %d larger than %d bytes skipped\r\n", t.pid,
             CReadAheadCache::kSize);
    OutputDebugStringW(line);
    cache->Consume(cache->Length());
    s->skipping = true;
    return S_OK;
  }
  if (FAILED(hr)) return hr;
  return cache->Append(t.Payload(), t.payloadLength);
}

HRESULT CTransportStreamParser::EndOfData(const uint8_t* data, size_t length) {
  // Set before the last packets are handled, so that CurrentProgram chooses among several programs
  // even if the file was too short to reach the byte limit.
  m_ended = true;
  HRESULT hr = S_OK;
  size_t at = 0;
  TsPacket t;
  while (SUCCEEDED(hr) && FindTsPacket(data, length, &at, &t, true)) {
    hr = OnPacket(t);
    at += static_cast<size_t>(m_packetSize);
  }
  // The last PES packet of each stream: nothing follows to end it.
  if (m_attached) {
    if (SUCCEEDED(hr)) hr = DeliverCollected(&m_video);
    if (SUCCEEDED(hr)) hr = DeliverCollected(&m_audio);
    return hr;
  }
  // While probing, the last PES packet of a stream may hold the header that makes it known, so
  // every followed stream is given its remainder.
  auto flush = [this](TsProgram& p) {
    DeliverCollected(&p.video);
    for (CElementaryStream& a : p.audio) DeliverCollected(&a);
  };
  for (TsProgram& p : m_programs) flush(p);
  flush(m_default);
  return hr;
}

void CTransportStreamParser::Discontinuity() {
  CMpeg2StreamParser::Discontinuity();
  // The data that comes next does not continue these packets, so the collected parts are dropped,
  // not delivered. With the caches empty, Reassemble ignores continuation packets until a new PES
  // packet begins.
  for (CElementaryStream* s : {&m_video, &m_audio}) {
    s->skipping = false;
    if (CReadAheadCache* cache = s->PayloadCacheIfAny()) cache->Consume(cache->Length());
  }
}

// ---- Programs

TsProgram* CTransportStreamParser::ProgramAt(int index) {
  // The index one past the listed programs means the default program: with three programs, 0 to 2
  // are listed ones, 3 is the default and 4 gives null.
  if (index < 0 || static_cast<size_t>(index) > m_programs.size()) return nullptr;
  return static_cast<size_t>(index) == m_programs.size() ? &m_default : &m_programs[static_cast<size_t>(index)];
}

// A program is ready when it has a stream and a first clock reference, its video (if there is one)
// is recognised, and so is its chosen audio (if any is listed). Both flags may be null, and they
// are cleared first, so a false result leaves them false. The call may also settle currentAudio.
bool CTransportStreamParser::Ready(TsProgram* p, bool* hasVideo, bool* hasAudio) {
  if (hasVideo) *hasVideo = false;
  if (hasAudio) *hasAudio = false;
  if (!p->video.streamKey && p->audio.empty()) return false;
  if (p->firstPcr == kNoTime) return false;
  if (p->video.streamKey && !p->video.Known()) return false;
  bool video = p->video.streamKey != 0;
  if (p->audio.empty()) {
    if (hasVideo) *hasVideo = video;
    return true;
  }
  if (p->currentAudio < 0) {
    // The first recognised audio stream; none yet: not ready (and the
    // choice stays open, so one recognised later still counts).
    for (size_t i = 0; i < p->audio.size() && p->currentAudio < 0; i++)
      if (p->audio[i].Known()) p->currentAudio = static_cast<int>(i);
    if (p->currentAudio < 0) return false;
  } else if (!p->audio[static_cast<size_t>(p->currentAudio)].Known()) {
    return false;
  }
  if (hasVideo) *hasVideo = video;
  if (hasAudio) *hasAudio = true;
  return true;
}

// Gives the program to play, or null while that is still open. Unless the user selected one, it is
// worked out afresh on each call and noted in m_current. The pointer leads into the program list,
// so do not keep it while a PAT may still add programs.
TsProgram* CTransportStreamParser::CurrentProgram() {
  if (m_userSelected) return ProgramAt(m_current);
  if (m_programs.size() == 1 && Ready(&m_programs[0], nullptr, nullptr)) {
    m_current = 0;
    return &m_programs[0];
  }
  // Several programs: weighed after 4 MB, or at the end of a shorter file.
  if (m_bytesOffered < kDecideAfter && !m_ended) return nullptr;
  for (size_t i = 0; i < m_programs.size(); i++) {
    if (Ready(&m_programs[i], nullptr, nullptr)) {
      m_current = static_cast<int>(i);
      return &m_programs[i];
    }
  }
  return nullptr;
}

bool CTransportStreamParser::Probe(bool* hasVideo, bool* hasAudio) {
  TsProgram* p = CurrentProgram();
  if (!p) {
    if (hasVideo) *hasVideo = false;
    if (hasAudio) *hasAudio = false;
    return false;
  }
  return Ready(p, hasVideo, hasAudio);
}

// Copies the chosen streams out of the program record and gives them their pins. The copies take
// over the media type and first PTS but not the collected data, so playing starts with empty
// caches. A null program leaves the present setup alone.
void CTransportStreamParser::Configure(TsProgram* p) {
  if (!p) return;
  m_video = p->video;
  m_video.Attach(m_videoSink);
  // Without a pin the key is cleared, and OnPacket then passes over that stream's packets.
  if (!m_videoSink) m_video.streamKey = 0;
  if (p->currentAudio >= 0 && static_cast<size_t>(p->currentAudio) < p->audio.size()) {
    m_audio = p->audio[static_cast<size_t>(p->currentAudio)];
    m_audio.Attach(m_audioSink);
    if (!m_audioSink) m_audio.streamKey = 0;
  } else {
    m_audio = CElementaryStream();
    if (m_audioSink) m_audioSink->SetMediaType(nullptr, 0);
  }
  // Times count from the first picture or sound, not from the first clock
  // reference, which a multiplexer sends ahead of them (0.7 s for common
  // ones): played from the reference, every file began with that much of
  // nothing.
  m_firstTime = p->firstPcr;
  uint64_t first = kNoTime;
  for (uint64_t pts : {m_video.firstPts, m_audio.firstPts})
    if (pts != kNoTime && (first == kNoTime || pts < first)) first = pts;
  // Times run at 90000 per second. With the first reference at 900000 and the first PTS at 963000
  // the gap is 63000, or 0.7 s, so counting starts at 963000. A PTS ten seconds or more ahead, or
  // one before the reference, is not trusted as the start, and the reference stays.
  if (first != kNoTime && p->firstPcr != kNoTime && first > p->firstPcr && first - p->firstPcr < 10 * 90000) {
    m_firstTime = first;
  }
  m_pcrPid = p->pcrPid;
  m_pmtPid = p->pmtPid;
  m_programNumber = p->number;
  m_watchPmt = TsSectionReader();
  // No version number equals -1, so the first whole table seen while playing is always examined.
  m_watchVersion = -1;
  m_audioPaused = false;
}

// Ends probing: from here on OnPacket plays and no longer recognises. The sinks are stored before
// Configure uses them, and they remain for a later SelectProgram if no program can be chosen yet.
void CTransportStreamParser::Attach(IMpeg2StreamSink* video, IMpeg2StreamSink* audio) {
  m_attached = true;
  m_videoSink = video;
  m_audioSink = audio;
  Configure(CurrentProgram());
}

// Passes the video and audio payload found near the end of the data to the base class's Ends
// functions, which work out the last time. Nothing is reassembled here and no pin gets data.
bool CTransportStreamParser::ScanLastTime(const uint8_t* data, size_t length, size_t* consumed, uint64_t* time,
                                          bool last) {
  if (!m_endsBegun) EndsBegin(m_video, m_audio);
  size_t at = 0;
  TsPacket t;
  while (FindTsPacket(data, length, &at, &t, last)) {
    for (const CElementaryStream* s : {&m_video, &m_audio}) {
      if (!s->streamKey || t.pid != s->streamKey || !t.hasPayload || t.payloadLength <= 0) continue;
      const uint8_t* payload = t.Payload();
      size_t n = static_cast<size_t>(t.payloadLength);
      // A continuation has no PES header, so its whole payload is coded data and it brings no
      // time.
      if (!t.unitStart) {
        EndsAdd(s == &m_video, payload, n, false, false, 0);
        continue;
      }
      const PesPacket pes = ReadPesHeader(payload, n);
      // A header that runs past this transport packet is skipped; otherwise n - payloadOffset
      // would wrap to a huge length.
      if (!pes.HasHeader() || static_cast<size_t>(pes.payloadOffset) > n) continue;
      EndsAdd(s == &m_video, payload + pes.payloadOffset, n - static_cast<size_t>(pes.payloadOffset), true, pes.hasPts,
              pes.pts);
    }
    at += static_cast<size_t>(m_packetSize);
  }
  *consumed = at < length ? at : length;
  return EndsLast(time);
}

// Key 0 marks a stream that is not played and never matches. The cache is given out only while the
// stream's pin is active.
CReadAheadCache* CTransportStreamParser::GetPayloadCache(int key) {
  if (key && key == m_video.streamKey && m_video.SinkActive()) return m_video.PayloadCache();
  if (key && key == m_audio.streamKey && m_audio.SinkActive()) return m_audio.PayloadCache();
  return nullptr;
}

// ---- Track selection

// Audio streams are chosen and told by track number.
HRESULT CTransportStreamParser::SetActiveAudioStreamInProgram(int n) {
  TsProgram* p = CurrentProgram();
  // A track that exists but is not played has no stream and is refused, as is one not recognised
  // yet, since there would be no media type to give the pin.
  const int stream = p ? p->StreamOfTrack(n) : -1;
  if (stream < 0 || !p->audio[static_cast<size_t>(stream)].Known()) return E_INVALIDARG;
  p->currentAudio = stream;
  m_audioPaused = false;
  m_audio.sink = nullptr;
  // The copy starts with an empty cache, so what was collected of the old track is dropped, not
  // played. Attach then tells the pin the new media type.
  m_audio = p->audio[static_cast<size_t>(stream)];
  m_audio.Attach(m_audioSink);
  if (!m_audioSink) m_audio.streamKey = 0;
  return S_OK;
}

HRESULT CTransportStreamParser::GetActiveAudioStreamInProgram(int* n) {
  if (!n) return E_POINTER;
  const TsProgram* p = CurrentProgram();
  *n = p && p->currentAudio >= 0 ? static_cast<int>(p->TrackOfStream(static_cast<size_t>(p->currentAudio))) : 0;
  return S_OK;
}

HRESULT CTransportStreamParser::GetAudioStreamCountInProgram(int* n) {
  if (!n) return E_POINTER;
  TsProgram* p = CurrentProgram();
  *n = p ? static_cast<int>(p->TrackCount()) : 0;
  return S_OK;
}

HRESULT CTransportStreamParser::GetAudioStreamDescription(int n, WCHAR* text, int size) {
  TsProgram* p = CurrentProgram();
  if (!p || n < 0 || static_cast<size_t>(n) >= p->TrackCount()) return E_INVALIDARG;
  if (!text) return E_POINTER;
  // size: bytes, the terminator included.
  size_t chars = size > 0 ? static_cast<size_t>(size) / sizeof(WCHAR) : 0;
  // A size of 40 bytes holds 20 two-byte characters; a size with no room for even one is refused,
  // since the terminator could not be written.
  if (chars == 0) return E_INVALIDARG;
  swprintf(text, chars, L"Audio pid %d", p->TrackPid(static_cast<size_t>(n)));
  return S_OK;
}

HRESULT CTransportStreamParser::GetProgramCount(int* n) {
  // The default program counts as one more, at the last index, just as ProgramAt numbers it.
  if (!n) return E_POINTER;
  *n = static_cast<int>(m_programs.size()) + 1;
  return S_OK;
}

// The choice holds from now on, ready or not: CurrentProgram stops weighing programs and returns
// this one.
HRESULT CTransportStreamParser::SelectProgram(int n) {
  if (n < 0 || static_cast<size_t>(n) > m_programs.size()) return E_INVALIDARG;
  m_current = n;
  m_userSelected = true;
  Configure(ProgramAt(n));
  return S_OK;
}

HRESULT CTransportStreamParser::GetCurrentProgram(int* n) {
  if (!n) return E_POINTER;
  // Called for its effect on m_current, which is still negative if no program was chosen; 0 is
  // then reported.
  CurrentProgram();
  *n = m_current < 0 ? 0 : m_current;
  return S_OK;
}

HRESULT CTransportStreamParser::GetProgramInfo(int n, int* number, int* pid) {
  TsProgram* p = ProgramAt(n);
  if (!p) return E_INVALIDARG;
  if (!number || !pid) return E_POINTER;
  *number = p->number;
  *pid = p->pmtPid;
  return S_OK;
}

namespace {

// Reads a little-endian value from any address, aligned or not: the bytes 80 BB 00 00 give 48000.
// The top byte is widened to unsigned before the shift, so it cannot run into a sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

HRESULT CTransportStreamParser::GetProgramAudioInfo(int n, int* pid, int* tag, int* rate, int* channels) {
  TsProgram* p = ProgramAt(n);
  bool video, audio;
  // Ready must report audio before currentAudio is used as an index: only then is it set and its
  // stream recognised.
  if (!p || !Ready(p, &video, &audio) || !audio) return E_INVALIDARG;
  const CElementaryStream& a = p->audio[static_cast<size_t>(p->currentAudio)];
  const CMediaType& mt = a.mediaType;
  // The fields are read at their WAVEFORMATEX offsets: tag at 0, channels at 2, sample rate at 4.
  if (!IsEqualGUID(*mt.FormatType(), FORMAT_WaveFormatEx) || mt.FormatLength() < 16) return E_INVALIDARG;
  if (!pid || !tag || !rate || !channels) return E_POINTER;
  const uint8_t* f = mt.Format();
  *pid = a.streamKey;
  *tag = f[0] | f[1] << 8;
  *rate = static_cast<int>(Get32(f + 4));
  *channels = f[2] | f[3] << 8;
  return S_OK;
}

HRESULT CTransportStreamParser::GetProgramVideoInfo(int n, int* pid, int* width, int* height) {
  TsProgram* p = ProgramAt(n);
  if (!p) return E_INVALIDARG;
  const CMediaType& mt = p->video.mediaType;
  size_t bmi;
  // The bitmap header follows the fixed fields, at byte 48 in VIDEOINFOHEADER and at 72 in the
  // second version, with which the MPEG-2 format also begins. Width and height stand 4 and 8 bytes
  // into it, so the format must reach 12 bytes past its start: 60 or 84 in all.
  if (IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo)) bmi = 48;
  else if (IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo2) || IsEqualGUID(*mt.FormatType(), FORMAT_MPEG2Video))
    bmi = 72;
  else return E_INVALIDARG;
  if (mt.FormatLength() < bmi + 12) return E_INVALIDARG;
  if (!pid || !width || !height) return E_POINTER;
  const uint8_t* f = mt.Format();
  *pid = p->video.streamKey;
  *width = static_cast<int>(Get32(f + bmi + 4));
  // A negative height marks a picture stored from the top down; only its size is reported, so -576
  // becomes 576.
  int h = static_cast<int>(Get32(f + bmi + 8));
  *height = h < 0 ? -h : h;
  return S_OK;
}

}  // namespace mpeg2demux
