// The three drivers as the library reaches them: CreateFileW, one
// DeviceIoControl per request built by hand, CloseHandle; the register
// order is checked against the hardware model's trace.
#include <gtest/gtest.h>

#include <algorithm>

#include "jobs.h"
#include "osal/osal_qvx.h"
#include "platform/devmgr/devmgr.h"
#include "testhost.h"

using namespace drvtest;
namespace hw = kit::hw;

namespace {

// Fixture shared by the BSA, MPE and ITE tests. Each test starts with no injected fault and an
// empty register trace. Handles opened through open() are remembered, so a test that an ASSERT
// ends early still gets its drivers closed in TearDown.
class DriversRequests : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    hw::clear_faults();
    // The tests read hw::trace() and write_list() after a call, so recording has to be on before
    // the first open. The clear drops whatever the base SetUp left in the trace.
    hw::trace_keep(true);
    hw::trace_clear();
  }
  void TearDown() override {
    // Handles still open are closed before unload_all(), so the drivers are unloaded with no
    // handle of the test outstanding, and both steps come before the base TearDown.
    for (HANDLE h : handles_) CloseHandle(h);
    hw::clear_faults();
    kit::devmgr::unload_all();  // the next test starts from Init
    HostTest::TearDown();
  }
  HANDLE open(const wchar_t* name) {
    HANDLE h =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "open failed: " << GetLastError();
    // Remembered until close() takes it out again; what is left over is closed by TearDown.
    handles_.push_back(h);
    return h;
  }
  // Closes a handle before the end of the test. It leaves the list first, or TearDown would close
  // it a second time. The handle must come from open() and still be listed: erasing the end
  // iterator is undefined.
  void close(HANDLE h) {
    handles_.erase(std::find(handles_.begin(), handles_.end(), h));
    EXPECT_TRUE(CloseHandle(h));
  }
  // The request goes in as the input buffer and there is no output buffer. The results the tests
  // look at afterwards, such as word 26, are read from that same request structure, so the
  // caller's own copy must outlive the call and be writable.
  static BOOL submit(HANDLE h, DWORD code, void* req, DWORD bytes) {
    return DeviceIoControl(h, code, req, bytes, nullptr, 0, nullptr, nullptr);
  }
  std::vector<HANDLE> handles_;
};

// Formats one expected register write the way write_list() gives it: upper-case hex without prefix
// or padding. hexs(0x7448, 16 | 2) is "7448=12", and a decimal offset such as hexs(72, 1) becomes
// "48=1".
std::string hexs(uint32_t offset, uint32_t value) {
  char s[32];
  snprintf(s, sizeof s, "%X=%X", offset, value);
  return s;
}

// True if the trace holds at least one write to the block since the last trace_clear(); reads do
// not count.
bool block_written(hw::block_t b) { return !hw::writes(b).empty(); }

// ---------------------------------------------------------------- BSA

