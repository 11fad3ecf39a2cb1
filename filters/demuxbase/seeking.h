// The demultiplexers' seeking object: IMediaSeeking and IAMExtendedSeeking
// (with IDispatch), in media time only, over a seek target that applies
// positions and rate. One class serves both frameworks:
// - the demultiplexer framework's filter-level object (CDemuxSeeking),
//   aggregated into the filter, keeps its own stop, duration, rate and
//   time format and hands each seek to the filter;
// - the splitter skeleton's per-pin object (CSplitterSeeking) and its
//   filter-level IAMExtendedSeeking (CSplitterExtendedSeeking) read and
//   write the filter's positions, and only the pin that claimed the
//   seeking role moves them.
// What the filters differ in beyond that is a SeekingPolicy record.
#pragma once

#include "dshow/streams.h"

// What the seeking object asks of its filter. The demultiplexer framework's
// filters implement the first part; the splitter skeleton all of it.
struct IDemuxSeekTarget {
  virtual HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration, const GUID* format) = 0;
  virtual BOOL IsSeekable() = 0;
  // 0 where the format is supported.
  virtual int IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  // Rate 1 again, with the reading thread stopped.
  virtual void ResetRate() = 0;
  // TRUE where the duration can change after connection (the seeking
  // object then asks each time instead of keeping the first answer).
  virtual BOOL DurationMayChange() { return FALSE; }
  // E_NOTIMPL where the filter keeps no current position.
  virtual HRESULT GetCurrentPosition(LONGLONG*, const GUID*) { return E_NOTIMPL; }

  // Where the positions live in the filter (SeekingPolicy::filterPositions).
  // The start, stop and rate in force.
  virtual void GetPositions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate) {
    if (start) *start = 0;
    if (stop) *stop = 0x7FFFFFFFFFFFFFFFLL;
    if (rate) *rate = 1.0;
  }
  // A new stop while streaming goes on.
  virtual HRESULT SetStop(REFERENCE_TIME) { return E_NOTIMPL; }
  // The seeking role: the first pin to claim it moves the positions; a
  // filter-level object (pin NULL) always may.
  virtual bool ClaimSeeking(IPin*) { return true; }
  virtual void ReleaseSeeking(IPin*) {}
  // Where the last seek really started (a key frame before the target).
  virtual REFERENCE_TIME ActualStart() { return 0; }

 protected:
  ~IDemuxSeekTarget() = default;
};

// What seeking objects of one filter differ in; one constant record a filter.
struct SeekingPolicy {
  DWORD caps;            // GetCapabilities while the target is seekable
  DWORD capsUnseekable;  // and while it is not
  // The object keeps its own stop, duration and rate; NULL formats mean the
  // current one; an unseekable target refuses formats and positions; a seek
  // takes absolute positions only and always goes to the target. Else the
  // target's positions are read and written.
  bool ownPositions;
  HRESULT otherFormat;         // IsFormatSupported of a format not supported
  HRESULT convertOtherFormat;  // ConvertTimeFormat with such a format
  enum StopClamp { kStopAsStored, kStopToDuration, kStopToKnownDuration } stopClamp;
  enum RateCheck { kAnyRate, kPositiveRate, kNonZeroRate } rateCheck;
  HRESULT negativeSpeed;  // put_PlaybackSpeed of a negative speed; S_OK: as SetRate
  enum ReturnTime { kNoReturnTime, kReturnRequested, kReturnActualStart } returnTime;
  // IDispatch through the module's own type library and IAMExtendedSeeking
  // (else through "control.tlb" and IMediaSeeking).
  bool moduleTypeLibrary;
};

// The demultiplexer framework's.
inline constexpr SeekingPolicy kDemuxSeekingPolicy = {
    .caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration,  // 55
    .capsUnseekable = 0,
    .ownPositions = true,
    .otherFormat = S_FALSE,
    .convertOtherFormat = E_FAIL,
    .stopClamp = SeekingPolicy::kStopAsStored,
    .rateCheck = SeekingPolicy::kAnyRate,
    .negativeSpeed = S_OK,
    .returnTime = SeekingPolicy::kReturnRequested,
    .moduleTypeLibrary = false,
};

// The splitter skeleton's; a filter's own record states where it differs.
inline constexpr SeekingPolicy kSplitterSeekingPolicy = {
    .caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
            AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration,  // 0x3F
    .capsUnseekable = 0,
    .ownPositions = false,
    .otherFormat = S_FALSE,
    .convertOtherFormat = E_INVALIDARG,
    .stopClamp = SeekingPolicy::kStopToDuration,
    .rateCheck = SeekingPolicy::kPositiveRate,  // the sample times divide by it
    .negativeSpeed = S_OK,
    .returnTime = SeekingPolicy::kNoReturnTime,
    .moduleTypeLibrary = true,
};

class CSeekingObject : public CUnknown, public IMediaSeeking, public IAMExtendedSeeking {
 public:
  // `outer`: the controlling unknown (the filter's, or the pin for a pin's
  // object); `pin`: the pin this object belongs to, NULL for the filter's.
  CSeekingObject(const SeekingPolicy& policy, IDemuxSeekTarget* target, LPUNKNOWN outer, IPin* pin = nullptr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaSeeking
  KIT_IMEDIASEEKING_OVERRIDES;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;
  // IAMExtendedSeeking
  HRESULT get_ExSeekCapabilities(LONG* caps) override;
  HRESULT get_MarkerCount(LONG* count) override;
  HRESULT get_CurrentMarker(LONG* marker) override;
  HRESULT GetMarkerTime(LONG marker, double* seconds) override;
  HRESULT GetMarkerName(LONG marker, BSTR* name) override;
  HRESULT put_PlaybackSpeed(double speed) override;
  HRESULT get_PlaybackSpeed(double* speed) override;

  // Back to rate 1.0 when the filter stops (its reading thread has ended).
  void ResetRate();

 private:
  // The target refuses formats and positions (an unseekable source).
  bool Refused() { return m_policy.ownPositions && !m_target->IsSeekable(); }
  void Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop, double* rate);
  // The start and stop a SetPositions asks for; S_OK or its failure.
  HRESULT NewPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags, REFERENCE_TIME* start,
                       REFERENCE_TIME* end);

  const SeekingPolicy& m_policy;
  IDemuxSeekTarget* m_target;
  IPin* m_pin;
  double m_rate = 1.0;
  REFERENCE_TIME m_stop = 0x7FFFFFFFFFFFFFFFLL;
  REFERENCE_TIME m_current = 0;
  REFERENCE_TIME m_duration = 0;
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
  CBaseDispatch m_dispatch;
};

// The demultiplexer framework's seeking object, created by the filter at
// each input connection.
class CDemuxSeeking : public CSeekingObject {
 public:
  CDemuxSeeking(IDemuxSeekTarget* filter, LPUNKNOWN outer, HRESULT*)
      : CSeekingObject(kDemuxSeekingPolicy, filter, outer) {}
};
