// The filters' interfaces found in the control's graph, and the data sent to
// the Statistics and Properties dialogs.
#include "player/infodialogs.h"
#include "player/playerwindow.h"

// Walks the filters of the control's graph for an interface, and feeds two information dialogs
// with what it and the control report. ShowStatistics creates its window and a timer;
// RefreshStatistics fills the player's one StatisticsRecord and sends it there, or stops that
// timer once the window handle is gone. ShowProperties and the two RefreshProperties do the same
// for a clip name, without a timer. FindInterface returns S_FALSE, a success code, when it can't
// reach the graph, so its callers test the pointer as well as the result.
HRESULT FindInterface(REFIID iid, void** holder) {
  // The caller's pointer must start as null: any other value counts as found and is left alone.
  if (!holder || *holder) return S_OK;  // already held
  CPlayerWindow* player = g_pPlayerWindow;
  if (!player || !player->m_pMP) return S_FALSE;
  IControlGraphAccess* access = nullptr;
  if (FAILED(player->m_pMP->QueryInterface(IID_ControlGraphAccess, reinterpret_cast<void**>(&access)))) return S_FALSE;
  IGraphBuilder* graph = nullptr;
  HRESULT hr = access->GetFilterGraph(&graph);
  access->Release();
  if (FAILED(hr) || !graph) return S_FALSE;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) {
    graph->Release();
    return S_FALSE;
  }
  // Stays the result if the graph has no filters.
  hr = E_NOINTERFACE;
  IBaseFilter* filter = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &filter, &fetched) == S_OK && filter) {
    // Success adds a reference that the caller must release; it outlives the release of the filter
    // below.
    hr = filter->QueryInterface(iid, holder);
    filter->Release();
    if (SUCCEEDED(hr) && *holder) break;
    hr = E_NOINTERFACE;
  }
  filters->Release();
  graph->Release();
  return hr;
}

void CPlayerWindow::RefreshStatistics() {
  if (!m_hwndStatistics) {
    if (m_statisticsTimer) KillTimer(m_hwnd, IDT_STATISTICS);
    m_statisticsTimer = 0;
    return;
  }
  StatisticsRecord& s = m_statistics;
  // Cleared first, so a graph without these filters reports zeros instead of the last clip's
  // figures.
  s.desiredFrameRate = s.frameRate = 0;
  s.framesDropped = 0;
  s.audioGlitches = 0;
  IAMAudioRendererStats* audio = nullptr;
  if (SUCCEEDED(FindInterface(IID_IAMAudioRendererStats, reinterpret_cast<void**>(&audio))) && audio) {
    // The figure is the sum of two renderer parameters; one that can't be read adds nothing.
    for (DWORD item : {1u, 5u}) {
      DWORD value = 0, extra = 0;
      if (SUCCEEDED(audio->GetStatParam(item, &value, &extra))) s.audioGlitches += value;
    }
    audio->Release();
  }
  IBasicVideo* video = nullptr;
  if (SUCCEEDED(FindInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video))) && video) {
    REFTIME perFrame = 0;
    // Seconds per frame become frames per second: 0.04 gives 25. The test for zero guards the
    // division.
    if (SUCCEEDED(video->get_AvgTimePerFrame(&perFrame)) && perFrame > 0) s.desiredFrameRate = 1 / perFrame;
    IQualProp* quality = nullptr;
    if (SUCCEEDED(video->QueryInterface(IID_IQualProp, reinterpret_cast<void**>(&quality))) && quality) {
      int dropped = 0, rate = 0;
      if (SUCCEEDED(quality->get_FramesDroppedInRenderer(&dropped))) s.framesDropped = static_cast<DWORD>(dropped);
      // The rate comes in hundredths of a frame per second: 2997 becomes 29.97.
      if (SUCCEEDED(quality->get_AvgFrameRate(&rate))) s.frameRate = rate * 0.01;
      quality->Release();
    }
    video->Release();
  }
  if (m_pMP) {
    BSTR correction = nullptr;
    if (SUCCEEDED(m_pMP->get_ErrorCorrection(&correction)) && correction) {
      delete[] s.errorCorrection;
      // The record keeps its own copy, because the BSTR is freed on the next line.
      s.errorCorrection = PlayerStrDup(correction);
      SysFreeString(correction);
    }
    m_pMP->get_Bandwidth(&s.bandwidth);
    m_pMP->get_SourceProtocol(&s.sourceProtocol);
    m_pMP->get_ReceivedPackets(&s.receivedPackets);
    m_pMP->get_RecoveredPackets(&s.recoveredPackets);
    m_pMP->get_LostPackets(&s.lostPackets);
  }
  if (m_pszCurrentName) {
    delete[] s.name;
    s.name = PlayerStrDup(m_pszCurrentName);
  }
  // Sent, not posted: the texts the record points at are replaced at the next
  // refresh, so the dialog reads them before this returns.
  SendMessageW(m_hwndStatistics, WM_PLAYER_STATISTICS, reinterpret_cast<WPARAM>(&s), 0);
}

void CPlayerWindow::RefreshProperties() {
  if (!m_hwndProperties) return;
  // Sent, not posted: the name may be freed by the next open or close.
  const WCHAR* name = m_playState != PS_CLOSED ? m_pszCurrentName : nullptr;
  // The last argument is 0 for the player's own clip and 1 for a caller's path.
  SendMessageW(m_hwndProperties, WM_PLAYER_PROPERTIES, reinterpret_cast<WPARAM>(name), 0);
}

void CPlayerWindow::RefreshProperties(const WCHAR* path) {
  if (!m_hwndProperties || !path) return;
  // Sent, not posted: the path belongs to the caller.
  SendMessageW(m_hwndProperties, WM_PLAYER_PROPERTIES, reinterpret_cast<WPARAM>(path), 1);
}

LRESULT CPlayerWindow::ShowStatistics() {
  if (m_hwndStatistics) {
    SetForegroundWindow(m_hwndStatistics);
  } else {
    m_hwndStatistics = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_STATISTICS), m_hwnd, StatisticsDlgProc, 0);
    if (m_hwndStatistics && !IsWindow(m_hwndStatistics)) m_hwndStatistics = nullptr;
    // The timer belongs to the player's window, so its ticks arrive there and not at the dialog.
    if (m_hwndStatistics && !m_statisticsTimer) m_statisticsTimer = SetTimer(m_hwnd, IDT_STATISTICS, 2000, nullptr);
  }
  if (m_hwndStatistics) {
    PostMessageW(m_hwndStatistics, WM_PLAYER_SHOWSTATISTICS, SW_SHOW, 0);
    // Its first values after it is shown, not at the next timer (none runs
    // while stopped).
    PostMessageW(m_hwnd, WM_TIMER, IDT_STATISTICS, 0);
  }
  return 1;
}

LRESULT CPlayerWindow::ShowProperties(const WCHAR* path) {
  if (m_hwndProperties) {
    SetForegroundWindow(m_hwndProperties);
  } else {
    m_hwndProperties = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_PROPERTIES), m_hwnd, PropertiesDlgProc, 0);
    if (m_hwndProperties && !IsWindow(m_hwndProperties)) m_hwndProperties = nullptr;
  }
  if (!m_hwndProperties) return 1;
  // Posted, while the refresh below sends: the name reaches the dialog before this message does.
  PostMessageW(m_hwndProperties, WM_PLAYER_SHOWPROPERTIES, SW_SHOW, 0);
  if (path) RefreshProperties(path);
  else RefreshProperties();
  return 1;
}
