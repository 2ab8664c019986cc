#pragma once
// What the main window decides, apart from its widgets: texts in the chosen
// language, the live log panel's feed, the outcome of a finished job, the
// replace question, the layout of the four panels and the story menu's
// captions. Plain classes, so tests drive them without a window.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "app/uMainTexts.h"
#include "foundation/OvrantSettings.h"

class TOvrantTask;

// The interface language and the status line in both languages.
class TWindowTexts {
 public:
  bool Russian() const { return FRussian; }
  void SetRussian(bool Value) { FRussian = Value; }
  const std::string& ChooseText(const std::string& En, const std::string& Ru) const { return FRussian ? Ru : En; }
  void SetStatus(const std::string& En, const std::string& Ru) {
    FStatusEN = En;
    FStatusRU = Ru;
  }
  const std::string& Status() const { return ChooseText(FStatusEN, FStatusRU); }
  // The English reading of a job's Russian message and of a story preview's
  // marker texts; the Russian interface shows both unchanged.
  std::string EnglishMessage(const std::string& Message) const {
    return FRussian ? Message : EnglishMessageOf(Message);
  }
  std::string LocalizePreview(const std::string& Preview) const {
    return FRussian ? Preview : EnglishPreviewOf(Preview);
  }

 private:
  bool FRussian = false;
  std::string FStatusEN;
  std::string FStatusRU;
};

// One poll's lines for the log panel.
struct TLogFeed {
  bool ClearFirst = false;  // the panel would pass its 1000 lines
  std::vector<std::string> Lines;  // the missed-lines note first, when any
};
inline constexpr int kMaxPanelLines = 1000;

// Count is the task's count of all lines, LastCount the count at the last
// poll (updated), PanelLines what the panel holds now.
TLogFeed FeedLogPanel(const TWindowTexts& Texts, const TStrings& Lines, int64_t Count, int64_t& LastCount,
                      int PanelLines);

enum class TStatusColor { Normal, Red, Brown };

// The window's flags at the end of a job.
struct TJobEndState {
  bool Comparing = false;
  bool PartialRequested = false;
  std::string Folder;  // the folder chosen at the start
};

// What the window shows once a job has ended.
struct TJobOutcome {
  std::string StatusEN, StatusRU;
  TStatusColor Color = TStatusColor::Normal;
  std::vector<std::string> PanelLines;  // added in this order (after "Saved file")
  bool ShowErrorBox = false;  // the failure text in an error box
  std::string ErrorBoxText;
  bool ProgressFull = false;
  std::string Folder;  // the result button's folder afterwards
  std::string ResultHint;  // the result button's hint afterwards
  std::string Audit;  // the audit event
  std::vector<std::string> Notices;  // the issue list, failure on top
};

// The outcome table, first matching case. PanelHolds tells whether the log
// panel already holds a line (so the first warning is not shown twice).
TJobOutcome JobOutcome(const TOvrantTask& Task, const TJobEndState& State, const TWindowTexts& Texts,
                       const std::function<bool(const std::string&)>& PanelHolds);

// The replace question before a LaTeX -> IDML run: false when the user
// declined. Settings.ApprovedIdml receives the path agreed to. Ask shows the
// question and returns the answer; Audit records it.
bool ConfirmReplace(TOvrantSettings& Settings, const TWindowTexts& Texts,
                    const std::function<bool(const std::string&)>& Ask,
                    const std::function<void(const std::string&)>& Audit);

// N at the window's pixels per inch, N * Ppi / 96 rounded.
int Scale96(int N, int Ppi);

struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};
struct TPanelLayout {
  int WorkspaceWidth = 0, WorkspaceHeight = 0;
  TRect Forward, Reverse, Journal, Profile;
};
// The four panels in a client area of ClientWidth x ClientHeight pixels.
TPanelLayout LayoutPanels(int ClientWidth, int ClientHeight, int Ppi);

// A story menu entry: caption ("&" doubled), enabled and checked.
struct TStoryMenuEntry {
  std::string Caption;
  std::string Id;
  bool Enabled = false;
  bool Checked = false;
};
TStoryMenuEntry StoryMenuEntry(const TWindowTexts& Texts, const std::string& Id, const std::string& Member,
                               int32_t FrameCount, const std::string& Preview, bool Eligible,
                               const std::string& CurrentStory);
