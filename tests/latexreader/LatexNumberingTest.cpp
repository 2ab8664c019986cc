// Numbering, labels, cross-references, hyperlink destinations and the AUX
// import, through the reader's own operations where the commands that call
// them (headings, display mathematics) are read elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A reader over main.tex in a fresh folder, driven call by call.
struct TDirect {
  // Members are destroyed in reverse order, so the folder and the log declared ahead of the reader
  // outlive it. The reader holds a pointer to Log, which also means that a TDirect must stay where
  // it was built.
  lumovar::test::TempDir Dir;
  TStrings Log;
  TReader R;
  TXmlDocument Doc;

  // The project lies one folder down, so that files beside it stay inside
  // the temporary folder.
  explicit TDirect(const std::string& Main = "", bool Layout = false) {
    // The folder and main.tex must exist before ReadSourceFile is given the path. Main is how a
    // test sets the document class; the text under test comes in later through Parse.
    fs::create_directories(Dir.path() / "proj");
    lumovar::test::WriteAllText(Dir.path() / "proj" / "main.tex", Main);
    R.Log = &Log;
    R.LayoutPages = Layout;
    R.Name = Path("main.tex");
    R.ReadSourceFile(R.Name);
  }
  // Normalising folds "../x.aux" into a plain path beside proj, and gives tests one spelling to
  // compare with the paths in log lines.
  std::string Path(const std::string& Name) const { return (Dir.path() / "proj" / Name).lexically_normal().string(); }
  // A file dated Age after (or before, when negative) main.tex.
  void Write(const std::string& Name, const std::string& Text, std::chrono::seconds Age) {
    fs::create_directories(fs::path(Path(Name)).parent_path());
    lumovar::test::WriteAllText(Path(Name), Text);
    // The date is set from main.tex's own date and not from the clock, so the order of the two
    // files does not depend on how fast the test runs.
    fs::last_write_time(Path(Name), fs::last_write_time(Path("main.tex")) + Age);
  }
  void Parse(std::u16string_view Text) { R.ParseText(Text); }
  // Moves the document out of the reader. Root, One, All and Paragraphs look at Doc, so they have
  // nothing to show until this has run; plain reader state such as CountersKnown can still be
  // asked for afterwards.
  void Finish() {
    R.Finish();
    Doc = std::move(R.Doc);
  }
  TXmlNode Root() const { return Doc.DocumentElement(); }
  // Gives an empty node when nothing matches, so a mistaken path does not fail here but in the
  // caller's check.
  TXmlNode One(const std::string& XPath) const {
    const std::vector<TXmlNode> Nodes = SelectNodes(Root(), XPath);
    return Nodes.empty() ? TXmlNode() : Nodes.front();
  }
  std::vector<TXmlNode> All(const std::string& XPath) const { return SelectNodes(Root(), XPath); }
  bool Logged(const std::string& Part) const {
    for (const std::string& Line : Log.Lines())
      if (Line.find(Part) != std::string::npos) return true;
    return false;
  }
  // Joins the text of a paragraph's direct children, so a reference and the words around it
  // compare as one string.
  std::vector<std::string> Paragraphs() const {
    std::vector<std::string> Result;
    for (TXmlNode P : All("/article/p")) {
      std::string Text;
      for (TXmlNode Child : P.children()) Text += GetNodeText(Child);
      Result.push_back(Text);
    }
    return Result;
  }
  // Counts lines that contain the text, not occurrences within a line. Tests use it where a
  // message must come once per document or once per reference.
  size_t Count(const std::string& Part) const {
    size_t N = 0;
    for (const std::string& Line : Log.Lines())
      if (Line.find(Part) != std::string::npos) ++N;
    return N;
  }
};

// One display equation: its numbers and labels, then its element.
void Equation(TReader& R, std::u16string_view Env, std::u16string_view Body) {
  // Numbers and labels are settled first, because the element written next carries them. EmitMath
  // then gets the same body wrapped in its environment again.
  R.CollectEquationLabels(Env, Body);
  std::u16string Source = u"\\begin{" + std::u16string(Env) + u"}" + std::u16string(Body) + u"\\end{" +
                          std::u16string(Env) + u"}";
  R.EmitMath(Source, true, u"");
}

