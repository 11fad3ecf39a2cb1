// Picture order count (8.2.1), frame_num gaps, picture numbers and the
// reference picture lists with their modification (8.2.4), reference
// marking (8.2.5) and the decoded-picture buffer with output in display
// order (C.4). Runs on the processor only; the engine gets the lists
// through the slice parameter block.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "h264.h"

// ---- Small helpers

static h264_picture_t* placeholder(h264_context_t* c) { return &c->placeholder_frame.top; }

// Set by init_frame once a store is ready; cleared when exit_picture, fill_frame_num_gap or
// DPB_flush is done with the picture.
bool h264_picture_open(const h264_context_t* c) { return c->picture_open != 0; }

// Keeps the low 32 bits as two's complement, so order counts summed in 64 bits wrap instead of
// overflowing a signed int: 2147483648 becomes -2147483648.
static inline int32_t wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

// The order count used to sort and output a store: the lower of the two fields once both exist (8
// and 9 give 8), otherwise that of the one field present. Null gives 0.
int32_t h264_frame_poc(const Frame_t* f) {
  if (!f) return 0;
  bool top = f->top.structure != STRUCT_ABSENT, bottom = f->bottom.structure != STRUCT_ABSENT;
  if (f->fields_present == 3 && top && bottom) return std::min(f->top.poc, f->bottom.poc);
  if (bottom && !top) return f->bottom.poc;
  return f->top.poc;
}

// Compares addresses, not contents. store_picture uses it to recognise a second field, whose store
// went into the list with the first field.
static bool in_dpb(const h264_context_t* c, const Frame_t* f) {
  for (int i = 0; i < c->dpb_fullness; i++)
    if (c->dpb_list[i] == f) return true;
  return false;
}

// The marking of a store seen as a frame: a frame's own marking, otherwise
// the marking both fields share (1 when they differ).
static int frame_marking_of(const Frame_t* f) {
  if (f->kind == KIND_FRAME) return f->frame_marking;
  return f->top.marking == f->bottom.marking ? (int)f->top.marking : (int)MARK_UNUSED;
}

// Ends the use for reference of the whole store. output_needed is left alone, so a picture still
// waiting for display stays in the DPB until it is output.
static void store_unused(Frame_t* f) {
  f->frame_marking = MARK_UNUSED;
  f->top.marking = f->bottom.marking = MARK_UNUSED;
}

// is_reference alone is not enough, as it stays set after the marks are cleared; one field still
// marked keeps the store. The comparisons rely on the order of the MARK_ values, with both short
// and long at or above MARK_SHORT.
static bool store_is_reference(const Frame_t* f) {
  return f->is_reference &&
         (f->top.marking >= MARK_SHORT || f->bottom.marking >= MARK_SHORT || f->frame_marking >= MARK_SHORT);
}

// Also drops previous_reference_picture. exit_picture therefore sets that pointer only after the
// marking has run, or an IDR picture would lose itself as the base for the next order count.
static void mark_all_unused(h264_context_t* c) {
  for (int i = 0; i < c->dpb_fullness; i++) store_unused(c->dpb_list[i]);
  c->previous_reference_picture = placeholder(c);
}

// Applies a mark to a frame or to a single field. For a frame both fields and the store's own mark
// change together; for a field the store's mark follows only when the other field agrees, so a
// pair with one short field is not yet a short-term frame. The long-term index is written only
// with MARK_LONG.
static void mark_reference_picture(h264_context_t* c, h264_picture_t* p, int marking, int32_t longTermFrameIdx) {
  if (!p || !p->frame) {
    H264_FAIL(c, EQ, NullParam, ">uh oh , pic is NULL\n");
    return;
  }
  Frame_t* f = p->frame;
  if (p->structure == STRUCT_FRAME) {
    f->top.marking = f->bottom.marking = f->frame_marking = (uint8_t)marking;
    if (marking == MARK_LONG) f->top.LongTermFrameIdx = f->bottom.LongTermFrameIdx = longTermFrameIdx;
    return;
  }
  p->marking = (uint8_t)marking;
  if (marking == MARK_LONG) p->LongTermFrameIdx = longTermFrameIdx;
  h264_picture_t* other = p == &f->top ? &f->bottom : &f->top;
  // An IDR field sets the store's mark at once, without waiting for its partner.
  if (p->idr || other->marking == marking) f->frame_marking = (uint8_t)marking;
}

// ---- Opening a picture

