// Interfaces a media player reads from the platform's filters: clip and
// playlist properties, video size and rendering statistics, audio renderer
// statistics. Slot order is declaration order.
#pragma once

#include "dshow/strmif.h"

// Declares the abstract COM interfaces through which a player asks about a clip, its playlist and
// how rendering is going. A player passes one of the IIDs at the end to QueryInterface, then calls
// through the vtable; the HRESULT reports the outcome and data comes back through pointer
// arguments. The base decides where the slots start: IDispatch takes 0 to 6, so IBasicVideo begins
// at 7, while an interface on IUnknown begins at 3. Inserting or reordering a method shifts the
// later slots, and a caller built with the earlier layout then calls the wrong method.
struct IBasicVideo : IDispatch {
  virtual HRESULT get_AvgTimePerFrame(REFTIME* seconds) = 0;  // 7
  virtual HRESULT get_BitRate(LONG* rate) = 0;
  virtual HRESULT get_BitErrorRate(LONG* rate) = 0;
  virtual HRESULT get_VideoWidth(LONG* width) = 0;
  virtual HRESULT get_VideoHeight(LONG* height) = 0;
  virtual HRESULT put_SourceLeft(LONG v) = 0;
  virtual HRESULT get_SourceLeft(LONG* v) = 0;
  virtual HRESULT put_SourceWidth(LONG v) = 0;
  virtual HRESULT get_SourceWidth(LONG* v) = 0;
  virtual HRESULT put_SourceTop(LONG v) = 0;
  virtual HRESULT get_SourceTop(LONG* v) = 0;
  virtual HRESULT put_SourceHeight(LONG v) = 0;
  virtual HRESULT get_SourceHeight(LONG* v) = 0;
  virtual HRESULT put_DestinationLeft(LONG v) = 0;
  virtual HRESULT get_DestinationLeft(LONG* v) = 0;
  virtual HRESULT put_DestinationWidth(LONG v) = 0;
  virtual HRESULT get_DestinationWidth(LONG* v) = 0;
  virtual HRESULT put_DestinationTop(LONG v) = 0;
  virtual HRESULT get_DestinationTop(LONG* v) = 0;
  virtual HRESULT put_DestinationHeight(LONG v) = 0;
  virtual HRESULT get_DestinationHeight(LONG* v) = 0;
  // The last two arguments are a size, not a right and bottom edge: left 10 with width 100 covers
  // columns 10 to 109.
  virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultSourcePosition() = 0;
  virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultDestinationPosition() = 0;
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetVideoPaletteEntries(LONG start, LONG count, LONG* retrieved, LONG* palette) = 0;
  // A BITMAPINFOHEADER and 32-bit bottom-up pixels; *size in bytes (a null
  // image asks for the size).
  virtual HRESULT GetCurrentImage(LONG* size, LONG* image) = 0;
  // The answer is the HRESULT itself, S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so a
  // caller has to compare with S_OK.
  virtual HRESULT IsUsingDefaultSource() = 0;
  virtual HRESULT IsUsingDefaultDestination() = 0;
};

struct IQualProp : IUnknown {
  virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;  // 3
  virtual HRESULT get_FramesDrawn(int* frames) = 0;              // 4
  // Scaling by 100 keeps two decimals in an int: 29.97 frames per second reads as 2997.
  virtual HRESULT get_AvgFrameRate(int* rate) = 0;               // 5: frames per 100 s
  virtual HRESULT get_Jitter(int* ms) = 0;
  virtual HRESULT get_AvgSyncOffset(int* ms) = 0;
  virtual HRESULT get_DevSyncOffset(int* ms) = 0;
};

// The audio renderer's statistics: one value (and an extra one) per item.
enum {
  AM_AUDREND_STAT_PARAM_BREAK_COUNT = 1,          // samples that arrived after the audio ran dry
  AM_AUDREND_STAT_PARAM_SLAVE_DROPWRITE_DUR = 5,  // audio dropped to keep up (ms); never here
};
// One getter serves the whole set of statistics, so the enumerators above carry explicit numbers:
// param crosses the interface as a plain DWORD and both sides must agree on it.
struct IAMAudioRendererStats : IUnknown {
  virtual HRESULT GetStatParam(DWORD param, DWORD* value, DWORD* extra) = 0;  // 3
};

