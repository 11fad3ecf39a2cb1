// One fuzz input played through the codec core in this process: the codec
// opened on the input's configuration, its samples (or byte stream) pushed
// to the core's stream queue, the end of the stream, the threads joined.
// The engine layer, the drivers and the engine model do the rest, so every
// header a codec parses on the way to the engine is reached.
//
// Input layout:
//   byte 0   bit 0 streaming (no sample boundaries); bits 1-2 pick one of
//            the records (modulo their count); bit 3 decode order; bit 4
//            two engine jobs in the pipeline; bit 5 a stop (a flush, as
//            the filter's stop and seek make) half-way through the
//            samples, waited for, then the rest of them
//   byte 1-2 width and height from the container, in macroblocks (0 unknown)
//   byte 3   length L of the codec data from the container, then L bytes
//   then     samples: a 16-bit big-endian length, then that many bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct vcodec_t;

namespace fuzz {

int run_codec(std::initializer_list<const vcodec_t*> records, const uint8_t* data, size_t size);

}  // namespace fuzz
