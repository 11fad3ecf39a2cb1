// The engine layer on its own: size limits, configuration clamps, IFIFO
// space, request preparation, transactions, references and the idle wait.
// BSA and MPE are the stub drivers, so each case controls what the engine
// reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/vsample.h"
#include "platform/mempool/mempool.h"
#include "qvxtest.h"
#include "stub_drivers.h"
#include "testhost.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

namespace {

// The table shows a bound on macroblock count for type 2, not only on width. 1296x720 is 81 x 45 =
// 3645 macroblocks, more than the 80 x 45 = 3600 of 1280x720, and is refused, while 1296x704 is 81
// x 44 = 3564 and passes although it is wider. Types 8 and 9 refuse that same width. An unset size
// of 0x0 must pass.
TEST(EngineLimits, DecoderValid) {
  struct Case {
    int type, w, h, valid;
  } cases[] = {
      {2, 1280, 720, 1}, {2, 1296, 720, 0}, {2, 1296, 704, 1}, {9, 1296, 704, 0}, {8, 1296, 704, 0},
      {9, 1280, 720, 1}, {2, 16, 720, 0},   {2, 0, 0, 1},      {1, 99999, 5, 1},  {14, 8192, 8192, 1},
      {14, 8208, 16, 0}, {13, 640, 480, 1}, {2, 32, 32, 1},    {2, 8112, 32, 0},  {2, 8096, 32, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvxhal_decoder_valid(c.type, c.w, c.h), c.valid) << c.type << " " << c.w << "x" << c.h;
}

// A refusal has to say why, so each call is paired with the text it must log. The unknown type is
// reported apart from the two size messages, which name the size asked for and the limit it broke.
TEST(EngineLimits, UnsupportedCodecAndSizeAreReported) {
  kit_test::DebugCapture debug;
  logLevel[LOG_QVX] = LOG_NOTIFY;
  EXPECT_EQ(qvxhal_decoder_valid(15, 320, 240), 0);
  EXPECT_TRUE(debug.contains("WARNEQ in qvxhal_decoder_valid()"));
  EXPECT_TRUE(debug.contains("Unsupported QVX codec: 15"));
  EXPECT_EQ(qvxhal_decoder_valid(2, 1296, 720), 0);
  EXPECT_TRUE(debug.contains("Unsupported resolution: 1296 x 720, max is 1280 x 720"));
  EXPECT_EQ(qvxhal_decoder_valid(14, 16, 16), 0);
  EXPECT_TRUE(debug.contains("Unsupported resolution: 16 x 16, min is 32 x 32"));
  // The width is within range here, so the height alone must trigger the minimum check.
  EXPECT_EQ(qvxhal_decoder_valid(2, 720, 1), 0);
  EXPECT_TRUE(debug.contains("Unsupported resolution: 720 x 1, min is 32 x 32"));
}

// Lengths are listed in words but stored in bytes: 1842 code words of fwmpeg1 must give a
// codeBytes of 7368.
TEST(EngineFirmware, PlaceholdersCarryTheirNameAndLengths) {
  struct Case {
    const firmware_image_t* image;
    const char* name;
    const char* dir;
    uint32_t codeWords, dataWords;
  } cases[] = {
      {&fwmpeg1, "fwmpeg1", "mpeg1/fwmpeg1", 1842, 1538},
      {&fwmpeg2, "fwmpeg2", "mpeg2/fwmpeg2", 2596, 1962},
      {&fwmpeg4, "fwmpeg4", "mpeg4/fwmpeg4", 2950, 1748},
      {&fwh263, "fwh263", "h263/fwh263", 1994, 730},
      {&fwmsmpeg4v1, "fwmsmpeg4v1", "msmpeg4v1/fwmsmpeg4v1", 1964, 2262},
      {&fwmsmpeg4v2, "fwmsmpeg4v2", "msmpeg4v2/fwmsmpeg4v2", 2174, 2236},
      {&fwmsmpeg4v3, "fwmsmpeg4v3", "msmpeg4v3/fwmsmpeg4v3", 2630, 2730},
      {&fwwmv7, "fwwmv7", "wmv7/fwwmv7", 2684, 2792},
      {&fwcabac, "fwcabac", "cabac/fwcabac", 2654, 2442},
      {&fwcavlc, "fwcavlc", "cavlc/fwcavlc", 2598, 2276},
      {&vc1__PROGRESSIVE, "vc1__PROGRESSIVE", "vc1__PROGRESSIVE/fwvc1", 2842, 2560},
      {&vc1__INTERLACE_FRAME, "vc1__INTERLACE_FRAME", "vc1__INTERLACE_FRAME/fwvc1", 2714, 2484},
      {&vc1__INTERLACE_FIELD, "vc1__INTERLACE_FIELD", "vc1__INTERLACE_FIELD/fwvc1", 2534, 2362},
      {&vc1__SKIP, "vc1__SKIP", "vc1__SKIP/fwvc1", 466, 2194},
  };
  for (const Case& c : cases) {
    const firmware_image_t& f = *c.image;
    char tag[FW_TAG_NAME_MAX + 1];
    // This has to be an ASSERT because the tag buffer is uninitialised and the next line compares
    // it as a string.
    ASSERT_TRUE(fw_model_tag(f.code, f.codeBytes, tag)) << c.name;
    EXPECT_STREQ(tag, c.name);
    EXPECT_EQ(f.path, std::string("build/firmware/firmware_only/bsamodel/fw/") + c.dir + ".elf");
    EXPECT_EQ(f.codeBytes, 4 * c.codeWords) << c.name;
    EXPECT_EQ(f.dataBytes, 4 * c.dataWords) << c.name;
    // The name tag takes the first FW_TAG_WORDS words of the code, so the check for zeros starts
    // after it. The data has no tag and is checked from word 0. ASSERT stops at the first wrong
    // word instead of printing thousands of failures.
    for (uint32_t i = FW_TAG_WORDS; i < c.codeWords; i++) ASSERT_EQ(f.code[i], 0u) << c.name << " " << i;
    for (uint32_t i = 0; i < c.dataWords; i++) ASSERT_EQ(f.data[i], 0u) << c.name << " " << i;
  }
  char tag[FW_TAG_NAME_MAX + 1];
  // An image without a tag must return false and still leave an empty string, so a caller that
  // prints the name does not read an uninitialised buffer.
  static const uint32_t untagged[FW_TAG_WORDS] = {1, 2};
  EXPECT_FALSE(fw_model_tag(untagged, sizeof untagged, tag));
  EXPECT_STREQ(tag, "");
}

// An open engine layer over the stub drivers, with a picture pool of 64x48
// (4 x 3 macroblocks) made the way a codec makes it.
class EngineLayer : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    stub_drivers::install();
    kit::mempool::reset();
    kit::mempool::set_size(kit::mempool::KIND_ENGINE, 8u << 20);
    kit::mempool::set_size(kit::mempool::KIND_YUV, 8u << 20);
    // The engine state, the configuration and the last layout are globals that outlive a test, so
    // they are cleared before the defaults below are set. A case that needs other settings changes
    // vcodecConfig after this and before open().
    memset(&qvxhal, 0, sizeof qvxhal);
    memset(&vcodecConfig, 0, sizeof vcodecConfig);
    memset(&vcLastLayout, 0, sizeof vcLastLayout);
    vcodecConfig.qvxBufferPercentage = 36;
    vcodecConfig.qvxPipeline = 1;
    vcodecConfig.bsaBuffers = 25;
    // Picture buffers are allocated through the engine layer, which is how the records of a new
    // pool get their contexts. The hook must be in place before makePool() runs.
    vsampleHooks.allocBuffer = qvxhal_alloc_picture;
    vsamplePoolsInit();
  }
  void TearDown() override {
    // The order matters: the test's references go first because the close waits for every picture,
    // then the engine closes while the sample pools still exist, and the stub drivers go last
    // because the close may still use them.
    for (VideoSample_t* p : pics) vsampleRelease(p);
    if (opened) qvxhal_close();
    vsampleDestroyVideoSamples(vcodecDetachVideoSample);
    vsamplePoolsDestroy();
    stub_drivers::uninstall();
    HostTest::TearDown();
  }
  void open(int count = 2) {
    // The engine opens before the pool is made, since making the pool attaches engine contexts to
    // its pictures.
    qvxhal_open(VCODEC_MPEG1);
    opened = true;
    makePool(64, count);
  }
  // The height is fixed at 48, or 3 macroblock rows, so the width alone sets the count: 64 gives 4
  // x 3 = 12 macroblocks and 80 gives 5 x 3 = 15.
  void makePool(uint32_t width, int count) {
    vsampleLayout_t layout = {};
    layout.colorSpace = CS_YUV420;
    layout.width = width;
    layout.height = 48;
    layout.alloc_width_scale_factor = layout.alloc_height_scale_factor = 16;
    vcodecAllocVideoSamples(0, &layout, count);
  }
  VideoSample_t* take() {
    // The reference is kept in pics and released by TearDown, so a test must not release it
    // without also clearing the list.
    pics.push_back(vsampleGet(0));
    return pics.back();
  }
  // Fills the current transaction of a context as the test codec does.
  void fill(au2bsa_t* t, uint32_t mbs) {
    t->code = qvxhal.qvxCodeBuffer[0];
    t->codeLength = (int32_t)qvxtest::fwqvxtest.codeBytes;
    t->dataLength = (int32_t)qvxtest::fwqvxtest.dataBytes;
    memset(t->data.va, 0, (size_t)t->dataLength);
    // Word 1 of the data is the macroblock count that the stub BSA reports back: writing 11 here
    // makes the engine read an actual count of 11. The slice bytes after it give the transaction
    // one IFIFO entry, since one with no entries is prepared as a skip.
    memcpy(t->data.va + 4, &mbs, 4);
    static const uint8_t bits[32] = {1, 2, 3};
    qvxhal_ififo_copy(t, bits, sizeof bits);
  }
  std::vector<VideoSample_t*> pics;
  bool opened = false;
};

