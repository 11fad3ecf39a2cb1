// Renderer: starts and stops the picture pipeline, runs the render thread
// (decoded picture -> output buffer through the selected renderer), and keeps
// the raw YUV and CRC dumps and the thumbnails.
#include "vrender/vrender.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/allocator.h"
#include "common/bitbuffer.h"
#include "common/bmp.h"
#include "common/checksum.h"
#include "common/log.h"
#include "common/queue.h"
#include "common/vsample.h"
#include "osal/osal_file.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"
#include "voutput/voutput.h"
#include "vrender/qvxbe.h"

vrenderConfig_t vrenderConfig;
const vrender_t* vrender;
queue_t renderQueue;

const vrender_t vrqvxbe = {
    .name = "qvxbe", .description = "Kelmar QVX ITE Render", .type = 2, .reserved0 = 4, .reserved1 = 32,
    .open = vrqvxbe_open, .reserved = noop, .allocBuffer = vrqvxbe_allocBuffer, .render = vrqvxbe_render,
    .close = vrqvxbe_close,
};

namespace {

// Size of each dump buffer at pipeline start: a 1280 x 720 luma plane.
constexpr uint32_t kDumpBufferBytes = 921600;

const vrender_t* slots[VRENDER_SLOTS];
threadRecord_t renderThread;
osal_file_t dumpFile;
uint32_t dumpCapacity;      // bytes in each of the three dump buffers
uint32_t dumpPictures;      // pictures in the current YUV dump file
osal_file_t htmlFile;
bool thumbsAnnounced;

void fileWrite(osal_file_t* f, const void* data, uint32_t bytes) {
  DWORD written = 0;
  if (!WriteFile(f->handle, data, bytes, &written, nullptr) || written != bytes)
    osal_file_write_error(bytes, written);
}

void filePrintf(osal_file_t* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void filePrintf(osal_file_t* f, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  if (n >= (int)sizeof(text)) n = sizeof(text) - 1;
  fileWrite(f, text, (uint32_t)n);
}

void dumpBuffersFree() {
  free(vrenderConfig.dumpY);
  free(vrenderConfig.dumpU);
  free(vrenderConfig.dumpV);
  vrenderConfig.dumpY = vrenderConfig.dumpU = vrenderConfig.dumpV = nullptr;
  dumpCapacity = 0;
}

void vrenderRegisterRecord(const vrender_t* rec) {
  if (!rec || rec->type >= VRENDER_SLOTS) return;
  if (slots[rec->type]) {
    LOG_ASSERT(EQ, BadRenderer, ">error: vrender for type %d already registered\n", (int)rec->type);
    return;
  }
  slots[rec->type] = rec;
}

}  // namespace

void vrenderConfigDefaults(vrenderConfig_t* cfg) {
  memset(cfg, 0, sizeof(*cfg));
  cfg->beSubmit = 1;
  cfg->thumbMaxWidth = 200;
  cfg->thumbInterval = -1;
  cfg->thumbColorSpace = CS_RGB555;
  cfg->thumbHtmlWidth = 800;
  cfg->dumpLimit = 0x40000000u;
  thumbsAnnounced = false;  // a new configuration announces its thumbnails again
}

int vrenderRegister(void) {
  // The renderer is the core's output and the picture pools' memory.
  vcodecOutputSink = vrenderVideoSample;
  vsampleHooks.allocBuffer = vrenderAllocBuffer;
  voutputInit();
  queueInit(&renderQueue, QUEUE_LINK(VideoSample_t, renderNext));
  memset(slots, 0, sizeof(slots));
  vrenderRegisterRecord(&vrqvxbe);
  vrender = slots[vrqvxbe.type];
  log_message(LOG_INFO, LOG_VRENDER, 1, "VRENDER: %s\n", vrender->description);
  return vrender->open();
}

void vrenderStart(void) {
  log_message(LOG_INFO, LOG_VCODEC, 1, "Bitstream %s\n", vcodecConfig.streaming ? "streaming" : "packetized");
  if (vrender) {
    voutputStart();
    if (vrenderConfig.checksum) {
      vsample_checksum_init(vrenderConfig.checksumCodec, vrenderConfig.checksumPath, vrenderConfig.checksumLimit,
                            vrenderConfig.checksumDump);
    } else if (vrenderConfig.crcDump || vrenderConfig.yuvDump) {
      vrenderConfig.dumpFileNumber = 0;
      osal_file_close(&dumpFile);
      vrenderConfig.dumpCount = 0;
      dumpPictures = 0;
      dumpBuffersFree();
      vrenderDumpReserve(kDumpBufferBytes, 1);
    }
    threadStart(&renderThread, vrender_thread, PRIO_RENDER);
  } else {
    LOG_ASSERT(EQ, BadRenderer, ">vrender is NULL\n");
  }
  qvxhal_reset();
  vsamplePoolsInit();
  vcodecStartThreads();
}

DWORD vrender_thread(LPVOID) {
  for (;;) {
    VideoSample_t* pic = static_cast<VideoSample_t*>(queuePop(&renderQueue));
    if (!pic) continue;
    if (pic->flags & VS_END_OF_STREAM) {
      voutputDisplay(pic);
      log_message(LOG_INFO, LOG_VRENDER, 1, "Interlaced: %d\n", (int)vrenderConfig.interlaced);
      log_message(LOG_INFO, LOG_VRENDER, 1, "Progressiv: %d\n", (int)vrenderConfig.progressive);
      break;
    }
    if (pic->flags & VS_INTERLACED)
      vrenderConfig.interlaced++;
    else
      vrenderConfig.progressive++;

    VideoSample_t* out = nullptr;
    if (!vrenderConfig.renderNothing && !(pic->flags & VS_NOT_RENDERED)) {
      if (vrenderConfig.checksum) vsample_checksum(pic);
      voutputGetBuffer(&out);
      if (voutputPrepare(pic, out) != 0) {
        out = nullptr;  // the output refused it and took the buffer back
      } else {
        vrenderThumbnail(pic, out, vrender->render);
        vrender->render(pic, out);
      }
    }
    const uint32_t flags = pic->flags;
    vsampleRelease(pic);
    if (out) {
      voutputDisplay(out);
    } else {
      log_message(LOG_INFO, LOG_VRENDER, 1, "DROP %04X %d\n", (unsigned)flags, (int)vrenderConfig.notRendered);
      vrenderConfig.notRendered++;
    }
    vrenderConfig.handled++;
  }
  return 0;
}

void vrenderStop(void) {
  bitBuffer_t* node = bitBufferAlloc();
  if (node) {
    node->flags = BB_END_OF_STREAM;
    vcodecStreamPush(node);
  }
  vrenderClose();
  vcodecStopThreads();
  vsamplePoolsDestroy();
  if (bbPool.initialised) bitBufferPoolTeardown();
}

void vrenderClose(void) {
  voutputStop();
  threadJoin(&renderThread);
  queueDestroy(&renderQueue);
  if (vrender) vrender->close();
  if (vrenderConfig.checksum) {
    vsample_checksum_close();
  } else if (vrenderConfig.crcDump || vrenderConfig.yuvDump) {
    dumpBuffersFree();
    osal_file_close(&dumpFile);
  }
  if (htmlFile.open) {
    filePrintf(&htmlFile, "<br />Rendered %d frames\n", (int)vrenderConfig.handled);
    filePrintf(&htmlFile, "</html>\n");
    osal_file_close(&htmlFile);
  }
}

int vrenderVideoSample(VideoSample_t* pic) {
  if (!pic) {
    LOG_ASSERT(EQ, NullParam, ">Cannot render null VideoSample\n");
    return 0;
  }
  vsampleAddRef(pic);
  queuePush(&renderQueue, pic);
  return 0;
}

int vrenderAllocBuffer(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask) {
  if (qvxhal.yuvBuilt) return qvxhal_alloc_picture(virt, phys, bytes, alignMask);
  if (!vrender) {
    LOG_ASSERT(EQ, BadRenderer, ">vrender is NULL\n");
    *virt = nullptr;
    *phys = 0;
    return 1;
  }
  return vrender->allocBuffer(virt, phys, bytes, alignMask);
}

// ---- Dumps

int vrenderDumpReserve(uint32_t width, uint32_t height) {
  const uint64_t need = (uint64_t)width * height;
  if (need <= dumpCapacity && vrenderConfig.dumpY) return 0;
  if (need > 0x7FFFFFFFu) {
    LOG_ASSERT(GT, AllocFailed, ">dump buffers of %d x %d refused\n", (int)width, (int)height);
    return 1;
  }
  dumpBuffersFree();
  vrenderConfig.dumpY = static_cast<uint8_t*>(calloc(need, 1));
  vrenderConfig.dumpU = static_cast<uint8_t*>(calloc(need, 1));
  vrenderConfig.dumpV = static_cast<uint8_t*>(calloc(need, 1));
  if (!vrenderConfig.dumpY || !vrenderConfig.dumpU || !vrenderConfig.dumpV) {
    dumpBuffersFree();
    LOG_ASSERT(EQ, AllocFailed, ">dump buffers of %d x %d refused\n", (int)width, (int)height);
    return 1;
  }
  dumpCapacity = (uint32_t)need;
  return 0;
}

void vrenderStartDump(uint32_t width, uint32_t height) {
  if (dumpFile.open) return;
  char name[64];
  if (vrenderConfig.dumpFileNumber)
    snprintf(name, sizeof(name), "dump_%dx%d.yuv_%04d", (int)width, (int)height, (int)vrenderConfig.dumpFileNumber);
  else
    snprintf(name, sizeof(name), "dump_%dx%d.%s", (int)width, (int)height, vrenderConfig.crcDump ? "crc" : "yuv");
  if (osal_file_open(&dumpFile, name, OSAL_FILE_WRITE | OSAL_FILE_CREATE) != 0)
    LOG_ASSERT(EQ, FileFailed, ">could not open file %s\n", name);
}

void vrenderDumpFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height) {
  if (!dumpFile.open) return;
  const uint32_t k = width / 2;
  if (vrenderConfig.yuvDump) {
    const uint32_t chroma = (height / 2) * k + ((height & 1) ? k : 0);
    fileWrite(&dumpFile, y, width * height);
    fileWrite(&dumpFile, u, chroma);
    fileWrite(&dumpFile, v, chroma);
    vrenderConfig.dumpCount += width * height + 2 * chroma;
  } else {
    const uint32_t cy = checksum_crc32(y, 1, width, width, height);
    const uint32_t cu = checksum_crc32(u, 1, k, k, height / 2);
    const uint32_t cv = checksum_crc32(v, 1, k, k, height / 2);
    filePrintf(&dumpFile, "Frame %6d: 0x%08X 0x%08X 0x%08X\n", (int)vrenderConfig.dumpCount, cy, cu, cv);
    vrenderConfig.dumpCount++;
  }
}

