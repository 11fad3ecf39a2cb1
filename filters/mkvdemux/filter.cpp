/*
 * Splits a Matroska file into one output pin per playable audio or video track. Opening wraps the
 * upstream IAsyncReader in a set of callbacks, lets the parser read the headers through them, and
 * turns each accepted track into a pin whose id is the track's index. A worker thread then seeks
 * the parser, asks it for one frame position after another and sends the bytes, inflated or with
 * their stripped header restored, to the matching pin. The parser and the stream are shared state,
 * so the thread must have ended before they are closed.
 */
#include "filters/mkvdemux/filter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/muldiv.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/setuppins.h"
#include "formats/matroska.h"
#include "platform/wince/refusal.h"

namespace mkv {

namespace {

// The parser hands back only the io pointer it was given; the cast works because io is the first
// member of ReaderStream.
ReaderStream* self(MatroskaInputStream* s) { return reinterpret_cast<ReaderStream*>(s); }

// A read past the end of the file gives what the file holds (the reader's
// short read says only S_FALSE, not how much arrived).
int streamRead(MatroskaInputStream* s, uint64_t position, void* buffer, int count) {
  ReaderStream* r = self(s);
  if (count <= 0 || !buffer) return 0;
  // A length of -1 means unknown, and the count is then not cut. With a length of 1000, a read of
  // 100 at 950 becomes one of 50, and one at 1000 gives 0.
  if (r->length >= 0) {
    if (position >= static_cast<uint64_t>(r->length)) return 0;
    uint64_t left = static_cast<uint64_t>(r->length) - position;
    if (static_cast<uint64_t>(count) > left) count = static_cast<int>(left);
  }
  HRESULT hr = r->reader->SyncRead(static_cast<LONGLONG>(position), count, static_cast<BYTE*>(buffer));
  // A failed read counts as the end of the file: this callback gives no negative result.
  return SUCCEEDED(hr) ? count : 0;
}

// Returns the file position of the first signature that lies wholly between start and end, or -1.
int64_t streamScan(MatroskaInputStream* s, uint64_t start, uint64_t end, uint32_t signature) {
  ReaderStream* r = self(s);
  if (r->length >= 0 && end > static_cast<uint64_t>(r->length)) end = static_cast<uint64_t>(r->length);
  constexpr int kBuffer = 65536;
  // Too large for a small thread stack, and one per thread so that scans on different threads do
  // not overwrite each other.
  static thread_local uint8_t buffer[kBuffer];
  // Element IDs are stored high byte first, so the signature is compared in that order.
  const uint8_t want[4] = {static_cast<uint8_t>(signature >> 24), static_cast<uint8_t>(signature >> 16),
                           static_cast<uint8_t>(signature >> 8), static_cast<uint8_t>(signature)};
  uint64_t base = start;  // file position of buffer[0]
  if (base >= end) return -1;
  int have = streamRead(s, base, buffer, static_cast<int>(std::min<uint64_t>(kBuffer, end - base)));
  for (;;) {
    for (const uint8_t* p = buffer; have >= 4;) {
      // Looks only where four bytes still fit: of 10 bytes held, the first 7 can start a match.
      // When p reaches the end of these the length is 0 and memchr finds nothing.
      p = static_cast<const uint8_t*>(memchr(p, want[0], static_cast<size_t>(buffer + have - 3 - p)));
      if (!p) break;
      if (memcmp(p, want, 4) == 0) return static_cast<int64_t>(base + static_cast<uint64_t>(p - buffer));
      p++;
    }
    if (have < 4 || base + static_cast<uint64_t>(have) >= end) return -1;
    // Keep the last three bytes: a signature may straddle two reads.
    memmove(buffer, buffer + have - 3, 3);
    // After a full buffer of 65536 bytes base moves on by 65533: the kept bytes are buffer[0] to
    // buffer[2], and the next read continues at base + 3, where the last one ended.
    base += static_cast<uint64_t>(have - 3);
    const uint64_t left = end - (base + 3);
    int got = streamRead(s, base + 3, buffer + 3, static_cast<int>(std::min<uint64_t>(kBuffer - 3, left)));
    if (got <= 0) return -1;
    have = got + 3;
  }
}

unsigned streamCacheSize(MatroskaInputStream*) { return 65536; }
const char* streamError(MatroskaInputStream*) { return "IAsyncReader error"; }
void* streamAlloc(MatroskaInputStream*, size_t size) { return malloc(size); }
void* streamRealloc(MatroskaInputStream*, void* p, size_t size) { return realloc(p, size); }
void streamFree(MatroskaInputStream*, void* p) { free(p); }
int streamProgress(MatroskaInputStream*, uint64_t, uint64_t) { return 1; }
// Gives -1 when the length is not known.
int64_t streamFileSize(MatroskaInputStream* s) { return self(s)->length; }

}  // namespace

}  // namespace mkv

