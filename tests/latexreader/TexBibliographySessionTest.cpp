/*
 * Checks the bibliography session and the helpers around it, from option parsing to the text of a
 * citation. A TBibSession is first filled through Configure, Cite, Resource and Observe, which
 * collect settings, keys per refsection, database paths and the newest source time. A TCompiledBib
 * is then built from that session and a style name, and compares the compiled files with what the
 * session holds at that moment, so the session must be filled beforehand. ApplyOrder finally
 * rearranges a key list by the verified order. The remaining tests call the parsers, the citation
 * joiner and the collator directly on small tables of input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "tests/latexreader/BibTestSupport.h"
#include "latexreader/bib/TextCollation.h"
#include "tests/support/TestSupport.h"

using lumovar::test::FixturePath;
using lumovar::test::TempDir;
namespace fs = std::filesystem;
using namespace std::string_literals;

using bibtest::U;
using bibtest::S;
using bibtest::HasLine;
using bibtest::Dump;

namespace {

std::vector<std::string> Keys(const TBibKeyList& List) {
  std::vector<std::string> Out;
  for (const std::u16string& K : List.Items()) Out.push_back(S(K));
  return Out;
}

void SetTime(const fs::path& File, fs::file_time_type Time) { fs::last_write_time(File, Time); }

}  // namespace

// Commas inside braces do not split, and one outer pair of braces is removed, so {{x}} leaves {x}.
// A name without "=" counts as "true". "=x" has no name and is dropped, as is the empty piece
// after the last comma, which leaves six options. Names are found regardless of case.
TEST(BibOptions, KeyValueListsSplitAtTopLevelCommas) {
  TBibOptions O;
  ParseKeyValueOptions(u" style = authoryear , sorting={nyt}, title={A, B}, backref, =x, note={}, deep={{x}},", O);
  ASSERT_EQ(O.Count(), 6);
  EXPECT_EQ(O.Value(u"STYLE"), u"authoryear");
  EXPECT_EQ(O.Value(u"sorting"), u"nyt");
  EXPECT_EQ(O.Value(u"title"), u"A, B");
  EXPECT_EQ(O.Value(u"backref"), u"true");
  EXPECT_TRUE(O.IsTrue(u"backref"));
  EXPECT_EQ(O.Value(u"note"), u"");
  EXPECT_EQ(O.Value(u"deep"), u"{x}");
  EXPECT_EQ(O.Value(u"missing"), u"");
  // Value returns an empty string both for an empty option such as note and for an absent one, so
  // Has is needed to tell them apart.
  EXPECT_FALSE(O.Has(u"missing"));

  // Keys are trimmed, empty pieces are skipped and a repeated key keeps its first place. " b, a ,,
  // b,c " gives b, a, c, and then "a,d" adds just d.
  TBibKeyList L;
  AddKeys(L, u" b, a ,, b,c ");
  AddKeys(L, u"a,d");
  EXPECT_EQ(Keys(L), (std::vector<std::string>{"b", "a", "c", "d"}));
}

// Natbib means author-year unless numbers or super is given. For biblatex, citestyle outranks
// style, numeric-comp turns on both sorting and compression, and an unsupported style is logged
// and treated as numeric. Options of packages other than these must leave the session unchanged.
TEST(BibSession, PackagesAndOptions) {
  struct Case {
    const char16_t* Package;
    const char16_t* Options;
    bool Sort, Compress, AuthorYear;
    const char* Line;  // exact log line or null
  } Cases[] = {
      {u"natbib", u"square,sort&compress", true, true, true, nullptr},
      {u"natbib", u"numbers", false, false, false, nullptr},
      {u"natbib", u"super,compress", false, true, false, nullptr},
      {u"biblatex", u"style=authoryear-icomp", false, false, true, nullptr},
      {u"biblatex", u"style=alphabetic", false, false, false, "BIB: unsupported BibLaTeX style alphabetic, using numeric profile"},
      {u"biblatex", u"style=numeric-comp", true, true, false, nullptr},
      {u"biblatex", u"citestyle=authoryear,style=numeric", false, false, true, nullptr},
      {u"biblatex", u"sortcites", true, false, false, nullptr},
      {u"amsmath, hyperref", u"square", false, false, false, nullptr},
  };
  for (const Case& C : Cases) {
    TStrings Log;
    TBibSession Session(u"/nonexistent/main.tex", &Log);
    Session.Configure(C.Package, C.Options);
    EXPECT_EQ(Session.Sort(), C.Sort) << S(C.Options);
    EXPECT_EQ(Session.Compress(), C.Compress) << S(C.Options);
    EXPECT_EQ(Session.AuthorYear(), C.AuthorYear) << S(C.Options);
    if (C.Line) {
      EXPECT_TRUE(HasLine(Log, C.Line)) << Dump(Log);
    } else {
      // A row without an expected line demands an empty log, so a new message for a supported
      // option would fail here.
      EXPECT_EQ(Log.Count(), 0) << Dump(Log);
    }
  }
  TBibSession Nat(u"/nonexistent/main.tex", nullptr);
  Nat.Configure(u"natbib", u"square,semicolon");
  EXPECT_EQ(Nat.NatOpen(), u"[");
  EXPECT_EQ(Nat.NatClose(), u"]");
  EXPECT_EQ(Nat.NatSep(), u"; ");
  // Configuring again with no options must not bring back the default brackets; the square ones
  // from the earlier call stay.
  Nat.Configure(u"natbib", u"");  // brackets change only when an option says so
  EXPECT_EQ(Nat.NatOpen(), u"[");

  // The last language listed is the main one unless an explicit main= names another, and then the
  // position no longer matters.
  struct Babel {
    const char16_t* Options;
    bool Russian;
  } Babels[] = {{u"english,russian", true}, {u"russian,english", false}, {u"main=russian,english", true},
                {u"russian,main=english", false}};
  for (const Babel& B : Babels) {
    TBibSession Session(u"/nonexistent/main.tex", nullptr);
    Session.Configure(u"babel", B.Options);
    EXPECT_EQ(Session.Russian(), B.Russian) << S(B.Options);
  }
}

// Section numbers are handed out in the order of the pushes, and popping returns to the enclosing
// section. Here a,b go to 0, then c,a to 1 and "*" to 2. After two pops b,d go to 0 again, where b
// is already known, giving a, b, d.
TEST(BibSession, SectionsCitationsAndStamps) {
  TBibSession Session(u"/nonexistent/main.tex", nullptr);
  Session.Cite(u"a,b");
  Session.PushSection();
  Session.Cite(u"c, a");
  Session.PushSection();
  Session.Cite(u"*");
  Session.PopSection();
  TXmlDocument Doc = NewXmlDocument();
  TXmlNode Cite = AddChild(Doc.Node(), "cite");
  // Stamped after the inner section was closed, so the node belongs to section 1, not 2. With
  // empty options no options attribute is written at all.
  Session.Stamp(Cite, u"");
  Session.PopSection();
  Session.Cite(u"b,d");
  TXmlNode Position = AddChild(Doc.Node(), "bibposition");
  Session.Stamp(Position, u"heading=none");
  ASSERT_EQ(Session.SectionCount(), 3);
  EXPECT_EQ(Keys(Session.Section(0)), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(Keys(Session.Section(1)), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Keys(Session.Section(2)), (std::vector<std::string>{"*"}));
  EXPECT_EQ(GetAttr(Cite, "section"), "1");
  EXPECT_FALSE(HasAttr(Cite, "options"));
  EXPECT_EQ(GetAttr(Position, "section"), "0");
  EXPECT_EQ(GetAttr(Position, "options"), "heading=none");
  Session.PopSection();  // one too many: stays in the outer section
  EXPECT_EQ(Session.CurrentSection(), 0);

  // Category names are trimmed, so both calls fill the same category, and the repeated b is kept
  // once.
  Session.Category(u" primary ", u"a, b");
  Session.Category(u"primary", u"b,c");
  ASSERT_NE(Session.FindCategory(u"primary"), nullptr);
  EXPECT_EQ(Keys(*Session.FindCategory(u"primary")), (std::vector<std::string>{"a", "b", "c"}));
}

// The main file here lies in chapters, while refs.bib is one level up. A name is completed with
// .bib unless it already has that extension in any case, so local.BIB stays as it is. "refs",
// "refs.bib" and "../refs" all lead to the same path and are stored once. A missing file is still
// listed, under the main file's folder.
TEST(BibSession, DatabasesResolveAgainstTheMainFileOrTheProjectRoot) {
  TempDir Dir;
  fs::create_directories(Dir / "chapters");
  lumovar::test::WriteAllText(Dir / "main.tex", "\\documentclass{article}");
  lumovar::test::WriteAllText(Dir / "refs.bib", "@misc{a}");
  lumovar::test::WriteAllText(Dir / "chapters" / "local.BIB", "@misc{b}");
  lumovar::test::WriteAllText(Dir / "chapters" / "sub.tex", "");
  const std::string Root = Dir.path().string();
  TStrings Log;
  TBibSession Session(U(Root + "/chapters/sub.tex"), &Log);
  Session.Resource(u"refs, refs.bib ,local.BIB, missing,, ../refs");
  EXPECT_EQ(Keys(Session.Resources()),
            (std::vector<std::string>{Root + "/refs.bib", Root + "/chapters/local.BIB", Root + "/chapters/missing.bib"}));
  // The s suffix keeps the part after the NUL, which a plain literal would cut off. Such a name is
  // not turned into a path; it is stored as given with .bib added.
  Session.Resource(u"with\0nul"s);
  EXPECT_EQ(Session.Resources().Count(), 4);
  EXPECT_EQ(Session.Resources()[3], u"with\0nul.bib"s);

  // A database newer than every source is observed.
  const auto Later = fs::last_write_time(Dir / "main.tex") + std::chrono::hours(1);
  // Moving refs.bib an hour ahead of main.tex makes it the newest file, so Latest can equal its
  // time only if Resource observes databases as well as sources.
  SetTime(Dir / "refs.bib", Later);
  TBibSession Fresh(U(Root + "/main.tex"), nullptr);
  Fresh.Resource(u"refs");
  EXPECT_EQ(Fresh.Latest().Ticks, BibFileTime(U(Root + "/refs.bib")).Ticks);
}

namespace {

// A project folder with main.tex, refs.bib and one compiled pair.
struct CompiledProject {
  TempDir Dir;
  std::string Main;
  TStrings Log;
  CompiledProject(const std::string& Bbl, const std::string& Companion, const std::string& CompanionExt) {
    Main = (Dir / "main.tex").string();
    lumovar::test::WriteAllText(Main, "\\documentclass{article}");
    fs::copy_file(FixturePath("bib/refs.bib"), Dir / "refs.bib");
    fs::copy_file(FixturePath("bib/" + Bbl), Dir / "main.bbl");
    fs::copy_file(FixturePath("bib/" + Companion), Dir / ("main" + CompanionExt));
    // Equal times count as fresh, so all files take the time of main.tex. Only one of main.aux and
    // main.bcf is there, and last_write_time throws on a missing file, hence the exists test.
    const auto T = fs::last_write_time(Dir / "main.tex");
    for (const char* F : {"refs.bib", "main.bbl", "main.aux", "main.bcf"})
      if (fs::exists(Dir / F)) SetTime(Dir / F, T);
  }
};

}  // namespace

TEST(CompiledBib, BibTeXFilesAreTrustedOnlyWhenFreshAndMatching) {
  {
    CompiledProject P("plain.bbl", "plain.aux", ".aux");
    TBibSession Session(U(P.Main), &P.Log);
    Session.Resource(u"refs");
    TCompiledBib Compiled(Session, u"plain");
    // The assertion guards the at() calls below, which would throw if the files had been refused.
    ASSERT_EQ(Compiled.Orders().count(0), 1u) << Dump(P.Log);
    EXPECT_EQ(Keys(Compiled.Orders().at(0)), (std::vector<std::string>{"alpha", "knuth84", "smith01a", "smith01b"}));
    EXPECT_EQ(S(Compiled.Texts().at(u"smith01a")), "John Smith, Ann Jones, and Richard Roe. First results. Journal of "
                                                   "Tests, 3:1\u201310, 2001.");
    // alpha keeps its place in the order although its item could not be turned into text. Order
    // and texts are separate results, so a missing text does not spoil the order.
    EXPECT_EQ(Compiled.Texts().count(u"alpha"), 0u);
    EXPECT_TRUE(HasLine(P.Log, "BIB: complex .bbl item retained from database for alpha")) << Dump(P.Log);
    EXPECT_FALSE(HasLine(P.Log, "BIB: unable to verify .bbl structure or database, using .bib"));

    // ApplyOrder needs the same keys in any order and then rearranges the list in place. With the
    // additional key "other" it logs a mismatch and leaves all five keys alone. For section 3,
    // which the file does not have, it returns false without logging.
    TBibKeyList Same;
    AddKeys(Same, u"smith01b,alpha,knuth84,smith01a");
    EXPECT_TRUE(Compiled.ApplyOrder(0, Same));
    EXPECT_EQ(Keys(Same), (std::vector<std::string>{"alpha", "knuth84", "smith01a", "smith01b"}));
    EXPECT_TRUE(HasLine(P.Log, "OK | BIB: .bbl order validated for refsection 0"));
    TBibKeyList Extra;
    AddKeys(Extra, u"smith01b,alpha,knuth84,smith01a,other");
    EXPECT_FALSE(Compiled.ApplyOrder(0, Extra));
    EXPECT_TRUE(HasLine(P.Log, "BIB: .bbl key set mismatch, using .bib for refsection 0"));
    EXPECT_EQ(Extra.Count(), 5);
    const int Before = P.Log.Count();
    EXPECT_FALSE(Compiled.ApplyOrder(3, Extra));
    EXPECT_EQ(P.Log.Count(), Before);
  }
  {
    // Another style in the .aux, or the databases in another order.
    CompiledProject P("plain.bbl", "plain.aux", ".aux");
    TBibSession Session(U(P.Main), &P.Log);
    Session.Resource(u"refs");
    TCompiledBib Other(Session, u"alpha");
    EXPECT_TRUE(Other.Orders().empty());
    EXPECT_TRUE(HasLine(P.Log, "BIB: unable to verify .bbl structure or database, using .bib")) << Dump(P.Log);
    // The new database comes before refs, so the session's database list differs from the one
    // accepted above and the compiled order must be refused.
    lumovar::test::WriteAllText(P.Dir / "more.bib", "");
    TBibSession Two(U(P.Main), nullptr);
    Two.Resource(u"more,refs");
    TCompiledBib Compiled(Two, u"plain");
    EXPECT_TRUE(Compiled.Orders().empty());
  }
  {
    // Older than an included source; then the same time, which is fresh.
    CompiledProject P("plain.bbl", "plain.aux", ".aux");
    lumovar::test::WriteAllText(P.Dir / "chapter.tex", "");
    // Five seconds past the .bbl is enough to make the set stale. The time is set before Observe,
    // which has to see the newer value.
    SetTime(P.Dir / "chapter.tex", fs::last_write_time(P.Dir / "main.bbl") + std::chrono::seconds(5));
    TBibSession Session(U(P.Main), &P.Log);
    Session.Observe(U((P.Dir / "chapter.tex").string()));
    Session.Resource(u"refs");
    TCompiledBib Stale(Session, u"plain");
    EXPECT_TRUE(Stale.Orders().empty());
    EXPECT_TRUE(HasLine(P.Log, "BIB: stale or incomplete auxiliary set, ignoring " + (P.Dir / "main.bbl").string()))
        << Dump(P.Log);
    SetTime(P.Dir / "chapter.tex", fs::last_write_time(P.Dir / "main.bbl"));
    // A new session is needed because the earlier one has already observed the later time.
    TBibSession Same(U(P.Main), nullptr);
    Same.Observe(U((P.Dir / "chapter.tex").string()));
    Same.Resource(u"refs");
    EXPECT_EQ(TCompiledBib(Same, u"plain").Orders().size(), 1u);
  }
  {
    // No style and no biblatex: the compiled file is not even looked at.
    CompiledProject P("plain.bbl", "plain.aux", ".aux");
    TBibSession Session(U(P.Main), &P.Log);
    Session.Resource(u"refs");
    EXPECT_TRUE(TCompiledBib(Session, u"").Orders().empty());
    EXPECT_EQ(P.Log.Count(), 0);
  }
}

// In numeric mode the year letters are dropped from both the label and the item text, so 2001a
// becomes 2001. In author-year mode they stay, since they tell smith01a from smith01b. knuth84 has
// no letter and reads the same in both modes.
TEST(CompiledBib, NatbibLabelsFromAPlainnatFile) {
  for (bool Numeric : {true, false}) {
    CompiledProject P("plainnat.bbl", "plainnat.aux", ".aux");
    TBibSession Session(U(P.Main), &P.Log);
    Session.Configure(u"natbib", Numeric ? u"numbers" : u"");
    Session.Resource(u"refs");
    TCompiledBib Compiled(Session, u"plainnat");
    ASSERT_EQ(Compiled.Orders().size(), 1u) << Dump(P.Log);
    const TNatLabel& Smith = Compiled.NatLabels().at(u"smith01a");
    EXPECT_EQ(S(Smith.ShortName), "Smith et\u00A0al.");
    EXPECT_EQ(S(Smith.FullName), "Smith, Jones, and Roe");
    EXPECT_EQ(S(Smith.Date), Numeric ? "2001" : "2001a");
    EXPECT_EQ(S(Compiled.NatLabels().at(u"knuth84").Date), "1984");
    // Labels of the name(year) form are parsed into NatLabels, so the map for plain labels must
    // remain empty.
    EXPECT_TRUE(Compiled.Labels().empty());
    const std::string Text = S(Compiled.Texts().at(u"smith01a"));
    EXPECT_EQ(Text, Numeric ? "John Smith, Ann Jones, and Richard Roe. First results. Journal of Tests, 3:1\u201310, 2001."
                            : "John Smith, Ann Jones, and Richard Roe. First results. Journal of Tests, 3:1\u201310, 2001a.");
  }
}

// The style is empty here, but configuring biblatex is enough for the compiled file to be read.
// Each refsection then gets an order of its own.
TEST(CompiledBib, BiblatexRefsectionsWithTheirControlFile) {
  CompiledProject P("biblatex.bbl", "biblatex.bcf", ".bcf");
  TBibSession Session(U(P.Main), &P.Log);
  Session.Configure(u"biblatex", u"");
  Session.Resource(u"refs");
  TCompiledBib Compiled(Session, u"");
  ASSERT_EQ(Compiled.Orders().size(), 2u) << Dump(P.Log);
  EXPECT_EQ(Keys(Compiled.Orders().at(0)), (std::vector<std::string>{"knuth84", "smith01a"}));
  EXPECT_EQ(Keys(Compiled.Orders().at(1)), (std::vector<std::string>{"alpha"}));

  // The control file must name exactly the session's databases; "refs" without its extension is
  // accepted for refs.bib. A blank source, a nested element, no source at all or a missing
  // controlfile root is refused.
  struct Case {
    const char* Bcf;
    bool Ok;
  } Controls[] = {
      {"<bcf:controlfile><bcf:datasource type=\"file\">refs.bib</bcf:datasource></bcf:controlfile>", true},
      {"<bcf:controlfile><bcf:datasource type=\"file\">refs</bcf:datasource></bcf:controlfile>", true},
      {"<bcf:controlfile><bcf:datasource type=\"file\">other.bib</bcf:datasource></bcf:controlfile>", false},
      {"<bcf:controlfile><bcf:datasource type=\"file\"> </bcf:datasource></bcf:controlfile>", false},
      {"<bcf:controlfile><bcf:datasource type=\"file\">refs.bib<x/></bcf:datasource></bcf:controlfile>", false},
      {"<bcf:controlfile></bcf:controlfile>", false},
      {"<bcf:datasource type=\"file\">refs.bib</bcf:datasource>", false},
  };
  for (const Case& C : Controls) EXPECT_EQ(Compiled.CheckControlFile(U(C.Bcf)), C.Ok) << C.Bcf;

  // Sections must be closed, must not be nested and must have a new number each, and an entry must
  // be closed and appear once per section. The twenty-digit number is longer than a 64-bit integer
  // can hold and must be refused, not wrapped round. Input without a single section fails too.
  struct Lines {
    std::vector<const char*> Text;
    bool Ok;
  } Sections[] = {
      {{"\\refsection{0}", "\\entry{a}{book}{}", "\\endentry", "\\endrefsection"}, true},
      {{"\\refsection{0}", "\\entry{a}{book}{}", "\\endrefsection"}, false},                  // entry open
      {{"\\refsection{0}", "\\refsection{1}"}, false},                                         // nested
      {{"\\refsection{0}", "\\endrefsection", "\\refsection{0}", "\\endrefsection"}, false},  // number again
      {{"\\refsection{x}", "\\endrefsection"}, false},
      {{"\\refsection{99999999999999999999}", "\\endrefsection"}, false},
      {{"\\refsection{0}", "\\entry{a}{}{}", "\\endentry", "\\entry{a}{}{}", "\\endentry", "\\endrefsection"}, false},
      {{"\\entry{a}{}{}"}, false},
      {{"\\endentry"}, false},
      {{}, false},
  };
  for (const Lines& L : Sections) {
    std::vector<std::u16string> Text;
    for (const char* Line : L.Text) Text.push_back(U(Line));
    TBibSession Empty(u"/nonexistent/main.tex", nullptr);
    // The reader keeps what it has read, so each row starts with a new object; otherwise the
    // section 0 of one row would count as repeated in the next.
    TCompiledBib Fresh(Empty, u"");
    EXPECT_EQ(Fresh.ReadRefsections(Text), L.Ok) << (L.Text.empty() ? "" : L.Text.back());
  }
}

// One fault refuses the whole list: no end line, no item, an empty or repeated key, or a label
// that cannot be turned into text, as with $x$. An item without a label is accepted.
TEST(CompiledBib, ThebibliographyStructure) {
  struct Case {
    const char* Bbl;
    bool Ok;
  } Cases[] = {
      {"\\begin{thebibliography}{1}\n\\bibitem{a} A.\n\\end{thebibliography}", true},
      {"\\providecommand{\\mk}[1]{#1}\n\\begin{thebibliography}{1}\n\\bibitem{a}\n\\mk{A}.\n\\end{thebibliography}",
       true},
      {"\\begin{thebibliography}{1}\n\\bibitem{a} A.\n", false},                                      // no end
      {"\\begin{thebibliography}{1}\n\\end{thebibliography}", false},                                  // no key
      {"\\begin{thebibliography}{1}\n\\bibitem{a} A.\n\\bibitem{a} B.\n\\end{thebibliography}", false},  // twice
      {"\\begin{thebibliography}{1}\n\\bibitem{} A.\n\\end{thebibliography}", false},
      {"\\begin{thebibliography}{1}\n\\bibitem[$x$]{a} A.\n\\end{thebibliography}", false},  // label lost
      {"\\begin{thebibliography}{1}\n\\bibitem[Kn84]{a} A.\n\\end{thebibliography}", true},
  };
  for (const Case& C : Cases) {
    TStrings Log;
    TBibSession Empty(u"/nonexistent/main.tex", &Log);
    TCompiledBib Fresh(Empty, u"");
    EXPECT_EQ(Fresh.ReadThebibliography(SplitBibLines(U(C.Bbl))), C.Ok) << C.Bbl;
  }
  TStrings Log;
  TBibSession Empty(u"/nonexistent/main.tex", &Log);
  TCompiledBib Fresh(Empty, u"");
  ASSERT_TRUE(Fresh.ReadThebibliography(SplitBibLines(
      u"\\providecommand{\\mk}[1]{<#1>}\n\\begin{thebibliography}{1}\n\\bibitem[Kn84]{a}\n\\mk{A}.\n\\end{thebibliography}")));
  // The one-parameter macro defined ahead of the list is applied to the item, so \mk{A} becomes
  // <A> and the full stop after it is kept.
  EXPECT_EQ(Fresh.Texts().at(u"a"), u"<A>.");
  EXPECT_EQ(Fresh.Labels().at(u"a"), u"Kn84");
  EXPECT_TRUE(HasLine(Log, "BIB: .bbl распознан текстовый шаблон с одним параметром")) << Dump(Log);
}

// An empty result means that the item cannot be carried as plain text, as with math, a comment
// sign or an unknown command, and the database is used for it. Hyphens are replaced from the left
// in pairs, so "---" becomes an en dash followed by a hyphen.
TEST(CompiledBib, ItemTextAndNatbibLabels) {
  struct Item {
    const char* In;
    bool Drop;
    const char* Out;
  } Items[] = {
      {"John~Smith.\n\\newblock {\\em Title}--more---dash.", false, "John\u00A0Smith. Title\u2013more\u2013-dash."},
      {"See \\url{http://x.org/a_b} and \\doi{10.1/x}.", false, "See http://x.org/a_b and DOI 10.1/x."},
      {"\\href{http://x}{Link text} done", false, "Link text done"},
      {"3:\\penalty0 1--10, 2001\\natexlab{a}", true, "3:1\u201310, 2001"},
      {"2001\\natexlab{a}", false, "2001a"},
      {"\\textbf{B} \\relax \\bf c \\& \\% \\_", false, "B c & % _"},
      {"{\\\"u}ber", false, "über"},
      {"$\\alpha$", false, ""},
      {"50% off", false, ""},
      {"\\Unknown book", false, ""},
      // The logos are text; like any control word they take the blanks or a "{}" after them.
      {"The \\TeX book, {\\LaTeX}: \\LaTeXe{} and \\BibTeX.", false, "The TeXbook, LaTeX: LaTeX2\u03B5 and BibTeX."},
      {"\\url nothing", false, ""},
      {"\\natexlab", true, ""},
  };
  for (const Item& I : Items) EXPECT_EQ(S(BblItemText(U(I.In), I.Drop, nullptr)), I.Out) << I.In;

  // The short name stands before the parenthesis, the date inside it and the full name after it;
  // if nothing follows, the short name serves as the full one. Parentheses within braces do not
  // count, so "{Smith (and) Co}(2001)" still splits at the last pair. A missing name, a second
  // date or unbalanced brackets are refused.
  struct Label {
    const char* In;
    bool Drop;
    bool Ok;
    const char* Short;
    const char* Date;
    const char* Full;
  } Labels[] = {
      {"Smith et~al.(2001a)Smith, Jones, and Roe", false, true, "Smith et\u00A0al.", "2001a", "Smith, Jones, and Roe"},
      {"Smith(2001)", false, true, "Smith", "2001", "Smith"},
      {"Smith et~al.(2001{\\natexlab{b}})Smith, Jones", true, true, "Smith et\u00A0al.", "2001", "Smith, Jones"},
      {"Smith()", false, true, "Smith", "", "Smith"},
      {"{Smith (and) Co}(2001)", false, true, "Smith (and) Co", "2001", "Smith (and) Co"},
      {"(2001)Smith", false, false, nullptr, nullptr, nullptr},
      {"Smith(2001)(2002)", false, false, nullptr, nullptr, nullptr},
      {"Smith)(2001", false, false, nullptr, nullptr, nullptr},
      {"Smith(2001))", false, false, nullptr, nullptr, nullptr},
      {"Smith(2001", false, false, nullptr, nullptr, nullptr},
      {"Smith}(2001)", false, false, nullptr, nullptr, nullptr},
      {"{Smith(2001)", false, false, nullptr, nullptr, nullptr},
      {"Smith($x$)", false, false, nullptr, nullptr, nullptr},
      {"Kn84", false, false, nullptr, nullptr, nullptr},
  };
  for (const Label& L : Labels) {
    TNatLabel N;
    ASSERT_EQ(ParseNatLabel(U(L.In), L.Drop, N), L.Ok) << L.In;
    // Refused rows hold null pointers as expected texts, which must not be compared with strings.
    if (!L.Ok) continue;
    EXPECT_EQ(S(N.ShortName), L.Short) << L.In;
    EXPECT_EQ(S(N.Date), L.Date) << L.In;
    EXPECT_EQ(S(N.FullName), L.Full) << L.In;
  }
}

// Three or more consecutive numbers form a range, so 1,2,3,5,6,8,9,10 becomes "1–3, 5, 6, 8–10"
// with the pair left alone. Without sorting, 3,1,2 stays as it is. An item that is not a plain
// positive number, such as x, 02 or 0, leaves the list in its given order. Repeated numbers are
// kept.
TEST(CitationText, JoiningNumbersAndYearLetters) {
  struct Case {
    std::vector<std::u16string> List;
    bool Sort, Compress;
    const char* Expected;
  } Cases[] = {
      {{u"2", u"1"}, false, false, "2, 1"},
      {{u"3", u"1", u"2"}, true, true, "1\u20133"},
      {{u"1", u"2", u"4"}, true, true, "1, 2, 4"},
      {{u"1", u"2", u"3", u"5", u"6", u"8", u"9", u"10"}, false, true, "1\u20133, 5, 6, 8\u201310"},
      {{u"3", u"1", u"2"}, false, true, "3, 1, 2"},
      {{u"10", u"9", u"x"}, true, true, "10, 9, x"},
      {{u"02", u"1"}, true, false, "02, 1"},
      {{u"0", u"1"}, true, false, "0, 1"},
      {{u"3", u"1", u"3"}, true, false, "1, 3, 3"},
      {{}, true, true, ""},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(S(JoinCitationNumbers(C.List, C.Sort, C.Compress, u", ")), C.Expected) << C.Expected;
  EXPECT_EQ(S(JoinCitationNumbers({u"1", u"2"}, false, false, u"; ")), "1; 2");

  // The form is exactly four digits and one lowercase letter. It decides whether the letters of
  // two years may be grouped, as in "2001a,b".
  for (const char16_t* Yes : {u"2001a", u"1999z"}) EXPECT_TRUE(IsYearWithLetter(Yes));
  for (const char16_t* No : {u"2001", u"2001A", u"201a", u"2001ab", u"x001a"}) EXPECT_FALSE(IsYearWithLetter(No));
  EXPECT_EQ(S(MissingRecordText(u"nokey")), "[ERROR Не найдена запись библиографии «nokey»]");
}

// The first field that differs decides, so Smith comes before Smitha whatever the titles are. Case
// makes no difference but accents do. The language changes the order of the scripts: Cyrillic
// follows Latin in English and precedes it in Russian.
TEST(TextCollation, FieldByFieldIgnoringCaseInTheDocumentsLanguage) {
  const TTextCollator En("en");
  EXPECT_LT(En.CompareFields({u"Smith", u"Zeta"}, {u"Smitha", u"Alpha"}), 0);
  EXPECT_EQ(En.Compare(u"smith", u"SMITH"), 0);
  EXPECT_LT(En.Compare(u"resume", u"résumé"), 0);  // accents still count
  EXPECT_LT(En.Compare(u"Adams", u"Иванов"), 0);
  const TTextCollator Ru("ru");
  EXPECT_LT(Ru.Compare(u"Иванов", u"Adams"), 0);
  EXPECT_LT(Ru.Compare(u"Ёлкин", u"Жуков"), 0);
  // When all shared fields are equal, the shorter list comes first, even if the additional field
  // is empty.
  EXPECT_LT(Ru.CompareFields({u"a"}, {u"a", u""}), 0);
}
