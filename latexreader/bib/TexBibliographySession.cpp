// The citation session: what the reader learns about bibliographies while it
// walks the project, kept until the final pass resolves citations.
#include <filesystem>

#include "foundation/OvrantLog.h"
#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"

using bibtext::SameAscii;
using bibtext::ToLog;
using bibtext::Trim;

namespace fs = std::filesystem;

// ---- key lists and options ------------------------------------------------------------

void AddKeys(TBibKeyList& List, std::u16string_view Keys) {
  // Empty pieces are dropped, so "a,,b" and a trailing comma add no blank key.
  for (std::u16string_view Piece : bibtext::Split(Keys, u',')) {
    const std::u16string_view Key = Trim(Piece);
    if (!Key.empty()) List.AddUnique(std::u16string(Key));
  }
}

// An absent option yields a reference to a shared empty string. Otherwise the reference points
// into the list and does not survive a later Clear or Add.
const std::u16string& TBibOptions::Value(std::u16string_view Name) const {
  static const std::u16string Empty;
  auto Found = FIndex.find(LowerAscii(Name));
  return Found == FIndex.end() ? Empty : FItems[static_cast<size_t>(Found->second)].Value;
}

bool TBibOptions::Has(std::u16string_view Name) const { return FIndex.contains(LowerAscii(Name)); }

// An absent option reads as empty and so is false. A bare option counts as true because
// ParseKeyValueOptions stores that word for it.
bool TBibOptions::IsTrue(std::u16string_view Name) const { return SameAscii(Value(Name), u"true"); }

void TBibOptions::Clear() {
  FItems.clear();
  FIndex.clear();
}

void TBibOptions::Add(std::u16string Name, std::u16string Value) {
  // Count() is taken before the append, so it is the new item's index. An existing name keeps its
  // first index: lookups by name see the first value, while a walk by index sees the repeats too.
  FIndex.try_emplace(LowerAscii(Name), Count());
  FItems.push_back(TBibField{std::move(Name), std::move(Value)});
}

