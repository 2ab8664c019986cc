// Reading whole projects: files and the include stack, local packages and
// options, the parse loop, the dispatcher's order, definitions, limits, the
// document environment and the finishing pass.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

// Writes small projects into directories of their own, reads them from the main file on, and
// compares the resulting XML, its text with paragraphs joined by "|", the log lines and the error
// string. Files that the helper cannot write, such as copied fixtures, links or a pipe, are put in
// place before the read starts. Trouble with an included file leaves an error marker in the text
// and the read goes on, whereas an undecodable main file or an exceeded limit ends it with an
// error. Two tests go around the helper: one fills the reference table by hand between creating
// the reader and finishing it, the other stops the entry function through its log.
TEST(LatexReaderFiles, EngineProfileFirstAndBodyWithoutDocument) {
  TRead R;
  Read(R, {{"main.tex", "plain text\n"}});
  ASSERT_GE(R.Log.Count(), 1);
  EXPECT_EQ(R.Log[0], "INFO | TeX conditional engine profile: XeTeX");
  EXPECT_EQ(R.Text(), "plain text");
  EXPECT_EQ(GetLocalName(R.Root()), "article");
}

TEST(LatexReaderFiles, IncludeCycleIsAnErrorAndTheReadGoesOn) {
  TRead R;
  // main.tex is still open when a.tex asks for it, which makes the second request a cycle.
  Read(R, {{"main.tex", Body("before \\input{a} after")}, {"a.tex", "in a \\input{main}\n"}});
  // The log line gives the path of the file that holds the \input, here a.tex, and the message
  // gives the file it asked for.
  const std::string Line = "ERROR | LaTeX | " + R.Path("a.tex") + " | циклическое подключение файла «main.tex»";
  EXPECT_TRUE(R.Logged(Line)) << R.Text();
  EXPECT_NE(R.Text().find("after"), std::string::npos);
  EXPECT_NE(R.Text().find("[ERROR циклическое подключение файла «main.tex»]"), std::string::npos);
}

TEST(LatexReaderFiles, InclusionDepthLimit) {
  TRead R;
  std::map<std::string, std::string> Files{{"main.tex", "\\input{f1}\n"}};
  // f48.tex asks for f49.tex, which does not exist; the limit has to strike before that could be
  // noticed.
  for (int I = 1; I <= 48; ++I) Files["f" + std::to_string(I) + ".tex"] = "\\input{f" + std::to_string(I + 1) + "}\n";
  std::string Error;
  Read(R, Files, &Error);
  // With main.tex and f1 to f47 open, 48 files are on the stack, and f48.tex as the 49th is
  // refused.
  EXPECT_EQ(Error, "LaTeX inclusion depth exceeded: " + R.Path("f48.tex"));

  TRead Fits;
  // Ending the chain at f47.tex leaves exactly 48 open files, the deepest project that still
  // reads. f48.tex is written too but nobody asks for it.
  Files["f47.tex"] = "deep\n";
  Read(Fits, Files, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Fits.Text(), "deep");
}

// Files that are not UTF-8 are named with the line of the first bad byte: a
// chapter saved in Windows-1251 (its marker in the text keeps naming the file
// only), and a JPEG renamed to main.tex.
TEST(LatexReaderFiles, FilesThatAreNotUtf8AreNamedWithTheLineOfTheFirstBadByte) {
  TRead R;
  // The fixture is copied as it is, since its bytes outside UTF-8 are the point of the test.
  std::filesystem::copy_file(lumovar::test::FixturePath("latexreader/chapter-cp1251.tex"), R.Path("chapter.tex"));
  Read(R, {{"main.tex", Body("before \\input{chapter} after")}});
  EXPECT_TRUE(R.Logged("ERROR | LaTeX | " + R.Main + " | не удалось прочитать файл «chapter.tex» | EConvertError | The "
                       "input contains invalid UTF-8: " + R.Path("chapter.tex") + ", line 3."))
      << R.Lines("ERROR").size();
  EXPECT_NE(R.Text().find("[ERROR не удалось прочитать файл «chapter.tex»]"), std::string::npos) << R.Text();
  EXPECT_NE(R.Text().find("after"), std::string::npos);

  TRead Jpeg;
  std::filesystem::copy_file(lumovar::test::FixturePath("run/photo.jpg"), Jpeg.Path("main.tex"));
  std::string Error;
  // No files are handed over because main.tex is already in place. Nothing includes the main file,
  // so there is no text to carry a marker and the read ends with the error.
  Read(Jpeg, {}, &Error);
  EXPECT_EQ(Error, "The input contains invalid UTF-8: " + Jpeg.Path("main.tex") + ", line 1.");
}

TEST(LatexReaderFiles, IncludedFileWithoutFinalLineBreakCountsItsOwnCharacters) {
  TRead R;
  Read(R, {{"main.tex", "\\input{a}\n"}, {"a.tex", "a\xF0\x9D\x94\xB8"}});
  // The second character lies outside the basic plane and takes two UTF-16 units, so with the "a"
  // the count is 3. A line break supplied at the end of the file must not be counted.
  EXPECT_TRUE(R.Logged("OK | Read 3 characters from " + R.Path("a.tex")));
  EXPECT_EQ(R.Text(), "a\xF0\x9D\x94\xB8");
}

TEST(LatexReaderFiles, UnreadableFiles) {
  TRead R;
  Read(R, {{"main.tex", "x \\input{bad} y\n"}, {"bad.tex", "ok\r\nok\rthird \xC3\x28"}});
  EXPECT_TRUE(R.Logged("ERROR | LaTeX | " + R.Main + " | не удалось прочитать файл «bad.tex» | EConvertError | The input "
                       "contains invalid UTF-8: " + R.Path("bad.tex") + ", line 3."));
  EXPECT_NE(R.Text().find("y"), std::string::npos);

  TRead Main;
  std::string Error;
  Read(Main, {{"main.tex", "\xC3\x28"}}, &Error);
  EXPECT_EQ(Error, "The input contains invalid UTF-8: " + Main.Path("main.tex") + ", line 1.");

  // A FIFO is not a regular file: it counts as missing at once, without
  // waiting for a writer.
  TRead Fifo;
  ASSERT_EQ(::mkfifo(Fifo.Path("pipe.tex").c_str(), 0600), 0);
  Read(Fifo, {{"main.tex", "\\input{pipe} after\n"}});
  // The name appears as it was typed, without the extension that was tried.
  EXPECT_TRUE(Fifo.Logged("ERROR | LaTeX | " + Fifo.Main + " | не найден подключаемый файл «pipe»"));
  EXPECT_NE(Fifo.Text().find("after"), std::string::npos);
}

