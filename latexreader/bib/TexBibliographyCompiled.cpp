// Compiled bibliographies: a .bbl from BibTeX or biber is trusted for entry
// order, labels and (BibTeX) entry texts only when it is fresh and its
// companion names the session's databases; anything unexpected discards it
// with one line, and the databases are used.
#include <charconv>
#include <filesystem>

#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

using bibtext::AddLine;
using bibtext::ParseInteger;
using bibtext::IsAsciiLetter;
using bibtext::IsEscapable;
using bibtext::SameAscii;
using bibtext::ToLog;
using bibtext::Trim;

namespace fs = std::filesystem;

namespace {

// Only a dot after the last slash starts an extension: "paper.tex" gives "paper.bbl", but
// "v1.2/paper" has its dot in the folder name and gets the extension appended.
std::u16string ExtensionChanged(const std::u16string& Path, std::u16string_view Ext) {
  const size_t Slash = Path.find_last_of(u'/');
  const size_t Dot = Path.find_last_of(u'.');
  if (Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash))
    return Path.substr(0, Dot) + std::u16string(Ext);
  return Path + std::u16string(Ext);
}

// The same file for the platform: equal weakly canonical paths.
bool SameFile(const std::u16string& A, const std::u16string& B) {
  // The system would end such a name at the NUL and look at another file, so it matches nothing,
  // not even itself.
  if (A.find(u'\0') != std::u16string::npos || B.find(u'\0') != std::u16string::npos) return false;
  std::error_code Ea, Eb;
  const fs::path Pa = fs::weakly_canonical(fs::path(ToLog(A)), Ea);
  const fs::path Pb = fs::weakly_canonical(fs::path(ToLog(B)), Eb);
  // When either path cannot be resolved, the exact spelling decides.
  if (Ea || Eb) return A == B;
  return Pa == Pb;
}

}  // namespace

// LF, CR and CR LF each end a line. Blank lines are kept, but a terminator at the very end adds
// none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::u16string> SplitBibLines(std::u16string_view Text) {
  std::vector<std::u16string> Lines;
  size_t Start = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != u'\n' && Text[I] != u'\r') continue;
    Lines.emplace_back(Text.substr(Start, I - Start));
    if (Text[I] == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') ++I;
    Start = I + 1;
  }
  if (Start < Text.size()) Lines.emplace_back(Text.substr(Start));
  return Lines;
}

