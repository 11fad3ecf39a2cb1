// The engine work of one picture: its record and reference, the MPE frame
// job, the one BSA transaction with its patched data image and the rest of
// the sample in the IFIFO, submission, the firmware's result bytes, and the
// hand-on one picture late.
#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/dataimage.h"
#include "vcodec/msmpeg4/msmpeg4.h"

namespace {

// Takes one picture through the engine in a fixed order: msmpeg4_picture_start sets the record and
// opens the frame job, msmpeg4_picture_job fills that job's transaction, and msmpeg4_picture_end
// submits it and hands on the picture before. The steps share the context's current and reference
// records, the drop state and bit 0 of its error byte, and they all read the one codec bitstream.
// Errors and flushes do not unwind: they leave marks on the job or the picture, which later steps
// act on.
const firmware_image_t* const images[4] = {&fwmsmpeg4v1, &fwmsmpeg4v2, &fwmsmpeg4v3, &fwwmv7};

// Copies the four code images and the tables into engine memory, once per
// engine-memory lifetime.
void loadFirmware(void) {
  qvxhal_t* q = &qvxhal;
  q->qvxCodeLoaded = 1;
  for (int i = 0; i < 4; i++)
    if (q->qvxCodeBuffer[i].va && images[i]->codeBytes <= QVX_CODE_BUFFER_SIZE)
      memcpy(q->qvxCodeBuffer[i].va, images[i]->code, images[i]->codeBytes);
  qvxBuf_t at = q->qvxTableBuffer;
  for (int i = 0; i < MSMPEG4_VLC_TABLES; i++) {
    q->qvxTableAddr[i] = at;
    uint32_t bytes = msmpeg4_vlc_tables[i].count * 4;
    if (at.va) memcpy(at.va, msmpeg4_vlc_tables[i].words, bytes);
    // The physical address advances even without a mapping, so the addresses stay right when
    // nothing could be copied. With 63 words in the first table, the second starts 252 bytes on.
    at.pa += bytes;
    if (at.va) at.va += bytes;
  }
  // One slot past the last table holds the end address, so the array needs MSMPEG4_VLC_TABLES + 1
  // entries.
  q->qvxTableAddr[MSMPEG4_VLC_TABLES] = at;
}

// Writes the version's fields into the transaction's fresh data image.
void patchData(msmpeg4_ctx_t* c, au2bsa_t* t, uint32_t pad) {
  uint8_t* d = t->data.va;
  const msmpeg4_header_t& h = c->hdr;
  VideoSample_t* ref = c->pics.reference ? c->pics.reference->picture : nullptr;
  // Without a reference, as for every picture type but 1, both addresses are written as 0.
  uint32_t refY = ref ? ref->planes.yBasePhys : 0, refU = ref ? ref->planes.uBasePhys : 0;
  // Header fields 1 to 13 in their order.
  const uint8_t fields[13] = {h.pictureType, h.quantiser, h.frameMode, h.iSelA[0], h.iSelA[1], h.iSelB[0], h.iSelB[1],
                              h.iFlag,       h.pFlag1,    h.pSel[0],   h.pSel[1],  h.pFlag2,   h.pFlag3};
  imagePut16(d, MSMPEG4_DATA_PAD, pad);
  switch (c->version) {
    case MSMPEG4_V1:
      imagePut32(d, MV1D_PICTURE_COUNT, c->pictureCounter);
      imagePut32(d, MV1D_MB_WIDTH, (uint32_t)c->mbWidth);
      imagePut32(d, MV1D_MB_HEIGHT, (uint32_t)c->mbHeight);
      imagePut32(d, MV1D_MBS_PER_SLICE, (uint32_t)c->mbsPerSlice);
      imagePut8(d, MV1D_PICTURE_TYPE, h.pictureType);
      imagePut8(d, MV1D_QUANTISER, h.quantiser);
      imagePut8(d, MV1D_FRAME_MODE, h.frameMode);
      imagePut32(d, MV1D_REFERENCE_Y, refY);
      imagePut32(d, MV1D_REFERENCE_U, refU);
      break;
    case MSMPEG4_V2:
      imagePut32(d, MV2D_DATA_ADDR, t->data.pa);
      imagePut32(d, MV2D_PICTURE_COUNT, c->pictureCounter);
      imagePut32(d, MV2D_MB_WIDTH, (uint32_t)c->mbWidth);
      imagePut32(d, MV2D_MB_HEIGHT, (uint32_t)c->mbHeight);
      imagePut32(d, MV2D_MBS_PER_SLICE, (uint32_t)c->mbsPerSlice);
      imagePut8(d, MV2D_PICTURE_TYPE, h.pictureType);
      imagePut8(d, MV2D_QUANTISER, h.quantiser);
      imagePut8(d, MV2D_FRAME_MODE, h.frameMode);
      imagePut8(d, MV2D_P_FLAG1, h.pFlag1);
      imagePut32(d, MV2D_REFERENCE_Y, refY);
      imagePut32(d, MV2D_REFERENCE_U, refU);
      break;
    case MSMPEG4_V3:
      imagePut32(d, MV3D_DATA_ADDR, t->data.pa);
      imagePut32(d, MV3D_PICTURE_COUNT, c->pictureCounter);
      imagePut32(d, MV3D_MB_WIDTH, (uint32_t)c->mbWidth);
      imagePut32(d, MV3D_MB_HEIGHT, (uint32_t)c->mbHeight);
      imagePut32(d, MV3D_MBS_PER_SLICE, (uint32_t)c->mbsPerSlice);
      memcpy(d + MV3D_HEADER_FIELDS, fields, 13);
      imagePut8(d, MV3D_ALTERNATING_BIT, c->alternatingBit);
      imagePut32(d, MV3D_REFERENCE_Y, refY);
      imagePut32(d, MV3D_REFERENCE_U, refU);
      for (int i = 0; i < MSMPEG4_VLC_TABLES; i++) imagePut32(d, MV3D_VLC_TABLES + 4 * i, qvxhal.qvxTableAddr[i].pa);
      break;
    default:  // WMV7
      imagePut32(d, W7D_PICTURE_COUNT, c->pictureCounter);
      imagePut32(d, W7D_MB_WIDTH, (uint32_t)c->mbWidth);
      imagePut32(d, W7D_MB_HEIGHT, (uint32_t)c->mbHeight);
      imagePut32(d, W7D_MBS_PER_SLICE, (uint32_t)c->mbsPerSlice);
      // The same 13 values as for v3, but in two runs: nine up to pFlag1, then four from pSel[0].
      // The order of the fields array therefore matters to both versions.
      memcpy(d + W7D_HEADER_FIELDS, fields, 9);
      imagePut8(d, W7D_SELECTORS_ABSENT, h.selectorsAbsent);
      memcpy(d + W7D_HEADER_FIELDS_B, fields + 9, 4);
      imagePut8(d, W7D_ALTERNATING_BIT, c->alternatingBit);
      imagePut32(d, W7D_REFERENCE_Y, refY);
      imagePut32(d, W7D_REFERENCE_U, refU);
      for (int i = 0; i < MSMPEG4_VLC_TABLES; i++) imagePut32(d, W7D_VLC_TABLES + 4 * i, qvxhal.qvxTableAddr[i].pa);
      break;
  }
}

}  // namespace

