/*
 * Runs a callable on a pthread whose stack size the caller chooses. The constructor allocates a
 * TState that ThreadMain shares by pointer, and the destructor joins before freeing it.
 * RunWithStack uses such a thread to run a body to its end and bring its exception back.
 */
#include "platform/StackThread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

namespace platform {

struct StackThread::TState {
  std::function<void()> Body;
  pthread_t Thread{};
  bool Joined = false;
  std::atomic<bool> Done{false};
};

namespace {

void* ThreadMain(void* Arg) {
  auto* State = static_cast<StackThread::TState*>(Arg);
  State->Body();
  // Pairs with the acquire load in Finished: a caller that sees true also sees what Body wrote.
  State->Done.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

StackThread::StackThread(size_t StackBytes, std::function<void()> Body) : FState(new TState) {
  FState->Body = std::move(Body);
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  int Rc = pthread_attr_setstacksize(&Attr, StackBytes);
  if (Rc == 0) Rc = pthread_create(&FState->Thread, &Attr, &ThreadMain, FState);
  pthread_attr_destroy(&Attr);
  if (Rc != 0) {
    // A constructor that throws gets no destructor call, so the state is freed here.
    delete FState;
    FState = nullptr;
    throw std::system_error(Rc, std::generic_category(), "pthread_create");
  }
}

StackThread::~StackThread() {
  Join();
  delete FState;
}

void StackThread::Join() {
  if (!FState || FState->Joined) return;
  pthread_join(FState->Thread, nullptr);
  FState->Joined = true;
}

bool StackThread::Finished() const { return FState && FState->Done.load(std::memory_order_acquire); }

void RunWithStack(size_t StackBytes, const std::function<void()>& Body) {
  std::exception_ptr Error;
  {
    StackThread Thread(StackBytes, [&] {
      try {
        Body();
      } catch (...) {
        Error = std::current_exception();
      }
    });
    Thread.Join();
  }
  if (Error) std::rethrow_exception(Error);
}

}  // namespace platform
