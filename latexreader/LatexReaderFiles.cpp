// The reader core: the entry point, the reader's start state, the include
// stack with the reading of one source file, and the path helpers.
#include <cerrno>
#include <filesystem>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReader.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"
#include "platform/FileOps.h"

namespace fs = std::filesystem;
using View = std::u16string_view;

namespace {

// If no absolute form can be had, the path is normalized as given, so the caller still gets a
// string. Normalization is textual: "/p/a/../b.tex" becomes "/p/b.tex" without asking whether a is
// a link. Canonical is the one that follows links.
std::string FullPath(const std::string& Path) {
  std::error_code Error;
  fs::path Absolute = fs::absolute(fs::path(Path), Error);
  if (Error) Absolute = fs::path(Path);
  return Absolute.lexically_normal().string();
}

// The path as the file system resolves it (links followed), for comparisons.
fs::path Canonical(const std::string& Path) {
  std::error_code Error;
  // weakly_canonical accepts a path whose tail does not exist, so a missing file can be compared
  // too.
  fs::path Result = fs::weakly_canonical(fs::path(Path), Error);
  if (Error) return fs::path(FullPath(Path));
  return Result;
}

bool Exists(const std::string& Path) { return IsRegularFileAt(Path); }

std::string FileNameOf(const std::string& Path) { return fs::path(Path).filename().string(); }
std::string FolderOf(const std::string& Path) { return fs::path(Path).parent_path().string(); }

// Characters that XML 1.0 cannot hold become blanks.
bool IsXmlForbidden(char16_t Ch) {
  return Ch <= 0x08 || Ch == 0x0B || Ch == 0x0C || (Ch >= 0x0E && Ch <= 0x1F) || Ch == 0xFFFE || Ch == 0xFFFF;
}

constexpr std::string_view kInvalidUtf8 = "The input contains invalid UTF-8.";

// The line (from 1) of the first byte that begins no valid UTF-8 sequence.
size_t FirstInvalidUtf8Line(const std::vector<uint8_t>& Bytes) {
  const std::string_view Text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  size_t Line = 1;
  for (size_t At = 0; At < Text.size();) {
    const size_t From = At;
    const char32_t Ch = NextUtf8CodePoint(Text, At);
    // A replacement character that really stands in the text takes three bytes, so only a step of
    // one byte marks a bad sequence.
    if (Ch == 0xFFFD && At - From == 1) break;
    // CR LF counts once, at its LF: in "a\r\nb" the CR sees the LF behind it and is passed over. A
    // CR alone counts by itself.
    if (Ch == U'\n' || (Ch == U'\r' && (At == Text.size() || Text[At] != '\n'))) ++Line;
  }
  return Line;
}

// A whole source file: a regular file of at most kMaxSourceBytes, strict UTF-8
// (or UTF-16 with its mark). Failures raise the foundation's errors; a file
// that is not UTF-8 is named with the line of its first bad byte.
std::u16string ReadSource(const std::string& Path) {
  if (IsPseudoFile(Path)) throw EInOutError("Not a regular file: " + Path);
  std::vector<uint8_t> Bytes;
  const int Error = platform::ReadRegularFile(Path, kMaxSourceBytes, Bytes);
  if (Error == ENOENT) throw EFileNotFoundException("Cannot open file \"" + Path + "\". The file does not exist.");
  if (Error == EINVAL) throw EInOutError("Not a regular file: " + Path);
  if (Error == EFBIG) throw EInOutError("Source file larger than 64 MiB: " + Path);
  if (Error != 0) throw EOSError::FromCode(Error, Path);
  try {
    return Utf8ToUtf16(DecodeTextBytes(Bytes));
  } catch (const EConvertError& E) {
    // The comparison is by the full message, so kInvalidUtf8 has to stay equal to the text that
    // the decoder raises. Other conversion errors go on unchanged.
    if (E.Message() != kInvalidUtf8) throw;
    throw EConvertError(std::string(kInvalidUtf8.substr(0, kInvalidUtf8.size() - 1)) + ": " + ValidUtf8(Path) +
                        ", line " + std::to_string(FirstInvalidUtf8Line(Bytes)) + ".");
  }
}

}  // namespace

// Private takes the messages when the caller passes no log. It is declared before Reader and
// therefore outlives it.
TXmlDocument ReadLatexProject(const std::string& FileName, TStrings* Log, bool LayoutFlag) {
  TStrings Private;
  TReader Reader;
  Reader.LayoutPages = LayoutFlag;
  return Reader.Run(FileName, Log != nullptr ? Log : &Private);
}

TReader::TReader() {
  Doc = NewXmlDocument();
  Article = AddChild(Doc.Node(), article::kArticle);
  Parent = Article;
  Counters[u"equation"] = 0;
  Counters[u"figure"] = 0;
  Counters[u"table"] = 0;
}

