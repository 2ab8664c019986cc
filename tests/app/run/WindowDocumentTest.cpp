// The made project of the documents corpus through the main window on Qt's
// offscreen platform, with the real conversion job: TikZ on (so the window
// asks first), every equation rendered by the worker, the outcome shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "app/OvrantDialogs.h"
#include "app/OvrantTask.h"
#include "app/uMain.h"
#include "tests/app/run/RunTestSupport.h"

namespace fs = std::filesystem;

// Qt's font database keeps fontconfig's patterns until the process ends;
// nothing else may leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libQt6\n"; }

namespace {

QApplication& App() {
  static int Argc = 1;
  static char Name[] = "app_run_tests";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(Argc, Argv);
  }();
  return *Instance;
}

// Says yes to every question and records it; no file dialog is expected.
class TYesDialogs : public IOvrantDialogs {
 public:
  std::vector<std::string> Calls;
  bool AskYesNo(QWidget*, const std::string& Caption, const std::string& Text, const std::string&,
                const std::string&) override {
    Calls.push_back("ask | " + Caption + " | " + Text);
    return true;
  }
  void ShowError(QWidget*, const std::string& Caption, const std::string& Text) override {
    Calls.push_back("error | " + Caption + " | " + Text);
  }
  bool PickFile(QWidget*, const std::string&, const std::string&, const std::string&, std::string&) override {
    return false;
  }
  bool PickFolder(QWidget*, const std::string&, const std::string&, std::string&) override { return false; }
  void About(QWidget*, const std::string&, const std::string&, const std::string&) override {}
  bool OpenInShell(const std::string&) override { return true; }
};

}  // namespace

TEST(Documents, MadeProjectFromTheWindow) {
  lumovar::test::TempDir Dir;
  fs::copy(lumovar::test::FixturePath("documents/made"), Dir / "project", fs::copy_options::recursive);
  TYesDialogs Dialogs;
  App();
  TMainFormEnvironment E;
  E.SettingsFile = (Dir / "lumovar.ini").string();
  E.LogFile = (Dir / "Lumovar.log").string();
  E.Dialogs = &Dialogs;
  E.FixedPpi = 96;
  const std::string LogFile = (Dir / "run.log").string();
  E.Tasks = [LogFile](const TOvrantSettings& S, bool ToIdml, bool Compare) {
    return std::make_unique<TOvrantTask>(S, ToIdml, Compare, DefaultOvrantJob(),
                                         [LogFile] { return std::make_unique<TOvrantLog>(100000, LogFile); });
  };
  TMainForm Form(E);
  Form.edTex->setText(QString::fromStdString((Dir / "project" / "main.tex").string()));
  Form.edTemplate->setText(QString::fromStdString(lumovar::test::FixturePath("idml/plain-template.idml").string()));
  Form.edIdmlOut->setText(QString::fromStdString((Dir / "out").string()));
  Form.edProfile->clear();
  Form.cbFormat->setCurrentIndex(2);  // GIF
  Form.chkTikz->setChecked(true);
  Form.RunClick(Form.btnForward);
  ASSERT_TRUE(Form.Running());
  // Bounded: two minutes at most, far above the run's few seconds.
  for (int I = 0; I < 24000 && Form.Running(); ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Form.PollTimer();
  }
  ASSERT_FALSE(Form.Running());
  const std::string Status = Form.StatusText();
  EXPECT_TRUE(Status == "Conversion complete." || Status.rfind("Saved with warnings", 0) == 0) << Status;
  ASSERT_EQ(Dialogs.Calls.size(), 1u);
  EXPECT_EQ(Dialogs.Calls[0].rfind("ask | Lumovar | XeLaTeX will run code from this project", 0), 0u)
      << Dialogs.Calls[0];
  EXPECT_TRUE(fs::exists(Dir / "out" / "article.idml"));
  int Equations = 0;
  for (const fs::directory_entry& File : fs::directory_iterator(Dir / "out" / "Equations"))
    Equations += File.path().extension() == ".gif";
  EXPECT_EQ(Equations, 5);
}
