// File helpers: open, reads of the input file, failure reports.
#include <gtest/gtest.h>

#include <fstream>

#include "osal/osal_file.h"
#include "testhost.h"

namespace {

// Opens, reads and writes real files in the test's own directory through the OS layer's file
// helpers and checks return values, sizes and the text printed on failure. Reads work on the
// global osalInputFile, so a test has to open that one before data can come back. TearDown closes
// it so that the next test starts without an input file.
class BaseFile : public kit_test::HostTest {
 protected:
  void TearDown() override {
    osal_file_close(&osalInputFile);
    HostTest::TearDown();
  }
};

TEST_F(BaseFile, OpenMissingFailsUnlessCreating) {
  osal_file_t f{};
  std::string path = env.path("out.yuv");
  EXPECT_EQ(osal_file_open(&f, path.c_str(), OSAL_FILE_READ), 1);
  EXPECT_EQ(f.open, 0);
  // The value 14 creates the missing file, which the read flag alone does not.
  EXPECT_EQ(osal_file_open(&f, path.c_str(), 14), 0);
  EXPECT_EQ(f.open, 1);
  EXPECT_EQ(f.size, 0u);
  DWORD n;
  EXPECT_TRUE(WriteFile(f.handle, "abc", 3, &n, nullptr));
  osal_file_close(&f);
  EXPECT_EQ(f.open, 0);
  EXPECT_EQ(osal_file_open(&f, path.c_str(), OSAL_FILE_READ), 0);
  // The size is taken at open, so the three bytes written show after reopening.
  EXPECT_EQ(f.size, 3u);
  osal_file_close(&f);
  // A path that does not fit is refused, not shortened.
  std::string longPath = env.path(std::string(300, 'p'));
  EXPECT_EQ(osal_file_open(&f, longPath.c_str(), 14), 1);
  EXPECT_EQ(osal_file_open(&f, nullptr, 1), 1);
}

TEST_F(BaseFile, ReadsTheInputFileAtAbsolutePositions) {
  std::string path = env.path("in.bin");
  {
    std::ofstream os(path, std::ios::binary);
    // Byte i holds i modulo 256, so position 300 holds 44.
    for (int i = 0; i < 1000; i++) os.put((char)(i & 0xFF));
  }
  uint8_t buf[64];
  EXPECT_EQ(osal_file_read(nullptr, 0, buf, 10), 0u) << "no input file open";
  ASSERT_EQ(osal_file_open(&osalInputFile, path.c_str(), OSAL_FILE_READ), 0);
  EXPECT_EQ(osalInputFile.size, 1000u);
  EXPECT_EQ(osal_file_read(nullptr, 300, buf, 64), 64u);
  EXPECT_EQ(buf[0], 300 & 0xFF);
  // Going back from 300 to 10 shows that a read seeks to its position and does not carry on from
  // the last one.
  EXPECT_EQ(osal_file_read(nullptr, 10, buf, 4), 4u);
  EXPECT_EQ(buf[0], 10);
  testing::internal::CaptureStdout();
  // 1000 - 990 leaves 10 bytes.
  EXPECT_EQ(osal_file_read(nullptr, 990, buf, 64), 10u) << "a short read returns what it got";
  EXPECT_EQ(osal_file_read(nullptr, 5000, buf, 64), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the end of the file is no failure";
}

TEST_F(BaseFile, FailuresArePrintedOnStandardOutput) {
  // Set by hand so that the read gets past its check for an open file and fails at the seek, with
  // error 6 for an invalid handle.
  osalInputFile.open = 1;
  osalInputFile.handle = (HANDLE)(uintptr_t)0x7770;  // no such handle
  uint8_t buf[8];
  testing::internal::CaptureStdout();
  EXPECT_EQ(osal_file_read(nullptr, 4, buf, 8), 0u);
  // The helper hands back its second argument, the count really written.
  EXPECT_EQ(osal_file_write_error(100, 40), 40u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SEEK @ 4 Last Error: 6\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("WRITE Last Error: "), std::string::npos) << out;
  EXPECT_NE(out.find(" (sz 100 numRead 40)\r\n"), std::string::npos) << out;
  // Takes the flag back, as the made-up handle must not be closed like a real one.
  osalInputFile.open = 0;
  // A failing read reports what it asked and got.
  std::string path = env.path("in.bin");
  std::ofstream(path) << "data";
  ASSERT_EQ(osal_file_open(&osalInputFile, path.c_str(), OSAL_FILE_READ), 0);
  testing::internal::CaptureStdout();
  // The null buffer makes the read itself fail, after a seek that worked.
  EXPECT_EQ(osal_file_read(nullptr, 0, nullptr, 4), 0u);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("READ @ 0 Last Error: 87 (sz 4 numRead 0)\r\n"), std::string::npos) << out;
}

}  // namespace
