// Per-picture checksums and the checksum file of the stand-alone player.
#include "common/checksum.h"

#include <array>
#include <cstring>

#include "common/log.h"
#include "common/vsample.h"

// Turns pictures into short checksum lines and, on request, a raw dump of their planes.
// vsample_checksum_init chooses the function by codec name and opens the files, vsample_checksum
// then handles one picture per call, and vsample_checksum_close ends the output. These share the
// static ck without a lock, and ck.fn is called without a null test, so the init call must come
// first. The checksum functions themselves keep no state between calls.
static constexpr std::array<uint32_t, 256> crcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // Reflected form: the lowest bit is tested and the register shifts right. For i = 128, seven
    // plain shifts give 1 and the eighth step gives 0xEDB88320, so that is t[128].
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

// Takes and returns the raw register, so a range may be fed in pieces with the same result as in
// one call. A length of 0 returns crc unchanged.
uint32_t checksum_crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; i++) crc = crcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// One register runs through the rows in order, skipping the bytes between them. With no rows or no
// length the result is 0xFFFFFFFF, unlike the 0 of a null start.
uint32_t checksum_crc32(const uint8_t* start, uint32_t step, uint32_t pitch, uint32_t length, uint32_t rows) {
  if (!start) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t r = 0; r < rows; r++) {
    const uint8_t* p = start + (size_t)r * pitch;
    if (step == 1) {
      crc = checksum_crc32_update(crc, p, length);
      continue;
    }
    for (uint32_t i = 0; i < length; i++) crc = crcTable[(crc ^ p[(size_t)i * step]) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

uint32_t checksum_mean(const uint8_t* start, uint32_t step, uint32_t pitch, uint32_t length, uint32_t rows) {
  if (!start) return 0;
  // Widened before multiplying, since length * rows can exceed 32 bits.
  uint64_t samples = (uint64_t)length * rows;
  if (samples == 0) return 0;  // an empty plane has no mean
  uint64_t sum = 0;
  for (uint32_t r = 0; r < rows; r++) {
    const uint8_t* p = start + (size_t)r * pitch;
    for (uint32_t i = 0; i < length; i++) sum += p[(size_t)i * step];
  }
  // The division drops the fraction: bytes 1, 2 and 2 give 5 / 3 = 1.
  return (uint32_t)(sum / samples);
}

static const struct {
  const char* name;
  checksum_fn fn;
} checksumByCodec[] = {
    {"mpeg1", checksum_mean},   {"mpeg2", checksum_mean},     {"mpeg4", checksum_mean},     {"jpeg", checksum_mean},
    {"libjpeg", checksum_mean}, {"msmpeg4v2", checksum_mean}, {"msmpeg4v3", checksum_mean}, {"wmv9", checksum_crc32},
    {"vc1", checksum_crc32},    {"h264", checksum_crc32},
};

// The match is exact and case-sensitive; a null name matches nothing and gives nullptr.
checksum_fn get_video_checksum(const char* codecName) {
  for (const auto& c : checksumByCodec)
    if (codecName && strcmp(codecName, c.name) == 0) return c.fn;
  return nullptr;
}

// The checksum file's state (one per process).
static struct {
  checksum_fn fn;
  FILE* file;
  FILE* dump;
  uint32_t count;
  uint32_t limit;
  char path[256];
  uint32_t last[3];
} ck;

static FILE* openForWrite(const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f) LOG_ASSERT(NE, FileFailed, ">Could not open '%s'\n", path);
  return f;
}

void vsample_checksum_init(const char* codecName, const char* path, uint32_t limit, uint32_t dump) {
  ck.count = 0;
  ck.limit = limit;
  snprintf(ck.path, sizeof ck.path, "%s", path ? path : "");
  ck.fn = get_video_checksum(codecName);
  // When the error hook returns, the mean stands in, so that ck.fn is never left null.
  if (!ck.fn) {
    LOG_ASSERT(EQ, FileFailed, ">Video codec [%s] does not have a checksum function\n", codecName ? codecName : "");
    ck.fn = checksum_mean;
  }
  // A failed open leaves null here; later pictures are still computed and counted, only not
  // written.
  ck.file = openForWrite(ck.path);
  if (ck.file) log_message(3, LOG_VSAMPLE, 1, "Storing checksums to '%s'\n", ck.path);
  if (dump) {
    ck.dump = openForWrite("dump.yuv");
    if (ck.dump) log_message(3, LOG_VSAMPLE, 1, "Dumping YUV to '%s'\n", "dump.yuv");
  }
}

void vsample_checksum_write(FILE* file, const uint8_t* plane, uint32_t step, uint32_t pitch, uint32_t width,
                            uint32_t height) {
  for (uint32_t r = 0; r < height; r++)
    for (uint32_t i = 0; i < width; i++)
      if (fwrite(plane + (size_t)r * pitch + (size_t)i * step, 1, 1, file) != 1) return;
}

// Rows of len samples, step bytes apart, that lie inside the plane's buffer
// (a planar chroma plane read with step 2 would otherwise run past its end).
static uint32_t rowsInside(const uint8_t* start, const uint8_t* base, uint32_t bytes, uint32_t step, uint32_t pitch,
                           uint32_t len, uint32_t rows) {
  if (!start || !base || len == 0 || start < base) return rows;
  uint64_t room = (uint64_t)(base + bytes - start);
  // Bytes from the first sample of a row through its last: 4 samples at step 2 span 3 * 2 + 1 = 7.
  uint64_t row = (uint64_t)(len - 1) * step + 1;
  if (row > room) return 0;
  // The last row needs only its own span, not a full pitch. With room 100, row 7 and pitch 16 this
  // gives 93 / 16 + 1 = 6 rows; a seventh would end at byte 103.
  uint64_t fit = pitch ? (room - row) / pitch + 1 : rows;
  return fit < rows ? (uint32_t)fit : rows;
}

void vsample_checksum(VideoSample_t* vs) {
  const vsampleLayout_t& l = vs->layout;
  // Only crops that start at 0, 0 go on, so the plane pointers can be used without an offset. A
  // refused picture writes no line and is not counted.
  if (l.cropTop != 0) {
    LOG_ASSERT(NE, BadParam, ">Top crop not supported: %d\n", (int)l.cropTop);
    return;
  }
  if (l.cropLeft != 0) {
    LOG_ASSERT(NE, BadParam, ">Left crop not supported: %d\n", (int)l.cropLeft);
    return;
  }
  // The crop edges are inclusive: cropRight 319 gives a width of 320.
  uint32_t w = l.cropRight - l.cropLeft + 1;
  uint32_t h = l.cropBottom - l.cropTop + 1;
  // A crop rectangle larger than the planes would read past them.
  const vsamplePlanes_t& p = vs->planes;
  if (w > p.visibleWidth) w = p.visibleWidth;
  if (h > p.visibleHeight) h = p.visibleHeight;
  uint32_t cw = w / 2;
  uint32_t hy = rowsInside(p.y, p.yBase, p.yBytes, 1, p.yStride, w, h);
  uint32_t hu = rowsInside(p.u, p.uBase, p.uBytes, 2, p.uStride, cw, h / 2);
  bool ownV = p.vBytes != 0;  // interleaved chroma: V lies in U's buffer
  // V is stepped with U's stride in both layouts; only the buffer that bounds it changes.
  uint32_t hv = rowsInside(p.v, ownV ? p.vBase : p.uBase, ownV ? p.vBytes : p.uBytes, 2, p.uStride, cw, h / 2);
  if (ck.count == 0 && ck.file) fprintf(ck.file, "Dimensions: %4d x %4d\n", (int)w, (int)h);
  if (ck.dump) {
    vsample_checksum_write(ck.dump, p.y, 1, p.yStride, w, hy);
    vsample_checksum_write(ck.dump, p.u, 2, p.uStride, cw, hu);
    vsample_checksum_write(ck.dump, p.v, 2, p.uStride, cw, hv);
  }
  ck.last[0] = ck.fn(p.y, 1, p.yStride, w, hy);
  ck.last[1] = ck.fn(p.u, 2, p.uStride, cw, hu);
  ck.last[2] = ck.fn(p.v, 2, p.uStride, cw, hv);
  if (ck.file)
    fprintf(ck.file, "[%12lld] %08x %08x %08x\n", (long long)vs->timestamp, ck.last[0], ck.last[1], ck.last[2]);
  ck.count++;
  // The count already includes this picture, so a limit of 3 ends the run right after the third
  // line. Closing first flushes the buffered output before the process ends.
  if (ck.limit && ck.count >= ck.limit) {
    log_message(3, LOG_VSAMPLE, 1, "Ending early after %d checksums\n", (int)ck.count);
    vsample_checksum_close();
    kit::process_exit(0);
  }
}

// Clearing each pointer makes a second call do nothing.
void vsample_checksum_close(void) {
  if (ck.file) {
    fclose(ck.file);
    ck.file = nullptr;
    log_message(2, LOG_VSAMPLE, 1, "Closed checksum file\n");
  }
  if (ck.dump) {
    fclose(ck.dump);
    ck.dump = nullptr;
    log_message(2, LOG_VSAMPLE, 1, "Closed dump file\n");
  }
}

uint32_t vsample_checksum_count(void) { return ck.count; }