// Splits at commas outside braces and replaces the list's contents. "title={A, B},heading=none"
// gives title "A, B" and heading "none".
void ParseKeyValueOptions(std::u16string_view Text, TBibOptions& List) {
  List.Clear();
  auto Piece = [&List](std::u16string_view Raw) {
    const std::u16string_view P = Trim(Raw);
    // Split at the first equals sign, so the value may contain more of them.
    const size_t Equals = P.find(u'=');
    if (Equals == std::u16string_view::npos) {
      if (!P.empty()) List.Add(std::u16string(P), u"true");
      return;
    }
    const std::u16string_view Name = Trim(P.substr(0, Equals));
    std::u16string_view Value = Trim(P.substr(Equals + 1));
    // One enclosing pair of braces is removed, and inner ones stay. The length test keeps a lone
    // brace from being cut.
    if (Value.size() > 1 && Value.front() == u'{' && Value.back() == u'}') Value = Value.substr(1, Value.size() - 2);
    if (!Name.empty()) List.Add(std::u16string(Name), std::u16string(Value));
  };
  int64_t Depth = 0;
  size_t Start = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C == u'\\') {
      // Skips the escaped character, so an escaped brace does not change the depth and an escaped
      // comma does not split.
      ++I;
    } else if (C == u'{') {
      ++Depth;
    } else if (C == u'}') {
      --Depth;
    } else if (C == u',' && Depth == 0) {
      Piece(Text.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  // The last option has no comma after it. After a trailing comma this piece is empty and adds
  // nothing.
  if (Start <= Text.size()) Piece(Text.substr(std::min(Start, Text.size())));
}

// ---- file times and paths -----------------------------------------------------------------

namespace {

// A path from a name as the document wrote it; a name with NUL is never
// turned into one (it would name a shorter file).
bool ToPath(std::u16string_view Name, fs::path& Path) {
  if (Name.empty() || Name.find(u'\0') != std::u16string_view::npos) return false;
  Path = fs::path(ToLog(Name));
  return true;
}

bool Exists(const fs::path& Path) {
  // The error-code overload does not throw on a file system error; such a path simply counts as
  // absent.
  std::error_code Ec;
  return fs::exists(Path, Ec);
}

}  // namespace

// Any failure leaves Known false. Ticks are raw file clock counts, good for comparing with each
// other and not as a calendar date.
TBibFileTime BibFileTime(const std::u16string& Path) {
  fs::path P;
  TBibFileTime Time;
  if (!ToPath(Path, P)) return Time;
  std::error_code Ec;
  const fs::file_time_type T = fs::last_write_time(P, Ec);
  if (Ec) return Time;
  Time.Known = true;
  Time.Ticks = static_cast<int64_t>(T.time_since_epoch().count());
  return Time;
}

// ---- the session --------------------------------------------------------------------------

TBibSession::TBibSession(const std::u16string& MainFile, TStrings* Log) : FMain(MainFile), FLog(Log) {
  FLatest = BibFileTime(FMain);
  // Section 0 collects the citations made outside any refsection, so it must exist before the
  // first call to Cite.
  FSections.emplace_back();
}

void TBibSession::Observe(const std::u16string& Path) {
  const TBibFileTime T = BibFileTime(Path);
  // The latest time only moves forward, and a file whose time cannot be read changes nothing.
  if (T.Known && (!FLatest.Known || T.Ticks > FLatest.Ticks)) FLatest = T;
}

// Every package in the list is given the same options. A package named again later overwrites most
// of its settings, but brackets and separator change only if a new option sets them.
void TBibSession::Configure(std::u16string_view Packages, std::u16string_view Options) {
  TBibOptions O;
  ParseKeyValueOptions(Options, O);
  for (std::u16string_view Piece : bibtext::Split(Packages, u',')) {
    const std::u16string_view Package = Trim(Piece);
    if (Package == u"natbib") {
      FNatBib = true;
      FNatNoStyle = O.IsTrue(u"nobibstyle");
      // The first match wins, so round beats square if both are given.
      if (O.IsTrue(u"round")) {
        FNatOpen = u"(", FNatClose = u")";
      } else if (O.IsTrue(u"square")) {
        FNatOpen = u"[", FNatClose = u"]";
      } else if (O.IsTrue(u"curly")) {
        FNatOpen = u"{", FNatClose = u"}";
      } else if (O.IsTrue(u"angle")) {
        FNatOpen = u"<", FNatClose = u">";
      }
      if (O.IsTrue(u"comma"))
        FNatSep = u", ";
      else if (O.IsTrue(u"semicolon") || O.IsTrue(u"colon"))
        FNatSep = u"; ";
      FSort = O.IsTrue(u"sort") || O.IsTrue(u"sort&compress");
      FCompress = O.IsTrue(u"compress") || O.IsTrue(u"sort&compress");
      // Natbib is author-year unless numbers or superscripts are asked for.
      FAuthorYear = !O.IsTrue(u"numbers") && !O.IsTrue(u"super");
    } else if (Package == u"biblatex") {
      FBibLaTeX = true;
      FSorting = O.Value(u"sorting");
      // The citation style decides how citations look; the general style is used only when it is
      // absent.
      std::u16string Style = O.Value(u"citestyle");
      if (Style.empty()) Style = O.Value(u"style");
      // A prefix test, so variants such as "authoryear-comp" count as author-year too.
      FAuthorYear = Style.substr(0, 10) == u"authoryear";
      FCompress = Style == u"numeric-comp";
      FSort = FCompress || O.IsTrue(u"sortcites");
      if (!Style.empty() && Style != u"numeric" && Style != u"numeric-comp" && !FAuthorYear)
        bibtext::AddLine(FLog, "BIB: unsupported BibLaTeX style " + ToLog(Style) + ", using numeric profile");
    } else if (Package == u"babel") {
      // Without an explicit main language, babel takes the last one listed: "english,russian"
      // means Russian.
      const std::u16string& Main = O.Value(u"main");
      if (!Main.empty())
        FRussian = Main == u"russian";
      else
        FRussian = O.Count() > 0 && O[O.Count() - 1].Name == u"russian";
    }
  }
}

std::u16string TBibSession::ResolveDatabasePath(std::u16string_view Name) const {
  std::u16string WithExt(Name);
  // The dot must come after the last slash, so a dot in a folder name is not taken for an
  // extension. "refs.2020" has a different ending and becomes "refs.2020.bib".
  const size_t Slash = WithExt.find_last_of(u'/');
  const size_t Dot = WithExt.find_last_of(u'.');
  const bool HasBib = Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash) &&
                      SameAscii(std::u16string_view(WithExt).substr(Dot), u".bib");
  if (!HasBib) WithExt += u".bib";
  fs::path Path, Main;
  if (!ToPath(WithExt, Path)) return WithExt;  // reported as missing by the catalog
  if (Path.is_relative() && ToPath(FMain, Main)) {
    const fs::path Folder = Main.parent_path();
    fs::path Candidate = Folder / Path;
    // The main file may lie in a subfolder of a larger project. The parent folder is tried only if
    // it holds both a main.tex and the database; otherwise the path beside the main file stands,
    // even if nothing is there.
    if (!Exists(Candidate)) {
      const fs::path Parent = Folder.parent_path();
      if (Exists(Parent / "main.tex") && Exists(Parent / Path)) Candidate = Parent / Path;
    }
    Path = Candidate;
  }
  std::error_code Ec;
  fs::path Absolute = fs::absolute(Path, Ec);
  if (Ec) Absolute = Path;
  // Normalising gives "./refs.bib" and "refs.bib" the same spelling, so Resource registers one
  // database instead of two.
  return Utf8ToUtf16(Absolute.lexically_normal().string());
}

