// The built-in document commands of group 6: class and package loading, file
// inclusion, hyperlinks and cross-references here; labels, counters,
// graphics and bibliography commands in LatexCommandsReferences.cpp. Also the
// handlers of the TeX programming layer, which decline until that unit exists.
#include <filesystem>
#include <algorithm>
#include <string>
#include <unordered_map>

#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

namespace fs = std::filesystem;
using namespace article;
using View = std::u16string_view;

namespace {

// The kinds DocumentCommand dispatches on. Class and Package share one handler, which tells them
// apart again by the command name.
enum class TDocument { Class, Package, Input, Hyper, Reference, Language };

struct TDocumentRow {
  View Name;
  TDocument Kind;
};

constexpr TDocumentRow kDocumentCommands[] = {
    {u"documentclass", TDocument::Class},
    {u"LoadClass", TDocument::Class},
    {u"LoadClassWithOptions", TDocument::Class},
    {u"usepackage", TDocument::Package},
    {u"RequirePackage", TDocument::Package},
    {u"RequirePackageWithOptions", TDocument::Package},
    {u"input", TDocument::Input},
    {u"include", TDocument::Input},
    {u"hyperref", TDocument::Hyper},
    {u"hyperlink", TDocument::Hyper},
    {u"hypertarget", TDocument::Hyper},
    {u"ref", TDocument::Reference},
    {u"eqref", TDocument::Reference},
    {u"subref", TDocument::Reference},
    {u"pageref", TDocument::Reference},
    {u"nameref", TDocument::Reference},
    {u"setdefaultlanguage", TDocument::Language},
    {u"setmainlanguage", TDocument::Language},
};

// memoir numbers chapters, sections, floats and equations as book does.
constexpr View kBookClasses[] = {u"book", u"report", u"scrbook", u"scrreprt", u"memoir"};
// Names that \setdefaultlanguage and \setmainlanguage map to "en". The babel branch of
// LanguageAndGlossaryOptions does not consult this list and matches its options separately.
constexpr View kEnglishLanguages[] = {u"english", u"american", u"british", u"australian", u"canadian", u"newzealand"};

// The AMS classes, whose title fields (\address, \subjclass, ...) the reader knows.
constexpr View kAmsClasses[] = {u"amsart", u"amsproc", u"amsbook"};

bool FileExists(const std::string& Path) { return IsRegularFileAt(Path); }

// A file name without braces: up to a blank (outside double quotes), a line
// end, "%", "{" or "}"; a control word belongs to it when it comes first or
// names a parameterless document macro.
View ReadBareFileName(TScan& Scan, const TReader& Reader) {
  const View S = Scan.S;
  while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
  // Leading blanks are already behind Start, so the returned view begins at the name itself, or is
  // empty if a stopping character follows at once.
  const size_t Start = Scan.P;
  bool Quoted = false;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'"') Quoted = !Quoted;
    // Quotes protect blanks alone: a line end, "%" or a brace stops the name even inside an open
    // quote. The quote characters stay in the returned view.
    if (IsLineEnd(Ch) || Ch == u'%' || Ch == u'{' || Ch == u'}' || (!Quoted && (Ch == u' ' || Ch == u'\t'))) break;
    if (Ch == u'\\') {
      // The control sequence is read on a copy, so Scan stays in front of it when it turns out not
      // to belong to the name. In "chap\foo", where \foo is no known macro, the name is "chap" and
      // \foo is left for the reader; in "\foo/chap" it is taken because it stands at Start.
      TScan Look = Scan;
      View Name;
      ReadControlSequence(Look, Name);
      const TMacroPtr Macro = Name.empty() ? nullptr : Reader.FindMacro(Name);
      if (Scan.P != Start && !(Macro && Macro->Count == 0)) break;
      Scan.P = Look.P;
      continue;
    }
    ++Scan.P;
  }
  return S.substr(Start, Scan.P - Start);
}

const std::unordered_map<View, TDocument>& DocumentCommands() {
  // Built on the first call and shared afterwards. The keys are views into string literals, which
  // live for the whole program, so they cannot dangle.
  static const std::unordered_map<View, TDocument> Map = [] {
    std::unordered_map<View, TDocument> M;
    for (const TDocumentRow& Row : kDocumentCommands) M.emplace(Row.Name, Row.Kind);
    return M;
  }();
  return Map;
}

}  // namespace

