// The pass-through prescan, MPEG audio scan and VC-1 probe over files in
// memory: the registry's scan values, the VC-1 levels and frame reader, and
// damaged headers of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "filters/passthrudemux/engine.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "filters/passthrudemux/mpascan.h"
#include "filters/passthrudemux/prescan.h"
#include "filters/passthrudemux/vc1.h"
#include "testhost.h"
#include "tests/filters/passthrudemux/memreader.h"
#include "tests/dshow/support.h"

namespace {

using kit_test::HostTest;
using pttest::MemReader;

std::vector<BYTE> fixture(const std::string& name) {
  return dstest::read_file(std::string(KIT_DATA) + "/passthru/" + name);
}

void set_scan_value(const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{DC4EE099-C9EA-49c8-9FA2-0A173D1522F1}\\Pins\\Input", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// The MP3 fixture's frames repeated to `bytes`.
std::vector<BYTE> long_mp3(size_t bytes) {
  std::vector<BYTE> one = fixture("cbr.mp3"), out;
  while (out.size() < bytes) out.insert(out.end(), one.begin(), one.end());
  return out;
}

class PassThruScan : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{DC4EE099-C9EA-49c8-9FA2-0A173D1522F1}\\Pins\\Input");
  }
};

TEST_F(PassThruScan, SixteenProbesOnlyWhenTheRegistryAsksForThem) {
  std::vector<BYTE> file = long_mp3(3 << 20);
  std::vector<BYTE> head(file.begin(), file.begin() + 0x10000);
  {
    // Default: one short scan over the block the engine holds.
    MemReader r(file);
    CPTReader reader(&r, nullptr);
    WAVEFORMATEX wfx{};
    EXPECT_EQ(MpegAudioScan(&reader, head.data(), 0x10000, 0, &wfx, TRUE), 1);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(wfx.wFormatTag, 0x50);
    EXPECT_LE(r.positions.size(), 2u);  // the length only, or one block near its end
  }
  set_scan_value(L"ForceShortVbrScan", 0);
  set_scan_value(L"Mp3FullFileScanSize", 1 << 20);
  set_scan_value(L"Mp3CbrLimit", 1000);
  MemReader r(file);
  CPTReader reader(&r, nullptr);
  WAVEFORMATEX wfx{};
  EXPECT_EQ(MpegAudioScan(&reader, head.data(), 0x10000, 0, &wfx, TRUE), 1);
  EXPECT_EQ(reader.scan.forceShortScan, 0);
  EXPECT_EQ(reader.scan.cbrLimit, 1000);
  std::set<LONGLONG> at(r.positions.begin(), r.positions.end());
  LONGLONG step = static_cast<LONGLONG>(file.size()) / 16;
  int probes = 1;  // the first lies in the given block
  for (int i = 1; i < 16; i++) probes += at.count(i * step) ? 1 : 0;
  EXPECT_EQ(probes, 16);
}

TEST_F(PassThruScan, ConstantBitRateEndsTheProbingEarly) {
  std::vector<BYTE> file = long_mp3(3 << 20);
  set_scan_value(L"ForceShortVbrScan", 0);
  set_scan_value(L"Mp3FullFileScanSize", 1 << 20);
  set_scan_value(L"Mp3CbrLimit", 25);
  MemReader r(file);
  CPTReader reader(&r, nullptr);
  WAVEFORMATEX wfx{};
  EXPECT_EQ(MpegAudioScan(&reader, file.data(), 0x10000, 0, &wfx, TRUE), 1);
  // Each probe sees 10 unchanged indexes: the total passes 25 at the third.
  EXPECT_GT(reader.scan.sameBitrateRun, 25);
  EXPECT_EQ(reader.scan.bitrateChanges, 0);
  EXPECT_LE(r.positions.size(), 3u);
  // MpegAudioSetup leaves a constant bit rate alone.
  r.positions.clear();
  MpegAudioSetup(&reader, file.data(), 0x10000, 0, &wfx);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_EQ(wfx.nAvgBytesPerSec, 16000u);
}

