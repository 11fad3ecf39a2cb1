// ITE back end: one ITE request per picture converts the decoded YUV picture
// into the output buffer's RGB format, cropping and scaling on the way.
#include "vrender/qvxbe.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/perf.h"
#include "common/vsample.h"
#include "osal/osal_qvx.h"
#include "vrender/vrender.h"

// Turns each decoded picture into one conversion request for the ITE device. vrqvxbe_open clears
// three static requests and loads each with a colour conversion set and filter tables, which stay
// there between pictures. vrqvxbe_render then picks one request by scale and interlacing,
// overwrites its geometry, addresses, formats and ratios, and submits it if the checks pass. When
// a YUV or CRC dump is on, the source picture is first copied out by vrqvxbe_dump_picture. Opening
// must come before rendering, since the requests are otherwise without their tables.
const uint32_t qvxbeTableA[ITE_FILTER_TAPS] = {
    0x00033A03, 0x00043903, 0x00053902, 0x00063802, 0x00073801, 0x00083701, 0x00093601, 0x000B3401,
    0x000C3400, 0x000E3200, 0x000F3100, 0x00112F00, 0x00132D00, 0x00162A00, 0x00182800, 0x001A2600,
    0x001D2300, 0x001F2100, 0x00211F00, 0x00241C00, 0x00261A00, 0x00291700, 0x002B1500, 0x002D1300,
    0x00301000, 0x01320D00, 0x01330C00, 0x01350A00, 0x01360900, 0x02370700, 0x02380600, 0x03380500,
};

// Used as the second table of the interlaced request, where it alternates with qvxbeTableA.
const uint32_t qvxbeTableB[ITE_FILTER_TAPS] = {
    0x00102010, 0x0011200F, 0x01111F0F, 0x01121F0E, 0x02121E0E, 0x02131E0D, 0x03131D0D, 0x03141D0C,
    0x04141C0C, 0x04151C0B, 0x05151B0B, 0x05161B0A, 0x06161A0A, 0x06171A09, 0x07171909, 0x07181908,
    0x08181808, 0x08191807, 0x09191707, 0x091A1706, 0x0A1A1606, 0x0A1B1605, 0x0B1B1505, 0x0B1C1504,
    0x0C1C1404, 0x0C1D1403, 0x0D1D1303, 0x0D1E1302, 0x0E1E1202, 0x0E1F1201, 0x0F1F1101, 0x0F201100,
};

// All entries are equal; the down-scaling request loads this table as both first and second.
const uint32_t qvxbeTableC[ITE_FILTER_TAPS] = {
    0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010,
    0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010,
    0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010,
    0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010, 0x10101010,
};

// vrenderConfig.cscSet picks the row at open, so changing it later has no effect until the next
// vrqvxbe_open.
const uint16_t qvxbeCscSets[ITE_CSC_SETS][ITE_CSC_WORDS] = {
    {1191, 0, 1634, 1191, 4497, 4928, 1191, 2065, 0, 61969, 2169, 61107},
    {1192, 0, 1836, 1192, 4359, 4651, 1192, 2128, 0, 61566, 1340, 60982},
    {1024, 0, 1403, 1024, 4440, 4810, 1024, 1774, 0, 62473, 1862, 61732},
    {1192, 0, 1836, 1192, 4314, 4641, 1194, 2163, 1, 61564, 1229, 60909},
    {1024, 0, 1435, 1024, 4448, 4827, 1024, 1814, 0, 61970, 2169, 61107},
};

namespace {

constexpr uint32_t kEngineClock = 660000000u;

qvxdev_t iteDev;           // "ITE1:"
iteRequest_t requests[3];  // progressive, interlaced, down-scaling
perf_t perfBe;             // "QVXBE"
int lastKind = -1;
uint32_t submitted = 0;

}  // namespace

