// ASF (.asf, .wmv) demultiplexer: the header object gives the streams; every
// data packet's payload headers give each video media object as one
// fragmented sample. Record: demux_asf.
#pragma once

#include <cstdint>

#define ASF_GUIDS 63          // entries of the GUID table, 0 = guid_reserved
#define ASF_MAX_STREAMS 5     // stream properties objects kept
#define ASF_MAX_FRAGMENTS 50  // pieces of one media object

int asf_probe(const uint8_t* data, uint32_t length);
int asf_init(void* context);
int asf_demux(void* context);

// Number (1 to 62) of the GUID whose 16 bytes in file order are at guid, or 0.
int asf_guid_lookup(const uint8_t guid[16]);
// Name of a GUID number ("guid_reserved" for 0 and numbers out of range).
const char* asf_guid_name(int number);
