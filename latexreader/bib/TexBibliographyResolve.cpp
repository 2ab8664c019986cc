// The last step of a project read: bibliography positions become entry
// paragraphs and citations become text runs, after the conventions the
// document loaded (plain numeric, natbib, biblatex). Placeholders are handled
// last to first, so a removed one never holds a handle still in use.
#include <algorithm>
#include <charconv>
#include <map>

#include "foundation/OvrantLog.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/bib/TexBibliography.h"
#include "latexreader/bib/TexBibliographyText.h"
#include "latexreader/bib/TextCollation.h"

using bibtext::AddLine;
using bibtext::SameAscii;
using bibtext::ToLog;
using bibtext::Trim;

namespace {

using article::kBibposition;
using article::kCite;
using article::kNote;
using article::kP;
using article::kR;

using TManual = std::unordered_map<std::u16string, std::u16string>;

std::u16string U(const std::string& Text) { return Utf8ToUtf16(Text); }

std::u16string Attr(TXmlNode Node, const char* Name) { return U(GetAttr(Node, Name)); }

std::u16string Decimal(int64_t Value) { return U(std::to_string(Value)); }

// Appends a text child and keeps whatever the node already holds, so a caller that replaces text
// has to remove the old children first. Empty text adds no node at all.
void SetText(TXmlNode Node, std::u16string_view Text) {
  if (!Text.empty()) Node.append_child(pugi::node_pcdata).set_value(ToLog(Text).c_str());
}

std::u16string NodeText(TXmlNode Node) { return U(GetNodeText(Node)); }

TXmlNode NewElementBefore(TXmlNode Before, const char* Name) { return Before.parent().insert_child_before(Name, Before); }

bool IsUrlSpace(char16_t C) { return C <= 32 || C == u'\u00A0'; }

// The walk starts at the parent, so a note node itself does not count as being inside a note. It
// ends at the null node above the document root.
bool InsideNote(TXmlNode Node) {
  for (TXmlNode N = Node.parent(); N; N = N.parent())
    if (GetLocalName(N) == kNote) return true;
  return false;
}

}  // namespace

// ---- entry runs ---------------------------------------------------------------------------

void AddRecordRuns(TXmlNode Para, std::u16string_view Text, const TBibRecord* Fields) {
  // Adds one run to the paragraph. A null Href gives a plain run, otherwise the run carries the
  // address as an attribute.
  auto Run = [&Para](std::u16string_view T, const std::u16string* Href) {
    TXmlNode R = AddChild(Para, kR);
    if (Href != nullptr) SetAttr(R, "href", ToLog(*Href));
    SetText(R, T);
  };
  std::u16string Url = Fields != nullptr ? std::u16string(Trim(Fields->Value(u"url"))) : std::u16string();
  // Scheme holds the length of the matched prefix, and 0 means the field is not a web address,
  // which rules out a link below.
  size_t Scheme = 0;
  if (Url.size() >= 8 && SameAscii(std::u16string_view(Url).substr(0, 8), u"https://"))
    Scheme = 8;
  else if (Url.size() >= 7 && SameAscii(std::u16string_view(Url).substr(0, 7), u"http://"))
    Scheme = 7;
  bool Link = Scheme > 0 && Url.size() > Scheme && Url[Scheme] != u'#' && Url[Scheme] != u'/' && Url[Scheme] != u'?';
  for (char16_t C : Url)
    if (C <= 32 || C == u'"' || C == u'<' || C == u'>' || C == u'\\' || C == u'{' || C == u'}') Link = false;
  size_t At = std::u16string_view::npos;
  if (Link) {
    // The link is made when the address occurs in the text exactly once and starts at the
    // beginning or after a space. A second occurrence, even an overlapping one, would leave it
    // unclear which one to link.
    At = Text.find(Url);
    Link = At != std::u16string_view::npos && Text.find(Url, At + 1) == std::u16string_view::npos &&
           (At == 0 || IsUrlSpace(Text[At - 1]));
  }
  if (Link) {
    const size_t End = At + Url.size();
    if (End < Text.size() && !IsUrlSpace(Text[End])) {
      const char16_t P = Text[End];
      Link = (P == u',' || P == u'.' || P == u':' || P == u';') && (End + 1 == Text.size() || IsUrlSpace(Text[End + 1]));
    }
  }
  if (!Link) {
    Run(Text, nullptr);
    return;
  }
  // The text is cut into up to three runs which, read in order, give back Text unchanged. Empty
  // outer runs are not written.
  if (At > 0) Run(Text.substr(0, At), nullptr);
  Run(Url, &Url);
  if (At + Url.size() < Text.size()) Run(Text.substr(At + Url.size()), nullptr);
}

// ---- the resolver ---------------------------------------------------------------------------

namespace {

class TResolver {
 public:
  // Manual is held by reference and must outlive the resolver. FAuthorYear is a copy of the
  // session's setting, so ApplyManualNatbib can switch it off for this pass without touching the
  // session.
  TResolver(TBibSession& Session, TXmlDocument& Doc, std::u16string_view Style, const TManual& Manual)
      : FSession(Session), FRoot(Doc.DocumentElement()), FStyle(Trim(Style)), FManual(Manual),
        FAuthorYear(Session.AuthorYear()), FLog(Session.Log()) {}

