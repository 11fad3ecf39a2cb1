// What the platform's filters offer a media player: the ASX playlist
// parser and source (IAMPlayList), the silent AC-3 decoder with its
// settings, the MPE1 renderer's IBasicVideo, IQualProp and last picture,
// and the audio renderer's statistics.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/vsample.h"
#include "dshow/iac3settings.h"
#include "host/builtin/ac3silence.h"
#include "host/builtin/asx.h"
#include "host/builtin/asyncreader.h"
#include "host/builtin/asxsource.h"
#include "host/builtin/mpe1renderer.h"
#include "host/host.h"
#include "dshow/playback.h"
#include "dshow/streams.h"
#include "testhost.h"
#include "tests/dshow/support.h"

namespace {

using dstest::CaptureSink;
using dstest::make_filter;
using dstest::PushSource;
using dstest::Record;
using kit::dshow::AsxEntry;
using kit_test::HostTest;

// Checks the player-facing filters from the outside, mostly by building a small graph, pushing
// samples by hand and reading results back through COM interfaces. The playlist tests call the
// parser directly with text in memory, then write files and go through RenderFile. The AC-3, video
// and audio tests connect a push source to the filter and compare counts, times, pixels or debug
// lines with values worked out from the input. Filter registration, settings and environment
// variables are shared by the process, so they are set before the graph that depends on them is
// built. Interface pointers returned by the helpers are counted and are released by the test.
std::vector<std::vector<std::wstring>> parse(const std::string& text, bool* ok = nullptr) {
  std::vector<AsxEntry> entries;
  bool parsed = kit::dshow::asx_parse(text.data(), text.size(), &entries);
  if (ok) *ok = parsed;
  std::vector<std::vector<std::wstring>> out;
  for (auto& e : entries) out.push_back(e.refs);
  return out;
}

TEST(AsxParser, ReadsEntriesAndEndsOnBrokenOrOversizedInput) {
  typedef std::vector<std::vector<std::wstring>> list;
  // ok tells whether the text is a playlist at all, not whether it is intact. Damage after the
  // <ASX> tag still gives true with the entries completed before it: where the second entry is cut
  // off, only "a" comes out. Entries without a source and a REF outside any entry yield nothing.
  const struct {
    const char* what;
    std::string text;
    bool ok;
    list entries;
  } cases[] = {
      {"entries, sources, case, comments, entities",
       "\xEF\xBB\xBF<ASX version=\"3.0\"><!-- a <REF href=\"no\"/> comment --><PARAM name=\"x\" value=\"y\"/>"
       "<Entry><ref HREF=\"a.ts\"/><REF href='b.ts'/></Entry><ENTRY><title>t</title><REF href=\"c&amp;d&#233;.ts\"/>"
       "</ENTRY><entry></entry><ENTRY/><REF href=\"outside.ts\"/></ASX>",
       true,
       {{L"a.ts", L"b.ts"}, {L"c&d\u00e9.ts"}}},
      {"UTF-8 and unquoted values", "<asx><entry><ref href=caf\xC3\xA9.ts></entry></asx>", true, {{L"caf\u00e9.ts"}}},
      {"unterminated tag", "<ASX><ENTRY><REF href=\"a\"/></ENTRY><ENTRY><REF href=\"b\"", true, {{L"a"}}},
      {"unterminated quote",
       "<ASX><ENTRY><REF href=\"a\"/></ENTRY><ENTRY><REF href=\"b/></ENTRY></ASX>",
       true,
       {{L"a"}}},
      {"unterminated comment",
       "<ASX><ENTRY><REF href=\"a\"/></ENTRY><!-- <ENTRY><REF href=\"b\"/></ENTRY>",
       true,
       {{L"a"}}},
      {"entry left open at the end", "<ASX><ENTRY><REF href=\"a\"/></ENTRY><ENTRY><REF href=\"b\"/>", true, {{L"a"}}},
      {"not a playlist", "<html><body/></html>", false, {}},
      {"empty", "", false, {}},
  };
  for (auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(parse(c.text, &ok), c.entries) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }

  // Nesting deeper than the bound stops the parse there.
  std::string deep = "<ASX><ENTRY><REF href=\"first\"/></ENTRY>";
  // Forty unclosed tags go past the nesting bound, so the entry behind them must not be reached
  // while the one before them is kept.
  for (int i = 0; i < 40; i++) deep += "<x>";
  deep += "<ENTRY><REF href=\"deep\"/></ENTRY>";
  EXPECT_EQ(parse(deep), list({{L"first"}}));
  // At most kAsxMaxEntries entries and kAsxMaxRefs sources each.
  std::string many = "<ASX>";
  // The names are numbered from 0, so the last one kept shows that the first entries survive and
  // the excess is cut from the end: e1023 is the 1024th.
  for (int i = 0; i < 1500; i++) many += "<ENTRY><REF href=\"e" + std::to_string(i) + "\"/></ENTRY>";
  auto got = parse(many);
  ASSERT_EQ(got.size(), kit::dshow::kAsxMaxEntries);
  EXPECT_EQ(got.back(), std::vector<std::wstring>{L"e1023"});
  std::string refs = "<ASX><ENTRY>";
  // Forty sources in one entry exceed the limit; the entry itself stays, with its list cut to
  // kAsxMaxRefs.
  for (int i = 0; i < 40; i++) refs += "<REF href=\"r\"/>";
  refs += "</ENTRY></ASX>";
  EXPECT_EQ(parse(refs).at(0).size(), kit::dshow::kAsxMaxRefs);
  // A name longer than the bound is dropped, and an entry left without
  // sources with it.
  std::string longName = "<ASX><ENTRY><REF href=\"" + std::string(kit::dshow::kAsxMaxName + 1, 'n') +
                         "\"/></ENTRY><ENTRY><REF href=\"ok\"/></ENTRY></ASX>";
  EXPECT_EQ(parse(longName), list({{L"ok"}}));
}

// The caller owns the returned reference. The checks are EXPECT because gtest's ASSERT macros can
// only be used in functions returning void.
IGraphBuilder* new_graph() {
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  return graph;
}

// Asks each filter in turn and returns the first interface obtained, or null if no filter has it.
// The caller releases the result, and iid has to be the identifier of I, since the pointer is cast
// without a check.
template <class I>
I* find_in(IGraphBuilder* graph, REFIID iid) {
  IEnumFilters* e = nullptr;
  graph->EnumFilters(&e);
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  I* found = nullptr;
  while (!found && e->Next(1, &f, &got) == S_OK) {
    // Clearing the pointer after a failed query keeps the loop going; it ends as soon as found is
    // set.
    if (FAILED(f->QueryInterface(iid, reinterpret_cast<void**>(&found)))) found = nullptr;
    // A found interface carries its own reference from QueryInterface, so the one from the
    // enumerator can be dropped either way.
    f->Release();
  }
  e->Release();
  return found;
}

// The extra element is for the terminating zero. Callers pass data() of the temporary straight
// into a call, which works because the vector lives until the end of that full expression.
std::vector<WCHAR> wide(const std::string& s) {
  std::vector<WCHAR> w(s.size() + 1);
  kit::to_wide(s.c_str(), w.data(), w.size());
  return w;
}

TEST_F(HostTest, AsxSourceOffersTheEntriesThroughRenderFile) {
  kit::dshow::install();
  // Has to come before RenderFile, which finds the playlist source among the registered filters;
  // the matching call with false at the end takes the registration back.
  kit::dshow::register_player_filters(true);
  std::string path = env.path("list.asx");
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "<asx version=\"3.0\">\n<entry><ref href=\"one.ts\"/></entry>\n"
      "<entry><ref href=\"/abs/two.ts\"/><ref href=\"http://host/two.ts\"/></entry>\n"
      "<entry><ref href=\"file://\\My Documents\\three.ts\"/></entry>\n</asx>\n",
      f);
  fclose(f);
  IGraphBuilder* graph = new_graph();
  ASSERT_EQ(graph->RenderFile(wide(path).data(), nullptr), S_OK);
  auto* list = find_in<IAMPlayList>(graph, IID_IAMPlayList);
  ASSERT_NE(list, nullptr);
  DWORD count = 0;
  EXPECT_EQ(list->GetItemCount(&count), S_OK);
  ASSERT_EQ(count, 3u);
  const std::vector<std::vector<std::wstring>> expected = {
      {std::wstring(wide(env.path("one.ts")).data())},  // beside the playlist
      {L"/abs/two.ts", L"http://host/two.ts"},
      {L"file://\\My Documents\\three.ts"}};
  // Every item and every URL string handed out belongs to the caller, so each pass releases the
  // item and frees its strings.
  for (DWORD i = 0; i < count; i++) {
    IAMPlayListItem* item = nullptr;
    ASSERT_EQ(list->GetItem(i, &item), S_OK);
    DWORD sources = 0;
    item->GetSourceCount(&sources);
    ASSERT_EQ(sources, expected[i].size());
    for (DWORD s = 0; s < sources; s++) {
      BSTR url = nullptr;
      EXPECT_EQ(item->GetSourceURL(s, &url), S_OK);
      EXPECT_EQ(std::wstring(url), expected[i][s]);
      SysFreeString(url);
    }
    BSTR none = nullptr;
    // Valid indexes run from 0 to sources - 1, so the count itself is the first bad one. The null
    // check shows that a refused call leaves no string to free.
    EXPECT_EQ(item->GetSourceURL(sources, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
    item->Release();
  }
  IAMPlayListItem* past = nullptr;
  // The three entries have indexes 0 to 2, so 3 is just past the end.
  EXPECT_EQ(list->GetItem(3, &past), E_INVALIDARG);
  list->Release();
  graph->Release();

  // A file that starts like a playlist but is none is refused.
  f = fopen(path.c_str(), "w");
  // The first four characters match a playlist's opening tag, but the tag name runs on, so a check
  // of the leading letters alone would accept it.
  fputs("<asxnot a playlist", f);
  fclose(f);
  graph = new_graph();
  EXPECT_TRUE(FAILED(graph->RenderFile(wide(path).data(), nullptr)));
  graph->Release();
  kit::dshow::register_player_filters(false);
}

// How editors save a playlist: each head before <ASX> is read past, the
// same list comes out; text that is no markup and broken entries are left
// out and counted; an entry's title is kept.
TEST(AsxParser, ReadsPastHeadsAndCountsWhatItLeavesOut) {
  // The literal is split after \xA9 because a hex escape takes in all hex digits that follow, and
  // the next letter, e, is one. The spaces around the title are there to be trimmed.
  const std::string body =
      "<ASX><ENTRY><TITLE> Soir\xC3\xA9"
      "e </TITLE><REF href=\"a.mp3\"/></ENTRY></ASX>";
  // Widens each byte to one 16-bit unit behind a byte-order mark: '<' becomes 3C 00 in
  // little-endian and 00 3C in big-endian order. The braces build the string from a list of
  // characters, so the zero byte is kept.
  auto utf16 = [](const std::string& ascii, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (unsigned char c : ascii) {
      // Latin-1 here: the UTF-8 e-acute of the body becomes one unit.
      out += le ? std::string{static_cast<char>(c), '\0'} : std::string{'\0', static_cast<char>(c)};
    }
    return out;
  };
  // Holds the accented letter as the single byte E9, which widens to the unit 00E9. The two UTF-8
  // bytes in body would widen to two separate characters.
  const std::string latin =
      "<ASX><ENTRY><TITLE> Soir\xE9"
      "e </TITLE><REF href=\"a.mp3\"/></ENTRY></ASX>";
  const struct {
    const char* what;
    std::string text;
  } heads[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + body},
      {"UTF-16 LE", utf16(latin, true)},
      {"UTF-16 BE", utf16(latin, false)},
      {"a comment", "<!-- mine -->\r\n" + body},
      {"blank lines", "\r\n\n  \t\n" + body},
      {"an XML declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + body},
      {"all of them", "\xEF\xBB\xBF\n<?xml version=\"1.0\"?>\n<!-- x -->\n\n" + body},
  };
  // Whatever the head, the entry, its source and the trimmed title must be the same, and skipped
  // must be 0: a head that is read past does not count as something left out.
  for (const auto& h : heads) {
    std::vector<AsxEntry> entries;
    kit::dshow::AsxReport report;
    ASSERT_TRUE(kit::dshow::asx_parse(h.text.data(), h.text.size(), &entries, &report)) << h.what;
    ASSERT_EQ(entries.size(), 1u) << h.what;
    EXPECT_EQ(entries[0].refs, std::vector<std::wstring>{L"a.mp3"}) << h.what;
    EXPECT_EQ(entries[0].title, L"Soir\u00e9e") << h.what;
    EXPECT_EQ(report.skipped, 0u) << h.what;
  }
  // A surrogate pair in UTF-16.
  std::string pair = "\xFF\xFE";
  // Writes each unit low byte first, to match the FF FE mark. U+1F600 is the pair D83D DE00, so it
  // goes out as 3D D8 00 DE and must come back as one character.
  for (char16_t c : std::u16string(u"<ASX><ENTRY><REF href=\"\U0001F600\"/></ENTRY>")) {
    pair += static_cast<char>(c & 0xFF);
    pair += static_cast<char>(c >> 8);
  }
  std::vector<AsxEntry> entries;
  ASSERT_TRUE(kit::dshow::asx_parse(pair.data(), pair.size(), &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].refs[0], L"\U0001F600");

  // Unlike the first table, this one also checks that losses are reported. With an unclosed REF,
  // for instance, the first entry is dropped, "b" is kept, and the report must be non-zero.
  const struct {
    const char* what;
    std::string text;
    bool ok;
    size_t entries, skipped;  // skipped: 0 or some
  } left_out[] = {
      {"an M3U list", "#EXTM3U\n#EXTINF:30,x\na.mp3\n", false, 0, 0},
      {"a junk line", "<ASX>\n<ENTRY><REF href=\"a\"/></ENTRY>\nb.mp3\n<ENTRY><REF href=\"c\"/></ENTRY></ASX>", true, 2,
       1},
      {"a junk line in an entry", "<ASX><ENTRY>b.mp3<REF href=\"a\"/></ENTRY></ASX>", true, 1, 1},
      {"an unclosed REF", "<ASX><ENTRY><REF href=\"a\"</ENTRY>\n<ENTRY><REF href=\"b\"/></ENTRY></ASX>", true, 1, 1},
      {"a REF without a source", "<ASX><ENTRY><REF/></ENTRY><ENTRY><REF href=\"b\"/></ENTRY></ASX>", true, 1, 1},
      {"an entry left open", "<ASX><ENTRY><REF href=\"a\"/></ENTRY><ENTRY><REF href=\"b\"/>", true, 1, 1},
      {"unterminated quote", "<ASX><ENTRY><REF href=\"a\"/></ENTRY><ENTRY><REF href=\"b/></ENTRY></ASX>", true, 1, 1},
      {"titles and other text are no junk",
       "<ASX><TITLE>List</TITLE><ABSTRACT>about</ABSTRACT><ENTRY><TITLE>t</TITLE><REF href=\"a\"/></ENTRY></ASX>\n",
       true, 1, 0},
      {"no closing tag", "<ASX><ENTRY><REF href=\"a\"/></ENTRY>\n", true, 1, 0},
  };
  for (const auto& c : left_out) {
    std::vector<AsxEntry> got;
    kit::dshow::AsxReport report;
    EXPECT_EQ(kit::dshow::asx_parse(c.text.data(), c.text.size(), &got, &report), c.ok) << c.what;
    EXPECT_EQ(got.size(), c.entries) << c.what;
    // A refused text is checked only for its result and its empty list. For accepted ones both
    // counts are reduced to zero or not zero, so a 1 in the table means at least one.
    if (c.ok) {
      EXPECT_EQ(report.skipped > 0, c.skipped > 0) << c.what << ": " << report.skipped;
    }
  }
}

// The graph takes such a file to the playlist source too.
TEST_F(HostTest, AsxSourceTakesPlaylistsWithHeads) {
  kit::dshow::install();
  kit::dshow::register_player_filters(true);
  const std::string body = "<asx><entry><ref href=\"one.ts\"/></entry></asx>\n";
  // The UTF-16 text needs its length spelled out, since its zero bytes would end a C string early:
  // 2 bytes of mark and 5 units of 2 make 12. It is just an opening tag without entries, and that
  // is enough for the playlist source to take it.
  for (const std::string& text :
       {"\xEF\xBB\xBF" + body, std::string("<?xml version=\"1.0\"?>\n") + body, "<!-- mine -->\n" + body, "\r\n" + body,
        std::string("\xFF\xFE<\0a\0s\0x\0>\0", 12)}) {
    SCOPED_TRACE(text.substr(0, 8));
    const std::string path = env.path("heads.asx");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Written by length for the same reason: fputs would stop at the first zero byte.
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    IGraphBuilder* graph = new_graph();
    ASSERT_EQ(graph->RenderFile(wide(path).data(), nullptr), S_OK);
    auto* list = find_in<IAMPlayList>(graph, IID_IAMPlayList);
    ASSERT_NE(list, nullptr);
    list->Release();
    graph->Release();
  }
  kit::dshow::register_player_filters(false);
}

// The first pin of a direction (counted).
IPin* pin_of(IBaseFilter* filter, PIN_DIRECTION dir) {
  // Every pin that does not match is released at once; the match leaves the loop with its
  // reference, which passes to the caller.
  IEnumPins* e = nullptr;
  filter->EnumPins(&e);
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) break;
    p->Release();
    // Without this reset, running out of pins would return the last released pointer instead of
    // null.
    p = nullptr;
  }
  e->Release();
  return p;
}

