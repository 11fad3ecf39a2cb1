// The locked queue: blocking pops, one-shot aborts, chains, pool order and
// the thread start pattern.
#include <atomic>
#include <vector>

#include "common/queue.h"
#include "testhost.h"

namespace {

// Runs the locked queue with real threads and checks its list helpers, the thread start and the
// events. Elements carry their own links, and a queue or list is told which pair to use, so one
// node can belong to two families. Lists are circular: a lone element points to itself. The
// blocking tests start a thread that pops and reports through an atomic state, sleep briefly to
// see that it still waits, then end the wait with a push, an abort or a wake.
struct Node {
  int id;
  Node* next;  // queue links
  Node* prev;
  Node* poolNext;  // a second family
  Node* poolPrev;
};

// Only the next member is named although prev is used as well, so both pairs in Node keep the same
// order.
const size_t kLinks = QUEUE_LINK(Node, next);
const size_t kPoolLinks = QUEUE_LINK(Node, poolNext);

class BaseQueue : public kit_test::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    queueInit(&q, kLinks);
    // Null marks links no list has touched; the pool test relies on that at its end.
    for (int i = 0; i < 8; i++) nodes[i] = Node{i, nullptr, nullptr, nullptr, nullptr};
  }
  void TearDown() override {
    // No thread may still be waiting in the queue here, so the tests wait for their poppers first.
    queueDestroy(&q);
    HostTest::TearDown();
  }
  queue_t q;
  Node nodes[8];
};

struct Popper {
  queue_t* q;
  std::atomic<int> state{0};  // 0 waiting, 1 got an element, 2 got none
  Node* got = nullptr;
};

DWORD pop_one(LPVOID arg) {
  auto* p = static_cast<Popper*>(arg);
  p->got = static_cast<Node*>(queuePop(p->q));
  // Stored after got, so a test that sees a nonzero state can read got as final.
  p->state = p->got ? 1 : 2;
  return 0;
}

// The record usually lives on the test's stack and must outlast the thread.
HANDLE start_popper(Popper* p) { return CreateThread(nullptr, 0, pop_one, p, 0, nullptr); }

TEST_F(BaseQueue, PopWaitsForAPushAndOnePushWakesOneWaiter) {
  Popper a{&q}, b{&q};
  HANDLE ta = start_popper(&a), tb = start_popper(&b);
  Sleep(50);
  EXPECT_EQ(a.state + b.state, 0) << "a pop on an empty queue returned";
  queuePush(&q, &nodes[3]);
  HANDLE both[2] = {ta, tb};
  // Returns the index of the thread that finished, 0 for a and 1 for b. A timeout is a larger
  // value and fails the next check.
  DWORD r = WaitForMultipleObjects(2, both, FALSE, 2000);
  ASSERT_LT(r, 2u);
  // Gives the other thread time to return wrongly; the states would then add up to more than 1.
  Sleep(50);
  EXPECT_EQ(a.state + b.state, 1) << "exactly one waiter takes the element";
  Popper& winner = r == 0 ? a : b;
  EXPECT_EQ(winner.got, &nodes[3]);
  EXPECT_EQ(q.count, 0);
  queuePush(&q, &nodes[4]);
  // The winner's handle stays signalled after its thread ended, so waiting for both really waits
  // for the loser.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 2000), WAIT_OBJECT_0);
  EXPECT_EQ((r == 0 ? b : a).got, &nodes[4]);
  CloseHandle(ta);
  CloseHandle(tb);
}

TEST_F(BaseQueue, AbortWithoutWaiterLeavesNoTrace) {
  queueAbort(&q);
  EXPECT_EQ(q.abort, 0);
  Popper p{&q};
  HANDLE t = start_popper(&p);
  Sleep(50);
  EXPECT_EQ(p.state, 0) << "an abort nobody waited for ended a later pop";
  queuePush(&q, &nodes[1]);
  WaitForSingleObject(t, 2000);
  EXPECT_EQ(p.got, &nodes[1]);
  CloseHandle(t);
}

