/*
 * Prepares a process for building filter graphs: it serves the built-in classes from one static
 * table, writes their registration to the registry and holds the shared settings. install() routes
 * each class of kBuiltins to builtin_class_object and registers as filters those that carry setup
 * data. The capture sink and the player filters are only creatable by class ID until their own
 * functions register them, so install() has to run for them as well. Settings come from the
 * environment once, and filter_path() decides which folders register_filter_path() loads libraries
 * from.
 */
#include "host/host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "dshow/base/sample.h"
#include "dshow/base/setup.h"
#include "host/builtin/ac3silence.h"
#include "host/builtin/asxsource.h"
#include "host/builtin/asyncreader.h"
#include "host/builtin/audiorenderer.h"
#include "host/builtin/capturesink.h"
#include "host/builtin/mpe1renderer.h"
#include "dshow/graph/clock.h"
#include "dshow/graph/filtergraph.h"

#ifndef KIT_FILTER_DIRS
#define KIT_FILTER_DIRS ""
#endif

namespace kit::dshow {

namespace {

// Setup data is a chain of pointers, from filter to pins to media types. The tables need static
// lifetime because kBuiltins and the registration calls refer to them by address.
const AMOVIESETUP_MEDIATYPE kStreamAny = {&MEDIATYPE_Stream, &GUID_NULL};
// The four flags are bRendered, bOutput, bZero and bMany. The renderers' input pins below set the
// first, which lets a search of the filter mapper ask for renderers alone.
const AMOVIESETUP_PIN kSourcePins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kStreamAny},
};
const AMOVIESETUP_FILTER kAsyncSetup = {&CLSID_AsyncReader, L"File Source (Async.)", MERIT_UNLIKELY, 1, kSourcePins};

const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kAudioPins[] = {
    {L"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kAudioSetup = {&CLSID_AudioRender, L"Audio Renderer", MERIT_PREFERRED, 1, kAudioPins};

const AMOVIESETUP_MEDIATYPE kMpe1 = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPE1};
const AMOVIESETUP_PIN kVideoPins[] = {
    {L"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kMpe1},
};
const AMOVIESETUP_FILTER kVideoSetup = {&CLSID_MPE1Renderer, L"MPE1 Video Renderer", MERIT_PREFERRED, 1, kVideoPins};

// The capture sink as the renderer of last resort (register_capture_sink).
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kCapturePins[] = {
    {L"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAnyType},
};
// Graph building passes over filters at MERIT_DO_NOT_USE or below, so one more is the lowest merit
// still tried, after all the others.
const AMOVIESETUP_FILTER kCaptureSetup = {&CLSID_CaptureSink, L"Capture Sink", MERIT_DO_NOT_USE + 1, 1, kCapturePins};

const AMOVIESETUP_MEDIATYPE kAc3In = {&MEDIATYPE_Audio, &MEDIASUBTYPE_AC3_Stream};
// The input is not marked as rendered, since the data goes on: the output offers PCM, the type the
// audio renderer is registered for.
const AMOVIESETUP_PIN kAc3Pins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kAc3In},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kPcm},
};
const AMOVIESETUP_FILTER kAc3Setup = {&CLSID_Ac3Silence, L"AC-3 Decoder", MERIT_NORMAL, 2, kAc3Pins};
// With no pins listed, a search by media type cannot find this source. It is reached through the
// check bytes that register_player_filters writes.
const AMOVIESETUP_FILTER kAsxSetup = {&CLSID_AsxSource, L"ASX Playlist Source", MERIT_UNLIKELY, 0, nullptr};

