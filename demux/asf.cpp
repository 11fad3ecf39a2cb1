// ASF demultiplexer. Walks the top-level objects, reads the file and stream
// properties of the header object, makes a track of each video stream, then
// walks every data packet's payload headers and collects the payloads of each
// video media object as one fragmented sample. Payload data is never read.
// Object sizes, packet and payload lengths are checked against their
// enclosing object, packet and the file before use.
#include "demux/asf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "demux/demux.h"
#include "demux/field.h"

namespace {

// One row of the GUID table: guid_initialize derives binary from text, asf_guid_lookup compares
// binary with the bytes of the file, and name only serves the log. number must equal the row's
// index.
struct asf_guid_t {
  int number;
  const char* text;
  const char* name;
  uint8_t binary[16];
};

// The object and type GUIDs of the format. Entry 34 carries the header
// object's GUID, so a lookup (which returns the first match) never gives 34.
asf_guid_t guids[ASF_GUIDS] = {
    {0, "00000000-0000-0000-0000-000000000000", "guid_reserved", {}},
    {1, "75B22630-668E-11CF-A6D9-00AA0062CE6C", "ASF_Header_Object", {}},
    {2, "75B22636-668E-11CF-A6D9-00AA0062CE6C", "ASF_Data_Object", {}},
    {3, "33000890-E5B1-11CF-89F4-00A0C90349CB", "ASF_Simple_Index_Object", {}},
    {4, "D6E229D3-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Object", {}},
    {5, "FEB103F8-12AD-4C64-840F-2A1D2F7AD48C", "ASF_Media_Object_Index_Object", {}},
    {6, "3CB73FD0-0C4A-4803-953D-EDF7B6228F0C", "ASF_Timecode_Index_Object", {}},
    {7, "8CABDCA1-A947-11CF-8EE4-00C00C205365", "ASF_File_Properties_Object", {}},
    {8, "B7DC0791-A9B7-11CF-8EE6-00C00C205365", "ASF_Stream_Properties_Object", {}},
    {9, "5FBF03B5-A92E-11CF-8EE3-00C00C205365", "ASF_Header_Extension_Object", {}},
    {10, "86D15240-311D-11D0-A3A4-00A0C90348F6", "ASF_Codec_List_Object", {}},
    {11, "1EFB1A30-0B62-11D0-A39B-00A0C90348F6", "ASF_Script_Command_Object", {}},
    {12, "F487CD01-A951-11CF-8EE6-00C00C205365", "ASF_Marker_Object", {}},
    {13, "D6E229DC-35DA-11D1-9034-00A0C90349BE", "ASF_Bitrate_Mutual_Exclusion_Object", {}},
    {14, "75B22635-668E-11CF-A6D9-00AA0062CE6C", "ASF_Error_Correction_Object", {}},
    {15, "75B22633-668E-11CF-A6D9-00AA0062CE6C", "ASF_Content_Description_Object", {}},
    {16, "D2D0A440-E307-11D2-97F0-00A0C95EA850", "ASF_Extended_Content_Description_Object", {}},
    {17, "2211B3FA-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Branding_Object", {}},
    {18, "7BF875CE-468D-11D1-8D82-006097C9A2B2", "ASF_Stream_Bitrate_Properties_Object", {}},
    {19, "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Content_Encryption_Object", {}},
    {20, "298AE614-2622-4C17-B935-DAE07EE9289C", "ASF_Extended_Content_Encryption_Object", {}},
    {21, "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", "ASF_Digital_Signature_Object", {}},
    {22, "1806D474-CADF-4509-A4BA-9AABCB96AAE8", "ASF_Padding_Object", {}},
    {23, "14E6A5CB-C672-4332-8399-A96952065B5A", "ASF_Extended_Stream_Properties_Object", {}},
    {24, "A08649CF-4775-4670-8A16-6E35357566CD", "ASF_Advanced_Mutual_Exclusion_Object", {}},
    {25, "D1465A40-5A79-4338-B71B-E36B8FD6C249", "ASF_Group_Mutual_Exclusion_Object", {}},
    {26, "D4FED15B-88D3-454F-81F0-ED5C45999E24", "ASF_Stream_Prioritization_Object", {}},
    {27, "A69609E6-517B-11D2-B6AF-00C04FD908E9", "ASF_Bandwidth_Sharing_Object", {}},
    {28, "7C4346A9-EFE0-4BFC-B229-393EDE415C85", "ASF_Language_List_Object", {}},
    {29, "C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA", "ASF_Metadata_Object", {}},
    {30, "44231C94-9498-49D1-A141-1D134E457054", "ASF_Metadata_Library_Object", {}},
    {31, "D6E229DF-35DA-11D1-9034-00A0C90349BE", "ASF_Index_Parameters_Object", {}},
    {32, "6B203BAD-3F11-48E4-ACA8-D7613DE2CFA7", "ASF_Media_Object_Index_Parameters_Object", {}},
    {33, "F55E496D-9797-4B5D-8C8B-604DFE9BFB24", "ASF_Timecode_Index_Parameters_Object", {}},
    {34, "75B22630-668E-11CF-A6D9-00AA0062CE6C", "ASF_Compatibility_Object", {}},
    {35, "43058533-6981-49E6-9B74-AD12CB86D58C", "ASF_Advanced_Content_Encryption_Object", {}},
    {36, "F8699E40-5B4D-11CF-A8FD-00805F5C442B", "ASF_Audio_Media", {}},
    {37, "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", "ASF_Video_Media", {}},
    {38, "59DACFC0-59E6-11D0-A3AC-00A0C90348F6", "ASF_Command_Media", {}},
    {39, "B61BE100-5B4E-11CF-A8FD-00805F5C442B", "ASF_JFIF_Media", {}},
    {40, "35907DE0-E415-11CF-A917-00805F5C442B", "ASF_Degradable_JPEG_Media", {}},
    {41, "91BD222C-F21C-497A-8B6D-5AA86BFC0185", "ASF_File_Transfer_Media", {}},
    {42, "3AFB65E2-47EF-40F2-AC2C-70A90D71D343", "ASF_Binary_Media", {}},
    {43, "776257D4-C627-41CB-8F81-7AC7FF1C40CC", "ASF_Web_Stream_Media_Subtype", {}},
    {44, "DA1E6B13-8359-4050-B398-388E965BF00C", "ASF_Web_Stream_Format", {}},
    {45, "20FB5700-5B55-11CF-A8FD-00805F5C442B", "ASF_No_Error_Correction", {}},
    {46, "BFC3CD50-618F-11CF-8BB2-00AA00B4E220", "ASF_Audio_Spread", {}},
    {47, "ABD3D211-A9BA-11CF-8EE6-00C00C205365", "ASF_Reserved_1", {}},
    {48, "7A079BB6-DAA4-4E12-A5CA-91D38DC11A8D", "ASF_Content_Encryption_System_Network_Devices", {}},
    {49, "86D15241-311D-11D0-A3A4-00A0C90348F6", "ASF_Reserved_2", {}},
    {50, "4B1ACBE3-100B-11D0-A39B-00A0C90348F6", "ASF_Reserved_3", {}},
    {51, "4CFEDB20-75F6-11CF-9C0F-00A0C90349CB", "ASF_Reserved_4", {}},
    {52, "D6E22A00-35DA-11D1-9034-00A0C90349BE", "ASF_Mutex_Language", {}},
    {53, "D6E22A01-35DA-11D1-9034-00A0C90349BE", "ASF_Mutex_Bitrate", {}},
    {54, "D6E22A02-35DA-11D1-9034-00A0C90349BE", "ASF_Mutex_Unknown", {}},
    {55, "AF6060AA-5197-11D2-B6AF-00C04FD908E9", "ASF_Bandwidth_Sharing_Exclusive", {}},
    {56, "AF6060AB-5197-11D2-B6AF-00C04FD908E9", "ASF_Bandwidth_Sharing_Partial", {}},
    {57, "399595EC-8667-4E2D-8FDB-98814CE76C1E", "ASF_Payload_Extension_System_Timecode", {}},
    {58, "E165EC0E-19ED-45D7-B4A7-25CBD1E28E9B", "ASF_Payload_Extension_System_File_Name", {}},
    {59, "D590DC20-07BC-436C-9CF7-F3BBFBF1A4DC", "ASF_Payload_Extension_System_Content_Type", {}},
    {60, "1B1EE554-F9EA-4BC8-821A-376B74E4C4B9", "ASF_Payload_Extension_System_Pixel_Aspect_Ratio", {}},
    {61, "C6BD9450-867F-4907-83A3-C77921B733AD", "ASF_Payload_Extension_System_Sample_Duration", {}},
    {62, "6698B84E-0AFA-4330-AEB2-1C0A98D7A44D", "ASF_Payload_Extension_System_Encryption_Sample_ID", {}},
};

// Row indexes into guids, not values from the file. The switches compare them with what
// asf_guid_lookup returns, so moving a row means changing its constant here too.
enum {
  GUID_HEADER = 1,
  GUID_DATA = 2,
  GUID_SIMPLE_INDEX = 3,
  GUID_INDEX = 4,
  GUID_MEDIA_OBJECT_INDEX = 5,
  GUID_TIMECODE_INDEX = 6,
  GUID_FILE_PROPERTIES = 7,
  GUID_STREAM_PROPERTIES = 8,
  GUID_CODEC_LIST = 10,
  GUID_CONTENT_DESCRIPTION = 15,
  GUID_AUDIO_MEDIA = 36,
  GUID_VIDEO_MEDIA = 37,
};

// One stream properties object, plus the state of the media object being put together. That state
// lives here and not in the packet parser because an object's payloads can be spread over several
// packets and interleaved with other streams.
struct asf_stream_t {
  uint8_t typeGuid[16], errorCorrectionGuid[16];
  uint64_t timeOffset;
  uint32_t typeSpecificLength, errorCorrectionLength;
  uint32_t number;  // 7 bits
  int kind;         // GUID number of the stream type; 0 for an unused record
  track_t* track;   // video only
  uint32_t encodedWidth, encodedHeight, formatDataSize;
  bitmapinfo_t bmi;
  // the media object being collected
  sample_fragment_t fragment[ASF_MAX_FRAGMENTS];
  uint32_t fragments;  // pieces seen; only the first ASF_MAX_FRAGMENTS are kept
  // Sum of the lengths of the current object's payloads, including those past the fragment limit.
  uint32_t size;
  // Object number of the latest payload; it says nothing while fragments is 0.
  uint32_t mediaObject;
  // Samples handed to the track so far; a dropped object is not counted.
  uint32_t samples;
};

// All state of one parse. The code relies on it starting as zeros: a null byNumber entry, a kind
// of 0 and a dataObjectPosition of 0 each mean "none".
struct asf_context_t {
  field_t f;
  uint32_t headerObjects, reserved1, reserved2;
  // file properties
  uint8_t fileId[16];
  // This fileSize is only what the header states; the bounds checks use the reader's own
  // f.fileSize.
  uint64_t fileSize, creationDate, dataPacketsCount, playDuration, sendDuration, preroll;
  // packetSize is both the step from packet to packet and the length of a packet that does not
  // give its own.
  uint32_t flags, packetSize, maxPacketSize, maxBitrate;
  asf_stream_t stream[ASF_MAX_STREAMS];
  // Records taken from stream[], including those later marked unused.
  uint32_t streams;
  // Points into stream[], indexed by the 7-bit stream number that each payload carries.
  asf_stream_t* byNumber[128];
  // data object
  uint8_t dataFileId[16];
  uint32_t totalDataPackets, dataReserved;
  // First byte after the data object's 24-byte header. A real value is therefore at least 24,
  // which leaves 0 free to mean that no data object was found.
  uint32_t dataObjectPosition;
  // Size of the whole object, its 24-byte header included.
  uint32_t dataObjectSize;
};

// Expects a hex digit in either case and does not check it; it is used only on the table's own
// text.
int hexDigit(char c) { return isdigit((unsigned char)c) ? c - '0' : toupper((unsigned char)c) - 'A' + 10; }

// Binary GUIDs in file order: the text's first field 32-bit and the next two
// 16-bit little-endian, the last eight bytes as written.
void guid_initialize(void) {
  for (int i = 0; i < ASF_GUIDS; i++) {
    asf_guid_t& g = guids[i];
    // asf_guid_lookup returns the index, so a row out of place would be taken for another object.
    // Its binary form is left unfilled.
    if (g.number != i) {
      LOG_ASSERT(NE, BadGuid, ">GUID enum %d is wrong\n", g.number);
      continue;
    }
    uint8_t b[16];
    const char* s = g.text;
    for (int k = 0; k < 16; k++) {
      b[k] = (uint8_t)(hexDigit(s[0]) << 4 | hexDigit(s[1]));
      s += 2;
      if (*s == '-') s++;
    }
    // The table's text 75B22630-668E-11CF-... becomes 30 26 B2 75 8E 66 CF 11 ..., the same bytes
    // asf_probe looks for.
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int k = 0; k < 16; k++) g.binary[k] = b[order[k]];
  }
}

