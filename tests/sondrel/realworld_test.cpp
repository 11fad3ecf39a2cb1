// Files as users have them (tests/data/realworld, made by make-realworld.sh
// from common encoders at their default settings): every file through
// graphrun, the video files through sondrel too. Each run's exit code and
// message; every picture (the CRC list against ffprobe's count); the audio
// against ffmpeg's decoding (bit-exact for lossless and ADPCM files, 60 dB
// for the other lossy ones, both from the first second on; Speex against
// speexdec, IMA ADPCM against sox) and its length within what the
// decoders add at the ends.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/log.h"
#include "program.h"
#include "testhost.h"

namespace fs = std::filesystem;

namespace {

std::string corpus(const std::string& name) { return std::string(KIT_DATA) + "/realworld/" + name; }

// One line of references.txt.
struct Reference {
  std::string file;
  int pictures = 0;
  int rate = 0, channels = 0;
  long samples = 0;
  std::string crc;    // exact decoding: CRC-32 of the PCM from 1 s on
  std::string slice;  // lossy: the PCM from 1 s on, a quarter of a second
};

std::map<std::string, Reference> references() {
  std::map<std::string, Reference> out;
  std::ifstream in(corpus("references.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Reference r;
    words >> r.file;
    for (std::string w; words >> w;) {
      std::string key = w.substr(0, w.find('=')), value = w.substr(w.find('=') + 1);
      if (key == "pictures") r.pictures = std::stoi(value);
      if (key == "rate") r.rate = std::stoi(value);
      if (key == "channels") r.channels = std::stoi(value);
      if (key == "samples") r.samples = std::stol(value);
      if (key == "crc") r.crc = value;
      if (key == "slice") r.slice = value;
    }
    out[r.file] = r;
  }
  return out;
}

// heads.txt: the lossless files' CRC-32 of their first second (the PCM as
// ffmpeg decodes it): with references.txt's crc from 1 s on, bit-exact
// from the first sample.
std::map<std::string, std::string> heads() {
  std::map<std::string, std::string> out;
  std::ifstream in(corpus("heads.txt"));
  for (std::string file, field; in >> file >> field;) out[file] = field.substr(field.find('=') + 1);
  return out;
}

// What a run must give. code: the exit code; message: a text the output
// holds ("" none). Audio and pictures are checked only for a run that must
// end with 0.
struct Expect {
  int code;
  const char* message;
  bool videoRefused = false;  // exit 0 with the audio only: no decoder takes the video
  bool audioRefused = false;  // exit 0 with the video only: no pin for the audio, or it decodes to nothing
  bool playsWhole = false;    // a damaged file: every picture shown, then the exit code says what was wrong
};

struct Case {
  const char* file;
  Expect graphrun;
  Expect sondrel;  // code -1: not played through sondrel (no video)
};

// graphrun's exit codes (doc/graphrun.md).
const int GRAPH_OK = 0, GRAPH_NOT_BUILT = 1, GRAPH_ABORTED = 3;
const Expect NONE = {-1, ""};

// Every file of the corpus. What the kit does not play by design ends with
// the code and message given here (doc/limits.md).
const Case cases[] = {
    {"flac.flac", {GRAPH_OK, ""}, NONE},
    {"flac.oga", {GRAPH_OK, ""}, NONE},
    {"lame-cbr.mp3", {GRAPH_OK, ""}, NONE},
    {"lame-vbr.mp3", {GRAPH_OK, ""}, NONE},
    // No demultiplexer filter of the kit reads Ogg Vorbis files.
    {"oggenc.ogg", {GRAPH_NOT_BUILT, "no demultiplexer"}, NONE},
    {"speexenc.spx", {GRAPH_OK, ""}, NONE},
    {"sox.wav", {GRAPH_OK, ""}, NONE},
    {"sox.aiff", {GRAPH_OK, ""}, NONE},
    {"sox-msadpcm.wav", {GRAPH_OK, ""}, NONE},
    {"sox-imaadpcm.wav", {GRAPH_OK, ""}, NONE},
    // The kit has no MP4 or ASF demultiplexer filter.
    {"ffmpeg.m4a", {GRAPH_NOT_BUILT, "no demultiplexer"}, {BadTrack, "no playable video track found"}},
    // ffmpeg's default H.264 is High profile, which the kit refuses.
    {"ffmpeg.mkv", {GRAPH_OK, "unsupported h.264 profile: 100", true}, {BadTrack, "unsupported h.264 profile: 100"}},
    {"ffmpeg.mp4", {GRAPH_NOT_BUILT, "no demultiplexer"}, {BadTrack, "unsupported h.264 profile: 100"}},
    {"ffmpeg-main.mp4", {GRAPH_NOT_BUILT, "no demultiplexer"}, {0, ""}},
    {"ffmpeg.ts", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg.mpg", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg.wmv", {GRAPH_NOT_BUILT, "no demultiplexer"}, {0, ""}},
    {"mkvmerge-mp4.mkv", {GRAPH_OK, ""}, {0, ""}},
    // Video stored as V_MS/VFW/FOURCC (ffmpeg's FMP4): the Matroska filter
    // reads it, the player's Matroska demultiplexer does not.
    {"mkvmerge-avi.mkv", {GRAPH_OK, ""}, {BadTrack, "CodecID V_MS/VFW/FOURCC is not played"}},
    // Audio: ADTS with an 8 kHz core comes out at 16 kHz (as
    // faad's), PCM ends with its last sample, AIFF-C plays but for float and
    // other compressions, G.711 and MS ADPCM play from AVI, 5.1 folds with
    // its back channels and LFE; FLAC in Matroska, free-format MP3 and LATM
    // AAC are named as not played.
    {"ffmpeg-8k.aac", {GRAPH_OK, ""}, NONE},
    {"sox-8k.wav", {GRAPH_OK, ""}, NONE},
    {"sox.aifc", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-sowt.aifc", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-ulaw.aifc", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-fl32.aifc", {GRAPH_NOT_BUILT, "AIFF-C compression \"fl32\" is not decoded"}, NONE},
    {"ffmpeg-ulaw.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-msadpcm.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-51.aac", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-flac.mkv", {GRAPH_OK, "track 2: CodecID A_FLAC is not played", false, true}, {0, ""}},
    {"lame-free.mp3", {GRAPH_NOT_BUILT, "free-format MPEG audio (bit-rate index 0) is not played"}, NONE},
    {"ffmpeg-latm.ts", {GRAPH_NOT_BUILT, "AAC in LATM (stream type 0x11) is not read"}, {0, ""}},
    // Matroska AAC whose configuration rules out SBR: at its own 16 kHz.
    {"ffmpeg-16k.mka", {GRAPH_OK, ""}, NONE},
    // JPEG in every sampling the three encoders write (make-realworld-jpeg.sh).
    // ffmpeg writes 4:2:2 as Y 2x2 over chroma 1x2 and 4:4:4 as 1x2
    // throughout; cjpeg -optimize and ImageMagick's greyscale were once typed
    // H.264 by the pass-through demultiplexer. The processor decoder takes
    // 4:2:0, 4:2:2 and 4:4:4 only; the engine path takes no progressive
    // picture; sondrel's AVI reader takes the FOURCC jpeg, not MJPG.
    {"ffmpeg-420.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-422.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-444.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg-422.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg-444.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg-440.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (2,1,1)"}},
    {"cjpeg-411.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (4,1,1)"}},
    {"cjpeg-grey.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (1,0,0)"}},
    {"cjpeg-optimize.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg-progressive.jpg", {GRAPH_ABORTED, "image not supported"}, {0, ""}},
    {"magick.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"magick-420.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"magick-422.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"magick-440.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (2,1,1)"}},
    {"magick-411.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (4,1,1)"}},
    {"magick-grey.jpg", {GRAPH_OK, ""}, {BadColorSpace, "unknown color format (1,0,0)"}},
    {"magick-progressive.jpg", {GRAPH_ABORTED, "image not supported"}, {0, ""}},
    {"ffmpeg-mjpeg.avi", {GRAPH_OK, ""}, {BadFourCC, "Unknown FOURCC: 6D6A7067 mjpg"}},
    {"ffmpeg-mjpeg422.avi", {GRAPH_OK, ""}, {BadFourCC, "Unknown FOURCC: 6D6A7067 mjpg"}},
    // A stream that cannot be decoded beside one that can: the other plays
    // whole, the refused one is named. sondrel ends a file whose every
    // picture was refused with UnsupportedMedia.
    {"ffmpeg-lpcm24.vob",
     {GRAPH_OK, "refused: DVD LPCM of 24-bit samples is not decoded: 16-bit is", false, true},
     {0, ""}},
    {"xvid-gmc.avi", {GRAPH_OK, "(GMC) not supported", true}, {UnsupportedMedia, "no picture shown"}},
    {"ffmpeg-partitioned.avi",
     {GRAPH_OK, "data_partitioned 1 != 0 not supported", true},
     {UnsupportedMedia, "no picture shown"}},
    {"ffmpeg-high.264", {GRAPH_ABORTED, "(the stream was not decoded)"}, {UnsupportedMedia, "no picture shown"}},
    // Transport packets of 192 bytes: only the MPEG-2 demultiplexer filter
    // reads them, which the graph does not pick by itself.
    {"ffmpeg-mpeg2.m2ts",
     {GRAPH_NOT_BUILT, "transport packets of 192 bytes (.m2ts) are refused"},
     {BadDemux, "transport packets of 192 bytes (.m2ts) are not supported"}},
    {"ffmpeg-h264.m2ts",
     {GRAPH_NOT_BUILT, "transport packets of 192 bytes (.m2ts) are refused"},
     {BadDemux, "transport packets of 192 bytes (.m2ts) are not supported"}},
    // WAV forms the PCM decoder does not decode.
    {"sox-f32.wav",
     {GRAPH_ABORTED, "refused: WAV format 0x0003 (IEEE float) is not decoded: PCM, A-law, mu-law and ADPCM are"},
     NONE},
    {"sox-s32.wav", {GRAPH_ABORTED, "refused: 32-bit samples are not decoded: 1 to 24 bits are"}, NONE},
    {"sox-gsm.wav",
     {GRAPH_ABORTED, "refused: WAV format 0x0031 (GSM 6.10) is not decoded: PCM, A-law, mu-law and ADPCM are"},
     NONE},
    // 1080 lines: refused at open where the container gives the size,
    // by the codec in an elementary stream.
    {"ffmpeg-1080.avi", {GRAPH_NOT_BUILT, "no stream of it can be rendered"}, {BadTrack, "Unsupported resolution"}},
    {"ffmpeg-1080.m4v", {GRAPH_NOT_BUILT, "no stream of it can be rendered"}, {BadGeometry, "bad picture size"}},
    // Two video tracks: the engine decodes one, the other is named.
    {"mkvmerge-2video.mkv", {GRAPH_OK, "one video stream plays at a time"}, {0, ""}},
    // Codecs and probes (make-realworld-codec.sh): APE frames
    // larger than the input ring, ADTS with its layout in a program config
    // element, JPEG fill bytes and RF64 play; ADTS at 7350 Hz, RGB and
    // CMYK JPEG and 204-byte transport packets are refused by name.
    {"jmac-extrahigh.ape", {GRAPH_OK, ""}, NONE},
    {"jmac-insane.ape", {GRAPH_OK, ""}, NONE},
    {"jmac-24.ape", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-pce.aac", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-7350.aac", {GRAPH_NOT_BUILT, "ADTS AAC at 7350 Hz (sampling index 12) is not decoded"}, NONE},
    {"cjpeg-fill.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-rf64.wav", {GRAPH_OK, ""}, NONE},
    {"cjpeg-rgb.jpg",
     {GRAPH_ABORTED, "RGB JPEG (colour space 2, 3 components) is not decoded"},
     {BadColorSpace, "RGB JPEG (components R, G, B) is not decoded: only YCbCr is"}},
    {"magick-cmyk.jpg",
     {GRAPH_ABORTED, "CMYK (YCCK) JPEG (colour space 5, 4 components) is not decoded"},
     {BadColorSpace, "CMYK JPEG (4 components) is not decoded: only YCbCr is"}},
    // Pictures (make-realworld-video.sh): a JPEG larger than
    // 128 KB (an ICC profile in three APP2 segments) and MPEG-4 under 3IV2
    // play; sizes outside the engine's are refused by size.
    {"magick-icc.jpg", {GRAPH_OK, ""}, {0, ""}},
    {"cjpeg-1x1.jpg", {GRAPH_NOT_BUILT, "refused: Unsupported resolution: 1 x 1, min is 32 x 32"}, {0, ""}},
    {"cjpeg-8200.jpg",
     {GRAPH_ABORTED, "JPEG width too large: 8200, max is 8176"},
     {OutOfBounds, "Unsupported resolution: 8200 x 64, max is 8191 x 8191"}},
    {"ffmpeg-3iv2.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-204.ts",
     {GRAPH_NOT_BUILT, "transport packets of 204 bytes (188 and 16 parity bytes) are refused"},
     {BadDemux, "transport packets of 204 bytes (188 and 16 parity bytes) are not supported"}},
    // Containers (make-realworld-containers.sh): recordings
    // joined by cat, whose time base jumps (TS) or starts again (VOB);
    // Matroska from a streaming writer (clusters of unknown size) and with
    // V_MPEG1; AVI chunks in 'rec ' lists; chained Ogg FLAC, both links.
    {"ffmpeg-joined.ts", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-joined-back.ts", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-joined.vob", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-live.mkv", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-mpeg1.mkv", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-rec.avi", {GRAPH_OK, ""}, {0, ""}},
    {"flac-chained.oga", {GRAPH_OK, ""}, NONE},
    // Layouts and stream shapes (make-realworld-shapes.sh):
    // quad AAC, its layout in a program config element, folds every channel.
    {"ffmpeg-quad.aac", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-quad-back.aac", {GRAPH_OK, ""}, NONE},
    // A program stream cut inside a pack and joined to another: both parts
    // play (the pictures ffprobe counts); sondrel then names the damage.
    {"ffmpeg-cut-joined.vob", {GRAPH_OK, ""}, {BadStartCode, "bad pes->packet_start_code_prefix", false, false, true}},
    // A Vorbis setup header larger than a sample buffer reaches the decoder whole.
    {"ffmpeg-vorbis-books.mka", {GRAPH_OK, ""}, NONE},
    // A streaming writer's Matroska (clusters of unknown size), tagged
    // afterwards: the Tags behind the last cluster end it.
    {"ffmpeg-live-tags.mkv", {GRAPH_OK, ""}, {0, ""}},
    // WAV chunks and tags (make-realworld-chunks.sh): chunks
    // of 69 KB and 1.3 MB before the data and a tag or peak chunk after it
    // were played as noise; APE behind an ID3v2 tag was not played; mu-law
    // and MS ADPCM at 8 and 12 kHz were muted up to 185 ms at the start.
    {"ffmpeg-bext.wav", {GRAPH_OK, ""}, NONE},
    {"wav-ixml.wav", {GRAPH_OK, ""}, NONE},
    {"wav-id3.wav", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-peak.wav", {GRAPH_OK, ""}, NONE},
    {"jmac-id3.ape", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-ulaw8k.aifc", {GRAPH_OK, ""}, NONE},
    {"sox-msadpcm8k.wav", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-msadpcm12k.wav", {GRAPH_OK, ""}, NONE},
    // Tags and joins (make-realworld-tags.sh): two ID3v2 tags and
    // their padding before an MP3's first frame.
    {"lame-retagged.mp3", {GRAPH_OK, ""}, NONE},
    // 44.1 kHz then 48 kHz joined by cat: its parts are checked by
    // JoinedMp3PlaysEachPartAtItsRate.
    {"lame-joined.mp3", {GRAPH_OK, ""}, NONE},
    // MPEG audio (make-realworld-mp3.sh): header-stripped MP3
    // in Matroska (it ended the video with the sound, or played nothing of
    // a mono track); zero runs between frames (the rest of the sample was
    // lost, or the file refused); a layer I file of 2,352 bytes (refused).
    // Stereo and mono parts joined by cat: JoinedMp3PlaysEachPartAtItsRate.
    {"mkvmerge-strip.mkv", {GRAPH_OK, ""}, {0, ""}},
    {"mkvmerge-strip-mono.mkv", {GRAPH_OK, ""}, {0, ""}},
    {"lame-joined-mono.mp3", {GRAPH_OK, ""}, NONE},
    {"lame-zeros.mp3", {GRAPH_OK, ""}, NONE},
    {"lame-gap.mp3", {GRAPH_OK, ""}, NONE},
    {"mp1-short.mp1", {GRAPH_OK, ""}, NONE},
    // FLAC whose frames change rate, channels and bits, Ogg FLAC links of
    // two formats, mono frames behind a five-channel STREAMINFO: each part
    // plays in its own format (FlacFormatChangesPlayEachPartInItsFormat).
    {"flac-changes.flac", {GRAPH_OK, ""}, NONE},
    {"flac-chained-mono.oga", {GRAPH_OK, ""}, NONE},
    {"flac-streaminfo5.flac", {GRAPH_OK, ""}, NONE},
    // Streamed ASF ("$H" chunks) is refused as ASF, not typed as video of
    // a nonsense size; sondrel's ASF reader takes files, not streams.
    {"ffmpeg-stream.asf",
     {GRAPH_NOT_BUILT, "streamed ASF (\"$H\" chunks) is refused"},
     {BadDemux, "No demuxer available"}},
    // Chunk orders (make-realworld-chunk-orders.sh): AIFF with
    // text chunks before COMM, APPL and "ID3 " around SSND, SSND first or
    // with an offset (each was refused or played noise); WAV with JUNK or
    // the data before "fmt ", two "fmt " chunks (the first is the file's),
    // a short one refused by name; IMA ADPCM; four channels folded by the
    // speakers their mask names.
    {"ffmpeg-tagged.aiff", {GRAPH_OK, ""}, NONE},
    {"aiff-appl.aiff", {GRAPH_OK, ""}, NONE},
    {"aiff-text.aiff", {GRAPH_OK, ""}, NONE},
    {"aiff-ssnd-first.aiff", {GRAPH_OK, ""}, NONE},
    {"aiff-offset.aiff", {GRAPH_OK, ""}, NONE},
    {"aifc-chunks.aifc", {GRAPH_OK, ""}, NONE},
    {"wav-junk-fmt.wav", {GRAPH_OK, ""}, NONE},
    {"wav-data-first.wav", {GRAPH_OK, ""}, NONE},
    {"wav-two-fmt.wav", {GRAPH_OK, ""}, NONE},
    {"wav-short-fmt.wav",
     {GRAPH_NOT_BUILT, "refused: the WAV \"fmt \" chunk holds 14 bytes: a format takes 16 at least"},
     NONE},
    {"ffmpeg-ima.wav", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-3.1.wav", {GRAPH_OK, ""}, NONE},
    {"ffmpeg-4.0.wav", {GRAPH_OK, ""}, NONE},
    // Stream tables and layouts (make-realworld-streams.sh): a
    // new PMT version that moves the audio to another PID (checked paced by
    // TsPmtChangePlaysOnPaced), a listed track with no packets beside one
    // that has them, a program stream whose time base goes back at a join,
    // 4.0 AAC folded with its back centre.
    {"ffmpeg-pmt-moved.ts", {GRAPH_OK, ""}, {0, ""}},
    // The new table's audio is of another kind (AC-3): the sound is left
    // out from there with its reason, the pictures play on.
    {"ffmpeg-pmt-ac3.ts",
     {GRAPH_OK, "the audio track changed to a format this stream cannot take (PMT version 1)"},
     {0, ""}},
    {"ffmpeg-pmt-gone.ts", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-joined-back.vob", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-40.aac", {GRAPH_OK, ""}, NONE},
    // Clocks and lengths (make-realworld-clock.sh): a program
    // stream whose clock wraps 3.7 s in (checked paced and seeking by
    // ProgramStreamPlaysPastItsClocksWrap); AVI stream headers whose
    // dwLength is 0 for the video, the audio or both, their index whole.
    {"ffmpeg-wrap.vob", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-length0-video.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-length0-audio.avi", {GRAPH_OK, ""}, {0, ""}},
    {"ffmpeg-length0-both.avi", {GRAPH_OK, ""}, {0, ""}},
};

std::vector<int16_t> pcm(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<int16_t> out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) out.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
  return out;
}

uint32_t crc32(const std::vector<int16_t>& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (int16_t v : s)
    for (int k = 0; k < 2; k++) {
      c ^= (uint8_t)((uint16_t)v >> (8 * k));
      for (int b = 0; b < 8; b++) c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
    }
  return ~c;
}

// The best signal-to-noise ratio (dB) of the reference slice against the
// decoded samples, over a search of the offset (in sample frames) where the
// slice lies: decoders differ in the delay they leave at the start.
double bestSnr(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, long expected, long search,
               int channels, long* offset) {
  double signal = 0;
  for (int16_t v : ref) signal += (double)v * v;
  double best = -1e9;
  for (long at = expected - search; at <= expected + search; at++) {
    if (at < 0 || (size_t)(at * channels) + ref.size() > out.size()) continue;
    double noise = 0;
    const int16_t* o = out.data() + at * channels;
    // An offset whose noise passes a millionth of the signal (60 dB) is
    // left at once: its figure is then only an upper bound, below 60 dB.
    for (size_t i = 0; i < ref.size() && noise * 1e6 < signal; i++) {
      double d = (double)o[i] - ref[i];
      noise += d * d;
    }
    double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    if (snr > best) {
      best = snr;
      *offset = at;
    }
  }
  return best;
}

class RealWorld : public ::testing::Test {
 protected:
  kit_test::ProgramRun graphrun(const std::string& sub, const std::string& file) {
    std::string dir = env.path(sub);
    fs::create_directories(dir);
    return kit_test::run_program(dir, KIT_GRAPHRUN, {"--fast", "--crc", "--wav=out.wav", corpus(file)},
                                 {"KIT_FILTER_PATH=" KIT_FILTERS});
  }
  // Played as a player plays it, paced by the clock (a watchdog of 60 s).
  kit_test::ProgramRun graphrunPaced(const std::string& sub, const std::string& file) {
    std::string dir = env.path(sub);
    fs::create_directories(dir);
    return kit_test::run_program(dir, KIT_GRAPHRUN, {"--timeout=60", "--crc", "--wav=out.wav", corpus(file)},
                                 {"KIT_FILTER_PATH=" KIT_FILTERS});
  }
  kit_test::ProgramRun sondrel(const std::string& sub, const std::string& file) {
    std::string dir = env.path(sub);
    fs::create_directories(dir);
    return kit_test::run_program(dir, SONDREL, {"+vrCrc", corpus(file)});
  }
  // Lines of every CRC list in a folder (one per picture shown).
  size_t crcLines(const std::string& sub) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(env.path(sub))) {
      if (e.path().extension() != ".crc") continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) n++;
    }
    return n;
  }
  // The samples graphrun writes of a file played fast, from the start or
  // from 1 s (empty when the run fails).
  std::vector<int16_t> playedFast(const std::string& file, bool fromOneSecond) {
    const std::string sub = std::string(fromOneSecond ? "seek-" : "whole-") + file;
    fs::create_directories(env.path(sub));
    std::vector<std::string> args = {"--fast", "--wav=out.wav", corpus(file)};
    if (fromOneSecond) args.insert(args.begin(), "--seek=1");
    kit_test::ProgramRun g = kit_test::run_program(env.path(sub), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS});
    EXPECT_EQ(g.code, GRAPH_OK) << g.output;
    return g.code == GRAPH_OK ? pcm(kit_test::read_bytes(env.path(sub + "/out.wav")), 44) : std::vector<int16_t>{};
  }
  void checkAudio(const std::string& sub, const Reference& ref) {
    std::vector<uint8_t> wav = kit_test::read_bytes(env.path(sub + "/out.wav"));
    ASSERT_GE(wav.size(), 44u);
    int channels = wav[22] | wav[23] << 8;
    int rate = wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24;
    EXPECT_EQ(channels, ref.channels);
    EXPECT_EQ(rate, ref.rate);
    ASSERT_EQ(channels, ref.channels);
    std::vector<int16_t> out = pcm(wav, 44);
    long frames = (long)out.size() / channels;
    // Lossless, PCM and ADPCM files end where the reference does. The lossy
    // decoders may leave an encoder's delay in place (the MP3 decoder also
    // its information frame) or drop a first frame that ffmpeg keeps (the
    // AAC decoder's start-up frame, 1024 sample frames): a file may come out
    // that much longer, and never more than a frame shorter. No decoder
    // pads its end with silence (the AAC decoder once added a whole buffer
    // of it, 0.34 s of stereo).
    EXPECT_GE(frames, ref.samples - 2048) << "length";
    if (!ref.crc.empty()) EXPECT_EQ(frames, ref.samples) << "length";
    else EXPECT_LE(frames, ref.samples + 4096) << "length";
    long second = ref.rate;
    if (!ref.crc.empty()) {
      // Sound from the start: what a decoder mutes there (G.711 and ADPCM)
      // lasts no longer than at 44.1 kHz, 93 ms (doc/limits.md).
      long silent = 0;
      while (silent < frames && std::all_of(out.begin() + silent * channels, out.begin() + (silent + 1) * channels,
                                            [](int16_t v) { return v == 0; }))
        silent++;
      EXPECT_LT((double)silent / ref.rate, 0.0935) << "muted at the start";
      // Lossless and ADPCM: bit-exact from the first second to the end
      // (the start is muted and faded in by some decoders).
      std::vector<int16_t> tail(out.begin() + std::min<long>(second * channels, out.size()),
                                out.begin() + std::min<long>(ref.samples * channels, out.size()));
      char text[9];
      snprintf(text, sizeof text, "%08X", crc32(tail));
      EXPECT_EQ(text, ref.crc) << "PCM from 1 s on";
      const std::map<std::string, std::string> firstSeconds = heads();
      if (firstSeconds.count(ref.file)) {
        std::vector<int16_t> head(out.begin(), out.begin() + std::min<long>(second * channels, out.size()));
        snprintf(text, sizeof text, "%08X", crc32(head));
        EXPECT_EQ(text, firstSeconds.at(ref.file)) << "PCM of the first second";
      }
    } else {
      std::vector<int16_t> slice = pcm(kit_test::read_bytes(corpus(ref.slice)), 0);
      ASSERT_FALSE(slice.empty());
      long offset = 0;
      double snr = bestSnr(out, slice, second, 4096, channels, &offset);
      // The fixed-point AAC core comes within a hair of 60 dB of ffmpeg's
      // floating-point decoding on this loud stream (60.0 measured).
      const double floor = ref.file == "mkvmerge-mp4.mkv" ? 59.5 : 60.0;
      EXPECT_GE(snr, floor) << "offset " << offset - second;
      printf("[ audio    ] %s: %ld sample frames for %ld, %.1f dB at offset %ld\n", ref.file.c_str(), frames,
             ref.samples, snr, offset - second);
    }
  }
  kit_test::TempEnv env;
};

// Every file of the folder has its case, and every case its reference.
TEST_F(RealWorld, EveryFileHasItsCase) {
  std::map<std::string, Reference> refs = references();
  EXPECT_EQ(refs.size(), std::size(cases));
  for (const Case& c : cases) EXPECT_EQ(refs.count(c.file), 1u) << c.file;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class RealWorldFile : public RealWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(RealWorldFile, PlaysOrSaysWhy) {
  const Case& c = GetParam();
  std::map<std::string, Reference> refs = references();
  ASSERT_EQ(refs.count(c.file), 1u);
  const Reference& ref = refs[c.file];
  kit_test::ProgramRun g = graphrun("graphrun", c.file);
  {
    SCOPED_TRACE("graphrun");
    ASSERT_EQ(g.code, c.graphrun.code) << g.output;
    EXPECT_TRUE(g.has(c.graphrun.message)) << g.output;
    // A filter the graph tries that does not take the file says nothing,
    // and the file is looked at once: each prescan line once.
    EXPECT_FALSE(g.has("Prescan failed")) << g.output;
    std::istringstream lines(g.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("PASSTHRU: ", 0) != 0) continue;
      EXPECT_EQ(g.count(line + "\n"), 1) << line;
    }
    if (c.graphrun.code == GRAPH_OK) {
      EXPECT_EQ(crcLines("graphrun"), c.graphrun.videoRefused ? 0u : (size_t)ref.pictures) << g.output;
      if (ref.rate && !c.graphrun.audioRefused) checkAudio("graphrun", ref);
    }
  }
  if (c.sondrel.code < 0) return;
  kit_test::ProgramRun s = sondrel("sondrel", c.file);
  SCOPED_TRACE("sondrel");
  ASSERT_EQ(s.code, c.sondrel.code) << s.output;
  EXPECT_TRUE(s.has(c.sondrel.message)) << s.output;
  if (c.sondrel.code == 0 || c.sondrel.playsWhole) {
    std::string n = std::to_string(ref.pictures);
    EXPECT_TRUE(s.has("(" + n + " pictures for " + n + " frames")) << s.output;
    EXPECT_EQ(crcLines("sondrel"), (size_t)ref.pictures);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealWorldFile, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return name;
                         });

// ---- JPEG pictures against libjpeg's decoding (djpeg's)

// The JPEG pictures of a file: the file itself, or each '00dc' chunk of an
// MJPEG AVI.
std::vector<std::vector<uint8_t>> jpeg_pictures(const std::string& file) {
  std::vector<uint8_t> b = kit_test::read_bytes(corpus(file));
  if (file.size() < 4 || file.substr(file.size() - 4) != ".avi") return {b};
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 10 <= b.size(); at++) {
    if (memcmp(&b[at], "00dc", 4) != 0) continue;
    size_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | (size_t)b[at + 7] << 24;
    if (size < 2 || at + 8 + size > b.size() || b[at + 8] != 0xFF || b[at + 9] != 0xD8) continue;
    out.emplace_back(b.begin() + (long)at + 8, b.begin() + (long)(at + 8 + size));
    at += 8 + size - 1;
  }
  return out;
}