TEST_F(DriversRequests, BsaRunsTheRequestInRegisterOrderAndWritesItsResults) {
  HANDLE bsa = open(L"BSA1:");
  BsaJob job(99);
  // Cleared after the open, so that the expected lists below cover the request alone and not what
  // opening the driver wrote.
  hw::trace_clear();
  ASSERT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));

  const uint32_t* w = job.req.w;
  // The whole list is compared, so a missing, extra or swapped write fails the test. Values taken
  // from the request are named by their word number, which also pins down which word goes to which
  // register.
  std::vector<std::string> expected = {
      hexs(0x7440, w[15]),      hexs(0x7444, w[16]),      hexs(0x7480, w[18]),      hexs(0x7484, w[19]),
      hexs(0x7448, 16 | 2),     hexs(0x7488, 16 | 2),     hexs(0x7654, w[21]),      hexs(0x74C0, 0x8000),
      hexs(0x74C4, w[9]),       hexs(0x74D0, w[10]),      hexs(0x74C8, 16 | 3),     hexs(0x74C0, 0),
      hexs(0x74C4, w[11]),      hexs(0x74D0, w[12]),      hexs(0x74C8, 16 | 3),     hexs(0x7408, 12),
      hexs(0x7410, 0),          hexs(0x7404, 0),          hexs(0x7400, w[22]),      hexs(0x7404, 2),
      hexs(0x7584, w[13]),      hexs(0x764C, 0),          hexs(0x7658, 0xDEADBEEF), hexs(0x765C, 0xDEADBEEF),
      hexs(0x7660, 0xDEADBEEF), hexs(0x7668, 0x04000000), hexs(0x764C, 0),          hexs(0x7650, 130),
      hexs(0x7640, 0x8000),     hexs(0x7644, 1),          hexs(0x764C, 0)};  // the interrupt thread's acknowledgement
  EXPECT_EQ(write_list(hw::BLOCK_BSA), expected);
  // A reset pulse before, and held in reset after (STATUS was cleared).
  EXPECT_EQ(write_list(hw::BLOCK_CTRL), (std::vector<std::string>{"10=3", "10=2", "10=3"}));

  EXPECT_EQ(w[26], 0x80u);
  // The block reports where it stopped writing. One record was written to each output, so each end
  // address is the start of the buffer plus the size of one record.
  EXPECT_EQ(w[27], job.ofifo0.phys + hw::bsa::FIFO_RECORD_BYTES);
  EXPECT_EQ(w[28], job.ofifo1.phys + hw::bsa::FIFO_RECORD_BYTES);
  EXPECT_EQ(w[29], job.pmm.phys + hw::bsa::PMM_RECORD_BYTES);
  // The same marker value the driver writes to 0x7658, 0x765C and 0x7660 in the list above; words
  // 30 and 32 come back holding it.
  EXPECT_EQ(w[30], 0xDEADBEEFu);
  // Only the low half of the word is compared; 99 is the count given to BsaJob above.
  EXPECT_EQ(w[31] & 0xFFFF, 99u) << "macroblocks from the firmware table";
  EXPECT_EQ(w[32], 0xDEADBEEFu);
  EXPECT_EQ(w[33], job.input_bits());
}

// Each case spoils one thing in an otherwise good request. A refusal must return FALSE, write to
// neither the BSA block nor the block control, and leave the caller's request as it was, byte for
// byte.
TEST_F(DriversRequests, BsaRefusesBadRequestsWithoutTouchingTheBlock) {
  HANDLE bsa = open(L"BSA1:");
  struct Case {
    const char* what;
    int word;  // word set to `value`, or -1
    uint32_t value;
    DWORD code, bytes;
    const char* message;  // nullptr: none
  };
  // The short case passes 140 bytes, one 32-bit word less than the 144 of the others.
  std::vector<Case> cases = {
      {"wrong magic", 0, 0x12345678, IOCTL_BSA_SUBMIT, 144, "BAD BSA_IOControl 12345678"},
      {"MPE code", -1, 0, IOCTL_MPE_SUBMIT, 144, "BAD BSA_IOControl request 00232010"},
      {"short input", -1, 0, IOCTL_BSA_SUBMIT, 140, nullptr},
  };
  // One case per word, with the other words left valid, so each of these ten must be enough by
  // itself to get the request refused.
  for (int n : {9, 11, 21, 15, 18, 16, 19, 13, 22, 23})
    cases.push_back({"zero word", n, 0, IOCTL_BSA_SUBMIT, 144, "Problem with BSA request"});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.word));
    BsaJob job;
    if (c.word >= 0) job.req.w[c.word] = c.value;
    // Copied after the bad word is set, so the comparison at the end sees only changes made by the
    // driver.
    bsaRequest_t before = job.req;
    hw::trace_clear();
    debug.clear();
    EXPECT_FALSE(submit(bsa, c.code, &job.req, c.bytes));
    if (c.message) {
      EXPECT_TRUE(debug.contains(c.message));
    } else {
      // A wrong length is refused without any debug output, so the error code is the one thing
      // that tells the caller why.
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
      EXPECT_TRUE(debug.lines().empty());
    }
    EXPECT_FALSE(block_written(hw::BLOCK_BSA));
    EXPECT_FALSE(block_written(hw::BLOCK_CTRL));
    EXPECT_EQ(memcmp(&before, &job.req, sizeof before), 0) << "request changed";
  }
}

