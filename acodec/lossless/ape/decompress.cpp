// The APE decompressor: frames into the frame buffer, blocks out of it.
#include "decompress.h"

#include <cstring>
#include <new>
#include <vector>

namespace ape {

namespace {

// The frame CRC: CRC-32 of IEEE 802.3 (reflected 0xEDB88320), byte by byte.
struct CrcTable {
  uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // The mask 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
      // polynomial is folded in without a branch.
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      entry[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

// Works on the raw register: StartFrame seeds it with all ones and EndFrame does the final
// inversion, so a frame's CRC can grow block by block over several fills.
inline uint32_t crc_update(uint32_t crc, const uint8_t* p, int n) {
  for (int i = 0; i < n; i++) crc = kCrc.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

constexpr uint32_t kSpecialLeftSilence = 1;
constexpr uint32_t kSpecialRightSilence = 2;
constexpr uint32_t kSpecialPseudoStereo = 4;

void put_le16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
  put_le16(p, v);
  put_le16(p + 2, v >> 16);
}

}  // namespace

// info passes to info_ before the checks, so it is released with this object even when *error is
// set. Negative start and finish mean the two ends of the stream; values past the total are
// clamped to it.
CApeDecompress::CApeDecompress(int* error, CAPEInfo* info, int start, int finish) : info_(info) {
  *error = 0;
  if (!info_ || info_->info.file_version < 3930) {
    *error = ERROR_UNDEFINED;
    return;
  }
  QueryInfo(APE_INFO_WAVEFORMATEX, (intptr_t)&wfx_);
  block_align_ = (int)QueryInfo(APE_INFO_BLOCK_ALIGN);
  int total = info_->info.total_blocks;
  start_block_ = start < 0 ? 0 : start > total ? total : start;
  finish_block_ = finish < 0 ? total : finish > total ? total : finish;
  // A partial range makes QueryInfo report a generated 44-byte WAV header and no terminating
  // bytes, because the stored ones describe the whole stream.
  part_of_stream_ = !(start_block_ == 0 && finish_block_ == total);
}

CApeDecompress::~CApeDecompress() = default;

int CApeDecompress::FrameBlocks(int frame) const {
  const ApeFileInfo& i = info_->info;
  if (frame < 0 || frame >= i.total_frames) return -1;
  return frame == i.total_frames - 1 ? i.final_frame_blocks : i.blocks_per_frame;
}

int CApeDecompress::InitializeDecompressor() {
  if (initialized_) return init_error_;
  // Set before any work, because SeekBlockAt below may call ReadBlocks, which comes back here and
  // must get init_error_ instead of starting over.
  initialized_ = true;
  const ApeFileInfo& i = info_->info;
  if (block_align_ <= 0 || i.blocks_per_frame < 0) return init_error_ = ERROR_UNDEFINED;
  // Room for one full frame plus 4096 blocks, since a frame's blocks are released together when it
  // ends and a smaller buffer might not hold one. With 73728 blocks per frame of 4 bytes that is
  // 77824 * 4 = 311296 bytes. The 64-bit product is checked before it is narrowed to int.
  int64_t bytes = ((int64_t)i.blocks_per_frame + 4096) * block_align_;
  if (bytes > 0x40000000 || !frame_buffer_.Create((int)bytes, 64 * block_align_))
    return init_error_ = ERROR_INSUFFICIENT_MEMORY;
  reader_.reset(new (std::nothrow) CApeBitReader(info_->io, i.file_version));
  if (!reader_) return init_error_ = ERROR_INSUFFICIENT_MEMORY;
  predictor_x_ = CApePredictor3950::Create(i.compression_level, i.file_version);
  predictor_y_ = CApePredictor3950::Create(i.compression_level, i.file_version);
  if (!predictor_x_ || !predictor_y_) return init_error_ = ERROR_UNDEFINED;
  return SeekBlockAt(0);
}

int CApeDecompress::SeekBlock(int block) {
  // Initialization already leaves the stream at block 0 of the range, so a second seek is made
  // just for other blocks.
  if (!initialized_) return InitializeDecompressor() ? init_error_ : (block ? SeekBlockAt(block) : 0);
  if (init_error_) return init_error_;
  return SeekBlockAt(block);
}

// Goes to the start of the frame holding the block, then decodes and discards the blocks before
// it. With 73728 blocks per frame and start_block_ 0, block 100000 gives frame 1 and a skip of
// 26272. Targets outside the range are clamped; the lower bound is applied last, so an empty range
// lands on start_block_.
int CApeDecompress::SeekBlockAt(int block) {
  const ApeFileInfo& i = info_->info;
  int64_t b = (int64_t)block + start_block_;
  if (b > finish_block_ - 1) b = finish_block_ - 1;
  if (b < start_block_) b = start_block_;
  int per_frame = i.blocks_per_frame > 0 ? i.blocks_per_frame : 1;
  int base_frame = (int)(b / per_frame);
  int skip = (int)(b % per_frame);
  current_block_ = base_frame * per_frame;
  // Both positions count blocks of the whole stream: buffer_position_ is where decoding stands,
  // current_block_ where reading stands.
  buffer_position_ = current_block_;
  current_frame_ = base_frame;
  finished_blocks_ = 0;
  frame_buffer_.Empty();
  SeekToFrame(base_frame);
  if (skip == 0) return 0;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[(size_t)skip * block_align_]);
  if (!scratch) return ERROR_INSUFFICIENT_MEMORY;
  int got = 0;
  ReadBlocks(scratch.get(), skip, &got);
  // The count decides, not ReadBlocks' answer: a damaged frame on the way still yields its blocks
  // as silence, so the seek succeeds, while input that ends early fails it.
  return got == skip ? 0 : ERROR_UNDEFINED;
}

// Refills and hands out blocks until the request, the range or the input runs out; buffer needs
// blocks * block_align_ bytes. ERROR_INVALID_CHECKSUM can come together with delivered blocks, so
// *retrieved matters as well as the answer.
int CApeDecompress::ReadBlocks(char* buffer, int blocks, int* retrieved) {
  *retrieved = 0;
  int r = InitializeDecompressor();
  if (r) return r;
  int wanted = blocks < finish_block_ - current_block_ ? blocks : finish_block_ - current_block_;
  int answer = 0, moved = 0;
  for (int last = 1; wanted > 0 && last > 0;) {
    int fill = FillFrameBuffer();
    if (fill) answer = fill;
    // finished_blocks_ counts blocks of ended frames. Those of an open frame stay back, because a
    // failed CRC would still turn them into silence. A pass that yields 0 ends the loop.
    last = wanted < finished_blocks_ ? wanted : finished_blocks_;
    frame_buffer_.Take((uint8_t*)buffer + (size_t)moved * block_align_, last * block_align_);
    finished_blocks_ -= last;
    wanted -= last;
    moved += last;
  }
  current_block_ += moved;
  *retrieved = moved;
  return answer;
}

// Decodes as far as the free room goes and may stop inside a frame; the next call resumes at
// buffer_position_ % per_frame. With 73728 blocks per frame and 77824 blocks of room at the
// stream's start, it finishes frame 0 and decodes the first 4096 blocks of frame 1.
int CApeDecompress::FillFrameBuffer() {
  int answer = 0;
  int to_decode = frame_buffer_.FreeRoom() / block_align_;
  const int per_frame = info_->info.blocks_per_frame;
  while (to_decode > 0) {
    int frame_blocks = FrameBlocks(current_frame_);
    if (frame_blocks < 0) break;
    int offset = (int)(buffer_position_ % per_frame);
    int n = frame_blocks - offset < to_decode ? frame_blocks - offset : to_decode;
    if (offset == 0 && !StartFrame()) break;  // the input has ended
    DecodeBlocksToFrameBuffer(n);
    if (offset + n >= frame_blocks) {
      EndFrame();
      if (frame_bad_) {
        // The whole frame, however many passes it took, becomes silence.
        frame_buffer_.Restore(frame_start_);
        int silence = wfx_.wBitsPerSample == 8 ? 127 : 0;
        for (int b = 0; b < frame_blocks; b++) {
          memset(frame_buffer_.Tail(), silence, (size_t)block_align_);
          frame_buffer_.AdvanceTail(block_align_);
        }
        // EndFrame has already moved current_frame_ on, so this goes to the frame after the bad
        // one, by the seek table and not by where decoding went astray.
        SeekToFrame(current_frame_);
        answer = ERROR_INVALID_CHECKSUM;
      }
    }
    to_decode -= n;
  }
  return answer;
}

// Positions given to the reader count from the first frame in steps of 4 bytes, with the remainder
// passed in bits. A first frame at 1000 and a target at 1010 give from_first 10 and adjust 2,
// hence RefillAt(8, 16).
void CApeDecompress::SeekToFrame(int frame) {
  intptr_t seek = QueryInfo(APE_INFO_SEEK_BYTE, frame);
  if (seek < 0) return;
  int64_t first = (int64_t)QueryInfo(APE_INFO_SEEK_BYTE, 0);
  int64_t from_first = (int64_t)seek - first;
  int adjust = (int)(from_first % 4);
  if (adjust < 0) adjust = 0;  // a table running backwards: no position to keep
  reader_->RefillAt(from_first - adjust, adjust * 8);
}

// Reads the frame's opening words and resets the predictors and residual models, so that a seek
// can begin at this frame. The reads must keep their order: CRC, optional flags, then the range
// decoder. False means no input is left.
bool CApeDecompress::StartFrame() {
  if (!reader_->HasData()) return false;
  crc_ = 0xFFFFFFFFu;
  stored_crc_ = reader_->ReadValue(0);
  frame_bad_ = false;
  special_frame_ = 0;
  // The CRC word's top bit says that a word of special-frame flags follows; the CRC itself is the
  // low 31 bits.
  if (stored_crc_ & 0x80000000u) special_frame_ = (int)reader_->ReadValue(0);
  stored_crc_ &= 0x7FFFFFFFu;
  predictor_x_->ResetPredictor();
  predictor_y_->ResetPredictor();
  reader_->ResetModel(&state_x_);
  reader_->ResetModel(&state_y_);
  reader_->corrupt = false;
  reader_->StartRangeDecoder();
  last_x_ = 0;
  frame_start_ = frame_buffer_.GetMark();
  // A frame that reads past the next one's start is corrupt; the next
  // frame's bytes stay in the reader to start again from.
  intptr_t next = QueryInfo(APE_INFO_SEEK_BYTE, current_frame_ + 1);
  frame_end_ = next < 0 ? -1 : (int64_t)next - (int64_t)QueryInfo(APE_INFO_SEEK_BYTE, 0);
  reader_->KeepFrom(frame_end_ < 0 ? INT64_MAX : frame_end_);
  return true;
}

void CApeDecompress::EndFrame() {
  // Must come before current_frame_ moves on, as the final frame has its own length.
  finished_blocks_ += FrameBlocks(current_frame_);
  current_frame_++;
  reader_->EndRangeDecoder();
  // Dropping the low bit leaves 31 bits to match stored_crc_: a register of 0x12345678 inverts to
  // 0xEDCBA987 and becomes 0x76E5D4C3.
  crc_ = (crc_ ^ 0xFFFFFFFFu) >> 1;
  if (crc_ != stored_crc_ || reader_->corrupt) frame_bad_ = true;
}

// Turns x and y back into channel samples and writes one interleaved little-endian block at the
// tail. In stereo, x = 100 and y = 5 give 100 - 2 = 98 and 103; y / 2 rounds toward zero, so y =
// -5 gives 102 and 97. False means a 16-bit stereo sample is out of range, with neither the CRC
// nor the tail moved.
bool CApeDecompress::Reconstruct(int32_t x, int32_t y) {
  uint8_t* out = frame_buffer_.Tail();
  int bits = wfx_.wBitsPerSample;
  if (wfx_.nChannels == 2) {
    int32_t first = wrap_sub(x, y / 2);
    int32_t second = wrap_add(first, y);
    if (bits == 16) {
      if (first < -32768 || first > 32767 || second < -32768 || second > 32767) return false;
      put_le16(out, (uint32_t)first);
      put_le16(out + 2, (uint32_t)second);
    } else if (bits == 8) {
      // Unsigned sums: a damaged frame's value may lie anywhere.
      out[0] = (uint8_t)((uint32_t)first + 128u);
      out[1] = (uint8_t)((uint32_t)second + 128u);
    } else if (bits == 24) {
      put_le16(out, (uint32_t)first);
      out[2] = (uint8_t)((uint32_t)first >> 16);
      put_le16(out + 3, (uint32_t)second);
      out[5] = (uint8_t)((uint32_t)second >> 16);
    } else {
      memset(out, 0, (size_t)block_align_);
    }
  } else if (wfx_.nChannels == 1) {
    if (bits == 16) {
      put_le16(out, (uint32_t)x);
    } else if (bits == 8) {
      out[0] = (uint8_t)((uint32_t)x + 128u);
    } else if (bits == 24) {
      put_le16(out, (uint32_t)x);
      out[2] = (uint8_t)((uint32_t)x >> 16);
    } else {
      memset(out, 0, (size_t)block_align_);
    }
  } else {
    memset(out, 0, (size_t)block_align_);
  }
  if ((bits == 8 || bits == 16 || bits == 24) && (wfx_.nChannels == 1 || wfx_.nChannels == 2))
    crc_ = crc_update(crc_, out, block_align_);
  frame_buffer_.AdvanceTail(block_align_);
  return true;
}

void CApeDecompress::DecodeBlocksToFrameBuffer(int blocks) {
  int channels = wfx_.nChannels;
  int n = 0;
  for (; n < blocks && !frame_bad_; n++) {
    int32_t x = 0, y = 0;
    if (channels == 2) {
      // Both flags together mean silent stereo: no residual is read and neither predictor runs.
      if ((special_frame_ & kSpecialLeftSilence) && (special_frame_ & kSpecialRightSilence)) {
      } else if (special_frame_ & kSpecialPseudoStereo) {
        // One coded channel: y stays 0, so Reconstruct writes x to both sides.
        x = predictor_x_->PredictValue(reader_->DecodeResidual(&state_x_), 0);
      } else {
        // Both residuals come from the one reader, y's first, so these two calls must keep their
        // order. y is predicted from the previous block's x, then x from the y just decoded.
        int ny = reader_->DecodeResidual(&state_y_);
        int nx = reader_->DecodeResidual(&state_x_);
        y = predictor_y_->PredictValue(ny, last_x_);
        x = predictor_x_->PredictValue(nx, y);
        last_x_ = x;
      }
    } else if (channels == 1 && !(special_frame_ & kSpecialLeftSilence)) {
      x = predictor_x_->PredictValue(reader_->DecodeResidual(&state_x_), 0);
    }
    if (!Reconstruct(x, y)) {
      frame_bad_ = true;
      // n still stands at the failed block, so the loop below fills its place too.
      break;
    }
    // Reading past the next frame or past the end of the input: corrupt.
    if ((frame_end_ >= 0 && reader_->Position() > frame_end_) || reader_->Exhausted()) frame_bad_ = true;
  }
  // The blocks of a bad frame are not decoded, but their room is taken, so
  // that the frame's silence at its end fills exactly what it occupied.
  for (; n < blocks; n++) {
    memset(frame_buffer_.Tail(), 0, (size_t)block_align_);
    frame_buffer_.AdvanceTail(block_align_);
  }
  buffer_position_ += blocks;
}

intptr_t CApeDecompress::QueryInfo(int id, intptr_t parameter1, intptr_t parameter2) {
  const ApeFileInfo& i = info_->info;
  switch (id) {
    case APE_INFO_FILE_VERSION: return i.file_version;
    case APE_INFO_COMPRESSION_LEVEL: return i.compression_level;
    case APE_INFO_FORMAT_FLAGS: return i.format_flags;
    case APE_INFO_SAMPLE_RATE: return i.sample_rate;
    case APE_INFO_BITS_PER_SAMPLE: return i.bits_per_sample;
    case APE_INFO_BYTES_PER_SAMPLE: return i.bytes_per_sample;
    case APE_INFO_CHANNELS: return i.channels;
    case APE_INFO_BLOCK_ALIGN: return i.block_align;
    case APE_INFO_BLOCKS_PER_FRAME: return i.blocks_per_frame;
    case APE_INFO_FINAL_FRAME_BLOCKS: return i.final_frame_blocks;
    case APE_INFO_TOTAL_FRAMES: return i.total_frames;
    case APE_INFO_WAV_HEADER_BYTES: return part_of_stream_ ? 44 : i.wav_header_bytes;
    case APE_INFO_WAV_TERMINATING_BYTES: return part_of_stream_ ? 0 : i.wav_terminating_bytes;
    case APE_INFO_WAV_DATA_BYTES: return i.wav_data_bytes;
    case APE_INFO_WAV_TOTAL_BYTES: return i.wav_total_bytes;
    case APE_INFO_APE_TOTAL_BYTES: return i.ape_total_bytes;
    case APE_INFO_TOTAL_BLOCKS: return i.total_blocks;
    case APE_INFO_LENGTH_MS: return i.length_ms;
    case APE_INFO_AVERAGE_BITRATE: return i.average_bitrate;
    case APE_INFO_DECOMPRESSED_BITRATE: return i.decompressed_bitrate;
    case APE_INFO_SEEK_BYTE:
      // On -1 SeekToFrame stays where it is and StartFrame takes the frame's end as unknown.
      if (parameter1 < 0 || parameter1 >= i.total_frames || parameter1 >= i.seek_table_elements) return -1;
      return (intptr_t)i.seek_byte_table[parameter1] + i.leading_bytes;
    case APE_INFO_WAV_HEADER_DATA: {
      uint8_t* out = (uint8_t*)parameter1;
      if (!out) return -1;
      if ((i.format_flags & APE_FORMAT_FLAG_CREATE_WAV_HEADER) || part_of_stream_ || !i.wav_header_data) {
        if (parameter2 < 44) return -1;
        uint32_t data_bytes = part_of_stream_ ? (uint32_t)block_align_ * (uint32_t)(finish_block_ - start_block_)
                                              : (uint32_t)i.wav_data_bytes;
        uint32_t terminating = part_of_stream_ ? 0 : (uint32_t)i.wav_terminating_bytes;
        WAVEFORMATEX f{};
        QueryInfo(APE_INFO_WAVEFORMATEX, (intptr_t)&f);
        memcpy(out, "RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data, so 4000 data
        // bytes with nothing after them give 4036.
        put_le32(out + 4, data_bytes + terminating + 36);
        memcpy(out + 8, "WAVEfmt ", 8);
        put_le32(out + 16, 16);
        put_le16(out + 20, f.wFormatTag);
        put_le16(out + 22, f.nChannels);
        put_le32(out + 24, f.nSamplesPerSec);
        put_le32(out + 28, f.nAvgBytesPerSec);
        put_le16(out + 32, f.nBlockAlign);
        put_le16(out + 34, f.wBitsPerSample);
        memcpy(out + 36, "data", 4);
        put_le32(out + 40, data_bytes);
        return 0;
      }
      if (parameter2 < i.wav_header_bytes) return -1;
      memcpy(out, i.wav_header_data, (size_t)i.wav_header_bytes);
      return 0;
    }
    case APE_INFO_WAVEFORMATEX: {
      WAVEFORMATEX* f = (WAVEFORMATEX*)parameter1;
      if (!f) return -1;
      *f = WAVEFORMATEX{};
      f->wFormatTag = WAVE_FORMAT_PCM;
      f->nChannels = (WORD)i.channels;
      f->nSamplesPerSec = (DWORD)i.sample_rate;
      f->wBitsPerSample = (WORD)i.bits_per_sample;
      f->nBlockAlign = (WORD)(i.bits_per_sample / 8 * i.channels);
      f->nAvgBytesPerSec = (DWORD)f->nBlockAlign * f->nSamplesPerSec;
      f->cbSize = 0;
      return 0;
    }
    case APE_INFO_IO_SOURCE: return (intptr_t)info_->io;
    // The range is checked before narrowing to int, where a large value could turn into a valid
    // frame number.
    case APE_INFO_FRAME_BLOCKS: return FrameBlocks(parameter1 < -1 || parameter1 > 0x7FFFFFFF ? -1 : (int)parameter1);
    case APE_DECOMPRESS_CURRENT_BLOCK: return current_block_ - start_block_;
    case APE_DECOMPRESS_CURRENT_MS:
      // The product needs 64 bits: block 3000000 at 44100 Hz is 3000000000 / 44100 = 68027 ms.
      return i.sample_rate > 0 ? (intptr_t)((int64_t)current_block_ * 1000 / i.sample_rate) : 0;
    case APE_DECOMPRESS_TOTAL_BLOCKS: return finish_block_ - start_block_;
    case APE_DECOMPRESS_LENGTH_MS:
      return i.sample_rate > 0 ? (intptr_t)((int64_t)(finish_block_ - start_block_) * 1000 / i.sample_rate) : 0;
    case APE_DECOMPRESS_CURRENT_BITRATE: return QueryInfo(APE_INFO_AVERAGE_BITRATE);
    case APE_INTERNAL_INFO: return (intptr_t)&info_->info;
    default: return -1;
  }
}

IApeDecompress* CreateApeDecompress(const ApeFileInfo* file_info, ApeReadInput read, void* context, int* error) {
  *error = 0;
  int info_error = 0;
  CAPEInfo* info = new (std::nothrow) CAPEInfo(&info_error, file_info, read, context);
  if (!info) {
    *error = ERROR_INFO_NOT_CREATED;
    return nullptr;
  }
  if (info_error || info->info.file_version < 3930) {
    *error = info_error ? info_error : ERROR_UNDEFINED;
    delete info;
    return nullptr;
  }
  int decompress_error = 0;
  CApeDecompress* decompress = new (std::nothrow) CApeDecompress(&decompress_error, info);
  if (!decompress) {
    // The constructor did not run, so info still belongs to this function.
    delete info;
    *error = ERROR_INSUFFICIENT_MEMORY;
    return nullptr;
  }
  if (decompress_error) {
    // The decompressor owns info by now; deleting info as well would free it twice.
    delete decompress;
    *error = decompress_error;
    return nullptr;
  }
  return decompress;
}

}  // namespace ape
