// CTSDemux program and audio-track selection, behind ITrackSelect.
#include <cstring>
#include <cwchar>

#include "filters/debugreport.h"
#include "filters/mediatypes.h"
#include "filters/tsdemux/descriptors.h"
#include "filters/tsdemux/engine.h"

// ---- Audio tracks

HRESULT CTSDemux::ActivateAudio(uint32_t index) {
  // Works on the program that m_currentProgram and m_pPmt name at the time, so a program switch
  // must set both before it calls this.
  TsProgramSlot& slot = m_slots[m_currentProgram];
  // A stream id of 0 marks a listed track whose format was not found; it cannot be activated.
  if (!m_pPmt || index >= TS_MAX_AUDIO || m_pPmt->AudioPid(index) == formats::kTsNullPid || !slot.audioStreamIds[index])
    return VFW_E_UNSUPPORTED_STREAM;
  IDemuxOutputStream* pin = FirstStream(DEMUX_STREAM_AUDIO);
  if (!pin) return E_FAIL;  // no audio pin was made
  // Asked before anything is changed, so a refusal leaves the pin and the engine as they were.
  HRESULT hr = pin->CanChangeMediaType();
  if (FAILED(hr)) return hr;
  // The stream's format with the sample size and count of the pin's.
  TsStreamDescription description = slot.audio[index];
  description.sampleSize = m_audioDesc.sampleSize;
  description.sampleCount = m_audioDesc.sampleCount;
  CMediaType mt(&MEDIATYPE_Audio);
  hr = SetupAudioType(&mt, description);
  if (FAILED(hr)) return hr;
  pin->RemoveMediaType(nullptr);
  hr = pin->AddMediaType(&mt);
  if (FAILED(hr)) return hr;
  // The engine's fields change only once the pin has taken the new type; on any earlier return the
  // old PID, stream id and description stay in force.
  slot.activeAudio = index;
  m_audioPid = m_pPmt->AudioPid(index);
  // Process drops audio packets whose PES stream id differs from m_audioStreamId, so it has to
  // change together with the PID.
  slot.activeAudioStreamId = m_audioStreamId = slot.audioStreamIds[index];
  m_audioDesc = description;
  return hr;
}

HRESULT CTSDemux::SetActiveAudioStreamInProgram(int index) {
  if (index < 0) return VFW_E_UNSUPPORTED_STREAM;
  return ActivateAudio(static_cast<uint32_t>(index));
}

HRESULT CTSDemux::GetActiveAudioStreamInProgram(int* index) {
  if (!index) return E_POINTER;
  const TsProgramSlot& slot = m_slots[m_currentProgram];
  // Goes from the slot's active index to its PID and back to an index through the current PMT.
  // Where the two indexes differ, the difference is reported and the PMT's answer is returned.
  uint32_t computed = m_pPmt ? m_pPmt->AudioIndexOfPid(slot.audioPids[slot.activeAudio]) : 0;
  if (computed != slot.activeAudio)
    FilterDebugReport(L"GetActiveAudioStreamInProgram active audio index %d != %d", slot.activeAudio, computed);
  *index = static_cast<int>(computed);
  return S_OK;
}

// Counts the tracks the PMT lists, including those ActivateAudio refuses because they have no
// stream id.
HRESULT CTSDemux::GetAudioStreamCountInProgram(int* count) {
  if (!count) return E_POINTER;
  *count = m_pPmt ? static_cast<int>(m_pPmt->AudioCount()) : 0;
  return S_OK;
}