// AC-3 at 48 kHz and 384 kbit/s: 1536 bytes per 1536-sample frame.
CMediaType ac3_type() {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&kit::dshow::MEDIASUBTYPE_AC3_Stream);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = 0x2000;
  wfx.nChannels = 6;
  wfx.nSamplesPerSec = 48000;
  // 384000 bits are 48000 bytes per second, the same number as the sample rate. One byte therefore
  // lasts one sample period, which is why the test can turn byte counts into time by dividing by
  // 48000.
  wfx.nAvgBytesPerSec = 48000;
  wfx.nBlockAlign = 1536;
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

TEST_F(HostTest, Ac3StandInPutsOutSilenceOfTheStreamsLengthAndKeepsItsSettings) {
  kit::dshow::install();
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{ac3_type()});
  // Must hold the largest push below, 4608 bytes, and is set before the connection, where buffer
  // sizes are agreed.
  source->m_bufferSize = 8192;
  CaptureSink* sink = make_filter<CaptureSink>();
  IBaseFilter* ac3 = nullptr;
  ASSERT_EQ(CoCreateInstance(kit::dshow::CLSID_Ac3Silence, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&ac3)),
            S_OK);
  graph->AddFilter(source, L"source");
  graph->AddFilter(ac3, L"ac3");
  graph->AddFilter(sink, L"sink");
  IPin* in = pin_of(ac3, PINDIR_INPUT);
  IPin* out = pin_of(ac3, PINDIR_OUTPUT);
  ASSERT_TRUE(in && out);
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), in, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(out, sink->Pin(), nullptr), S_OK);
  AM_MEDIA_TYPE pcm{};
  ASSERT_EQ(out->ConnectionMediaType(&pcm), S_OK);
  EXPECT_EQ(pcm.subtype, MEDIASUBTYPE_PCM);
  // The type was filled in by ConnectionMediaType together with an allocated format block, which
  // the caller has to free.
  FreeMediaType(pcm);

  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  ASSERT_EQ(control->Pause(), S_OK);
  // Ten frames in samples of uneven sizes: 15360 bytes, 0.32 s.
  const int sizes[] = {1536, 1000, 2072, 1536, 4608, 3072, 1536};
  REFERENCE_TIME t = 0;
  for (int n : sizes) {
    // The division truncates: 1000 bytes give 208333 units and 2072 give 431666, together 639999
    // instead of 640000. This lost unit is why the time checks below allow a difference of 1.
    REFERENCE_TIME d = static_cast<REFERENCE_TIME>(n) * UNITS / 48000;
    EXPECT_EQ(source->Push(std::vector<BYTE>(static_cast<size_t>(n), 0x5A), t, t + d), S_OK);
    t += d;
  }
  source->Pin()->DeliverEndOfStream();
  // The records are examined only after the end of stream has come through, so that no output is
  // still on its way.
  ASSERT_TRUE(sink->wait_end(5000));
  LONG bytes = 0;
  REFERENCE_TIME next = 0;
  for (const Record& r : sink->records()) {
    if (r.kind != Record::SAMPLE) continue;
    // Adds up the output and requires each sample to start where the one before it stopped,
    // beginning at 0.
    bytes += r.length;
    for (BYTE b : r.data) ASSERT_EQ(b, 0);
    EXPECT_NEAR(r.start, next, 1);  // contiguous, but for the source's rounding
    next = r.stop;
  }
  // Ten frames of 1536 samples at 4 bytes per stereo sample make 61440 bytes, and they end at
  // 3200000 units, which is 0.32 s.
  EXPECT_EQ(bytes, 10 * 1536 * 4);  // 16-bit stereo
  EXPECT_NEAR(next, 10 * 1536 * UNITS / 48000, 1);
  control->Stop();
  control->Release();

  IAC3DecoderSettings* s = nullptr;
  ASSERT_EQ(ac3->QueryInterface(IID_IAC3DecoderSettings, reinterpret_cast<void**>(&s)), S_OK);
  // Pairs each setter with its getter through member pointers, so one loop covers them all. Each
  // row has a value that is accepted and one that is refused.
  const struct {
    HRESULT (IAC3DecoderSettings::*set)(LONG);
    HRESULT (IAC3DecoderSettings::*get)(LONG*);
    LONG value, bad;
  } fields[] = {
      {&IAC3DecoderSettings::SetKaraokeMode, &IAC3DecoderSettings::GetKaraokeMode, 3, 4},
      {&IAC3DecoderSettings::SetCompressionMode, &IAC3DecoderSettings::GetCompressionMode, 1, -1},
      {&IAC3DecoderSettings::SetLFEPresent, &IAC3DecoderSettings::GetLFEPresent, 1, 2},
      {&IAC3DecoderSettings::SetOutputChannelConfig, &IAC3DecoderSettings::GetOutputChannelConfig, 7, 0},
      {&IAC3DecoderSettings::SetChannels, &IAC3DecoderSettings::GetChannels, 6, 7},
      {&IAC3DecoderSettings::SetScaleFactor, &IAC3DecoderSettings::GetScaleFactor, 1 << 28, (1 << 29) + 1},
      {&IAC3DecoderSettings::SetStereoMode, &IAC3DecoderSettings::GetStereoMode, 2, 4},
      {&IAC3DecoderSettings::SetDualMonoMode, &IAC3DecoderSettings::GetDualMonoMode, 3, 4},
      {&IAC3DecoderSettings::SetDynamicRangeLo, &IAC3DecoderSettings::GetDynamicRangeLo, 64 << 22, -1},
      {&IAC3DecoderSettings::SetDynamicRangeHi, &IAC3DecoderSettings::GetDynamicRangeHi, 1 << 29, 1 << 30},
  };
  for (auto& f : fields) {
    // The start value is none of those in the table, so a getter that writes nothing fails the
    // comparison.
    LONG got = -100;
    EXPECT_EQ((s->*f.set)(f.value), S_OK);
    EXPECT_EQ((s->*f.set)(f.bad), E_INVALIDARG);  // refused, the value stays
    EXPECT_EQ((s->*f.get)(&got), S_OK);
    EXPECT_EQ(got, f.value);
  }
  AC3DecoderInfo info{};
  LONG extra = 0;
  ASSERT_EQ(s->GetDecoderInfo(&info, &extra), S_OK);
  EXPECT_EQ(info.sampleRate, 48000u);
  EXPECT_EQ(info.inputChannels, 6u);
  // Still 2, although the loop above has set other channel values: those settings are kept but do
  // not change the stereo output.
  EXPECT_EQ(info.outputChannels, 2u);
  EXPECT_EQ(info.bitRate, 384000u);
  EXPECT_EQ(info.frameSize, 1536u);
  s->Release();
  in->Release();
  out->Release();
  graph->Release();
  ac3->Release();
  source->Release();
  sink->Release();
}

