// Program and audio-track selection: the "&Program/Track" command, the
// modeless dialogs 305 (programs and their audio streams) and 306 (audio
// tracks and subtitles), and the switch of a running graph: stop, select,
// rebuild the audio branch behind the demultiplexer, restore position,
// rate 1.0 and play state.
#include <cwchar>

#include "player/dialog_ids.h"
#include "player/dialogs.h"
#include "player/playerwindow.h"
#include "player/resources.h"

namespace {

// ShowProgramTrack finds the track-select interface, stores the capped counts in the player window
// and opens one of two modeless dialogs. Their procedures turn a list selection into ChangeProgram
// or ChangeAudioTrack and then refill the lists from what the filter reports. Both methods get the
// graph through open_switch, stop it if it plays or is paused, select, and let
// ReconnectAudioFilters rebuild the audio chain. After a success resume and RateBackToNormal
// restore playback; after a failure the previous choice is selected again. The dialogs reach the
// window through g_pPlayerWindow, and the two dialog handles keep a second dialog from opening.
constexpr int kMaxListed = 12;
constexpr int kTrackTextChars = 256;
constexpr const WCHAR* kNothingToSelect =
    L"This clip has one program and one audio track, without subtitles: there is nothing to choose.";

HWND g_programDialog = nullptr;  // 305
HWND g_trackDialog = nullptr;    // 306
// Position and index differ as soon as FillProgramList skips a program: if program 1 of 0, 1 and 2
// has no usable information, position 1 holds 2.
int g_programMap[kMaxListed];    // list position -> program index, -1 empty
int g_subtitlesOn = 0;

// Brings a count reported by the filter into 0..12, so that loops over it stay within
// g_programMap: -1 gives 0, 5 stays 5 and 15 gives 12.
int capped(int n) { return n < 0 ? 0 : n > kMaxListed ? kMaxListed : n; }

// Reads the count again on each call, because another program may have another number of streams.
// The selection shown is the one the filter reports, so after a failed switch the list falls back
// to the stream really in use.
void FillAudioStreamList(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  HWND list = GetDlgItem(dialog, IDC_AUDIO_STREAM_LIST);
  if (!w || !w->m_pTrackSelect || !list) return;
  int count = 0;
  w->m_audioStreamCount = SUCCEEDED(w->m_pTrackSelect->GetAudioStreamCountInProgram(&count)) ? capped(count) : 0;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < w->m_audioStreamCount; i++) {
    WCHAR description[kTrackTextChars] = {};
    WCHAR text[kTrackTextChars];
    if (SUCCEEDED(w->m_pTrackSelect->GetAudioStreamDescription(i, description, kTrackTextChars))) {
      description[kTrackTextChars - 1] = 0;  // a filter that fills the whole buffer
      FormatText(text, kTrackTextChars, L"A%d %s", i, description);
    } else {
      // A stream without a description still gets an entry. Leaving it out would shift the later
      // positions, which are used as stream indices here and in the dialog procedure.
      FormatText(text, kTrackTextChars, L"A%d", i);
    }
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  EnableWindow(list, TRUE);
  // If the filter succeeds without setting a value, -1 makes CB_SETCURSEL clear the selection.
  int active = -1;
  if (SUCCEEDED(w->m_pTrackSelect->GetActiveAudioStreamInProgram(&active)))
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(active), 0);
}

