// MPEG audio (layers I to III of MPEG-1, 2 and 2.5) judged by its frame
// headers: whether a file is MPEG audio, its channels and rate, and an
// average byte rate for its play time. Steered by four registry values
// under the filter's input pin key.
#pragma once

#include "filters/passthrudemux/reader.h"

enum { MPA_SCAN_SHORT = 0, MPA_SCAN_PROBE = 1, MPA_SCAN_LONG = 2 };

// The registry's scan values (HKCR, the filter's "Pins\Input" key) over
// the defaults.
void MpegAudioReadSettings(MpegAudioScanState* scan);
// Scans for a run of frames from `filePosition`; `buffer` (the file's bytes
// from `bufferPosition`) is used when it holds the block, else the reader
// reads one. 1 with wfx filled when it found MPEG audio.
int Prescan_audio_only_MPA(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG bufferPosition,
                           LONGLONG filePosition, WAVEFORMATEX* wfx, int mode);
// 1 when the file is MPEG audio; the short scan from `dataStart`, or
// sixteen probes over a large file when the registry asks for them.
int MpegAudioScan(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG dataStart, WAVEFORMATEX* wfx, BOOL hint);
// Refines wfx->nAvgBytesPerSec of a variable-bit-rate stream by probing
// across the file from `dataStart`.
void MpegAudioSetup(CPTReader* reader, const BYTE* buffer, LONG length, LONGLONG dataStart, WAVEFORMATEX* wfx);
