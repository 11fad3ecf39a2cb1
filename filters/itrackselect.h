// ITrackSelect: program and audio-track selection of the demultiplexer
// filters, shared by the filters, the GUI player and the tests. Methods 4 to
// 16 (reserved and subtitle methods) are not supported by the kit's filters.
#pragma once

#include "dshow/strmif.h"

KIT_GUID(IID_ITrackSelect, 0x6b8feff3, 0x098e, 0x4db4, 0xa2, 0x54, 0x3e, 0x8d, 0x9b, 0x71, 0xae, 0xc6);

struct ITrackSelect : IUnknown {
  virtual HRESULT SetActiveAudioStreamInProgram(int index) = 0;   // 3
  virtual HRESULT GetActiveAudioStreamInProgram(int* index) = 0;  // 4
  virtual HRESULT GetAudioStreamCountInProgram(int* count) = 0;   // 5
  // size: characters, the terminator included.
  virtual HRESULT GetAudioStreamDescription(int index, WCHAR* text, int size) = 0;  // 6
  virtual HRESULT ReservedMethod4() = 0;
  virtual HRESULT ReservedMethod5() = 0;
  virtual HRESULT ReservedMethod6() = 0;
  virtual HRESULT ReservedMethod7() = 0;
  virtual HRESULT SelectSubtitle(int index) = 0;
  virtual HRESULT ReservedMethod9() = 0;
  virtual HRESULT GetSubtitleCount(int* count) = 0;
  virtual HRESULT ReservedMethod11() = 0;
  virtual HRESULT ReservedMethod12() = 0;
  virtual HRESULT ReservedMethod13() = 0;
  virtual HRESULT ReservedMethod14() = 0;
  virtual HRESULT ShowSubtitles() = 0;
  virtual HRESULT HideSubtitles() = 0;
  virtual HRESULT GetProgramCount(int* count) = 0;  // 20
  virtual HRESULT SelectProgram(int index) = 0;
  virtual HRESULT GetCurrentProgram(int* index) = 0;
  virtual HRESULT GetProgramInfo(int index, int* number, int* pmtPid) = 0;
  virtual HRESULT GetProgramAudioInfo(int index, int* pid, int* tag, int* rate, int* channels) = 0;
  virtual HRESULT GetProgramVideoInfo(int index, int* pid, int* width, int* height) = 0;  // 25
};

// The object a filter embeds for ITrackSelect: IUnknown goes to the
// filter's owner and methods 4 to 16 answer `unsupported`; the filter's own
// object derives from it and declares the other ten.
template <class Filter, HRESULT unsupported>
struct CTrackSelectBase : ITrackSelect {
  Filter* filter = nullptr;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return filter->GetOwner()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return filter->GetOwner()->AddRef(); }
  ULONG Release() override { return filter->GetOwner()->Release(); }
  HRESULT ReservedMethod4() override { return unsupported; }
  HRESULT ReservedMethod5() override { return unsupported; }
  HRESULT ReservedMethod6() override { return unsupported; }
  HRESULT ReservedMethod7() override { return unsupported; }
  HRESULT SelectSubtitle(int) override { return unsupported; }
  HRESULT ReservedMethod9() override { return unsupported; }
  HRESULT GetSubtitleCount(int*) override { return unsupported; }
  HRESULT ReservedMethod11() override { return unsupported; }
  HRESULT ReservedMethod12() override { return unsupported; }
  HRESULT ReservedMethod13() override { return unsupported; }
  HRESULT ReservedMethod14() override { return unsupported; }
  HRESULT ShowSubtitles() override { return unsupported; }
  HRESULT HideSubtitles() override { return unsupported; }
};

// An ITrackSelect object that forwards nine methods to the object
// (filter->*target)() gives, which has methods of the same names
// (`unsupported` while there is none). SelectProgram is the filter's own.
template <class Filter, HRESULT unsupported, auto target>
struct CTrackSelectForwarder : CTrackSelectBase<Filter, unsupported> {
  HRESULT SetActiveAudioStreamInProgram(int index) override {
    return Call([=](auto* t) { return t->SetActiveAudioStreamInProgram(index); });
  }
  HRESULT GetActiveAudioStreamInProgram(int* index) override {
    return Call([=](auto* t) { return t->GetActiveAudioStreamInProgram(index); });
  }
  HRESULT GetAudioStreamCountInProgram(int* count) override {
    return Call([=](auto* t) { return t->GetAudioStreamCountInProgram(count); });
  }
  HRESULT GetAudioStreamDescription(int index, WCHAR* text, int size) override {
    return Call([=](auto* t) { return t->GetAudioStreamDescription(index, text, size); });
  }
  HRESULT GetProgramCount(int* count) override {
    return Call([=](auto* t) { return t->GetProgramCount(count); });
  }
  HRESULT GetCurrentProgram(int* index) override {
    return Call([=](auto* t) { return t->GetCurrentProgram(index); });
  }
  HRESULT GetProgramInfo(int index, int* number, int* pmtPid) override {
    return Call([=](auto* t) { return t->GetProgramInfo(index, number, pmtPid); });
  }
  HRESULT GetProgramAudioInfo(int index, int* pid, int* tag, int* rate, int* channels) override {
    return Call([=](auto* t) { return t->GetProgramAudioInfo(index, pid, tag, rate, channels); });
  }
  HRESULT GetProgramVideoInfo(int index, int* pid, int* width, int* height) override {
    return Call([=](auto* t) { return t->GetProgramVideoInfo(index, pid, width, height); });
  }

 private:
  template <class F>
  HRESULT Call(F call) {
    auto* t = (this->filter->*target)();
    return t ? call(t) : unsupported;
  }
};