void FillProgramList(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  HWND programs = GetDlgItem(dialog, IDC_PROGRAM_LIST);
  HWND streams = GetDlgItem(dialog, IDC_AUDIO_STREAM_LIST);
  if (!w || !w->m_pTrackSelect || w->m_programCount == 0) {
    EnableWindow(programs, FALSE);
    EnableWindow(streams, FALSE);
    return;
  }
  ITrackSelect* ts = w->m_pTrackSelect;
  // Entries of an earlier fill must go first: a shorter list would otherwise leave old program
  // indices behind its last position.
  for (int& entry : g_programMap) entry = -1;
  SendMessageW(programs, CB_RESETCONTENT, 0, 0);
  for (int j = 0; j < w->m_programCount; j++) {
    int number = 0, pmt = 0, apid = 0, tag = 0, rate = 0, channels = 0, vpid = 0, width = 0, height = 0;
    HRESULT info = ts->GetProgramInfo(j, &number, &pmt);
    bool audio = SUCCEEDED(ts->GetProgramAudioInfo(j, &apid, &tag, &rate, &channels));
    bool video = SUCCEEDED(ts->GetProgramVideoInfo(j, &vpid, &width, &height));
    // A program is listed when its basic information comes back as exactly S_OK and it has audio
    // or video; one of the two is enough.
    if (info != S_OK || (!audio && !video)) continue;
    WCHAR text[kTrackTextChars];
    if (audio && video)
      FormatText(text, kTrackTextChars, L"P%d-%d-%x, video id %x, %dx%d, audio type %x, id %x, ch %d, %d hz", j, number,
                 pmt, vpid, width, height, tag, apid, channels, rate);
    else if (video)
      FormatText(text, kTrackTextChars, L"P%d-%d-%x, video id %x, %dx%d, no audio", j, number, pmt, vpid, width,
                 height);
    else
      FormatText(text, kTrackTextChars, L"P%d-%d-%x, no video, audio type %x, id %x, ch %d, %d hz", j, number, pmt, tag,
                 apid, channels, rate);
    // CB_ADDSTRING returns the new position or a negative error code. The range check keeps such a
    // code from being used as an array index.
    LRESULT position = SendMessageW(programs, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (position >= 0 && position < kMaxListed) g_programMap[position] = j;
  }
  EnableWindow(programs, TRUE);
  int current = -1;
  if (SUCCEEDED(ts->GetCurrentProgram(&current))) {
    // The filter names a program index but the list needs a position, so the map is searched
    // backwards. If the current program was skipped above, nothing is selected and
    // m_currentProgram keeps its value.
    for (int k = 0; k < kMaxListed; k++) {
      if (g_programMap[k] == current) {
        w->m_currentProgram = current;  // the program index (see ChangeProgram)
        SendMessageW(programs, CB_SETCURSEL, static_cast<WPARAM>(k), 0);
        break;
      }
    }
  }
  FillAudioStreamList(dialog);
}

void FillTrackDialog(HWND dialog) {
  CPlayerWindow* w = g_pPlayerWindow;
  HWND tracks = GetDlgItem(dialog, IDC_AUDIO_TRACK_LIST);
  HWND subtitles = GetDlgItem(dialog, IDC_SUBTITLE_LIST);
  // Both lists are emptied before the interface is checked, so without one they show no entries
  // from an earlier fill.
  SendMessageW(tracks, CB_RESETCONTENT, 0, 0);
  SendMessageW(subtitles, CB_RESETCONTENT, 0, 0);
  if (!w || !w->m_pTrackSelect) return;
  ITrackSelect* ts = w->m_pTrackSelect;
  int count = 0;
  w->m_audioStreamCount = SUCCEEDED(ts->GetAudioStreamCountInProgram(&count)) ? capped(count) : 0;
  for (int i = 0; i < w->m_audioStreamCount; i++) {
    WCHAR description[kTrackTextChars] = {};
    // The buffer may hold anything after a failed call. An empty text is added instead of skipping
    // the stream, which keeps list positions equal to stream indices.
    if (FAILED(ts->GetAudioStreamDescription(i, description, kTrackTextChars))) description[0] = 0;
    description[kTrackTextChars - 1] = 0;
    SendMessageW(tracks, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(description));
  }
  EnableWindow(tracks, TRUE);
  int active = -1;
  if (SUCCEEDED(ts->GetActiveAudioStreamInProgram(&active)))
    SendMessageW(tracks, CB_SETCURSEL, static_cast<WPARAM>(active), 0);
  for (int i = 0; i < w->m_subtitleCount; i++) {
    WCHAR text[32];
    FormatText(text, 32, L"Subtitle %d", i);
    SendMessageW(subtitles, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  EnableWindow(subtitles, TRUE);
  SendMessageW(subtitles, CB_SETCURSEL, 0, 0);
}

void SetSubtitles(BOOL on) {
  CPlayerWindow* w = g_pPlayerWindow;
  g_subtitlesOn = on;
  if (!w || !w->m_pTrackSelect) return;
  if (on) w->m_pTrackSelect->ShowSubtitles();
  else w->m_pTrackSelect->HideSubtitles();
}

// Both dialog procedures ask this before anything else. The dialogs are modeless, so they answer
// with DestroyWindow and not with EndDialog, which is meant for modal ones.
bool closes(UINT message, WPARAM wp) {
  return message == WM_CLOSE || (message == WM_COMMAND && (LOWORD(wp) == IDCANCEL || LOWORD(wp) == 8));
}

INT_PTR CALLBACK ProgramSelectDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  CPlayerWindow* w = g_pPlayerWindow;
  if (closes(message, wp)) {
    DestroyWindow(dialog);
    return TRUE;
  }
  switch (message) {
    // CreateDialogParamW sends this message before it returns, so g_programDialog is still null
    // here and the fill has to use the handle passed in.
    case WM_INITDIALOG: FillProgramList(dialog); return TRUE;
    case WM_DESTROY:
      // Clearing the handle lets ShowProgramTrack open a dialog again; without it the command
      // would keep reporting an open window.
      if (g_programDialog == dialog) g_programDialog = nullptr;
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wp) != CBN_SELCHANGE || !w) return FALSE;
      if (LOWORD(wp) == IDC_PROGRAM_LIST) {
        LRESULT sel = SendDlgItemMessageW(dialog, IDC_PROGRAM_LIST, CB_GETCURSEL, 0, 0);
        // The position is translated through the map. No selection (a negative value), a position
        // past the map and an unused entry leave the program as it is.
        if (sel >= 0 && sel < kMaxListed && g_programMap[sel] >= 0) w->ChangeProgram(g_programMap[sel], dialog);
        // ChangeProgram refills the streams itself near its end, but it has several early returns
        // before that point. This call covers them.
        FillAudioStreamList(dialog);
        return TRUE;
      }
      if (LOWORD(wp) == IDC_AUDIO_STREAM_LIST) {
        LRESULT sel = SendDlgItemMessageW(dialog, IDC_AUDIO_STREAM_LIST, CB_GETCURSEL, 0, 0);
        // No map is needed here, since the streams are listed without gaps and the position is the
        // stream index.
        if (sel >= 0) w->ChangeAudioTrack(static_cast<int>(sel));
        FillAudioStreamList(dialog);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK TrackSelectDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM) {
  CPlayerWindow* w = g_pPlayerWindow;
  if (closes(message, wp)) {
    DestroyWindow(dialog);
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG: FillTrackDialog(dialog); return TRUE;
    case WM_DESTROY:
      if (g_trackDialog == dialog) g_trackDialog = nullptr;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_SUBTITLE_ENABLE && HIWORD(wp) == BN_CLICKED) {
        SetSubtitles(IsDlgButtonChecked(dialog, IDC_SUBTITLE_ENABLE) == BST_CHECKED);
        return TRUE;
      }
      if (HIWORD(wp) != CBN_SELCHANGE || !w) return FALSE;
      if (LOWORD(wp) == IDC_AUDIO_TRACK_LIST) {
        LRESULT sel = SendDlgItemMessageW(dialog, IDC_AUDIO_TRACK_LIST, CB_GETCURSEL, 0, 0);
        if (sel >= 0) w->ChangeAudioTrack(static_cast<int>(sel));
        // The whole dialog is filled again, so the track shown as selected is the one the filter
        // reports and not merely the one clicked.
        FillTrackDialog(dialog);
        return TRUE;
      }
      if (LOWORD(wp) == IDC_SUBTITLE_LIST) {
        LRESULT sel = SendDlgItemMessageW(dialog, IDC_SUBTITLE_LIST, CB_GETCURSEL, 0, 0);
        // The new subtitle is remembered after the filter has accepted it. A refused choice
        // therefore still differs from m_currentSubtitle and can be tried again.
        if (sel >= 0 && sel != w->m_currentSubtitle && w->m_pTrackSelect &&
            SUCCEEDED(w->m_pTrackSelect->SelectSubtitle(static_cast<int>(sel))))
          w->m_currentSubtitle = static_cast<int>(sel);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// The graph's interfaces a switch needs, each released at the end.
struct switch_graph_t {
  IGraphBuilder* builder = nullptr;
  IMediaSeeking* seeking = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* demux = nullptr;
  // Runs on every way out of the two switch methods, including the early returns after open_switch
  // has filled just some of the members.
  ~switch_graph_t() {
    ReleaseInterface(builder);
    ReleaseInterface(seeking);
    ReleaseInterface(control);
    ReleaseInterface(demux);
  }
};

// Steps 2 and 3 of a switch: the graph, its seeking and control interfaces,
// and the first filter whose name contains "Demux".
struct switch_texts_t {
  // Each switch method passes its own set, so the debug output tells which of them failed inside
  // the shared open_switch.
  const WCHAR *noEnum, *noBuilder, *noInfo;
};
const switch_texts_t kProgramTexts = {
    L"CPlayerWindow::ChangeProgram could not get pEnum", L"CPlayerWindow::ChangeProgram could not get pGB",
    L"CPlayerWindow::ChangeProgram Could not get the filter info, trying the next one"};
const switch_texts_t kTrackTexts = {
    L"CPlayerWindow::ChangeAudioTrack could not get pEnum", L"CPlayerWindow::ChangeAudioTrack could not get pGB",
    L"CPlayerWindow::ChangeAudioTrack Could not get the filter info, trying the next one"};

// Fills g with references that its destructor gives back; the temporary ones are released here on
// each path. Success promises just the builder: seeking and control may be null, which the callers
// check before use, and a null demux means that no filter matched, in which case they select
// without rebuilding the audio chain.
HRESULT open_switch(IMediaPlayerMain* mp, switch_graph_t* g, const switch_texts_t& texts) {
  if (!mp) return E_FAIL;
  IControlGraphAccess* access = nullptr;
  HRESULT hr = mp->QueryInterface(IID_ControlGraphAccess, reinterpret_cast<void**>(&access));
  if (FAILED(hr)) return hr;
  IGraphBuilder* graph = nullptr;
  hr = access->GetFilterGraph(&graph);
  access->Release();
  // A successful call that delivers no graph is turned into E_FAIL, so that callers do not go on
  // without one.
  if (FAILED(hr) || !graph) return FAILED(hr) ? hr : E_FAIL;
  graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&g->seeking));
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g->control));
  IEnumFilters* filters = nullptr;
  hr = graph->EnumFilters(&filters);
  if (FAILED(hr)) {
    PlayerDebugPrint(L"%s", texts.noEnum);
    graph->Release();
    return hr;
  }
  hr = graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&g->builder));
  graph->Release();
  if (FAILED(hr)) {
    PlayerDebugPrint(L"%s", texts.noBuilder);
    filters->Release();
    return hr;
  }
  IBaseFilter* filter = nullptr;
  // The demux test stands before Next, so once a match is found no further filter is fetched,
  // whose reference would then have no owner.
  while (!g->demux && filters->Next(1, &filter, nullptr) == S_OK) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) {
      PlayerDebugPrint(L"%s", texts.noInfo);
    } else {
      info.achName[MAX_FILTER_NAME - 1] = 0;
      // QueryFilterInfo adds a reference to the graph it returns. Without this release the graph
      // would outlive the player's own references.
      if (info.pGraph) info.pGraph->Release();
      if (wcsstr(info.achName, L"Demux")) {
        // The reference from Next moves to g, and continue skips the Release below that the
        // filters not chosen get.
        g->demux = filter;
        continue;
      }
    }
    filter->Release();
  }
  filters->Release();
  return S_OK;
}