TEST_F(EngineLayer, OpenClampsTheConfiguration) {
  struct Case {
    // The third row is in range and must come through unchanged. The other two hit both ends: 25
    // becomes 20 and 2 becomes 3, then (uint32_t)-1 is taken as below zero and becomes 0, and 60
    // becomes 50.
    uint32_t extra, buffers, wantExtra, wantBuffers;
  } cases[] = {{25, 2, 20, 3}, {(uint32_t)-1, 60, 0, 50}, {5, 25, 5, 25}};
  for (const Case& c : cases) {
    vcodecConfig.qvxExtra = c.extra;
    vcodecConfig.bsaBuffers = c.buffers;
    // The engine is opened directly and not through open(), so opened stays false and TearDown
    // does not close it a second time.
    qvxhal_open(VCODEC_MPEG1);
    EXPECT_EQ(vcodecConfig.qvxExtra, c.wantExtra);
    EXPECT_EQ(vcodecConfig.bsaBuffers, c.wantBuffers);
    qvxhal_close();
  }
}

TEST_F(EngineLayer, PoolAttachTakesContextsAndFillsTheTransactionPoolOnce) {
  open(2);  // 2 + qvxExtra 0 + 3 records
  EXPECT_EQ(qvxhal.contextCount, 5);
  EXPECT_EQ(qvxhal.au2bsaPool.count, 25);
  au2qvx_t* c = &qvxhal.contexts[0];
  EXPECT_EQ(c->mbCount, 12);
  // For 12 macroblocks this is 384 x 12 = 4608 bytes, the figure the IFIFO test relies on.
  EXPECT_EQ(c->ififoSize, 384 * 12);
  EXPECT_EQ(c->neighSize, 608 * 12);
  // The 36 is qvxBufferPercentage from SetUp. 12 * 36 * 1699 / 100 is 7339 in integer arithmetic,
  // rounded up to a multiple of 16 as 7344.
  EXPECT_EQ(c->ofifo0Size, ((12 * 36 * 1699) / 100 + 15) & ~15);
  // Each field job owns half of the picture's buffers, so the second job starts halfway: 16 * 12 /
  // 2 = 96 bytes after the first.
  EXPECT_EQ(c->job2.pmm.pa, c->job1.pmm.pa + 16 * 12 / 2);
  EXPECT_EQ(c->job2.ofifo1.pa, c->job1.ofifo1.pa + (uint32_t)c->ofifo1Half);
  EXPECT_NE(qvxhal.qvxScratch.pa, 0u);
  // A new pool of the same size after a teardown attaches from context 0
  // again and leaves each transaction in the pool once.
  makePool(80, 2);
  EXPECT_EQ(qvxhal.contextCount, 5);
  EXPECT_EQ(qvxhal.contexts[0].mbCount, 15);
  // The count must still be 25. Adding the transactions again with the new pool would make it 50
  // and hand the same transaction to two jobs.
  EXPECT_EQ(qvxhal.au2bsaPool.count, 25);
}

