// The conversion task: the phase word under stop and partial requests, the
// queue and counters of log lines, notices, and the job outcomes, driven by
// scripted jobs on the task's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/OvrantTask.h"
#include "app/OvrantVisual.h"
#include "foundation/OvrantErrors.h"
#include "tests/support/TestSupport.h"

namespace {

using lumovar::test::TempDir;

// A job that waits at named points until the test lets it go on.
struct TGate {
  // The job's thread writes Reached and the test's thread writes Released. Both are atomic because
  // each side polls the other's number without a lock.
  std::atomic<int> Reached{0};
  std::atomic<int> Released{0};
  // Marks the point as reached before waiting, so WaitReached can return while the job is still
  // held here. The wait ends once Released is at least Point, so a release given in advance is
  // remembered: after Release(1), Pass(1) goes straight through.
  void Pass(int Point) {
    Reached = Point;
    while (Released.load() < Point) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns once the job has arrived at Point or a later one. It has no time limit, so a job that
  // ends before its gate would leave the test waiting.
  void WaitReached(int Point) const {
    while (Reached.load() < Point) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Release(int Point) { Released = Point; }
};

// One temporary folder per test, holding the log file that the task writes. Declared before the
// task in each test, it is destroyed after it.
struct TTaskFixture {
  TempDir Dir;
  // Returns a factory, not a log: the log is built when the factory is called. The path is
  // captured by value, so the factory does not depend on this function's locals.
  TOvrantLogFactory Logs() {
    std::string File = (Dir / "Lumovar.log").string();
    return [File] { return std::make_unique<TOvrantLog>(30000, File); };
  }
};

// Builds a task with default settings and does not start it. Tests can therefore make requests or
// feed lines before any job runs, and a null job is enough when Start is not called.
std::unique_ptr<TOvrantTask> MakeTask(TTaskFixture& F, TOvrantJob Job, bool ComparePdf = false) {
  TOvrantSettings S;
  S.Defaults();
  return std::make_unique<TOvrantTask>(S, true, ComparePdf, std::move(Job), F.Logs());
}

// Reads the queued lines and cuts each one after its first " | ", which removes the time stamp so
// that texts can be compared exactly. The 3 is the length of that separator, which each line is
// expected to contain.
std::string Lines(TOvrantTask& Task) {
  TStrings Out;
  int64_t Count = 0;
  Task.ReadLines(Out, Count);
  std::string All;
  for (const std::string& L : Out.Lines()) All += L.substr(L.find(" | ") + 3) + "\n";
  return All;
}

// All requests are made before Start, so the phase changes happen on the test's thread and cannot
// race with the job. The path is 0 -> 3 by the partial request, 3 -> 1 by the stop, and 2 at the
// end.
TEST(OvrantTask, PhaseTransitionsAndRefusedRequests) {
  TTaskFixture F;
  TGate Gate;
  auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog&, std::string&) { Gate.Pass(1); });
  EXPECT_TRUE(Task->CanStop());
  EXPECT_TRUE(Task->RequestPartial());  // 0 -> 3
  EXPECT_EQ(Task->Phase(), 3);
  EXPECT_TRUE(Task->Partial());
  EXPECT_FALSE(Task->RequestPartial());  // only from 0
  EXPECT_TRUE(Task->CanStop());
  EXPECT_TRUE(Task->RequestStop());  // 3 -> 1
  EXPECT_EQ(Task->Phase(), 1);
  EXPECT_FALSE(Task->RequestStop());
  EXPECT_FALSE(Task->CanStop());
  // With a stop accepted, both the check and the commit throw, so a job can no longer commit its
  // output from phase 1.
  EXPECT_THROW(Task->HandleCheck(), EOvrantCancelled);
  EXPECT_THROW(Task->HandleCommit(), EOvrantCancelled);
  // Released in advance so that the gate could not hold the job if it were entered.
  Gate.Release(1);
  Task->Start();
  Task->WaitFor();
  EXPECT_TRUE(Task->Ended());
  EXPECT_TRUE(Task->Cancelled());  // a stop before the run ends it at the first check
  EXPECT_EQ(Task->Phase(), 2);
  // The empty queue shows that the stop took effect before the task logged its settings or an END
  // line.
  EXPECT_EQ(Lines(*Task), "");
}

// The commit is the point of no return. The job commits and then waits at the gate, so the phase
// read below is the one the commit set and not the one a finished task has.
TEST(OvrantTask, StopAfterCommitComesTooLate) {
  TTaskFixture F;
  TGate Gate;
  auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
    // Takes the phase from 0 to 2. From there both kinds of request return false and the run keeps
    // its result.
    CommitOutput(&Log);
    Saved = "/out/a.idml";
    Gate.Pass(1);
  });
  Task->Start();
  Gate.WaitReached(1);
  EXPECT_EQ(Task->Phase(), 2);
  EXPECT_FALSE(Task->CanStop());
  EXPECT_FALSE(Task->RequestStop());
  EXPECT_FALSE(Task->RequestPartial());
  Gate.Release(1);
  Task->WaitFor();
  // The refused stop leaves no trace: the run counts as a success, with an empty failure text and
  // the saved path intact.
  EXPECT_FALSE(Task->Cancelled());
  EXPECT_EQ(Task->Failure(), "");
  EXPECT_EQ(Task->SavedPath(), "/out/a.idml");
}