struct LumaPlane {
  int width = 0, height = 0;
  std::vector<uint8_t> y;
};

// libjpeg's luma with its accurate integer transform: what djpeg -grayscale
// writes.
LumaPlane libjpeg_luma(const std::vector<uint8_t>& picture) {
  struct Error {
    jpeg_error_mgr pub;
    jmp_buf back;
  } err;
  jpeg_decompress_struct c{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<Error*>(info->err)->back, 1); };
  LumaPlane out;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&c);
    return {};
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, picture.data(), static_cast<unsigned long>(picture.size()));
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_GRAYSCALE;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&c);
  out.width = (int)c.output_width;
  out.height = (int)c.output_height;
  out.y.resize((size_t)out.width * out.height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out.y[(size_t)c.output_scanline * out.width];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

// The one YUV dump (4:2:0 frames of dump_WxH.yuv) a run left in a folder.
bool read_dump(const std::string& dir, int* w, int* h, std::vector<uint8_t>* bytes) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".yuv" || sscanf(e.path().filename().c_str(), "dump_%dx%d.yuv", w, h) != 2) continue;
    *bytes = kit_test::read_bytes(e.path().string());
    return true;
  }
  return false;
}

// Luma PSNR and largest difference of a frame's visible picture.
void compare_luma(const uint8_t* got, int stride, const LumaPlane& want, double* psnr, int* worst) {
  double se = 0;
  *worst = 0;
  for (int y = 0; y < want.height; y++)
    for (int x = 0; x < want.width; x++) {
      int d = std::abs(got[(size_t)y * stride + x] - want.y[(size_t)y * want.width + x]);
      se += (double)d * d;
      *worst = std::max(*worst, d);
    }
  *psnr = se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * want.width * want.height / se);
}