  // The order matters: document items get their numbers first, because NumberSection avoids them,
  // and sections are numbered before printing and citing, because both look labels up in FLabels.
  void Run() {
    if (!FStyle.empty() && !SameAscii(FStyle, u"ovrant-numeric"))
      AddLine(FLog, "BIB: requested style " + ToLog(FStyle) + ", using .bib profile when .bbl unavailable");
    ApplyManualNatbib();
    const std::vector<TXmlNode> Positions = SelectNodes(FRoot, std::string("//") + kBibposition);
    // Sized even when no catalog is built, so every valid section has an entry and reads as
    // unverified.
    FVerified.assign(static_cast<size_t>(FSession.SectionCount()), false);
    // With neither a position nor a database both pointers stay null. Record and CompiledText then
    // report nothing, and labels can come from document items alone.
    if (!Positions.empty() || FSession.Resources().Count() > 0) {
      FCatalog = std::make_unique<TBibCatalog>(FSession.Resources(), FLog);
      FCompiled = std::make_unique<TCompiledBib>(FSession, FStyle);
      for (int32_t S = 0; S < FSession.SectionCount(); ++S) NumberSection(S);
    }
    for (auto It = Positions.rbegin(); It != Positions.rend(); ++It) PrintPosition(*It);
    // A null node means the end of the document. This catches the databases that no printed
    // position has reported, since each report empties the list.
    EmitUnavailableDatabases(TXmlNode());
    const std::vector<TXmlNode> Cites = SelectNodes(FRoot, std::string("//") + kCite);
    for (auto It = Cites.rbegin(); It != Cites.rend(); ++It) ReplaceCitation(*It);
  }

 private:
  // The same key can carry different numbers in different sections, so labels are stored under a
  // joined key such as "2:knuth".
  static std::u16string SectionKey(int64_t Section, std::u16string_view Key) {
    return Decimal(Section) + u":" + std::u16string(Key);
  }

  // Accepts an out-of-range section, including the -1 that ReplaceCitation uses for an unreadable
  // one, and answers false. The range is checked before the cast, as a negative index would
  // otherwise become huge.
  bool Verified(int64_t Section) const {
    return Section >= 0 && Section < static_cast<int64_t>(FVerified.size()) && FVerified[static_cast<size_t>(Section)];
  }

  // Compiled text counts only in a section whose order was verified, even if the key has text.
  // Text is written on success alone, and a null Text just asks whether there is any.
  bool CompiledText(int64_t Section, const std::u16string& Key, std::u16string* Text = nullptr) const {
    if (!Verified(Section) || !FCompiled) return false;
    auto Found = FCompiled->Texts().find(Key);
    if (Found == FCompiled->Texts().end()) return false;
    if (Text != nullptr) *Text = Found->second;
    return true;
  }

  TBibRecord* Record(const std::u16string& Key, bool Report) {
    return FCatalog ? FCatalog->Find(Key, Report) : nullptr;
  }

  // The order of the lookups is a priority. An entry in FManualNumbers wins even when it is empty:
  // that is how ApplyManualNatbib marks an item left as written, and CitationText then keeps the
  // citation's source.
  std::u16string LabelOf(const std::u16string& Key, int64_t Section) const {
    if (auto N = FManualNumbers.find(Key); N != FManualNumbers.end()) return N->second;
    if (auto M = FManual.find(Key); M != FManual.end()) return M->second;
    if (auto L = FLabels.find(SectionKey(Section, Key)); L != FLabels.end()) return L->second;
    return std::u16string();
  }

  // ---- document items under natbib ----

  void ApplyManualNatbib() {
    if (FManual.empty() || !FSession.NatBib() || FSession.BibLaTeX()) return;
    // One item without a label of its own turns the whole document to numeric citations, since
    // there is no author or year to show for it.
    if (FAuthorYear && !FSession.AutoNumbers().empty()) {
      FAuthorYear = false;
      AddLine(FLog, "BIB: implicit natbib items require numeric citations");
    }
    int64_t Count = 0;
    for (TXmlNode Para : SelectNodes(FRoot, std::string("//") + kP + "[@role='bibliography']")) {
      const std::u16string Key = Attr(Para, "key");
      auto Found = FManual.find(Key);
      if (Found == FManual.end()) continue;
      // Counted before any of the checks below, so the number is the item's place in the document:
      // if the second of three items is skipped, the third is still 3.
      ++Count;
      const std::u16string& Label = Found->second;
      if (Label.empty()) continue;
      TNatLabel Nat;
      const bool IsNat = ParseNatLabel(Label, !FAuthorYear, Nat);
      // A bracket suggests an author(year) label that could not be parsed. The empty number makes
      // LabelOf return nothing, so citations of this item keep their source text too.
      if (!IsNat && Label.find(u'(') != std::u16string::npos) {
        FManualNumbers[Key].clear();
        AddLine(FLog, "BIB: unsupported natbib label for " + ToLog(Key) + ", preserving source");
        continue;
      }
      if (!IsNat && !FSession.AutoNumbers().contains(Key)) continue;  // a plain custom label
      TXmlNode First = Para.first_child();
      // The paragraph is expected to open with its printed label, for example "[Knuth(1984)]". If
      // it does not, cutting by length would eat entry text, so the item is left alone.
      const std::u16string Prefix = u"[" + Label + u"]";
      const std::u16string FirstText = GetLocalName(First) == kR ? NodeText(First) : std::u16string();
      if (GetLocalName(First) != kR || !FirstText.starts_with(Prefix)) {
        FManualNumbers[Key].clear();
        AddLine(FLog, "BIB: unexpected bibliography prefix for " + ToLog(Key) + ", preserving source");
        continue;
      }
      const std::u16string Number = Decimal(Count);
      FManualNumbers[Key] = Number;
      if (IsNat) FCiteNat.insert_or_assign(Key, Nat);
      SetAttr(Para, "number", ToLog(Number));
      // Taken as a copy before the run's children are removed, because the remainder is written
      // back into the same run.
      const std::u16string Rest = FirstText.substr(Prefix.size());
      while (First.first_child()) First.remove_child(First.first_child());
      // Numeric mode swaps the label: "[Knuth(1984)] The book" becomes "[3] The book" for the
      // third item. Author-year mode prints no label, so the label goes together with the space
      // after it.
      if (!FAuthorYear) {
        SetText(First, u"[" + Number + u"]" + Rest);
      } else if (!Rest.empty()) {
        std::u16string_view Kept = Rest;
        while (!Kept.empty() && Kept.front() <= 32) Kept.remove_prefix(1);
        SetText(First, Kept);
      } else {
        DropRun(Para, First);
      }
      AddLine(FLog, "OK | BIB manual natbib " + ToLog(Key) + " label=" + ToLog(Number));
    }
  }