// Field width of a 2-bit length type: none, 8, 16 or 32 bits.
int lengthType(uint32_t type) {
  static const int bits[4] = {0, 8, 16, 32};
  return bits[type & 3];
}

// Reads a field whose width the packet's flags chose. With type 0 nothing is consumed and absent
// is returned, so the caller decides what a missing field means.
uint32_t readLength(field_t* f, uint32_t type, uint32_t absent) {
  switch (lengthType(type)) {
    case 8: return field_u8(f);
    case 16: return field_u16(f);
    case 32: return field_u32(f);
  }
  return absent;
}

// The returned number means something only if the read succeeded; callers test f->failed before
// acting on it. guid_initialize must have run first.
int readGuid(field_t* f, uint8_t guid[16]) {
  field_bytes(f, guid, 16);
  return asf_guid_lookup(guid);
}

// Reads the fields in file order. Of these, the data packet walk later depends on packetSize.
void parseFilePropertiesObject(asf_context_t* c) {
  field_t* f = &c->f;
  field_bytes(f, c->fileId, 16);
  c->fileSize = field_u64(f);
  c->creationDate = field_u64(f);
  c->dataPacketsCount = field_u64(f);
  c->playDuration = field_u64(f);
  c->sendDuration = field_u64(f);
  c->preroll = field_u64(f);
  c->flags = field_u32(f);
  c->packetSize = field_u32(f);
  c->maxPacketSize = field_u32(f);
  c->maxBitrate = field_u32(f);
  // A mismatch is only reported; the walk goes on with the minimum size as the packet size.
  if (!f->failed && c->packetSize != c->maxPacketSize)
    LOG_ASSERT(NE, OutOfBounds, ">MinDataPacketSize %d must equal MaxDataPacketSize %d\n", (int)c->packetSize,
               (int)c->maxPacketSize);
}