TEST_F(EngineLayer, IfifoSpaceIsCheckedBeforeTheCopy) {
  open();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  ASSERT_NE(c, nullptr);
  au2bsa_t* t = c->job->bsa;
  uint8_t* end = c->ififo.va + c->ififoSize;
  uint8_t sentinel = *end;  // first byte after the IFIFO (another buffer)
  std::vector<uint8_t> bits(4000, 0xAB);
  // The buffer holds 4608 bytes. The first copy takes 4000 and leaves 608, so the second must stop
  // at 608 of its 1000 bytes and return that. The sentinel taken above proves that nothing was
  // written past the end.
  EXPECT_EQ(qvxhal_ififo_copy(t, bits.data(), 4000), 4000);
  EXPECT_EQ(qvxhal_ififo_space(c), 384 * 12 - 4000);
  std::vector<uint8_t> more(1000, 0xCD);
  EXPECT_EQ(qvxhal_ififo_copy(t, more.data(), 1000), 384 * 12 - 4000);
  // The picture is refused by name and skipped, not asserted.
  EXPECT_EQ(kit_test::assert_count(UnsupportedMedia), 1);
  EXPECT_TRUE(
      debug.contains("a picture of 5000 bytes or more does not fit the video engine's input buffer of 4608 bytes"));
  EXPECT_NE(pic->flags & VS_MPE_SKIPPED, 0u);
  EXPECT_EQ(*end, sentinel);
  EXPECT_EQ(qvxhal_ififo_space(c), 0);
  EXPECT_EQ(t->entryCount, 2);
  // A piece recorded beyond the end is refused: nothing moves.
  qvxhal_ififo_record_entry(t, end, c->ififo.pa + (uint32_t)c->ififoSize, 16);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_EQ(t->entryCount, 2);
  EXPECT_EQ(c->ififoWrite.pa, c->ififo.pa + (uint32_t)c->ififoSize);
  // The refused picture is still submitted, marked as a skip, so that its job is finished before
  // TearDown closes the engine.
  qvxhal_mark_job(c->job, MPE_SKIP);
  qvxhal_submit_picture(c);
}