bool is_jpeg_file(const std::string& f) {
  auto ends = [&](const std::string& tail) {
    return f.size() > tail.size() && f.substr(f.size() - tail.size()) == tail;
  };
  return ends(".jpg") || (ends(".avi") && f.find("mjpeg") != std::string::npos);
}

// Every JPEG picture either host shows matches libjpeg's luma: both the
// processor decoder's transform and the engine model's come within 1 of
// libjpeg's accurate integer transform (70.7 dB and more measured).
TEST_F(RealWorld, JpegPicturesMatchLibjpeg) {
  int checked = 0;
  for (const Case& c : cases) {
    if (!is_jpeg_file(c.file)) continue;
    std::vector<std::vector<uint8_t>> pictures = jpeg_pictures(c.file);
    for (bool engine : {true, false}) {
      const Expect& e = engine ? c.graphrun : c.sondrel;
      if (e.code != 0) continue;
      SCOPED_TRACE(std::string(c.file) + (engine ? " through graphrun" : " through sondrel"));
      std::string sub = std::string(engine ? "g-" : "s-") + c.file;
      std::string dir = env.path(sub);
      fs::create_directories(dir);
      kit_test::ProgramRun run = engine ? kit_test::run_program(dir, KIT_GRAPHRUN, {"--fast", "--yuv", corpus(c.file)},
                                                                {"KIT_FILTER_PATH=" KIT_FILTERS})
                                        : kit_test::run_program(dir, SONDREL, {"+vrDump", corpus(c.file)});
      ASSERT_EQ(run.code, 0) << run.output;
      int w = 0, h = 0;
      std::vector<uint8_t> dump;
      ASSERT_TRUE(read_dump(dir, &w, &h, &dump)) << run.output;
      // Frames of the picture's own chroma sampling: the luma comes first.
      const size_t frame = dump.size() / pictures.size();
      ASSERT_EQ(dump.size() % pictures.size(), 0u);
      ASSERT_GE(frame, (size_t)w * h);
      for (size_t i = 0; i < pictures.size(); i++) {
        LumaPlane want = libjpeg_luma(pictures[i]);
        ASSERT_GT(want.width, 0);
        ASSERT_LE(want.width, w);
        ASSERT_LE(want.height, h);
        double psnr;
        int worst;
        compare_luma(dump.data() + i * frame, w, want, &psnr, &worst);
        EXPECT_GE(psnr, 70.0) << "picture " << i;
        EXPECT_LE(worst, 1) << "picture " << i;
        printf("[ luma     ] %s %s picture %zu: %.2f dB, largest difference %d\n", c.file,
               engine ? "graphrun" : "sondrel", i, psnr, worst);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Played paced, a stream that decodes to nothing holds nothing back: the
// audio renderer's clock, which no audio moves, follows the wall clock,
// and the other stream plays whole.
TEST_F(RealWorld, UndecodableStreamDoesNotHoldThePacedGraph) {
  std::map<std::string, Reference> refs = references();
  for (const char* file : {"ffmpeg-lpcm24.vob", "xvid-gmc.avi"}) {
    SCOPED_TRACE(file);
    const Reference& ref = refs[file];
    std::string sub = std::string("paced-") + file;
    kit_test::ProgramRun g = graphrunPaced(sub, file);
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    EXPECT_TRUE(g.has("(the stream was not decoded)")) << g.output;
    if (std::string(file) == "xvid-gmc.avi") {
      EXPECT_EQ(crcLines(sub), 0u);
      checkAudio(sub, ref);
    } else {
      EXPECT_EQ(crcLines(sub), (size_t)ref.pictures) << g.output;
    }
  }
}

// Joined recordings played paced, as a player plays them: the pictures and
// the sound go on past the join (a time base that jumped once held the
// renderers there until the watchdog ended the run).
TEST_F(RealWorld, JoinedRecordingsPlayPacedPastTheJoin) {
  std::map<std::string, Reference> refs = references();
  for (const char* file : {"ffmpeg-joined.ts", "ffmpeg-joined-back.ts", "ffmpeg-joined.vob"}) {
    SCOPED_TRACE(file);
    std::string sub = std::string("paced-") + file;
    kit_test::ProgramRun g = graphrunPaced(sub, file);
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    EXPECT_EQ(crcLines(sub), (size_t)refs[file].pictures) << g.output;
    checkAudio(sub, refs[file]);
  }
  // Damaged (a stretch repeated, bits flipped): what is left of it plays,
  // and the run ends.
  kit_test::ProgramRun g = graphrunPaced("paced-damaged", "ffmpeg-joined-damaged.ts");
  EXPECT_EQ(g.code, GRAPH_OK) << g.output;
  EXPECT_GT(crcLines("paced-damaged"), 20u) << g.output;
}

// A broadcast whose PMT (a new version) moves the audio to another PID at
// a programme boundary, played paced as a player plays it and fast: every
// picture, and the sound goes on past the change (it once stopped there,
// and the paced graph waited for it until the watchdog).
TEST_F(RealWorld, TsPmtChangePlaysOnPaced) {
  std::map<std::string, Reference> refs = references();
  const Reference& ref = refs["ffmpeg-pmt-moved.ts"];
  const std::vector<int16_t> after = pcm(kit_test::read_bytes(corpus("ffmpeg-pmt-moved.ts.after.s16")), 0);
  ASSERT_FALSE(after.empty());
  for (const char* sub : {"pmt-paced", "pmt-fast"}) {
    SCOPED_TRACE(sub);
    kit_test::ProgramRun g = std::string(sub) == "pmt-paced" ? graphrunPaced(sub, ref.file) : graphrun(sub, ref.file);
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    EXPECT_TRUE(g.has("PMT version 1 moves the audio from PID 257 to PID 258")) << g.output;
    EXPECT_EQ(crcLines(sub), (size_t)ref.pictures) << g.output;
    checkAudio(sub, ref);
    const std::vector<int16_t> out = pcm(kit_test::read_bytes(env.path(std::string(sub) + "/out.wav")), 44);
    long offset = 0;
    const double snr = bestSnr(out, after, 5 * ref.rate, 4096, 1, &offset);
    EXPECT_GE(snr, 60.0) << "offset " << offset - 5 * ref.rate;
    printf("[ audio    ] %s after the change: %.1f dB at offset %ld\n", sub, snr, offset - 5 * ref.rate);
  }
  // A seek from after the change back before it: the audio goes back to
  // the first PID with the first table, and on to the second again.
  fs::create_directories(env.path("pmt-back"));
  kit_test::ProgramRun g =
      kit_test::run_program(env.path("pmt-back"), KIT_GRAPHRUN,
                            {"--timeout=60", "--crc", "--wav=out.wav", "--at=4.5:seek=3.5", corpus(ref.file)},
                            {"KIT_FILTER_PATH=" KIT_FILTERS});
  ASSERT_EQ(g.code, GRAPH_OK) << g.output;
  EXPECT_TRUE(g.has("PMT version 0 moves the audio from PID 258 to PID 257")) << g.output;
  // 4.5 s played, then 4.5 s from 3.5 s on: pictures and sound of 9 s.
  EXPECT_NEAR((double)crcLines("pmt-back"), 9 * 25, 8) << g.output;
  const size_t sound = pcm(kit_test::read_bytes(env.path("pmt-back/out.wav")), 44).size();
  EXPECT_NEAR((double)sound / ref.rate, 9.0, 0.3) << g.output;
}

// Where the new table's audio is of a kind the playing decoder does not
// take, the sound is left out from the change on and the pictures play on,
// paced too: the clock goes on through the 4 s without sound (the stream
// is held open, since a later table could bring the sound back).
TEST_F(RealWorld, TsPmtChangeToAnotherKindEndsTheSound) {
  const Reference ref = references()["ffmpeg-pmt-ac3.ts"];
  kit_test::ProgramRun g = graphrunPaced("pmt-ac3", ref.file);
  ASSERT_EQ(g.code, GRAPH_OK) << g.output;
  EXPECT_EQ(crcLines("pmt-ac3"), (size_t)ref.pictures) << g.output;
  checkAudio("pmt-ac3", ref);
}

// A program stream joined to one whose time base is earlier announces the
// first recording's length (its end, not the second's, which lies before
// its start: the end of its last sound frame, 84 MP2 frames of 24 ms) and
// seeks in it, as transport streams do; it once announced 0 and refused
// every seek.
TEST_F(RealWorld, BackJoinedProgramStreamSeeks) {
  const Reference ref = references()["ffmpeg-joined-back.vob"];
  fs::create_directories(env.path("back-seek"));
  kit_test::ProgramRun g =
      kit_test::run_program(env.path("back-seek"), KIT_GRAPHRUN, {"--fast", "--crc", "--seek=1", corpus(ref.file)},
                            {"KIT_FILTER_PATH=" KIT_FILTERS});
  ASSERT_EQ(g.code, GRAPH_OK) << g.output;
  EXPECT_TRUE(g.has("\nduration 2.016")) << g.output;
  EXPECT_TRUE(g.has("SetPositions(1.0000 s): 0x00000000")) << g.output;
  // 1 s of 2 s recordings at 25 pictures a second: the rest of the first
  // and the whole second (the seek lands on an I picture at or before 1 s).
  EXPECT_NEAR((double)crcLines("back-seek"), ref.pictures - 25, 6) << g.output;
}

// The same through the MPEG-2 demultiplexer filter, forward and back, and
// a broadcast whose PMT moves the audio to another PID.
TEST_F(RealWorld, JoinedRecordingsPlayPacedThroughTheMpeg2Demultiplexer) {
  std::map<std::string, Reference> refs = references();
  for (const char* file :
       {"ffmpeg-joined.ts", "ffmpeg-joined-back.ts", "ffmpeg-joined-damaged.ts", "ffmpeg-pmt-moved.ts"}) {
    SCOPED_TRACE(file);
    std::string sub = std::string("ruvelle-paced-") + file;
    fs::create_directories(env.path(sub));
    kit_test::ProgramRun g = kit_test::run_program(
        env.path(sub), KIT_GRAPHRUN,
        {"--timeout=60", "--crc", "--wav=out.wav", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}", corpus(file)},
        {"KIT_FILTER_PATH=" KIT_FILTERS});
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    if (!refs.count(file)) continue;  // damaged: it need only end
    EXPECT_EQ(crcLines(sub), (size_t)refs[file].pictures) << g.output;
    checkAudio(sub, refs[file]);
  }
}

// A program stream whose clock wraps 3.7 s in, through both filters that
// read it: played paced, every picture and the whole sound, to a position
// and duration of 10 s; a seek past the wrap lands where asked (it once
// stopped at the wrap, and paced waited there until the time-out).
TEST_F(RealWorld, ProgramStreamPlaysPastItsClocksWrap) {
  const Reference ref = references()["ffmpeg-wrap.vob"];
  for (const char* filter : {"", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}"}) {
    SCOPED_TRACE(*filter ? "MPEG-2 demultiplexer" : "program-stream filter");
    const std::string sub = std::string(*filter ? "ruvelle" : "caldrew");
    std::vector<std::string> args = {"--timeout=60", "--crc", "--wav=out.wav", corpus(ref.file)};
    if (*filter) args.insert(args.begin(), filter);
    fs::create_directories(env.path(sub));
    kit_test::ProgramRun g = kit_test::run_program(env.path(sub), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS});
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    EXPECT_EQ(crcLines(sub), (size_t)ref.pictures) << g.output;
    checkAudio(sub, ref);
    double duration = 0, position = 0;
    EXPECT_EQ(sscanf(g.output.c_str() + g.output.find("\nduration "), "\nduration %lf", &duration), 1);
    EXPECT_EQ(sscanf(g.output.c_str() + g.output.find("\nposition "), "\nposition %lf", &position), 1);
    // (Each filter's duration ends at the last time stamp it reads: a
    // packet of sound holds several frames.)
    EXPECT_NEAR(duration, 10.0, 0.2) << g.output;
    EXPECT_NEAR(position, 10.0, 0.2) << g.output;

    args = {"--fast", "--crc", "--seek=6", corpus(ref.file)};
    if (*filter) args.insert(args.begin(), filter);
    fs::create_directories(env.path(sub + "-seek"));
    g = kit_test::run_program(env.path(sub + "-seek"), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS});
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    // From 6 s on (an I picture every 12 at or before it) to the end.
    EXPECT_NEAR((double)crcLines(sub + "-seek"), ref.pictures - 150, 12) << g.output;
  }
}

// A seek in WAV files with chunks before and after the data lands in the
// data by its play time and plays to the data's end: the samples are those
// of the whole play from 1 s on (checked against the reference by the
// corpus test), and nothing after them.
TEST_F(RealWorld, WavSeekPlaysTheDataChunkOnly) {
  std::map<std::string, Reference> refs = references();
  for (const char* file : {"wav-ixml.wav", "wav-id3.wav"}) {
    SCOPED_TRACE(file);
    const Reference& ref = refs[file];
    const std::vector<int16_t> runs[2] = {playedFast(file, false), playedFast(file, true)};
    // 22.05 kHz mono: linear PCM at 24 kHz and below plays on after a seek
    // without a mute, from its first sample.
    ASSERT_EQ((long)runs[0].size(), ref.samples);
    ASSERT_EQ((long)runs[1].size(), ref.samples - ref.rate);
    EXPECT_TRUE(std::equal(runs[1].begin(), runs[1].end(), runs[0].begin() + ref.rate));
  }
}

// The chunk orders played paced, as a player plays them, and with a chunk
// of 1 MB made from the 40 KB one (more than the prescan's and the
// decoder's blocks: such an APPL chunk played as 5.85 s of noise) fast and
// paced: each plays its samples bit for bit and ends. One case a file, so
// that the paced runs go side by side.
struct PacedCase {
  const char* file;
  const char* grow;  // the chunk made 1 MB larger, or null
  bool bigEndian;    // its size field's (AIFF)
};
void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.file; }
class ChunkOrderPaced : public RealWorld, public ::testing::WithParamInterface<PacedCase> {};

// The file with the chunk `id` grown by `grow` bytes, its size field and
// the form's with it.
std::vector<uint8_t> grown(std::vector<uint8_t> f, const char* id, bool bigEndian, uint32_t grow) {
  auto field = [&](size_t at, uint32_t add) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)f[at + i] << (bigEndian ? 24 - 8 * i : 8 * i);
    v += add;
    for (int i = 0; i < 4; i++) f[at + i] = (uint8_t)(v >> (bigEndian ? 24 - 8 * i : 8 * i));
  };
  size_t at = 12;
  while (at + 8 <= f.size() && memcmp(&f[at], id, 4) != 0) at++;
  EXPECT_LT(at + 8, f.size()) << id;
  field(4, grow);
  field(at + 4, grow);
  std::vector<uint8_t> body(grow);
  for (size_t i = 0; i < body.size(); i++) body[i] = (uint8_t)(i * 7919 >> 3);  // loud, were it played
  f.insert(f.begin() + (long)at + 8, body.begin(), body.end());
  return f;
}

