/*
 * Implements a small DirectShow demux filter whose engine records what the base classes feed it
 * instead of parsing a real format. Settings choose how much of each block is consumed and where
 * processing fails; an engine copies them when it is made. Calls are noted in one log shared by
 * the whole process and guarded by a mutex. Test files store each word's own offset, which lets
 * Process work out where a block came from. Change settings() before the engine is created, and
 * read log() before the next one is, because creating an engine clears the log.
 */
#include "tests/demuxbase/counter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "filters/demuxbase/filter.h"
#include "filters/demuxbase/seeking.h"

const FilterDebugFile g_FilterDebugFile = FILTER_DEBUG_TSDEMUX;

namespace counterdemux {

namespace {

std::mutex g_logLock;
Log g_log;

const BYTE kMagic[8] = {'K', 'I', 'T', 'C', 'O', 'U', 'N', 'T'};

// Builds the value byte by byte, low byte first, so p needs no alignment: 10 02 00 00 gives 0x210.
uint32_t word_at(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// KIT_COUNTER="consume=all|allbut100|alternate|toomuch|nothing,pins=N,
// seekinfo=fail,failat=OFFSET,nodeliver": the settings for a program that
// loads the library (graphrun).
void settings_from_environment(Settings& s) {
  const char* text = std::getenv("KIT_COUNTER");
  if (!text) return;
  std::string all(text);
  size_t at = 0;
  // Each pass handles one item and moves past its comma. For "pins=2,nodeliver" (16 characters)
  // the items start at 0 and 7, and at then becomes 17, which ends the loop. Unknown items match
  // nothing, and a later item overrides an earlier one.
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(at, end - at);
    if (item == "consume=all") s.consume = CONSUME_ALL;
    if (item == "consume=allbut100") s.consume = CONSUME_ALL_BUT_100;
    if (item == "consume=alternate") s.consume = CONSUME_ALTERNATE;
    if (item == "consume=toomuch") s.consume = CONSUME_TOO_MUCH;
    if (item == "consume=nothing") s.consume = CONSUME_NOTHING;
    if (item.rfind("pins=", 0) == 0) s.pins = std::atoi(item.c_str() + 5);
    if (item == "seekinfo=fail") s.seekInfoError = E_FAIL;
    if (item == "nodeliver") s.deliver = false;
    if (item.rfind("failat=", 0) == 0) s.failAtOffset = std::atoll(item.c_str() + 7);
    at = end + 1;
  }
}

class CounterEngine : public CBaseDemux {
 public:
  // The settings are copied here, so changing settings() later does not affect an engine that
  // already exists.
  CounterEngine(IDemuxHost* host) : CBaseDemux(host), m_settings(settings()) {}