void vrenderDumpCountPicture(void) {
  if (++dumpPictures < vrenderConfig.dumpLimit) return;
  // The file is full: the next picture opens the next numbered file.
  osal_file_close(&dumpFile);
  vrenderConfig.dumpFileNumber++;
  vrenderConfig.dumpCount = 0;
  dumpPictures = 0;
}

// ---- Thumbnails

void vrenderThumbnail(VideoSample_t* pic, VideoSample_t* out, void (*render)(VideoSample_t*, VideoSample_t*)) {
  if (vrenderConfig.thumbInterval < 0) return;
  if (!thumbsAnnounced) {
    thumbsAnnounced = true;
    log_message(LOG_INFO, LOG_VRENDER, 1, "Storing picture thumbnails every %d pictures\n",
                (int)vrenderConfig.thumbInterval);
  }
  const uint32_t n = vrenderConfig.handled;
  const int32_t every = vrenderConfig.thumbInterval;
  if (!(vrenderConfig.thumbBuffer || (every == 0 && n == 0) || (every > 0 && n % (uint32_t)every == 0))) return;

  // The thumbnail is drawn into the output buffer's memory first; the real
  // render overwrites it afterwards.
  VideoSample_t thumb = *out;
  if (vrenderConfig.thumbFullSize) {
    thumb.width = pic->width;
    thumb.height = pic->height;
  } else {
    thumb.width = pic->width < vrenderConfig.thumbMaxWidth ? pic->width : vrenderConfig.thumbMaxWidth;
    const double w = out->width ? out->width : pic->width, h = out->width ? out->height : pic->height;
    thumb.height = w > 0 ? (uint32_t)(h * thumb.width / w) : 0;
  }
  thumb.colorSpace = vrenderConfig.thumbColorSpace;
  const int bpp = colorspaceBPP(thumb.colorSpace);
  if (bpp <= 0) return;
  // An output whose memory the processor cannot reach (the LCD output gives
  // no virtual address) cannot give thumbnails; nor can a thumbnail larger
  // than the output picture be drawn into its buffer.
  const int outBpp = out->colorSpace == CS_RGB888 ? 4 : 2;
  if (!thumb.planes.pixels) {
    LOG_WARN(EQ, ">no thumbnail: the output buffer has no virtual address\n");
    return;
  }
  if ((uint64_t)thumb.width * thumb.height * bpp > (uint64_t)out->width * out->height * outBpp) {
    LOG_WARN(GT, ">no thumbnail: %d x %d does not fit the output buffer\n", (int)thumb.width, (int)thumb.height);
    return;
  }
  // The thumbnail's render is no picture of the stream: keep it out of the dumps.
  const uint32_t crc = vrenderConfig.crcDump, yuv = vrenderConfig.yuvDump;
  vrenderConfig.crcDump = vrenderConfig.yuvDump = 0;
  render(pic, &thumb);
  vrenderConfig.crcDump = crc;
  vrenderConfig.yuvDump = yuv;

  if (vrenderConfig.thumbBuffer)
    memcpy(vrenderConfig.thumbBuffer, thumb.planes.pixels,
           (size_t)thumb.width * thumb.height * (thumb.colorSpace == CS_RGB888 ? 4 : 2));
  else
    vrenderThumbnailBitmapFile(&thumb);
}