h264_picture_t* init_frame(h264_context_t* c, int non_existing) {
  // Chooses the store for the new picture: the open one if this is its missing field, otherwise a
  // fresh one from the pool. It then copies the slice header values into it. The order count comes
  // afterwards from decode_poc, which needs the structure, frame_num and previous_picture set
  // here.
  Frame_t* f = c->current_frame;
  bool field = c->field_pic_flag;
  // The picture started last, kept by value: its store may be released and
  // reused before the next picture's order count needs it.
  c->prev_pic = *c->last_picture_started;
  // fields_present has bit 0 for the top field and bit 1 for the bottom; 3 means the store is
  // closed.
  if (f->fields_present != 3) {
    // With only a top field stored (1), a bottom field completes the pair. Another top field or a
    // frame does not, and the branch below closes the old store.
    bool opposite = field && (c->bottom_field_flag ? !(f->fields_present & 2) && (f->fields_present & 1)
                                                   : !(f->fields_present & 1) && (f->fields_present & 2));
    if (!opposite) {
      h264_picture_t* present = (f->fields_present & 1) ? &f->top : &f->bottom;
      h264_picture_t* missing = present == &f->top ? &f->bottom : &f->top;
      // The lone field's store is closed as a pair with an absent half, so that tests for
      // fields_present 3 accept it. The absent half borrows the order count, and clearing
      // output_needed keeps it from being displayed.
      missing->structure = STRUCT_ABSENT;
      missing->poc = present->poc;
      LOG_WARN(EQ, ">UH OH un-paired field PICTURE\n");
      f->fields_present = 3;
      f->kind = KIND_PAIR;
      f->frame_marking = present->marking;
      f->output_needed = 0;
      f = nullptr;
    }
  } else {
    f = nullptr;
  }
  // When the pool has no store the function returns null before picture_open is set, so callers
  // have to test the result.
  if (!f) {
    f = h264_alloc_picture(c);
    if (!f) return nullptr;
    f->frame_marking = MARK_UNUSED;
    f->top.structure = f->bottom.structure = STRUCT_ABSENT;
    f->top.frame = f->bottom.frame = f;
    f->byte_total = 0;
    // Start values outside the real range, so the first marked field replaces them when
    // picture_numbers takes the maximum and the minimum.
    f->frame_num_wrap_max = -1000000;
    f->long_term_idx_min = 1000000;
    c->current_frame = f;
  }
  h264_picture_t* p;
  // A frame is represented by its top field: p points there, and both halves carry STRUCT_FRAME.
  // Later code tells a frame from a field by that structure, not by the pointer.
  if (!field) {
    f->kind = KIND_FRAME;
    f->last_structure = 3;
    f->fields_present = 3;
    f->top.structure = f->bottom.structure = STRUCT_FRAME;
    f->top.parity = PARITY_TOP;
    f->bottom.parity = PARITY_BOTTOM;
    f->top.marking = f->bottom.marking = MARK_UNUSED;
    c->bottom_field_flag = 0;
    p = &f->top;
  } else {
    bool bottom = c->bottom_field_flag;
    f->last_structure = bottom ? 2 : 1;
    // Adds to the bits of a first field, so the second one brings the value to 3 and the kind to
    // KIND_PAIR.
    f->fields_present |= bottom ? 2 : 1;
    p = bottom ? &f->bottom : &f->top;
    p->structure = bottom ? STRUCT_BOTTOM : STRUCT_TOP;
    p->marking = MARK_UNUSED;
    p->parity = bottom ? PARITY_BOTTOM : PARITY_TOP;
    f->kind = f->fields_present == 3 ? KIND_PAIR : KIND_FIRST_FIELD;
  }
  // A frame fills both halves. For a field the list names p twice, which leaves the values of the
  // first field untouched.
  for (h264_picture_t* r : {p, field ? p : &f->bottom}) {
    r->frame = f;
    r->PicWidthInMbs = c->PicWidthInMbs;
    r->PicHeightInMbs = c->PicHeightInMbs;
    r->frame_num = c->frame_num;
    r->pic_order_cnt_lsb = c->pic_order_cnt_lsb;
    r->delta_pic_order_cnt_bottom = c->delta_pic_order_cnt_bottom;
    r->idr = c->nal_unit_type == NAL_IDR;
    r->nal_ref_idc = c->nal_ref_idc;
    r->MbaffFrameFlag = c->MbaffFrameFlag;
    r->field_pic_flag = c->field_pic_flag;
    r->bottom_field_flag = c->bottom_field_flag;
    // The flag moves from the context into the picture and is cleared below, so the following
    // picture does not inherit it. decode_poc later reads it from the previous picture.
    r->mmco5 = c->mmco5_seen;
    r->long_term_by_mmco6 = 0;
  }
  c->mmco5_seen = 0;
  // Set but not cleared here, so a non-reference second field does not take the reference status
  // from its first field.
  if (c->nal_ref_idc != 0) f->is_reference = 1;
  c->previous_picture = &c->prev_pic;
  c->last_picture_started = c->current_picture = p;
  // Replaces KIND_FRAME, after which frame_marking_of judges the store by the marks of its two
  // fields.
  if (non_existing) f->kind = KIND_NON_EXISTING;
  c->picture_open = 1;
  return p;
}

// ---- Picture order count (8.2.1)

static void frame_num_offset(h264_context_t* c, h264_picture_t* p, const h264_picture_t* prev) {
  // Extends frame_num past its wrap. With MaxFrameNum 16, going from 15 to 0 raises the offset
  // from 0 to 16, so offset plus frame_num continues from 15 to 16. An IDR picture, or a
  // predecessor with mmco5, starts again from 0.
  int64_t prevOffset = p->idr || prev->mmco5 ? 0 : prev->FrameNumOffset;
  if (p->idr) p->FrameNumOffset = 0;
  else if (prev->frame_num > p->frame_num) p->FrameNumOffset = wrap32(prevOffset + c->MaxFrameNum);
  else p->FrameNumOffset = wrap32(prevOffset);
}

// Computes the order count of a picture just opened by init_frame, in 64 bits and wrapped only
// when stored. Type 0 builds on the previous reference picture, types 1 and 2 on the previous
// picture of either sort. Without an active SPS nothing is written.
void decode_poc(h264_context_t* c, h264_picture_t* p) {
  if (!p || !c->active_sps) return;
  const h264_sps_t* s = c->active_sps;
  Frame_t* f = p->frame;
  bool frame = p->structure == STRUCT_FRAME, bottom = p->structure == STRUCT_BOTTOM;
  int64_t top = 0, bot = 0;
  if (s->pic_order_cnt_type == 0) {
    const h264_picture_t* prev = c->previous_reference_picture;
    int64_t prevMsb, prevLsb;
    if (p->idr) {
      prevMsb = prevLsb = 0;
    } else if (prev->mmco5) {
      // exit_picture has already rebased the order counts of a picture with mmco5, so prev->poc is
      // the small value left after that, and the high part restarts at 0.
      prevMsb = 0;
      prevLsb = prev->structure == STRUCT_BOTTOM ? 0 : prev->poc;
    } else {
      prevMsb = prev->PicOrderCntMsb;
      prevLsb = prev->pic_order_cnt_lsb;
    }
    // The low bits are taken to have wrapped when they jump by half their range. With max 16 and a
    // previous high part of 0, going from 14 to 2 is a drop of 12, so the high part becomes 16 and
    // the result 18; going from 2 to 14 gives -16 and the result -2.
    int64_t lsb = p->pic_order_cnt_lsb, max = c->MaxPicOrderCntLsb, msb;
    if (lsb < prevLsb && prevLsb - lsb >= max / 2) msb = prevMsb + max;
    else if (lsb > prevLsb && lsb - prevLsb > max / 2) msb = prevMsb - max;
    else msb = prevMsb;
    p->PicOrderCntMsb = wrap32(msb);
    top = msb + lsb;
    // Only a frame carries a separate bottom offset; a field takes its own low bits directly.
    bot = frame ? top + p->delta_pic_order_cnt_bottom : msb + lsb;
  } else if (s->pic_order_cnt_type == 1) {
    frame_num_offset(c, p, c->previous_picture);
    uint32_t cycle = s->num_ref_frames_in_pic_order_cnt_cycle;
    // An empty cycle forces 0 here, which also skips the division by cycle below.
    int64_t absFrameNum = cycle != 0 ? (int64_t)p->FrameNumOffset + p->frame_num : 0;
    // A non-reference picture is placed relative to the reference frame before it, then shifted by
    // offset_for_non_ref_pic.
    if (p->nal_ref_idc == 0 && absFrameNum > 0) absFrameNum--;
    int64_t expected = 0;
    if (absFrameNum > 0) {
      int64_t deltaPerCycle = 0;
      for (uint32_t i = 0; i < cycle; i++) deltaPerCycle += s->offset_for_ref_frame[i];
      // Whole cycles first, then the part of the current one. With offsets 2 and 4 and absFrameNum
      // 5, cycleCnt is 2 and inCycle 0, so expected is 2 * 6 + 2 = 14.
      int64_t cycleCnt = (absFrameNum - 1) / cycle, inCycle = (absFrameNum - 1) % cycle;
      expected = cycleCnt * deltaPerCycle;
      for (int64_t i = 0; i <= inCycle; i++) expected += s->offset_for_ref_frame[i];
    }
    if (p->nal_ref_idc == 0) expected += s->offset_for_non_ref_pic;
    if (frame) {
      top = expected + c->delta_pic_order_cnt[0];
      bot = top + s->offset_for_top_to_bottom_field + c->delta_pic_order_cnt[1];
    } else if (!bottom) {
      top = expected + c->delta_pic_order_cnt[0];
    } else {
      bot = expected + s->offset_for_top_to_bottom_field + c->delta_pic_order_cnt[0];
    }
  } else {
    // Type 2 makes display order equal decoding order. With offset 16 and frame_num 3 a reference
    // picture gets 38 and a non-reference one 37, just below it.
    frame_num_offset(c, p, c->previous_picture);
    int64_t temp = 0;
    if (!p->idr) temp = 2 * ((int64_t)p->FrameNumOffset + p->frame_num) - (p->nal_ref_idc == 0);
    top = bot = temp;
  }
  // p is the top half of a frame, so the bottom half needs its own copy of the running values. For
  // a field only its own count is written, and the first field keeps its value.
  if (frame) {
    f->top.poc = wrap32(top);
    f->bottom.poc = wrap32(bot);
    f->bottom.PicOrderCntMsb = f->top.PicOrderCntMsb;
    f->bottom.FrameNumOffset = f->top.FrameNumOffset;
  } else {
    p->poc = wrap32(bottom ? bot : top);
  }
  log_message(LOG_DEBUG, LOG_VDEC, 1u << H264_ZONE_POC, "POC %d %d\n", (int)f->top.poc, (int)f->bottom.poc);
}

