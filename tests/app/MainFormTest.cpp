// The main window on Qt's offscreen platform: settings to and from the
// controls, the questions before a run, jobs started from the buttons with
// scripted tasks, the outcome shown, the close guard, the story menu and the
// program's exit without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "app/uMain.h"
#include "app/uMainTexts.h"
#include "foundation/OvrantErrors.h"
#include "platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

// Qt's font database keeps fontconfig's patterns until the process ends;
// nothing else may leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6\n"; }

namespace {

using lumovar::test::ReadAllText;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

// Creates the one QApplication on first use and returns the same object afterwards; widgets need
// it to exist first, so Environment calls this before a form is built. Argc and Argv are static
// because QApplication keeps referring to them.
QApplication& App() {
  static int Argc = 1;
  static char Name[] = "app_tests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    // Offscreen unless the test command chose a platform (the Xvfb run takes xcb).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Not deleted: it lives until the process ends, so its destructor does not run among those of
    // other static objects.
    return new QApplication(Argc, Argv);
  }();
  return *Instance;
}

// Answers scripted in order; every call recorded.
class TScriptedDialogs : public IOvrantDialogs {
 public:
  // Taken from the front, one for each question. With none left AskYesNo returns false, so a
  // question a test did not expect is answered with No.
  std::deque<bool> Answers;
  std::deque<std::string> Files;  // "" cancels
  // One line for each call, a kind and its arguments joined by " | ", for instance "ask | Lumovar
  // | ..."; Called searches these lines by their beginning.
  std::vector<std::string> Calls;
  bool AskYesNo(QWidget*, const std::string& Caption, const std::string& Text, const std::string&,
                const std::string&) override {
    Calls.push_back("ask | " + Caption + " | " + Text);
    bool A = !Answers.empty() && Answers.front();
    if (!Answers.empty()) Answers.pop_front();
    return A;
  }
  void ShowError(QWidget*, const std::string& Caption, const std::string& Text) override {
    Calls.push_back("error | " + Caption + " | " + Text);
  }
  // Takes the next entry of Files, the same queue that PickFolder uses. A comparison asks for two
  // files, so it uses up two entries unless it stops at the first.
  bool PickFile(QWidget*, const std::string& Title, const std::string& Filter, const std::string& Start,
                std::string& Chosen) override {
    Calls.push_back("file | " + Title + " | " + Filter + " | " + Start);
    std::string F = Files.empty() ? std::string() : Files.front();
    if (!Files.empty()) Files.pop_front();
    Chosen = F;
    return !F.empty();
  }
  bool PickFolder(QWidget*, const std::string& Title, const std::string& Start, std::string& Chosen) override {
    Calls.push_back("folder | " + Title + " | " + Start);
    Chosen = Files.empty() ? std::string() : Files.front();
    if (!Files.empty()) Files.pop_front();
    return !Chosen.empty();
  }
  void About(QWidget*, const std::string& Caption, const std::string&, const std::string&) override {
    Calls.push_back("about | " + Caption);
  }
  // Only records the path and reports success, so no outside program starts during a test.
  bool OpenInShell(const std::string& Path) override {
    Calls.push_back("open | " + Path);
    return true;
  }
  // Matches from the start of the line, so a test may leave out a long tail of the text but must
  // give the kind and caption exactly.
  bool Called(const std::string& Prefix) const {
    for (const std::string& C : Calls) {
      if (C.rfind(Prefix, 0) == 0) return true;
    }
    return false;
  }
};

// Everything a test window needs, in a temporary folder of its own. The lambdas in Environment
// keep this object's address and the form gets a pointer to Dialogs, so the fixture must stay in
// place and outlive the form: tests declare it before the form.
struct TWindowFixture {
  TempDir Dir;
  TScriptedDialogs Dialogs;
  // Read when a task is made, so a test may set or replace it after the window exists and between
  // runs. Left empty, the task gets DefaultOvrantJob.
  TOvrantJob Job;  // what started tasks run
  int TasksMade = 0;
  std::string Ini() const { return (Dir / "lumovar.ini").string(); }
  std::string Log() const { return (Dir / "Lumovar.log").string(); }
  TMainFormEnvironment Environment() {
    App();
    TMainFormEnvironment E;
    E.SettingsFile = Ini();
    E.LogFile = Log();
    E.Dialogs = &Dialogs;
    E.FixedPpi = 96;
    // Copied into the lambdas by value, so the task's log factory does not depend on a local
    // variable that is gone by the time it is called.
    std::string LogFile = Log();
    // Counts each task before making it, so TasksMade staying at 0 proves that a refused run never
    // reached the factory. The task's log writes to the same file that AuditHas reads.
    E.Tasks = [this, LogFile](const TOvrantSettings& S, bool ToIdml, bool Compare) {
      ++TasksMade;
      return std::make_unique<TOvrantTask>(S, ToIdml, Compare, Job ? Job : DefaultOvrantJob(),
                                           [LogFile] { return std::make_unique<TOvrantLog>(30000, LogFile); });
    };
    // Two fixed stories whatever template is asked for: one with ampersands in its id and text,
    // and one whose last field is false, which the menu shows disabled.
    E.Stories = [](const std::string&, std::vector<TTemplateStory>& List) {
      List = {{"u&1", "Stories/Story_u&1.xml", "Tom & Jerry", 1, true}, {"u2", "Stories/Story_u2.xml", "x", 2, false}};
    };
    return E;
  }
  // A missing log counts as "not there". The event is searched anywhere in the text, so the
  // beginning of an event is enough, but "UI | " must stand directly before it.
  bool AuditHas(const std::string& Event) const {
    std::error_code Ec;
    if (!std::filesystem::exists(Log(), Ec)) return false;
    return ReadAllText(Log()).find("UI | " + Event) != std::string::npos;
  }
};