TEST_F(PassThruScan, ScanWithinStopsBeforeTheFrames) {
  // 200 KB of zeros, then MPEG audio.
  std::vector<BYTE> file(200000, 0);
  std::vector<BYTE> mp3 = fixture("cbr.mp3");
  file.insert(file.end(), mp3.begin(), mp3.end());
  for (DWORD within : {0u, 100000u}) {
    SCOPED_TRACE(within);
    if (within) set_scan_value(L"Mp3FileScanWithin", within);
    MemReader r(file);
    CPTReader reader(&r, nullptr);
    WAVEFORMATEX wfx{};
    // The hint's second, long scan reads 512 KB: far enough without the limit.
    EXPECT_EQ(MpegAudioScan(&reader, file.data(), 0x10000, 0, &wfx, TRUE), within ? 0 : 1);
  }
}

// A test-file (Annex L) header: extended form, STRUCT_C of `profile`.
std::vector<BYTE> rcv_header(int profile, uint32_t width, uint32_t height) {
  std::vector<BYTE> h(36 + 64, 0);
  h[3] = 0xC5;
  h[4] = 4;
  h[8] = static_cast<BYTE>(profile << 6);
  memcpy(&h[12], &height, 4);
  memcpy(&h[16], &width, 4);
  h[20] = 12;
  return h;
}

TEST_F(PassThruScan, Vc1LevelsAndSampleSizes) {
  struct Case {
    int profile;
    uint32_t width, height;
    int found;
    LONG sampleSize;
  } cases[] = {
      {1, 1920, 1088, 1, 0x300000},  // main level 2 (8160 macroblocks), buffer 2442 units
      {1, 352, 288, 1, 306 * 2048},  // main level 0
      {0, 176, 144, 1, 20 * 2048},   // simple level 0
      {0, 720, 576, 0, 0},           // beyond simple's largest level
      {1, 4096, 4096, 0, 0},         // beyond main's
      {1, 0, 288, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<BYTE> h = rcv_header(c.profile, c.width, c.height);
    Vc1ParseState state{};
    PTStreamDesc* d = nullptr;
    EXPECT_EQ(ProbeVc1(h.data(), static_cast<ULONG>(h.size()), static_cast<LONGLONG>(h.size()), &state, &d), c.found);
    if (!d) continue;
    EXPECT_EQ(d->sampleSize, c.sampleSize);
    EXPECT_EQ(d->sampleCount, 10);
    EXPECT_EQ(state.headerSize, 36);
    EXPECT_TRUE(state.extended);
    PTStreamDescDelete(d);
  }
  // An advanced-profile sequence header needs profile bits 3.
  std::vector<BYTE> ap = dstest::read_file(std::string(KIT_DATA) + "/vc1/ap.vc1");
  Vc1ParseState state{};
  PTStreamDesc* d = nullptr;
  ASSERT_EQ(ProbeVc1(ap.data(), static_cast<ULONG>(ap.size()), static_cast<LONGLONG>(ap.size()), &state, &d), 1);
  EXPECT_EQ(state.profile, 3);
  EXPECT_EQ(memcmp(d->format + 96, "\x00\x00\x01\x0F", 4), 0);
  EXPECT_EQ(d->formatLength, 96u + static_cast<ULONG>(state.headerSize));
  PTStreamDescDelete(d);
  ap[4] &= 0x7F;  // profile 1
  EXPECT_EQ(ProbeVc1(ap.data(), static_cast<ULONG>(ap.size()), static_cast<LONGLONG>(ap.size()), &state, &d), 0);
}

TEST_F(PassThruScan, Vc1FrameReaderRefusesWhatItCannotCut) {
  // A size word beyond the sample, and past the file.
  std::vector<BYTE> file = rcv_header(1, 352, 288);
  uint32_t size = 0x0FFFFFF0;
  memcpy(&file[36], &size, 4);
  MemReader r(file);
  CPTReader reader(&r, nullptr);
  PTStreamDesc* d = nullptr;
  ASSERT_EQ(ProbeVc1File(&reader, &d, file.data(), static_cast<ULONG>(file.size())), S_OK);
  std::vector<BYTE> sample(static_cast<size_t>(d->sampleSize));
  LONGLONG position = 36;
  LONG length = d->sampleSize;
  BYTE* buffer = sample.data();
  EXPECT_EQ(ReadVc1Frame(&reader, &MEDIASUBTYPE_WVC1, &position, &length, &buffer), E_FAIL);
  EXPECT_EQ(ReadVc1Frame(&reader, &MEDIASUBTYPE_H264, &position, &length, &buffer), S_FALSE);
  PTStreamDescDelete(d);
  // No start code at an advanced-profile read position.
  ULONG skip = 0;
  const BYTE noCode[] = {0, 0, 0, 7, 8, 9, 1, 2};
  EXPECT_EQ(Vc1FrameLength(noCode, sizeof noCode, &skip), 0u);
  // A frame keeps its field and slice start codes; the next frame ends it.
  const BYTE frame[] = {0, 0, 0, 1, 0x0D, 5, 0, 0, 1, 0x0C, 6, 0, 0, 1, 0x0B, 7, 0, 0, 0, 1, 0x0D, 8};
  EXPECT_EQ(Vc1FrameLength(frame, sizeof frame, &skip), 15u);
  EXPECT_EQ(skip, 1u);
}

// The prescan over `data` as a whole file.
HRESULT prescan(const std::vector<BYTE>& data, PTStreamDesc** d) {
  MemReader r(data);
  CPTReader reader(&r, nullptr);
  return PassThruPrescan(&reader, d, data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()), 0, FALSE);
}

