// The library's one kind of locked queue, its events and its threads.
//
// A queue never allocates: every element record carries its own pair of list
// links {next, prev}, at an offset fixed for the queue family (one record can
// sit in several queue families at once, with one link pair each). The queue
// learns that offset once, at queueInit. Elements form a circular doubly
// linked list: head's prev is the tail, the tail's next is head, and a single
// element links to itself.
//
// The queues are unbounded: producers never block. A push sets the event
// only while a pop waits (counted under the lock before it waits), so a push
// that nobody waits for costs no event call. An abort is one-shot: it makes
// exactly one blocked (or the next arriving) pop return none, and is
// recorded only while somebody waits.
#pragma once

#include <cstddef>

#include "platform/wince/wince.h"

struct queue_t {
  CRITICAL_SECTION lock;  // guards every field and the links of listed elements
  HANDLE event;           // auto-reset, unnamed; set by a push while a pop waits, and by an abort
  LONG abort;             // one-shot request for one pop to return none
  LONG waiters;           // threads blocked inside a pop
  LONG count;             // elements in the list
  void* head;             // first element, or none
  size_t link;            // offset of the {next, prev} pair in the element
};

// Offset of the link pair whose next pointer is the field `next` of `type`;
// the prev pointer must follow it.
#define QUEUE_LINK(type, next) offsetof(type, next)

void queueInit(queue_t* q, size_t linkOffset);
void queuePush(queue_t* q, void* element);
// Appends every element of the circular chain that starts at first, in chain
// order; sets the event once (while a pop waits). A null chain does nothing.
void queuePushChain(queue_t* q, void* first);
// Waits for an element; none when an abort was set (the abort is consumed).
void* queuePop(queue_t* q);
// Like queuePop, and also returns none when the list is empty and
// stop(ctx) is true (tested under the lock, before every wait and after
// every wake-up). A wake-up meant for such a stop is sent with queueWake.
void* queuePopUnless(queue_t* q, bool (*stop)(void* ctx), void* ctx);
// Removes the head if there is one and clears abort; never waits.
void* queueTryPop(queue_t* q);
void queueAbort(queue_t* q);
// Sets the event without adding an element: a waiter wakes, tests its
// condition and waits again when nothing changed.
void queueWake(queue_t* q);
void queueDestroy(queue_t* q);

// ---- List primitives, for pools and chains (caller holds whatever lock
// guards the list). A list is a pointer to its head element, none when empty.
void* queueNext(const void* element, size_t link);
void* queuePrev(const void* element, size_t link);
// Makes element a one-element circular list (links to itself).
void queueLinkSelf(void* element, size_t link);
// Appends element at the tail of *head.
void queueListAppend(void** head, void* element, size_t link);
// Unlinks element (which must be in *head); it is left linked to itself.
// Popped elements are left the same way.
void queueListRemove(void** head, void* element, size_t link);
// Removes and returns the head of *head, none when empty.
void* queueListTake(void** head, size_t link);

// ---- Events: auto-reset, unnamed, created unsignalled.
HANDLE eventCreate(void);

// ---- Threads: {thread id, handle}, owned by the starting module.
struct threadRecord_t {
  DWORD id;
  HANDLE handle;
};

// Creates the thread suspended (default stack, `arg` its argument), sets
// its priority with CeSetThreadPriority, then resumes it. FALSE when
// creation failed (the record stays clear).
BOOL threadStart(threadRecord_t* t, LPTHREAD_START_ROUTINE routine, int priority, LPVOID arg = nullptr);
// Waits for the thread without time-out, closes and clears its handle.
// A clear record does nothing.
void threadJoin(threadRecord_t* t);

// Priorities of the library's threads (a lower number runs first).
#define PRIO_DISPLAY 24
#define PRIO_RENDER 26
#define PRIO_SUBMIT 29
#define PRIO_CODEC 30
#define PRIO_PLAYER 38
