#pragma once
// The main window: two panels for the two directions, the log panel and the
// style-profile bar. Widgets build, lay out and forward; the decisions are in
// uMainLogic and the job in OvrantTask.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/OvrantDialogs.h"
#include "app/OvrantEngine.h"
#include "app/OvrantTask.h"
#include "app/uMainLogic.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

using TStoryLister = std::function<void(const std::string& Template, std::vector<TTemplateStory>& List)>;
using TTaskFactory =
    std::function<std::unique_ptr<TOvrantTask>(const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf)>;

// Where the window keeps its files and whom it asks; tests replace each part.
struct TMainFormEnvironment {
  std::string SettingsFile;  // the INI file (default: FilePlaces)
  std::string LogFile;  // the shared log file: the window's audit lines, "Open log" (default: FilePlaces)
  IOvrantDialogs* Dialogs = nullptr;  // not owned
  TTaskFactory Tasks;  // default: a task running the real job
  TStoryLister Stories;  // default: the template's placed stories
  int FixedPpi = 0;  // tests pin 96; 0 reads the screen
};
TMainFormEnvironment DefaultMainFormEnvironment(IOvrantDialogs* Dialogs);

// One poll's lines into the log panel, in one update, caret and view at the end.
void ShowLogFeed(QPlainTextEdit& Memo, const TLogFeed& Feed);

class TMainForm : public QWidget {
 public:
  explicit TMainForm(TMainFormEnvironment Environment);
  ~TMainForm() override;

  // The window's operations, as its controls and timer call them.
  void RunClick(QPushButton* Sender);
  void BrowseClick(QPushButton* Sender);
  void StoryClick();
  void StopClick();
  void StopSaveClick();
  void NoticesClick();
  void OpenResultClick();
  void OpenLogClick();
  void AboutClick();
  void PollTimer();
  // The path of a termination signal: stop a running job, wait for it, save
  // the settings (a failure is only logged), then the program exits.
  void StopForSignal();

  void SettingsToControls(const TOvrantSettings& Settings);
  TOvrantSettings ControlsToSettings() const;
  void SaveSettings(const TOvrantSettings& Settings);
  void Audit(const std::string& Event);
  int Scale96(int N) const;

  // For tests and the screenshot run.
  bool Running() const { return static_cast<bool>(FWorker); }
  TOvrantTask* Worker() const { return FWorker.get(); }
  std::string StatusText() const;
  TStatusColor StatusColor() const { return FStatusColor; }
  std::vector<std::string> PanelLines() const;
  QMenu* StoryMenu() const { return FStoryMenu; }
  QWidget* Workspace() const { return FWorkspace; }
  QScrollArea* Viewport() const { return FViewport; }
  const std::string& ResultFolder() const { return FFolder; }

  QComboBox *cbLayout, *cbFormat, *cbLanguage;
  QLineEdit *edTex, *edTemplate, *edIdmlOut, *edName, *edEquations, *edImages, *edStory, *edEqp, *edIdml, *edTexOut,
      *edProfile;
  QCheckBox *chkExact, *chkCompose, *chkTikz;
  QPushButton *btnTex, *btnTemplate, *btnIdmlOut, *btnEqp, *btnIdml, *btnTexOut, *btnProfile, *btnStories,
      *btnForward, *btnReverse, *btnNotices, *btnLog, *btnResult, *btnStopSave, *btnStop, *btnCompare, *btnAbout;
  QPlainTextEdit* Memo;
  QLabel* lblState;
  QProgressBar* Progress;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void BuildControls();
  void FormResize();
  void SetRunning(bool IsRunning);
  void DrainLog();
  void SetStatus(const std::string& En, const std::string& Ru);
  void ShowStatus();
  void SetStatusColor(TStatusColor Color);
  void UpdateJournalCaptions(bool IsRunning);
  void ApplyLanguage();
  const std::string& ChooseText(const std::string& En, const std::string& Ru) const {
    return FTexts.ChooseText(En, Ru);
  }
  void AddPanelLine(const std::string& Line);
  void ShowError(const std::string& Text);
  bool AskYesNo(const std::string& Text);
  void OpenInShell(const std::string& Path);
  bool PickPdf(std::string& Path, const std::string& TitleEn, const std::string& TitleRu);
  bool LogFileExists() const;

  TMainFormEnvironment FEnv;
  std::unique_ptr<TOvrantTask> FWorker;
  QMenu* FStoryMenu = nullptr;
  std::string FFolder;
  std::string FReferencePdf, FResultPdf;
  bool FComparing = false;
  std::vector<std::string> FRecent;
  std::vector<std::string> FNotices;
  bool FShowingNotices = false;
  bool FCancelRequested = false, FPartialRequested = false;
  bool FCloseGuardShown = false;  // the status asks to wait for the job before closing
  int64_t FLastCount = 0;
  bool FResizeActive = false;
  bool FLayoutReady = false;
  bool FSettingsLoaded = false;
  bool FAuditFailed = false;
  bool FDestroying = false;
  std::unique_ptr<TOvrantLog> FAudit;
  int FWidth96 = 0, FHeight96 = 0;
  TWindowTexts FTexts;
  TStatusColor FStatusColor = TStatusColor::Normal;

  QScrollArea* FViewport;
  QWidget* FWorkspace;
  QFrame *ForwardPanel, *ReversePanel, *JournalPanel, *ProfilePanel;
  QLabel* lblJournal;
  QTimer* Poll;
};
