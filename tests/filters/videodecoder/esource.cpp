// Test-only source filter for graphrun: plays the stream files that no
// demultiplexer filter takes yet. An MPEG video elementary stream goes out
// in 64 KB pieces without times, each read from the file into its sample;
// an RCV file (read whole) one frame per sample, 40 ms apart; a JPEG file
// (read whole) as one sample per picture (subtype "JPEG", the size from the
// first frame header; several pictures back to back play as MJPG). Its
// registration names it as the source of files that start with a sequence
// header, carry the RCV signature or start with SOI.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tests/filters/videodecoder/elementary.h"
#include "tests/dshow/filesource.h"

namespace {

KIT_GUID(CLSID_TestStreamSource, 0x5e0c7d41, 0x93a2, 0x4b6f, 0x8c, 0x11, 0x27, 0xd4, 0x6a, 0x90, 0x3e, 0x58);
// The "Media Type" subtypes under which the RCV and JPEG signatures are registered.
KIT_GUID(MEDIASUBTYPE_TestRcv, 0x5e0c7d42, 0x93a2, 0x4b6f, 0x8c, 0x11, 0x27, 0xd4, 0x6a, 0x90, 0x3e, 0x58);
KIT_GUID(MEDIASUBTYPE_TestJpeg, 0x5e0c7d43, 0x93a2, 0x4b6f, 0x8c, 0x11, 0x27, 0xd4, 0x6a, 0x90, 0x3e, 0x58);
constexpr REFERENCE_TIME kFrame = 400000;
constexpr size_t kPiece = 65536;

using marvask_test::bytes_t;

class StreamSource : public dstest::FileSource {
 public:
  StreamSource(LPUNKNOWN outer, HRESULT* phr)
      : FileSource(L"Test stream source", outer, CLSID_TestStreamSource, L"Stream pin", 8, phr) {}
  ~StreamSource() override {
    StopThread();
    CloseFile();
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new StreamSource(outer, phr); }

