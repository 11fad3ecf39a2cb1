// VC-1 in its two file forms: an advanced-profile elementary stream with
// start codes, and the test-file form with a sequence layer header and a
// size word before each frame. The probe describes the stream from the
// file's first block; the frame reader cuts one frame per media sample.
#pragma once

#include "filters/passthrudemux/reader.h"

enum { VC1_MAX_SAMPLE = 0x300000 };

// 1 with *desc (newly allocated) when `data` begins a VC-1 stream;
// `fileSize` bounds the test-file header.
int ProbeVc1(const BYTE* data, ULONG length, LONGLONG fileSize, Vc1ParseState* state, PTStreamDesc** desc);
// The reader's parse state is made for the connection; S_OK with a record
// of subtype WVC1, E_FAIL when the block is no VC-1 stream.
HRESULT ProbeVc1File(CPTReader* reader, PTStreamDesc** desc, const BYTE* data, ULONG length);
// The length of the frame at `data`: *skip leading zero bytes, then the
// frame from its 00 00 01 up to the next frame-ending start code. 0 when
// no start code lies there.
ULONG Vc1FrameLength(const BYTE* data, ULONG length, ULONG* skip);
// One frame into *buffer at *position. *length holds the sample's room on
// entry, the frame's bytes on return; *buffer moves to the frame's start.
// S_FALSE for another subtype; E_FAIL when a read fails or no frame can be
// cut there.
HRESULT ReadVc1Frame(CPTReader* reader, const GUID* subtype, LONGLONG* position, LONG* length, BYTE** buffer);
