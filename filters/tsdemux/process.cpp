// CTSDemux packet processing and sample delivery: the current program's
// audio and video PES data into samples of the two pins, timed from the
// program's first PTS, with preroll after a seek, a key-frame gate after a
// discontinuity and trick play (one I picture per block).
#include <chrono>
#include <cstring>

#include "filters/debugreport.h"
#include "filters/tsdemux/engine.h"

namespace {

// The key-frame gate keeps at most this much of a PES while it looks for a
// sequence header followed by an I picture.
constexpr size_t kGateLimit = 16 * 1024;

// The offset of the first picture that is not an I picture; false when
// none comes before a sequence end code (or `skip`: MPEG-4, H.264).
bool FindPictureEnd(const BYTE* data, LONG length, LONG* count, bool skip) {
  if (skip) return false;
  for (LONG i = 0; length - i > 4;) {
    const BYTE* p = data + i;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
      if (p[3] == 0xB7) return false;
      if (p[3] == 0x00 && length - i > 5) {
        if ((p[5] >> 3 & 7) == 1) {
          i += 4;  // an I picture
          continue;
        }
        *count = i;
        return true;
      }
    }
    i++;
  }
  return false;
}

}  // namespace

HRESULT CTSDemux::ResetTiming() {
  // No PTS seen yet: the first video PES (at the first PTS) is not taken
  // for a repeat and keeps its time.
  m_lastAudioPts = m_lastVideoPts = -1;
  m_audioDiscontinuity = m_videoDiscontinuity = 1;
  m_gate.clear();
  m_audioHeld.clear();
  m_audioLeaps.Reset();
  m_joins.Reset();
  return S_OK;
}

void CTSDemux::ReleasePendingSamples() {
  m_audioHeld.clear();
  if (m_pAudioSample) m_pAudioSample->Release();
  if (m_pVideoSample) m_pVideoSample->Release();
  m_pAudioSample = m_pVideoSample = nullptr;
}

void CTSDemux::EndOfStream() {
  // A seek into the last PES: the one held holds the start.
  if (m_audioPreroll && m_speed == 1 && !m_flushing) {
    IDemuxOutputStream* audio = FirstStream(DEMUX_STREAM_AUDIO);
    if (audio) SendHeldAudio(audio);
  }
  m_audioHeld.clear();
  if (m_pAudioSample) {
    IDemuxOutputStream* audio = FirstStream(DEMUX_STREAM_AUDIO);
    if (audio) audio->PutSample(m_pAudioSample);
    else m_pAudioSample->Release();
  }
  if (m_pVideoSample) {
    IDemuxOutputStream* video = FirstStream(DEMUX_STREAM_VIDEO);
    if (video) video->PutSample(m_pVideoSample);
    else m_pVideoSample->Release();
  }
  m_pAudioSample = m_pVideoSample = nullptr;
  m_audioPreroll = m_videoPreroll = 0;
}

