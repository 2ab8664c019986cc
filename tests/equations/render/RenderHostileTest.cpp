// The worker client against replies and surroundings that once ended the
// program or lost a render: a reply that is not UTF-16, a temporary folder
// whose name is not UTF-8, and a killed worker that is not reaped in time.
#include <filesystem>
#include <string>
#include <vector>

#include "equations/OvrantMath.h"
#include "equations/OvrantMathCodec.h"
#include "foundation/OvrantXml.h"
#include "tests/equations/render/RenderTestSupport.h"

using rendertest::CountLines;
using rendertest::ExpectLinesInOrder;
using rendertest::TRenderEnvironment;

namespace {

constexpr uint32_t kShortReplyMS = 1500;
constexpr const char* kFormula = "\\frac{a+b}{c}";

std::vector<int> WorkerPids(const TStrings& Log) {
  std::vector<int> pids;
  const std::string begin = "BEGIN | MathType worker | PID=";
  for (const std::string& l : Log.Lines())
    if (const size_t at = l.find(begin); at != std::string::npos) pids.push_back(std::stoi(l.substr(at + begin.size())));
  return pids;
}

// Processes killed by us are reaped soon after, also those given up on.
void ExpectAllGone(const std::vector<int>& Pids) {
  const uint64_t start = platform::MonotonicMilliseconds();
  for (int pid : Pids) {
    while (platform::ProcessExists(pid) && platform::MonotonicMilliseconds() - start < 10000)
      platform::SleepMilliseconds(20);
    EXPECT_FALSE(platform::ProcessExists(pid)) << pid;
  }
}

}  // namespace

TEST(RenderHostile, ABrokenReplyIsAWorkerFaultRetriedInANewProcessAndTheClientLivesOn) {
  TRenderEnvironment env;
  platform::SetEnvironmentValue(rendertest::FakeWorkerVariable, "broken-reply");
  TStrings log;
  {
    TOvrantMath math("eps", "", &log, false, kShortReplyMS);
    double w = 1, h = 1, b = 1;
    EXPECT_FALSE(math.Render(kFormula, env / "eq.eps", w, h, b));
    EXPECT_EQ(w, 0);
  }  // the engine's end shuts the worker down without reading the block strictly
  platform::SetEnvironmentValue(rendertest::FakeWorkerVariable, "");
  ExpectLinesInOrder(log, {
      "WARN | MathType worker | attempt=1 | Invalid MathType IPC response | The input contains invalid UTF-16.",
      "INFO | MathType restart | retrying the same equation in a new process",
      "WARN | MathType worker | attempt=2 | Invalid MathType IPC response",
      "| Two MathType worker failures. Original LaTeX retained.",
  });
  const std::vector<int> pids = WorkerPids(log);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  ExpectAllGone(pids);
  EXPECT_FALSE(std::filesystem::exists(env / "eq.eps"));
  EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
  for (const std::string& l : log.Lines()) EXPECT_EQ(ValidUtf8(l), l);
}

TEST(RenderHostile, ATemporaryFolderWhoseNameIsNotUtf8KeepsTheWorkerAndItsRenders) {
  TRenderEnvironment env;
  const std::string latin1 = env / "caf\xE9";
  std::filesystem::create_directory(latin1);
  platform::SetEnvironmentValue("TMPDIR", latin1);
  // With preferences, the worker's line about them names its root folder.
  const std::string eqp = env / "Style.eqp";
  lumovar::test::WriteAllText(eqp, "TextSize=20\n");
  TStrings log;
  {
    TOvrantMath math("eps", eqp, &log, false, kShortReplyMS);
    double w = 0, h = 0, b = 0;
    ASSERT_TRUE(math.Render(kFormula, env / "eq1.eps", w, h, b));
    const int pid = math.WorkerPid();
    EXPECT_NE(pid, 0);
    ASSERT_TRUE(math.Render("x^2", env / "eq2.eps", w, h, b));
    EXPECT_EQ(math.WorkerPid(), pid);
  }
  EXPECT_EQ(CountLines(log, "WARN"), 0);
  EXPECT_EQ(CountLines(log, "BEGIN | MathType worker | PID="), 1);
  // The folder's name reaches the log with U+FFFD for the byte.
  EXPECT_EQ(CountLines(log, "OK | MathType SDK connected, preferences applied: " + env / "caf\xEF\xBF\xBD/IDML-SDK-"), 1);
  for (const std::string& l : log.Lines()) EXPECT_EQ(ValidUtf8(l), l);
  EXPECT_TRUE(std::filesystem::is_empty(latin1));
}

TEST(RenderHostile, AKilledWorkerThatIsNotReapedInTimeIsNeverReused) {
  // No time at all to reap the worker that hangs in the SDK: the shutdown of
  // each attempt gives its process up, and the retry must start a new one
  // instead of using the given-up block and folder. A file named as the
  // worker's output in the working folder stays untouched.
  TRenderEnvironment env("hang");
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::create_directory(env / "cwd");
  std::filesystem::current_path(env / "cwd");
  lumovar::test::WriteAllText("result.eps", "not the worker's");
  std::vector<uint8_t> mtef;
  ConvertLatexForRender(kFormula, nullptr, false, mtef);
  TStrings log;
  std::string error;
  {
    TMTWorker worker("", &log, kShortReplyMS, 0);
    double w = 0, h = 0, b = 0;
    try {
      worker.RenderToNewFile(mtef, env / "eq.eps", "eps", w, h, b, false);
    } catch (const EConvertError& E) {
      error = E.Message();
    }
    EXPECT_EQ(worker.WorkerPid(), 0);
  }
  const std::string kept = lumovar::test::ReadAllText("result.eps");
  std::filesystem::current_path(saved);
  EXPECT_EQ(kept, "not the worker's");
  // The given-up worker was killed but may not have died yet: it can still
  // hold the one-session lock when the new worker starts, which then waits
  // for it. Either way the second attempt ran in a new process and failed
  // without reusing the old one.
  EXPECT_EQ(error, "Two MathType worker failures. Original LaTeX retained.");
  ExpectLinesInOrder(log, {"WARN | MathType worker | attempt=1 | MathType timeout", "INFO | MathType restart",
                           "BEGIN | MathType worker | PID=", "WARN | MathType worker | attempt=2 | MathType timeout"});
  const std::vector<int> pids = WorkerPids(log);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
  ExpectAllGone(pids);
  EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
}
