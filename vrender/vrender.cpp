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
    .name = "qvxbe",
    .description = "Kelmar QVX ITE Render",
    .type = 2,
    .reserved0 = 4,
    .reserved1 = 32,
    .open = vrqvxbe_open,
    .reserved = noop,
    .allocBuffer = vrqvxbe_allocBuffer,
    .render = vrqvxbe_render,
    .close = vrqvxbe_close,
};

namespace {

// Size of each dump buffer at pipeline start: a 1280 x 720 luma plane.
constexpr uint32_t kDumpBufferBytes = 921600;

const vrender_t* slots[VRENDER_SLOTS];
threadRecord_t renderThread;
// The CRC list and the YUV dump each have a file of their own, named after
// the picture size it holds: a size change mid-stream opens the file of the
// new size (appending when that size was dumped before in this run).
struct dumpFile_t {
  osal_file_t file;
  uint32_t width, height;  // size of the pictures in the open file
};
dumpFile_t crcFile, yuvFile;
uint32_t crcLines;  // CRC lines written in this run
constexpr int kDumpNames = 32;
char dumpNames[kDumpNames][64];  // files created in this run
int dumpNameCount;
uint32_t dumpCapacity;  // bytes in each of the three dump buffers
uint32_t dumpPictures;  // pictures in the current YUV dump file
osal_file_t htmlFile;
bool thumbsAnnounced;

void fileWrite(osal_file_t* f, const void* data, uint32_t bytes) {
  DWORD written = 0;
  if (!WriteFile(f->handle, data, bytes, &written, nullptr) || written != bytes) osal_file_write_error(bytes, written);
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

void closeDumps() {
  osal_file_close(&crcFile.file);
  osal_file_close(&yuvFile.file);
}

// Opens the dump file name for pictures of width x height: created the first
// time in a run, appended to afterwards.
void openDump(dumpFile_t* d, const char* name, uint32_t width, uint32_t height) {
  osal_file_close(&d->file);
  d->width = width;
  d->height = height;
  bool seen = false;
  for (int i = 0; i < dumpNameCount && !seen; i++) seen = strcmp(dumpNames[i], name) == 0;
  if (seen) {
    if (osal_file_open(&d->file, name, OSAL_FILE_WRITE) == 0) SetFilePointer(d->file.handle, 0, nullptr, FILE_END);
  } else if (osal_file_open(&d->file, name, OSAL_FILE_WRITE | OSAL_FILE_CREATE) == 0 && dumpNameCount < kDumpNames) {
    snprintf(dumpNames[dumpNameCount++], sizeof dumpNames[0], "%s", name);
  }
  if (!d->file.open) LOG_ASSERT(EQ, FileFailed, ">could not open file %s\n", name);
}

bool dumpFits(const dumpFile_t* d, uint32_t width, uint32_t height) {
  return d->file.open && d->width == width && d->height == height;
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
  // The live configuration holds the dump buffers: free them before the
  // pointers are cleared, or they are lost.
  if (cfg == &vrenderConfig) dumpBuffersFree();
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
  vcodecOutputSink = vrenderOutputSink;
  vcodecOutputContext = nullptr;
  vsampleHooks.allocBuffer = vrenderAllocBuffer;
  voutputInit();
  queueInit(&renderQueue, QUEUE_LINK(VideoSample_t, renderNext));
  memset(slots, 0, sizeof(slots));
  vrenderRegisterRecord(&vrqvxbe);
  vrender = slots[vrqvxbe.type];
  log_message(LOG_INFO, LOG_VRENDER, 1, "VRENDER: %s\n", vrender->description);
  return vrender->open();
}

int vrenderReadsPictures(void) {
  return voutput != &voutputNull || vrenderConfig.checksum || vrenderConfig.crcDump || vrenderConfig.yuvDump ||
         vrenderConfig.thumbInterval >= 0 || vrenderConfig.thumbBuffer;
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
      closeDumps();
      dumpNameCount = 0;
      crcLines = 0;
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
    if (pic->flags & VS_INTERLACED) vrenderConfig.interlaced++;
    else vrenderConfig.progressive++;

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
  // The bit-buffer pool stays: whoever set it up tears it down once every
  // thread using it (the player's demultiplexer) has ended.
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
    closeDumps();
  }
  if (htmlFile.open) {
    filePrintf(&htmlFile, "<br />Rendered %d frames\n", (int)vrenderConfig.handled);
    filePrintf(&htmlFile, "</html>\n");
    osal_file_close(&htmlFile);
  }
}

int vrenderOutputSink(void*, VideoSample_t* pic) { return vrenderVideoSample(pic); }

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
  char name[64];
  if (vrenderConfig.crcDump && !dumpFits(&crcFile, width, height)) {
    snprintf(name, sizeof(name), "dump_%dx%d.crc", (int)width, (int)height);
    openDump(&crcFile, name, width, height);
  }
  if (vrenderConfig.yuvDump && !dumpFits(&yuvFile, width, height)) {
    if (vrenderConfig.dumpFileNumber)
      snprintf(name, sizeof(name), "dump_%dx%d.yuv_%04d", (int)width, (int)height, (int)vrenderConfig.dumpFileNumber);
    else snprintf(name, sizeof(name), "dump_%dx%d.yuv", (int)width, (int)height);
    openDump(&yuvFile, name, width, height);
  }
}

void vrenderDumpFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                      uint32_t chromaWidth, uint32_t chromaRows, uint32_t crcRows) {
  const uint32_t k = chromaWidth;
  if (vrenderConfig.yuvDump && yuvFile.file.open) {
    const uint32_t chroma = chromaRows * k;
    fileWrite(&yuvFile.file, y, width * height);
    fileWrite(&yuvFile.file, u, chroma);
    fileWrite(&yuvFile.file, v, chroma);
    vrenderConfig.dumpCount += width * height + 2 * chroma;
  }
  if (vrenderConfig.crcDump && crcFile.file.open) {
    const uint32_t cy = checksum_crc32(y, 1, width, width, height);
    const uint32_t cu = checksum_crc32(u, 1, k, k, crcRows);
    const uint32_t cv = checksum_crc32(v, 1, k, k, crcRows);
    filePrintf(&crcFile.file, "Frame %6d: 0x%08X 0x%08X 0x%08X\n", (int)crcLines, cy, cu, cv);
    crcLines++;
    if (!vrenderConfig.yuvDump) vrenderConfig.dumpCount = crcLines;
  }
}

void vrenderDumpCountPicture(void) {
  if (++dumpPictures < vrenderConfig.dumpLimit) return;
  // The file is full: the next picture opens the next numbered file.
  osal_file_close(&yuvFile.file);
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
  else vrenderThumbnailBitmapFile(&thumb);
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
  filePrintf(&htmlFile, "<img src = '%s' width = %d height = %d/>\n", name, (int)thumb->width, (int)thumb->height);
}