// ---- Picture numbers (8.2.4.1)

static void picture_numbers(h264_context_t* c) {
  // Renumbers the stored references relative to the current frame_num; initial_list, find_short,
  // find_long and sliding_window all read the results, so this runs before them for each slice or
  // marking.
  bool field = c->field_pic_flag;
  bool bottomCurrent = c->bottom_field_flag;
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    f->frame_num_wrap_max = -1000000;
    f->long_term_idx_min = 1000000;
    if (!f->is_reference) continue;
    for (h264_picture_t* r : {&f->top, &f->bottom}) {
      // A frame_num above the current one belongs to the time before the wrap: with MaxFrameNum 16
      // and current 2, a stored 14 becomes -2 and sorts as older than 0.
      r->FrameNumWrap = r->frame_num > c->frame_num ? wrap32((int64_t)r->frame_num - c->MaxFrameNum) : r->frame_num;
      if (!field) {
        r->PicNum = r->FrameNumWrap;
        r->LongTermPicNum = r->LongTermFrameIdx;
      } else {
        // Fields of the current parity get the odd number, the others the even one: a FrameNumWrap
        // of 5 gives 11 and 10. The two fields of a store can thus be addressed separately.
        bool same = (r == &f->bottom) == bottomCurrent;
        r->PicNum = wrap32(2 * (int64_t)r->FrameNumWrap + same);
        r->LongTermPicNum = wrap32(2 * (int64_t)r->LongTermFrameIdx + same);
      }
      // Sort keys for field decoding, taken only from fields with the matching mark: the newest
      // short-term field and the lowest long-term index of the store.
      if (r->marking == MARK_SHORT && r->FrameNumWrap > f->frame_num_wrap_max) f->frame_num_wrap_max = r->FrameNumWrap;
      if (r->marking == MARK_LONG && r->LongTermFrameIdx < f->long_term_idx_min)
        f->long_term_idx_min = r->LongTermFrameIdx;
    }
  }
}

// ---- Initial lists (8.2.4.2)

typedef h264_picture_t* PicList[H264_FRAMES * 2 + 2];

// Fields of the ordered stores, alternating in parity from the current
// one (8.2.4.2.5), each field marked `marking`.
static int alternate_fields(Frame_t* const* stores, int n, int marking, bool bottomFirst, h264_picture_t** out) {
  int count = 0, i[2] = {0, 0};  // next store to look at, per parity (0 same, 1 opposite)
  auto field = [&](Frame_t* f, int parity) -> h264_picture_t* {
    // Parity 0 means the parity of the current field, so which half of the store it selects
    // depends on bottomFirst.
    bool bottom = (parity == 0) == bottomFirst;
    h264_picture_t* r = bottom ? &f->bottom : &f->top;
    return r->structure != STRUCT_ABSENT && r->marking == marking ? r : nullptr;
  };
  int parity = 0;
  for (;;) {
    h264_picture_t* pick = nullptr;
    while (i[parity] < n && !(pick = field(stores[i[parity]], parity))) i[parity]++;
    if (pick) {
      i[parity]++;
      out[count++] = pick;
      int other = 1 - parity;
      // j only looks ahead; the real position i[other] moves when that parity has its turn. If the
      // other parity has nothing left, the same one goes on. With three stores holding same-parity
      // fields but only the first an opposite one, the order is first same, first opposite, second
      // same, third same.
      int j = i[other];
      while (j < n && !field(stores[j], other)) j++;
      if (j < n) parity = other;
      continue;
    }
    // This parity has run out. The rest of the other one is appended, and the loop ends when both
    // are used up.
    int other = 1 - parity;
    int j = i[other];
    while (j < n && !field(stores[j], other)) j++;
    if (j >= n) break;
    parity = other;
  }
  return count;
}