TEST_F(EngineLayer, PreparedRequestWordsAndDescriptorList) {
  open();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_BOTTOM_FIELD);
  au2bsa_t* t = c->job->bsa;
  struct Case {
    int entries;
    uint32_t status;
  } cases[] = {{0, BSA_STATUS_SKIP}, {100, 0}, {101, BSA_STATUS_SKIP}};
  for (const Case& k : cases) {
    kit_test::reset_asserts();
    t->entryCount = 0;
    // The write position is rewound for each row so that the first descriptor has the start of the
    // IFIFO as its address.
    c->ififoWrite = c->ififo;
    for (int i = 0; i < k.entries; i++) qvxhal_ififo_record_entry(t, c->ififoWrite.va, c->ififoWrite.pa, 4);
    qvxhal_bsa_prepare_transaction(t);
    const uint32_t* w = t->req.w;
    EXPECT_EQ(w[BSA_W_STATUS], k.status) << k.entries;
    // The count word keeps the number recorded, so it reads 101 in the last row although only 100
    // descriptors are in the list.
    EXPECT_EQ(w[BSA_W_DESC_COUNT], (uint32_t)k.entries);
    EXPECT_EQ(kit_test::assert_count(OutOfBounds), k.entries > 100 ? 1 : 0);
    if (k.entries) {
      ififoDesc_t d[100];
      memcpy(d, t->desc.va, sizeof d);
      EXPECT_EQ(d[0].addr, c->ififo.pa);
      EXPECT_EQ(d[0].length, k.entries == 1 ? 4 | IFIFO_DESC_LAST : 4u);
      EXPECT_EQ(d[99].length, 4 | IFIFO_DESC_LAST);  // the hundredth is the last written
      EXPECT_EQ(d[98].length, 4u);
    }
  }
  // The request still holds the last row, with 101 entries. The words checked from here on do not
  // depend on the entry count.
  const uint32_t* w = t->req.w;
  EXPECT_EQ(w[BSA_W_MAGIC], BSA_REQUEST_MAGIC);
  EXPECT_EQ(w[BSA_W_MODE], 0x04000000u);
  EXPECT_EQ(w[BSA_W_3], 0x8000u);
  EXPECT_EQ(w[BSA_W_4], 130u);
  EXPECT_EQ(w[BSA_W_MAILBOX1_IN], 0xDEADBEEFu);
  EXPECT_EQ(w[BSA_W_LOADER], 16u);
  EXPECT_EQ(w[BSA_W_24], 12u);
  EXPECT_EQ(w[BSA_W_DATA_ADDR], t->data.pa);
  EXPECT_EQ(w[BSA_W_DESC_ADDR], t->desc.pa);
  // A bottom field: second neighbour half and the second job's halves.
  EXPECT_EQ(w[BSA_W_NEIGH_ADDR], c->neighHalf.pa);
  EXPECT_EQ(w[BSA_W_NEIGH_SIZE], (uint32_t)c->neighHalfSize);
  EXPECT_EQ(w[BSA_W_OFIFO0_START], c->job2.ofifo0.pa);
  EXPECT_EQ(w[BSA_W_OFIFO0_END], c->job2.ofifo0.pa + (uint32_t)c->ofifo0Half);
  EXPECT_EQ(w[BSA_W_PMM_ADDR], c->job2.pmm.pa);
  EXPECT_EQ(c->job, &c->job2);
  // A field covers half of the 12 macroblocks of the frame.
  EXPECT_EQ(c->job1.mbExpected, 6);
  // The entries recorded above describe no real slice data, so they are dropped and the job is
  // submitted as a skip. That completes the first field and lets the same picture be initialised
  // again for its other field.
  qvxhal_mark_job(c->job, MPE_SKIP);
  t->entryCount = 0;
  qvxhal_submit_picture(c);
  au2qvx_t* again = qvxhal_init_picture(pic, QVX_TOP_FIELD);
  EXPECT_NE(again->ififoWrite.pa, again->ififo.pa);  // the second field does not restart the IFIFO
  qvxhal_mark_job(again->job, MPE_SKIP);
  qvxhal_submit_picture(again);
}

