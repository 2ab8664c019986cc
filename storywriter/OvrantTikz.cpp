/*
 * Renders each diagram of the article to its own PDF by running xelatex on a small file built from
 * the project's preamble. Prepare drives the pass: Setup finds the engine, cuts out the preamble
 * and makes the work folder; RenderDiagram then writes render.tex, RunXeLaTeX runs it under a time
 * limit, and CheckXeLaTeXLog decides from the log whether the PDF counts. A picture that fails
 * becomes a WARN line and the loop goes on, so src is filled only for an accepted PDF.
 * RenderDiagram relies on the preamble, folder and engine path that Setup stores.
 */
#include "storywriter/OvrantTikz.h"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "platform/ChildProcess.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using lumovar::text::TrimText;

namespace {

constexpr const char* kKeptCode = " | Сохранён исходный код без подстановки старого PDF";
// Lengths in UTF-16 units. The excerpt is longer than the tail, so when CheckXeLaTeXLog falls back
// to the last 650 units, the excerpt reaches the end of the log.
constexpr size_t kExcerptUnits = 660;
constexpr size_t kTailUnits = 650;
constexpr size_t kMissingCharacterUnits = 130;

std::u16string Trim16(std::u16string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && S[B] <= 32) ++B;
  while (E > B && S[E - 1] <= 32) --E;
  return std::u16string(S.substr(B, E - B));
}

bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }

// Count units of U from Start, never splitting a surrogate pair.
std::u16string Units(const std::u16string& U, size_t Start, size_t Count) {
  // A start on the second half of a pair moves one unit on, an end inside a pair one back. With a
  // pair at units 4 and 5, Units(U, 0, 5) returns 4 units.
  if (Start < U.size() && IsLowSurrogate(U[Start])) ++Start;
  if (Start >= U.size()) return std::u16string();
  size_t End = std::min(U.size(), Start + Count);
  if (End < U.size() && IsLowSurrogate(U[End])) --End;
  return U.substr(Start, End - Start);
}

std::string JobNumber(size_t N) {
  std::string S = std::to_string(N);
  while (S.size() < 3) S.insert(S.begin(), '0');
  return S;
}

std::string TempRoot() {
  const char* Env = std::getenv("TMPDIR");
  std::string Root = Env && *Env ? Env : "/tmp";
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  return Root;
}

std::string Describe(const std::exception& E) { return E.what(); }

}  // namespace

// ---- routines ---------------------------------------------------------------------

std::string FindXeLaTeX() {
  const char* Path = std::getenv("PATH");
  return FindXeLaTeX(Path ? Path : "");
}

std::string FindXeLaTeX(const std::string& PathValue) {
  size_t Start = 0;
  while (Start <= PathValue.size()) {
    size_t End = PathValue.find(':', Start);
    if (End == std::string::npos) End = PathValue.size();
    std::string Entry = TrimText(std::string_view(PathValue).substr(Start, End - Start));
    std::erase(Entry, '"');
    Start = End + 1;
    if (Entry.empty() || Entry[0] != '/') continue;
    const std::string Candidate = IncludeTrailingPathDelimiter(Entry) + "xelatex";
    std::error_code Ec;
    // status follows links, so a link passes when its target is a regular file with some execute
    // bit; a dangling link is skipped.
    const fs::file_status St = fs::status(Candidate, Ec);
    if (Ec || !fs::is_regular_file(St)) continue;
    const fs::perms P = St.permissions();
    if ((P & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) == fs::perms::none) continue;
    // Kept as found: Debian's xelatex is a link to the engine, which picks
    // its format by the name it was started with.
    return fs::path(Candidate).lexically_normal().string();
  }
  throw EInOutError("xelatex не найден в PATH");
}