// Position, rate 1.0 and play state back after a switch.
void resume(switch_graph_t& g, int stateBefore, LONGLONG position) {
  // A graph that was stopped or waiting stays so: there is no saved position to go back to, and
  // starting it would change the state the user left.
  if (stateBefore != PS_PLAYING && stateBefore != PS_PAUSED) return;
  // Position and rate are set while the graph is still stopped, so playback starts at the old
  // place. AM_SEEKING_NoPositioning leaves the stop position alone.
  g.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  g.seeking->SetRate(1.0);
  if (stateBefore == PS_PLAYING) g.control->Run();
  else g.control->Pause();
}

// The first output pin of a filter (the caller releases it), or nullptr.
IPin* first_output(IBaseFilter* filter, const WCHAR* nameContains = nullptr) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      info.achName[MAX_PIN_NAME - 1] = 0;
      // QueryPinInfo adds a reference to the owning filter, which has to be given back for each
      // pin looked at, matching or not.
      if (info.pFilter) info.pFilter->Release();
      // Without a name the first output pin will do; with one, the pin's name must contain it,
      // matching case.
      if (info.dir == PINDIR_OUTPUT && (!nameContains || wcsstr(info.achName, nameContains))) {
        found = pin;
        continue;
      }
    }
    pin->Release();
  }
  pins->Release();
  return found;
}

}  // namespace