HRESULT CTSDemux::Process(const BYTE* data, LONG length, LONG* consumed, BOOL discontinuity) {
  *consumed = 0;
  if (discontinuity) m_videoDiscontinuity = 1;
  m_cut = false;
  TsCursor cursor = TsCursorOver(data, length);
  for (;;) {
    if (cursor.end - cursor.current < formats::kTsPacketSize) {
      *consumed = static_cast<LONG>(cursor.current - cursor.start);
      // Trick play drops the rest: the next block searches anew.
      if (m_rate > 5 || m_rate < 0) *consumed = length;
      return S_OK;
    }
    if (m_switchPending) {
      // Wait for the switch on the selecting thread to end.
      if (m_switchMutex.try_lock_for(std::chrono::milliseconds(1000))) m_switchMutex.unlock();
      ResetTiming();
    }
    if (m_flushing) {
      ReleasePendingSamples();
      return S_FALSE;
    }
    ParseTsPacket(&cursor, &m_packet);
    if (!m_packet.valid) continue;
    // A discontinuity_indicator is its own PID's: an audio packet's does not
    // send the pictures back to the next key picture.
    if (m_packet.adaptation.discontinuity_indicator) {
      if (m_packet.ts.PID == m_audioPid) m_audioDiscontinuity = 1;
      if (m_packet.ts.PID == m_videoPid) m_videoDiscontinuity = 1;
    }
    // The program's clock: where it jumps (two recordings joined), the
    // PTS behind it are moved to go on from the last ones.
    if (m_packet.adaptation.has_pcr && m_pPmt && m_packet.ts.PID == m_pPmt->PCR_PID)
      m_joins.Clock(static_cast<int64_t>(m_packet.adaptation.pcr_base), m_packet.adaptation.discontinuity_indicator);
    if (m_switchPending) continue;
    if (m_packet.ts.PID == m_pmtPid) {
      WatchPmt();
    } else if (m_packet.ts.PID == m_audioPid) {
      ParsePesHeader(&m_packet, &m_audioPes);
      if (m_learnAudioId && m_audioPes.starts && m_audioPes.payload && IsAudioStreamId(m_audioPes.stream_id)) {
        m_audioStreamId = static_cast<BYTE>(m_audioPes.stream_id);
        m_learnAudioId = false;
      }
      if (m_audioPes.staged_length > 0) {
        m_lastAudioCC = static_cast<int32_t>(m_packet.ts.continuity_counter);  // a header that goes on
        continue;
      }
      if (m_audioPes.stream_id != m_audioStreamId) continue;
      HRESULT hr = AudioPacket();
      if (FAILED(hr)) return hr;
    } else if (m_packet.ts.PID == m_videoPid) {
      ParsePesHeader(&m_packet, &m_videoPes);
      if (m_videoPes.staged_length > 0) {
        m_lastVideoCC = static_cast<int32_t>(m_packet.ts.continuity_counter);  // a header that goes on
        continue;
      }
      if (m_videoPes.stream_id != m_videoStreamId) continue;
      bool done = false;
      HRESULT hr = VideoPacket(length, consumed, &done);
      if (FAILED(hr) || done) return hr;
    }
  }
}

// A new version of the current program's PMT: the audio follows it by the
// rule both transport-stream demultiplexers share (formats::ts_follow_audio).
void CTSDemux::WatchPmt() {
  if (m_watchPid != m_pmtPid) {
    m_watchPmt.Reset();
    m_watchPmt.OnlyProgram(m_slots[m_currentProgram].programNumber);
    m_watchPid = m_pmtPid;
  }
  m_watchPmt.AddPacket(&m_packet);
  if (!m_watchPmt.IsParsed() || !m_watchPmt.TakeNewTableFlag()) return;
  std::unique_lock<std::timed_mutex> lock(m_switchMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    m_watchPmt.Reset();  // a selection is under way: the table's next repetition
    return;
  }
  FollowAudio(m_watchPmt);
}

// Where the table lists no audio of the playing kind, the audio pauses: its
// pin is not ended, so that the sound a later version brings back goes on
// in the same stream (a new segment, marked as a discontinuity), whatever
// the renderers have played meanwhile; the pin ends with the file.
void CTSDemux::FollowAudio(const CPmtTable& pmt) {
  formats::TsAudioEntry audio[TS_MAX_AUDIO];
  size_t count = 0;
  for (uint32_t n = 0; n < pmt.AudioCount() && count < TS_MAX_AUDIO; n++)
    audio[count++] = {.stream_type = pmt.AudioEntry(n)->stream_type, .pid = pmt.AudioEntry(n)->elementary_PID};
  const formats::TsAudioFollow next = formats::ts_follow_audio(audio, count, m_audioPid, AudioStreamType(m_audioDesc),
                                                               m_slots[m_currentProgram].activeAudio);
  if (next.step == formats::TsAudioStep::kKeep || next.pid == m_audioPid) return;
  IDemuxOutputStream* pin = FirstStream(DEMUX_STREAM_AUDIO);
  if (m_pAudioSample) {
    if (pin) pin->PutSample(m_pAudioSample);
    else m_pAudioSample->Release();
    m_pAudioSample = nullptr;
  }
  if (next.step == formats::TsAudioStep::kPause) {
    FilterRefusal(formats::kTsAudioPauseSentence, pmt.VersionNumber());
    m_audioPid = formats::kTsNullPid;
    return;
  }
  if (m_audioPid == formats::kTsNullPid)
    FilterDebugReport(L"PMT version %u brings the audio back on PID %u", pmt.VersionNumber(), next.pid);
  else
    FilterDebugReport(L"PMT version %u moves the audio from PID %u to PID %u", pmt.VersionNumber(), m_audioPid,
                      next.pid);
  m_audioPid = next.pid;
  PesReset(&m_audioPes);
  m_learnAudioId = true;
  m_audioDiscontinuity = 1;
}