void vrenderThumbnailBitmapFile(VideoSample_t* thumb) {
  char numbered[64];
  const char* name = vrenderConfig.thumbFile;
  if (!name) {
    snprintf(numbered, sizeof(numbered), "%s%04d.bmp", vrenderConfig.thumbFullSize ? "pic" : "thumb",
             (int)vrenderConfig.handled);
    name = numbered;
  }
  vsample_to_bmp(thumb, name);
  if (!vrenderConfig.thumbHtml) return;

  uint32_t perRow = thumb->width ? vrenderConfig.thumbHtmlWidth / thumb->width : 0;
  if (perRow == 0) perRow = 1;
  const uint32_t position = vrenderConfig.thumbIndexCount % perRow;
  vrenderConfig.thumbIndexCount++;
  if (!htmlFile.open) {
    if (osal_file_open(&htmlFile, "thumbs.html", OSAL_FILE_WRITE | OSAL_FILE_CREATE) != 0) {
      LOG_ASSERT(NE, FileFailed, ">open failed: %s\n", "thumbs.html");
      return;
    }
    const int bits = 8 * (thumb->colorSpace == CS_RGB888 ? 4 : 2);
    filePrintf(&htmlFile, "<html><head><title>Thumbnails</title></head><body>\n");
    for (int i = 0; i < 2; i++)
      filePrintf(&htmlFile, "Image: %d x %d, %dbpp<br />\n", (int)thumb->width, (int)thumb->height, bits);
  }
  if (position == 0) filePrintf(&htmlFile, "<br />%d:<br />\n", (int)vrenderConfig.handled);
  filePrintf(&htmlFile, "<img src = '%s' width = %d height = %d/>\n", name, (int)thumb->width,
             (int)thumb->height);
}
