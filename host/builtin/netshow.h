// IAMNetShowExProps for a local file: protocol 0 (a local file), no
// network figures, and one codec description per decoder of the graph
// (a filter whose connected input takes compressed audio or video and
// whose output type differs), in the graph's order:
//   audio: "<format> Audio (<filter name>)", video: "<format> (<filter name>)".
// Lives inside a filter and delegates IUnknown to it.
#pragma once

#include <string>
#include <vector>

#include "dshow/base/filter.h"
#include "dshow/base/seeking.h"
#include "dshow/playback.h"

namespace kit::dshow {

class NetShowProps : public IAMNetShowExProps {
 public:
  NetShowProps(CBaseFilter* filter, LPUNKNOWN owner) : m_filter(filter), m_owner(owner) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_owner->AddRef(); }
  ULONG Release() override { return m_owner->Release(); }
  HRESULT GetTypeInfoCount(UINT* count) override { return m_dispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return m_dispatch.GetTypeInfo(IID_IAMNetShowExProps, index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT get_SourceProtocol(LONG* protocol) override;
  HRESULT get_Bandwidth(LONG* bandwidth) override;
  HRESULT get_ErrorCorrection(BSTR* text) override;
  HRESULT get_CodecCount(LONG* count) override;
  HRESULT GetCodecInstalled(LONG index, VARIANT_BOOL* installed) override;
  HRESULT GetCodecDescription(LONG index, BSTR* text) override;
  HRESULT GetCodecURL(LONG index, BSTR* url) override;
  HRESULT get_CreationDate(DATE* date) override;
  HRESULT get_SourceLink(BSTR* url) override;

 private:
  std::vector<std::wstring> Decoders();

  CBaseFilter* m_filter;
  LPUNKNOWN m_owner;
  CBaseDispatch m_dispatch;
};

// The description of one decoder from its connected input type (exposed
// for tests).
std::wstring codec_description(const AM_MEDIA_TYPE& input, const wchar_t* filterName);

}  // namespace kit::dshow