// Drives the form by calling PollTimer itself, so the run can end without Qt's event loop. It
// gives up after 2000 rounds of at least 5 ms, some 10 seconds. The ASSERT leaves only this
// helper: the calling test goes on after a failure.
void WaitForJob(TMainForm& Form) {
  for (int I = 0; I < 2000 && Form.Running(); ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Form.PollTimer();
  }
  ASSERT_FALSE(Form.Running());
}

// Compares whole lines, unlike AuditHas, so the expected text must be complete.
bool PanelHas(const TMainForm& Form, const std::string& Line) {
  for (const std::string& L : Form.PanelLines()) {
    if (L == Line) return true;
  }
  return false;
}

// Whether the status line shows its whole text in the room it has (wrapped
// at word boundaries), and holds it as its tooltip too.
bool StatusShownWhole(const TMainForm& Form) {
  const QLabel* L = Form.lblState;
  const QRect Room = L->contentsRect();
  // Lays the text out at the label's real width with practically unlimited height; the height it
  // needs is then compared with the height there is. A word too wide for the label fails on the
  // width instead.
  const QRect Need = L->fontMetrics().boundingRect(QRect(0, 0, Room.width(), 100000), Qt::TextWordWrap, L->text());
  return Room.width() > 0 && Need.width() <= Room.width() && Need.height() <= Room.height() &&
         L->toolTip() == L->text();
}

// A format the program does not offer is replaced by EPS, with the rejected value named in the
// panel and in the audit, while the other settings of the same file are still taken over.
TEST(MainForm, SettingsRoundTripAndAnUnknownFormat) {
  TWindowFixture F;
  WriteAllText(F.Ini(), "[LaTeXToIDML]\nEquationFormat=PNG\nTexFile=/p/main.tex\n[Common]\nLanguage=en\n");
  TMainForm Form(F.Environment());
  EXPECT_EQ(Form.cbFormat->currentText().toStdString(), "EPS");
  EXPECT_TRUE(PanelHas(Form, "Unknown equation format in the INI file “PNG”. EPS was selected. Check the format "
                             "before converting."));
  EXPECT_TRUE(F.AuditHas("FORMAT FALLBACK EPS | PNG"));
  EXPECT_TRUE(F.AuditHas("INI LOAD OK | " + F.Ini()));
  EXPECT_EQ(Form.edTex->text().toStdString(), "/p/main.tex");
  EXPECT_EQ(Form.StatusText(), "Ready");
  // The blanks around the folder are expected to be gone in the settings read from the controls.
  Form.edTexOut->setText("  /out  ");
  TOvrantSettings S = Form.ControlsToSettings();
  EXPECT_EQ(S.TexOutputDir, "/out");
  EXPECT_EQ(S.EquationFormat, "EPS");
  // Saved and read back through a second settings object, which shows that the replacement EPS
  // reaches the file in place of PNG.
  Form.SaveSettings(S);
  TOvrantSettings Back;
  Back.Load(F.Ini());
  EXPECT_EQ(Back.TexOutputDir, "/out");
  EXPECT_EQ(Back.EquationFormat, "EPS");
}

// The bytes FF and FE cannot occur in UTF-8, so the file cannot be decoded. The form must still
// open, say so, and skip each save, leaving the file's text as it was.
TEST(MainForm, UnreadableSettingsAreNeverOverwritten) {
  TWindowFixture F;
  WriteAllText(F.Ini(), "[Common]\nLanguage=\xff\xfe\n");
  const std::string Before = ReadAllText(F.Ini());
  TMainForm Form(F.Environment());
  EXPECT_TRUE(PanelHas(Form, "Could not read " + F.Ini()));
  EXPECT_TRUE(PanelHas(Form, "To protect the original file, settings will not be saved until you restart."));
  Form.SaveSettings(Form.ControlsToSettings());
  EXPECT_TRUE(F.AuditHas("INI SAVE SKIPPED | " + F.Ini()));
  EXPECT_EQ(ReadAllText(F.Ini()), Before);
}

