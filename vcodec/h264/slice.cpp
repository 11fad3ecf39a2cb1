// One slice: its header with reordering, weights and marking, the picture
// boundary test, the slice-group map, the start of a picture's engine job
// and the slice's BSA transaction with its patched parameter block.
#include <cstring>

#include "h264.h"
#include "vcodec/ififo.h"
#include "vcodec/dataimage.h"

// Turns the slice header at the position of the shared bitstream into context state, and the slice
// data behind it into work for the decoding engine. slice_header must run first: halfway through
// it compares the new picture identifiers with those of the previous slice, closes the old picture
// if they differ, and at its end opens the new one with its engine job and slice-group map.
// h264_submit_slice then fills the transaction held by that job with a patched copy of the
// firmware data and the slice bits. The filled transaction stays on the job until the next slice
// of the picture arrives. Dropped or flushed pictures take the same path but are marked to be
// skipped.
static bitstream_t* const bs = &vcodecBitstream;

static inline uint32_t u(int n) { return h264_read_bits(n); }

// ---- Command records

void picture_rplr(h264_context_t* c, uint8_t list, uint32_t idc, uint32_t abs_diff, uint32_t long_term_pic_num) {
  // An idc of 3 only closes a list, so it leaves no record.
  if (idc == 3) return;
  if (idc > 3) {
    H264_FAIL(c, GT, OutOfBounds, ">reordering_of_pic_nums_idc %d > 3\n", (int)idc);
    return;
  }
  // rplr_count covers both lists together; the list stored in each record tells them apart.
  if (c->rplr_count >= H264_MAX_RPLR) {
    H264_FAIL(c, GE, OutOfBounds, ">exceed MAX_RPLR\n");
    return;
  }
  c->rplr[c->rplr_count++] = h264_rplr_t{list, idc, abs_diff, long_term_pic_num};
}

// Keeps marking commands only while slice_count is 0, so the commands of later slices are parsed
// to keep the bitstream in step but not stored twice. The closing command 0 is not stored either.
void picture_mmco(h264_context_t* c, const h264_mmco_t* m) {
  if (m->memory_management_control_operation == 0 || c->slice_count != 0) return;
  if (c->mmco_count >= H264_MAX_MMCO) {
    H264_FAIL(c, GE, OutOfBounds, ">exceed MAX_MMCO %d\n", H264_MAX_MMCO);
    return;
  }
  if (m->memory_management_control_operation == 5) c->mmco5_seen = 1;
  c->mmco[c->mmco_count++] = *m;
}

// ---- Header sub-structures

static void ref_pic_list_reordering(h264_context_t* c) {
  if (c->slice_type == SLICE_I || c->slice_type == SLICE_SI) return;
  for (uint8_t list = 0; list < 2; list++) {
    if (list == 1 && c->slice_type != SLICE_B) break;
    uint32_t flag = u(1);
    if (list == 0) c->ref_pic_list_reordering_flag_l0 = flag;
    else c->ref_pic_list_reordering_flag_l1 = flag;
    if (!flag) continue;
    // A stream without the closing idc 3 ends at the limit of the records.
    for (int n = 0; n <= H264_MAX_RPLR && !c->flush_request; n++) {
      uint32_t idc = read_ue();
      uint32_t abs_diff = 0, long_term = 0;
      if (idc == 0 || idc == 1) abs_diff = read_ue();
      else if (idc == 2) long_term = read_ue();
      picture_rplr(c, list, idc, abs_diff, long_term);
      // Also ends the list for a value above 3, which picture_rplr has just reported.
      if (idc >= 3) break;
    }
  }
}

// Fills both lists with neutral weights: 1 << denominator with offset 0 scales a sample by exactly
// one. For a B slice with weighted_bipred_idc 2 both denominators are first set to 5, which makes
// each weight 32. Otherwise the denominators already in the context are used, so they must be set
// before the call.
void default_weights(h264_context_t* c) {
  if (c->slice_type == SLICE_B && c->active_pps && c->active_pps->weighted_bipred_idc == 2)
    c->luma_log2_weight_denom = c->chroma_log2_weight_denom = 5;
  for (h264_weights_t& w : c->weights)
    for (int i = 0; i < H264_MAX_REFS; i++) {
      w.luma_weight[i] = 1 << c->luma_log2_weight_denom;
      w.luma_offset[i] = 0;
      for (int k = 0; k < 2; k++) {
        w.chroma_weight[i][k] = 1 << c->chroma_log2_weight_denom;
        w.chroma_offset[i][k] = 0;
      }
    }
}

static void pred_weight_table(h264_context_t* c) {
  // The denominators come first because default_weights derives from them the weight of each
  // reference whose flag is 0. With chroma_format_idc 0 no chroma denominator is in the stream.
  c->luma_log2_weight_denom = read_ue();
  if (c->chroma_format_idc != 0) c->chroma_log2_weight_denom = read_ue();
  if (c->luma_log2_weight_denom > 7 || c->chroma_log2_weight_denom > 7) {
    H264_FAIL(c, LE, OutOfBounds, ">log2_weight_denom %u %u > 7\n", c->luma_log2_weight_denom,
              c->chroma_log2_weight_denom);
    // Zero denominators keep later shifts in range. The rest of the table is left unread.
    c->luma_log2_weight_denom = c->chroma_log2_weight_denom = 0;
    return;
  }
  default_weights(c);
  for (int list = 0; list < 2; list++) {
    if (list == 1 && c->slice_type != SLICE_B) break;
    uint32_t n = list ? c->num_ref_idx_l1_active_minus1 : c->num_ref_idx_l0_active_minus1;
    h264_weights_t& w = c->weights[list];
    // slice_header has already range-checked n; the second condition also keeps the index within
    // the weight arrays.
    for (uint32_t i = 0; i <= n && i < H264_MAX_REFS; i++) {
      if (u(1)) {
        w.luma_weight[i] = read_se();
        w.luma_offset[i] = read_se();
      }
      if (c->chroma_format_idc != 0 && u(1)) {
        for (int k = 0; k < 2; k++) {
          // For each component k the weight comes before its offset, so the two reads cannot be
          // swapped or merged into separate loops.
          w.chroma_weight[i][k] = read_se();
          w.chroma_offset[i][k] = read_se();
        }
      }
    }
  }
}

