// The Properties window (110): the facts of the playing clip with the
// filters of its graph and how they are chained, or the facts of a media
// file named by a path, read through a private graph that is never run.
// Facts are pairs of rows, a label and a value.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "player/dialoglayout.h"
#include "player/dialogs.h"
#include "player/infodialogs.h"
#include "platform/wince/files.h"

namespace {

// Builds the rows of the property list for two views. ShowGraph and ShowClip both start with Clear
// and end in Finish; in between, the Add methods append rows through AddRow, which keeps the row
// count and the widest text that Finish turns into the column width. AddAudio, AddVideoCodec and
// AddVideoSize serve both views, fed by the player control in one and by the filters of a
// temporary graph in the other. AddFilterRows reduces a live graph to GraphNode records, and
// ChainRows turns those into text without touching a COM object. PropertiesDlgProc picks the view
// from the message's parameters.
constexpr size_t kTextChars = 256;

// The text after the last backslash.
const WCHAR* LeafName(const WCHAR* path) {
  // A device path's backslashes, or the slashes of a path of the host.
  const WCHAR* slash = wcsrchr(path, L'\\');
  // The later of the two separators wins: in "C:\a/b.wav" the slash at 4 beats the backslash at 2,
  // giving "b.wav". The null test comes first because a path without a backslash has no pointer to
  // compare with.
  if (const WCHAR* other = wcsrchr(path, L'/'); other && (!slash || other > slash)) slash = other;
  // A path without a separator is returned whole, and one that ends in a separator gives an empty
  // text. The result points into the caller's string and lives no longer than it.
  return slash ? slash + 1 : path;
}

// Holds the list's two running totals: m_rows is the index of the next insertion and m_widest the
// widest text so far. Both describe the rows now in the list, so they are reset together with it
// in Clear.
class CPropertyDlg : public CInfoWindow {
 public:
  CPropertyDlg(HWND dialog, HWND parent)
      : CInfoWindow(dialog, parent, IDC_PROPERTIES_LIST, WM_PLAYER_PROPERTIESCLOSED) {}

  void ShowGraph();
  void ShowClip(const WCHAR* path);

 private:
  void Clear() {
    ListView_DeleteAllItems(m_list);
    m_rows = 0;
    m_widest = 0;
  }
  void AddRow(const WCHAR* text) {
    // Even rows are measured with m_font and odd rows with a null font, so a label's width counts
    // in the font passed for labels. The parity is taken before m_rows moves on.
    bool label = m_rows % 2 == 0;
    if (InsertListRow(m_list, m_rows, text) < 0) return;  // failed insertions are not counted
    m_rows++;
    m_widest = std::max(m_widest, MeasureListText(m_list, label ? m_font : nullptr, text));
  }
  void AddPair(const WCHAR* label, const WCHAR* value) {
    AddRow(label);
    AddRow(value);
  }
  // A null or empty string gives no rows at all, so no label stands without its value. The BSTR
  // stays the caller's, who frees it whether or not a pair was added.
  void AddPairIfText(const WCHAR* label, BSTR value) {
    if (value && *value) AddPair(label, value);
  }
  void AddDuration(unsigned long seconds) {
    if (seconds) AddPair(L"Duration:", FormatDuration(seconds).c_str());
  }
  void AddAudio(IBasicAudio* audio, const WCHAR* codec, bool stereoRow);
  void AddVideoCodec(IAMNetShowExProps* props);
  void AddVideoSize(LONG width, LONG height) {
    // One zero dimension is enough to drop the row; audio clips leave both at the zero their
    // callers start with.
    if (!width || !height) return;
    WCHAR text[kTextChars];
    swprintf(text, kTextChars, L"%d x %d", static_cast<int>(width), static_cast<int>(height));
    AddPair(L"Video Size:", text);
  }
  void AddFilterRows(IGraphBuilder* graph);
  void Finish() { SizeListColumn(m_list, m_widest); }

