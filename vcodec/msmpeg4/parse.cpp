// The picture header of the four versions: read, stored in the context,
// then the picture's engine work in a fixed order.
#include "common/log.h"
#include "vcodec/msmpeg4/msmpeg4.h"

// A selector of one or two bits: the second bit only after a first 1; a
// second bit not read keeps its earlier value.
static void selector(bitstream_t* bs, uint8_t bits[2]) {
  // The possible codes are 0, 10 and 11, so a 0 takes one bit and the others two.
  bits[0] = (uint8_t)bsGetBit(bs);
  if (bits[0]) bits[1] = (uint8_t)bsGetBit(bs);
}

void VideoObjectPlaneHeader(msmpeg4_ctx_t* c) {
  // Nothing is read or started once a flush is pending; the finish step that follows in the decode
  // loop completes it.
  if (c->flushRequest) return;
  bitstream_t* bs = &vcodecBitstream;
  msmpeg4_header_t* h = &c->hdr;
  switch (c->version) {
    case MSMPEG4_V1: {
      uint32_t code = bsGetBitsLong(bs, 32);
      // Leaves before a picture record is taken, so there is no current picture to end.
      if (code != 0x00000100) {
        VCODEC_FAIL(c, NE, OutOfBounds, ">bad start code %08X\n", code);
        return;
      }
      bsGetBits(bs, 5);
      h->pictureType = (uint8_t)bsGetBits(bs, 2);
      h->quantiser = (uint8_t)bsGetBits(bs, 5);
      if (h->pictureType == 0) h->frameMode = (uint8_t)bsGetBits(bs, 5);
      break;
    }
    case MSMPEG4_V2:
      h->pictureType = (uint8_t)bsGetBits(bs, 2);
      h->quantiser = (uint8_t)bsGetBits(bs, 5);
      if (h->pictureType == 0) h->frameMode = (uint8_t)bsGetBits(bs, 5);
      else h->pFlag1 = (uint8_t)bsGetBit(bs);
      break;
    case MSMPEG4_V3:
      h->pictureType = (uint8_t)bsGetBits(bs, 2);
      h->quantiser = (uint8_t)bsGetBits(bs, 5);
      if (h->pictureType == 0) {
        h->frameMode = (uint8_t)bsGetBits(bs, 5);
        selector(bs, h->iSelA);
        selector(bs, h->iSelB);
        h->iFlag = (uint8_t)bsGetBit(bs);
      } else {
        h->pFlag1 = (uint8_t)bsGetBit(bs);
        selector(bs, h->pSel);
        h->pFlag2 = (uint8_t)bsGetBit(bs);
        h->pFlag3 = (uint8_t)bsGetBit(bs);
      }
      break;
    case MSMPEG4_WMV7:
      h->pictureType = (uint8_t)bsGetBits(bs, 2);
      h->quantiser = (uint8_t)bsGetBits(bs, 5);
      if (h->pictureType == 0) {
        h->frameMode = (uint8_t)bsGetBits(bs, 5);
        h->extValue1 = (uint8_t)bsGetBits(bs, 5);
        h->extValue2 = (uint16_t)bsGetBits(bs, 11);
        h->alternation = (uint8_t)bsGetBit(bs);
        if (h->extValue2 > 50) h->selectorsAbsent = (uint8_t)bsGetBit(bs);
        // With the selectors absent, their bits are not in the stream and the stored choices stay
        // as they were.
        if (!h->selectorsAbsent) {
          selector(bs, h->iSelA);
          selector(bs, h->iSelB);
        }
        h->iFlag = (uint8_t)bsGetBit(bs);
      } else {
        h->pFlag1 = (uint8_t)bsGetBit(bs);
        if (h->extValue2 > 50) h->selectorsAbsent = (uint8_t)bsGetBit(bs);
        if (!h->selectorsAbsent) selector(bs, h->pSel);
        h->pFlag2 = (uint8_t)bsGetBit(bs);
        h->pFlag3 = (uint8_t)bsGetBit(bs);
      }
      break;
    default: VCODEC_FAIL(c, EQ, OutOfBounds, ">Bad MSMPEG4 version %d\n", (int)c->version); break;
  }
  // The geometry comes first because taking a record compares the macroblock size with the pool's
  // and may rebuild it.
  VideoObjectPlaneHeader_start(c);
  // Without a record there is no picture to decode or end; the finish step then deals with the
  // error.
  if (!msmpeg4_picture_start(c)) return;
  msmpeg4_picture_job(c);
  msmpeg4_picture_end(c);
}