TEST(MainForm, SmallClientScrollsTheWorkspace) {
  TWindowFixture F;
  TMainForm Form(F.Environment());
  Form.show();
  // Smaller than the workspace's 956 by 640 in both directions, so the workspace keeps its size
  // and both scroll bars are needed.
  Form.resize(700, 500);
  // Resizing only queues the layout work; without handling the events the sizes and scroll bars
  // checked below would be the old ones.
  App().processEvents();
  EXPECT_EQ(Form.Workspace()->width(), 956);
  EXPECT_EQ(Form.Workspace()->height(), 640);
  EXPECT_TRUE(Form.Viewport()->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(Form.Viewport()->verticalScrollBar()->isVisible());
}

TEST(MainForm, QuestionsBeforeALatexRun) {
  TWindowFixture F;
  // The output path is made of the folder, the name and ".idml", so this file makes the run ask
  // whether to replace it.
  WriteAllText(F.Dir / "article.idml", "x");
  TMainForm Form(F.Environment());
  Form.edIdmlOut->setText(QString::fromStdString(F.Dir.path().string()));
  Form.edName->setText("article");
  Form.edTex->setText("/p/main.tex");
  const std::string Path = (F.Dir / "article.idml").string();
  F.Dialogs.Answers = {false};
  Form.RunClick(Form.btnForward);
  EXPECT_FALSE(Form.Running());
  EXPECT_EQ(F.TasksMade, 0);
  EXPECT_TRUE(F.AuditHas("REPLACE DENIED | " + Path));
  EXPECT_FALSE(std::filesystem::exists(F.Ini()));  // nothing saved either

  // No other.idml exists, so the replace question does not come up and the single scripted No
  // answers the TikZ question.
  Form.edName->setText("other");
  Form.chkTikz->setChecked(true);
  F.Dialogs.Answers = {false};
  Form.RunClick(Form.btnForward);
  EXPECT_EQ(F.TasksMade, 0);
  EXPECT_TRUE(F.AuditHas("TIKZ DENIED | /p/main.tex"));
  // Only the beginning of the question is compared; the project's path and whatever follows it are
  // left open.
  EXPECT_TRUE(F.Dialogs.Called("ask | Lumovar | XeLaTeX will run code from this project and its packages.\r\n"));
}

TEST(MainForm, JobsFromTheButtonsAndTheirOutcomes) {
  TWindowFixture F;
  // Atomic because the test's thread sets it while the job reads it on the worker's thread.
  std::atomic<bool> Release{false};
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
    // Three errors and five warnings: the status line, the JOB FINISHED audit line and the length
    // of the issue list (3 + 5 = 8) are all checked against these numbers.
    for (int I = 0; I < 3; ++I) Log.Add("ERROR | e" + std::to_string(I));
    for (int I = 0; I < 5; ++I) Log.Add("WARN | w" + std::to_string(I));
    // Holds the run open so the test can look at the window in its running state. CheckCancel
    // inside the loop lets a stop end the job as well.
    while (!Release) {
      CheckCancel(&Log);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CommitOutput(&Log);
    Saved = "/out/x/main.tex";
  };
  TMainForm Form(F.Environment());
  Form.edTexOut->setText("/out/x");
  Form.RunClick(Form.btnReverse);
  ASSERT_TRUE(Form.Running());
  EXPECT_FALSE(Form.btnForward->isEnabled() && Form.btnForward->isVisibleTo(&Form) && Form.btnReverse->isEnabled());
  EXPECT_TRUE(Form.btnStop->isEnabled());
  // Closing while a job runs is refused.
  EXPECT_FALSE(Form.close());
  EXPECT_EQ(Form.StatusText(), "Wait for the conversion to finish before exiting.");
  EXPECT_TRUE(F.AuditHas("CLOSE BLOCKED | worker active"));
  Release = true;
  WaitForJob(Form);
  EXPECT_EQ(Form.StatusText(), "Saved with errors (3). Warnings — 5.");
  EXPECT_EQ(Form.StatusColor(), TStatusColor::Red);
  EXPECT_TRUE(PanelHas(Form, "Saved file /out/x/main.tex"));
  // The folder of the saved file, taken from the path the job reported and not from the output
  // field alone.
  EXPECT_EQ(Form.ResultFolder(), "/out/x");
  EXPECT_TRUE(Form.btnNotices->isEnabled());
  EXPECT_TRUE(F.AuditHas("JOB FINISHED | errors=3 warnings=5 | /out/x/main.tex"));
  // The issue list and back.
  Form.NoticesClick();
  EXPECT_EQ(Form.btnNotices->text().toStdString(), "All entries");
  // In the issue list only the errors and warnings remain, so lines such as "Saved file" must be
  // missing here.
  EXPECT_EQ(Form.PanelLines().size(), 8u);
  Form.NoticesClick();
  EXPECT_EQ(Form.btnNotices->text().toStdString(), "Issues");

  // A stop accepted, the job then fails with nothing saved.
  std::atomic<bool> Started{false};
  std::atomic<bool> Stopped{false};
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog&, std::string&) {
    Started = true;
    while (!Stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The job ends with an ordinary error although a stop was requested. The status must still
    // read as cancelled, with the error kept as a line in the panel.
    throw EInOutError("broken");
  };
  Form.RunClick(Form.btnReverse);
  while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Form.StopClick();
  Stopped = true;
  WaitForJob(Form);
  EXPECT_EQ(Form.StatusText(), "Conversion cancelled.");
  EXPECT_TRUE(PanelHas(Form, "Stopped without saving."));
  EXPECT_TRUE(PanelHas(Form, "EInOutError — broken"));
  // The folder of the earlier successful run must be forgotten, or the result button would lead to
  // output that this run did not make.
  EXPECT_EQ(Form.ResultFolder(), "");
}

// Closing during a run shows the guard's text, which stays while the poll
// brings in more lines, until the user acts again or the run ends.
TEST(MainForm, TheCloseGuardsTextStaysUntilTheRunEnds) {
  TWindowFixture F;
  std::atomic<bool> Release{false};
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string&) {
    // Logs until it is released and does not look at stop requests, so only Release ends it and
    // each poll is likely to bring new lines.
    for (int I = 0; !Release; ++I) {
      Log.Add("INFO | step " + std::to_string(I));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  TMainForm Form(F.Environment());
  Form.RunClick(Form.btnReverse);
  ASSERT_TRUE(Form.Running());
  EXPECT_FALSE(Form.close());
  const std::string Guard = "Wait for the conversion to finish before exiting.";
  // Twenty polls over at least 200 ms, while the job adds a line about every 2 ms. The number
  // printed on failure tells which poll replaced the text.
  for (int I = 0; I < 20; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Form.PollTimer();
    ASSERT_EQ(Form.StatusText(), Guard) << I;
  }
  // Stop and save is acting again: its own text replaces the guard's.
  Form.StopSaveClick();
  EXPECT_EQ(Form.StatusText(), "Stopping. Preparing partial output…");
  Release = true;
  WaitForJob(Form);
  // The job returns normally but leaves its saved path empty, so a stop with saving has nothing to
  // report.
  EXPECT_EQ(Form.StatusText(), "Stopped. There was nothing to save.");

  // Without another action the guard stays to the end of the run.
  Release = false;
  Form.RunClick(Form.btnReverse);
  EXPECT_FALSE(Form.close());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Form.PollTimer();
  EXPECT_EQ(Form.StatusText(), Guard);
  Release = true;
  WaitForJob(Form);
  EXPECT_EQ(Form.StatusText(), "Conversion complete.");
}

// At the window's default size every outcome is shown whole in both
// languages: the status line has the log panel's width and two lines.
TEST(MainForm, OutcomesAreShownWholeAtTheDefaultSizeInBothLanguages) {
  TWindowFixture F;
  WriteAllText(F.Dir / "a.pdf", "%PDF-1.4");
  TMainForm Form(F.Environment());
  Form.show();
  Form.resize(1060, 640);  // the default, whatever the size of the offscreen screen
  App().processEvents();
  ASSERT_EQ(Form.width(), 1060);
  ASSERT_EQ(Form.height(), 640);
  // Starts as true so the first run of a language ends at once; it is set to false further down to
  // hold the comparison open, and back to true for the next round.
  std::atomic<bool> Release{true};
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
    Log.Add("ERROR | e1");
    Log.Add("ERROR | e2");
    for (int I = 0; I < 5; ++I) Log.Add("WARN | w" + std::to_string(I));
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Saved = "/out/x/main.tex";
  };
  // Index 0 is English and 1 Russian. The fixed texts differ in length, so each outcome is
  // measured in both.
  for (int Language : {0, 1}) {
    Form.cbLanguage->setCurrentIndex(Language);
    SCOPED_TRACE(Language);
    Form.RunClick(Form.btnReverse);
    WaitForJob(Form);
    App().processEvents();
    EXPECT_EQ(Form.StatusText(), Language ? "Сохранено с ошибками (2). Предупреждений 5."
                                          : "Saved with errors (2). Warnings — 5.");
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    // The same PDF twice: the comparison cannot start.
    F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "a.pdf").string()};
    Form.RunClick(Form.btnCompare);
    App().processEvents();
    EXPECT_EQ(Form.StatusText(), Language ? "Не удалось запустить сравнение PDF" : "Could not start the PDF comparison.");
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    // The longest text: the close guard of a comparison.
    Release = false;
    // Written here, after the same-file case, to give the comparison a second, different PDF.
    WriteAllText(F.Dir / "b.pdf", "%PDF-1.4");
    F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "b.pdf").string()};
    Form.RunClick(Form.btnCompare);
    ASSERT_TRUE(Form.Running());
    EXPECT_FALSE(Form.close());
    EXPECT_EQ(Form.StatusText(), Language ? "Дождитесь завершения сравнения PDF перед выходом."
                                          : "Wait for the PDF comparison to finish before exiting.");
    App().processEvents();
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    Release = true;
    WaitForJob(Form);
  }
  Form.close();
}

