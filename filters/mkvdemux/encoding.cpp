// The content encodings the filter does not undo, and their sentences.
#include <cwchar>

#include "filters/mkvdemux/filter.h"

namespace mkv {

// True means the track gets no pin and the sentence says why; on false the sentence is left
// unwritten.
bool EncodingRefusal(const TrackInfo* t, WCHAR* sentence, size_t length) {
  const int n = static_cast<int>(t->Number);
  if (t->Flags & TRACK_ENCRYPTED) {
    swprintf(sentence, length, L"Matroska track %d is encrypted: encrypted tracks are not played", n);
    return true;
  }
  // Methods 0 (zlib) and 3 (header stripping) are undone at delivery.
  if (!(t->Flags & TRACK_COMPRESSED) || t->CompMethod == 0 || t->CompMethod == 3) return false;
  // Tested before the names below, where it would pass for an unknown method.
  if (t->CompMethod == COMP_CHAINED) {
    swprintf(sentence, length,
             L"Matroska track %d: its frames went through several content encodings, which are not undone", n);
    return true;
  }
  const WCHAR* name = t->CompMethod == 1 ? L"bzlib" : t->CompMethod == 2 ? L"lzo" : L"an unknown method";
  swprintf(sentence, length,
           L"Matroska track %d is compressed with %ls (ContentCompAlgo %u): only zlib and header stripping are "
           L"undone",
           n, name, static_cast<unsigned>(t->CompMethod));
  return true;
}

}  // namespace mkv