std::string ExtractPreamble(const std::string& Text) {
  // Counts open braces, so that a \begin{document} inside a macro definition is passed over.
  int64_t Depth = 0;
  size_t I = 0;
  const size_t N = Text.size();
  while (I < N) {
    const char C = Text[I];
    if (C == '%') {
      while (I < N && Text[I] != '\n' && Text[I] != '\r') ++I;
      continue;
    }
    if (C == '\\') {
      const size_t Backslash = I;
      if (Depth == 0 && Text.compare(I + 1, 5, "begin") == 0) {
        size_t J = I + 6;
        for (;;) {
          while (J < N && static_cast<unsigned char>(Text[J]) <= 32) ++J;
          if (J < N && Text[J] == '%') {
            while (J < N && Text[J] != '\n' && Text[J] != '\r') ++J;
            continue;
          }
          break;
        }
        if (Text.compare(J, 10, "{document}") == 0) return Text.substr(0, Backslash);
        // Resumes right after \begin and its blanks, not past the group, so the braces of the
        // environment's name go through the depth count and cancel out.
        I = J;
        continue;
      }
      I += 2;  // the escaped character is neither a comment nor a brace
      continue;
    }
    if (C == '{') ++Depth;
    else if (C == '}') --Depth;
    ++I;
  }
  throw EConvertError("Нет явного \\begin{document} в корневом файле");
}

void WriteUtf8File(const std::string& FileName, const std::string& Text) {
  platform::FileHandle F;
  if (int E = F.CreateOrTruncate(FileName)) throw EOSError::FromCode(E, FileName);
  if (int E = F.WriteAll(Text.data(), Text.size())) throw EOSError::FromCode(E, FileName);
  if (int E = F.Close()) throw EOSError::FromCode(E, FileName);
}