// A code or data load that does not finish must end the call before START is written. The first
// number given to inject() picks the load that hangs, 1 for IRAM and 2 for DRAM, and the debug
// message must name the same one.
TEST_F(DriversRequests, BsaLoadThatNeverEndsFailsWithoutStartingTheBlock) {
  HANDLE bsa = open(L"BSA1:");
  struct Case {
    uint32_t which;
    const char* message;
  } cases[] = {{1, "error: IRAM load failed"}, {2, "error: DRAM load failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BsaJob job;
    hw::inject(hw::BLOCK_BSA, hw::FAULT_HUNG_LOADER, c.which, 1);
    hw::trace_clear();
    debug.clear();
    EXPECT_FALSE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    EXPECT_TRUE(debug.contains(c.message));
    for (const hw::access_t& a : hw::trace())
      EXPECT_FALSE(a.kind == hw::ACCESS_WRITE && a.block == hw::BLOCK_BSA && a.offset == hw::bsa::START)
          << "block started";
    // The trace folds the driver's polling loop into one entry with a repeat count. The exact
    // count shows that the loop is bounded and gives up after 0x100000 reads.
    bool polled = false;
    for (const hw::access_t& a : hw::trace())
      polled |= a.kind == hw::ACCESS_READ && a.offset == hw::bsa::LOAD_STATUS && a.repeat == 0x100000;
    EXPECT_TRUE(polled) << "loader status read 0x100000 times";
    EXPECT_NE(job.req.w[26], 0x80u);
  }
}

TEST_F(DriversRequests, BsaTimeOutIsAFailedCallWithoutStaleResults) {
  HANDLE bsa = open(L"BSA1:");
  // A good run first, so that a status of 0x80 exists which the failing run could wrongly pass on.
  BsaJob good;
  ASSERT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &good.req, sizeof good.req));
  ASSERT_EQ(good.req.w[26], 0x80u);

  BsaJob job;
  hw::inject(hw::BLOCK_BSA, hw::FAULT_NO_COMPLETION, 0, 1);
  hw::trace_clear();
  EXPECT_FALSE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  // Both result words must be 0 after the time-out, not the values of the run before.
  EXPECT_EQ(job.req.w[26], 0u) << "STATUS of the earlier run reported";
  EXPECT_EQ(job.req.w[31], 0u);
  EXPECT_EQ(write_list(hw::BLOCK_CTRL).back(), "10=3") << "block held in reset";

  // The fault was injected for one job. This request uses the same handle, so the driver has to
  // recover from the reset state without being reopened.
  BsaJob after;  // the next request runs normally
  EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &after.req, sizeof after.req));
  EXPECT_EQ(after.req.w[26], 0x80u);
}

// Unlike a time-out, a job that completes with a bad status is a successful call. The status
// travels in word 26, so a caller that checks the return value alone misses the error.
TEST_F(DriversRequests, BsaBadStatusIsReportedAndHoldsTheBlockInReset) {
  HANDLE bsa = open(L"BSA1:");
  BsaJob job;
  hw::inject(hw::BLOCK_BSA, hw::FAULT_BAD_STATUS, 0x41, 1);
  hw::trace_clear();
  EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  EXPECT_EQ(job.req.w[26], 0x41u);
  EXPECT_TRUE(hw::in_reset(hw::BLOCK_BSA));
}