// Writes the default reference order for one list to out and returns its length: short-term
// pictures first, then long-term ones. It sorts stores, and only at the end turns them into frames
// or alternating fields. picture_numbers must have run for the current picture.
static int initial_list(h264_context_t* c, int list, h264_picture_t** out) {
  bool field = c->field_pic_flag, isB = c->slice_type == SLICE_B;
  Frame_t* shortStores[H264_FRAMES + 1];
  Frame_t* longStores[H264_FRAMES + 1];
  int ns = 0, nl = 0;
  const h264_picture_t* cur = c->current_picture;
  int32_t curPoc = cur->structure == STRUCT_FRAME ? h264_frame_poc(cur->frame) : cur->poc;
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    if (!f->is_reference) continue;
    // A frame can refer only to stores with both fields and a common mark. For a field one marked
    // field is enough, and a store with one short and one long field enters both arrays. The
    // current store may take part too, letting a second field refer to its first.
    if (!field) {
      if (f->fields_present != 3) continue;
      int m = frame_marking_of(f);
      if (m == MARK_SHORT) shortStores[ns++] = f;
      else if (m == MARK_LONG) longStores[nl++] = f;
    } else {
      if (f->top.marking == MARK_SHORT || f->bottom.marking == MARK_SHORT) shortStores[ns++] = f;
      if (f->top.marking == MARK_LONG || f->bottom.marking == MARK_LONG) longStores[nl++] = f;
    }
  }
  // Short-term order.
  Frame_t* ordered[H264_FRAMES + 1];
  int no = 0;
  // P slices prefer the most recently decoded picture, hence the highest PicNum or FrameNumWrap
  // first.
  if (!isB) {
    std::copy(shortStores, shortStores + ns, ordered);
    no = ns;
    if (!field)
      std::stable_sort(ordered, ordered + no, [](Frame_t* a, Frame_t* b) { return a->top.PicNum > b->top.PicNum; });
    else
      std::stable_sort(ordered, ordered + no,
                       [](Frame_t* a, Frame_t* b) { return a->frame_num_wrap_max > b->frame_num_wrap_max; });
  } else {
    Frame_t* below[H264_FRAMES + 1];
    Frame_t* above[H264_FRAMES + 1];
    int nb = 0, na = 0;
    for (int i = 0; i < ns; i++) {
      Frame_t* f = shortStores[i];
      int32_t poc =
          field ? (f->fields_present == 3 ? h264_frame_poc(f) : ((f->fields_present & 1) ? f->top.poc : f->bottom.poc))
                : h264_frame_poc(f);
      if (field && !(f->fields_present == 3)) poc = (f->fields_present & 1) ? f->top.poc : f->bottom.poc;
      // An equal order count goes with the earlier pictures, which matters when the first field of
      // the current store shares the count of the second.
      if (poc <= curPoc) below[nb++] = f;
      else above[na++] = f;
    }
    // Both halves run outwards from the current picture. With the current count 8 and stores at 0,
    // 4, 12 and 16, list 0 becomes 4, 0, 12, 16 and list 1 becomes 12, 16, 4, 0.
    std::stable_sort(below, below + nb, [](Frame_t* a, Frame_t* b) { return h264_frame_poc(a) > h264_frame_poc(b); });
    std::stable_sort(above, above + na, [](Frame_t* a, Frame_t* b) { return h264_frame_poc(a) < h264_frame_poc(b); });
    Frame_t** first = list == 0 ? below : above;
    Frame_t** second = list == 0 ? above : below;
    int n1 = list == 0 ? nb : na, n2 = list == 0 ? na : nb;
    std::copy(first, first + n1, ordered);
    std::copy(second, second + n2, ordered + n1);
    no = n1 + n2;
  }
  if (!field)
    std::stable_sort(longStores, longStores + nl,
                     [](Frame_t* a, Frame_t* b) { return a->top.LongTermPicNum < b->top.LongTermPicNum; });
  else
    std::stable_sort(longStores, longStores + nl,
                     [](Frame_t* a, Frame_t* b) { return a->long_term_idx_min < b->long_term_idx_min; });
  int n = 0;
  if (!field) {
    for (int i = 0; i < no; i++) out[n++] = &ordered[i]->top;
    for (int i = 0; i < nl; i++) out[n++] = &longStores[i]->top;
  } else {
    bool bottomFirst = c->bottom_field_flag;
    n = alternate_fields(ordered, no, MARK_SHORT, bottomFirst, out);
    n += alternate_fields(longStores, nl, MARK_LONG, bottomFirst, out + n);
  }
  return n;
}

// ---- List modification (8.2.4.3)

static int32_t pic_num_f(const h264_context_t* c, const h264_picture_t* p) {
  // Gives MaxPicNum for anything not marked short, null included. No short-term key in modify_list
  // exceeds currPicNum, so such entries do not match and survive the removal of duplicates.
  return p && p->marking == MARK_SHORT ? p->PicNum : c->MaxPicNum;
}

static int32_t long_term_pic_num_f(const h264_context_t* c, const h264_picture_t* p) {
  // The long-term counterpart. With MaxLongTermFrameIdx 1 the highest field number is 3, and a
  // picture that is not long-term yields 4.
  return p && p->marking == MARK_LONG ? p->LongTermPicNum : 2 * (c->MaxLongTermFrameIdx + 1);
}

// Looks up a short-term reference by the PicNum last set in picture_numbers. In frame mode it
// returns the top half, standing for the whole frame; in field mode the exact field. Null means no
// match, which callers have to handle.
static h264_picture_t* find_short(h264_context_t* c, int32_t picNum) {
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    if (!f->is_reference) continue;
    if (!c->field_pic_flag) {
      if (f->fields_present == 3 && frame_marking_of(f) == MARK_SHORT && f->top.PicNum == picNum) return &f->top;
    } else {
      for (h264_picture_t* r : {&f->top, &f->bottom})
        if (r->structure != STRUCT_ABSENT && r->marking == MARK_SHORT && r->PicNum == picNum) return r;
    }
  }
  return nullptr;
}

// As find_short, but by LongTermPicNum and for long-term marks.
static h264_picture_t* find_long(h264_context_t* c, int32_t longTermPicNum) {
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    if (!f->is_reference) continue;
    if (!c->field_pic_flag) {
      if (f->fields_present == 3 && frame_marking_of(f) == MARK_LONG && f->top.LongTermPicNum == longTermPicNum)
        return &f->top;
    } else {
      for (h264_picture_t* r : {&f->top, &f->bottom})
        if (r->structure != STRUCT_ABSENT && r->marking == MARK_LONG && r->LongTermPicNum == longTermPicNum) return r;
    }
  }
  return nullptr;
}

// Applies the slice's modification commands for one list in order. Each one inserts a picture at
// refIdx and removes its later duplicate. The array must have numMinus1 + 2 slots, since the
// insertion pushes the last entry one place further.
static void modify_list(h264_context_t* c, int list, h264_picture_t** l, uint32_t numMinus1) {
  int32_t currPicNum = c->field_pic_flag ? 2 * c->frame_num + 1 : c->frame_num;
  // The prediction starts at the current picture and is carried from one short-term command to the
  // next; long-term commands leave it alone.
  int32_t pred = currPicNum;
  uint32_t refIdx = 0;
  const uint32_t last = numMinus1 + 1;  // the list is one longer while it is modified
  for (uint32_t k = 0; k < c->rplr_count && refIdx <= numMinus1; k++) {
    const h264_rplr_t& r = c->rplr[k];
    if (r.list != list) continue;
    h264_picture_t* pic;
    bool isShort = r.reordering_of_pic_nums_idc < 2;
    int32_t key;
    if (isShort) {
      // Differences are taken modulo MaxPicNum. With MaxPicNum 16 and currPicNum 2, subtracting 5
      // gives -3, which wraps to 13 for the prediction. As 13 is above 2, the key becomes -3
      // again, the PicNum of a picture from before the wrap.
      int64_t diff = (int64_t)r.abs_diff_pic_num_minus1 + 1, noWrap;
      if (r.reordering_of_pic_nums_idc == 0) {
        noWrap = pred - diff;
        if (noWrap < 0) noWrap += c->MaxPicNum;
      } else {
        noWrap = pred + diff;
        if (noWrap >= c->MaxPicNum) noWrap -= c->MaxPicNum;
      }
      pred = wrap32(noWrap);
      key = noWrap > currPicNum ? wrap32(noWrap - c->MaxPicNum) : wrap32(noWrap);
      pic = find_short(c, key);
    } else {
      key = (int32_t)r.long_term_pic_num;
      pic = find_long(c, key);
    }
    // Moving C to the front of A, B, C: the shift gives A, A, B, C, the insertion C, A, B, C, and
    // the loop below keeps A and B but skips the old C. Slots past numMinus1 are left over and not
    // counted.
    for (uint32_t i = last; i > refIdx; i--) l[i] = l[i - 1];
    l[refIdx++] = pic;  // a picture not found stays as a gap that cuts the list
    uint32_t n = refIdx;
    for (uint32_t i = refIdx; i <= last; i++) {
      bool same = isShort ? pic_num_f(c, l[i]) == key : long_term_pic_num_f(c, l[i]) == key;
      if (!same) l[n++] = l[i];
    }
  }
  if (list == 0) c->refIdxL0 = (int32_t)refIdx;
  else c->refIdxL1 = (int32_t)refIdx;
}