// At most one of the two exists, since ShowProgramTrack refuses to open another while either
// handle is set. The result is null when neither is open.
HWND OpenSelectionDialog() { return g_programDialog ? g_programDialog : g_trackDialog; }

// Takes down the chain behind the demultiplexer's audio pin and has the graph builder render that
// pin anew. The graph must be stopped, because DirectShow does not disconnect pins of running
// filters. The filters stay in the graph; just their pins are separated. With fallback TRUE the
// walk along the chain is left out and only the demultiplexer's own pin is disconnected and
// rendered. The result is that of Render, or S_OK without an audio pin.
HRESULT ReconnectAudioFilters(IBaseFilter* demux, IGraphBuilder* builder, IFilterGraph* graph, BOOL fallback) {
  IPin* audio = first_output(demux, L"Audio");
  if (!audio) return S_OK;  // no audio pin: nothing to rebuild
  PIN_INFO audioInfo{};
  if (SUCCEEDED(audio->QueryPinInfo(&audioInfo)) && audioInfo.pFilter) audioInfo.pFilter->Release();
  audioInfo.achName[MAX_PIN_NAME - 1] = 0;

  struct link_t {
    IBaseFilter* filter;
    IPin* in;
    IPin* out;
    WCHAR name[MAX_FILTER_NAME];
  };
  // Zeroing matters twice: wcsncpy below leaves the last character of a name untouched, so it
  // stays the terminator, and an unset out pin reads as null.
  link_t chain[16] = {};
  int length = 0;
  if (!fallback) {
    IPin* current = audio;
    // The loop releases current on each turn, while audio is still needed for Disconnect and
    // Render at the end, so the walk gets a reference of its own.
    current->AddRef();
    while (length < 16) {
      IPin* in = nullptr;
      HRESULT hr = current->ConnectedTo(&in);
      current->Release();
      current = nullptr;
      // ConnectedTo also fails on a pin that is simply not connected, so this ends the walk but
      // not the rebuild: the links found so far are still taken down.
      if (FAILED(hr) || !in) {
        PlayerDebugPrint(L"ReconnectAudioFilters ConnectedTo FAILED(%08X)", static_cast<unsigned>(hr));
        break;
      }
      PIN_INFO pin{};
      if (FAILED(in->QueryPinInfo(&pin)) || !pin.pFilter) {
        in->Release();
        break;
      }
      link_t& link = chain[length++];
      link.filter = pin.pFilter;  // the reference QueryPinInfo added
      link.in = in;
      FILTER_INFO info{};
      if (SUCCEEDED(link.filter->QueryFilterInfo(&info))) {
        if (info.pGraph) info.pGraph->Release();
        wcsncpy(link.name, info.achName, MAX_FILTER_NAME - 1);
      }
      // For demultiplexer, decoder and renderer this gives two links: the decoder with both pins,
      // then the renderer with an input pin alone.
      link.out = first_output(link.filter);
      if (!link.out) break;  // the renderer
      current = link.out;
      // link.out keeps its own reference until the chain is taken down, so the one released in the
      // next turn has to be added here.
      current->AddRef();
    }
    // Not null only when the array filled up at 16 links; the breaks above leave current null.
    if (current) current->Release();

    // The filters about to be replaced may hold the interfaces the settings
    // dialogs use: they are found anew afterwards.
    ReleaseAudioCore();
    ReleaseAC3Settings();
    // Goes from the far end back. Disconnect frees one side of a connection, so both pins are
    // handled: with decoder and renderer the order is renderer in, decoder out, decoder in, and
    // then the demultiplexer's pin after the loop. A failure is logged and the rest still taken
    // down.
    for (int i = length - 1; i >= 0; i--) {
      link_t& link = chain[i];
      HRESULT hr;
      if (link.out && FAILED(hr = graph->Disconnect(link.out)))
        PlayerDebugPrint(L"ReconnectAudioFilters Unable to disconnect filter out pin %s, %x", link.name,
                         static_cast<unsigned>(hr));
      if (FAILED(hr = graph->Disconnect(link.in)))
        PlayerDebugPrint(L"ReconnectAudioFilters Unable to disconnect filter in pin %s, %x", link.name,
                         static_cast<unsigned>(hr));
      ReleaseInterface(link.out);
      ReleaseInterface(link.in);
      ReleaseInterface(link.filter);
    }
  }
  HRESULT hr = graph->Disconnect(audio);
  if (FAILED(hr))
    PlayerDebugPrint(L"ReconnectAudioFilters Unable to disconnect demux filter out pin %s, %x", audioInfo.achName,
                     static_cast<unsigned>(hr));
  // This result replaces the one from Disconnect, so a failed disconnection counts as a failure
  // only if rendering fails too.
  hr = builder->Render(audio);
  if (FAILED(hr)) {
    PlayerDebugPrint(L"ReconnectAudioFilters Render demux audio output pin FAILED(%08X)", static_cast<unsigned>(hr));
    PlayerDebugPrint(L"ReconnectAudioFilters Render CONNECT_E_NOCONNECTION %x", 0x80040200u);
  }
  audio->Release();
  return hr;
}

