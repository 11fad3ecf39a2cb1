// What the settings dialogs offer the rest of the player: the lookups and
// releases of the filter interfaces they use, and the audio branch rebuild.
#pragma once

#include <cstdarg>

#include "player/playerwindow.h"

// Formats with the platform's rules (%s is wide text), cut to the buffer.
inline int FormatText(WCHAR* out, size_t size, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int n = kit_vswprintf(out, size, format, args);
  va_end(args);
  return n;
}

// Releases an interface a dialog holds and clears its pointer.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The open modeless dialog without buttons of its own (Program/Track or
// Encode Audio), or nullptr: the message loop gives it the dialog keys, so
// Escape closes it.
HWND OpenSelectionDialog();
HWND OpenEncodeAudioDialog();
// The other modeless dialogs, open or nullptr: they take the dialog keys too
// (Tab, Enter, Escape), the Audio/Video sheet through its own filter.
HWND OpenSeekDialog();
HWND OpenSeekRandomDialog();
HWND OpenDolbyDigitalDialog();
HWND OpenSettingsSheet();

// IAudioCore into the player's holder: 1 when one is held.
int GetAudioCoreInterface();
// 1 when one was released.
int ReleaseAudioCore();

// The AC-3 decoder's settings interface into the player's holder; the
// debug line "FindInterface failed for AC3" when no filter answers.
void FindAC3Settings();
void ReleaseAC3Settings();

// Rebuilds the audio branch behind the demultiplexer's first "Audio" output:
// unless fallback, the filters downstream of it are disconnected first; the
// pin is then rendered anew. The render's result.
HRESULT ReconnectAudioFilters(IBaseFilter* demux, IGraphBuilder* builder, IFilterGraph* graph, BOOL fallback);