TEST_F(EngineLayer, WaitIdleWaitsForTheJobInTheBlock) {
  open();
  // The delay keeps the job in the MPE while the wait runs. Without it the job could finish first,
  // and a wait that returned at once would pass too.
  stub_drivers::set_mpe_delay(300);
  uint32_t before = stub_drivers::mpe_requests();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  fill(c->job->bsa, 12);
  qvxhal_submit_picture(c);
  qvxhal_wait_idle();
  EXPECT_EQ(stub_drivers::mpe_requests(), before + 1);
  EXPECT_EQ(c->done, 1);
  EXPECT_EQ(qvxhal.inFlight, 0);
}

TEST_F(EngineLayer, ReferencesAreListedOnceAndPassTheirState) {
  open(3);
  VideoSample_t* ref = take();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  qvxhal_add_reference(c, ref);
  qvxhal_add_reference(c, ref);
  // A repeated reference and a null one are both accepted and neither takes a slot in the job's
  // list.
  qvxhal_add_reference(c, nullptr);
  EXPECT_EQ(c->job->refCount, 1);
  EXPECT_FALSE(pic->flags & VS_BAD_REF);
  ref->flags |= VS_DROPPED;
  // The reference is already listed, so no entry is added, but its state is looked at again: the
  // drop since the first call must now mark the picture as having a bad reference.
  qvxhal_add_reference(c, ref);
  EXPECT_EQ(c->job->refCount, 1);
  EXPECT_TRUE(pic->flags & VS_BAD_REF);
  // The transaction of a picture with a bad reference is not sent.
  fill(c->job->bsa, 12);
  uint32_t sent = stub_drivers::bsa_requests();
  qvxhal_submit_picture(c);
  // Submission is pipelined here, so the counters and flags are settled only once the engine is
  // idle.
  qvxhal_wait_idle();
  EXPECT_EQ(stub_drivers::bsa_requests(), sent);
  EXPECT_EQ(qvxhal.bsaSliceErrors, 1);
  EXPECT_EQ(qvxhal.bsaBadReference, 1);
  EXPECT_TRUE(pic->flags & VS_MPE_SKIPPED);
}

