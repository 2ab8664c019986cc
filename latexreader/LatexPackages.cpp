// Local packages and classes: loading with forwarded options, the
// package-writer commands, option processing, hooks and option lists.
#include <filesystem>
#include <string>
#include <unordered_set>

#include "foundation/OvrantErrors.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

namespace fs = std::filesystem;
using View = std::u16string_view;

namespace {

// Folds ASCII letters only, so "Style.STY" ends with ".sty".
bool EndsWithNoCase(View Text, View Tail) {
  if (Text.size() < Tail.size()) return false;
  const View End = Text.substr(Text.size() - Tail.size());
  for (size_t I = 0; I < Tail.size(); ++I) {
    char16_t A = End[I], B = Tail[I];
    if (A >= u'A' && A <= u'Z') A = char16_t(A + 32);
    if (B >= u'A' && B <= u'Z') B = char16_t(B + 32);
    if (A != B) return false;
  }
  return true;
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool FileExists(const std::string& Path) {
  std::error_code Error;
  return fs::exists(fs::path(Path), Error);
}

bool Contains(const std::vector<std::u16string>& List, View Entry) {
  for (const std::u16string& Item : List)
    if (Item == Entry) return true;
  return false;
}

std::u16string Joined(const std::u16string& A, View B) {
  if (A.empty()) return Str(B);
  return A + u"," + Str(B);
}

// Every \CurrentOption control word (outside comments) becomes the option.
std::u16string ReplaceCurrentOption(View Code, View Option) {
  std::u16string Result;
  TScan Scan(Code);
  // Copied is the end of the source already taken over. Comments are merely stepped past, so they
  // reach the result unchanged. With option draft, "\opt{\CurrentOption}" becomes "\opt{draft}".
  size_t Copied = 0;
  while (!Scan.AtEnd()) {
    const char16_t Ch = Scan.Peek();
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      const size_t Start = Scan.P;
      View Name;
      ReadControlSequence(Scan, Name);
      if (Name == u"CurrentOption") {
        Result.append(Code.substr(Copied, Start - Copied));
        Result.append(Option);
        Copied = Scan.P;
        // Checked at each replacement, so a handler that repeats a long option stops early; the
        // check after the loop covers the tail.
        if (Result.size() > kMaxOptionHandler) throw EConvertError("Expanded option handler too long");
      }
    } else {
      ++Scan.P;
    }
  }
  Result.append(Code.substr(Copied));
  if (Result.size() > kMaxOptionHandler) throw EConvertError("Expanded option handler too long");
  return Result;
}

// The package-writer and file-test commands PackageCommand takes.
constexpr View kPackageCommands[] = {
    u"IfFileExists", u"InputIfFileExists", u"NeedsTeXFormat", u"ProvidesPackage", u"ProvidesClass", u"ProvidesFile",
    u"@ifpackageloaded", u"@ifclassloaded", u"relax", u"AtBeginDocument", u"PassOptionsToClass",
    u"PassOptionsToPackage", u"AtEndOfClass", u"AtEndOfPackage", u"DeclareOption", u"ProcessOptions",
    u"ExecuteOptions"};

}  // namespace

bool IsPackageCommandName(View Name) {
  // The views point at string literals, which outlive the set.
  static const std::unordered_set<View> Set(std::begin(kPackageCommands), std::end(kPackageCommands));
  return Set.count(Name) != 0;
}

