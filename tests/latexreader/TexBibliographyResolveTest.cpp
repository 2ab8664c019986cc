// The final pass on article documents built here the way the reader builds
// them: cite and bibposition placeholders stamped by the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "tests/latexreader/BibTestSupport.h"
#include "tests/support/TestSupport.h"

using bibtest::Dump;
using bibtest::HasLine;
using bibtest::S;
using bibtest::U;
using lumovar::test::FixturePath;
using lumovar::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The records differ in the features the expectations need. smith has three authors, so it
// shortens to "Smith et al." while \citet* spells out all three; x has no publisher and renders as
// "Smith, John. X. 2001". Renumbering or rewording a record changes the literal strings in the
// tests that use this default.
const char* kRefs = R"(
@book{a, author = {Adams, Ann}, title = {Book A}, year = 2001, publisher = {P}}
@article{b, author = {Brown, Bob}, title = {Article B}, journal = {J}, year = 2002}
@article{c, author = {Clark, Cy}, title = {Article C}, journal = {J}, year = 2003, url = {https://example.org/c}}
@article{smith, author = {Smith, John and Doe, Jane and Roe, Rick}, title = {Three}, journal = {J}, year = 2001}
@article{jones02, author = {Jones, Ann}, title = {Jones Paper}, journal = {J}, year = 2002}
@book{x, author = {Smith, John}, title = {X}, year = 2001}
)";

// A project: main.tex and refs.bib in a temporary folder, an article
// document with one paragraph, and the session the reader would fill.
struct Project {
  // Member order matters here. Session is given a pointer to Log, and members are destroyed in
  // reverse order, so Log declared before Session outlives it, and the folder outlives both.
  TempDir Dir;
  TStrings Log;
  std::unique_ptr<TBibSession> Session;
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Root;
  TXmlNode Para;
  // Maps the key of an item typed in the document itself to its label, such as s to "Smith(2001)".
  // Tests that build such items fill it before Resolve, which passes it on; with database records
  // it stays empty.
  std::unordered_map<std::u16string, std::u16string> Manual;

  // Writes main.tex and refs.bib before the session is built on the main file's path. Tests that
  // need other databases add or overwrite files afterwards, but must do so before Resolve. The
  // paragraph made here is where Cite puts its placeholders by default.
  explicit Project(const std::string& Bib = kRefs) {
    lumovar::test::WriteAllText(Dir / "main.tex", "\\documentclass{article}");
    lumovar::test::WriteAllText(Dir / "refs.bib", Bib);
    Session = std::make_unique<TBibSession>(U((Dir / "main.tex").string()), &Log);
    Root = AddChild(Doc.Node(), "article");
    Para = AddChild(Root, "p");
    SetAttr(Para, "role", "body");
  }
  // Registers the keys with the session and leaves a stamped placeholder, as two separate steps:
  // the session's key list decides numbering, while the node decides where the text appears. Both
  // use the section that is current at the time of the call. An empty In node is false, so the
  // citation then goes into Para.
  TXmlNode Cite(const std::string& Raw, const std::string& Keys, const std::string& Prefix = "",
                const std::string& Suffix = "", TXmlNode In = TXmlNode()) {
    Session->Cite(U(Keys));
    TXmlNode C = AddChild(In ? In : Para, "cite");
    SetAttr(C, "keys", Keys);
    Session->Stamp(C, u"");
    SetAttr(C, "raw", Raw);
    SetAttr(C, "prefix", Prefix);
    SetAttr(C, "suffix", Suffix);
    SetAttr(C, "fmt", "");
    return C;
  }
  // The placeholder is a child of the article, not of Para, so the list it turns into ends up
  // beside the body paragraph. The stamp records the current refsection along with the options, so
  // call this before leaving the section.
  TXmlNode Position(const std::string& Options = "") {
    TXmlNode P = AddChild(Root, "bibposition");
    Session->Stamp(P, U(Options));
    return P;
  }
  void Resolve(const std::string& Style = "") { Session->Resolve(Doc, U(Style), Manual); }
  // The text of every citation run, in document order.
  std::vector<std::string> Citations() const {
    std::vector<std::string> Out;
    // The attribute test keeps printed bibliography entries out: in the first test three entries
    // are printed, yet just the four citations come back.
    for (TXmlNode R : SelectNodes(Root, "//r[@citekeys]")) Out.push_back(GetNodeText(R));
    return Out;
  }
  std::vector<TXmlNode> Entries() const { return SelectNodes(Root, "//p[@role='bibliography']"); }
  // An entry can be split over several runs, for instance when its url becomes a link, so the
  // texts of the direct children are joined to compare the entry as one string.
  static std::string EntryText(TXmlNode P) {
    std::string Text;
    for (TXmlNode R = P.first_child(); R; R = R.next_sibling()) Text += GetNodeText(R);
    return Text;
  }
};

}  // namespace