  // Removes an emptied first run and the leading space of the run after it.
  static void DropRun(TXmlNode Para, TXmlNode First) {
    // Fetched before the removal, since First is no longer usable for navigation afterwards.
    TXmlNode Next = First.next_sibling();
    Para.remove_child(First);
    if (GetLocalName(Next) != kR) return;
    std::u16string Text = NodeText(Next);
    size_t Lead = 0;
    while (Lead < Text.size() && Text[Lead] <= 32) ++Lead;
    if (Lead == 0) return;
    // The sibling is read before the child goes. Text and CDATA children are removed, while child
    // elements stay.
    for (TXmlNode C = Next.first_child(); C;) {
      TXmlNode N = C.next_sibling();
      if (C.type() == pugi::node_pcdata || C.type() == pugi::node_cdata) Next.remove_child(C);
      C = N;
    }
    SetText(Next, std::u16string_view(Text).substr(Lead));
  }

  // ---- numbering ----

  void NumberSection(int32_t Section) {
    // Labels already shown by document items, which automatic numbers must skip. A number given by
    // ApplyManualNatbib replaces the original label here, and empty ones reserve nothing.
    std::unordered_set<std::u16string> Used;
    for (const auto& [Key, Label] : FManual) {
      auto N = FManualNumbers.find(Key);
      const std::u16string& L = N != FManualNumbers.end() ? N->second : Label;
      if (!L.empty()) Used.insert(L);
    }
    TBibKeyList& Keys = FSession.Section(Section);
    // The wildcard has to be expanded first, as the inheritance, ordering and numbering below all
    // work on real keys.
    ExpandAllKeys(Keys);
    for (const std::u16string& Key : Keys.Items()) {
      if (FManual.contains(Key)) continue;
      CheckCancel(FLog);
      // Inheritance runs before the sorting below, which reads names, titles and years from these
      // same records.
      if (TBibRecord* R = Record(Key, false)) FCatalog->Inherit(Key, *R, 0);
    }
    // A document with its own items is not matched against the compiled bibliography: the test
    // stops before ApplyOrder is called, and the keys are sorted by database fields instead.
    bool IsVerified = FManual.empty() && FCompiled->ApplyOrder(Section, Keys);
    FVerified[static_cast<size_t>(Section)] = IsVerified;
    if (!IsVerified) SortByDatabase(Keys);
    const bool NatOnly = FSession.NatBib() && !FSession.BibLaTeX();
    // Numbers skip labels that are taken. With "1" and "3" used by document items, three records
    // get 2, 4 and 5. A record with a custom compiled label uses up no number.
    int64_t Next = 1;
    for (const std::u16string& Key : Keys.Items()) {
      // Document items get no entry in FLabels, which is also how PrintPosition knows not to print
      // them a second time.
      if (FManual.contains(Key)) continue;
      if (IsVerified) {
        if (auto Nat = FCompiled->NatLabels().find(Key); NatOnly && Nat != FCompiled->NatLabels().end())
          FCiteNat.insert_or_assign(Key, Nat->second);
        if (auto Custom = FCompiled->Labels().find(Key); Custom != FCompiled->Labels().end()) {
          FLabels[SectionKey(Section, Key)] = Custom->second;
          continue;
        }
      }
      while (Used.contains(Decimal(Next))) ++Next;
      FLabels[SectionKey(Section, Key)] = Decimal(Next++);
    }
  }