// Reduces TeX markup to plain text in one pass over the accent-decoded input. An empty result is
// the refusal signal: CompleteItem then leaves the entry to the database, and ParseNatLabel
// rejects the label.
std::u16string BblItemText(std::u16string_view Input, bool DropExtraLabel, const TBibTemplates* Templates) {
  const std::u16string Text = DecodeBibAccents(Input);
  std::u16string Out;
  Out.reserve(Text.size());
  int32_t Calls = 0;
  size_t I = 0;
  auto Argument = [&](std::u16string& Value) { return ReadTexGroup(Text, I, u'{', Value); };
  while (I < Text.size()) {
    const char16_t C = Text[I];
    // Braces vanish without being matched, which is why a dropped command needs no argument
    // handling: \emph{Title} leaves Title.
    if (C == u'{' || C == u'}') {
      ++I;
    } else if (C == u'~') {
      Out += u'\u00A0';
      ++I;
    } else if (C == u'-' && I + 1 < Text.size() && Text[I + 1] == u'-') {
      Out += u'\u2013';
      I += 2;
    } else if (C == u'$' || C == u'%') {
      // Math and comments have no plain-text form here, so the whole text is refused rather than
      // shown in part.
      return std::u16string();
    } else if (C != u'\\') {
      Out += C;
      ++I;
    } else if (I + 1 < Text.size() && IsEscapable(Text[I + 1])) {
      Out += Text[I + 1];
      I += 2;
    } else {
      size_t End = I + 1;
      while (End < Text.size() && IsAsciiLetter(Text[End])) ++End;
      // A backslash before a character that is neither escapable nor a letter gives an empty name,
      // which falls through to the template branch.
      const std::u16string Name(Text, I + 1, End - I - 1);
      I = End;
      std::u16string Value;
      if (Name == u"newblock" || Name == u"space") {
        Out += u' ';
      } else if (Name == u"url" || Name == u"doi") {
        if (!Argument(Value)) return std::u16string();
        if (Name == u"doi") Out += u"DOI ";
        Out += Value;
      } else if (Name == u"href") {
        // The address is read and thrown away; the second group stays in the input and is copied
        // as ordinary text, so \href{u}{Title} leaves Title.
        if (!Argument(Value)) return std::u16string();
      } else if (Name == u"natexlab" && DropExtraLabel) {
        // Consuming the argument removes the distinguishing letter: 2020{\natexlab{a}} becomes
        // 2020 here, and 2020a when DropExtraLabel is off.
        if (!Argument(Value)) return std::u16string();
      } else if (Name == u"penalty") {
        while (I < Text.size() && Text[I] >= u'0' && Text[I] <= u'9') ++I;
        // The number and one space after it belong to the command; left in place they would show
        // up in the text.
        if (I < Text.size() && Text[I] == u' ') ++I;
      } else if (Name == u"emph" || Name == u"em" || Name == u"textit" || Name == u"textbf" || Name == u"texttt" ||
                 Name == u"natexlab" || Name == u"relax" || Name == u"bf") {
        // dropped; the argument stays as ordinary text
      } else {
        // An unknown command is accepted only if a learned template can expand it. Labels pass no
        // templates and so refuse it, and the call count bounds the expansion work for one item.
        if (Templates == nullptr || ++Calls > kMaxTemplateCalls ||
            !ApplyTextTemplate(Text, Name, I, *Templates, Value))
          return std::u16string();
        Out += Value;
      }
    }
  }
  bool Ignored = false;
  return PlainBibText(Out, Ignored);
}

// Splits a natbib label such as "Smith(2020)Smith and Jones" at its one pair of top-level
// parentheses into short name, date and full name. Label is written only on success.
bool ParseNatLabel(std::u16string_view Text, bool DropExtraLabel, TNatLabel& Label) {
  int64_t Depth = 0;
  size_t Open = std::u16string_view::npos, Close = std::u16string_view::npos;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\\') {
      // Steps over the escaped character, so \{ or \( does not count as structure.
      ++I;
    } else if (C == u'{') {
      ++Depth;
    } else if (C == u'}') {
      if (--Depth < 0) return false;
    } else if (Depth == 0 && C == u'(') {
      // A second top-level parenthesis makes the split ambiguous. A name that contains parentheses
      // must be braced, as in {A(B)}(2020).
      if (Open != std::u16string_view::npos) return false;
      Open = I;
    } else if (Depth == 0 && C == u')') {
      if (Open == std::u16string_view::npos || Close != std::u16string_view::npos) return false;
      Close = I;
    }
  }
  if (Depth != 0 || Open == std::u16string_view::npos || Close == std::u16string_view::npos) return false;
  if (Trim(Text.substr(0, Open)).empty()) return false;
  TNatLabel Result;
  Result.ShortName = BblItemText(Text.substr(0, Open), false, nullptr);
  const std::u16string_view DateText = Trim(Text.substr(Open + 1, Close - Open - 1));
  Result.Date = BblItemText(DateText, DropExtraLabel, nullptr);
  // Empty parentheses are a valid missing date; a date that was written but could not be converted
  // is a failure.
  if (!DateText.empty() && Result.Date.empty()) return false;
  const std::u16string_view Rest = Trim(Text.substr(Close + 1));
  // Without text after the parentheses, the short name serves as the full name too.
  Result.FullName = Rest.empty() ? Result.ShortName : BblItemText(Rest, false, nullptr);
  if (Result.ShortName.empty() || Result.FullName.empty()) return false;
  Label = std::move(Result);
  return true;
}

