#include "filters/passthrudemux/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/muldiv.h"
#include "filters/debugreport.h"
#include "filters/passthrudemux/bytes.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "filters/passthrudemux/prescan.h"
#include "filters/passthrudemux/vc1.h"

namespace {

enum : ULONG { kFirstRead = 256, kMpegAudioBlock = 0x10000, kPrescanBlock = 0x13A000 };

bool is_one_of(const GUID* g, std::initializer_list<const GUID*> list) {
  for (const GUID* x : list)
    if (IsEqualGUID(*g, *x)) return true;
  return false;
}

// The first byte behind the ID3v2 tags at the start of a file and the zero
// bytes that pad them: a tagger may write its tag in front of an older one,
// and the MP3 decoder drops the rest of a sample after a run of zeros.
LONGLONG TaggedDataStart(CPTReader* reader) {
  LONGLONG at = 0;
  for (;;) {
    BYTE header[10];
    if (reader->Reader()->SyncRead(at, sizeof header, header) != S_OK || memcmp(header, "ID3", 3) != 0) break;
    at += 10 + synchsafe(header + 6) + ((header[5] & 0x10) ? 10 : 0);  // a footer repeats the header
  }
  BYTE block[4096];
  for (LONGLONG total = reader->TotalLength(); at < total;) {
    const LONG want = static_cast<LONG>(std::min<LONGLONG>(sizeof block, total - at));
    if (reader->Reader()->SyncRead(at, want, block) != S_OK) break;
    const BYTE* data = std::find_if(block, block + want, [](BYTE b) { return b != 0; });
    at += data - block;
    if (data != block + want) break;
  }
  return at;
}

}  // namespace

CPTDemux::~CPTDemux() {
  PTStreamDescDelete(m_pRecord);
  delete m_pReader;
}

