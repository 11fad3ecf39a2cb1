// The platform's AC-3 decoder as far as a player sees it: it takes AC-3
// audio and puts out 16-bit PCM of the stream's length, silent (no AC-3
// decoding exists here), and keeps the settings that IAC3DecoderSettings
// sets so the getters answer them.
#pragma once

#include "dshow/iac3settings.h"
#include "dshow/base/transform.h"

namespace kit::dshow {

class Ac3Silence : public CTransformFilter, public IAC3DecoderSettings {
 public:
  Ac3Silence(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndFlush() override;
  HRESULT StartStreaming() override;

  HRESULT SetKaraokeMode(LONG mode) override { return Set(m_karaoke, mode, 0, 3); }
  HRESULT GetKaraokeMode(LONG* mode) override { return Get(m_karaoke, mode); }
  HRESULT SetCompressionMode(LONG mode) override { return Set(m_compression, mode, 0, 3); }
  HRESULT GetCompressionMode(LONG* mode) override { return Get(m_compression, mode); }
  HRESULT SetLFEPresent(LONG present) override { return Set(m_lfe, present, 0, 1); }
  HRESULT GetLFEPresent(LONG* present) override { return Get(m_lfe, present); }
  HRESULT SetOutputChannelConfig(LONG config) override { return Set(m_outputConfig, config, 1, 7); }
  HRESULT GetOutputChannelConfig(LONG* config) override { return Get(m_outputConfig, config); }
  HRESULT SetChannels(LONG channels) override { return Set(m_channels, channels, 1, 6); }
  HRESULT GetChannels(LONG* channels) override { return Get(m_channels, channels); }
  HRESULT SetScaleFactor(LONG scale) override { return Set(m_scale, scale, 0, kFractionOne); }
  HRESULT GetScaleFactor(LONG* scale) override { return Get(m_scale, scale); }
  HRESULT SetStereoMode(LONG mode) override { return Set(m_stereo, mode, 0, 3); }
  HRESULT GetStereoMode(LONG* mode) override { return Get(m_stereo, mode); }
  HRESULT SetDualMonoMode(LONG mode) override { return Set(m_dualMono, mode, 0, 3); }
  HRESULT GetDualMonoMode(LONG* mode) override { return Get(m_dualMono, mode); }
  HRESULT SetDynamicRangeLo(LONG value) override { return Set(m_rangeLo, value, 0, kFractionOne); }
  HRESULT GetDynamicRangeLo(LONG* value) override { return Get(m_rangeLo, value); }
  HRESULT SetDynamicRangeHi(LONG value) override { return Set(m_rangeHi, value, 0, kFractionOne); }
  HRESULT GetDynamicRangeHi(LONG* value) override { return Get(m_rangeHi, value); }
  HRESULT SetDecoderInfo(const AC3DecoderInfo*) override { return E_NOTIMPL; }
  HRESULT GetDecoderVersion(LONG* version) override { return Get(kVersion, version); }
  HRESULT GetDecoderInfo(AC3DecoderInfo* info, LONG* extra) override;

  // 2^29: the largest scale and dynamic-range fraction.
  static constexpr LONG kFractionOne = 1 << 29;
  static constexpr LONG kVersion = 1;

 private:
  HRESULT Set(LONG& field, LONG value, LONG low, LONG high);
  HRESULT Get(const LONG& field, LONG* out);

  CCritSec m_settings;
  LONG m_karaoke = 0, m_compression = 2, m_lfe = 0, m_outputConfig = 2, m_channels = 2;
  LONG m_scale = kFractionOne, m_stereo = 0, m_dualMono = 0, m_rangeLo = kFractionOne, m_rangeHi = kFractionOne;
  WAVEFORMATEX m_in{};   // the AC-3 stream's
  WAVEFORMATEX m_out{};  // the PCM put out
  // Output position: the last input time stamp and the PCM frames put out
  // since; and the fraction of a frame owed by the input's bytes so far.
  REFERENCE_TIME m_base = 0;
  LONGLONG m_frames = 0;
  LONGLONG m_owed = 0;
};

// Registered (merit normal) for MEDIATYPE_Audio / MEDIASUBTYPE_DOLBY_AC3.
KIT_GUID(CLSID_Ac3Silence, 0x4f1c5e26, 0x92ab, 0x4d63, 0xb1, 0x07, 0x3e, 0x58, 0xc2, 0x9d, 0x70, 0x1a);
KIT_GUID(MEDIASUBTYPE_AC3_Stream, 0xe06d802c, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);

}  // namespace kit::dshow
