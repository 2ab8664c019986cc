/*
 * Turns settings, job counters and file state into plain values for the window to show, and keeps
 * no state between calls. ConfirmReplace belongs before a run and writes its answer into the
 * caller's settings. FeedLogPanel serves the polls of a run and keeps its place through the
 * caller's LastCount. JobOutcome reads a finished task once and fills the status, panel lines,
 * notices and audit text together, so that they agree. The remaining functions scale and place the
 * panels and build the story menu's entries.
 */
#include "app/uMainLogic.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/OvrantTask.h"

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& S) {
  size_t B = S.find_first_not_of(" \t\r\n");
  if (B == std::string::npos) return std::string();
  size_t E = S.find_last_not_of(" \t\r\n");
  return S.substr(B, E - B + 1);
}

// Changes just the bytes A to Z, so the bytes of UTF-8 letters pass through untouched and the
// locale has no influence.
std::string LowerAscii(std::string S) {
  for (char& C : S) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return S;
}

// Makes the path absolute and folds "." and ".." by text alone, without following links. If no
// absolute path can be formed, the name comes back as given.
fs::path Expanded(const std::string& Name) {
  std::error_code Ec;
  fs::path P = fs::absolute(fs::path(Name), Ec);
  return Ec ? fs::path(Name) : P.lexically_normal();
}

// The platform's file-name comparison: one file by canonical path or identity.
bool SameFile(const fs::path& A, const fs::path& B) {
  std::error_code Ec;
  if (fs::weakly_canonical(A, Ec) == fs::weakly_canonical(B, Ec) && !Ec) return true;
  Ec.clear();
  // Two spellings can still lead to one file, as with hard links, which canonical paths do not
  // reveal. Both existence checks come first, so a missing file simply means "not the same".
  return fs::exists(A, Ec) && fs::exists(B, Ec) && fs::equivalent(A, B, Ec);
}

// Qt menus read a single "&" as the mark of a shortcut letter; doubled, it shows as itself: "R&D"
// becomes "R&&D".
std::string DoubleAmpersands(const std::string& S) {
  std::string Out;
  for (char C : S) {
    Out += C;
    if (C == '&') Out += '&';
  }
  return Out;
}

}  // namespace

TLogFeed FeedLogPanel(const TWindowTexts& Texts, const TStrings& Lines, int64_t Count, int64_t& LastCount,
                      int PanelLines) {
  TLogFeed Feed;
  // An empty poll leaves LastCount alone, so lines counted but not delivered still enter the next
  // poll's missed number.
  if (Lines.Count() == 0) return Feed;
  // With LastCount 40, Count 100 and 50 delivered lines, 100 - 40 - 50 gives 10 missed. LastCount
  // must be read here before the next statement overwrites it.
  int64_t Missed = Count - LastCount - Lines.Count();
  LastCount = Count;
  if (Missed > 0) {
    std::string N = std::to_string(Missed);
    Feed.Lines.push_back(Texts.ChooseText("The log file contains " + N + " more entries.",
                                          "Ещё " + N + " записей в журнале на диске."));
  }
  for (const std::string& L : Lines.Lines()) Feed.Lines.push_back(L);
  // The missed-lines note counts too, so this test follows all the additions. A panel of 990 lines
  // takes 10 more without clearing, while 11 more ask for a clear.
  Feed.ClearFirst = PanelLines + static_cast<int64_t>(Feed.Lines.size()) > kMaxPanelLines;
  return Feed;
}

