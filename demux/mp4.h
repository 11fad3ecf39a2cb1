// ISO base media file (.mp4) demultiplexer: the 'moov' box gives each track's
// sample table; every video track's samples are expanded into one plain
// sample per access unit. Movie fragments are not supported. Record: demux_mp4.
#pragma once

#include <cstdint>

int mp4_probe(const uint8_t* data, uint32_t length);
int mp4_init(void* context);
int mp4_demux(void* context);