uint32_t msmpeg4_leading_pad(const bitstream_t* bs) {
  // Unused high bits of the first byte msmpeg4_ififo_copy writes. With 13 bits cached, 13 % 8 = 5
  // bits go in that byte and the pad is 3; with 16 cached, the outer % 8 turns 8 into 0.
  return bs->bitCount > 0 ? (uint32_t)(8 - bs->bitCount % 8) % 8 : 0;
}

int msmpeg4_picture_start(msmpeg4_ctx_t* c) {
  msmpeg4_picture_t* rec = msmpeg4_alloc_picture(c);
  if (!rec || !rec->picture) {
    // No record or no picture: nothing to decode into; the finish step
    // skips the sample.
    if (rec) msmpeg4_release_picture(c, rec);
    c->error |= 1;
    return 0;
  }
  c->pictureNumber++;
  c->pics.current = rec;
  c->mbPosition = 0;
  VideoSample_t* pic = rec->picture;

  c->pics.reference = nullptr;
  if (rec->pictureType == 1) {
    c->pics.reference = c->pics.previous;
    VideoSample_t* ref = c->pics.previous ? c->pics.previous->picture : nullptr;
    // Marked before the drop decision below, which reads the picture's flags afresh.
    if (!ref || (vsampleFlags(ref) & VS_NOT_RENDERED)) vsampleMarkFlags(pic, VS_BAD_REF);
  }
  int dropped = vcodecDropPicture(vsampleFlags(pic));
  if ((vsampleFlags(pic) & VS_NOT_RENDERED) || c->flushRequest || c->mbCount > MSMPEG4_MAX_MBS) dropped = 1;
  c->dropped = (uint8_t)dropped;
  if (dropped) vsampleMarkFlags(pic, VS_DROPPED);
  // A dropped picture gets its frame job too; the job is only marked to be skipped.
  msmpeg4_mpe_job(c);
  return 1;
}