TEST_F(DriversRequests, BsaRequestOutsideThePoolIsRefused) {
  HANDLE bsa = open(L"BSA1:");
  // Not zero, so the request gets past the driver's check for zero words and the address itself is
  // what gets refused.
  const uint32_t outside = 0x1000;  // below every region
  {
    BsaJob job;
    job.list.words()[0] = outside;  // first IFIFO piece
    // The driver does not check this address: the block refuses it and completes with an error
    // status, so the call succeeds. The refusal text must name the piece that was spoiled.
    EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    EXPECT_EQ(job.req.w[26], hw::bsa::STATUS_ERROR | hw::bsa::ERR_ADDRESS);
    EXPECT_NE(hw::last_refusal(hw::BLOCK_BSA).find("IFIFO piece 0"), std::string::npos);
  }
  {
    BsaJob job;
    // The record written at OFIFO0 would cross the end of its pool block.
    job.req.w[BSA_W_OFIFO0_START] = job.ofifo0.phys + kit::mempool::BLOCK_ALIGN - 8;
    // The range is 8 + 1024 = 1032 bytes long, but only its first 8 bytes lie before the block
    // boundary. The refusal is therefore about the boundary, not about a range that is too small.
    job.req.w[BSA_W_OFIFO0_END] = job.ofifo0.phys + kit::mempool::BLOCK_ALIGN + 1024;
    EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    EXPECT_EQ(job.req.w[26], hw::bsa::STATUS_ERROR | hw::bsa::ERR_ADDRESS);
  }
  {
    BsaJob job;
    job.req.w[BSA_W_CODE_ADDR] = outside;
    debug.clear();
    // A bad code address shows up earlier than the two above, while the code is loaded, so here
    // the call itself fails.
    EXPECT_FALSE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    EXPECT_TRUE(debug.contains("error: IRAM load failed"));
  }
}

// ---------------------------------------------------------------- MPE

TEST_F(DriversRequests, MpeCopiesWordsInOrderAndPulsesResetOnANewContext) {
  HANDLE mpe = open(L"MPE1:");
  Picture pic(2, 2);
  Block pmm(256);
  // The jobs run in this order on one open driver, and each result depends on the context before
  // it. Context 5 is new and gets the reset pulse, 5 again gets no pulse, and 6 is new once more.
  // The flush follows flags, which is 1 in the second step alone.
  struct Step {
    uint32_t context, flags;
    std::vector<std::string> control;  // block-control writes before the job
    bool flush;
  } steps[] = {
      {5, 0, {"4=3", "4=2"}, false},
      {5, 1, {"4=2"}, true},
      {6, 0, {"4=3", "4=2"}, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("context " + std::to_string(s.context));
    mpeRequest_t req = mpe_request(pic, pmm.phys, s.context, s.flags);
    hw::trace_clear();
    ASSERT_TRUE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req));
    EXPECT_EQ(write_list(hw::BLOCK_CTRL), s.control);
    std::vector<std::string> expected;
    // Words 2 to 16 go to consecutive registers, so word 2 lands at offset 4 and word 16 at 60.
    // Word 17 then goes to 72, leaving out 64 and 68, and the write to offset 0 comes last.
    for (int n = 2; n <= 16; n++) expected.push_back(hexs(4 * (n - 1), req.w[n]));
    expected.push_back(hexs(72, req.w[17]));
    expected.push_back(hexs(76, 1));
    expected.push_back(hexs(0, 1));
    EXPECT_EQ(write_list(hw::BLOCK_MPE), expected);
    int flushes = 0;
    for (const hw::access_t& a : hw::trace())
      if (a.kind == hw::ACCESS_CACHE_FLUSH) {
        flushes++;
        EXPECT_EQ(a.offset, 0x4000u);
        EXPECT_EQ(a.value, 4u);
      }
    EXPECT_EQ(flushes, s.flush ? 1 : 0);
  }
}