void build_ref_lists(h264_context_t* c) {
  c->RefPicList0Length = c->RefPicList1Length = 0;
  if (!h264_picture_open(c) || c->slice_type == SLICE_I || c->slice_type == SLICE_SI) {
    c->rplr_count = 0;
    return;
  }
  picture_numbers(c);
  int lists = c->slice_type == SLICE_B ? 2 : 1;
  PicList init[2];
  int n[2] = {0, 0};
  for (int l = 0; l < lists; l++) n[l] = initial_list(c, l, init[l]);
  // Two identical lists would give a B slice no second choice, so the first two entries of list 1
  // change places: A, B becomes B, A. The comparison uses the full lists, before they are cut to
  // the active size.
  if (lists == 2 && n[1] > 1 && n[0] == n[1] && std::equal(init[0], init[0] + n[0], init[1]))
    std::swap(init[1][0], init[1][1]);
  for (int l = 0; l < lists; l++) {
    h264_picture_t** list = l == 0 ? c->RefPicList0 : c->RefPicList1;
    uint32_t numMinus1 = l == 0 ? c->num_ref_idx_l0_active_minus1 : c->num_ref_idx_l1_active_minus1;
    // Unused slots hold a known placeholder rather than entries of an earlier slice; the length
    // count below recognises it as the end.
    for (int i = 0; i < H264_LIST_SLOTS; i++) list[i] = &c->list_placeholder;
    for (uint32_t i = 0; i < (uint32_t)n[l] && i <= numMinus1; i++) list[i] = init[l][i];
    modify_list(c, l, list, numMinus1);
    // The length stops at the first gap, even if usable entries follow. Four active entries with
    // only two references available give 2.
    uint32_t len = 0;
    while (len <= numMinus1 && list[len] && list[len] != &c->list_placeholder) len++;
    if (l == 0) c->RefPicList0Length = len;
    else c->RefPicList1Length = len;
  }
  c->rplr_count = 0;
}

// ---- Reference marking (8.2.5)

static void sliding_window(h264_context_t* c, h264_picture_t* p) {
  // Makes room for a new reference by dropping the oldest short-term store. It compares
  // FrameNumWrap, so picture_numbers must have run first.
  Frame_t* f = p->frame;
  if (p->structure != STRUCT_FRAME && f->kind == KIND_PAIR) {
    h264_picture_t* first = p == &f->top ? &f->bottom : &f->top;
    if (first->marking == MARK_SHORT) return;  // the second field joins its first field
  }
  int numShort = 0, numLong = 0;
  h264_picture_t* oldest = nullptr;
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* g = c->dpb_list[i];
    // The current store is left out, as it must not be counted or evicted on its own behalf.
    if (!g->is_reference || g == f) continue;
    bool hasShort = false, hasLong = false;
    for (h264_picture_t* r : {&g->top, &g->bottom}) {
      if (r->structure == STRUCT_ABSENT) continue;
      if (r->marking == MARK_SHORT) {
        hasShort = true;
        if (r->FrameNumWrap < 1000000 && (!oldest || r->FrameNumWrap < oldest->FrameNumWrap)) oldest = r;
      }
      hasLong |= r->marking == MARK_LONG;
    }
    // Counts stores, not fields: two short fields of one store add one.
    numShort += hasShort;
    numLong += hasLong;
  }
  uint32_t maxRefs = c->active_sps && c->active_sps->num_ref_frames > 1 ? c->active_sps->num_ref_frames : 1;
  // With a limit of 4, one long-term store and short ones at -2, 1 and 3, the count reaches 4 and
  // the store at -2 goes. If only long-term stores remain, oldest is null and nothing is dropped.
  if (numShort + numLong >= (int)maxRefs && oldest) store_unused(oldest->frame);
}

// A long-term index names one store at a time, so its former holder loses its marks before the
// index is given out again. keep is the store about to receive it, whose other field may rightly
// hold the same index.
static void unmark_long_index(h264_context_t* c, int32_t idx, const Frame_t* keep) {
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* g = c->dpb_list[i];
    if (g == keep) continue;
    for (h264_picture_t* r : {&g->top, &g->bottom})
      if (r->structure != STRUCT_ABSENT && r->marking == MARK_LONG && r->LongTermFrameIdx == idx) store_unused(g);
  }
}

// Carries out the stream's own marking commands in the order they were sent. They rely on the
// numbers picture_numbers computed for the current picture.
static void adaptive_marking(h264_context_t* c, h264_picture_t* p) {
  int32_t currPicNum = c->field_pic_flag ? 2 * c->frame_num + 1 : c->frame_num;
  for (uint32_t k = 0; k < c->mmco_count; k++) {
    const h264_mmco_t& m = c->mmco[k];
    // With frame_num 10 and a coded difference of 2, a frame targets PicNum 7. For a field the
    // base is 21 and the target 18, the opposite-parity field of frame 9.
    int32_t picNumX = wrap32((int64_t)currPicNum - ((int64_t)m.difference_of_pic_nums_minus1 + 1));
    switch (m.memory_management_control_operation) {
      case 1:
        if (h264_picture_t* r = find_short(c, picNumX)) {
          // In frame mode the whole store is released; in field mode only the named field, and its
          // partner can remain a reference.
          if (r->structure == STRUCT_FRAME) store_unused(r->frame);
          else mark_reference_picture(c, r, MARK_UNUSED, 0);
        }
        break;
      case 2:
        if (h264_picture_t* r = find_long(c, (int32_t)m.long_term_pic_num)) {
          if (r->structure == STRUCT_FRAME) store_unused(r->frame);
          else mark_reference_picture(c, r, MARK_UNUSED, 0);
        }
        break;
      case 3: {
        // The picture is looked up before the index is freed, because its store has to be spared
        // by unmark_long_index.
        h264_picture_t* r = find_short(c, picNumX);
        unmark_long_index(c, (int32_t)m.long_term_frame_idx, r ? r->frame : nullptr);
        if (r) mark_reference_picture(c, r, MARK_LONG, (int32_t)m.long_term_frame_idx);
        break;
      }
      case 4: {
        // At most num_ref_frames indices exist; a larger bound keeps them all.
        int32_t max = (int32_t)std::min<uint32_t>(m.max_long_term_frame_idx_plus1, H264_MAX_DPB) - 1;
        // Drops long-term stores above the new limit. A coded value of 2 keeps indices 0 and 1; a
        // coded 0 makes max -1 and drops them all.
        for (int i = 0; i < c->dpb_fullness; i++) {
          Frame_t* g = c->dpb_list[i];
          for (h264_picture_t* r : {&g->top, &g->bottom})
            if (r->structure != STRUCT_ABSENT && r->marking == MARK_LONG && r->LongTermFrameIdx > max) store_unused(g);
        }
        c->MaxLongTermFrameIdx = max;
        break;
      }
      case 5:
        // Only the marks are cleared here. The output of waiting pictures and the restart of the
        // order count follow in store_picture and exit_picture, which look at the picture's mmco5
        // flag.
        mark_all_unused(c);
        c->MaxLongTermFrameIdx = -1;
        break;
      case 6:
        unmark_long_index(c, (int32_t)m.long_term_frame_idx, p->frame);
        mark_reference_picture(c, p, MARK_LONG, (int32_t)m.long_term_frame_idx);
        // Tells reference_marking not to turn the current picture back into a short-term one.
        p->long_term_by_mmco6 = 1;
        break;
    }
  }
  c->mmco_count = 0;
}