TEST_P(ChunkOrderPaced, PlaysItsSamplesAndEnds) {
  const PacedCase& c = GetParam();
  const Reference ref = references()[c.file];
  std::string path = corpus(c.file);
  if (c.grow) {
    path = env.path(std::string("1mb-") + c.file);
    const std::vector<uint8_t> big = grown(kit_test::read_bytes(corpus(c.file)), c.grow, c.bigEndian, 1 << 20);
    std::ofstream(path, std::ios::binary).write((const char*)big.data(), (std::streamsize)big.size());
  }
  for (bool paced : {false, true}) {
    if (!c.grow && !paced) continue;  // the corpus test plays it fast
    SCOPED_TRACE(paced ? "paced" : "fast");
    const std::string sub = paced ? "paced" : "fast";
    fs::create_directories(env.path(sub));
    std::vector<std::string> args = {"--timeout=60", "--wav=out.wav", path};
    if (!paced) args.insert(args.begin(), "--fast");
    kit_test::ProgramRun g = kit_test::run_program(env.path(sub), KIT_GRAPHRUN, args, {"KIT_FILTER_PATH=" KIT_FILTERS});
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    checkAudio(sub, ref);
  }
}

const PacedCase pacedCases[] = {
    {"aiff-appl.aiff", "APPL", true},         {"wav-junk-fmt.wav", "JUNK", false},
    {"ffmpeg-tagged.aiff", nullptr, false},   {"aiff-text.aiff", nullptr, false},
    {"aiff-ssnd-first.aiff", nullptr, false}, {"aiff-offset.aiff", nullptr, false},
    {"aifc-chunks.aifc", nullptr, false},     {"wav-data-first.wav", nullptr, false},
    {"wav-two-fmt.wav", nullptr, false},      {"ffmpeg-3.1.wav", nullptr, false},
    {"ffmpeg-4.0.wav", nullptr, false},       {"ffmpeg-ima.wav", nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Corpus, ChunkOrderPaced, ::testing::ValuesIn(pacedCases),
                         [](const ::testing::TestParamInfo<PacedCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return name;
                         });

// A seek in the chunk orders lands in the samples by their play time, on a
// frame's start (SSND's offset of 6 bytes in a frame of 4 would swap the
// channels), in their coding (a seek into sowt AIFF-C played it
// byte-swapped), and plays to their end: the same samples as the whole
// run's.
TEST_F(RealWorld, ChunkOrdersSeekWithinTheirSamples) {
  std::map<std::string, Reference> refs = references();
  for (const char* file :
       {"aiff-offset.aiff", "aifc-chunks.aifc", "ffmpeg-sowt.aifc", "ffmpeg-tagged.aiff", "wav-data-first.wav"}) {
    SCOPED_TRACE(file);
    const Reference& ref = refs[file];
    const std::vector<int16_t> runs[2] = {playedFast(file, false), playedFast(file, true)};
    ASSERT_EQ((long)runs[0].size(), ref.samples * ref.channels);
    ASSERT_EQ((long)runs[1].size(), (ref.samples - ref.rate) * ref.channels);
    // The mute after the seek (an eighth of a second, whether or not the
    // decoder had its first sample before the seek) and the fade of a
    // quarter second are over before the last quarter second.
    const long quarter = ref.rate / 4 * ref.channels;
    const auto diff = std::mismatch(runs[1].end() - quarter, runs[1].end(), runs[0].end() - quarter);
    EXPECT_EQ(diff.first, runs[1].end()) << "differs at sample " << diff.first - runs[1].begin() << " of "
                                         << runs[1].size();
  }
}

// ADPCM announces the play time of its samples ("fact", else its whole
// blocks), as ffprobe does: ffmpeg's IMA ADPCM header gives 16000 bytes a
// second for 4055, and 10.2 s was announced as 2.56 s. sox's "fact" counts
// the source's samples, fewer than its last block holds.
TEST_F(RealWorld, AdpcmWavAnnouncesItsSamplesPlayTime) {
  const struct {
    const char* file;
    double ffprobe;  // its duration, seconds
  } files[] = {{"ffmpeg-ima.wav", 10.205}, {"sox-imaadpcm.wav", 1.5}, {"sox-msadpcm.wav", 1.5}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    kit_test::ProgramRun g = graphrun(std::string("duration-") + f.file, f.file);
    ASSERT_EQ(g.code, GRAPH_OK) << g.output;
    const size_t at = g.output.find("\nduration ");
    ASSERT_NE(at, std::string::npos) << g.output;
    EXPECT_NEAR(std::stod(g.output.substr(at + 10)), f.ffprobe, 0.001);
  }
}

// MP3s joined by cat play each part in its own format: 44.1 kHz then
// 48 kHz stereo; stereo, then mono, then mono at 22.05 kHz (a change that
// once ended the graph at the join). Each part's slice, as ffmpeg decodes
// it alone, is found where the parts before it end; the WAV header holds
// the last part's format.
TEST_F(RealWorld, JoinedMp3PlaysEachPartAtItsRate) {
  struct Piece {
    const char* slice;  // beside the file: FILE.SUFFIX
    int channels;
    long expected, search;  // where the slice lies, in 16-bit values
  };
  const struct {
    const char* file;
    int channels, rate;  // the last part's
    double position;     // graphrun's at the end (0: not checked)
    std::vector<Piece> parts;
  } joins[] = {
      // Each part decodes to about 2.09 s with the encoder's delay and its
      // information frame; the second's slice lies 1 s into it. The
      // position reached counts each part at its rate (all at 44.1 kHz
      // would give 4.31 s, all at 48 kHz 3.96 s).
      {"lame-joined.mp3",
       2,
       48000,
       4.13,
       {{"44100.s16", 2, 2 * 44100, 2 * 4096}, {"48000.s16", 2, 2 * (92160 + 48000), 2 * 8192}}},
      // Pieces of 61 frames, the slices 0.75 s into each. The position at
      // the end is the demultiplexer's estimate from the first part's bit
      // rate, which the mono parts do not have: not checked.
      {"lame-joined-mono.mp3",
       1,
       22050,
       0,
       {{"1.s16", 2, 2 * 33075, 8192}, {"2.s16", 1, 2 * 70272 + 33075, 8192}, {"3.s16", 1, 3 * 70272 + 16538, 8192}}},
  };
  for (const auto& join : joins) {
    SCOPED_TRACE(join.file);
    const std::string sub = std::string("joined-") + join.file;
    // Fast, and paced by the clock as a player plays it.
    kit_test::ProgramRun paced = graphrunPaced("paced-" + sub, join.file);
    kit_test::ProgramRun g = graphrun(sub, join.file);
    for (const kit_test::ProgramRun* run : {&paced, &g}) {
      ASSERT_EQ(run->code, GRAPH_OK) << run->output;
      const size_t at = run->output.rfind("\nposition ");
      ASSERT_NE(at, std::string::npos) << run->output;
      if (join.position > 0) {
        EXPECT_NEAR(std::stod(run->output.substr(at + 10)), join.position, 0.03) << run->output;
      }
    }
    std::vector<uint8_t> wav = kit_test::read_bytes(env.path(sub + "/out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[22] | wav[23] << 8, join.channels);
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24, join.rate);
    const std::vector<int16_t> out = pcm(wav, 44);
    for (const Piece& part : join.parts) {
      SCOPED_TRACE(part.slice);
      const std::vector<int16_t> slice =
          pcm(kit_test::read_bytes(corpus(std::string(join.file) + "." + part.slice)), 0);
      ASSERT_FALSE(slice.empty());
      long offset = 0;
      // Over values, not frames: where a part starts in another format,
      // the frames before it are of another size.
      const double snr = bestSnr(out, slice, part.expected, part.search, 1, &offset);
      EXPECT_GE(snr, 60.0) << "offset " << offset;
      printf("[ audio    ] %s, part %s: %.1f dB at value %ld\n", join.file, part.slice, snr, offset);
    }
  }
}

// A layer I file of 2,352 bytes (0.59 s at 32 kHz mono, every frame valid)
// plays whole: past the decoder's fade-in, as ffmpeg decodes it.
TEST_F(RealWorld, ShortLayerIFilePlays) {
  kit_test::ProgramRun g = graphrun("short", "mp1-short.mp1");
  ASSERT_EQ(g.code, GRAPH_OK) << g.output;
  std::vector<uint8_t> wav = kit_test::read_bytes(env.path("short/out.wav"));
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav[22] | wav[23] << 8, 1);
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24, 32000);
  const std::vector<int16_t> out = pcm(wav, 44);
  EXPECT_EQ(out.size(), 49u * 384);
  const std::vector<int16_t> slice = pcm(kit_test::read_bytes(corpus("mp1-short.mp1.s16")), 0);
  ASSERT_FALSE(slice.empty());
  long offset = 0;
  const double snr = bestSnr(out, slice, 12000, 64, 1, &offset);
  EXPECT_GE(snr, 60.0) << "offset " << offset;
  EXPECT_EQ(offset, 12000);
}

