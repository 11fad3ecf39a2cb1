// ivorbis: a fixed-point Vorbis I decoder whose records and tables all live
// in storage of fixed size. Nothing is allocated while a stream is set up or
// decoded; a stream that needs more than a fixed table holds is refused with
// a message on the debug output.
//
// Use (one decoder per process; the caller owns the four records):
//   ivorbis_synthesis_headerin(&vi, &vc, &packet)   for each of the 3 headers
//   _vds_shared_init(&vd, &vi); ivorbis_block_init(&vb, &vd);
//   per audio packet: ivorbis_synthesis(&vb, &packet); ivorbis_blockin(&vd, &vb);
//     then n = ivorbis_pcm_available(&vd): samples vd.pcm[ch][vd.pcm_returned + i]
//     (PCM words, 1.0 = 2^27), then ivorbis_pcm_read(&vd, n)
//   ivorbis_block_clear, ivorbis_dsp_clear, ivorbis_comment_clear, ivorbis_info_clear.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

#include "ivorbis_ident.h"

namespace ivorbis {

// Status codes.
enum {
  OV_EINVAL = -131,      // invalid argument or call order
  OV_ENOTVORBIS = -132,  // not a Vorbis header
  OV_EBADHEADER = -133,  // bad or refused header
  OV_EVERSION = -134,    // unsupported version
  OV_ENOTAUDIO = -135,   // not an audio packet
  OV_EBADPACKET = -136,  // bad audio packet
};

// Fixed sizes.
enum {
  IV_MAX_BOOKS = 64,    // static and decode codebooks with storage
  IV_MAX_SETUPS = 64,   // modes, mappings, floors, residues per stream
  IV_POOL_SLOTS = 4,    // floor, residue and mapping set-ups and looks
  IV_MAX_CHANNELS = 2,  // channels the synthesis holds
  IV_MAX_LOOKS = 6,     // floor and residue looks of the synthesis
  IV_PCM_WORDS = 6144,  // one PCM buffer per channel
  IV_MAX_BLOCK = 4096,  // longest block with a transform
  IV_MAX_COMMENTS = 32,
  IV_COMMENT_BYTES = 512,
  IV_MAX_ENTRIES = 8192,  // static book entries
  IV_MAX_QUANTVALS = 96,  // static book multiplicands
  IV_FLOOR1_POSTS = 65,   // post list of a floor 1 set-up
  IV_FLOOR1_MEMO = 64,    // words of a floor 1 memo
  IV_CLASS_WORDS = 64,    // residue classification entries per channel
};

struct ivorbis_packet {
  unsigned char* packet;
  long bytes;
  long b_o_s;
  long e_o_s;
  int64_t granulepos;
  int64_t packetno;
};

// ---- codebooks -----------------------------------------------------------

struct ivorbis_static_book {
  int dim;
  int entries;
  unsigned char lengthlist[IV_MAX_ENTRIES];  // 0: unused entry
  int maptype;                               // 0, 1 or 2
  uint32_t q_min;                            // packed Vorbis floats as read
  uint32_t q_delta;
  int q_quant;  // value bits
  int q_sequencep;
  int quantlist[IV_MAX_QUANTVALS];
  int allocedp;
};

struct ivorbis_codebook {
  int dim;
  int entries;
  int used_entries;
  const ivorbis_static_book* c;  // always empty after set-up
  int32_t* valuelist;            // used_entries x dim integers, sorted order
  uint32_t* codelist;            // left-aligned codewords, ascending
  int32_t* dec_index;            // sorted position -> entry
  unsigned char* dec_codelengths;
  uint32_t* dec_firsttable;
  int dec_firsttablen;
  int dec_maxlength;
  // Speed only: the codewords of up to `fasttablen` bits decoded from one
  // look at that many bits ((position + 1) << 4 | length, 0 for longer
  // words); null when the pool is spent (the first table then decides).
  const uint16_t* fasttable;
  int fasttablen;
};

// ---- stream set-up -------------------------------------------------------

struct ivorbis_info_mode {
  int blockflag;
  int windowtype;
  int transformtype;
  int mapping;
};

struct ivorbis_info_floor0 {
  int order;
  int rate;
  int barkmap;
  int ampbits;
  int ampdB;
  int numbooks;
  int books[16];
};

struct ivorbis_info_floor1 {
  int partitions;
  int partitionclass[31];
  int class_dim[16];
  int class_subs[16];
  int class_book[16];
  int class_subbook[16][8];
  int mult;
  int postlist[IV_FLOOR1_POSTS];
};

struct ivorbis_info_mapping0 {
  int submaps;
  int chmuxlist[256];
  int floorsubmap[16];
  int residuesubmap[16];
  int coupling_steps;
  int coupling_mag[256];
  int coupling_ang[256];
};

struct ivorbis_info_residue0 {
  int begin;
  int end;
  int grouping;    // partition size
  int partitions;  // classifications
  int groupbook;   // the phrase book
  int secondstages[64];
  int booklist[256];
};

// Slots and their pools, reserved once.
struct ivorbis_pools {
  ivorbis_info_mode modes[IV_MAX_SETUPS];
  ivorbis_info_floor0 floor0[IV_POOL_SLOTS];
  int floor0_index;
  ivorbis_info_floor1 floor1[IV_POOL_SLOTS];
  int floor1_index;
  ivorbis_info_mapping0 mapping[IV_POOL_SLOTS];
  int mapping_index;
  ivorbis_info_residue0 residue[IV_POOL_SLOTS];
  int residue_index;
};

// The decode codebooks' table pools.
enum {
  IV_CODELIST_SLOTS = 100,
  IV_CODELIST_WORDS = 2048,
  IV_VALUELIST_SLOTS = 32,
  IV_VALUELIST_WORDS = 2500,
  IV_DECINDEX_SLOTS = 98,
  IV_DECINDEX_WORDS = 1250,
  IV_CODELENGTHS_SLOTS = 98,
  IV_CODELENGTHS_BYTES = 1200,
  IV_FIRSTTABLE_SLOTS = 98,
  IV_FIRSTTABLE_WORDS = 128,
  IV_MAKE_WORDS = 1198,  // most used entries of one book
  IV_FASTTABLE_SLOTS = IV_MAX_BOOKS,
  IV_FASTTABLE_BITS = 10,
};

struct ivorbis_book_pools {
  uint32_t codelist[IV_CODELIST_SLOTS][IV_CODELIST_WORDS];
  int codelist_index;
  int32_t valuelist[IV_VALUELIST_SLOTS][IV_VALUELIST_WORDS];
  int valuelist_index;
  int32_t dec_index[IV_DECINDEX_SLOTS][IV_DECINDEX_WORDS];
  int decindex_index;
  unsigned char dec_codelengths[IV_CODELENGTHS_SLOTS][IV_CODELENGTHS_BYTES];
  int dec_codelengths_index;
  uint32_t dec_firsttable[IV_FIRSTTABLE_SLOTS][IV_FIRSTTABLE_WORDS];
  int dec_firsttable_index;
  uint16_t fasttable[IV_FASTTABLE_SLOTS][1 << IV_FASTTABLE_BITS];
  int fasttable_index;
};

union ivorbis_floor_setup {
  ivorbis_info_floor0* floor0;
  ivorbis_info_floor1* floor1;
};

struct ivorbis_info {
  int version;
  int channels;
  long rate;
  long bitrate_upper;
  long bitrate_nominal;
  long bitrate_lower;
  long blocksizes[2];