// Fills the next stream record and, for video, creates its track and sets the format. The record
// becomes reachable for payloads only at the end, once its data has been read without failure.
void parseStreamPropertiesObject(asf_context_t* c) {
  field_t* f = &c->f;
  if (c->streams == ASF_MAX_STREAMS) {
    LOG_ASSERT(GE, OutOfBounds, ">too many streams %d\n", (int)c->streams + 1);
    return;
  }
  asf_stream_t* s = &c->stream[c->streams++];
  s->kind = readGuid(f, s->typeGuid);
  readGuid(f, s->errorCorrectionGuid);
  s->timeOffset = field_u64(f);
  s->typeSpecificLength = field_u32(f);
  s->errorCorrectionLength = field_u32(f);
  // The mask drops the upper flag bits and keeps the number within byNumber's 128 entries.
  s->number = field_u16(f) & 0x7F;
  field_u32(f);
  if (f->failed) return;
  // The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the
  // check. After it, typeEnd cannot wrap or leave the object.
  if ((uint64_t)s->typeSpecificLength + s->errorCorrectionLength > field_left(f)) {
    LOG_ASSERT(GT, OutOfBounds, ">stream data of %u and %u bytes exceeds its object\n", s->typeSpecificLength,
               s->errorCorrectionLength);
    // The slot stays taken, but kind 0 makes the closing loop of parseDataObject pass over it, and
    // without a byNumber entry its payloads are ignored.
    s->kind = 0;
    return;
  }
  uint32_t typeEnd = field_pos(f) + s->typeSpecificLength;
  // Confines the reads below to the type-specific data, so a bad inner length cannot reach the
  // error correction data behind it.
  uint32_t outer = field_enter(f, typeEnd);
  if (s->kind == GUID_AUDIO_MEDIA) {
    log_message(2, LOG_DEMUX, 1, "AUDIO STREAM\n");
    // 18 bytes is the wave format up to and including cbSize. Nothing is kept and no track is
    // made, so audio payloads are later ignored.
    if (s->typeSpecificLength >= 18) {
      field_skip(f, 16);            // format tag ... bits per sample
      field_skip(f, field_u16(f));  // cbSize
    }
  } else if (s->kind == GUID_VIDEO_MEDIA) {
    log_message(2, LOG_DEMUX, 1, "VIDEO STREAM\n");
    s->track = demux_new_track(s->number);
    if (s->typeSpecificLength) {
      s->encodedWidth = field_u32(f);
      s->encodedHeight = field_u32(f);
      field_u8(f);
      s->formatDataSize = field_u16(f);
      s->bmi.biSize = field_u32(f);
      if (f->failed) {
      } else if (s->bmi.biSize != s->formatDataSize || s->bmi.biSize < 40) {
        LOG_ASSERT(NE, OutOfBounds, ">FormatDataSize mismatch %d vs %d\n", (int)s->bmi.biSize, (int)s->formatDataSize);
      } else {
        field_bitmapinfo(f, &s->bmi);
        // What follows the bitmap header is the codec's own data: a FormatDataSize of 44 leaves 4
        // bytes.
        uint32_t extra = s->formatDataSize - 40;
        if (extra && !f->failed) {
          uint8_t* data = field_copy(f, extra);
          if (data) attach_codec_data(s->track, data, extra);
          else if (!f->failed) LOG_ASSERT(EQ, NullParam, ">CodecSpecificData buffer is NULL\n");
        }
      }
    }
  }
  field_leave(f, outer);
  if (f->failed) return;
  field_skip_to(f, typeEnd + s->errorCorrectionLength);
  // If two objects carry the same number, the later one receives the payloads.
  c->byNumber[s->number] = s;
  if (s->kind == GUID_VIDEO_MEDIA && s->track) {
    // biCompression is read with its first character lowest, while a track's FOURCC has it
    // highest: WMV3 is read as 0x33564D57 and passed on as 0x574D5633.
    track_format_t format = {__builtin_bswap32(s->bmi.biCompression), s->encodedWidth, s->encodedHeight, {0, 0}, 0};
    demux_set_track_format(s->track, &format);
  }
}

