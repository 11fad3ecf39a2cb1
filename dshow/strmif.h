// Filter-graph interfaces, records, GUIDs, events and error codes, with the
// platform's slot orders and values.
#pragma once

#include "platform/com/com.h"

// Gives filters, the graph and applications the shared binary vocabulary for streaming media:
// records, interfaces, GUIDs, result codes and event codes. Pins agree on an AM_MEDIA_TYPE when
// they connect and settle on an IMemAllocator; samples from it then travel downstream through
// IMemInputPin::Receive, while end of stream, flushes and new segments go through IPin. Quality
// messages travel back through IQualityControl, and filters report to the graph through
// IMediaEventSink, which an application reads with IMediaEvent. State changes and the clock reach
// filters through IMediaFilter. The interfaces are purely abstract, so declaration order fixes the
// vtable slots and field order fixes the record layouts; neither can change on one side alone.
typedef LONGLONG REFERENCE_TIME;
// Seconds as a double, unlike the integer REFERENCE_TIME: 1.5 here equals 15000000 there.
typedef double REFTIME;
typedef ULONG_PTR DWORD_PTR;
// Both this and HSEMAPHORE are plain HANDLE aliases, so the compiler does not notice when one is
// passed for the other.
typedef HANDLE HEVENT;
typedef HANDLE HSEMAPHORE;
// An integer as wide as a pointer, so a handle can pass through an automation interface and be
// cast back without loss.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
// Carries the FILTER_STATE numbers 0 to 2 as a LONG, the form IMediaControl::GetState writes.
typedef LONG OAFilterState;

// REFERENCE_TIME ticks in one second, each 100 ns. The LL suffix makes products 64-bit: 300 *
// UNITS is 3000000000, which no longer fits a signed 32-bit value.
#define UNITS 10000000LL
// Ticks in one millisecond: a 40 ms frame lasts 40 * MILLISECONDS = 400000.
#define MILLISECONDS 10000LL
// Counts WCHARs including the terminating zero, which leaves 127 for the name itself. The pin
// limit works the same way.
#define MAX_FILTER_NAME 128
#define MAX_PIN_NAME 128

#ifndef KIT_RECT_DEFINED
#define KIT_RECT_DEFINED
// The guard macro lets another header that defines the same RECT come first without a redefinition
// error. By the platform's convention right and bottom lie just outside the area, so the width is
// right - left.
typedef struct tagRECT {
  LONG left, top, right, bottom;
} RECT, *LPRECT;
#endif

// ---- Records
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  // TRUE says that samples share one size, and lSampleSize then holds it; with FALSE that field
  // carries no usable size.
  BOOL bFixedSizeSamples;
  // TRUE when a sample may depend on earlier ones, as with predicted pictures, so decoding cannot
  // start at an arbitrary sample.
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  // Says which structure pbFormat points to. Check this GUID and that cbFormat is large enough
  // before casting the block.
  GUID formattype;
  // A reference owned by the record when not null: freeing the record has to release it, and
  // copying the record has to add one.
  IUnknown* pUnk;
  ULONG cbFormat;
  // Allocated with CoTaskMemAlloc and owned by the record. Plain assignment copies just the
  // pointer, so two records would then free the same block; a real copy duplicates cbFormat bytes.
  BYTE* pbFormat;
};

// Used both as a request and as an answer: an allocator may settle on other values than those
// asked for, so callers must read back what they got.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of the pointer a sample hands out, so a filter can put a header before
  // the data without copying it.
  LONG cbPrefix;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The numbers also travel as OAFilterState. Paused lies between the other two: a graph passes
// through it on the way from stopped to running and back.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Forward declarations suffice because the two records below hold just pointers to these types.
struct IBaseFilter;
struct IFilterGraph;
struct PIN_INFO {
  // QueryPinInfo hands this out with a reference added, so a caller who wanted only the name still
  // has to release it when it is not null.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  // Null while the filter is in no graph; otherwise it carries a reference the caller releases.
  IFilterGraph* pGraph;
};