// Keeps an empty string for an element without a number, so positions in the result match
// positions in Nodes.
std::vector<std::string> Numbers(const std::vector<TXmlNode>& Nodes) {
  std::vector<std::string> Result;
  for (TXmlNode Node : Nodes) Result.push_back(GetAttr(Node, "number"));
  return Result;
}

}  // namespace

// The label directly after the heading still belongs to it; the blank line ends that paragraph.
// The reference becomes a run that prints 1 and keeps the label name in refkey.
TEST(LatexNumbering, LabelledHeadingIsDestinationAndReferencePrintsItsNumber) {
  TDirect D;
  D.R.StartHeading(u"section", u"A", false, u"A");
  D.Parse(u"\\label{s}\n\nSee \\ref{s}.");
  D.Finish();
  const TXmlNode Heading = D.One("/article/p[@heading='section']");
  EXPECT_EQ(GetAttr(Heading, "number"), "1");
  EXPECT_EQ(GetAttr(Heading, "destkey"), "s");
  EXPECT_EQ(GetAttr(Heading, "role"), "section");
  const TXmlNode Run = D.One("//r[@refkey='s']");
  ASSERT_TRUE(IsNode(Run));
  EXPECT_EQ(GetNodeText(Run), "1");
}

TEST(LatexNumbering, AmbiguousAndDuplicateLabels) {
  // Two labels on one heading: both print its number, neither is its destination.
  TDirect Two;
  Two.R.StartHeading(u"section", u"A", false, u"A");
  Two.Parse(u"\\label{a}\\label{b}\n\n\\ref{a} \\ref{b}");
  Two.Finish();
  EXPECT_FALSE(HasAttr(Two.One("/article/p[@heading]"), "destkey"));
  EXPECT_EQ(GetNodeText(Two.One("//r[@refkey='a']")), "1");
  EXPECT_EQ(GetNodeText(Two.One("//r[@refkey='b']")), "1");

  // One label twice: every reference is an error that keeps its source.
  TDirect Dup;
  Dup.R.StartHeading(u"section", u"A", false, u"A");
  Dup.Parse(u"\\label{x}");
  Dup.R.StartHeading(u"section", u"B", false, u"B");
  Dup.Parse(u"\\label{x}\n\n\\ref{x} and \\ref{x}");
  Dup.Finish();
  EXPECT_TRUE(Dup.Logged("Duplicate label x"));
  const std::string Error = "ERROR | LaTeX | " + Dup.Path("main.tex") + " | не удалось разрешить ссылку «x»";
  // One error line per reference, not per label: two uses of x give two lines.
  EXPECT_EQ(Dup.Count(Error), 2u);
  const std::vector<TXmlNode> Kept = Dup.All("//r[@linkerror]");
  ASSERT_EQ(Kept.size(), 2u);
  EXPECT_EQ(GetNodeText(Kept[0]), "\\ref{x}");
  // The source stays the text of the run and the message travels apart from it in linkerror.
  EXPECT_EQ(GetAttr(Kept[0], "linkerror"), " [ERROR не удалось разрешить ссылку «x»]");
  // The duplicated name must not survive as a destination on either heading.
  EXPECT_TRUE(Dup.All("//*[@destkey]").empty());
}

