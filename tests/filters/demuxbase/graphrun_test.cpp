// graphrun on counter files through the counter demultiplexer library: the
// framework end to end in a program, as the filter files will run.
#include <gtest/gtest.h>

#include "program.h"
#include "testhost.h"
#include "tests/demuxbase/counter.h"

namespace {

// Runs the graphrun program in a process of its own on counter files and judges it by its exit
// code, its output and the WAV file it writes. Each test puts in.cnt into the temporary directory
// and then calls graphrun(), which hands the demultiplexer its behaviour in KIT_COUNTER, since
// settings made in the test's own process would not reach the program.
class DemuxGraphrun : public kit_test::HostTest {};

kit_test::ProgramRun graphrun(const kit_test::TempEnv& env, const std::string& counter,
                              const std::vector<std::string>& args) {
  return kit_test::run_program(
      env.dir(), std::string(KIT_BIN) + "/tools/graphrun/graphrun", args,
      {"KIT_FILTER_PATH=" + std::string(KIT_TEST_FILTERS), "KIT_REGISTRY=" + env.registry(), "KIT_COUNTER=" + counter},
      60);
}

TEST_F(DemuxGraphrun, GraphrunRendersWhatTheEngineConsumed) {
  std::vector<BYTE> file = counterdemux::make_file(1 << 20, 100000);
  kit_test::write_bytes(env.path("in.cnt"), file);
  auto run = graphrun(env, "consume=allbut100", {"--fast", "--wav=out.wav", "in.cnt"});
  ASSERT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(run.has("\"Counter Demux\""));
  EXPECT_TRUE(run.has("event EC_COMPLETE"));
  std::vector<uint8_t> wav = kit_test::read_bytes(env.path("out.wav"));
  ASSERT_GT(wav.size(), 44u);
  // Skips the canonical 44-byte WAV header: 12 bytes of RIFF, 24 of fmt and 8 of data header. What
  // is left must be 1048576 - 100 = 1048476 bytes.
  std::vector<uint8_t> data(wav.begin() + 44, wav.end());
  ASSERT_EQ(data.size(), file.size() - 100);  // the last 100 bytes were never consumed
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin()));
}

TEST_F(DemuxGraphrun, GraphrunEndsAnEngineErrorWithErrorAbort) {
  kit_test::write_bytes(env.path("in.cnt"), counterdemux::make_file(1 << 20, 100000));
  // 300000 lies inside the 1048576-byte file, so the error comes in mid-run.
  auto run = graphrun(env, "failat=300000", {"--fast", "in.cnt"});
  EXPECT_EQ(run.code, 3) << run.output;
  EXPECT_TRUE(run.has("EC_ERRORABORT"));
  EXPECT_TRUE(run.has("TSDEMUX: Error in Demux->Process (80004005)"));
}

TEST_F(DemuxGraphrun, GraphrunRefusesAFileThatIsNotCounterFormat) {
  kit_test::write_bytes(env.path("in.cnt"), std::vector<uint8_t>(4096, 0x47));
  auto run = graphrun(env, "", {"--fast", "in.cnt"});
  EXPECT_EQ(run.code, 1) << run.output;
}

}  // namespace