void msmpeg4_mpe_job(msmpeg4_ctx_t* c) {
  au2qvx_t* ctx = qvxhal_init_picture(c->pics.current->picture, QVX_FRAME);
  if (!ctx) {
    c->error |= 1;
    return;
  }
  msmpeg4_frame_job_words(ctx->job, c->mbWidth, c->mbHeight);
  if (!qvxhal.qvxCodeLoaded) loadFirmware();
  if (c->dropped || c->flushRequest) qvxhal_mark_job(ctx->job, MPE_SKIP);
}

void msmpeg4_picture_job(msmpeg4_ctx_t* c) {
  // The sample's data stays unread here; msmpeg4_picture_end passes over it with
  // msmpeg4_skip_packet.
  if (c->dropped) return;
  do {
    msmpeg4_bsa_job(c);
  } while (!(c->error & 1) && !c->flushRequest && !c->dropped && c->mbPosition < c->mbCount);
  bsByteAlign(&vcodecBitstream);
}

void msmpeg4_bsa_job(msmpeg4_ctx_t* c) {
  // Returns null for a skipped picture or a missing job. Either way the caller's loop ends,
  // through the flush request or the error bit, although mbPosition has not moved.
  au2mpe_t* job = msmpeg4_bsa_job_start(&c->pics, &c->error, c->dropped || c->flushRequest);
  if (!job) return;
  au2bsa_t* t = job->bsa;
  qvxhal_add_reference(job->owner, c->pics.reference ? c->pics.reference->picture : nullptr);
  const firmware_image_t* fw = images[(c->version - 1) & 3];
  t->code = qvxhal.qvxCodeBuffer[(c->version - 1) & 3];
  t->codeLength = (int32_t)fw->codeBytes;
  t->dataLength = (int32_t)fw->dataBytes;
  if (t->data.va) {
    memcpy(t->data.va, fw->data, fw->dataBytes);
    // Must follow the memcpy, which would overwrite the patched fields, and precede
    // msmpeg4_ififo_copy, which consumes the cached bits the pad is worked out from.
    patchData(c, t, msmpeg4_leading_pad(&vcodecBitstream));
  }
  // Only these pictures have their result bytes read back; msmpeg4_submit_picture tests this flag
  // before it waits.
  if (c->version != MSMPEG4_WMV7 && c->hdr.pictureType == 0) t->flags |= BSA_SIGNAL;
  if (!c->dropped && !msmpeg4_ififo_copy(t)) c->error |= 1;
  if (c->flushRequest) qvxhal_mark_job(job, MPE_SKIP);
  // One transaction covers the whole picture, so the loop in msmpeg4_picture_job ends after one
  // pass.
  c->mbPosition = c->mbCount;
}

int msmpeg4_ififo_copy(au2bsa_t* t) {
  bitstream_t* bs = &vcodecBitstream;
  au2qvx_t* ctx = t->owner->owner;
  uint8_t* va = ctx->ififoWrite.va;
  uint32_t pa = ctx->ififoWrite.pa;
  // Without a mapping the space is 0, so the first byte to store clears fits and nothing is
  // written.
  int32_t space = va ? qvxhal_ififo_space(ctx) : 0;
  int32_t n = 0;
  bool fits = true;

  // The partial byte: its bits in the low bits.
  if (bs->bitCount > 0 && bs->bitCount % 8) {
    int b = bs->bitCount % 8;
    uint8_t byte = (uint8_t)bsGetBits(bs, b);
    if (n < space) va[n++] = byte;
    else fits = false;
  }
  // Whole bytes: the cache, then the node's bytes as they stand, node after
  // node to the end of the sample (the refill stops there, and at the byte
  // limit).
  while (fits) {
    bsLoad(bs);
    if (bs->bitCount < 8) break;
    while (bs->bitCount >= 8) {
      if (n >= space) {
        fits = false;
        break;
      }
      va[n++] = (uint8_t)bsGetBits(bs, 8);
    }
    // The direct copy below needs an empty cache: cached bits come before the node's remaining
    // bytes and would end up out of order.
    if (!fits || bs->bitCount > 0) continue;
    uint32_t avail = bs->position < bs->length ? bs->length - bs->position : 0;
    // A byteLimit of 0 means no limit. With a limit of 100, 90 bytes counted and 50 in the node,
    // 10 may still be taken; at or past the limit, none.
    if (bs->byteLimit) avail = bs->byteCount < bs->byteLimit ? std::min(avail, bs->byteLimit - bs->byteCount) : 0;
    uint32_t take = std::min(avail, (uint32_t)(space - n));
    if (take) {
      memcpy(va + n, bs->data + bs->position, take);
      n += (int32_t)take;
      // The memcpy bypasses the bit reader, so its position and count are moved by hand. The count
      // feeds the byte limit here and codedBytes in msmpeg4_picture_end.
      bs->position += take;
      bs->byteCount += take;
    }
    if (take < avail) fits = false;
  }
  return msmpeg4_ififo_end(t, va, pa, n, space, fits);
}

