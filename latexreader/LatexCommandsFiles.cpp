// The fixed commands that reach other files and other places: verbatim text
// and URLs, hyperlinked URLs, glossary terms and their lists, contents lists
// and indexes; and the search for a picture file.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <filesystem>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

namespace fs = std::filesystem;
using namespace article;
using View = std::u16string_view;

namespace {

// The order is the preference: with both "fig.pdf" and "fig.png" in a folder, a request for "fig"
// finds the PDF.
constexpr const char* kGraphicExtensions[] = {".pdf", ".png", ".jpg", ".jpeg", ".eps", ".tif", ".tiff"};

std::string Upper(std::string Text) {
  for (char& Ch : Text) Ch = char(std::toupper(static_cast<unsigned char>(Ch)));
  return Text;
}

bool HasGraphicExtension(const std::string& FileName) {
  const std::string Ext = LowerAscii(fs::path(FileName).extension().string());
  for (const char* Known : kGraphicExtensions)
    if (Ext == Known) return true;
  return false;
}

// The name itself, then (without a known extension) each extension in lower
// and then upper case.
std::string ResolveGraphicFile(const std::string& Folder, const std::string& FileName) {
  const std::string Path = fs::path(FileName).is_absolute() ? FileName : (fs::path(Folder) / FileName).string();
  if (IsRegularFileAt(Path)) return Path;
  // A name that already ends in a known extension is final, so a missing "fig.png" is not retried
  // as "fig.png.pdf". Other endings are taken as part of the name: "plot.v2" is tried as
  // "plot.v2.pdf".
  if (HasGraphicExtension(FileName)) return {};
  for (const char* Ext : kGraphicExtensions) {
    if (IsRegularFileAt(Path + Ext)) return Path + Ext;
    // Upper case is tried separately because file systems may tell "fig.pdf" from "fig.PDF".
    if (IsRegularFileAt(Path + Upper(Ext))) return Path + Upper(Ext);
  }
  return {};
}

// Compares resolved paths, so links and different spellings of one folder match. If the first
// cannot be resolved, both are compared as text; if only the second fails, they count as
// different.
bool SameFolder(const std::string& A, const std::string& B) {
  std::error_code Error;
  const fs::path CA = fs::weakly_canonical(fs::path(A), Error);
  if (Error) return fs::path(A).lexically_normal() == fs::path(B).lexically_normal();
  const fs::path CB = fs::weakly_canonical(fs::path(B), Error);
  if (Error) return false;
  return CA == CB;
}

// The first character in title case (a surrogate pair is one character).
std::u16string TitleCaseFirst(View Text) {
  if (Text.empty()) return {};
  size_t At = 0;
  UChar32 Code = 0;
  // Moves At past one whole character, by 1 or 2 units, so the rest can be appended from there
  // without splitting a pair.
  U16_NEXT(Text.data(), At, Text.size(), Code);
  // Title case differs from upper case for a few digraphs, such as U+01C6, which becomes U+01C5
  // and not U+01C4. Text that starts with a command keeps its backslash unchanged.
  const UChar32 Title = u_totitle(Code);
  std::u16string Result;
  if (U_IS_BMP(Title)) {
    Result += char16_t(Title);
  } else {
    Result += char16_t(U16_LEAD(Title));
    Result += char16_t(U16_TRAIL(Title));
  }
  Result.append(Text.substr(At));
  return Result;
}

// Only ASCII case is folded and blanks are not trimmed, so "True" counts as true, while " true"
// and an empty value do not.
bool IsTrueValue(std::u16string Value) {
  for (char16_t& Ch : Value)
    if (Ch >= u'A' && Ch <= u'Z') Ch = char16_t(Ch + 32);
  return Value == u"true" || Value == u"yes" || Value == u"1";
}

std::u16string Unescaped(View Url) {
  std::u16string Result;
  for (size_t I = 0; I < Url.size(); ++I) {
    // Drops the backslash before the characters that TeX makes authors escape in a URL: "a\_b\%20"
    // becomes "a_b%20". Other backslashes, including one at the very end, are kept.
    if (Url[I] == u'\\' && I + 1 < Url.size() && View(u"&#_%").find(Url[I + 1]) != View::npos) ++I;
    Result += Url[I];
  }
  return Result;
}

}  // namespace

