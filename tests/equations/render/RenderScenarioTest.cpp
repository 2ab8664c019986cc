// The math engine against the stand-in SDK and its injected faults: normal
// renders, crashes with the retry in a new process, hangs, render errors,
// session failures, the busy lock and cancellation.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "equations/OvrantMath.h"
#include "equations/Zirvo.LatexRender.h"
#include "platform/FileOps.h"
#include "platform/NamedLock.h"
#include "platform/PlatformInfo.h"
#include "tests/equations/render/RenderTestSupport.h"

using rendertest::CountLines;
using rendertest::ExpectLinesInOrder;
using rendertest::TRenderEnvironment;

namespace {

constexpr uint32_t kShortReplyMS = 1500;  // instead of 60 s, for the hang cases
constexpr uint32_t kShortSessionWaitMS = 400;  // instead of 30 min, for a lock that is never freed
// Passed to Render without math delimiters; Decode later returns the same formula wrapped in \[
// and \].
constexpr const char* kFormula = "\\frac{a+b}{c}";

// The equation session lock, held as another conversion's worker holds it.
void HoldSession(platform::NamedLock& Lock) {
  // A failed ASSERT leaves this helper but not the test that called it, so the caller runs on with
  // the failure recorded. The wait of 0 makes a lock that is already taken fail here at once
  // instead of blocking.
  int error = 0;
  ASSERT_EQ(Lock.Open(RenderMutexName), 0);
  ASSERT_EQ(Lock.Wait(0, error), platform::LockWait::Acquired);
}

// Waiting turns true with the line that says the wait for the session began.
void NoteTheWait(TOvrantLog& Log, bool& Waiting) {
  // The callback keeps a reference to Waiting, so the flag has to live as long as the log can
  // still write lines.
  Log.SetOnLine([&Waiting](const std::string& Line) {
    if (Line.find("waiting for another conversion's equations") != std::string::npos) Waiting = true;
  });
}

}  // namespace

TEST(RenderScenario, NormalRendersInAllThreeFormatsWithTheLogInOrderAndDecodeBack) {
  // Each format gets its own folder, log and engine, so the counts of worker and warning lines
  // below belong to one format.
  for (const char* format : {"eps", "wmf", "gif"}) {
    SCOPED_TRACE(format);
    TRenderEnvironment env;
    TStrings log;
    const std::string dest = env / (std::string("eq1.") + format);
    const std::string dest2 = env / (std::string("eq2.") + format);
    // Kept outside the inner block because the checks on the ended process run after the engine is
    // destroyed.
    int pid = 0;
    {
      TOvrantMath math(format, "", &log, false, kShortReplyMS);
      double w = 0, h = 0, b = 0;
      ASSERT_TRUE(math.Render(kFormula, dest, w, h, b));
      EXPECT_GT(w, 10);
      EXPECT_GT(h, 10);
      EXPECT_GT(b, 0);
      // The third result has to lie strictly between zero and the second one, which catches
      // swapped or unset outputs.
      EXPECT_LT(b, h);
      pid = math.WorkerPid();
      EXPECT_NE(pid, 0);
      // The second equation reuses the worker (sequence 2).
      ASSERT_TRUE(math.Render("x^2", dest2, w, h, b));
      EXPECT_EQ(math.WorkerPid(), pid);
      std::string latex;
      ASSERT_TRUE(math.Decode(dest, latex));
      // The delimiters are added on the way back: the formula was rendered as plain \frac{a+b}{c}.
      EXPECT_EQ(latex, "\\[\\frac{a+b}{c}\\]");
    }
    // Every match moves the search on to the next line, so the repeated attempt=1 texts need lines
    // of their own from the second equation, whose attempt count starts at 1 again. The SDK load
    // lines sit between the first BEGIN and its OK because the session is opened with the first
    // equation. The disconnect comes last, written when the engine's block ends.
    ExpectLinesInOrder(log, {
        "OK | MathType | LaTeX -> MTEF exact, canonical cycle verified",
        "BEGIN | MathType worker | PID=" + std::to_string(pid) + " | EQP=",
        "BEGIN | MathType render | attempt=1 | MTEF bytes=",
        "INFO | MathType SDK | Linux | ELF Machine=0x",
        "BEGIN | MathType SDK load ",
        "OK | MathType SDK connected, preferences applied: ",
        std::string("INFO | MathType graphic format=") + format + " MTEF=5 geometry=",
        "INFO | MathType graphic bytes=",
        "OK | MathType render | attempt=1",
        "BEGIN | MathType render | attempt=1",
        "OK | MathType render | attempt=1",
        "OK | MathType SDK disconnected",
    });
    EXPECT_EQ(CountLines(log, "WARN"), 0);
    EXPECT_EQ(CountLines(log, "BEGIN | MathType worker"), 1);
    // Destroying the engine must also end its worker; the process number was noted while it was
    // still running.
    EXPECT_FALSE(platform::ProcessExists(pid));
    EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
    EXPECT_TRUE(env.Leftovers(".mt-").empty());
  }
}

