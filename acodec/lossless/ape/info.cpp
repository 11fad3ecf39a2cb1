// Header analysis, the stream information object and the memory input.
#include <cstring>
#include <new>

#include "ape.h"
#include "codec_debug.h"

#define PRINT(...) codec_debug_print(codec_widen_format(__VA_ARGS__))
// The comma before __VA_ARGS__ stays in the expansion, so PRINTF needs at least one argument;
// PRINT is for plain messages.
#define PRINTF(fmt, ...) codec_debug_print(codec_widen_format(fmt), __VA_ARGS__)

namespace ape {

namespace {

constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
// Larger frames are not made by any encoder; the bound keeps the frame
// buffer's size within reach.
constexpr int64_t kMaxBlocksPerFrame = 1 << 21;

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Logs the shortfall, with needed capped for a 32-bit print. The callers drop the result through
// the comma operator and return -1 themselves.
bool refuse_size(uint64_t needed, size_t length) {
  PRINTF("analyze_current_ape header of %u bytes does not fit the first input of %u bytes\n",
         (unsigned)(needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : needed), (unsigned)length);
  return false;
}

}  // namespace

// Answers the offset of the first frame, or -1. Descriptor, header, seek table and stored WAV
// header must all lie within length. *info is written after the last check, but it points into
// *store, which must outlive those pointers; store->seek_table must be null or a new[] array on
// entry.
int ape_analyze_header(const uint8_t* data, size_t length, ApeHeaderStore* store, ApeFileInfo* info) {
  if (!data || length < 6 || memcmp(data, "MAC ", 4) != 0) return -1;
  int version = le16(data + 4);
  if (version < 3980) {
    PRINT("Legacy APE files not supported\n");
    return -1;
  }
  if (length < kDescriptorBytes) return refuse_size(kDescriptorBytes, length), -1;
  ApeDescriptor& d = store->descriptor;
  memcpy(d.id, data, 4);
  d.version = le16(data + 4);
  d.padding = le16(data + 6);
  d.descriptor_bytes = le32(data + 8);
  d.header_bytes = le32(data + 12);
  d.seek_table_bytes = le32(data + 16);
  d.header_data_bytes = le32(data + 20);
  d.ape_frame_data_bytes = le32(data + 24);
  d.ape_frame_data_bytes_high = le32(data + 28);
  d.terminating_data_bytes = le32(data + 32);
  memcpy(d.file_md5, data + 36, 16);

  // Smaller sizes than the records cannot hold them: they count as the
  // records' own sizes. Every size is checked against the input in 64 bits.
  uint64_t at = d.descriptor_bytes > kDescriptorBytes ? d.descriptor_bytes : kDescriptorBytes;
  // With the records' own sizes this is 52 + 24 = 76. Larger sizes are honoured, so extra bytes
  // behind the known fields are stepped over.
  uint64_t header_end = at + (d.header_bytes > kHeaderBytes ? d.header_bytes : kHeaderBytes);
  if (header_end > length) return refuse_size(header_end, length), -1;
  const uint8_t* h = data + at;
  int level = le16(h);
  int flags = le16(h + 2);
  uint32_t blocks_per_frame = le32(h + 4);
  uint32_t final_frame_blocks = le32(h + 8);
  uint32_t total_frames = le32(h + 12);
  int bits = le16(h + 16);
  int channels = le16(h + 18);
  uint32_t rate = le32(h + 20);
  at = header_end;

  uint64_t seek_end = at + d.seek_table_bytes;
  bool create_header = (flags & APE_FORMAT_FLAG_CREATE_WAV_HEADER) != 0;
  // A stream flagged for a generated header is taken to store none. Otherwise 76 header bytes, a
  // 40-byte seek table and 44 bytes of header data put the first frame at 160. The check below
  // also bounds the table and header reads further down.
  uint64_t first_frame = seek_end + (create_header ? 0 : d.header_data_bytes);
  if (first_frame > length) return refuse_size(first_frame, length), -1;

  uint32_t elements = d.seek_table_bytes / 4;
  // Samples of 1 to 4 whole bytes and at most 32 channels keep a block within 128 bytes; the rate
  // must fit an int32_t.
  if (channels < 1 || channels > 32 || bits < 8 || bits > 32 || bits % 8 || rate == 0 || rate > 0x7FFFFFFF) {
    PRINTF("analyze_current_ape unsupported format: %d channels, %d bits, %u Hz\n", channels, bits, rate);
    return -1;
  }
  if (total_frames > 0 && (blocks_per_frame == 0 || blocks_per_frame > kMaxBlocksPerFrame || final_frame_blocks == 0 ||
                           final_frame_blocks > blocks_per_frame)) {
    PRINTF("analyze_current_ape bad frame sizes: %u blocks per frame, %u in the last\n", blocks_per_frame,
           final_frame_blocks);
    return -1;
  }
  // The final frame has its own length: 3 frames of 73728 blocks with 1000 in the last make
  // 148456. The limit on frame size keeps the total within 2^53, so int64_t does not overflow even
  // after multiplying by the block size.
  int64_t total_blocks = total_frames ? (int64_t)(total_frames - 1) * blocks_per_frame + final_frame_blocks : 0;
  int64_t block_align = (int64_t)bits / 8 * channels;
  // The PCM size is stored as an int32_t below. As a frame holds at least one block, this limit
  // also keeps the block and frame counts in range for their casts.
  if (total_blocks * block_align > 0x7FFFFFFF) {
    PRINTF("analyze_current_ape %u frames of %u blocks are too many\n", total_frames, blocks_per_frame);
    return -1;
  }
  // Every frame needs its seek table entry.
  if (elements < total_frames) {
    PRINTF("analyze_current_ape seek table of %u entries for %u frames\n", elements, total_frames);
    return -1;
  }

  // The old table goes after the checks, so a store can be used again and a refused header leaves
  // its earlier table in place.
  delete[] store->seek_table;
  store->seek_table = new (std::nothrow) uint32_t[elements ? elements : 1];
  if (!store->seek_table) {
    PRINT("analyze_current_ape ape_info->spSeekByteTable NULL\n");
    return -1;
  }
  for (uint32_t i = 0; i < elements; i++) store->seek_table[i] = le32(data + at + 4 * (uint64_t)i);
  at = seek_end;

  // The WAV header data is kept up to its 64-byte store; the rest is skipped.
  uint32_t header_data_kept = 0;
  if (!create_header) {
    // The kept count, not the stored one, becomes wav_header_bytes, so later copies stay within
    // this store; first_frame still steps over the full length.
    header_data_kept =
        d.header_data_bytes < sizeof store->header_data ? d.header_data_bytes : sizeof store->header_data;
    memcpy(store->header_data, data + at, header_data_kept);
    if (header_data_kept < d.header_data_bytes)
      PRINTF("analyze_current_ape WAV header data of %u bytes kept as %u\n", d.header_data_bytes, header_data_kept);
  }

  *info = ApeFileInfo{};
  info->file_version = version;
  info->compression_level = level;
  info->format_flags = flags;
  info->total_frames = (int32_t)total_frames;
  info->blocks_per_frame = (int32_t)blocks_per_frame;
  info->final_frame_blocks = (int32_t)final_frame_blocks;
  info->channels = channels;
  info->sample_rate = (int32_t)rate;
  info->bits_per_sample = bits;
  info->bytes_per_sample = bits / 8;
  info->block_align = (int32_t)block_align;
  info->wav_header_bytes = create_header ? 44 : (int32_t)header_data_kept;
  info->wav_data_bytes = (int32_t)(total_blocks * block_align);
  // Clearing the top bit keeps the signed field from going negative.
  info->wav_terminating_bytes = (int32_t)(d.terminating_data_bytes & 0x7FFFFFFF);
  info->wav_total_bytes =
      (int32_t)(((int64_t)info->wav_data_bytes + info->wav_terminating_bytes + info->wav_header_bytes) & 0x7FFFFFFF);
  info->ape_total_bytes = 0;
  info->total_blocks = (int32_t)total_blocks;
  info->length_ms = 0;
  info->average_bitrate = 0;
  // In kilobits per second: 4-byte blocks at 44100 Hz give 4 * 44100 * 8 / 1000 = 1411.
  info->decompressed_bitrate = (int32_t)(block_align * rate * 8 / 1000);
  info->leading_bytes = 0;
  info->seek_table_elements = (int32_t)elements;
  info->seek_byte_table = store->seek_table;
  info->seek_bit_table = nullptr;
  info->wav_header_data = create_header ? nullptr : store->header_data;
  info->descriptor = &store->descriptor;
  return (int)first_frame;
}

// ---- The memory input

CStdLibFileIO::CStdLibFileIO(ApeReadInput read, void* context) : read_(read), context_(context) {}

CStdLibFileIO::~CStdLibFileIO() { Close(); }

int CStdLibFileIO::Open(const wchar_t*) {
  Close();
  read_only_ = false;
  return 0;
}

int CStdLibFileIO::Close() { return 0; }

int CStdLibFileIO::Read(void* buffer, unsigned int bytes, unsigned int* bytes_read) {
  // The count is capped because the callback takes an int. Read itself answers 0 whatever happens;
  // a short or failed read shows in *bytes_read, where a negative count becomes 0.
  int got = read_ && bytes ? read_(context_, (uint8_t*)buffer, (int)(bytes > 0x7FFFFFFF ? 0x7FFFFFFF : bytes)) : 0;
  *bytes_read = got > 0 ? (unsigned int)got : 0;
  return 0;
}

int CStdLibFileIO::Write(const void*, unsigned int bytes, unsigned int* bytes_written) {
  PRINTF("CStdLibFileIO::Write try %d, did %d, not implemented or needed\n", (int)bytes, 0);
  if (bytes_written) *bytes_written = 0;
  return 0;
}

// Does nothing yet reports success; data comes from the callback in whatever order it delivers.
int CStdLibFileIO::Seek(int, unsigned int) { return 0; }

int CStdLibFileIO::Create(const wchar_t*) { return Close(); }

int CStdLibFileIO::Delete() { return Close(); }

int CStdLibFileIO::SetEOF() { return 0; }

int CStdLibFileIO::GetPosition() { return 0; }

int CStdLibFileIO::GetSize() {
  int position = GetPosition();
  Seek(0, 2);
  int size = GetPosition();
  Seek(position, 0);
  return size;
}

// Copies the whole of name_, whatever its text length, so buffer must have room for sizeof name_
// bytes.
int CStdLibFileIO::GetName(wchar_t* buffer) {
  memcpy(buffer, name_, sizeof name_);
  return 0;
}

// ---- The stream information

CAPEInfo::CAPEInfo(int* error, const ApeFileInfo* source, ApeReadInput read, void* context) {
  *error = 0;
  // Copies the fields first, then replaces the seek table and WAV header pointers by own copies,
  // so the source's two arrays may go away afterwards; descriptor still points where the source's
  // did.
  info = *source;
  int elements = source->seek_table_elements > 0 ? source->seek_table_elements : 0;
  seek_byte_table = new (std::nothrow) uint32_t[elements ? elements : 1];
  if (!seek_byte_table) {
    PRINT("CAPEInfo::CAPEInfo spSeekByteTable NULL\n");
    *error = -1;
    return;
  }
  if (elements && source->seek_byte_table) memcpy(seek_byte_table, source->seek_byte_table, (size_t)elements * 4);
  // Without a source table the new array is left unfilled; a count of 0 makes seek queries answer
  // -1 instead of reading it.
  info.seek_table_elements = source->seek_byte_table ? elements : 0;
  info.seek_byte_table = seek_byte_table;
  info.seek_bit_table = nullptr;
  info.wav_header_data = nullptr;
  if (source->wav_header_data && source->wav_header_bytes > 0) {
    wav_header_data = new (std::nothrow) uint8_t[source->wav_header_bytes];
    if (!wav_header_data) {
      PRINT("CAPEInfo::CAPEInfo spWaveHeaderData NULL\n");
      *error = -1;
      return;
    }
    memcpy(wav_header_data, source->wav_header_data, (size_t)source->wav_header_bytes);
    info.wav_header_data = wav_header_data;
  }
  io = new (std::nothrow) CStdLibFileIO(read, context);
  if (!io) {
    *error = -1;
    return;
  }
  info_loaded = true;
}

// Runs for a half-built object too, as CreateApeDecompress deletes it when the constructor reports
// an error.
CAPEInfo::~CAPEInfo() {
  delete io;
  delete[] seek_byte_table;
  delete[] wav_header_data;
}

}  // namespace ape