  // Replaces the wildcard with the catalog's remaining keys, in catalog order, at the place where
  // it stood. Keys named explicitly keep their own place: "b, *, c" over a catalog of a, b, c, d
  // gives b, a, d, c. A second wildcard adds nothing.
  void ExpandAllKeys(TBibKeyList& Keys) {
    if (!Keys.Contains(u"*")) return;
    std::vector<std::u16string> Result;
    std::unordered_set<std::u16string> Listed(Keys.Items().begin(), Keys.Items().end());
    std::unordered_set<std::u16string> Written;
    for (const std::u16string& Key : Keys.Items()) {
      if (Key != u"*") {
        if (Written.insert(Key).second) Result.push_back(Key);
        continue;
      }
      for (const std::u16string& K : FCatalog->Order().Items()) {
        if (Listed.contains(K) || Written.contains(K)) continue;
        TBibRecord* R = FCatalog->Find(K, false);
        // An xdata record only holds fields for other records to take over, so the wildcard does
        // not print it as an entry.
        if (R == nullptr || R->Type() == u"xdata") continue;
        Written.insert(K);
        Result.push_back(K);
      }
    }
    Keys.Assign(std::move(Result));
  }

  // Orders the keys by record fields when no compiled bibliography fixes the order. BibLaTeX falls
  // back to name, title, year; four known styles use name, year, title; with anything else unset,
  // the keys keep citation order.
  void SortByDatabase(TBibKeyList& Keys) {
    std::u16string Scheme = FSession.Sorting();
    if (Scheme.empty() && FSession.BibLaTeX()) Scheme = u"nty";
    if (Scheme.empty()) {
      const std::u16string Style = LowerAscii(FStyle);
      if (Style == u"plain" || Style == u"plainnat" || Style == u"abbrv" || Style == u"abbrvnat") Scheme = u"nyt";
    }
    if (Scheme.empty() || Scheme == u"none" || Keys.Count() < 2) return;
    if (Scheme != u"nyt" && Scheme != u"nty" && Scheme != u"ynt") {
      AddLine(FLog, "BIB: unsupported sorting " + ToLog(Scheme) + ", keeping citation order");
      return;
    }
    struct TEntry {
      std::vector<std::u16string> Fields;
      std::u16string Key;
    };
    std::vector<TEntry> Entries;
    for (const std::u16string& Key : Keys.Items()) {
      // A key without a record keeps an empty field list and takes part in the sort with that.
      TEntry E{{}, Key};
      if (const TBibRecord* R = Record(Key, true)) {
        // Prefers the dedicated sort field and falls back to the printed one when it is empty.
        auto First = [R](std::u16string_view A, std::u16string_view B) {
          const std::u16string& V = R->Value(A);
          return DecodeBibAccents(V.empty() ? R->Value(B) : V);
        };
        std::u16string Name = First(u"sortname", u"author");
        if (Name.empty()) Name = DecodeBibAccents(R->Value(u"editor"));
        std::u16string Title = First(u"sorttitle", u"title");
        // A work with neither author nor editor is filed under its title, among the names.
        if (Name.empty()) Name = Title;
        std::u16string Year = DecodeBibAccents(R->Value(u"sortyear"));
        if (Year.empty()) Year = BibYear(*R);
        // An explicit sort key replaces all the other fields, whatever the scheme.
        if (R->Has(u"sortkey"))
          E.Fields = {DecodeBibAccents(R->Value(u"sortkey"))};
        else if (Scheme == u"nyt")
          E.Fields = {Name, Year, Title};
        else if (Scheme == u"nty")
          E.Fields = {Name, Title, Year};
        else
          E.Fields = {Year, Name, Title};
      }
      Entries.push_back(std::move(E));
    }
    const TTextCollator Collator(GetAttr(FRoot, "language") == "ru" ? "ru" : "en");
    std::stable_sort(Entries.begin(), Entries.end(), [&Collator](const TEntry& A, const TEntry& B) {
      // Equal fields are decided by the key, so the result does not depend on the order of
      // citation.
      if (const int R = Collator.CompareFields(A.Fields, B.Fields); R != 0) return R < 0;
      return A.Key < B.Key;
    });
    std::vector<std::u16string> Sorted;
    for (TEntry& E : Entries) Sorted.push_back(std::move(E.Key));
    Keys.Assign(std::move(Sorted));
    AddLine(FLog, "BIB: approximate database sorting " + ToLog(Scheme) + ", no verified .bbl");
  }

  // ---- bibliography positions ----

  bool PassesPrintFilter(const TBibOptions& Options, const std::u16string& Key, const TBibRecord* R) const {
    // All recognised filters must agree, and options with other names are passed over. With
    // type=book an article has Match false and Negated false, which are equal, so it is dropped;
    // with nottype=book Negated is true and it stays.
    for (int32_t I = 0; I < Options.Count(); ++I) {
      std::u16string Name = LowerAscii(Options[I].Name);
      const std::u16string& Value = Options[I].Value;
      bool Negated = false;
      if (Name.starts_with(u"not")) {
        Negated = true;
        Name = Name.substr(3);
      }
      bool Match;
      if (Name == u"category") {
        // An unknown category contains no key, so filtering by it drops every entry and its
        // negated form drops none.
        const TBibKeyList* C = FSession.FindCategory(Value);
        Match = C != nullptr && C->Contains(Key);
      } else if (Name == u"type") {
        Match = R != nullptr && R->Type() == Value;
      } else if (Name == u"keyword") {
        Match = false;
        // Without a record there are no keywords and no type, so a positive filter rejects the key
        // and a negated one lets it through.
        if (R != nullptr)
          for (std::u16string_view K : bibtext::Split(R->Value(u"keywords"), u','))
            if (Trim(K) == Value) Match = true;
      } else {
        continue;
      }
      if (Match == Negated) return false;
    }
    return true;
  }