// The worker's file is moved on when the target lies on its file system and
// copied when it does not: either way the target holds the same bytes, new,
// and nothing of the worker stays behind.
TEST(RenderScenario, ATargetOnAnotherFileSystemThanTheWorkersFolderGetsTheSameFile) {
  TRenderEnvironment env;
  const std::filesystem::path other =
      std::filesystem::path("/dev/shm") / ("lumovar-render-" + std::to_string(platform::CurrentProcessId()));
  // The process number in the folder name keeps test programs running side by side apart; removing
  // the folder first clears what an earlier process with the same number may have left.
  std::error_code ec;
  std::filesystem::remove_all(other, ec);
  if (!std::filesystem::create_directory(other, ec)) GTEST_SKIP() << "no /dev/shm";
  // One empty file in each folder gives something whose device can be compared, which tells
  // whether the two folders share a file system.
  lumovar::test::WriteAllText(env / "mark", "");
  lumovar::test::WriteAllText(other / "mark", "");
  platform::FileIdentity here, there;
  ASSERT_EQ(platform::RegularFileIdentity(env / "mark", here), 0);
  ASSERT_EQ(platform::RegularFileIdentity((other / "mark").string(), there), 0);
  // The marker has to go before the renders, because the listing at the end accepts the equation
  // as the sole entry.
  std::filesystem::remove(other / "mark");
  // On one file system both targets would be reached by a move and the copy would go untested, so
  // the test is skipped rather than passed.
  if (here.Device == there.Device) {
    std::filesystem::remove_all(other, ec);
    GTEST_SKIP() << "the temporary folder is on /dev/shm's file system";
  }
  TStrings log;
  {
    TOvrantMath math("eps", "", &log, false, kShortReplyMS);
    double w = 0, h = 0, b = 0;
    // The same formula goes to both targets through one engine, first by the move and then by the
    // copy, so the bytes can be compared directly.
    ASSERT_TRUE(math.Render(kFormula, env / "same.eps", w, h, b));
    ASSERT_TRUE(math.Render(kFormula, (other / "other.eps").string(), w, h, b));
  }
  const std::vector<uint8_t> moved = lumovar::test::ReadAllBytes(env / "same.eps");
  EXPECT_FALSE(moved.empty());
  EXPECT_EQ(lumovar::test::ReadAllBytes(other / "other.eps"), moved);
  // The whole listing is compared, so a temporary name left beside the target by the copy would
  // show up as a second entry.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(other)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"other.eps"});
  EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
  EXPECT_EQ(CountLines(log, "WARN"), 0);
  std::filesystem::remove_all(other, ec);
}

// One equation, one fault of the stand-in: what Render returns, the lines that
// must appear in order, how many workers were started.
struct TFaultCase {
  const char* Name;
  const char* Fault;  // "crash-once" gets a marker file in the test folder
  bool Rendered;
  std::vector<std::string> Lines;
  // Counted by the worker start lines in the log. A crash, a timeout or a lost connection costs
  // the process and its retry needs another, which makes 2; a plain render error stays at 1.
  int Workers;
  bool WorkerLeftRunning;  // a render error keeps the worker for the next equation
};

