/*
 * Manages media type records that own a format block from the COM task allocator and a counted
 * pUnk reference, and renders them as text for people to read. CMediaType's copying and freeing go
 * through the free functions CopyMediaType and FreeMediaType, so both share one ownership rule: a
 * nonzero cbFormat means pbFormat is owned. CopyMediaType overwrites its target without releasing
 * anything, so a target that already holds resources must go through FreeMediaType first, as Set
 * does.
 */
#include "dshow/base/mediatype.h"

#include <cstdio>

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

// Writes phr only on failure, so the caller must set it to a success code beforehand.
CMediaType::CMediaType(const AM_MEDIA_TYPE& mt, HRESULT* phr) {
  InitMediaType();
  HRESULT hr = CopyMediaType(this, &mt);
  if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& mt, HRESULT* phr) : AM_MEDIA_TYPE() {
  InitMediaType();
  HRESULT hr = CopyMediaType(this, &mt);
  if (phr && FAILED(hr)) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& mt) {
  Set(mt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& mt) {
  Set(mt);
  return *this;
}

// The sample-size fields and pUnk take no part in equality. Testing cbFormat for zero first keeps
// memcmp away from null blocks.
bool CMediaType::operator==(const CMediaType& mt) const {
  return IsEqualGUID(majortype, mt.majortype) && IsEqualGUID(subtype, mt.subtype) &&
         IsEqualGUID(formattype, mt.formattype) && cbFormat == mt.cbFormat &&
         (cbFormat == 0 || std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& mt) { return Set(static_cast<const AM_MEDIA_TYPE&>(mt)); }

// The self check comes first because freeing would destroy the source. After a failed copy the
// object has the source's GUIDs but no format block and no pUnk.
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& mt) {
  if (&mt == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &mt);
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

// A zero length drops the block and returns FALSE, since AllocFormatBuffer then yields null.
BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (!AllocFormatBuffer(length)) return FALSE;
  if (length) std::memcpy(pbFormat, format, length);
  return TRUE;
}

// A block of the same length is reused with its old bytes; otherwise the new block starts
// uninitialised. Allocating before freeing leaves the old format intact when memory runs out.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (cbFormat) CoTaskMemFree(pbFormat);
  cbFormat = length;
  pbFormat = block;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  if (cbFormat) {
    // Going from 18 to 40 bytes keeps the 18 and leaves the last 22 uninitialised; going from 40
    // to 18 keeps the first 18.
    std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
  }
  cbFormat = length;
  pbFormat = block;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  if (cbFormat) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

// Overwrites the pointers without freeing them, so call it only on an object that owns nothing.
// The zeroed GUIDs equal GUID_NULL, which MatchesPartial reads as a wildcard.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(majortype, partial->majortype)) return FALSE;
  if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(subtype, partial->subtype)) return FALSE;
  // The format block counts only when the partial type names a format type; then length and bytes
  // must both agree.
  if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, partial->formattype)) return FALSE;
    if (cbFormat != partial->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, partial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

// A null subtype alone does not make a type partial here.
BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

// Frees the record itself as well, so it suits records from CreateMediaType, not ones on the stack
// or inside another object.
void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat) CoTaskMemFree(mt.pbFormat);
  // Clearing the fields makes a second call harmless.
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (dst == src) return S_OK;
  *dst = *src;
  if (src->cbFormat) {
    // A length without a block is a broken record: copy no bytes from it.
    if (!src->pbFormat) {
      dst->cbFormat = 0;
      dst->pbFormat = nullptr;
    } else {
      dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
      if (!dst->pbFormat) {
        dst->cbFormat = 0;
        // The bitwise copy brought over the source's pointer without a reference. Clearing it
        // stops a later FreeMediaType from releasing one that was never taken.
        dst->pUnk = nullptr;
        return E_OUTOFMEMORY;
      }
      std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    }
  } else {
    dst->pbFormat = nullptr;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

namespace {
struct GuidName {
  const GUID* guid;
  const char* name;
};
const GuidName kNames[] = {
    {&GUID_NULL, "*"},
    {&MEDIATYPE_Video, "Video"},
    {&MEDIATYPE_Audio, "Audio"},
    {&MEDIATYPE_Text, "Text"},
    {&MEDIATYPE_Stream, "Stream"},
    {&MEDIASUBTYPE_PCM, "PCM"},
    {&MEDIASUBTYPE_WAVE, "WAVE"},
    {&MEDIASUBTYPE_Avi, "Avi"},
    {&MEDIASUBTYPE_Asf, "Asf"},
    {&MEDIASUBTYPE_MPEG1System, "MPEG1System"},
    {&MEDIASUBTYPE_MPEG1VideoCD, "MPEG1VideoCD"},
    {&MEDIASUBTYPE_MPEG1Video, "MPEG1Video"},
    {&MEDIASUBTYPE_MPEG1Audio, "MPEG1Audio"},
    {&MEDIASUBTYPE_MPEG2_PROGRAM, "MPEG2_PROGRAM"},
    {&MEDIASUBTYPE_MPEG2_TRANSPORT, "MPEG2_TRANSPORT"},
    {&MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2_VIDEO"},
    {&MEDIASUBTYPE_MPEG2_AUDIO, "MPEG2_AUDIO"},
    {&FORMAT_None, "None"},
    {&FORMAT_VideoInfo, "VideoInfo"},
    {&FORMAT_VideoInfo2, "VideoInfo2"},
    {&FORMAT_WaveFormatEx, "WaveFormatEx"},
    {&FORMAT_MPEGVideo, "MPEGVideo"},
    {&FORMAT_MPEG2Video, "MPEG2Video"},
};

// The table is searched first, so PCM, whose Data1 is 1, prints by name and not as '....' from the
// FOURCC branch.
void guid_name(REFGUID g, char* out, size_t size) {
  for (const auto& n : kNames) {
    if (IsEqualGUID(*n.guid, g)) {
      snprintf(out, size, "%s", n.name);
      return;
    }
  }
  // FOURCC subtypes: XXXXXXXX-0000-0010-8000-00AA00389B71
  static constexpr GUID fourccBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  GUID g0 = g;
  g0.Data1 = 0;
  if (IsEqualGUID(g0, fourccBase)) {
    char cc[5];
    for (int i = 0; i < 4; i++) {
      // The lowest byte is the first character: 0x32315659 gives 'YV12'.
      char c = static_cast<char>((g.Data1 >> (8 * i)) & 0xFF);
      cc[i] = (c >= 32 && c < 127) ? c : '.';
    }
    cc[4] = 0;
    snprintf(out, size, "'%s'", cc);
    return;
  }
  // Room for 32 digits, 4 hyphens, 2 braces and the terminator.
  char text[39];
  kit::com::guid_to_text(g, text);
  snprintf(out, size, "%s", text);
}
}  // namespace

void kit_media_type_text(const AM_MEDIA_TYPE* mt, char* out, size_t size) {
  if (!mt) {
    snprintf(out, size, "(none)");
    return;
  }
  char major[48], sub[48], format[48];
  guid_name(mt->majortype, major, sizeof major);
  guid_name(mt->subtype, sub, sizeof sub);
  guid_name(mt->formattype, format, sizeof format);
  int n = snprintf(out, size, "%s/%s/%s %u bytes", major, sub, format, mt->cbFormat);
  // snprintf returns the length it wanted, so a truncated result has n at or past size, and out +
  // n would lie outside the buffer.
  if (n < 0 || static_cast<size_t>(n) >= size) return;
  if (IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) && mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wfx;
    // Copying into a local struct means the byte block needs no particular alignment; the length
    // test above keeps the read inside it.
    std::memcpy(&wfx, mt->pbFormat, sizeof wfx);
    snprintf(out + n, size - static_cast<size_t>(n), " (tag %u, %u Hz, %u ch, %u bits)", wfx.wFormatTag,
             wfx.nSamplesPerSec, wfx.nChannels, wfx.wBitsPerSample);
  } else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt->pbFormat, sizeof vih);
    snprintf(out + n, size - static_cast<size_t>(n), " (%dx%d)", vih.bmiHeader.biWidth, vih.bmiHeader.biHeight);
  }
}
