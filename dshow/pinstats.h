// The stand-in's own interface on every input pin of the base classes: how
// many samples the pin has accepted (passed its state checks) since it was
// made. graphrun reads it to tell which stream of a failed run got nothing.
#pragma once

#include "dshow/strmif.h"

struct IPinSampleCount : IUnknown {
  virtual HRESULT GetReceivedCount(LONGLONG* samples) = 0;
};

KIT_GUID(IID_IPinSampleCount, 0x9079f797, 0x2588, 0x43ca, 0x99, 0x10, 0x5c, 0x1f, 0x7f, 0x10, 0x98, 0x7b);