HRESULT CPTDemux::Init(IAsyncReader* async) {
  HRESULT hr = S_OK;
  delete m_pReader;
  m_pReader = new (std::nothrow) CPTReader(async, &hr);
  if (!m_pReader) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  BYTE* first = nullptr;
  m_pReader->SetPosition(0);
  ULONG got = m_pReader->ReadBlock(&first, kFirstRead);
  if (got == 0) {
    FilterDebugReport(L"CPTDemux::Init unable to read data");
    return E_FAIL;
  }
  // Behind ID3v2 tags (taggers write them in front of any kind, cover art
  // of megabytes among them) the file is judged from its first bytes
  // there, as an untagged file of its kind is: a stream that names itself
  // there gets the block of every other kind, MPEG audio the smaller one.
  LONGLONG dataStart = 0;
  const bool tagged = got >= 10 && memcmp(first, "ID3", 3) == 0;
  if (tagged) {
    dataStart = TaggedDataStart(m_pReader);
    BYTE head[2] = {};
    if (m_pReader->Reader()->SyncRead(dataStart, 2, head) != S_OK) head[0] = 0;
    memcpy(first, head, 2);
    got = 2;
  }
  const bool sync = got >= 2 && first[0] == 0xFF && first[1] >= 0xF0;
  const BOOL hint = sync || tagged;
  const ULONG size = sync ? kMpegAudioBlock : kPrescanBlock;
  delete[] first;
  BYTE* block = nullptr;
  m_pReader->SetPosition(dataStart);
  ULONG length = m_pReader->ReadBlock(&block, size);
  if (length == 0) {
    FilterDebugReport(L"CPTDemux::Init unable to read data");
    return E_FAIL;
  }
  PTStreamDesc* record = nullptr;
  hr = PassThruPrescan(m_pReader, &record, block, length, dataStart, hint);
  delete[] block;
  if (FAILED(hr) || !record) {
    // A kind it does not know is another filter's (a refusal said why).
    if (hr != VFW_E_UNKNOWN_FILE_TYPE)
      FilterDebugReport(L"CPTDemux::Init() Prescan failed to find valid type(%08X)", hr);
    PTStreamDescDelete(record);
    // No data and Flash Video stay E_FAIL; an unknown kind is not accepted.
    return hr == E_FAIL ? E_FAIL : VFW_E_TYPE_NOT_ACCEPTED;
  }
  PTStreamDescDelete(m_pRecord);
  m_pRecord = record;
  const GUID* subtype = record->subtype;
  HRESULT pin;
  if (is_one_of(subtype,
                {&MEDIASUBTYPE_AAC_Audio, &MEDIASUBTYPE_FLAC_Audio, &MEDIASUBTYPE_Speex_Audio, &MEDIASUBTYPE_WAVE,
                 &MEDIASUBTYPE_AIFF, &MEDIASUBTYPE_APE, &MEDIASUBTYPE_DOLBY_AC3, &MEDIASUBTYPE_MPEG2_AUDIO}))
    pin = InitAudioStream();
  else if (is_one_of(subtype, {&MEDIASUBTYPE_MPEGVideoES, &MEDIASUBTYPE_MPEG4_Video, &MEDIASUBTYPE_WVC1,
                               &MEDIASUBTYPE_H264, &MEDIASUBTYPE_JPEG}))
    pin = InitVideoStream();
  else return VFW_E_TYPE_NOT_ACCEPTED;  // a container kind or Ogg Vorbis
  m_startSent = FALSE;
  m_duration = record->durationMs * 10000;
  m_flac.reset();
  m_oggFlac.reset();
  m_frames.reset();
  m_framesAsked = -1;
  const bool adts = IsEqualGUID(*subtype, MEDIASUBTYPE_AAC_Audio);
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_MPEG2_AUDIO) || adts) {
    // From the first frame: MPEG audio in WAV from its "data" chunk.
    m_frames =
        std::make_unique<CAudioFrameIndex>(adts ? CAudioFrameIndex::Kind::kAdts : CAudioFrameIndex::Kind::kMpegAudio,
                                           record->dataOffset, record->fileSize);
    m_frames->Load(m_pReader->Reader());
    // A table's count, or the frames', gives the play time before Run.
    if (m_frames->Duration() > 0) {
      m_duration = m_frames->Duration();
      record->durationMs = m_duration / 10000;
    }
  }
  m_flacAsked = -1;
  BYTE magic[4] = {};
  const bool ogg = m_pReader->Reader()->SyncRead(dataStart, 4, magic) == S_OK && memcmp(magic, "OggS", 4) == 0;
  // Native FLAC from its first frame: behind its metadata, or where a
  // stream that starts at a frame begins (the file's first byte, too).
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_FLAC_Audio) && !ogg && record->blockStart >= 0) {
    m_flac = std::make_unique<CFlacSeeker>();
    if (!m_flac->Load(m_pReader, dataStart, record->blockStart)) m_flac.reset();
    // Streams joined at another rate play longer or shorter than
    // STREAMINFO's samples at its rate.
    else if (m_flac->RunsDuration() > 0) m_duration = m_flac->RunsDuration();
  } else if (IsEqualGUID(*subtype, MEDIASUBTYPE_FLAC_Audio) && ogg && record->format &&
             record->formatLength >= sizeof(WAVEFORMATEX)) {
    m_oggFlac = std::make_unique<COggFlacSeeker>();
    const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(record->format)->nSamplesPerSec;
    // Its pages from its first: an index stream may open before it.
    if (!m_oggFlac->Load(m_pReader, std::max(dataStart, record->blockStart), rate)) m_oggFlac.reset();
  }
  // Without its pin the connection would stand with nothing to deliver.
  return FAILED(pin) ? pin : hr;
}

HRESULT CPTDemux::InitAudioStream() {
  const GUID* subtype = m_pRecord->subtype;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_WAVE) || IsEqualGUID(*subtype, MEDIASUBTYPE_AIFF))
    subtype = &MEDIASUBTYPE_LPCM_Audio;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(static_cast<ULONG>(m_pRecord->sampleSize));
  if (!mt.SetFormat(m_pRecord->format, m_pRecord->formatLength)) return E_OUTOFMEMORY;
  HRESULT hr = AddOutputStream(DEMUX_STREAM_VIDEO, L"Audio", &mt);
  if (SUCCEEDED(hr)) m_audioPins++;
  return hr;
}

