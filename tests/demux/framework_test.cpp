// The demultiplexer framework: registry and probe, tracks and the sample
// index, the FOURCC map, file-range chains and the demultiplexers' bit reader.
#include <cstdlib>

#include "common/bitstream.h"
#include "common/queue.h"
#include "demux_fixture.h"
#include "reader/reader.h"
#include "vcodec/vcodec.h"

namespace {

// B is the unit of the chain tests below: offsets such as B - 100 are chosen by where they fall
// relative to a cache block's edge.
const uint32_t B = READER_BLOCK_SIZE;

// ---- Registry and probe

int scores[DEMUX_TYPES];
// Keeps the length given to the latest probe call, so a test can tell how much of the file the
// records were shown.
uint32_t seenLength;
// Scores come from a table indexed by type, so a test changes the outcome of a probe without
// registering anything again.
int probeScore(uint32_t type, const uint8_t*, uint32_t length) {
  seenLength = length;
  return scores[type];
}
// A record's probe callback receives only bytes and a length. Each type therefore gets its own
// instantiation, which supplies T as the index into scores.
template <uint32_t T>
int probeOf(const uint8_t* d, uint32_t n) {
  return probeScore(T, d, n);
}
// The three demux_empty entries do nothing, as these tests run the probe alone. The name becomes
// "rec" plus the type, which the override test relies on.
#define TEST_RECORD(T, pass) \
  demux_t { "rec" #T, "record " #T, T, pass, 0, probeOf<T>, demux_empty, demux_empty, demux_empty }
// The index of each record equals its type, so testRecords[t] can be registered and compared by
// type. The passes are deliberately out of step with the types, so that pass order and type order
// give different winners.
const demux_t testRecords[DEMUX_TYPES] = {
    TEST_RECORD(0, 0),
    TEST_RECORD(1, 3),
    TEST_RECORD(2, 0),
    TEST_RECORD(3, 1),
    TEST_RECORD(4, 0),
    TEST_RECORD(5, 2),
    TEST_RECORD(6, 4 /* low two bits: pass 0 */),
    TEST_RECORD(7, 1),
    TEST_RECORD(8, 0),
};

// Replaces whatever the base fixture registered with the test records of types 1 and up. The
// scores are globals that outlive a test, so SetUp must zero them again each time.
class Probe : public DemuxRun {
 protected:
  void SetUp() override {
    DemuxRun::SetUp();
    demuxRegistryClear();
    for (uint32_t t = 1; t < DEMUX_TYPES; t++) {
      demuxRegister(&testRecords[t]);
      scores[t] = 0;
    }
    input(std::vector<uint8_t>(1000, 0x55));
  }
  // Returns 0 when no record was chosen. That is unambiguous because record 0 is never registered.
  uint32_t chosen(const char* name = "") {
    const demux_t* r = demux_probe(name);
    return r ? r->type : 0;
  }
};

TEST_F(Probe, PassesInOrderFirstScoreAboveSeventyFiveWins) {
  scores[1] = 80;   // pass 3
  scores[3] = 100;  // pass 1
  scores[5] = 90;   // pass 2
  EXPECT_EQ(chosen(), 3u);
  // Type 3 drops out at 75 and type 7, also in pass 1, scores 0, so the choice moves on to pass 2
  // and type 5.
  scores[3] = 75;  // exactly 75 does not win
  EXPECT_EQ(chosen(), 5u);
  scores[5] = 0;
  EXPECT_EQ(chosen(), 1u);
  scores[6] = 76;  // pass 4 counts as pass 0
  EXPECT_EQ(chosen(), 6u);
  scores[2] = 100;  // a tie in pass 0: the lower type wins
  scores[8] = 100;
  EXPECT_EQ(chosen(), 2u);
}

// The override matches a record's name without regard to case, and works even when no record
// scores. With all scores at 0 and no name, nothing is chosen.
TEST_F(Probe, OverrideForcesARecordWhateverItsScore) {
  scores[4] = 100;
  EXPECT_EQ(chosen("REC7"), 7u);
  EXPECT_EQ(chosen("nothing"), 4u);  // a name that matches nothing keeps the choice
  scores[4] = 0;
  EXPECT_EQ(chosen(), 0u);
  EXPECT_EQ(chosen("rec2"), 2u);
}

// The free node count and the block count are back at their idle values after the probe, so a
// chain it forgot to free would show up here.
TEST_F(Probe, ShortFileIsSeenWholeAndTheProbeChainIsFreed) {
  scores[4] = 100;
  chosen();
  EXPECT_EQ(seenLength, 1000u);
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

// A second record for an occupied slot raises BadDemux and leaves the slot pointing at the first.
TEST_F(Probe, RegistryKeepsTheFirstRecordOfAType) {
  demux_t second = testRecords[4];
  second.name = "second";
  demuxRegister(&second);
  EXPECT_EQ(kit_test::assert_count(BadDemux), 1);
  EXPECT_TRUE(debug.contains("demux for type 4 already registerd"));
  EXPECT_EQ(demux_registered(4), &testRecords[4]);
  // A type outside the table and a null record are both ignored silently: the total below stays at
  // the one error from the duplicate.
  demux_t outside = testRecords[4];
  outside.type = 9;
  demuxRegister(&outside);
  demuxRegister(nullptr);
  EXPECT_EQ(kit_test::asserts().size(), 1u);
}

// Uses the real records through demuxInit, and has no fixture, so it must release the registry and
// the node pool itself.
TEST(Registry, EveryBuiltRecordSitsInTheSlotOfItsType) {
  kit_test::reset_asserts();
  demuxInit();
  for (const demux_t* r : {&demux_vraw, &demux_araw, &demux_mp4, &demux_avi, &demux_asf, &demux_mkv, &demux_rcv})
    EXPECT_EQ(demux_registered(r->type), r) << r->name;
  EXPECT_EQ(demux_vraw.type, 1u);
  EXPECT_EQ(demux_araw.type, 2u);
  EXPECT_EQ(demux_rcv.type, 8u);
  EXPECT_TRUE(kit_test::asserts().empty());
  demuxRelease();
  bitBufferPoolTeardown();
}

// ---- Tracks and the sample index

using Tracks = DemuxRun;

// The limit is on slots, not on stream ids: numbers follow the order of creation, and a third
// request returns null.
TEST_F(Tracks, AtMostTwoTracksNumberedInOrder) {
  track_t* a = demux_new_track(7);
  track_t* b = demux_new_track(9);
  EXPECT_EQ(demux_new_track(11), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->number, 0u);
  EXPECT_EQ(b->number, 1u);
  EXPECT_EQ(b->streamId, 9u);
  EXPECT_EQ(a->flags, (uint32_t)(TRACK_IN_USE | TRACK_FEEDABLE));
}

// 2 * 1024 + 5 gives 2053 samples: two full blocks and a third holding five entries.
TEST_F(Tracks, IndexGrowsByBlocksOf1024) {
  track_t* t = demux_new_track(0);
  const uint32_t n = 2 * SAMPLES_PER_BLOCK + 5;
  for (uint32_t i = 0; i < n; i++) demux_add_sample(t, i * 100, i == 1500 ? 0xFFFFFFF0u : i);
  EXPECT_EQ(t->count, n);
  // As a signed value 0xFFFFFFF0 is -16, so a signed comparison would report 2052, the largest of
  // the other sizes, instead.
  EXPECT_EQ(t->largest, 0xFFFFFFF0u);  // unsigned
  auto s = samples(t);
  ASSERT_EQ(s.size(), n);
  for (uint32_t i = 0; i < n; i++) ASSERT_EQ(s[i].first, i * 100) << i;
  // Block boundaries: entry 1023 ends the first block, 1024 starts the next.
  sample_t* e = t->first;
  // 1023 steps from entry 0 reach entry 1023, the last of the first block. Its next link must
  // cross into the second block.
  for (int i = 0; i < SAMPLES_PER_BLOCK - 1; i++) e = e->next;
  EXPECT_TRUE(t->first->flags & SAMPLE_FIRST_OF_BLOCK);
  EXPECT_TRUE(e->flags & SAMPLE_LAST_OF_BLOCK);
  EXPECT_TRUE(e->next->flags & SAMPLE_FIRST_OF_BLOCK);
}

// The fragment count is stored in the sample's flags under SAMPLE_FRAGMENTS_MASK. A list of 255 is
// accepted; one of 256 raises OutOfBounds and adds no sample, so count stays at 1.
TEST_F(Tracks, FragmentedSamplesUpTo255Pieces) {
  track_t* t = demux_new_track(0);
  for (uint32_t count : {255u, 256u}) {
    auto* list = static_cast<sample_fragment_t*>(calloc(count, sizeof(sample_fragment_t)));
    for (uint32_t i = 0; i < count; i++) list[i] = {i * 10, 3};
    demux_set_fragmented_sample(t, list, count, 3 * count);  // the track owns the list either way
  }
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(t->first->flags & SAMPLE_FRAGMENTS_MASK, 255u);
  // The last fragment is number 254, placed at 254 * 10 = 2540.
  EXPECT_EQ(t->first->fragments[254].position, 2540u);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_TRUE(debug.contains("numberOfFragments 256 exceeds 255"));
}

TEST_F(Tracks, CodecDataIsAttachedOnce) {
  track_t* t = demux_new_track(0);
  demux_add_parse_buffer(t, static_cast<uint8_t*>(malloc(4)), 4);
  // This buffer is on the stack, so a refused call must neither keep nor free it; an accepted one
  // takes ownership of malloc'ed memory.
  uint8_t second[2];
  demux_add_parse_buffer(t, second, 2);  // refused, not taken
  demux_add_parse_buffer(nullptr, nullptr, 0);
  EXPECT_EQ(t->codecDataLength, 4u);
  EXPECT_EQ(kit_test::assert_count(BadTrack), 2);
  EXPECT_TRUE(debug.contains("codec data buffer already in use"));
  EXPECT_TRUE(debug.contains("trackHandle must not be NULL"));
  // A slot never created is not a valid track: the buffer is freed at once.
  demux_add_parse_buffer(demux_track(1), static_cast<uint8_t*>(malloc(8)), 8);
  EXPECT_EQ(demux_track(1)->codecData, nullptr);
}

// Finishing replaces the declared total by the number of samples indexed: b drops from 50 to 1,
// and a, which declared nothing, also gets 1.
TEST_F(Tracks, EndOfDemuxDeclaresTheRealCount) {
  track_t* a = demux_new_track(0);
  track_t* b = demux_new_track(1);
  demux_add_sample(a, 0, 10);
  demux_add_sample(b, 0, 10);
  demux_set_sample_count(b, 50);  // declared more than it indexed
  demux_finish_tracks();
  EXPECT_EQ(a->total, 1u);
  EXPECT_EQ(b->total, 1u);
  EXPECT_EQ(a->ended, 1u);
}

// ---- FOURCC map

TEST(Fourcc, MapsToCodecTypesWithoutRegardToCase) {
  struct {
    const char* fourcc;
    uint32_t type;
  } cases[] = {
      {"avc1", VCODEC_H264},      {"AVC1", VCODEC_H264},      {"X264", VCODEC_H264},  {"DIV3", VCODEC_MSMPEG4V3},
      {"mp43", VCODEC_MSMPEG4V3}, {"XVID", VCODEC_MPEG4},     {"DX50", VCODEC_MPEG4}, {"mp4v", VCODEC_MPEG4},
      {"U263", VCODEC_H263},      {"jpeg", VCODEC_JPEG},      {"mp1v", VCODEC_MPEG1}, {"MP2V", VCODEC_MPEG2},
      {"MP42", VCODEC_MSMPEG4V2}, {"MPG4", VCODEC_MSMPEG4V1}, {"WMV1", VCODEC_WMV7},  {"WMV3", VCODEC_WMV9},
      {"WMVA", VCODEC_VC1},       {"WVC1", VCODEC_VC1},
  };
  kit_test::reset_asserts();
  for (auto& c : cases)
    EXPECT_EQ(demux_video_codecType(FOURCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3])), c.type) << c.fourcc;
  EXPECT_TRUE(kit_test::asserts().empty());
}

// The first message shows the code as given. The second shows it in lower case, 0x59 'Y' having
// become 0x79 'y', because that is the form the lookup compares.
TEST(Fourcc, UnknownIsBadFourCC) {
  kit_test::reset_asserts();
  kit_test::DebugCapture debug;
  EXPECT_EQ(demux_video_codecType(FOURCC('Y', 'U', 'V', ' ')), 0u);
  EXPECT_EQ(demux_video_codecType(0), 0u);
  EXPECT_EQ(kit_test::assert_count(BadFourCC), 2);
  EXPECT_TRUE(debug.contains("Video FOURCC: 59555620 : YUV "));
  EXPECT_TRUE(debug.contains("Unknown FOURCC: 79757620 yuv "));
}

// ---- Chains and the bit reader

using Chains = DemuxRun;

// A chain is a ring: the last node's streamNext points back to the first. The loop tests after the
// step so that a single node, linked to itself, is still listed once.
std::vector<bitBuffer_t*> nodes(bitBuffer_t* chain) {
  std::vector<bitBuffer_t*> out;
  if (!chain) return out;
  bitBuffer_t* n = chain;
  do {
    out.push_back(n);
    n = n->streamNext;
  } while (n != chain);
  return out;
}

// The ring is listed before the first free, so that streamNext is never read from a node already
// returned to the pool.
void freeAll(bitBuffer_t* chain) {
  for (bitBuffer_t* n : nodes(chain)) bitBufferFree(n);
}

// The range starts 100 bytes before the first block boundary and ends 200 bytes into the third
// block: 100 + B + 200 = B + 300. It touches three blocks and so needs three nodes.
TEST_F(Chains, RangeSplitsAtBlockBoundariesWithoutCopying) {
  memory_reader::install(3 * B + 10);
  bitBuffer_t* chain = nullptr;
  EXPECT_FALSE(demux_read_chain(B - 100, B + 300, &chain));
  auto n = nodes(chain);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0]->length, 100u);
  EXPECT_EQ(n[1]->length, B);
  EXPECT_EQ(n[2]->length, 200u);
  EXPECT_EQ(n[2]->filePosition, 2 * B);
  // Each node has its own length, while packetLength gives the length of the whole range, here
  // read from the middle node.
  EXPECT_EQ(n[1]->packetLength, B + 300);
  EXPECT_EQ(n[1]->data[5], memory_reader::bytes[B + 5]);
  EXPECT_EQ(n[0]->releaseArg != n[1]->releaseArg, true);
  EXPECT_EQ(reader_blocks_in_use(), 3u);
  // Sharing a node's block keeps it alive after the node is gone.
  n[2]->addRef(n[2]);
  // The block pointer must be taken before freeAll, since the node that holds it is gone
  // afterwards. The extra reference is then dropped by hand.
  reader_block_t* shared = static_cast<reader_block_t*>(n[2]->releaseArg);
  freeAll(chain);
  EXPECT_EQ(reader_blocks_in_use(), 1u);
  reader_block_release(shared);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