TEST_F(PassThruScan, DamagedHeadersGiveNoRateRatherThanADivision) {
  // A WAVE file whose "fmt " has rate 0, an AIFF with a rate no table entry
  // matches: refused by name, never a division.
  std::vector<BYTE> wav = fixture("pcm.wav");
  memset(&wav[24], 0, 8);  // nSamplesPerSec, nAvgBytesPerSec
  PTStreamDesc* d = nullptr;
  EXPECT_NE(prescan(wav, &d), S_OK);
  EXPECT_EQ(d, nullptr);
  std::vector<BYTE> aiff = fixture("tone.aiff");
  for (size_t i = 12; i + 4 < aiff.size(); i++)
    if (memcmp(&aiff[i], "COMM", 4) == 0) aiff[i + 16 + 3] ^= 0x55;  // in the rate's first 7 bytes
  EXPECT_NE(prescan(aiff, &d), S_OK);
  EXPECT_EQ(d, nullptr);
  // APE at rate 0 is refused; APE with no frames has no play time.
  std::vector<BYTE> ape = fixture("header.ape");
  std::vector<BYTE> noRate = ape;
  memset(&noRate[52 + 20], 0, 4);
  EXPECT_EQ(prescan(noRate, &d), VFW_E_UNKNOWN_FILE_TYPE);
  std::vector<BYTE> noFrames = ape;
  memset(&noFrames[52 + 12], 0, 4);
  ASSERT_EQ(prescan(noFrames, &d), S_OK);
  EXPECT_EQ(d->bitRate, 0);
  EXPECT_EQ(d->durationMs, 0);
  PTStreamDescDelete(d);
  // FLAC of under one second: 32000 bytes per second.
  std::vector<BYTE> flac = fixture("tone.flac");
  size_t si = 8 + 10;  // STREAMINFO's rate field
  uint64_t samples = 4000;
  flac[si + 3] = static_cast<BYTE>((flac[si + 3] & 0xF0) | ((samples >> 32) & 0x0F));
  for (int k = 0; k < 4; k++) flac[si + 4 + static_cast<size_t>(k)] = static_cast<BYTE>(samples >> (24 - 8 * k));
  ASSERT_EQ(prescan(flac, &d), S_OK);
  EXPECT_TRUE(IsEqualGUID(*d->subtype, MEDIASUBTYPE_FLAC_Audio));
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(d->format)->nAvgBytesPerSec, 32000u);
  PTStreamDescDelete(d);
}

