// RIFF AVI demultiplexer: the header list gives the streams, a scan of the
// 'movi' list gives the video chunks in file order. Record: demux_avi.
#pragma once

#include <cstdint>

int avi_probe(const uint8_t* data, uint32_t length);
int avi_demux(void* context);