// Flood means the renderer cannot keep up and wants less data; Famine means it could take more.
enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  // A rate in thousandths of the present one: 500 asks upstream for half as much data, 2000 for
  // twice as much.
  LONG Proportion;  // 1000 = keeping up
  // Positive when the sample came after its due time, negative when it was early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// IMediaSample2 properties and flags.
struct AM_SAMPLE2_PROPERTIES {
  // Size in bytes of the part of the record in use, so a caller can exchange just the leading
  // fields.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  // Combines AM_SAMPLE_ bits, and those decide which of the later fields mean anything.
  DWORD dwSampleFlags;
  // Bytes of valid data in the buffer, which cannot exceed its capacity in cbBuffer.
  LONG lActual;
  // Meaningful only with AM_SAMPLE_TIMEVALID set; tStop needs AM_SAMPLE_STOPVALID as well. A
  // sample with both times has 0x10 | 0x100 = 0x110 among its flags.
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  // Separates ordinary media data, AM_STREAM_MEDIA, from other streams on the same connection.
  DWORD dwStreamId;
  // Applies when AM_SAMPLE_TYPECHANGED is set: the sample is the first in a new format, so the
  // receiver must switch before reading its data.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
#define AM_SAMPLE_SPLICEPOINT 0x1u
#define AM_SAMPLE_PREROLL 0x2u
// Marks a break in the data before this sample, which tells a decoder not to rely on what it kept
// from earlier ones.
#define AM_SAMPLE_DATADISCONTINUITY 0x4u
#define AM_SAMPLE_TYPECHANGED 0x8u
#define AM_SAMPLE_TIMEVALID 0x10u
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40u
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80u
#define AM_SAMPLE_STOPVALID 0x100u
#define AM_SAMPLE_ENDOFSTREAM 0x200u
#define AM_STREAM_MEDIA 0u
#define AM_STREAM_CONTROL 0x80000000u

// GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1u
#define AM_GBF_NOTASYNCPOINT 2u
// With this bit GetBuffer fails at once when no buffer is free, instead of blocking until a sample
// is released.
#define AM_GBF_NOWAIT 4u

// IMediaSeeking.
enum AM_SEEKING_SEEKING_FLAGS {
  // The low two bits hold a number rather than separate flags: 3 is incremental, not absolute plus
  // relative. Apply PositioningBitsMask and compare the result; testing bit 0x1 alone would take
  // 0x3 for absolute.
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  // From here on the values are independent bits to OR onto a positioning number: an absolute seek
  // that returns the resulting time is 0x1 | 0x8 = 0x9.
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20
};
enum AM_SEEKING_SEEKING_CAPABILITIES {
  // Separate bits, which a caller ORs into a mask for CheckCapabilities: absolute seeking plus
  // duration is 0x1 | 0x20 = 0x21.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100
};

// IAMStreamSelect::Info flags and Enable flags.
#define AMSTREAMSELECTINFO_ENABLED 0x1u
#define AMSTREAMSELECTINFO_EXCLUSIVE 0x2u
// Turns on this stream and turns off the rest of its group, while ENABLEALL turns on the whole
// group; flags of 0 turn the group off.
#define AMSTREAMSELECTENABLE_ENABLE 0x1u
#define AMSTREAMSELECTENABLE_ENABLEALL 0x2u

// IAMExtendedSeeking capabilities.
#define AM_EXSEEK_CANSEEK 1
#define AM_EXSEEK_CANSCAN 2
#define AM_EXSEEK_MARKERSEEK 4
#define AM_EXSEEK_SCANWITHOUTCLOCK 8
#define AM_EXSEEK_NOSTANDARDREPAINT 16
#define AM_EXSEEK_BUFFERING 32
#define AM_EXSEEK_SENDS_VIDEOFRAMEREADY 64

// Filter merits.
#define MERIT_PREFERRED 0x800000u
// The graph builder tries filters of higher merit first, so these values are an order of
// preference and a filter may register one in between.
#define MERIT_NORMAL 0x600000u
#define MERIT_UNLIKELY 0x400000u
// Automatic graph building considers merits above this value only. Both compressor merits below
// are smaller, so compressors have to be added by name.
#define MERIT_DO_NOT_USE 0x200000u
#define MERIT_SW_COMPRESSOR 0x100000u
#define MERIT_HW_COMPRESSOR 0x100050u

// ---- Audio and video format blocks (byte layouts of the platform)
#pragma pack(push, 1)
struct WAVEFORMATEX {
  // Packing to one byte makes the record 18 bytes: 2 + 2 + 4 + 4 + 2 + 2 + 2. With natural
  // alignment it would be padded to 20, and extra format bytes that follow it would be looked for
  // in the wrong place.
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  // For PCM this is nSamplesPerSec * nBlockAlign: 44100 * 4 = 176400 for 16-bit stereo.
  DWORD nAvgBytesPerSec;
  // Bytes in one sample frame over all channels, for PCM nChannels * wBitsPerSample / 8: 2 * 16 /
  // 8 = 4. PCM data should be cut at multiples of it, or channels get swapped or split.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Number of extra format bytes that follow this record, so the whole format block has at least
  // 18 + cbSize bytes.
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
// Equals the first field of MEDIASUBTYPE_PCM, since audio subtypes are built from the format tag.
#define WAVE_FORMAT_PCM 1

#ifndef KIT_BITMAPINFOHEADER_DEFINED
#define KIT_BITMAPINFOHEADER_DEFINED
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For RGB pictures a positive height means the bottom row comes first and a negative one the top
  // row first, so take the absolute value before computing sizes.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // RGB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
  // The field may be 0 for uncompressed RGB.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#endif
// The fields align without padding, 12 + 4 + 24 = 40 bytes. The check stands outside the guard, so
// it also covers a definition that came from another header.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Ticks per frame, so 25 frames per second is 400000. Two RECTs and two DWORDs put this field at
  // offset 40, a multiple of 8, so no padding comes before it.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// 40 bytes up to the frame time, 8 for it and 40 for the bitmap header make 88; a changed field
// width stops the build here.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// ---- Interfaces
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMemAllocator;
struct IMediaSample;

struct IEnumPins : IUnknown {
  // Yields S_FALSE when fewer than count were left, with the number delivered in fetched. Each
  // returned pin holds a reference the caller releases.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** out) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Each returned record is a separate allocation: the caller frees its format block and pUnk as
  // well as the record itself.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin, which proposes types to the other pin through ReceiveConnection. A
  // null or partly specified mt leaves the rest of the choice to the pins.
  virtual HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks this side only. The peer keeps its own reference, so a full disconnect calls this on
  // both pins.
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  // The caller frees the string with CoTaskMemFree; passed to IBaseFilter::FindPin it finds the
  // pin again.
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  // Refusal is S_FALSE, a success code, so test for S_OK rather than with SUCCEEDED.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** e) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Belongs in sequence with the samples, after the last Receive; sent earlier, it would cut off
  // data still on its way.
  virtual HRESULT EndOfStream() = 0;
  // Makes the pin reject data and frees a blocked streaming thread. It comes from another thread
  // than the samples do, since that thread may be the one waiting. EndFlush has to follow before
  // data is accepted again.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Sample times after this call count from start, so a seek announces its new segment before the
  // first sample.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IReferenceClock : IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // Signals the event once, when the clock reaches baseTime + streamTime: 50 s and 2 s fire at 52
  // s. The cookie lets Unadvise withdraw a request that is still waiting.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) = 0;
  // Uses a semaphore rather than an event because ticks that pass while nobody waits are then
  // counted instead of merged.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // start is the clock time at which stream time is zero. With start at 50.2 s, a sample stamped 1
  // s is due at 51.2 s on the clock.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // VFW_S_STATE_INTERMEDIATE means the change had not finished within the timeout, and
  // VFW_S_CANT_CUE that the filter is paused without data to show. Both are success codes.
  virtual HRESULT GetState(DWORD timeout, FILTER_STATE* state) = 0;
  // A null clock is valid and means no pacing: renderers then take samples as fast as they arrive.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** e) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // A null graph tells the filter that it is leaving. The filter keeps the graph pointer without a
  // reference, because the graph already holds the filter and a cycle would keep both alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** out) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** e) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Joins exactly these two pins or fails, whereas IGraphBuilder::Connect may put other filters in
  // between.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Adds filters downstream until the stream ends in a renderer. VFW_S_PARTIAL_RENDER is a success
  // code, so callers who need all streams have to look for it.
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  // Meant for a second thread while a build is running. The builder notices through
  // ShouldOperationContinue, which then answers S_FALSE.
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // Returns the capacity in bytes directly, not an HRESULT; GetActualDataLength below returns the
  // valid part the same way.
  virtual LONG GetSize() = 0;
  // Fails with VFW_E_SAMPLE_TIME_NOT_SET when there is no time and gives VFW_S_NO_STOP_TIME when
  // just the start is known, so success alone does not vouch for end.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // S_OK is yes and S_FALSE no, as with IsPreroll and IsDiscontinuity; SUCCEEDED is true for both.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null record means the format has not changed. Otherwise the caller receives a
  // copy to free.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  // Position in the source, such as a frame number, as opposed to the presentation time that
  // GetTime reports.
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IMediaSample2 : IMediaSample {
  // Reads several AM_SAMPLE2_PROPERTIES fields in one call; size may cover just the leading part
  // of the record.
  virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;
};

// Calls have an order: SetProperties while decommitted, then Commit, then GetBuffer, and Decommit
// at the end. A sample goes back to the pool when its last reference is released.
struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Wakes threads blocked in GetBuffer, which then fails. The memory itself can go only after the
  // outstanding samples have come back.
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  // Called by a sample whose reference count reaches zero. Users of a sample release it instead;
  // calling this directly could recycle a buffer still in use.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // Tells the input pin which allocator was chosen. With readOnly set the pin must not write into
  // the samples, because others may be reading the same buffer.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // S_FALSE means that no more data is wanted, for instance during a flush, so the sender has to
  // stop on anything but S_OK.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_OK means that Receive may block and S_FALSE that it does not, which helps an output decide
  // whether it needs a thread of its own.
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IAsyncReader : IUnknown {
  virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
  // Queues a read and returns before it completes; WaitForNext later hands back the sample with
  // the same user value, which matches answers to requests.
  virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  // available may be smaller than total while a file is still arriving, so a reader should not
  // expect everything up to total at once.
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};

struct IFileSourceFilter : IUnknown {
  virtual HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT GetCapabilities(DWORD* caps) = 0;
  virtual HRESULT CheckCapabilities(DWORD* caps) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  // A null format pointer stands for the current time format, so one side of the conversion can be
  // left out.
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  // Each position has its own flags: AM_SEEKING_NoPositioning for stop leaves the stop as it was.
  // The pointers are written too when AM_SEEKING_ReturnTime is set.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

// The IMediaSeeking operations as overrides, for the classes that implement
// the interface (one list, so the implementations cannot drift apart).
#define KIT_IMEDIASEEKING_OVERRIDES                                                                                \
  HRESULT GetCapabilities(DWORD* caps) override;                                                                   \
  HRESULT CheckCapabilities(DWORD* caps) override;                                                                 \
  HRESULT IsFormatSupported(const GUID* format) override;                                                          \
  HRESULT QueryPreferredFormat(GUID* format) override;                                                             \
  HRESULT GetTimeFormat(GUID* format) override;                                                                    \
  HRESULT IsUsingTimeFormat(const GUID* format) override;                                                          \
  HRESULT SetTimeFormat(const GUID* format) override;                                                              \
  HRESULT GetDuration(LONGLONG* duration) override;                                                                \
  HRESULT GetStopPosition(LONGLONG* stop) override;                                                                \
  HRESULT GetCurrentPosition(LONGLONG* current) override;                                                          \
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) \
      override;                                                                                                    \
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;           \
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;                                                \
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;                                             \
  HRESULT SetRate(double rate) override;                                                                           \
  HRESULT GetRate(double* rate) override;                                                                          \
  HRESULT GetPreroll(LONGLONG* preroll) override

struct IMediaPosition : IDispatch {
  virtual HRESULT get_Duration(REFTIME* length) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT get_StopTime(REFTIME* time) = 0;
  virtual HRESULT put_StopTime(REFTIME time) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
  virtual HRESULT CanSeekForward(LONG* can) = 0;
  virtual HRESULT CanSeekBackward(LONG* can) = 0;
};

struct IMediaControl : IDispatch {
  // S_FALSE means that the change was accepted but some filter has not finished it; GetState with
  // a timeout waits for the outcome.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeout, OAFilterState* state) = 0;
  virtual HRESULT RenderFile(BSTR file) = 0;
  virtual HRESULT AddSourceFilter(BSTR file, IDispatch** unk) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** unk) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** unk) = 0;
  // Pauses first and waits until data has arrived, then stops, so the picture at a new position
  // gets shown after a seek in the stopped state.
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  virtual HRESULT GetEventHandle(OAEVENT* handle) = 0;
  // Removes one event from the queue, waiting up to timeout milliseconds. The two parameters may
  // carry strings or references, so each successful call is paired with FreeEventParams.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) = 0;
  virtual HRESULT WaitForCompletion(LONG timeout, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  // Posts the message when events are waiting; the window then calls GetEvent until the queue is
  // empty. A null window ends the notification.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
  virtual HRESULT SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

struct IMediaEventSink : IUnknown {
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IQualityControl : IUnknown {
  // self names the filter reporting the quality, and q is passed by value. Messages go against the
  // data flow until a filter can act on one.
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

struct IAMStreamSelect : IUnknown {
  virtual HRESULT Count(DWORD* streams) = 0;
  // Callers pass null for outputs they do not need. The media type and the name they do receive
  // are theirs to free.
  virtual HRESULT Info(LONG index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                       IUnknown** object, IUnknown** unk) = 0;
  virtual HRESULT Enable(LONG index, DWORD flags) = 0;
};

struct IAMExtendedSeeking : IDispatch {
  virtual HRESULT get_ExSeekCapabilities(LONG* caps) = 0;
  virtual HRESULT get_MarkerCount(LONG* count) = 0;
  virtual HRESULT get_CurrentMarker(LONG* marker) = 0;
  // Seconds as a double, which can go to IMediaPosition unchanged but has to be multiplied by
  // UNITS for a REFERENCE_TIME.
  virtual HRESULT GetMarkerTime(LONG marker, double* seconds) = 0;
  virtual HRESULT GetMarkerName(LONG marker, BSTR* name) = 0;
  virtual HRESULT put_PlaybackSpeed(double speed) = 0;
  virtual HRESULT get_PlaybackSpeed(double* speed) = 0;
};

struct IBasicAudio : IDispatch {
  // Hundredths of a decibel, from -10000 for silence to 0 for full volume: -600 is 6 dB down,
  // about half the amplitude.
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};

// ---- Interface identifiers
KIT_GUID(IID_IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// The interfaces from here to IID_IMediaEventEx differ in the first field only, so a mistyped
// digit there can silently name a neighbouring interface.
KIT_GUID(IID_IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IAsyncReader, 0x56a868aa, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaControl, 0x56a868b1, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaPosition, 0x56a868b2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IBasicAudio, 0x56a868b3, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IMediaEventEx, 0x56a868c0, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
KIT_GUID(IID_IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
KIT_GUID(IID_IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
KIT_GUID(IID_IAMStreamSelect, 0xc1960960, 0x17f5, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
KIT_GUID(IID_IAMExtendedSeeking, 0xfa2aa8f9, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
KIT_GUID(IID_IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);

// ---- Classes
KIT_GUID(CLSID_SystemClock, 0xe436ebb1, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(CLSID_FilterGraph, 0xe436ebb3, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(CLSID_AsyncReader, 0xe436ebb5, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(CLSID_AudioRender, 0xe30629d1, 0x27e5, 0x11ce, 0x87, 0x5d, 0x00, 0x60, 0x8c, 0xb7, 0x80, 0x66);
KIT_GUID(CLSID_MemoryAllocator, 0x1e651cc0, 0xb199, 0x11d0, 0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45);

// ---- Major types, subtypes, format types, time formats
KIT_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
// The first field is a FOURCC stored little-endian: 0x73647561 lies in memory as 61 75 64 73,
// which reads auds.
KIT_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIATYPE_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
// Built from WAVE_FORMAT_PCM, 1, in the same fixed tail as the FOURCC types, so a wave tag
// converts to a subtype by replacing the first field.
KIT_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
KIT_GUID(MEDIASUBTYPE_MPEG1System, 0xe436eb84, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_MPEG1VideoCD, 0xe436eb85, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_MPEG1Packet, 0xe436eb80, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_MPEG1Payload, 0xe436eb81, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_MPEG1Video, 0xe436eb86, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_MPEG1Audio, 0xe436eb87, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_Avi, 0xe436eb88, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_WAVE, 0xe436eb8b, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(MEDIASUBTYPE_Asf, 0x3db80f90, 0x9412, 0x11d1, 0xad, 0xed, 0x00, 0x00, 0xf8, 0x75, 0x4b, 0x99);
KIT_GUID(MEDIASUBTYPE_MPEG2_PROGRAM, 0xe06d8022, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
KIT_GUID(MEDIASUBTYPE_MPEG2_TRANSPORT, 0xe06d8023, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
KIT_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xe06d8026, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
KIT_GUID(MEDIASUBTYPE_MPEG2_AUDIO, 0xe06d802b, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
KIT_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);
// With this format type pbFormat holds a VIDEOINFOHEADER, and with FORMAT_WaveFormatEx below a
// WAVEFORMATEX.
KIT_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
KIT_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
KIT_GUID(FORMAT_MPEGVideo, 0x05589f82, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
KIT_GUID(FORMAT_VideoInfo2, 0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
KIT_GUID(FORMAT_MPEG2Video, 0xe06d80e3, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
KIT_GUID(TIME_FORMAT_FRAME, 0x7b785570, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
KIT_GUID(TIME_FORMAT_FIELD, 0x7b785571, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
KIT_GUID(TIME_FORMAT_BYTE, 0x7b785572, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
KIT_GUID(TIME_FORMAT_SAMPLE, 0x7b785573, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
// The format in which IMediaSeeking positions are REFERENCE_TIME ticks; in the other formats the
// same LONGLONG counts frames, fields, bytes or samples.
KIT_GUID(TIME_FORMAT_MEDIA_TIME, 0x7b785574, 0x8c82, 0x11cf, 0xbc, 0x0c, 0x00, 0xaa, 0x00, 0xac, 0x74, 0xf6);
#define TIME_FORMAT_NONE GUID_NULL

// ---- Errors and success codes
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200)
// The top bit marks failure, 4 is the interface-specific facility and the low 16 bits are the
// code. Codes of that facility can mean something else in other interfaces.
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020A)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020B)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020C)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020D)
#define VFW_E_BADALIGN ((HRESULT)0x8004020E)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020F)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213)
#define VFW_E_NO_SINK ((HRESULT)0x80040214)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219)
#define VFW_E_STATE_CHANGED ((HRESULT)0x80040223)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228)
#define VFW_E_INVALID_RECT ((HRESULT)0x80040229)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022A)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022B)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022C)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022D)
// Same low code as the failure above but with the top bit clear, so SUCCEEDED is true: the filter
// was added, under a changed name.
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022D)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022E)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022F)
#define VFW_E_ENUM_OUT_OF_RANGE ((HRESULT)0x80040230)
#define VFW_E_CIRCULAR_GRAPH ((HRESULT)0x80040231)
#define VFW_E_NOT_ALLOWED_TO_SAVE ((HRESULT)0x80040232)
#define VFW_E_TIME_ALREADY_PASSED ((HRESULT)0x80040233)
#define VFW_E_ALREADY_CANCELLED ((HRESULT)0x80040234)
#define VFW_E_CORRUPT_GRAPH_FILE ((HRESULT)0x80040235)
#define VFW_E_ADVISE_ALREADY_SET ((HRESULT)0x80040236)
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237)
#define VFW_E_NO_ADVISE_SET ((HRESULT)0x80040239)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER ((HRESULT)0x80040241)
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242)
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243)
#define VFW_E_INVALID_FILE_VERSION ((HRESULT)0x80040244)
#define VFW_S_SOME_DATA_IGNORED ((HRESULT)0x00040245)
#define VFW_S_CONNECTIONS_DEFERRED ((HRESULT)0x00040246)
#define VFW_E_INVALID_CLSID ((HRESULT)0x80040247)
// A different code from VFW_E_INVALIDMEDIATYPE, 0x248 against 0x200, although the names differ by
// underscores alone; a comparison with one misses the other.
#define VFW_E_INVALID_MEDIA_TYPE ((HRESULT)0x80040248)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249)
#define VFW_S_RESOURCE_NOT_NEEDED ((HRESULT)0x00040250)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251)
#define VFW_E_NO_TIME_FORMAT_SET ((HRESULT)0x80040252)
#define VFW_E_MONO_AUDIO_HW ((HRESULT)0x80040253)
#define VFW_S_MEDIA_TYPE_IGNORED ((HRESULT)0x00040254)
#define VFW_E_NO_DECOMPRESSOR ((HRESULT)0x80040255)
#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256)
#define VFW_S_VIDEO_NOT_RENDERED ((HRESULT)0x00040257)
#define VFW_S_AUDIO_NOT_RENDERED ((HRESULT)0x00040258)
#define VFW_E_UNSUPPORTED_AUDIO ((HRESULT)0x8004025C)
#define VFW_E_UNSUPPORTED_VIDEO ((HRESULT)0x8004025D)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025F)
#define VFW_S_ESTIMATED ((HRESULT)0x00040260)
#define VFW_E_NO_TIME_FORMAT ((HRESULT)0x80040261)
#define VFW_E_READ_ONLY ((HRESULT)0x80040262)
#define VFW_E_BUFFER_UNDERFLOW ((HRESULT)0x80040264)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265)
#define VFW_E_NO_TRANSPORT ((HRESULT)0x80040266)
#define VFW_S_STREAM_OFF ((HRESULT)0x00040267)
#define VFW_S_CANT_CUE ((HRESULT)0x00040268)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270)

// ---- Graph events (IMediaEventSink::Notify codes)
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// Its first parameter is the HRESULT that stopped playback.
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
// Codes from here up are free for private use; the ones below take 0x8001, 0x8002 and 0x8003, so a
// further private event needs another number.
#define EC_USER 0x8000
// The video decoder filter's error event (both parameters 0): declared here
// because the platform's media-player control reports it as a warning.
#define EC_VDECODER_ERROR (EC_USER + 1)
// Why a filter refused: the sentence a person is shown with the error or
// warning event that follows it from the same filter (EC_ERRORABORT,
// EC_STREAM_ERROR_*, EC_ERROR_STILLPLAYING, EC_VDECODER_ERROR), or, when a
// graph build fails or leaves a stream unrendered, before the build returns.
// param1: the sentence (const WCHAR*), kept by the graph until the graph is
// released, so FreeEventParams has nothing to free; param2: the filter that
// refused (IBaseFilter*), 0 for a build. A filter notes the sentence
// (FilterRefusal, LOG_REFUSE) during a call of its own code; its error event
// raised in that call carries it (CBaseFilter::NotifyEvent).
#define EC_REFUSAL (EC_USER + 2)
// A refusal that no error event followed: what it refused (one stream, a
// track a new programme table drops, a format change) ends there while the
// rest plays on. Parameters as EC_REFUSAL's; the filter's call that refused
// raises it as it ends.
#define EC_REFUSAL_STILLPLAYING (EC_USER + 3)

// A renderer's own account of where its stream ended, in stream time: the
// end of the last sample it rendered since the stream started or was
// flushed. The graph takes it with the clock for what played: a clock does
// not follow renderers that do not pace to it.
struct IRenderedEnd : IUnknown {
  // S_FALSE (and -1) when no sample with a time was rendered; a failure
  // when it cannot say.
  virtual HRESULT GetRenderedEnd(REFERENCE_TIME* end) = 0;
};
// Callers ask a renderer for this IID and have to cope with E_NOINTERFACE, since an ordinary
// renderer does not implement it.
KIT_GUID(IID_IRenderedEnd, 0x8cfbf641, 0x35af, 0x4389, 0xaf, 0xa8, 0x83, 0x47, 0x60, 0x48, 0xde, 0x4b);