// A WAV file's data chunk behind a chunk larger than the prescan's block
// (a recorder's iXML), with a tag after it: the record's blocks start at
// the data, the stream ends with it, and the play time is the data's.
TEST_F(PassThruScan, WaveDataIsFoundPastTheBlockAndEndsTheStream) {
  const std::vector<BYTE> pcm = fixture("pcm.wav");  // 8 kHz mono, a 44-byte header
  auto chunk = [](std::vector<BYTE>& f, const char* id, size_t size) {
    f.insert(f.end(), id, id + 4);
    for (int i = 0; i < 4; i++) f.push_back(static_cast<BYTE>(size >> (8 * i)));
  };
  std::vector<BYTE> file(pcm.begin(), pcm.begin() + 36);  // RIFF, WAVE, "fmt "
  chunk(file, "iXML", 2000000);
  file.resize(file.size() + 2000000, 'x');
  const size_t data = pcm.size() - 44;
  chunk(file, "data", data);
  const LONGLONG payload = static_cast<LONGLONG>(file.size());
  file.insert(file.end(), pcm.begin() + 44, pcm.end());
  chunk(file, "id3 ", 3000);
  file.resize(file.size() + 3000, 0xFF);
  MemReader r(file);
  CPTReader reader(&r, nullptr);
  PTStreamDesc* d = nullptr;
  ASSERT_EQ(PassThruPrescan(&reader, &d, file.data(), 65536, 0, FALSE), S_OK);
  EXPECT_TRUE(IsEqualGUID(*d->subtype, MEDIASUBTYPE_WAVE));
  EXPECT_EQ(d->dataOffset, 0);  // the header goes to the decoder
  EXPECT_EQ(d->blockStart, payload);
  EXPECT_EQ(d->fileSize, payload + static_cast<LONGLONG>(data));
  EXPECT_EQ(d->durationMs, static_cast<LONGLONG>(data) * 1000 / 16000);
  PTStreamDescDelete(d);
}

// WAV and AIFF records wherever their format and sound chunks lie, past
// the prescan's block or before one another: the stream goes out from the
// file's start (the decoder reads the header) or, when the samples come
// before the format, from the samples; it ends with them and its play time
// is theirs. A "fmt " too short to hold a format, a WAV without one and an
// AIFF without COMM are refused (said why), never typed as another kind.
TEST_F(PassThruScan, WaveAndAiffChunksWhereverTheyLie) {
  const std::vector<BYTE> wav = fixture("pcm.wav");     // fmt (16) at 12, data (32000) at 36: 8 kHz mono
  const std::vector<BYTE> aiff = fixture("tone.aiff");  // COMT, COMM at 46, SSND (32008) at 72: 8 kHz mono
  auto chunk = [](std::vector<BYTE>& f, const char* id, const BYTE* body, size_t size, bool be) {
    f.insert(f.end(), id, id + 4);
    for (int i = 0; i < 4; i++) f.push_back(static_cast<BYTE>(size >> (be ? 24 - 8 * i : 8 * i)));
    if (body) f.insert(f.end(), body, body + size);
    else f.resize(f.size() + size, 0x5A);
    if (size & 1) f.push_back(0);
  };
  const BYTE* fmt = &wav[20];
  const BYTE* data = &wav[44];
  const BYTE* comm = &aiff[54];
  const BYTE* ssnd = &aiff[80];
  const size_t big = 2000000;  // past the block
  struct Shape {
    const char* name;
    std::vector<BYTE> file;
    size_t payload;  // where the samples start; 0: refused
    bool fromSamples;
  };
  std::vector<Shape> shapes;
  auto wave = [&](const char* name, std::initializer_list<int> order, uint32_t fmtSize = 16) {
    std::vector<BYTE> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    size_t payload = 0, fmtAt = 0;
    bool hasFmt = false;
    for (int part : order) {
      if (part == 0) chunk(f, "JUNK", nullptr, big, false);
      if (part == 1) fmtAt = f.size(), hasFmt = true, chunk(f, "fmt ", fmt, fmtSize, false);
      if (part == 2) payload = f.size() + 8, chunk(f, "data", data, 32000, false);
    }
    shapes.push_back({name, f, hasFmt && fmtSize >= 16 ? payload : 0, fmtAt > payload});
  };
  auto form = [&](const char* name, std::initializer_list<int> order) {
    std::vector<BYTE> f = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'};
    size_t payload = 0, commAt = 0;
    bool hasComm = false;
    for (int part : order) {
      if (part == 0) chunk(f, "APPL", nullptr, big + 1, true);
      if (part == 1) commAt = f.size(), hasComm = true, chunk(f, "COMM", comm, 18, true);
      if (part == 2) payload = f.size() + 16, chunk(f, "SSND", ssnd, 32008, true);
      if (part == 3) chunk(f, "ID3 ", nullptr, 999, true);
    }
    shapes.push_back({name, f, hasComm ? payload : 0, commAt > payload});
  };
  wave("JUNK before fmt", {0, 1, 2});
  wave("data before fmt", {2, 0, 1});
  wave("fmt of 14 bytes", {1, 2}, 14);
  wave("no fmt", {0, 2});
  form("APPL before SSND, ID3 after", {1, 0, 2, 3});
  form("SSND before COMM", {2, 0, 1});
  form("no COMM", {0, 2, 3});
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    MemReader r(shape.file);
    CPTReader reader(&r, nullptr);
    PTStreamDesc* d = nullptr;
    const ULONG block = static_cast<ULONG>(std::min<size_t>(shape.file.size(), 65536));
    const HRESULT hr = PassThruPrescan(&reader, &d, shape.file.data(), block, 0, FALSE);
    if (!shape.payload) {
      EXPECT_EQ(hr, VFW_E_UNKNOWN_FILE_TYPE);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(d->format);
    EXPECT_EQ(w->nSamplesPerSec, 8000u);
    EXPECT_EQ(w->nChannels, 1);
    EXPECT_EQ(d->dataOffset, shape.fromSamples ? static_cast<LONGLONG>(shape.payload) : 0);
    EXPECT_EQ(d->blockStart, static_cast<LONGLONG>(shape.payload));
    EXPECT_EQ(d->fileSize, static_cast<LONGLONG>(shape.payload + 32000));
    EXPECT_EQ(d->durationMs, 2000);
    PTStreamDescDelete(d);
  }
}

