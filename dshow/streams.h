// Everything a filter includes: the interfaces and the base classes.
#pragma once

#include "dshow/strmif.h"
#include "dshow/base/unknown.h"
#include "dshow/base/sync.h"
#include "dshow/base/mediatype.h"
#include "dshow/base/sample.h"
#include "dshow/base/filter.h"
#include "dshow/base/transform.h"
#include "dshow/base/outputq.h"
#include "dshow/base/seeking.h"
#include "dshow/base/setup.h"

BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);
