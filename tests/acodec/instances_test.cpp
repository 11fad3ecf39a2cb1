// Two decoders of one codec library in one process share nothing: for each
// audio library two different files are decoded at once, a piece of one,
// then a piece of the other, and each decoder's PCM must be what the
// library gives for that file decoded alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "acodec/aac/wrapper.h"
#include "acodec/lossless/lss.h"
#include "acodec/mp3/wrapper.h"
#include "acodec/pcm/wrapper.h"
#include "acodec/speex/spx.h"
#include "acodec/vorbis/vrb.h"
#include "tests/acodec/lossless/flacmemory.h"
#include "tests/support/files.h"

namespace {

using bytes_t = std::vector<BYTE>;

bytes_t read_file(const std::string& name) { return kit_test::read_bytes(std::string(KIT_DATA) + "/" + name); }

// A library as its filter drives it. Vorbis takes its format and its
// input outside the entry set; MP3 and PCM are told when the filter lets
// the input sample go.
template <class Desc>
struct Library {
  const CodecEntrySet<Desc>* entries;
  int (*setInput)(CodecInstance* instance, const BYTE* format, int length) = nullptr;
  int (*consume)(CodecInstance* instance, Desc* input, void* decoder) = nullptr;
  void (*released)(CodecInstance* instance) = nullptr;
};

// One file through one decoder, a piece at a time.
template <class Desc>
class Decoder {
 public:
  Decoder(const Library<Desc>& library, const std::string& file, WAVEFORMATEX format, size_t piece)
      : Decoder(library, read_file(file), format, piece) {
    EXPECT_FALSE(m_input.empty()) << file;
  }
  Decoder(const Library<Desc>& library, bytes_t input, WAVEFORMATEX format, size_t piece)
      : m_library(library), m_input(std::move(input)), m_piece(piece), m_buffer(65536) {
    const CodecEntrySet<Desc>& e = *library.entries;
    e.DecoderInit(&m_instance, e.initArgument);
    const BYTE* block = reinterpret_cast<const BYTE*>(&format);
    if (library.setInput) library.setInput(m_instance, block, sizeof format);
    else e.SetInput(m_instance, block, sizeof format, &format);
  }
  ~Decoder() { m_library.entries->DecoderClose(&m_instance); }

  // Consumes the next piece and drains the output; false once the file is
  // used up.
  bool Step() {
    if (m_at >= m_input.size()) return false;
    // The sample's bytes live in a buffer of their own, as an allocator's.
    bytes_t sample(m_input.begin() + static_cast<long>(m_at),
                   m_input.begin() + static_cast<long>(std::min(m_input.size(), m_at + m_piece)));
    m_at += sample.size();
    Desc in{};
    in.data = sample.data();
    in.length = in.size = static_cast<uint32_t>(sample.size());
    const int r = m_library.consume ? m_library.consume(m_instance, &in, this)
                                    : m_library.entries->ConsumeInputBuffer(m_instance, &in);
    EXPECT_EQ(r, 0);
    Drain();
    if (m_library.released) m_library.released(m_instance);
    return true;
  }
  void Finish() {
    m_library.entries->EndOfStream(m_instance);
    Drain();
  }
  // The output callback of a library that drains from inside its consume.
  static HRESULT DrainCallback(void* decoder) {
    static_cast<Decoder*>(decoder)->Drain();
    return S_OK;
  }
  const bytes_t& Output() const { return m_output; }

 private:
  void Drain() {
    for (int n = 0; n < 100000; n++) {
      Desc out{};
      out.data = m_buffer.data();
      out.size = static_cast<uint32_t>(m_buffer.size());
      const int r = m_library.entries->ProduceOutputBuffer(m_instance, &out);
      m_output.insert(m_output.end(), m_buffer.begin(), m_buffer.begin() + out.length);
      if (r != 0) return;
    }
    ADD_FAILURE() << "the produce loop never ended";
  }