  HRESULT Init(IDemuxReader* reader) override {
    BYTE header[16];
    if (reader->Read(header, 16) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
    if (std::memcmp(header, kMagic, 8) != 0) return VFW_E_INVALID_FILE_FORMAT;
    m_byteRate = word_at(header + 8);
    // ToTime divides by the byte rate, so a file with rate 0 has to be refused here.
    if (m_byteRate == 0) return VFW_E_INVALID_FILE_FORMAT;
    if (FAILED(reader->GetLength(&m_total))) return E_FAIL;
    static const WCHAR* const names[] = {L"Video", L"Audio"};
    // The bytes go out as 16-bit stereo PCM at the file's byte rate, so a
    // graph renders them (the audio renderer's WAV file is what the engine
    // consumed).
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    // A stereo 16-bit frame is 4 bytes, so 176400 bytes a second become 44100 samples a second.
    // Rates below 4 would round to 0 and are raised to 1.
    wfx.nSamplesPerSec = m_byteRate / 4 ? m_byteRate / 4 : 1;
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * 4;
    // The names array has two entries, hence the second bound. The first pin goes on the video
    // list although it carries PCM like the other.
    for (int i = 0; i < m_settings.pins && i < 2; i++) {
      CMediaType mt(&MEDIATYPE_Audio);
      mt.SetSubtype(&MEDIASUBTYPE_PCM);
      mt.SetFormatType(&FORMAT_WaveFormatEx);
      mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof wfx);
      HRESULT hr = AddOutputStream(i == 0 ? DEMUX_STREAM_VIDEO : DEMUX_STREAM_AUDIO, names[i], &mt);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT GetOutputBufferInfo(AM_MEDIA_TYPE, LONG* size, LONG* count) override {
    *size = 65536;
    *count = 4;
    return S_OK;
  }
  void BeginFlush() override {
    note([](Log& l) { l.beginFlush++; });
  }
  void EndFlush() override {
    m_left = 0;
    note([](Log& l) { l.endFlush++; });
  }
  HRESULT ResetTiming() override {
    note([](Log& l) { l.resetTiming++; });
    return S_OK;
  }
  void ReleasePendingSamples() override {
    note([](Log& l) { l.released++; });
  }
  void EndOfStream() override {
    m_left = 0;
    note([](Log& l) { l.endOfStream++; });
  }

  // The window is whatever the last call left over, followed by the new block. The call is logged
  // before the failure check, so a failing block shows up in the log too; that early return leaves
  // *consumed, m_offset and m_left untouched.
  HRESULT Process(const BYTE* data, LONG length, LONG* consumed, BOOL discontinuity) override {
    // The new block starts behind what was left last time; an aligned
    // block says where it lies.
    LONG fresh = m_left < length ? m_left : length;
    // The offset is read from the data only after a jump or on the first call; otherwise m_offset
    // simply advances by what was consumed. With 100 bytes left over and a block whose first word
    // is 65536, the window starts at 65436 and blockOffset is 65536.
    if (discontinuity || m_calls == 0) {
      const BYTE* block = data + fresh;
      LONG blockLength = length - fresh;
      if (blockLength >= 16 && std::memcmp(block, kMagic, 8) == 0) m_offset = 0;
      else if (blockLength >= 4) m_offset = word_at(block);
      m_offset -= fresh;  // the window starts that far before the block
    }
    LONGLONG blockOffset = m_offset + fresh;
    m_calls++;
    note([&](Log& l) { l.calls.push_back({blockOffset, length, discontinuity != FALSE}); });
    if (m_settings.failAtOffset >= 0 && m_offset + length > m_settings.failAtOffset) return m_settings.processError;

    LONG use = length;
    switch (m_settings.consume) {
      case CONSUME_ALL: break;
      case CONSUME_ALL_BUT_100: use = length > 100 ? length - 100 : 0; break;
      // m_calls has already been incremented, so the first call after SetPositions takes nothing
      // and the second takes the whole window.
      case CONSUME_ALTERNATE: use = (m_calls % 2) ? 0 : length; break;
      // Claims one byte more than was given, to see how the caller reacts. Nothing is recorded or
      // delivered for it, and the engine's own state stays as if nothing had been consumed.
      case CONSUME_TOO_MUCH: use = length + 1; break;
      case CONSUME_NOTHING: use = 0; break;
    }
    if (use > 0 && use <= length) {
      if (m_settings.keepBytes) note([&](Log& l) { l.consumed.insert(l.consumed.end(), data, data + use); });
      // Deliver takes its timestamps from m_offset, so it must run before the offset moves on
      // below.
      if (m_settings.deliver) Deliver(data, use);
    }
    *consumed = use;
    LONG kept = use <= length ? length - use : length;
    m_offset += use <= length ? use : 0;
    m_left = kept;
    return S_OK;
  }

  HRESULT GetCurrentPosition(LONGLONG*, const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG* duration, const GUID* format) override {
    if (format && !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return VFW_E_NO_TIME_FORMAT;
    *duration = ToTime(m_total);
    return S_OK;
  }
  BOOL IsStreamSeekable() override { return m_settings.seekable; }
  HRESULT GetSeekInfo(IDemuxReader*, LONGLONG start, LONGLONG stop, LONGLONG* startByte, LONGLONG* stopByte) override {
    if (FAILED(m_settings.seekInfoError)) return m_settings.seekInfoError;
    *startByte = ToByte(start);
    *stopByte = ToByte(stop);
    // Rounding can put the end of the file short of its last byte. With rate 3 and 10 bytes the
    // duration is 33333333, which converts back to byte 9, so a stop at or past the duration is
    // set to the full length.
    if (*stopByte > m_total || stop >= ToTime(m_total)) *stopByte = m_total;
    return S_OK;
  }
  void SetPositions(LONGLONG start, LONGLONG) override {
    m_start = start;
    m_left = 0;
    // Zero makes the next Process call read its offset from the data even if no discontinuity is
    // flagged.
    m_calls = 0;
    note([&](Log& l) { l.positions.push_back(start); });
  }
  HRESULT TestSeekPoint(IDemuxReader*, LONGLONG, LONGLONG, HRESULT*) override { return E_NOTIMPL; }
  HRESULT SetRate(double rate) override {
    note([&](Log& l) { l.rates.push_back(rate); });
    return CBaseDemux::SetRate(rate);
  }
  // Counts bytes in whatever order the blocks come.
  BOOL PlaysBackwards() override { return TRUE; }
  int GetAudioPinCount() override { return m_streams[DEMUX_STREAM_AUDIO].Count(); }
  int GetVideoPinCount() override { return m_streams[DEMUX_STREAM_VIDEO].Count(); }
  HRESULT StreamCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT StreamEnable(LONG, DWORD) override { return E_NOTIMPL; }
  HRESULT StreamInfo(LONG, AM_MEDIA_TYPE**, DWORD*, LCID*, DWORD*, WCHAR**, IUnknown**, IUnknown**) override {
    return E_NOTIMPL;
  }

 private:
  // f runs with g_logLock held, so it must not call log() or clear_log(): the mutex is not
  // recursive.
  template <class F>
  void note(F f) {
    std::lock_guard<std::mutex> lock(g_logLock);
    f(g_log);
  }
  LONGLONG ToTime(LONGLONG byte) const { return byte * UNITS / m_byteRate; }
  LONGLONG ToByte(LONGLONG time) const {
    // Whole seconds and the rest are converted separately to keep the products small. At 176400
    // bytes a second, 15000000 (1.5 s) gives 176400 + 88200 = 264600.
    return time <= 0 ? 0 : time / UNITS * m_byteRate + time % UNITS * m_byteRate / UNITS;
  }

  // Copies consumed bytes to every output, 64 KB a sample, timed from
  // the segment start.
  void Deliver(const BYTE* data, LONG length) {
    for (CDemuxStreamEntry* list : {m_streams[0].Head(), m_streams[1].Head()}) {
      for (CDemuxStreamEntry* e = list; e; e = e->m_pNext) {
        LONGLONG offset = m_offset;
        for (LONG done = 0; done < length;) {
          IMediaSample* sample = nullptr;
          // Failing to get a buffer drops the rest of the data for this output only; the next
          // output still starts from the first byte.
          if (e->m_pStream->GetBuffer(&sample) != S_OK || !sample) break;
          BYTE* out = nullptr;
          sample->GetPointer(&out);
          LONG n = length - done < sample->GetSize() ? length - done : sample->GetSize();
          std::memcpy(out, data + done, static_cast<size_t>(n));
          sample->SetActualDataLength(n);
          REFERENCE_TIME t0 = ToTime(offset) - m_start, t1 = ToTime(offset + n) - m_start;
          sample->SetTime(&t0, &t1);
          e->m_pStream->PutSample(sample);
          done += n;
          offset += n;
        }
      }
    }
  }

  Settings m_settings;
  uint32_t m_byteRate = 1;
  LONGLONG m_total = 0;
  LONGLONG m_offset = 0;  // file offset of the window's first byte
  LONG m_left = 0;        // bytes left unconsumed by the last call
  LONGLONG m_calls = 0;
  REFERENCE_TIME m_start = 0;
};

class CounterDemux : public CBaseDemuxFilter {
 public:
  CounterDemux(LPUNKNOWN outer, HRESULT* phr) : CBaseDemuxFilter(L"Counter Demux", outer, CLSID_CounterDemux, phr) {
    m_pInput = new CDemuxInputPin(this, phr);
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CounterDemux(outer, phr); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IAMExtendedSeeking) ||
        IsEqualIID(riid, IID_IDispatch)) {
      if (Seeking()) return SeekingQueryInterface(riid, ppv);
    }
    return CBaseDemuxFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    // S_FALSE also passes SUCCEEDED, so a caller has to compare with S_OK to see a refusal.
    return IsEqualGUID(*mt->Type(), MEDIATYPE_Stream) ? S_OK : S_FALSE;
  }
  CBaseDemux* CreateDemux(IDemuxReader*, IDemuxHost* host) override {
    clear_log();
    return new CounterEngine(host);
  }
};

}  // namespace

// The environment is read once, on the first call. The object is never deleted, so the reference
// stays valid until the process ends. No lock guards it.
Settings& settings() {
  static Settings* s = [] {
    auto* made = new Settings;
    settings_from_environment(*made);
    return made;
  }();
  return *s;
}

Log log() {
  std::lock_guard<std::mutex> lock(g_logLock);
  return g_log;
}

void clear_log() {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log = Log{};
}

// Each aligned word from 16 on holds its own offset, low byte first, which is what Process reads
// back. The size must be at least 12 for the header writes, and 16 for Init to accept the file.
std::vector<BYTE> make_file(size_t size, uint32_t rate) {
  std::vector<BYTE> file(size);
  for (size_t o = 16; o + 4 <= size; o += 4) {
    uint32_t w = static_cast<uint32_t>(o);
    file[o] = static_cast<BYTE>(w);
    file[o + 1] = static_cast<BYTE>(w >> 8);
    file[o + 2] = static_cast<BYTE>(w >> 16);
    file[o + 3] = static_cast<BYTE>(w >> 24);
  }
  std::memcpy(file.data(), kMagic, 8);
  for (int i = 0; i < 4; i++) file[8 + static_cast<size_t>(i)] = static_cast<BYTE>(rate >> (8 * i));
  return file;
}

}  // namespace counterdemux

namespace {
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kInputTypes},
    {L"Output", FALSE, TRUE, FALSE, TRUE, nullptr, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_CounterDemux, L"Counter Demux", MERIT_NORMAL, 2, kPins};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Counter Demux", &CLSID_CounterDemux, counterdemux::CounterDemux::CreateInstance, nullptr, &kSetup},
};
// Must equal the number of entries in g_Templates, since the base classes use it to walk the
// table.
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