TEST(MainForm, PdfComparisonFromTheWindow) {
  TWindowFixture F;
  WriteAllText(F.Dir / "a.pdf", "%PDF-1.4");
  // The upper-case extension is deliberate: the picker must accept it as a PDF, since the
  // comparison below does start.
  WriteAllText(F.Dir / "b.PDF", "%PDF-1.4");
  TMainForm Form(F.Environment());
  const std::string A = (F.Dir / "a.pdf").string();
  const std::string B = (F.Dir / "b.PDF").string();
  F.Dialogs.Files = {A, A};
  Form.RunClick(Form.btnCompare);
  EXPECT_EQ(F.TasksMade, 0);
  EXPECT_TRUE(F.Dialogs.Called("error | Lumovar — Error | Select two different PDF files to compare."));
  EXPECT_EQ(Form.StatusText(), "Could not start the PDF comparison.");
  // The first file is chosen and the second dialog cancelled, which must end as a cancel and not
  // as an error.
  F.Dialogs.Files = {A, ""};
  Form.RunClick(Form.btnCompare);
  EXPECT_EQ(Form.StatusText(), "PDF comparison cancelled.");
  EXPECT_TRUE(F.AuditHas("PDF COMPARE CANCEL"));
  F.Dialogs.Files = {A, B};
  Form.RunClick(Form.btnCompare);
  ASSERT_TRUE(Form.Running());
  // A comparison has no partial output to keep, so stopping with saving is not offered while one
  // runs.
  EXPECT_FALSE(Form.btnStopSave->isEnabled());
  WaitForJob(Form);
  EXPECT_EQ(Form.StatusText(), "PDF comparison failed.");
  EXPECT_EQ(Form.StatusColor(), TStatusColor::Red);
  // The dialog and the panel show the message in the window's language, while the audit line
  // checked below keeps the Russian text that was thrown.
  EXPECT_TRUE(F.Dialogs.Called("error | Lumovar — Error | EConvertError — Use the Win64 build to compare PDFs."));
  EXPECT_TRUE(PanelHas(Form, "EConvertError — Use the Win64 build to compare PDFs."));
  EXPECT_FALSE(Form.btnResult->isEnabled());
  EXPECT_TRUE(F.AuditHas("JOB ERROR | EConvertError — Для сверки PDF запустите сборку Win64."));
  // The exact list proves that a failed comparison leaves no report or temporary file. Upper case
  // sorts before lower case, which puts Lumovar.log first.
  EXPECT_EQ(F.Dir.entries(), (std::vector<std::string>{"Lumovar.log", "a.pdf", "b.PDF", "lumovar.ini"}));
}