std::string ReadXeLaTeXLog(const std::string& FileName) {
  std::vector<uint8_t> Bytes;
  const int E = platform::ReadRegularFile(FileName, kMaxXeLaTeXLogBytes, Bytes);
  // A missing log reads as empty text, which CheckXeLaTeXLog refuses because its required phrases
  // are absent.
  if (E == ENOENT) return std::string();
  if (E == EFBIG) throw EInOutError("Журнал XeLaTeX превысил 8 МиБ");
  if (E) throw EOSError::FromCode(E, FileName);
  return ValidUtf8(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

void CheckXeLaTeXLog(const std::string& Log, uint32_t ExitCode, bool PdfExists) {
  // The excerpt of a failed run starts at the "render.tex:" prefix that -file-line-error produces,
  // else at TeX's "! " mark, else in the tail: a log of 1000 units with neither mark is shown from
  // unit 350.
  if (ExitCode != 0 || !PdfExists) {
    const std::u16string U = Utf8ToUtf16(ValidUtf8(Log));
    size_t From = U.find(u"render.tex:");
    if (From == std::u16string::npos) From = U.find(u"! ");
    if (From == std::u16string::npos) From = U.size() > kTailUnits ? U.size() - kTailUnits : 0;
    throw EConvertError("XeLaTeX, код " + std::to_string(ExitCode) + " | " +
                        Utf16ToUtf8(Trim16(Units(U, From, kExcerptUnits))));
  }
  // Three facts are needed: preview reported its cropping, a file was written, and it has one
  // page. The page count may be followed by ")" or by a comma and the size, so both forms are
  // looked for.
  if (Log.find("Preview: Tightpage") == std::string::npos || Log.find("Output written on ") == std::string::npos ||
      (Log.find("(1 page)") == std::string::npos && Log.find("(1 page,") == std::string::npos))
    throw EConvertError("Не подтверждена одна обрезанная страница PDF");
  if (const size_t At = Log.find("Missing character:"); At != std::string::npos) {
    // A UTF-8 character takes at most 4 bytes, so 520 bytes are enough for the 130 units shown,
    // and the rest of the log need not be converted.
    const std::u16string U = Utf8ToUtf16(ValidUtf8(Log.substr(At, kMissingCharacterUnits * 4)));
    throw EConvertError(Utf16ToUtf8(Units(U, 0, kMissingCharacterUnits)));
  }
  if (Log.find("There were undefined references") != std::string::npos ||
      Log.find("There were undefined citations") != std::string::npos)
    throw EConvertError("В рисунке есть неразрешённые ссылки");
}

// ---- the stage -------------------------------------------------------------------------

TOvrantTikz::TOvrantTikz(const std::string& Project, TStrings* Log) : FLog(Log) {
  // Made absolute first, since its parent folder becomes xelatex's working folder, where the
  // preamble's relative file names are looked up.
  FProject = ExpandFileName(Project);
  FRoot = fs::path(FProject).parent_path().string();
}

TOvrantTikz::~TOvrantTikz() {
  if (FTemp.empty()) return;
  try {
    std::error_code Ec;
    if (!fs::exists(fs::symlink_status(FTemp, Ec))) return;
    // remove_all removes links themselves, never what they point to.
    fs::remove_all(FTemp, Ec);
    if (Ec) throw EOSError::FromCode(Ec.value(), FTemp);
  } catch (const Exception& E) {
    // Logging may itself throw, and an exception leaving a destructor ends the program.
    try {
      if (FLog) FLog->Add("WARN | TikZ | Очистка " + FTemp + " | " + E.Message());
    } catch (...) {
    }
  } catch (...) {
  }
}

void TOvrantTikz::MarkRemainingDiagrams(const std::vector<TXmlNode>& Diagrams, size_t From) {
  for (size_t I = From; I < Diagrams.size(); ++I) SetAttr(Diagrams[I], article::attr::kGraphicpartial, "1");
  if (FLog) FLog->Add("INFO | Остановка с сохранением | Остальные схемы TikZ оставлены кодом");
}

void TOvrantTikz::Setup() {
  FExe = FindXeLaTeX();
  FPreamble = ExtractPreamble(ReadTextFile(FProject));
  if (FTemp.empty()) {
    std::string Guid;
    if (!NewGuidString(Guid)) throw EInOutError("Не удалось создать имя рабочей папки TikZ.");
    const std::string Folder = TempRoot() + "/Lumovar-" + Guid.substr(1, 36);
    if (int E = platform::CreateFolderNew(Folder)) throw EOSError::FromCode(E, Folder);
    // Set only once the folder exists, so the destructor does not remove a folder this object did
    // not create.
    FTemp = Folder;
  }
  // A second Prepare reuses the work folder, and the new number keeps its job folders apart:
  // 1-tikz-001, then 2-tikz-001. FStartedMs is not reset, so both calls share one time limit.
  ++FGeneration;
  if (FStartedMs == 0) FStartedMs = platform::MonotonicMilliseconds();
  if (FLog) FLog->Add("BEGIN | TikZ | " + FExe + " | -no-shell-escape | " + FProject);
}

void TOvrantTikz::Prepare(TXmlNode Article) {
  const std::vector<TXmlNode> Diagrams = SelectNodes(Article, "//diagram");
  if (Diagrams.empty()) return;
  // Cleared before anything can stop the pass, so a diagram that is not reached does not keep a
  // PDF from an earlier run.
  for (TXmlNode D : Diagrams) {
    SetAttr(D, article::attr::kSrc, "");
    SetAttr(D, article::attr::kGraphicpartial, "");
  }
  CheckCancel(FLog);
  if (IsPartialRequested(FLog)) {
    MarkRemainingDiagrams(Diagrams, 0);
    return;
  }
  try {
    Setup();
  } catch (const Exception& E) {
    if (FLog) FLog->Add("WARN | TikZ | " + E.Message() + kKeptCode);
    return;
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception; without this handler the next one would log running out of
    // memory as a failed setup and go on.
    throw;
  } catch (const std::exception& E) {
    if (FLog) FLog->Add("WARN | TikZ | " + Describe(E) + kKeptCode);
    return;
  }
  for (size_t I = 0; I < Diagrams.size(); ++I) {
    CheckCancel(FLog);
    if (IsPartialRequested(FLog)) {
      MarkRemainingDiagrams(Diagrams, I);
      return;
    }
    const std::string Job = "tikz-" + JobNumber(I + 1);
    if (FLog) FLog->Add("BEGIN | TikZ | " + Job);
    std::string Pdf;
    try {
      Pdf = RenderDiagram(GetAttr(Diagrams[I], article::attr::kRaw), Job);
    } catch (const Exception& E) {
      if (FLog) FLog->Add("WARN | TikZ | " + Job + " | " + E.Message() + kKeptCode);
      continue;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& E) {
      if (FLog) FLog->Add("WARN | TikZ | " + Job + " | " + Describe(E) + kKeptCode);
      continue;
    }
    SetAttr(Diagrams[I], article::attr::kSrc, Pdf);
    if (FLog) FLog->Add("OK | TikZ | " + Job + " | PDF создан");
  }
}

std::string TOvrantTikz::RenderDiagram(const std::string& Code, const std::string& Job) {
  if (TrimText(Code).empty()) throw EConvertError("Пустой блок TikZ");
  const std::string Dir = FTemp + "/" + std::to_string(FGeneration) + "-" + Job;
  if (int E = platform::CreateFolderNew(Dir)) throw EOSError::FromCode(E, Dir);
  // What the picture wrote goes at once; only a rendering that passed its
  // checks stays (its PDF and twin) until the resource stage has copied it.
  bool Passed = false;
  struct TCleanup {
    const std::string& Dir;
    const std::string& Job;
    bool& Passed;
    ~TCleanup() {
      std::error_code Ec;
      if (!Passed) {
        fs::remove_all(Dir, Ec);
        return;
      }
      // Gathered first and removed afterwards, since it is unspecified whether a
      // directory_iterator notices entries deleted during its walk.
      std::vector<fs::path> Others;
      for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec))
        if (const std::string Name = It->path().filename().string(); Name != Job + ".pdf" && Name != Job + ".tex")
          Others.push_back(It->path());
      for (const fs::path& Other : Others) fs::remove_all(Other, Ec);
    }
  } Cleanup{Dir, Job, Passed};
  const std::string Base = Dir + "/" + Job;
  const std::string Render = Dir + "/render.tex";
  // The options come before the preamble so that they reach preview even if the preamble loads it
  // itself. The "%" keeps the line end from adding a space, and the line break after Code keeps a
  // comment on its last line from swallowing \end{preview}.
  WriteUtf8File(Render, "\\PassOptionsToPackage{active,tightpage}{preview}\r\n" + FPreamble +
                            "\r\n\\usepackage{tikz}\r\n\\usepackage{preview}\r\n"
                            "\\begin{document}\\begin{preview}%\r\n" +
                            Code + "\r\n\\end{preview}\\end{document}\r\n");
  // An argument vector: no shell and no quoting, so no name can change the
  // command. Backslashes stay: they are ordinary characters in names here.
  const std::vector<std::string> Args = {"-no-shell-escape",         "-halt-on-error", "-interaction=nonstopmode",
                                         "-file-line-error",         "-output-directory=" + Dir,
                                         "-jobname=" + Job,          Render};
  CheckCancel(FLog);
  const uint32_t ExitCode = RunXeLaTeX(Args);
  CheckCancel(FLog);
  std::string Log = ReadXeLaTeXLog(Base + ".log");
  // TeX breaks long log lines at a fixed width, which can split a phrase; with the line ends
  // removed the searches in CheckXeLaTeXLog find it whole.
  std::erase(Log, '\r');
  std::erase(Log, '\n');
  const std::string Pdf = Base + ".pdf";
  std::error_code Ec;
  CheckXeLaTeXLog(Log, ExitCode, fs::is_regular_file(Pdf, Ec));
  // Written after the checks and before Passed is set: if this fails, the cleanup removes the PDF
  // together with its folder.
  WriteUtf8File(Base + ".tex", Code);
  Passed = true;
  return Pdf;
}