TJobOutcome JobOutcome(const TOvrantTask& Task, const TJobEndState& State, const TWindowTexts& Texts,
                       const std::function<bool(const std::string&)>& PanelHolds) {
  TJobOutcome O;
  const std::string& Failure = Task.Failure();
  const std::string& Saved = Task.SavedPath();
  // A saved file outranks a cancel: once a path exists the job is reported by what was saved. This
  // keeps Cancelled and PartialSaved from both being true, which the branches below rely on.
  const bool Cancelled = Task.Cancelled() && Saved.empty();
  const bool PartialSaved = Task.Partial() && !Saved.empty();
  const bool NothingToSave = State.PartialRequested && !Cancelled && Saved.empty();
  TStrings Notices;
  Task.CopyNotices(Notices);
  if (!Failure.empty()) O.Notices.push_back(Failure);
  for (const std::string& L : Notices.Lines()) O.Notices.push_back(L);
  const int64_t Errors = Task.ErrorCount();
  const int64_t Warnings = Task.WarningCount();

  if (!Saved.empty()) {
    // The result button follows the saved file when there is one. A job that left nothing behind
    // clears the folder, and otherwise the folder chosen at the start remains.
    O.Folder = fs::path(Saved).parent_path().string();
  } else if (Cancelled || NothingToSave || !Failure.empty()) {
    O.Folder.clear();
  } else {
    O.Folder = State.Folder;
  }
  O.ResultHint = O.Folder;
  if (!Saved.empty()) {
    O.PanelLines.push_back(Texts.ChooseText("Saved file ", "Сохранён файл ") + Saved);
    O.ResultHint = Saved;
  }
  auto Status = [&](const std::string& En, const std::string& Ru, TStatusColor Color) {
    O.StatusEN = En;
    O.StatusRU = Ru;
    O.Color = Color;
  };
  const std::string E = std::to_string(Errors);
  const std::string W = std::to_string(Warnings);
  // Looks both in the panel and in the lines gathered here, because the latter are not in the
  // panel yet when PanelHolds is asked.
  auto AddFirstWarning = [&] {
    std::string Line = Texts.ChooseText("First warning — ", "Первое предупреждение — ") + Task.FirstWarning();
    if (!PanelHolds(Line) && std::find(O.PanelLines.begin(), O.PanelLines.end(), Line) == O.PanelLines.end()) {
      O.PanelLines.push_back(Line);
    }
  };
  bool LastThree = false;
  if (Cancelled) {
    if (State.Comparing) {
      Status("PDF comparison cancelled.", "Сравнение PDF отменено.", TStatusColor::Normal);
    } else {
      Status("Conversion cancelled.", "Конвертация отменена.", TStatusColor::Normal);
    }
    O.PanelLines.push_back(Texts.ChooseText("Stopped without saving.", "Остановлено без сохранения результата."));
    if (!Failure.empty()) O.PanelLines.push_back(Texts.EnglishMessage(Failure));
  } else if (!Failure.empty() && !Saved.empty()) {
    if (PartialSaved) {
      Status("Partial output saved. An error occurred while finishing.",
             "Часть сохранена. Ошибка при завершении задания.", TStatusColor::Red);
    } else {
      Status("File saved. An error occurred while finishing.", "Файл сохранён. Ошибка при завершении задания.",
             TStatusColor::Red);
    }
    O.PanelLines.push_back(Texts.EnglishMessage(Failure));
    // A failure after saving still fills the progress bar and opens no error box, since a result
    // exists.
    O.ProgressFull = true;
  } else if (NothingToSave && Failure.empty()) {
    // Status must run before the next line, which reads the two texts it has just stored. A
    // failure with nothing saved skips this branch and is reported as a failure further down.
    Status("Stopped. There was nothing to save.", "Остановлено. Нет данных для сохранения.", TStatusColor::Normal);
    O.PanelLines.push_back(Texts.ChooseText(O.StatusEN, O.StatusRU));
  } else if (PartialSaved) {
    Status("Partial output saved.", "Частичный результат сохранён.",
           Errors > 0 ? TStatusColor::Red : TStatusColor::Brown);
    if (Errors > 0) O.PanelLines.push_back(Texts.ChooseText("First error — ", "Первая ошибка — ") + Task.FirstError());
    if (Warnings > 0) AddFirstWarning();
    O.PanelLines.push_back(Texts.ChooseText("Partial output. Errors — " + E + ", warnings — " + W + ".",
                                            "Частичный результат. Ошибок " + E + ", предупреждений " + W + "."));
  } else if (!Failure.empty()) {
    // Saved is empty here, as a failure with a saved file was taken by an earlier branch.
    if (State.Comparing) {
      Status("PDF comparison failed.", "Ошибка сравнения PDF", TStatusColor::Red);
    } else {
      Status("Conversion failed.", "Ошибка конвертации", TStatusColor::Red);
    }
    O.PanelLines.push_back(Texts.EnglishMessage(Failure));
    O.ShowErrorBox = true;
    O.ErrorBoxText = Texts.EnglishMessage(Failure);
  } else if (Errors > 0) {
    Status("Saved with errors (" + E + "). Warnings — " + W + ".",
           "Сохранено с ошибками (" + E + "). Предупреждений " + W + ".", TStatusColor::Red);
    O.PanelLines.push_back(Texts.ChooseText("First error — ", "Первая ошибка — ") + Task.FirstError());
    O.ProgressFull = true;
    LastThree = true;
  } else if (Warnings > 0) {
    Status("Saved with warnings (" + W + "). Check the log.", "Сохранено с предупреждениями (" + W + "). См. журнал.",
           TStatusColor::Brown);
    AddFirstWarning();
    O.ProgressFull = true;
    LastThree = true;
  } else {
    if (State.Comparing) {
      Status("PDF comparison complete. Report saved.", "Сравнение PDF завершено. Отчёт сохранён.",
             TStatusColor::Normal);
    } else {
      Status("Conversion complete.", "Конвертация завершена.", TStatusColor::Normal);
    }
    O.ProgressFull = true;
    LastThree = true;
  }
  if (LastThree && Saved.empty()) O.ResultHint = O.Folder;

  // The order matters: a cancel is recorded as such even if a failure text exists, and a failure
  // comes before both partial cases. The audit keeps the failure text as the task gave it, while
  // the panel gets the translated one.
  if (Cancelled) {
    O.Audit = "JOB CANCELLED";
  } else if (!Failure.empty()) {
    O.Audit = Saved.empty() ? "JOB ERROR | " + Failure : "JOB ERROR AFTER SAVE | " + Saved + " | " + Failure;
  } else if (NothingToSave) {
    O.Audit = "JOB PARTIAL | nothing saved";
  } else if (PartialSaved) {
    O.Audit = "JOB PARTIAL | errors=" + E + " warnings=" + W + " | " + Saved;
  } else {
    O.Audit = "JOB FINISHED | errors=" + E + " warnings=" + W + " | " + Saved;
  }
  return O;
}