static void dec_ref_pic_marking(h264_context_t* c) {
  // An IDR picture carries two flags in place of a command list, so nothing reaches picture_mmco
  // for it.
  if (c->nal_unit_type == NAL_IDR) {
    c->no_output_of_prior_pics_flag = (uint8_t)u(1);
    c->long_term_reference_flag = (uint8_t)u(1);
    return;
  }
  c->adaptive_ref_pic_marking_mode_flag = (uint8_t)u(1);
  if (!c->adaptive_ref_pic_marking_mode_flag) return;
  // The bound leaves room for H264_MAX_MMCO commands plus the closing 0, and for one command too
  // many, so that picture_mmco can report the excess before the loop gives up.
  for (int n = 0; n <= H264_MAX_MMCO + 1 && !c->flush_request; n++) {
    h264_mmco_t m = {};
    uint32_t op = read_ue();
    if (op > 6) {
      H264_FAIL(c, LE, OutOfBounds, ">memory_management_control_operation %u > 6\n", op);
      return;
    }
    m.memory_management_control_operation = (uint8_t)op;
    // The order of these tests is the order of the operands in the stream. Operation 3 reads two
    // values, the picture number difference and then the frame index; operation 5 reads none.
    if (op == 1 || op == 3) m.difference_of_pic_nums_minus1 = read_ue();
    if (op == 2) m.long_term_pic_num = read_ue();
    if (op == 3 || op == 6) m.long_term_frame_idx = read_ue();
    if (op == 4) m.max_long_term_frame_idx_plus1 = read_ue();
    picture_mmco(c, &m);
    if (op == 0) return;
  }
}

// ---- Picture boundaries

static void save_slice_id(const h264_context_t* c, h264_slice_id_t* s) {
  // The POC type is not copied here because it belongs to the SPS; slice_header stores it in prev
  // separately.
  s->first_mb_in_slice = c->first_mb_in_slice;
  s->slice_type = c->slice_type;
  s->frame_num = (uint32_t)c->frame_num;
  s->pic_parameter_set_id = c->pic_parameter_set_id;
  s->field_pic_flag = c->field_pic_flag;
  s->bottom_field_flag = c->bottom_field_flag;
  s->delta_pic_order_cnt[0] = c->delta_pic_order_cnt[0];
  s->delta_pic_order_cnt[1] = c->delta_pic_order_cnt[1];
  s->pic_order_cnt_lsb = c->pic_order_cnt_lsb;
  s->delta_pic_order_cnt_bottom = c->delta_pic_order_cnt_bottom;
  s->idr_pic_id = c->idr_pic_id;
}

// Mirror of save_slice_id. A field added to one must be added to the other, or
// h264_picture_boundary would lose it while swapping identifiers.
static void load_slice_id(h264_context_t* c, const h264_slice_id_t* s) {
  c->first_mb_in_slice = s->first_mb_in_slice;
  c->slice_type = s->slice_type;
  c->frame_num = (int32_t)s->frame_num;
  c->pic_parameter_set_id = s->pic_parameter_set_id;
  c->field_pic_flag = s->field_pic_flag;
  c->bottom_field_flag = s->bottom_field_flag;
  c->delta_pic_order_cnt[0] = s->delta_pic_order_cnt[0];
  c->delta_pic_order_cnt[1] = s->delta_pic_order_cnt[1];
  c->pic_order_cnt_lsb = s->pic_order_cnt_lsb;
  c->delta_pic_order_cnt_bottom = s->delta_pic_order_cnt_bottom;
  c->idr_pic_id = s->idr_pic_id;
}

// Compares the header just read with prev, the slice before it, and returns nonzero if the two
// belong to different pictures. It relies on prev_slice_nal_ref_idc and prev_slice_nal_unit_type
// still describing the previous slice.
int is_new_picture(h264_context_t* c) {
  const h264_slice_id_t& p = c->prev;
  uint32_t pocType = c->active_sps ? c->active_sps->pic_order_cnt_type : 10;
  bool idr = c->nal_unit_type == NAL_IDR, prevIdr = c->prev_slice_nal_unit_type == NAL_IDR;
  int r = 0;
  r |= (uint32_t)c->frame_num != p.frame_num;
  r |= c->pic_parameter_set_id != p.pic_parameter_set_id;
  r |= c->field_pic_flag != p.field_pic_flag;
  r |= c->field_pic_flag && p.field_pic_flag && c->bottom_field_flag != p.bottom_field_flag;
  // Only the change between zero and nonzero counts: going from 1 to 2 stays in the same picture,
  // going from 0 to 1 starts a new one.
  r |= (c->nal_ref_idc == 0) != (c->prev_slice_nal_ref_idc == 0);
  if (pocType == 0 && p.pic_order_cnt_type == 0)
    r |= c->pic_order_cnt_lsb != p.pic_order_cnt_lsb || c->delta_pic_order_cnt_bottom != p.delta_pic_order_cnt_bottom;
  if (pocType == 1 && p.pic_order_cnt_type == 1)
    r |= c->delta_pic_order_cnt[0] != p.delta_pic_order_cnt[0] || c->delta_pic_order_cnt[1] != p.delta_pic_order_cnt[1];
  r |= idr != prevIdr;
  if (idr && prevIdr) {
    r |= c->idr_pic_id != p.idr_pic_id;
    // The same picture never repeats its first macroblock.
    r |= c->idr_pic_id == p.idr_pic_id && c->first_mb_in_slice == p.first_mb_in_slice;
  }
  return r;
}

