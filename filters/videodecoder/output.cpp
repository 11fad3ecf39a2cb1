// The output side: pictures stay in engine memory; each VideoSample_t owns
// one media sample whose buffer is the record itself, lent to the renderer
// per delivery. The output pin installs an allocator that owns no memory.
#include "filters/videodecoder/marvask.h"

namespace {

// A picture's media sample. Its last release returns the picture to its
// pool directly, so a sample never reaches back into an allocator that a
// reconnection may have replaced.
class CVDecoderSample : public CMediaSample {
 public:
  CVDecoderSample(CBaseAllocator* allocator, VideoSample_t* pic, HRESULT* phr)
      : CMediaSample(nullptr, allocator, phr, reinterpret_cast<LPBYTE>(pic), sizeof(VideoSample_t)) {
    m_lActual = sizeof(VideoSample_t);
  }
  ULONG Release() override {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) {
      m_dwFlags = 0;
      vsampleRelease(reinterpret_cast<VideoSample_t*>(m_pBuffer));
    }
    return static_cast<ULONG>(ref);
  }
};

}  // namespace

// ---- Allocator

CVDecoderAllocator::CVDecoderAllocator(std::shared_ptr<CVDecoderOutput> output, IMemInputPin* downstream, HRESULT* phr)
    : CBaseAllocator(nullptr, nullptr, phr, TRUE), m_output(std::move(output)) {
  std::lock_guard<std::mutex> lock(m_output->lock);
  m_output->allocator = this;
  m_output->downstream = downstream;
  // Pictures made before this connection get their samples on this
  // allocator (none is held downstream while the graph reconnects).
  for (int i = 0; i < vsCount; i++)
    if (auto* s = static_cast<CMediaSample*>(vsSamples[i].mediaSample)) s->m_pAllocator = this;
}

CVDecoderAllocator::~CVDecoderAllocator() {
  std::lock_guard<std::mutex> lock(m_output->lock);
  if (m_output->allocator == this) m_output->allocator = nullptr;
}

HRESULT CVDecoderAllocator::SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) { return S_OK; }

HRESULT CVDecoderAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  *props = ALLOCATOR_PROPERTIES{};
  props->cBuffers = 1;
  props->cbBuffer = 1;
  return S_OK;
}

HRESULT CVDecoderAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (sample) *sample = nullptr;
  return E_NOTIMPL;
}

HRESULT CVDecoderAllocator::ReleaseBuffer(IMediaSample* sample) {
  BYTE* pic = nullptr;
  if (sample && SUCCEEDED(sample->GetPointer(&pic)) && pic) vsampleRelease(reinterpret_cast<VideoSample_t*>(pic));
  return S_OK;
}

// ---- Output pin

CVDecoderOutputPin::CVDecoderOutputPin(CVDecoderFilter* filter, HRESULT* phr)
    : CTransformOutputPin(L"Output", filter, phr, L"Output"), m_output(filter->Output()) {}

CVDecoderOutputPin::~CVDecoderOutputPin() {
  if (m_ownAllocator) m_ownAllocator->Release();
}

HRESULT CVDecoderOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (m_ownAllocator) {
    m_ownAllocator->Release();
    m_ownAllocator = nullptr;
  }
  HRESULT hr = S_OK;
  auto* own = new (std::nothrow) CVDecoderAllocator(m_output, pin, &hr);
  if (!own) return E_OUTOFMEMORY;
  own->AddRef();
  m_ownAllocator = own;
  IMemAllocator* offered = static_cast<IMemAllocator*>(own);
  offered->AddRef();
  hr = pin->NotifyAllocator(offered, FALSE);
  if (FAILED(hr)) {
    offered->Release();
    m_ownAllocator->Release();
    m_ownAllocator = nullptr;
    std::lock_guard<std::mutex> lock(m_output->lock);
    if (m_output->downstream == pin) m_output->downstream = nullptr;
    return hr;
  }
  *allocator = offered;
  return hr;
}

HRESULT CVDecoderOutputPin::BreakConnect() {
  {
    std::lock_guard<std::mutex> lock(m_output->lock);
    m_output->downstream = nullptr;
  }
  return CTransformOutputPin::BreakConnect();
}

// ---- Pictures

void vdecWrapVideoSample(CVDecoderFilter* filter, VideoSample_t* pic) {
  CVDecoderOutput& output = *filter->Output();
  std::lock_guard<std::mutex> lock(output.lock);
  HRESULT hr = S_OK;
  auto* sample = new (std::nothrow) CVDecoderSample(output.allocator, pic, &hr);
  pic->mediaSample = sample;  // none: the picture is never delivered
}

void vdecUnwrapVideoSample(VideoSample_t* pic) {
  delete static_cast<CVDecoderSample*>(pic->mediaSample);
  pic->mediaSample = nullptr;
}

void vdecDeliverVideoSample(CVDecoderFilter* filter, VideoSample_t* pic) {
  if (pic->flags & VS_NOT_RENDERED) return;  // skipped, bad reference or dropped
  auto* sample = static_cast<CVDecoderSample*>(pic->mediaSample);
  if (!sample) return;
  IMemInputPin* pin;
  {
    std::lock_guard<std::mutex> lock(filter->Output()->lock);
    pin = filter->Output()->downstream;
    if (!pin) return;
    pin->AddRef();  // the pin stays while it receives
  }
  vsampleAddRef(pic);  // the sample's reference, dropped by its last release
  sample->AddRef();
  bool send = true;
  if (pic->duration != 0) {
    REFERENCE_TIME start = pic->timestamp, stop = pic->timestamp + pic->duration;
    sample->SetTime(&start, &stop);
    send = stop > 0;
  }
  // A picture that ends before the segment's start (the pre-roll a seek
  // needs) is decoded too, though not sent; the one on show at the start
  // goes out (one that began just before it was lost: a rate change at 0 s
  // dropped the first picture).
  filter->CountDelivered();
  if (send) {
    HRESULT hr = pin->Receive(sample);
    filter->SetDeliveryResult(hr);
  }
  if (sample->Release() > 0) vsampleKept();  // downstream holds it still
  pin->Release();
}

void vdecReclaimPictures(void* context) {
  CVDecoderOutput& output = *static_cast<CVDecoderFilter*>(context)->Output();
  IMemInputPin* pin;
  {
    std::lock_guard<std::mutex> lock(output.lock);
    pin = output.downstream;
    if (!pin) return;
    pin->AddRef();
  }
  IMPE1Keeper* keeper = nullptr;
  if (SUCCEEDED(pin->QueryInterface(IID_IMPE1Keeper, reinterpret_cast<void**>(&keeper))) && keeper) {
    keeper->GiveBack();
    keeper->Release();
  }
  pin->Release();
}