TEST_F(DriversRequests, MpeWritesAPatternThatFollowsTheJobsInput) {
  HANDLE bsa = open(L"BSA1:");
  HANDLE mpe = open(L"MPE1:");
  // One BSA job per picture, then its MPE job on the same PMM buffer.
  auto decode = [&](uint8_t fill) {
    // The job and the picture live only for this call, so every decode works on new buffers and
    // returns a copy of the planes.
    BsaJob job(4, fill);  // 2 x 2 macroblocks
    Picture pic(2, 2);
    EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
    // The MPE job reads the PMM buffer the BSA job has just filled, so the order of the two
    // submits matters.
    mpeRequest_t req = mpe_request(pic, job.pmm.phys, 0);
    EXPECT_TRUE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req));
    // Copied out before the picture is destroyed: w * h luma bytes, then half as many for the
    // chroma of both colours together.
    std::vector<uint8_t> planes(pic.luma.host, pic.luma.host + pic.w * pic.h);
    planes.insert(planes.end(), pic.chroma.host, pic.chroma.host + pic.w * pic.h / 2);
    return planes;
  };
  // The initializers run from left to right, so the second 0x11 picture is decoded after a
  // different one. A result left over from the job before would therefore show as a difference.
  std::vector<uint8_t> a = decode(0x11), b = decode(0x22), again = decode(0x11);
  EXPECT_EQ(a, again) << "same input, same picture";
  EXPECT_NE(a, b) << "other input, other picture";
  EXPECT_NE(std::count(a.begin(), a.end(), 0), long(a.size())) << "nothing written";
  // A host whose pictures nothing reads: the job completes, the picture stays as it was.
  uint32_t done = hw::completions(hw::BLOCK_MPE);
  hw::mpe_pattern(false);
  std::vector<uint8_t> unread = decode(0x11);
  // The switch belongs to the model, not to this test's objects, and must be turned on again
  // before the last decode. The lambda uses EXPECT and not ASSERT, so a failed submit does not
  // skip this line.
  hw::mpe_pattern(true);
  EXPECT_EQ(hw::completions(hw::BLOCK_MPE), done + 1);
  EXPECT_EQ(std::count(unread.begin(), unread.end(), 0), long(unread.size())) << "written without a reader";
  EXPECT_EQ(decode(0x11), a) << "the pattern is back";
}

TEST_F(DriversRequests, MpeTimeOutIsAFailedCall) {
  HANDLE mpe = open(L"MPE1:");
  Picture pic(1, 1);
  Block pmm(256);
  mpeRequest_t req = mpe_request(pic, pmm.phys, 0);
  hw::inject(hw::BLOCK_MPE, hw::FAULT_NO_COMPLETION, 0, 1);
  hw::trace_clear();
  EXPECT_FALSE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  // The last control write is the first half of the reset pulse with no release after it, so the
  // block stays in reset. The next submit, with the same request, has to bring it back.
  EXPECT_EQ(write_list(hw::BLOCK_CTRL).back(), "4=3");
  EXPECT_TRUE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req));  // and runs again
}

TEST_F(DriversRequests, MpeRefusesBadRequestsAndPicturesOutsideThePool) {
  HANDLE mpe = open(L"MPE1:");
  Picture pic(1, 1);
  Block pmm(256);
  struct Case {
    uint32_t magic;
    DWORD code, bytes;
    const char* message;
  } cases[] = {
      {0x12345678, IOCTL_MPE_SUBMIT, 80, "BAD MPE_IOControl 12345678"},
      {MPE_REQUEST_MAGIC, IOCTL_BSA_SUBMIT, 80, "BAD MPE IOCODE 0023200C"},
      {MPE_REQUEST_MAGIC, IOCTL_MPE_SUBMIT, 76, nullptr},
  };
  for (const Case& c : cases) {
    mpeRequest_t req = mpe_request(pic, pmm.phys, 0);
    req.w[0] = c.magic;
    hw::trace_clear();
    debug.clear();
    EXPECT_FALSE(submit(mpe, c.code, &req, c.bytes));
    if (c.message) EXPECT_TRUE(debug.contains(c.message)) << c.message;
    else EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(block_written(hw::BLOCK_MPE));
  }
  // A PMM buffer outside the pool: the block never completes it.
  mpeRequest_t req = mpe_request(pic, 0x1000, 0);
  // A running count, so the test compares it with its value just before the call.
  uint32_t refused = hw::refusals(hw::BLOCK_MPE);
  EXPECT_FALSE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req));
  EXPECT_EQ(hw::refusals(hw::BLOCK_MPE), refused + 1);
}

// ---------------------------------------------------------------- ITE

// A flat 4:2:0 planar picture of w x h.
struct FlatYuv {
  // Each chroma plane has half the width and half the height of the luma: 32 x 32 gives 1024 luma
  // bytes and 256 for each chroma plane. Both w and h should be even.
  FlatYuv(uint32_t w, uint32_t h, uint8_t y, uint8_t cb, uint8_t cr)
      : luma(w * h, kit::mempool::KIND_YUV),
        cbp(w * h / 4, kit::mempool::KIND_YUV),
        crp(w * h / 4, kit::mempool::KIND_YUV) {
    memset(luma.host, y, w * h);
    memset(cbp.host, cb, w * h / 4);
    memset(crp.host, cr, w * h / 4);
  }
  Block luma, cbp, crp;
};

