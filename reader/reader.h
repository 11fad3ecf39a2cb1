// Read cache and the "file" reader of the stand-alone player.
//
// The input file is read in 256 KB stretches, each aligned to 256 KB, into
// eight cache blocks. A block stays in memory while anything references it:
// every bitBuffer_t node that points into a block holds one reference, so file
// data reaches the codec without being copied. Released blocks keep their data
// and can be found again until they are reused (oldest release first).
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"

#define READER_BLOCK_SIZE 262144u  // bytes of one cache block
#define READER_BLOCKS 8            // blocks in the cache

// A reader: the source below the cache. One static record per kind of source.
struct reader_t {
  const char* name;         // "file"
  const char* description;  // "Regular file reader"
  uint32_t type;            // 1
  // Opens the named file for reading; 0 on success, non-zero on failure.
  int (*open)(const char* path);
  // Reads up to length bytes at the absolute offset position; returns the
  // bytes read and sets *isShort when fewer came back than asked for.
  uint32_t (*read)(uint32_t position, uint8_t* buffer, uint32_t length, int* isShort);
  // True when position is at or beyond the end of the file (unsigned compare).
  BOOL (*atEnd)(uint32_t position);
  // Closes the file if it is open.
  void (*close)(void);
};

// One cache block. Fields are guarded by the cache lock.
struct reader_block_t {
  uint32_t references;  // holders: nodes and callers
  uint32_t valid;       // 1 when data holds the stretch at position
  uint32_t bytes;       // bytes the last read put in data
  uint32_t isShort;     // 1 when bytes < READER_BLOCK_SIZE
  uint32_t position;    // file offset of the stretch, a multiple of the block size
  uint8_t* data;        // READER_BLOCK_SIZE bytes, lives as long as the program
  reader_block_t* prev;
  reader_block_t* next;
};

extern const reader_t file_reader;

// ---- Installed reader (the player's demux thread)
// Installs the "file" reader and opens path: 0 on success. On failure logs
// ">reader: error opening %s" and raises FileFailed; if the error hook returns
// the program exits with code -2.
int reader_start(const char* path);
// Closes the installed reader; ">reader is NULL" and BadContext (exit -2 when
// the hook returns) when none is installed.
void reader_stop(void);
// The installed reader's end-of-file test; true when no reader is installed.
BOOL reader_at_end(uint32_t position);
// The installed reader, or null.
const reader_t* reader_installed(void);
// Installs a reader without opening anything (tests use their own readers).
void reader_install(const reader_t* reader);

// ---- Cache
// Prepares the cache for one file: locks, event, counters, eight empty blocks
// on the free list. Called by demuxInit for every file.
void reader_init(void);
// Releases the locks and the event (the player's end of playback).
void reader_destroy(void);
// The block that holds position, with one reference added for the caller.
// Never returns null; may wait until a block is released.
reader_block_t* reader_read_atfor(uint32_t position);
// The head of the free list moved to the in-use list with references 1, not
// valid; waits while every block is referenced.
reader_block_t* reader_get_free_block(void);
// A valid block holding the stretch at the aligned position, with one
// reference added; null when no block holds it.
reader_block_t* reader_find_block(uint32_t alignedPosition);
// Reference counting under the cache lock; null is ignored. These are the
// add-reference operation and the release callback of every node that points
// into a block, with the block as argument.
void reader_block_add_ref(void* block);
void reader_block_release(void* block);
// Blocks currently referenced (0 to READER_BLOCKS).
uint32_t reader_blocks_in_use(void);
// Whether a range [position, position + length) spans more blocks than the
// cache holds, so that it can never be held at once.
BOOL reader_range_too_large(uint32_t position, uint32_t length);
// Statistics since reader_init: requests and misses (hits = requests - misses).
void reader_stats(uint32_t* requests, uint32_t* misses);