TEST(LatexNumbering, BookChaptersAppendixAndEquationRules) {
  TDirect D("\\documentclass{book}\n");
  TReader& R = D.R;
  R.StartHeading(u"chapter", u"One", false, u"One");
  R.StartHeading(u"chapter", u"Two", false, u"Two");
  for (int I = 0; I < 3; ++I) Equation(R, u"equation", u"x");
  R.AppendixMode = true;  // as \appendix leaves it
  // Without this reset the chapter count would go on from 2. From zero, the next chapter is 1,
  // printed as A.
  R.ChapterNo = R.SectionNo = 0;
  R.StartHeading(u"chapter", u"App", false, u"App");
  R.StartHeading(u"section", u"Sec", false, u"Sec");
  Equation(R, u"equation", u"y");
  D.Finish();
  // The last equation stands after section A.1 and is still A.1, because a book's equations count
  // within the chapter and the section adds nothing.
  EXPECT_EQ(Numbers(D.All("//math")), (std::vector<std::string>{"2.1", "2.2", "2.3", "A.1"}));
  EXPECT_EQ(Numbers(D.All("/article/p[@heading]")), (std::vector<std::string>{"1", "2", "A", "A.1"}));
  const TXmlNode Appendix = D.One("/article/p[@number='A']");
  EXPECT_EQ(GetAttr(Appendix, "appendix"), "1");
  EXPECT_EQ(GetAttr(Appendix, "pagebefore"), "1");
  EXPECT_EQ(GetAttr(D.Root(), "book"), "1");
}

// One equation counter is followed through three rules, so every expected number depends on the
// steps before it. Under \numberwithin both parts work: section A gives 1.1 and 1.2, and section B
// restarts the count at 2.1.
TEST(LatexNumbering, NumberWithinAndWithout) {
  TDirect D;
  TReader& R = D.R;
  D.Parse(u"\\numberwithin{equation}{section}");
  R.StartHeading(u"section", u"A", false, u"A");
  Equation(R, u"equation", u"a");
  Equation(R, u"equation", u"b");
  R.StartHeading(u"section", u"B", false, u"B");
  Equation(R, u"equation", u"c");
  // Removes prefix and reset but keeps the count: equation c left it at 1, so d is 2, and section
  // C no longer resets it, so e is 3.
  D.Parse(u"\\counterwithout{equation}{section}");
  Equation(R, u"equation", u"d");
  R.StartHeading(u"section", u"C", false, u"C");
  Equation(R, u"equation", u"e");
  // The starred form brings back the reset without the prefix, so the first equation of section D
  // is plain 1 and not 4.1.
  D.Parse(u"\\counterwithin*{equation}{section}");
  R.StartHeading(u"section", u"D", false, u"D");
  Equation(R, u"equation", u"f");
  // A refused rule keeps its source and numbers are no longer trusted.
  D.Parse(u"\\numberwithin{equation}{part}");
  D.Finish();
  EXPECT_EQ(Numbers(D.All("//math")), (std::vector<std::string>{"1.1", "1.2", "2.1", "2", "3", "1"}));
  EXPECT_TRUE(D.Logged("Preserved unsupported command \\numberwithin"));
  EXPECT_FALSE(D.R.CountersKnown);
}