  const Library<Desc>& m_library;
  CodecInstance* m_instance = nullptr;
  bytes_t m_input;
  size_t m_at = 0, m_piece;
  bytes_t m_buffer, m_output;
};

template <class Desc>
struct Stream {
  std::string file;
  WAVEFORMATEX format;
  size_t piece;
};

template <class Desc>
bytes_t decode_alone(const Library<Desc>& library, const Stream<Desc>& s) {
  Decoder<Desc> d(library, s.file, s.format, s.piece);
  while (d.Step()) {
  }
  d.Finish();
  return d.Output();
}

// Both streams at once, then each alone; each decoder's PCM is its own.
template <class Desc>
void expect_independent(const Library<Desc>& library, const Stream<Desc>& a, const Stream<Desc>& b) {
  bytes_t first, second;
  {
    Decoder<Desc> da(library, a.file, a.format, a.piece);
    Decoder<Desc> db(library, b.file, b.format, b.piece);
    for (bool more = true; more;) {
      const bool stepA = da.Step();
      const bool stepB = db.Step();
      more = stepA || stepB;
    }
    da.Finish();
    db.Finish();
    first = da.Output();
    second = db.Output();
  }
  const bytes_t aloneA = decode_alone(library, a), aloneB = decode_alone(library, b);
  // Each file decodes to sound of its own: the comparison below means something.
  ASSERT_GT(aloneA.size(), 16384u) << a.file;
  ASSERT_GT(aloneB.size(), 16384u) << b.file;
  ASSERT_NE(aloneA, aloneB);
  EXPECT_EQ(first.size(), aloneA.size()) << a.file;
  EXPECT_TRUE(first == aloneA) << a.file << " decoded beside " << b.file << " differs from its decoding alone";
  EXPECT_EQ(second.size(), aloneB.size()) << b.file;
  EXPECT_TRUE(second == aloneB) << b.file << " decoded beside " << a.file << " differs from its decoding alone";
}

WAVEFORMATEX format(WORD tag, WORD channels, DWORD rate, WORD bits = 16) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.nAvgBytesPerSec = w.nBlockAlign * rate;
  return w;
}

TEST(CodecInstances, AacDecodersShareNothing) {
  const Library<CodecBufferDesc> aac = {.entries = &aac::kAacEntrySet};
  expect_independent(aac, {"aac/lc44s.aac", format(0xFF, 2, 44100), 2048},
                     {"aac/lc22m.aac", format(0xFF, 1, 22050), 1000});
}

TEST(CodecInstances, Mp3DecodersShareNothing) {
  const Library<CodecBufferDesc> mp3 = {.entries = &mp3::kMp3EntrySet, .released = [](CodecInstance* instance) {
                                          mp3::MP3_KeepRemainingInput(instance);
                                        }};
  expect_independent(mp3, {"mp3/cbr128.mp3", format(0x55, 2, 44100), 8192},
                     {"mp3/lsf22.mp3", format(0x55, 1, 22050), 3000});
}

TEST(CodecInstances, SpeexDecodersShareNothing) {
  const Library<CodecBufferDesc2> speex = {.entries = &speex::kSpxEntrySet};
  expect_independent(speex, {"audiodec/speex/wb.spx", format(0xA109, 1, 16000), 2048},
                     {"audiodec/speex/stereo.spx", format(0xA109, 2, 16000), 1500});
}

TEST(CodecInstances, VorbisDecodersShareNothing) {
  const Library<CodecBufferDesc2> vorbis = {
      .entries = &vorbis::kVrbEntrySet,
      .setInput =
          [](CodecInstance* instance, const BYTE* block, int length) {
            return vorbis::VRB_SetInput(instance, vorbis::VRB_INPUT_WAVEFORMATEX, block, length);
          },
      .consume =
          [](CodecInstance* instance, CodecBufferDesc2* input, void* decoder) {
            return vorbis::VRB_ConsumeInputBuffer(instance, input, Decoder<CodecBufferDesc2>::DrainCallback, decoder);
          }};
  expect_independent(vorbis, {"vorbis/q4.ogg", format(0x674F, 2, 44100), 2048},
                     {"vorbis/mono22.ogg", format(0x674F, 1, 22050), 1500});
}

TEST(CodecInstances, LosslessDecodersShareNothing) {
  const Library<CodecBufferDesc2> lossless = {.entries = &lossless::kLssEntrySet};
  expect_independent(lossless, {"lossless/s16.flac", format(0x674F, 2, 44100), 32768},
                     {"lossless/pages.oga", format(0x674F, 2, 44100), 20000});
}

TEST(CodecInstances, PcmDecodersShareNothing) {
  const Library<CodecBufferDesc> pcm = {
      .entries = &pcm::kPcmEntrySet, .released = [](CodecInstance* instance) { pcm::PCM_DropPendingInput(instance); }};
  expect_independent(pcm, {"audiodec/pcm/s16.wav", format(1, 2, 44100), 8192},
                     {"audiodec/pcm/ima.wav", format(0x11, 1, 22050), 4096});
}

// An input larger than a library's staging areas (a Matroska or AVI frame of
// PCM, a pass-through sample) decodes as the same bytes in small pieces do:
// nothing of it is dropped for its size (AAC once dropped every input that
// did not fit beside its leftover: every other 64 KB).
template <class Desc>
void expect_pieces_alike(const Library<Desc>& library, const bytes_t& input, WAVEFORMATEX format, size_t atLeast) {
  auto decode = [&](size_t piece) {
    Decoder<Desc> d(library, input, format, piece);
    while (d.Step()) {
    }
    d.Finish();
    return d.Output();
  };
  const bytes_t small = decode(2048);
  ASSERT_GE(small.size(), atLeast);
  for (size_t piece : {size_t{65536}, size_t{100000}, size_t{1} << 20, input.size()}) {
    SCOPED_TRACE(piece);
    const bytes_t large = decode(piece);
    EXPECT_EQ(large.size(), small.size());
    EXPECT_TRUE(large == small);
  }
}