// The classes the host serves itself, found before the registry.
const CFactoryTemplate kBuiltins[] = {
    {L"Filter Graph", &CLSID_FilterGraph, FilterGraph::CreateInstance, nullptr, nullptr},
    {L"System Clock", &CLSID_SystemClock, SystemClock::CreateInstance, nullptr, nullptr},
    {L"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {L"File Source (Async.)", &CLSID_AsyncReader, AsyncReaderFilter::CreateInstance, nullptr, &kAsyncSetup},
    {L"Audio Renderer", &CLSID_AudioRender, AudioRenderer::CreateInstance, nullptr, &kAudioSetup},
    {L"MPE1 Video Renderer", &CLSID_MPE1Renderer, MPE1Renderer::CreateInstance, nullptr, &kVideoSetup},
    {L"AC-3 Decoder", &CLSID_Ac3Silence, Ac3Silence::CreateInstance, nullptr, nullptr},
    {L"ASX Playlist Source", &CLSID_AsxSource, AsxSource::CreateInstance, nullptr, nullptr},
    // Not registered as a filter: never picked by Render, only put in by graphrun.
    {L"Capture Sink", &CLSID_CaptureSink, CaptureSinkFilter::CreateInstance, nullptr, nullptr},
};

// Shared by all built-in classes: the class ID picks the template, and a fresh factory is made for
// each request.
HRESULT builtin_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  for (const CFactoryTemplate& t : kBuiltins) {
    if (!t.IsClassID(clsid)) continue;
    auto* factory = new CClassFactory(&t);
    // Holding a reference across QueryInterface means the Release below destroys the factory if
    // riid is refused; on success the caller's reference keeps it alive.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Unset variables leave the defaults of settings_t in place, and an empty KIT_AUDIO_WAV counts as
// unset.
settings_t read_settings() {
  settings_t s;
  const char* clock = getenv("KIT_CLOCK");
  s.fast = clock && strcmp(clock, "fast") == 0;
  if (const char* wav = getenv("KIT_AUDIO_WAV"); wav && *wav) s.wavPath = wav;
  if (const char* audio = getenv("KIT_AUDIO")) {
    // "wav" only turns the device off; the file to write is named by KIT_AUDIO_WAV. An unknown
    // value gives a warning and keeps the device on.
    if (strcmp(audio, "none") == 0 || strcmp(audio, "wav") == 0) s.audioDevice = false;
    else if (strcmp(audio, "alsa") != 0) fprintf(stderr, "KIT_AUDIO=%s is not alsa, wav or none: alsa used\n", audio);
  }
  return s;
}

// The device configuration the AVI demultiplexer reads ("SubMediaTypes"):
// for each FOURCC the video decoder filter takes, the subtype it takes it
// by and the format flag (1: the codec's private data in
// FORMAT_VideoInfoExt). FMP4, ffmpeg's MPEG-4 tag, goes as MPEG4_Video.
void register_sub_media_types() {
  struct Entry {
    const wchar_t* fourcc;
    bool ext;
  };
  static const Entry kFourccs[] = {{L"DX50", true}, {L"DIV4", true},  {L"DIVX", true}, {L"XVID", true}, {L"3IV2", true},
                                   {L"WMV3", true}, {L"WVC1", true},  {L"H264", true}, {L"AVC1", true}, {L"DIV3", true},
                                   {L"MP43", true}, {L"MJPG", false}, {L"JPEG", false}};
  const wchar_t* root = L"SOFTWARE\\Microsoft\\DirectX\\DirectShow\\SubMediaTypes";
  // The key is named after the subtype and the value after the FOURCC, which is what allows FMP4
  // to be filed under a subtype not made from its own letters. A key that cannot be created is
  // skipped and the rest are still written.
  auto put = [root](const wchar_t* subtype, const wchar_t* fourcc, DWORD flag) {
    wchar_t path[160];
    swprintf(path, 160, L"%ls\\%ls", root, subtype);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExW(key, fourcc, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag), sizeof flag);
    RegCloseKey(key);
  };
  for (const Entry& e : kFourccs) {
    wchar_t subtype[40];
    unsigned code = 0;
    // The first letter goes into the lowest byte, the reverse of fourcc_of's reading in
    // netshow.cpp: "H264" gives 0x34363248 and the key {34363248-0000-0010-8000-00AA00389B71}.
    for (int i = 0; i < 4; i++) code |= static_cast<unsigned>(e.fourcc[i] & 0xFF) << (8 * i);
    swprintf(subtype, 40, L"{%08X-0000-0010-8000-00AA00389B71}", code);
    put(subtype, e.fourcc, e.ext ? 1 : 0);
  }
  put(L"{C046A911-F8F1-4211-B8DB-700EA082D066}", L"FMP4", 1);  // MEDIASUBTYPE_MPEG4_Video
}

}  // namespace

// The environment is read by the first call only, so later changes to it have no effect. The
// reference is to one shared object without a lock, so change it before the graph's threads run.
settings_t& settings() {
  static settings_t s = read_settings();
  return s;
}