// Closes the previous picture when the new slice starts another one, then settles
// prev_ref_frame_num before fill_frame_num_gap runs.
static void h264_picture_boundary(h264_context_t* c) {
  c->new_picture = (uint8_t)is_new_picture(c);
  if (!c->new_picture) return;
  h264_slice_id_t cur;
  save_slice_id(c, &cur);
  // exit_picture has to see the identifiers of the picture it finishes, but the context already
  // holds those of the new slice. They are swapped out for the call and put back right after it.
  load_slice_id(c, &c->prev);
  exit_picture(c);
  load_slice_id(c, &cur);
  h264_picture_t* last = c->last_picture_started;
  // After operation 5 the finished picture counts as having frame_num 0. The stored numbers are
  // cleared too, because the code below may read frame_num back from this same picture through
  // previous_reference_picture.
  if (last && last->mmco5) {
    c->prev_ref_frame_num = 0;
    Frame_t* f = last->frame;
    if (f && last->structure == STRUCT_FRAME) f->top.frame_num = f->bottom.frame_num = 0;
    else last->frame_num = 0;
  }
  // An IDR picture restarts the numbering at 0. The placeholder frame is excluded since its
  // frame_num is not taken as that of a decoded reference.
  if (c->nal_unit_type == NAL_IDR) c->prev_ref_frame_num = 0;
  else if (c->previous_reference_picture && c->previous_reference_picture != &c->placeholder_frame.top)
    c->prev_ref_frame_num = c->previous_reference_picture->frame_num;
  fill_frame_num_gap(c);
}

// ---- Slice-group map (8.2.2)

static void map_units(h264_context_t* c) {
  const h264_pps_t* p = c->active_pps;
  uint8_t* map = c->mapUnitToSliceGroupMap;
  const int64_t size = c->PicSizeInMapUnits, w = c->PicWidthInMbs, h = c->PicHeightInMapUnits;
  const uint32_t n = p->num_slice_groups_minus1;
  const uint32_t dir = p->slice_group_change_direction_flag;
  const int64_t mu0 = c->MapUnitsInSliceGroup0;
  // With a single slice group every unit belongs to group 0, whatever the map type says.
  if (n == 0) {
    memset(map, 0, (size_t)size);
    return;
  }
  switch (p->slice_group_map_type) {
    case 0: {  // interleaved
      // Groups take turns in runs until the map is full. With runs of 2 and 1 units, units 0 and 1
      // go to group 0, unit 2 to group 1, units 3 and 4 to group 0 again. The 64-bit sum keeps a
      // huge run length plus one from wrapping to 0, which would stop i from advancing. g++ sits
      // in the index so that i grows by the run just written.
      int64_t i = 0;
      do {
        for (uint32_t g = 0; g <= n && i < size; i += (int64_t)p->run_length_minus1[g++] + 1)
          for (int64_t j = 0; j <= (int64_t)p->run_length_minus1[g] && i + j < size; j++) map[i + j] = (uint8_t)g;
      } while (i < size);
      break;
    }
    case 1:  // dispersed
      // Each row shifts the pattern by half the number of groups. With w = 4 and two groups, row 0
      // becomes 0 1 0 1 and row 1 becomes 1 0 1 0.
      for (int64_t i = 0; i < size; i++) map[i] = (uint8_t)(((i % w) + (((i / w) * (n + 1)) / 2)) % (n + 1));
      break;
    case 2:  // foreground with left-over
      memset(map, (int)n, (size_t)size);
      // Rectangles are painted from the highest group down, so where they overlap the lowest group
      // number wins. Units outside all of them keep group n.
      for (int g = (int)n - 1; g >= 0; g--) {
        int64_t yTop = p->top_left[g] / w, xTop = p->top_left[g] % w;
        int64_t yBottom = p->bottom_right[g] / w, xBottom = p->bottom_right[g] % w;
        // Only the bottom row needs a clamp: the modulo keeps columns inside the row, and a top
        // row below the clamped bottom leaves the loop empty.
        if (yBottom >= h) yBottom = h - 1;
        for (int64_t y = yTop; y <= yBottom; y++)
          for (int64_t x = xTop; x <= xBottom; x++) map[y * w + x] = (uint8_t)g;
      }
      break;
    case 3: {  // box-out
      memset(map, 1, (size_t)size);
      // Group 0 grows in a spiral from the centre until it holds mu0 units. For a 4x4 map with dir
      // 0 and mu0 = 4 it takes (2,2), (1,2), (1,1) and (2,1) as (x,y), a 2x2 block in the middle.
      int64_t x = (w - dir) / 2, y = (h - dir) / 2;
      int64_t left = x, top = y, right = x, bottom = y;
      int64_t xDir = (int64_t)dir - 1, yDir = dir;
      int64_t guard = 4 * size + 16;  // the spiral covers the picture long before this
      for (int64_t k = 0; k < mu0 && guard-- > 0;) {
        bool vacant = map[y * w + x] == 1;
        if (vacant) map[y * w + x] = 0;
        // left, right, top and bottom bound the box visited so far. On reaching the side it is
        // heading for, the walk pushes that side out by one, clamped to the picture, and turns;
        // dir selects which way it turns.
        if (xDir == -1 && x == left) {
          left = left - 1 > 0 ? left - 1 : 0;
          x = left;
          xDir = 0;
          yDir = 2 * (int64_t)dir - 1;
        } else if (xDir == 1 && x == right) {
          right = right + 1 < w - 1 ? right + 1 : w - 1;
          x = right;
          xDir = 0;
          yDir = 1 - 2 * (int64_t)dir;
        } else if (yDir == -1 && y == top) {
          top = top - 1 > 0 ? top - 1 : 0;
          y = top;
          xDir = 1 - 2 * (int64_t)dir;
          yDir = 0;
        } else if (yDir == 1 && y == bottom) {
          bottom = bottom + 1 < h - 1 ? bottom + 1 : h - 1;
          y = bottom;
          xDir = 2 * (int64_t)dir - 1;
          yDir = 0;
        } else {
          x += xDir;
          y += yDir;
        }
        // Only newly taken units count. Along a clamped picture edge the walk can step on units it
        // already has.
        k += vacant;
      }
      break;
    }
    case 4: {  // raster scan
      // Group 0 receives mu0 units in both directions, at the start for dir 0 and at the end for
      // dir 1. With size 100, mu0 = 30 and dir 1, units 0 to 69 are group 1 and units 70 to 99 are
      // group 0.
      int64_t upperLeft = dir ? size - mu0 : mu0;
      for (int64_t i = 0; i < size; i++) map[i] = (uint8_t)(i < upperLeft ? dir : 1 - dir);
      break;
    }
    case 5: {  // wipe
      // Same split as the raster scan, but k counts down the columns, so the border between the
      // groups runs vertically.
      int64_t upperLeft = dir ? size - mu0 : mu0, k = 0;
      for (int64_t j = 0; j < w; j++)
        for (int64_t i = 0; i < h; i++) map[i * w + j] = (uint8_t)(k++ < upperLeft ? dir : 1 - dir);
      break;
    }
    case 6:  // explicit
      for (int64_t i = 0; i < size; i++)
        map[i] = (uint8_t)(i <= (int64_t)p->pic_size_in_map_units_minus1 ? p->slice_group_id[i] : 0);
      break;
    default: H264_FAIL(c, NE, OutOfBounds, ">invalid slice_group_map_type %d\n", (int)p->slice_group_map_type); return;
  }
}

