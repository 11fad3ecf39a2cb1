// The APE decompressor: stream information from the header of an APE
// stream (file version 3980 and later), and the decompressor that turns its
// frames into interleaved PCM blocks (one sample per channel) on request.
//
// The compressed bytes reach the decompressor through CStdLibFileIO, a
// forward-only input that calls the caller's read function for every read;
// the stream's header is analysed from the first input by ape_analyze_header
// and the input then starts at the first frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dshow/strmif.h"

namespace ape {

// Error numbers of the decompressor.
enum : int {
  ERROR_SUCCESS_APE = 0,
  ERROR_UNDEFINED = -1,
  ERROR_IO_READ = 1000,
  ERROR_INFO_NOT_CREATED = 1002,
  ERROR_INVALID_CHECKSUM = 1009,
  ERROR_INSUFFICIENT_MEMORY = 2000,
};

// Information identifiers of IApeDecompress::QueryInfo.
enum ApeInfoId : int {
  APE_INFO_FILE_VERSION = 1000,
  APE_INFO_COMPRESSION_LEVEL = 1001,
  APE_INFO_FORMAT_FLAGS = 1002,
  APE_INFO_SAMPLE_RATE = 1003,
  APE_INFO_BITS_PER_SAMPLE = 1004,
  APE_INFO_BYTES_PER_SAMPLE = 1005,
  APE_INFO_CHANNELS = 1006,
  APE_INFO_BLOCK_ALIGN = 1007,
  APE_INFO_BLOCKS_PER_FRAME = 1008,
  APE_INFO_FINAL_FRAME_BLOCKS = 1009,
  APE_INFO_TOTAL_FRAMES = 1010,
  APE_INFO_WAV_HEADER_BYTES = 1011,
  APE_INFO_WAV_TERMINATING_BYTES = 1012,
  APE_INFO_WAV_DATA_BYTES = 1013,
  APE_INFO_WAV_TOTAL_BYTES = 1014,
  APE_INFO_APE_TOTAL_BYTES = 1015,
  APE_INFO_TOTAL_BLOCKS = 1016,
  APE_INFO_LENGTH_MS = 1017,
  APE_INFO_AVERAGE_BITRATE = 1018,
  APE_INFO_DECOMPRESSED_BITRATE = 1020,
  APE_INFO_SEEK_BYTE = 1023,        // parameter 1: frame
  APE_INFO_WAV_HEADER_DATA = 1024,  // parameter 1: buffer, parameter 2: its size
  APE_INFO_WAVEFORMATEX = 1026,     // parameter 1: WAVEFORMATEX*
  APE_INFO_IO_SOURCE = 1027,
  APE_INFO_FRAME_BLOCKS = 1029,  // parameter 1: frame
  APE_DECOMPRESS_CURRENT_BLOCK = 2000,
  APE_DECOMPRESS_CURRENT_MS = 2001,
  APE_DECOMPRESS_TOTAL_BLOCKS = 2002,
  APE_DECOMPRESS_LENGTH_MS = 2003,
  APE_DECOMPRESS_CURRENT_BITRATE = 2005,
  APE_INTERNAL_INFO = 3000,
};

// Format flag: the stream carries no WAV header; one is to be created.
constexpr int APE_FORMAT_FLAG_CREATE_WAV_HEADER = 0x20;

// Compression levels.
constexpr int COMPRESSION_LEVEL_FAST = 1000;
constexpr int COMPRESSION_LEVEL_NORMAL = 2000;
constexpr int COMPRESSION_LEVEL_HIGH = 3000;
constexpr int COMPRESSION_LEVEL_EXTRA_HIGH = 4000;
constexpr int COMPRESSION_LEVEL_INSANE = 5000;

// The descriptor as stored (little-endian, 52 bytes).
struct ApeDescriptor {
  char id[4];  // "MAC "
  uint16_t version;
  uint16_t padding;
  uint32_t descriptor_bytes;
  uint32_t header_bytes;
  uint32_t seek_table_bytes;
  uint32_t header_data_bytes;
  uint32_t ape_frame_data_bytes;
  uint32_t ape_frame_data_bytes_high;
  uint32_t terminating_data_bytes;
  uint8_t file_md5[16];
};

// What the header analysis finds; the decompressor is made from it.
struct ApeFileInfo {
  int32_t file_version;
  int32_t compression_level;
  int32_t format_flags;
  int32_t total_frames;
  int32_t blocks_per_frame;
  int32_t final_frame_blocks;
  int32_t channels;
  int32_t sample_rate;
  int32_t bits_per_sample;
  int32_t bytes_per_sample;
  int32_t block_align;
  int32_t wav_header_bytes;
  int32_t wav_data_bytes;
  int32_t wav_terminating_bytes;
  int32_t wav_total_bytes;
  int32_t ape_total_bytes;
  int32_t total_blocks;
  int32_t length_ms;
  int32_t average_bitrate;
  int32_t decompressed_bitrate;
  int32_t leading_bytes;  // bytes before the descriptor
  int32_t seek_table_elements;
  uint32_t* seek_byte_table;  // seek_table_elements byte offsets
  uint8_t* seek_bit_table;    // always null
  uint8_t* wav_header_data;   // null when the header is to be created
  ApeDescriptor* descriptor;
};

// The header storage that the information points into: the descriptor, up
// to 64 bytes of WAV header data and the seek table (owned).
struct ApeHeaderStore {
  ApeDescriptor descriptor;
  uint8_t header_data[64];
  uint32_t* seek_table = nullptr;
  ApeHeaderStore() = default;
  ApeHeaderStore(const ApeHeaderStore&) = delete;
  ApeHeaderStore& operator=(const ApeHeaderStore&) = delete;
  ~ApeHeaderStore() { delete[] seek_table; }
};

// Analyses the header of an APE stream at the start of data (the first
// input): fills info, pointing into store, and answers the bytes before the
// first frame, or -1 when the input is no APE stream that can be decoded
// (the reason goes out through codec_debug_print). A header that does not
// fit in data is refused.
int ape_analyze_header(const uint8_t* data, size_t length, ApeHeaderStore* store, ApeFileInfo* info);

// The read function behind the memory input: copies up to length bytes of
// the stream into buffer and answers the count (less when the input is dry).
typedef int (*ApeReadInput)(void* context, uint8_t* buffer, int length);

// The memory input: every read continues where the previous one stopped;
// seeking does nothing.
class CStdLibFileIO {
 public:
  CStdLibFileIO(ApeReadInput read, void* context);
  virtual ~CStdLibFileIO();
  virtual int Open(const wchar_t* name);
  virtual int Close();
  virtual int Read(void* buffer, unsigned int bytes, unsigned int* bytes_read);
  virtual int Write(const void* buffer, unsigned int bytes, unsigned int* bytes_written);
  virtual int Seek(int distance, unsigned int method);
  virtual int Create(const wchar_t* name);
  virtual int Delete();
  virtual int SetEOF();
  virtual int GetPosition();
  virtual int GetSize();
  virtual int GetName(wchar_t* buffer);