TEST(LatexNumbering, EquationRows) {
  TDirect D;
  TReader& R = D.R;
  // Three numbered rows, one labelled: no single destination.
  Equation(R, u"align", u"a &= b \\\\ c &= d \\label{mid} \\\\[2pt] e &= f");
  // \nonumber, a tag, an empty last row and a starred environment.
  Equation(R, u"gather", u"x \\nonumber \\\\ y \\tag{T} \\\\ z \\\\");
  // In a starred environment only the tagged row has a number. Tags do not step the counter, which
  // stays at 4 after the gather above.
  Equation(R, u"align*", u"p \\\\ q \\tag{Q}");
  // Rows inside subequations take letters of the parent number.
  R.SubEquation = u"4";
  // The parent number and the flag are set by hand here, which makes the following rows take
  // letters after 4 instead of numbers of their own.
  R.InSubEquations = true;
  Equation(R, u"align", u"a \\label{sa} \\\\ b");
  // The align above used a and b, so these 24 equations take c to z. The one that follows is the
  // 27th row and no letter is left for it: it gets no number, and its label k stays unresolved.
  for (int I = 0; I < 24; ++I) Equation(R, u"equation", u"r");
  Equation(R, u"equation", u"last \\label{k}");
  R.InSubEquations = false;
  // Flag and parent number are put back together, so that nothing read later is lettered.
  R.SubEquation.clear();
  D.Parse(u"\\eqref{mid} \\ref{sa} \\ref{k}");
  D.Finish();
  const std::vector<std::string> Got = Numbers(D.All("//math"));
  // 3 displays, 1 lettered align, 24 equations and the last one make 29; the indices below rely on
  // it.
  ASSERT_EQ(Got.size(), 29u);
  EXPECT_EQ(Got[0], "1, 2, 3");
  // Row x is suppressed, y prints its tag, z takes 4, and the empty row after the last break takes
  // nothing.
  EXPECT_EQ(Got[1], "T, 4");
  EXPECT_EQ(Got[2], "Q");
  EXPECT_EQ(Got[3], "4a, 4b");
  EXPECT_EQ(Got[27], "4z");
  EXPECT_EQ(Got[28], "");
  EXPECT_TRUE(D.All("//math[@destkey]").empty());
  // The label belongs to its own row, so it gives 2 and not the joined "1, 2, 3"; \eqref adds the
  // parentheses.
  EXPECT_EQ(GetNodeText(D.One("//r[@refkey='mid']")), "(2)");
  EXPECT_EQ(GetNodeText(D.One("//r[@refkey='sa']")), "4a");
  EXPECT_TRUE(D.Logged("Unresolved label k"));
}

// A labelled equation with one plain number gives number and label up as attributes and loses
// their commands from its code. Of the four equations the first two qualify; the third has a tag
// with markup, the fourth a label inside split.
TEST(LatexNumbering, LabelledEquationHandsItsNumberToIdml) {
  TDirect D;
  TReader& R = D.R;
  Equation(R, u"equation*", u"x \\tag*{A}\\label{k} % note\n");
  Equation(R, u"equation", u"y \\label{plain}");
  // A tag that is not the number's plain form stays in the code.
  Equation(R, u"equation", u"z \\tag{$\\alpha$}\\label{greek}");
  Equation(R, u"equation", u"w \\begin{split}a\\label{inner}\\end{split}");
  D.Finish();
  const std::vector<TXmlNode> Math = D.All("//math");
  ASSERT_EQ(Math.size(), 4u);
  EXPECT_EQ(GetAttr(Math[0], "destkey"), "k");
  EXPECT_EQ(GetAttr(Math[0], "equationtarget"), "1");
  // \tag* prints without parentheses, which baretag records; the ordinary number below must not
  // have it.
  EXPECT_EQ(GetAttr(Math[0], "baretag"), "1");
  // Each removed command leaves one space, so with the two already there x is followed by four.
  // The line break after the comment must stay, or the comment would swallow \end.
  EXPECT_EQ(GetAttr(Math[0], "code"), "\\begin{equation*}x    % note\n\\end{equation*}");
  EXPECT_TRUE(D.Logged("INFO | Equation number and destination moved to IDML | k | A"));
  EXPECT_EQ(GetAttr(Math[1], "equationtarget"), "1");
  EXPECT_FALSE(HasAttr(Math[1], "baretag"));
  // The tagged equation before it took no number, so the count starts here.
  EXPECT_EQ(GetAttr(Math[1], "number"), "1");
  // It can still be linked to, even though its tag stays in the code.
  EXPECT_EQ(GetAttr(Math[2], "destkey"), "greek");
  EXPECT_FALSE(HasAttr(Math[2], "equationtarget"));
  EXPECT_FALSE(HasAttr(Math[3], "equationtarget"));
}