// Numbers follow first citation: b is 1, a is 2, and the missing nokey still takes 3. Without
// sorting, "a,b" therefore prints as "[2, 1]".
TEST(BibResolve, PlainNumericCitationsKeepCitationOrder) {
  Project P;
  P.Session->Resource(u"refs");
  P.Cite("\\cite{b}", "b");
  P.Cite("\\cite{a,b}", "a,b");
  P.Cite("\\cite{nokey}", "nokey");
  P.Cite("\\cite{a,nokey}", "a,nokey");
  P.Position();
  P.Resolve();
  // A missing key behaves differently alone and in a group. Alone, the source command is kept and
  // the error follows it; in "a,nokey" the resolved 2 stays and the error text takes the place of
  // the missing number inside the brackets.
  EXPECT_EQ(P.Citations(), (std::vector<std::string>{
                               "[1]", "[2, 1]", "\\cite{nokey} [ERROR Не найдена запись библиографии «nokey»]",
                               "[2, [ERROR Не найдена запись библиографии «nokey»]]"}))
      << Dump(P.Log);
  EXPECT_TRUE(HasLine(P.Log, "ERROR | BIB | Unresolved citation nokey | refsection 0")) << Dump(P.Log);
  const std::vector<TXmlNode> Runs = SelectNodes(P.Root, "//r[@citekeys]");
  EXPECT_EQ(GetAttr(Runs[2], "unresolved"), "1");
  EXPECT_EQ(GetAttr(Runs[1], "unresolved"), "");
  EXPECT_EQ(GetAttr(Runs[1], "citekeys"), "a,b");
  EXPECT_EQ(GetAttr(Runs[1], "refsection"), "0");
  EXPECT_TRUE(HasLine(P.Log, "INFO | BIB citation 0:a,b -> [2, 1]")) << Dump(P.Log);
  // Resolving must use up both kinds of placeholder, so none of them may be left in the document
  // afterwards.
  EXPECT_TRUE(SelectNodes(P.Root, "//cite | //bibposition").empty());

  // The printed list: cited order, the missing key numbered and reported.
  const std::vector<TXmlNode> Entries = P.Entries();
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Project::EntryText(Entries[0]), "[1] Brown, Bob. Article B. J. 2002");
  EXPECT_EQ(Project::EntryText(Entries[1]), "[2] Adams, Ann. Book A. P. 2001");
  EXPECT_EQ(Project::EntryText(Entries[2]), "[3] [ERROR Не найдена запись библиографии «nokey»]");
  EXPECT_EQ(GetAttr(Entries[2], "unresolved"), "1");
  EXPECT_EQ(GetAttr(Entries[1], "number"), "2");
  EXPECT_EQ(GetAttr(Entries[1], "key"), "a");
  EXPECT_TRUE(HasLine(P.Log, "ERROR | BIB ERROR: отсутствует запись nokey")) << Dump(P.Log);
  EXPECT_TRUE(HasLine(P.Log, "OK | BIB record 0:a label=2"));
  EXPECT_TRUE(HasLine(P.Log, "BEGIN | BIB refsection 0 print []"));
  EXPECT_TRUE(HasLine(P.Log, "END | BIB refsection 0"));
}

// Citing keys up front fixes the numbers, and the same \citep{c,a,b} is then resolved against
// them. With a,b,c cited it holds 3, 1, 2, which sorts to 1, 2, 3 and closes to "1–3". With x
// cited before c, c becomes 4, and the remaining pair 1, 2 is too short for a range.
TEST(BibResolve, NatbibSortAndCompress) {
  struct Case {
    const char* Cited;
    const char* Expected;
  } Cases[] = {{"a,b,c", "[1\u20133]"}, {"a,b,x,c", "[1, 2, 4]"}};
  for (const Case& C : Cases) {
    Project P;
    P.Session->Configure(u"natbib", u"numbers,sort&compress");
    P.Session->Resource(u"refs");
    // This registers keys without leaving a placeholder in the document, so it sets the numbering
    // but adds nothing to the list that Citations returns.
    P.Session->Cite(U(C.Cited));
    P.Cite("\\citep{c,a,b}", "c,a,b");
    P.Resolve();
    EXPECT_EQ(P.Citations(), std::vector<std::string>{C.Expected}) << Dump(P.Log);
  }
}

