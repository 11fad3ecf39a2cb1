// Everything a filter includes: the interfaces and the base classes.
#pragma once

#include "platform/dshow/strmif.h"
#include "platform/dshow/base/unknown.h"
#include "platform/dshow/base/sync.h"
#include "platform/dshow/base/mediatype.h"
#include "platform/dshow/base/sample.h"
#include "platform/dshow/base/filter.h"
#include "platform/dshow/base/transform.h"
#include "platform/dshow/base/outputq.h"
#include "platform/dshow/base/seeking.h"
#include "platform/dshow/base/setup.h"

BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