// Builds the map in map units first, then spreads it to macroblocks, since one unit can stand for
// more than one macroblock.
void decoding_process_for_macroblock_to_slice_group_map(h264_context_t* c) {
  // Only a picture within the engine's limit has a map (larger ones are dropped).
  if (!c->active_pps || c->PicSizeInMapUnits > H264_MAX_MBS || c->PicSizeInMbs > H264_MAX_MBS) return;
  map_units(c);
  const uint8_t* m = c->mapUnitToSliceGroupMap;
  const int32_t w = c->PicWidthInMbs;
  for (int32_t i = 0; i < c->PicSizeInMbs; i++) {
    int32_t unit;
    // In field pictures and progressive streams a unit is one macroblock; in MBAFF frames it is a
    // pair with consecutive addresses. In other frames it covers two rows: with w = 4, macroblock
    // 13 (row 3, column 1) gives (13 / 8) * 4 + 1 = unit 5.
    if (c->active_sps->frame_mbs_only_flag || c->field_pic_flag) unit = i;
    else if (c->MbaffFrameFlag) unit = i / 2;
    else unit = (i / (2 * w)) * w + i % w;
    c->MbToSliceGroupMap[i] = unit < c->PicSizeInMapUnits ? m[unit] : 0;
  }
}

// ---- The slice header

static void slice_derived_vars(h264_context_t* c) {
  const h264_sps_t* s = c->active_sps;
  // MBAFF applies only to frame pictures, so field_pic_flag switches it off even if the SPS allows
  // it.
  c->MbaffFrameFlag = (uint8_t)(s->mb_adaptive_frame_field_flag && !c->field_pic_flag);
  c->PicHeightInMbs = c->FrameHeightInMbs / (1 + c->field_pic_flag);
  c->PicHeightInSamplesL = 16 * c->PicHeightInMbs;
  // The product is formed in 64 bits and capped, so that an absurd picture size still compares as
  // too large instead of wrapping to a small or negative count.
  int64_t mbs = (int64_t)c->PicWidthInMbs * c->PicHeightInMbs;
  c->PicSizeInMbs = mbs > INT32_MAX ? INT32_MAX : (int32_t)mbs;
  c->MaxPicNum = (int32_t)(c->field_pic_flag ? 2 * c->MaxFrameNum : c->MaxFrameNum);
  // Damaged headers can carry any se(v): the sums wrap instead of overflowing.
  c->SliceQPY = (int32_t)(26u + (uint32_t)c->active_pps->pic_init_qp_minus26 + (uint32_t)c->slice_qp_delta);
  c->QSY = (int32_t)(26u + (uint32_t)c->active_pps->pic_init_qs_minus26 + (uint32_t)c->slice_qs_delta);
  c->FilterOffsetA = (int32_t)(2u * (uint32_t)c->slice_alpha_c0_offset_div2);
  c->FilterOffsetB = (int32_t)(2u * (uint32_t)c->slice_beta_offset_div2);
  int64_t mu0 = (int64_t)c->slice_group_change_cycle * c->SliceGroupChangeRate;
  // Capping at the map size keeps size - mu0 in map_units from going negative.
  c->MapUnitsInSliceGroup0 = mu0 < c->PicSizeInMapUnits ? (int32_t)mu0 : c->PicSizeInMapUnits;
  // Explicit weighting (idc 1) keeps the table that pred_weight_table has just parsed; any other B
  // slice gets neutral weights.
  if (c->slice_type == SLICE_B && c->active_pps->weighted_bipred_idc != 1) default_weights(c);
  // Runs once for each new picture. init_frame comes first because the engine start and decode_poc
  // work on the current frame and picture. Clearing slice_count makes h264_submit_slice treat this
  // slice as the first, and clearing new_picture keeps the block from running again for the
  // following slices.
  if (c->new_picture) {
    init_frame(c, 0);
    h264_drop_picture(c);
    h264_start_engine_picture(c);
    decoding_process_for_macroblock_to_slice_group_map(c);
    decode_poc(c, c->current_picture);
    c->slice_count = 0;
    c->new_picture = 0;
    c->active_sps->changed = 0;
  }
}

