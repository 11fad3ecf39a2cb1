// One open clip of the control: the filter graph built for a name from the
// registered filters (RenderFile), its state changes, position, volume and
// the facts a player reads, and a thread that hands the graph's events to
// the control's task queue.
#pragma once

#include "host/mpctl/ole.h"  // first: the window system's types
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dshow/playback.h"
#include "host/mpctl/events.h"

namespace kit::mpctl {

class Clip {
 public:
  // Graph events reach `onEvent` through `queue`, on the GUI thread.
  typedef std::function<void(LONG code, LONG_PTR param1, LONG_PTR param2)> event_fn;
  Clip(TaskQueue* queue, event_fn onEvent);
  // Stops the graph first, then ends the event thread and releases it all.
  ~Clip();

  // Builds the graph for a file name. Failure leaves no graph.
  HRESULT Open(const std::wstring& name);
  // Why the build failed or left a stream unrendered, in the refusing
  // filters' words (EC_REFUSAL), in order; empty when none said.
  const std::vector<std::wstring>& BuildRefusals() const { return m_buildRefusals; }
  // The entries of a playlist the graph holds (IAMPlayList); empty for a
  // plain clip. Each entry lists its sources in order.
  std::vector<std::vector<std::wstring>> PlaylistEntries();
  // Whether the graph holds a playlist source (IAMPlayList).
  bool HasPlaylist();

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  HRESULT SetRate(double rate);

  double Position();
  HRESULT SetPosition(double seconds);
  double Duration();  // 0 when unknown
  bool CanSeek();
  // Applied to every filter answering IBasicAudio (1/100 dB).
  HRESULT SetVolume(LONG volume);
  void VideoSize(LONG* width, LONG* height);
  LONG CodecCount();
  HRESULT CodecDescription(LONG index, BSTR* text);
  // The last picture as 32-bit bottom-up RGB, false without one.
  bool Picture(std::vector<uint32_t>* pixels, LONG* width, LONG* height);

  IGraphBuilder* Graph() { return m_graph; }

  // What the graph renders, counted once it is built: the renderers (filters
  // with an input and no output pin), and whether a video stream is left
  // with no filter taking it while no other video stream of its filter plays.
  struct Streams {
    int renderers = 0;
    bool videoLeft = false;
  };
  Streams Survey();

 private:
  // The first filter of the graph answering `iid` (counted), or nullptr.
  void* Find(REFIID iid);
  void Watch();
  // One graph event to the control's queue (a refusal's text is the graph's,
  // alive as long as the clip is).
  void Dispatch(LONG code, LONG_PTR param1, LONG_PTR param2);

  TaskQueue* m_queue;
  event_fn m_onEvent;
  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaSeeking* m_seeking = nullptr;
  IMediaEvent* m_events = nullptr;
  std::vector<std::wstring> m_buildRefusals;
  std::thread m_watcher;
  std::atomic<bool> m_stop{false};
  // Events of this clip only: a later clip's task never runs this one's.
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kit::mpctl
