// Threads with a chosen stack: deep recursion that the default 8 MiB stack
// cannot hold runs on 16 MiB, and an exception reaches the caller.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/StackThread.h"

namespace {

// About 1 KiB of stack per level, kept from being optimised away.
int Deep(int Level) {
  volatile char Pad[1000];
  Pad[0] = static_cast<char>(Level);
  if (Level == 0) return Pad[0];
  return Deep(Level - 1) + Pad[0] - static_cast<char>(Level) + 1;
}

TEST(StackThread, RunsDeepRecursionAndCarriesExceptions) {
  int Result = -1;
  // 6,000 levels of at least 1 KiB; sanitizers enlarge each frame several
  // times, which is what the large stack is for.
  platform::RunWithStack(platform::kConversionStackBytes, [&] { Result = Deep(6000); });
  EXPECT_EQ(Result, 6000);
  EXPECT_THROW(platform::RunWithStack(1 << 20, [] { throw std::runtime_error("x"); }), std::runtime_error);

  bool Ran = false;
  {
    platform::StackThread Thread(1 << 20, [&] { Ran = true; });
    Thread.Join();
    EXPECT_TRUE(Thread.Finished());
  }
  EXPECT_TRUE(Ran);
}

}  // namespace