// ---- TCompiledBib --------------------------------------------------------------------------

TCompiledBib::TCompiledBib(const TBibSession& Session, std::u16string_view Style)
    : FNumericNatBib(Session.NatBib() && !Session.BibLaTeX() && !Session.AuthorYear()),
      FLog(Session.Log()),
      FSession(Session) {
  // Without a style there is nothing to check the .aux against. FOrders stays empty on each early
  // return, so ApplyOrder declines and the databases are used.
  if (Style.empty() && !Session.BibLaTeX()) return;
  const std::u16string Bbl = ExtensionChanged(Session.Main(), u".bbl");
  const TBibFileTime BblTime = BibFileTime(Bbl);
  // A document without a .bbl is an ordinary case and gets no log line.
  if (!BblTime.Known) return;
  const std::u16string Companion = ExtensionChanged(Session.Main(), Session.BibLaTeX() ? u".bcf" : u".aux");
  const TBibFileTime CompanionTime = BibFileTime(Companion);
  // Neither the .bbl nor its companion may be older than the session's latest time; equal times
  // pass. If that time is unknown, the companion only has to exist.
  const TBibFileTime& Latest = Session.Latest();
  if (!CompanionTime.Known ||
      (Latest.Known && (Latest.Ticks > BblTime.Ticks || Latest.Ticks > CompanionTime.Ticks))) {
    AddLine(FLog, "BIB: stale or incomplete auxiliary set, ignoring " + ToLog(Bbl));
    return;
  }
  bool Ok = false;
  try {
    const std::vector<std::u16string> Lines = SplitBibLines(Utf8ToUtf16(ReadDocumentTextFile(ToLog(Bbl))));
    const std::u16string CompanionText = Utf8ToUtf16(ReadDocumentTextFile(ToLog(Companion)));
    // The companion is checked first, so the .bbl is parsed only once it is known to belong to
    // these databases.
    if (Session.BibLaTeX())
      Ok = CheckControlFile(CompanionText) && ReadRefsections(Lines);
    else
      Ok = CheckAux(SplitBibLines(CompanionText), Style) && ReadThebibliography(Lines);
  } catch (const Exception& E) {
    AddLine(FLog, "BIB: error reading " + ToLog(Bbl) + " " + E.Message());
    Ok = false;
  }
  if (!Ok) {
    // Both readers can store an order before they fail. Clearing them makes ApplyOrder refuse each
    // section, so no half-read order is used.
    FOrders.clear();
    AddLine(FLog, "BIB: unable to verify .bbl structure or database, using .bib");
  }
}

// Accepts the .aux only if it names this style and the same databases. The style has its own pass
// because it may stand before or after the database line.
bool TCompiledBib::CheckAux(const std::vector<std::u16string>& Lines, std::u16string_view Style) {
  const std::u16string StyleLine = u"\\bibstyle{" + std::u16string(Trim(Style)) + u"}";
  bool HasStyle = false;
  for (const std::u16string& L : Lines)
    if (SameAscii(L, StyleLine)) HasStyle = true;
  if (!HasStyle) return false;
  for (const std::u16string& L : Lines) {
    const std::u16string_view T = Trim(L);
    if (!T.starts_with(u"\\bibdata{")) continue;
    // Position 8 is the brace right after \bibdata, where ReadTexGroup has to start.
    size_t Pos = 8;
    std::u16string Group;
    if (!ReadTexGroup(T, Pos, u'{', Group)) return false;
    const std::vector<std::u16string_view> Names = bibtext::Split(Group, u',');
    const TBibKeyList& Databases = FSession.Resources();
    if (static_cast<int32_t>(Names.size()) != Databases.Count()) return false;
    // Names are compared pairwise, so the order counts: a,b does not match b,a. The first \bibdata
    // line settles the result.
    for (size_t I = 0; I < Names.size(); ++I)
      if (!SameFile(FSession.ResolveDatabasePath(Trim(Names[I])), Databases[static_cast<int32_t>(I)])) return false;
    return true;
  }
  return false;
}