// Returns 1 when a dialog was opened, otherwise 0. The interface and the counts are kept in the
// window, so a later call with m_pTrackSelect still set goes straight to the choice of dialog.
LRESULT CPlayerWindow::ShowProgramTrack() {
  if (g_programDialog || g_trackDialog) {
    PlayerDebugPrint(L"OnProgramTrackSelectMenu window already open");
    return 0;
  }
  if (!m_pTrackSelect) {
    // The counts are cleared first, so a query that fails below leaves 0 and not a number from an
    // earlier clip.
    m_programCount = m_audioStreamCount = m_subtitleCount = 0;
    if (FAILED(FindInterface(IID_ITrackSelect, reinterpret_cast<void**>(&m_pTrackSelect))) || !m_pTrackSelect) {
      PlayerDebugPrint(L"FindInterface failed for Track Select");
      PlayerNotice(m_hwnd, kNothingToSelect);
      return 0;
    }
    int n = 0;
    if (SUCCEEDED(m_pTrackSelect->GetProgramCount(&n))) m_programCount = capped(n);
    n = 0;
    if (SUCCEEDED(m_pTrackSelect->GetAudioStreamCountInProgram(&n))) m_audioStreamCount = capped(n);
    n = 0;
    if (SUCCEEDED(m_pTrackSelect->GetSubtitleCount(&n))) m_subtitleCount = capped(n);
  }
  HWND dialog = nullptr;
  // Programs go first: a single one is enough for the program dialog, even if there are subtitles.
  // The track dialog is for clips that report no programs.
  if (m_programCount >= 1)
    dialog = g_programDialog =
        CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_PROGRAM_SELECT), m_hwnd, ProgramSelectDlgProc, 0);
  else if (m_audioStreamCount > 0 || m_subtitleCount > 0)
    dialog = g_trackDialog =
        CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_TRACK_SELECT), m_hwnd, TrackSelectDlgProc, 0);
  // A null dialog has two causes. The notice appears if there was nothing to choose; if creating
  // the window failed, the method just returns 0.
  if (!dialog) {
    if (m_programCount < 1 && m_audioStreamCount == 0 && m_subtitleCount == 0) PlayerNotice(m_hwnd, kNothingToSelect);
    return 0;
  }
  ShowWindow(dialog, SW_SHOW);
  return 1;
}