// The outputs of one field's transactions must follow one another in the OFIFOs, so each starts
// where the one before stopped. Their macroblock counts are summed over the field: 2 + 2 + 2 meets
// the 6 expected.
TEST_F(EngineLayer, ThreeTransactionsOfOneFieldCarryTheirOutputPositions) {
  vcodecConfig.qvxPipeline = 0;
  open();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_TOP_FIELD);  // expects 6 macroblocks
  au2mpe_t* job = c->job;
  au2bsa_t* done[2];
  for (int i = 0; i < 2; i++) {
    au2bsa_t* t = job->bsa;
    fill(t, 2);
    // The first two transactions are sent by hand and so must be counted by hand.
    // qvxhal_submit_picture() adds the last, which gives the 3 checked below.
    job->bsaCount++;
    qvxhal_bsa_prepare_transaction(t);
    bsa_hw_submit(t);
    qvxhal_put_bsa_transaction(t);
    // The request is read after its transaction went back to the pool. That works because
    // unpipelined transactions are taken in turn, and three out of 25 do not come round to this
    // one again.
    done[i] = t;
    job->bsa = qvxhal_get_bsa_transaction(job);
  }
  EXPECT_EQ(done[1]->req.w[BSA_W_OFIFO0_START], done[0]->req.w[BSA_W_OFIFO0_POS]);
  EXPECT_EQ(done[1]->req.w[BSA_W_OFIFO1_START], done[0]->req.w[BSA_W_OFIFO1_POS]);
  EXPECT_EQ(done[0]->req.w[BSA_W_STATUS], BSA_STATUS_OK);  // no sum check before the last
  au2bsa_t* last = job->bsa;
  fill(last, 2);
  qvxhal_submit_picture(c);
  EXPECT_EQ(last->req.w[BSA_W_OFIFO0_START], done[1]->req.w[BSA_W_OFIFO0_POS]);
  EXPECT_EQ(job->bsaCount, 3);
  EXPECT_EQ(qvxhal.bsaSliceErrors, 0);
  EXPECT_FALSE(debug.contains("mbsInField wrong"));
  EXPECT_EQ(job->complete, 1);
}

// One macroblock too few, 11 of 12, must count as a slice error and keep the job from the MPE.
// Without the pipeline the outcome is known when the submit returns, so no idle wait is needed.
TEST_F(EngineLayer, WrongMacroblockSumSkipsTheJob) {
  vcodecConfig.qvxPipeline = 0;
  logLevel[LOG_QVX] = LOG_INFO;
  open();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  fill(c->job->bsa, 11);
  uint32_t mpe = stub_drivers::mpe_requests();
  qvxhal_submit_picture(c);
  logLevel[LOG_QVX] = LOG_NOTIFY;
  EXPECT_TRUE(debug.contains("BSA mbsInField wrong: expected 12, actual 11"));
  EXPECT_TRUE(debug.contains("BSA failed on transaction 0: 00000090"));
  EXPECT_EQ(stub_drivers::mpe_requests(), mpe);  // the MPE job was not sent
  EXPECT_TRUE(pic->flags & VS_MPE_SKIPPED);
  EXPECT_EQ(qvxhal.bsaSliceErrors, 1);
}