CMediaType mpe1_type(LONG w, LONG h, REFERENCE_TIME frame) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPE1);
  mt.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  // Given in 100 ns units, so 400000 stands for 40 ms, or 25 pictures per second.
  vih.AvgTimePerFrame = frame;
  vih.bmiHeader.biSize = 40;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  return mt;
}

// A graph of a push source connected to an MPE1 renderer (8x4, 25 per second).
struct Mpe1Graph {
  // Plain pointers, each holding one reference that the test releases itself; there is no
  // destructor to do it.
  IGraphBuilder* graph = nullptr;
  PushSource* source = nullptr;
  IBaseFilter* renderer = nullptr;
};
// Returns nothing and fills g because ASSERT macros need a void function. A failure here only
// leaves this function, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void make_mpe1_graph(Mpe1Graph* g) {
  g->graph = new_graph();
  g->source = make_filter<PushSource>(std::vector<CMediaType>{mpe1_type(8, 4, 400000)});
  ASSERT_EQ(CoCreateInstance(kit::dshow::CLSID_MPE1Renderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&g->renderer)),
            S_OK);
  g->graph->AddFilter(g->source, L"source");
  g->graph->AddFilter(g->renderer, L"renderer");
  IPin* in = pin_of(g->renderer, PINDIR_INPUT);
  ASSERT_EQ(g->graph->ConnectDirect(g->source->Pin(), in, nullptr), S_OK);
  in->Release();
}