// Both rounds accept the partial request, 0 -> 3, while the job is held at the gate. A commit then
// moves 3 -> 4, and the phase stays 4 after the end; without a commit the run ends at 2 and
// Partial() turns false again.
TEST(OvrantTask, PartialCommitKeepsPhaseFourAndUncommittedPartialEndsAtTwo) {
  TTaskFixture F;
  for (bool Commit : {true, false}) {
    TGate Gate;
    auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
      Gate.Pass(1);
      // The job learns of the request through its log, the same object it passes to the commit.
      // The gate makes sure that the request is in place before this question is asked.
      if (IsPartialRequested(&Log) && Commit) {
        CommitOutput(&Log);
        Saved = "/out/a_partial.idml";
      }
    });
    Task->Start();
    Gate.WaitReached(1);
    EXPECT_TRUE(Task->RequestPartial());
    Gate.Release(1);
    Task->WaitFor();
    EXPECT_EQ(Task->Phase(), Commit ? 4 : 2) << Commit;
    EXPECT_EQ(Task->Partial(), Commit);
    EXPECT_FALSE(Task->Cancelled());
  }
}

// The job fails with an ordinary error after the stop was accepted, not with EOvrantCancelled. As
// no saved path was set, the run counts as cancelled, yet the failure text is kept as well.
TEST(OvrantTask, StopAcceptedThenFailureWithNothingSavedCountsAsCancelled) {
  TTaskFixture F;
  TGate Gate;
  auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog&, std::string&) {
    Gate.Pass(1);
    throw EInOutError("disk full");
  });
  Task->Start();
  Gate.WaitReached(1);
  EXPECT_TRUE(Task->RequestStop());
  Gate.Release(1);
  Task->WaitFor();
  EXPECT_TRUE(Task->Cancelled());
  EXPECT_EQ(Task->Failure(), "EInOutError — disk full");
}

// A failure reads as class name, dash, message. std::bad_alloc gets a class name and text of its
// own, another standard exception is reported as "Exception" with its what() text, and a thrown
// value that is no exception gets one fixed sentence.
TEST(OvrantTask, FailureTextsByKind) {
  TTaskFixture F;
  struct TCase {
    // A function and not an exception object, so that the table can also hold a throw of a plain
    // int.
    std::function<void()> Throw;
    const char* Failure;
  } Cases[] = {
      {[] { throw EConvertError("bad"); }, "EConvertError — bad"},
      {[] { throw std::bad_alloc(); }, "EOutOfMemory — Out of memory"},
      {[] { throw std::runtime_error("odd"); }, "Exception — odd"},
      {[] { throw 42; }, "Неизвестная ошибка в потоке конвертации."},
  };
  for (const TCase& C : Cases) {
    auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog&, std::string&) { C.Throw(); });
    Task->Start();
    Task->WaitFor();
    EXPECT_EQ(Task->Failure(), C.Failure);
    EXPECT_FALSE(Task->Cancelled());
    // A failed run writes no END line, so END in the log marks a completed job.
    EXPECT_EQ(Lines(*Task).find("END |"), std::string::npos);
  }
}