// Each row gives a package setup, a command and the text it must become. Natbib brackets are round
// without a style, square under plainnat, and round again when the round option is given, so an
// explicit option wins over the style. The "~" in a note becomes a no-break space.
TEST(BibResolve, AuthorYearCitations) {
  struct Case {
    const char16_t* Package;
    const char16_t* Options;
    const char* Raw;
    const char* Keys;
    const char* Prefix;
    const char* Suffix;
    const char* Style;
    const char* Expected;
  } Cases[] = {
      {u"natbib", u"", "\\citep[see][p.~5]{jones02}", "jones02", "see", "p.~5", "", "(see Jones, 2002, p.\u00A05)"},
      {u"natbib", u"", "\\citet{jones02}", "jones02", "", "", "", "Jones (2002)"},
      {u"natbib", u"", "\\citep{x}", "x", "", "", "plainnat", "[Smith, 2001]"},
      {u"natbib", u"round", "\\citep{x}", "x", "", "", "plainnat", "(Smith, 2001)"},
      {u"natbib", u"", "\\citep{a,b}", "a,b", "", "", "", "(Adams, 2001; Brown, 2002)"},
      {u"natbib", u"", "\\citeauthor{smith}", "smith", "", "", "", "Smith et al."},
      {u"natbib", u"", "\\citet*{smith}", "smith", "", "", "", "Smith, Doe and Roe (2001)"},
      {u"biblatex", u"style=authoryear", "\\cite{x}", "x", "", "", "", "(Smith, 2001)"},
      {u"biblatex", u"style=authoryear", "\\cite{smith}", "smith", "", "", "", "(Smith et al., 2001)"},
      {u"biblatex", u"style=authoryear", "\\textcite{x}", "x", "", "", "", "Smith (2001)"},
  };
  // Package options and cited keys accumulate in a session, so each row gets a project of its own.
  for (const Case& C : Cases) {
    Project P;
    P.Session->Configure(C.Package, C.Options);
    P.Session->Resource(u"refs");
    P.Cite(C.Raw, C.Keys, C.Prefix, C.Suffix);
    P.Resolve(C.Style);
    EXPECT_EQ(P.Citations(), std::vector<std::string>{C.Expected}) << C.Raw << Dump(P.Log);
  }
  Project Ru;
  Ru.Session->Configure(u"biblatex", u"style=authoryear");
  // The last language in the babel list is the main one, so "english,russian" makes the document
  // Russian and "et al." becomes "и др.".
  Ru.Session->Configure(u"babel", u"english,russian");
  Ru.Session->Resource(u"refs");
  Ru.Cite("\\cite{smith}", "smith");
  Ru.Resolve();
  EXPECT_EQ(Ru.Citations(), std::vector<std::string>{"(Smith и др., 2001)"});
}

TEST(BibResolve, NatbibLabelsOfAVerifiedBblGroupYears) {
  Project P;
  // The constructor has already written its own refs.bib, and copy_file fails on an existing
  // target unless told to overwrite it.
  fs::copy_file(FixturePath("bib/refs.bib"), P.Dir / "refs.bib", fs::copy_options::overwrite_existing);
  fs::copy_file(FixturePath("bib/plainnat.bbl"), P.Dir / "main.bbl");
  fs::copy_file(FixturePath("bib/plainnat.aux"), P.Dir / "main.aux");
  // A compiled set older than its sources is ignored. Copying gives the files whatever times the
  // copy order yields, so all of them get the time of main.tex; equal times count as fresh.
  const auto T = fs::last_write_time(P.Dir / "main.tex");
  for (const char* F : {"refs.bib", "main.bbl", "main.aux"}) fs::last_write_time(P.Dir / F, T);
  P.Session->Configure(u"natbib", u"");
  P.Session->Resource(u"refs");
  // With the two smith keys cited below, this makes four cited keys. The order in the .bbl is
  // accepted only if its key set matches the cited one, so dropping or adding a key here would
  // switch the test to the database rendering.
  P.Session->Cite(u"alpha,knuth84");
  P.Cite("\\citet{smith01a,smith01b}", "smith01a,smith01b");
  P.Position();
  P.Resolve("plainnat");
  // plainnat's own brackets are square.
  EXPECT_EQ(P.Citations(), std::vector<std::string>{"Smith et\u00A0al. [2001a,b]"}) << Dump(P.Log);
  EXPECT_TRUE(HasLine(P.Log, "OK | BIB: .bbl order validated for refsection 0")) << Dump(P.Log);
  const std::vector<TXmlNode> Entries = P.Entries();
  ASSERT_EQ(Entries.size(), 4u);
  EXPECT_EQ(GetAttr(Entries[0], "key"), "alpha");
  // Compiled text where there is one; the database rendering for the item
  // the compiled text could not carry.
  EXPECT_EQ(Project::EntryText(Entries[2]),
            "John Smith, Ann Jones, and Richard Roe. First results. Journal of Tests, 3:1\u201310, 2001a.");
  // The formula in alpha's title cannot be turned into plain text from the compiled item, so this
  // entry is rendered from the .bib record, with the formula source kept as it is.
  EXPECT_EQ(Project::EntryText(Entries[0]), "Alpha, Ann. Math in titles: $\\alpha$ decay. 1999");
}

