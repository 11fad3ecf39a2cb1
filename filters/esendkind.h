// The end-scan kind (formats::EsEnd) of an elementary stream from its media
// type: the one mapping the transport-stream, program-stream and MPEG-2
// demultiplexers share.
#pragma once

#include "filters/mediatypes.h"
#include "formats/esend.h"

inline formats::EsEndKind EsEndKindOf(const GUID* major, const GUID* subtype) {
  if (!subtype) return formats::EsEndKind::kOther;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_MPEG2_AUDIO)) return formats::EsEndKind::kMpegAudio;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_AAC_Audio)) return formats::EsEndKind::kAdts;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_DOLBY_AC3)) return formats::EsEndKind::kAc3;
  if (IsEqualGUID(*subtype, MEDIASUBTYPE_MPEG2_VIDEO) || IsEqualGUID(*subtype, MEDIASUBTYPE_MPEG1Video))
    return formats::EsEndKind::kMpegVideo;
  if (major && IsEqualGUID(*major, MEDIATYPE_Video)) return formats::EsEndKind::kVideo;
  return formats::EsEndKind::kOther;  // LPCM and the unknown: the last stamp ends them
}
