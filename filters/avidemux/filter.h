// The AVI demultiplexer filter: the splitter skeleton over the AVI parser,
// with one delivery thread per connected output pin instead of the
// skeleton's single streaming thread. Audio chunks are packed several to a
// sample, video chunks go one to a sample. Seeking needs an index; the
// registry value "KeyFrameSeeking" starts every seek at the earliest
// preceding key frame of all streams; ITrackSelect moves the audio pin to
// another audio stream of the file.
#pragma once

#include "filters/avidemux/aviparser.h"
#include "filters/itrackselect.h"
#include "filters/splitterbase/splitter.h"

KIT_GUID(CLSID_AviDemux, 0xd24c840c, 0xc469, 0x4368, 0xa3, 0x63, 0x09, 0x13, 0xb4, 0x4a, 0xef, 0x5c);

class CAviDemuxFilter;
class CAviOutputPin;

// The media type of stream n of the parser (the video subtype from the
// "SubMediaTypes" registry key).
HRESULT AviFormatTagMap(CAviParser* parser, size_t n, CMediaType* mt);

class CAviOutputPin : public CSplitterOutputPin {
 public:
  CAviOutputPin(CAviDemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt,
                int streamIndex, bool audio);
  ~CAviOutputPin() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  CAviDemuxFilter* Avi() const { return m_avi; }
  int StreamIndex() const { return m_streamIndex; }
  bool IsAudio() const { return m_audio; }
  const CMediaType& AviMediaType() const { return m_aviType; }
  // Track selection: the pin now carries another stream.
  void SetStream(int streamIndex, const CMediaType& mt);

  // The delivery thread.
  void StartThread();
  void SignalStop() { SetEvent(m_stopEvent); }
  void WaitThread();
  bool StopRequested() { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }
  void RecommitAllocator();

 private:
  static DWORD ThreadStart(LPVOID pin);

  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  HANDLE m_stopEvent;
  CMediaType m_aviType;
  CAviDemuxFilter* m_avi;
  int m_streamIndex;
  bool m_audio;
};

class CAviDemuxFilter : public CSplitterFilter {
 public:
  CAviDemuxFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CAviDemuxFilter() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  const AMOVIESETUP_FILTER* GetSetupData() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  HRESULT OpenFile(IPin* upstream) override { return CreateOutputPins(upstream); }
  void CloseFile() override;
  void ThreadProc() override {}  // each output pin runs its own thread
  const GUID* InputSubtype() override { return &MEDIASUBTYPE_Avi; }
  HRESULT Restart(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT CreateOutputPins(IPin* upstream);
  HRESULT SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, REFERENCE_TIME* actualStart);
  void StartPinThreads();
  // Ends every delivery thread; `recommit`: the allocators, decommitted to
  // free a thread waiting for a buffer, are committed again after.
  void StopPinThreads(bool recommit);
  REFERENCE_TIME KeyFrameTimeAtOrBefore(CAviOutputPin* pin, REFERENCE_TIME t);
  void AudioThreadProc(CAviOutputPin* pin);
  void VideoThreadProc(CAviOutputPin* pin);

  CAviParser& Parser() { return m_parser; }
  bool KeyFrameSeeking() const { return m_keyFrameSeeking; }
  // Seekable: indexed and of a known duration.
  bool CanSeek() const { return m_parser.Indexed() && m_parser.GetFileDuration() > 0; }
  BOOL IsSeekable() override { return CanSeek(); }
  REFERENCE_TIME ActualStart() override { return m_actualStart; }
  // The largest buffer a sample needs for `stream`'s chunks.
  LONG SuggestedBuffer(const CAviStream& stream) const;

 private:
  struct TrackSelect : CTrackSelectBase<CAviDemuxFilter, E_NOTIMPL> {
    HRESULT SetActiveAudioStreamInProgram(int index) override;
    HRESULT GetActiveAudioStreamInProgram(int* index) override;
    HRESULT GetAudioStreamCountInProgram(int* count) override;
    HRESULT GetAudioStreamDescription(int index, WCHAR* text, int size) override;
    HRESULT GetProgramCount(int* count) override;
    HRESULT SelectProgram(int index) override;
    HRESULT GetCurrentProgram(int* index) override;
    HRESULT GetProgramInfo(int index, int* number, int* pmtPid) override;
    HRESULT GetProgramAudioInfo(int index, int* stream, int* tag, int* rate, int* channels) override;
    HRESULT GetProgramVideoInfo(int index, int* stream, int* width, int* height) override;
  };
  // The n-th stream whose media type is audio (-1 when none), and how many
  // such streams come before stream `before`.
  int AudioStream(int n);
  int AudioStreamsBefore(size_t before);

  TrackSelect m_trackSelect;
  CAviParser m_parser;
  CAviOutputPin* m_audioPin = nullptr;
  bool m_keyFrameSeeking = false;
  REFERENCE_TIME m_actualStart = 0;
};