// Every refused counter operation must leave its own message. The bounds are those of a 32-bit
// signed integer, tried one step beyond either end. A value must be a whole number through to its
// last character: 0x10, 1e3 and 5pt all begin with a digit and are refused. Roman style ends at
// 3999, so a step to 4000 has no printed form.
TEST(LatexNumbering, CounterCommands) {
  struct TCase {
    const char* Source;
    const char* Message;
  } const kCases[] = {
      {"\\newcounter{c}\\setcounter{c}{2147483647}\\stepcounter{c}", "Counter increment outside supported range: c"},
      {"\\newcounter{c}\\setcounter{c}{2147483647}\\addtocounter{c}{1}", "Counter addition outside supported range: c"},
      {"\\newcounter{c}\\setcounter{c}{-2147483648}\\addtocounter{c}{-1}", "Counter addition outside supported range: c"},
      {"\\newcounter{c}\\setcounter{c}{0x10}", "Cannot evaluate counter c"},
      {"\\newcounter{c}\\setcounter{c}{1e3}", "Cannot evaluate counter c"},
      {"\\newcounter{c}\\setcounter{c}{5pt}", "Cannot evaluate counter c"},
      {"\\setcounter{nosuch}{1}", "Cannot evaluate counter nosuch"},
      {"\\stepcounter{nosuch}", "Unknown counter nosuch"},
      {"\\newcounter{d}[part]", "Counter reset by parent is unsupported: d"},
      {"\\newcounter{c}\\def\\thec{x}\\refstepcounter{c}", "Custom appearance of counter c requires explicit reference"},
      {"\\newcounter{c}\\counterwithin[\\roman]{c}{section}\\setcounter{c}{3999}\\stepcounter{c}",
       "Counter outside supported format range: c"},
  };
  for (const TCase& Case : kCases) {
    SCOPED_TRACE(Case.Source);
    readertest::TRead R;
    readertest::Read(R, {{"main.tex", readertest::Body(Case.Source)}});
    EXPECT_TRUE(R.Logged(Case.Message));
  }
  readertest::TRead Class;
  readertest::Read(Class, {{"main.tex", "\\documentclass{amsart}\n" + readertest::Body("x")}});
  EXPECT_TRUE(Class.Logged("Unconfigured class counters: amsart"));
  readertest::TRead Local;
  // A class file lying in the project, even an empty one, stops the warning about class counters
  // that amsart gets above.
  readertest::Read(Local, {{"main.tex", "\\documentclass{mine}\n" + readertest::Body("x")}, {"mine.cls", ""}});
  EXPECT_FALSE(Local.Logged("Unconfigured class counters"));
}

TEST(LatexNumbering, CounterValuesAndStyles) {
  TDirect D;
  // Counter c goes 4, 3 and back to 4, and the label takes the value after the last step. The
  // value x for tocdepth is no number; it must pass without the message other counters get, as the
  // last check confirms.
  D.Parse(u"\\newcounter{c}\\setcounter{c}{4}\\addtocounter{c}{-1}\\refstepcounter{c}\\label{four}"
          u"\\newcounter{r}\\counterwithin[\\Roman]{r}{section}\\setcounter{secnumdepth}{1}"
          u"\\setcounter{lofdepth}{2}\\setcounter{lotdepth}{2}\\setcounter{tocdepth}{x}");
  D.R.StartHeading(u"section", u"S", false, u"S");
  // With secnumdepth at 1, sections keep their numbers and subsections lose them.
  D.R.StartHeading(u"subsection", u"Unnumbered now", false, u"Unnumbered now");
  // Counter r is stepped twice inside section 1, so its second label reads 1.II: the section in
  // its own style, then r in upper-case Roman.
  D.Parse(u"\\refstepcounter{r}\\label{r1}\\refstepcounter{r}\\label{r2} \\ref{four} \\ref{r2}");
  D.Finish();
  EXPECT_EQ(GetNodeText(D.One("//r[@refkey='four']")), "4");
  EXPECT_EQ(GetNodeText(D.One("//r[@refkey='r2']")), "1.II");
  EXPECT_FALSE(HasAttr(D.One("/article/p[@heading='subsection']"), "number"));
  // The lists' depth counters leave the numbers trusted.
  EXPECT_FALSE(D.Logged("Cannot evaluate counter"));
}