// Resolves the name, hands the options to Physical, then looks for a project file and reads it as
// preamble code in a scope of its own. Packages without a local file still pass through the first
// steps.
void TReader::LoadLocalPackage(View PackageName, View Ext, View Options) {
  if (TrimView(PackageName).empty()) return;
  const View Plain = TrimView(PackageName);
  if (Plain == u"wrapfig" || Plain == u"wrapfig2") WrapFigures = true;
  std::u16string Resolved;
  if (!ResolveFileArgument(PackageName, Resolved)) return;
  if (fs::path(U8(Resolved)).is_absolute()) return;
  const bool GivenWithExt = EndsWithNoCase(Resolved, Ext);
  if (!GivenWithExt) Resolved.append(Ext);
  std::u16string Effective;
  const auto Forward = Forwarded.find(Resolved);
  // Order matters in the joined list: options forwarded earlier, then the class options when a
  // class is loaded from inside another package or class, then the ones given here.
  if (Forward != Forwarded.end()) Effective = Forward->second + u",";
  if (Ext == u".cls" && ActivePackage != nullptr) Effective += ClassOptions + u",";
  Effective.append(Options);
  // Comes before the file search, so a package with no local copy is passed on as well.
  Physical.Load(View(Resolved).substr(0, Resolved.size() - Ext.size()), Ext, Effective);

  const std::string FileName = U8(Resolved);
  std::string Path = JoinPath(ProjectFolder(), FileName);
  if (!InsideProject(Path)) {
    Warn("Skipped nonlocal package " + FileName);
    return;
  }
  bool Found = FileExists(Path);
  // The second place to look is the folder of Name, and the project boundary is tested again for
  // it.
  if (!Found && !Files.empty()) {
    const std::string Local = JoinPath(fs::path(Name).parent_path().string(), FileName);
    if (FileExists(Local) && InsideProject(Local)) {
      Path = Local;
      Found = true;
    }
  }
  if (!Found) {
    // A bare name may be a distribution package and is passed over silently. An explicit folder or
    // extension points at a local file, so its absence is an error.
    if (Resolved.find_first_of(u"/\\") != std::u16string::npos || GivenWithExt)
      ReportError(u"не найден локальный файл «" + Resolved + u"»");
    return;
  }
  Path = fs::absolute(fs::path(Path)).lexically_normal().string();
  for (const std::string& Loaded : LoadedPackages) {
    std::error_code Error;
    // Compares the files on disk, not the spelling, so one file reached by two paths is read once.
    // If the comparison fails, the result is false and loading goes on.
    if (fs::equivalent(fs::path(Loaded), fs::path(Path), Error)) return;
  }
  // Recorded before reading, so that packages that load each other end at the check above.
  LoadedPackages.push_back(Path);
  const bool SavedPreamble = PreambleMode;
  TPackageScope* const SavedActive = ActivePackage;
  TPackageScope Scope;
  Scope.IsClass = Ext == u".cls";
  // Leaves out the class options that Effective may hold: ProcessOptions must tell options meant
  // for this package from global ones.
  Scope.ExplicitOptions = Forward != Forwarded.end() ? Forward->second + u"," + Str(Options) : Str(Options);
  // Scope lives on this stack frame, so ActivePackage has to be restored on the normal and the
  // throwing path alike.
  ActivePackage = &Scope;
  PreambleMode = true;
  try {
    Warn("Reading local declarations from " + Path);
    ReadSourceFile(Path);
    // Runs before the scope is taken down, because the hooks may use commands that need an active
    // package.
    RunHooks(Scope.AtEnd);
  } catch (...) {
    ActivePackage = SavedActive;
    PreambleMode = SavedPreamble;
    throw;
  }
  ActivePackage = SavedActive;
  PreambleMode = SavedPreamble;
}

