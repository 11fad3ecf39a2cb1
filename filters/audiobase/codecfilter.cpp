/*
 * Carries compressed audio from an input sample through a codec library's table of entry points to
 * output samples for the next filter. Process hands the sample to ConsumeInput, then DeliverOutput
 * pulls decoded buffers until the library asks for more input. Format negotiation goes to the
 * library too: SetInput passes it the input format, and GetOutput supplies the format offered
 * downstream. These paths share the library instance opened in the constructor, and m_policy
 * decides how failures, missing buffers and format changes are answered. Flushing and end of
 * stream are forwarded to the same instance, the latter draining what it still holds.
 */
#include "filters/audiobase/codecfilter.h"

#include <cstring>

#include "filters/audiobase/pins.h"
#include "filters/debugreport.h"

// The entry set and the subtype are kept as pointers, so both must outlive the filter: the
// destructor still calls through the entry set.
template <class Desc>
CCodecAudioDecoderFilter<Desc>::CCodecAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT* phr,
                                                         const CodecEntrySet<Desc>* codec, const GUID* inputSubtype,
                                                         BOOL useOutputQueue, int outputQueueLength)
    : CBaseAudioDecoderFilter(name, clsid, phr, useOutputQueue, outputQueueLength),
      m_codec(codec),
      m_inputSubtype(inputSubtype) {
  m_iInputBufferSize = 2048;
  m_iInputBufferCount = 1;
  // 65536 bytes hold 16384 sample frames of 16-bit stereo (4 bytes each). With five buffers,
  // DecideOutputBufferSize asks for 327680 bytes in all.
  m_iOutputBufferSize = 65536;
  m_iOutputBufferCount = 5;
  // A library that failed to open reports it at connection and on every
  // frame: the answer is not looked at here.
  m_codec->DecoderInit(&m_instance, m_codec->initArgument);
}

template <class Desc>
CCodecAudioDecoderFilter<Desc>::~CCodecAudioDecoderFilter() {
  m_codec->DecoderClose(&m_instance);
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::DescribeInput(IMediaSample* sample, Desc* desc, LPCWSTR prefix) {
  // The flags are only ORed in below, so they must start at zero; a sample without a time leaves
  // both the time field and its flag clear.
  std::memset(desc, 0, sizeof *desc);
  HRESULT hr = sample->GetPointer(&desc->data);
  if (FAILED(hr)) {
    FilterDebugReport(L"%s failed to get pInSample pointer (%08X)", prefix, hr);
    return hr;
  }
  desc->size = static_cast<uint32_t>(sample->GetSize());
  desc->length = static_cast<uint32_t>(sample->GetActualDataLength());
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    // Reference time counts 100 ns units and the library gets whole milliseconds: a start of
    // 10123456 becomes 1012, and StampOutput would turn 1012 back into 10120000. The stop time is
    // not passed on.
    desc->time = start / 10000;
    desc->flags |= CODEC_BUF_TIME_VALID;
  }
  // S_FALSE is the "no" answer here and also a success code, so the result is compared with S_OK
  // rather than tested with SUCCEEDED.
  if (sample->IsDiscontinuity() == S_OK) desc->flags |= CODEC_BUF_DISCONTINUITY;
  if (sample->IsSyncPoint() == S_OK) desc->flags |= CODEC_BUF_SYNC_POINT;
  return S_OK;
}

