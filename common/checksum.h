// Per-picture checksums: the functions, and the checksum file of the
// stand-alone player (one line per rendered picture).
#pragma once

#include <cstdint>
#include <cstdio>

struct VideoSample_t;

// A checksum over rows rows of length bytes taken every step bytes, pitch
// bytes apart. Both give 0 for a none start.
typedef uint32_t (*checksum_fn)(const uint8_t* start, uint32_t step, uint32_t pitch, uint32_t length, uint32_t rows);
// Mean byte value.
uint32_t checksum_mean(const uint8_t* start, uint32_t step, uint32_t pitch, uint32_t length, uint32_t rows);
// CRC-32 (reflected 0xEDB88320, register from 0xFFFFFFFF, no final inversion).
uint32_t checksum_crc32(const uint8_t* start, uint32_t step, uint32_t pitch, uint32_t length, uint32_t rows);
// Continues a CRC-32 register over a plain byte range.
uint32_t checksum_crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// The checksum function of a codec name; none for a codec without one.
checksum_fn get_video_checksum(const char* codecName);

// Opens the checksum file (and "dump.yuv" with dump set); limit 0: no limit.
void vsample_checksum_init(const char* codecName, const char* path, uint32_t limit, uint32_t dump);
// Writes one picture's line (and its planes to the dump); ends the process
// with exit code 0 when the limit is reached.
void vsample_checksum(VideoSample_t* vs);
void vsample_checksum_close(void);
// Writes width x height samples, every step bytes, rows pitch bytes apart;
// stops at the first byte that cannot be written.
void vsample_checksum_write(FILE* file, const uint8_t* plane, uint32_t step, uint32_t pitch, uint32_t width,
                            uint32_t height);
// Checksums written since vsample_checksum_init.
uint32_t vsample_checksum_count(void);