struct IAMPlayListItem : IUnknown {
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT GetSourceCount(DWORD* sources) = 0;
  // By the BSTR convention the callee allocates the text and the caller frees it with
  // SysFreeString. The same holds for the other BSTR outputs below.
  virtual HRESULT GetSourceURL(DWORD source, BSTR* url) = 0;
  virtual HRESULT GetSourceStart(DWORD source, REFERENCE_TIME* start) = 0;
  // Counted in 100 ns units, so a two-minute source gives 1200000000.
  virtual HRESULT GetSourceDuration(DWORD source, REFERENCE_TIME* duration) = 0;
  virtual HRESULT GetSourceStartMarker(DWORD source, DWORD* marker) = 0;
  virtual HRESULT GetSourceEndMarker(DWORD source, DWORD* marker) = 0;
  virtual HRESULT GetSourceStartMarkerName(DWORD source, BSTR* name) = 0;
  virtual HRESULT GetSourceEndMarkerName(DWORD source, BSTR* name) = 0;
  virtual HRESULT GetLinkURL(BSTR* url) = 0;
  virtual HRESULT GetScanDuration(DWORD source, REFERENCE_TIME* duration) = 0;
};

struct IAMPlayList : IUnknown {
  virtual HRESULT GetFlags(DWORD* flags) = 0;
  virtual HRESULT GetItemCount(DWORD* items) = 0;
  // The item comes back with a reference that the caller has to release, as COM requires of
  // interface outputs.
  virtual HRESULT GetItem(DWORD index, IAMPlayListItem** item) = 0;
  virtual HRESULT GetNamedEvent(WCHAR* name, DWORD item, IAMPlayListItem** event, DWORD* flags) = 0;
  virtual HRESULT GetRepeatInfo(DWORD* count, DWORD* start, DWORD* end) = 0;
};

// Codec descriptions are numbered from 1 to the codec count.
struct IAMNetShowExProps : IDispatch {
  virtual HRESULT get_SourceProtocol(LONG* protocol) = 0;
  virtual HRESULT get_Bandwidth(LONG* bandwidth) = 0;
  virtual HRESULT get_ErrorCorrection(BSTR* text) = 0;
  virtual HRESULT get_CodecCount(LONG* count) = 0;
  // VARIANT_BOOL uses -1 for true, so test for non-zero; a comparison with 1 fails.
  virtual HRESULT GetCodecInstalled(LONG index, VARIANT_BOOL* installed) = 0;
  virtual HRESULT GetCodecDescription(LONG index, BSTR* text) = 0;
  virtual HRESULT GetCodecURL(LONG index, BSTR* url) = 0;
  // DATE is a double that counts days, with the time of day in the fraction: .5 is noon.
  virtual HRESULT get_CreationDate(DATE* date) = 0;
  virtual HRESULT get_SourceLink(BSTR* url) = 0;
};

// A clip's descriptive texts (title, author, ...), from a source that reads
// them from the file.
struct IAMMediaContent : IDispatch {
  virtual HRESULT get_AuthorName(BSTR* text) = 0;
  virtual HRESULT get_Title(BSTR* text) = 0;
  virtual HRESULT get_Rating(BSTR* text) = 0;
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT get_Copyright(BSTR* text) = 0;
  virtual HRESULT get_BaseURL(BSTR* text) = 0;
  virtual HRESULT get_LogoURL(BSTR* text) = 0;
  virtual HRESULT get_LogoIconURL(BSTR* text) = 0;
  virtual HRESULT get_WatermarkURL(BSTR* text) = 0;
  virtual HRESULT get_MoreInfoURL(BSTR* text) = 0;
  virtual HRESULT get_MoreInfoBannerImage(BSTR* text) = 0;
  virtual HRESULT get_MoreInfoBannerURL(BSTR* text) = 0;
  virtual HRESULT get_MoreInfoText(BSTR* text) = 0;
};

// An IID has to match the one the implementing object compares with, byte for byte; one changed
// digit makes QueryInterface answer E_NOINTERFACE.
KIT_GUID(IID_IBasicVideo, 0x56a868b5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IQualProp, 0x1bd0ecb0, 0xf8e2, 0x11ce, 0xaa, 0xc6, 0x00, 0x20, 0xaf, 0x0b, 0x99, 0xa3);
KIT_GUID(IID_IAMAudioRendererStats, 0xf6467d6d, 0x9ce6, 0x4b52, 0x8d, 0xfd, 0x63, 0xba, 0x13, 0x22, 0xf9, 0x0a);
// This IID and the next differ in the last digit of the first field alone, fe for the list and ff
// for the item, so they are easily swapped.
KIT_GUID(IID_IAMPlayList, 0x56a868fe, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IAMPlayListItem, 0x56a868ff, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
KIT_GUID(IID_IAMMediaContent, 0xfa2aa8ef, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
KIT_GUID(IID_IAMNetShowExProps, 0xfa2aa8f5, 0x8b62, 0x11d0, 0xa5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