  // Writes one error paragraph per database, before the given node or at the end of the root when
  // the node is null.
  void EmitUnavailableDatabases(TXmlNode Before) {
    if (!FCatalog) return;
    TBibKeyList& Unavailable = FCatalog->Unavailable();
    for (const std::u16string& Path : Unavailable.Items()) {
      // Readers see just the file name, without the folders of the machine that ran the
      // conversion.
      const size_t Slash = Path.find_last_of(u'/');
      const std::u16string Leaf = Slash == std::u16string::npos ? Path : Path.substr(Slash + 1);
      TXmlNode Para = Before ? NewElementBefore(Before, kP) : AddChild(FRoot, kP);
      SetAttr(Para, "role", "body");
      TXmlNode R = AddChild(Para, kR);
      SetAttr(R, "unresolved", "1");
      SetText(R, u"[ERROR Недоступен файл библиографии «" + Leaf + u"»]");
    }
    // Emptied so the next position, or the final call in Run, does not repeat the same files.
    Unavailable.Clear();
  }

  void PrintPosition(TXmlNode Position) {
    const std::u16string OptionText = Attr(Position, "options");
    TBibOptions Options;
    ParseKeyValueOptions(OptionText, Options);
    // A section given in the options overrides the one stamped on the node. Text that is not a
    // number becomes -1 and fails the range test below.
    int64_t Section = -1;
    std::u16string SectionText = Attr(Position, "section");
    if (Options.Has(u"section")) SectionText = Options.Value(u"section");
    if (!bibtext::ParseInteger(Trim(SectionText), Section)) Section = -1;
    if (Section < 0 || Section >= FSession.SectionCount()) {
      AddLine(FLog, "BIB ERROR: unknown refsection " + std::to_string(Section));
      // The placeholder goes even on failure, so none is left in the finished document.
      Position.parent().remove_child(Position);
      return;
    }
    AddLine(FLog, "BEGIN | BIB refsection " + std::to_string(Section) + " print [" + ToLog(OptionText) + "]");
    std::u16string Heading = Options.Value(u"title");
    bool Automatic = false;
    // A default heading is added just for a book whose position sits directly under the root and
    // sets neither title nor heading. Languages other than these two get none.
    if (!Options.Has(u"title") && !Options.Has(u"heading") && GetAttr(FRoot, "book") == "1" &&
        Position.parent() == FRoot) {
      const std::string Language = GetAttr(FRoot, "language");
      if (Language == "ru") Heading = u"Литература", Automatic = true;
      if (Language == "en") Heading = u"Bibliography", Automatic = true;
    }
    if (Options.Value(u"heading") == u"none") Heading.clear();
    // The heading waits for the first entry that passes the filters, so a bibliography filtered
    // down to nothing leaves no bare heading behind.
    bool HeadingWritten = false;
    // Counted in UTF-16 units and separately for each position.
    uint64_t PrintedUnits = 0;
    int64_t NotPrinted = 0;
    for (const std::u16string& Key : FSession.Section(static_cast<int32_t>(Section)).Items()) {
      CheckCancel(FLog);
      // Once the bound is hit, the rest is only counted. Otherwise a short later record could
      // still fit and appear after a gap in the list.
      if (NotPrinted > 0) {
        ++NotPrinted;
        continue;
      }
      auto Label = FLabels.find(SectionKey(Section, Key));
      if (Label == FLabels.end()) continue;
      // A missing record is worth reporting only when there is no compiled text to print in its
      // place.
      TBibRecord* R = Record(Key, !CompiledText(Section, Key));
      if (!PassesPrintFilter(Options, Key, R)) {
        AddLine(FLog, "INFO | BIB excluded " + ToLog(SectionKey(Section, Key)) + " by print filter");
        continue;
      }
      if (!Heading.empty() && !HeadingWritten) {
        HeadingWritten = true;
        TXmlNode H = NewElementBefore(Position, kP);
        if (Automatic) {
          SetAttr(H, "role", "headingstar");
          SetAttr(H, "pagebefore", "1");
        } else {
          SetAttr(H, "role", Options.Value(u"heading") == u"subbibliography" ? "subsection" : "section");
        }
        SetText(AddChild(H, kR), BibTextToUnicode(Heading));
      }
      std::u16string Text;
      bool Unresolved = false;
      // Compiled text is preferred; rendering from the record comes second, and an error text
      // stands in when there is neither.
      if (!CompiledText(Section, Key, &Text)) {
        if (R != nullptr) {
          Text = RenderBibRecord(*R, Key, FLog, FCatalog->Templates());
        } else {
          Text = MissingRecordText(Key);
          Unresolved = true;
        }
      }
      if (R != nullptr) {
        // Checked for compiled entries as well, as long as the record was found. The entry is
        // still printed, with the error appended.
        if (const std::u16string Parent = FCatalog->AbsentParent(*R); !Parent.empty()) {
          Text += u" [ERROR Не найдена родительская запись «" + Parent + u"»]";
          Unresolved = true;
        }
      }
      // A database can make each record megabytes long: past the bound the
      // bibliography ends in one error paragraph.
      if (PrintedUnits + Text.size() > kMaxBibPrintUnits) {
        // Starts at 1 because the record that did not fit is itself the first one left out.
        NotPrinted = 1;
        continue;
      }
      PrintedUnits += Text.size();
      TXmlNode Para = NewElementBefore(Position, kP);
      SetAttr(Para, "role", "bibliography");
      SetAttr(Para, "key", ToLog(Key));
      SetAttr(Para, "number", ToLog(Label->second));
      SetAttr(Para, "refsection", std::to_string(Section));
      if (Unresolved) SetAttr(Para, "unresolved", "1");
      // Author-year lists carry no visible label, so the number survives only as an attribute. In
      // numeric mode the text becomes "[3] ...". The record is passed along for its link.
      AddRecordRuns(Para, FAuthorYear ? Text : u"[" + Label->second + u"] " + Text, R);
      if (!Unresolved)
        AddLine(FLog, "OK | BIB record " + ToLog(SectionKey(Section, Key)) + " label=" + ToLog(Label->second));
    }
    if (NotPrinted > 0) {
      const std::string Message = "превышен объём текста библиографии (" + std::to_string(kMaxBibPrintUnits) +
                                  " символов), не выведено записей: " + std::to_string(NotPrinted);
      AddLine(FLog, "BIB ERROR: " + Message);
      TXmlNode Para = NewElementBefore(Position, kP);
      SetAttr(Para, "role", "bibliography");
      TXmlNode R = AddChild(Para, kR);
      SetAttr(R, "unresolved", "1");
      SetText(R, u"[ERROR " + U(Message) + u"]");
    }
    EmitUnavailableDatabases(Position);
    // Removed last, since everything above was inserted in front of it.
    Position.parent().remove_child(Position);
    AddLine(FLog, "END | BIB refsection " + std::to_string(Section));
  }

