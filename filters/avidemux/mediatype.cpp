// The media types of the AVI streams. A video FOURCC becomes a subtype
// through the device's "SubMediaTypes" registry key (nothing in the kit
// writes it); an audio format tag through a fixed table.
#include <cstring>
#include <cwchar>

#include "filters/avidemux/filter.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "platform/wince/refusal.h"

namespace {

constexpr WCHAR kSubMediaTypes[] = L"SOFTWARE\\Microsoft\\DirectX\\DirectShow\\SubMediaTypes";
// Leaves room for the terminator; a GUID in braces takes 38 characters.
constexpr DWORD kNameChars = 41;  // names of at most 40 characters

uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The subtype and format flag registered for `fourcc`; false when none is.
bool lookupFourcc(uint32_t fourcc, GUID* subtype, int* flag) {
  WCHAR text[5];
  // The lowest byte comes first, as in the file: 0x34363248 becomes "H264".
  for (int i = 0; i < 4; i++) text[i] = static_cast<WCHAR>(static_cast<uint8_t>(fourcc >> (8 * i)));
  text[4] = 0;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSubMediaTypes, 0, KEY_READ, &root) != ERROR_SUCCESS) return false;
  bool found = false;
  WCHAR keyName[kNameChars];
  // The call replaces this with the length of the name it found, so the loop header restores the
  // full capacity for each round, also after a continue.
  DWORD keyChars = kNameChars;
  for (DWORD k = 0;
       !found && RegEnumKeyExW(root, k, keyName, &keyChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       k++, keyChars = kNameChars) {
    HKEY sub = nullptr;
    if (RegOpenKeyExW(root, keyName, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      OutputDebugStringW(L"Couldn't get key info...\r\n");
      continue;
    }
    WCHAR valueName[kNameChars];
    DWORD valueChars = kNameChars;
    for (DWORD v = 0;
         RegEnumValueW(sub, v, valueName, &valueChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         v++, valueChars = kNameChars) {
      // Each subkey is named by a subtype GUID and its values by the FOURCCs that map to it. Case
      // is ignored, so "h264" finds "H264".
      if (_wcsicmp(valueName, text) != 0) continue;
      BYTE data[4] = {};
      DWORD size = sizeof data;
      *flag = 0;  // an unreadable value offers the plain VIDEOINFOHEADER
      if (RegQueryValueExW(sub, valueName, nullptr, nullptr, data, &size) == ERROR_SUCCESS)
        *flag = static_cast<int8_t>(data[0]);
      else OutputDebugStringW(L"Failed to get value\r\n");
      // A subkey whose name is no GUID cannot give a subtype, so the search goes on and found
      // stays false.
      if (CLSIDFromString(keyName, subtype) != S_OK) {
        OutputDebugStringW(L"Couldn't make a CLSID\r\n");
        continue;
      }
      found = true;
      break;
    }
    RegCloseKey(sub);
  }
  RegCloseKey(root);
  return found;
}

// The caller has checked that the format holds at least 40 bytes, which covers both the read at
// offset 16 and the copy of the BITMAPINFOHEADER.
HRESULT videoType(const CAviStream& s, CMediaType* mt) {
  GUID subtype;
  int flag = 0;
  uint32_t fourcc = 0;
  memcpy(&fourcc, s.format.data() + 16, 4);  // biCompression
  if (!lookupFourcc(fourcc, &subtype, &flag)) {
    OutputDebugStringW(L"AVIDEMUX: FAILED TO FIND MATCHING FOURCC\r\n");
    char code[5] = {};
    for (int i = 0; i < 4; i++) {
      const char c = static_cast<char>(fourcc >> (8 * i));
      code[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    WCHAR sentence[128];
    swprintf(sentence, 128, L"AVI video of FOURCC %hs is not decoded: no codec of the kit takes it", code);
    kit::refusal_note(sentence);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&subtype);
  // Starts as zeros; the bit rate is filled in later, when the filter creates the pin.
  VIDEOINFOHEADER vih{};
  memcpy(&vih.bmiHeader, s.format.data(), sizeof vih.bmiHeader);
  const uint32_t extra = static_cast<uint32_t>(s.videoExtra.size());
  if (flag) {
    std::vector<uint8_t> block = make_videoinfoext(vih, s.videoExtra.data(), extra);
    mt->SetFormatType(&FORMAT_VideoInfoExt);
    mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
  } else {
    // The codec's extra bytes follow the header directly: 88 bytes plus 20 extra make a block of
    // 108.
    std::vector<uint8_t> block(sizeof vih + extra);
    memcpy(block.data(), &vih, sizeof vih);
    if (extra) memcpy(block.data() + sizeof vih, s.videoExtra.data(), extra);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
  }
  return S_OK;
}

HRESULT audioType(const CAviStream& s, CMediaType* mt) {
  // A copy, so that clearing cbSize leaves the parser's stream as it was.
  std::vector<uint8_t> wf = s.format;  // at least 18 bytes (the parser fills)
  const uint16_t tag = rd16(wf.data());
  // PCM has no extra bytes, so whatever the file holds in this field must not be taken for a
  // length.
  if (tag == WAVE_FORMAT_PCM) wf[16] = wf[17] = 0;  // cbSize
  GUID subtype = kit_fourcc_subtype(tag);
  switch (tag) {
    case 0x00FF: subtype = MEDIASUBTYPE_AAC_Audio; break;
    case 0x674F:
    case 0x6750:
    case 0x6751:
    case 0x6771: subtype = MEDIASUBTYPE_Vorbis_Audio; break;
    case 0xFFFE:  // WAVE_FORMAT_EXTENSIBLE: its SubFormat, when the block holds it
      // SubFormat is the 16 bytes from offset 24, so the block needs 40. A shorter one keeps the
      // subtype made from the tag.
      if (wf.size() >= 40) memcpy(&subtype, wf.data() + 24, sizeof subtype);
      break;
    default: break;
  }
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&subtype);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetFormat(wf.data(), static_cast<ULONG>(wf.size()));
  return S_OK;
}

}  // namespace

// Callers treat anything but S_OK as a stream to pass over. A video stream looks through the
// registry again on every call. The size checks here are what videoType and audioType rely on for
// their fixed offsets.
HRESULT AviFormatTagMap(CAviParser* parser, size_t n, CMediaType* mt) {
  auto s = parser->Stream(n);
  if (!s) return E_INVALIDARG;
  if (s->IsVideo() && s->format.size() >= 40) return videoType(*s, mt);
  if (s->IsAudio() && s->format.size() >= 18) return audioType(*s, mt);
  return E_INVALIDARG;
}