// A bad set returns before either loop, so the filter tables are not loaded either and the request
// keeps what it held.
void init_csc(iteRequest_t* req, uint32_t set, const uint32_t* first, const uint32_t* second) {
  if (set >= ITE_CSC_SETS) {
    LOG_ASSERT(GE, BadColorSpace, ">Bad CSC: %d\n", (int)set);
    return;
  }
  for (int i = 0; i < ITE_CSC_WORDS; i++) req->csc[i] = qvxbeCscSets[set][i];
  for (int t = 0; t < ITE_FILTER_TABLES; t++) memcpy(req->filter[t], (t & 1) ? second : first, sizeof(req->filter[t]));
  // Logged for one request, because open loads the same set into all three.
  if (req == &requests[QVXBE_PROGRESSIVE]) log_message(LOG_INFO, LOG_MISC, 1, "Using colorspace #%d\n", (int)set);
}

int vrqvxbe_open(void) {
  osal_qvxbe_driver_open(&iteDev);
  // Must precede init_csc, as it would wipe the loaded tables.
  memset(requests, 0, sizeof(requests));
  init_csc(&requests[QVXBE_PROGRESSIVE], vrenderConfig.cscSet, qvxbeTableA, qvxbeTableA);
  init_csc(&requests[QVXBE_INTERLACED], vrenderConfig.cscSet, qvxbeTableA, qvxbeTableB);
  init_csc(&requests[QVXBE_DOWNSCALE], vrenderConfig.cscSet, qvxbeTableC, qvxbeTableC);
  perf_setup(&perfBe, "QVXBE", kEngineClock);
  perf_enable(&perfBe, vrenderConfig.perf);
  lastKind = -1;
  return 0;
}

// Refuses every request and hands back null addresses. vrenderAllocBuffer comes here only while
// qvxhal.yuvBuilt is zero; otherwise qvxhal_alloc_picture supplies the picture memory.
int vrqvxbe_allocBuffer(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask) {
  (void)bytes;
  (void)alignMask;
  if (virt) *virt = nullptr;
  if (phys) *phys = 0;
  LOG_ASSERT(EQ, AllocFailed, ">QVXBE YUV allocation not enabled\n");
  return 1;
}

void vrqvxbe_close(void) {
  if (iteDev.handle && iteDev.handle != INVALID_HANDLE_VALUE) CloseHandle(iteDev.handle);
  // Clearing the handle makes a second close skip CloseHandle.
  iteDev.handle = nullptr;
  perf_report(&perfBe);
}

// Computes source over output in 16.16 fixed point, so values above 0x10000 shrink the picture:
// 1280 to 640 gives 0x20000 and 640 to 1280 gives 0x8000. Each failure returns 4096, which lies
// below the accepted minimum of 0x4000 and so cannot be mistaken for a valid ratio.
uint32_t vrqvxbe_get_scale_ratio_register(uint32_t a, uint32_t b) {
  // A zero output size would divide by zero; the render never asks for it.
  if (b == 0) {
    LOG_ASSERT(EQ, BadGeometry, ">Bad ITE output size: %d => %d\n", (int)a, (int)b);
    return 4096;
  }
  // The 64-bit product keeps a source size of 65536 or more from overflowing. For 1000 to 300 the
  // quotient is 218453, which the rounding below raises to 218456.
  uint32_t r = (uint32_t)((uint64_t)a * 65536u / b);
  // The register takes multiples of 4: a ratio between two is rounded up.
  if (r & 3u) r = (r + 4) & ~3u;
  // The limit itself passes: 320 to 1280 gives exactly 0x4000. The test follows the rounding, so a
  // quotient of 0x3FFD is raised to 0x4000 and accepted too.
  if (r < 0x4000u) {
    LOG_ASSERT(LT, BadGeometry, ">Exceeded maximum ITE upscale of %dx: %0.2fx, %d => %d\n", 4, a ? (double)b / a : 0.0,
               (int)a, (int)b);
    return 4096;
  }
  // 0x200000 is 32 times 0x10000, so a reduction of exactly 32 is still accepted.
  if (r > 0x200000u) {
    LOG_ASSERT(GT, BadGeometry, ">Exceeded maximum ITE downscale of %dx: %0.2fx, %d => %d\n", 32, (double)a / b, (int)a,
               (int)b);
    return 4096;
  }
  return r;
}