// The task is never started: HandleLine is called directly, which makes the order and number of
// lines exact.
TEST(OvrantTask, LineQueueCountersAndNotices) {
  TTaskFixture F;
  auto Task = MakeTask(F, nullptr);
  const std::string Stamp = "2026-12-19 05:00:00.000 | ";
  Task->HandleLine(Stamp + "INFO | " + std::string(1000, 'x'));
  // The level is read from the field right after the time stamp. The word ERROR further on is part
  // of the message and must not raise the counter.
  Task->HandleLine(Stamp + "INFO | later ERROR | not an error");
  for (int I = 0; I < 1200; ++I) Task->HandleLine(Stamp + "WARN | w" + std::to_string(I));
  Task->HandleLine(Stamp + "ERROR | the error");
  EXPECT_EQ(Task->ErrorCount(), 1);
  EXPECT_EQ(Task->WarningCount(), 1200);
  EXPECT_EQ(Task->FirstWarning(), Stamp + "WARN | w0");
  EXPECT_EQ(Task->FirstError(), Stamp + "ERROR | the error");

  TStrings Out;
  int64_t Count = 0;
  Task->ReadLines(Out, Count);
  // Count covers every line received, 2 INFO + 1200 WARN + 1 ERROR = 1203, although the queue
  // holds just the newest 500 of them.
  EXPECT_EQ(Count, 1203);
  ASSERT_EQ(Out.Count(), 500);  // the oldest dropped
  EXPECT_EQ(Out[499], Stamp + "ERROR | the error");

  TStrings Notices;
  Task->CopyNotices(Notices);
  // One error, the first 1000 warnings and a closing line make 1002. The closing line gives the
  // remainder, 1200 - 1000 = 200.
  ASSERT_EQ(Notices.Count(), 1002);
  // The error comes first among the notices although it arrived after all the warnings.
  EXPECT_EQ(Notices[0], Stamp + "ERROR | the error");
  EXPECT_EQ(Notices[1], Stamp + "WARN | w0");
  EXPECT_EQ(Notices[1001], "Ещё 200 замечаний в журнале на диске.");

  // A long line is cut to 768 characters and marked, never inside a character.
  auto Cut = MakeTask(F, nullptr);
  Cut->HandleLine(Stamp + "INFO | " + std::string(1000, 'x'));
  // The letter after the 767 a's takes two bytes in UTF-8 and is character 768. Counting
  // characters keeps it whole and drops "tail"; a cut at byte 768 would split it.
  Cut->HandleLine(std::string(767, 'a') + "я" + "tail");
  // The longer spelling WARNING is counted as a warning too.
  Cut->HandleLine(Stamp + "WARNING | old style");
  EXPECT_EQ(Cut->WarningCount(), 1);
  TStrings CutOut;
  Cut->ReadLines(CutOut, Count);
  EXPECT_EQ(CutOut[0], (Stamp + "INFO | " + std::string(1000, 'x')).substr(0, 768) + "…");
  EXPECT_EQ(CutOut[1], std::string(767, 'a') + "я…");
}

