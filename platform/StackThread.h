#pragma once
// Threads with a stack of a given size: the LaTeX reader and the converters
// recurse deeply, so the conversion thread (and tests of their limits) get a
// larger stack than the system's default.
#include <cstddef>
#include <functional>

namespace platform {

inline constexpr size_t kConversionStackBytes = 16u << 20;  // 16 MiB

// A joinable thread running Body on a stack of StackBytes. The destructor
// joins a thread that was not joined yet. Body must not throw (an exception
// that leaves it ends the process, as for std::thread).
class StackThread {
 public:
  StackThread(size_t StackBytes, std::function<void()> Body);
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Waits for the end; harmless when already joined.
  void Join();
  // True once Body has returned (the thread may still be finishing).
  bool Finished() const;

  struct TState;  // shared with the thread's entry routine

 private:
  TState* FState = nullptr;
};

// Runs Body on a new thread with StackBytes of stack and waits for it; an
// exception that leaves Body is carried over and rethrown in the caller.
void RunWithStack(size_t StackBytes, const std::function<void()>& Body);

}  // namespace platform