// Looks for tags by plain text search. Requiring the closing root tag as well rejects a control
// file that was cut short.
bool TCompiledBib::CheckControlFile(std::u16string_view Text) {
  if (Text.find(u"<bcf:controlfile") == std::u16string_view::npos ||
      Text.find(u"</bcf:controlfile>") == std::u16string_view::npos)
    return false;
  const TBibKeyList& Databases = FSession.Resources();
  std::unordered_set<std::u16string> Seen;
  const std::u16string_view Open = u"<bcf:datasource ";
  for (size_t At = Text.find(Open); At != std::u16string_view::npos; At = Text.find(Open, At + 1)) {
    const size_t TagEnd = Text.find(u'>', At);
    if (TagEnd == std::u16string_view::npos) return false;
    const size_t Next = Text.find(u'<', TagEnd + 1);
    // The content must run straight to its closing tag; a nested element or a missing end rejects
    // the file.
    if (Next == std::u16string_view::npos || !Text.substr(Next).starts_with(u"</bcf:datasource>")) return false;
    std::u16string Name(Text.substr(TagEnd + 1, Next - TagEnd - 1));
    // XML writes an ampersand in a file name as an entity, which has to be decoded before the path
    // is resolved.
    bibtext::ReplaceAll(Name, u"&amp;", u"&");
    const std::u16string_view Trimmed = Trim(Name);
    if (Trimmed.empty()) return false;
    const std::u16string Path = FSession.ResolveDatabasePath(Trimmed);
    if (!Databases.Contains(Path)) return false;
    Seen.insert(Path);
  }
  // A source listed several times counts once in the set. Since each path was found among the
  // databases, equal counts mean that all were named; unlike CheckAux, their order is not
  // compared.
  return !Seen.empty() && static_cast<int32_t>(Seen.size()) == Databases.Count();
}

// Walks the lines with two flags, one for an open section and one for an open entry, and refuses
// markers out of sequence. Lines that match no marker are passed over.
bool TCompiledBib::ReadRefsections(const std::vector<std::u16string>& Lines) {
  bool InSection = false, InEntry = false;
  int64_t Current = 0;
  for (const std::u16string& L : Lines) {
    const std::u16string_view T = Trim(L);
    std::u16string Group;
    if (T.starts_with(u"\\refsection{")) {
      size_t Pos = 11;
      int64_t Number = 0;
      // A nested section, an unreadable number and a repeated number each discard the file.
      if (InSection || !ReadTexGroup(T, Pos, u'{', Group) || !ParseInteger(Group, Number) ||
          FOrders.contains(Number))
        return false;
      FOrders.emplace(Number, TBibKeyList());
      Current = Number;
      InSection = true;
    } else if (T.starts_with(u"\\endrefsection")) {
      if (InEntry || !InSection) return false;
      InSection = false;
    } else if (T.starts_with(u"\\endentry")) {
      if (!InEntry) return false;
      InEntry = false;
    } else if (T.starts_with(u"\\entry{") && InSection) {
      size_t Pos = 6;
      if (InEntry || !ReadTexGroup(T, Pos, u'{', Group) || Group.empty()) return false;
      // A key listed twice in one section makes its order unclear, so the whole file is refused.
      if (!FOrders.at(Current).AddUnique(Group)) return false;
      InEntry = true;
    }
  }
  // An open entry needs no test here: entries start only inside a section, and a section cannot
  // close around one.
  return !InSection && !FOrders.empty();
}

