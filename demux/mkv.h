// Matroska (.mkv) demultiplexer: the EBML header, the segment's seek head,
// info, tracks and cues, and every frame of the Blocks and SimpleBlocks of
// its clusters as one plain sample of its video track. Record: demux_mkv.
#pragma once

#include <cstdint>

#define MKV_MAX_TRACKS 10
// Master elements walked inside one another at most; deeper files are
// refused (OutOfBounds) before the walk's recursion can exhaust the stack.
#define MKV_MAX_DEPTH 16

int mkv_probe(const uint8_t* data, uint32_t length);
int mkv_init(void* context);
int mkv_demux(void* context);

// FOURCC of a Matroska CodecID (case-insensitive), 0 when it has none.
uint32_t mkv_codec_fourcc(const char* codecId);