  int m_rows = 0;
  int m_widest = 0;
};

// The first pin's WAVEFORMATEX (18 bytes) among the pins of a filter.
bool ReadWaveFormat(IBasicAudio* audio, WAVEFORMATEX* out) {
  IBaseFilter* filter = nullptr;
  // The pins belong to the filter, not to IBasicAudio, so the filter behind the audio interface is
  // asked for first. On failure the result is false and the caller's format is left as it was.
  if (FAILED(audio->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) || !filter) return false;
  IEnumPins* pins = nullptr;
  bool found = false;
  if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
    IPin* pin = nullptr;
    // The test of found comes before Next, so once a format is copied no further pin is fetched
    // that would need a Release.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK && pin) {
      AM_MEDIA_TYPE mt{};
      if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        // The size check guards the memcpy: a format block shorter than the structure is skipped.
        // Codec data behind the structure is left out, as the output has room for the fixed part
        // alone.
        if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
          memcpy(out, mt.pbFormat, sizeof(WAVEFORMATEX));
          found = true;
        }
        // ConnectionMediaType hands over a format block and perhaps an object that the caller must
        // free, also when the format was not the wanted one.
        if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
        if (mt.pUnk) mt.pUnk->Release();
      }
      pin->Release();
    }
    pins->Release();
  }
  filter->Release();
  return found;
}

void CPropertyDlg::AddAudio(IBasicAudio* audio, const WCHAR* codec, bool stereoRow) {
  WAVEFORMATEX format{};
  bool known = audio && ReadWaveFormat(audio, &format);
  // The codec row needs no wave format, so it is added before the return for an unknown one. A
  // null or empty codec adds nothing.
  if (codec && *codec) AddPair(L"Audio Codec:", codec);
  if (!known) return;
  if (format.nSamplesPerSec) AddPair(L"Audio Frequency:", FormatFrequency(format.nSamplesPerSec).c_str());
  if (!format.nChannels) return;
  // ShowClip asks for the stereo row, ShowGraph for the count: two channels read "Stereo: Yes" in
  // one and "Audio channels: 2" in the other.
  if (stereoRow) {
    AddPair(L"Stereo:", format.nChannels > 1 ? L"Yes" : L"No");
  } else {
    WCHAR text[16];
    swprintf(text, 16, L"%d", format.nChannels);
    AddPair(L"Audio channels:", text);
  }
}

void CPropertyDlg::AddVideoCodec(IAMNetShowExProps* props) {
  LONG count = 0;
  if (!props || FAILED(props->get_CodecCount(&count))) return;
  // Codec indexes run from 1 to count. This walk goes from the last to the first and stops at the
  // first description without "Audio" in it, so at most one video row is made.
  for (LONG i = count; i >= 1; i--) {
    BSTR text = nullptr;
    if (FAILED(props->GetCodecDescription(i, &text)) || !text) continue;
    bool audio = wcsstr(text, L"Audio") != nullptr;
    if (!audio) {
      std::wstring name(text);
      // The text from the last parenthesis on is cut: "Name (Video)" becomes "Name " with its
      // space. A description without one is kept whole.
      size_t paren = name.rfind(L'(');
      if (paren != std::wstring::npos) name.erase(paren);
      AddPair(L"Video Codec:", name.c_str());
    }
    SysFreeString(text);
    // The BSTR is freed before this return, so both the audio and the video case release it.
    if (!audio) return;
  }
}

// The first codec description that names audio, of the control (its open
// clip) or of a graph's own properties.
template <class Codecs>
std::wstring FirstAudioCodec(Codecs* codecs) {
  LONG count = 0;
  if (!codecs || FAILED(codecs->get_CodecCount(&count))) return {};
  for (LONG i = 1; i <= count; i++) {
    BSTR text = nullptr;
    // An unreadable description is skipped rather than ending the search, since a later index may
    // still name the audio codec.
    if (FAILED(codecs->GetCodecDescription(i, &text)) || !text) continue;
    std::wstring name(text);
    SysFreeString(text);
    if (name.find(L"Audio") != std::wstring::npos) return name;
  }
  return {};
}

