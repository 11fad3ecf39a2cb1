#include "host/mpctl/control.h"  // first: the window system's types

#include "dshow/base/unknown.h"
#include "host/host.h"

namespace kit::mpctl {

namespace {

const CFactoryTemplate kControl = {L"Media Player Control", &CLSID_MediaPlayerControl, Control::CreateInstance, nullptr,
                                   nullptr};

HRESULT class_object(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!kControl.IsClassID(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new CClassFactory(&kControl);
  factory->AddRef();
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// The file classes of the extensions the kit plays, as the device's shell
// registers them: HKEY_CLASSES_ROOT\.ext with the default value "audiofile",
// "videofile" or "playlist". A player lists its media files by them.
struct file_class_t {
  const wchar_t* extension;
  const wchar_t* kind;
};
constexpr file_class_t kFileClasses[] = {
    {L".mp3", L"audiofile"},  {L".mp2", L"audiofile"},  {L".wav", L"audiofile"}, {L".aac", L"audiofile"},
    {L".flac", L"audiofile"}, {L".ape", L"audiofile"},  {L".spx", L"audiofile"}, {L".mka", L"audiofile"},
    {L".aif", L"audiofile"},  {L".aiff", L"audiofile"}, {L".ac3", L"audiofile"}, {L".mpg", L"videofile"},
    {L".mpeg", L"videofile"}, {L".m1v", L"videofile"},  {L".m2v", L"videofile"}, {L".ts", L"videofile"},
    {L".vob", L"videofile"},  {L".avi", L"videofile"},  {L".mkv", L"videofile"}, {L".asx", L"playlist"},
};

// Only a missing class is written: a class the registry already gives an
// extension stays.
void register_file_classes() {
  for (const file_class_t& c : kFileClasses) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, c.extension, 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS)
      continue;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.kind),
                     static_cast<DWORD>((wcslen(c.kind) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
}

}  // namespace

void install() {
  kit::dshow::install();
  kit::dshow::register_player_filters(true);
  kit::com::register_builtin(CLSID_MediaPlayerControl, class_object);
  register_file_classes();
}

}  // namespace kit::mpctl
