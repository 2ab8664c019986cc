// Document commands that name or number things: \label, counters and their
// rules, theorem and column-type declarations, \includeonly, graphics paths
// and pictures, and the bibliography and citation commands.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_map>

#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"
#include "latexreader/tables/TexTablesGrid.h"

namespace fs = std::filesystem;
using namespace article;
using View = std::u16string_view;

namespace {

// Commands with the same argument syntax share a kind, and ReferencesCommand compares the name
// again where they differ: \setcounter and \addtocounter are both SetCounter, and the second one
// adds.
enum class TRef {
  Label, Theorem, ColumnType, NewCounter, StepCounter, SetCounter, CounterWithin, IncludeOnly,
  GraphicsPath, IncludeGraphics, BibItem, Cite, NoCite, AddBibResource, DeclareCategory, AddToCategory,
  PrintBibliography, BibliographyStyle, Bibliography,
};

struct TRefRow {
  View Name;
  TRef Kind;
};

// Names stand without the backslash. A row here makes IsReferenceCommandName accept the name at
// once, so a new kind also needs its case in ReferencesCommand; without one the switch falls
// through to the final return false.
constexpr TRefRow kReferenceCommands[] = {
    {u"label", TRef::Label},
    {u"newtheorem", TRef::Theorem},
    {u"newcolumntype", TRef::ColumnType},
    {u"newcounter", TRef::NewCounter},
    {u"stepcounter", TRef::StepCounter},
    {u"refstepcounter", TRef::StepCounter},
    {u"setcounter", TRef::SetCounter},
    {u"addtocounter", TRef::SetCounter},
    {u"counterwithin", TRef::CounterWithin},
    {u"counterwithout", TRef::CounterWithin},
    {u"numberwithin", TRef::CounterWithin},
    {u"includeonly", TRef::IncludeOnly},
    {u"graphicspath", TRef::GraphicsPath},
    {u"includegraphics", TRef::IncludeGraphics},
    {u"bibitem", TRef::BibItem},
    {u"cite", TRef::Cite},
    {u"citep", TRef::Cite},
    {u"citet", TRef::Cite},
    {u"citeauthor", TRef::Cite},
    {u"citeyear", TRef::Cite},
    {u"citeyearpar", TRef::Cite},
    {u"textcite", TRef::Cite},
    {u"parencite", TRef::Cite},
    {u"autocite", TRef::Cite},
    {u"smartcite", TRef::Cite},
    {u"footcite", TRef::Cite},
    {u"nocite", TRef::NoCite},
    {u"addbibresource", TRef::AddBibResource},
    {u"DeclareBibliographyCategory", TRef::DeclareCategory},
    {u"addtocategory", TRef::AddToCategory},
    {u"printbibliography", TRef::PrintBibliography},
    {u"bibliographystyle", TRef::BibliographyStyle},
    {u"bibliography", TRef::Bibliography},
};

// An optional sign and decimal digits, after trimming; nothing else.
bool ParseInteger(View Text, int64_t& Value) {
  // Twenty characters hold the longest int64_t, 19 digits and a sign. from_chars takes a minus but
  // not a plus, so a plus is stepped over first, and a lone "+" is refused. The test End == Last
  // turns down trailing text: "12" gives 12, while "12pt" and an empty argument fail.
  const std::string Digits = U8(TrimView(Text));
  if (Digits.empty() || Digits.size() > 20) return false;
  const char* First = Digits.data();
  const char* Last = First + Digits.size();
  if (*First == '+') ++First;
  if (First == Last) return false;
  const auto [End, Error] = std::from_chars(First, Last, Value);
  return Error == std::errc() && End == Last;
}

// Counter values are stored as int32_t but added as int64_t, so a result is tested here before it
// is narrowed.
bool Fits32(int64_t Value) {
  return Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max();
}

// The map is built on the first call and then shared. Its keys are views of the string literals in
// the table, which live as long as the program.
const std::unordered_map<View, TRef>& ReferenceCommands() {
  static const std::unordered_map<View, TRef> Map = [] {
    std::unordered_map<View, TRef> M;
    for (const TRefRow& Row : kReferenceCommands) M.emplace(Row.Name, Row.Kind);
    return M;
  }();
  return Map;
}

}  // namespace

bool IsReferenceCommandName(View Name) { return ReferenceCommands().count(Name) != 0; }