TEST_F(EngineLayer, UnpipelinedTransactionsAreTakenInTurn) {
  vcodecConfig.qvxPipeline = 0;
  vcodecConfig.bsaBuffers = 3;
  open();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  au2bsa_t* first = c->job->bsa;
  au2bsa_t* second = qvxhal_get_bsa_transaction(c->job);
  au2bsa_t* third = qvxhal_get_bsa_transaction(c->job);
  // None of the three transactions was put back, yet a fourth request succeeds: without the
  // pipeline the pool is a ring that wraps to the first.
  au2bsa_t* fourth = qvxhal_get_bsa_transaction(c->job);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(fourth, first);
  c->job->bsa = fourth;
  qvxhal_mark_job(c->job, MPE_SKIP);
  qvxhal_submit_picture(c);
}

TEST_F(EngineLayer, BsaSubmissionOffDropsEveryPictureUncounted) {
  // Set before open(). The picture has to end as dropped with both counters at zero, unlike a bad
  // reference, which counts as a slice error.
  vcodecConfig.bsaSubmitOff = 1;
  open();
  uint32_t sent = stub_drivers::bsa_requests();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  fill(c->job->bsa, 12);
  qvxhal_submit_picture(c);
  qvxhal_wait_idle();
  EXPECT_TRUE(pic->flags & VS_DROPPED);
  EXPECT_EQ(stub_drivers::bsa_requests(), sent);
  EXPECT_EQ(qvxhal.bsaTransactions, 0);
  EXPECT_EQ(qvxhal.bsaSliceErrors, 0);
}

TEST_F(EngineLayer, MpeSubmissionOffCountsJobsWithoutSendingThem) {
  vcodecConfig.mpeSubmitOff = 1;
  open();
  uint32_t sent = stub_drivers::mpe_requests();
  VideoSample_t* pic = take();
  au2qvx_t* c = qvxhal_init_picture(pic, QVX_FRAME);
  fill(c->job->bsa, 12);
  qvxhal_submit_picture(c);
  qvxhal_wait_idle();
  EXPECT_EQ(stub_drivers::mpe_requests(), sent);
  // The engine's own request count goes up while the stub driver's does not, and the picture still
  // completes without being marked as skipped.
  EXPECT_EQ(qvxhal.mpeDev.requests, 1u);
  EXPECT_EQ(c->done, 1);
  EXPECT_FALSE(pic->flags & VS_MPE_SKIPPED);
}

// A picture in display order whose job never started is never done: at the
// close it leaves unshown (marked dropped), the done picture behind it is
// handed on, and the close's wait for every picture ends.
std::vector<VideoSample_t*> handedOn;

TEST_F(EngineLayer, TheCloseLetsAPictureThatIsNeverDoneGo) {
  open(3);
  VideoSample_t* never = take();
  VideoSample_t* ran = take();
  au2qvx_t* c = qvxhal_init_picture(ran, QVX_FRAME);
  fill(c->job->bsa, 12);
  // Only this picture gets a job. The other is taken from the pool but never initialised, so
  // nothing will ever mark it done.
  qvxhal_submit_picture(c);
  qvxhal_wait_idle();
  handedOn.clear();
  auto* const sink = vcodecOutputSink;
  // The sink is a plain function pointer, so the lambda cannot capture anything and the list has
  // to be at namespace scope.
  vcodecOutputSink = [](void*, VideoSample_t* pic) {
    handedOn.push_back(pic);
    return 0;
  };
  qvxhal_picture_done(never);
  qvxhal_picture_done(ran);
  EXPECT_TRUE(handedOn.empty());  // held behind the one never done
  // The test's references must go before the close, which waits for every picture. Clearing pics
  // keeps TearDown from releasing them again.
  for (VideoSample_t* p : pics) vsampleRelease(p);
  pics.clear();
  qvxhal_close();
  opened = false;
  vcodecOutputSink = sink;
  EXPECT_EQ(handedOn, std::vector<VideoSample_t*>{ran});
  EXPECT_TRUE(never->flags & VS_DROPPED);
  // Every record is back in the pool, so neither the picture let go nor the one handed on kept a
  // reference.
  EXPECT_EQ(vsampleFreeCount(0), vsPools[0].total);
}

}  // namespace
