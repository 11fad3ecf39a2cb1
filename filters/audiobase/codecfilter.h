// The standard hook bodies of an audio decoder filter over its codec
// library's entry set, and the first form of the processing loop (Process
// consumes, then produces until the library needs more input). The split
// form (ProcessInput, then ProcessOutput) is CSplitAudioDecoderFilter in
// split.h. A concrete filter derives, names its input subtype and entry set,
// and overrides a hook where its own processing differs. The template owns
// the library's record: it opens it when the filter is made and closes it
// when the filter goes.
#pragma once

#include "acodec/codec.h"
#include "filters/audiobase/filter.h"

// Where the processing loops of the kit's audio decoders differ: the
// prefixes of their debug reports and how the output loop answers.
struct AudioProcessPolicy {
  LPCWSTR input;       // prefix of the input side's reports ("Process (Input)")
  bool reportRefusal;  // a refused input is reported, not only answered
  LPCWSTR output;      // prefix of the output loop's reports; nullptr: none
  // Unconnected output or no delivery buffer answers S_OK and the library
  // keeps its output; otherwise S_FALSE, or the buffer's error.
  bool keepWithoutBuffer;
  // A delivery answering other than S_OK ends the loop with that answer;
  // otherwise the loop goes on and answers the last delivery's.
  bool stopOnRefusal;
  // An unused buffer whose Release leaves references ends the loop with
  // that count.
  bool checkRelease;
  // The stream may change its rate or channels (MP3 files joined by cat):
  // the library's output format is read after each buffer, and a change goes
  // downstream on the first sample in the new format; a sample that brings
  // a new format in is handed to InputSetMediaType.
  bool followsFormat = false;
  // Every buffer the library puts out holds decoded sound (it pads nothing
  // with silence of its own), as CODEC_BUF_DECODED on each would say.
  bool outputDecoded = false;
};

// The first processing form: Process consumes, then produces.
inline constexpr AudioProcessPolicy kFirstFormPolicy = {
    .input = L"Process (Input)",
    .reportRefusal = false,
    .output = nullptr,
    .keepWithoutBuffer = true,
    .stopOnRefusal = true,
    .checkRelease = true,
};

template <class Desc>
class CCodecAudioDecoderFilter : public CBaseAudioDecoderFilter {
 public:
  // Every filter of the kit delivers without an output queue; the template
  // offers one (a queue of `outputQueueLength` samples on its own thread).
  // The buffer requirements are the kit's audio decoders': one 2048-byte
  // input buffer, five 64 KB output buffers (a filter that differs sets its
  // own in its constructor).
  CCodecAudioDecoderFilter(LPCWSTR name, REFCLSID clsid, HRESULT* phr, const CodecEntrySet<Desc>* codec,
                           const GUID* inputSubtype, BOOL useOutputQueue = FALSE, int outputQueueLength = 5);
  ~CCodecAudioDecoderFilter() override;

  HRESULT Process(IMediaSample* sample) override;
  HRESULT OnFlushStart() override;
  HRESULT OnFlushEnd() override;
  HRESULT OnEndOfStream() override;
  HRESULT InputCheckMediaType(const CMediaType* mt) override;
  HRESULT InputSetMediaType(CMediaType* mt) override;
  HRESULT OutputCheckMediaType(const CMediaType* mt) override;
  HRESULT OutputGetMediaType(int position, CMediaType* mt) override;
  HRESULT OutputSetMediaType(const CMediaType* mt) override;
  HRESULT GetInputAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT DecideOutputBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT InputFormatChanged(const AM_MEDIA_TYPE* mt) override;

 protected:
  // Hands the library a format block and the header as received.
  HRESULT SetInput(const BYTE* format, int length, const WAVEFORMATEX* received);
  // Fills `desc` from an input sample (times in ms, flags); the GetPointer
  // failure is reported under `prefix` and returned.
  HRESULT DescribeInput(IMediaSample* sample, Desc* desc, LPCWSTR prefix);
  // One input sample into the library: S_OK, E_FAIL when it refuses it, or
  // the GetPointer failure.
  HRESULT ConsumeInput(IMediaSample* sample);
  // Output buffers from the library until it needs more input, answered as
  // m_policy says.
  HRESULT DeliverOutput();
  // The output sample gets the descriptor's length, times and sync point
  // (never the discontinuity mark).
  virtual void StampOutput(IMediaSample* sample, const Desc& desc);
  // With followsFormat: the library's output format, when it differs from
  // the output pin's, becomes the pin's and goes on the sample.
  void AnnounceOutputFormat(IMediaSample* sample);
  // A format change this filter does not take: the refusal (with the
  // format, when known) and VFW_E_TYPE_NOT_ACCEPTED, which ends this stream
  // alone (CAudioDecoderInputPin::Receive).
  HRESULT RefuseFormatChange(const WAVEFORMATEX* format);

  const CodecEntrySet<Desc>* m_codec;
  CodecInstance* m_instance = nullptr;  // the library's record of this filter's stream
  const GUID* m_inputSubtype;
  AudioProcessPolicy m_policy = kFirstFormPolicy;
};

extern template class CCodecAudioDecoderFilter<CodecBufferDesc>;
extern template class CCodecAudioDecoderFilter<CodecBufferDesc2>;