TEST(LatexReaderFiles, CharactersXmlCannotHoldBecomeBlanks) {
  TRead R;
  // The length 5 is passed because the string would otherwise end at its NUL. That character and
  // the form feed each become one blank, hence the count of 2.
  Read(R, {{"main.tex", std::string("a\0b\fc", 5) + "\n"}});
  EXPECT_EQ(R.Text(), "a b c");
  EXPECT_TRUE(R.Logged(R.Main + ": Replaced characters that XML cannot hold: 2"));
}

TEST(LatexReaderFiles, EndDocumentInIncludedFileEndsAll) {
  TRead R;
  // \end{document} in a.tex ends the outer file as well: neither "lost" behind it nor "three" in
  // main.tex is read.
  Read(R, {{"main.tex", Body("one \\input{a} three")}, {"a.tex", "two\n\\end{document}\nlost\n"}});
  EXPECT_EQ(R.Text(), "one two");
}

TEST(LatexReaderFiles, LatestSourceIsStamped) {
  TRead R;
  Read(R, {{"main.tex", "x\n"}});
  const std::string Stamp = GetAttr(R.Root(), "latestsource");
  // Just the form is checked, 17 decimal digits without separators, and not the value.
  EXPECT_EQ(Stamp.size(), 17u);
  EXPECT_EQ(Stamp.find_first_not_of("0123456789"), std::string::npos);
}

TEST(LatexReaderPackages, OptionsRunInDeclarationOrderOnce) {
  // The %s is filled with nothing or with a star. The document asks for b,a: plain \ProcessOptions
  // follows the declarations and gives AB, the starred form follows the request and gives BA.
  const std::string Package =
      "\\DeclareOption{a}{\\AtBeginDocument{A}}\\DeclareOption{b}{\\AtBeginDocument{B}}\\ProcessOptions%s\n";
  struct TCase {
    std::string Star;
    std::string Text;
  } Cases[] = {{"", "AB"}, {"*", "BA"}};
  for (const TCase& C : Cases) {
    std::string Sty = Package;
    Sty.replace(Sty.find("%s"), 2, C.Star);
    TRead R;
    Read(R, {{"main.tex", "\\documentclass{article}\\usepackage[b,a]{p}\\usepackage{p}\n" + Body("")}, {"p.sty", Sty}});
    EXPECT_EQ(R.Text(), C.Text) << C.Star;
    EXPECT_EQ(R.Lines("Reading local declarations from").size(), 1u);
  }
}

// A journal's class beside the main file, as journals ship their templates,
// with the classes' idioms that re-enter themselves: the one-paragraph
// document keeps its title block and its paragraph.
TEST(LatexReaderPackages, LocalClassIdiomsThatReenterThemselvesLeaveTheParagraph) {
  // \normalsize, \and and \jrunning all name themselves in their own replacement text. The reader
  // has its own meaning for the first two, so the definition of \jrunning is the one that takes
  // effect and gets expanded.
  const std::string Class =
      "\\NeedsTeXFormat{LaTeX2e}\\ProvidesClass{journal}\n\\LoadClass{article}\n"
      "\\renewcommand\\normalsize{\\@setfontsize\\normalsize\\@xpt{12}}\\normalsize\n"
      "\\def\\and{\\noexpand\\protect\\noexpand\\and}\n"
      "\\newcommand\\jrunning{\\@unknowninternal\\jrunning}\n";
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", "\\documentclass{journal}\n\\title{On Rings}\\author{Ann \\and Bob}\n" +
                            Body("\\maketitle\n\\jrunning\n\nOne paragraph of text.")},
           {"journal.cls", Class}},
       &Error);
  ASSERT_EQ(Error, "");
  const std::string Text = R.Text();
  EXPECT_NE(Text.find("On Rings"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Ann"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Bob"), std::string::npos) << Text;
  // The title block and the preserved \jrunning come earlier, so the body text has to be the last
  // paragraph, with nothing joined to it.
  EXPECT_EQ(R.Paragraphs().back(), "One paragraph of text.");
  EXPECT_TRUE(R.Logged("Preserved self-re-entering macro \\jrunning"));
  // The class's own \normalsize and \and are not taken.
  EXPECT_TRUE(R.Logged("kept the reader's meaning of \\normalsize"));
  EXPECT_TRUE(R.Logged("kept the reader's meaning of \\and"));
  // The definition of \and was turned down, so its text is never expanded and cannot re-enter
  // itself.
  EXPECT_FALSE(R.Logged("Preserved self-re-entering macro \\and"));
}