TEST(LatexNumbering, PlainHeadingNames) {
  struct TCase {
    const char16_t* Title;
    const char16_t* Name;
  } const kCases[] = {
      {u"  Intro\n  and   more.", u"Intro and more"},
      {u"A~B \\label{x}\\& C", u"A\u00A0B & C"},
      {u"With \\emph{markup}", u""},
      {u"Math $x$", u""},
      {u"Unknown ??", u""},
      {u"Kept % comment\n end", u"Kept end"},
  };
  for (const TCase& Case : kCases) {
    std::u16string Name;
    HeadingPlainName(Case.Title, Name);
    EXPECT_EQ(Name, std::u16string(Case.Name)) << Utf16ToUtf8(Case.Title);
  }
  std::u16string Roman;
  // 1994 is M, CM, XC and IV in turn.
  RomanNumeral(1994, Roman);
  EXPECT_EQ(Roman, u"MCMXCIV");
  // Roman still holds the numeral for 1994 here, so this also shows that a number out of range
  // clears the result.
  RomanNumeral(4000, Roman);
  EXPECT_EQ(Roman, u"");
}

// Target t is declared twice and so cannot be linked to, u is declared once and works, and "gone"
// is not declared at all. A target name containing a command cannot be looked up and is reported
// as written.
TEST(LatexNumbering, HyperlinkTargets) {
  TDirect D;
  D.R.StartHeading(u"section", u"A", false, u"A");
  D.Parse(u"\\label{sec}\n\n\\hypertarget{t}{a} \\hypertarget{t}{b} \\hyperlink{t}{c}\n\n"
          u"\\hypertarget{u}{d} \\hyperlink{u}{e} \\hyperref[sec]{f} \\hyperlink{gone}{g}\n\n"
          u"\\hyperlink{\\x}{\\textbf{h} i}");
  D.Finish();
  EXPECT_EQ(D.Count("Duplicate explicit hyperlink target: t"), 1u);
  EXPECT_EQ(D.Count("No unambiguous hyperlink target for t"), 2u);
  EXPECT_TRUE(D.Logged("ERROR | LaTeX | " + D.Path("main.tex") + " | нет однозначной цели ссылки «t»"));
  EXPECT_TRUE(D.Logged("нет однозначной цели ссылки «gone»"));
  EXPECT_TRUE(D.Logged("не найдена цель ссылки «\\x»"));
  // The prefix keeps names from \hypertarget apart from labels; \hyperref below refers to the
  // label sec without it.
  EXPECT_EQ(GetAttr(D.One("//r[text()='d']"), "destkey"), "hypertarget:u");
  EXPECT_EQ(GetAttr(D.One("//r[text()='e']"), "refkey"), "hypertarget:u");
  EXPECT_EQ(GetAttr(D.One("//r[text()='f']"), "refkey"), "sec");
  // The first of two equal targets does not win either.
  EXPECT_FALSE(HasAttr(D.One("//r[text()='a']"), "destkey"));
}

// An AUX file newer than main.tex supplies what the reader cannot count itself, pages and titles,
// but only for a label whose number agrees with the reader's. Label s agrees on 1 and gives page 5
// and Intro. For t the file says 7 where the reader counted 2, so the reference keeps its source.
TEST(LatexNumbering, CurrentAuxGivesPagesAndTitles) {
  TDirect D;
  D.Write("main.aux",
          "\\relax\n\\newlabel{s}{{1}{5}{Intro}{section.1}{}}\n\\newlabel{t}{{7}{5}}\n"
          "\\@input{sub/ch1.aux}\n\\@input{../x.aux}\n\\newlabel{unknown}{{9}{9}}\n",
          10s);
  // Reached through \@input from main.aux. The doubled braces around 3 must come off before the
  // number is compared with the reader's own.
  D.Write("sub/ch1.aux", "\\newlabel{u}{{{3}}{8}{Third}{}{}}\n", 10s);
  // Lies outside the project folder and must not be read. If it were, label u would have a second
  // page, 99, against the 8 expected below.
  D.Write("../x.aux", "\\newlabel{u}{{3}{99}}\n", 10s);
  D.R.StartHeading(u"section", u"Intro", false, u"Intro");
  D.Parse(u"\\label{s}");
  D.R.StartHeading(u"section", u"Other", false, u"Other");
  D.Parse(u"\\label{t}");
  D.R.StartHeading(u"section", u"Third", false, u"Third");
  D.Parse(u"\\label{u}\n\n\\pageref{s} \\nameref{s} \\ref{t} \\pageref{u} \\nameref{u}");
  D.Finish();
  EXPECT_TRUE(D.Logged("INFO | Reading label records from " + D.Path("main.aux")));
  EXPECT_TRUE(D.Logged("INFO | Reading label records from " + D.Path("sub/ch1.aux")));
  EXPECT_FALSE(D.Logged("x.aux"));
  EXPECT_EQ(D.Paragraphs().back(), "5 Intro \\ref{t} 8 Third");
  EXPECT_TRUE(D.Logged("Label disagreement with AUX for t; retaining source reference"));
}

