// What the window decides without its widgets: the outcome of a finished job,
// the log panel's feed, the replace question, the panel layout and the story
// menu's captions.
#include <gtest/gtest.h>

#include "app/OvrantTask.h"
#include "app/uMainLogic.h"
#include "foundation/OvrantErrors.h"
#include "tests/support/TestSupport.h"

namespace {

using lumovar::test::TempDir;

// A finished task whose job wrote the given lines, saved Saved and then
// threw Failure (when set); Stop and Partial requests happen before it runs.
struct TScriptedEnd {
  // The table in OutcomeTable fills these fields by position, so their order matters: {{}, "", "",
  // false, false, true} reaches RequestPartialOnly. Reordering the flags would silently change
  // which case is being run.
  std::vector<std::string> Lines;
  std::string Saved = {};
  std::string Failure = {};
  bool RequestStop = false;
  // This flag and RequestPartialOnly both lead to RequestPartial. They differ only when
  // RequestStop is set too: a saved path is then committed with this flag and not with the other.
  bool RequestPartialAndCommit = false;
  bool RequestPartialOnly = false;
  bool Comparing = false;
};

// Runs the real task on its own thread with a scripted job and returns it once it has ended. Two
// flags hold the job still in the middle, so the stop and partial requests always land after it
// has started and before it logs, saves or throws.
std::unique_ptr<TOvrantTask> RunScripted(const TempDir& Dir, const TScriptedEnd& E) {
  TOvrantSettings S;
  S.Defaults();
  std::string File = (Dir / "Lumovar.log").string();
  std::atomic<bool> Running{false};
  std::atomic<bool> Go{false};
  // The job captures E, Go and Running by reference, which is sound only because WaitFor below
  // ends the run before these go out of scope. The log factory copies File instead.
  auto Task = std::make_unique<TOvrantTask>(
      S, true, E.Comparing,
      [&E, &Go, &Running](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
        Running = true;
        while (!Go) std::this_thread::yield();
        for (const std::string& L : E.Lines) Log.Add(L);
        // The path is handed over before the throw, so a script with both Saved and Failure gives
        // a task that has an output file and an error as well.
        if (!E.Saved.empty()) {
          if (E.RequestPartialAndCommit || !E.RequestStop) CommitOutput(&Log);
          Saved = E.Saved;
        }
        if (!E.Failure.empty()) throw EConvertError(E.Failure);
      },
      [File] { return std::make_unique<TOvrantLog>(30000, File); });
  Task->Start();
  while (!Running) std::this_thread::yield();
  if (E.RequestPartialAndCommit || E.RequestPartialOnly) Task->RequestPartial();
  if (E.RequestStop) Task->RequestStop();
  // Releases the job. Setting this before the requests above would let the job finish first and
  // make the stopped and partial cases depend on timing.
  Go = true;
  Task->WaitFor();
  return Task;
}

TEST(MainLogic, OutcomeTable) {
  TempDir Dir;
  TWindowTexts En;
  struct TCase {
    const char* Name;
    TScriptedEnd End;
    const char* Status;
    TStatusColor Color;
    std::vector<std::string> Panel;
    const char* Audit;
  } Cases[] = {
      {"complete", {{}, "/out/a.idml"}, "Conversion complete.", TStatusColor::Normal, {"Saved file /out/a.idml"},
       "JOB FINISHED | errors=0 warnings=0 | /out/a.idml"},
      {"errors",
       {{"ERROR | e1", "ERROR | e2", "ERROR | e3", "WARN | w1", "WARN | w2", "WARN | w3", "WARN | w4", "WARN | w5"},
        "/out/a.idml"},
       "Saved with errors (3). Warnings — 5.",
       TStatusColor::Red,
       {"Saved file /out/a.idml", "First error — *ERROR | e1"},
       "JOB FINISHED | errors=3 warnings=5 | /out/a.idml"},
      {"warnings", {{"WARN | w1"}, "/out/a.idml"}, "Saved with warnings (1). Check the log.", TStatusColor::Brown,
       {"Saved file /out/a.idml", "First warning — *WARN | w1"}, "JOB FINISHED | errors=0 warnings=1 | /out/a.idml"},
      {"saved then failed", {{}, "/out/a.idml", "late"}, "File saved. An error occurred while finishing.",
       TStatusColor::Red, {"Saved file /out/a.idml", "EConvertError — late"},
       "JOB ERROR AFTER SAVE | /out/a.idml | EConvertError — late"},
      {"failed", {{}, "", "bad"}, "Conversion failed.", TStatusColor::Red, {"EConvertError — bad"},
       "JOB ERROR | EConvertError — bad"},
      {"stopped, then failed", {{}, "", "bad", true}, "Conversion cancelled.", TStatusColor::Normal,
       {"Stopped without saving.", "EConvertError — bad"}, "JOB CANCELLED"},
      {"partial, nothing saved", {{}, "", "", false, false, true}, "Stopped. There was nothing to save.",
       TStatusColor::Normal, {"Stopped. There was nothing to save."}, "JOB PARTIAL | nothing saved"},
      {"partial saved", {{"WARN | w"}, "/out/a_partial.idml", "", false, true}, "Partial output saved.",
       TStatusColor::Brown, {"Saved file /out/a_partial.idml", "First warning — *WARN | w",
                             "Partial output. Errors — 0, warnings — 1."},
       "JOB PARTIAL | errors=0 warnings=1 | /out/a_partial.idml"},
  };
  // Each case gets a fresh task, but all of them name the same log file in Dir. They cannot
  // overlap, because RunScripted returns only after its task has ended.
  for (const TCase& C : Cases) {
    auto Task = RunScripted(Dir, C.End);
    TJobEndState State;
    // JobOutcome gets the partial request through State, so it has to be set here to match what
    // RunScripted asked of the task.
    State.PartialRequested = C.End.RequestPartialAndCommit || C.End.RequestPartialOnly;
    State.Folder = "/chosen";
    // The callback answers whether a log line is still visible in the panel. Answering false makes
    // the first error or warning appear among the expected panel lines.
    TJobOutcome O = JobOutcome(*Task, State, En, [](const std::string&) { return false; });
    EXPECT_EQ(O.StatusEN, C.Status) << C.Name;
    EXPECT_EQ(O.Color, C.Color) << C.Name;
    EXPECT_EQ(O.Audit, C.Audit) << C.Name;
    // A fatal check, since the loop below indexes PanelLines by the expected count and would
    // otherwise read past a shorter result.
    ASSERT_EQ(O.PanelLines.size(), C.Panel.size()) << C.Name;
    for (size_t I = 0; I < C.Panel.size(); ++I) {
      // "*" stands for the time stamp the log put before the tag.
      const std::string& Want = C.Panel[I];
      size_t Star = Want.find('*');
      if (Star == std::string::npos) {
        EXPECT_EQ(O.PanelLines[I], Want) << C.Name;
      } else {
        // For "First warning — *WARN | w1" the text before the star must match exactly and the
        // line must end with "WARN | w1"; whatever lies between is accepted.
        EXPECT_EQ(O.PanelLines[I].substr(0, Star), Want.substr(0, Star)) << C.Name;
        EXPECT_TRUE(O.PanelLines[I].ends_with(Want.substr(Star + 1))) << C.Name << ": " << O.PanelLines[I];
      }
    }
    if (std::string(C.Name) == "saved then failed") {
      // The folder comes from the saved path and replaces "/chosen". In the failed case below,
      // with nothing saved, it ends up empty.
      EXPECT_EQ(O.Folder, "/out");
    }
    if (std::string(C.Name) == "failed") {
      EXPECT_TRUE(O.ShowErrorBox);
      EXPECT_EQ(O.Folder, "");
      EXPECT_EQ(O.Notices.front(), "EConvertError — bad");
    }
  }
  // A first warning still visible in the panel is not added again.
  auto Task = RunScripted(Dir, {{"WARN | w1"}, "/out/a.idml"});
  TJobOutcome O = JobOutcome(*Task, {}, En, [](const std::string&) { return true; });
  EXPECT_EQ(O.PanelLines, std::vector<std::string>{"Saved file /out/a.idml"});
  // The comparison's texts, in Russian.
  TWindowTexts Ru;
  Ru.SetRussian(true);
  TScriptedEnd Compare{{}, "", "Для сверки PDF запустите сборку Win64."};
  Compare.Comparing = true;
  auto Cmp = RunScripted(Dir, Compare);
  TJobEndState CmpState;
  // The task and the state each carry their own comparing flag, and this test sets both.
  CmpState.Comparing = true;
  TJobOutcome R = JobOutcome(*Cmp, CmpState, Ru, [](const std::string&) { return false; });
  EXPECT_EQ(R.StatusRU, "Ошибка сравнения PDF");
  // Both languages are filled in whatever the window shows: the texts are Russian here, yet
  // StatusEN still holds the English wording.
  EXPECT_EQ(R.StatusEN, "PDF comparison failed.");
}

TEST(MainLogic, LogPanelFeed) {
  TWindowTexts En;
  TStrings Lines;
  for (int I = 0; I < 500; ++I) Lines.Add("line");
  int64_t Last = 10;
  // The total of 610 less the 10 already shown leaves 600 new entries, but only 500 lines are at
  // hand. The missing 100 are announced in one extra line at the front, hence 501.
  TLogFeed Feed = FeedLogPanel(En, Lines, 610, Last, 0);
  EXPECT_EQ(Last, 610);
  ASSERT_EQ(Feed.Lines.size(), 501u);
  EXPECT_EQ(Feed.Lines[0], "The log file contains 100 more entries.");
  EXPECT_FALSE(Feed.ClearFirst);
  TStrings Few;
  for (int I = 0; I < 200; ++I) Few.Add("x");
  Last = 0;
  EXPECT_TRUE(FeedLogPanel(En, Few, 200, Last, 900).ClearFirst);
  TStrings None;
  Last = 5;
  // With no lines to show, Last stays at 5 although the total is 9, so the four entries are not
  // counted as shown.
  EXPECT_TRUE(FeedLogPanel(En, None, 9, Last, 0).Lines.empty());
  EXPECT_EQ(Last, 5);
}

TEST(MainLogic, ReplaceQuestionOnlyForAnExistingOtherFile) {
  TempDir Dir;
  lumovar::test::WriteAllText(Dir / "report.idml", "x");
  lumovar::test::WriteAllText(Dir / "template.idml", "x");
  TWindowTexts En;
  std::vector<std::string> Audits;
  auto Audit = [&](const std::string& A) { Audits.push_back(A); };
  TOvrantSettings S;
  S.IdmlOutputDir = Dir.path().string();
  S.TemplateFile = (Dir / "template.idml").string();

  int Asked = 0;
  S.IdmlName = "new";
  // The callback counts the call and then answers yes. A true result alone would not prove that no
  // question was put, so the count is checked after the three calls.
  EXPECT_TRUE(ConfirmReplace(S, En, [&](const std::string&) { return ++Asked, true; }, Audit));
  S.IdmlName = "template.IDML";  // the run refuses this one itself
  EXPECT_TRUE(ConfirmReplace(S, En, [&](const std::string&) { return ++Asked, true; }, Audit));
  // A report.idml does exist in the output folder, so no question here shows that the "sub/" part
  // is not dropped from the name.
  S.IdmlName = "sub/report";
  EXPECT_TRUE(ConfirmReplace(S, En, [&](const std::string&) { return ++Asked, true; }, Audit));
  EXPECT_EQ(Asked, 0);

  const std::string Path = (Dir / "report.idml").string();
  S.IdmlName = "report.idml";
  std::string Question;
  EXPECT_FALSE(ConfirmReplace(S, En, [&](const std::string& Q) { return Question = Q, false; }, Audit));
  EXPECT_EQ(Question, "Replace the existing file?\r\n" + Path);
  // A refusal leaves the approval empty; only a yes stores the full path of the file that may be
  // replaced.
  EXPECT_EQ(S.ApprovedIdml, "");
  EXPECT_TRUE(ConfirmReplace(S, En, [&](const std::string&) { return true; }, Audit));
  EXPECT_EQ(S.ApprovedIdml, Path);
  // Exactly two entries, in order, which also shows that the three calls without a question wrote
  // nothing to the audit.
  EXPECT_EQ(Audits, (std::vector<std::string>{"REPLACE DENIED | " + Path, "REPLACE APPROVED | " + Path}));
}

TEST(MainLogic, LayoutAndScaling) {
  EXPECT_EQ(Scale96(16, 96), 16);
  EXPECT_EQ(Scale96(16, 144), 24);
  EXPECT_EQ(Scale96(317, 120), 396);  // 396.25 rounds down
  TPanelLayout Small = LayoutPanels(700, 500, 96);
  // A 700 by 500 window is below the smallest workspace, so both sides are raised to 956 by 640.
  EXPECT_EQ(Small.WorkspaceWidth, 956);
  EXPECT_EQ(Small.WorkspaceHeight, 640);
  TPanelLayout L = LayoutPanels(1060, 640, 96);
  EXPECT_EQ(L.Forward.Left, 16);
  // The 48 is three gaps of 16: left edge, middle and right edge. Each panel gets 506, and the
  // second starts at 16 + 506 + 16 = 538.
  EXPECT_EQ(L.Forward.Width, (1060 - 48) / 2);
  EXPECT_EQ(L.Reverse.Left, 32 + (1060 - 48) / 2);
  EXPECT_EQ(L.Journal.Top, 317);
  EXPECT_EQ(L.Profile.Top, 640 - 16 - 44);
  EXPECT_EQ(L.Profile.Width, 1060 - 32);
}

TEST(MainLogic, StoryMenuEntries) {
  TWindowTexts En;
  TStoryMenuEntry E = StoryMenuEntry(En, "u&1", "Stories/Story_u&1.xml", 2, "Tom & Jerry", false, " Stories/Story_u&1.xml ");
  // A single ampersand in a menu caption marks the shortcut letter, so it is doubled to be shown
  // as itself. The Id keeps the raw text.
  EXPECT_EQ(E.Caption, "u&&1   •   Frames 2   •   Tom && Jerry");
  EXPECT_EQ(E.Id, "u&1");
  EXPECT_FALSE(E.Enabled);
  // The last argument matches the story's path despite the spaces around it, and an entry can be
  // checked while disabled.
  EXPECT_TRUE(E.Checked);
  TWindowTexts Ru;
  Ru.SetRussian(true);
  EXPECT_EQ(StoryMenuEntry(Ru, "u1", "m", 1, "(пустой поток)", true, "").Caption,
            "u1   •   фреймов 1   •   (пустой поток)");
}

}  // namespace