HRESULT CTSDemux::AudioPacket() {
  const TsProgramSlot& slot = m_slots[m_currentProgram];
  int32_t cc = static_cast<int32_t>(m_packet.ts.continuity_counter);
  if (!m_audioDiscontinuity && cc != ((m_lastAudioCC + 1) & 15) && cc != m_lastAudioCC) m_audioDiscontinuity = 1;
  m_lastAudioCC = cc;
  if (!m_audioPes.payload || m_audioPes.payload_length <= 0) return S_OK;
  bool hasPts = m_audioPes.starts && PesHasPts(&m_audioPes);
  int64_t pts = hasPts ? m_joins.Map(PesPts(&m_audioPes), 0, m_audioDiscontinuity != 0) : slot.firstPts;
  pts = formats::pes_unwrap_timestamp(pts, m_lastAudioPts, slot.firstPts);
  if (hasPts && !m_audioLeaps.Believe(pts)) hasPts = false;  // a stamp that lies
  IDemuxOutputStream* pin = FirstStream(DEMUX_STREAM_AUDIO);
  if (!pin) return S_OK;
  if (hasPts) {
    m_lastAudioPts = pts;
    m_audioTime = PtsToTime(pts);
  }
  if (m_flushing || m_speed != 1) {
    if (m_pAudioSample) m_pAudioSample->Release();
    m_pAudioSample = nullptr;
    m_audioHeld.clear();
    return S_OK;  // audio plays at rate 1 only
  }
  const BYTE* data = m_audioPes.payload;
  const LONG length = m_audioPes.payload_length;
  if (m_audioPreroll) {
    // After a seek: the PES stamped before the start is held, for it holds
    // the frames at the start when the next one is stamped after it.
    if (!hasPts || Scaled(m_audioTime - m_seekStart - m_startOffset) < 0) {
      HoldAudio(data, length, hasPts);
      return S_OK;
    }
    m_audioPreroll = 0;
    HRESULT hr = SendHeldAudio(pin);
    if (FAILED(hr)) return hr;
  }
  return SendAudio(pin, data, length, hasPts, m_audioTime);
}

void CTSDemux::HoldAudio(const BYTE* data, LONG length, bool hasPts) {
  if (hasPts) {
    m_audioHeld.assign(data, data + length);
    m_audioHeldTime = m_audioTime;
    return;
  }
  // The rest of a held PES (nothing before the first stamp is held); a PES
  // too large to hold is not sent at all.
  if (m_audioHeld.empty()) return;
  if (m_audioHeld.size() + static_cast<size_t>(length) > kAudioHoldLimit) {
    m_audioHeld.clear();
    return;
  }
  m_audioHeld.insert(m_audioHeld.end(), data, data + length);
}

HRESULT CTSDemux::SendHeldAudio(IDemuxOutputStream* pin) {
  if (m_audioHeld.empty()) return S_OK;
  std::vector<BYTE> held;
  held.swap(m_audioHeld);
  return SendAudio(pin, held.data(), static_cast<LONG>(held.size()), true, m_audioHeldTime);
}

