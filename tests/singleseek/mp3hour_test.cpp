// Seeks in MP3s an hour long and more, of every kind users make: constant
// bit rate with and without the "Info" frame, variable with a Xing table,
// a VBRI one or none. The files are made at test time from a 20 s piece
// that lame encodes, repeated behind a table computed from the frames
// (tests/data/mp3long.py); ffprobe lists every frame's byte and time, the
// independent truth each seek is held to:
//  - the frame index lands on the frame that holds the time asked, at its
//    time, and the play time it announces is the frames', unchanged by
//    seeks;
//  - through graphrun, the sound after a seek is found by correlation with
//    ffmpeg's decoding of the piece: it starts within a frame of the time
//    asked, and the position the graph reports right after the seek is
//    where the sound is.
// The bytes and time each seek costs go to the test's output (the figures
// of bench/ are the timed ones).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dshow/streams.h"
#include "filters/passthrudemux/mpaframes.h"
#include "tests/singleseek/seekcheck.h"
#include "tests/support/program.h"
#include "tests/support/testhost.h"
#include "tests/support/wholeplay.h"
#include "tests/support/sanitizer_rows.h"

namespace {

// An IAsyncReader over a file, counting the bytes read.
struct FileReader : IAsyncReader {
  int fd;
  LONGLONG size;
  LONGLONG bytes = 0;
  explicit FileReader(const std::string& path) : fd(open(path.c_str(), O_RDONLY)), size(lseek(fd, 0, SEEK_END)) {}
  ~FileReader() {
    if (fd >= 0) close(fd);
  }
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
  HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT WaitForNext(DWORD, IMediaSample** s, DWORD_PTR*) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override {
    const ssize_t got = pread(fd, buffer, static_cast<size_t>(length), position);
    if (got < 0) return E_FAIL;
    bytes += got;
    return got == length ? S_OK : S_FALSE;
  }
  HRESULT Length(LONGLONG* total, LONGLONG* available) override {
    *total = *available = size;
    return S_OK;
  }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
};

struct HourCase {
  const char* name;
  const char* lame;   // lame's options for the piece (-t: no tag frame of its own)
  const char* table;  // mp3long.py's table: none, info, xing, vbri
  double seconds;
  // The ID3v2 tag in front (a cover art's bytes) and the APE tag behind, as
  // a tagger writes them: 0 for none.
  int id3 = 0, ape = 0;
};

const HourCase kHourCases[] = {
    {"CbrInfo", "-b 128", "info", 3600},    {"CbrNoTable", "-b 128", "none", 3600},
    {"VbrXing", "-V 5", "xing", 3600},      {"VbrVbri", "-V 5", "vbri", 3600},
    {"VbrNoTable", "-V 5", "none", 3600},   {"CbrInfoThreeHours", "-b 128", "info", 10800},
    {"VbrXing20Min", "-V 2", "xing", 1200}, {"VbrXingCoverArtAndApeTag", "-V 5", "xing", 3600, 600000, 200000},
};

constexpr double kRate = 44100, kFrame = 1152 / kRate;

class Mp3Hour : public kit_test::HostTest, public ::testing::WithParamInterface<HourCase> {
 protected:
  kit_test::ProgramRun shell(const std::string& command, int seconds = 240) {
    return kit_test::run_program(env.dir(), "/bin/sh", {"-c", command}, {}, seconds);
  }
  // The piece, its decoding by ffmpeg and the long file, in.mp3.
  void make(const HourCase& c) {
    const std::string piece = std::string("ffmpeg -v error -y -nostdin -f lavfi -i ") + kit_seek::kStereo20 +
                              " src.wav && lame --quiet -t " + c.lame +
                              " src.wav piece.mp3 && ffmpeg -v error -y -nostdin -i piece.mp3 -c:a pcm_s32le ref.wav";
    kit_test::ProgramRun run = shell(piece);
    ASSERT_EQ(run.code, 0) << run.output;
    std::ostringstream longer;
    longer << "python3 " << KIT_DATA << "/mp3long.py piece.mp3 in.mp3 " << c.seconds << " " << c.table << " --id3 "
           << c.id3 << " --tail " << c.ape;
    run = shell(longer.str());
    ASSERT_EQ(run.code, 0) << run.output;
  }
  void check_index(const HourCase& c);
  void check_graph(const HourCase& c);
};

// Every frame's byte by ffprobe, the table frame's (which it does not list)
// first.
std::vector<LONGLONG> frame_bytes(const std::string& dir, bool table, LONGLONG first) {
  const kit_test::ProgramRun run = kit_test::run_program(
      dir, "/bin/sh", {"-c", "ffprobe -v error -select_streams a -show_entries packet=pos -of csv=p=0 in.mp3"}, {},
      240);
  std::vector<LONGLONG> at;
  if (table) at.push_back(first);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) at.push_back(std::stoll(line));
  return at;
}