// The first hit wins, in this order: project folder, its parent if the folder is called
// "variants", the \graphicspath folders under the project, the same folders under GraphicsBase,
// and last the folder of the document itself. An empty result means not found.
std::string TReader::FindGraphic(View FileNameText) {
  const std::string FileName = U8(FileNameText);
  if (FileName.empty() || FileName.find('\0') != std::string::npos) return {};
  const std::string Project = ProjectFolder();
  std::string Found = ResolveGraphicFile(Project, FileName);
  // An absolute name does not depend on the folder, so the other places could add nothing.
  if (!Found.empty() || fs::path(FileName).is_absolute()) return Found;
  if (LowerAscii(fs::path(Project).filename().string()) == "variants") {
    Found = ResolveGraphicFile(fs::path(Project).parent_path().string(), FileName);
    if (!Found.empty()) return Found;
  }
  std::vector<std::string> Dirs;
  for (const std::u16string& Entry : GraphicsDirs) {
    std::u16string Expanded;
    if (!ResolveFileArgument(Entry, Expanded)) {
      Warn(u"Unresolved graphicspath directory: " + Entry);
      continue;
    }
    // Kept for the GraphicsBase pass below, which then need not expand the entries or warn about
    // them again.
    Dirs.push_back(U8(Expanded));
    // File calls end a path at NUL, so such an entry would name another folder than the one
    // written; it is taken out of Dirs again for the later pass too.
    if (Dirs.back().find('\0') != std::string::npos) {
      Dirs.pop_back();
      continue;
    }
    Found = ResolveGraphicFile(JoinPath(Project, Dirs.back()), FileName);
    if (!Found.empty()) return Found;
  }
  // Searching the same folder twice could find nothing new.
  if (!GraphicsBase.empty() && !SameFolder(GraphicsBase, Project)) {
    for (const std::string& Dir : Dirs) {
      Found = ResolveGraphicFile(JoinPath(GraphicsBase, Dir), FileName);
      if (!Found.empty()) return Found;
    }
  }
  return ResolveGraphicFile(fs::path(Name).parent_path().string(), FileName);
}

// Returns true on each path, because the command is consumed even when it fails. An unclosed
// argument puts the source back as text, except in the preamble, which prints nothing.
bool TReader::VerbatimCommand(TScan& Scan, View Command, size_t Start) {
  View Raw;
  if (!SkipVerbatimArgument(Scan, Command, Raw)) {
    Warn(u"Unclosed \\" + Str(Command));
    if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
    return true;
  }
  View Text;
  // The label of \href is read before the preamble check, so that a skipped command takes both its
  // arguments with it.
  if (Command == u"href" && !RequireGroup(Scan, Command, Start, Text)) return true;
  if (PreambleMode) {
    Warn(u"Skipped preamble command \\" + Str(Command));
    return true;
  }
  if (Command == u"href") {
    TXmlNode Run;
    if (EmitLinkRun(Text, Run)) SetAttr(Run, attr::kHref, U8(Unescaped(Raw)));
    else Warn(u"Link label spans multiple runs, kept text only: " + Str(Raw));
    return true;
  }
  const std::u16string SavedFmt = Fmt;
  // "t" is added only if absent, and the old format is restored on an exception as well; otherwise
  // the text after this command would keep the added format.
  if (Fmt.find(u't') == std::u16string::npos) Fmt += u't';
  try {
    AddText(Raw, true);
    if (Command == u"url" && !Raw.empty() && IsNode(Para) && IsNode(Para.last_child()))
      SetAttr(Para.last_child(), attr::kHref, U8(Raw));
  } catch (...) {
    Fmt = SavedFmt;
    throw;
  }
  Fmt = SavedFmt;
  return true;
}

// Terms holds the definitions and TermNames their order. Redefining a key installs a fresh, unused
// term but keeps its first place in the list. An empty description is accepted, an empty key or
// title is not.
void TReader::AddGlossaryTerm(View Key, View Title, bool Acronym, View Description) {
  if (Key.empty() || Title.empty()) {
    Warn(u"Unusable glossary entry " + Str(Key));
    return;
  }
  auto Term = std::make_unique<TGlossaryTerm>();
  Term->Title.assign(Title);
  Term->Description.assign(Description);
  Term->Acronym = Acronym;
  const std::u16string K(Key);
  Terms[K] = std::move(Term);
  if (TermNameSet.insert(K).second) TermNames.push_back(K);
}