// `size` is in characters and includes the terminating null.
HRESULT CTSDemux::GetAudioStreamDescription(int index, WCHAR* text, int size) {
  if (!text) return E_POINTER;
  if (size <= 0) return E_INVALIDARG;
  const PmtStreamEntry* entry = m_pPmt && index >= 0 ? m_pPmt->AudioEntry(static_cast<uint32_t>(index)) : nullptr;
  if (!entry) return E_INVALIDARG;  // no such audio stream
  const TsProgramSlot& slot = m_slots[m_currentProgram];
  // The PMT may list more tracks than the slot has room for; those count as having no id.
  BYTE id = index < TS_MAX_AUDIO ? slot.audioStreamIds[index] : 0;
  DescriptorTexts texts{};
  ParseStreamDescriptors(entry->descriptors, entry->ES_info_length, &texts);
  WCHAR typeName[DESCRIPTOR_TEXT];
  AudioStreamTypeName(entry->stream_type, typeName);
  // The platform's formatting: %s takes wide text.
  WCHAR state[16];
  // An id of 0xC0 prints as "yes C0", a missing one as "no 0".
  if (id) wsprintfW(state, L"yes %X", id);
  else wsprintfW(state, L"no %X", 0);
  WCHAR line[512];
  wsprintfW(line, L"%s t%x pid%x %s %s %s %s", state, entry->stream_type, entry->elementary_PID, texts.language,
            typeName, texts.ac3, texts.audioType);
  line[511] = 0;
  size_t n = std::wcslen(line);
  // Cuts the text to leave room for the null: a size of 10 takes 9 characters, a size of 1 gives
  // an empty string.
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  std::wmemcpy(text, line, n);
  text[n] = 0;
  return S_OK;
}

// ---- Programs

HRESULT CTSDemux::GetProgramCount(int* count) {
  if (!count) return E_POINTER;
  *count = m_programCount;
  return S_OK;
}

HRESULT CTSDemux::GetCurrentProgram(int* index) {
  if (!index) return E_POINTER;
  if (m_programCount == 0) return VFW_E_UNSUPPORTED_STREAM;
  *index = m_currentProgram;
  return S_OK;
}

HRESULT CTSDemux::GetProgramInfo(int index, int* number, int* pmtPid) {
  if (!number || !pmtPid) return E_POINTER;
  if (!ProgramIndexValid(index)) return VFW_E_UNSUPPORTED_STREAM;
  *number = static_cast<int>(m_slots[index].programNumber);
  *pmtPid = static_cast<int>(m_slots[index].pmtPid);
  return S_OK;
}

HRESULT CTSDemux::GetProgramAudioInfo(int index, int* pid, int* tag, int* rate, int* channels) {
  if (!pid || !tag || !rate || !channels) return E_POINTER;
  if (!ProgramIndexValid(index)) return VFW_E_UNSUPPORTED_STREAM;
  const TsProgramSlot& slot = m_slots[index];
  // The slot's own active track, so a program that is not playing can be queried too.
  uint32_t audioPid = slot.audioPids[slot.activeAudio];
  const TsStreamDescription& d = slot.audio[slot.activeAudio];
  // The size test must come before the copy below, which reads a whole WAVEFORMATEX from the
  // format bytes.
  if (!slot.pmt.IsParsed() || audioPid == formats::kTsNullPid || !d.IsSet() || d.format.size() < sizeof(WAVEFORMATEX))
    return VFW_E_NOT_FOUND;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, d.format.data(), sizeof wfx);
  *pid = static_cast<int>(audioPid);
  // Subtypes are compared by address, so a description has to point at these same GUID objects.
  if (d.subtype == &MEDIASUBTYPE_MPEG2_AUDIO) *tag = 0x50;
  if (d.subtype == &MEDIASUBTYPE_DOLBY_AC3) *tag = 0x2000;
  *rate = static_cast<int>(wfx.nSamplesPerSec);
  *channels = wfx.nChannels;
  return S_OK;
}