TEST_F(DriversRequests, IteCopiesTheRequestInRegisterOrderAndClearsWord230) {
  HANDLE ite = open(L"ITE1:");
  FlatYuv src(32, 32, 128, 128, 128);
  Block out(32 * 32 * 4);
  iteRequest_t req = ite_request(kCscSet0, 0x00033A03, 0, 32, 32, src.luma.phys, 32, src.cbp.phys, 16, src.crp.phys, 16,
                                 ITE_OUT_RGB888, 32, 32, out.phys);
  // Each word encodes its own place, for example 0x2005 for table 2, word 5, so swapped tables or
  // indices change the expected list.
  for (int t = 0; t < 6; t++)
    for (int n = 0; n < 32; n++) req.filter[t][n] = 0x1000 * t + n;  // tell the words apart
  // Not zero beforehand, so that the clearing by the driver can be seen.
  req.tickStart = 0xABCD;
  hw::trace_clear();
  ASSERT_TRUE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req));
  EXPECT_EQ(req.tickStart, 0u);

  const uint32_t* w = iteRequestWords(&req);
  std::vector<std::string> expected;
  // The tables are written interleaved: word n of all six before word n + 1 of any. For t = 2 and
  // n = 1 the offset is 256 + 256 + 4 = 516, and the value comes from word 5 + 64 + 1 = 70.
  for (int n = 0; n < 32; n++)
    for (int t = 0; t < 6; t++) expected.push_back(hexs(256 + 128 * t + 4 * n, w[5 + 32 * t + n]));
  // The tables end at word 196. These 13 words follow them directly and fill offsets 1024 to 1072.
  for (int n = 197; n <= 209; n++) expected.push_back(hexs(1024 + 4 * (n - 197), w[n]));
  // Pairs of register offset and request word. The offsets do not rise steadily: 1296 comes before
  // 1292, and 1544 before 1536.
  const int order[][2] = {{0, 2},      {4, 3},      {8, 4},      {1280, 210}, {1284, 211},
                          {1288, 212}, {1296, 214}, {1304, 216}, {1292, 213}, {1300, 215},
                          {1308, 217}, {1544, 220}, {1548, 221}, {1540, 219}, {1536, 218}};
  for (const auto& o : order) expected.push_back(hexs(o[0], w[o[1]]));
  expected.push_back(hexs(1808, 0xFFFFFFFF));
  expected.push_back(hexs(1804, 1));
  expected.push_back(hexs(1796, 1));
  expected.push_back(hexs(1808, 0xFFFFFFFF));  // the interrupt thread's acknowledgement
  EXPECT_EQ(write_list(hw::BLOCK_ITE), expected);
}

TEST_F(DriversRequests, IteRefusesABadMagicOrCodeWithoutTouchingTheBlock) {
  HANDLE ite = open(L"ITE1:");
  iteRequest_t req{};
  req.magic = 0x12345678;
  // A marker: an accepted request has this field cleared, so a 7 at the end shows that no refused
  // call got that far.
  req.tickStart = 7;
  hw::trace_clear();
  EXPECT_FALSE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req));
  EXPECT_TRUE(debug.contains("qvxbe: bad magic 12345678"));
  req.magic = ITE_REQUEST_MAGIC;
  debug.clear();
  EXPECT_FALSE(submit(ite, IOCTL_MPE_SUBMIT, &req, sizeof req));
  EXPECT_TRUE(debug.lines().empty());
  EXPECT_FALSE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req - 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Covers all three refused calls, as the trace was cleared once before the first. It must be
  // empty, so even a register read would fail the test.
  EXPECT_TRUE(hw::trace().empty());
  EXPECT_EQ(req.tickStart, 7u);
}