TEST(MainForm, StoryMenuShowsLiteralAmpersandsAndDisablesIneligibleStories) {
  TWindowFixture F;
  TMainForm Form(F.Environment());
  Form.edTemplate->setText("/t/template.idml");
  Form.StoryClick();
  ASSERT_NE(Form.StoryMenu(), nullptr);
  QList<QAction*> Items = Form.StoryMenu()->actions();
  ASSERT_EQ(Items.size(), 2);
  // Qt takes a single "&" in a menu text as the mark of a shortcut letter, so each one must be
  // doubled to be shown.
  EXPECT_EQ(Items[0]->text().toStdString(), "u&&1   •   Frames 1   •   Tom && Jerry");
  EXPECT_TRUE(Items[0]->isEnabled());
  EXPECT_FALSE(Items[1]->isEnabled());
  Items[0]->trigger();
  // The field gets the id itself, with one "&", not the escaped text of the menu item.
  EXPECT_EQ(Form.edStory->text().toStdString(), "u&1");
  EXPECT_TRUE(F.AuditHas("STORY SELECT | u&1"));
  EXPECT_TRUE(F.AuditHas("STORIES OK | 2 | /t/template.idml"));
  Form.StoryMenu()->hide();
}

TEST(Program, ExitsClearlyWithoutADisplayAndWritesNothing) {
  // No display named at all, and one named that cannot be reached.
  const struct {
    std::vector<std::pair<std::string, std::string>> Environment;
    std::string Says;
  } Cases[] = {
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "lumovar: no graphical display (DISPLAY and WAYLAND_DISPLAY are not set). "},
      {{{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "lumovar: the graphical display named by DISPLAY=:97 could not be opened. "},
  };
  for (const auto& [Environment, Says] : Cases) {
    TempDir Dir;
    // The test command must set LUMOVAR_TEST_BINARY_DIR: a path cannot be built from the null
    // pointer that getenv returns otherwise.
    std::filesystem::path Exe = std::filesystem::path(std::getenv("LUMOVAR_TEST_BINARY_DIR")) / "bin" / "lumovar";
    // Run as a copy in an empty folder, so a settings file or log written beside the executable
    // would show up in the folder's list.
    std::filesystem::copy_file(Exe, Dir / "lumovar");
    std::filesystem::permissions(Dir / "lumovar", std::filesystem::perms::owner_all);
    platform::ChildProcess Child;
    platform::ChildOptions Options;
    Options.WorkingFolder = Dir.path().string();
    Options.Environment = Environment;
    // Kept in the same folder, which is why stderr.txt is one of the two names expected at the
    // end.
    Options.ErrorFile = (Dir / "stderr.txt").string();
    ASSERT_EQ(Child.Start((Dir / "lumovar").string(), {"lumovar"}, Options), 0);
    ASSERT_TRUE(Child.WaitFor(60000));
    EXPECT_EQ(Child.ExitCode(), 1u) << Environment[0].second;
    EXPECT_NE(ReadAllText(Dir / "stderr.txt")
                  .find(Says + "Lumovar is a desktop program: start it in a graphical session.\n"),
              std::string::npos)
        << ReadAllText(Dir / "stderr.txt");
    EXPECT_EQ(Dir.entries(), (std::vector<std::string>{"lumovar", "stderr.txt"}));
  }
}

// A real LaTeX -> IDML job from the window, through the conversion run.
TEST(MainForm, RealLatexJobFromTheWindow) {
  TWindowFixture F;
  // The environment would fall back to this job anyway; setting it makes plain that the real
  // conversion runs here.
  F.Job = DefaultOvrantJob();
  std::filesystem::create_directories(F.Dir / "project");
  WriteAllText(F.Dir / "project" / "main.tex",
               "\\documentclass{article}\n\\begin{document}\nHello world.\n\nA second paragraph.\n\\end{document}\n");
  TMainForm Form(F.Environment());
  Form.edTex->setText(QString::fromStdString((F.Dir / "project" / "main.tex").string()));
  Form.edTemplate->setText(QString::fromStdString(lumovar::test::FixturePath("idml/plain-template.idml").string()));
  // The folder does not exist yet, so the run has to create it.
  Form.edIdmlOut->setText(QString::fromStdString((F.Dir / "out").string()));
  Form.edProfile->clear();
  Form.RunClick(Form.btnForward);
  ASSERT_TRUE(Form.Running());
  WaitForJob(Form);
  const std::string Status = Form.StatusText();
  // Either outcome is accepted, since the test is about the window and not about which warnings
  // the template causes. Errors would give a different text and fail.
  EXPECT_TRUE(Status == "Conversion complete." || Status.rfind("Saved with warnings", 0) == 0) << Status;
  // The name field is left alone, so the file takes its default name, article.
  EXPECT_TRUE(std::filesystem::exists(F.Dir / "out" / "article.idml"));
  EXPECT_TRUE(PanelHas(Form, "Saved file " + (F.Dir / "out" / "article.idml").string()));
}

// After each switch every control carries its texts of the chosen language;
// the fixed texts stay.
TEST(MainForm, LanguageSwitchSetsEveryText) {
  TWindowFixture F;
  TMainForm Form(F.Environment());
  EXPECT_EQ(Form.StatusText(), "Ready");
  // The form starts in English, so each step is a real change of language and Russian is reached
  // twice, the second time after going back. The last step leaves Russian, which the saved
  // settings are checked for.
  for (int Language : {1, 0, 1}) {
    const bool Ru = Language == 1;
    Form.cbLanguage->setCurrentIndex(Language);
    for (const TControlText& T : ControlTexts()) {
      // Finds each control by its object name, so a table entry whose name matches no widget fails
      // here and not at a null pointer later.
      QWidget* W = Form.findChild<QWidget*>(T.Name);
      ASSERT_NE(W, nullptr) << T.Name;
      // A null text in the table means the control has no text of that kind, and the check is left
      // out. An entry with a caption must be a label or a button, since these are the two types
      // tried.
      if (const char* Caption = Ru ? T.CaptionRu : T.CaptionEn) {
        QString Shown = qobject_cast<QLabel*>(W) ? qobject_cast<QLabel*>(W)->text()
                                                 : qobject_cast<QAbstractButton*>(W)->text();
        EXPECT_EQ(Shown.toStdString(), Caption) << T.Name;
      }
      if (const char* Hint = Ru ? T.PlaceholderRu : T.PlaceholderEn) {
        EXPECT_EQ(qobject_cast<QLineEdit*>(W)->placeholderText().toStdString(), Hint) << T.Name;
      }
      if (const char* Tip = Ru ? T.HintRu : T.HintEn) EXPECT_EQ(W->toolTip().toStdString(), Tip) << T.Name;
    }
    EXPECT_EQ(Form.StatusText(), Ru ? "Готово к работе" : "Ready");
    EXPECT_EQ(Form.cbLayout->itemText(0).toStdString(), Ru ? "По LaTeX" : "LaTeX layout");
    EXPECT_EQ(Form.cbFormat->itemText(1).toStdString(), "WMF");
    EXPECT_EQ(Form.btnAbout->text().toStdString(), "About");
    EXPECT_EQ(Form.windowTitle().toStdString(), "Lumovar   •   LaTeX ↔ InDesign");
  }
  EXPECT_TRUE(F.AuditHas("LANGUAGE | ru"));
  TOvrantSettings Saved;
  Saved.Load(F.Ini());
  EXPECT_EQ(Saved.Language, "ru");
}

TEST(MainForm, LanguageChangeWithUnreadableSettingsIsForThisSessionOnly) {
  TWindowFixture F;
  WriteAllText(F.Ini(), "[Common]\nLanguage=\xff\n");
  const std::string Before = ReadAllText(F.Ini());
  TMainForm Form(F.Environment());
  // Chosen before the switch, because changing the language fills the list anew and could reset
  // the selection.
  Form.cbLayout->setCurrentIndex(1);
  Form.cbLanguage->setCurrentIndex(1);
  // The message is already in Russian: the switch takes effect first, and only then is the user
  // told that it cannot be saved.
  EXPECT_TRUE(F.Dialogs.Called("error | Lumovar — Ошибка | Язык изменён только для текущего сеанса. Не удалось "
                               "прочитать файл настроек."));
  EXPECT_EQ(Form.cbLayout->currentIndex(), 1);  // the choice survives the refill
  EXPECT_EQ(ReadAllText(F.Ini()), Before);
}

TEST(MainForm, ComparisonPickersRefuseOtherFilesAndStartAtTheLastChoice) {
  TWindowFixture F;
  WriteAllText(F.Dir / "a.pdf", "%PDF-1.4");
  WriteAllText(F.Dir / "b.pdf", "%PDF-1.4");
  WriteAllText(F.Dir / "x.txt", "x");
  const std::string A = (F.Dir / "a.pdf").string();
  const std::string B = (F.Dir / "b.pdf").string();
  const std::string X = (F.Dir / "x.txt").string();
  {
    TMainForm Form(F.Environment());
    // An existing file with another extension is refused at the first dialog, so one entry is
    // enough and no task is made.
    F.Dialogs.Files = {X};
    Form.RunClick(Form.btnCompare);
    EXPECT_TRUE(F.Dialogs.Called("error | Lumovar — Error | Choose an existing PDF file. " + X));
    EXPECT_EQ(F.TasksMade, 0);
    F.Dialogs.Files = {A, B};
    Form.RunClick(Form.btnCompare);
    WaitForJob(Form);
    // The window is closed and then destroyed before the next one opens, so the second can know
    // the earlier choice only through what was stored.
    Form.close();
  }
  // Emptied because the first window's picks are recorded here too; the search below must find
  // only a call of the second window.
  F.Dialogs.Calls.clear();
  TMainForm Again(F.Environment());
  // Cancelling is enough: the start path is recorded when the dialog is asked for, before its
  // answer counts.
  F.Dialogs.Files = {""};
  Again.RunClick(Again.btnCompare);
  EXPECT_TRUE(F.Dialogs.Called("file | Select the reference PDF | PDF document (*.pdf)|*.pdf | " + A));
}

TEST(MainForm, ComparisonStoppedBeforeItStartsIsCancelled) {
  TWindowFixture F;
  WriteAllText(F.Dir / "a.pdf", "%PDF-1.4");
  WriteAllText(F.Dir / "b.pdf", "%PDF-1.4");
  TMainForm Form(F.Environment());
  // The task is stopped before its thread runs, as a fast Stop would.
  TTaskFactory Real = [&](const TOvrantSettings& S, bool ToIdml, bool Compare) {
    auto Task = std::make_unique<TOvrantTask>(S, ToIdml, Compare, DefaultOvrantJob(),
                                              [File = F.Log()] { return std::make_unique<TOvrantLog>(30000, File); });
    // Requested before the task is handed to the form, so the stop is in place before the worker
    // can do anything.
    Task->RequestStop();
    return Task;
  };
  TMainFormEnvironment E = F.Environment();
  // Replaces the fixture's factory, so TasksMade does not count this task.
  E.Tasks = Real;
  TMainForm Stopped(E);
  F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "b.pdf").string()};
  Stopped.RunClick(Stopped.btnCompare);
  WaitForJob(Stopped);
  EXPECT_EQ(Stopped.StatusText(), "PDF comparison cancelled.");
  EXPECT_TRUE(F.AuditHas("JOB CANCELLED"));
}