HRESULT CPTDemux::InitVideoStream() {
  const GUID* subtype = m_pRecord->subtype;
  const GUID* format = &FORMAT_VideoInfoExt;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_MPEGVideoES)) {
    format = &FORMAT_MPEG2Video;
    DWORD sequenceHeader = 0;
    memcpy(&sequenceHeader, m_pRecord->format + 116, 4);
    subtype = sequenceHeader == 0 && m_pRecord->format[132] == 1 ? &MEDIASUBTYPE_MPEG1Video : &MEDIASUBTYPE_MPEG2_VIDEO;
  }
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(subtype);
  mt.SetFormatType(format);
  mt.SetSampleSize(static_cast<ULONG>(m_pRecord->sampleSize));
  if (!mt.SetFormat(m_pRecord->format, m_pRecord->formatLength)) return E_OUTOFMEMORY;
  HRESULT hr = AddOutputStream(DEMUX_STREAM_VIDEO, L"Video", &mt);
  if (SUCCEEDED(hr)) m_videoPins++;
  return hr;
}

HRESULT CPTDemux::GetOutputBufferInfo(AM_MEDIA_TYPE, LONG* sampleSize, LONG* sampleCount) {
  *sampleSize = m_pRecord ? m_pRecord->sampleSize : 0;
  *sampleCount = m_pRecord ? m_pRecord->sampleCount : 0;
  return DemuxOutputBufferDefaults(sampleSize, sampleCount);
}

HRESULT CPTDemux::Process(IAsyncReader* async) {
  IDemuxOutputStream* stream = Stream();
  // Nothing to deliver to: the pass ends rather than spinning.
  if (!stream || !stream->IsConnected() || !m_pRecord) return PT_PROCESS_END;
  const LONGLONG fileSize = m_pRecord->fileSize;
  if (m_position >= fileSize) return PT_PROCESS_END;
  IMediaSample* sample = nullptr;
  HRESULT hr = stream->GetBuffer(&sample);
  if (FAILED(hr) || !sample) return FAILED(hr) ? hr : S_FALSE;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) {
    FilterDebugReport(L"Process failed to get sample's buffer pointer (%08X)", hr);
    sample->Release();
    return hr;
  }
  BYTE* const base = buffer;
  // FLAC read from a frame after a seek: the stream's header goes first.
  LONG prefix = 0;
  if (m_flacHeaderNext && m_flac) {
    const std::vector<uint8_t>& header = m_flac->StreamHeader();
    prefix = static_cast<LONG>(std::min<size_t>(header.size(), static_cast<size_t>(sample->GetSize()) / 2));
    memcpy(buffer, header.data(), static_cast<size_t>(prefix));
  }
  m_flacHeaderNext = false;
  LONG length = static_cast<LONG>(std::min<LONGLONG>(sample->GetSize() - prefix, fileSize - m_position));
  LONGLONG position = m_position;
  if (IsEqualGUID(*m_pRecord->subtype, MEDIASUBTYPE_WVC1)) {
    hr = ReadVc1Frame(m_pReader, m_pRecord->subtype, &position, &length, &buffer);
  } else {
    hr = async->SyncRead(position, length, buffer + prefix);
    if (hr == S_FALSE) {
      // A short read: only the bytes before the file's real end go out (the
      // rest of the buffer holds whatever it held), and the stream ends there.
      LONGLONG total = 0, available = 0;
      const LONGLONG end = SUCCEEDED(async->Length(&total, &available)) ? std::min(total, fileSize) : position;
      length = static_cast<LONG>(std::clamp<LONGLONG>(end - position, 0, length));
      if (length == 0) {
        sample->Release();
        return PT_PROCESS_END;
      }
    }
  }
  if (FAILED(hr)) {
    FilterDebugReport(L"Process Syncread FAILED(%08X)", hr);
    sample->Release();
    return hr;
  }
  if (IsEqualGUID(*m_pRecord->subtype, MEDIASUBTYPE_MPEG4_Video)) {
    // One VOP: up to the next VOP start code.
    for (LONG i = 4; i + 4 <= length; i++)
      if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1 && buffer[i + 3] == 0xB6) {
        length = i;
        break;
      }
  }
  if (m_frames) m_frames->Read(position, buffer, length);
  // The frame reader may have moved the data's start within the buffer.
  if (buffer != base) memmove(base, buffer, static_cast<size_t>(length));
  sample->SetActualDataLength(prefix + length);
  m_position = position + length;
  if (!m_startSent) {
    REFERENCE_TIME start = 0;
    sample->SetTime(&start, nullptr);
    m_startSent = TRUE;
  }
  sample->SetDiscontinuity(FALSE);
  hr = stream->PutSample(sample);
  if (FAILED(hr)) return hr;
  return m_position < fileSize ? PT_PROCESS_MORE : PT_PROCESS_END;
}

