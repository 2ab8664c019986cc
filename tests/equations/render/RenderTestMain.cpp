// The entry of the rendering tests. Like every program that renders, it is
// also the equation worker: the check comes first.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "equations/OvrantMath.h"
#include "platform/ChildProcess.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  if (argc == 2 && std::string(argv[1]) == rendertest::DyingClientSwitch) RunDyingClient();
  // The SDK session lock is one per user session; each test program gets a
  // lock folder of its own, so that test programs running side by side never
  // find MathType busy. Workers inherit it.
  lumovar::test::TempDir locks;
  platform::SetEnvironmentValue("XDG_RUNTIME_DIR", locks.path().string());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