void TOvrantTikz::ReleaseRendering(const std::string& Pdf) {
  if (FTemp.empty() || Pdf.empty()) return;
  // Only a direct child of the work folder is removed: for FTemp /tmp/Lumovar-X, the PDF
  // /tmp/Lumovar-X/1-tikz-001/tikz-001.pdf gives the folder 1-tikz-001. Both sides are normalised,
  // so ".." parts are resolved before the comparison.
  const fs::path Dir = fs::path(Pdf).lexically_normal().parent_path();
  if (Dir.parent_path() != fs::path(FTemp).lexically_normal()) return;
  std::error_code Ec;
  fs::remove_all(Dir, Ec);
}

uint32_t TOvrantTikz::RunXeLaTeX(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv;
  Argv.reserve(Args.size() + 1);
  Argv.push_back(FExe);
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  // One deadline for every picture of the pass: after it nothing starts.
  const uint64_t Used = FStartedMs == 0 ? 0 : platform::MonotonicMilliseconds() - FStartedMs;
  const uint64_t Left = Used >= TotalLimitMs ? 0 : TotalLimitMs - Used;
  const std::string TotalMessage =
      "Исчерпано общее время рисунков TikZ: " + std::to_string(TotalLimitMs / 1000) + " секунд";
  if (Left == 0) throw EInOutError(TotalMessage);
  // With 1,150,000 of the 1,200,000 ms used, Left is 50,000 and replaces the 120,000 of a single
  // run; a timeout then names the total limit, because Limit is below RunLimitMs.
  const uint64_t Limit = std::min<uint64_t>(RunLimitMs, Left);
  platform::ChildOptions Options;
  Options.WorkingFolder = FRoot;
  Options.FileSizeLimit = FileSizeLimit;
  // The user's preamble runs in xelatex: it may write files only below the
  // working and output folders, never to hidden or absolute names.
  Options.Environment = {{"openout_any", "p"}, {"shell_escape", "f"}};
  platform::ChildProcess Child;
  if (int E = Child.Start(FExe, Argv, Options)) throw EOSError::FromCode(E, FExe);
  uint32_t ExitCode = 1;
  // Runs after a normal exit too, since a process started by xelatex may outlive it. The group is
  // killed again about every 5 ms until it is empty or EndWaitMs has passed.
  auto EndJob = [&] {
    Child.KillGroup();
    const uint64_t Start = platform::MonotonicMilliseconds();
    bool Ended = Child.WaitFor(EndWaitMs);
    while (Ended && Child.GroupExists() && platform::MonotonicMilliseconds() - Start < EndWaitMs) {
      platform::SleepMilliseconds(5);
      Child.KillGroup();
    }
    if (!Ended || Child.GroupExists()) {
      try {
        if (FLog) FLog->Add("WARN | TikZ | Не подтверждена остановка XeLaTeX за 5 секунд.");
      } catch (...) {
      }
      if (!Ended) Child.Abandon();
    }
  };
  try {
    const uint64_t Start = platform::MonotonicMilliseconds();
    for (;;) {
      // Waiting in slices lets a cancel be noticed within about SliceMs. A child that ends during
      // the slice wins over the limit, which is checked afterwards.
      if (Child.WaitFor(SliceMs)) break;
      CheckCancel(FLog);
      if (platform::MonotonicMilliseconds() - Start >= Limit)
        throw EInOutError(Limit < RunLimitMs ? TotalMessage : "XeLaTeX не завершился за 120 секунд");
    }
    ExitCode = Child.ExitCode();
  } catch (...) {
    EndJob();
    throw;
  }
  EndJob();
  return ExitCode;
}
