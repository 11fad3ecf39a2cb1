// MPEG-1 system streams, MPEG-2 program streams and MPEG-2 transport streams.
//
// The demultiplexer declares one streaming track fed through the demux stream
// queue: the feeder pushes the whole file, the demultiplexer parses packs,
// PES packets and transport packets from demuxBitstream and hands the video
// elementary stream's bytes to the codec's stream queue without copying.
// Its record is demux_mpeg (demux/demux.h).
#pragma once

#include <cstdint>

// Kind of stream the probe found; read by mpeg_demux, cleared when it ends.
enum mpegKind {
  MPEG_KIND_NONE = 0,
  MPEG_KIND_SYSTEM = 1,     // MPEG-1 system stream
  MPEG_KIND_PROGRAM = 2,    // MPEG-2 program stream
  MPEG_KIND_TRANSPORT = 3,  // MPEG-2 transport stream
};
extern uint32_t mpegStreamKind;

#define MPEG_PID_NONE 0xFFFFu  // matches no 13-bit PID

// Transport-stream program state, kept from file to file until a table of the
// new file sets it: the program map PID (from the PAT) and the video PID (from
// the PMT).
extern uint16_t mpegProgramMapPid;
extern uint16_t mpegVideoPid;

// Score for the first bytes of a file (100 for a transport or program stream,
// else 0); sets mpegStreamKind.
int mpeg_probe(const uint8_t* data, uint32_t length);
// Declares the track and parses the stream fed by the demux stream queue
// until its discontinuity or end. Returns 1.
int mpeg_demux(void* context);