TEST(OvrantTask, NormalJobEndsWithItsSummaryAndLogsItsSettings) {
  TTaskFixture F;
  TOvrantSettings S;
  S.Defaults();
  S.ComposeInDesign = true;
  S.TexFile = "/p/main.tex";
  // The job's own Log.Add calls feed the task's counters, which is how the two warnings reach the
  // summary line.
  TOvrantTask Task(S, true, false, [](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
    Log.Add("WARN | one");
    Log.Add("WARN | two");
    Saved = "/out/a.idml";
  }, F.Logs());
  Task.Start();
  Task.WaitFor();
  std::string All = Lines(Task);
  EXPECT_NE(All.find("INFO | LaTeX | /p/main.tex\n"), std::string::npos) << All;
  EXPECT_NE(All.find("INFO | Перевёрстка InDesign=True | Генерация TikZ=False | Подробный лог формул=False\n"),
            std::string::npos);
  // Taking everything from the last END to the end of the text also proves that no line follows
  // the summary.
  EXPECT_EQ(All.substr(All.rfind("END")), "END | Задание завершено | Ошибок 0, предупреждений 2\n");
}

// A comparison has no partial result, so the request is refused and the phase stays 0. Neither PDF
// is created here, yet the failure names the build and not a missing file.
TEST(OvrantTask, ComparisonRefusesAndSavesNothing) {
  TTaskFixture F;
  TOvrantSettings S;
  S.Defaults();
  S.ReferencePdf = (F.Dir / "a.pdf").string();
  S.ResultPdf = (F.Dir / "b.pdf").string();
  TOvrantTask Task(S, false, true, DefaultOvrantJob(), F.Logs());
  EXPECT_FALSE(Task.RequestPartial());
  EXPECT_EQ(Task.Phase(), 0);
  Task.Start();
  Task.WaitFor();
  EXPECT_EQ(Task.Failure(), "EConvertError — Для сверки PDF запустите сборку Win64.");
  std::string All = Lines(Task);
  EXPECT_NE(All.find("BEGIN | Сверка PDF | " + S.ReferencePdf + " | " + S.ResultPdf), std::string::npos);
  EXPECT_NE(All.find("ERROR | Сравнение PDF | Для сверки PDF запустите сборку Win64."), std::string::npos);
  EXPECT_EQ(All.find("END |"), std::string::npos);
  // The log is the sole file in the folder, so the refused comparison left no report or other
  // output behind.
  EXPECT_EQ(F.Dir.entries(), std::vector<std::string>{"Lumovar.log"});
}

TEST(OvrantVisual, ComparisonChecksItsArguments) {
  // Starts non-empty so that the check below can tell that the report is cleared even when the
  // call throws.
  std::string Report = "x";
  EXPECT_THROW(ComparePdfs("a.pdf", "b.pdf", nullptr, Report), EArgumentNilException);
  EXPECT_EQ(Report, "");
  TStrings Log;
  try {
    ComparePdfs("a.pdf", "b.txt", &Log, Report);
    FAIL();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Выберите два PDF для сравнения.");
  }
  // Upper and mixed case extensions are accepted: the call gets past the file type check and
  // throws EConvertError all the same. The two calls that had a log leave one line in it between
  // them.
  EXPECT_THROW(ComparePdfs("A.PDF", "b.Pdf", &Log, Report), EConvertError);
  EXPECT_EQ(Log.Count(), 1);
}

// Leaving the inner scope destroys the task while its job still loops. The destructor has to
// request the stop and wait for the thread, otherwise the job would go on using locals of this
// test.
TEST(OvrantTask, DestroyingARunningTaskStopsItsJob) {
  TTaskFixture F;
  std::atomic<bool> Started{false};
  bool Cancelled = false;
  {
    // Waiting for Started matters: a stop that came before the job was entered would end the run
    // at the task's first check, and Cancelled would stay false.
    auto Task = MakeTask(F, [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string&) {
      Started = true;
      try {
        while (true) {
          CheckCancel(&Log);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } catch (const EOvrantCancelled&) {
        Cancelled = true;
        // Thrown on so that the task also sees the cancellation and not a normal return.
        throw;
      }
    });
    Task->Start();
    while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A plain bool can be read here because the job's thread has ended by the time the destructor
  // returns.
  EXPECT_TRUE(Cancelled);
}

}  // namespace