TEST(RenderScenario, InjectedFaultsTakeTheirPathsAndLeaveNothingBehind) {
  const TFaultCase cases[] = {
      {"crash twice: retried in a new process, then given up",
       "crash",
       false,
       {"BEGIN | MathType render | attempt=1", "WARN | MathType worker | attempt=1 | MathType worker exit=0x",
        "INFO | MathType restart | retrying the same equation in a new process", "BEGIN | MathType worker | PID=",
        "BEGIN | MathType render | attempt=2", "WARN | MathType worker | attempt=2 | MathType worker exit=0x",
        "| Two MathType worker failures. Original LaTeX retained."},
       2,
       false},
      {"crash once: the new process renders",
       "crash-once",
       true,
       {"WARN | MathType worker | attempt=1 | MathType worker exit=0x", "INFO | MathType restart",
        "BEGIN | MathType render | attempt=2", "OK | MathType render | attempt=2"},
       2,
       false},
      {"hang: timed out twice",
       "hang",
       false,
       {"WARN | MathType worker | attempt=1 | MathType timeout", "INFO | MathType restart",
        "WARN | MathType worker | attempt=2 | MathType timeout", "| Two MathType worker failures."},
       2,
       false},
      {"connection lost: fatal for the worker, retried",
       "-5",
       false,
       {"WARN | MathType worker | attempt=1 | MathType worker exit=0x000000C9 | EMTSessionLost | MathType connection "
        "lost during export, code=-5",
        "INFO | MathType restart", "| Two MathType worker failures."},
       2,
       false},
      {"render error: not retried, the worker stays",
       "-14",
       false,
       {"BEGIN | MathType render | attempt=1",
        "| EMathType | MathType Error -14. Could not convert the equation."},
       1,
       true},
      {"negative result with a file: the file is never delivered",
       "file-14",
       false,
       {"WARN | MathType | SDK_STATUS | MTXFormEqn=-14 | output discarded",
        "| EMathType | MathType Error -14. Could not convert the equation."},
       1,
       true},
  };
  // A new folder, log and engine for each case keep the failures of one case from counting towards
  // the limit on consecutive failures in the next.
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRenderEnvironment probe;
    std::string fault = c.Fault;
    // The crashing worker and its successor are separate processes, so what happened once has to
    // be recorded on disk, where both can see it.
    if (fault == "crash-once") fault += ":" + (probe / "crashed.marker");
    // The folder object has already set the variable to no fault. It is set again here because the
    // marker path needs that folder, and before the engine exists because a worker takes over the
    // environment when it starts.
    platform::SetEnvironmentValue(rendertest::FaultVariable, fault);
    TStrings log;
    const std::string dest = probe / "eq.eps";
    std::vector<int> pids;
    {
      TOvrantMath math("eps", "", &log, false, kShortReplyMS);
      // Starting from 1 shows that a failed Render sets the three results to zero itself.
      double w = 1, h = 1, b = 1;
      EXPECT_EQ(math.Render(kFormula, dest, w, h, b), c.Rendered);
      if (!c.Rendered) {
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(b, 0);
        // This matters most for the case file-14, where the SDK reports an error and yet writes a
        // file: that output must not reach the target.
        EXPECT_FALSE(std::filesystem::exists(dest));
      }
      // A worker survives a success and a render error. After two crashes or timeouts no process
      // is left, and the number is 0.
      EXPECT_EQ(math.WorkerPid() != 0, c.WorkerLeftRunning || c.Rendered);
    }
    ExpectLinesInOrder(log, c.Lines);
    if (!c.Rendered) ExpectLinesInOrder(log, {"WARN | MathType render | " + dest + " | "});
    EXPECT_EQ(CountLines(log, "BEGIN | MathType worker | PID="), c.Workers);
    // The two failed attempts are logged as worker warnings. The equation itself gets one render
    // warning, which names its target.
    EXPECT_EQ(CountLines(log, "WARN | MathType render | "), c.Rendered ? 0 : 1);
    for (const std::string& l : log.Lines()) {
      const size_t at = l.find("BEGIN | MathType worker | PID=");
      // The searched text is 30 characters long, so at + 30 is the first digit of the process
      // number; stoi stops at the blank that follows it.
      if (at != std::string::npos) pids.push_back(std::stoi(l.substr(at + 30)));
    }
    // Two start lines with the same number would mean that the retry had not really moved to a new
    // process.
    if (pids.size() == 2) {
      EXPECT_NE(pids[0], pids[1]);
    }
    for (int pid : pids) EXPECT_FALSE(platform::ProcessExists(pid));
    EXPECT_TRUE(probe.Leftovers("IDML-SDK-").empty());
    EXPECT_TRUE(probe.Leftovers(".mt-").empty());
  }
}