// A local style that redefines \section through \@startsection, \LaTeX
// through \kern and \sbox, and \maketitle (as the elsarticle documentation's
// style does), or the quote environment through \list (as article.cls does):
// the reader's own meanings stay, with one INFO line per command naming the
// file of the definition; so does \footnote, which the style switches off
// with \let...\relax as classes do once a command has run. Its definitions
// that print (\textbf, a \subsection its hook code defines) replace the
// reader's, as xelatex prints them, and names the reader does not know are
// defined.
TEST(LatexReaderPackages, LocalStyleKeepsTheReadersMeaningWhereItsDefinitionReliesOnKernelCode) {
  // \section is defined twice here and must still give a single log line. The \subsection
  // definition sits in a hook and takes effect when the document begins, after the package has
  // been read.
  const std::string Style =
      "\\ProvidesPackage{rvd}\n"
      "\\def\\section{\\@startsection{section}{1}{\\z@}{-3.5ex plus -1ex minus -.2ex}{2.3ex plus .2ex}"
      "{\\normalfont\\Large\\bfseries}}\n"
      "\\def\\section{\\@startsection{section}{1}{\\z@}{3ex}{2ex}{\\bfseries}}\n"
      "\\DeclareRobustCommand\\LaTeX{L\\kern-.36em\\sbox\\z@ T\\vbox to\\ht\\z@{\\hbox{\\check@mathfonts"
      "\\fontsize\\sf@size\\z@\\math@fontsfalse\\selectfont A}\\vss}\\kern-.15em\\TeX}\n"
      "\\long\\def\\maketitle{\\begingroup\\def\\thefootnote{\\fnsymbol{footnote}}\\@maketitle\\endgroup}\n"
      "\\let\\footnote\\relax\n"
      "\\NewDocumentCommand\\textbf{m}{[#1]}\n"
      "\\newcommand\\journalname{Journal of Rings}\n"
      "\\AtBeginDocument{\\def\\subsection#1{[#1]}}\n"
      "\\renewenvironment{quote}{\\list{}{\\rightmargin\\leftmargin}\\item\\relax}{\\endlist}\n"
      "\\newenvironment{jbox}{[}{]}\n";
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", "\\documentclass{article}\\usepackage{rvd}\n\\title{On Rings}\n" +
                            Body("\\maketitle\n\\section{Intro}\nThe \\LaTeX{} logo in \\journalname, "
                                 "\\textbf{bold}\\footnote{A note.}.\n\\begin{quote}Quoted.\\end{quote}\n"
                                 "\\begin{jbox}boxed\\end{jbox}\n\\input{more}")},
           {"rvd.sty", Style},
           {"more.tex", "\\renewcommand\\TeX{TX}\\subsection{More}\\TeX."}},
       &Error);
  ASSERT_EQ(Error, "");
  std::vector<std::string> Headings;
  for (TXmlNode Heading : SelectNodes(R.Root(), "/article/p[@heading]")) {
    std::string Words;
    // A heading may consist of several runs, so their texts are joined before the comparison.
    for (TXmlNode Run : Heading.children()) Words += GetNodeText(Run);
    Headings.push_back(Words);
  }
  // "More" must be missing here: the style's \subsection prints it in brackets as ordinary text,
  // while \section keeps making headings.
  EXPECT_EQ(Headings, (std::vector<std::string>{"Intro"}));
  const std::string Text = R.Text();
  EXPECT_NE(Text.find("On Rings"), std::string::npos) << Text;
  EXPECT_NE(Text.find("The LaTeX logo in Journal of Rings, [bold]."), std::string::npos) << Text;
  // \TeX is redefined by an included file of the document, not by the style, and the new meaning
  // is used at once.
  EXPECT_NE(Text.find("[More]TX."), std::string::npos) << Text;
  // The note may be stored under either element name; together there must be one, which shows that
  // \let\footnote\relax had no effect.
  EXPECT_EQ(SelectNodes(R.Root(), "//footnote").size() + SelectNodes(R.Root(), "//note").size(), 1u);
  EXPECT_FALSE(R.Logged("Title metadata present without \\maketitle"));
  EXPECT_FALSE(R.Logged("\\@startsection"));
  // The comma in the search text closes the name, so a line about a longer name with the same
  // beginning is not counted.
  for (const char* Name : {"section", "LaTeX", "maketitle", "footnote"}) {
    const std::vector<std::string> Lines = R.Lines(std::string("kept the reader's meaning of \\") + Name + ",");
    ASSERT_EQ(Lines.size(), 1u) << Name;
    // rfind with position 0 tests for a prefix: the line has to open with the path of the style,
    // where the definition stands.
    EXPECT_EQ(Lines[0].rfind("INFO | " + R.Path("rvd.sty") + ": ", 0), 0u) << Lines[0];
  }
  for (const char* Name : {"textbf", "subsection", "journalname", "TeX"})
    EXPECT_FALSE(R.Logged(std::string("kept the reader's meaning of \\") + Name + ",")) << Name;
  EXPECT_NE(Text.find("[boxed]"), std::string::npos) << Text;
  // If the style's own quote environment had been used, its \list would have ended up in the text
  // as source.
  EXPECT_EQ(Text.find("\\list"), std::string::npos) << Text;
  const std::vector<TXmlNode> Quotes = SelectNodes(R.Root(), "/article/p[@role='quote']");
  ASSERT_EQ(Quotes.size(), 1u);
  EXPECT_EQ(GetNodeText(Quotes[0].first_child()), "Quoted.");
  EXPECT_EQ(R.Lines("kept the reader's meaning of the environment quote,").size(), 1u);
  EXPECT_FALSE(R.Logged("kept the reader's meaning of the environment jbox"));
}

TEST(LatexReaderPackages, NonlocalMissingAndInstalledPackages) {
  TRead R;
  std::filesystem::create_directories(R.Dir.path() / "proj");
  std::filesystem::create_directories(R.Dir.path() / "outside");
  lumovar::test::WriteAllText(R.Dir.path() / "outside" / "y.sty", "\\typeout{read y}\n");
  lumovar::test::WriteAllText(R.Dir.path() / "x.sty", "\\typeout{read x}\n");
  // The link lies beside main.tex but leads out of proj. Its target decides, so y.sty counts as
  // nonlocal just like ../x.sty.
  std::filesystem::create_symlink(R.Dir.path() / "outside" / "y.sty", R.Dir.path() / "proj" / "y.sty");
  Read(R,
       {{"proj/main.tex",
         "\\documentclass{article}\\usepackage{../x}\\usepackage{y}\\usepackage{sub/missing}\\usepackage{amsmath}\n" +
             Body("t")}},
       nullptr, false, "proj/main.tex");
  EXPECT_TRUE(R.Logged(": Skipped nonlocal package ../x.sty"));
  EXPECT_TRUE(R.Logged(": Skipped nonlocal package y.sty"));
  // The \typeout in both styles would show up in the log if either had been read.
  EXPECT_FALSE(R.Logged("read x"));
  EXPECT_FALSE(R.Logged("read y"));
  EXPECT_TRUE(R.Logged("не найден локальный файл «sub/missing.sty»"));
  // A package that is named without a directory and has no local file is passed over silently,
  // while sub/missing points into the project and is reported as an error.
  EXPECT_FALSE(R.Logged("amsmath"));
  EXPECT_EQ(R.Text(), "[ERROR не найден локальный файл «sub/missing.sty»]|t");
}

TEST(LatexReaderPackages, UnhandledOptionOnlyForPackages) {
  TRead R;
  Read(R, {{"main.tex", "\\documentclass[zz]{c}\\usepackage[zz]{p}\n" + Body("")},
           {"c.cls", "\\ProcessOptions\n"},
           {"p.sty", "\\ProcessOptions\n"}});
  // The class and the package both get the unknown option zz, but the class stays silent about it,
  // so there is one line and it names p.sty.
  EXPECT_EQ(R.Lines("Unhandled local package option zz").size(), 1u);
  EXPECT_TRUE(R.Logged(R.Path("p.sty") + ": Unhandled local package option zz"));
}