// Nothing is kept from the list; its entries are only stepped through.
void parseCodecListObject(asf_context_t* c) {
  field_t* f = &c->f;
  field_skip(f, 16);
  uint32_t count = field_u32(f);
  for (uint32_t i = 0; i < count && !f->failed; i++) {
    // At most ten entries are walked. parseHeaderObject skips to the object's end afterwards, so
    // the rest needs no reading.
    if (i == 10) {
      LOG_ASSERT(GE, OutOfBounds, ">too many Codec Entries %d\n", (int)count);
      break;
    }
    field_u16(f);                     // type
    // Name and description lengths count 16-bit characters, hence the doubling: 12 characters take
    // 24 bytes. The information length is already in bytes.
    field_skip(f, field_u16(f) * 2);  // name
    field_skip(f, field_u16(f) * 2);  // description
    field_skip(f, field_u16(f));      // information
  }
}

// Walks the objects nested in the header, which ends at end. Each one is read inside its own
// bounds and then left at its stated end, however much its parser consumed.
void parseHeaderObject(asf_context_t* c, uint32_t end) {
  field_t* f = &c->f;
  c->headerObjects = field_u32(f);
  c->reserved1 = field_u8(f);
  c->reserved2 = field_u8(f);
  if (f->failed) return;
  if (c->reserved1 != 1) {
    LOG_ASSERT(NE, BadReserved, ">Reserved1 is %d\n", (int)c->reserved1);
    return;
  }
  if (c->reserved2 != 2) {
    LOG_ASSERT(NE, BadReserved, ">Reserved2 is %d\n", (int)c->reserved2);
    return;
  }
  // The count comes from the file, but an excessive one does no harm: the first failed read or bad
  // size ends the loop.
  for (uint32_t i = 0; i < c->headerObjects && !f->failed; i++) {
    uint32_t at = field_pos(f);
    uint8_t guid[16];
    int number = readGuid(f, guid);
    uint64_t size = field_u64(f);
    if (f->failed) break;
    // With at = 30 and a size of 0xFFFFFFFFFFFFFFF0, at + size would wrap to 14 and look valid;
    // comparing with end - at does not wrap. It also makes the 32-bit cast below exact.
    if (size < 24 || at > end || size > end - at) {  // a 64-bit size may wrap at + size
      LOG_ASSERT(GT, OutOfBounds, ">header object %s at %u of %llu bytes exceeds the header\n", asf_guid_name(number),
                 at, (unsigned long long)size);
      f->failed = 1;
      break;
    }
    log_message(2, LOG_DEMUX, 1, "GUID: %s\n", asf_guid_name(number));
    uint32_t objectEnd = at + (uint32_t)size;
    uint32_t outer = field_enter(f, objectEnd);
    switch (number) {
      case GUID_FILE_PROPERTIES: parseFilePropertiesObject(c); break;
      case GUID_STREAM_PROPERTIES: parseStreamPropertiesObject(c); break;
      case GUID_CODEC_LIST: parseCodecListObject(c); break;
      // Five string lengths come first, then the strings themselves, which are passed over
      // together.
      case GUID_CONTENT_DESCRIPTION: {
        uint32_t total = 0;
        for (int k = 0; k < 5; k++) total += field_u16(f);
        field_skip(f, total);
        break;
      }
    }
    field_leave(f, outer);
    // Skips what a parser left unread, and the whole body of objects that have no case above.
    if (!f->failed) field_skip_to(f, objectEnd);
  }
  // Signalled after the loop, so the formats of the tracks found are already set; a loop that
  // ended on a failure gets here too.
  SetEvent(streamsReady);
}