// Updates the marks once a picture is finished. It runs before store_picture, which uses the marks
// to decide which stores can be freed. Pictures with nal_ref_idc 0 change nothing.
static void reference_marking(h264_context_t* c, h264_picture_t* p) {
  if (p->nal_ref_idc == 0) return;
  if (p->idr) {
    // An IDR picture ends the use of all stored references and becomes the only one, long-term
    // with index 0 or short-term as the header asks. MaxLongTermFrameIdx of -1 means no long-term
    // indices are allowed.
    mark_all_unused(c);
    if (c->long_term_reference_flag) {
      mark_reference_picture(c, p, MARK_LONG, 0);
      c->MaxLongTermFrameIdx = 0;
    } else {
      mark_reference_picture(c, p, MARK_SHORT, 0);
      c->MaxLongTermFrameIdx = -1;
    }
    c->mmco_count = 0;
    return;
  }
  picture_numbers(c);
  // Frames made up to fill a gap have no commands of their own, so they go through the sliding
  // window.
  if (c->adaptive_ref_pic_marking_mode_flag && !c->filling_gap) adaptive_marking(c, p);
  else sliding_window(c, p);
  c->mmco_count = 0;
  if (p->marking != MARK_LONG && !p->long_term_by_mmco6) mark_reference_picture(c, p, MARK_SHORT, 0);
}

// ---- DPB

int DPB_compute_size(h264_context_t* c) {
  // Every level of the standard's table: MaxFS in macroblocks, the DPB in
  // bytes (MaxDpbMbs times 384).
  static const struct {
    uint8_t level;
    uint32_t maxFs, maxDpb;
  } kLevels[] = {{10, 99, 152064},        {11, 396, 345600},       {12, 396, 912384},      {13, 396, 912384},
                 {20, 396, 912384},       {21, 792, 1824768},      {22, 1620, 3110400},    {30, 1620, 3110400},
                 {31, 3600, 6912000},     {32, 5120, 7864320},     {40, 8192, 12582912},   {41, 8192, 12582912},
                 {42, 8704, 13369344},    {50, 22080, 42393600},   {51, 36864, 70778880},  {52, 36864, 70778880},
                 {60, 139264, 267386880}, {61, 139264, 267386880}, {62, 139264, 267386880}};
  const int kRows = (int)(sizeof kLevels / sizeof kLevels[0]);
  const h264_sps_t* s = c->active_sps;
  if (!s) return 0;
  int row = -1;
  for (int i = 0; i < kRows; i++)
    if (kLevels[i].level == s->level_idc) row = i;
  // An unlisted level gives a size of 0, which the check further down raises to num_ref_frames.
  if (row < 0) {
    log_message(LOG_INFO, LOG_VCODEC, 1, "h264: num_pictures_in_dpb(level %d, mbs %d): %d\n", (int)s->level_idc,
                (int)(c->PicWidthInMbs * c->FrameHeightInMbs), 0);
  } else {
    int64_t mbs = (int64_t)c->PicWidthInMbs * c->FrameHeightInMbs;
    // A picture too large for its declared level uses the first row that fits, which works because
    // maxFs does not decrease down the table. Level 30 with 8160 macroblocks moves on to the row
    // of level 40, and 12582912 / (384 * 8160) gives 4 pictures.
    if (kLevels[row].maxFs < mbs) {
      LOG_WARN(GT, ">too many macroblocks for level: %d > %d\n", (int)mbs, (int)kLevels[row].maxFs);
      row = kRows - 1;
      for (int i = 0; i < kRows; i++)
        if (kLevels[i].maxFs >= mbs) {
          row = i;
          break;
        }
    }
    int64_t size = mbs > 0 ? kLevels[row].maxDpb / (384 * mbs) : 0;
    if (size > H264_MAX_DPB) size = H264_MAX_DPB;
    log_message(LOG_INFO, LOG_VCODEC, 1, "h264: num_pictures_in_dpb(level %d, mbs %d): %d\n", (int)s->level_idc,
                (int)mbs, (int)size);
    c->dpb_size = (int32_t)size;
  }
  if (row < 0) c->dpb_size = 0;
  if (c->dpb_size < (int32_t)s->num_ref_frames) {
    H264_FAIL(c, GT, OutOfBounds, ">num_ref_frames exceeds spec DPB size: %d > %d\n", (int)s->num_ref_frames,
              (int)c->dpb_size);
    // Decoding goes on: the references alone would then hold every picture
    // of a pool made for the level's size, and the next picture would wait
    // for one for good. The DPB (and its pool) holds them.
    c->dpb_size = (int32_t)s->num_ref_frames;
  }
  return c->dpb_size;
}

// Closes the hole so the list stays sorted, then gives the store back. Later entries move down by
// one, so a loop that removes must run backwards or stop after the removal.
static void DPB_remove(h264_context_t* c, int i) {
  Frame_t* f = c->dpb_list[i];
  for (int k = i; k + 1 < c->dpb_fullness; k++) c->dpb_list[k] = c->dpb_list[k + 1];
  c->dpb_fullness--;
  h264_release_frame(c, f);
}

