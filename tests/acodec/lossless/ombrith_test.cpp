// The lossless decoder filter in an in-process graph: its registration,
// the input types it takes, one instance at a time, Receive while stopped,
// the refused kinds (Ogg Vorbis, the Vorbis private format), 8-bit output,
// and the split form's answer with the output pin unconnected.
#include <gtest/gtest.h>

#include "acodec/lossless/lss.h"
#include "filters/mediatypes.h"
#include "filters/splitterbase/videoinfoext.h"
#include "tests/acodec/lossless/lossless_support.h"
#include "tests/support/audiodecoder_fixture.h"

namespace {

using namespace lossless_test;
using dstest::Record;
using kit_test::audio_type;

KIT_GUID(CLSID_LosslessDecoderFilter, 0xb380606b, 0xb500, 0x4001, 0xab, 0xa9, 0x63, 0x5d, 0x24, 0xd9, 0x55, 0x04);

CMediaType flac_type(WORD channels = 2, DWORD rate = 44100, WORD bits = 16) {
  return audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_FLAC_Audio, flac_format(channels, rate, bits));
}

class Ombrith : public kit_test::AudioDecoderTest {
 protected:
  Ombrith() : AudioDecoderTest(CLSID_LosslessDecoderFilter) {}
};

// source -> ombrith (linked in) -> capture sink, PCM only as the renderer.
class Graph : public kit_test::DecoderGraph {
 public:
  explicit Graph(const CMediaType& type) : DecoderGraph(type, CLSID_LosslessDecoderFilter) {}

  // EC_ERRORABORT's first parameter, or 0 when none came.
  HRESULT Aborted() {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 2000) == S_OK)
      if (code == EC_ERRORABORT) return static_cast<HRESULT>(p1);
    return 0;
  }
};

TEST_F(Ombrith, RegistersItsNameMeritAndPins) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  kit_test::expect_registered({
      .clsid = L"{B380606B-B500-4001-ABA9-635D24D95504}",
      .merit = 0x00800801u,
      .name = L"Brisolt Lossless Audio Decoder Filter",
      .outputs = kit_test::kDecoderOutputs,
      .inputs = {L"{0000F1AC-0000-0010-8000-00AA00389B71}", L"{3E2FDE9E-72D5-44FB-A43D-A53604FC19BE}"},
  });
}

// APE whatever its major type; FLAC only as audio.
TEST_F(Ombrith, InputTypes) {
  ASSERT_NO_FATAL_FAILURE(OpenInput());
  const WAVEFORMATEX wfx = flac_format(2, 44100);
  const struct {
    const GUID* major;
    const GUID* subtype;
    HRESULT expected;
  } cases[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_APE, S_OK},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_APE, S_OK},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_FLAC_Audio, S_OK},
               {&MEDIATYPE_Stream, &MEDIASUBTYPE_FLAC_Audio, S_FALSE},
               {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, S_FALSE}};
  for (const auto& c : cases) EXPECT_EQ(Accepts(audio_type(*c.major, *c.subtype, wfx)) ? S_OK : S_FALSE, c.expected);
}

TEST_F(Ombrith, OneInstanceAtATime) { dstest::expect_one_instance_at_a_time(CLSID_LosslessDecoderFilter); }

TEST_F(Ombrith, ReceiveWhileStoppedDoesNotReachTheLibrary) {
  Graph g(flac_type());
  ASSERT_EQ(g.Connect(), S_OK);
  EXPECT_EQ(g.ReceiveDirectly(64, "fLaC", 4), static_cast<HRESULT>(0x80040223));
}

// Ogg Vorbis delivered as FLAC is refused at its first sample: the stream
// ends with EC_ERRORABORT, nothing is decoded.
TEST_F(Ombrith, OggVorbisEndsTheStreamWithAnAbort) {
  Graph g(flac_type(1));
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  const auto samples = pieces(dstest::read_file(data("vorbis.ogg")), 2048);
  EXPECT_EQ(g.Push(samples[0], 0, true), static_cast<HRESULT>(0x80040200));
  EXPECT_EQ(g.Aborted(), static_cast<HRESULT>(0x8004022A));
  EXPECT_TRUE(g.Saw(Record::END_OF_STREAM));
  EXPECT_TRUE(g.Samples().empty());
  EXPECT_TRUE(debug.contains("OMBRITH: ProcessInput() LSS_ConsumeInputBuffer failed (80004005)"));
}

TEST_F(Ombrith, VorbisPrivateFormatIsRefusedAtConnection) {
  Graph g(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_FLAC_Audio, flac_format(2, 44100), FORMAT_VorbisPrivate));
  EXPECT_FALSE(SUCCEEDED(g.ConnectInput()));
  EXPECT_TRUE(debug.contains("OMBRITH: LSS_SetInput failed: 0x80004005"));
}

// Another format type connects, but without a stored format no output type
// can be offered.
TEST_F(Ombrith, OtherFormatTypesLeaveNoOutputType) {
  Graph g(audio_type(MEDIATYPE_Audio, MEDIASUBTYPE_FLAC_Audio, flac_format(2, 44100), FORMAT_VideoInfo));
  ASSERT_EQ(g.ConnectInput(), S_OK);
  EXPECT_NE(g.Connect(), S_OK);
}

// Announced as 8 bits, 8-bit FLAC comes out as flac -d's unsigned bytes,
// in output samples of whole blocks.
TEST_F(Ombrith, EightBitStreamAnnouncedAsEightBitsIsUnsigned) {
  Graph g(flac_type(1, 44100, 8));
  ASSERT_EQ(g.Connect(), S_OK);
  const WAVEFORMATEX out = g.OutputFormat();
  EXPECT_EQ(out.wBitsPerSample, 8);
  EXPECT_EQ(out.nBlockAlign, 1);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.Feed(pieces(dstest::read_file(data("u8.flac")), 2048)), S_OK);
  ASSERT_TRUE(g.sink->wait_end(20000));
  const bytes_t pcm = g.Bytes();
  const Reference ref = references().at("u8.flac u8");
  EXPECT_EQ(pcm.size(), ref.length);
  EXPECT_EQ(crc_of(pcm), ref.crc);
}

// With the output pin unconnected the split form answers S_FALSE at once
// and the library keeps its output.
TEST_F(Ombrith, UnconnectedOutputAnswersSFalse) {
  Graph g(flac_type());
  ASSERT_EQ(g.ConnectInput(), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_EQ(g.Push(bytes_t(2048, 0x11), 0, true), S_FALSE);
}

}  // namespace
