/*
 * Answers codec questions about a playing graph by walking its filters anew on each call, with
 * nothing cached. Decoders() collects one line of text per filter that turns compressed audio or
 * video into another subtype, and the count, installed and description getters all start from that
 * list. An index is therefore only meaningful while the graph stays unchanged between the calls.
 * The text itself comes from codec_description, which names the input type through format_name.
 * The other getters give fixed values or E_NOTIMPL.
 */
#include "host/builtin/netshow.h"

#include <cwchar>

namespace kit::dshow {

namespace {

// The FOURCC family of subtypes: XXXXXXXX-0000-0010-8000-00AA00389B71.
bool fourcc_of(const GUID& g, DWORD* code) {
  static const BYTE kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  // *code is written only on a match, so a caller must test the result before using it.
  if (g.Data2 != 0 || g.Data3 != 0x0010 || std::memcmp(g.Data4, kTail, 8) != 0) return false;
  *code = g.Data1;
  return true;
}

// The table is searched before the FOURCC test because some of its entries, such as the format-tag
// AAC, belong to that family too. Without this order that one would come out as "Format 0x00FF".
std::wstring format_name(const AM_MEDIA_TYPE& mt) {
  static const struct {
    GUID subtype;
    const wchar_t* name;
  } kNames[] = {
      {MEDIASUBTYPE_MPEG2_VIDEO, L"MPEG-2 Video"},
      {MEDIASUBTYPE_MPEG1Video, L"MPEG-1 Video"},
      {MEDIASUBTYPE_MPEG1Payload, L"MPEG-1 Video"},
      {MEDIASUBTYPE_MPEG1Audio, L"MPEG"},
      {MEDIASUBTYPE_MPEG2_AUDIO, L"MPEG"},
      // AAC: the kit's stream subtype and the format-tag one.
      {{0x9ecdaae9, 0xf0f5, 0x4b0f, {0xa0, 0x28, 0x63, 0x4c, 0xf4, 0x03, 0x16, 0x12}}, L"AAC"},
      {{0x000000ff, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}}, L"AAC"},
      {{0xe06d802c, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}}, L"AC-3"},
  };
  for (auto& n : kNames)
    if (mt.subtype == n.subtype) return n.name;
  DWORD code = 0;
  if (fourcc_of(mt.subtype, &code)) {
    // Format tags have 16 bits, while four printable characters always set the upper half. A code
    // of 0x55 gives "Format 0x0055".
    if (code < 0x10000) {  // an audio format tag
      wchar_t text[24];
      swprintf(text, 24, L"Format 0x%04X", static_cast<unsigned>(code));
      return text;
    }
    std::wstring text;
    for (int i = 0; i < 4; i++) {
      // The first character sits in the lowest byte: 0x34363248 gives 48, 32, 36, 34 and so
      // "H264". Bytes outside printable ASCII become '?', which keeps the text at four characters.
      wchar_t c = static_cast<wchar_t>(code >> (8 * i) & 0xFF);
      text.push_back(c >= 0x20 && c < 0x7F ? c : L'?');
    }
    return text;
  }
  return L"Unknown";
}

}  // namespace

// The suffix is why the table says just "MPEG" for audio: the result reads "MPEG Audio (name)",
// while video names already stand complete.
std::wstring codec_description(const AM_MEDIA_TYPE& input, const wchar_t* filterName) {
  std::wstring text = format_name(input);
  if (input.majortype == MEDIATYPE_Audio) text += L" Audio";
  return text + L" (" + filterName + L")";
}

// Judges a filter by its first connected audio or video input and its first connected output.
// Sources have no such input and renderers no output, so both drop out, as does a filter that
// passes its subtype through unchanged.
std::vector<std::wstring> NetShowProps::Decoders() {
  std::vector<std::wstring> list;
  IFilterGraph* graph = m_filter->GetFilterGraph();
  IEnumFilters* e = nullptr;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return list;
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    IEnumPins* pins = nullptr;
    bool compressedIn = false, output = false;
    AM_MEDIA_TYPE in{};
    GUID outSubtype = GUID_NULL;
    if (SUCCEEDED(f->EnumPins(&pins)) && pins) {
      IPin* pin = nullptr;
      ULONG n = 0;
      while (pins->Next(1, &pin, &n) == S_OK && n == 1) {
        PIN_DIRECTION dir;
        AM_MEDIA_TYPE mt{};
        // ConnectionMediaType fails on an unconnected pin, so open pins count neither as input nor
        // as output.
        if (SUCCEEDED(pin->QueryDirection(&dir)) && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
          if (dir == PINDIR_INPUT && !compressedIn &&
              (mt.majortype == MEDIATYPE_Audio || mt.majortype == MEDIATYPE_Video)) {
            compressedIn = true;
            in = mt;
            // The struct copy shares its pointers with mt, and FreeMediaType below frees what they
            // point to. They are cleared so that none dangles.
            in.pbFormat = nullptr;  // only the GUIDs are kept
            in.cbFormat = 0;
            in.pUnk = nullptr;
          } else if (dir == PINDIR_OUTPUT && !output) {
            output = true;
            outSubtype = mt.subtype;
          }
          FreeMediaType(mt);
        }
        pin->Release();
      }
      pins->Release();
    }
    if (compressedIn && output && outSubtype != in.subtype) {
      FILTER_INFO info{};
      if (SUCCEEDED(f->QueryFilterInfo(&info))) {
        // QueryFilterInfo hands out a counted reference to the graph; keeping it would stop the
        // graph from ever being destroyed.
        if (info.pGraph) info.pGraph->Release();
        list.push_back(codec_description(in, info.achName));
      }
    }
    f->Release();
  }
  e->Release();
  return list;
}

HRESULT NetShowProps::get_SourceProtocol(LONG* protocol) {
  if (!protocol) return E_POINTER;
  *protocol = 0;
  return S_OK;
}

HRESULT NetShowProps::get_Bandwidth(LONG* bandwidth) {
  if (!bandwidth) return E_POINTER;
  *bandwidth = 0;
  return S_OK;
}

HRESULT NetShowProps::get_ErrorCorrection(BSTR* text) {
  if (!text) return E_POINTER;
  *text = SysAllocString(L"");
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT NetShowProps::get_CodecCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(Decoders().size());
  return S_OK;
}

// Indexes start at 1: with two decoders, 1 and 2 are valid, 0 and 3 give E_INVALIDARG and leave
// *installed alone. A listed decoder is by definition in the graph, hence the fixed answer.
HRESULT NetShowProps::GetCodecInstalled(LONG index, VARIANT_BOOL* installed) {
  if (!installed) return E_POINTER;
  auto list = Decoders();
  if (index < 1 || index > static_cast<LONG>(list.size())) return E_INVALIDARG;
  *installed = VARIANT_TRUE;
  return S_OK;
}

// The caller frees the returned string. It is set to null first, so a refused index never leaves
// an old pointer behind.
HRESULT NetShowProps::GetCodecDescription(LONG index, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  auto list = Decoders();
  if (index < 1 || index > static_cast<LONG>(list.size())) return E_INVALIDARG;
  *text = SysAllocString(list[static_cast<size_t>(index - 1)].c_str());
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT NetShowProps::GetCodecURL(LONG, BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  return E_NOTIMPL;
}

HRESULT NetShowProps::get_CreationDate(DATE* date) {
  if (!date) return E_POINTER;
  *date = 0;
  return S_OK;
}

HRESULT NetShowProps::get_SourceLink(BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  return E_NOTIMPL;
}

}  // namespace kit::dshow