// Inserts a store by ascending order count, after any equal ones, so that DPB_output_one finds the
// earliest picture first. beyond marks a deliberate excess over dpb_size and only silences the
// report; the fixed array limit applies either way.
static void DPB_store(h264_context_t* c, Frame_t* f, int output_needed, bool beyond) {
  if (!beyond && c->dpb_fullness >= c->dpb_size)
    H264_FAIL(c, GE, OutOfBounds, ">DPB fullness %d > size %d\n", (int)c->dpb_fullness, (int)c->dpb_size);
  if (c->dpb_fullness >= H264_FRAMES) {
    // Every other store is in it already (a hostile stream): the picture is
    // closed and let go instead of being lost to the pool.
    f->fields_present = 3;
    h264_release_frame(c, f);
    return;
  }
  int32_t poc = h264_frame_poc(f);
  int at = c->dpb_fullness;
  for (int i = 0; i < c->dpb_fullness; i++)
    if (h264_frame_poc(c->dpb_list[i]) > poc) {
      at = i;
      break;
    }
  for (int k = c->dpb_fullness; k > at; k--) c->dpb_list[k] = c->dpb_list[k - 1];
  c->dpb_list[at] = f;
  c->dpb_fullness++;
  f->output_needed = (uint8_t)output_needed;
}

// Hands a picture over for display. A count that does not rise is reported, except for IDR
// pictures, but the picture still goes out. In decode-order mode exit_picture has already
// signalled completion, so only the bookkeeping is done here.
static void output_picture(h264_context_t* c, Frame_t* f) {
  int32_t poc = h264_frame_poc(f);
  log_message(LOG_INFO, LOG_VCODEC, 1, "OUTPUT: %d %p\n", (int)poc, (void*)f);
  if (!f->top.idr && !f->bottom.idr && poc <= c->last_output_poc)
    H264_FAIL(c, LE, OutOfBounds, ">output POC %d is in reverse %d\n", (int)poc, (int)c->last_output_poc);
  if (VideoSample_t* pic = f->picture) {
    pic->compressedSize = f->byte_total;
    if (!vcodecConfig.vcDecodeOrder) qvxhal_picture_done(pic);
  }
  f->output_needed = 0;
  c->last_output_poc = poc;
}

// Outputs the earliest complete waiting picture. A store still used for reference stays in the
// list afterwards, so one call does not necessarily free a place. False means nothing was ready,
// which ends the callers' loops.
static bool DPB_output_one(h264_context_t* c) {
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    if (f->fields_present != 3 || !f->output_needed) continue;
    output_picture(c, f);
    if (!store_is_reference(f)) DPB_remove(c, i);
    return true;
  }
  return false;
}

static void output_all(h264_context_t* c) {
  while (DPB_output_one(c)) {
  }
}

// Runs backwards because DPB_remove shifts the entries behind the removed one. The current store
// is passed over since the caller still works with it. With onlyOutput set, pictures waiting for
// display are kept; otherwise they are dropped unseen.
static void remove_unused(h264_context_t* c, bool onlyOutput) {
  for (int i = c->dpb_fullness - 1; i >= 0; i--) {
    Frame_t* f = c->dpb_list[i];
    if (f == c->current_frame) continue;
    if (!store_is_reference(f) && (!onlyOutput || !f->output_needed)) DPB_remove(c, i);
  }
}

// The comparison is >= because a first field stored beyond the size can push the fullness above
// it.
static bool dpb_full(const h264_context_t* c) { return c->dpb_fullness >= c->dpb_size; }

// Can end with the DPB still full when the remaining stores are references or incomplete;
// DPB_store then reports it.
static void output_while_full(h264_context_t* c) {
  while (dpb_full(c) && DPB_output_one(c)) {
  }
}

// Empties the DPB without output; callers that want the waiting pictures shown run output_all
// first. The low last_output_poc lets a new sequence start at small order counts.
static void DPB_clear(h264_context_t* c) {
  while (c->dpb_fullness > 0) DPB_remove(c, c->dpb_fullness - 1);
  c->last_output_poc = -100000;
  if (c->dpb_fullness != 0) H264_FAIL(c, NE, OutOfBounds, ">DPB fullness not zero %d\n", (int)c->dpb_fullness);
}

static void store_picture(h264_context_t* c, h264_picture_t* p) {
  // Places a finished picture in the DPB or sends it straight to output. The marks must be up to
  // date. On return a non-reference frame may already have been released, so callers should save
  // what they need from it beforehand.
  Frame_t* f = p->frame;
  int32_t poc = h264_frame_poc(f);
  bool second = in_dpb(c, f);
  // A count below the last one output is taken as the start of a new sequence: what is waiting
  // goes out first and the order check restarts.
  if (poc < c->last_output_poc) {
    output_all(c);
    c->last_output_poc = -100000;
  }
  // Gap frames serve only as references, so they are stored with output_needed 0.
  if (c->filling_gap) {
    remove_unused(c, true);
    output_while_full(c);
    if (!second) DPB_store(c, f, 0, false);
    return;
  }
  bool flushed = false;
  // An IDR picture may ask for the earlier pictures to be discarded, in which case they are
  // cleared without display. Other pictures only sweep out what is neither referenced nor waiting.
  if (!p->idr) remove_unused(c, true);
  else if (c->no_output_of_prior_pics_flag) DPB_clear(c);
  // These pictures restart the order count, so everything before them has to be output now;
  // comparing old counts with new ones would mix the two sequences.
  if (p->mmco5 || (p->idr && !c->no_output_of_prior_pics_flag)) {
    output_all(c);
    remove_unused(c, false);
    c->last_output_poc = -100000;
    flushed = true;
  }
  if (p->nal_ref_idc != 0) {
    if (second) {
      // After a flush the store, already listed and now complete, may have gone out in output_all;
      // setting the flag again would show it twice.
      if (!flushed) f->output_needed = 1;
      return;
    }
    output_while_full(c);
    DPB_store(c, f, 1, false);
    return;
  }
  if (second) {
    f->output_needed = 1;
    return;
  }
  // With a full DPB a non-reference picture competes by order count. Say 4 and 12 wait and the new
  // frame has 8: 4 goes out first. If that frees its place, 8 is stored; if 4 is still a
  // reference, 12 is the next one waiting, so 8 is output directly.
  while (dpb_full(c)) {
    Frame_t* waiting = nullptr;
    for (int i = 0; i < c->dpb_fullness && !waiting; i++)
      if (c->dpb_list[i]->output_needed && c->dpb_list[i]->fields_present == 3) waiting = c->dpb_list[i];
    if (waiting && h264_frame_poc(waiting) <= poc) {
      DPB_output_one(c);
      continue;
    }
    if (f->fields_present == 3) {
      // A non-reference frame before every waiting picture leaves at once.
      output_picture(c, f);
      h264_release_frame(c, f);
      return;
    }
    // A first field cannot be output before its partner arrives, so it is stored even without
    // room.
    DPB_store(c, f, 1, true);
    return;
  }
  DPB_store(c, f, 1, false);
}