// Hands the collected media object to the track as one sample and empties the record for the next
// one. With no payload collected it does nothing, as happens at a stream's first payload.
void asfSampleDataPush(asf_stream_t* s) {
  if (s->fragments == 0) return;
  // The counters are cleared before the checks below, so the next object starts empty even when
  // this one is dropped.
  uint32_t count = s->fragments;
  s->fragments = 0;
  uint32_t size = s->size;
  s->size = 0;
  // A 51-piece object has lost its last piece, since 50 are stored, so it is dropped whole rather
  // than passed on incomplete.
  if (count > ASF_MAX_FRAGMENTS) {
    LOG_ASSERT(GT, BadSample, ">too many fragments %d\n", (int)count);
    return;
  }
  // The track gets its own list because s->fragment is overwritten by the next object. The list is
  // not freed here after the hand-over.
  sample_fragment_t* list = (sample_fragment_t*)malloc(count * sizeof(sample_fragment_t));
  if (!list) {
    LOG_ASSERT(EQ, AllocFailed, ">unable to allocate %d fragments\n", (int)count);
    return;
  }
  memcpy(list, s->fragment, count * sizeof(sample_fragment_t));
  demux_set_fragmented_sample(s->track, list, count, size);
  s->samples++;
}

// One payload of data at the reader: length bytes of a stream's media object.
void addPayload(asf_context_t* c, uint32_t streamNumber, uint32_t mediaObject, uint32_t length) {
  asf_stream_t* s = c->byNumber[streamNumber & 0x7F];
  if (!s || !s->track) return;  // only video streams with a track are indexed
  // A new object number is the only sign that the previous object is complete. Each stream
  // compares with its own last number, so interleaved streams do not cut each other's objects
  // short.
  if (mediaObject != s->mediaObject) asfSampleDataPush(s);
  // Pieces past the limit are still counted, which is how asfSampleDataPush notices them. The
  // position is that of the payload's first byte, so the caller must not skip the data before this
  // call.
  if (s->fragments < ASF_MAX_FRAGMENTS) s->fragment[s->fragments] = {field_pos(&c->f), length};
  s->fragments++;
  s->mediaObject = mediaObject;
  s->size += length;
}