TEST_F(HostTest, Mpe1RendererGivesVideoSizeFrameRateAndTheLastPictureInRgb) {
  kit::dshow::install();
  kit::dshow::settings().fast = true;
  Mpe1Graph g;
  ASSERT_NO_FATAL_FAILURE(make_mpe1_graph(&g));
  IGraphBuilder* graph = g.graph;
  PushSource* source = g.source;
  IBaseFilter* renderer = g.renderer;
  IBasicVideo* video = nullptr;
  IQualProp* quality = nullptr;
  ASSERT_EQ(renderer->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&video)), S_OK);
  ASSERT_EQ(renderer->QueryInterface(IID_IQualProp, reinterpret_cast<void**>(&quality)), S_OK);
  REFTIME frame = 0;
  EXPECT_EQ(video->get_AvgTimePerFrame(&frame), S_OK);
  // 400000 units of 100 ns are 0.04 s, the duration set in the media type.
  EXPECT_DOUBLE_EQ(frame, 0.04);
  LONG size = 0;
  EXPECT_EQ(video->GetCurrentImage(&size, nullptr), E_UNEXPECTED);  // nothing drawn yet

  // 4:2:0 pictures of 8x4: black, white, and a red and a blue half.
  const uint8_t y[32] = {16, 16, 16, 16, 235, 235, 235, 235, 16, 16, 16, 16, 235, 235, 235, 235,
                         81, 81, 81, 81, 41,  41,  41,  41,  81, 81, 81, 81, 41,  41,  41,  41};
  // Each chroma value covers a block of 2x2 pixels, so every plane is 4 by 2. The first four
  // values are neutral, for the black and white rows; of the last four, 90 with 240 makes the left
  // half red and 240 with 110 the right half blue.
  const uint8_t u[8] = {128, 128, 128, 128, 90, 90, 240, 240};
  const uint8_t v[8] = {128, 128, 128, 128, 240, 240, 110, 110};
  VideoSample_t vs{};
  vs.colorSpace = CS_YUV420;
  vs.width = 8;
  vs.height = 4;
  vs.planes.y = const_cast<uint8_t*>(y);
  vs.planes.u = const_cast<uint8_t*>(u);
  vs.planes.v = const_cast<uint8_t*>(v);
  vs.planes.yStride = 8;
  vs.planes.uStride = 4;
  vs.planes.vStride = 4;
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  ASSERT_EQ(control->Run(), S_OK);
  // The pushed bytes are the descriptor only. It is copied on each push, so vs can be changed
  // between pushes, but the arrays it points to must stay alive and unchanged while the renderer
  // may read them.
  const BYTE* p = reinterpret_cast<const BYTE*>(&vs);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(source->Push(std::vector<BYTE>(p, p + sizeof vs), i * 400000, (i + 1) * 400000), S_OK);

  LONG w = 0, h = 0;
  EXPECT_EQ(video->GetVideoSize(&w, &h), S_OK);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  int drawn = 0, rate = 0, dropped = -1;
  EXPECT_EQ(quality->get_FramesDrawn(&drawn), S_OK);
  EXPECT_EQ(drawn, 3);
  EXPECT_EQ(quality->get_AvgFrameRate(&rate), S_OK);
  EXPECT_EQ(rate, 2500);  // 25.00 frames per second
  EXPECT_EQ(quality->get_FramesDroppedInRenderer(&dropped), S_OK);
  EXPECT_EQ(dropped, 0);
  // Without a dump the pictures are not copied while they play: only the
  // last one is, once it is read.
  auto* mpe1 = static_cast<kit::dshow::MPE1Renderer*>(renderer);
  EXPECT_EQ(mpe1->CopiedPictures(), 0);

  // A null buffer asks for the size alone: a 40-byte header and 8 * 4 pixels of 4 bytes, 168 in
  // total.
  ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
  ASSERT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + 8 * 4 * 4));
  // LONG elements give the buffer the alignment that the 32-bit pixels need when they are read in
  // place; 168 bytes are 42 elements.
  std::vector<LONG> image(static_cast<size_t>(size) / 4);
  // One byte too few must be refused. A separate variable keeps size intact for the call that
  // follows.
  LONG small = size - 1;
  EXPECT_EQ(video->GetCurrentImage(&small, image.data()), E_OUTOFMEMORY);
  ASSERT_EQ(video->GetCurrentImage(&size, image.data()), S_OK);
  BITMAPINFOHEADER bih{};
  memcpy(&bih, image.data(), sizeof bih);
  EXPECT_EQ(bih.biWidth, 8);
  EXPECT_EQ(bih.biHeight, 4);  // bottom-up
  EXPECT_EQ(bih.biBitCount, 32);
  const uint32_t* px = reinterpret_cast<const uint32_t*>(reinterpret_cast<BYTE*>(image.data()) + sizeof bih);
  // Several calls have been made by now, yet the picture was copied once: later reads use the
  // existing copy.
  EXPECT_EQ(mpe1->CopiedPictures(), 1);
  // Turns a row counted from the top into the bottom-up order of the image, so the top row 0
  // starts at index 24. px points into image, which is later refilled in place but never resized,
  // so the lambda also reads the newer images.
  auto at = [&](int x, int row) { return px[(3 - row) * 8 + x]; };
  EXPECT_EQ(at(0, 0), 0x000000u);  // black
  EXPECT_EQ(at(4, 0), 0xFFFFFFu);  // white
  // Compares the three colour bytes one at a time and allows each to be off by 3, for the rounding
  // in the colour conversion. The top byte is ignored here, whereas the black and white checks
  // above need it to be 0.
  auto near = [](uint32_t got, uint32_t want) {
    for (int s = 0; s < 24; s += 8) {
      int d = static_cast<int>(got >> s & 0xFF) - static_cast<int>(want >> s & 0xFF);
      if (d < -3 || d > 3) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(at(0, 2), 0xFF0000u)) << std::hex << at(0, 2);  // red
  EXPECT_TRUE(near(at(4, 2), 0x0000FFu)) << std::hex << at(4, 2);  // blue

  // The same picture with its chroma interleaved (U,V pairs): the same image.
  const std::vector<LONG> planar = image;
  uint8_t uv[16];
  // Sample i goes to bytes 2i and 2i + 1: u[4] and v[4] become uv[8] = 90 and uv[9] = 240.
  for (int i = 0; i < 8; i++) uv[2 * i] = u[i], uv[2 * i + 1] = v[i];
  vs.layout.yuv_format = 1;
  vs.planes.u = uv;
  vs.planes.v = nullptr;
  // A chroma row now holds four pairs, 8 bytes instead of 4, and there is no separate v plane.
  vs.planes.uStride = 8;
  ASSERT_EQ(source->Push(std::vector<BYTE>(p, p + sizeof vs), 3 * 400000, 4 * 400000), S_OK);
  // Cleared first so that the image left from the earlier call cannot pass the comparison.
  std::fill(image.begin(), image.end(), 0);
  ASSERT_EQ(video->GetCurrentImage(&size, image.data()), S_OK);
  EXPECT_EQ(image, planar);

  // A stop gives the sample back; its picture stays readable.
  uint8_t white[32], grey[8];
  std::fill(std::begin(white), std::end(white), 235);
  std::fill(std::begin(grey), std::end(grey), 128);
  vs.layout.yuv_format = 0;
  vs.planes.y = white;
  // Both planes can share one array since neutral chroma is 128 in each; with luma 235 the whole
  // picture is white.
  vs.planes.u = vs.planes.v = grey;
  vs.planes.uStride = 4;
  ASSERT_EQ(source->Push(std::vector<BYTE>(p, p + sizeof vs), 4 * 400000, 5 * 400000), S_OK);
  control->Stop();
  // The third copy is made by the stop itself, before the sample goes back. The first two came
  // from reading the planar and the interleaved picture, and the read below adds none.
  EXPECT_EQ(mpe1->CopiedPictures(), 3);
  std::fill(image.begin(), image.end(), 0);
  ASSERT_EQ(video->GetCurrentImage(&size, image.data()), S_OK);
  EXPECT_EQ(mpe1->CopiedPictures(), 3);
  // This pixel was black in the earlier pictures, so white shows that the last one pushed is
  // returned.
  EXPECT_EQ(at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(at(7, 3), 0xFFFFFFu);

  control->Release();
  video->Release();
  quality->Release();
  graph->Release();
  renderer->Release();
  source->Release();
  kit::dshow::settings().fast = false;
}

CMediaType pcm_type() {
  CMediaType mt(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // One channel of 16 bits at 8000 Hz: 2 bytes per frame and 16000 per second, so 160 bytes last
  // 10 ms.
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  return mt;
}

TEST_F(HostTest, AudioRendererCountsBreaksInTheAudio) {
  kit::dshow::install();
  kit::dshow::settings().fast = true;
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{pcm_type()});
  graph->AddFilter(source, L"source");
  ASSERT_EQ(graph->Render(source->Pin()), S_OK);
  auto* stats = find_in<IAMAudioRendererStats>(graph, IID_IAMAudioRendererStats);
  ASSERT_NE(stats, nullptr);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  ASSERT_EQ(control->Run(), S_OK);
  // 10 ms pieces: contiguous, then one 100 ms late, then contiguous again.
  const REFERENCE_TIME starts[] = {0, 100000, 200000, 1300000, 1400000};
  // The third piece ends at 300000 and the fourth starts at 1300000, a gap of 1000000 units or 100
  // ms. The fifth follows the fourth directly, so the shift is counted as one break and not again.
  for (REFERENCE_TIME t : starts) EXPECT_EQ(source->Push(std::vector<BYTE>(160), t, t + 100000), S_OK);
  // Starting from 99 shows that the call really writes both values, the zero in extra included.
  DWORD breaks = 99, extra = 99;
  EXPECT_EQ(stats->GetStatParam(AM_AUDREND_STAT_PARAM_BREAK_COUNT, &breaks, &extra), S_OK);
  EXPECT_EQ(breaks, 1u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(stats->GetStatParam(AM_AUDREND_STAT_PARAM_SLAVE_DROPWRITE_DUR, &breaks, nullptr), S_OK);
  EXPECT_EQ(breaks, 0u);
  EXPECT_EQ(stats->GetStatParam(2, &breaks, nullptr), E_INVALIDARG);
  control->Stop();
  control->Release();
  stats->Release();
  graph->Release();
  source->Release();
  kit::dshow::settings().fast = false;
}

// A sample that ends inside a sample frame: the device gets whole frames,
// the part frame goes before the next sample, and the renderer says so.
TEST_F(HostTest, AudioRendererCarriesAPartFrameAndSaysSo) {
  // A device that writes to a file (ALSA's file plug-in over its null one).
  const std::string config = env.path("asound.conf");
  // The temporary stream is closed at the end of this statement, so the whole configuration is on
  // disk before ALSA reads it.
  std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << env.path("device.raw")
                        << "\"\n  format \"raw\"\n}\n";
  // Has to be set before the graph is built and run, so that opening the default device finds this
  // configuration.
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  kit::dshow::install();
  kit::dshow::settings().fast = false;
  // Created ahead of the graph so that it catches the renderer's messages from the start.
  kit_test::DebugCapture debug;
  IGraphBuilder* graph = new_graph();
  PushSource* source = make_filter<PushSource>(std::vector<CMediaType>{pcm_type()});
  graph->AddFilter(source, L"source");
  ASSERT_EQ(graph->Render(source->Pin()), S_OK);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(source->Push(std::vector<BYTE>(160), 0, 100000), S_OK);
  // 160 bytes are exactly 80 frames, so nothing is carried and no message may appear.
  EXPECT_FALSE(debug.contains("carried to the next"));
  // One byte more leaves 80 whole frames and half of another.
  EXPECT_EQ(source->Push(std::vector<BYTE>(161), 100000, 200000), S_OK);
  EXPECT_TRUE(debug.contains("Audio renderer: a sample of 161 bytes ends inside a frame of 2: 1 bytes carried"))
      << ::testing::PrintToString(debug.lines());
  control->Stop();
  control->Release();
  graph->Release();
  source->Release();
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace

// The file source and the playlist source open device paths (a leading
// backslash) under the device root, and refuse one that would leave it.
TEST_F(HostTest, SourcesOpenDevicePathsUnderTheDeviceRoot) {
  kit::dshow::install();
  kit::dshow::register_player_filters(true);
  const std::string root = env.path("device");
  ASSERT_EQ(system(("mkdir -p '" + root + "/My Documents'").c_str()), 0);
  // Both sources look up device paths through this variable, so it is set before the first one is
  // opened.
  setenv("KIT_DEVICE_ROOT", root.c_str(), 1);
  FILE* f = fopen((root + "/My Documents/clip.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  fclose(f);
  HRESULT hr = E_FAIL;
  // The backslashes become directory separators below the root, which leads to the 10-byte file
  // just written. hr starts as E_FAIL, so S_OK must come from the call.
  auto stream = kit::dshow::open_file_stream(L"\\My Documents\\clip.bin", &hr);
  EXPECT_EQ(hr, S_OK);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), 10);
  stream.reset();
  // The first .. already climbs above the root. The result must be access denied together with a
  // null stream, not merely a file that was not found.
  EXPECT_EQ(kit::dshow::open_file_stream(L"\\..\\..\\etc\\passwd", &hr), nullptr);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));

  f = fopen((root + "/My Documents/list.asx").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("<asx version=\"3.0\"><entry><ref href=\"one.ts\"/></entry></asx>\n", f);
  fclose(f);
  IGraphBuilder* graph = new_graph();
  EXPECT_EQ(graph->RenderFile(L"\\My Documents\\list.asx", nullptr), S_OK);
  EXPECT_NE(graph->RenderFile(L"\\..\\list.asx", nullptr), S_OK);
  graph->Release();
  unsetenv("KIT_DEVICE_ROOT");
}