TReader::~TReader() = default;

TXmlDocument TReader::Run(const std::string& A, TStrings* L) {
  ReadLog.SetTarget(L);
  Log = &ReadLog;
  // ReadSourceFile takes relative paths from the folder of Name, so Name has to be set before the
  // first read.
  Name = FullPath(A);
  Physical.Log = Log;
  Bib = std::make_unique<TBibSession>(Utf8ToUtf16(Name), Log);
  if (Log != nullptr) Log->Add("INFO | TeX conditional engine profile: XeTeX");
  try {
    ReadSourceFile(Name);
    Finish();
  } catch (...) {
    // A failed run still writes its suppressed warnings and finishes the log before the exception
    // goes on to the caller.
    LogSuppressedWarnings();
    ReadLog.Finish(Name);
    throw;
  }
  LogSuppressedWarnings();
  ReadLog.Finish(Name);
  TXmlDocument Result = std::move(Doc);
  // The finished tree has left with Result. A fresh Doc and empty handles keep the members from
  // pointing into the caller's document.
  Doc = NewXmlDocument();
  Article = Parent = Para = PendingNote = TXmlNode();
  return Result;
}

bool TReader::SourceBudgetAllows(const std::string& Path, View SourceText) {
  // The size in bytes bounds the characters from above, so nothing past the
  // budget is read at all.
  std::error_code Error;
  const uintmax_t Bytes = fs::file_size(fs::path(Path), Error);
  // A size that cannot be had counts as 0, which leaves the failure to the read itself. The cap
  // keeps the cast in range, and ReadSource refuses larger files anyway.
  const int64_t Upper = Error ? 0 : int64_t(std::min<uintmax_t>(Bytes, kMaxSourceBytes));
  // With no file open the read is the root's and passes unconditionally. Later reads need room
  // under both the read count and the unit limit.
  if (Files.empty() || (SourceReads < kMaxSourceReads && SourceUnitsRead + Upper <= kMaxSourceUnitsRead)) return true;
  const std::u16string File = Utf8ToUtf16(FileNameOf(Path));
  KeepPastBudget(SourceBudgetReported,
                 u"превышен общий объём чтения исходных файлов (" + Utf8ToUtf16(std::to_string(kMaxSourceReads)) +
                     u" чтений, " + Utf8ToUtf16(std::to_string(kMaxSourceUnitsRead)) + u" символов), файл «" + File +
                     u"» не прочитан",
                 u"Source read budget exhausted, kept the command: " + File, SourceText);
  return false;
}

// The including file's state is saved in this call's locals and put back on either way out of the
// parse. A cycle, an exhausted budget or an unreadable include returns without parsing; a stack
// that is too deep or an unreadable root throws.
void TReader::ReadSourceFile(const std::string& FileName, View SourceText) {
  CheckCancel(Log);
  std::string Path = FileName;
  // Name is the file being parsed, so a relative path starts at the including file's folder, not
  // at the project's.
  if (!fs::path(Path).is_absolute()) Path = (fs::path(FolderOf(Name)) / Path).string();
  // The extension is added only to a name that has none: a missing "ch1" becomes "ch1.tex", a
  // missing "ch1.txt" stays.
  if (!Exists(Path) && !fs::path(Path).has_extension()) Path += ".tex";
  Path = FullPath(Path);
  // The open files' resolved paths are kept beside the stack: a document
  // that reads thousands of files must not resolve the whole stack each time.
  const std::string Resolved = Canonical(Path).string();
  for (const std::string& Open : OpenResolved) {
    if (Open == Resolved) {
      ReportError(u"циклическое подключение файла «" + Utf8ToUtf16(FileNameOf(Path)) + u"»");
      return;
    }
  }
  if (Files.size() >= kMaxIncludeDepth) throw EConvertError("LaTeX inclusion depth exceeded: " + Path);
  if (!SourceBudgetAllows(Path, SourceText)) return;
  if (Log != nullptr) Log->Add("INFO | Reading LaTeX source " + Path);
  std::u16string Text;
  if (Files.empty()) {
    Text = ReadSource(Path);
  } else {
    try {
      Text = ReadSource(Path);
    } catch (const Exception& E) {
      // Only the read is guarded: open, read, input/output, system and
      // decoding failures of an included file skip that file.
      const bool ReadFailure = dynamic_cast<const EFileNotFoundException*>(&E) || dynamic_cast<const EInOutError*>(&E) ||
                               dynamic_cast<const EOSError*>(&E) || dynamic_cast<const EConvertError*>(&E);
      if (!ReadFailure) throw;
      // The marker in the text names the file; the log line also gives why.
      ReportError(u"не удалось прочитать файл «" + Utf8ToUtf16(FileNameOf(Path)) + u"»", {},
                  std::string(E.ClassName()) + " | " + E.Message());
      return;
    }
  }
  // Counted only after a successful read, so a file that was skipped uses up no budget.
  ++SourceReads;
  SourceUnitsRead += int64_t(Text.size());
  size_t Replaced = 0;
  for (char16_t& Ch : Text) {
    if (IsXmlForbidden(Ch)) {
      Ch = u' ';
      ++Replaced;
    }
  }
  int64_t Ms = 0;
  platform::LocalTime When{};
  if (platform::FileModifiedTime(Path, Ms, When)) {
    if (Ms > LatestSourceMs) {
      LatestSourceMs = Ms;
      LatestSource = When;
    }
  } else {
    // One undated file is enough to clear the flag, and this method never sets it back.
    SourcesDated = false;
  }
  if (Bib) Bib->Observe(Utf8ToUtf16(Path));
  // Taken before a line break is added below, so the log gives the file's own length.
  const size_t Characters = Text.size();
  bool Synthetic = false;
  if (Files.empty()) {
    PreambleMode = HasDocumentBegin(Text);
  } else if (!Text.empty() && !IsLineEnd(Text.back())) {
    Text += u'\n';
    Synthetic = true;
  }
  const std::string SavedName = Name;
  const bool SavedEnd = EndOfFile;
  const std::u16string_view SavedText = FileText;
  Files.push_back(Path);
  OpenResolved.push_back(Resolved);
  Name = Path;
  // The new file starts with a clear flag and Restore brings the outer value back, so an end
  // reached inside an include does not end the file that includes it.
  EndOfFile = false;
  auto Restore = [&] {
    Name = SavedName;
    EndOfFile = SavedEnd;
    FileText = SavedText;
    Files.pop_back();
    OpenResolved.pop_back();
    --FileLevels;
  };
  ++FileLevels;
  // FileText is a view into the local Text. It is set after the last change to Text, and Restore
  // replaces it before Text is destroyed.
  FileText = Text;
  try {
    if (Replaced > 0) Warn("Replaced characters that XML cannot hold: " + std::to_string(Replaced));
    ParseText(Text, Synthetic);
  } catch (...) {
    Restore();
    throw;
  }
  Restore();
  if (Log != nullptr) Log->Add("OK | Read " + std::to_string(Characters) + " characters from " + Path);
}