// Appends PES data to the pending audio sample. A sample starts at a PES
// stamped with a time (or after a discontinuity) and goes out when the next
// one starts or when it is full; data larger than its room goes on in the
// next sample.
HRESULT CTSDemux::SendAudio(IDemuxOutputStream* pin, const BYTE* data, LONG length, bool hasPts, LONGLONG time) {
  while (length > 0) {
    if (!m_pAudioSample) {
      HRESULT hr = pin->GetBuffer(&m_pAudioSample);
      if (hr == S_FALSE || (SUCCEEDED(hr) && !m_pAudioSample)) {
        m_pAudioSample = nullptr;
        return S_OK;  // not connected: dropped
      }
      if (FAILED(hr)) {
        FilterDebugReport(L"Process GetAudioSample failed to get sample (%08X)", hr);
        m_pAudioSample = nullptr;
        return hr;
      }
      m_pAudioSample->SetActualDataLength(0);
    }
    BYTE* out = nullptr;
    HRESULT hr = m_pAudioSample->GetPointer(&out);
    if (FAILED(hr)) FilterDebugReport(L"Process GetAudioSample failed to get sample buffer pointer (%08X)", hr);
    const LONG size = m_pAudioSample->GetSize();
    const LONG used = m_pAudioSample->GetActualDataLength();
    if (used > 0 && (length > size - used || hasPts || m_audioDiscontinuity)) {
      hr = pin->PutSample(m_pAudioSample);
      m_pAudioSample = nullptr;
      if (FAILED(hr)) return hr;
      continue;
    }
    if (m_flushing) return S_OK;
    const LONG n = length < size - used ? length : size - used;
    if (n <= 0) {
      m_pAudioSample->Release();  // a buffer with no room
      m_pAudioSample = nullptr;
      return E_UNEXPECTED;
    }
    if (out) std::memcpy(out + used, data, static_cast<size_t>(n));
    m_pAudioSample->SetActualDataLength(used + n);
    if (hasPts) {
      REFERENCE_TIME t = Scaled(time - m_seekStart - m_startOffset);
      m_pAudioSample->SetTime(&t, nullptr);
      hasPts = false;
    }
    if (m_audioDiscontinuity) {
      m_pAudioSample->SetDiscontinuity(TRUE);
      m_audioDiscontinuity = 0;
    }
    data += n;
    length -= n;
  }
  return S_OK;
}