TEST(LatexNumbering, OutdatedAuxIsSkipped) {
  // The same outdated file is tried with page layout off and on; it is skipped both times and only
  // the treatment of \pageref differs.
  for (const bool Layout : {false, true}) {
    SCOPED_TRACE(Layout);
    TDirect D("", Layout);
    // Ten seconds older than main.tex is enough to make the record outdated, although its number 1
    // would agree.
    D.Write("main.aux", "\\newlabel{s}{{1}{5}{Intro}{}{}}\n", -10s);
    D.R.StartHeading(u"section", u"Intro", false, u"Intro");
    D.Parse(u"\\label{s}\n\n\\pageref{s}");
    D.Finish();
    EXPECT_TRUE(D.Logged("Skipped outdated AUX " + D.Path("main.aux")));
    // The last paragraph is nothing but the reference, so its first child is the run to look at.
    const TXmlNode Run = D.All("/article/p").back().first_child();
    if (!Layout) {
      // With layout off no page can be given: the source stays, the label name goes into pagekey
      // and the root is marked with offlinepages.
      EXPECT_EQ(GetNodeText(Run), "\\pageref{s}");
      EXPECT_TRUE(D.Logged("Page number not available without a current AUX: s"));
      EXPECT_EQ(GetAttr(D.Root(), "offlinepages"), "1");
      EXPECT_EQ(GetAttr(Run, "pagekey"), "s");
    } else {
      // With layout on the run is a link to the label with 0 as its text, and no page from the old
      // file gets in.
      EXPECT_EQ(GetNodeText(Run), "0");
      EXPECT_EQ(GetAttr(Run, "pageref"), "link");
      EXPECT_EQ(GetAttr(Run, "refkey"), "s");
    }
  }
}

// The class has counters the reader does not know, so its own count, 1 for this heading, is not
// used and the AUX number 3 is printed. The record for "bad" has a command inside its number and
// is not accepted, so that reference keeps its source.
TEST(LatexNumbering, UntrustedNumbersComeFromCurrentAux) {
  TDirect D("\\documentclass{amsart}\n");
  D.Write("main.aux", "\\newlabel{s}{{3}{7}}\n\\newlabel{bad}{{\\relax 1}{7}}\n", 10s);
  D.R.StartHeading(u"section", u"Intro", false, u"Intro");
  D.Parse(u"\\label{s}\\label{bad}\n\n\\ref{s} \\pageref{s} \\ref{bad}");
  D.Finish();
  EXPECT_TRUE(D.Logged("Unresolved label s"));
  EXPECT_EQ(D.Paragraphs().back(), "3 7 \\ref{bad}");
  // The notice comes once for the document, not once per label, and names the reason.
  EXPECT_EQ(D.Count("INFO | Label numbers taken from the AUX file because the reader's numbering is untrusted: "
                    "class amsart has unknown counters"),
            1u);
}