void TBibSession::Resource(std::u16string_view Databases) {
  for (std::u16string_view Piece : bibtext::Split(Databases, u',')) {
    const std::u16string_view Name = Trim(Piece);
    if (Name.empty()) continue;
    const std::u16string Path = ResolveDatabasePath(Name);
    Observe(Path);
    FResources.AddUnique(Path);
  }
}

void TBibSession::Category(std::u16string_view Name, std::u16string_view Keys) {
  // The category is created even when the key list is empty, so FindCategory then returns an empty
  // list and not null.
  AddKeys(FCategories[std::u16string(Trim(Name))], Keys);
}

const TBibKeyList* TBibSession::FindCategory(std::u16string_view Name) const {
  auto Found = FCategories.find(std::u16string(Name));
  return Found == FCategories.end() ? nullptr : &Found->second;
}

// Each section gets a new index that is not reused. Opening 1, opening 2 inside it and closing
// both leads back to 0, and the next one opened is 3.
void TBibSession::PushSection() {
  FParents.push_back(FSection);
  FSections.emplace_back();
  FSection = static_cast<int32_t>(FSections.size()) - 1;
}

void TBibSession::PopSection() {
  if (FParents.empty()) return;  // an \end{refsection} without its begin
  FSection = FParents.back();
  FParents.pop_back();
}

void TBibSession::Cite(std::u16string_view Keys) { AddKeys(FSections[static_cast<size_t>(FSection)], Keys); }

void TBibSession::AutoNumber(const std::u16string& Key) { FAutoNumbers.insert(Key); }

void TBibSession::Stamp(TXmlNode Node, std::u16string_view Options) {
  // The number has to be written onto the node now: citations are resolved after the walk, when
  // the current section no longer tells where the node was met.
  SetAttr(Node, "section", std::to_string(FSection));
  if (!Options.empty()) SetAttr(Node, "options", ToLog(Options));
}
