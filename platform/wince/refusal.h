// Why something was refused, in a sentence for a person ("ADTS AAC at 7350
// Hz (sampling index 12) is not decoded"). The code that refuses notes it
// (refusal_note); who hears it is decided by what is open on the calling
// thread, innermost first:
// - a graph build: the build collects what its candidates refuse and says
//   it only when the build fails (the one list kept for a thread: a build
//   has a start and an end);
// - a RefusalScope, one call of a filter's own code (a sample, an end of
//   stream, one round of its thread): the filter's error event raised in
//   the call carries the notes (refusal_take); what no error event took is
//   said through the scope's `say` when the call ends (a refusal that ends
//   what it refused while the rest plays on);
// - neither: nobody can say it; it stays a debug line.
#pragma once

#include <string>
#include <vector>

namespace kit {

void refusal_note(const std::wstring& sentence);

class RefusalScope {
 public:
  // Says one sentence as `owner`'s event; `context` as given.
  using Say = void (*)(void* context, const void* owner, const wchar_t* sentence);
  // `owner` identifies the filter (its IBaseFilter pointer). With `atOnce`
  // each note is said as it is made, once for the scope's life (a thread
  // whose errors come through another path, the codec thread).
  RefusalScope(const void* owner, Say say, void* context, bool atOnce = false);
  ~RefusalScope();
  RefusalScope(const RefusalScope&) = delete;
  RefusalScope& operator=(const RefusalScope&) = delete;

 private:
  friend void refusal_note(const std::wstring& sentence);
  friend std::vector<std::wstring> refusal_take(const void* owner);
  const void* m_owner;
  Say m_say;
  void* m_context;
  bool m_atOnce;
  RefusalScope* m_outer;
  std::vector<std::wstring> m_notes;  // each once, at most 8 (atOnce: those said)
};

// The notes of `owner`'s innermost scope open on this thread, oldest first;
// taken, so no later event says them again.
std::vector<std::wstring> refusal_take(const void* owner);

// Around a graph build on this thread (the outermost of nested calls): what
// is noted meanwhile, whatever scope is open, is the build's; the end
// returns it, each sentence once.
void refusal_build_begin();
std::vector<std::wstring> refusal_build_end();

}  // namespace kit