// A \footcite in running text must create a note with a body paragraph around its run, while one
// already inside a note becomes a plain run. Otherwise a footnote would end up nested inside
// another.
TEST(BibResolve, FootnoteCitations) {
  Project P;
  P.Session->Configure(u"biblatex", u"style=authoryear");
  P.Session->Resource(u"refs");
  P.Cite("\\footcite{x}", "x");
  TXmlNode Note = AddChild(P.Para, "note");
  TXmlNode Inner = AddChild(Note, "p");
  SetAttr(Inner, "role", "body");
  P.Cite("\\footcite{a}", "a", "", "", Inner);
  P.Resolve();
  const std::vector<TXmlNode> Runs = SelectNodes(P.Root, "//r[@citekeys]");
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(GetLocalName(Runs[0].parent()), "p");
  EXPECT_EQ(GetAttr(Runs[0].parent(), "role"), "body");
  EXPECT_EQ(GetLocalName(Runs[0].parent().parent()), "note");
  // Climbing from the run passes the new paragraph and the new note, and must then reach the
  // paragraph that held the placeholder, so the footnote stays at the place of the citation.
  EXPECT_EQ(Runs[0].parent().parent().parent(), P.Para);
  EXPECT_EQ(Runs[1].parent(), Inner);  // already in a footnote: a run
  EXPECT_EQ(GetNodeText(Runs[0]), "(Smith, 2001)");
}

TEST(BibResolve, PrintFiltersHeadingsAndUnreadableDatabases) {
  Project P;
  P.Session->Resource(u"refs,gone");
  P.Session->Cite(u"a,b,x");
  // The filter hides records but does not renumber. With a, b and x cited as 1, 2 and 3, the book
  // list prints [1] and [3]. The bare position after it prints the whole list again under the same
  // numbers.
  P.Position("heading=subbibliography,title=Sources,type=book");
  P.Position();
  P.Resolve();
  // A relative path selects just the article's own child paragraphs, in order. The first is the
  // empty Para, and the last is the error for the unreadable gone.bib, placed after the lists.
  const std::vector<TXmlNode> Blocks = SelectNodes(P.Root, "p");
  std::vector<std::string> Shape;
  for (TXmlNode B : Blocks) Shape.push_back(GetAttr(B, "role") + ":" + Project::EntryText(B));
  EXPECT_EQ(Shape, (std::vector<std::string>{
                       "body:", "subsection:Sources", "bibliography:[1] Adams, Ann. Book A. P. 2001",
                       "bibliography:[3] Smith, John. X. 2001", "bibliography:[1] Adams, Ann. Book A. P. 2001",
                       "bibliography:[2] Brown, Bob. Article B. J. 2002", "bibliography:[3] Smith, John. X. 2001",
                       "body:[ERROR Недоступен файл библиографии «gone.bib»]"}))
      << Dump(P.Log);
  EXPECT_TRUE(HasLine(P.Log, "INFO | BIB excluded 0:b by print filter")) << Dump(P.Log);

  // With the root marked as a book, a position without options gets a heading on a new page,
  // worded in the document's language. The article above printed no heading for its bare position.
  Project Book;
  SetAttr(Book.Root, "book", "1");
  SetAttr(Book.Root, "language", "ru");
  Book.Session->Resource(u"refs");
  Book.Session->Cite(u"a");
  Book.Position();
  Book.Resolve();
  TXmlNode Heading = SelectSingleNode(Book.Root, "p[@role='headingstar']");
  ASSERT_TRUE(IsNode(Heading)) << Dump(Book.Log);
  EXPECT_EQ(GetAttr(Heading, "pagebefore"), "1");
  EXPECT_EQ(Project::EntryText(Heading), "Литература");

  // A position that names a section the session never opened is reported, and its placeholder must
  // still be removed.
  Project Unknown;
  Unknown.Position("section=7");
  Unknown.Resolve();
  EXPECT_TRUE(HasLine(Unknown.Log, "BIB ERROR: unknown refsection 7")) << Dump(Unknown.Log);
  EXPECT_TRUE(SelectNodes(Unknown.Root, "//bibposition").empty());
}