// ADPCM's play time is its samples' ("fact", else its whole blocks at the
// samples a block holds), not its header's bytes per second (writers put
// there what they like: ffmpeg's IMA ADPCM says 16000 for 4055).
TEST_F(PassThruScan, AdpcmPlayTimeComesFromItsSamples) {
  std::vector<BYTE> ima = fixture("ima.wav");  // 8 kHz mono, 256-byte blocks of 505, fact 16000, 32 blocks
  ASSERT_EQ(memcmp(&ima[40], "fact", 4), 0);
  ima[28] = 0x80, ima[29] = 0x3E, ima[30] = ima[31] = 0;  // 16000 bytes a second
  std::vector<BYTE> noFact = ima;
  memcpy(&noFact[40], "JUNK", 4);
  std::vector<BYTE> noCount = noFact;
  noCount[12 + 8 + 18] = noCount[12 + 8 + 19] = 0;  // the header's samples a block
  for (const auto& [file, ms] :
       {std::pair<std::vector<BYTE>, LONGLONG>{ima, 2000}, {noFact, 32 * 505 / 8}, {noCount, 32 * 505 / 8}}) {
    PTStreamDesc* d = nullptr;
    ASSERT_EQ(prescan(file, &d), S_OK);
    EXPECT_EQ(d->durationMs, ms);
    PTStreamDescDelete(d);
  }
}

// Monkey's Audio behind an ID3v2 tag (as taggers write it): the stream is
// read from "MAC ", with the play time of the file without the tag.
TEST_F(PassThruScan, ApeBehindAnId3TagIsReadFromItsHeader) {
  std::vector<BYTE> ape = fixture("header.ape");
  ape.resize(100000, 0x5A);                                           // frames enough for a bit rate
  std::vector<BYTE> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 114};  // 124 bytes in all
  tagged.resize(124, 0);
  memcpy(&tagged[10], "TIT2", 4);
  tagged.insert(tagged.end(), ape.begin(), ape.end());
  PTStreamDesc* plain = nullptr;
  PTStreamDesc* d = nullptr;
  ASSERT_EQ(prescan(ape, &plain), S_OK);
  ASSERT_EQ(prescan(tagged, &d), S_OK);
  EXPECT_TRUE(IsEqualGUID(*d->subtype, MEDIASUBTYPE_APE));
  EXPECT_EQ(plain->dataOffset, 0);
  EXPECT_EQ(d->dataOffset, 124);
  EXPECT_GT(plain->durationMs, 3000);
  EXPECT_EQ(d->durationMs, plain->durationMs);
  EXPECT_EQ(d->bitRate, plain->bitRate);
  PTStreamDescDelete(plain);
  PTStreamDescDelete(d);
}