HRESULT CTSDemux::GetProgramVideoInfo(int index, int* pid, int* width, int* height) {
  if (!pid || !width || !height) return E_POINTER;
  if (!ProgramIndexValid(index)) return VFW_E_UNSUPPORTED_STREAM;
  const TsProgramSlot& slot = m_slots[index];
  const TsStreamDescription& d = slot.video;
  if (!slot.pmt.IsParsed() || slot.videoPid == formats::kTsNullPid || !d.IsSet()) return VFW_E_NOT_FOUND;
  // Where the bitmap header lies in the format block: byte 72 as in VIDEOINFOHEADER2, or byte 48
  // as in VIDEOINFOHEADER.
  size_t at = d.IsMpegVideo() ? 72 : 48;
  BITMAPINFOHEADER bmi{};
  // A format block too short for the header leaves `bmi` zeroed, and the size is then reported as
  // 0 by 0.
  if (d.format.size() >= at + sizeof bmi) std::memcpy(&bmi, d.format.data() + at, sizeof bmi);
  *pid = static_cast<int>(slot.videoPid);
  *width = bmi.biWidth;
  *height = bmi.biHeight;
  return S_OK;
}

HRESULT CTSDemux::SelectProgramByIndex(int index) {
  if (!ProgramIndexValid(index)) return VFW_E_UNSUPPORTED_STREAM;
  // Selecting the program already playing is an error here too, not a silent success.
  if (m_switchPending || index == m_currentProgram) return E_FAIL;
  TsProgramSlot& slot = m_slots[index];
  // A program can be selected only with both an audio and a video PID.
  if (!slot.pmt.IsParsed() || slot.audioPids[slot.activeAudio] == formats::kTsNullPid ||
      slot.videoPid == formats::kTsNullPid)
    return VFW_E_NOT_FOUND;
  // The video pin keeps its type and the engine its video stream id: a
  // program whose video differs in either cannot play on this connection.
  if (slot.video.subtype != m_videoDesc.subtype || slot.videoStreamId != m_videoStreamId)
    return VFW_E_UNSUPPORTED_STREAM;

  // Held until the return. Process waits up to a second for it while m_switchPending is set, and
  // WatchPmt, which only tries the lock, puts its table off.
  std::lock_guard<std::timed_mutex> lock(m_switchMutex);
  // Raised before the first field changes: while it is set, Process resets its timing and delivers
  // no packets, so none is matched against a mix of two programs.
  m_switchPending = 1;
  int oldProgram = m_currentProgram;
  m_currentProgram = index;
  m_pmtPid = slot.pmtPid;
  m_pPmt = &slot.pmt;
  HRESULT hr = ActivateAudio(slot.activeAudio);
  if (FAILED(hr)) {
    // The search below starts at track 0 and takes the first that activates; ActivateAudio then
    // records it as the slot's active track.
    FilterDebugReport(L"SelectProgram err %x, could not activate audio stream %x", hr, slot.activeAudio);
    // The first stream whose format was found (a listed one may have no packets).
    for (uint32_t j = 0; FAILED(hr) && j < TS_MAX_AUDIO; j++)
      if (slot.audioStreamIds[j]) hr = ActivateAudio(j);
  }
  if (FAILED(hr)) {
    // No audio stream of the program activates: the old program stays.
    m_currentProgram = oldProgram;
    // Putting back these program fields is enough for the engine: a failed ActivateAudio has not
    // touched the audio ones, and the video PID and start offset are set only further down.
    m_pmtPid = m_slots[oldProgram].pmtPid;
    m_pPmt = &m_slots[oldProgram].pmt;
    // Must be cleared on this path as well, or Process would go on dropping every packet.
    m_switchPending = 0;
    return hr;
  }
  // Read again from the slot, since the search above may have changed activeAudio.
  m_audioPid = slot.audioPids[slot.activeAudio];
  m_videoPid = slot.videoPid;
  // Sample times are taken relative to this offset, so the new program's first PTS counts as its
  // time 0.
  m_startOffset = PtsToTime(slot.firstPts);
  // Cleared last, once the PIDs and the offset all belong to the new program.
  m_switchPending = 0;
  return S_OK;
}