// A switch resumes the graph at rate 1.0: the control's rate and the rate
// shown on the panel follow it.
void CPlayerWindow::RateBackToNormal() {
  if (m_pMP) m_pMP->put_Rate(1.0);
  // The window is repainted only if the displayed rate really changes, which avoids a needless
  // redraw after a switch at normal speed.
  if (m_rateIndex != 7) {
    m_rateIndex = 7;
    ::InvalidateRect(m_hwnd, nullptr, TRUE);
  }
}

// Returns 1, which is a success code, when nothing was switched: the program is already current,
// an interface is missing or the program was refused. So success does not prove a change;
// m_currentProgram tells. Failures of open_switch are returned without a message box.
HRESULT CPlayerWindow::ChangeProgram(int index, HWND dialog) {
  if (index == m_currentProgram) return 1;
  switch_graph_t g;
  HRESULT hr = open_switch(m_pMP, &g, kProgramTexts);
  if (FAILED(hr)) return hr;
  if (!m_pTrackSelect || !g.control || !g.seeking) return 1;
  int pid = 0, tag = 0, rate = 0, channels = 0, width = 0, height = 0;
  // Only VFW_E_NOT_FOUND refuses the program, and one missing half is enough; other errors pass.
  // The check comes before the graph is stopped, so a refusal does not interrupt playback.
  if (m_pTrackSelect->GetProgramAudioInfo(index, &pid, &tag, &rate, &channels) == VFW_E_NOT_FOUND ||
      m_pTrackSelect->GetProgramVideoInfo(index, &pid, &width, &height) == VFW_E_NOT_FOUND) {
    MessageBoxW(m_hwnd, L"Unable to get valid audio/video information for this program.", L"Kestora",
                MB_SETFOREGROUND | MB_ICONWARNING);
    return 1;
  }
  int before = m_playState;
  LONGLONG position = 0;
  // A play state that neither branch below handles keeps this value and so ends in the failure
  // path without a selection.
  HRESULT outcome = E_FAIL;
  if (before == PS_STOPPED || before == PS_WAITING) {
    outcome = m_pTrackSelect->SelectProgram(index);
  } else if (before == PS_PLAYING || before == PS_PAUSED) {
    // The position is read before Stop, and the selection follows it, so that the chain can be
    // rebuilt on a stopped graph.
    g.seeking->GetCurrentPosition(&position);
    g.control->Stop();
    outcome = m_pTrackSelect->SelectProgram(index);
  }
  if (SUCCEEDED(outcome) && g.demux) outcome = ReconnectAudioFilters(g.demux, g.builder, g.builder, FALSE);
  if (SUCCEEDED(outcome)) {
    m_currentProgram = index;
    int active = 0;
    outcome = m_pTrackSelect->GetActiveAudioStreamInProgram(&active);
    if (SUCCEEDED(outcome)) m_currentAudioStream = active;
  } else {
    PlayerDebugPrint(L"CPlayerWindow::ChangeProgram failed, reselecting previous program");
    if (SUCCEEDED(m_pTrackSelect->SelectProgram(m_currentProgram)) && g.demux)
      ReconnectAudioFilters(g.demux, g.builder, g.builder, TRUE);
  }
  // Runs after success and failure alike, so the list matches the program now selected. Callers
  // without a dialog pass null.
  if (dialog) FillAudioStreamList(dialog);
  if (FAILED(outcome)) {
    PlayerDebugPrint(L"CPlayerWindow::ChangeProgram failed");
    MessageBoxW(m_hwnd, L"Unable to change programs", L"Kestova", MB_SETFOREGROUND | MB_ICONWARNING);
  } else {
    resume(g, before, position);
    if (before == PS_PLAYING || before == PS_PAUSED) RateBackToNormal();
  }
  return outcome;
}