// Packs the planes without their stride padding into the dump buffers, then hands them to
// vrenderDumpFrame. It works on the whole picture; cropping is not applied.
void vrqvxbe_dump_picture(VideoSample_t* pic) {
  const uint32_t w = pic->width, h = pic->height;
  vrenderStartDump(w, h);
  // Buffers grow with the picture, so a larger picture never overflows them.
  if (vrenderDumpReserve(w, h) != 0) return;
  // Each chroma plane as the picture samples it (4:2:0 when it has none).
  // Of 4:2:0 the dump writes the odd last chroma row too, the CRC whole
  // rows only.
  uint32_t k = w / 2, crows = (h + 1) / 2, crcRows = h / 2;
  switch (pic->colorSpace) {
    case CS_YUV422: k = w / 2, crows = crcRows = h; break;
    case CS_YUV444: k = w, crows = crcRows = h; break;
    case CS_YUV411: k = w / 4, crows = crcRows = h; break;
    case CS_YUV422V: k = w, crows = (h + 1) / 2, crcRows = h / 2; break;
    default: break;
  }
  const vsamplePlanes_t& p = pic->planes;
  uint8_t* yd = vrenderConfig.dumpY;
  uint8_t* ud = vrenderConfig.dumpU;
  uint8_t* vd = vrenderConfig.dumpV;
  // Needs processor addresses for the planes; a picture without them is left out of the dump.
  if (!p.y || (!p.u && pic->colorSpace != CS_YUV400)) return;
  for (uint32_t r = 0; r < h; r++) memcpy(yd + r * w, p.y + r * p.yStride, w);
  // k and crows still hold their 4:2:0 defaults here, so a luma-only picture is dumped as 4:2:0
  // with every chroma byte at 128.
  if (pic->colorSpace == CS_YUV400) {
    // No chroma planes: neutral chroma.
    memset(ud, 128, crows * k);
    memset(vd, 128, crows * k);
  } else if (pic->layout.yuv_format == 1 || pic->layout.yuv_format == 2) {
    // Interleaved chroma: Cb at even bytes, Cr at odd bytes of each row.
    for (uint32_t r = 0; r < crows; r++) {
      const uint8_t* src = p.u + r * p.uStride;
      for (uint32_t i = 0; i < k; i++) {
        ud[r * k + i] = src[2 * i];
        vd[r * k + i] = src[2 * i + 1];
      }
    }
  } else if (p.v) {
    for (uint32_t r = 0; r < crows; r++) {
      memcpy(ud + r * k, p.u + r * p.uStride, k);
      memcpy(vd + r * k, p.v + r * p.vStride, k);
    }
  }
  vrenderDumpFrame(yd, ud, vd, w, h, k, crows, crcRows);
  // Counted after the write, because reaching the limit closes the current file.
  if (vrenderConfig.yuvDump) vrenderDumpCountPicture();
}