 private:
  HRESULT Open(const char* path) override {
    CloseFile();
    m_fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_size < 0) return E_FAIL;
    // The stream's start tells its kind; RCV files are read whole (the RCV
    // test below reads it).
    const size_t size = static_cast<size_t>(st.st_size);
    bytes_t bytes(std::min<size_t>(size, 4096));
    if (!ReadAt(0, bytes.data(), bytes.size())) return E_FAIL;
    m_samples.clear();
    m_spans.clear();
    marvask_test::MpegVideoInfo mpeg;
    marvask_test::RcvFile rcv;
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = kFrame;
    vih.bmiHeader.biSize = sizeof vih.bmiHeader;
    vih.bmiHeader.biPlanes = 1;
    bytes_t extra;
    m_mt.InitMediaType();
    m_mt.SetType(&MEDIATYPE_Video);
    m_mt.SetFormatType(&FORMAT_VideoInfo);
    if (marvask_test::mpeg_video_info(bytes, &mpeg)) {
      m_mt.SetSubtype(mpeg.mpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Payload);
      vih.bmiHeader.biWidth = static_cast<LONG>(mpeg.width);
      vih.bmiHeader.biHeight = static_cast<LONG>(mpeg.height);
      for (size_t at = 0; at < size; at += kPiece) m_spans.push_back({at, std::min(kPiece, size - at)});
      m_largest = kPiece;
      m_timed = false;
    } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
      GUID jpeg = {0x4745504A, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // "JPEG"
      m_mt.SetSubtype(&jpeg);
      // Pictures back to back (an MJPG stream): one sample each, read from
      // the file as it is delivered.
      if (!SplitPictures(size)) return E_FAIL;
      bytes_t first(m_spans[0].second);
      if (!ReadAt(0, first.data(), first.size())) return E_FAIL;
      uint32_t width = 0, height = 0;
      marvask_test::jpeg_size(first, &width, &height);
      vih.bmiHeader.biWidth = static_cast<LONG>(width);
      vih.bmiHeader.biHeight = static_cast<LONG>(height);
      m_largest = 1;
      for (const auto& span : m_spans) m_largest = std::max(m_largest, span.second);
      m_timed = true;
    } else if (ReadWhole(size, &bytes) && marvask_test::split_rcv(bytes, &rcv)) {
      GUID wmv3 = {0x33564D57, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
      m_mt.SetSubtype(&wmv3);
      vih.bmiHeader.biWidth = static_cast<LONG>(rcv.width);
      vih.bmiHeader.biHeight = static_cast<LONG>(rcv.height);
      extra = rcv.structC;
      m_samples = std::move(rcv.frames);
      m_largest = 1;
      for (const auto& frame : m_samples) m_largest = std::max(m_largest, frame.size());
      m_timed = true;
    } else {
      return VFW_E_INVALID_FILE_FORMAT;
    }
    bytes_t block(sizeof vih + extra.size());
    memcpy(block.data(), &vih, sizeof vih);
    if (!extra.empty()) memcpy(block.data() + sizeof vih, extra.data(), extra.size());
    m_mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return S_OK;
  }
  size_t SampleCount() const override { return m_samples.empty() ? m_spans.size() : m_samples.size(); }
  bool Fill(size_t n, BYTE* to, dstest::SamplePiece* piece) override {
    if (!m_samples.empty()) {  // else pieces of the file
      piece->length = m_samples[n].size();
      if (piece->length) memcpy(to, m_samples[n].data(), piece->length);
    } else {
      piece->length = m_spans[n].second;
      if (!ReadAt(m_spans[n].first, to, piece->length)) return false;  // the file shrank: end there
    }
    if (m_timed) {
      piece->start = static_cast<REFERENCE_TIME>(n) * kFrame;
      piece->stop = piece->start + kFrame;
    }
    return true;
  }
  // Reads length bytes at offset; false when the file gives fewer.
  bool ReadAt(size_t offset, void* to, size_t length) {
    auto* p = static_cast<uint8_t*>(to);
    while (length > 0) {
      const ssize_t got = pread(m_fd, p, length, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      offset += static_cast<size_t>(got);
      length -= static_cast<size_t>(got);
    }
    return true;
  }
  // The spans of the pictures of a JPEG file: a new one starts where an
  // EOI is followed by an SOI. The file is scanned a block at a time.
  bool SplitPictures(size_t size) {
    constexpr size_t kBlock = 1 << 20;
    bytes_t block;
    size_t from = 0;
    for (size_t base = 0; base < size; base += kBlock) {
      const size_t n = std::min(kBlock, size - base);
      block.resize(std::min(n + 3, size - base));  // 3 bytes more: a boundary across blocks
      if (!ReadAt(base, block.data(), block.size())) return false;
      for (size_t i = 0; i < n && i + 4 <= block.size(); i++) {
        if (base + i >= 2 && block[i] == 0xFF && block[i + 1] == 0xD9 && block[i + 2] == 0xFF && block[i + 3] == 0xD8) {
          m_spans.push_back({from, base + i + 2 - from});
          from = base + i + 2;
        }
      }
    }
    m_spans.push_back({from, size - from});
    return true;
  }
  bool ReadWhole(size_t size, bytes_t* out) {
    out->resize(size);
    return ReadAt(0, out->data(), size);
  }
  void CloseFile() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  int m_fd = -1;
  std::vector<std::pair<size_t, size_t>> m_spans;  // pieces of the file (elementary streams, JPEG pictures)
  std::vector<bytes_t> m_samples;                  // frames (RCV)
  bool m_timed = false;
};

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
// Never chosen to connect pins: only named as a file's source.
const AMOVIESETUP_FILTER kSetup = {&CLSID_TestStreamSource, L"Test stream source", MERIT_DO_NOT_USE, 1, kPins};

// Files that start with a sequence header, start with SOI or carry the RCV
// signature name the source.
const dstest::CheckBytes kKinds[] = {{.subtype = &MEDIASUBTYPE_MPEG1Video, .bytes = L"0,4,,000001B3"},
                                     {.subtype = &MEDIASUBTYPE_TestJpeg, .bytes = L"0,2,,FFD8"},
                                     {.subtype = &MEDIASUBTYPE_TestRcv, .bytes = L"3,1,,C5,4,4,,04000000"}};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Test stream source", &CLSID_TestStreamSource, StreamSource::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

KIT_EXPORT HRESULT DllRegisterServer() { return dstest::register_source(CLSID_TestStreamSource, kKinds, TRUE); }
KIT_EXPORT HRESULT DllUnregisterServer() { return dstest::register_source(CLSID_TestStreamSource, kKinds, FALSE); }