// A true result means the range was cut short by the end of the file: 900 to 1000 leaves 100 of
// the 500 bytes. A range wholly beyond the end still yields one empty node, which the caller must
// free.
TEST_F(Chains, EndOfFileEndsTheRange) {
  memory_reader::install(1000);
  bitBuffer_t* chain = nullptr;
  EXPECT_TRUE(demux_read_chain(900, 500, &chain));
  ASSERT_EQ(nodes(chain).size(), 1u);
  EXPECT_EQ(chain->length, 100u);
  freeAll(chain);
  chain = nullptr;
  EXPECT_TRUE(demux_read_chain(5000, 10, &chain));  // wholly beyond the end
  ASSERT_EQ(nodes(chain).size(), 1u);
  EXPECT_EQ(chain->length, 0u);
  freeAll(chain);
}

// The file has 12 blocks, so the refusal of 9 is not an end of file. A chain holds all its blocks
// at once; waiting for one more than the cache has would never end, hence the time limit.
TEST_F(Chains, RangeLargerThanTheCacheIsRefusedNotWaitedFor) {
  memory_reader::install(12 * B);
  bitBuffer_t* chain = nullptr;
  within(20, [&] { EXPECT_TRUE(demux_read_chain(0, 9 * B, &chain)); });
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

// The four bytes straddle a block boundary, two on each side. Reading exactly to the end does not
// count as ended; only the read after it does.
TEST_F(Chains, ReadingPastARangeEndsInsteadOfWaiting) {
  memory_reader::install(2 * B);
  demux_seek(B - 2, 4);
  within(20, [] {
    EXPECT_EQ(bsGetBits(&demuxBitstream, 16),
              (uint32_t)(memory_reader::bytes[B - 2] << 8 | memory_reader::bytes[B - 1]));
    EXPECT_EQ(bsGetBits(&demuxBitstream, 16), (uint32_t)(memory_reader::bytes[B] << 8 | memory_reader::bytes[B + 1]));
    EXPECT_FALSE(demux_stream_ended());
    EXPECT_EQ(bsGetBits(&demuxBitstream, 8), 0u);  // past the range: zeros, no wait
    EXPECT_TRUE(demux_stream_ended());
  });
  // The next range reads normally, and the old one's nodes are released.
  demux_seek(10, 2);
  EXPECT_FALSE(demux_stream_ended());
  EXPECT_EQ(bsGetBits(&demuxBitstream, 8), memory_reader::bytes[10]);
  demux_queue_drain();
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

// The MPEG hand-off: payload bytes go to the codec's queue as nodes that
// point into the cache blocks, whatever the bit reader had cached.
class Payload : public DemuxRun {
 protected:
  void SetUp() override {
    DemuxRun::SetUp();
    queueInit(&videoStreamQueue, QUEUE_LINK(bitBuffer_t, streamNext));
    vcAccepting = 1;
  }
  // Nodes a failed test left in the queue are freed before the base fixture tears down.
  void TearDown() override {
    while (auto* n = static_cast<bitBuffer_t*>(queueTryPop(&videoStreamQueue))) bitBufferFree(n);
    queueDestroy(&videoStreamQueue);
    vcAccepting = 0;
    DemuxRun::TearDown();
  }
  // Flushes first, because nodes still held in a batch would not be in the queue yet. The caller
  // owns the nodes returned.
  std::vector<bitBuffer_t*> handedOn() {
    dgb_flush_payload();  // nodes go on in batches
    std::vector<bitBuffer_t*> out;
    while (auto* n = static_cast<bitBuffer_t*>(queueTryPop(&videoStreamQueue))) out.push_back(n);
    return out;
  }
};

TEST_F(Payload, HandsOnWithoutCopyingAndSkips) {
  memory_reader::install(2 * B);
  const uint8_t* file = memory_reader::bytes.data();
  demux_seek(B - 10, 40);  // two nodes: 10 bytes, then 30
  EXPECT_EQ(bsGetBits(&demuxBitstream, 16), (uint32_t)(file[B - 10] << 8 | file[B - 9]));
  // Two bytes are already read, so 8 remain in the first block and the other 12 of the 20 come
  // from the second. The payload ends at B + 12.
  dgb_handle_payload_data(20, 1);
  auto nodes = handedOn();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->length, 8u);
  EXPECT_EQ(nodes[1]->length, 12u);
  auto* first = static_cast<reader_block_t*>(nodes[0]->releaseArg);
  auto* second = static_cast<reader_block_t*>(nodes[1]->releaseArg);
  EXPECT_EQ(nodes[0]->data, first->data + (B - 8));  // into the block, not a copy
  EXPECT_EQ(nodes[1]->data, second->data);
  EXPECT_EQ(nodes[1]->data[11], file[B + 11]);
  EXPECT_EQ(bsGetBits(&demuxBitstream, 8), file[B + 12]);  // reading goes on after the payload
  dgb_handle_payload_data(5, 0);                           // skipped: nothing handed on
  EXPECT_TRUE(handedOn().empty());
  // The byte at B + 12 was read and the next five, B + 13 to B + 17, were skipped, which leaves
  // the reader at B + 18.
  EXPECT_EQ(bsGetBits(&demuxBitstream, 8), file[B + 18]);
  // The handed-on nodes keep their blocks after the reader has let go.
  demux_queue_drain();
  EXPECT_EQ(reader_blocks_in_use(), 2u);
  for (bitBuffer_t* n : nodes) bitBufferFree(n);
  EXPECT_EQ(reader_blocks_in_use(), 0u);
}

// The file of 2 * B + 7 bytes arrives as two full nodes and one of 7. An empty node follows,
// carrying the flags that mark the discontinuity.
TEST_F(Chains, StreamReaderSendsTheFileThenADiscontinuity) {
  memory_reader::install(2 * B + 7);
  stream_reader(1);
  std::vector<uint32_t> lengths, flags;
  while (bitBuffer_t* n = static_cast<bitBuffer_t*>(queueTryPop(&demuxStreamQueue))) {
    lengths.push_back(n->length);
    flags.push_back(n->flags);
    bitBufferFree(n);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{B, B, 7, 0}));
  EXPECT_EQ(flags.back(), 0x72u);
}

// The chain belongs to do_send even when it refuses the queue number: the test frees nothing, yet
// the pool must be full again.
TEST_F(Chains, BadQueueNumberIsOutOfBounds) {
  memory_reader::install(100);
  bitBuffer_t* chain = nullptr;
  demux_read_chain(0, 10, &chain);
  do_send(chain, 3);
  EXPECT_EQ(kit_test::assert_count(OutOfBounds), 1);
  EXPECT_TRUE(debug.contains("bad stream queue 3"));
  EXPECT_EQ(bitBufferFreeCount(), BB_POOL_NODES);
}

}  // namespace