bool IsDocumentCommandName(View Name) { return DocumentCommands().count(Name) != 0; }

// Routes a command to its handler. True means the command has been dealt with, even if its
// argument was missing; false means it was declined. Names outside the table are offered to the
// text, reference and internal handlers in that order, and the first to accept ends the search. A
// name in the table never reaches those three, so a refusal by HyperCommand goes straight back to
// the caller.
bool TReader::DocumentCommand(TScan& Scan, View Command, size_t Start) {
  const std::unordered_map<View, TDocument>& Map = DocumentCommands();
  const auto Found = Map.find(Command);
  if (Found == Map.end())
    return TextCommand(Scan, Command, Start) || ReferencesCommand(Scan, Command, Start) ||
           InternalCommand(Scan, Command, Start);
  switch (Found->second) {
    case TDocument::Class:
    case TDocument::Package:
      return ClassOrPackageCommand(Scan, Command, Start);
    case TDocument::Input:
      return InputCommand(Scan, Command, Start);
    case TDocument::Hyper:
      return HyperCommand(Scan, Command, Start);
    case TDocument::Reference:
      return ReferenceCommand(Scan, Command, Start);
    case TDocument::Language: {
      // polyglossia's main language is the document's, as babel's last option is.
      View Options, Language;
      // The options are read just to move past them, so that the language group comes next.
      ReadGroup(Scan, Options, u'[');
      if (!RequireGroup(Scan, Command, Start, Language)) return true;
      const View Name = TrimView(Language);
      // A language that is neither Russian nor in the English list leaves the attribute as it was.
      if (Name == u"russian") SetAttr(Article, attr::kLanguage, "ru");
      else if (std::find(std::begin(kEnglishLanguages), std::end(kEnglishLanguages), Name) != std::end(kEnglishLanguages))
        SetAttr(Article, attr::kLanguage, "en");
      return true;
    }
  }
  return false;
}

bool TReader::ClassOrPackageCommand(TScan& Scan, View Command, size_t Start) {
  View Options, Names, Date;
  const bool HasOptions = ReadGroup(Scan, Options, u'[');
  std::u16string OptionText = HasOptions ? Str(Options) : std::u16string();
  // Inside a package, the WithOptions forms pass on the options that package was itself given,
  // replacing whatever was written in brackets here.
  if ((Command == u"LoadClassWithOptions" || Command == u"RequirePackageWithOptions") && ActivePackage != nullptr)
    OptionText = ActivePackage->ExplicitOptions;
  if (!RequireGroup(Scan, Command, Start, Names)) return true;
  // The optional release date after the names is consumed and ignored; left in place, it would be
  // read as document text.
  ReadGroup(Scan, Date, u'[');
  const std::u16string List = StripComments(Names);
  if (Bib) Bib->Configure(List, OptionText);
  LanguageAndGlossaryOptions(List, OptionText);
  if (Command == u"documentclass" || Command == u"LoadClass" || Command == u"LoadClassWithOptions") {
    // A \LoadClass replaces ClassName and AmsClass but leaves ClassOptions alone, so these remain
    // the options given to \documentclass.
    if (Command == u"documentclass") ClassOptions = OptionText;
    const std::u16string Class(TrimView(List));
    ClassName = Class;
    AmsClass = std::find(std::begin(kAmsClasses), std::end(kAmsClasses), View(Class)) != std::end(kAmsClasses);
    if (Class == u"beamer") {
      Beamer = true;
      Warn(std::string("Beamer frames imported in reading order without overlay timing"));
    } else if (std::find(std::begin(kBookClasses), std::end(kBookClasses), View(Class)) != std::end(kBookClasses)) {
      IsBook = true;
      // memoir numbers and lists down to sections unless told otherwise.
      Secnumdepth = Class == u"memoir" ? 1 : 2;
      TocDepth = Class == u"memoir" ? 1 : 2;
      SetAttr(Article, attr::kBook, kFlagOn);
      // These three counters are tied to the chapter counter.
      for (View Counter : {View(u"equation"), View(u"figure"), View(u"table")})
        SetCounterRule(Counter, u"chapter", true, false, u"");
    } else if (Class != u"article" && Class != u"scrartcl" &&
               !FileExists(JoinPath(ProjectFolder(), U8(Class) + ".cls"))) {
      // Reached when the class is none of those named above and the project folder holds no .cls
      // file for it. With a local file no mark is set, and the class is left to LoadLocalPackage
      // below.
      MarkCountersUnknown(u"class " + Class + u" has unknown counters");
      Warn(u"Unconfigured class counters: " + Class);
    }
    LoadLocalPackage(Class, u".cls", OptionText);
    return true;
  }
  // Walks the comma-separated names. For "amsmath, tikz" (13 characters) the comma is at 7, so
  // From becomes 8; the next search finds none, Comma becomes 13 and From 14, which ends the loop.
  // An empty list gives one pass with an empty name, which is skipped.
  size_t From = 0;
  while (From <= List.size()) {
    size_t Comma = List.find(u',', From);
    if (Comma == std::u16string::npos) Comma = List.size();
    const View Package = TrimView(View(List).substr(From, Comma - From));
    // The name is recorded once however often it is loaded, and before its local file is tried.
    // LoadLocalPackage is still called on each repeat.
    if (!Package.empty() && !PackageNamed(Package)) NamedPackages.emplace_back(Package);
    if (!Package.empty()) LoadLocalPackage(Package, u".sty", OptionText);
    From = Comma + 1;
  }
  return true;
}