// FLAC whose format changes mid-stream, fast and paced: the WAV holds each
// part (references.txt's parts=C:R:BYTES:CRC, flac -d's decoding of it
// alone) in turn, each in its own format, bit-exact from its first sample.
TEST_F(RealWorld, FlacFormatChangesPlayEachPartInItsFormat) {
  for (const char* file : {"flac-changes.flac", "flac-chained-mono.oga", "flac-streaminfo5.flac"}) {
    std::ifstream in(corpus("references.txt"));
    std::string parts;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(std::string(file) + " ", 0) == 0 && line.find("parts=") != std::string::npos)
        parts = line.substr(line.find("parts=") + 6);
    ASSERT_FALSE(parts.empty()) << file;
    for (bool paced : {false, true}) {
      SCOPED_TRACE(std::string(file) + (paced ? " paced" : " fast"));
      const std::string sub = std::string(paced ? "paced-" : "fast-") + file;
      kit_test::ProgramRun run = paced ? graphrunPaced(sub, file) : graphrun(sub, file);
      ASSERT_EQ(run.code, GRAPH_OK) << run.output;
      const std::vector<uint8_t> wav = kit_test::read_bytes(env.path(sub + "/out.wav"));
      ASSERT_GE(wav.size(), 44u);
      std::istringstream list(parts);
      size_t at = 44;
      unsigned channels = 0, rate = 0, crc = 0;
      for (std::string p; std::getline(list, p, ',');) {
        size_t bytes = 0;
        ASSERT_EQ(sscanf(p.c_str(), "%u:%u:%zu:%x", &channels, &rate, &bytes, &crc), 4) << p;
        ASSERT_LE(at + bytes, wav.size()) << p;
        const std::vector<int16_t> part = pcm(std::vector<uint8_t>(wav.begin() + at, wav.begin() + at + bytes), 0);
        EXPECT_EQ(crc32(part), crc) << p;
        at += bytes;
      }
      EXPECT_EQ(at, wav.size());
      // The WAV header names the last format.
      EXPECT_EQ(wav[22] | wav[23] << 8, (int)channels);
      EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16 | wav[27] << 24, (int)rate);
    }
  }
}

// The MPEG-2 demultiplexer filter, added to the graph, plays the .m2ts
// files that the graph does not pick it for.
TEST_F(RealWorld, M2tsPlaysThroughTheMpeg2Demultiplexer) {
  std::map<std::string, Reference> refs = references();
  for (const char* file : {"ffmpeg-mpeg2.m2ts", "ffmpeg-h264.m2ts"}) {
    SCOPED_TRACE(file);
    std::string sub = std::string("ruvelle-") + file;
    fs::create_directories(env.path(sub));
    kit_test::ProgramRun g =
        kit_test::run_program(env.path(sub), KIT_GRAPHRUN,
                              {"--fast", "--crc", "--filter={81D595C4-74E4-437D-A6B1-47D5066D15AC}", corpus(file)},
                              {"KIT_FILTER_PATH=" KIT_FILTERS});
    EXPECT_EQ(crcLines(sub), (size_t)refs[file].pictures) << g.output;
  }
}

}  // namespace