// One data packet at P; false ends the parse.
bool parsePacket(asf_context_t* c, uint32_t P, uint32_t* packetLengthOut) {
  field_t* f = &c->f;
  field_seek(f, P, 1024);
  uint32_t flags = field_u8(f);
  // A first byte of 0x82 means length type 0 and two bytes of error correction data; the packet's
  // real flags byte comes after those.
  if (flags & 0x80) {  // error correction flags
    uint32_t ecLengthType = (flags >> 5) & 3, ecDataLength = flags & 0xF;
    if (ecLengthType != 0) {
      LOG_ASSERT(NE, OutOfBounds, ">ErrorCorrectionLengthType %d\n", (int)ecLengthType);
      return false;
    }
    if (ecDataLength != 2) {
      LOG_ASSERT(NE, OutOfBounds, ">ErrorCorrectionDataLength %d\n", (int)ecDataLength);
      return false;
    }
    field_skip(f, 2);
    flags = field_u8(f);
  }
  // Each 2-bit type gives the width of a field read further on. Flags of 0x10 mean a single
  // payload, no packet length, no sequence and a 16-bit padding length.
  uint32_t packetLengthType = (flags >> 5) & 3, paddingLengthType = (flags >> 3) & 3, sequenceType = (flags >> 1) & 3,
           multiple = flags & 1;
  // These widths hold for every payload of the packet. 0x5D gives 8 bits for the object number, 32
  // for the offset and 8 for the replicated data length.
  uint32_t property = field_u8(f);
  uint32_t streamNumberType = property >> 6, mediaObjectType = (property >> 4) & 3, offsetType = (property >> 2) & 3,
           replicatedType = property & 3;
  if (f->failed) return false;
  if (streamNumberType != 1) {
    LOG_ASSERT(NE, OutOfBounds, ">StreamNumberLengthType %d\n", (int)streamNumberType);
    return false;
  }
  uint32_t packetLength = readLength(f, packetLengthType, c->packetSize);
  // The sequence value is not used, but it has to be consumed to reach the padding length.
  readLength(f, sequenceType, 0);
  uint32_t padding = readLength(f, paddingLengthType, 0);
  field_u32(f);  // send time
  field_u16(f);  // duration
  if (f->failed) return false;
  // The caller ensures that P is below the file size, so the subtraction cannot wrap. padding <=
  // packetLength likewise keeps packetEnd - padding from falling below P.
  if (packetLength > c->f.fileSize - P || padding > packetLength) {
    LOG_ASSERT(GT, OutOfBounds, ">packet at %u: length %u, padding %u exceed the file\n", P, packetLength, padding);
    return false;
  }
  *packetLengthOut = packetLength;
  uint32_t packetEnd = P + packetLength, payloads = 1, payloadLengthType = 2;
  uint32_t outer = field_enter(f, packetEnd);
  if (multiple) {
    // 0x83 means 16-bit payload lengths and three payloads. A count of 0 leaves the loop below
    // with nothing to do.
    uint32_t b = field_u8(f);
    payloadLengthType = b >> 6;
    payloads = b & 0x3F;
    if (payloadLengthType != 2) {
      LOG_ASSERT(NE, OutOfBounds, ">PayloadLengthType %d\n", (int)payloadLengthType);
      field_leave(f, outer);
      return false;
    }
  }
  for (uint32_t i = 0; i < payloads && !f->failed; i++) {
    uint32_t b = field_u8(f);
    // The top bit is the key frame flag, which is not used.
    uint32_t streamNumber = b & 0x7F;
    uint32_t mediaObject = readLength(f, mediaObjectType, 0);
    readLength(f, offsetType, 0);
    uint32_t replicated = readLength(f, replicatedType, 0);
    if (f->failed) break;
    if (replicated == 1) {
      LOG_ASSERT(EQ, OutOfBounds, ">Single/multiple payload, compressed payload data not yet impl\n");
      field_leave(f, outer);
      return false;
    }
    field_skip(f, replicated);
    uint32_t length;
    if (multiple) {
      length = field_u16(f);
    } else {
      // A single payload carries no length; it runs up to the padding. For a packet at 1000 of
      // 3200 bytes with 100 of padding and the reader at 1015, that is 4200 - 100 - 1015 = 3085
      // bytes.
      uint32_t at = field_pos(f);
      length = packetEnd - padding >= at ? packetEnd - padding - at : 0;
      if (packetEnd - padding < at) {
        LOG_ASSERT(LT, OutOfBounds, ">payload at %u starts past the packet's data\n", at);
        f->failed = 1;
      }
    }
    if (f->failed) break;
    if (length > field_left(f)) {
      LOG_ASSERT(GT, OutOfBounds, ">payload of %u bytes at %u exceeds its packet\n", length, field_pos(f));
      f->failed = 1;
      break;
    }
    addPayload(c, streamNumber, mediaObject, length);
    field_skip(f, length);
  }
  field_leave(f, outer);
  return !f->failed;
}