TEST_F(BaseQueue, AbortEndsTheWaitingPopOnceAndTheNextPopBlocks) {
  Popper first{&q};
  HANDLE t = start_popper(&first);
  while (true) {  // until it waits
    // An abort without a waiter is dropped, so the test must see one registered before it aborts.
    EnterCriticalSection(&q.lock);
    LONG w = q.waiters;
    LeaveCriticalSection(&q.lock);
    if (w) break;
    Sleep(1);
  }
  queueAbort(&q);
  ASSERT_EQ(WaitForSingleObject(t, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(first.state, 2);
  CloseHandle(t);
  Popper second{&q};
  t = start_popper(&second);
  Sleep(50);
  EXPECT_EQ(second.state, 0) << "the abort was consumed twice";
  queuePush(&q, &nodes[2]);
  WaitForSingleObject(t, 2000);
  EXPECT_EQ(second.got, &nodes[2]);
  CloseHandle(t);
}

TEST_F(BaseQueue, ChainIsAppendedInChainOrder) {
  queuePush(&q, &nodes[0]);
  void* chain = nullptr;
  for (int i = 1; i <= 5; i++) queueListAppend(&chain, &nodes[i], kLinks);
  queuePushChain(&q, chain);
  queuePushChain(&q, nullptr);
  // One pushed node plus a chain of five; the null chain adds nothing.
  EXPECT_EQ(q.count, 6);
  for (int i = 0; i <= 5; i++) {
    Node* n = static_cast<Node*>(queuePop(&q));
    ASSERT_EQ(n, &nodes[i]);
    // A popped element is a one-element chain again.
    EXPECT_EQ(n->next, n);
    EXPECT_EQ(n->prev, n);
  }
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(q.head, nullptr);
  // queuePop would block here, while the try form returns at once.
  EXPECT_EQ(queueTryPop(&q), nullptr);
}

TEST_F(BaseQueue, PoolHandsOutInTheOrderReturnedAndKeepsAnInUseList) {
  queue_t pool;
  queueInit(&pool, kPoolLinks);
  void* inUse = nullptr;
  for (int i = 0; i < 4; i++) queuePush(&pool, &nodes[i]);
  // Take three, return them as 2, 0, 1.
  Node* taken[3];
  for (auto& t : taken) {
    t = static_cast<Node*>(queuePop(&pool));
    EnterCriticalSection(&pool.lock);
    // The in-use list shares its links with the pool, so a node can be in only one of them: popped
    // before it is appended here, and removed before it is pushed back. The list has no lock of
    // its own and borrows the pool's.
    queueListAppend(&inUse, t, kPoolLinks);
    LeaveCriticalSection(&pool.lock);
  }
  for (int i : {2, 0, 1}) {
    EnterCriticalSection(&pool.lock);
    queueListRemove(&inUse, taken[i], kPoolLinks);
    LeaveCriticalSection(&pool.lock);
    queuePush(&pool, taken[i]);
  }
  EXPECT_EQ(inUse, nullptr);
  std::vector<int> order;
  while (Node* n = static_cast<Node*>(queueTryPop(&pool))) order.push_back(n->id);
  // Node 3 never left the pool, so it comes first, followed by the others in the order of their
  // return.
  EXPECT_EQ(order, (std::vector<int>{3, 2, 0, 1}));
  // The queue links of the other family were never touched.
  for (auto& n : nodes) EXPECT_EQ(n.next, nullptr);
  queueDestroy(&pool);
}

TEST_F(BaseQueue, ListRemoveFromTheMiddleAndTheHead) {
  void* list = nullptr;
  for (int i = 0; i < 4; i++) queueListAppend(&list, &nodes[i], kLinks);
  queueListRemove(&list, &nodes[2], kLinks);
  queueListRemove(&list, &nodes[0], kLinks);
  // Removing the head moves it on to the next element. Of 0, 1, 2, 3 only 1 and 3 remain, each
  // being both next and prev of the other.
  EXPECT_EQ(list, &nodes[1]);
  EXPECT_EQ(nodes[1].next, &nodes[3]);
  EXPECT_EQ(nodes[1].prev, &nodes[3]);
  EXPECT_EQ(nodes[3].next, &nodes[1]);
  EXPECT_EQ(queueListTake(&list, kLinks), &nodes[1]);
  EXPECT_EQ(queueListTake(&list, kLinks), &nodes[3]);
  EXPECT_EQ(queueListTake(&list, kLinks), nullptr);
}

bool flushing = false;
bool is_flushing(void*) { return flushing; }

struct StopPopper {
  queue_t* q;
  std::atomic<int> state{0};
};

DWORD pop_unless(LPVOID arg) {
  auto* p = static_cast<StopPopper*>(arg);
  p->state = queuePopUnless(p->q, is_flushing, nullptr) ? 1 : 2;
  return 0;
}

TEST_F(BaseQueue, PopUnlessEndsOnItsConditionOnlyWhenEmpty) {
  flushing = true;
  queuePush(&q, &nodes[0]);
  // The condition already holds, yet the element is returned: it only counts once the queue is
  // empty.
  EXPECT_EQ(queuePopUnless(&q, is_flushing, nullptr), &nodes[0]) << "queued elements come first";
  EXPECT_EQ(queuePopUnless(&q, is_flushing, nullptr), nullptr);
  flushing = false;
  StopPopper p{&q};
  HANDLE t = CreateThread(nullptr, 0, pop_unless, &p, 0, nullptr);
  Sleep(30);
  queueWake(&q);  // nothing changed: it waits again
  Sleep(30);
  EXPECT_EQ(p.state, 0);
  // The flag must change before the wake. The other way round, the waiter could test the old value
  // and go back to sleep.
  flushing = true;
  queueWake(&q);
  EXPECT_EQ(WaitForSingleObject(t, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(p.state, 2);
  CloseHandle(t);
  flushing = false;
}

// Starts at a value that is no thread priority, so a thread that never ran cannot pass.
std::atomic<int> seenPriority{-1};
DWORD report_priority(LPVOID) {
  seenPriority = CeGetThreadPriority(GetCurrentThread());
  return 0;
}

TEST_F(BaseQueue, ThreadStartsWithItsPriorityAndJoinClearsTheHandle) {
  threadRecord_t t{};
  ASSERT_TRUE(threadStart(&t, report_priority, PRIO_RENDER));
  EXPECT_NE(t.id, 0u);
  threadJoin(&t);
  EXPECT_EQ(seenPriority, PRIO_RENDER) << "the thread ran before its priority was set";
  EXPECT_EQ(t.handle, nullptr);
  threadJoin(&t);  // a cleared record is left alone
}

TEST_F(BaseQueue, EventsAreAutoResetAndUnsignalled) {
  HANDLE e = eventCreate();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  // The wait before this one used up the signal; a manual-reset event would still be set.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

}  // namespace