TEST(LatexReaderPackages, CurrentOptionAndDefaultHandler) {
  TRead R;
  Read(R, {{"main.tex", "\\usepackage[red,blue]{p}\n" + Body("")},
           {"p.sty", "\\DeclareOption*{\\AtBeginDocument{[\\CurrentOption]}}\\ProcessOptions\\relax\n"}});
  // The default handler runs once per undeclared option. The hooks run later, so they must keep
  // the option name that was current when they were registered; looked up at \begin{document},
  // both would print the same.
  EXPECT_EQ(R.Text(), "[red][blue]");
}

TEST(LatexReaderPackages, LanguageAndGlossaryOptions) {
  // With babel the last language in the list is the main one, so english,russian gives "ru",
  // unless main= names another. A language without a code here, such as german, leaves the
  // attribute empty.
  struct TCase {
    std::string Preamble;
    std::string Language;
  } Cases[] = {
      {"\\usepackage[english,russian]{babel}", "ru"},
      {"\\usepackage[main=english,russian]{babel}", "en"},
      {"\\usepackage[german]{babel}", ""},
      {"\\usepackage{amsmath,babel}", ""},
      // polyglossia's main language.
      {"\\usepackage{polyglossia}\\setdefaultlanguage{russian}\\setotherlanguage{english}", "ru"},
      {"\\usepackage{polyglossia}\\setmainlanguage[variant=british]{english}", "en"},
      {"\\usepackage{polyglossia}\\setdefaultlanguage{german}", ""},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", C.Preamble + "\n" + Body("x")}});
    EXPECT_EQ(GetAttr(R.Root(), "language"), C.Language) << C.Preamble;
  }
}

TEST(LatexReaderPackages, FileTests) {
  TRead R;
  Read(R, {{"main.tex", Body("\\IfFileExists{none}{T}{F} \\IfFileExists{here}{T}{F} \\InputIfFileExists{here}{T}{F}")},
           {"here.tex", "H\n"}});
  EXPECT_TRUE(R.Logged(": File absent from project, taking fallback branch: none"));
  // The names are found without their extension. \InputIfFileExists runs its true branch first and
  // reads the file afterwards, so the last part is "TH" and not "HT".
  EXPECT_EQ(R.Text(), "F T TH");
}

// The file identification commands print nothing, also at the top of a file
// that the body inputs; without their argument they stay as source.
TEST(LatexReaderPackages, FileIdentificationPrintsNothing) {
  TRead R;
  // The bracketed dates belong to the commands and go with them; left behind, they would be
  // printed between "a" and "b".
  Read(R, {{"main.tex", Body("a \\input{part} \\ProvidesFile")},
           {"part.tex", "\\ProvidesFile{part}[2009/04/30 v1 a part]\n\\NeedsTeXFormat{LaTeX2e}[1995/12/01]\nb\n"}});
  EXPECT_EQ(R.Text(), "a b \\ProvidesFile");
  EXPECT_TRUE(R.Logged("Preserved unsupported command \\ProvidesFile"));
}

TEST(LatexReaderPackages, OptionLists) {
  // Entries lose their outer blanks, empty and repeated ones are dropped, and a comma inside
  // braces does not separate. A % hides the rest of its line, so "a%,b\n,c" gives a and c. A
  // command or an unbalanced brace refuses the whole list.
  struct TCase {
    std::string Text;
    bool Ok;
    std::vector<std::string> List;
  } Cases[] = {
      {"a, b ,a,,{c,d}", true, {"a", "b", "{c,d}"}},
      {"a%,b\n,c", true, {"a", "c"}},
      {"a,\\b", false, {}},
      {"a},b", false, {}},
      {"{a", false, {}},
  };
  for (const TCase& C : Cases) {
    std::vector<std::u16string> List;
    EXPECT_EQ(ParseOptionList(Utf8ToUtf16(C.Text), List), C.Ok) << C.Text;
    // After a refusal the contents of List are not specified, so they are not compared.
    if (!C.Ok) continue;
    std::vector<std::string> Got;
    for (const auto& E : List) Got.push_back(Utf16ToUtf8(E));
    EXPECT_EQ(Got, C.List) << C.Text;
  }
  std::vector<std::u16string> Many;
  std::u16string Long;
  // The names differ because repeated entries are dropped and would never reach the limit.
  for (int I = 0; I < 1025; ++I) Long += u"o" + Utf8ToUtf16(std::to_string(I)) + u",";
  EXPECT_FALSE(ParseOptionList(Long, Many));
}

