// What the settings dialogs offer the rest of the player: the lookups and
// releases of the filter interfaces they use, and the audio branch rebuild.
#pragma once

#include "player/playerwindow.h"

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