 private:
  ApeReadInput read_;
  void* context_;
  bool read_only_ = false;
  wchar_t name_[260] = {};
};

// The stream information object: a copy of the analysed information, with
// its own seek table and WAV header data, and the memory input it owns.
class CAPEInfo {
 public:
  // error: 0, or -1 when a copy cannot be allocated.
  CAPEInfo(int* error, const ApeFileInfo* info, ApeReadInput read, void* context);
  virtual ~CAPEInfo();
  CAPEInfo(const CAPEInfo&) = delete;
  CAPEInfo& operator=(const CAPEInfo&) = delete;

  bool info_loaded = false;
  CStdLibFileIO* io = nullptr;
  void* tag = nullptr;  // tags are not read
  ApeFileInfo info{};   // its tables point at the copies below
  uint32_t* seek_byte_table = nullptr;
  uint8_t* seek_bit_table = nullptr;
  uint8_t* wav_header_data = nullptr;
};

// The decompressor interface.
class IApeDecompress {
 public:
  virtual ~IApeDecompress() = default;
  // Decodes up to blocks blocks into buffer (blocks x block align bytes);
  // answers 0, or the last error met (ERROR_INVALID_CHECKSUM when a frame
  // was replaced by silence: the retrieved blocks are valid all the same).
  virtual int ReadBlocks(char* buffer, int blocks, int* retrieved) = 0;
  virtual int SeekBlock(int block) = 0;
  virtual intptr_t QueryInfo(int id, intptr_t parameter1 = 0, intptr_t parameter2 = 0) = 0;
};

// Makes the information object and the decompressor over the whole stream
// from info; read feeds the memory input from the first frame on. Answers
// the decompressor, or null with *error set.
IApeDecompress* CreateApeDecompress(const ApeFileInfo* info, ApeReadInput read, void* context, int* error);

}  // namespace ape