TEST(RenderScenario, TwoEquationsInARowFailingTwiceStopRenderingWithOneWarning) {
  // The fault holds for every worker started in this folder's lifetime, so no retry can succeed.
  TRenderEnvironment env("crash");
  TStrings log;
  TOvrantMath math("wmf", "", &log, false, kShortReplyMS);
  double w, h, b;
  EXPECT_FALSE(math.Render("a", env / "1.wmf", w, h, b));
  EXPECT_FALSE(math.Render("b", env / "2.wmf", w, h, b));
  const int workers = CountLines(log, "BEGIN | MathType worker");
  // Two equations with two attempts each, and every crash costs a process: 2 x 2 = 4.
  EXPECT_EQ(workers, 4);
  EXPECT_FALSE(math.Render("c", env / "3.wmf", w, h, b));
  EXPECT_FALSE(math.Render("d", env / "4.wmf", w, h, b));
  // The third and fourth equations are refused before a worker is started, so the count stays at
  // 4.
  EXPECT_EQ(CountLines(log, "BEGIN | MathType worker"), workers);
  // The third equation writes the line that rendering has stopped; the fourth fails silently.
  EXPECT_EQ(CountLines(log, "two equations in a row failed twice"), 1);
  EXPECT_EQ(CountLines(log, "WARN | MathType render | "), 3);  // two equations, then the one line
  EXPECT_EQ(math.WorkerPid(), 0);
}

