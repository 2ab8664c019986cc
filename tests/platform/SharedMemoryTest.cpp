#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/FileOps.h"
#include "platform/SharedMemory.h"

namespace {

std::string UniqueName(const char* Kind) {
  uint8_t bytes[8];
  EXPECT_TRUE(platform::RandomBytes(bytes, sizeof bytes));
  std::string suffix;
  for (uint8_t b : bytes) suffix += "0123456789ABCDEF"[b >> 4], suffix += "0123456789ABCDEF"[b & 15];
  return std::string("Local\\Lumovar.Test.") + Kind + "." + suffix;
}

}  // namespace

TEST(SharedMemory, CreatedExclusivelyOwnerOnlySharedWithAnOpenerAndRemovedByItsCreator) {
  const std::string name = UniqueName("Map");
  EXPECT_EQ(platform::PosixObjectName(name), "/" + name.substr(6));
  const std::filesystem::path file = "/dev/shm" + platform::PosixObjectName(name);
  {
    platform::SharedMemory map;
    ASSERT_EQ(map.Create(name, 8192), 0);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(static_cast<const uint8_t*>(map.Data())[8191], 0);

    platform::SharedMemory again;
    EXPECT_EQ(again.Create(name, 8192), EEXIST);  // a name that exists is an error

    platform::SharedMemory wrongSize, opener;
    EXPECT_EQ(wrongSize.Open(name, 4096), EINVAL);
    ASSERT_EQ(opener.Open(name, 8192), 0);
    std::memcpy(map.Data(), "MT29", 4);
    EXPECT_EQ(std::memcmp(opener.Data(), "MT29", 4), 0);
    opener.Close();  // an opener leaves the name alone
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  platform::SharedMemory late;
  EXPECT_EQ(late.Open(name, 8192), ENOENT);
}

TEST(NamedSemaphore, ActsAsAnAutoResetEventWithBoundedWaits) {
  const std::string name = UniqueName("Event") + ".in";
  platform::NamedSemaphore creator, opener;
  ASSERT_EQ(creator.Create(name), 0);
  platform::NamedSemaphore clash;
  EXPECT_EQ(clash.Create(name), EEXIST);
  ASSERT_EQ(opener.Open(name), 0);
  int error = 0;
  EXPECT_EQ(opener.Wait(30, error), platform::SemaphoreWait::TimedOut);
  ASSERT_EQ(creator.Post(), 0);
  EXPECT_EQ(opener.Wait(1000, error), platform::SemaphoreWait::Signalled);
  EXPECT_EQ(opener.Wait(0, error), platform::SemaphoreWait::TimedOut);  // one signal, one wake
  creator.Close();
  platform::NamedSemaphore late;
  EXPECT_EQ(late.Open(name), ENOENT);
}

// A wait that first spins for the signal keeps the meaning of a plain wait:
// a signal given before, during or after the spin is taken once, and no
// signal is a time-out, also when the spin is longer than the timeout.
TEST(NamedSemaphore, ASpinningWaitTakesEachSignalOnceWhenEverItComes) {
  const std::string name = UniqueName("Spin") + ".out";
  platform::NamedSemaphore creator, opener;
  ASSERT_EQ(creator.Create(name), 0);
  ASSERT_EQ(opener.Open(name), 0);
  struct TCase {
    uint32_t SpinUs;
    int PostAfterMs;  // -1: posted before the wait; -2: never
    platform::SemaphoreWait Expected;
  };
  const TCase cases[] = {
      {500, -1, platform::SemaphoreWait::Signalled}, {500, 0, platform::SemaphoreWait::Signalled},
      {500, 20, platform::SemaphoreWait::Signalled}, {500, -2, platform::SemaphoreWait::TimedOut},
      {5000000, -2, platform::SemaphoreWait::TimedOut},  // the spin ends with the timeout
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.SpinUs) + " us, post after " + std::to_string(c.PostAfterMs));
    if (c.PostAfterMs == -1) ASSERT_EQ(creator.Post(), 0);
    std::thread poster;
    if (c.PostAfterMs >= 0)
      poster = std::thread([&creator, ms = c.PostAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        creator.Post();
      });
    int error = 0;
    EXPECT_EQ(opener.Wait(c.Expected == platform::SemaphoreWait::Signalled ? 5000 : 30, error, c.SpinUs), c.Expected);
    EXPECT_EQ(error, 0);
    if (poster.joinable()) poster.join();
    EXPECT_EQ(opener.Wait(0, error, c.SpinUs), platform::SemaphoreWait::TimedOut);  // one signal, one wake
  }
}