// Walks the packets once all top-level objects have been read, because it needs packetSize and the
// streams from the header.
void parseDataObject(asf_context_t* c) {
  field_t* f = &c->f;
  uint32_t position = c->dataObjectPosition;
  field_seek(f, position, 26);
  field_bytes(f, c->dataFileId, 16);
  c->totalDataPackets = (uint32_t)field_u64(f);
  c->dataReserved = field_u16(f);
  if (f->failed) return;
  if (c->dataReserved != 0x0101) {
    LOG_ASSERT(NE, BadReserved, ">bad Reserved %04X\n", c->dataReserved);
    return;
  }
  // Also the case when no file properties object was read; zero would be a divisor just below.
  if (c->packetSize == 0) {
    LOG_ASSERT(EQ, OutOfBounds, ">data packet size is 0\n");
    return;
  }
  // The count must agree with the object's size: packets are all the same size.
  uint32_t fits = c->dataObjectSize >= 50 ? (c->dataObjectSize - 50) / c->packetSize : 0;
  uint32_t packets = c->totalDataPackets;
  if (packets != fits) {
    // A disagreement is reported and the smaller count is used, so the walk stays inside the
    // object. A size of 32050 with 3200-byte packets holds (32050 - 50) / 3200 = 10.
    LOG_ASSERT(NE, OutOfBounds, ">Total Data Packets %u, but the data object holds %u\n", packets, fits);
    if (fits < packets) packets = fits;
  }
  uint32_t P = position + 26;
  for (uint32_t k = 0; k < packets; k++) {
    // P is compared first so that the subtraction cannot wrap.
    if (P >= f->fileSize || f->fileSize - P < c->packetSize) {
      LOG_ASSERT(GT, OutOfBounds, ">packet %u at %u lies past the end of the file\n", k, P);
      return;
    }
    uint32_t packetLength = 0;
    if (!parsePacket(c, P, &packetLength)) return;
    // A packet may state less than the fixed size, but the next one still starts a full step on: P
    // = 5000, size 3200 and a stated 3000 give 8200. The 64-bit sum is capped at the file size, so
    // it fits P again.
    uint64_t next = (uint64_t)P + (packetLength > c->packetSize ? packetLength : c->packetSize);
    if (next > f->fileSize) next = f->fileSize;
    P = (uint32_t)next;
  }
  for (asf_stream_t& s : c->stream) {
    if (s.kind == 0) continue;
    // The last object of a stream has no later payload to push it out, so this is done here,
    // before the count is set.
    if (s.track) asfSampleDataPush(&s);
    demux_set_sample_count(s.track, s.samples);
  }
}

}  // namespace