TEST(RenderScenario, SessionFailuresAreFinalForTheEngineWithoutAnotherWorker) {
  struct Case {
    const char* Name;
    bool EmptyEqp;
    bool HoldLock;
    // Text of the cause, expected once for each of the two equations although a single worker
    // found it.
    const char* Detail;
  };
  const Case cases[] = {
      {"empty preference file", true, false,
       "MathType session unavailable: EMTLatexRenderError | Invalid MathType preference length"},
      {"busy session lock", false, true,
       "MathType session unavailable: EMTLatexRenderError | MathType is busy with another conversion; the source "
       "text was preserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRenderEnvironment env;
    std::string eqp;
    if (c.EmptyEqp) {
      eqp = env / "style.eqp";
      // The file exists but has no bytes, so what fails is its length when the session is opened,
      // not the search for the file.
      lumovar::test::WriteAllText(eqp, "");
    }
    // Declared outside the branch so that a held lock outlasts the engine and both of its renders.
    platform::NamedLock lock;
    int error = 0;
    if (c.HoldLock) {
      ASSERT_EQ(lock.Open(RenderMutexName), 0);
      ASSERT_EQ(lock.Wait(0, error), platform::LockWait::Acquired);
    }
    TStrings log;
    {
      TOvrantMath math("gif", eqp, &log, false, kShortReplyMS, kShortSessionWaitMS);
      double w, h, b;
      EXPECT_FALSE(math.Render(kFormula, env / "1.gif", w, h, b));
      // The worker is not kept after a session failure, unlike after a render error, since a
      // further equation could not use it.
      EXPECT_EQ(math.WorkerPid(), 0);
      // The second equation fails from the remembered cause: the log shows the detail twice but
      // one worker start.
      EXPECT_FALSE(math.Render(kFormula, env / "2.gif", w, h, b));
    }
    EXPECT_EQ(CountLines(log, "BEGIN | MathType worker"), 1);
    EXPECT_EQ(CountLines(log, c.Detail), 2);
    // A lock held elsewhere was waited for, once, and then named as the cause.
    EXPECT_EQ(CountLines(log, "INFO | MathType | waiting for another conversion's equations"), c.HoldLock ? 1 : 0);
    EXPECT_EQ(CountLines(log, std::string("ERROR | MathType | ") + RenderSessionBusyMessage), c.HoldLock ? 1 : 0);
    EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
  }
}

// Another conversion of the user holds the equation session: this one waits
// for it (with one line saying so) and renders once it is free; a stop while
// it waits ends the wait and the worker.
TEST(RenderScenario, ASessionHeldByAnotherConversionIsWaitedForUntilItIsFreeOrAStop) {
  // Both endings run through the same set-up: with false the lock is released during the wait,
  // with true the check throws instead.
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "freed");
    TRenderEnvironment env;
    platform::NamedLock lock;
    HoldSession(lock);
    TOvrantLog log(1000, env / "run.log");
    bool waiting = false;
    NoteTheWait(log, waiting);
    // The other conversion ends a while after this one began to wait.
    int checks = 0;
    // The engine calls this check repeatedly while it waits. Until the waiting line has been
    // logged it does nothing, so neither the release nor the stop can come before the wait has
    // begun.
    log.SetOnCheck([&] {
      if (!waiting) return;
      if (stop) throw EOvrantCancelled("Конвертация отменена пользователем.");
      // Compared with == because the checks go on during the renders that follow: the fifth one
      // releases the lock and the later ones just count.
      if (++checks == 5) lock.Release();
    });
    bool cancelled = false;
    {
      TOvrantMath math("eps", "", &log, false);  // the 30 min bound: the other end comes first
      double w, h, b;
      try {
        EXPECT_TRUE(math.Render(kFormula, env / "1.eps", w, h, b));
        // The second equation uses the session that is already open, so it must not wait again;
        // the log still holds one waiting line.
        EXPECT_TRUE(math.Render(kFormula, env / "2.eps", w, h, b));
      } catch (const EOvrantCancelled&) {
        cancelled = true;
      }
      // The exception has left Render, but the engine still exists here: the worker has to be gone
      // by then and not wait for the destructor.
      if (stop) EXPECT_EQ(math.WorkerPid(), 0);
    }
    EXPECT_EQ(cancelled, stop);
    EXPECT_EQ(CountLines(log, "INFO | MathType | waiting for another conversion's equations"), 1);
    // A stop is passed on as an exception and is not reported as a failed equation.
    EXPECT_EQ(CountLines(log, "WARN | MathType render"), 0);
    EXPECT_EQ(CountLines(log, "ERROR | MathType"), 0);
    EXPECT_EQ(CountLines(log, "BEGIN | MathType worker"), 1);
    EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
    // Shows that the renders did not finish before the lock was released at the fifth check.
    if (!stop) EXPECT_GE(checks, 5);
  }
}

TEST(RenderScenario, PreferencesAreCopiedAppliedAndReappliedForEachTransform) {
  TRenderEnvironment env;
  // The mixed-case name checks that the extension is accepted in capitals; the worker's copy is
  // called input.eqp whatever the original is called.
  const std::string eqp = env / "Style.EQP";
  lumovar::test::WriteAllText(eqp, "TextSize=20\nSomethingElse=1\n");
  TStrings log;
  TOvrantMath math("eps", eqp, &log, false, kShortReplyMS);
  double w1, h1, b1, w2, h2, b2;
  ASSERT_TRUE(math.Render("xy", env / "1.eps", w1, h1, b1));
  ASSERT_TRUE(math.Render("xy", env / "2.eps", w2, h2, b2));
  // The size of the text follows the preferences, also for the second
  // transform, which had to apply them again.
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(w1, w2);
  // Equal sizes would also result if both renders ignored the preferences. This lower bound ties
  // the height to the TextSize of 20 in the file.
  EXPECT_GE(h1, 28);
  // The worker line names the user's file, while the SDK line names the copy in the worker's
  // folder. The engine is still alive here, so that folder exists and can be looked up; at(0)
  // throws if it does not.
  ExpectLinesInOrder(log, {" | EQP=" + eqp,
                           "OK | MathType SDK connected, preferences applied: " + (env / env.Leftovers("IDML-SDK-").at(0)) +
                               "/input.eqp"});
}

