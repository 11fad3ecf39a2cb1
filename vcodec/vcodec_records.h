// Picture records of the codecs that keep their pictures in a fixed set of
// records on two lists (free and used), each circular and doubly linked
// through the record's next and prev. A record type R has next, prev and
// picture; a list owner L has freeList and usedList.
#pragma once

#include "common/vsample.h"
#include "vcodec/brisolt/qvxhal.h"
#include "vcodec/vcodec.h"

template <typename R>
void vcodecListAppend(R** head, R* r) {
  if (!*head) {
    r->next = r->prev = r;
    *head = r;
    return;
  }
  R* tail = (*head)->prev;
  r->prev = tail;
  r->next = *head;
  tail->next = r;
  (*head)->prev = r;
}

template <typename R>
void vcodecListUnlink(R** head, R* r) {
  if (r->next == r) {
    *head = nullptr;
  } else {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    if (*head == r) *head = r->next;
  }
  r->next = r->prev = nullptr;
}

// Hands a record's picture on for display, its coded size first: in display
// order it goes out now (unless shown is false: a picture never displayed);
// in decode order it went out when it was decoded. No picture, nothing.
template <typename R>
void vcodecHandOn(R* r, bool shown = true) {
  if (!r->picture) return;
  r->picture->compressedSize = r->codedBytes;
  if (!vcodecConfig.vcDecodeOrder && shown) qvxhal_picture_done(r->picture);
}

// Releases a record's picture (if it has one) and moves the record from the
// used list back to the free list; no record, nothing to do.
template <typename L, typename R>
void vcodecRecordRelease(L* lists, R* r) {
  if (!r) return;
  if (r->picture) vsampleRelease(r->picture);
  r->picture = nullptr;
  vcodecListUnlink(&lists->usedList, r);
  vcodecListAppend(&lists->freeList, r);
}