// Expects Scan just behind the command name. False means the command was not handled: its name is
// not in the table, or a \counterwithin form could not be followed. A command whose required
// argument cannot be read still returns true, with the rest of its work left undone.
bool TReader::ReferencesCommand(TScan& Scan, View Command, size_t Start) {
  const std::unordered_map<View, TRef>& Map = ReferenceCommands();
  const auto Found = Map.find(Command);
  if (Found == Map.end()) return false;
  const size_t AfterName = Scan.P;
  View Arg, Second, Option;
  switch (Found->second) {
    case TRef::Label: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // The label is tied to Target, the number text left by the last numbered thing. The anchor
      // takes the key only while its number equals Target, so a label after a later heading does
      // not attach to an old list item. With two labels on one anchor the first key stays and
      // Ambiguous is set.
      const std::u16string Key = StripComments(Arg);
      RegisterLabel(Key, Target);
      if (CurrentAnchor != nullptr && CurrentAnchor->Number == Target) {
        if (!CurrentAnchor->Key.empty()) CurrentAnchor->Ambiguous = true;
        else CurrentAnchor->Key = Key;
      }
      return true;
    }
    case TRef::Theorem: {
      const bool Star = ReadStar(Scan);
      View Env, Shared, Title, ParentArg;
      if (!RequireGroup(Scan, Command, Start, Env)) return true;
      const bool HasShared = ReadGroup(Scan, Shared, u'[');
      if (!RequireGroup(Scan, Command, Start, Title)) return true;
      const bool HasParent = ReadGroup(Scan, ParentArg, u'[');
      // A theorem type is kept as a macro whose body is the printed title. The ":theorem:" prefix
      // keeps the environment apart from a command of the same name. A starred type leaves
      // CounterKey empty, which marks it as unnumbered.
      auto Theorem = std::make_shared<TMacro>();
      Theorem->Body.assign(Title);
      if (!Star) {
        if (HasShared) {
          const TMacroPtr Other = FindMacro(u":theorem:" + Str(TrimView(Shared)));
          if (Other) {
            // The other type's counter is copied, not its name, so chains resolve at once: if
            // lemma shares theorem and corollary shares lemma, corollary gets the counter key
            // "theorem". The types must therefore be declared in that order.
            Theorem->CounterKey = Other->CounterKey;
            Theorem->ParentCounter = Other->ParentCounter;
          } else {
            Warn(u"Unknown theorem counter " + Str(Shared));
          }
        } else {
          Theorem->CounterKey.assign(TrimView(Env));
          if (HasParent) Theorem->ParentCounter.assign(TrimView(ParentArg));
        }
      }
      DefineMacro(u":theorem:" + Str(TrimView(Env)), Theorem);
      return true;
    }
    case TRef::ColumnType: {
      View Count, Definition;
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      int64_t N = 0;
      // An unreadable argument count becomes -1, which the range test below refuses. The
      // definition group is still read before that test, so a refused column type does not spill
      // its definition into the text.
      if (ReadGroup(Scan, Count, u'[') && !ParseInteger(Count, N)) N = -1;
      if (!RequireGroup(Scan, Command, Start, Definition)) return true;
      if (N >= 0 && N <= 9) RegisterColumnType(&ColumnTypes, TrimView(Arg), int32_t(N), Definition);
      return true;
    }
    case TRef::NewCounter: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const std::u16string Counter(TrimView(Arg));
      const bool HasParent = ReadGroup(Scan, Option, u'[');
      // A counter that exists keeps its value and its reset rule. The optional parent has been
      // read by then, so it is consumed either way.
      if (Counters.find(Counter) != Counters.end()) return true;
      Counters.emplace(Counter, 0);
      // When the parent rule is refused the new counter is taken out again. A later \stepcounter
      // then warns about an unknown counter instead of counting on without the reset.
      if (HasParent && !SetCounterRule(Counter, TrimView(Option), true, false, u"")) {
        Counters.erase(Counter);
        Warn(u"Counter reset by parent is unsupported: " + Counter);
      }
      return true;
    }
    case TRef::StepCounter: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const std::u16string Counter(TrimView(Arg));
      const bool Ref = Command == u"refstepcounter";
      // Cleared before the counter is looked up, so that a \label after a failed \refstepcounter
      // cannot pick up the number of whatever came before.
      if (Ref) {
        Target.clear();
        CurrentAnchor = nullptr;
      }
      if (Counters.find(Counter) == Counters.end()) {
        Warn(u"Unknown counter " + Counter);
        return true;
      }
      std::u16string Text;
      StepCounter(Counter, true, Text);
      if (Ref) {
        // The counter has been stepped, but a \the macro of its own may print it differently from
        // Text. Target then stays empty, so a following \label gets no number instead of a wrong
        // one.
        if (FindMacro(u"the" + Counter))
          Warn(u"Custom appearance of counter " + Counter + u" requires explicit reference");
        else
          Target = std::move(Text);
      }
      return true;
    }
    case TRef::SetCounter: {
      if (!RequireGroup(Scan, Command, Start, Arg) || !RequireGroup(Scan, Command, Start, Second)) return true;
      const std::u16string Counter(TrimView(Arg));
      const bool Add = Command == u"addtocounter";
      int64_t Value = 0;
      const bool IsInteger = ParseInteger(Second, Value);
      // The two depths live in members of their own and not in Counters, so they are handled
      // before the lookup. With \addtocounter{tocdepth}{-1} a depth of 3 becomes 2.
      if ((Counter == u"secnumdepth" || Counter == u"tocdepth") && IsInteger) {
        int32_t& Depth = Counter == u"secnumdepth" ? Secnumdepth : TocDepth;
        const int64_t Result = Add ? Depth + Value : Value;
        if (!Fits32(Result)) {
          Warn(u"Counter addition outside supported range: " + Counter);
          return true;
        }
        Depth = int32_t(Result);
        return true;
      }
      // lofdepth and lotdepth (subcaption, subfig, memoir) only set how deep the
      // lists of figures and tables go; they number nothing.
      if (Counter == u"tocdepth" || Counter == u"page" || Counter == u"lofdepth" || Counter == u"lotdepth")
        return true;
      const auto Found = Counters.find(Counter);
      // One counter that cannot be evaluated makes the numbers derived from it unreliable, so the
      // counters are marked unknown and Target is emptied. Value must fit 32 bits here, which also
      // keeps the 64-bit sum below from overflowing.
      if (Found == Counters.end() || !IsInteger || !Fits32(Value)) {
        MarkCountersUnknown(u"counter " + Counter + u" could not be evaluated");
        Target.clear();
        Warn(u"Cannot evaluate counter " + Counter);
        return true;
      }
      const int64_t Result = Add ? Found->second + Value : Value;
      if (!Fits32(Result)) {
        MarkCountersUnknown(u"counter " + Counter + u" left its range");
        Target.clear();
        Warn(u"Counter addition outside supported range: " + Counter);
        return true;
      }
      Found->second = int32_t(Result);
      return true;
    }
    case TRef::CounterWithin: {
      SkipBlanks(Scan, true);
      // \numberwithin has no starred form, so the star is looked for only after the other two
      // names.
      const bool Star = Command != u"numberwithin" && ReadStar(Scan);
      std::u16string Format = u"\\arabic";
      if (ReadGroup(Scan, Option, u'[')) Format.assign(TrimView(Option));
      // The rule is set only after both groups were read. On failure the scan goes back to just
      // behind the name and the result is false, so the caller sees the command with its arguments
      // untouched.
      if (!ReadGroup(Scan, Arg, u'{') || !ReadGroup(Scan, Second, u'{') ||
          !SetCounterRule(TrimView(Arg), TrimView(Second), Star, Command == u"counterwithout", Format)) {
        Scan.P = AfterName;
        MarkCountersUnknown(u"\\" + Str(Command) + u" could not be followed");
        return false;
      }
      return true;
    }
    case TRef::IncludeOnly: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const std::u16string List = StripComments(Arg);
      // A later \includeonly replaces an earlier one. HasIncludeSelection is set apart from the
      // list, so that \includeonly{}, which selects no file, differs from a document without the
      // command.
      SelectedIncludes.clear();
      HasIncludeSelection = true;
      size_t From = 0;
      // The comparison is <= so that the piece after the last comma is visited too; From then
      // becomes size + 1 and ends the loop. In "a, b," the third piece is empty and is skipped.
      while (From <= List.size()) {
        size_t Comma = List.find(u',', From);
        if (Comma == std::u16string::npos) Comma = List.size();
        const View Entry = TrimView(View(List).substr(From, Comma - From));
        From = Comma + 1;
        if (Entry.empty()) continue;
        std::u16string Expanded;
        if (ResolveFileArgument(Entry, Expanded)) SelectedIncludes.push_back(IncludeKey(Expanded));
        else Warn(u"Unresolved includeonly entry: " + Str(Entry));
      }
      return true;
    }
    case TRef::GraphicsPath: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      TScan Dirs(Arg);
      // A new \graphicspath replaces the old list, and GraphicsBase records the folder of the file
      // that holds the command. In {figs/}{img/} the loop finds two folders; text outside braces
      // stops it and is reported in the warning.
      GraphicsDirs.clear();
      for (;;) {
        SkipBlanks(Dirs, true);
        View Dir;
        if (!ReadGroup(Dirs, Dir, u'{')) break;
        GraphicsDirs.emplace_back(Dir);
      }
      GraphicsBase = fs::path(Name).parent_path().string();
      SkipBlanks(Dirs, true);
      if (!Dirs.AtEnd()) Warn(u"Unresolved portion of graphicspath: " + Str(Dirs.S.substr(Dirs.P)));
      return true;
    }
    case TRef::IncludeGraphics: {
      ReadStar(Scan);
      const bool HasOptions = ReadGroup(Scan, Option, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // The order matters: the pending space and the open run go out first, so the picture lands
      // behind the text that precedes it in the same paragraph.
      FlushSpace();
      EnsureParagraph();
      FlushRun();
      TXmlNode Img = AddChild(Para, kImg);
      SetAttr(Img, attr::kSource, U8(Arg));
      SetAttr(Img, attr::kOptions, HasOptions ? U8(Option) : std::string());
      SetAttr(Img, attr::kSourcefile, Name);
      SetAttr(Img, attr::kRaw, U8(SourceSince(Scan, Start)));
      if (!BoxTint.empty()) SetAttr(Img, attr::kTint, U8(BoxTint));
      std::u16string Expanded;
      if (!ResolveFileArgument(Arg, Expanded)) {
        SetAttr(Img, attr::kSrc, std::string());
        Warn(u"Unresolved graphic name: " + Str(Arg));
      } else {
        std::string Path = FindGraphic(Expanded);
        if (Path.empty()) {
          const std::string FileName = U8(Expanded);
          // A name with a NUL character cannot be a path, so it is kept as it is and not joined to
          // the project folder. Other names that were not found still get a full path, so that the
          // output shows where the picture was expected.
          Path = FileName.find('\0') != std::string::npos ? FileName : JoinPath(ProjectFolder(), FileName);
          Warn(u"Missing graphic " + Expanded);
        }
        std::error_code Error;
        // The error_code overload reports failure without throwing, and Path is then written
        // unchanged. lexically_normal works on the text alone: "a/b/../c.png" becomes "a/c.png"
        // without touching the disk.
        const fs::path Absolute = fs::absolute(fs::path(Path), Error);
        SetAttr(Img, attr::kSrc, Error ? Path : Absolute.lexically_normal().string());
      }
      if (LineFactor != 1) SetAttr(Img, attr::kLinefactor, FormatTexNumber(LineFactor));
      // The width factor relative to the panel instead of the full line: a LineFactor of 0.3
      // inside a panel of 0.6 gives 0.5. PanelFactor is tested first because it is the divisor.
      if (Panel > 0 && PanelFactor > 0 && LineFactor != PanelFactor)
        SetAttr(Img, attr::kInnerfactor, FormatTexNumber(LineFactor / PanelFactor));
      std::u16string Width;
      const View Options = Option;
      size_t From = 0;
      // Options without "=", such as "clip", are passed over, and a repeated width overrides the
      // earlier one. The width attribute is written even when none was given, and is then empty.
      while (HasOptions && From <= Options.size()) {
        size_t Comma = Options.find(u',', From);
        if (Comma == View::npos) Comma = Options.size();
        const View Item = Options.substr(From, Comma - From);
        From = Comma + 1;
        const size_t Equals = Item.find(u'=');
        if (Equals == View::npos) continue;
        if (LowerAscii(U8(TrimView(Item.substr(0, Equals)))) == "width") Width.assign(TrimView(Item.substr(Equals + 1)));
      }
      SetAttr(Img, attr::kWidth, U8(Width));
      HaveText = true;
      Space = false;
      return true;
    }
    case TRef::BibItem: {
      const bool HasLabel = ReadGroup(Scan, Option, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const std::u16string Key = StripComments(Arg);
      std::u16string Number;
      // Only entries without a label of their own advance BibNo: two plain items, one
      // \bibitem[Kn]{k} and another plain item are numbered 1, 2, Kn, 3. The counter stops at
      // INT32_MAX instead of overflowing.
      if (!HasLabel) {
        if (Bib) Bib->AutoNumber(Key);
        if (BibNo < INT32_MAX) ++BibNo;
        Number = Utf8ToUtf16(std::to_string(BibNo));
      } else {
        Number.assign(Option);
      }
      Target.clear();
      const auto [It, Inserted] = BibLabels.emplace(Key, Number);
      // emplace leaves the first entry in place, and its number is then emptied, so a key used
      // twice stands for neither of the two items.
      if (!Inserted) {
        Warn(u"Duplicate bibliography key " + Key);
        It->second.clear();
      }
      EndParagraph();
      Role = u"bibliography";
      EnsureParagraph();
      SetAttr(Para, attr::kKey, U8(Key));
      SetAttr(Para, attr::kNumber, U8(Number));
      AddText(u"[" + Number + u"]");
      Space = true;
      SpacePosition = TextPosition;
      SpaceFormat = Fmt;
      return true;
    }
    case TRef::Cite: {
      ReadStar(Scan);
      View First, Post;
      // One bracket is the note after the citation, two are the notes before and after: \cite[p.
      // 5]{k} has only a suffix, \cite[see][p. 5]{k} has the prefix "see" and the suffix "p. 5".
      const bool One = ReadGroup(Scan, First, u'[');
      const bool Two = One && ReadGroup(Scan, Post, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      const View Prefix = Two ? First : View();
      const View Suffix = Two ? Post : (One ? First : View());
      EmitCitation(StripComments(Arg), Prefix, Suffix, SourceSince(Scan, Start));
      return true;
    }
    case TRef::NoCite:
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // Bib can be null. The bibliography commands then still consume their arguments, and only
      // the call is left out.
      if (Bib) Bib->Cite(StripComments(Arg));
      return true;
    case TRef::AddBibResource:
      ReadGroup(Scan, Option, u'[');
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      if (Bib) Bib->Resource(ResolveBibDatabases(StripComments(Arg)));
      return true;
    case TRef::DeclareCategory:
      // Read only to move the scan past the category's name, which would otherwise be printed as
      // text.
      RequireGroup(Scan, Command, Start, Arg);
      return true;
    case TRef::AddToCategory:
      if (!RequireGroup(Scan, Command, Start, Arg) || !RequireGroup(Scan, Command, Start, Second)) return true;
      if (Bib) Bib->Category(TrimView(Arg), StripComments(Second));
      return true;
    case TRef::PrintBibliography: {
      ReadGroup(Scan, Option, u'[');
      EndParagraph();
      TXmlNode Block = AddChild(Parent, kBibposition);
      StampBlock(Block);
      if (Bib) Bib->Stamp(Block, Option);
      return true;
    }
    case TRef::BibliographyStyle:
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      BibStyle.assign(TrimView(Arg));
      return true;
    case TRef::Bibliography: {
      if (!RequireGroup(Scan, Command, Start, Arg)) return true;
      // Databases doubles as the mark that a bibliography has been placed. An empty
      // \bibliography{} leaves it empty and so does not count as the first. A second one is kept
      // as source text, but not in the preamble, where there is nothing to print into.
      if (!Databases.empty()) {
        Warn(std::string("Only one generated bibliography is supported"));
        if (!PreambleMode) AddText(SourceSince(Scan, Start), true);
        return true;
      }
      Databases = ResolveBibDatabases(StripComments(Arg));
      EndParagraph();
      TXmlNode Block = AddChild(Parent, kBibposition);
      StampBlock(Block);
      if (Bib) {
        Bib->Resource(Databases);
        Bib->Stamp(Block, u"");
      }
      return true;
    }
  }
  return false;
}

std::u16string TReader::ResolveBibDatabases(View List) {
  std::u16string Result;
  const std::string Folder = ProjectFolder();
  const std::string Here = fs::path(Name).parent_path().string();
  size_t From = 0;
  bool First = true;
  while (From <= List.size()) {
    size_t Comma = List.find(u',', From);
    if (Comma == View::npos) Comma = List.size();
    std::u16string Entry(TrimView(List.substr(From, Comma - From)));
    From = Comma + 1;
    const std::string FileName = U8(Entry);
    // Empty, NUL-holding and absolute entries pass through unchanged. Others get ".bib" unless
    // they end in it in any case: "refs.v2" becomes "refs.v2.bib" and "Refs.BIB" stays.
    if (!Entry.empty() && FileName.find('\0') == std::string::npos && !fs::path(FileName).is_absolute()) {
      std::string WithExt = FileName;
      if (LowerAscii(fs::path(FileName).extension().string()) != ".bib") WithExt += ".bib";
      Entry = Utf8ToUtf16(WithExt);
      // The project folder wins; the folder of the current file is used only when the database is
      // found there and not in the project. If neither has it, the relative name is kept.
      if (!IsRegularFileAt(JoinPath(Folder, WithExt)) && IsRegularFileAt(JoinPath(Here, WithExt)))
        Entry = Utf8ToUtf16(JoinPath(Here, WithExt));
    }
    // First is tested and not Result.empty(), so that a leading empty entry keeps its comma: ",a"
    // gives ",a.bib".
    if (!First) Result += u',';
    Result += Entry;
    First = false;
  }
  return Result;
}