TEST(LatexNumbering, UnreadableAuxAndHostileRecords) {
  // A folder named main.aux, records that break off, and an @input ring.
  TDirect Folder;
  fs::create_directories(Folder.Path("main.aux"));
  // Finish must get through with a folder in the AUX file's place and only log that it is
  // unreadable.
  Folder.Finish();
  EXPECT_TRUE(Folder.Logged("Unreadable AUX " + Folder.Path("main.aux") + ": "));

  TDirect D;
  // Holds two records that break off, an \@input of itself and, at the end, the bytes C3 28, which
  // are not valid UTF-8: C3 needs a following byte from 80 to BF.
  D.Write("main.aux", "\\newlabel{s}{{1}\n\\newlabel{s\n\\@input{main.aux}\n\\@input{a.aux}\n\xC3\x28", 10s);
  // Closes the ring back to main.aux, names itself, and adds an absolute path and a file with
  // another extension. Reading has to end in spite of the ring.
  D.Write("a.aux", "\\@input{main.aux}\n\\@input{a.aux}\n\\@input{/etc/x.aux}\n\\@input{b.txt}\n", 10s);
  D.R.StartHeading(u"section", u"A", false, u"A");
  D.Parse(u"\\label{s}\n\n\\ref{s}");
  D.Finish();
  EXPECT_TRUE(D.Logged("Unreadable AUX " + D.Path("main.aux")));
  // The reader's own count is intact, so the reference still resolves without any AUX data.
  EXPECT_EQ(GetNodeText(D.One("//r[@refkey='s']")), "1");
}

// Runs whole sources through the reader, so the commands themselves drive the counters that other
// tests set by hand. Equation and figure are both 1.1 because each has its own count within the
// chapter; subequations takes 1.2 as parent, so its first row is 1.2a.
TEST(LatexNumbering, WholeSourcesNumberAsTeXDoes) {
  readertest::TRead R;
  readertest::Read(
      R, {{"main.tex", "\\documentclass{book}\n\\usepackage{amsmath}\n" +
                           readertest::Body("\\chapter{One}\\label{c1}\n\\section{Intro}\\label{s}\n"
                                            "\\begin{equation}x\\label{e}\\end{equation}\n"
                                            "\\begin{figure}\\caption{F}\\label{f}\\end{figure}\n"
                                            "\\begin{subequations}\\begin{align}a\\label{sa}\\\\b\\end{align}"
                                            "\\end{subequations}\n"
                                            "\\appendix\\chapter{App}\\label{app}\n\n"
                                            "\\ref{c1} \\ref{s} \\eqref{e} \\ref{f} \\ref{sa} \\ref{app} "
                                            "\\nameref{s}")}});
  EXPECT_EQ(R.Paragraphs().back(), "1 1.1 (1.1) 1.1 1.2a A Intro");
  // Label sa is not in the list: its align has two numbered rows and so no single destination,
  // though the reference to it still prints.
  for (const char* Key : {"c1", "s", "e", "f", "app"})
    EXPECT_EQ(SelectNodes(R.Root(), std::string("//*[@destkey='") + Key + "']").size(), 1u) << Key;
  EXPECT_FALSE(R.Logged("не удалось разрешить ссылку"));
}

// The reader does not carry out the redefined \thesection; it only notes that its section numbers
// can no longer be relied on. Its own count would give 1, while the current AUX file has the A
// that TeX printed, so A and page 2 are used.
TEST(LatexNumbering, CustomAppearanceTakesTeXsNumberFromCurrentAux) {
  TDirect D;
  D.Write("main.aux", "\\newlabel{s}{{A}{2}{Intro}{section.1}{}}\n", 10s);
  // Must come before the heading, whose number is settled when it starts.
  D.Parse(u"\\renewcommand{\\thesection}{\\Alph{section}}");
  D.R.StartHeading(u"section", u"Intro", false, u"Intro");
  D.Parse(u"\\label{s}\n\n\\ref{s} \\pageref{s}");
  D.Finish();
  EXPECT_TRUE(D.Logged("Custom counter appearance: following references may retain their source"));
  EXPECT_EQ(D.Paragraphs().back(), "A 2");
  EXPECT_TRUE(D.Logged("numbering is untrusted: \\thesection was redefined"));
}