TEST_F(DriversRequests, IteConvertsAFlatPictureToTheRgbOfItsConversionSet) {
  HANDLE ite = open(L"ITE1:");
  // Studio-swing values of black, white, grey and the primaries, and the
  // RGB they stand for.
  struct Case {
    uint8_t y, cb, cr;
    int r, g, b;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {81, 90, 240, 255, 0, 0}, {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.cb) + "," + std::to_string(c.cr));
    FlatYuv src(64, 32, c.y, c.cb, c.cr);
    Block out(48 * 24 * 4);
    // Scaled on the way (64 x 32 to 48 x 24) through the filter path.
    iteRequest_t req = ite_request(kCscSet0, 0x00033A03, 0, 64, 32, src.luma.phys, 64, src.cbp.phys, 32, src.crp.phys,
                                   32, ITE_OUT_RGB888, 48, 24, out.phys);
    ASSERT_TRUE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req));
    for (uint32_t i = 0; i < 48 * 24; i++) {
      // Four bytes per pixel in the order blue, green, red, zero. The colours may be off by 2 for
      // rounding, the fourth byte not at all. ASSERT stops at the first bad pixel instead of
      // reporting up to 1152 of them.
      const uint8_t* px = out.host + 4 * i;
      ASSERT_NEAR(px[2], c.r, 2) << "pixel " << i;
      ASSERT_NEAR(px[1], c.g, 2) << "pixel " << i;
      ASSERT_NEAR(px[0], c.b, 2) << "pixel " << i;
      ASSERT_EQ(px[3], 0) << "pixel " << i;
    }
  }
}

TEST_F(DriversRequests, IteHungOrRefusedConversionFailsInBoundedTime) {
  HANDLE ite = open(L"ITE1:");
  FlatYuv src(32, 32, 16, 128, 128);
  Block out(32 * 32 * 2);
  // A marker that black output (zero in RGB565) overwrites, so the checks below can tell whether a
  // conversion wrote here.
  memset(out.host, 0xEE, 32 * 32 * 2);
  iteRequest_t req = ite_request(kCscSet0, 0x00033A03, 0, 32, 32, src.luma.phys, 32, src.cbp.phys, 16, src.crp.phys, 16,
                                 ITE_OUT_RGB565, 32, 32, out.phys);
  hw::inject(hw::BLOCK_ITE, hw::FAULT_NO_COMPLETION, 0, 1);
  EXPECT_FALSE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));

  iteRequest_t outside = req;
  // The picture needs 32 * 32 * 2 = 2048 bytes, but only 1024 are left before the boundary.
  outside.outAddr = out.phys + kit::mempool::BLOCK_ALIGN - 1024;  // the output runs past its block
  uint32_t refused = hw::refusals(hw::BLOCK_ITE);
  EXPECT_FALSE(submit(ite, IOCTL_ITE_SUBMIT, &outside, sizeof outside));
  EXPECT_EQ(hw::refusals(hw::BLOCK_ITE), refused + 1);
  EXPECT_EQ(out.host[0], 0xEE) << "nothing written";

  EXPECT_TRUE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req));  // the block works on
  EXPECT_EQ(out.host[0], 0);
}

// The engine completed the job but its interrupt comes after the drivers'
// time-out (a processor too busy to run the interrupt thread): the call
// waits for it and succeeds; the time-out is only for a block still at work.
TEST_F(DriversRequests, ALateInterruptOfACompletedJobIsNoTimeOut) {
  const uint32_t lateMs = 700;  // past every driver's time-out
  HANDLE bsa = open(L"BSA1:");
  BsaJob job;
  hw::inject(hw::BLOCK_BSA, hw::FAULT_LATE_IRQ, lateMs, 1);
  EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req)) << GetLastError();
  EXPECT_EQ(job.req.w[26], 0x80u);

  HANDLE mpe = open(L"MPE1:");
  Picture pic(1, 1);
  Block pmm(256);
  mpeRequest_t req = mpe_request(pic, pmm.phys, 0);
  hw::inject(hw::BLOCK_MPE, hw::FAULT_LATE_IRQ, lateMs, 1);
  EXPECT_TRUE(submit(mpe, IOCTL_MPE_SUBMIT, &req, sizeof req)) << GetLastError();

  HANDLE ite = open(L"ITE1:");
  FlatYuv src(32, 32, 16, 128, 128);
  Block out(32 * 32 * 2);
  // Filled with a marker so that the 0 expected below proves that the conversion really wrote its
  // black pixels.
  memset(out.host, 0xEE, 32 * 32 * 2);
  iteRequest_t conv = ite_request(kCscSet0, 0x00033A03, 0, 32, 32, src.luma.phys, 32, src.cbp.phys, 16, src.crp.phys,
                                  16, ITE_OUT_RGB565, 32, 32, out.phys);
  hw::inject(hw::BLOCK_ITE, hw::FAULT_LATE_IRQ, 1500, 1);  // its time-out is 1 s
  EXPECT_TRUE(submit(ite, IOCTL_ITE_SUBMIT, &conv, sizeof conv)) << GetLastError();
  EXPECT_EQ(out.host[0], 0);  // converted
}