TEST_P(Mp3Hour, SeeksLandOnTheFrameThatHoldsTheTimeAndTheClockSaysSo) {
  const HourCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make(c));
  ASSERT_NO_FATAL_FAILURE(check_index(c));
  check_graph(c);
}

void Mp3Hour::check_index(const HourCase& c) {
  const bool table = std::string(c.table) != "none";
  const std::vector<LONGLONG> frames = frame_bytes(env.dir(), table, c.id3);
  ASSERT_GT(frames.size(), static_cast<size_t>(c.seconds / kFrame) - 2);
  const double truth = static_cast<double>(frames.size()) * kFrame;

  FileReader reader(env.path("in.mp3"));
  ASSERT_GE(reader.fd, 0);
  // Opening reads the first frame, or every frame where no table is kept.
  CAudioFrameIndex opened(CAudioFrameIndex::Kind::kMpegAudio, c.id3, reader.size);
  auto begin = std::chrono::steady_clock::now();
  opened.Load(&reader);
  const double openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const LONGLONG duration = opened.Duration();
  EXPECT_NEAR(static_cast<double>(duration) / 1e7, truth, 0.001);
  printf("%s: open reads %lld bytes in %.3f s\n", c.name, static_cast<long long>(reader.bytes), openSeconds);

  for (double at : {0.5, c.seconds / 6, c.seconds / 2, c.seconds * 11 / 12, truth - 0.5}) {
    SCOPED_TRACE(at);
    // Each seek the first in its file: the most it reads.
    FileReader fresh(env.path("in.mp3"));
    CAudioFrameIndex index(CAudioFrameIndex::Kind::kMpegAudio, c.id3, fresh.size);
    index.Load(&fresh);
    const LONGLONG opening = fresh.bytes;
    LONGLONG byte = -1, landed = -1;
    begin = std::chrono::steady_clock::now();
    index.Locate(&fresh, std::llround(at * 1e7), &byte, &landed);
    const double seekSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const size_t holding = static_cast<size_t>(at / kFrame);
    ASSERT_LT(holding, frames.size());
    EXPECT_EQ(byte, frames[holding]);
    EXPECT_NEAR(static_cast<double>(landed) / 1e7, static_cast<double>(holding) * kFrame, 1e-6);
    EXPECT_EQ(index.Duration(), duration);
    // Frames are counted to the one that holds the time, no further than
    // a block past it.
    EXPECT_LE(fresh.bytes - opening, frames[holding] + 2 * 65536);
    printf("%s: seek to %.1f s reads %lld bytes in %.3f s\n", c.name, at, static_cast<long long>(fresh.bytes - opening),
           seekSeconds);
    // And on in the same index: the duration stays.
    opened.Locate(&reader, std::llround(at * 1e7), &byte, &landed);
    EXPECT_EQ(byte, frames[holding]);
    EXPECT_EQ(opened.Duration(), duration);
  }
}

// Through the graph: the sound after the seek is the file's at the time
// asked, and the clock right after it says so.
void Mp3Hour::check_graph(const HourCase& c) {
  const bool table = std::string(c.table) != "none";
  const kit_test::Pcm piece = kit_test::read_wav(env.path("ref.wav"));
  ASSERT_EQ(piece.rate, 44100u);
  for (double at : {c.seconds / 6, c.seconds * 11 / 12}) {
    SCOPED_TRACE(at);
    std::ostringstream seek, stop;
    seek << "--seek=" << at;
    stop << "--at=" << at + 1.5 << ":stop";
    const kit_test::ProgramRun run = kit_test::run_program(
        env.dir(), KIT_GRAPHRUN, {seek.str(), "--at=0:pause=0", stop.str(), "--wav=" + env.path("kit.wav"), "in.mp3"},
        {"KIT_AUDIO=none"}, 120);
    ASSERT_EQ(run.code, 0) << run.output;
    const double clock = kit_seek::position_at_first_command(run.output);
    const kit_test::Pcm sound = kit_test::read_wav(env.path("kit.wav"));
    // The file at kit time t is the piece's at t less the table frame.
    const double landing = kit_seek::find_landing(sound, piece, at, table ? kFrame : 0, true);
    EXPECT_NEAR(landing, at, 0.5);
    EXPECT_NEAR(landing, at, kFrame + 0.001);
    EXPECT_NEAR(clock, landing, 0.1) << run.output;
    // The play time announced before the run is the one announced after
    // the seek.
    EXPECT_NEAR(kit_test::number_after(run.output, "duration then "), kit_test::number_after(run.output, "duration "),
                1e-4);
    printf("%s: seek to %.1f s: sound from %.4f s, clock %.4f s\n", c.name, at, landing, clock);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mp3Hour, ::testing::ValuesIn(kit_test::sanitizer_rows(kHourCases, {"VbrNoTable"})),
                         [](const ::testing::TestParamInfo<HourCase>& i) { return std::string(i.param.name); });

}  // namespace