TEST(RenderScenario, CancellationDuringARenderEndsTheWorkerAndRemovesItsFolder) {
  TRenderEnvironment env("hang");
  TOvrantLog log(1000, env / "run.log");
  bool stop = false;
  // The stop is armed by the line that opens the attempt, so it strikes during the render and not
  // while the worker is starting. The line callback just sets a flag; the exception comes from the
  // next check.
  log.SetOnLine([&](const std::string& Line) {
    if (Line.find("BEGIN | MathType render | attempt=1") != std::string::npos) stop = true;
  });
  log.SetOnCheck([&] {
    if (stop) throw EOvrantCancelled("Конвертация отменена пользователем.");
  });
  int pid = 0;
  {
    TOvrantMath math("eps", "", &log, false);  // the default 60 s limit: the stop comes first
    double w, h, b;
    bool cancelled = false;
    try {
      math.Render(kFormula, env / "eq.eps", w, h, b);
    } catch (const EOvrantCancelled&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    // The number is read from the log because WorkerPid is already 0 once the stop has come
    // through.
    for (const std::string& l : log.Lines()) {
      const size_t at = l.find("BEGIN | MathType worker | PID=");
      if (at != std::string::npos) pid = std::stoi(l.substr(at + 30));
    }
    EXPECT_EQ(math.WorkerPid(), 0);
  }
  EXPECT_NE(pid, 0);
  EXPECT_FALSE(platform::ProcessExists(pid));
  EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
  EXPECT_FALSE(std::filesystem::exists(env / "eq.eps"));
  EXPECT_EQ(CountLines(log, "WARN | MathType render"), 0);
}

TEST(RenderScenario, UnusableDestinationsFailWithoutStartingAWorker) {
  TRenderEnvironment env;
  lumovar::test::WriteAllText(env / "taken.eps", "x");
  struct Case {
    const char* Name;
    std::string Dest;
  };
  // All four are refused with the same message: a file that exists, a parent folder that does not,
  // an extension that differs from the format, and a path that ends in a slash and so names the
  // folder itself.
  const Case cases[] = {
      {"existing file", env / "taken.eps"},
      {"missing folder", env / "missing/eq.eps"},
      {"other extension", env / "eq.wmf"},
      {"a folder", env / ""},
  };
  TStrings log;
  // Capitals and the trailing blank are accepted in the format name, whereas an unsupported format
  // such as png makes the constructor throw.
  TOvrantMath math("EPS ", "", &log, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    double w, h, b;
    EXPECT_FALSE(math.Render(kFormula, c.Dest, w, h, b));
  }
  // One message for each case also shows that refused targets do not add up to the limit of two
  // failed equations, which would have changed the answer from the third case on.
  EXPECT_EQ(CountLines(log, "Expected a new equation destination: "), 4);
  EXPECT_EQ(CountLines(log, "BEGIN | MathType worker"), 0);
  EXPECT_THROW(TOvrantMath("png", "", &log, false), EArgumentException);
  // A missing preference file does not stop the construction; it is reported when the first
  // equation is rendered.
  TOvrantMath missingEqp("eps", env / "none.eqp", &log, false);
  double w, h, b;
  EXPECT_FALSE(missingEqp.Render(kFormula, env / "eq.eps", w, h, b));
  EXPECT_EQ(CountLines(log, "Missing or invalid EQP: " + (env / "none.eqp")), 1);
}

TEST(RenderScenario, AWorkerStartedByHandWithoutItsClientEndsAtOnceWith200) {
  TRenderEnvironment env;
  const std::string exe = platform::ExecutablePath().string();
  const char* guids[] = {
      "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",  // lower case does not survive the round trip
      "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",  // no mapping of that name
      "6F9619FF-8B86-D011-B42D-00C04FC964FF",    // no braces
  };
  for (const char* guid : guids) {
    SCOPED_TRACE(guid);
    platform::ChildProcess worker;
    // The program starts itself. Its main looks for the worker switch before anything else, so
    // even a malformed name must end with the protocol code and not fall through to another run of
    // the tests.
    ASSERT_EQ(worker.Start(exe, {exe, MathWorkerSwitch, guid}), 0);
    ASSERT_TRUE(worker.WaitFor(30000));
    EXPECT_EQ(worker.ExitCode(), static_cast<uint32_t>(mtxProtocol));
  }
  EXPECT_TRUE(env.Leftovers("IDML-SDK-").empty());
}

TEST(RenderScenario, AClientThatDiesLeavesNoNamesFolderOrWorkerBehind) {
  // The client and its worker inherit both the fault and the temporary folder, so the worker's
  // folder appears where this test can see it.
  TRenderEnvironment env("hang");
  const std::string exe = platform::ExecutablePath().string();
  platform::ChildProcess client;
  ASSERT_EQ(client.Start(exe, {exe, rendertest::DyingClientSwitch}), 0);
  std::string root;
  const uint64_t start = platform::MonotonicMilliseconds();
  // The folder's name has to be caught while the client is alive, because the clean-up after its
  // death removes the folder. The client kills itself after about 1.5 s, well within the limit of
  // 30 s.
  while (!client.HasEnded() && platform::MonotonicMilliseconds() - start < 30000) {
    if (root.empty() && !env.Leftovers("IDML-SDK-").empty()) root = env.Leftovers("IDML-SDK-")[0];
    platform::SleepMilliseconds(20);
  }
  ASSERT_TRUE(client.HasEnded());
  ASSERT_FALSE(root.empty());
  // The prefix IDML-SDK- is 9 characters long; the rest is the identifier that the shared names
  // are built from.
  const std::string guid = root.substr(9);
  const std::vector<std::string> names = {"/dev/shm/Lumovar.MT." + guid, "/dev/shm/sem.Lumovar.MT." + guid + ".in",
                                          "/dev/shm/sem.Lumovar.MT." + guid + ".out"};
  auto anyLeft = [&] {
    if (!env.Leftovers("IDML-SDK-").empty()) return true;
    for (const std::string& n : names)
      if (std::filesystem::exists(n)) return true;
    return false;
  };
  // The worker hangs inside the SDK; its watch notices the client's end.
  const uint64_t dead = platform::MonotonicMilliseconds();
  while (anyLeft() && platform::MonotonicMilliseconds() - dead < 15000) platform::SleepMilliseconds(50);
  // The loop above ends either when everything is gone or after 15 s; this check tells the two
  // apart.
  EXPECT_FALSE(anyLeft());
}

TEST(RenderScenario, AnEmptyDimensionsRecordFallsBackToTheFilesOwnSizes) {
  struct Case {
    const char* Format;
    const char* Source;
  };
  const Case cases[] = {
      {"wmf", "using WMF placeable header"},
      {"gif", "using GIF estimate at 96 dpi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    // With this fault the SDK reports bounds of all zeros, so the sizes have to come from the
    // header of the written file.
    TRenderEnvironment env("no-dims");
    TStrings log, plainLog;
    double w, h, b, pw, ph, pb;
    {
      TOvrantMath math(c.Format, "", &log, false, kShortReplyMS);
      ASSERT_TRUE(math.Render(kFormula, env / (std::string("eq.") + c.Format), w, h, b));
    }
    // The first engine and its worker are gone, so the next worker starts without the fault and
    // supplies the sizes to compare with.
    platform::SetEnvironmentValue(rendertest::FaultVariable, "");
    {
      TOvrantMath plain(c.Format, "", &plainLog, false, kShortReplyMS);
      ASSERT_TRUE(plain.Render(kFormula, env / (std::string("plain.") + c.Format), pw, ph, pb));
    }
    ExpectLinesInOrder(log, {std::string("WARN | MathType | INVALID_DIMENSIONS | ") + c.Format +
                             " bounds=(0,0,0,0), " + c.Source});
    // The file's own size is the drawing's, within the rounding to pixels.
    EXPECT_NEAR(w, pw, 1);
    EXPECT_NEAR(h, ph, 1);
    EXPECT_NEAR(b, pb, 1);
    EXPECT_GT(b, 0);
  }
}