// The url is linked only if it occurs once and stands apart from its neighbours: at the start or
// after a blank, and followed by the end or by punctuation. "/cx" and "Clark.https" fail on the
// neighbours, and two occurrences fail as ambiguous. Empty text still yields one run.
TEST(BibResolve, EntryUrlsAreLinkedWhenTheyStandAlone) {
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Root = AddChild(Doc.Node(), "article");
  TBibRecord R;
  R.Add(u"@type", u"misc");
  // The blanks around the value are deliberate: the match and the resulting href must use the
  // trimmed url.
  R.Add(u"url", u" https://example.org/c ");
  struct Case {
    const char16_t* Text;
    size_t Runs;
  } Cases[] = {
      {u"Clark. https://example.org/c", 2},
      {u"Clark. https://example.org/c. Note", 3},
      {u"https://example.org/c", 1},
      {u"Clark. https://example.org/cx", 1},
      {u"Clark.https://example.org/c", 1},
      {u"https://example.org/c and https://example.org/c", 1},
      {u"", 1},
  };
  for (const Case& C : Cases) {
    TXmlNode Para = AddChild(Root, "p");
    AddRecordRuns(Para, C.Text, &R);
    size_t Count = 0;
    TXmlNode Linked;
    for (TXmlNode Run = Para.first_child(); Run; Run = Run.next_sibling(), ++Count)
      if (HasAttr(Run, "href")) Linked = Run;
    // More than one run means that the text was split around a link. A single run is linked only
    // when the url is the entire text.
    const bool ExpectLink = C.Runs > 1 || std::u16string_view(C.Text) == u"https://example.org/c";
    EXPECT_EQ(Count, C.Runs) << S(C.Text);
    EXPECT_EQ(IsNode(Linked), ExpectLink) << S(C.Text);
    if (IsNode(Linked)) {
      EXPECT_EQ(GetAttr(Linked, "href"), "https://example.org/c");
    }
  }
}

// Here the bibliography is typed in the document, with no database and no bibposition. The item's
// own "[Smith(2001)]" label is cut from its text. Numeric mode puts "[1] " in its place, and
// author-year mode puts nothing, taking name and year for the citation from the label.
TEST(BibResolve, DocumentItemsUnderNatbib) {
  for (bool AuthorYear : {false, true}) {
    Project P;
    P.Session->Configure(u"natbib", AuthorYear ? u"" : u"numbers");
    TXmlNode Item = AddChild(P.Root, "p");
    SetAttr(Item, "role", "bibliography");
    SetAttr(Item, "key", "s");
    TXmlNode First = AddChild(Item, "r");
    First.append_child(pugi::node_pcdata).set_value("[Smith(2001)] Smith, J. Title.");
    // The map key must equal the item's key attribute, and the label must equal the bracketed text
    // at the start of the item.
    P.Manual[u"s"] = u"Smith(2001)";
    P.Cite("\\citep{s}", "s");
    P.Resolve();
    EXPECT_EQ(GetAttr(Item, "number"), "1");
    EXPECT_TRUE(HasLine(P.Log, "OK | BIB manual natbib s label=1")) << Dump(P.Log);
    EXPECT_EQ(Project::EntryText(Item), AuthorYear ? "Smith, J. Title." : "[1] Smith, J. Title.");
    EXPECT_EQ(P.Citations(), std::vector<std::string>{AuthorYear ? "(Smith, 2001)" : "[1]"}) << Dump(P.Log);
  }
}

// The citation order matches neither expected result, so the sorting has to do the work. Cyrillic
// names come last in an English document and first in a Russian one. Fields are compared one at a
// time: Smith precedes Smitha although joining author and title would compare "SmithZeta" with
// "SmithaAlpha" and reverse them.
TEST(BibResolve, SortingByDatabaseInTheDocumentsLanguage) {
  const char* Bib = R"(
@book{ivanov, author = {Иванов, Иван}, title = {Книга}, year = 2000}
@book{adams, author = {Adams, Ann}, title = {Book}, year = 2000}
@book{smith, author = {Smith}, title = {Zeta}, year = 2000}
@book{smitha, author = {Smitha}, title = {Alpha}, year = 2000}
)";
  for (const char* Language : {"en", "ru"}) {
    Project P(Bib);
    SetAttr(P.Root, "language", Language);
    P.Session->Configure(u"biblatex", u"");
    P.Session->Resource(u"refs");
    P.Session->Cite(u"smitha,ivanov,smith,adams");
    P.Position();
    P.Resolve();
    std::vector<std::string> Keys;
    for (TXmlNode E : P.Entries()) Keys.push_back(GetAttr(E, "key"));
    EXPECT_EQ(Keys, std::string(Language) == "ru" ? (std::vector<std::string>{"ivanov", "adams", "smith", "smitha"})
                                                  : (std::vector<std::string>{"adams", "smith", "smitha", "ivanov"}))
        << Language << Dump(P.Log);
    EXPECT_TRUE(HasLine(P.Log, "BIB: approximate database sorting nty, no verified .bbl"));
  }
}

