// The in-process graph of the AAC decoder filter's tests: a push source of
// AAC samples, velitra loaded from libvelitra.so as a graph would, and a
// capture sink (PCM only, as the audio renderer, unless told otherwise).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "filters/audiobase/codec.h"
#include "filters/splitterbase/mediatypes.h"
#include "platform/dshow/graph/host.h"
#include "tests/platform/dshow/support.h"

namespace velitra_test {

KIT_GUID(CLSID_AACDecoderFilter, 0x313f1007, 0x5458, 0x4275, 0x81, 0x43, 0xe7, 0x60, 0xa1, 0xd7, 0x3d, 0x0f);

using bytes_t = std::vector<BYTE>;

inline std::string data(const std::string& name) { return std::string(KIT_DATA) + "/" + name; }

// Audio/AAC_Audio with an 18-byte WAVEFORMATEX and `extra` bytes after it.
inline CMediaType aac_type(WORD tag, DWORD rate, WORD channels, const bytes_t& extra = {}) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_AAC_Audio);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  bytes_t block(sizeof(WAVEFORMATEX) + extra.size());
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  wfx.cbSize = static_cast<WORD>(extra.size());
  memcpy(block.data(), &wfx, sizeof wfx);
  if (!extra.empty()) memcpy(block.data() + sizeof wfx, extra.data(), extra.size());
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

// A file cut into pieces of `size` bytes.
inline std::vector<bytes_t> pieces(const bytes_t& file, size_t size) {
  std::vector<bytes_t> out;
  for (size_t at = 0; at < file.size(); at += size)
    out.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(std::min(file.size(), at + size)));
  return out;
}

// The raw units of a .units file (2-byte big-endian lengths; the first entry
// is the AudioSpecificConfig).
inline std::vector<bytes_t> units_of(const bytes_t& file) {
  std::vector<bytes_t> out;
  for (size_t at = 0; at + 2 <= file.size();) {
    const size_t n = static_cast<size_t>(file[at]) << 8 | file[at + 1];
    at += 2;
    if (at + n > file.size()) break;
    out.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
    at += n;
  }
  return out;
}

// Signal-to-noise ratio in dB of 16-bit `got` against `ref` over their
// common length.
inline double snr_db(const BYTE* got, const BYTE* ref, size_t bytes) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const double r = static_cast<int16_t>(ref[i] | ref[i + 1] << 8);
    const double g = static_cast<int16_t>(got[i] | got[i + 1] << 8);
    signal += r * r;
    noise += (g - r) * (g - r);
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

inline IPin* pin_of(IBaseFilter* f, LPCWSTR name) {
  IPin* pin = nullptr;
  f->FindPin(name, &pin);
  return pin;
}

inline bool pcm_only(const CMediaType* mt) { return IsEqualGUID(mt->subtype, MEDIASUBTYPE_PCM) != 0; }

// source -> velitra -> capture sink.
class Graph {
 public:
  explicit Graph(const CMediaType& type, bool (*accept)(const CMediaType*) = pcm_only) {
    kit::dshow::install();
    kit::com::register_library(KIT_VELITRA);
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    source = dstest::make_filter<dstest::PushSource>(std::vector<CMediaType>{type});
    source->m_bufferSize = 65536;
    created = CoCreateInstance(CLSID_AACDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&decoder));
    sink = dstest::make_filter<dstest::CaptureSink>(accept);
    graph->AddFilter(source, L"source");
    if (decoder) graph->AddFilter(decoder, L"velitra");
    graph->AddFilter(sink, L"sink");
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  }
  ~Graph() {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (events) events->Release();
    if (graph) graph->Release();
    if (decoder) decoder->Release();
    sink->Release();
    source->Release();
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  HRESULT ConnectInput() {
    IPin* in = pin_of(decoder, L"Input");
    HRESULT hr = graph->ConnectDirect(source->Pin(), in, nullptr);
    if (in) in->Release();
    return hr;
  }
  HRESULT Connect() {
    HRESULT hr = ConnectInput();
    if (FAILED(hr)) return hr;
    IPin* out = pin_of(decoder, L"Output");
    hr = graph->ConnectDirect(out, sink->Pin(), nullptr);
    out->Release();
    return hr;
  }
  HRESULT Run() { return control->Run(); }

  // Pushes each piece, stamped from `times` when given (ms), then end of
  // stream; the first piece is a discontinuity.
  HRESULT Feed(const std::vector<bytes_t>& samples, const std::vector<LONGLONG>& times = {}) {
    for (size_t n = 0; n < samples.size(); n++) {
      HRESULT hr = Push(samples[n], n < times.size() ? times[n] : -1, n == 0);
      if (hr != S_OK) return hr;
    }
    return source->Pin()->DeliverEndOfStream();
  }
  // One sample; no time when ms is negative.
  HRESULT Push(const bytes_t& bytes, LONGLONG ms, bool discontinuity = false) {
    IMediaSample* s = nullptr;
    HRESULT hr = source->Pin()->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    s->SetActualDataLength(static_cast<LONG>(bytes.size()));
    if (ms >= 0) {
      REFERENCE_TIME start = ms * 10000, stop = start + 10000;
      s->SetTime(&start, &stop);
    }
    s->SetDiscontinuity(discontinuity);
    hr = source->Pin()->Deliver(s);
    s->Release();
    return hr;
  }

  // Every sample the sink got, in order, and their bytes joined.
  std::vector<dstest::Record> Samples() {
    std::vector<dstest::Record> out;
    for (auto& r : sink->records())
      if (r.kind == dstest::Record::SAMPLE) out.push_back(r);
    return out;
  }
  bytes_t Pcm() {
    bytes_t out;
    for (auto& r : Samples()) out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
  }

  IGraphBuilder* graph = nullptr;
  dstest::PushSource* source = nullptr;
  IBaseFilter* decoder = nullptr;
  dstest::CaptureSink* sink = nullptr;
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  HRESULT created = E_FAIL;
};

}  // namespace velitra_test