bool TReader::PackageNamed(View Package) const {
  return std::find(NamedPackages.begin(), NamedPackages.end(), Package) != NamedPackages.end();
}

// Picks out the settings of a few packages from a load command. The same option text is applied to
// each name in the list. Class names pass through here too and simply match nothing unless they
// equal one of these package names.
void TReader::LanguageAndGlossaryOptions(View Names, View Options) {
  size_t From = 0;
  while (From <= Names.size()) {
    size_t Comma = Names.find(u',', From);
    if (Comma == View::npos) Comma = Names.size();
    const View Package = TrimView(Names.substr(From, Comma - From));
    From = Comma + 1;
    if (Package == u"polyglossia") Polyglossia = true;
    if (Package == u"glossaries" || Package == u"glossaries-extra") {
      std::u16string Value = OptionValue(Options, u"nonumberlist");
      for (char16_t& Ch : Value)
        if (Ch >= u'A' && Ch <= u'Z') Ch = char16_t(Ch + 32);
      // Case is folded first, so "nonumberlist=True" counts as on. Any other value turns the flag
      // off, so a later load of the package overrides an earlier one.
      GlossaryNoPages = Value == u"true" || Value == u"yes" || Value == u"1";
    } else if (Package == u"babel") {
      std::string Language;
      size_t At = 0;
      // The last plain language wins, but a "main=" option settles it at once: "russian,english"
      // gives "en", while "main=russian,english" gives "ru".
      while (At <= Options.size()) {
        size_t End = Options.find(u',', At);
        if (End == View::npos) End = Options.size();
        const View Option = TrimView(Options.substr(At, End - At));
        At = End + 1;
        if (Option == u"main=russian" || Option == u"main=english") {
          Language = Option == u"main=russian" ? "ru" : "en";
          break;
        }
        if (Option == u"russian") Language = "ru";
        else if (Option == u"english") Language = "en";
      }
      if (!Language.empty()) SetAttr(Article, attr::kLanguage, Language);
    }
  }
}