TEST(BibResolve, NatbibTextualCitationsGroupYearLetters) {
  Project P;
  P.Session->Configure(u"natbib", u"");
  for (const char* Key : {"s1", "s2"}) {
    TXmlNode Item = AddChild(P.Root, "p");
    SetAttr(Item, "role", "bibliography");
    SetAttr(Item, "key", Key);
    // Key[1] is the digit of the key, so s1 gets the label "Smith(2001a)" and s2 gets
    // "Smith(2001b)". The same string goes into the item text and into the map, which have to
    // agree.
    const std::string Label = std::string("Smith(2001") + (Key[1] == '1' ? "a" : "b") + ")";
    AddChild(Item, "r").append_child(pugi::node_pcdata).set_value(("[" + Label + "] Smith. Paper.").c_str());
    P.Manual[U(Key)] = U(Label);
  }
  P.Cite("\\citet{s1,s2}", "s1,s2");
  P.Cite("\\citep[see][p.~5]{s1}", "s1", "see", "p.~5");
  P.Resolve();
  EXPECT_EQ(P.Citations(), (std::vector<std::string>{"Smith (2001a,b)", "(see Smith, 2001a, p.\u00A05)"}))
      << Dump(P.Log);
}

// The "*" brings in the records that are not cited by name, at the place where it was given.
// Between b and a only c is left, so the order is b, c, a. The xdata record is a container and
// gets no entry.
TEST(BibResolve, NociteAllAndTheBuiltInStyleName) {
  const char* Bib = R"(
@book{a, title = {A}}
@book{b, title = {B}}
@book{c, title = {C}}
@xdata{shared, publisher = {P}}
)";
  for (const char* Style : {"ovrant-numeric", " OVRANT-Numeric ", "alpha"}) {
    Project P(Bib);
    P.Session->Resource(u"refs");
    P.Cite("\\cite{b}", "b");
    P.Session->Cite(u"*");
    P.Cite("\\cite{a}", "a");
    P.Position();
    P.Resolve(Style);
    std::vector<std::string> Keys;
    for (TXmlNode E : P.Entries()) Keys.push_back(GetAttr(E, "key") + "=" + GetAttr(E, "number"));
    EXPECT_EQ(Keys, (std::vector<std::string>{"b=1", "c=2", "a=3"})) << Dump(P.Log);
    EXPECT_EQ(P.Citations(), (std::vector<std::string>{"[1]", "[3]"}));
    // The built-in style name is recognised whatever its case and surrounding blanks. Any other
    // requested style, alpha here, is reported as replaced by the database profile while the
    // output stays the same.
    EXPECT_EQ(HasLine(P.Log, std::string("BIB: requested style ") + Style +
                                 ", using .bib profile when .bbl unavailable"),
              std::string(Style) == "alpha")
        << Dump(P.Log);
  }
}

namespace {

// The package's biblatex-examples.bib (its file list is what dpkg -L prints).
std::string ExamplesDatabase() {
  std::ifstream List("/var/lib/dpkg/info/texlive-bibtex-extra.list");
  for (std::string Line; std::getline(List, Line);)
    if (Line.ends_with("/bibtex/bib/biblatex/biblatex/biblatex-examples.bib")) return Line;
  return std::string();
}

}  // namespace