// True means the command was dealt with, even if only kept as source; false leaves it to the
// caller with Scan unmoved. Some commands work in the body, a second group in the preamble, and
// the last only while a package or class is being read.
bool TReader::PackageCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  auto Missing = [&] {
    // Rewinds over groups already read, so that the command is preserved from just behind its
    // name.
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
    return true;
  };
  if (Command == u"IfFileExists" || Command == u"InputIfFileExists") {
    View File, Then, Else;
    if (!ReadGroup(Scan, File, u'{') || !ReadGroup(Scan, Then, u'{') || !ReadGroup(Scan, Else, u'{')) return Missing();
    std::u16string Resolved;
    // With a name that cannot be resolved neither branch is taken, since either could be wrong; in
    // the body the whole test stays as source.
    if (!ResolveFileArgument(File, Resolved) || fs::path(U8(Resolved)).is_absolute()) {
      Warn(u"Unresolved local file test " + Str(File));
      if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
      return true;
    }
    const std::string FileName = U8(Resolved);
    if (!InsideProject(JoinPath(ProjectFolder(), FileName))) {
      Warn(u"Ignored file test outside project " + Str(File));
      if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
      return true;
    }
    std::string Path = ResolveTexPath(ProjectFolder(), FileName);
    if (!FileExists(Path)) {
      const std::string Local = ResolveTexPath(fs::path(Name).parent_path().string(), FileName);
      if (!InsideProject(Local)) {
        ParseText(Else, false);
        return true;
      }
      Path = Local;
    }
    if (FileExists(Path)) {
      // The branch runs before the file is read, the order \InputIfFileExists has in LaTeX.
      ParseText(Then, false);
      if (Command == u"InputIfFileExists") ReadSourceFile(Path, SourceSince(Scan, Start));
    } else {
      Warn(u"File absent from project, taking fallback branch: " + Str(File));
      ParseText(Else, false);
    }
    return true;
  }
  View Arg, Second;
  // These only write to the log, so they print nothing in the body either: a
  // file input in the body often begins with \ProvidesFile.
  if (Command == u"NeedsTeXFormat" || Command == u"ProvidesPackage" || Command == u"ProvidesClass" ||
      Command == u"ProvidesFile") {
    if (!ReadGroup(Scan, Arg, u'{')) return Missing();
    // The bracketed date or version is optional, so the result is not tested.
    ReadGroup(Scan, Second, u'[');
    return true;
  }
  // The packages and the class the reader saw loaded decide the test, in the
  // preamble, in begin-document hooks and in the body alike. A package that
  // a distribution package loads on its own is not seen: the test is false.
  if (Command == u"@ifpackageloaded" || Command == u"@ifclassloaded") {
    View Then, Else;
    if (!ReadGroup(Scan, Arg, u'{') || !ReadGroup(Scan, Then, u'{') || !ReadGroup(Scan, Else, u'{')) return Missing();
    const View Wanted = TrimView(Arg);
    const bool Loaded = Command == u"@ifclassloaded" ? Wanted == View(ClassName) : PackageNamed(Wanted);
    ParseText(Loaded ? Then : Else, false);
    return true;
  }
  if (!PreambleMode) return false;
  if (Command == u"relax") return true;
  if (Command == u"AtBeginDocument") {
    if (!ReadGroup(Scan, Arg, u'{')) return Missing();
    BeginHooks.push_back({Str(Arg)});
    return true;
  }
  if (Command == u"PassOptionsToClass" || Command == u"PassOptionsToPackage") {
    if (!ReadGroup(Scan, Arg, u'{') || !ReadGroup(Scan, Second, u'{')) return Missing();
    // The key carries the extension, to match the resolved file name LoadLocalPackage looks up:
    // options for "foo" are stored under "foo.sty".
    const std::u16string Key = Str(TrimView(Second)) + (Command == u"PassOptionsToClass" ? u".cls" : u".sty");
    std::u16string& List = Forwarded[Key];
    // Repeated calls add up in order, "a" and then "b" giving "a,b".
    List = Joined(List, Arg);
    if (List.size() > kMaxForwardedOptions) throw EConvertError("Package option list too long");
    return true;
  }
  if (ActivePackage == nullptr) return false;
  if (Command == u"AtEndOfClass" || Command == u"AtEndOfPackage") {
    if (!ReadGroup(Scan, Arg, u'{')) return Missing();
    ActivePackage->AtEnd.push_back({Str(Arg)});
    return true;
  }
  if (Command == u"DeclareOption") {
    // The starred form declares no name; its code handles explicit options that have no handler.
    if (ReadStar(Scan)) {
      if (!ReadGroup(Scan, Arg, u'{')) return Missing();
      ActivePackage->DefaultHandler.assign(Arg);
      return true;
    }
    if (!ReadGroup(Scan, Arg, u'{') || !ReadGroup(Scan, Second, u'{')) return Missing();
    const View OptionName = TrimView(Arg);
    for (size_t I = 0; I < ActivePackage->Names.size(); ++I) {
      if (ActivePackage->Names[I] == OptionName) {
        // A new declaration replaces the code but keeps the old place, which decides when it runs
        // under an unstarred \ProcessOptions.
        ActivePackage->Handlers[I].assign(Second);
        return true;
      }
    }
    // Names and Handlers are parallel lists and must grow together.
    ActivePackage->Names.emplace_back(OptionName);
    ActivePackage->Handlers.emplace_back(Second);
    return true;
  }
  if (Command == u"ProcessOptions") {
    ProcessOptions(View(), false, ReadStar(Scan));
    return true;
  }
  if (Command == u"ExecuteOptions") {
    if (!ReadGroup(Scan, Arg, u'{')) return Missing();
    ProcessOptions(Arg, true, true);
    return true;
  }
  return false;
}