  int modes;
  int maps;
  int floors;
  int residues;
  int books;
  int halfrate_flag;  // always 0

  ivorbis_info_mode* mode_param[IV_MAX_SETUPS];
  int map_type[IV_MAX_SETUPS];
  ivorbis_info_mapping0* map_param[IV_MAX_SETUPS];
  int floor_type[IV_MAX_SETUPS];
  ivorbis_floor_setup floor_param[IV_MAX_SETUPS];
  int residue_type[IV_MAX_SETUPS];
  ivorbis_info_residue0* residue_param[IV_MAX_SETUPS];
  ivorbis_static_book* book_param[256];

  ivorbis_codebook fullbooks[IV_MAX_BOOKS];
  ivorbis_static_book static_books[IV_MAX_BOOKS];
  ivorbis_book_pools book_pools;
  ivorbis_pools pools;
};

struct ivorbis_comment {
  int comments;
  char user_comments[IV_MAX_COMMENTS][IV_COMMENT_BYTES];
  int comment_lengths[IV_MAX_COMMENTS];
  char vendor[IV_COMMENT_BYTES];
  int vendor_end;   // a zero word, so a 512-byte vendor still ends in a zero
  int header_read;  // 1 once a comment header was read (or skipped by the caller)
};

// ---- synthesis ------------------------------------------------------------

struct ivorbis_floor0_look {
  int ln;  // bark map size
  int m;   // order
  const ivorbis_info_floor0* vi;
};

struct ivorbis_floor1_look {
  int sorted_index[IV_FLOOR1_POSTS];
  int forward_index[IV_FLOOR1_POSTS];
  int reverse_index[IV_FLOOR1_POSTS];
  int hineighbor[63];
  int loneighbor[63];
  int posts;
  int n;  // x range
  int quant_q;
  const ivorbis_info_floor1* vi;
};

struct ivorbis_residue_look {
  const ivorbis_info_residue0* info;
  int parts;
  int stages;
  ivorbis_codebook* fullbooks;
  ivorbis_codebook* phrasebook;
  ivorbis_codebook* partbooks[16][16];  // [classification][stage]
  int partvals;
  int decodemap[1024][4];
};

union ivorbis_floor_look {
  ivorbis_floor0_look* floor0;
  ivorbis_floor1_look* floor1;
};

struct ivorbis_transform {
  int n;
  int log2n;
  const int32_t* trig;
  const int32_t* bitrev;
};

struct ivorbis_dsp_private {
  int wnd[2];  // log2(block size) - 6
  ivorbis_transform transform[2];
  int modebits;
  ivorbis_floor_look flr[IV_MAX_LOOKS];
  ivorbis_residue_look* residue[IV_MAX_LOOKS];
  int64_t sample_count;