// biblatex's example documents with the package's own database, as the
// reader stamps them. "References by type": four \parencite, two filtered
// lists.
TEST(BibResolve, BiblatexExampleReferencesByType) {
  const std::string Database = ExamplesDatabase();
  // The assertion has to stop the test here, since copy_file would throw on an empty path.
  ASSERT_FALSE(Database.empty()) << "texlive-bibtex-extra is not installed";
  Project P;
  fs::copy_file(Database, P.Dir / "biblatex-examples.bib");
  SetAttr(P.Root, "book", "1");
  P.Session->Configure(u"babel", u"american");
  P.Session->Configure(u"biblatex", u"style=authoryear,backend=biber");
  P.Session->Resource(u"biblatex-examples.bib");
  for (const char* Key : {"knuth:ct:a", "ctan", "companion", "markey"})
    P.Cite(std::string("\\parencite{") + Key + "}", Key);
  // The two filters are complements, so each cited record falls into exactly one of the lists.
  P.Position("nottype=online,heading=subbibliography,title={Printed Sources}");
  P.Position("type=online,heading=subbibliography,title={Online Sources}");
  P.Resolve();
  EXPECT_EQ(P.Citations(), (std::vector<std::string>{"(Knuth, 1984)", "\\parencite{ctan}", "(Goossens et al., 1994)",
                                                     "(Markey, 2005)"}))
      << Dump(P.Log);
  const std::vector<TXmlNode> Runs = SelectNodes(P.Root, "//r[@citekeys='ctan']");
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(GetAttr(Runs[0], "unresolved"), "1");
  // ctan lacks what an author-year citation needs, so its source command stays in the text, marked
  // as unresolved. It is still printed in the online list, as checked below.
  EXPECT_TRUE(HasLine(P.Log, "BIB: author/year incomplete for ctan, preserving citation")) << Dump(P.Log);

  std::vector<std::string> Headings;
  for (TXmlNode H : SelectNodes(P.Root, "p[@role='subsection']")) Headings.push_back(Project::EntryText(H));
  EXPECT_EQ(Headings, (std::vector<std::string>{"Printed Sources", "Online Sources"}));
  TXmlNode Ctan = SelectSingleNode(P.Root, "p[@role='bibliography'][@key='ctan']");
  ASSERT_TRUE(IsNode(Ctan));
  std::vector<std::string> Links;
  for (TXmlNode R = Ctan.first_child(); R; R = R.next_sibling()) Links.push_back(GetAttr(R, "href"));
  // The three runs are the text before the url, the link itself and the text after it. An empty
  // string stands for a run without an href.
  EXPECT_EQ(Links, (std::vector<std::string>{"", "http://www.ctan.org", ""})) << Project::EntryText(Ctan);
}

// "References per section": three refsections, each printing its own four
// keys as 1-4, every \parencite a number of its own section.
TEST(BibResolve, BiblatexExampleReferencesPerSection) {
  const std::string Database = ExamplesDatabase();
  ASSERT_FALSE(Database.empty()) << "texlive-bibtex-extra is not installed";
  Project P;
  fs::copy_file(Database, P.Dir / "biblatex-examples.bib");
  SetAttr(P.Root, "book", "1");
  P.Session->Configure(u"babel", u"american");
  P.Session->Configure(u"biblatex", u"style=numeric,backend=biber");
  P.Session->Resource(u"biblatex-examples.bib");
  const std::vector<std::vector<std::string>> Sections = {{"massa", "augustine", "cotton", "hammond"},
                                                          {"hammond", "massa", "cotton", "murray"},
                                                          {"murray", "augustine", "cotton", "bertram"}};
  // Citations and the position are stamped between push and pop, which ties them to the new
  // section. The outer section is 0, so these three become 1, 2 and 3, and a single Resolve at the
  // end handles all of them.
  for (const auto& Keys : Sections) {
    P.Session->PushSection();
    for (const std::string& Key : Keys) P.Cite("\\parencite{" + Key + "}", Key);
    P.Position("heading=subbibliography");
    P.Session->PopSection();
  }
  P.Resolve();
  EXPECT_FALSE(bibtest::AnyLineContains(P.Log, "unsupported")) << Dump(P.Log);
  std::map<std::string, std::string> Numbers;  // "section:key" -> printed number
  for (int S = 1; S <= 3; ++S) {
    std::vector<std::string> Printed, Labels;
    for (TXmlNode E : SelectNodes(P.Root, "p[@role='bibliography'][@refsection='" + std::to_string(S) + "']")) {
      Printed.push_back(GetAttr(E, "key"));
      Labels.push_back(GetAttr(E, "number"));
      Numbers[std::to_string(S) + ":" + GetAttr(E, "key")] = GetAttr(E, "number");
    }
    std::vector<std::string> Cited = Sections[static_cast<size_t>(S - 1)];
    // Both lists are sorted because only the set of keys is checked here. The printed order is
    // checked through the labels, which were collected in print order and must run from 1 to 4.
    std::sort(Printed.begin(), Printed.end());
    std::sort(Cited.begin(), Cited.end());
    EXPECT_EQ(Printed, Cited) << S;
    EXPECT_EQ(Labels, (std::vector<std::string>{"1", "2", "3", "4"})) << S;
  }
  const std::vector<TXmlNode> Runs = SelectNodes(P.Root, "//r[@citekeys]");
  ASSERT_EQ(Runs.size(), 12u);
  // Keys such as cotton occur in all three sections, so a number is looked up by section and key
  // together. A citation whose key was not printed would look up an empty number and fail the
  // comparison.
  for (TXmlNode R : Runs)
    EXPECT_EQ(GetNodeText(R), "[" + Numbers[GetAttr(R, "refsection") + ":" + GetAttr(R, "citekeys")] + "]");
  EXPECT_TRUE(SelectNodes(P.Root, "p[@role='subsection']").empty());  // no title given
}