// A termination signal takes the window's closing path: the settings saved,
// the audit's CLOSE line, then the exit with 128 + the signal's number. When
// the settings cannot be saved (the executable's name is as long as a name
// may be, so that the settings file's temporary name cannot exist), the
// failure is logged and nothing is asked: offscreen nobody could answer.
TEST(Program, EndsOnATerminationSignalThroughTheWindow) {
  const struct {
    std::string Name;
    std::vector<std::string> Logged;
  } Cases[] = {
      {"lumovar", {"UI | INI SAVE OK | ", "UI | CLOSE"}},
      {std::string(251, 'l'), {"UI | INI SAVE ERROR | ", "UI | CLOSE WITHOUT SAVE | signal", "UI | CLOSE"}},
  };
  for (const auto& [Name, Logged] : Cases) {
    SCOPED_TRACE(Name.size());
    TempDir Dir;
    std::filesystem::path Exe = std::filesystem::path(std::getenv("LUMOVAR_TEST_BINARY_DIR")) / "bin" / "lumovar";
    std::filesystem::copy_file(Exe, Dir / Name);
    std::filesystem::permissions(Dir / Name, std::filesystem::perms::owner_all);
    platform::ChildProcess Child;
    platform::ChildOptions Options;
    Options.WorkingFolder = Dir.path().string();
    Options.Environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    ASSERT_EQ(Child.Start((Dir / Name).string(), {"lumovar"}, Options), 0);
    const std::filesystem::path Log = Dir / "Lumovar.log";
    // Waits up to about 30 seconds for the first INI line in the log, the sign that the window has
    // dealt with its settings. The error code keeps a log that does not exist yet from throwing.
    for (int I = 0; I < 3000; ++I) {
      std::error_code Ec;
      if (std::filesystem::exists(Log, Ec) && ReadAllText(Log).find("UI | INI") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the event loop is running
    Child.RequestEnd();
    const bool Ended = Child.WaitFor(20000);
    // A program that hangs is killed with signal 9 first, so it does not outlive the test; the
    // ASSERT after it then reports the failure.
    if (!Ended) {
      Child.Terminate(9);
      Child.WaitFor(5000);
    }
    ASSERT_TRUE(Ended) << "still asking whether to exit without saving";
    // 15 is SIGTERM, the signal behind RequestEnd, so the expected code is 143.
    EXPECT_EQ(Child.ExitCode(), 128u + 15u);
    const std::string Text = ReadAllText(Log);
    for (const std::string& Line : Logged) EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;
  }
}

// Screenshots for a person to look at, taken when the test command names a
// folder (the Xvfb run): idle, running, a red outcome and the story menu.
TEST(Screens, IdleRunningFailedAndStoryMenu) {
  const char* Folder = std::getenv("LUMOVAR_SCREENSHOT_DIR");
  if (!Folder || !*Folder) GTEST_SKIP() << "no screenshot folder named";
  std::filesystem::create_directories(Folder);
  // Handles the waiting events first, so the picture shows the latest state. The ASSERT leaves
  // only this lambda, and the test goes on to the next picture.
  auto Save = [&](QWidget* W, const char* Name) {
    App().processEvents();
    ASSERT_TRUE(W->grab().save(QString::fromStdString((std::filesystem::path(Folder) / Name).string())));
  };
  TWindowFixture F;
  TMainForm Form(F.Environment());
  Form.show();
  Save(&Form, "idle.png");
  std::atomic<bool> Release{false};
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string&) {
    Log.Add("INFO | LaTeX | reading main.tex");
    while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    throw EConvertError("Файл не найден: /p/main.tex");
  };
  Form.RunClick(Form.btnReverse);
  // About 200 ms of polling gives the job's log line time to reach the panel before the picture of
  // the running state.
  for (int I = 0; I < 40; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Form.PollTimer();
  }
  Save(&Form, "running.png");
  Release = true;
  WaitForJob(Form);
  Save(&Form, "failed.png");
  Form.edTemplate->setText("/t/template.idml");
  Form.StoryClick();
  ASSERT_NE(Form.StoryMenu(), nullptr);
  Save(Form.StoryMenu(), "story-menu.png");
  Form.StoryMenu()->hide();
  // A failed comparison, then the window in Russian.
  WriteAllText(F.Dir / "a.pdf", "%PDF-1.4");
  WriteAllText(F.Dir / "b.pdf", "%PDF-1.4");
  // Empties the job, so the task falls back to the default one, whose comparison fails in this
  // build.
  F.Job = nullptr;
  F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "b.pdf").string()};
  Form.RunClick(Form.btnCompare);
  WaitForJob(Form);
  Save(&Form, "comparison-failed.png");
  Form.cbLanguage->setCurrentIndex(1);
  Save(&Form, "russian.png");
  // Outcomes at the default size in both languages, each shown whole.
  Form.resize(1060, 640);
  F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string& Saved) {
    Log.Add("ERROR | LaTeX | /p/main.tex | first");
    Log.Add("ERROR | LaTeX | /p/main.tex | second");
    for (int I = 0; I < 5; ++I) Log.Add("WARN | w" + std::to_string(I));
    Saved = (F.Dir / "main.tex").string();
  };
  // Kept as a copy because F.Job is switched between the two outcomes, and overwritten for the
  // close guard, in each round.
  const TOvrantJob Errors = F.Job;
  const TOvrantJob Complete = [&](const TOvrantSettings&, bool, bool, TOvrantLog&, std::string& Saved) {
    Saved = (F.Dir / "main.tex").string();
  };
  for (const char* Language : {"ru", "en"}) {
    Form.cbLanguage->setCurrentIndex(std::string(Language) == "ru" ? 1 : 0);
    F.Job = Errors;
    Form.RunClick(Form.btnReverse);
    WaitForJob(Form);
    Save(&Form, (std::string("outcome-errors-") + Language + ".png").c_str());
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    F.Job = Complete;
    Form.RunClick(Form.btnReverse);
    WaitForJob(Form);
    Save(&Form, (std::string("outcome-complete-") + Language + ".png").c_str());
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "a.pdf").string()};
    Form.RunClick(Form.btnCompare);
    // No wait is needed: the same PDF twice is refused before a task starts.
    Save(&Form, (std::string("outcome-not-started-") + Language + ".png").c_str());
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    // The longest status: the close guard of a running comparison.
    std::atomic<bool> Done{false};
    F.Job = [&](const TOvrantSettings&, bool, bool, TOvrantLog& Log, std::string&) {
      while (!Done) {
        Log.Add("INFO | step");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    WriteAllText(F.Dir / "b.pdf", "%PDF-1.4");
    F.Dialogs.Files = {(F.Dir / "a.pdf").string(), (F.Dir / "b.pdf").string()};
    Form.RunClick(Form.btnCompare);
    // Refused because the comparison is running; it is called for the guard's text, which must
    // survive the ten polls that follow.
    Form.close();
    for (int I = 0; I < 10; ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Form.PollTimer();
    }
    Save(&Form, (std::string("close-guard-") + Language + ".png").c_str());
    EXPECT_TRUE(StatusShownWhole(Form)) << Form.StatusText();
    Done = true;
    WaitForJob(Form);
  }
}

}  // namespace