// True means the command was handled, also when that meant an error or a warning. False leaves it
// to the caller's fallback, which needs Scan just behind the command name.
bool TReader::GlossaryCommand(TScan& Scan, View Command, size_t Start) {
  const size_t AfterName = Scan.P;
  View Arg, Second, Third, Option;
  if (Command == u"newglossaryentry") {
    if (!RequireGroup(Scan, Command, Start, Arg) || !RequireGroup(Scan, Command, Start, Second)) return true;
    AddGlossaryTerm(TrimView(Arg), OptionValue(Second, u"name"), false, OptionValue(Second, u"description"));
    return true;
  }
  if (Command == u"newacronym") {
    ReadGroup(Scan, Option, u'[');
    if (!RequireGroup(Scan, Command, Start, Arg) || !RequireGroup(Scan, Command, Start, Second) ||
        !RequireGroup(Scan, Command, Start, Third))
      return true;
    // For an acronym the short form is stored as the title and the long form as the description;
    // the printing commands below rely on this.
    AddGlossaryTerm(TrimView(Arg), Second, true, Third);
    return true;
  }
  if (Command == u"gls" || Command == u"Gls" || Command == u"acrshort" || Command == u"acrlong" ||
      Command == u"acrfull") {
    ReadStar(Scan);
    ReadGroup(Scan, Option, u'[');
    if (!RequireGroup(Scan, Command, Start, Arg)) return true;
    const std::u16string Key(TrimView(StripComments(Arg)));
    const auto Found = Terms.find(Key);
    if (Found == Terms.end()) {
      ReportError(u"нет определения термина «" + Key + u"»", SourceSince(Scan, Start));
      return true;
    }
    TGlossaryTerm* Term = Found->second.get();
    std::u16string Text = Term->Title;
    const bool Plain = Command == u"gls" || Command == u"Gls";
    if (Command == u"acrlong") Text = Term->Description;
    else if (Command == u"acrfull" || (Plain && Term->Acronym && !Term->Used))
      Text = Term->Description + u" (" + Term->Title + u")";
    if (Command == u"Gls") Text = TitleCaseFirst(Text);
    // The first printed use of a term becomes the destination of its page
    // number in the glossary.
    if (!LayoutPages || Term->Used || LinkDepth > 0) {
      Term->Used = true;
      ParseGroup(Text);
      return true;
    }
    // Set before the text is parsed, so a \gls for the same term inside its own description does
    // not expand in full again.
    Term->Used = true;
    EnsureParagraph();
    FlushSpace();
    // Closes the pending run, so that the term starts a run of its own and the anchor does not
    // cover the words before it.
    FlushRun();
    const TXmlNode Host = Para;
    const TXmlNode Before = Para.last_child();
    const int32_t Serial = LinkSerial;
    ParseGroup(Text);
    FlushRun();
    // A new paragraph or link during the parse means that the first new run can no longer be told
    // by its position after Before, so no anchor is set.
    if (Para != Host || LinkSerial != Serial) return true;
    const TXmlNode Element = IsNode(Before) ? Before.next_sibling() : Host.first_child();
    // The anchor needs a text run with visible content that has neither a destination nor a link,
    // as either would be mixed up with this one.
    if (!IsNode(Element) || GetLocalName(Element) != kR || TrimView(Utf8ToUtf16(GetNodeText(Element))).empty() ||
        HasAttr(Element, attr::kDestkey) || HasAttr(Element, attr::kHref))
      return true;
    // Parsing may have replaced the term and destroyed the object behind Term, so the pointer is
    // compared with the table before it is used again.
    const auto Still = Terms.find(Key);
    if (Still == Terms.end() || Still->second.get() != Term) return true;
    std::string Guid;
    if (!NewGuidString(Guid)) throw EInOutError("Cannot create glossary anchor.");
    Term->FirstTarget = Utf8ToUtf16(std::string(kGlossaryKeyPrefix) + Guid);
    SetAttr(Element, attr::kDestkey, U8(Term->FirstTarget));
    return true;
  }
  if (Command == u"printnoidxglossary") {
    const bool HasOptions = ReadGroup(Scan, Option, u'[');
    EndParagraph();
    const std::u16string Title = HasOptions ? OptionValue(Option, u"title") : std::u16string();
    const std::u16string Type = HasOptions ? OptionValue(Option, u"type") : std::u16string();
    const bool Acronyms = Type == u"acronym" || Type == u"\\acronymtype";
    bool Printed = false;
    // The keys and each term are taken before its text is parsed: a
    // \newglossaryentry inside it adds a key or replaces the term.
    const std::vector<std::u16string> Keys = TermNames;
    for (const std::u16string& Key : Keys) {
      const auto Listed = Terms.find(Key);
      if (Listed == Terms.end()) continue;
      const TGlossaryTerm Term = *Listed->second;
      // Used is read as the loop reaches each key, so a term first mentioned in the description of
      // an earlier entry is still printed.
      if (!Term.Used || Term.Acronym != Acronyms) continue;
      // The heading waits for the first entry that qualifies, so a list without entries leaves no
      // lone heading.
      if (!Printed && !Title.empty()) {
        if (IsBook) BreakBefore();
        EmitRoleBlock(Title, u"headingstar", {});
      }
      Printed = true;
      EmitRoleBlock(u"\\textbf{" + Term.Title + u"} --- " + Term.Description, u"glossary", {});
      if (!LayoutPages) continue;
      const std::u16string NoNumbers = OptionValue(Option, u"nonumberlist");
      // An explicit nonumberlist overrides the document setting both ways: "true" drops the page
      // number, and "false" prints it even if GlossaryNoPages is set.
      if (NoNumbers.empty() ? GlossaryNoPages : IsTrueValue(NoNumbers)) continue;
      // Looked up again instead of using the copy, because printing the entry may have replaced
      // the term or set its first target.
      const auto Now = Terms.find(Key);
      const std::u16string FirstTarget = Now != Terms.end() ? Now->second->FirstTarget : std::u16string();
      const TXmlNode Last = Parent.last_child();
      // Without an anchor, or if the entry did not end in a glossary paragraph, there is nothing
      // to refer to or no right place for the number. The entry itself stays.
      if (FirstTarget.empty() || !IsNode(Last) || GetLocalName(Last) != kP ||
          GetAttr(Last, attr::kRole) != role::kGlossary) {
        Warn(std::string("Glossary first-use page omitted: no unique printed term"));
        continue;
      }
      SetNodeText(AddChild(Last, kR), u"\t");
      TXmlNode Field = AddChild(Last, kR);
      SetAttr(Field, attr::kRefkey, U8(FirstTarget));
      SetAttr(Field, attr::kPageref, kPageRefLink);
      SetNodeText(Field, u"0");
      if (Log != nullptr) Log->Add("INFO | Glossary first-use page field | " + U8(FirstTarget));
    }
    if (!Printed) {
      Warn(std::string("No registered glossary entries here"));
      AddText(SourceSince(Scan, Start), true);
    }
    return true;
  }
  if (Command == u"index") {
    const bool Named = ReadGroup(Scan, Option, u'[');
    if (!RequireGroup(Scan, Command, Start, Arg)) return true;
    // Checked after the entry has been read, so a skipped named entry does not leak into the text.
    if (Named) {
      Warn(u"Named index requires its own index file: " + Str(Option));
      return true;
    }
    std::u16string Entry(Arg);
    for (char16_t& Ch : Entry)
      if (Ch == u'\r' || Ch == u'\n') Ch = u' ';
    IndexTerms.push_back(std::move(Entry));
    return true;
  }
  // Contents lists and indexes exist only at the article level; elsewhere
  // the fallback keeps their source.
  if (Parent != Article) return false;
  if (Command == u"tableofcontents" || Command == u"listoffigures" || Command == u"listoftables") {
    EndParagraph();
    TXmlNode Block = AddChild(Parent, kContents);
    StampBlock(Block);
    SetAttr(Block, attr::kKind, U8(Command));
    // The source is taken before the following spaces are skipped, so they do not become part of
    // it.
    SetAttr(Block, attr::kRaw, U8(SourceSince(Scan, Start)));
    SetAttr(Block, attr::kDepth, std::to_string(TocDepth));
    SkipSpacesAfterWord(Scan);
    return true;
  }
  const bool HasOptions = ReadGroup(Scan, Option, u'[');
  if (Command == u"printindex") {
    EndParagraph();
    TXmlNode Block = AddChild(Parent, kIndex);
    StampBlock(Block);
    if (HasOptions) SetAttr(Block, attr::kIndexname, U8(Option));
    SetAttr(Block, attr::kRaw, U8(SourceSince(Scan, Start)));
    return true;
  }
  // "all" remains only for \printglossaries; \printglossary narrows it to "main" or "acronym".
  std::u16string Type = u"all";
  if (Command == u"printglossary") {
    const std::u16string Asked = HasOptions ? OptionValue(Option, u"type") : std::u16string();
    if (Asked == u"acronym" || Asked == u"\\acronymtype") {
      Type = u"acronym";
    } else if (Asked.empty() || Asked == u"main") {
      Type = u"main";
    } else {
      Warn(u"Unsupported glossary type " + Asked);
      AddText(SourceSince(Scan, Start), true);
      return true;
    }
  } else if (Command != u"printglossaries") {
    // Undoes the reading of an optional argument, so the fallback sees the command with its
    // options intact.
    Scan.P = AfterName;
    return false;
  }
  EndParagraph();
  TXmlNode Block = AddChild(Parent, kGlossary);
  StampBlock(Block);
  SetAttr(Block, attr::kType, U8(Type));
  for (const std::u16string& Key : TermNames) {
    // The lookup cannot miss, since AddGlossaryTerm enters a key in Terms before it lists the
    // name. Entries are written whatever the block's type and whether used or not; each carries
    // its own type.
    const TGlossaryTerm& Term = *Terms.at(Key);
    TXmlNode Entry = AddChild(Block, kEntry);
    SetAttr(Entry, attr::kKey, U8(Key));
    SetAttr(Entry, attr::kName, U8(Term.Title));
    SetAttr(Entry, attr::kDescription, U8(Term.Description));
    SetAttr(Entry, attr::kType, Term.Acronym ? "acronym" : "main");
  }
  SetAttr(Block, attr::kRaw, U8(SourceSince(Scan, Start)));
  return true;
}