bool IsRegularFileAt(const std::string& Path) {
  // A NUL would cut the name short in the system call, and a different file would be tested.
  if (Path.find('\0') != std::string::npos) return false;
  std::error_code Error;
  return fs::is_regular_file(fs::path(Path), Error) && !IsPseudoFile(Path);
}

// Files.front() is the root file, so the answer is the same at every include depth. Before the
// first file is open, Name serves.
std::string TReader::ProjectFolder() const { return FolderOf(Files.empty() ? Name : Files.front()); }

std::string TReader::JoinPath(const std::string& Folder, const std::string& FileName) {
  if (FileName.find('\0') != std::string::npos) throw EInOutError("Invalid characters in path: " + FileName);
  const fs::path Path(FileName);
  if (Path.is_absolute()) return FileName;
  return (fs::path(Folder) / Path).string();
}

// An existing path is kept. Otherwise .tex is added even behind another extension: a missing
// "fig.v2" becomes "fig.v2.tex", while a missing "a.TEX" stays. The result may still not exist.
std::string TReader::ResolveTexPath(const std::string& Folder, const std::string& FileName) {
  std::string Path = JoinPath(Folder, FileName);
  if (!Exists(Path)) {
    std::string Ext = fs::path(Path).extension().string();
    for (char& Ch : Ext) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
    if (Ext != ".tex") Path += ".tex";
  }
  return Path;
}

std::u16string TReader::IncludeKey(View FileName) {
  View Key = TrimView(FileName);
  if (Key.size() >= 4) {
    const View Ext = Key.substr(Key.size() - 4);
    // OR with 0x20 folds the ASCII case, so " ch1.TeX " and "ch1" give the same key.
    if (Ext[0] == u'.' && (Ext[1] | 0x20) == u't' && (Ext[2] | 0x20) == u'e' && (Ext[3] | 0x20) == u'x')
      Key.remove_suffix(4);
  }
  return Str(Key);
}

bool TReader::InsideProject(const std::string& Path) const {
  const fs::path Folder = Canonical(ProjectFolder());
  const fs::path Target = Canonical(FullPath(Path));
  auto F = Folder.begin(), T = Target.begin();
  for (; F != Folder.end(); ++F, ++T) {
    if (F->empty()) continue;  // a trailing separator
    // Whole components are compared, not characters: for the folder /p/a the target /p/ab/x.tex
    // fails at "ab" against "a".
    if (T == Target.end() || *F != *T) return false;
  }
  // The folder itself is not inside; at least one component has to remain.
  return T != Target.end();
}