  // Look pools.
  ivorbis_floor0_look floor0_looks[IV_POOL_SLOTS];
  int floor0_look_index;
  ivorbis_floor1_look floor1_looks[IV_POOL_SLOTS];
  int floor1_look_index;
  ivorbis_residue_look residue_looks[IV_POOL_SLOTS];
  int residue_look_index;
};

struct ivorbis_dsp_state {
  const ivorbis_info* vi;
  int32_t pcmbuf[IV_MAX_CHANNELS][IV_PCM_WORDS];
  int32_t* pcm[IV_MAX_CHANNELS];
  int32_t* pcmret[IV_MAX_CHANNELS];
  int pcm_storage;
  int pcm_current;
  int pcm_returned;  // -1 while nothing was decoded
  int eofflag;
  long lW;  // previous block type
  long W;   // current
  long nW;  // next (-1 unknown)
  int centerW;
  int64_t granulepos;
  int64_t sequence;
  ivorbis_dsp_private backend_state;
};

struct ivorbis_block {
  int32_t* pcm[IV_MAX_CHANNELS];
  oggpack_buffer opb;
  long lW;
  long W;
  long nW;
  int pcmend;
  int mode;
  int eofflag;
  int64_t granulepos;
  int64_t sequence;
  ivorbis_dsp_state* vd;
  int32_t floormemo[8][IV_FLOOR1_MEMO];
  int memo_index;
  int32_t pcmbuf[IV_MAX_CHANNELS][IV_PCM_WORDS];
};

// ---- headers (stream set-up) ---------------------------------------------

int ivorbis_synthesis_headerin(ivorbis_info* vi, ivorbis_comment* vc, ivorbis_packet* op);
// 0 on success; 1 when the stream cannot be set up (state cleared).
int _vds_shared_init(ivorbis_dsp_state* v, ivorbis_info* vi);
// Resets positions as after set-up.
void ivorbis_synthesis_restart(ivorbis_dsp_state* v);

void ivorbis_info_clear(ivorbis_info* vi);
void ivorbis_comment_clear(ivorbis_comment* vc);
void ivorbis_dsp_clear(ivorbis_dsp_state* v);

// Queries no caller of the filter uses.
int ivorbis_info_blocksize(const ivorbis_info* vi, int zo);
int ivorbis_comment_query_count(const ivorbis_comment* vc, const char* tag);
const char* ivorbis_comment_query(const ivorbis_comment* vc, const char* tag, int count);

// A codebook of a setup header, read from its bit reader (0, or non-zero
// when it is malformed), and released (codebook.cpp). The encoder's table
// generator reads its books back with these.
int vorbis_staticbook_unpack(oggpack_buffer* opb, ivorbis_static_book* s);
void vorbis_staticbook_clear(ivorbis_static_book* s);

// ---- audio packets -------------------------------------------------------

int ivorbis_block_init(ivorbis_block* vb, ivorbis_dsp_state* v);
void ivorbis_block_clear(ivorbis_block* vb);
int ivorbis_synthesis(ivorbis_block* vb, ivorbis_packet* op);
int ivorbis_synthesis_trackonly(ivorbis_block* vb, ivorbis_packet* op);

// ---- overlap-add and PCM read-out ------------------------------------------

int ivorbis_blockin(ivorbis_dsp_state* v, ivorbis_block* vb);
int ivorbis_pcm_available(const ivorbis_dsp_state* v);
int ivorbis_pcm_read(ivorbis_dsp_state* v, int samples);
// Sets pcmret of every channel to the first unread sample; the count.
int ivorbis_pcm_out(ivorbis_dsp_state* v);

}  // namespace ivorbis