void install() {
  static std::once_flag once;
  // Only COM's start is limited to one time, on whichever thread calls first.
  std::call_once(once, [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
  // Every time: a test may have switched to a registry file of its own.
  for (const CFactoryTemplate& t : kBuiltins) {
    kit::com::register_builtin(*t.m_ClsID, builtin_class_object);
    // A null setup pointer means creatable by class ID but unknown to the filter mapper, so that
    // automatic graph building does not choose it.
    if (t.m_pAMovieSetup_Filter) AMovieSetupRegisterFilter(t.m_pAMovieSetup_Filter, TRUE, L"(built in)");
  }
  register_sub_media_types();
}

// Switches only the mapper's entry; the class stays creatable through kBuiltins either way.
void register_capture_sink(bool on) { AMovieSetupRegisterFilter(&kCaptureSetup, on ? TRUE : FALSE, L"(built in)"); }

// Does two separate things: it registers both filters with the mapper, and it ties the ASX byte
// patterns to the source under HKEY_CLASSES_ROOT, where the graph looks when it chooses a source
// for a file.
void register_player_filters(bool on) {
  AMovieSetupRegisterFilter(&kAc3Setup, on ? TRUE : FALSE, L"(built in)");
  AMovieSetupRegisterFilter(&kAsxSetup, on ? TRUE : FALSE, L"(built in)");
  // A GUID in braces has 38 characters, 39 with its terminator. The path takes 11 + 38 + 1 + 38 =
  // 88, well within 128.
  WCHAR stream[39], subtype[39], source[39], path[128];
  StringFromGUID2(MEDIATYPE_Stream, stream, 39);
  StringFromGUID2(MEDIASUBTYPE_Asx, subtype, 39);
  StringFromGUID2(CLSID_AsxSource, source, 39);
  swprintf(path, 128, L"Media Type\\%ls\\%ls", stream, subtype);
  // The patterns and the "Source Filter" value live in this one key, so deleting it undoes the
  // whole association.
  if (!on) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, path);
    return;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS) return;
  // "<ASX" in any case; or, as editors save playlists, a byte-order mark
  // (UTF-8, UTF-16 LE or BE), an XML declaration, a comment or a blank
  // line before the first tag. These only choose the source: its parser
  // (asx_parse) reads past all of them and refuses what is no ASX.
  static const WCHAR* const kChecks[] = {
      L"0,4,FFDFDFDF,3C415358",
      L"0,4,FFFFFFFF,EFBBBF3C",
      L"0,4,FFFFFFFF,FFFE3C00",
      L"0,4,FFFFFFFF,FEFF003C",
      L"0,5,FFFFDFDFDF,3C3F584D4C",
      L"0,4,FFFFFFFF,3C212D2D",
      L"0,2,FFFF,0A3C",
      L"0,3,FFFFFF,0D0A3C",
      L"0,3,FFFFFF,0A0A3C",
      L"0,5,FFFFFFFFFF,0D0A0D0A3C",
      L"0,5,FFFFFFFFFF,EFBBBF0A3C",
      L"0,6,FFFFFFFFFFFF,EFBBBF0D0A3C",
  };
  // Each string holds offset, length, mask and value, and matches when the file's bytes under the
  // mask equal the value. Mask DF clears the lower-case bit: "<asx" is 3C 61 73 78 and becomes 3C
  // 41 53 58, the first pattern. The strings are alternatives, stored as values named "0" to "11".
  for (size_t i = 0; i < std::size(kChecks); i++) {
    WCHAR name[8];
    swprintf(name, 8, L"%zu", i);
    // The size of a REG_SZ value is in bytes and includes the terminator: 21 characters are stored
    // as 22 * sizeof(WCHAR).
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kChecks[i]),
                   static_cast<DWORD>((wcslen(kChecks[i]) + 1) * sizeof(WCHAR)));
  }
  RegSetValueExW(key, L"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(source),
                 static_cast<DWORD>((wcslen(source) + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

std::string filter_path() {
  const char* env = getenv("KIT_FILTER_PATH");
  // A variable that is set replaces the whole path, the program's folder included, even if it is
  // empty.
  if (env) return env;
  std::string path = KIT_FILTER_DIRS;
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for it. On failure n is negative and the
  // program's folder is left out.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    std::string dir = exe;
    // "/opt/kit/graphrun" becomes "/opt/kit". It is added last, with a colon only if something
    // stands before it.
    dir = dir.substr(0, dir.rfind('/'));
    path += (path.empty() ? "" : ":") + dir;
  }
  return path;
}

int register_filter_path() { return kit::com::register_libraries(filter_path().c_str()); }

}  // namespace kit::dshow
