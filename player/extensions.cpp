// The registered media file extensions (keys under HKEY_CLASSES_ROOT whose
// default value names their kind) and the open dialog's filter string.
#include <string>

#include "player/kestova.h"

ExtensionList g_AudioExtensions, g_VideoExtensions, g_PlaylistExtensions;

namespace {

// One entry longer: a failed allocation leaves the list as it was.
void append(ExtensionList& list, const WCHAR* name) {
  // Both allocations are made before the list is touched, so if either fails the other is freed
  // and the old entries stay valid; delete[] on a null pointer does nothing.
  WCHAR* copy = PlayerStrDup(name);
  WCHAR** items = new (std::nothrow) WCHAR*[list.count + 1];
  if (!copy || !items) {
    delete[] copy;
    delete[] items;
    return;
  }
  // Only the pointers move to the new array. The names themselves stay in place and still belong
  // to the list, so the old array is deleted without them.
  for (int i = 0; i < list.count; ++i) items[i] = list.items[i];
  items[list.count] = copy;
  delete[] list.items;
  list.items = items;
  ++list.count;
}

// Resetting to an empty list leaves no dangling pointers: a second call frees nothing, and append
// can start over.
void release(ExtensionList& list) {
  for (int i = 0; i < list.count; ++i) delete[] list.items[i];
  delete[] list.items;
  list = ExtensionList{};
}

// "*.a;*.b;" for every entry.
std::wstring patterns(const ExtensionList& list) {
  // Entries .mp3 and .wav give "*.mp3;*.wav;"; an empty list gives an empty text.
  std::wstring text;
  for (int i = 0; i < list.count; ++i) text += std::wstring(L"*") + list.items[i] + L";";
  return text;
}

}  // namespace

void CollectMediaExtensions() {
  WCHAR name[260], cls[260];
  for (DWORD index = 0;; ++index) {
    // The enumeration overwrites both lengths with what it found, so they are set back to the full
    // buffer size for every key.
    DWORD nameLength = 260, classLength = 260;
    if (RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &nameLength, nullptr, cls, &classLength, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, 0, &key) != ERROR_SUCCESS) continue;
    WCHAR kind[32];
    // One WCHAR is held back for the terminator added below: at most 62 bytes are read, so the
    // index is at most 31. A longer value makes the query fail and its key is skipped.
    DWORD type = 0, size = sizeof kind - sizeof(WCHAR);
    LONG r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(kind), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    kind[size / sizeof(WCHAR)] = 0;  // a stored text need not carry its terminator
    if (wcscmp(kind, L"audiofile") == 0) append(g_AudioExtensions, name);
    else if (wcscmp(kind, L"videofile") == 0) append(g_VideoExtensions, name);
    else if (wcscmp(kind, L"playlist") == 0) append(g_PlaylistExtensions, name);
  }
}

void FreeMediaExtensions() {
  release(g_AudioExtensions);
  release(g_VideoExtensions);
  release(g_PlaylistExtensions);
}

WCHAR* BuildOpenFilterString() {
  std::wstring all = patterns(g_AudioExtensions) + patterns(g_VideoExtensions) + patterns(g_PlaylistExtensions);
  const std::wstring parts[] = {L"All Media Files", all,
                                L"Video Files",     patterns(g_VideoExtensions),
                                L"Playlists",       patterns(g_PlaylistExtensions),
                                L"Audio Files",     patterns(g_AudioExtensions),
                                L"All Files",       L"*.*"};
  std::wstring text;
  for (const auto& p : parts) {
    text += p;
    text.push_back(0);
  }
  text.push_back(0);
  WCHAR* out = new (std::nothrow) WCHAR[text.size()];
  // The text holds nulls between its parts, so it is copied by length; a string copy would stop
  // after the first part.
  if (out) wmemcpy(out, text.data(), text.size());
  return out;
}
