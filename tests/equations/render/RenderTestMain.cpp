// The entry of the rendering tests. Like every program that renders, it is
// also the equation worker: the check comes first.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "equations/OvrantMath.h"
#include "platform/ChildProcess.h"
#include "platform/SharedMemory.h"
#include "tests/equations/render/RenderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// A client that dies without any clean-up while its worker hangs inside the
// SDK (the environment of the test that starts it says "hang").
[[noreturn]] void RunDyingClient() {
  TStrings log;
  TOvrantMath math("eps", "", &log, false);
  std::thread([&math] {
    double w, h, b;
    math.Render("x", (std::filesystem::temp_directory_path() / "eq.eps").string(), w, h, b);
  }).detach();
  platform::SleepMilliseconds(1500);
  std::raise(SIGKILL);
  platform::ExitProcessNow(1);
}

// A worker whose every reply carries a lone surrogate in its detail text, as
// a damaged block would (the real worker writes only valid text): the client
// must take it for a worker fault.
[[noreturn]] void RunBrokenReplyWorker() {
  const std::vector<std::string> args = platform::ProcessArguments();
  const std::string name = "Local\\Lumovar.MT." + args[2];
  platform::SharedMemory map;
  platform::NamedSemaphore request, reply;
  if (map.Open(name, sizeof(TMTBlock)) != 0 || request.Open(name + ".in") != 0 || reply.Open(name + ".out") != 0)
    platform::ExitProcessNow(mtxProtocol);
  TMTBlock* block = static_cast<TMTBlock*>(map.Data());
  for (;;) {
    int error = 0;
    const platform::SemaphoreWait w = request.Wait(WorkerWaitSliceMS, error);
    if (w == platform::SemaphoreWait::Failed) platform::ExitProcessNow(mtxProtocol);
    if (w == platform::SemaphoreWait::TimedOut) continue;
    if (block->Count == 0) platform::ExitProcessNow(mtxOrderly);
    const char16_t detail[] = {u'E', u'x', u' ', u'|', 0xD800, u'!', 0};
    std::copy(std::begin(detail), std::end(detail), block->Detail);
    block->Messages[0] = 0xDC00;
    block->Messages[1] = 0;
    block->Status = mtsRenderError;
    block->Ack = block->Sequence;
    reply.Post();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) {
    const char* fake = std::getenv(rendertest::FakeWorkerVariable);
    if (fake && std::string(fake) == "broken-reply") RunBrokenReplyWorker();
    RunMathWorkerAndExit();
  }
  if (argc == 2 && std::string(argv[1]) == rendertest::DyingClientSwitch) RunDyingClient();
  // The SDK session lock is one per user session; each test program gets a
  // lock folder of its own, so that test programs running side by side never
  // find MathType busy. Workers inherit it.
  lumovar::test::TempDir locks;
  platform::SetEnvironmentValue("XDG_RUNTIME_DIR", locks.path().string());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