// Fills one of the prepared requests from the picture and the output buffer, and sends it. The
// order matters: cropping comes first, then rounding to whole chroma samples, then the range
// checks, and the scale ratios are taken from the resulting sizes.
void vrqvxbe_render(VideoSample_t* src, VideoSample_t* out) {
  // A return before the request is chosen leaves -1 for qvxbeLastRequestKind.
  lastKind = -1;
  // Done before any geometry check, so a picture whose request is never sent is still dumped.
  if (vrenderConfig.yuvDump || vrenderConfig.crcDump) vrqvxbe_dump_picture(src);

  // Alignment masks and chroma divisors by colour space.
  uint32_t hMask = ~0u, vMask = ~0u, hDiv = 1, vDiv = 1;
  switch (src->colorSpace) {
    case CS_YUV420:
      hMask = vMask = ~1u;
      // The divisor turns luma columns into chroma bytes. Interleaved chroma spends two bytes on
      // every two luma columns, so a left edge of 32 is 32 bytes in; with separate planes it is
      // 16.
      hDiv = src->layout.yuv_format != 0 ? 1 : 2;
      vDiv = 2;
      break;
    case CS_YUV422:
      hMask = ~1u;
      hDiv = 2;
      break;
    case CS_YUV411:
      hMask = ~3u;
      hDiv = 4;
      break;
    case CS_YUV422V:
      vMask = ~1u;
      vDiv = 2;
      break;
    default: break;
  }

  int32_t w = (int32_t)src->width, h = (int32_t)src->height;
  const int32_t ow = (int32_t)out->width;
  int32_t oh = (int32_t)out->height;
  uint32_t left = 0, top = 0, rowOffset = 0;
  bool geometryOk = true;

  if (vrenderConfig.crop) {
    // A bad crop edge is reported and that axis is rendered uncropped.
    uint32_t l = src->layout.cropLeft & hMask, t = src->layout.cropTop & vMask;
    int32_t r = (int32_t)src->layout.cropRight, b = (int32_t)src->layout.cropBottom;
    if (r <= (int32_t)l) {
      LOG_ASSERT(GE, BadGeometry, ">Bad left/right crop: %d => %d\n", (int)l, (int)r);
    } else {
      left = l;
      // The right edge is inclusive, hence the + 1: edges 16 and 655 give 640 columns. The minimum
      // keeps a crop wider than the picture from enlarging it. The bottom edge works the same way.
      w = std::min(w, r - (int32_t)l + 1);
    }
    if (b <= (int32_t)t) {
      LOG_ASSERT(GE, BadGeometry, ">Bad top/bottom crop: %d => %d\n", (int)t, (int)b);
    } else {
      top = t;
      h = std::min(h, b - (int32_t)t + 1);
    }
    // voutputPrepare copied this value from the picture. With 480 output rows and a cropTop of 8,
    // 472 rows remain; at 480 or more none remain and the render returns below.
    rowOffset = out->layout.cropTop;
    // The picture starts rowOffset rows down the output buffer: it gets the
    // rows below that, so the block never writes past the buffer's end.
    if (rowOffset > 0 && oh > 0) oh = (int32_t)rowOffset < oh ? oh - (int32_t)rowOffset : 0;
  }

  // Cropping can leave a partial chroma sample, so the size is rounded down again: 722 columns of
  // 4:1:1 become 720.
  w = (int32_t)((uint32_t)w & hMask);
  h = (int32_t)((uint32_t)h & vMask);
  // A failed check only clears geometryOk, so every bad dimension gets its own message and the
  // request can still be filled in for inspection through qvxbeRequest.
  if (w < 16 || w > 8191) {
    LOG_ASSERT(GE, BadGeometry, ">Bad YUV width: %d\n", (int)w);
    geometryOk = false;
  }
  if (h < 16 || h > 8191) {
    LOG_ASSERT(GE, BadGeometry, ">Bad YUV height: %d\n", (int)h);
    geometryOk = false;
  }
  if (ow < 16 || ow > 4095) {
    LOG_ASSERT(GE, BadGeometry, ">Bad RGB width: %d\n", (int)ow);
    geometryOk = false;
  }
  if (oh < 4 || oh > 4095) {
    LOG_ASSERT(GE, BadGeometry, ">Bad RGB height: %d\n", (int)oh);
    geometryOk = false;
  }
  // Protects the divisions below from a zero output size.
  if (ow <= 0 || oh <= 0) return;

  int kind;
  // Integer division means the ratio must reach 3: 1919 to 640 gives 2 and stays with the normal
  // requests, while 1920 to 640 gives 3. Down-scaling wins over interlacing, so a strongly reduced
  // interlaced picture uses the down-scaling request.
  if ((uint32_t)w / (uint32_t)ow > 2 || (uint32_t)h / (uint32_t)oh > 2) kind = QVXBE_DOWNSCALE;
  else kind = (src->flags & VS_INTERLACED) ? QVXBE_INTERLACED : QVXBE_PROGRESSIVE;
  iteRequest_t* req = &requests[kind];
  lastKind = kind;

  if (src->colorSpace == CS_YUV422V)
    log_message(LOG_NOTIFY, LOG_MISC, 1, "WARNING: 422 vertical scan not supported correctly in QVXBE\n");
  else if (src->colorSpace == CS_YUV400)
    log_message(LOG_NOTIFY, LOG_MISC, 1, "WARNING: 400 not supported correctly in QVXBE\n");

  const vsamplePlanes_t& p = src->planes;
  req->cacheFlush = (src->flags & VS_CPU_WRITTEN) ? 1u : 0u;
  // Height goes in the upper 16 bits and width in the lower: 1280 x 720 is 0x02D00500.
  req->srcSize = ((uint32_t)h << 16) | (uint32_t)w;
  req->yAddr = p.yPhys + left + top * p.yStride;
  // Chroma rows advance by the chroma plane's own stride.
  const uint32_t chromaOffset = (top / vDiv) * p.uStride + left / hDiv;
  req->cbAddr = p.uPhys + chromaOffset;
  req->crAddr = p.vPhys + chromaOffset;
  req->yStride = p.yStride;
  req->cbStride = p.uStride;
  req->crStride = p.vStride;

  uint32_t inFormat;
  // The code depends on the layout as well as the colour space; unlisted layouts fall to the
  // default of their space. An unknown colour space returns with the request partly updated and
  // unsent, though lastKind already names it.
  switch (src->colorSpace) {
    case CS_YUV420: inFormat = src->layout.yuv_format == 1 ? 2 : src->layout.yuv_format == 2 ? 3 : 0; break;
    case CS_YUV422:
      switch (src->layout.yuv_format) {
        case 3: inFormat = 100; break;
        case 4: inFormat = 116; break;
        case 5: inFormat = 68; break;
        case 6: inFormat = 84; break;
        default: inFormat = 4; break;
      }
      break;
    case CS_YUV444: inFormat = 12; break;
    case CS_YUV411: inFormat = 8; break;
    // Shares its code with 4:2:2, as 4:0:0 does with 4:1:1; the warnings logged above concern
    // these two spaces.
    case CS_YUV422V: inFormat = 4; break;
    case CS_YUV400: inFormat = 8; break;
    default: LOG_ASSERT(EQ, BadColorSpace, ">bad input colorspace %d\n", (int)src->colorSpace); return;
  }
  if (src->flags & VS_ENGINE_SUBMITTED) inFormat += ITE_IN_ENGINE;
  req->inFormat = inFormat;

  uint32_t outFormat, bpp;
  switch (out->colorSpace) {
    case CS_RGB555:
      outFormat = ITE_OUT_RGB555;
      bpp = 2;
      break;
    case CS_RGB565:
      outFormat = ITE_OUT_RGB565;
      bpp = 2;
      break;
    case CS_RGB888:
      outFormat = ITE_OUT_RGB888;
      bpp = 4;
      break;
    default: LOG_ASSERT(EQ, BadColorSpace, ">bad output colorspace %d\n", (int)out->colorSpace); return;
  }
  req->outFormat = outFormat;
  // The stride is in bytes and assumes rows without padding: 640 pixels take 1280 bytes in RGB565
  // and 2560 in RGB888.
  req->outStride = (uint32_t)ow * bpp;
  req->outHeight = (uint32_t)oh;
  // A missing buffer must stay 0; adding the row offset to it would give a non-zero address that
  // passes the test before submitting.
  req->outAddr = out->planes.pixelsPhys ? out->planes.pixelsPhys + (uint32_t)ow * rowOffset * bpp : 0;
  if (req->outAddr == 0) {
    LOG_ASSERT(EQ, NullSample, ">ERROR: no destination buffer!\n");
  }

  req->enable = 1;
  req->hScale = vrqvxbe_get_scale_ratio_register((uint32_t)w, (uint32_t)ow);
  req->vScale = vrqvxbe_get_scale_ratio_register((uint32_t)h, (uint32_t)oh);
  // Set when neither axis is scaled, but never for an interlaced picture, even at 1:1.
  req->unity = (req->hScale == ITE_SCALE_UNITY && req->vScale == ITE_SCALE_UNITY && !(src->flags & VS_INTERLACED));
  req->magic = ITE_REQUEST_MAGIC;

  // A request that failed its geometry checks would have the block read or
  // write outside the pictures: it is not sent.
  if (vrenderConfig.beSubmit && req->outAddr != 0 && geometryOk) {
    osal_qvxbe_driver_submit(&iteDev, req);
    submitted++;
    // Nothing here fills the two ticks, so they are read after the submit call.
    if (perfBe.enabled) perf_sample(&perfBe, req->tickStart, req->tickEnd);
  }
}

// Returns the live request, not a copy: the next render of the same kind overwrites it.
iteRequest_t* qvxbeRequest(int kind) { return (kind >= 0 && kind < 3) ? &requests[kind] : nullptr; }
int qvxbeLastRequestKind(void) { return lastKind; }
// Reopening does not reset this count; it runs on for the life of the process.
uint32_t qvxbeSubmitCount(void) { return submitted; }