// Needs an active package, which PackageCommand checks first. Execute takes the defaults in List;
// otherwise the options come from the scope and, for a package, from the class as well.
void TReader::ProcessOptions(View List, bool Execute, bool Star) {
  TPackageScope& Scope = *ActivePackage;
  std::vector<std::u16string> Effective, Explicit;
  if (!Execute) {
    if (Scope.Processed) {
      Warn(std::string("Duplicate \\ProcessOptions"));
      return;
    }
    // Set before the lists are parsed, so a skipped dynamic list also uses up the one allowed run.
    Scope.Processed = true;
    if (!ParseOptionList(Scope.ExplicitOptions, Explicit) || (!Scope.IsClass && !ParseOptionList(ClassOptions, Effective))) {
      Warn(std::string("Skipped dynamic option list"));
      return;
    }
    for (const std::u16string& Entry : Explicit)
      if (!Contains(Effective, Entry)) Effective.push_back(Entry);
  } else if (!ParseOptionList(List, Effective)) {
    Warn(std::string("Unsupported default option list"));
    return;
  }
  // Handlers and names are copied: a handler may declare further options.
  const std::vector<std::u16string> Names = Scope.Names;
  const std::vector<std::u16string> Handlers = Scope.Handlers;
  const std::u16string Default = Scope.DefaultHandler;
  const bool IsClass = Scope.IsClass;
  auto Declared = [&](View Entry) -> int64_t {
    for (size_t I = 0; I < Names.size(); ++I)
      if (Names[I] == Entry) return int64_t(I);
    return -1;
  };
  // Without a star handlers run in the order of declaration, with one in the order of the options.
  // If a and b are declared and "b,a" is given, the plain form runs a, b and the starred form b,
  // a.
  if (!Execute && !Star) {
    for (size_t I = 0; I < Names.size(); ++I)
      if (Contains(Effective, Names[I])) RunOptionHandler(Names[I], Handlers[I]);
  }
  for (const std::u16string& Entry : Effective) {
    const int64_t Index = Declared(Entry);
    if (Index >= 0) {
      if (Star || Execute) RunOptionHandler(Entry, Handlers[size_t(Index)]);
      continue;
    }
    // An undeclared option known only from the class list is meant for others and is ignored.
    // Under Execute the Explicit list is empty, so undeclared defaults are dropped here too.
    if (!Contains(Explicit, Entry)) continue;
    if (!Default.empty()) RunOptionHandler(Entry, Default);
    else if (!IsClass) Warn(u"Unhandled local package option " + Entry);
  }
}

void TReader::RunOptionHandler(View Option, View Code) {
  // The handler is parsed as ordinary source, so the option must be written into it beforehand.
  std::u16string Text = Code.find(u"\\CurrentOption") != View::npos ? ReplaceCurrentOption(Code, Option) : Str(Code);
  ParseText(Text, false);
}

void TReader::RunHooks(std::vector<THook>& List) {
  // The entries are taken out first, so a hook that registers more code
  // never runs anything twice.
  const std::vector<THook> Entries = std::move(List);
  List.clear();
  for (const THook& Hook : Entries) ParseText(Hook.Code, false);
  // Whatever is in List now was registered by the hooks just run; it is dropped, which keeps a
  // self-registering hook from going on forever.
  if (!List.empty()) Warn(std::string("Skipped recursively registered hooks"));
  List.clear();
}
