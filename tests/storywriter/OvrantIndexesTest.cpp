// Contents lists, indexes and glossaries from auxiliary files made by the real
// TeX tools (tests/fixtures/indexes), and their fallbacks.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "storywriter/OvrantIndexes.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using lumovar::test::FixturePath;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

namespace {

// UTF-8 bytes of U+00A0, the no-break space expected between an entry's number and its title. The
// tests compare whole strings, so an ordinary blank in its place would fail them.
const std::string kNb = "\xC2\xA0";

// Both arguments are pasted into the markup unescaped, so they must already be well-formed XML.
// Empty Attributes give "<article >", which still parses.
TXmlDocument Article(const std::string& Attributes, const std::string& Body) {
  const std::string Xml = "<article " + Attributes + ">" + Body + "</article>";
  return ParseXmlBytes(std::vector<uint8_t>(Xml.begin(), Xml.end()), "article");
}

// A project folder with main.tex written before the auxiliary files, so
// that they are current.
struct TProject {
  TempDir Dir;
  std::string Main;
  TProject() {
    Main = (Dir / "main.tex").string();
    WriteAllText(Main, "x");
    // One hour leaves a clear margin on both sides. A file written now is newer than main.tex, and
    // a test makes a list stale by dating it two or three hours back.
    fs::last_write_time(Main, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // Ext includes its dot, so ".toc" gives main.toc. The stem must stay that of main.tex, because
  // BuildIndexes is handed only the path of main.tex and the log lines name files such as main.toc
  // beside it.
  void Aux(const std::string& Ext, const std::string& Text) const { WriteAllText(Dir / ("main" + Ext), Text); }
  // copy_file without options throws when the target exists, so a project takes one fixture for
  // each extension.
  void AuxFrom(const std::string& Ext, const std::string& Fixture) const {
    fs::copy_file(FixturePath("indexes/" + Fixture), Dir / ("main" + Ext));
  }
};

// A flat view of one generated paragraph. Text joins its direct runs, RefKey is the link target
// found on them, and TexEntry comes from the paragraph itself.
struct TEntry {
  std::string Role, Text, RefKey, TexEntry;
};

std::vector<TEntry> Entries(const TXmlDocument& Doc) {
  std::vector<TEntry> Out;
  // The role 'headingstar' is the list's own heading, so a list with a heading yields one element
  // more than it has entries. The headings and captions that the tests put into the body have none
  // of these roles and are not collected.
  for (TXmlNode P : SelectNodes(Doc.Node(), "//p[@role='contentsentry' or @role='indexentry' or @role='glossary' or "
                                            "@role='headingstar']")) {
    TEntry E{GetAttr(P, "role"), "", "", GetAttr(P, "texentry")};
    for (TXmlNode R : SelectNodes(P, "r")) {
      E.Text += GetNodeText(R);
      // The first run with a key wins. A recomposed entry is split into a text run and a page run,
      // so the key need not be on the first one.
      if (E.RefKey.empty()) E.RefKey = GetAttr(R, "refkey");
    }
    Out.push_back(E);
  }
  return Out;
}

// For comparing a whole list at once, which checks the order and the number of entries along with
// their text.
std::vector<std::string> Texts(const TXmlDocument& Doc) {
  std::vector<std::string> Out;
  for (const TEntry& E : Entries(Doc)) Out.push_back(E.Text);
  return Out;
}

// Compares whole lines, so the level, the separators and the closing detail must all match. For
// part of a line the tests search AllLines instead.
bool HasLine(const TStrings& Log, const std::string& Line) {
  for (const std::string& L : Log.Lines())
    if (L == Line) return true;
  return false;
}

std::string AllLines(const TStrings& Log) {
  std::string All;
  for (const std::string& L : Log.Lines()) All += L + "\n";
  return All;
}

// Headings that serve both as link targets for a .toc and as the source of the fallback list. Only
// the subsection has a destkey, and the starred section has no number, so the list is expected to
// hold three entries out of four headings.
const std::string kHeadings =
    "<p heading='section' number='1'><r>Intro</r></p>"
    "<p heading='subsection' number='1.1' destkey='sec:details'><r>Details</r></p>"
    "<p heading='section' star='1'><r>Hidden</r></p>"
    "<p heading='section' number='2'><r>More</r></p>";

}  // namespace

TEST(Contents, ACurrentTocFromXelatexBecomesLinkedEntriesWithTexPages) {
  TProject P;
  P.AuxFrom(".toc", "english.toc");
  TXmlDocument Doc = Article("language='en'", kHeadings + "<contents kind='tableofcontents' raw='\\tableofcontents'/>");
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  const std::vector<TEntry> E = Entries(Doc);
  // ASSERT rather than EXPECT, since the lines below index E[0] to E[3] and must not run on a
  // shorter list.
  ASSERT_EQ(E.size(), 4u) << AllLines(Log);
  EXPECT_EQ(E[0].Role, "headingstar");
  EXPECT_EQ(E[0].Text, "Contents");
  // The shape of an entry is number, no-break space, title, tab, page. A subsection also starts
  // with a tab for its level, as in E[2].
  EXPECT_EQ(E[1].Text, "1" + kNb + "Intro\t1");
  EXPECT_EQ(E[1].TexEntry, "section");
  EXPECT_EQ(E[2].Text, "\t1.1" + kNb + "Details\t1");
  EXPECT_EQ(E[2].RefKey, "sec:details");
  EXPECT_EQ(E[2].TexEntry, "subsection");
  EXPECT_EQ(E[3].Text, "2" + kNb + "More\t2");
  // Headings without a key get a new one, which the entry links to.
  const std::string Made = GetAttr(SelectSingleNode(Doc.Node(), "//p[@number='1']"), "destkey");
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // key is generated and cannot be compared literally.
  EXPECT_EQ(Made.rfind("contents:{", 0), 0u);
  EXPECT_EQ(E[1].RefKey, Made);
  EXPECT_TRUE(SelectNodes(Doc.Node(), "//contents").empty());
  // The count covers the entries read from the file, not the list's heading, so it is 3 where E
  // has four elements.
  EXPECT_TRUE(HasLine(Log, "OK | " + (P.Dir / "main.toc").string() + " | Записей 3"));
  EXPECT_TRUE(HasLine(Log, "WARN | Номера страниц списка относятся к исходной вёрстке TeX. После перевёрстки обновите их."));
}

TEST(Contents, AContentsLineOfTheIssueShapeAndItsRecomposedForm) {
  // The groups are the entry kind, the number with the title, the page and a destination name. The
  // link does not come from that last group: the expected key is h21, the destkey of the heading
  // with the number 2.1.
  const std::string Toc = "\\contentsline{subsection}{\\numberline{2.1}Intro}{5}{subsection.2.1}%\n";
  const std::string Body = "<p heading='subsection' number='2.1' destkey='h21'><r>Intro</r></p>"
                           "<contents kind='tableofcontents'/>";
  {
    TProject P;
    P.Aux(".toc", Toc);
    TXmlDocument Doc = Article("", Body);
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    const std::vector<TEntry> E = Entries(Doc);
    ASSERT_EQ(E.size(), 2u);
    EXPECT_EQ(E[1].Text, "\t2.1" + kNb + "Intro\t5");
    EXPECT_EQ(E[1].RefKey, "h21");
    EXPECT_EQ(E[1].TexEntry, "subsection");
  }
  {
    TProject P;
    P.Aux(".toc", Toc);
    TXmlDocument Doc = Article("", Body);
    TStrings Log;
    // With true as the last argument the page becomes a run of its own, marked pageref='link' and
    // holding "0" instead of TeX's 5. The tab before it stays in the text run, and the warning
    // about TeX's page numbers must not appear.
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, true);
    TXmlNode Entry = SelectSingleNode(Doc.Node(), "//p[@role='contentsentry']");
    const std::vector<TXmlNode> Runs = SelectNodes(Entry, "r");
    ASSERT_EQ(Runs.size(), 2u);
    EXPECT_EQ(GetNodeText(Runs[0]), "\t2.1" + kNb + "Intro\t");
    EXPECT_EQ(GetAttr(Runs[1], "pageref"), "link");
    EXPECT_EQ(GetAttr(Runs[1], "refkey"), "h21");
    EXPECT_EQ(GetNodeText(Runs[1]), "0");
    EXPECT_FALSE(HasLine(Log, "WARN | Номера страниц списка относятся к исходной вёрстке TeX. После перевёрстки обновите их."));
  }
}

TEST(Contents, ARussianTocFromXelatex) {
  TProject P;
  P.AuxFrom(".toc", "russian.toc");
  TXmlDocument Doc = Article("language='ru'", "<p heading='section' number='1'><r>Введение</r></p>"
                                              "<contents kind='tableofcontents'/>");
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  // babel names the language "nil" here, which is none of the known ones:
  // the list has no heading of its own.
  EXPECT_EQ(Texts(Doc), (std::vector<std::string>{"1" + kNb + "Введение\t1", "\t1.1" + kNb + "Подробности\t1"}))
      << AllLines(Log);
  // Without the babel line the document's language decides.
  TProject Q;
  // This line has blanks between the commands and their braces, while the Toc string of the test
  // above has none. Both forms must be read.
  Q.Aux(".toc", "\\contentsline {section}{\\numberline {1}Введение}{1}{section.1}%\n");
  // This article has no language attribute and the file has no babel line, yet the heading is
  // expected in Russian. That makes Russian the result when nothing names a language.
  TXmlDocument Doc2 = Article("", "<contents kind='tableofcontents'/>");
  BuildIndexes(Doc2.DocumentElement(), Q.Main, &Log, false);
  EXPECT_EQ(Texts(Doc2).front(), "Оглавление");
}

TEST(Contents, AStaleTocGivesWayToTheHeadings) {
  TProject P;
  P.AuxFrom(".toc", "english.toc");
  // An included file newer than the .toc.
  TXmlDocument Doc = Article("latestsource='99990101000000000'", kHeadings + "<contents kind='tableofcontents'/>");
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  EXPECT_TRUE(HasLine(Log, "WARN | Устаревший список или указатель пропущен | " + (P.Dir / "main.toc").string()));
  EXPECT_TRUE(HasLine(Log, "INFO | Список построен по структуре проекта | .toc"));
  EXPECT_TRUE(HasLine(Log, "INFO | Список содержит переходы без расчёта номеров страниц | .toc"));
  const std::vector<TEntry> E = Entries(Doc);
  ASSERT_EQ(E.size(), 4u) << AllLines(Log);  // heading + three; the starred section is left out
  // An entry built from the headings ends after the title, without the tab and page that the same
  // entry has when it comes from the .toc. The link is still there.
  EXPECT_EQ(E[2].Text, "\t1.1" + kNb + "Details");
  EXPECT_EQ(E[2].RefKey, "sec:details");
  EXPECT_EQ(E[3].Text, "2" + kNb + "More");
}

// An empty or old stamp leaves the .toc current as long as it is newer than main.tex. A stamp that
// cannot be read ("?") counts as stale, just like one from the year 9999. In the last case the
// stamp is empty but main.tex is newer, which is enough to make the list stale.
TEST(Contents, CurrencyNeedsBothTimesAndAStampNotLaterThanTheFile) {
  struct TCase {
    const char* Latest;
    bool MainNewer;
    bool Current;
  } Cases[] = {{"", false, true}, {"19700101000000000", false, true}, {"?", false, false},
               {"99990101000000000", false, false}, {"", true, false}};
  for (const TCase& C : Cases) {
    TProject P;
    P.AuxFrom(".toc", "english.toc");
    // main.tex is dated one hour back, so a .toc dated three hours back is two hours older than
    // it.
    if (C.MainNewer)
      fs::last_write_time(P.Dir / "main.toc", fs::file_time_type::clock::now() - std::chrono::hours(3));
    TXmlDocument Doc = Article(std::string("latestsource='") + C.Latest + "'", kHeadings + "<contents kind='tableofcontents'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_EQ(HasLine(Log, "WARN | Устаревший список или указатель пропущен | " + (P.Dir / "main.toc").string()),
              !C.Current)
        << C.Latest << C.MainNewer;
  }
}

TEST(Contents, DepthAmbiguityDamageAndFigures) {
  // Two sections numbered 2.1: no unique target, so no link, and "?" when recomposed.
  const std::string Twins = "<p heading='section' number='2.1'><r>A</r></p><p heading='section' number='2.1'><r>B</r></p>";
  {
    TProject P;
    P.Aux(".toc", "\\contentsline {section}{\\numberline {2.1}A}{3}{x}\n");
    TXmlDocument Doc = Article("", Twins + "<contents kind='tableofcontents'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, true);
    // back() is the entry itself, whether or not a heading comes before it. Its page is a plain
    // "?" because there is no single target to take a number from.
    EXPECT_EQ(Texts(Doc).back(), "2.1" + kNb + "A\t?");
    EXPECT_TRUE(HasLine(Log, "WARN | Нет однозначной цели для номера страницы в списке | 2.1" + kNb + "A"));
  }
  // Depth 1 leaves the subsection out, since the headings could be indexed.
  {
    TProject P;
    P.AuxFrom(".toc", "english.toc");
    TXmlDocument Doc = Article("", kHeadings + "<contents kind='tableofcontents' depth='1'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    // Three are the list's heading and the sections 1 and 2. Subsection 1.1 is in the file but
    // lies deeper than depth 1.
    EXPECT_EQ(Texts(Doc).size(), 3u);
  }
  // A damaged file: partial entries are dropped, the headings serve.
  {
    TProject P;
    // The first line is complete and the second never closes its title. The intact entry must not
    // survive on its own, since a list cut short would look like a full one.
    P.Aux(".toc", "\\contentsline {section}{\\numberline {1}Intro}{1}{s}\n\\contentsline {section}{broken\n");
    TXmlDocument Doc = Article("", kHeadings + "<contents kind='tableofcontents'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_TRUE(HasLine(Log, "WARN | Служебный список повреждён, частичные записи отброшены | " +
                                 (P.Dir / "main.toc").string()));
    EXPECT_TRUE(HasLine(Log, "INFO | Список построен по структуре проекта | .toc"));
  }
  // The list of figures from xelatex (braced title with \ignorespaces).
  {
    TProject P;
    P.AuxFrom(".lof", "english.lof");
    // For a list of figures the targets are paragraphs with the role figurecaption. This one has
    // no destkey, so the non-empty RefKey checked below must have been made during the run.
    TXmlDocument Doc = Article("", "<p role='figurecaption' number='1'><r>A picture</r></p><contents kind='listoffigures'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    const std::vector<TEntry> E = Entries(Doc);
    ASSERT_EQ(E.size(), 2u);
    EXPECT_EQ(E[0].Text, "List of Figures");
    EXPECT_EQ(E[1].Text, "1" + kNb + "A picture\t1");
    EXPECT_EQ(E[1].TexEntry, "figure");
    EXPECT_FALSE(E[1].RefKey.empty());
  }
  // Nothing at all: a warning and no paragraph.
  {
    TProject P;
    TXmlDocument Doc = Article("", "<contents kind='listoftables' raw='\\listoftables'/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_TRUE(Texts(Doc).empty());
    EXPECT_TRUE(HasLine(Log, "WARN | Нет записей для формирования списка | \\listoftables"));
  }
}

TEST(Index, IndexFilesFromMakeindexInEnglishAndRussian) {
  {
    TProject P;
    P.AuxFrom(".ind", "english.ind");
    TXmlDocument Doc = Article("language='en'", "<index/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    // Eight texts are the heading and seven lines, and the log counts the seven. "Beta" has no
    // page because it only carries its subentry, and "1--3" keeps both hyphens, unlike the page
    // ranges of a glossary.
    EXPECT_EQ(Texts(Doc), (std::vector<std::string>{"Index", "alpha, 1--3", "Beta", "\tsub, 1", "gamma, see beta",
                                                    "Smith, 1", "\tZeta, 1", "Smitha, 1"}));
    EXPECT_TRUE(HasLine(Log, "OK | " + (P.Dir / "main.ind").string() + " | Строк 7"));
  }
  {
    TProject P;
    P.AuxFrom(".ind", "russian.ind");
    TXmlDocument Doc = Article("language='ru'", "<index/>");
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_EQ(Texts(Doc), (std::vector<std::string>{"Предметный указатель", "альфа, 1", "бета", "\tпод, 1",
                                                    "гамма, см. бета"}));
  }
  {
    TProject P;
    // Three things in one file: several pages for a term, a cross-reference wrapped in
    // \hyperindexformat, and an \item continued on the next line, which must be joined as "delta,
    // 4". The unknown \foo{x} gives a warning and no entry, so four texts remain with the heading.
    P.Aux(".ind", "\\item alpha, \\hyperpage{3}, \\hyperpage{7}\n\\item gamma, \\hyperindexformat{\\see{beta}}{9}\n"
                  "\\item delta,\n \\hyperpage{4}\n\\foo{x}\n");
    // The same file is read for both languages, so the word for \see must come from the document's
    // language and not from the file.
    for (const char* Language : {"en", "ru"}) {
      TXmlDocument Doc = Article(std::string("language='") + Language + "'", "<index/>");
      TStrings Log;
      BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
      const std::vector<std::string> T = Texts(Doc);
      ASSERT_EQ(T.size(), 4u);
      EXPECT_EQ(T[1], "alpha, 3, 7");
      EXPECT_EQ(T[2], std::string(Language) == "ru" ? "gamma, см. beta" : "gamma, see beta");
      EXPECT_EQ(T[3], "delta, 4");
      EXPECT_TRUE(HasLine(Log, "WARN | Дополнительная разметка индекса | \\foo{x}"));
    }
  }
}

// Terms are compared one level at a time, so Smith!Zeta stays under Smith and comes before Smitha.
// The text before @ is the sort key and the text after it is shown. A parent is printed even when
// only its subentry was given, repeated terms merge into one, and a quote makes the next ! an
// ordinary character.
TEST(Index, TermsWithoutAnIndexFileAreSortedLevelByLevel) {
  struct TCase {
    std::string Terms, Language;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"beta@Beta!sub\r\nalpha\r\n", "en", {"Index", "alpha", "Beta", "\tsub"}},
      {"Smith\r\nSmith!Zeta\r\nSmitha\r\n", "en", {"Index", "Smith", "\tZeta", "Smitha"}},
      {"b\r\nB\r\na\r\n", "en", {"Index", "a", "b", "B"}},
      {"gamma|see{beta}\r\ngamma|see{beta}\r\n", "en", {"Index", "gamma, see beta"}},
      {"бета\r\nальфа!под\r\n", "ru", {"Предметный указатель", "альфа", "\tпод", "бета"}},
      {"a\"!b\r\nbold@\\textbf{bold}\r\n", "en", {"Index", "a!b", "bold"}},
  };
  for (const TCase& C : Cases) {
    TProject P;
    TXmlDocument Doc = Article("language='" + C.Language + "'", "<index/>");
    // Set on the parsed tree and not written into the markup, because an XML parser turns line
    // breaks in attribute values into blanks, and the terms are separated by CR LF.
    SetAttr(Doc.DocumentElement(), "indexterms", C.Terms);
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_EQ(Texts(Doc), C.Expected) << C.Terms << AllLines(Log);
    EXPECT_TRUE(AllLines(Log).find("WARN | Указатель сформирован из \\index без номеров страниц. Проверьте сортировку.") !=
                std::string::npos);
  }
}

// Open or surplus braces and an empty last level are reported as incomplete, while an empty first
// level and too many levels are reported as a bad level. The last term has 18 levels, a to r. The
// 17 levels from a to q, parsed after the loop, are the most that is accepted.
TEST(Index, BrokenTermsAreSkippedWithTheirReason) {
  struct TCase {
    const char* Term;
    const char* Warning;
  } Cases[] = {{"a{b", "WARN | Пропущена неполная запись указателя | a{b"},
               {"a}", "WARN | Пропущена неполная запись указателя | a}"},
               {"a!", "WARN | Пропущена неполная запись указателя | a!"},
               {"!a", "WARN | Пропущен некорректный уровень указателя | !a"},
               {"a!b!c!d!e!f!g!h!i!j!k!l!m!n!o!p!q!r", "WARN | Пропущен некорректный уровень указателя | a!b!c!d!e!f!g!h!i!j!k!l!m!n!o!p!q!r"}};
  for (const TCase& C : Cases) {
    TStrings Log;
    TIndexTerm Term;
    EXPECT_FALSE(ParseIndexTerm(C.Term, Term, &Log)) << C.Term;
    EXPECT_TRUE(HasLine(Log, C.Warning)) << AllLines(Log);
  }
  TStrings Log;
  TIndexTerm Term;
  ASSERT_TRUE(ParseIndexTerm("a!b!c!d!e!f!g!h!i!j!k!l!m!n!o!p!q", Term, &Log));
  EXPECT_EQ(Term.Levels.size(), 17u);
}

TEST(Glossary, GlossaryFilesFromMakeglossaries) {
  TProject P;
  P.AuxFrom(".gls", "english.gls");
  P.AuxFrom(".acr", "english.acr");
  // This local string hides the helper Entries inside this test. Texts is not affected, as it
  // calls the helper from its own scope.
  const std::string Entries = "<entry key='tex' name='TeX' description='a typesetting system'/>"
                              "<entry key='idml' name='IDML' description='an exchange package'/>"
                              "<entry key='pdf' name='PDF' description='portable document format'/>";
  TXmlDocument Doc = Article("", "<glossary type='all'>" + Entries + "</glossary>");
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  // Each list is headed by its name, as LaTeX prints it.
  EXPECT_EQ(Texts(Doc), (std::vector<std::string>{"Glossary", "IDML — an exchange package  1",
                                                  "TeX — a typesetting system  1–3", "Acronyms",
                                                  "PDF — portable document format  1"}))
      << AllLines(Log);
  EXPECT_TRUE(HasLine(Log, "OK | " + (P.Dir / "main.gls").string() + " | Строк 2"));
  EXPECT_TRUE(HasLine(Log, "OK | " + (P.Dir / "main.acr").string() + " | Строк 1"));
}

// \delimN becomes a comma and \delimR an en dash, and the known wrappers are peeled off down to
// the number. An unknown command is kept as it stands and reported, and an empty list is accepted
// without a warning.
TEST(Glossary, PageListsAndBrokenEntries) {
  struct TCase {
    const char* List;
    const char* Expected;
    bool Warns;
  } Cases[] = {{"1\\delimN 3", "1, 3", false},
               {"1\\delimR 3", "1–3", false},
               {"\\glossaryentrynumbers{\\relax \\setentrycounter[]{page}\\glsnumberformat{2}}", "2", false},
               {"\\foo{1}", "\\foo{1}", true},
               {"", "", false}};
  for (const TCase& C : Cases) {
    TStrings Log;
    EXPECT_EQ(GlossaryPageList(C.List, &Log), C.Expected);
    EXPECT_EQ(HasLine(Log, std::string("WARN | Нераспознанная запись страниц глоссария сохранена | ") + C.List), C.Warns)
        << C.List;
  }
  TProject P;
  // The entry x lacks its page group and is dropped. The subentry y has level 2, hence two tabs,
  // and shows its key because no definition exists. The next \subglossentry has no groups and is
  // dropped too, yet the \glossentry{z} right behind it must still be read. The text after % is a
  // comment, so c never appears.
  P.Aux(".gls", "\\glossentry{x}\n\\subglossentry{2}{y}{1}\\subglossentry\\glossentry{z}{4}% \\glossentry{c}{1}\n");
  // Only z is defined, and without a description, so its line is expected as "Zed  4" with no
  // dash.
  TXmlDocument Doc = Article("", "<glossary><entry key='z' name='Zed'/></glossary>");
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  EXPECT_EQ(Texts(Doc), (std::vector<std::string>{"Glossary", "\t\ty  1", "Zed  4"})) << AllLines(Log);
  EXPECT_TRUE(HasLine(Log, "WARN | Пропущена повреждённая запись глоссария | " + (P.Dir / "main.gls").string()));
  EXPECT_TRUE(HasLine(Log, "WARN | Пропущена повреждённая подзапись глоссария | " + (P.Dir / "main.gls").string()));
  EXPECT_TRUE(HasLine(Log, "WARN | Не найдено определение термина | y"));
}

TEST(Glossary, WithoutCurrentEntriesTheSourceStays) {
  struct TCase {
    std::string Placeholder, Fallback;
  } Cases[] = {{"<glossary type='symbols' raw='\\printglossary[type=symbols]'/>", "\\printglossary[type=symbols]"},
               {"<glossary type='symbols'/>", "\\printglossary[type=symbols]"},
               {"<glossary type='all'/>", "\\printglossaries"},
               {"<index indexname='names' raw='\\printindex[names]'/>", "\\printindex[names]"}};
  // The raw attribute is kept word for word when there is one. Without it the command is rebuilt
  // from the type: 'symbols' gives \printglossary[type=symbols] and 'all' gives \printglossaries.
  for (const TCase& C : Cases) {
    TProject P;
    TXmlDocument Doc = Article("", C.Placeholder);
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
    EXPECT_EQ(Texts(Doc), std::vector<std::string>{C.Fallback});
    EXPECT_TRUE(HasLine(Log, "WARN | Нет актуальных записей указателя. Оставлен исходный код | " + C.Fallback));
  }
}

TEST(OfflinePages, UniqueLabelsShowAQuestionMarkAndLink) {
  TProject P;
  // The label 'one' has a single target. 'two' is on a paragraph and on a table, so its run keeps
  // the 4 and gets no link. The run with pagestar='1' has a unique target but must stay without a
  // link.
  const std::string Body = "<p destkey='one'><r>A</r></p><p destkey='two'/><table destkey='two'/>"
                           "<p><r pagekey='one'>3</r><r pagekey='two'>4</r><r pagekey='one' pagestar='1'>5</r></p>";
  // The question marks belong only to the pass without recomposition. With Compose the runs keep
  // their numbers, get no refkey, and the warning is absent.
  for (bool Compose : {false, true}) {
    TXmlDocument Doc = Article("offlinepages='1'", Body);
    TStrings Log;
    BuildIndexes(Doc.DocumentElement(), P.Main, &Log, Compose);
    const std::vector<TXmlNode> Runs = SelectNodes(Doc.Node(), "//r[@pagekey]");
    EXPECT_EQ(GetNodeText(Runs[0]), Compose ? "3" : "?");
    EXPECT_EQ(GetAttr(Runs[0], "refkey"), Compose ? "" : "one");
    EXPECT_EQ(GetNodeText(Runs[1]), "4");
    EXPECT_FALSE(HasAttr(Runs[1], "refkey"));
    EXPECT_EQ(GetNodeText(Runs[2]), Compose ? "5" : "?");
    EXPECT_FALSE(HasAttr(Runs[2], "refkey"));
    EXPECT_EQ(HasLine(Log, "WARN | Страница неизвестна, вместо номера оставлен вопросительный знак | 3"), !Compose);
  }
}

// Known commands are unwrapped from the inside out, and ~ becomes a no-break space. An unknown
// format or an unclosed group leaves the text as it was, so nothing of the user's is lost.
TEST(AuxText, CleaningAndBracedGroups) {
  struct TCase {
    const char* In;
    bool Russian;
    const char* Out;
  } Cases[] = {
      {"  \\hyperpage{3}, \\hyperpage{7} ", false, "3, 7"},
      {"\\hyperindexformat{\\see{beta}}{9}", false, "see beta"},
      {"\\hyperindexformat{\\see{beta}}{9}", true, "см. beta"},
      {"\\hyperindexformat{\\textbf}{12}", false, "12"},
      {"\\hyperindexformat{\\foo}{12}", false, "\\hyperindexformat{\\foo}{12}"},
      {"\\textbf{\\emph{x}}~y \\& z\\_w 5\\%", false, "x\xC2\xA0y & z_w 5%"},
      {"\\textbf{open", false, "\\textbf{open"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(CleanAuxText(C.In, C.Russian), C.Out) << C.In;
  // Nested commands are bounded: the text stays, the time stays linear.
  std::string Deep;
  for (int I = 0; I < 1000; ++I) Deep += "\\textbf{";
  Deep += "x" + std::string(1000, '}');
  // Each unwrapped level removes 9 bytes, the 8 of "\textbf{" and one closing brace. Deep has 9001
  // bytes and 256 levels are removed, so 9001 - 2304 = 6697 remain.
  EXPECT_EQ(CleanAuxText(Deep, false).size(), Deep.size() - 256 * 9);

  size_t Pos = 0;
  std::string Value;
  EXPECT_TRUE(ReadBracedArg("  {a{b}\\}c} rest", Pos, Value));
  EXPECT_EQ(Value, "a{b}\\}c");
  // Two leading blanks are skipped and the group runs from index 2 to its brace at index 10, so
  // Pos is 11, just behind it. The escaped brace at index 8 does not close the group.
  EXPECT_EQ(Pos, 11u);
  Pos = 0;
  EXPECT_FALSE(ReadBracedArg("x{a}", Pos, Value));
  // A failed read at a character that opens no group leaves Pos alone, so the caller can go on
  // from the same place.
  EXPECT_EQ(Pos, 0u);
  Pos = 0;
  EXPECT_FALSE(ReadBracedArg("{a", Pos, Value));
  // Since part already has the level -1, an unknown name needs a different answer, which is -2.
  EXPECT_EQ(SectionLevel("part"), -1);
  EXPECT_EQ(SectionLevel("subparagraph"), 5);
  EXPECT_EQ(SectionLevel("figure"), -2);
}

TEST(Indexes, AStopIsHonouredPerPlaceholder) {
  TProject P;
  TOvrantLog Log(30000, (P.Dir / "run.log").string());
  // The callback throws at the first check the log makes. BuildIndexes must let the exception
  // through and not turn it into a warning for the placeholder.
  Log.SetOnCheck([] { throw EOvrantCancelled("stop"); });
  TXmlDocument Doc = Article("", "<index/>");
  EXPECT_THROW(BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false), EOvrantCancelled);
}

// Many placeholders over large auxiliary files (generated here): each list is
// read and built once for the run, and the entries a run writes are bounded;
// the placeholders past the bound keep their source with an ERROR line.
TEST(Placeholders, ManyListsOverLargeFilesAreBuiltOnceAndBoundedFixture) {
  TProject P;
  constexpr size_t kLines = 50000;
  std::string Toc, Ind = "\\begin{theindex}\n";
  for (size_t I = 0; I < kLines; ++I) {
    // The destination group is empty and the article has no headings, so these entries have no
    // targets. Pages grow by one every 40 lines, up to 49999 / 40 + 1 = 1250.
    Toc += "\\contentsline {section}{\\numberline {" + std::to_string(I + 1) + "}Title " + std::to_string(I) +
           "}{" + std::to_string(I / 40 + 1) + "}{}%\n";
    Ind += "  \\item term" + std::to_string(I) + ", \\hyperpage{" + std::to_string(I % 300 + 1) + "}\n";
  }
  P.Aux(".toc", Toc);
  P.Aux(".ind", Ind + "\\end{theindex}\n");
  // A stale .lof: its warning comes once, however many lists name it.
  P.Aux(".lof", "\\contentsline {figure}{\\numberline {1}A}{1}{}%\n");
  // Two hours back is one hour older than main.tex, which makes the list stale.
  fs::last_write_time(P.Dir / "main.lof", fs::file_time_type::clock::now() - std::chrono::hours(2));
  std::string Body;
  for (int I = 0; I < 3; ++I) Body += "<contents kind='listoffigures' raw='\\listoffigures'/>";
  for (int I = 0; I < 4; ++I) Body += "<contents kind='tableofcontents' raw='\\tableofcontents'/>";
  for (int I = 0; I < 2; ++I) Body += "<index raw='\\printindex'/>";
  TXmlDocument Doc = Article("language='en'", Body);
  TStrings Log;
  BuildIndexes(Doc.DocumentElement(), P.Main, &Log, false);
  // Last to first: both indexes and two contents lists fit the bound, two contents lists do not.
  size_t Contents = 0, Index = 0, Kept = 0, Errors = 0, Stale = 0;
  for (TXmlNode E : SelectNodes(Doc.Node(), "//p")) {
    const std::string Role = GetAttr(E, "role");
    const std::string Text = GetNodeText(E.first_child());
    // The comparison yields 0 or 1 and is added up. Source code that was kept is also a paragraph,
    // so its text is excluded here and counted in Kept. The lists' own headings have another role
    // and do not disturb the totals.
    Contents += Role == "contentsentry" && Text != "\\tableofcontents";
    Index += Role == "indexentry";
    Kept += Text == "\\tableofcontents";
  }
  for (const std::string& L : Log.Lines()) {
    Errors += L == "ERROR | Указатель | Превышен предел записей списков " + std::to_string(kMaxListEntriesPerRun) +
                       ". Оставлен исходный код | \\tableofcontents";
    Stale += L.rfind("WARN | Устаревший список или указатель пропущен | ", 0) == 0;
  }
  EXPECT_EQ(Index, 2 * kLines);
  EXPECT_EQ(Contents, 2 * kLines);
  EXPECT_EQ(Kept, 2u);
  EXPECT_EQ(Errors, 2u) << Log[0];
  EXPECT_EQ(Stale, 1u);
}
