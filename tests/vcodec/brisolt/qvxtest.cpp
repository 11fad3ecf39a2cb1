// The engine test codec: parses its records on the codec thread and drives
// the engine layer for each picture as the real codecs do: picture pool,
// picture contexts, references, firmware images, IFIFO copy, submission,
// display order, flush and discontinuity.
#include "qvxtest.h"

#include <cstdlib>
#include <cstring>

#include "platform/hw/hw.h"
#include "vcodec/brisolt/qvxhal.h"

namespace qvxtest {

FIRMWARE_PLACEHOLDER(fwqvxtest, "fwqvxtest", "build/firmware/firmware_only/bsamodel/fw/qvxtest/fwqvxtest.elf", 512, 64);

// Written on the codec thread without a lock. Tests read it after playback has stopped, or after
// the flush event, which follows the update of the flush count.
observations_t obs;
// While this is set, each picture keeps an extra reference until the run ends so that its final
// flags can be read. The pool then has to be large enough for every picture of the stream.
bool keepPictures = true;
void reset_observations() { obs = observations_t{}; }

namespace {

struct ctx_t {
  vcFlag<uint8_t> flushRequest;
  int width, height, poolCount, poolMade;
  VideoSample_t* current;  // picture being built (between its two fields)
  uint8_t currentType;
  // Pending is the same picture as newest whenever it is set and holds no reference of its own:
  // newest keeps it alive.
  VideoSample_t* pending;  // newest anchor not yet handed on
  VideoSample_t* newest;
  VideoSample_t* older;
  std::vector<VideoSample_t*>* kept;  // every picture, held until the end of the run
};

bool exhausted(const bitstream_t* bs) {
  // True once the last packet is loaded to its end and less than one whole byte is left in the bit
  // cache.
  return (bs->flags & BB_PACKET_LAST) && bs->position >= bs->length && bs->bitCount < 8;
}

uint32_t getLE(bitstream_t* bs, int bytes) {
  uint32_t v = 0;
  // The least significant byte comes first: 0x40 then 0x00 gives 64.
  for (int i = 0; i < bytes; i++) v |= bsGetBits(bs, 8) << (8 * i);
  return v;
}

void release(VideoSample_t*& pic) {
  if (pic) vsampleRelease(pic);
  pic = nullptr;
}

void makePool(ctx_t* c) {
  vsampleLayout_t layout = {};
  layout.colorSpace = CS_YUV420;
  layout.width = (uint32_t)c->width;
  layout.height = (uint32_t)c->height;
  layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
  layout.frameRateNum = 25;
  layout.frameRateDen = 1;
  layout.aspectNum = layout.aspectDen = 1;
  // The crop edges are inclusive, so a width of 64 gives a right edge of 63.
  layout.cropRight = layout.width - 1;
  layout.cropBottom = layout.height - 1;
  vcodecAllocVideoSamples(0, &layout, c->poolCount);
  c->poolMade = 1;
}

// Hands on the pending anchor and drops every reference the codec holds.
void flushPictures(ctx_t* c) {
  if (c->current) {
    // A picture cut short between its fields: its second job never comes.
    qvxhal_wait_idle();
    c->current->flags |= VS_MPE_SKIPPED;
    if (c->current->engine) qvxhal_set_done(c->current->engine);
    qvxhal_picture_done(c->current);
    release(c->current);
  }
  // The pending anchor must be handed on before newest is released, because that is the reference
  // it lives on.
  if (c->pending) qvxhal_picture_done(c->pending);
  c->pending = nullptr;
  release(c->newest);
  release(c->older);
}

void finish(ctx_t* c, bool flush) {
  bitstream_t* bs = &vcodecBitstream;
  flushPictures(c);
  if (bs->discontinuity) {
    // Cleared before the event is set, so a thread woken by it does not find the old request still
    // standing.
    bs->discontinuity = 0;
    qvxhal_wait_idle();
    obs.discontinuities++;
    SetEvent(vcDiscontinuityEvent);
  }
  if (c->flushRequest || flush) {
    c->flushRequest = 0;
    obs.flushes++;  // before the host learns that the flush is done
    vcodecFlushDone();
  }
}

// One frame, or one field, of the current picture.
void pictureJob(ctx_t* c, uint8_t structure, uint8_t options, const uint8_t* bits, size_t size) {
  VideoSample_t* pic = c->current;
  au2qvx_t* ctx = qvxhal_init_picture(pic, structure);
  if (!ctx) return;
  // In decode order I0 P3 B1, the B picture finds I0 in older and P3 in newest. Both stay
  // unchanged until endPicture(), so the second field of a P picture refers to the same anchor as
  // its first.
  if (c->currentType == TYPE_P) qvxhal_add_reference(ctx, c->newest);
  if (c->currentType == TYPE_B) {
    qvxhal_add_reference(ctx, c->older);
    qvxhal_add_reference(ctx, c->newest);
  }
  au2mpe_t* job = ctx->job;
  job->req.w[MPE_W_CODEC6] = (uint32_t)ctx->mbWidth | (uint32_t)ctx->mbHeight << 9;
  job->req.w[MPE_W_CODEC7] = 0x00420001;
  job->req.w[MPE_W_CODEC8] = 256;
  job->req.w[MPE_W_CONTEXT] = 1;
  job->req.w[MPE_W_CODEC10] = 0;
  // During a flush the job is marked to be skipped but still submitted, so the picture completes
  // and no wait hangs on it.
  if (c->flushRequest) qvxhal_mark_job(job, MPE_SKIP);

  au2bsa_t* t = job->bsa;
  // The image is copied once per load, and later transactions point at the same code buffer.
  if (!qvxhal.qvxCodeLoaded) {
    memcpy(qvxhal.qvxCodeBuffer[0].va, fwqvxtest.code, fwqvxtest.codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  t->code = qvxhal.qvxCodeBuffer[0];
  t->codeLength = (int32_t)fwqvxtest.codeBytes;
  t->dataLength = (int32_t)fwqvxtest.dataBytes;
  memcpy(t->data.va, fwqvxtest.data, fwqvxtest.dataBytes);
  // The expected macroblock count goes into the data so that the firmware model can report it back
  // and the engine's sum check passes.
  uint32_t patch[3] = {(uint32_t)obs.pictures, (uint32_t)job->mbExpected, structure};
  memcpy(t->data.va + 4 * DATA_PICTURE, patch, sizeof patch);

  // Two copies make each transaction carry more than one IFIFO entry. An odd size leaves the extra
  // byte to the second: 41 splits into 20 and 21.
  int32_t half = (int32_t)size / 2;
  qvxhal_ififo_copy(t, bits, half);
  qvxhal_ififo_copy(t, bits + half, (int32_t)size - half);

  if (options & OPT_BAD_STATUS) {
    // The injected fault hits the next BSA start: let the engine drain first.
    qvxhal_wait_idle();
    kit::hw::inject(kit::hw::BLOCK_BSA, kit::hw::FAULT_BAD_STATUS, BAD_STATUS, 1);
  }
  qvxhal_submit_picture(ctx);
}

void endPicture(ctx_t* c) {
  VideoSample_t* pic = c->current;
  c->current = nullptr;
  updatePicCurrent(pic);
  if (c->currentType == TYPE_B) {
    qvxhal_picture_done(pic);
    vsampleRelease(pic);
    return;
  }
  // An anchor is held until the next one ends, which turns decode order into display order: for I0
  // P3 B1 B2 P6, I0 leaves when P3 ends, B1 and B2 leave at once and P3 leaves when P6 ends.
  if (c->pending) qvxhal_picture_done(c->pending);
  c->pending = pic;
  release(c->older);
  c->older = c->newest;
  c->newest = pic;
}

void startPicture(ctx_t* c, uint8_t type) {
  if (!c->poolMade) makePool(c);
  VideoSample_t* pic = vcodecGetVideoSample(0);
  pic->flags |= type == TYPE_I ? VS_I_PICTURE : type == TYPE_P ? VS_P_PICTURE : VS_B_PICTURE;
  pic->pictureNumber = (uint32_t)obs.pictures++;
  if (keepPictures) {
    vsampleAddRef(pic);
    c->kept->push_back(pic);
  }
  c->current = pic;
  c->currentType = type;
  // A P picture needs one anchor and a B picture two. One that lacks them, as after a flush, is
  // marked here because no reference exists to pass the state on.
  if (type != TYPE_I && !c->newest) pic->flags |= VS_BAD_REF;
  if (type == TYPE_B && !c->older) pic->flags |= VS_BAD_REF;
}

void sample(ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  uint8_t kind = (uint8_t)bsGetBits(bs, 8);
  if (kind == 'S') {
    c->width = (int)getLE(bs, 2);
    c->height = (int)getLE(bs, 2);
    c->poolCount = (int)getLE(bs, 1);
    c->poolMade = 0;
  } else if (kind == 'W') {
    Sleep(getLE(bs, 2));
  } else if (kind == 'P' && c->width) {
    uint8_t type = (uint8_t)getLE(bs, 1), structure = (uint8_t)getLE(bs, 1), options = (uint8_t)getLE(bs, 1);
    // The slice bits are the rest of the sample: whole bytes, taken from the
    // node as they stand.
    const uint8_t* bits = nullptr;
    size_t size = 0;
    if (bs->data && bs->bitCount >= 0 && bs->bitCount % 8 == 0) {
      // The position counts bytes already loaded into the cache, so the unread ones are
      // subtracted: with 8 bytes loaded and 32 bits unread the slice starts at byte 4, right after
      // the header.
      uint32_t start = bs->position - (uint32_t)bs->bitCount / 8;
      bits = bs->data + start;
      size = bs->length - start;
    }
    // Marks the sample as used up, so exhausted() holds and the run loop asks for the next packet.
    bs->position = bs->length;
    bs->bitCount = 0;
    bs->cache = 0;
    bool secondField = c->current && structure != QVX_FRAME;
    if (!secondField) startPicture(c, type);
    bool fieldPair = structure != QVX_FRAME;
    pictureJob(c, structure, options, bits, size);
    if (fieldPair) {
      // The done flag is stable only when the engine is idle. It should be 0 after the first field
      // and 1 after the second.
      qvxhal_wait_idle();
      au2qvx_t* ctx = c->current->engine;
      (secondField ? obs.fieldDoneAfterSecond : obs.fieldDoneAfterFirst).push_back(ctx->done);
    }
    if (!fieldPair || secondField) endPicture(c);
  }
}

int open(void*, const uint8_t*, uint32_t, const vcodec_t*) { return 1; }

// Only raises the flag. The codec thread does the flush in finish(), so the picture pointers are
// not touched from two threads.
void flush(void* p) { static_cast<ctx_t*>(p)->flushRequest = 1; }

void run(void* p) {
  ctx_t* c = static_cast<ctx_t*>(p);
  std::vector<VideoSample_t*> kept;
  c->kept = &kept;
  bitstream_t* bs = &vcodecBitstream;
  qvxhal_open(VCODEC_MPEG1);
  while (!bs->endOfStream) {
    if ((bs->flags & BB_PACKET) && !exhausted(bs)) sample(c);
    // Requests are handled before waiting for input, and again after the wait, because a flush can
    // arrive while the thread is blocked in vcodecNextPacket().
    if (c->flushRequest || bs->discontinuity) finish(c, false);
    if (bs->endOfStream) break;
    int cut = vcodecNextPacket();
    if (cut || bs->discontinuity) finish(c, cut != 0);
  }
  flushPictures(c);
  // The flags are final only when the engine is idle, and the kept references must be released
  // before the close, which waits for every picture.
  qvxhal_wait_idle();
  for (VideoSample_t* pic : kept) {
    obs.flags.push_back(pic->flags);
    obs.timestamps.push_back(pic->timestamp);
    vsampleRelease(pic);
  }
  c->kept = nullptr;
  qvxhal_close();
}

void close(void*) {}

// The model's answer for a BSA run is the count patched in by pictureJob(), or 0 when the data is
// too short to hold it.
uint32_t macroblocks(kit::hw::bsa_run_t* run) { return run->dataBytes > 4 * DATA_MBS ? run->data[DATA_MBS] : 0; }

void appendLE(std::vector<uint8_t>& v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

void freeCopy(void* arg) { free(arg); }

}  // namespace

const vcodec_t codec = {
    .name = "qvxtest",
    .description = "Engine layer test codec",
    .type = VCODEC_MPEG1,
    .contextSize = sizeof(ctx_t),
    .open = open,
    .flush = flush,
    .run = run,
    .close = close,
};

void register_model_firmware() { kit::hw::register_firmware("fwqvxtest", macroblocks); }

std::vector<uint8_t> seq(uint16_t width, uint16_t height, uint8_t pool) {
  std::vector<uint8_t> v = {'S'};
  appendLE(v, width, 2);
  appendLE(v, height, 2);
  appendLE(v, pool, 1);
  return v;
}

std::vector<uint8_t> picture(uint8_t type, uint8_t structure, uint8_t options, size_t bits, uint8_t seed) {
  // The header bytes are in the order in which sample() reads them.
  std::vector<uint8_t> v = {'P', type, structure, options};
  for (size_t i = 0; i < bits; i++) v.push_back((uint8_t)(seed * 31 + i * 7));
  return v;
}

std::vector<uint8_t> stall(uint16_t ms) {
  std::vector<uint8_t> v = {'W'};
  appendLE(v, ms, 2);
  return v;
}

void push_sample(const std::vector<uint8_t>& bytes, int64_t timestamp) {
  bitBuffer_t* node = bitBufferAlloc();
  // The node owns this copy and returns it through freeCopy(), so the caller's vector may go away
  // at once.
  uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.size()));
  memcpy(copy, bytes.data(), bytes.size());
  node->data = copy;
  node->length = (uint32_t)bytes.size();
  node->packetLength = (uint32_t)bytes.size();
  node->flags = BB_PACKET | BB_PACKET_FIRST | BB_PACKET_LAST;
  node->timestamp = timestamp;
  node->duration = 1;
  node->release = freeCopy;
  node->releaseArg = copy;
  vcodecStreamPush(node);
}

}  // namespace qvxtest