// Handles \input and \include: gets the name, resolves it, applies the \includeonly selection and
// the limits on packages, then reads the file in place. Each path returns true, since failures are
// reported or preserved here.
bool TReader::InputCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  View Braced;
  std::u16string Written;
  if (ReadGroup(Scan, Braced, u'{')) Written = StripComments(Braced);
  else Written.assign(ReadBareFileName(Scan, *this));
  if (TrimView(Written).empty()) {
    // Goes back to just after the command name, so that an empty group or skipped blanks are not
    // lost before the command is preserved.
    Scan.P = AfterName;
    PreserveUnsupported(Scan, Command, Start);
    return true;
  }
  const std::u16string Source(SourceSince(Scan, Start));
  std::u16string Resolved;
  if (!ResolveFileArgument(Written, Resolved)) {
    ReportError(u"не удалось определить имя подключаемого файла «" + Written + u"»", Source);
    return true;
  }
  const bool Include = Command == u"include";
  // The selection applies to \include alone. Both sides are compared as IncludeKey forms, and a
  // file left out returns before any paragraph is ended or break made.
  if (Include && HasIncludeSelection) {
    const std::u16string Key = IncludeKey(Resolved);
    if (std::find(SelectedIncludes.begin(), SelectedIncludes.end(), Key) == SelectedIncludes.end()) {
      MarkCountersUnknown(u"\\include{" + Resolved + u"} was left out");
      Warn(u"Omitted by includeonly: " + Resolved + u"; counters saved in auxiliary files are not loaded");
      return true;
    }
  }
  const std::string FileName = U8(Resolved);
  // A name holding NUL never reaches the file system (it would name a
  // shorter file): it is a missing file.
  const bool Usable = FileName.find('\0') == std::string::npos;
  // While a package is being read, its inputs must lie inside the project; an absolute path is
  // skipped even if it points there.
  if (Usable && ActivePackage != nullptr &&
      (fs::path(FileName).is_absolute() || !InsideProject(JoinPath(ProjectFolder(), FileName)))) {
    Warn(u"Skipped nonlocal package input " + Resolved);
    return true;
  }
  std::string Path;
  if (Usable) {
    Path = ResolveTexPath(ProjectFolder(), FileName);
    // The project folder is tried first, then the folder of the source file being read. An
    // absolute name does not depend on a folder, so it gets no second try.
    if (!FileExists(Path) && !fs::path(FileName).is_absolute())
      Path = ResolveTexPath(fs::path(Name).parent_path().string(), FileName);
  }
  if (Usable && FileExists(Path)) {
    if (Include) {
      // An \include stands apart from its surroundings: the paragraph is ended and a break made
      // both before and after the file. In the preamble there is no page to break.
      EndParagraph();
      if (!PreambleMode) BreakBefore();
    }
    ReadSourceFile(Path, Source);
    if (Include) {
      EndParagraph();
      if (!PreambleMode) BreakBefore();
    }
    return true;
  }
  // Ending the paragraph on both sides gives the error for a missing \include a place of its own,
  // whereas one for \input stays within the running text.
  if (Include && !PreambleMode) EndParagraph();
  ReportError(u"не найден подключаемый файл «" + Resolved + u"»", Source);
  if (Include && !PreambleMode) EndParagraph();
  return true;
}

bool TReader::HyperCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  View Key, Text;
  if (Command == u"hyperref") {
    if (!ReadGroup(Scan, Key, u'[')) return false;
    if (!RequireGroup(Scan, Command, Start, Text)) return true;
  } else {
    if (!ReadGroup(Scan, Key, u'{') || !ReadGroup(Scan, Text, u'{')) {
      // The first group may already have been consumed when the second is missing, so the position
      // is restored before declining.
      Scan.P = AfterName;
      return false;
    }
  }
  // Comments are stripped from the key, which serves as an identifier; the text is handed over as
  // written.
  AddHyperOccurrence(Command, StripComments(Key), Text);
  return true;
}

bool TReader::ReferenceCommand(TScan& Scan, View Command, size_t Start) {
  const bool Star = ReadStar(Scan);
  View Key;
  if (!RequireGroup(Scan, Command, Start, Key)) return true;
  // The order matters: the pending space and the collected run must be written to the paragraph
  // before the reference is added, or the text preceding it would end up behind it.
  FlushSpace();
  EnsureParagraph();
  FlushRun();
  TXmlNode Ref = AddChild(Para, kRef);
  SetAttr(Ref, attr::kKey, U8(StripComments(Key)));
  SetAttr(Ref, attr::kSourcefile, Name);
  // The source is kept from the command through its closing brace, star included, alongside the
  // cleaned key.
  SetAttr(Ref, attr::kRaw, U8(SourceSince(Scan, Start)));
  SetAttr(Ref, attr::kFmt, U8(Fmt));
  SetAttr(Ref, attr::kType, U8(Command));
  if (Star) SetAttr(Ref, attr::kStar, kFlagOn);
  if (!TextPosition.empty()) SetAttr(Ref, attr::kPosition, U8(TextPosition));
  // The reference counts as content of the paragraph, and no space is pending after it.
  HaveText = true;
  Space = false;
  return true;
}