// Parses one header and returns false if it cannot be used. The fields must be read in exactly
// this order, since each one's presence and width depend on those before it. A failure can leave
// the context partly updated.
bool slice_header(h264_context_t* c) {
  // prev must be taken before the first read overwrites the identifiers, and the POC type before
  // activate_pps can change the SPS.
  save_slice_id(c, &c->prev);
  c->prev.pic_order_cnt_type = c->active_sps ? c->active_sps->pic_order_cnt_type : 10;
  // These fields are optional in the stream; without the reset an absent one would keep the value
  // of the previous slice.
  c->field_pic_flag = c->bottom_field_flag = 0;
  c->delta_pic_order_cnt_bottom = c->delta_pic_order_cnt[0] = c->delta_pic_order_cnt[1] = 0;
  c->disable_deblocking_filter_idc = 0;
  c->slice_alpha_c0_offset_div2 = c->slice_beta_offset_div2 = 0;

  c->first_mb_in_slice = read_ue();
  uint32_t slice_type = read_ue();
  if (slice_type > 9) {
    H264_FAIL(c, LE, OutOfBounds, ">slice_type %u > 9\n", slice_type);
    return false;
  }
  // Types 5 to 9 mean the same as 0 to 4, so 7 becomes 2.
  c->slice_type = slice_type > 4 ? slice_type - 5 : slice_type;
  c->pic_parameter_set_id = read_ue();
  if (c->pic_parameter_set_id >= H264_MAX_PPS) {
    H264_FAIL(c, LE, OutOfBounds, ">pic_parameter_set_id %u > %d\n", c->pic_parameter_set_id, H264_MAX_PPS - 1);
    return false;
  }
  activate_pps(c, c->pic_parameter_set_id);
  const h264_sps_t* s = c->active_sps;
  const h264_pps_t* p = c->active_pps;
  if (!s || !p) return false;  // nothing was ever active: the header cannot be read

  // The width is stored less 4, so a stored 0 means a field of 4 bits.
  c->frame_num = (int32_t)u((int)s->log2_max_frame_num_minus4 + 4);
  if (!s->frame_mbs_only_flag) {
    c->field_pic_flag = (uint8_t)u(1);
    if (c->field_pic_flag) c->bottom_field_flag = (uint8_t)u(1);
  }
  if (c->nal_unit_type == NAL_IDR) c->idr_pic_id = read_ue();
  if (s->pic_order_cnt_type == 0) {
    c->pic_order_cnt_lsb = u((int)s->log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (p->pic_order_present_flag && !c->field_pic_flag) c->delta_pic_order_cnt_bottom = read_se();
  } else if (s->pic_order_cnt_type == 1 && !s->delta_pic_order_always_zero_flag) {
    c->delta_pic_order_cnt[0] = read_se();
    if (p->pic_order_present_flag && !c->field_pic_flag) c->delta_pic_order_cnt[1] = read_se();
  }
  // All identifiers that is_new_picture compares are known at this point. The old picture has to
  // be closed here, before the reordering and marking commands of this slice are added to the
  // records.
  h264_picture_boundary(c);
  // Updated only after the boundary test, which needs the values of the previous slice.
  c->prev_slice_nal_ref_idc = c->nal_ref_idc;
  c->prev_slice_nal_unit_type = c->nal_unit_type;

  if (p->redundant_pic_cnt_present_flag) c->redundant_pic_cnt = read_ue();
  if (c->slice_type == SLICE_B) c->direct_spatial_mv_pred_flag = (uint8_t)u(1);
  if (c->slice_type == SLICE_P || c->slice_type == SLICE_SP || c->slice_type == SLICE_B) {
    c->num_ref_idx_active_override_flag = (uint8_t)u(1);
    if (c->num_ref_idx_active_override_flag) {
      c->num_ref_idx_l0_active_minus1 = read_ue();
      if (c->slice_type == SLICE_B) c->num_ref_idx_l1_active_minus1 = read_ue();
    }
  }
  uint32_t maxIdx = (uint32_t)(c->field_pic_flag ? 2 * H264_MAX_REFS : H264_MAX_REFS) - 1;
  // Field and frame pictures end up with the same limit, because the weight arrays hold
  // H264_MAX_REFS entries per list.
  if (maxIdx > H264_MAX_REFS - 1) maxIdx = H264_MAX_REFS - 1;
  if (c->num_ref_idx_l0_active_minus1 > maxIdx || c->num_ref_idx_l1_active_minus1 > maxIdx) {
    H264_FAIL(c, LE, OutOfBounds, ">num_ref_idx_active_minus1 %u %u > %u\n", c->num_ref_idx_l0_active_minus1,
              c->num_ref_idx_l1_active_minus1, maxIdx);
    // The PPS defaults go back in so that the rejected counts do not linger in the context.
    c->num_ref_idx_l0_active_minus1 = p->num_ref_idx_l0_active_minus1;
    c->num_ref_idx_l1_active_minus1 = p->num_ref_idx_l1_active_minus1;
    return false;
  }
  ref_pic_list_reordering(c);
  if ((p->weighted_pred_flag && (c->slice_type == SLICE_P || c->slice_type == SLICE_SP)) ||
      (p->weighted_bipred_idc == 1 && c->slice_type == SLICE_B))
    pred_weight_table(c);
  if (c->nal_ref_idc != 0) dec_ref_pic_marking(c);
  if (p->entropy_coding_mode_flag && c->slice_type != SLICE_I && c->slice_type != SLICE_SI)
    c->cabac_init_idc = read_ue();
  c->slice_qp_delta = read_se();
  if (c->slice_type == SLICE_SP) c->sp_for_switch_flag = (uint8_t)u(1);
  if (c->slice_type == SLICE_SP || c->slice_type == SLICE_SI) c->slice_qs_delta = read_se();
  if (p->deblocking_filter_control_present_flag) {
    c->disable_deblocking_filter_idc = read_ue();
    if (c->disable_deblocking_filter_idc != 1) {
      c->slice_alpha_c0_offset_div2 = read_se();
      c->slice_beta_offset_div2 = read_se();
    }
  }
  if (p->num_slice_groups_minus1 > 0 && p->slice_group_map_type >= 3 && p->slice_group_map_type <= 5) {
    // Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)), the division exact.
    uint64_t rate = c->SliceGroupChangeRate, target = (uint64_t)c->PicSizeInMapUnits + rate;
    // Finds the width by multiplying instead of dividing. For 99 map units and a rate of 10 the
    // target is 109: 8 * 10 is too small and 16 * 10 is enough, so the field has 4 bits. The cap
    // of 32 also ends the loop for a rate of 0.
    int bits = 0;
    while (bits < 32 && ((uint64_t)1 << bits) * rate < target) bits++;
    c->slice_group_change_cycle = bits ? u(bits) : 0;
  }
  // Comes last because the derived values, and the picture start inside it, use fields read
  // throughout the header.
  slice_derived_vars(c);
  return true;
}

// ---- Engine

void h264_start_engine_picture(h264_context_t* c) {
  const h264_sps_t* s = c->active_sps;
  VideoSample_t* pic = c->current_frame ? c->current_frame->picture : nullptr;
  if (!pic || !pic->engine) return;  // no picture: it was dropped
  qvxhal.qvxClearNeighbours = s->profile_idc == 66;
  int structure = !c->field_pic_flag ? QVX_FRAME : c->bottom_field_flag ? QVX_BOTTOM_FIELD : QVX_TOP_FIELD;
  au2qvx_t* ctx = qvxhal_init_picture(pic, structure);
  if (!ctx) return;
  c->engine_started = 1;
  uint32_t* w = ctx->job->req.w;
  const h264_pps_t* p = c->active_pps;
  // Height goes above bit 9 and width below it: 120 by 68 macroblocks gives 68 << 9 | 120 = 34936.
  w[MPE_W_CODEC6] = (uint32_t)c->FrameHeightInMbs << 9 | (uint32_t)c->PicWidthInMbs;
  // The masks keep the low bits of the signed values in two's complement, so a chroma offset of -2
  // is stored as 30 and cannot spill into neighbouring fields.
  w[MPE_W_CODEC7] = ((uint32_t)p->chroma_qp_index_offset & 31) << 14 | ((uint32_t)p->pic_init_qp_minus26 & 63) << 8 |
                    ((uint32_t)p->pic_init_qs_minus26 & 63) << 2;
  w[MPE_W_CODEC8] = c->field_pic_flag ? 0x200 : 0xA00;
  w[MPE_W_CONTEXT] = (c->entropy_coding_mode_flag ? 0x20u : 0x28u) | (uint32_t)c->constrained_intra_pred_flag << 9 |
                     (c->field_pic_flag ? 0x180u : 0) | (c->MbaffFrameFlag ? 0x100u : 0);
  w[MPE_W_CODEC10] = 8;
  // A dropped or flushed picture still gets its job, only marked to be skipped.
  if (c->drop_picture || c->flush_request) MPE_SKIP_SET(ctx->job);
}

// Returns the engine context only once the picture is flagged as started; otherwise null, which
// sends h264_submit_slice down its skip path.
static au2qvx_t* engine_of(const h264_context_t* c) {
  VideoSample_t* pic = c->current_frame ? c->current_frame->picture : nullptr;
  return pic && (pic->flags & VS_ENGINE_STARTED) ? pic->engine : nullptr;
}

// Doubles the POC and puts the bottom-field bit below it, in 16 bits: a bottom field with POC 5
// gives 11, a frame with POC -3 gives 0xFFFA.
static uint32_t poc_word(const h264_picture_t* p) {
  int32_t poc = p->structure == STRUCT_FRAME ? h264_frame_poc(p->frame) : p->poc;
  return (2u * (uint32_t)poc + (p->structure == STRUCT_BOTTOM)) & 0xFFFF;
}

// Packs one reference into a word: the doubled POC with its parity bit in the upper half, the
// short-term mark in bit 1 and the parity again in bit 0. A short-term top field with POC 8 gives
// 0x00100002. The top half of a frame uses the POC of the whole frame, the bottom half its own.
uint32_t h264_list_word(const h264_picture_t* p) {
  uint32_t b = p->structure == STRUCT_BOTTOM || (p->structure == STRUCT_FRAME && p->parity == PARITY_BOTTOM);
  int32_t poc = p->structure == STRUCT_FRAME && p->parity == PARITY_TOP ? h264_frame_poc(p->frame) : p->poc;
  uint32_t s = p->marking == MARK_SHORT;
  return ((2u * (uint32_t)poc + b) & 0xFFFF) << 16 | s << 1 | b;
}

// The list words, POCs and plane addresses of one reference list.
static void put_list(h264_context_t* c, uint8_t* d, au2qvx_t* ctx, h264_picture_t* const* list, uint32_t n,
                     uint32_t wordsAt, uint32_t countAt, uint32_t pocsAt, uint32_t lumaAt, uint32_t chromaAt) {
  bool field = c->field_pic_flag;
  // Frame pictures write two words per reference. Where the stream allows fields the second
  // describes the bottom field, otherwise it repeats the first.
  bool twoWords = !field && !c->active_sps->frame_mbs_only_flag;
  uint32_t word = 0;
  for (uint32_t i = 0; i < n && i < H264_MAX_REFS; i++) {
    // Each of the first n entries is dereferenced, so build_ref_lists must have filled them before
    // this runs.
    h264_picture_t* r = list[i];
    Frame_t* f = r->frame;
    if (field) {
      if (word < 32) imagePut32(d, wordsAt + 4 * word++, h264_list_word(r));
    } else {
      uint32_t top = h264_list_word(r);
      uint32_t second = twoWords && f ? h264_list_word(&f->bottom) : top;
      if (word < 32) imagePut32(d, wordsAt + 4 * word++, top);
      if (word < 32) imagePut32(d, wordsAt + 4 * word++, second);
    }
    imagePut16(d, pocsAt + 2 * i, poc_word(r));
    VideoSample_t* pic = f ? f->picture : nullptr;
    // An entry without a picture gets address 0 but still keeps its slot, so later references stay
    // at their index.
    imagePut32(d, lumaAt + 4 * i, pic ? pic->planes.yBasePhys : 0);
    imagePut32(d, chromaAt + 4 * i, pic ? pic->planes.uBasePhys : 0);
    qvxhal_add_reference(ctx, pic);
  }
  imagePut32(d, countAt, n);
}

// Writes the values of this slice over a fresh copy of the firmware data. It needs the reference
// lists built and slice_count not yet advanced.
static void patch_slice_block(h264_context_t* c, uint8_t* d, au2qvx_t* ctx) {
  const h264_sps_t* s = c->active_sps;
  const h264_pps_t* p = c->active_pps;
  // The distance from bitCount up to the next multiple of 8: a count of 13 gives 3, a count of 16
  // gives 0.
  imagePut16(d, HSB_SKIP_BITS, (uint32_t)(-bs->bitCount) & 7);
  imagePut8(d, HSB_FIRST_SLICE, c->slice_count == 0);
  // Slices are numbered from 1 here, while slice_count starts at 0.
  imagePut16(d, HSB_SLICE_NUMBER, c->slice_count + 1);
  imagePut8(d, HSB_SLICE_TYPE, c->slice_type);
  imagePut8(d, HSB_ENTROPY, c->entropy_coding_mode_flag);
  imagePut32(d, HSB_CABAC_INIT, c->cabac_init_idc);
  imagePut32(d, HSB_QP, (uint32_t)c->SliceQPY);
  imagePut8(d, HSB_FIELD, c->field_pic_flag);
  imagePut16(d, HSB_FIRST_MB, c->first_mb_in_slice);
  imagePut8(d, HSB_CONSTRAINED_INTRA, c->constrained_intra_pred_flag);
  imagePut8(d, HSB_TRANSFORM_8X8, c->transform_8x8_mode_flag);
  imagePut8(d, HSB_DIRECT_8X8, c->direct_8x8_inference_flag);
  imagePut8(d, HSB_CHROMA_FORMAT, c->chroma_format_idc);
  imagePut8(d, HSB_MBAFF, c->MbaffFrameFlag);
  imagePut8(d, HSB_FRAME_MBS_ONLY, s->frame_mbs_only_flag);
  imagePut8(d, HSB_NAL_TYPE, c->nal_unit_type);
  imagePut16(d, HSB_NUM_REF_L0, c->num_ref_idx_l0_active_minus1);
  imagePut16(d, HSB_NUM_REF_L1, c->num_ref_idx_l1_active_minus1);
  imagePut8(d, HSB_BIT_DEPTH_Y, c->BitDepthY);
  imagePut8(d, HSB_BIT_DEPTH_C, c->BitDepthC);
  imagePut8(d, HSB_DEBLOCK_IDC, c->disable_deblocking_filter_idc);
  imagePut8(d, HSB_ALPHA, (uint32_t)c->slice_alpha_c0_offset_div2);
  imagePut8(d, HSB_BETA, (uint32_t)c->slice_beta_offset_div2);
  imagePut16(d, HSB_PIC_SIZE, (uint32_t)c->PicSizeInMbs);
  imagePut16(d, HSB_PIC_WIDTH, (uint32_t)c->PicWidthInMbs);
  imagePut16(d, HSB_PIC_HEIGHT, (uint32_t)c->PicHeightInMbs);
  // Copies one byte per macroblock, so the picture must be within H264_MAX_MBS, the limit under
  // which the map is built.
  memcpy(d + HSB_SLICE_GROUP_MAP, c->MbToSliceGroupMap, (size_t)c->PicSizeInMbs);
  imagePut8(d, HSB_DIRECT_SPATIAL, c->direct_spatial_mv_pred_flag);
  imagePut8(d, HSB_BOTTOM_FIELD, c->bottom_field_flag);
  imagePut8(d, HSB_LUMA_DENOM, c->luma_log2_weight_denom);
  imagePut8(d, HSB_CHROMA_DENOM, c->chroma_log2_weight_denom);
  imagePut16(d, HSB_CURRENT_POC, 2u * (uint32_t)c->current_picture->poc + c->bottom_field_flag);
  imagePut16(d, HSB_CURRENT_BOTTOM_POC, 2u * (uint32_t)c->current_frame->bottom.poc);

  if (c->slice_type == SLICE_B && c->RefPicList1Length > 0) {
    // The first entry of list 1 is the co-located picture of a B slice; its marking, field POCs
    // and engine buffers are passed along.
    const h264_picture_t* col = c->RefPicList1[0];
    const Frame_t* f = col->frame;
    imagePut8(d, HSB_COL_MBAFF, col->MbaffFrameFlag);
    imagePut8(d, HSB_COL_FIELD, col->field_pic_flag);
    imagePut8(d, HSB_COL_SHORT, col->marking == MARK_SHORT);
    imagePut16(d, HSB_COL_TOP_POC, f ? 2u * (uint32_t)f->top.poc : 0);
    imagePut16(d, HSB_COL_BOTTOM_POC, f ? 2u * (uint32_t)f->bottom.poc : 0);
    const au2qvx_t* e = f && f->picture ? f->picture->engine : nullptr;
    bool bottom = col->structure == STRUCT_BOTTOM;
    // For a bottom field the two buffers trade places, so the first address always belongs to the
    // co-located field itself.
    imagePut32(d, HSB_COL_BUFFER, e ? (bottom ? e->neighHalf.pa : e->neigh.pa) : 0);
    imagePut32(d, HSB_COL_OTHER_BUFFER, e ? (bottom ? e->neigh.pa : e->neighHalf.pa) : 0);
  } else {
    imagePut8(d, HSB_COL_SHORT, 1);
  }
  put_list(c, d, ctx, c->RefPicList0, c->RefPicList0Length, HSB_LIST0_WORDS, HSB_LIST0_COUNT, HSB_LIST0_POCS,
           HSB_LIST0_LUMA, HSB_LIST0_CHROMA);
  put_list(c, d, ctx, c->RefPicList1, c->RefPicList1Length, HSB_LIST1_WORDS, HSB_LIST1_COUNT, HSB_LIST1_POCS,
           HSB_LIST1_LUMA, HSB_LIST1_CHROMA);

  imagePut8(d, HSB_WEIGHTED_PRED, p->weighted_pred_flag);
  imagePut8(d, HSB_WEIGHTED_BIPRED, p->weighted_bipred_idc);
  for (int list = 0; list < 2; list++) {
    const h264_weights_t& w = c->weights[list];
    // Each list has six tables of 64 bytes, 32 entries of 16 bits, with chroma component 1 stored
    // before component 0. For list 1, chroma_offset[3][0] lies at 384 + 320 + 6 = 710 bytes from
    // the start.
    uint32_t at = HSB_WEIGHT_TABLES + (uint32_t)list * 6 * 64;
    for (int i = 0; i < H264_MAX_REFS; i++) {
      imagePut16(d, at + 0 * 64 + 2 * i, (uint32_t)w.luma_weight[i]);
      imagePut16(d, at + 1 * 64 + 2 * i, (uint32_t)w.luma_offset[i]);
      imagePut16(d, at + 2 * 64 + 2 * i, (uint32_t)w.chroma_weight[i][1]);
      imagePut16(d, at + 3 * 64 + 2 * i, (uint32_t)w.chroma_offset[i][1]);
      imagePut16(d, at + 4 * 64 + 2 * i, (uint32_t)w.chroma_weight[i][0]);
      imagePut16(d, at + 5 * 64 + 2 * i, (uint32_t)w.chroma_offset[i][0]);
    }
  }
}

// Slice data length in bits: the transaction's IFIFO bytes less the zero
// bytes that end them, less 4, at least 0.
static uint32_t slice_data_bits(const au2bsa_t* t) {
  int64_t total = 0;
  int n = t->entryCount < IFIFO_MAX_ENTRIES ? t->entryCount : IFIFO_MAX_ENTRIES;
  for (int i = 0; i < n; i++) total += t->entries[i].length;
  int64_t zeros = 0;
  // Walks backwards because the trailing zeros may fill whole entries; the first entry with
  // something left ends the search.
  for (int i = n - 1; i >= 0; i--) {
    const uint8_t* va = t->entries[i].va;
    int32_t k = t->entries[i].length;
    while (k > 0 && va && va[k - 1] == 0) {
      k--;
      zeros++;
    }
    if (k > 0) break;
  }
  // With 1000 bytes of which the last 3 are zero this gives 993 * 8 = 7944 bits. The signed 64-bit
  // arithmetic lets a very short slice go negative and end as 0.
  int64_t bits = (total - zeros - 4) * 8;
  return bits > 0 ? (uint32_t)bits : 0;
}

// Hands over the transaction of the previous slice, then fills the next one for the current slice.
// slice_header must have succeeded, since the current frame and the active parameter sets are used
// without a check.
void h264_submit_slice(h264_context_t* c, int) {
  au2qvx_t* ctx = engine_of(c);
  au2mpe_t* job = ctx ? ctx->job : nullptr;
  // For the first slice the transaction on the job is still unfilled, so there is nothing to hand
  // over yet.
  if (job && c->slice_count > 0 && job->bsa) {
    // The previous slice's transaction is complete.
    au2bsa_t* t = job->bsa;
    job->bsaCount++;
    qvxhal_bsa_prepare_transaction(t);
    // With the pipeline on, the transaction is queued and not released here; otherwise it is
    // submitted at once and given back before a new one is requested.
    if (vcodecConfig.qvxPipeline) {
      qvxhal_bsa_queue(t);
    } else {
      bsa_hw_submit(t);
      qvxhal_put_bsa_transaction(t);
    }
    job->bsa = qvxhal_get_bsa_transaction(job);
  }
  build_ref_lists(c);
  Frame_t* f = c->current_frame;
  // A missing transaction is treated like a dropped picture. The slice and byte counts still
  // advance, so the next slice is not taken for the first one.
  if (c->drop_picture || c->flush_request || !job || !job->bsa) {
    h264_skip_nal(c);
    c->slice_count++;
    f->byte_total += bs->byteCount;
    if (job) MPE_SKIP_SET(job);
    return;
  }
  au2bsa_t* t = job->bsa;
  // Both firmware code images are copied once and shared by later slices; buffer 0 holds CAVLC and
  // buffer 1 CABAC, matching the index chosen below.
  if (!qvxhal.qvxCodeLoaded) {
    memcpy(qvxhal.qvxCodeBuffer[0].va, fwcavlc.code, fwcavlc.codeBytes);
    memcpy(qvxhal.qvxCodeBuffer[1].va, fwcabac.code, fwcabac.codeBytes);
    qvxhal.qvxCodeLoaded = 1;
  }
  const firmware_image_t& fw = c->active_pps->entropy_coding_mode_flag ? fwcabac : fwcavlc;
  t->code = qvxhal.qvxCodeBuffer[c->active_pps->entropy_coding_mode_flag ? 1 : 0];
  t->codeLength = (int32_t)fw.codeBytes;
  t->dataLength = (int32_t)fw.dataBytes;
  uint8_t* d = t->data.va;
  // The whole data image is copied for each slice, as patch_slice_block overwrites only parts of
  // it and the rest must start from its initial state.
  memcpy(d, fw.data, fw.dataBytes);
  patch_slice_block(c, d, ctx);
  copy_bits_to_ififo(t, bs);
  // Must follow copy_bits_to_ififo, because the length is counted from the entries of the
  // transaction.
  imagePut32(d, HSB_DATA_BITS, slice_data_bits(t));
  // Tested again because a flush may have been requested since the check above.
  if (c->flush_request) MPE_SKIP_SET(job);
  c->slice_count++;
  f->byte_total += bs->byteCount;
}