void CPropertyDlg::AddFilterRows(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters)) || !filters) return;
  // Three tables share the filter index, the last two also the pin index. A null peer marks a pin
  // that is unconnected or absent, and each stored peer holds a reference that the link pass below
  // releases.
  IBaseFilter* examined[kMaxGraphFilters] = {};
  IPin* peers[kMaxGraphFilters][kMaxFilterPins] = {};
  int direction[kMaxGraphFilters][kMaxFilterPins] = {};
  int count = 0, number = 0;
  IBaseFilter* filter = nullptr;
  // The limit is tested before Next, so a full table ends the loop without fetching a filter that
  // nobody would release.
  while (count < kMaxGraphFilters && filters->Next(1, &filter, nullptr) == S_OK && filter) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) {
      PlayerDebugPrint(L"CPropertyDlg::EnumFilters   Could not get the filter info, trying the next one");
      filter->Release();
      continue;
    }
    // QueryFilterInfo adds a reference to the graph it reports; without this release the graph
    // would outlive its last user.
    ReleaseInterface(info.pGraph);
    info.achName[MAX_FILTER_NAME - 1] = 0;
    int pinCount = 0;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
      IPin* pin = nullptr;
      // Every pin is counted; the first few are examined.
      while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
        if (pinCount < kMaxFilterPins) {
          IPin* peer = nullptr;
          PIN_DIRECTION dir = PINDIR_INPUT;
          if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            pin->QueryDirection(&dir);
            peers[count][pinCount] = peer;
            direction[count][pinCount] = dir == PINDIR_OUTPUT ? 1 : 0;
          } else {
            // Direction is 1 for a connected output, 0 for a connected input and -1 for an
            // unconnected pin.
            direction[count][pinCount] = -1;
          }
        }
        pin->Release();
        pinCount++;
      }
      pins->Release();
    }
    // A file source is named after its file, a name the filter's record cuts
    // at MAX_FILTER_NAME: the whole name comes from the source itself.
    std::wstring name = info.achName;
    IFileSourceFilter* source = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source))) && source) {
      LPOLESTR file = nullptr;
      if (SUCCEEDED(source->GetCurFile(&file, nullptr)) && file && *file) name = file;
      CoTaskMemFree(file);
      source->Release();
    }
    WCHAR row[1024];  // wsprintfW's limit; a longer name is cut
    // The number printed equals the filter's index in examined, as both counters move together.
    // ChainRows prints those indexes, so "0->2" can be read against these rows.
    wsprintfW(row, L"%d %s, pins %d", number, name.c_str(), pinCount);
    AddRow(row);
    examined[count++] = filter;  // keeps the reference until the rows are made
    number++;
  }
  filters->Release();

  // Links: an output pin connected to a pin of another examined filter.
  GraphNode nodes[kMaxGraphFilters];
  for (int i = 0; i < count; i++) {
    for (int p = 0; p < kMaxFilterPins; p++) {
      IPin* peer = peers[i][p];
      if (!peer) continue;
      // A peer on either side marks the filter as connected, even when the peer's owner is not
      // among the examined filters. Such a filter gets a chain row and is not listed as an orphan.
      nodes[i].connected = true;
      PIN_INFO info{};
      // Links are recorded from the output side alone, so a connection seen from both of its ends
      // counts once.
      if (direction[i][p] == 1 && SUCCEEDED(peer->QueryPinInfo(&info))) {
        // Filters are matched by pointer, which works because examined still holds a reference to
        // each of them. One pin adds at most one entry to feeds.
        for (int j = 0; j < count; j++)
          if (j != i && info.pFilter == examined[j]) nodes[i].feeds[nodes[i].feedCount++] = j;
        // QueryPinInfo returns the owning filter with a reference added, to be released whether or
        // not it matched.
        ReleaseInterface(info.pFilter);
      }
      peer->Release();
    }
  }
  for (const std::wstring& row : ChainRows(nodes, count)) AddRow(row.c_str());
  for (int i = 0; i < count; i++) examined[i]->Release();
}

