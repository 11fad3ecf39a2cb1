// The APE decompressor: decodes whole frames into the frame buffer, checks
// each frame's CRC, replaces a frame that fails by silence and hands out
// interleaved PCM blocks on request.
#pragma once

#include <memory>

#include "ape.h"
#include "bitreader.h"
#include "framebuffer.h"
#include "predictor.h"

namespace ape {

class CApeDecompress final : public IApeDecompress {
 public:
  // Takes info; start and finish below 0 serve the whole stream.
  CApeDecompress(int* error, CAPEInfo* info, int start = -1, int finish = -1);
  ~CApeDecompress() override;

  int ReadBlocks(char* buffer, int blocks, int* retrieved) override;
  int SeekBlock(int block) override;
  intptr_t QueryInfo(int id, intptr_t parameter1 = 0, intptr_t parameter2 = 0) override;

 private:
  int InitializeDecompressor();
  int SeekBlockAt(int block);
  int FillFrameBuffer();
  void SeekToFrame(int frame);
  bool StartFrame();
  void EndFrame();
  void DecodeBlocksToFrameBuffer(int blocks);
  bool Reconstruct(int32_t x, int32_t y);
  int FrameBlocks(int frame) const;

  int block_align_ = 0;
  int current_frame_ = 0;
  int start_block_ = 0, finish_block_ = 0;
  int current_block_ = 0;
  bool part_of_stream_ = false;
  bool initialized_ = false;
  int init_error_ = 0;
  WAVEFORMATEX wfx_{};
  uint32_t crc_ = 0, stored_crc_ = 0;
  int special_frame_ = 0;
  std::unique_ptr<CAPEInfo> info_;
  std::unique_ptr<CApeBitReader> reader_;
  ApeResidualState state_x_{}, state_y_{};
  std::unique_ptr<CApePredictor3950> predictor_x_, predictor_y_;
  int32_t last_x_ = 0;
  bool frame_bad_ = false;
  int64_t buffer_position_ = 0;
  int finished_blocks_ = 0;
  CApeFrameBuffer frame_buffer_;
  CApeFrameBuffer::Mark frame_start_{};
  // Where the next frame begins in the stream (-1: unknown, the last).
  int64_t frame_end_ = -1;
};

}  // namespace ape