// Turns one collected \bibitem into a key, an optional label and an entry text. Returning false
// discards the whole .bbl; a text that cannot be converted costs only that text.
bool TCompiledBib::CompleteItem(const std::u16string& Item, TBibKeyList& Order, const TBibTemplates& Templates) {
  if (Item.empty()) return true;
  // Position 8 is just past \bibitem, where the optional [label] may start.
  size_t Pos = 8;
  std::u16string Label, Key;
  const bool HasLabel = ReadTexGroup(Item, Pos, u'[', Label);
  if (!ReadTexGroup(Item, Pos, u'{', Key) || Key.empty() || !Order.AddUnique(Key)) return false;
  TNatLabel Nat;
  // The natbib form is tried first. Other labels are kept as plain text if they have no
  // parenthesis; one that has a parenthesis but does not parse is left unstored, without failing
  // the item.
  if (HasLabel && ParseNatLabel(Label, FNumericNatBib, Nat)) {
    FNatLabels.insert_or_assign(Key, std::move(Nat));
  } else if (HasLabel && !Label.empty() && Label.find(u'(') == std::u16string::npos) {
    std::u16string Text = BblItemText(Label, false, nullptr);
    if (Text.empty()) return false;
    FLabels.insert_or_assign(Key, std::move(Text));
  }
  // Pos now stands after the key, so the rest is the entry body.
  std::u16string Text = BblItemText(std::u16string_view(Item).substr(Pos), FNumericNatBib, &Templates);
  if (Text.empty())
    AddLine(FLog, "BIB: complex .bbl item retained from database for " + ToLog(Key));
  else
    FText.insert_or_assign(Key, std::move(Text));
  return true;
}

// Gathers text templates from the lines before the environment, then collects each item until the
// next \bibitem or the end of the environment completes it.
bool TCompiledBib::ReadThebibliography(const std::vector<std::u16string>& Lines) {
  TBibTemplates Templates;
  TBibKeyList Order;
  bool Inside = false;
  bool Pending = false;
  std::u16string Item;
  for (const std::u16string& L : Lines) {
    const std::u16string_view T = Trim(L);
    if (T.empty() || T[0] == u'%') continue;
    if (!Inside) {
      if (T.starts_with(u"\\begin{thebibliography}")) {
        Inside = true;
      } else if (LearnTextTemplate(T, &Templates)) {
        AddLine(FLog, "BIB: .bbl распознан текстовый шаблон с одним параметром");
      }
      continue;
    }
    if (T.starts_with(u"\\bibitem")) {
      if (Pending && !CompleteItem(Item, Order, Templates)) return false;
      Item.assign(T);
      Pending = true;
    } else if (T.starts_with(u"\\end{thebibliography}")) {
      const bool Ok = !Pending || CompleteItem(Item, Order, Templates);
      // Plain BibTeX has no sections, so its order is filed under 0. It is stored even if the last
      // item failed; the constructor clears it then.
      FOrders.insert_or_assign(0, std::move(Order));
      return Ok && FOrders.at(0).Count() > 0;
    } else if (Pending) {
      // Joined lines need a space, or the words on both sides of the break would run together.
      Item += u' ';
      Item += T;
    }
  }
  // Reached only when the closing line is missing, so a truncated file is refused.
  return false;
}

bool TCompiledBib::ApplyOrder(int64_t Section, TBibKeyList& Keys) {
  auto Found = FOrders.find(Section);
  if (Found == FOrders.end()) return false;
  const TBibKeyList& Compiled = Found->second;
  // Compiled keys are unique, so with unique Keys an equal count and full containment mean the
  // same set. Keys b,a against a compiled a,b pass and become a,b; on a mismatch Keys stays
  // untouched.
  bool Same = Compiled.Count() == Keys.Count();
  for (int32_t I = 0; Same && I < Keys.Count(); ++I) Same = Compiled.Contains(Keys[I]);
  if (!Same) {
    AddLine(FLog, "BIB: .bbl key set mismatch, using .bib for refsection " + std::to_string(Section));
    return false;
  }
  Keys.Assign(Compiled.Items());
  AddLine(FLog, "OK | BIB: .bbl order validated for refsection " + std::to_string(Section));
  return true;
}