template <class Desc>
void CCodecAudioDecoderFilter<Desc>::StampOutput(IMediaSample* sample, const Desc& desc) {
  // A buffer ends on a whole sample frame of the format it goes out in; one
  // that does not is a fault of the library, named here (the renderer
  // carries the part frame to the next buffer).
  const CMediaType& type = m_pOutput->CurrentMediaType();
  if (type.Format() && type.FormatLength() >= sizeof(WAVEFORMATEX)) {
    const WORD align = reinterpret_cast<const WAVEFORMATEX*>(type.Format())->nBlockAlign;
    // With 16-bit stereo the alignment is 4, so 4098 bytes leave a remainder of 2 and are
    // reported. The buffer still goes out at its full length.
    if (align > 1 && desc.length % align)
      FilterDebugReport(L"%s gave %u bytes, not whole sample frames of %u", m_codec->produceName,
                        static_cast<unsigned>(desc.length), static_cast<unsigned>(align));
  }
  sample->SetActualDataLength(static_cast<LONG>(desc.length));
  if (desc.flags & CODEC_BUF_TIME_VALID) {
    // The stop is one unit after the start, not the end of the buffer.
    REFERENCE_TIME start = desc.time * 10000, stop = start + 1;
    sample->SetTime(&start, &stop);
    // Reached only for a buffer with a valid time; the sync flag of an untimed buffer is not
    // passed on.
    if (desc.flags & CODEC_BUF_SYNC_POINT) sample->SetSyncPoint(TRUE);
  }
}

// The library's own code appears only in the debug report; callers see E_FAIL whatever the code
// was. Process then returns without pulling output.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::ConsumeInput(IMediaSample* sample) {
  Desc in;
  HRESULT hr = DescribeInput(sample, &in, m_policy.input);
  if (FAILED(hr)) return hr;
  const int r = m_codec->ConsumeInputBuffer(m_instance, &in);
  if (r != 0) {
    if (m_policy.reportRefusal)
      FilterDebugReport(L"%s %s failed (%08X)", m_policy.input, m_codec->consumeName, static_cast<unsigned>(r));
    return E_FAIL;
  }
  return S_OK;
}

// One delivery buffer is taken per turn, and the library decodes straight into it. On the paths
// that do not deliver, the sample is released here; PutSample is the last use of one that is
// delivered, so nothing may touch it afterwards.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::DeliverOutput() {
  const AudioProcessPolicy& policy = m_policy;
  // Holds the answer of the latest delivery. Without stopOnRefusal the loop carries on after a
  // refusal, and a later successful delivery replaces that answer.
  HRESULT answer = S_OK;
  for (;;) {
    Desc out;
    std::memset(&out, 0, sizeof out);
    // A flush has begun: the library drops what it holds when the flush
    // ends, and one that answers with nothing until then would keep this
    // thread here while the flush waits for it.
    if (m_pInput && m_pInput->IsFlushing()) return S_FALSE;
    if (!m_pOutput->IsConnected()) return policy.keepWithoutBuffer ? S_OK : S_FALSE;
    IMediaSample* outSample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&outSample, nullptr, nullptr, 0);
    if (FAILED(hr) || !outSample) {
      // No buffer (decommitted: the filters downstream are stopping): the
      // stream is cut short; what the library holds stays for the next call.
      NoteStopping();
      if (policy.keepWithoutBuffer) return S_OK;
      return FAILED(hr) ? hr : E_FAIL;
    }
    hr = outSample->GetPointer(&out.data);
    if (FAILED(hr)) {
      if (policy.output) FilterDebugReport(L"%s failed to get pOutSample pointer (%08X)", policy.output, hr);
      outSample->Release();
      return hr;
    }
    out.size = static_cast<uint32_t>(outSample->GetSize());
    const int r = m_codec->ProduceOutputBuffer(m_instance, &out);
    // Must come before the general failure test, which would turn this code into E_FAIL. A refused
    // stream is reported once through ReportStreamRefused and the call itself succeeds.
    if (r == CODEC_STREAM_REFUSED) {
      outSample->Release();
      ReportStreamRefused();
      return S_OK;
    }
    // CODEC_NEED_MORE_INPUT is not a failure and may come with data, so the buffer is delivered
    // first and the loop ends only at the bottom.
    if (r != 0 && r != CODEC_NEED_MORE_INPUT) {
      outSample->Release();
      if (policy.output)
        FilterDebugReport(L"%s %s failed 0x%08X", policy.output, m_codec->produceName, static_cast<unsigned>(r));
      return E_FAIL;
    }
    if (out.length > 0) {
      // Must precede StampOutput, which takes the block alignment from the output pin's current
      // type; the other way round, the first buffer after a change would be measured against the
      // old format.
      if (policy.followsFormat) AnnounceOutputFormat(outSample);
      StampOutput(outSample, out);
      if (policy.outputDecoded || (out.flags & CODEC_BUF_DECODED)) NoteDecoded();
      answer = m_pOutput->PutSample(outSample);
      if (policy.stopOnRefusal && answer != S_OK) return answer;
    } else {
      const ULONG left = outSample->Release();
      if (policy.checkRelease && left != 0) {
        FilterDebugReport(L"Process (Output) Release failed %x", static_cast<unsigned>(left));
        return static_cast<HRESULT>(left);
      }
    }
    if (r == CODEC_NEED_MORE_INPUT) return answer;
  }
}