TEST(LatexReaderParse, TextParagraphsAndMath) {
  // A line holding just blanks and tabs still ends a paragraph, and % takes the line break with
  // it. A brace that is never closed stays as text. After \endinput the rest of its line is still
  // read, so "b" is printed and "lost" is not; the blank behind the command name is skipped as
  // usual.
  struct TCase {
    std::string Source;
    std::string Text;
  } Cases[] = {
      {"a---b c--d", "a\xE2\x80\x94" "b c\xE2\x80\x93" "d"},
      {"one\ntwo", "one two"},
      {"one\n  \t \ntwo", "one|two"},
      {"one%\ntwo", "onetwo"},
      {"a $$x$$ b", "a|$$x$$|b"},
      {"a~b", "a\xC2\xA0" "b"},
      {"  lead and trail  \n", "lead and trail"},
      {"\\newcommand{\\x}{X}\\x y", "Xy"},
      {"\\newcommand{\\x}{X}\\x\\x", "XX"},
      {"{a}{b}", "ab"},
      {"a { b", "a { b"},
      {"a\\endinput b\nlost", "ab"},
      {"\\typeout{hi}x", "x"},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text) << C.Source;
  }
  TRead R;
  Read(R, {{"main.tex", Body("a $$x$$ b")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  // A displayed formula ends the paragraph before it and stands in one of its own, so this single
  // line of source gives three.
  ASSERT_EQ(Ps.size(), 3u);
  EXPECT_EQ(GetAttr(Ps[1], "role"), "displaymath");
  EXPECT_EQ(GetAttr(SelectSingleNode(Ps[1], "math"), "display"), "1");
}

TEST(LatexReaderParse, LongWarningsAreCut) {
  TRead R;
  Read(R, {{"main.tex", Body("\\typeout{" + std::string(3000, 'x') + "}")}});
  const std::vector<std::string> Lines = R.Lines("\\typeout: ");
  ASSERT_EQ(Lines.size(), 1u);
  // The limit counts the message without the path: the 10 characters of "\typeout: " and 1014 of
  // the 3000 letters make 1024, and the ellipsis comes on top.
  EXPECT_EQ(Lines[0], R.Main + ": \\typeout: " + std::string(1024 - 10, 'x') + "\xE2\x80\xA6");
}

TEST(LatexReaderParse, ExplicitGroupsKeepTheText) {
  TRead R;
  // The definition inside the group prints nothing. The {} ends the command name \endgroup, which
  // would otherwise swallow the blank before "word".
  Read(R, {{"main.tex", Body("x\\begingroup\\renewcommand{\\y}{}\\endgroup{} word")}});
  EXPECT_EQ(R.Text(), "x word");
}

TEST(LatexReaderParse, UnsupportedCommandKeepsItsSource) {
  TRead R;
  Read(R, {{"main.tex", "\\foo[p]{q}\n" + Body("\\foo[a]{b} end")}});
  // The same command is handled by place: in the body it stays as source, in the preamble it is
  // skipped and leaves no text.
  EXPECT_TRUE(R.Logged(R.Main + ": Preserved unsupported command \\foo"));
  EXPECT_TRUE(R.Logged(R.Main + ": Skipped preamble command \\foo"));
  EXPECT_EQ(R.Text(), "\\foo[a]{b} end");
  const TXmlNode Run = SelectSingleNode(R.Root(), "/article/p/r");
  // The command and its arguments have to share one run, so the source can be read back as a
  // whole.
  EXPECT_EQ(GetNodeText(Run), "\\foo[a]{b}");
}

TEST(LatexReaderParse, DocumentMacrosReplaceOnlyDocumentCommands) {
  TRead R;
  // Only the new \textbf takes effect. If \begin or \def could be replaced, the reader would lose
  // the commands that it needs to find environments and definitions.
  Read(R, {{"main.tex", "\\renewcommand{\\textbf}[1]{#1}\\renewcommand{\\begin}{B}\\def\\def{D}\n" +
                            Body("\\textbf{y} \\begin{x}z\\end{x}")}});
  EXPECT_EQ(R.Text(), "y \\begin{x}z\\end{x}");
  EXPECT_TRUE(R.Logged("Preserved unsupported environment x"));
}

TEST(LatexReaderParse, MacroInFormulaGivesCode) {
  TRead R;
  Read(R, {{"main.tex", "\\newcommand{\\ab}[1]{\\alpha#1}\n" + Body("$\\ab{x}$ and $y$")}});
  const std::vector<TXmlNode> Math = SelectNodes(R.Root(), "//math");
  ASSERT_EQ(Math.size(), 2u);
  // The formula keeps what the author typed, and the expanded form goes into the code attribute.
  // The blank in "\alpha x" is needed because \alpha and x written together would be a different
  // command. A formula without document macros gets no such attribute.
  EXPECT_EQ(GetNodeText(Math[0]), "$\\ab{x}$");
  EXPECT_EQ(GetAttr(Math[0], "code"), "$\\alpha x$");
  EXPECT_FALSE(HasAttr(Math[1], "code"));
  EXPECT_EQ(GetAttr(Math[0], "sourcefile"), R.Main);
}

TEST(LatexReaderParse, MacroEndingInControlWordTakesFollowingGroups) {
  TRead R;
  Read(R, {{"main.tex", "\\newcommand{\\m}{\\unknownword}\n" + Body("\\m[o]{x}")}});
  // The replacement text ends in an unknown command, which therefore claims the [o]{x} behind the
  // call. Read on their own, the braces would vanish as a plain group.
  EXPECT_EQ(R.Text(), "\\unknownword[o]{x}");
}

// These limits are met in the file's own text or by growth without end, so the read stops with an
// error. A nesting limit met inside a macro's expansion is milder:
// SelfReenteringMacrosKeepTheirCallAndTheReadGoesOn expects the call to be kept.
TEST(LatexReaderLimits, RunawayMacrosStopTheRead) {
  struct TCase {
    std::string Source;
    std::string Error;
  } Cases[] = {
      // Each call's expansion is longer than the last, so it never repeats itself.
      {"\\def\\b#1{" + std::string(1000000, 'x') + "\\b{#1x}}\\b{x}", "LaTeX macro expansion limit exceeded"},
      {std::string(200, '{') + "x" + std::string(200, '}'), "LaTeX nesting limit exceeded"},
      {[] {
         std::string S;
         for (int I = 0; I < 257; ++I) S += "\\begingroup ";
         return S;
       }(),
       "Too many nested TeX groups"},
  };
  for (const TCase& C : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", C.Source}}, &Error);
    EXPECT_EQ(Error, C.Error) << C.Source.substr(0, 40);
  }
}

// A macro whose expansion reaches itself again unchanged (the fallback of a
// command the reader cannot evaluate skips only the groups after it, so the
// name behind it is read again), or whose expansion meets the nesting limit,
// keeps that call as source and the read goes on (a blank the outer call
// skipped after its name stays skipped): the classes' own idioms (a size
// command through \@setfontsize, \and through \noexpand, under names of their
// own) in a one-paragraph document. Recursion that changes something or reads on ends
// as it would.
TEST(LatexReaderLimits, SelfReenteringMacrosKeepTheirCallAndTheReadGoesOn) {
  // Take \def\a{\b}\def\b{z\a} and "x\a y": \a leads to \b, which prints z and comes back to \a
  // unchanged, so that inner call stays and the text is "xz\ay". Changed state lets recursion run:
  // \r prints one r each for \n at 0, 1 and 2 and ends at 3, and \e has redefined itself before it
  // is called again.
  struct TCase {
    std::string Preamble;
    std::string Use;
    std::string Text;
    std::string Warning;  // "" for none
  } Cases[] = {
      {"\\newcommand\\foo{\\unknowncmd\\foo}", "One \\foo paragraph.", "One \\unknowncmd\\fooparagraph.",
       "Preserved self-re-entering macro \\foo"},
      {"\\makeatletter\\newcommand\\jsize{\\@setfontsize\\jsize\\@xpt{12}}\\makeatother",
       "\\jsize One paragraph.", "\\@setfontsize\\jsize\\@xpt{12}One paragraph.",
       "Preserved self-re-entering macro \\jsize"},
      {"\\def\\jand{\\noexpand\\protect\\noexpand\\jand}", "A \\jand B.", "A \\noexpand\\noexpand\\jandB.",
       "Preserved self-re-entering macro \\jand"},
      {"\\def\\a{\\a}", "x\\a y", "x\\ay", "Preserved self-re-entering macro \\a"},
      {"\\def\\a{\\a\\a}", "x\\a y", "x\\a\\ay", "Preserved self-re-entering macro \\a"},
      {"\\def\\a{\\b}\\def\\b{z\\a}", "x\\a y", "xz\\ay", "Preserved self-re-entering macro \\a"},
      {"\\newcommand{\\b}{" + std::string(1000, 'x') + "\\b}", "\\b", std::string(1000, 'x') + "\\b",
       "Preserved self-re-entering macro \\b"},
      // A register changes on every round: the nesting limit ends the expansion.
      {"\\newcount\\n\\def\\a{\\advance\\n by 1 \\a}", "x\\a y", "x\\a y",
       "Nesting limit reached inside the expansion of \\a; the call was preserved"},
      {"\\def\\d{" + std::string(120, '{') + "d" + std::string(120, '}') + "}", "x\\d y", "x\\d y",
       "Nesting limit reached inside the expansion of \\d; the call was preserved"},
      // The groups and conditionals an abandoned expansion opened end with it.
      {"\\newcount\\n\\def\\a{\\begingroup\\ifnum\\n<1000 \\advance\\n by 1 \\a\\fi\\endgroup}", "x\\a y",
       "x\\a y", "Nesting limit reached inside the expansion of \\a; the call was preserved"},
      // Recursion that ends.
      {"\\newcount\\n\\def\\r{\\ifnum\\n<3 r\\advance\\n by 1 \\r\\fi}", "\\r.", "rrr.", ""},
      {"\\def\\eat#1{[#1]\\eat}", "\\eat{a}{b}{c}.", "[a][b][c]\\eat.", ""},
      {"\\def\\e{\\def\\e{E}\\e}", "\\e.", "E.", ""},
  };
  for (const TCase& C : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", C.Preamble + "\n" + Body(C.Use)}}, &Error);
    ASSERT_EQ(Error, "") << C.Preamble;
    EXPECT_EQ(R.Text(), C.Text) << C.Preamble;
    // The abandoned expansions with \begingroup and \ifnum must leave nothing open; a leftover
    // would be reported at the end of the project.
    EXPECT_FALSE(R.Logged("Unclosed")) << C.Preamble;
    if (C.Warning.empty()) {
      EXPECT_FALSE(R.Logged("re-entering") || R.Logged("Nesting limit")) << C.Preamble;
    } else {
      EXPECT_TRUE(R.Logged(C.Warning)) << C.Preamble;
    }
  }
}

TEST(LatexReaderParse, UnmatchedBracesAndDelimiters) {
  TRead R;
  Read(R, {{"main.tex", Body("a } b $x")}});
  EXPECT_TRUE(R.Logged(": Unmatched closing brace"));
  EXPECT_TRUE(R.Logged(": Unclosed math delimiter $"));
  // The stray brace stays as text. The formula never closes, so everything from the $ to the end
  // of the file is taken literally, even the \end{document} line.
  EXPECT_EQ(R.Text(), "a } b $x\n\\end{document}\n");
}

TEST(LatexReaderDefinitions, DefinitionForms) {
  // \edef and \xdef expand when they are read, so \b keeps A after \a has become Z. For the
  // signature "s o m", \x*[a]{b} gives S, a and b, while \x{b} gives N and a dash for the absent
  // option. In {\def\g{inner}{\gdef\g{G}}\g}\g the global definition also replaces the one of the
  // enclosing group, hence "GG". In the last case \h ends with its group and is left as source.
  struct TCase {
    std::string Preamble;
    std::string Use;
    std::string Text;
  } Cases[] = {
      {"\\def\\pair(#1,#2){[#1;#2]}", "\\pair(a,b)", "[a;b]"},
      {"\\newcommand{\\o}[2][d]{<#1|#2>}", "\\o{x} \\o[y]{x}", "<d|x> <y|x>"},
      {"\\providecommand{\\p}{P}\\providecommand{\\p}{Q}", "\\p", "P"},
      {"\\newcommand\\q{Q}", "\\q", "Q"},
      {"\\def\\a{A}\\edef\\b{\\a}\\def\\a{Z}", "\\b", "A"},
      {"\\NewDocumentCommand{\\x}{s o m}{\\IfBooleanTF{#1}{S}{N}\\IfNoValueTF{#2}{-}{#2}#3}", "\\x*[a]{b} \\x{b}",
       "Sab N-b"},
      {"\\newenvironment{box}[1]{<#1:}{>}", "\\begin{box}{t}in\\end{box}", "<t:in>"},
      {"\\NewDocumentEnvironment{two}{m}{(#1}{)}", "\\begin{two}{a}b\\end{two}", "(ab)"},
      {"\\DeclareMathOperator{\\Tr}{Tr}", "$\\Tr x$", "$\\Tr x$"},
      // \gdef and \xdef are \def and \edef made global.
      {"\\gdef\\pair(#1,#2){[#1;#2]}", "\\pair(a,b)", "[a;b]"},
      {"\\def\\a{A}\\xdef\\b{\\a}\\def\\a{Z}", "\\b", "A"},
      {"", "\\gdef\\g#1{<#1>}\\g{x} \\global\\def\\h{H}\\h", "<x> H"},
      // Global definitions outlive the group they are made in, and replace
      // the meaning every open group gives the name.
      {"", "{\\gdef\\g{G}}\\g", "G"},
      {"\\def\\a{A}", "{\\xdef\\g{\\a}}\\g", "A"},
      {"", "{\\global\\def\\g{G}}\\g, {\\global\\long\\def\\h{H}}\\h, {\\long\\global\\edef\\i{I}}\\i", "G, H, I"},
      {"", "{\\global\\let\\l\\textbf}\\l{L} {\\global\\chardef\\c=65 }\\c", "L A"},
      {"", "{\\def\\g{inner}{\\gdef\\g{G}}\\g}\\g", "GG"},
      // A \global before an assignment leaves the definition after it local.
      {"\\newcount\\n", "{\\global\\advance\\n by 1 \\def\\h{H}}\\h.", "\\h."},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", C.Preamble + "\n" + Body(C.Use)}});
    EXPECT_EQ(R.Text(), C.Text) << C.Preamble;
  }
}

TEST(LatexReaderDefinitions, RefusedDefinitions) {
  // The commands stand in the preamble, so what is turned down leaves a warning and no text in the
  // body. Parameters have to be numbered from #1, the argument count is a single digit, and a
  // document command needs its backslash.
  struct TCase {
    std::string Source;
    std::string Warning;
    std::string Text;
  } Cases[] = {
      {"\\newenvironment{x}", "Missing argument of \\newenvironment", ""},
      {"\\edef\\b{\\undefined}", "Cannot statically expand \\edef\\b", ""},
      {"\\xdef\\b{\\undefined}", "Cannot statically expand \\xdef\\b", ""},
      {"\\def\\c#2{x}", "Unsupported definition parameter text for \\c", ""},
      {"\\NewDocumentCommand{\\d}{q}{x}", "Unsupported document command signature: q", ""},
      {"\\NewDocumentCommand{d}{m}{x}", "Malformed document command d", ""},
      {"\\newenvironment{e}[12]{a}{b}", "Unsupported environment signature e", ""},
      {"\\renewcommand{\\thesection}{S}", "Custom counter appearance: following references may retain their source", ""},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", C.Source + "\n" + Body("")}});
    EXPECT_TRUE(R.Logged(C.Warning)) << C.Source;
    EXPECT_EQ(R.Text(), C.Text) << C.Source;
  }
}

TEST(LatexReaderErrors, ErrorsInPreambleAndBody) {
  TRead R;
  Read(R, {{"main.tex", "\\input{gone}\n" + Body("x \\input{gone2} y")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  ASSERT_EQ(Ps.size(), 2u);
  // No paragraph is open in the preamble, so the message itself becomes one.
  EXPECT_EQ(GetNodeText(Ps[0].first_child()), "[ERROR не найден подключаемый файл «gone»]");
  const TXmlNode Source = SelectSingleNode(Ps[1], "r[@linkerror]");
  EXPECT_EQ(GetNodeText(Source), "\\input{gone2}");
  // In the body the source stays as a run of the paragraph and the message travels in an
  // attribute. It begins with a blank, which sets it off from the source it follows.
  EXPECT_EQ(GetAttr(Source, "linkerror"), " [ERROR не найден подключаемый файл «gone2»]");
}

TEST(LatexReaderLinks, LinkTextWithParagraphBreakIsNotALink) {
  TRead R;
  Read(R, {{"main.tex", Body("\\hyperlink{x}{one\n\ntwo} \\hyperlink{y}{fine}")}});
  // A link has to lie within one paragraph. The blank line splits the first one, so the link is
  // given up and both halves of its text remain; the second link is not affected.
  EXPECT_TRUE(R.Logged(": No unique link range for \\hyperlink{x}; text retained"));
  EXPECT_FALSE(R.Logged("\\hyperlink{y}"));
  EXPECT_EQ(R.Text(), "one|two fine");
}

TEST(LatexReaderDocument, IncludedOpeningDiscardsEarlierOutput) {
  TRead R;
  // The document is opened by the included file, after main.tex has already produced output. That
  // output then counts as preamble and is taken out again.
  Read(R, {{"main.tex", "early text\n\\input{doc}\n"}, {"doc.tex", "\\begin{document}\nbody\n\\end{document}\n"}});
  EXPECT_TRUE(R.Logged(": Discarded preamble output before the included document opening"));
  EXPECT_EQ(R.Text(), "body");

  // Inside a link text nothing is removed: the nodes are still in use.
  TRead Link;
  Read(Link, {{"main.tex", "early \\hyperlink{k}{\\input{doc}} late\n"},
              {"doc.tex", "\\begin{document}\nbody\n"}});
  EXPECT_FALSE(Link.Logged("Discarded preamble output"));
  EXPECT_EQ(Link.Text(), "early |body late");  // the opening ends the paragraph
}

TEST(LatexReaderDocument, HooksRunOnce) {
  TRead R;
  Read(R, {{"main.tex", "\\AtBeginDocument{H}\\usepackage{p}\n" + Body("b")},
           {"p.sty", "\\AtEndOfPackage{\\AtBeginDocument{E}\\AtEndOfPackage{again}}\n"}});
  // H was registered first. The hook for the end of the package adds E as p.sty closes, but the
  // further end-of-package hook that it registers is not run, which keeps hooks from feeding
  // themselves.
  EXPECT_EQ(R.Text(), "HE b");
  EXPECT_TRUE(R.Logged(R.Main + ": Skipped recursively registered hooks"));
}

// \@ifpackageloaded and \@ifclassloaded choose their branch from what the
// document loaded, wherever they stand; hook code that only defines prints
// nothing.
TEST(LatexReaderPackages, LoadedPackageTests) {
  struct TCase {
    const char* Preamble;
    const char* Body;
    const char* Text;
  } const Cases[] = {
      {"\\usepackage{hyperref}", "\\@ifpackageloaded{hyperref}{yes}{no}", "yes"},
      {"\\usepackage{amsmath, hyperref}", "\\@ifpackageloaded{ hyperref }{yes}{no}", "yes"},
      {"", "\\@ifpackageloaded{hyperref}{yes}{no}", "no"},
      {"\\usepackage{p}", "\\@ifpackageloaded{xcolor}{yes}{no} \\@ifpackageloaded{p}{local}{}", "no local"},
      {"", "\\@ifclassloaded{article}{A}{B}\\@ifclassloaded{memoir}{M}{N}", "AN"},
      // In the preamble a branch is read as preamble code.
      {"\\@ifpackageloaded{p}{\\newcommand\\x{from p}}{\\newcommand\\x{without}}", "\\x", "without"},
      {"\\usepackage{p}\\@ifpackageloaded{p}{\\newcommand\\x{from p}}{\\newcommand\\x{without}}", "\\x",
       "from p"},
      // Hook code that only defines prints nothing.
      {"\\usepackage{hyperref}\\providecommand\\u{}\\AtBeginDocument{\n  \\@ifpackageloaded{hyperref}{\n"
       "    \\renewcommand*\\u[1]{link #1}\n  }{\n    \\renewcommand*\\u[1]{plain #1}\n  }\n}",
       "\\u{x}", "link x"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Preamble);
    TRead R;
    Read(R, {{"main.tex", std::string("\\documentclass{article}\n") + C.Preamble + "\n" + Body(C.Body)},
             {"p.sty", "\\ProvidesPackage{p}\n"}});
    EXPECT_EQ(R.Text(), C.Text);
    // front() is evaluated only when the check fails, and then at least one such line exists.
    EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved unsupported").front();
  }
  TRead Missing;
  // The third argument is missing, so no branch can be chosen and the command stays with the
  // arguments it has.
  Read(Missing, {{"main.tex", Body("\\@ifpackageloaded{p}{yes} after")}});
  EXPECT_TRUE(Missing.Logged("Preserved unsupported command \\@ifpackageloaded"));
  EXPECT_EQ(Missing.Text(), "\\@ifpackageloaded{p}{yes} after");
}

TEST(LatexReaderDocument, FinishWarnsAboutOpenState) {
  TRead R;
  // Neither the group nor the document is closed before the file ends; both give warnings and the
  // read is still complete.
  Read(R, {{"main.tex", "\\begin{document}x\\begingroup y"}});
  EXPECT_TRUE(R.Logged("Unclosed explicit group at end of project"));
  EXPECT_TRUE(R.Logged("Unclosed \\begin{document} at end of project"));
}

// References are resolved in the finishing pass; the label registry is
// filled here by hand, as the label unit will.
struct TReferenceCase {
  // Destination puts a paragraph with the key k into the tree before parsing. An empty Value means
  // that k has no entry in the table of reference values.
  bool Layout;
  bool Destination;
  std::string Value;
  std::string Type;
  // The remaining fields describe the finished run: its text, its three reference attributes and
  // whether it carries an error.
  std::string Text;
  std::string PageRef;
  std::string PageKey;
  std::string RefKey;
  bool Error;
};

TEST(LatexReaderFinish, ReferencesBecomeRuns) {
  // A page reference ignores the value 3: with layout pages it becomes the placeholder 0 marked
  // for linking, without them it keeps its source and a pagekey. An eqref puts the value in
  // parentheses. With neither a target nor a value the reference is an error and stays as source.
  const TReferenceCase Cases[] = {
      {false, true, "", "pageref", "\\pageref{k}", "", "k", "", false},
      {true, true, "3", "pageref", "0", "link", "", "k", false},
      {false, true, "3", "ref", "3", "", "", "k", false},
      {false, true, "3", "eqref", "(3)", "", "", "k", false},
      {false, false, "", "ref", "\\ref{k}", "", "", "", true},
  };
  for (const TReferenceCase& C : Cases) {
    lumovar::test::TempDir Dir;
    lumovar::test::WriteAllText(Dir / "main.tex", "x\n");
    // The reader is given a pointer to the log, so the log is declared first and outlives it.
    TStrings Log;
    TReader Reader;
    Reader.LayoutPages = C.Layout;
    Reader.Log = &Log;
    Reader.Name = (Dir / "main.tex").string();
    if (C.Destination) SetAttr(AddChild(Reader.Article, "p"), "destkey", "k");
    if (!C.Value.empty()) Reader.RefValues[u"k"] = Utf8ToUtf16(C.Value);
    // Parsing only leaves a ref element behind; Finish turns it into a run, so the table and the
    // target must be filled before that call.
    Reader.ParseText(Utf8ToUtf16("\\" + C.Type + "{k}"));
    Reader.Finish();
    const TXmlNode Run = SelectSingleNode(Reader.Article, "//r[last()]");
    EXPECT_FALSE(IsNode(SelectSingleNode(Reader.Article, "//ref")));
    EXPECT_EQ(GetNodeText(Run), C.Text) << C.Type;
    EXPECT_EQ(GetAttr(Run, "pageref"), C.PageRef) << C.Type;
    EXPECT_EQ(GetAttr(Run, "pagekey"), C.PageKey) << C.Type;
    EXPECT_EQ(GetAttr(Run, "refkey"), C.RefKey) << C.Type;
    // The article is marked just when a page number could not be given, in step with the pagekey
    // on the run.
    EXPECT_EQ(GetAttr(Reader.Article, "offlinepages"), C.PageKey.empty() ? "" : "1");
    if (!C.PageKey.empty()) {
      bool Warned = false;
      for (const std::string& Line : Log.Lines())
        Warned = Warned || Line.ends_with(": Page number not available without a current AUX: k");
      EXPECT_TRUE(Warned);
    }
    EXPECT_EQ(GetAttr(Run, "linkerror"), C.Error ? " [ERROR не удалось разрешить ссылку «k»]" : "") << C.Type;
  }
}

TEST(LatexReaderEntry, StopGivesCancellationWithoutErrorLine) {
  lumovar::test::TempDir Dir;
  std::string Text;
  // The many inclusions keep the read busy long enough to reach the fiftieth check of the log.
  for (int I = 0; I < 2000; ++I) Text += "\\input{a}\n";
  lumovar::test::WriteAllText(Dir / "main.tex", Text);
  lumovar::test::WriteAllText(Dir / "a.tex", "word\n");
  TOvrantLog Log(30000, (Dir / "run.log").string());
  int Checks = 0;
  Log.SetOnCheck([&] {
    // The exception is thrown from inside the log's check, at whatever point the reader has
    // reached, and must come out of ReadLatexProject with its type unchanged.
    if (++Checks == 50) throw EOvrantCancelled("stopped");
  });
  bool Cancelled = false;
  try {
    ReadLatexProject((Dir / "main.tex").string(), &Log, false);
  } catch (const EOvrantCancelled&) {
    Cancelled = true;
  }
  EXPECT_TRUE(Cancelled);
  // Stopping is not a failure of the document, so the way out must not write an error line.
  for (const std::string& Line : Log.Lines()) EXPECT_EQ(Line.find("ERROR"), std::string::npos) << Line;
}

}  // namespace

namespace {

// Real documents of the LaTeX distribution: read to the end or stopped by a
// named limit, never a crash.
TEST(LatexReaderRealInputs, DistributionSamples) {
  const std::string Base = "/usr/share/texlive/texmf-dist/tex/latex/base/";
  for (const char* File : {"sample2e.tex", "small2e.tex", "docstrip.tex"}) {
    const std::filesystem::path Source = Base + File;
    // The skip leaves the whole test, so the read of sample2e.tex below is not tried without the
    // package.
    if (!std::filesystem::exists(Source)) GTEST_SKIP() << "texlive-latex-base is not installed";
    TRead R;
    std::string Error;
    // The text is copied into a project of its own under the same name, which keeps the neighbours
    // in the installed directory out of the project.
    Read(R, {{File, lumovar::test::ReadAllText(Source)}}, &Error, false, File);
    EXPECT_TRUE(Error.empty()) << File << ": " << Error;
    EXPECT_TRUE(R.Logged("OK | Read ")) << File;
    EXPECT_FALSE(R.Paragraphs().empty()) << File;
  }
  TRead Sample;
  Read(Sample, {{"sample2e.tex", lumovar::test::ReadAllText(Base + "sample2e.tex")}}, nullptr, false, "sample2e.tex");
  EXPECT_NE(Sample.Text().find("One or more blank lines denote the end of a paragraph."), std::string::npos);
}

}  // namespace