void CPropertyDlg::ShowGraph() {
  Clear();
  CPlayerWindow* player = g_pPlayerWindow;
  IMediaPlayerMain* control = player ? player->m_pMP : nullptr;
  AddRow(L"Filters in current graph:");
  IControlGraphAccess* access = nullptr;
  if (control && SUCCEEDED(control->QueryInterface(IID_ControlGraphAccess, reinterpret_cast<void**>(&access))) &&
      access) {
    IGraphBuilder* graph = nullptr;
    if (SUCCEEDED(access->GetFilterGraph(&graph)) && graph) {
      AddFilterRows(graph);
      graph->Release();
    }
    access->Release();
  }
  // Without a control the heading is the whole content; Finish still has to run to size the column
  // for it.
  if (!control) return Finish();

  static const struct {
    LONG type;
    const WCHAR* label;
  } kInfo[] = {{MP_INFO_SHOW_TITLE, L"Show Title:"},         {MP_INFO_SHOW_AUTHOR, L"Show Author:"},
               {MP_INFO_SHOW_COPYRIGHT, L"Show Copyright:"}, {MP_INFO_CLIP_TITLE, L"Clip Title:"},
               {MP_INFO_CLIP_AUTHOR, L"Clip Artist:"},       {MP_INFO_CLIP_DESCRIPTION, L"Clip Album:"},
               {MP_INFO_CLIP_COPYRIGHT, L"Clip Copyright:"}};
  for (const auto& info : kInfo) {
    BSTR text = nullptr;
    if (SUCCEEDED(control->GetMediaInfoString(info.type, &text))) AddPairIfText(info.label, text);
    // Freed after failures too: text starts as null, which SysFreeString accepts.
    SysFreeString(text);
  }
  BSTR name = nullptr;
  if (SUCCEEDED(control->get_FileName(&name)) && name && *name) AddPair(L"Filename:", LeafName(name));
  SysFreeString(name);
  VARIANT_BOOL valid = 0;
  double duration = 0;
  // Below 0.5 the rounding would give 0. The upper bound keeps the sum within the 32 bits of the
  // cast, as converting a larger double would be undefined.
  if (SUCCEEDED(control->get_IsDurationValid(&valid)) && valid && SUCCEEDED(control->get_Duration(&duration)) &&
      duration >= 0.5 && duration < 4294967295.0)
    AddDuration(static_cast<unsigned long>(duration + 0.5));  // 29.976 s is "00:30"

  IBasicAudio* audio = nullptr;
  IAMNetShowExProps* props = nullptr;
  FindInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  FindInterface(IID_IAMNetShowExProps, reinterpret_cast<void**>(&props));
  // The temporary string lives until the end of this full expression, so its c_str() is good for
  // the whole call but must not be stored by AddAudio.
  AddAudio(audio, props ? FirstAudioCodec(control).c_str() : nullptr, false);
  AddVideoCodec(props);
  ReleaseInterface(audio);
  ReleaseInterface(props);
  LONG width = 0, height = 0;
  control->get_ImageSourceWidth(&width);
  control->get_ImageSourceHeight(&height);
  AddVideoSize(width, height);
  Finish();
}

// Why a graph for the file could not be built: a filter's own refusal,
// else, while a clip of the same kind plays, its decoder (each decodes one
// clip at a time, and the playing clip is never stopped for a look); empty
// when not known.
std::wstring WhyNotRead(IGraphBuilder* graph, const WCHAR* path) {
  std::wstring why;
  IMediaEvent* events = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))) && events) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 drains the queued events without waiting. The refusal text is copied into why
    // before FreeEventParams releases the event's parameters, and the first refusal is kept.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_REFUSAL && p1 && why.empty()) why = reinterpret_cast<const WCHAR*>(p1);
      events->FreeEventParams(code, p1, p2);
    }
    events->Release();
  }
  // For a file that cannot be found the busy decoder is no explanation, so the reason stays empty.
  if (!why.empty() || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return why;
  const CPlayerWindow* w = g_pPlayerWindow;
  if (!w || w->m_playState == PS_CLOSED || !w->m_pszCurrentName) return why;
  const WCHAR* mine = wcsrchr(path, L'.');
  const WCHAR* playing = wcsrchr(w->m_pszCurrentName, L'.');
  // "Same kind" means the same text after the last dot, ignoring case: "a.WMV" matches "b.wmv". A
  // name without a dot matches nothing.
  if (mine && playing && _wcsicmp(mine, playing) == 0) why = L"its decoder is busy with the playing clip";
  return why;
}