// ---------------------------------------------------------------- Lifecycle

TEST_F(DriversRequests, ASecondOpenOnlyCounts) {
  HANDLE first = open(L"BSA1:");
  EXPECT_TRUE(hw::powered(hw::BLOCK_BSA));
  // Cleared after the first open, which does touch the block, so that whatever appears from here
  // on comes from the second open or the first close.
  hw::trace_clear();
  HANDLE second = open(L"BSA1:");
  EXPECT_TRUE(hw::trace().empty()) << "second open touched the block";
  close(first);
  EXPECT_TRUE(hw::trace().empty()) << "first close touched the block";
  BsaJob job;
  // The block must still work for the remaining handle; power goes off and reset is held only at
  // the last close.
  EXPECT_TRUE(submit(second, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  close(second);
  EXPECT_FALSE(hw::powered(hw::BLOCK_BSA));
  EXPECT_TRUE(hw::in_reset(hw::BLOCK_BSA));
}

TEST_F(DriversRequests, OpenRequestCloseCyclesEachEndTheirInterruptThread) {
  for (int i = 0; i < 20; i++) {
    HANDLE bsa = open(L"BSA1:");
    HANDLE ite = open(L"ITE1:");
    BsaJob job;
    ASSERT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req)) << "round " << i;
    ASSERT_EQ(job.req.w[26], 0x80u);
    FlatYuv src(16, 16, 16, 128, 128);
    Block out(16 * 16 * 2);
    iteRequest_t req = ite_request(kCscSet0, 0x00033A03, 0, 16, 16, src.luma.phys, 16, src.cbp.phys, 8, src.crp.phys, 8,
                                   ITE_OUT_RGB555, 16, 16, out.phys);
    ASSERT_TRUE(submit(ite, IOCTL_ITE_SUBMIT, &req, sizeof req)) << "round " << i;
    // Closed within the round, not left to TearDown. With a handle still open, the next open would
    // only be counted and no full open and close would take place.
    close(bsa);
    close(ite);
  }
}

TEST_F(DriversRequests, PowerDownStopsAnOpenBlockAndPowerUpRestoresIt) {
  // Loads the driver without opening it, so the power-up that follows finds it closed and must
  // leave the registers alone.
  ASSERT_TRUE(kit::devmgr::load("BSA1:"));
  hw::trace_clear();
  ASSERT_TRUE(kit::devmgr::power_up("BSA1:"));
  EXPECT_TRUE(hw::trace().empty()) << "power-up of a closed driver";

  HANDLE bsa = open(L"BSA1:");
  ASSERT_TRUE(kit::devmgr::power_down("BSA1:"));
  EXPECT_FALSE(hw::powered(hw::BLOCK_BSA));
  BsaJob job;
  EXPECT_FALSE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req)) << "an unpowered block completed";
  ASSERT_TRUE(kit::devmgr::power_up("BSA1:"));
  EXPECT_TRUE(hw::powered(hw::BLOCK_BSA));
  // The same handle and the same request as the failed call: after power-up the driver must have
  // set the block up again without being reopened.
  EXPECT_TRUE(submit(bsa, IOCTL_BSA_SUBMIT, &job.req, sizeof job.req));
  EXPECT_EQ(job.req.w[26], 0x80u);
}

}  // namespace