TEST_F(PassThruScan, LengthsInHeadersAreCheckedAgainstTheBuffer) {
  struct Case {
    const char* name;
    std::vector<BYTE> data;
  };
  std::vector<BYTE> jpeg = fixture("frame.jpg");
  std::vector<BYTE> jpegZero = jpeg, jpegHuge = jpeg;
  jpegZero[4] = jpegZero[5] = 0;
  jpegHuge[4] = jpegHuge[5] = 0xFF;
  std::vector<BYTE> id3Huge = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'M', 'A', 'C', ' '};
  std::vector<BYTE> riffHuge = fixture("rf64.wav");
  riffHuge[16] = riffHuge[17] = riffHuge[18] = riffHuge[19] = 0xFF;  // the JUNK chunk's size
  std::vector<BYTE> flacHuge = fixture("tone.flac");
  flacHuge[5] = flacHuge[6] = flacHuge[7] = 0xFF;
  flacHuge[4] = 0x04;  // a first block other than STREAMINFO, of 16 MB
  Case cases[] = {{"jpeg 0", jpegZero}, {"jpeg ffff", jpegHuge}, {"id3", id3Huge}, {"riff", riffHuge},
                  {"flac", flacHuge},   {"empty", {}},           {"tiny", {0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PTStreamDesc* d = nullptr;
    HRESULT hr = prescan(c.data, &d);
    if (SUCCEEDED(hr)) PTStreamDescDelete(d);
  }
  PTStreamDesc* d = nullptr;
  EXPECT_EQ(prescan({}, &d), E_FAIL);
  EXPECT_EQ(prescan({'F', 'L', 'V', 1, 5, 0, 0, 0, 9}, &d), E_FAIL);
  // A RIFF file whose "fmt " follows another chunk is still found.
  ASSERT_EQ(prescan(fixture("rf64.wav"), &d), S_OK);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(d->format)->nSamplesPerSec, 8000u);
  PTStreamDescDelete(d);
}

}  // namespace