// Finishes the open picture: submits it to the engine, updates the reference marks, then stores or
// outputs it. The order of these steps matters, and without an open picture the call does nothing.
void exit_picture(h264_context_t* c) {
  if (!h264_picture_open(c)) return;
  h264_picture_t* p = c->current_picture;
  Frame_t* f = c->current_frame;
  VideoSample_t* pic = f->picture;
  if (pic && c->resync) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  if (pic && c->engine_started && pic->engine) qvxhal_submit_picture(pic->engine);
  c->engine_started = 0;
  // Tested again so that a resync raised during the submission also marks the picture.
  if (pic && c->resync) vsampleMarkFlags(pic, VS_MPE_SKIPPED);
  if (pic && vcodecConfig.vcDecodeOrder && f->fields_present == 3) qvxhal_picture_done(pic);
  if (pic) updatePicCurrent(pic);
  reference_marking(c, p);
  // Set after the marking, which may have reset this pointer to the placeholder.
  if (p->nal_ref_idc != 0) c->previous_reference_picture = p;
  // References made under the old parameters are not carried over once the SPS has changed.
  if (c->active_sps && c->active_sps->changed) {
    mark_all_unused(c);
    c->previous_reference_picture = placeholder(c);
  }
  // Both values are read before store_picture, which may give the store back to the pool.
  bool complete = f->fields_present == 3;
  bool mmco5 = p->mmco5;
  store_picture(c, p);  // a non-reference frame may leave (and be released) here
  c->slice_count = 0;
  // After mmco5 the picture counts as the start of a new sequence, so its lowest count becomes 0:
  // 20 and 21 turn into 0 and 1. This comes after store_picture, which still needs the original
  // values for ordering.
  if (mmco5) {
    int32_t temp = p->structure == STRUCT_FRAME ? std::min(f->top.poc, f->bottom.poc) : p->poc;
    if (f->top.structure != STRUCT_ABSENT) f->top.poc = wrap32((int64_t)f->top.poc - temp);
    if (f->bottom.structure != STRUCT_ABSENT) f->bottom.poc = wrap32((int64_t)f->bottom.poc - temp);
  }
  // After a first field current_frame is kept, so init_frame can add the second field to the same
  // store.
  if (complete) {
    c->current_picture = placeholder(c);
    c->current_frame = &c->placeholder_frame;
  }
  c->picture_open = 0;
}

// Creates reference frames for skipped frame_num values when the SPS allows gaps, so that the
// sliding window and picture numbers behave as if they had been decoded. With MaxFrameNum 16, a
// previous 14 and a current 2, it makes 15, 0 and 1. An equal or directly following number needs
// nothing.
void fill_frame_num_gap(h264_context_t* c) {
  const h264_sps_t* s = c->active_sps;
  if (!s || !s->gaps_in_frame_num_value_allowed_flag || c->pool_width_mbs == 0) return;
  int32_t max = (int32_t)c->MaxFrameNum;
  int32_t prev = c->prev_ref_frame_num;
  if (c->frame_num == prev || c->frame_num == (prev + 1) % max) return;
  // The helpers read the slice header from the context, so the real values are saved here,
  // replaced for the made-up frames and put back at the end.
  uint8_t nal_ref_idc = c->nal_ref_idc, nal_unit_type = c->nal_unit_type, field = c->field_pic_flag,
          bottom = c->bottom_field_flag, adaptive = c->adaptive_ref_pic_marking_mode_flag, mmco5 = c->mmco5_seen;
  int32_t d0 = c->delta_pic_order_cnt[0], d1 = c->delta_pic_order_cnt[1], frame_num = c->frame_num;
  c->filling_gap = 1;
  // A non-zero nal_ref_idc makes reference_marking act on the frame, and unit type 0 keeps it from
  // being treated as IDR.
  c->nal_ref_idc = 1;
  c->nal_unit_type = 0;
  c->field_pic_flag = 0;
  c->adaptive_ref_pic_marking_mode_flag = 0;
  c->delta_pic_order_cnt[0] = c->delta_pic_order_cnt[1] = 0;
  c->mmco5_seen = 0;
  // Ends on equality, so frame_num has to lie below max. A flush request or an empty pool ends it
  // early, and the saved state is still restored.
  for (int32_t n = (prev + 1) % max; n != frame_num && !c->flush_request; n = (n + 1) % max) {
    c->frame_num = n;
    h264_picture_t* p = init_frame(c, 1);
    if (!p) break;
    Frame_t* f = p->frame;
    // Type 0 needs low bits from a slice header, which these frames lack, so they take over the
    // counts of the picture before them.
    if (s->pic_order_cnt_type != 0) {
      decode_poc(c, p);
    } else {
      const Frame_t* pf = c->previous_picture->frame;
      f->top.poc = pf ? pf->top.poc : 0;
      f->bottom.poc = pf ? pf->bottom.poc : 0;
    }
    // The same order as in exit_picture, without the engine: mark, remember as previous reference,
    // store, then close.
    reference_marking(c, p);
    c->previous_reference_picture = p;
    store_picture(c, p);
    c->current_picture = placeholder(c);
    c->current_frame = &c->placeholder_frame;
    c->picture_open = 0;
    c->prev_ref_frame_num = n;
  }
  c->frame_num = frame_num;
  c->nal_ref_idc = nal_ref_idc;
  c->nal_unit_type = nal_unit_type;
  c->field_pic_flag = field;
  c->bottom_field_flag = bottom;
  c->adaptive_ref_pic_marking_mode_flag = adaptive;
  c->delta_pic_order_cnt[0] = d0;
  c->delta_pic_order_cnt[1] = d1;
  c->mmco5_seen = mmco5;
  c->filling_gap = 0;
}

// Ends the current sequence: drops all references, finishes the open picture, outputs what is
// waiting and returns the context to its starting state. Without a pool there is nothing to do.
void DPB_flush(h264_context_t* c) {
  if (c->pool_width_mbs == 0) return;
  for (int i = 0; i < c->dpb_fullness; i++) store_unused(c->dpb_list[i]);
  if (h264_picture_open(c)) {
    Frame_t* f = c->current_frame;
    store_unused(f);
    // Turning the open picture into a non-reference makes reference_marking return at once, and
    // store_picture can release it after output.
    f->is_reference = 0;
    f->top.nal_ref_idc = f->bottom.nal_ref_idc = 0;
  }
  c->mmco_count = 0;
  c->rplr_count = 0;
  exit_picture(c);
  for (int i = 0; i < c->dpb_fullness; i++) {
    Frame_t* f = c->dpb_list[i];
    // A lone first field will not get its partner any more. It is closed and excluded from output.
    if (f->fields_present != 3) {
      f->fields_present = 3;
      f->output_needed = 0;
    }
  }
  output_all(c);
  DPB_clear(c);
  // These pointers may refer to stores just released, so they all move to the placeholder.
  c->current_picture = c->last_picture_started = c->previous_picture = c->previous_reference_picture = placeholder(c);
  c->current_frame = &c->placeholder_frame;
  c->prev_ref_frame_num = 0;
  // Negative, so it cannot equal a frame_num read from a slice header.
  c->frame_num = -100;
  c->nal_unit_type = 0;
  c->prev = h264_slice_id_t{};
  c->prev_slice_nal_ref_idc = c->prev_slice_nal_unit_type = 0;
  c->picture_open = 0;
}