void CPropertyDlg::ShowClip(const WCHAR* path) {
  Clear();
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  IGraphBuilder* graph = nullptr;
  IAMMediaContent* content = nullptr;
  IBasicAudio* audio = nullptr;
  IAMNetShowExProps* props = nullptr;
  IBasicVideo* video = nullptr;
  IMediaSeeking* seeking = nullptr;
  std::wstring notRead;  // why the file's facts are not shown, when known
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                 reinterpret_cast<void**>(&graph))) &&
      graph && FAILED(graph->RenderFile(path, nullptr))) {
    // The events are read before the graph is released, since they are queued in it. With graph
    // null the steps below find no interfaces, and the file name and the reason remain.
    notRead = WhyNotRead(graph, path);
    graph->Release();
    graph = nullptr;
  }
  if (graph) {
    IEnumFilters* filters = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&filters)) && filters) {
      IBaseFilter* filter = nullptr;
      while (!(content && audio && props) && filters->Next(1, &filter, nullptr) == S_OK && filter) {
        // Keeps the first filter's answer for each interface: a holder already filled is not asked
        // again, which would overwrite and leak its reference. A failed query is put back to null.
        auto ask = [filter](REFIID iid, auto** holder) {
          if (!*holder && FAILED(filter->QueryInterface(iid, reinterpret_cast<void**>(holder)))) *holder = nullptr;
        };
        ask(IID_IAMMediaContent, &content);
        ask(IID_IBasicAudio, &audio);
        ask(IID_IAMNetShowExProps, &props);
        ask(IID_IBasicVideo, &video);
        ask(IID_IMediaSeeking, &seeking);
        filter->Release();
      }
      filters->Release();
    }
  }
  SetCursor(old);

  if (content) {
    HRESULT(IAMMediaContent::*getters[])
    (BSTR*) = {&IAMMediaContent::get_Title, &IAMMediaContent::get_AuthorName, &IAMMediaContent::get_Description,
               &IAMMediaContent::get_Copyright};
    const WCHAR* labels[] = {L"Clip Title:", L"Clip Artist:", L"Clip Album:", L"Clip Copyright:"};
    // The getters and labels are parallel arrays; an entry added to one needs its partner at the
    // same index and a new loop bound.
    for (int i = 0; i < 4; i++) {
      BSTR text = nullptr;
      if (SUCCEEDED((content->*getters[i])(&text))) AddPairIfText(labels[i], text);
      SysFreeString(text);
    }
  }
  AddPair(L"Filename:", LeafName(path));
  if (!notRead.empty()) AddPair(L"Not read:", notRead.c_str());
  LONGLONG duration = 0;
  // The duration comes in units of 100 ns and is rounded to the nearest second: 299,760,000 plus
  // 5,000,000, divided by 10,000,000, is 30. The minimum keeps a huge value within 32 bits.
  if (seeking && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
    AddDuration(static_cast<unsigned long>(std::min<LONGLONG>((duration + 5000000) / 10000000, 0xFFFFFFFFLL)));
  // The file's own decoder, from the graph just built for it (not the
  // playing clip's, which may be another file or none).
  AddAudio(audio, FirstAudioCodec(props).c_str(), true);
  AddVideoCodec(props);
  LONG width = 0, height = 0;
  if (video) {
    video->get_VideoWidth(&width);
    video->get_VideoHeight(&height);
  }
  AddVideoSize(width, height);
  ReleaseInterface(content);
  ReleaseInterface(audio);
  ReleaseInterface(props);
  ReleaseInterface(video);
  ReleaseInterface(seeking);
  ReleaseInterface(graph);
  Finish();
}

// Null until the dialog's user data holds the object, so callers test the result.
CPropertyDlg* PropertyDlgOf(HWND dialog) {
  return reinterpret_cast<CPropertyDlg*>(GetWindowLongPtrW(dialog, GWL_USERDATA));
}

}  // namespace

