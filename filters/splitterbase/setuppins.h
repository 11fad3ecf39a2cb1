// The registration of a splitter's pins: each pin's name, direction, whether
// it may be absent and its media types; the rest (not rendered, one
// instance, no named peer) is the same for every splitter.
#pragma once

#include <cstddef>

#include "dshow/base/setup.h"
#include "dshow/strmif.h"

// The outputs' types: video or audio of any subtype.
inline const AMOVIESETUP_MEDIATYPE kSplitterVideoTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
inline const AMOVIESETUP_MEDIATYPE kSplitterAudioTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};

template <size_t N>
constexpr AMOVIESETUP_PIN SplitterSetupPin(const WCHAR* name, BOOL output, BOOL zero,
                                           const AMOVIESETUP_MEDIATYPE (&types)[N]) {
  return {.strName = name,
          .bRendered = FALSE,
          .bOutput = output,
          .bZero = zero,
          .bMany = FALSE,
          .clsConnectsToFilter = &CLSID_NULL,
          .strConnectsToPin = nullptr,
          .nMediaTypes = static_cast<UINT>(N),
          .lpMediaType = types};
}
