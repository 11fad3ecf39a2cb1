/*
 * Makes the media player control creatable through COM: install() sets up the DirectShow layer and
 * the player filters, then registers class_object, which hands out a class factory built on
 * kControl.
 */
#include "platform/mpctl/control.h"  // first: the window system's types

#include "platform/dshow/base/unknown.h"
#include "platform/dshow/graph/host.h"

namespace kit::mpctl {

namespace {

const CFactoryTemplate kControl = {L"Media Player Control", &CLSID_MediaPlayerControl, Control::CreateInstance,
                                   nullptr, nullptr};

HRESULT class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!kControl.IsClassID(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new CClassFactory(&kControl);
  // This reference holds the factory through QueryInterface, whatever that answers.
  factory->AddRef();
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

}  // namespace

void install() {
  kit::dshow::install();
  kit::dshow::register_player_filters(true);
  kit::com::register_builtin(CLSID_MediaPlayerControl, class_object);
}

}  // namespace kit::mpctl