HRESULT CTSDemux::VideoPacket(LONG windowLength, LONG* consumed, bool* done) {
  const TsProgramSlot& slot = m_slots[m_currentProgram];
  int32_t cc = static_cast<int32_t>(m_packet.ts.continuity_counter);
  if (!m_videoDiscontinuity && cc != ((m_lastVideoCC + 1) & 15) && cc != m_lastVideoCC) m_videoDiscontinuity = 1;
  m_lastVideoCC = cc;
  if (!m_videoPes.payload || m_videoPes.payload_length <= 0) return S_OK;
  bool hasPts = m_videoPes.starts && PesHasPts(&m_videoPes);
  int64_t pts = hasPts ? m_joins.Map(PesPts(&m_videoPes), 1, m_videoDiscontinuity != 0) : slot.firstPts;
  pts = formats::pes_unwrap_timestamp(pts, m_lastVideoPts, slot.firstPts);
  IDemuxOutputStream* pin = FirstStream(DEMUX_STREAM_VIDEO);
  if (!pin) return S_OK;
  if (hasPts) {
    if (pts == m_lastVideoPts) {
      hasPts = false;  // a repeated PTS neither times nor ends a sample
    } else {
      m_lastVideoPts = pts;
      m_videoTime = PtsToTime(pts);
    }
  }
  if (m_videoPreroll && hasPts && Scaled(m_videoTime - m_seekStart - m_startOffset) >= -5000000) m_videoPreroll = 0;
  if (m_videoPreroll || m_flushing) {
    if (m_pVideoSample) {
      FilterDebugReport(L"Video Sample queued when prerolling this should not happen !!!");
      m_pVideoSample->Release();
      m_pVideoSample = nullptr;
    }
    return S_OK;
  }
  const BYTE* data = m_videoPes.payload;
  LONG length = m_videoPes.payload_length;
  auto request = [&](BYTE** out, LONG* size, LONG* used) -> HRESULT {
    HRESULT hr = pin->GetBuffer(&m_pVideoSample);
    if (hr == S_FALSE) {
      m_pVideoSample = nullptr;
      return S_FALSE;
    }
    if (FAILED(hr) || !m_pVideoSample) {
      FilterDebugReport(L"Process GetVideoSample failed to get sample (%08X)", hr);
      m_pVideoSample = nullptr;
      return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    m_pVideoSample->SetActualDataLength(0);
    *out = nullptr;
    HRESULT p = m_pVideoSample->GetPointer(out);
    if (FAILED(p)) FilterDebugReport(L"Process GetVideoSample failed to get sample buffer pointer (%08X)", p);
    *size = m_pVideoSample->GetSize();
    *used = 0;
    return S_OK;
  };
  BYTE* out = nullptr;
  LONG size = 0, used = 0;
  if (!m_pVideoSample) {
    HRESULT hr = request(&out, &size, &used);
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  } else {
    if (FAILED(m_pVideoSample->GetPointer(&out))) out = nullptr;
    size = m_pVideoSample->GetSize();
    used = m_pVideoSample->GetActualDataLength();
  }
  // What does not fit fills this sample; the rest goes to the next one.
  LONG n = 0;
  if (length > size - used) {
    n = size - used;
    if (n > 0 && out) std::memcpy(out + used, data, static_cast<size_t>(n));
    if (n > 0) used += n;
    m_pVideoSample->SetActualDataLength(used);
  }
  if (used >= size || ((hasPts || m_videoDiscontinuity || m_cut) && used > 0)) {
    pin->PutSample(m_pVideoSample);
    m_pVideoSample = nullptr;
    if (m_cut) {
      *consumed = windowLength;
      *done = true;
      return S_OK;
    }
  }
  if (m_flushing) return S_OK;
  if (!m_pVideoSample) {
    HRESULT hr = request(&out, &size, &used);
    if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  }
  const BYTE* src = data + n;
  LONG srcLength = length - n;
  bool gated = false;
  if (m_videoDiscontinuity && !m_mpeg4Present && !m_h264Present) {
    // The key-frame gate looks across the packets of one PES: a sequence
    // header and its I picture need not share a packet.
    if (m_videoPes.starts || m_gate.size() + static_cast<size_t>(srcLength) > kGateLimit) {
      m_gate.clear();
      m_gateHasPts = hasPts;
    }
    m_gate.insert(m_gate.end(), src, src + srcLength);
    LONG offset = 0;
    if (!FindMpegVideoKeyFrame(m_gate.data(), static_cast<ULONG>(m_gate.size()), &offset)) return S_OK;
    hasPts = hasPts || m_gateHasPts;  // the time of the PES that began the picture
    src = m_gate.data() + offset;
    srcLength = static_cast<LONG>(m_gate.size()) - offset;
    gated = true;
  }
  if (m_rate > 5 || m_rate < 1) {
    LONG count = 0;
    if (FindPictureEnd(src, srcLength, &count, m_mpeg4Present || m_h264Present)) {
      srcLength = count;
      m_cut = true;
    }
  }
  LONG copy = srcLength < size - used ? srcLength : size - used;
  if (copy > 0 && out) {
    std::memcpy(out + used, src, static_cast<size_t>(copy));
    used += copy;
  }
  if (gated) m_gate.clear();
  m_pVideoSample->SetActualDataLength(used);
  if (hasPts) {
    REFERENCE_TIME t = Scaled(m_videoTime - m_seekStart - m_startOffset);
    m_pVideoSample->SetTime(&t, nullptr);
  }
  if (m_videoDiscontinuity || m_rate > 5 || m_rate < 0) {
    m_pVideoSample->SetDiscontinuity(TRUE);
    m_videoDiscontinuity = 0;
  }
  return S_OK;
}
