// Task memory (one allocator for every module) and BSTR/VARIANT helpers.
#include <atomic>
#include <cstdlib>

#include "platform/com/com.h"

namespace {
// An allocation raises this and a free lowers it; resizing an existing block leaves it alone,
// since one block stays one block. BSTRs come straight from malloc and are not counted.
std::atomic<long> g_outstanding{0};
// Each block carries its size in a header so CoTaskMemRealloc needs no table.
struct alignas(16) Header {
  // The 16-byte alignment also pads the header to 16 bytes, so stepping past it keeps the
  // alignment malloc gave the block.
  size_t bytes;
};
}  // namespace

void* CoTaskMemAlloc(SIZE_T bytes) {
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
  if (!h) return nullptr;
  h->bytes = bytes;
  g_outstanding++;
  return h + 1;
}

void* CoTaskMemRealloc(void* p, SIZE_T bytes) {
  if (!p) return CoTaskMemAlloc(bytes);
  // On failure realloc leaves the old block untouched, and it is still the caller's to free.
  auto* h = static_cast<Header*>(std::realloc(static_cast<Header*>(p) - 1, sizeof(Header) + bytes));
  if (!h) return nullptr;
  h->bytes = bytes;
  return h + 1;
}

void CoTaskMemFree(void* p) {
  if (!p) return;
  g_outstanding--;
  std::free(static_cast<Header*>(p) - 1);
}

long kit::com::task_mem_outstanding() { return g_outstanding.load(); }

// A BSTR is preceded by its length in bytes and ends with a terminator.
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  // Eight bytes precede the text although the length needs only four: it sits in the second word,
  // directly before the first character.
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint64_t) + (chars + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[1] = chars * static_cast<uint32_t>(sizeof(OLECHAR));
  auto* s = reinterpret_cast<OLECHAR*>(block + 2);
  // Copying by count keeps embedded zeros; without a text the caller gets a zeroed buffer to fill.
  if (text) std::memcpy(s, text, chars * sizeof(OLECHAR));
  else std::memset(s, 0, chars * sizeof(OLECHAR));
  s[chars] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) n++;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<uint32_t*>(s) - 2);
}

UINT SysStringByteLen(BSTR s) { return s ? (reinterpret_cast<uint32_t*>(s) - 2)[1] : 0; }
UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

void VariantInit(VARIANTARG* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  VariantClear(dst);
  *dst = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    dst->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!dst->bstrVal) {
      // The struct copy left dst pointing at src's string; emptying dst keeps a later VariantClear
      // from freeing that string.
      VariantInit(dst);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR, ITypeLib** lib) {
  if (lib) *lib = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT LoadRegTypeLib(REFGUID, WORD, WORD, LCID, ITypeLib** lib) {
  if (lib) *lib = nullptr;
  return TYPE_E_LIBNOTREGISTERED;
}