// Returns the table index of the first match, so it works only after guid_initialize has filled
// the binary forms.
int asf_guid_lookup(const uint8_t guid[16]) {
  for (int i = 1; i < ASF_GUIDS; i++)
    if (memcmp(guids[i].binary, guid, 16) == 0) return i;
  return 0;
}

const char* asf_guid_name(int number) { return number > 0 && number < ASF_GUIDS ? guids[number].name : guids[0].name; }

// Compares with its own copy of the header GUID because the table's binary forms are filled in
// only when asf_demux runs.
int asf_probe(const uint8_t* data, uint32_t length) {
  static const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  return length >= 16 && memcmp(data, header, 16) == 0 ? 100 : 0;
}

int asf_init(void* context) {
  ((asf_context_t*)context)->f.bits = 0;
  return 0;
}

// Checks that the file opens with a header object, then walks the top-level objects from position
// 0, reading that header again. The data object is only noted on the way and parsed after the
// loop, so it does not matter where it stands relative to the header.
int asf_demux(void* context) {
  asf_context_t* c = (asf_context_t*)context;
  field_t* f = &c->f;
  guid_initialize();
  field_init(f, 1);
  field_seek(f, 0, 24);
  uint8_t guid[16];
  int number = readGuid(f, guid);
  field_u64(f);
  if (f->failed) return 1;
  if (number != GUID_HEADER) {
    LOG_ASSERT(EQ, BadGuid, ">Not an ASF container\n");
    return 1;
  }
  uint32_t position = 0;
  while (!f->failed && position < f->fileSize) {
    log_message(1, LOG_DEMUX, 1, "position %08X %d\n", position, position);
    if (f->fileSize - position < 24) {
      LOG_ASSERT(LT, OutOfBounds, ">%u bytes at %u are too few for an object header\n", f->fileSize - position,
                 position);
      f->failed = 1;
      break;
    }
    field_seek(f, position, 24);
    number = readGuid(f, guid);
    uint64_t size = field_u64(f);
    if (f->failed) break;
    log_message(2, LOG_DEMUX, 1, "GUID: %s\n", asf_guid_name(number));
    // The minimum of 24 also guarantees that position advances, so the loop ends.
    if (size < 24 || size > f->fileSize - position) {  // a 64-bit size may wrap position + size
      LOG_ASSERT(GT, OutOfBounds, ">object %s at %u of %llu bytes exceeds the file (%u bytes)\n", asf_guid_name(number),
                 position, (unsigned long long)size, f->fileSize);
      f->failed = 1;
      break;
    }
    uint32_t end = position + (uint32_t)size;
    // The data object is left out because parseDataObject does its own seeks, packet by packet.
    if (number != GUID_DATA) field_seek(f, position + 24, (uint32_t)size - 24);
    uint32_t outer = field_enter(f, end);
    switch (number) {
      case GUID_HEADER: parseHeaderObject(c, end); break;
      case GUID_DATA:
        c->dataObjectPosition = position + 24;
        c->dataObjectSize = (uint32_t)size;
        break;
      case GUID_SIMPLE_INDEX:
        field_skip(f, 16);  // File ID
        field_u64(f);       // Index Entry Time Interval
        field_u32(f);       // Maximum Packet Count
        field_u32(f);       // Index Entries Count; the entries are passed over
        break;
      case GUID_INDEX:
      case GUID_MEDIA_OBJECT_INDEX:
      case GUID_TIMECODE_INDEX: break;
      // An unknown object is reported but does not stop the walk; position still moves to its end.
      default: LOG_ASSERT(EQ, BadGuid, ">bad GUID\n");
    }
    field_leave(f, outer);
    position = end;
  }
  if (c->dataObjectPosition == 0) {
    if (!f->failed) LOG_ASSERT(EQ, NullParam, ">asf->dataObjectPosition is 0\n");
  } else if (!f->failed) {
    parseDataObject(c);
  }
  // Also reached after a failure in the walk; the early returns above come before any track or
  // sample exists.
  demux_queue_drain();
  return 1;
}

extern const demux_t demux_asf = {
    .name = "asf",
    .description = "Microsoft Advanced Systems Format (.asf/.wmv) Demuxer",
    .type = DEMUX_ASF,
    .probePass = 0,
    .contextSize = sizeof(asf_context_t),
    .probe = asf_probe,
    .init = asf_init,
    .demux = asf_demux,
    .close = demux_empty,
};