using mkv::TrackInfo;

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MatroskaStream}};
const AMOVIESETUP_PIN kPins[] = {
    SplitterSetupPin(L"Input", FALSE, FALSE, kInputTypes),
    SplitterSetupPin(L"Video", TRUE, TRUE, kSplitterVideoTypes),
    SplitterSetupPin(L"Audio", TRUE, TRUE, kSplitterAudioTypes),
};
// nPins must match the number of entries in kPins.
const AMOVIESETUP_FILTER kSetup = {.clsID = &CLSID_MatroskaDemux,
                                   .strName = L"Brisolt Matroska Demux Filter",
                                   .dwMerit = 0x00600000,
                                   .nPins = 3,
                                   .lpPin = kPins};

}  // namespace

// The DirectShow base classes find the filter through this table and g_cTemplates, which must
// equal its number of entries.
CFactoryTemplate g_Templates[] = {
    {L"Brisolt Matroska Demux Filter", &CLSID_MatroskaDemux, CMatroskaDemuxFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  // The file source names a file starting with the EBML magic as ours.
  WCHAR stream[39], subtype[39], source[39];
  // 39 characters hold a GUID in braces (38) and the terminator.
  StringFromGUID2(MEDIATYPE_Stream, stream, 39);
  StringFromGUID2(MEDIASUBTYPE_MatroskaStream, subtype, 39);
  StringFromGUID2(CLSID_AsyncReader, source, 39);
  WCHAR path[128];
  swprintf(path, 128, L"Media Type\\%ls\\%ls", stream, subtype);
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, 0, nullptr, &key, &disposition) == ERROR_SUCCESS) {
    // The fields are offset, length, mask and value: the 4 bytes at offset 0, with no mask, must
    // be 1A45DFA3.
    static const WCHAR kCheck[] = L"0,4,,1A45DFA3";
    RegSetValueExW(key, L"0", 0, REG_SZ, reinterpret_cast<const BYTE*>(kCheck), 13 * sizeof(WCHAR));
    RegSetValueExW(key, L"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source),
                   static_cast<DWORD>(wcslen(source) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  return hr;
}

KIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

CMatroskaDemuxFilter::CMatroskaDemuxFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSplitterFilter(L"Brisolt Matroska Demux Filter", outer, CLSID_MatroskaDemux, phr) {}

CMatroskaDemuxFilter::~CMatroskaDemuxFilter() {
  // The thread uses the parser and the stream, so it has to end before CloseFile deletes them.
  EndThread();
  CloseFile();
}

CUnknown* CMatroskaDemuxFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CMatroskaDemuxFilter(outer, phr);
}

const AMOVIESETUP_FILTER* CMatroskaDemuxFilter::GetSetupData() { return &kSetup; }

// Builds the stream, the parser and the pins. The local reader reference is released on each way
// out after the query; the stream holds one of its own until CloseFile. A file without a single
// playable track is refused.
HRESULT CMatroskaDemuxFilter::OpenFile(IPin* upstream) {
  CloseFile();
  IAsyncReader* reader = nullptr;
  if (FAILED(upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
    return E_NOINTERFACE;
  LONGLONG total = 0, available = 0;
  HRESULT lr = reader->Length(&total, &available);
  // The length counts only if the whole file is already available; otherwise it is -1 and reads
  // are not cut to it.
  m_stream = new mkv::ReaderStream{.io = {.read = mkv::streamRead,
                                          .scan = mkv::streamScan,
                                          .getCacheSize = mkv::streamCacheSize,
                                          .getError = mkv::streamError,
                                          .memAlloc = mkv::streamAlloc,
                                          .memRealloc = mkv::streamRealloc,
                                          .memFree = mkv::streamFree,
                                          .progress = mkv::streamProgress,
                                          .getFileSize = mkv::streamFileSize},
                                   .reader = reader,
                                   .length = SUCCEEDED(lr) && total == available ? total : -1};
  reader->AddRef();
  char error[256] = "";
  m_parser = mkv::matroskaOpen(&m_stream->io, error);
  if (!m_parser) {
    // WebM shares the format but not the codecs: the person is told which.
    unsigned long long privateBytes = 0;
    // The parser reports only text, so its wording is matched here: a change to either message
    // there must be made here too.
    if (sscanf(error, "CodecPrivate is too large: %llu", &privateBytes) == 1) {
      WCHAR text[256];
      swprintf(text, 256,
               L"Matroska files are not read with a codec header of %llu bytes: this filter reads up to %llu",
               privateBytes, static_cast<unsigned long long>(mkv::kMaxCodecPrivate));
      kit::refusal_note(text);
    } else if (strcmp(error, "Unsupported DocType: webm") == 0)
      kit::refusal_note(
          L"WebM files are not read: the Matroska filter reads DocType \"matroska\", and VP8, VP9 and Opus are not "
          L"decoded");
    CloseFile();
    reader->Release();
    return E_INVALIDARG;
  }
  // The parser counts in nanoseconds, DirectShow in units of 100 ns.
  m_duration = mkv::matroskaDuration(m_parser) / 100;
  LONGLONG bitRate = 0;
  LONGLONG ms = m_duration / 10000;
  // Bytes per millisecond times 8000 is bits per second: 90000000 bytes in 60000 ms are 1500 a
  // millisecond, or 12000000 bit/s.
  if (ms > 0 && m_stream->length > 0) bitRate = (m_stream->length / ms) * 8000;
  for (unsigned i = 0; i < mkv::matroskaTrackCount(m_parser); i++) {
    const TrackInfo* t = mkv::matroskaTrackInfo(m_parser, i);
    // Other kinds of track, such as subtitles, and disabled ones get no pin and no message.
    if (!(t->Flags & mkv::TRACK_ENABLED) || (t->Type != mkv::TRACK_VIDEO && t->Type != mkv::TRACK_AUDIO)) continue;
    WCHAR name[256];
    if (mkv::EncodingRefusal(t, name, 256)) {
      kit::refusal_note(name);
      continue;
    }
    CMediaType mt;
    if (!mkv::MatroskaCodecMap(t, &mt)) continue;
    // dwBitRate is at offset 32, after two 16-byte RECTs, in VIDEOINFOHEADER and VIDEOINFOHEADER2
    // alike. Audio formats have no such field.
    if (t->Type == mkv::TRACK_VIDEO && mt.FormatLength() >= 36) {
      uint32_t rate = static_cast<uint32_t>(bitRate);
      memcpy(mt.Format() + 32, &rate, 4);
    }
    swprintf(name, 256, L"%ls %d", t->Type == mkv::TRACK_VIDEO ? L"Video" : L"Audio", static_cast<int>(i));
    // The Vorbis headers go out one a sample: the buffers hold the largest.
    SplitterQueueSettings queue = kSplitterQueueSettings;
    formats::MatroskaBlock laces{};
    // The size is rounded up to whole 4096-byte units: a header of 5000 bytes that exceeds the
    // default asks for 8192.
    if (VorbisHeaderLaces(t, &laces))
      for (unsigned h = 0; h < laces.frames; h++)
        if (laces.sizes[h] > static_cast<uint64_t>(queue.otherBufferBytes))
          queue.otherBufferBytes = static_cast<LONG>((laces.sizes[h] + 4095) / 4096 * 4096);
    HRESULT hr = S_OK;
    AddOutputPin(new CSplitterOutputPin(this, &m_filterLock, &hr, name, mt, static_cast<int>(i), queue));
  }
  reader->Release();
  return OutputPinCount() ? S_OK : E_INVALIDARG;
}

// The parser goes first, because it works through the io callbacks inside m_stream. The pointers
// are cleared, so a second call does nothing.
void CMatroskaDemuxFilter::CloseFile() {
  if (m_parser) {
    mkv::matroskaClose(m_parser);
    m_parser = nullptr;
  }
  if (m_stream) {
    m_stream->reader->Release();
    delete m_stream;
    m_stream = nullptr;
  }
}

// Sends the bytes as one sample without times. A missing buffer gives E_ABORT, which ThreadProc
// takes as its order to end; data that does not fit gives E_FAIL.
HRESULT CMatroskaDemuxFilter::DeliverBytes(CSplitterOutputPin* pin, const TrackInfo* t, const uint8_t* data,
                                           uint32_t size) {
  IMediaSample* sample = nullptr;
  if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return E_ABORT;
  if (size > static_cast<uint32_t>(sample->GetSize())) {
    // A header is one packet: cut, the decoder could not read it.
    WCHAR text[256];
    swprintf(text, 256, L"MKVDEMUX: track %d: a header of %u bytes does not fit a sample of %ld bytes: not played\r\n",
             static_cast<int>(t->Number), size, static_cast<long>(sample->GetSize()));
    OutputDebugStringW(text);
    sample->Release();
    return E_FAIL;
  }
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  memcpy(buffer, data, size);
  sample->SetActualDataLength(static_cast<LONG>(size));
  HRESULT hr = pin->Deliver(sample);
  sample->Release();
  return hr;
}

// Fills in the sizes of the three headers and header_bytes, the offset of the first. OpenFile uses
// it to size the buffers and DeliverVorbisHeaders to find the data. False for other codecs and for
// a CodecPrivate that does not hold exactly three.
bool CMatroskaDemuxFilter::VorbisHeaderLaces(const TrackInfo* t, formats::MatroskaBlock* laces) {
  // Xiph-laced as a block's frames are: the three headers.
  const auto* p = static_cast<const uint8_t*>(t->CodecPrivate);
  const uint32_t size = t->CodecPrivateSize;
  if (!p || strcmp(t->CodecID, "A_VORBIS") != 0) return false;
  *laces = formats::MatroskaBlock{};
  // The lacing kind sits in bits 1 and 2 of a block's flags, hence the shift.
  laces->flags = formats::kMkvLacingXiph << 1;
  uint32_t at = 0;
  auto next = [&]() -> int { return at < size ? p[at++] : -1; };
  return formats::matroska_block_laces(next, size, laces) == formats::kMkvBlockOk && laces->frames == 3;
}

HRESULT CMatroskaDemuxFilter::DeliverVorbisHeaders(CSplitterOutputPin* pin, const TrackInfo* t) {
  formats::MatroskaBlock laces{};
  if (!VorbisHeaderLaces(t, &laces)) return S_OK;  // damaged: the stream goes without
  // The headers follow the lace sizes back to back, so each size leads to the next header.
  const auto* p = static_cast<const uint8_t*>(t->CodecPrivate) + laces.header_bytes;
  for (unsigned i = 0; i < laces.frames; i++) {
    HRESULT hr = DeliverBytes(pin, t, p, static_cast<uint32_t>(laces.sizes[i]));
    if (hr != S_OK) return hr;
    p += laces.sizes[i];
  }
  return S_OK;
}

bool CMatroskaDemuxFilter::StrippedHeader(const TrackInfo* t) {
  return (t->Flags & mkv::TRACK_COMPRESSED) && t->CompMethod == 3 && t->CompMethodPrivate;
}

// An inflated frame has to be read whole first; any other is read piece by piece directly into the
// samples.
HRESULT CMatroskaDemuxFilter::DeliverFrame(CSplitterOutputPin* pin, const TrackInfo* t, uint64_t position,
                                           uint32_t size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  if (mkv::trackInflated(t)) return DeliverInflated(pin, t, position, size, start, stop);
  // The bytes header stripping took from the frame go first.
  const uint32_t header = StrippedHeader(t) ? t->CompMethodPrivateSize : 0;
  return DeliverSpread(pin, t->CompMethodPrivate, header, size, start, stop, [&](BYTE* to, uint32_t n) {
    if (m_stream->reader->SyncRead(static_cast<LONGLONG>(position), static_cast<LONG>(n), to) != S_OK) {
      // Past the end of a cut file: what is there, zeros for the rest.
      LONGLONG have = m_stream->length - static_cast<LONGLONG>(position);
      // A position past the end, or an unknown length, leaves nothing to keep: the whole piece
      // becomes zeros.
      if (have < 0) have = 0;
      if (have < n) memset(to + have, 0, n - static_cast<uint32_t>(have));
    }
    position += n;
  });
}

// Cuts a frame into as many samples as it needs; next must fill exactly the n bytes asked for and
// is called in file order. With a prefix of 4, a size of 10000 and samples of 4096 bytes the
// samples carry 4 + 4092, 4096 and 1812 bytes.
HRESULT CMatroskaDemuxFilter::DeliverSpread(CSplitterOutputPin* pin, const void* prefix, uint32_t prefixSize,
                                            uint32_t size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                                            const std::function<void(BYTE*, uint32_t)>& next) {
  bool first = true;
  // Runs at least once, so an empty frame still sends a sample.
  do {
    IMediaSample* sample = nullptr;
    if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return E_ABORT;
    // Only the first sample carries the frame's times, as the later ones continue it. Without a
    // start no time is set.
    if (first && start) {
      REFERENCE_TIME s = *start, e = *stop;
      sample->SetTime(&s, &e);
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    uint32_t room = static_cast<uint32_t>(sample->GetSize());
    uint32_t put = 0;
    if (first && prefixSize && prefixSize < room) {
      memcpy(buffer, prefix, prefixSize);
      put = prefixSize;
      buffer += prefixSize;
      room -= prefixSize;
    }
    const uint32_t n = size < room ? size : room;
    next(buffer, n);
    sample->SetActualDataLength(static_cast<LONG>(put + n));
    HRESULT hr = pin->Deliver(sample);
    sample->Release();
    if (hr != S_OK) return hr;
    size -= n;
    first = false;
  } while (size > 0);
  return S_OK;
}

HRESULT CMatroskaDemuxFilter::DeliverInflated(CSplitterOutputPin* pin, const TrackInfo* t, uint64_t position,
                                              uint32_t size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  const uint32_t limit = mkv::inflatedFrameLimit(t);
  WCHAR text[256];
  // zlib adds at most a few bytes to what it cannot shrink.
  mkv::InflateStatus status = mkv::InflateStatus::kTooLarge;
  // A frame too large to come from an allowed one is turned down before memory is taken for it:
  // for a limit of 1000000 the bound is 1001064. The status then keeps its first value, kTooLarge.
  if (size <= limit + limit / 1000 + 64) {
    m_compressed.resize(size);
    if (size && m_stream->reader->SyncRead(static_cast<LONGLONG>(position), static_cast<LONG>(size),
                                           m_compressed.data()) != S_OK)
      status = mkv::InflateStatus::kDamaged;  // cut short: not a whole stream
    else status = mkv::inflateFrame(m_compressed.data(), size, limit, &m_inflated);
  }
  if (status == mkv::InflateStatus::kDamaged) {
    swprintf(text, 256, L"MKVDEMUX: track %d: a zlib frame of %u bytes at %llu does not inflate: passed over\r\n",
             static_cast<int>(t->Number), size, static_cast<unsigned long long>(position));
    OutputDebugStringW(text);
    // S_OK lets the track go on with its next frame; one that is too large returns E_FAIL instead
    // and ends the track.
    return S_OK;
  }
  if (status == mkv::InflateStatus::kTooLarge) {
    swprintf(text, 256, L"Matroska track %d: a zlib-compressed frame inflates past %u bytes: the track ends there",
             static_cast<int>(t->Number), limit);
    kit::refusal_note(text);
    NotifyEvent(EC_ERROR_STILLPLAYING, E_FAIL, 0);
    return E_FAIL;
  }
  const uint8_t* data = m_inflated.data();
  return DeliverSpread(pin, nullptr, 0, static_cast<uint32_t>(m_inflated.size()), start, stop,
                       [&](BYTE* to, uint32_t n) {
                         memcpy(to, data, n);
                         data += n;
                       });
}

// One run plays from the current start position to the end, a stop or a flush. The new segment
// goes out first, then the Vorbis headers, then the frames.
void CMatroskaDemuxFilter::ThreadProc() {
  if (!m_parser) return;
  REFERENCE_TIME start, stop;
  double rate;
  Positions(&start, &stop, &rate);
  for (size_t i = 0; i < OutputPinCount(); i++) OutputPin(i)->DeliverNewSegment(start, stop, rate);
  auto endAll = [&] {
    for (size_t i = 0; i < OutputPinCount(); i++)
      if (OutputPin(i)->IsConnected()) OutputPin(i)->DeliverEndOfStream();
  };
  // From the end on there is nothing to play (not even the frames before
  // the start that a seek decodes first).
  if (m_duration > 0 && start >= m_duration) {
    endAll();
    return;
  }

  unsigned count = mkv::matroskaTrackCount(m_parser);
  // A set bit i makes the parser leave out track i. The shift needs indices below 32.
  unsigned mask = 0;
  for (unsigned i = 0; i < count; i++) {
    CSplitterOutputPin* pin = PinForTrack(static_cast<int>(i));
    bool audio = pin && IsEqualGUID(pin->MediaType().majortype, MEDIATYPE_Audio);
    if (!pin || !pin->IsConnected()) mask |= 1u << i;
    else if (rate != 1.0 && audio) {
      mask |= 1u << i;
      pin->DeliverEndOfStream();  // audio is not played at other rates
    }
  }
  mkv::setTrackMask(m_parser, mask);
  // The seek takes nanoseconds. It comes after the mask, so the parser already knows which tracks
  // are read.
  mkv::matroskaSeek(m_parser, static_cast<uint64_t>(std::max<REFERENCE_TIME>(start, 0)) * 100, 1);

  // A refused delivery ends that stream alone (its end goes downstream and
  // its frames are no longer read); one of a stop or a flush ends the thread.
  auto refused = [&](CSplitterOutputPin* pin, unsigned track, HRESULT hr) {
    // True tells the caller to leave the thread; false means that only this stream has ended and
    // the others go on.
    if (hr == E_ABORT || !pin->RefusedForGood(StopRequested())) return true;
    pin->DeliverEndOfStream();
    mask |= 1u << track;
    mkv::setTrackMask(m_parser, mask);
    return false;
  };
  // Each run sends the headers again, before the first frame, since a Vorbis decoder can do
  // nothing without them.
  for (unsigned i = 0; i < count; i++) {
    CSplitterOutputPin* pin = PinForTrack(static_cast<int>(i));
    const TrackInfo* t = mkv::matroskaTrackInfo(m_parser, i);
    if (!pin || (mask & (1u << i)) || strcmp(t->CodecID, "A_VORBIS") != 0) continue;
    HRESULT hr = DeliverVorbisHeaders(pin, t);
    if (hr != S_OK && refused(pin, i, hr)) return;
  }

  for (;;) {
    if (StopRequested()) return;
    unsigned track, size, flags;
    uint64_t frameStart, frameEnd, position;
    // A negative result means no more frames, so the connected pins are told that the stream ends.
    if (mkv::matroskaReadFrame(m_parser, &track, &frameStart, &frameEnd, &position, &size, &flags) < 0) {
      endAll();
      return;
    }
    // Read again for each frame, so that a change of stop or rate during play takes effect.
    Positions(&start, &stop, &rate);
    uint64_t t = frameStart / 100;
    if (static_cast<REFERENCE_TIME>(t) > stop - 10000000) {
      endAll();
      return;
    }
    CSplitterOutputPin* pin = PinForTrack(static_cast<int>(track));
    if (!pin) continue;
    // For such a frame position holds its size in bytes, not a place in the file, so it must not
    // reach DeliverFrame.
    if (flags & mkv::FRAME_TOO_LARGE) {
      const TrackInfo* info = mkv::matroskaTrackInfo(m_parser, track);
      WCHAR text[256];
      swprintf(text, 256,
               L"Matroska track %d: a frame of %llu bytes passes the %llu bytes a frame may have: the track "
               L"ends there",
               static_cast<int>(info->Number), static_cast<unsigned long long>(position),
               static_cast<unsigned long long>(mkv::kMaxFrameBytes));
      kit::refusal_note(text);
      NotifyEvent(EC_ERROR_STILLPLAYING, E_FAIL, 0);
      pin->DeliverEndOfStream();
      mask |= 1u << track;
      mkv::setTrackMask(m_parser, mask);
      continue;
    }
    REFERENCE_TIME sampleStart = 0, sampleStop = 0;
    bool timed = !(flags & mkv::FRAME_UNKNOWN_START);
    if (timed) {
      const double scale = 1.0 / rate;
      // Times are relative to the segment's start and scaled by the rate: at rate 2.0 a frame 4 s
      // after the start is stamped 2 s, and one before the start gets a negative time. The stop is
      // merely one unit later before scaling; frameEnd is not used.
      sampleStart = kit_scale_time(static_cast<REFERENCE_TIME>(t) - start, scale);
      sampleStop = kit_scale_time(static_cast<REFERENCE_TIME>(t) - start + 1, scale);
    }
    HRESULT hr = DeliverFrame(pin, mkv::matroskaTrackInfo(m_parser, track), position, size,
                              timed ? &sampleStart : nullptr, timed ? &sampleStop : nullptr);
    if (hr != S_OK && refused(pin, track, hr)) return;
  }
}