// Compares the library's present output format with the output pin's and attaches a new type to
// the sample only when channels, rate or bit depth differ. If either format cannot be read, the
// sample goes out without a type change.
template <class Desc>
void CCodecAudioDecoderFilter<Desc>::AnnounceOutputFormat(IMediaSample* sample) {
  WAVEFORMATEX now{};
  if (m_codec->GetOutput(m_instance, &now, sizeof now) != 0) return;
  const CMediaType& current = m_pOutput->CurrentMediaType();
  if (!current.Format() || current.FormatLength() < sizeof(WAVEFORMATEX)) return;
  const auto* was = reinterpret_cast<const WAVEFORMATEX*>(current.Format());
  if (now.nChannels == was->nChannels && now.nSamplesPerSec == was->nSamplesPerSec &&
      now.wBitsPerSample == was->wBitsPerSample)
    return;
  // Starting from a copy keeps the major type, subtype and any bytes beyond the WAVEFORMATEX; only
  // the leading structure is replaced.
  CMediaType changed(current);
  std::memcpy(changed.Format(), &now, sizeof now);
  // The renderer follows the sample's type; the pin's keeps the next
  // comparison (and a later run) in step with it.
  if (SUCCEEDED(sample->SetMediaType(&changed))) m_pOutput->SetMediaType(&changed);
}