// Works like ChangeProgram without a check of the new index. Playing stream 0 and choosing 2
// means: save the position, stop, activate 2, rebuild the chain, store 2, seek back and run.
// Choosing the current stream returns 1 at once.
HRESULT CPlayerWindow::ChangeAudioTrack(int index) {
  if (index == m_currentAudioStream) return 1;
  switch_graph_t g;
  HRESULT hr = open_switch(m_pMP, &g, kTrackTexts);
  if (FAILED(hr)) return hr;
  if (!m_pTrackSelect || !g.control || !g.seeking) return 1;
  int before = m_playState;
  LONGLONG position = 0;
  HRESULT outcome = E_FAIL;
  bool ready = before == PS_STOPPED || before == PS_WAITING;
  // Both calls must succeed, in this order. If the position cannot be read, Stop is not called and
  // the new track is not tried, since playback could not return to its place.
  if (before == PS_PLAYING || before == PS_PAUSED)
    ready = SUCCEEDED(g.seeking->GetCurrentPosition(&position)) && SUCCEEDED(g.control->Stop());
  if (ready) {
    outcome = m_pTrackSelect->SetActiveAudioStreamInProgram(index);
    if (SUCCEEDED(outcome) && g.demux) outcome = ReconnectAudioFilters(g.demux, g.builder, g.builder, FALSE);
    // Stored after the rebuild, so until then m_currentAudioStream still names the old track,
    // which the failure path below selects again.
    if (SUCCEEDED(outcome)) m_currentAudioStream = index;
  }
  // The old track's result goes into its own variable: outcome keeps the first error, so the
  // message still appears when going back worked.
  if (FAILED(outcome)) {
    PlayerDebugPrint(L"CPlayerWindow::ChangeAudioTrack failed, reselecting previous track");
    HRESULT back = m_pTrackSelect->SetActiveAudioStreamInProgram(m_currentAudioStream);
    if (SUCCEEDED(back) && g.demux) ReconnectAudioFilters(g.demux, g.builder, g.builder, FALSE);
  }
  if (FAILED(outcome)) {
    PlayerDebugPrint(L"CPlayerWindow::ChangeAudioTrack failed");
    MessageBoxW(m_hwnd, L"Unable to change tracks", L"Kestova", MB_SETFOREGROUND | MB_ICONWARNING);
  } else {
    resume(g, before, position);
    if (before == PS_PLAYING || before == PS_PAUSED) RateBackToNormal();
  }
  return outcome;
}