namespace {

// Streams whose bytes hold look-alikes of another kind get their own type:
// video with a header-like word of MPEG audio here and there (the audio
// scan wants frames in a row).
TEST_F(PassThruScan, LookalikesDoNotDecideTheType) {
  struct Case {
    const char* file;  // under tests/data
    const GUID* subtype;
  } cases[] = {
      {"mpegdemux/mpeg2-ts.m2v", &MEDIASUBTYPE_MPEGVideoES},
      {"mpegdemux/mpeg2-vob.m2v", &MEDIASUBTYPE_MPEGVideoES},
      {"h264/main.264", &MEDIASUBTYPE_H264},
      {"passthru/cbr.mp3", &MEDIASUBTYPE_MPEG2_AUDIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PTStreamDesc* d = nullptr;
    ASSERT_EQ(prescan(dstest::read_file(std::string(KIT_DATA) + "/" + c.file), &d), S_OK);
    EXPECT_TRUE(IsEqualGUID(*d->subtype, *c.subtype));
    PTStreamDescDelete(d);
  }
}

// Other kinds' patterns in a marked file's payload: transport packets (0x47
// every 188 bytes), a chain of pack and PES start codes (00 00 01 BA, E0,
// C0), a run of MPEG audio frames, ADTS frames and "fLaC". The first bytes'
// mark decides: these once took WAV and FLAC files for program streams or
// .m2ts.
std::vector<BYTE> other_kinds_patterns() {
  std::vector<BYTE> out;
  for (int i = 0; i < 12; i++) {
    const BYTE packet[4] = {0x47, 0x40, 0x00, 0x10};
    out.insert(out.end(), packet, packet + 4);
    out.resize(out.size() + 184);
  }
  for (int i = 0; i < 20; i++) {
    const BYTE pack[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    const BYTE video[6] = {0, 0, 1, 0xE0, 0, 0x20}, audio[6] = {0, 0, 1, 0xC0, 0, 0x10};
    out.insert(out.end(), pack, pack + 14);
    out.insert(out.end(), video, video + 6);
    out.resize(out.size() + 0x20);
    out.insert(out.end(), audio, audio + 6);
    out.resize(out.size() + 0x10);
  }
  for (int i = 0; i < 6; i++) {  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
    const BYTE header[4] = {0xFF, 0xFB, 0x90, 0x64};
    out.insert(out.end(), header, header + 4);
    out.resize(out.size() + 413);
  }
  for (int i = 0; i < 10; i++) {  // ADTS frames of 16 bytes
    const BYTE header[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
    out.insert(out.end(), header, header + 7);
    out.resize(out.size() + 9);
  }
  for (char c : std::string("fLaC")) out.push_back(static_cast<BYTE>(c));
  out.resize(out.size() + 100);
  return out;
}

TEST_F(PassThruScan, AMarkAtOffsetZeroDecidesOverPatternsInThePayload) {
  const std::vector<BYTE> patterns = other_kinds_patterns();
  struct Case {
    const char* file;  // under tests/data/passthru
    size_t at;         // where the patterns go: samples, frames, or behind a header
    const GUID* subtype;
  } cases[] = {
      {"pcm.wav", 2048, &MEDIASUBTYPE_WAVE},        {"rf64.wav", 2048, &MEDIASUBTYPE_WAVE},
      {"tone.aiff", 2048, &MEDIASUBTYPE_AIFF},      {"tone.flac", 4096, &MEDIASUBTYPE_FLAC_Audio},
      {"tone.oga", 4096, &MEDIASUBTYPE_FLAC_Audio}, {"header.ape", 276, &MEDIASUBTYPE_APE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<BYTE> file = fixture(c.file);
    ASSERT_GE(file.size(), c.at);
    // Twice over, so that every pattern lies inside the first block read.
    for (int copy = 0; copy < 2; copy++) {
      const size_t at = c.at + copy * patterns.size();
      if (file.size() < at + patterns.size()) file.resize(at + patterns.size());
      std::copy(patterns.begin(), patterns.end(), file.begin() + static_cast<long>(at));
    }
    PTStreamDesc* d = nullptr;
    ASSERT_EQ(prescan(file, &d), S_OK);
    EXPECT_TRUE(IsEqualGUID(*d->subtype, *c.subtype));
    PTStreamDescDelete(d);
  }
  // A marked file its own probe refuses goes to no other kind: a FLAC mark
  // with no STREAMINFO, an Ogg page of no stream this filter passes on.
  for (const char* head : {"fLaC\x81\0\0\0", "OggS"}) {
    SCOPED_TRACE(head);
    std::vector<BYTE> file(head, head + (head[0] == 'f' ? 8 : 4));
    file.resize(64);
    file.insert(file.end(), patterns.begin(), patterns.end());
    file.insert(file.end(), patterns.begin(), patterns.end());
    PTStreamDesc* d = nullptr;
    EXPECT_EQ(prescan(file, &d), VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(d, nullptr);
  }
}

// A stream of 2000 quiet frames (32 kbit/s, 104 bytes) and 6000 loud ones
// (320 kbit/s, 1044 bytes) behind a first frame holding a VBRI or Xing
// table: 6.5 MB, where a seek by the bytes' proportion or by Xing's points
// (a hundredth of the play time to 1/256 of the bytes) lands frames away.
struct TableStream {
  std::vector<BYTE> bytes;
  std::vector<LONGLONG> frameAt;  // each frame's byte, the table's first
};

TableStream table_stream(bool vbri) {
  TableStream s;
  const uint32_t first = 0xFFFBB044;  // 192 kbit/s: 626 bytes, room for either table
  s.bytes.resize(626);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) s.bytes[at + i] = static_cast<BYTE>(v >> (8 * (n - 1 - i)));
  };
  put(0, first, 4);
  s.frameAt.push_back(0);
  std::vector<LONGLONG> after;  // the frames after the table's, from its start
  LONGLONG at = 626;
  for (int i = 0; i < 8000; i++) {
    after.push_back(at);
    at += i < 2000 ? 104 : 1044;
  }
  const uint32_t total = static_cast<uint32_t>(at);
  if (vbri) {
    memcpy(&s.bytes[36], "VBRI", 4);
    put(40, 1, 2);
    put(46, total, 4);
    put(50, 8000, 4);
    put(54, 80, 2);  // entries
    put(56, 1, 2);   // scale
    put(58, 4, 2);   // entry size
    put(60, 100, 2);
    LONGLONG previous = 0;
    for (int i = 0; i < 80; i++) {
      const LONGLONG end = i + 1 < 80 ? after[(i + 1) * 100] : at;
      put(62 + 4 * i, static_cast<uint32_t>(end - previous), 4);
      previous = end;
    }
  } else {
    memcpy(&s.bytes[36], "Xing", 4);
    put(40, 7, 4);
    put(44, 8000, 4);
    put(48, total, 4);
    for (int i = 0; i < 100; i++) s.bytes[52 + i] = static_cast<BYTE>(after[i * 80] * 256 / total);
  }
  s.bytes.resize(static_cast<size_t>(at));
  for (int i = 0; i < 8000; i++) {
    const LONGLONG f = after[i];
    s.frameAt.push_back(f);
    const uint32_t word = i < 2000 ? 0xFFFB1044 : 0xFFFBE044;
    for (int k = 0; k < 4; k++) s.bytes[static_cast<size_t>(f) + k] = static_cast<BYTE>(word >> (24 - 8 * k));
  }
  return s;
}

TEST_F(PassThruScan, MpegAudioSeeksLandOnTheFrameCountedWhateverTheTable) {
  const double frame = 1152.0 / 44100;
  for (bool vbri : {true, false}) {
    SCOPED_TRACE(vbri ? "VBRI" : "Xing");
    const TableStream s = table_stream(vbri);
    MemReader r(s.bytes);
    CAudioFrameIndex index(CAudioFrameIndex::Kind::kMpegAudio, 0, static_cast<LONGLONG>(s.bytes.size()));
    index.Load(&r);
    // The table's count and its own frame, before a frame is read.
    EXPECT_NEAR(static_cast<double>(index.Duration()) / 1e7, 8001 * frame, 1e-6);
    EXPECT_EQ(r.positions.size(), 1u);
    LONGLONG byte = -1, landed = -1;
    for (int f : {1000, 7500, 4000}) {
      SCOPED_TRACE(f);
      index.Locate(&r, static_cast<LONGLONG>((f + 0.5) * frame * 1e7), &byte, &landed);
      EXPECT_EQ(byte, s.frameAt[f]);
      EXPECT_NEAR(static_cast<double>(landed) / 1e7, f * frame, 1e-6);
      EXPECT_NEAR(static_cast<double>(index.Duration()) / 1e7, 8001 * frame, 1e-6);
    }
  }
}

// A table the file contradicts is not believed: the frames are counted
// when the file is opened, and the play time and seeks are theirs.
TEST_F(PassThruScan, MpegAudioTablesTheFileContradictsAreNotBelieved) {
  const double frame = 1152.0 / 44100;
  struct Lie {
    const char* name;
    size_t at;
    uint32_t value;
  } lies[] = {{"a frame count of 1", 44, 1}, {"4 GB of bytes", 48, 0xFFFFFFF0u}, {"bytes past the end", 48, 9000000}};
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    TableStream s = table_stream(false);
    for (int k = 0; k < 4; k++) s.bytes[lie.at + k] = static_cast<BYTE>(lie.value >> (24 - 8 * k));
    MemReader r(s.bytes);
    CAudioFrameIndex index(CAudioFrameIndex::Kind::kMpegAudio, 0, static_cast<LONGLONG>(s.bytes.size()));
    index.Load(&r);
    EXPECT_NEAR(static_cast<double>(index.Duration()) / 1e7, 8001 * frame, 1e-6);
    LONGLONG byte = -1, landed = -1;
    index.Locate(&r, static_cast<LONGLONG>(7500.5 * frame * 1e7), &byte, &landed);
    EXPECT_EQ(byte, s.frameAt[7500]);
    EXPECT_NEAR(static_cast<double>(landed) / 1e7, 7500 * frame, 1e-6);
  }
}

}  // namespace