bytes_t repeated(const bytes_t& part, int times) {
  bytes_t all;
  for (int i = 0; i < times; i++) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(CodecStaging, InputsLargerThanTheBuffersDecodeAsSmallOnes) {
  {
    SCOPED_TRACE("AAC");
    // ADTS frames chain from one copy into the next: 340 frames, 490 KB.
    const Library<CodecBufferDesc> aac = {.entries = &aac::kAacEntrySet};
    const bytes_t one = read_file("aac/lc44s.aac");
    const bytes_t adts = repeated(one, 30);
    expect_pieces_alike(aac, adts, format(0xFF, 2, 44100), adts.size() * 4);
  }
  {
    SCOPED_TRACE("MP3");
    const Library<CodecBufferDesc> mp3 = {.entries = &mp3::kMp3EntrySet, .released = [](CodecInstance* instance) {
                                            mp3::MP3_KeepRemainingInput(instance);
                                          }};
    const bytes_t frames = repeated(read_file("mp3/cbr128.mp3"), 20);
    expect_pieces_alike(mp3, frames, format(0x55, 2, 44100), frames.size() * 8);
  }
  {
    SCOPED_TRACE("PCM");
    // A WAV of 3 MB of 16-bit stereo: a tone that never repeats within a
    // buffer, so a piece dropped or sent twice shows.
    const Library<CodecBufferDesc> pcm = {.entries = &pcm::kPcmEntrySet, .released = [](CodecInstance* instance) {
                                            pcm::PCM_DropPendingInput(instance);
                                          }};
    const uint32_t frames = 3u * 1024 * 1024 / 4, bytes = frames * 4;
    const WAVEFORMATEX wfx = format(1, 2, 44100);
    bytes_t wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    const auto* fmt = reinterpret_cast<const BYTE*>(&wfx);
    wav.insert(wav.end(), fmt, fmt + 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    wav.insert(wav.end(), {BYTE(bytes), BYTE(bytes >> 8), BYTE(bytes >> 16), BYTE(bytes >> 24)});
    for (uint32_t i = 0; i < frames * 2; i++) {
      const auto v = static_cast<int16_t>((i * 2654435761u) >> 19);
      wav.insert(wav.end(), {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)});
    }
    const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
    std::memcpy(wav.data() + 4, &riff, 4);
    expect_pieces_alike(pcm, wav, wfx, bytes);
  }
  {
    SCOPED_TRACE("FLAC");
    // 10 s of 16-bit stereo noise at flac's fastest level: 1.7 MB, more
    // than the lossless library's input ring holds at once (480 KB).
    const unsigned frames = 441000;
    std::vector<FLAC__int32> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); i++)
      samples[i] = static_cast<int16_t>((static_cast<uint32_t>(i) * 2654435761u) >> 16);
    flac_test::EncodedFlac encoded;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    ASSERT_NE(e, nullptr);
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    FLAC__stream_encoder_set_compression_level(e, 0);
    ASSERT_EQ(flac_test::init_encoded(e, &encoded), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(e, samples.data(), frames));
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    ASSERT_GT(encoded.file.size(), size_t{1} << 20);
    const Library<CodecBufferDesc2> lossless = {.entries = &lossless::kLssEntrySet};
    expect_pieces_alike(lossless, bytes_t(encoded.file.begin(), encoded.file.end()), format(0x674F, 2, 44100),
                        frames * 4);
  }
  {
    SCOPED_TRACE("Speex");
    // 120 s of ultra-wide-band Speex made by sox and speexenc: 670 KB, more
    // than the Speex library's input ring holds at once (480 KB).
    char folder[] = "/tmp/kit-speex-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string make = "sox -D -R -n -r 32000 -c 1 -b 16 " + dir +
                             "/in.wav synth 120 pinknoise && speexenc --quiet -u " + "--quality 10 " + dir +
                             "/in.wav " + dir + "/in.spx";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::vector<uint8_t> file = kit_test::read_bytes(dir + "/in.spx");
    std::system(("rm -rf " + dir).c_str());
    ASSERT_GT(file.size(), size_t{600} * 1024);
    const Library<CodecBufferDesc2> speex = {.entries = &speex::kSpxEntrySet};
    expect_pieces_alike(speex, bytes_t(file.begin(), file.end()), format(0xA109, 1, 32000),
                        size_t{100} * 16000 * 2);  // played at 16 kHz
  }
}

}  // namespace