// Puts a format that arrives in mid-stream through the same check and set steps as the filter's
// own input methods. It works on a copy because InputSetMediaType may rewrite the block, as the
// AAC filter does with rate and channels. The input pin takes the new type only after both steps
// succeed.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::InputFormatChanged(const AM_MEDIA_TYPE* type) {
  if (!m_policy.followsFormat) return S_OK;
  CMediaType mt(*type);
  if (InputCheckMediaType(&mt) != S_OK || FAILED(InputSetMediaType(&mt))) {
    const bool wave =
        IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) && mt.Format() && mt.FormatLength() >= sizeof(WAVEFORMATEX);
    // Reads the copy after the attempt, so the numbers reported may already be the adjusted ones.
    return RefuseFormatChange(wave ? reinterpret_cast<const WAVEFORMATEX*>(mt.Format()) : nullptr);
  }
  m_pInput->SetMediaType(&mt);
  return S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::RefuseFormatChange(const WAVEFORMATEX* format) {
  if (format)
    FilterRefusal(L"the stream changed its format to one this filter does not take (%u channels at %lu Hz)",
                  static_cast<unsigned>(format->nChannels), static_cast<unsigned long>(format->nSamplesPerSec));
  else FilterRefusal(L"the stream changed its format to one this filter does not take");
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// A null sample means there is no new input and only output is pulled; OnEndOfStream uses this to
// drain the library.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::Process(IMediaSample* sample) {
  if (sample) {
    HRESULT hr = ConsumeInput(sample);
    if (FAILED(hr)) return hr;
  }
  return DeliverOutput();
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OnFlushStart() {
  return m_codec->BeginFlush(m_instance) ? E_FAIL : S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OnFlushEnd() {
  return m_codec->EndFlush(m_instance) ? E_FAIL : S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OnEndOfStream() {
  if (m_codec->EndOfStream(m_instance) != 0) return S_OK;  // nothing to drain
  return Process(nullptr);
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::InputCheckMediaType(const CMediaType* mt) {
  if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) && IsEqualGUID(mt->subtype, *m_inputSubtype)) return S_OK;
  return E_INVALIDARG;
}

// The format block may have been adjusted by a derived filter, while received is the header as it
// arrived. In the base path below both point to the same block.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::SetInput(const BYTE* format, int length, const WAVEFORMATEX* received) {
  const int r = m_codec->SetInput(m_instance, format, length, received);
  if (r != 0) {
    FilterDebugReport(m_codec->setInputFailed, static_cast<unsigned>(r));
    return E_FAIL;
  }
  return S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::InputSetMediaType(CMediaType* mt) {
  if (!IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX)) {
    FilterDebugReport(m_codec->setInputFailed, static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
  // The extra bytes that the header announces, as far as the block holds them.
  ULONG length = sizeof(WAVEFORMATEX) + wfx->cbSize;
  // WAVEFORMATEX takes 18 bytes: a block of 20 bytes whose cbSize says 10 gives 28, cut to 20 so
  // that the library is not told of bytes beyond the block.
  if (length > mt->FormatLength()) length = mt->FormatLength();
  return SetInput(mt->Format(), static_cast<int>(length), wfx);
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OutputCheckMediaType(const CMediaType* mt) {
  if (IsEqualGUID(mt->majortype, MEDIATYPE_Audio) &&
      (IsEqualGUID(mt->subtype, MEDIASUBTYPE_DecodedPCM) || IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM)))
    return S_OK;
  return E_INVALIDARG;
}

// Offers one library format under two subtypes, DecodedPCM first and plain PCM second.
// VFW_S_NO_MORE_ITEMS is a success code, so callers must compare for it to end their enumeration.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OutputGetMediaType(int position, CMediaType* mt) {
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  if (position < 0) return E_INVALIDARG;
  if (!mt) return E_FAIL;
  BYTE* block = mt->AllocFormatBuffer(sizeof(WAVEFORMATEX));
  if (!block) {
    FilterDebugReport(L"AllocFormatBuffer FAILED");
    return E_FAIL;
  }
  const int r = m_codec->GetOutput(m_instance, reinterpret_cast<WAVEFORMATEX*>(block), sizeof(WAVEFORMATEX));
  if (r != 0) {
    FilterDebugReport(m_codec->getOutputFailed, static_cast<unsigned>(r));
    return E_FAIL;
  }
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(position == 0 ? &MEDIASUBTYPE_DecodedPCM : &MEDIASUBTYPE_PCM);
  mt->SetVariableSize();
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  return S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::OutputSetMediaType(const CMediaType*) {
  return S_OK;
}

// Whatever the caller put in the properties is overwritten: the request is one buffer of 2048
// bytes unless a derived class changes those members.
template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = m_iInputBufferCount;
  props->cbBuffer = m_iInputBufferSize;
  props->cbAlign = 4;
  props->cbPrefix = 0;
  return S_OK;
}

template <class Desc>
HRESULT CCodecAudioDecoderFilter<Desc>::DecideOutputBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  props->cBuffers = m_iOutputBufferCount;
  props->cbBuffer = m_iOutputBufferSize;
  props->cbAlign = 4;
  props->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(props, &actual);
}

// The member definitions live in this source file, so other sources can link only against the
// descriptor types instantiated here; a new descriptor needs its own line.
template class CCodecAudioDecoderFilter<CodecBufferDesc>;
template class CCodecAudioDecoderFilter<CodecBufferDesc2>;