int msmpeg4_ififo_end(au2bsa_t* t, uint8_t* va, uint32_t pa, int32_t n, int32_t space, bool fits) {
  if (!fits) {
    // What the sample still holds past the copied bytes is passed over.
    bitstream_t* bs = &vcodecBitstream;
    int64_t rest =
        (bs->bitCount > 0 ? bs->bitCount / 8 : 0) + (bs->position < bs->length ? bs->length - bs->position : 0);
    au2qvx_t* ctx = t->owner->owner;
    // With a size of 1000, a space of 200, all 200 filled and 50 bytes left over, the figure
    // passed is 1050.
    qvxhal_ififo_refuse(t, (int64_t)ctx->ififoSize - space + n + rest);
  }
  qvxhal_ififo_record_entry(t, va, pa, n);
  // An empty first entry is replaced by 16 zero bytes, provided there is room for them.
  if (t->entryCount >= 1 && t->entries[0].length == 0 && t->entries[0].va && space >= 16) {
    memset(t->entries[0].va, 0, 16);
    t->entries[0].length = 16;
  }
  return fits;
}

void msmpeg4_submit_picture(msmpeg4_ctx_t* c) {
  msmpeg4_picture_t* rec = c->pics.current;
  VideoSample_t* pic = rec->picture;
  au2qvx_t* ctx = pic->engine;
  if (!ctx) return;
  au2mpe_t* job = ctx->job;
  au2bsa_t* t = job->bsa;
  if (c->error & 1) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  if (c->dropped) qvxhal_mark_job(job, MPE_SKIP);
  bool signalled = t && (t->flags & BSA_SIGNAL);
  qvxhal_submit_picture(ctx);
  // Without the signal flag the endless wait below must not be reached.
  if (c->version == MSMPEG4_WMV7 || rec->pictureType != 0 || !signalled) return;
  if (vsampleFlags(pic) & (VS_NOT_RENDERED | VS_TIMING_ONLY | VS_END_OF_STREAM)) return;
  if (vcodecConfig.qvxPipeline) WaitForSingleObject(t->event, INFINITE);
  const uint8_t* d = t->data.va;
  // A zero in byte 4 leaves the header values as they were.
  if (c->version == MSMPEG4_V1 || !d || !d[4]) return;
  c->hdr.extValue1 = d[5];
  // Low byte first: 0x34 then 0x12 gives 0x1234.
  c->hdr.extValue2 = (uint16_t)(d[6] | d[7] << 8);
  if (c->version == MSMPEG4_V3) c->hdr.alternation = d[8];
}

void msmpeg4_picture_end(msmpeg4_ctx_t* c) {
  bitstream_t* bs = &vcodecBitstream;
  msmpeg4_picture_t* rec = c->pics.current;
  VideoSample_t* pic = rec->picture;
  msmpeg4_submit_picture(c);
  if (c->dropped || c->flushRequest) msmpeg4_skip_packet(c);
  rec->codedBytes += bs->byteCount;
  // Cleared once added, so the same bytes are not counted for the next picture too.
  bs->byteCount = 0;
  // Also covers a picture with no engine record, where msmpeg4_submit_picture returns before its
  // own mark.
  if (c->error & 1) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  msmpeg4_pictures_end(&c->pics);
  // rec is still held: msmpeg4_pictures_end made it the previous picture and released the older
  // one. The bit flips on each P picture while alternation is set (0, 1, 0) and returns to 0 on
  // anything else.
  c->alternatingBit = (rec->pictureType == 1 && c->hdr.alternation) ? (uint8_t)(1 - c->alternatingBit) : 0;
  c->pictureCounter++;
  c->hdr.selectorsAbsent = 0;
}