bool ConfirmReplace(TOvrantSettings& Settings, const TWindowTexts& Texts,
                    const std::function<bool(const std::string&)>& Ask,
                    const std::function<void(const std::string&)>& Audit) {
  // Drops the consent of an earlier run, so each approval covers one start and one path.
  Settings.ApprovedIdml.clear();
  if (Settings.IdmlOutputDir.empty() || Settings.IdmlName.empty()) return true;
  std::string Name = Settings.IdmlName;
  // Accepts the extension in any letter case and cuts its five characters: "Book.IDML" becomes
  // "Book", and ".idml" is added again below.
  if (LowerAscii(fs::path(Name).extension().string()) == ".idml") {
    Name = Trimmed(Name.substr(0, Name.size() - 5));
  }
  // A name that is empty or contains a folder part raises no question; the function returns true
  // with ApprovedIdml still empty.
  if (Name.empty() || fs::path(Name).filename().string() != Name) return true;
  fs::path Path = Expanded(Settings.IdmlOutputDir) / (Name + ".idml");
  std::error_code Ec;
  // Looks at the directory entry itself, so a link whose target is gone also counts as existing
  // and leads to the question.
  if (!fs::exists(fs::symlink_status(Path, Ec))) return true;
  // When the output would be the template itself, nothing is asked and no approval is stored.
  if (!Settings.TemplateFile.empty() && SameFile(Path, Expanded(Settings.TemplateFile))) return true;
  const std::string P = Path.string();
  if (Ask(Texts.ChooseText("Replace the existing file?", "Заменить существующий файл?") + "\r\n" + P)) {
    Settings.ApprovedIdml = P;
    Audit("REPLACE APPROVED | " + P);
    return true;
  }
  Audit("REPLACE DENIED | " + P);
  return false;
}

int Scale96(int N, int Ppi) {
  // The product is taken in 64 bits so that it cannot overflow. Halves round away from zero on
  // both sides: 317 at 144 ppi is 475.5 and gives 476, and -317 gives -476.
  int64_t Product = static_cast<int64_t>(N) * Ppi;
  int64_t Rounded = Product >= 0 ? (Product * 2 + 96) / 192 : -((-Product * 2 + 96) / 192);
  return static_cast<int>(Rounded);
}

TPanelLayout LayoutPanels(int ClientWidth, int ClientHeight, int Ppi) {
  const int M = Scale96(16, Ppi);
  const int MinW = Scale96(956, Ppi);
  const int MinH = Scale96(640, Ppi);
  const int B = Scale96(44, Ppi);
  const int C = Scale96(317, Ppi);
  int W = ClientWidth;
  int H = ClientHeight;
  // A client area that is too short gives up some width before the minimums apply. At 96 ppi, 1000
  // x 600 becomes a workspace of 976 x 640.
  if (H < MinH) {
    W -= Scale96(24, Ppi);
    if (W < MinW) H -= Scale96(24, Ppi);
  }
  W = std::max(W, MinW);
  H = std::max(H, MinH);
  TPanelLayout L;
  L.WorkspaceWidth = W;
  L.WorkspaceHeight = H;
  const int P = (W - 3 * M) / 2;
  const int X2 = 2 * M + P;
  // The right column takes what the halving leaves over. At 96 ppi a width of 957 gives P = 454
  // and R = 455, so the right margin stays exact.
  const int R = W - X2 - M;
  const int Y = H - M - B;
  // Heights are differences of edges, which keeps one margin M between neighbours. At 96 ppi and
  // height 640, Y is 580 and Forward runs from 16 to 564, as far down as Journal.
  L.Forward = {M, M, P, Y - 2 * M};
  L.Reverse = {X2, M, R, C - 2 * M};
  L.Journal = {X2, C, R, Y - M - C};
  L.Profile = {M, Y, W - 2 * M, B};
  return L;
}

TStoryMenuEntry StoryMenuEntry(const TWindowTexts& Texts, const std::string& Id, const std::string& Member,
                               int32_t FrameCount, const std::string& Preview, bool Eligible,
                               const std::string& CurrentStory) {
  TStoryMenuEntry E;
  const std::string Frames = std::to_string(FrameCount);
  // Doubling is applied to the joined caption, so an "&" in the id or in the preview is covered
  // alike. The Id field below keeps the undoubled text for use as a value.
  E.Caption = DoubleAmpersands(Texts.ChooseText(Id + "   •   Frames " + Frames + "   •   ",
                                                Id + "   •   фреймов " + Frames + "   •   ") +
                               Texts.LocalizePreview(Preview));
  E.Id = Id;
  E.Enabled = Eligible;
  const std::string Current = Trimmed(CurrentStory);
  // The story field may hold either the id or the member name, so both are compared, after
  // trimming. An empty field checks no entry.
  E.Checked = !Current.empty() && (Current == Id || Current == Member);
  return E;
}