HRESULT CPTDemux::GetCurrentPosition(LONGLONG* position, const GUID* format) {
  IDemuxOutputStream* stream = Stream();
  if (format && IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) && stream && stream->IsConnected()) {
    *position = 0;
    return S_OK;
  }
  return VFW_E_NO_TIME_FORMAT;
}

HRESULT CPTDemux::GetDuration(LONGLONG* duration, const GUID* format) {
  if (!format || !IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME)) return VFW_E_NO_TIME_FORMAT;
  // MPEG audio and ADTS by their frames (or an MPEG audio table's count).
  if (m_frames && m_frames->Duration() > 0) {
    m_duration = *duration = m_frames->Duration();
    return S_OK;
  }
  LONG bitRate = 0;
  if (m_pRecord && SUCCEEDED(Host()->GetMp3Bitrate(&bitRate)) && bitRate > 0 && m_pRecord->fileSize > 0) {
    m_pRecord->durationMs = kit_muldiv(m_pRecord->fileSize - m_pRecord->dataOffset, 8000, bitRate);
    m_duration = m_pRecord->durationMs * 10000;
    *duration = m_duration;
    return S_OK;
  }
  *duration = m_duration;
  if (m_duration < 0) return VFW_E_NO_TIME_FORMAT;
  return m_duration > 0 ? S_OK : VFW_E_NO_TIME_FORMAT;
}

BOOL CPTDemux::IsStreamSeekable() {
  if (!m_pRecord) return FALSE;
  const GUID* subtype = m_pRecord->subtype;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_APE)) {
    FilterDebugReport(L"CPTDemux::IsStreamSeekable() MEDIASUBTYPE_APE no seek");
    return FALSE;
  }
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_WAVE) && m_pRecord->format &&
      reinterpret_cast<const WAVEFORMATEX*>(m_pRecord->format)->wFormatTag == 17) {
    FilterDebugReport(L"CPTDemux::IsStreamSeekable() MEDIASUBTYPE_WAVE no seek when WAVE_FORMAT_IMA_ADPCM");
    return FALSE;
  }
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_Speex_Audio)) return FALSE;
  LONGLONG duration = 0;
  return GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME) == S_OK && duration > 0;
}

