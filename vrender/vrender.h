// Renderer: the picture pipeline's start and stop, the render thread, the raw
// YUV and CRC dumps and the thumbnails.
#pragma once

#include <cstdint>

#include "platform/wince/wince.h"
#include "common/queue.h"

struct VideoSample_t;

// Renderer registration record.
struct vrender_t {
  const char* name;
  const char* description;
  uint32_t type;  // registry slot, 0 to 2
  uint32_t reserved0;
  uint32_t reserved1;
  int (*open)(void);
  void (*reserved)(void);
  // Picture memory when the engine has no YUV memory: 0 on success.
  int (*allocBuffer)(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask);
  void (*render)(VideoSample_t* src, VideoSample_t* out);
  void (*close)(void);
};

#define VRENDER_SLOTS 3

// The renderer's configuration block: 42 words in this order, zeroed and
// filled by the host. Words that hold addresses are native pointers here.
struct vrenderConfig_t {
  uint32_t cscSet;            // 0  colour-conversion set of the back end
  uint32_t crop;              // 1  render only the crop rectangle
  uint32_t beSubmit;          // 2  send back-end requests (default 1)
  void* thumbBuffer;          // 3  thumbnails copied here instead of files
  const char* thumbFile;      // 4  thumbnail file name instead of the numbered one
  uint32_t thumbMaxWidth;     // 5  largest thumbnail width (default 200)
  uint32_t word6;             // 6
  int32_t thumbInterval;      // 7  every n rendered pictures; -1 off; 0 first only
  uint32_t thumbIndexCount;   // 8  thumbnails written to the HTML index
  uint32_t thumbColorSpace;   // 9  thumbnail colour space (default 7)
  uint32_t thumbFullSize;     // 10 full-size thumbnails named "pic"
  uint32_t thumbHtml;         // 11 write "thumbs.html"
  uint32_t thumbHtmlWidth;    // 12 HTML row width (default 800)
  uint32_t interlaced;        // 13 interlaced pictures seen
  uint32_t progressive;       // 14 progressive pictures seen
  uint32_t notRendered;       // 15 pictures not rendered
  uint32_t checksum;          // 16 checksum file on
  uint32_t checksumDump;      // 17 with checksums also write "dump.yuv"
  uint32_t crcDump;           // 18 CRC dump (vrCrc)
  uint32_t yuvDump;           // 19 YUV dump (vrDump)
  uint32_t dumpLimit;         // 20 pictures per YUV dump file (vrDumpLimit)
  uint8_t* dumpY;             // 21 dump buffers
  uint8_t* dumpU;             // 22
  uint8_t* dumpV;             // 23
  uint32_t dumpFileNumber;    // 24 current split dump file; 0 one file
  uint32_t dumpCount;         // 25 bytes in the YUV dump file, or CRC lines
  uint32_t handled;           // 26 pictures handled by the render thread
  uint32_t word27;            // 27
  uint32_t word28;            // 28
  uint32_t word29;            // 29
  uint32_t word30;            // 30
  const char* checksumCodec;  // 31 codec name for the checksum function
  const char* checksumPath;   // 32 checksum file path
  uint32_t checksumLimit;     // 33 end after this many checksums
  uint32_t word34;            // 34
  uint32_t word35;            // 35
  uint32_t word36;            // 36
  uint32_t word37;            // 37
  uint32_t renderNothing;     // 38 every picture counts as not rendered
  uint32_t word39;            // 39
  uint32_t perf;              // 40 performance capture of the back end
  uint32_t word41;            // 41
};
extern vrenderConfig_t vrenderConfig;

// Fills vrenderConfig with the defaults (after zeroing it) and forgets that
// thumbnails were announced.
void vrenderConfigDefaults(vrenderConfig_t* cfg);

// Decoded pictures waiting for the render thread (render links).
extern queue_t renderQueue;

// The selected renderer, or none.
extern const vrender_t* vrender;
extern const vrender_t vrqvxbe;

int vrenderRegister(void);
void vrenderStart(void);
// Whether anything reads the pictures' memory once the renderer has them:
// an output other than the null one, checksums, a dump or thumbnails
// (after vrenderRegister chose the output).
int vrenderReadsPictures(void);
void vrenderStop(void);
void vrenderClose(void);
int vrenderVideoSample(VideoSample_t* pic);
// vrenderVideoSample as the codec core's output sink (no context).
int vrenderOutputSink(void* context, VideoSample_t* pic);
int vrenderAllocBuffer(void** virt, uint32_t* phys, uint32_t bytes, uint32_t alignMask);
void vrenderStartDump(uint32_t width, uint32_t height);
// One picture to the dumps: luma width x height, each chroma plane
// chromaWidth x chromaRows as the picture samples it. The CRC takes
// crcRows of each chroma plane (of 4:2:0, the whole rows only).
void vrenderDumpFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint32_t height,
                      uint32_t chromaWidth, uint32_t chromaRows, uint32_t crcRows);
// Makes each dump buffer hold at least width x height bytes: 0, or 1 with
// AllocFailed raised.
int vrenderDumpReserve(uint32_t width, uint32_t height);
// Counts one picture written to the YUV dump; at the dump limit the file is
// closed and the next picture starts the next numbered file.
void vrenderDumpCountPicture(void);
void vrenderThumbnail(VideoSample_t* pic, VideoSample_t* out, void (*render)(VideoSample_t*, VideoSample_t*));
void vrenderThumbnailBitmapFile(VideoSample_t* thumb);

// The render thread (started by vrenderStart).
DWORD vrender_thread(LPVOID arg);
