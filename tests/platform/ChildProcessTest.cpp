/*
 * Runs small system programs through ChildProcess and checks how they end: by themselves, by
 * force, when their object goes out of scope or after being abandoned. Exit codes are read only
 * after a bounded wait has succeeded, so a child that hangs fails the test instead of blocking it.
 * One test needs no child and checks loading and symbol lookup through DynamicLibrary.
 */
#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "platform/DynamicLibrary.h"

TEST(ChildProcess, ExitCodesForcedEndsAndBoundedWaits) {
  struct Case {
    const char* Name;
    std::vector<std::string> Argv;
    bool Kill;
    uint32_t Expected;
  };
  const Case cases[] = {
      {"orderly end", {"/bin/true"}, false, 0},
      {"failure code", {"/bin/false"}, false, 1},
      {"forced end reports the code asked for", {"/bin/sleep", "30"}, true, 205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::ChildProcess child;
    // The first argument serves twice, as the path to run and as the name the program sees for
    // itself.
    ASSERT_EQ(child.Start(c.Argv[0], c.Argv), 0);
    EXPECT_TRUE(child.Started());
    if (c.Kill) {
      // The child sleeps for 30 seconds, so a 50 ms wait must run out, which shows it was still
      // running when Terminate is called.
      EXPECT_FALSE(child.WaitFor(50));
      child.Terminate(c.Expected);
    }
    ASSERT_TRUE(child.WaitFor(5000));
    EXPECT_EQ(child.ExitCode(), c.Expected);
    EXPECT_FALSE(platform::ProcessExists(child.Pid()));
  }
}

TEST(ChildProcess, AMissingProgramFailsToStartAndADroppedChildIsEnded) {
  platform::ChildProcess missing;
  EXPECT_NE(missing.Start("/nonexistent/program", {"program"}), 0);
  int pid = 0;
  {
    platform::ChildProcess child;
    ASSERT_EQ(child.Start("/bin/sleep", {"sleep", "30"}), 0);
    pid = child.Pid();
  }
  // The sleep had most of its 30 seconds left, so its absence right after the scope means the
  // destructor ended it and waited for that.
  EXPECT_FALSE(platform::ProcessExists(pid));
}

TEST(DynamicLibrary, LoadsALibraryResolvesSymbolsAndReportsAFailedLoad) {
  platform::DynamicLibrary lib;
  std::string error;
  EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so", error));
  EXPECT_FALSE(error.empty());
  // The same object loads a library after a failed attempt, so a failure leaves it usable.
  ASSERT_TRUE(lib.Load("libm.so.6", error)) << error;
  EXPECT_NE(lib.Symbol("cos"), nullptr);
  EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
  lib.Unload();
  EXPECT_FALSE(lib.IsLoaded());
}

TEST(ChildProcess, StartsInAGivenFolderWithAddedEnvironment) {
  // The shell only checks what it was given; the exit code carries the answer.
  const std::vector<std::string> check = {
      "sh", "-c", "[ \"$(pwd -P)\" = /tmp ] && [ \"$LUMOVAR_CHILD_OPTION\" = 'a b=c' ] && [ \"$HOME\" = /nowhere ]"};
  platform::ChildOptions options;
  options.WorkingFolder = "/tmp";
  // The space and the equals sign show that a value arrives whole, and HOME shows that an entry
  // wins over an inherited variable.
  options.Environment = {{"LUMOVAR_CHILD_OPTION", "a b=c"}, {"HOME", "/nowhere"}};
  platform::ChildProcess child;
  ASSERT_EQ(child.Start("/bin/sh", check, options), 0);
  ASSERT_TRUE(child.WaitFor(5000));
  EXPECT_EQ(child.ExitCode(), 0u);

  platform::ChildOptions missingFolder;
  missingFolder.WorkingFolder = "/nonexistent/folder";
  platform::ChildProcess refused;
  EXPECT_NE(refused.Start("/bin/true", {"true"}, missingFolder), 0);
  platform::ChildOptions badName;
  // The environment is passed as name=value text, where an equals sign inside a name could not be
  // told from the separator.
  badName.Environment = {{"A=B", "c"}};
  EXPECT_NE(refused.Start("/bin/true", {"true"}, badName), 0);
}

TEST(ChildProcess, AnAbandonedChildIsKilledReapedAndTheObjectStartsAnother) {
  platform::ChildProcess child;
  ASSERT_EQ(child.Start("/bin/sleep", {"sleep", "30"}), 0);
  const int first = child.Pid();
  child.Abandon();
  EXPECT_FALSE(child.Started());
  EXPECT_EQ(child.Pid(), -1);
  ASSERT_EQ(child.Start("/bin/true", {"true"}), 0);
  EXPECT_NE(child.Pid(), first);
  ASSERT_TRUE(child.WaitFor(5000));
  EXPECT_EQ(child.ExitCode(), 0u);
  // No zombie stays behind: the given-up child is reaped once it has ended.
  const uint64_t start = platform::MonotonicMilliseconds();
  // Abandon does not promise that the child is gone when it returns, so this polls every 10 ms for
  // up to 5 seconds.
  while (platform::ProcessExists(first) && platform::MonotonicMilliseconds() - start < 5000)
    platform::SleepMilliseconds(10);
  EXPECT_FALSE(platform::ProcessExists(first));
}