LONGLONG CPTDemux::StartByte(LONGLONG start) const {
  LONGLONG dataOffset = m_pRecord->dataOffset, fileSize = m_pRecord->fileSize;
  // At or past the end nothing is left to play: not even the tail bytes
  // the rounding would leave.
  if (m_duration > 0 && start >= m_duration) return std::max<LONGLONG>(fileSize, 0);
  // The play time of WAV runs over its data chunk, and FLAC's over its
  // frames, not over the header and the chunks or metadata before them.
  const LONGLONG origin = std::max(dataOffset, m_pRecord->blockStart);
  LONGLONG position = dataOffset;
  if (m_duration > 0 && start > 0 && fileSize > origin)
    position = origin + kit_muldiv(fileSize - origin, start, m_duration);
  position = std::clamp<LONGLONG>(position, 0, std::max<LONGLONG>(fileSize, 0));
  // VC-1 is cut frame by frame from the first frame's start code: its
  // start is not rounded into the sequence header before it.
  if (IsEqualGUID(*m_pRecord->subtype, MEDIASUBTYPE_WVC1)) return position;
  // APE (never seeked) is read from its header, wherever the tag in front
  // of it ends.
  if (IsEqualGUID(*m_pRecord->subtype, MEDIASUBTYPE_APE)) return position;
  // WAV data is read whole blocks from a block's start: from the middle of
  // an ADPCM block the decoder finds nothing to decode up to the next (in
  // the last block, nothing at all), and a frame of 3 or 6 bytes would
  // swap its channels.
  const LONGLONG blockStart = m_pRecord->blockStart;
  const LONG align = m_pRecord->format && m_pRecord->formatLength >= sizeof(WAVEFORMATEX)
                         ? reinterpret_cast<const WAVEFORMATEX*>(m_pRecord->format)->nBlockAlign
                         : 0;
  if (blockStart > 0 && align > 0 && position > blockStart) return blockStart + (position - blockStart) / align * align;
  // Rounded within the stream: a start rounded back into an ID3v2 tag in
  // front of it hands the decoder a stray byte or three before the stream's
  // own mark (FLAC behind a tag then played nothing).
  return std::max<LONGLONG>(position & ~3LL, dataOffset);
}

LONGLONG CPTDemux::SeekByte(LONGLONG start) {
  LONGLONG duration = 0;
  GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME);  // the play time as announced now
  if (m_frames && start > 0 && !(m_duration > 0 && start >= m_duration)) {
    if (start != m_framesAsked) {
      m_frames->Locate(m_pReader->Reader(), start, &m_framesByte, &m_framesLanded);
      m_framesAsked = start;
    }
    return m_framesByte;
  }
  if ((!m_flac && !m_oggFlac) || start <= 0 || (m_duration > 0 && start >= m_duration)) return StartByte(start);
  if (start != m_flacAsked) {
    LONGLONG landed = 0;
    if (m_flac) {
      m_flac->Seek(start, &m_flacByte, &landed);
    } else {
      uint64_t first = 0;
      m_oggFlac->Find(static_cast<uint64_t>(kit_muldiv(start, m_oggFlac->Rate(), UNITS)), &m_flacByte, &first);
      landed = kit_muldiv(static_cast<LONGLONG>(first), UNITS, m_oggFlac->Rate());
    }
    // Never after the time asked (a damaged first frame's number).
    m_flacLanded = std::min(landed, start);
    m_flacAsked = start;
  }
  return m_flacByte;
}

LONGLONG CPTDemux::ActualStart(LONGLONG start) {
  // At or past the end nothing plays: the position is the file's end.
  LONGLONG duration = 0;
  if (start > 0 && GetDuration(&duration, &TIME_FORMAT_MEDIA_TIME) == S_OK && duration > 0 && start >= duration)
    return duration;
  if (m_frames && start == m_framesAsked) return m_framesLanded;
  return (m_flac || m_oggFlac) && start == m_flacAsked ? m_flacLanded : start;
}

HRESULT CPTDemux::GetSeekInfo(IDemuxReader*, LONGLONG start, LONGLONG, LONGLONG* startByte, LONGLONG* stopByte) {
  *startByte = m_pRecord ? SeekByte(start) : 0;
  *stopByte = m_pRecord ? std::max<LONGLONG>(m_pRecord->fileSize, 0) : 0;
  return S_OK;
}

void CPTDemux::SetPositions(LONGLONG start, LONGLONG) {
  m_seekStart = start;
  if (!m_pRecord) return;
  m_position = SeekByte(start);
  m_startSent = FALSE;
  m_flacHeaderNext = m_flac && !m_flac->StreamHeader().empty() && m_position >= m_flac->FirstOffset();
}