// "References by keyword": an unsupported style falls back to numbers; seven
// footnote citations; two lists filtered by keyword.
TEST(BibResolve, BiblatexExampleReferencesByKeyword) {
  const std::string Database = ExamplesDatabase();
  ASSERT_FALSE(Database.empty()) << "texlive-bibtex-extra is not installed";
  Project P;
  fs::copy_file(Database, P.Dir / "biblatex-examples.bib");
  SetAttr(P.Root, "book", "1");
  P.Session->Configure(u"biblatex", u"style=authortitle,backend=biber");
  P.Session->Resource(u"biblatex-examples.bib");
  for (const char* Key : {"aristotle:anima", "nussbaum", "averroes/bland", "hyman", "aristotle:physics", "moraux",
                          "pines"})
    P.Cite(std::string("\\footcite{") + Key + "}", Key);
  P.Position("keyword=primary,heading=subbibliography,title={Primary Sources}");
  P.Position("keyword=secondary,heading=subbibliography,title={Secondary Sources}");
  P.Resolve();
  EXPECT_TRUE(HasLine(P.Log, "BIB: unsupported BibLaTeX style authortitle, using numeric profile")) << Dump(P.Log);
  // Each of the seven \footcite commands must have its own note and paragraph, even though the
  // style itself fell back to numbers.
  EXPECT_EQ(SelectNodes(P.Root, "//note/p/r[@citekeys]").size(), 7u);
  std::vector<std::string> Shape;
  for (TXmlNode B : SelectNodes(P.Root, "p[@role='subsection' or @role='bibliography']"))
    Shape.push_back(GetAttr(B, "role") == "subsection" ? Project::EntryText(B) : "entry");
  // The keyword filters split the seven cited works into three primary and four secondary ones,
  // with each title placed directly before its own entries.
  EXPECT_EQ(Shape, (std::vector<std::string>{"Primary Sources", "entry", "entry", "entry", "Secondary Sources", "entry",
                                             "entry", "entry", "entry"}));
}

// A biber .bbl made from our database decides the order of each refsection.
TEST(BibResolve, BiberOrderVerifiedPerRefsection) {
  Project P;
  fs::copy_file(FixturePath("bib/refs.bib"), P.Dir / "refs.bib", fs::copy_options::overwrite_existing);
  fs::copy_file(FixturePath("bib/biblatex.bbl"), P.Dir / "main.bbl");
  fs::copy_file(FixturePath("bib/biblatex.bcf"), P.Dir / "main.bcf");
  const auto T = fs::last_write_time(P.Dir / "main.tex");
  for (const char* F : {"refs.bib", "main.bbl", "main.bcf"}) fs::last_write_time(P.Dir / F, T);
  P.Session->Configure(u"biblatex", u"backend=biber");
  P.Session->Resource(u"refs.bib");
  P.Cite("\\cite{smith01a,knuth84}", "smith01a,knuth84");
  P.Position();
  P.Session->PushSection();
  P.Cite("\\cite{alpha}", "alpha");
  P.Position();
  P.Session->PopSection();
  P.Resolve();
  EXPECT_TRUE(HasLine(P.Log, "OK | BIB: .bbl order validated for refsection 0")) << Dump(P.Log);
  EXPECT_TRUE(HasLine(P.Log, "OK | BIB: .bbl order validated for refsection 1")) << Dump(P.Log);
  EXPECT_FALSE(bibtest::AnyLineContains(P.Log, "approximate database sorting"));
  std::vector<std::string> Entries;
  for (TXmlNode E : P.Entries())
    Entries.push_back(GetAttr(E, "refsection") + ":" + GetAttr(E, "key") + "=" + GetAttr(E, "number"));
  EXPECT_EQ(Entries, (std::vector<std::string>{"0:knuth84=1", "0:smith01a=2", "1:alpha=1"}));
  EXPECT_EQ(P.Citations(), (std::vector<std::string>{"[2, 1]", "[1]"}));
}