  // ---- citations ----

  struct TCitation {
    std::u16string Text;
    bool Unresolved = false;
  };

  TCitation CitationText(TXmlNode Cite, int64_t Section);

  // Swaps a citation placeholder for a text run carrying the citation's keys and section.
  void ReplaceCitation(TXmlNode Cite) {
    CheckCancel(FLog);
    int64_t Section = -1;
    if (!bibtext::ParseInteger(Attr(Cite, "section"), Section)) Section = -1;
    const TCitation C = CitationText(Cite, Section);
    const std::u16string Raw = Attr(Cite, "raw");
    const std::u16string Keys = Attr(Cite, "keys");
    TXmlNode Run;
    // A footnote citation becomes a real note unless it already sits in one, as notes are not
    // nested here. Text equal to the source means nothing was resolved, and that stays in the
    // line.
    if (Raw.starts_with(u"\\footcite") && C.Text != Raw && !InsideNote(Cite)) {
      TXmlNode Note = NewElementBefore(Cite, kNote);
      TXmlNode Para = AddChild(Note, kP);
      SetAttr(Para, "role", "body");
      Run = AddChild(Para, kR);
    } else {
      Run = NewElementBefore(Cite, kR);
    }
    SetAttr(Run, "fmt", GetAttr(Cite, "fmt"));
    SetAttr(Run, "citekeys", ToLog(Keys));
    SetAttr(Run, "refsection", GetAttr(Cite, "section"));
    // Unchanged source text also counts as unresolved, so CitationText need not set the flag when
    // it gives the source back.
    if (C.Unresolved || C.Text == Raw)
      SetAttr(Run, "unresolved", "1");
    else
      AddLine(FLog, "INFO | BIB citation " + GetAttr(Cite, "section") + ":" + ToLog(Keys) + " -> " + ToLog(C.Text));
    SetText(Run, C.Text);
    Cite.parent().remove_child(Cite);
  }