std::wstring FormatDuration(unsigned long s) {
  WCHAR text[64];
  // From an hour on three fields are used: 3665 gives 1, 61 % 60 = 1 and 5, or "01:01:05". Below
  // that the minutes need no modulo: 125 gives "02:05".
  if (s >= 3600) FormatText(text, 64, L"%02lu%s%02lu%s%02lu", s / 3600, L":", s / 60 % 60, L":", s % 60);
  else FormatText(text, 64, L"%02lu%s%02lu", s / 60, L":", s % 60);
  return text;
}

std::wstring FormatFrequency(unsigned long rate) {
  WCHAR text[32];
  // One decimal is kept: 44100 becomes "44.1KHz".
  swprintf(text, 32, L"%2.1fKHz", rate / 1000.0);
  return text;
}

std::vector<std::wstring> ChainRows(const GraphNode* nodes, int count) {
  // Limits a count from the caller to the size of the node tables; a negative one gives no rows.
  count = std::clamp(count, 0, kMaxGraphFilters);
  struct link_t {
    int from, to;
  };
  std::vector<link_t> links;
  for (int i = 0; i < count; i++)
    for (int k = 0; k < nodes[i].feedCount && k < kMaxFilterPins; k++) {
      int to = nodes[i].feeds[k];
      // Links to unknown nodes or to the node itself are dropped, so the walk below can use the
      // stored numbers as indexes.
      if (to >= 0 && to < count && to != i) links.push_back({i, to});
    }
  std::wstring orphans;
  for (int i = 0; i < count; i++)
    if (!nodes[i].connected) {
      WCHAR number[16];
      swprintf(number, 16, L" %d", i);
      orphans += number;
    }
  std::vector<std::wstring> rows;
  for (int i = 0; i < count; i++) {
    if (!nodes[i].connected) continue;
    // Upstream along the first link that feeds each filter; a loop ends
    // the walk after every filter was met once.
    std::vector<int> path{i};
    for (int cur = i, steps = 0; steps < count; steps++) {
      // When several filters feed one, the link found first is the one from the lowest index, as
      // links were collected in that order. With 0 feeding 1 and 1 feeding 2, filter 2 gives
      // "0->1->2".
      auto feeder = std::find_if(links.begin(), links.end(), [cur](const link_t& l) { return l.to == cur; });
      if (feeder == links.end() || std::find(path.begin(), path.end(), feeder->from) != path.end()) break;
      cur = feeder->from;
      path.insert(path.begin(), cur);
    }
    std::wstring row;
    WCHAR number[16];
    for (size_t k = 0; k + 1 < path.size(); k++) {
      swprintf(number, 16, L"%d->", path[k]);
      row += number;
    }
    swprintf(number, 16, L"%d", i);
    row += number;
    // The same orphan list ends every row, for example "0->1   orphan 3". If no filter is
    // connected there are no rows, and the orphans go unlisted.
    if (!orphans.empty()) row += L"   orphan" + orphans;
    rows.push_back(row);
  }
  return rows;
}

INT_PTR CALLBACK PropertiesDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result;
  if (InfoWindowCommonMessage<CPropertyDlg>(dialog, message, wParam, lParam, IDC_PROPERTIES_LIST, &result))
    return result;
  CPropertyDlg* self = PropertyDlgOf(dialog);
  switch (message) {
    case WM_PLAYER_SHOWPROPERTIES: ShowWindow(dialog, static_cast<int>(wParam)); return TRUE;
    case WM_PLAYER_PROPERTIES:
      if (!self) return TRUE;
      // Both parameters set means wParam is a path to describe; otherwise the playing graph is
      // shown.
      if (lParam && wParam) {
        // The sender's text may not outlive this message: work on a copy.
        std::wstring path(reinterpret_cast<const WCHAR*>(wParam));
        self->ShowClip(path.c_str());
      } else {
        self->ShowGraph();
      }
      return TRUE;
  }
  return FALSE;
}
