// The locked queue, its list primitives, events and thread start/join.
#include "queue.h"

#include <cstring>

// Links are read and written as raw pointers at the family's offset; memcpy
// keeps that free of aliasing assumptions about the element type.
static void* get_link(const void* e, size_t link, int which) {
  void* p;
  memcpy(&p, (const char*)e + link + which * sizeof(void*), sizeof p);
  return p;
}

static void set_link(void* e, size_t link, int which, void* v) {
  memcpy((char*)e + link + which * sizeof(void*), &v, sizeof v);
}

// The link is a pair of adjacent pointers at the offset, next before previous.
enum { NEXT = 0, PREV = 1 };

void* queueNext(const void* element, size_t link) { return get_link(element, link, NEXT); }

void* queuePrev(const void* element, size_t link) { return get_link(element, link, PREV); }

void queueLinkSelf(void* element, size_t link) {
  set_link(element, link, NEXT, element);
  set_link(element, link, PREV, element);
}

// The list is a ring, so the tail is the head's previous link and appending needs no walk.
void queueListAppend(void** head, void* element, size_t link) {
  if (!*head) {
    queueLinkSelf(element, link);
    *head = element;
    return;
  }
  void* tail = get_link(*head, link, PREV);
  set_link(element, link, NEXT, *head);
  set_link(element, link, PREV, tail);
  // With one element in the list, tail and head are the same, and these two writes set both of its
  // links.
  set_link(tail, link, NEXT, element);
  set_link(*head, link, PREV, element);
}

// The element must be in this very list; one that is its own successor is taken to be the last.
void queueListRemove(void** head, void* element, size_t link) {
  void* next = get_link(element, link, NEXT);
  void* prev = get_link(element, link, PREV);
  if (next == element) {
    *head = nullptr;
  } else {
    set_link(prev, link, NEXT, next);
    set_link(next, link, PREV, prev);
    if (*head == element) *head = next;
  }
  queueLinkSelf(element, link);  // a one-element chain, ready to be pushed again
}

void* queueListTake(void** head, size_t link) {
  void* e = *head;
  if (e) queueListRemove(head, e, link);
  return e;
}

void queueInit(queue_t* q, size_t linkOffset) {
  InitializeCriticalSection(&q->lock);
  q->event = eventCreate();
  q->abort = 0;
  q->waiters = 0;
  q->count = 0;
  q->head = nullptr;
  q->link = linkOffset;
}

void queuePush(queue_t* q, void* element) {
  EnterCriticalSection(&q->lock);
  queueListAppend(&q->head, element, q->link);
  // Waiters are counted under the lock, so a popper either finds the element or is seen here.
  if (q->waiters > 0) SetEvent(q->event);
  q->count++;
  LeaveCriticalSection(&q->lock);
}

// Accepts a ring or a chain that ends in null; the loop stops at either.
void queuePushChain(queue_t* q, void* first) {
  if (!first) return;
  EnterCriticalSection(&q->lock);
  // Each node's successor is read before the node is re-linked into the queue.
  void* node = first;
  do {
    void* next = get_link(node, q->link, NEXT);
    queueListAppend(&q->head, node, q->link);
    q->count++;
    node = next;
  } while (node && node != first);
  if (q->waiters > 0) SetEvent(q->event);
  LeaveCriticalSection(&q->lock);
}

// The stop callback runs with the lock held and only when the queue is empty, so queued elements
// are delivered before it is asked.
void* queuePopUnless(queue_t* q, bool (*stop)(void* ctx), void* ctx) {
  void* result = nullptr;
  EnterCriticalSection(&q->lock);
  if (!q->abort) {
    for (;;) {
      if (q->head) {
        result = queueListTake(&q->head, q->link);
        q->count--;
        break;
      }
      if (stop && stop(ctx)) break;
      // Counted before the lock is released: a push in the gap then sets the event, which stays
      // signalled until the wait takes it.
      q->waiters++;
      LeaveCriticalSection(&q->lock);
      WaitForSingleObject(q->event, INFINITE);
      EnterCriticalSection(&q->lock);
      q->waiters--;
      // An abort wins over elements that arrived meanwhile; they stay queued. Any other wake goes
      // round again, since the queue may still be empty.
      if (q->abort) break;
    }
  }
  // Cleared on every exit, so one abort does not end later pops too.
  q->abort = 0;
  LeaveCriticalSection(&q->lock);
  return result;
}

void* queuePop(queue_t* q) { return queuePopUnless(q, nullptr, nullptr); }

void* queueTryPop(queue_t* q) {
  EnterCriticalSection(&q->lock);
  void* e = queueListTake(&q->head, q->link);
  if (e) q->count--;
  q->abort = 0;
  LeaveCriticalSection(&q->lock);
  return e;
}

// Without a waiter nothing is recorded, so the next pop runs normally.
void queueAbort(queue_t* q) {
  EnterCriticalSection(&q->lock);
  if (q->waiters > 0) {
    q->abort = 1;
    SetEvent(q->event);
  }
  LeaveCriticalSection(&q->lock);
}

// Makes a waiter ask its stop callback again. With nobody waiting, the event stays set and the
// next wait returns at once to recheck.
void queueWake(queue_t* q) {
  EnterCriticalSection(&q->lock);
  SetEvent(q->event);
  LeaveCriticalSection(&q->lock);
}

// Elements still queued are not freed, and no thread may be using the queue any more.
void queueDestroy(queue_t* q) {
  if (q->event) CloseHandle(q->event);
  q->event = nullptr;
  DeleteCriticalSection(&q->lock);
}

// Auto-reset and initially unsignalled: each signal releases one wait.
HANDLE eventCreate(void) { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

BOOL threadStart(threadRecord_t* t, LPTHREAD_START_ROUTINE routine, int priority, LPVOID arg) {
  // Created suspended so that the priority is in force before the routine's first instruction.
  t->handle = CreateThread(nullptr, 0, routine, arg, CREATE_SUSPENDED, &t->id);
  if (!t->handle) {
    t->id = 0;
    return FALSE;
  }
  CeSetThreadPriority(t->handle, priority);
  ResumeThread(t->handle);
  return TRUE;
}

// Waits without a limit, so a thread must not join itself. A failed start left a null handle,
// which returns at once.
void threadJoin(threadRecord_t* t) {
  if (!t->handle) return;
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  t->handle = nullptr;
}