  TBibSession& FSession;
  TXmlNode FRoot;
  std::u16string FStyle;
  const TManual& FManual;
  bool FAuthorYear;
  TStrings* FLog;
  // Numbers given to document items under natbib; an empty value means the item was left as
  // written.
  std::unordered_map<std::u16string, std::u16string> FManualNumbers;
  // Author and date parts by key, from document items or a verified compiled bibliography.
  // CitationText tries them before the database record.
  std::unordered_map<std::u16string, TNatLabel> FCiteNat;
  std::unordered_map<std::u16string, std::u16string> FLabels;
  std::vector<bool> FVerified;
  std::unique_ptr<TBibCatalog> FCatalog;
  std::unique_ptr<TCompiledBib> FCompiled;
};

// Builds the visible text in three steps: the command name decides what to show, each key yields a
// piece, and the pieces are joined and bracketed. Whenever a needed part is missing, the source
// text is returned instead of a half-built citation.
TResolver::TCitation TResolver::CitationText(TXmlNode Cite, int64_t Section) {
  const std::u16string Raw = Attr(Cite, "raw");
  TCitation Result{Raw, false};
  std::u16string Prefix = BibTextToUnicode(Attr(Cite, "prefix"));
  std::u16string Suffix = BibTextToUnicode(Attr(Cite, "suffix"));

  // For "\citet*[p. 5]{k}" this gives the command "citet", Starred true and BracketFollows true.
  // Without a backslash the command is empty.
  size_t P = Raw.find(u'\\');
  P = P == std::u16string::npos ? Raw.size() : P + 1;
  const size_t NameStart = P;
  while (P < Raw.size() && bibtext::IsAsciiLetter(Raw[P])) ++P;
  const std::u16string Command = LowerAscii(std::u16string_view(Raw).substr(NameStart, P - NameStart));
  const bool Starred = P < Raw.size() && Raw[P] == u'*';
  if (Starred) ++P;
  while (P < Raw.size() && Raw[P] <= 32) ++P;
  const bool BracketFollows = P < Raw.size() && Raw[P] == u'[';

  const bool NatOnly = FSession.NatBib() && !FSession.BibLaTeX();
  // Textual means the name stands outside the brackets, as in "Knuth (1984)". Under author-year
  // natbib a plain cite is textual unless an optional argument follows it, in which case the whole
  // citation is bracketed.
  const bool Textual = Command == u"citet" || Command == u"textcite" ||
                       (Command == u"cite" && FAuthorYear && !FSession.BibLaTeX() &&
                        (!FSession.NatBib() || !BracketFollows));
  const bool WantAuthor =
      Textual || Command == u"citeauthor" || (FAuthorYear && Command != u"citeyear" && Command != u"citeyearpar");
  const bool WantYear = Command == u"citeyear" || Command == u"citeyearpar" || (FAuthorYear && Command != u"citeauthor");
  const bool NumericOnly = !WantAuthor && !WantYear;
  // These get their brackets around the finished text at the very end. Textual forms place their
  // own, and bare author or year forms have none.
  const bool Bracketed = !Textual && Command != u"citeauthor" && Command != u"citeyear";

  std::u16string Open = u"[", Close = u"]", Sep = u", ";
  if (FAuthorYear) Open = u"(", Close = u")", Sep = u"; ";
  if (NatOnly) {
    const std::u16string Style = LowerAscii(FStyle);
    // These styles bring square brackets and commas of their own, but any explicit package option
    // for brackets or separator takes precedence.
    if (FAuthorYear && !FSession.NatNoStyle() && FSession.NatOpen().empty() && FSession.NatSep().empty() &&
        (Style == u"plainnat" || Style == u"abbrvnat" || Style == u"unsrtnat"))
      Open = u"[", Close = u"]", Sep = u", ";
    if (!FSession.NatOpen().empty()) Open = FSession.NatOpen(), Close = FSession.NatClose();
    if (!FSession.NatSep().empty()) Sep = FSession.NatSep();
  }
  // Under natbib, neighbouring keys with the same authors share one name, which the loop tracks
  // through PrevName and PrevDate.
  const bool Grouping = NatOnly && (Textual || (WantAuthor && WantYear));

  std::vector<std::u16string> Keys;
  const std::u16string KeyText = Attr(Cite, "keys");
  for (std::u16string_view K : bibtext::Split(KeyText, u',')) {
    const std::u16string_view T = Trim(K);
    if (!T.empty()) Keys.emplace_back(T);
  }
  // Reorders keys by number when names or years are shown. Purely numeric citations are left to
  // JoinCitationNumbers, and a single label that is not a positive number keeps the written order.
  if (NatOnly && FSession.Sort() && !NumericOnly) {
    bool AllNumbers = true;
    std::vector<std::pair<uint64_t, std::u16string>> Numbered;
    for (const std::u16string& K : Keys) {
      uint64_t N = 0;
      if (!bibtext::PositiveCanonical(LabelOf(K, Section), N)) AllNumbers = false;
      Numbered.emplace_back(N, K);
    }
    if (AllNumbers) {
      std::stable_sort(Numbered.begin(), Numbered.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
      for (size_t I = 0; I < Keys.size(); ++I) Keys[I] = Numbered[I].second;
    }
  }

  std::vector<std::u16string> Pieces, Errors;
  std::u16string PrevName, PrevDate;
  bool NamePending = false, AnyKnown = false;
  // Gives up on the whole citation and returns the source, keeping the unresolved flag if an
  // earlier key has already set it.
  auto Preserve = [&](const std::string& Line) {
    AddLine(FLog, Line);
    return TCitation{Raw, Result.Unresolved};
  };
  // Closes the bracket that the previous textual group left open, then adds the separator: "Knuth
  // (1984" becomes "Knuth (1984); " before the next name.
  auto NewGroupSeparator = [&] {
    if (Textual && NamePending) {
      Pieces.push_back(Close);
      NamePending = false;
    }
    if (!Pieces.empty()) Pieces.push_back(Sep);
  };
  for (const std::u16string& Key : Keys) {
    const bool InManual = FManual.contains(Key);
    const bool Known = InManual || Record(Key, false) != nullptr || CompiledText(Section, Key);
    if (!Known) {
      Result.Unresolved = true;
      AddLine(FLog, "ERROR | BIB | Unresolved citation " + ToLog(Key) + " | refsection " + std::to_string(Section));
      const std::u16string Missing = MissingRecordText(Key);
      // A lone unknown key returns at once, with the source followed by the error. Among several
      // keys the error takes the key's place in the list.
      if (Keys.size() == 1) return TCitation{Raw + u" " + Missing, true};
      Errors.push_back(Missing);
      if (Grouping) {
        NewGroupSeparator();
        // Forgetting the previous author makes the next key start a fresh group after the error
        // text.
        PrevName.clear();
        PrevDate.clear();
      }
      Pieces.push_back(Missing);
      continue;
    }
    AnyKnown = true;
    const std::u16string Label = LabelOf(Key, Section);
    if (Label.empty()) return Preserve("Unresolved citation " + ToLog(Key));
    std::u16string Piece = Label;
    std::u16string Name, Date;
    bool NameOnly = false;
    if (WantAuthor || WantYear) {
      auto Nat = FCiteNat.find(Key);
      if (Nat != FCiteNat.end()) {
        Name = Starred ? Nat->second.FullName : Nat->second.ShortName;
        Date = Nat->second.Date;
        // A label without a date is cited by name alone and opens no bracket.
        NameOnly = Grouping && Date.empty();
      } else {
        // A document item is not looked up in the database, where the same key could describe a
        // different work.
        const TBibRecord* R = InManual ? nullptr : Record(Key, true);
        if (R == nullptr)
          return Preserve("BIB: author/year unavailable for " + ToLog(Key) + ", preserving citation");
        Name = BibAuthorLabel(*R, Starred, FSession.BibLaTeX() && FSession.Russian());
        Date = BibYear(*R);
      }
      if ((WantAuthor && Name.empty()) || (WantYear && Date.empty() && !NameOnly))
        return Preserve("BIB: author/year incomplete for " + ToLog(Key) + ", preserving citation");
      // Where no year is wanted, as for citet in numeric mode, the piece stays the number and the
      // result reads "Knuth [3]".
      if (WantYear && !NameOnly) Piece = Date;
    }
    if (Grouping) {
      // A new name starts a group; a repeated one adds just its date. With one author and the
      // years 1984a and 1984b the pieces are "Knuth (1984a" and ",b", and the closing bracket
      // gives "Knuth (1984a,b)". Different years give "Knuth (1984, 1985)".
      if (Name != PrevName || NameOnly) {
        NewGroupSeparator();
        if (NameOnly)
          Piece = Name;
        else if (Textual)
          Piece = Name + u" " + Open + (Prefix.empty() ? u"" : Prefix + u" ") + Piece;
        else
          Piece = Name + u", " + Piece;
        if (Textual && !NameOnly) NamePending = true;
      } else if (WantYear && IsYearWithLetter(Date) && IsYearWithLetter(PrevDate) &&
                 Date.substr(0, 4) == PrevDate.substr(0, 4) && Date[4] != PrevDate[4]) {
        Piece = u"," + Date.substr(4);
      } else {
        Piece = u", " + (Textual && !FAuthorYear && !Prefix.empty() ? Prefix + u" " : u"") + Piece;
      }
      // Clearing the name after a name-only piece keeps the next key from continuing a group that
      // has no date.
      PrevName = NameOnly ? std::u16string() : Name;
      PrevDate = Date;
    } else if (Textual) {
      std::u16string Text = Name + u" " + Open;
      // Prefix and suffix are emptied once used, so the final lines of the method do not add them
      // again.
      if (!Prefix.empty()) Text += Prefix + u" ", Prefix.clear();
      Text += Piece;
      if (!Suffix.empty()) Text += u", " + Suffix, Suffix.clear();
      Piece = Text + Close;
    } else if (WantAuthor && WantYear) {
      Piece = Name + u", " + Piece;
    } else if (WantAuthor) {
      Piece = Name;
    }
    Pieces.push_back(Piece);
  }
  // With no known key there is nothing to format, so the source is kept and followed by each
  // error.
  if (!AnyKnown && Errors.size() > 1) {
    std::u16string Text = Raw;
    for (const std::u16string& E : Errors) Text += u" " + E;
    return TCitation{Text, true};
  }
  if (Pieces.empty()) return Result;
  std::u16string JoinSep = Sep;
  if (Grouping) {
    // Grouped pieces already contain their separators, so they are joined with nothing in between.
    JoinSep.clear();
    if (Textual) {
      // The suffix goes in before the closing bracket, giving "Knuth (1984, p. 5)". Both notes are
      // then cleared because they are already placed.
      if (!Suffix.empty()) Pieces.push_back(u", " + Suffix);
      if (NamePending) Pieces.push_back(Close);
      Prefix.clear();
      Suffix.clear();
    }
  }
  // Sorting and range compression apply only when every piece is a bare label; names and years
  // must keep their order.
  std::u16string Text = JoinCitationNumbers(Pieces, NumericOnly && FSession.Sort(), NumericOnly && FSession.Compress(),
                                            JoinSep);
  if (!Prefix.empty()) Text = Prefix + u" " + Text;
  if (!Suffix.empty()) Text += u", " + Suffix;
  if (Bracketed) Text = Open + Text + Close;
  return TCitation{Text, Result.Unresolved};
}

}  // namespace

// The resolver lives for this one call, so the references it keeps to the session and to Manual
// stay valid.
void TBibSession::Resolve(TXmlDocument& Doc, std::u16string_view Style, const TManual& Manual) {
  TResolver(*this, Doc, Style, Manual).Run();
}
