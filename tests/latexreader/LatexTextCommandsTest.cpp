// Text, structure and layout commands read through the whole reader: fonts,
// accents, colour, vertical space, footnotes, the title block, list items,
// boxes and the messages of what the template decides instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

// Every element named Name (anywhere) in document order.
std::vector<TXmlNode> All(const TRead& R, const std::string& Name) { return SelectNodes(R.Root(), "//" + Name); }

// The first run whose text is Text; a null node when there is none.
TXmlNode RunWithText(const TRead& R, const std::string& Text) {
  // Matching is on the exact text of one run in document order, notes included, so a caller must
  // give the leading blank (" s") where a blank was merged into the run. When two runs share the
  // text, the earlier one is returned.
  for (TXmlNode Run : All(R, "r"))
    if (GetNodeText(Run) == Text) return Run;
  // Returned as a value that IsNode rejects, so tests can tell an absent run from a run lacking an
  // attribute before they read attributes from it.
  return TXmlNode();
}

// The class line comes first and Packages follows on its own line. The trailing newline keeps
// whatever a test appends, such as title fields or a body with its own \begin{document}, off the
// package line.
std::string Preamble(const std::string& Packages = "") {
  return "\\documentclass{article}\n" + Packages + "\n";
}

// Nested formats add up, except where a command takes something away. \emph inside italics
// switches the slant off, so "b" in \textit{a \emph{b}} ends with no format, and the declaration
// \em after \itshape acts alike. \textnormal clears bold but leaves the underline, giving "u",
// while \textrm removes the typewriter letter. The old \tt after \it keeps the italics, giving
// "it".
TEST(LatexTextCommands, RunFormats) {
  struct TCase {
    const char* Source;
    const char* RunText;
    const char* Fmt;  // expected fmt of that run ("" for none)
  } const Cases[] = {
      {"\\textbf{\\emph{x}}", "x", "bi"},
      {"\\textit{a \\emph{b}}", "b", ""},
      {"\\underline{\\textbf{\\textnormal{u}}}", "u", "u"},
      {"\\texttt{\\textrm{r}}", "r", ""},
      {"{\\bfseries\\itshape bi}", "bi", "bi"},
      {"{\\itshape\\em up}", "up", ""},
      {"{\\bf old}", "old", "b"},
      {"{\\it\\tt it}", "it", "it"},
      {"\\textbf{a{\\normalfont n}}", "n", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    const TXmlNode Run = RunWithText(R, C.RunText);
    // ASSERT leaves the whole test function, so the rows after a missing run are not tried. It
    // comes before the attribute checks because those would say nothing useful about a null node.
    ASSERT_TRUE(IsNode(Run)) << R.Text();
    EXPECT_EQ(GetAttr(Run, "fmt"), C.Fmt);
    // The streamed part is evaluated only when the expectation fails, so the index [0] is not
    // reached when the log holds no such line.
    EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved")[0];
  }
}

// The quotes and dashes TeX makes of its input ligatures; typewriter text
// keeps the characters as typed.
TEST(LatexTextCommands, QuotesAndDashesFromInputLigatures) {
  // The empty group in `{}`a'' stands between the two backquotes and keeps them from joining, so
  // they become two single opening quotes, while the closing pair still turns into one double
  // quote. Three hyphens must be taken as one em dash before two are tried as an en dash, as
  // 1--2---3 shows. A lone apostrophe inside a word becomes U+2019.
  struct TCase {
    const char* Source;
    const char* Text;
  } const Cases[] = {
      {"`single-quoted text'", "\u2018single-quoted text\u2019"},
      {"``double''", "\u201Cdouble\u201D"},
      {"don't", "don\u2019t"},
      {"`{}`a''", "\u2018\u2018a\u201D"},
      {"1--2---3", "1\u20132\u20143"},
      {"\\texttt{`a' --}", "`a' --"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
  }
}

// The source has two ways to select a family: a command with an argument, and a declaration that
// lasts until its group closes. Both must produce the same run attribute, and the text after the
// group must not inherit it.
TEST(LatexTextCommands, FamiliesAreRunAttributesEndedWithTheirGroup) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("a \\textsf{s} {\\sffamily t\\ttfamily u} v")}});
  // The blank before a family change goes with the new run.
  EXPECT_EQ(GetAttr(RunWithText(R, " s"), "texfamily"), "sans");
  // The blank between the closing brace of \textsf and the next group opens the new sans run, so
  // the run's text is " t" and not "t".
  EXPECT_EQ(GetAttr(RunWithText(R, " t"), "texfamily"), "sans");
  const TXmlNode U = RunWithText(R, "u");
  ASSERT_TRUE(IsNode(U)) << R.Text();
  // \ttfamily replaces the sans family instead of adding to it. Typewriter is carried as the
  // letter t in fmt, so this run has no texfamily at all.
  EXPECT_FALSE(HasAttr(U, "texfamily"));
  EXPECT_EQ(GetAttr(U, "fmt"), "t");
  EXPECT_EQ(R.Text(), "a s tu v");
}

// The expected text is decomposed: the base letter comes first and the combining mark follows, so
// \'e is "e" and then U+0301 (bytes CC 81), not the single precomposed letter. A comparison with
// precomposed text would fail even though it looks the same on screen.
TEST(LatexTextCommands, AccentsAndLetters) {
  // Several literals are split because a \x escape takes in every hexadecimal digit after it: in
  // "\x83" "b" the letter b would otherwise join the escape. The row with four UTF-8 bytes under
  // \^ shows that a character outside the basic plane counts as one character, although it takes
  // two UTF-16 units.
  struct TCase {
    const char* Source;
    const char* Text;
  } const Cases[] = {
      {"\\'e", "e\xCC\x81"},
      {"\\'{e}", "e\xCC\x81"},
      {"\\\" u", "u\xCC\x88"},
      {"\\c{c}\\v s", "c\xCC\xA7s\xCC\x8C"},
      {"\\`a\\=o\\.z\\u g\\k a\\r u\\H o\\d s\\b k", "a\xCC\x80o\xCC\x84z\xCC\x87g\xCC\x86"
                                                        "a\xCC\xA8u\xCC\x8Ao\xCC\x8Bs\xCC\xA3k\xCC\xB1"},
      {"\\'{\\i}", "\xC4\xB1\xCC\x81"},
      {"\\^{\xF0\x9D\x94\xB8}", "\xF0\x9D\x94\xB8\xCC\x82"},
      {"\\ss{} \\ae\\AE\\oe\\OE\\o\\O\\l\\L\\aa\\AA\\i\\j",
       "\xC3\x9F \xC3\xA6\xC3\x86\xC5\x93\xC5\x92\xC3\xB8\xC3\x98\xC5\x82\xC5\x81\xC3\xA5\xC3\x85\xC4\xB1\xC8\xB7"},
      {"``quoted'' \\textquotedblleft x\\textquotedblright", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"\\LaTeX, \\LaTeXe{} and \\TeX\\@.", "LaTeX, LaTeX2\xCE\xB5 and TeX."},
      {"\\% \\$ \\& \\# \\_ \\{\\} \\textbackslash\\ldots", "% $ & # _ {} \\\xE2\x80\xA6"},
      {"a\\quad b\\,c\\enspace d\\qquad e", "a\xE2\x80\x83" "b\xE2\x80\x89" "c\xE2\x80\x82" "d\xE2\x80\x83\xE2\x80\x83" "e"},
      {"hy\\-phen \\textendash\\textemdash", "hy\xC2\xADphen \xE2\x80\x93\xE2\x80\x94"},
      {"\\protect\\relax x", "x"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
    // The text alone would not reveal which path was taken, so the log is checked too: these
    // commands must be converted and not fall back to keeping their source.
    EXPECT_FALSE(R.Logged("Preserved unsupported"));
  }
}

// A combining mark can follow one base character, so for "ab" there is no single place to put it.
// The command then stays in the text as typed, braces included, and the message names it.
TEST(LatexTextCommands, AccentOnMoreThanOneCharacterKeepsItsSource) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("\\'{ab} x")}});
  EXPECT_EQ(R.Text(), "\\'{ab} x");
  EXPECT_TRUE(R.Logged("Preserved unsupported command \\'"));
}

// The fixed dates test the wording without the clock. The last argument selects Russian, where the
// day comes first, the month stands in the genitive and a no-break space joins the year to its
// abbreviation.
TEST(LatexTextCommands, TodayInTheDocumentsLanguage) {
  EXPECT_EQ(LatexDateText(2026, 12, 19, false), u"December 19, 2026");
  EXPECT_EQ(LatexDateText(2026, 3, 1, true), u"1 \u043C\u0430\u0440\u0442\u0430 2026\u00A0\u0433.");
  TRead R;
  Read(R, {{"main.tex", Preamble("\\usepackage[russian]{babel}") + Body("\\today")}});
  // The date changes with the day of the run, so the test looks for the Russian year abbreviation
  // with its full stop. No Russian month name contains that sequence, which makes it evidence that
  // babel's language reached \today.
  EXPECT_NE(R.Text().find("\xD0\xB3."), std::string::npos) << R.Text();
  EXPECT_FALSE(R.Logged("Preserved unsupported"));
}

TEST(LatexTextCommands, VerticalSkipsSumInBigPoints) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("\\smallskip\\medskip\nx\n\n\\vspace{2000pt}\\bigskip y")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  ASSERT_EQ(Ps.size(), 2u);
  // TeX has 72.27 points to the inch and big points are 72 to the inch. \smallskip is 3pt and
  // \medskip 6pt, so 9 * 72 / 72.27 = 8.96637608966376. The attribute belongs to the paragraph
  // that follows the skips.
  EXPECT_EQ(GetAttr(Ps[0], "texbefore"), "8.96637608966376");
  // A sum beyond 1440 bp is dropped silently; the skip after it still counts.
  EXPECT_EQ(GetAttr(Ps[1], "texbefore"), "11.9551681195517");
}

// The same command can give a different message depending on where it stands. \smallskip adds to a
// body paragraph's space elsewhere, but inside a footnote the template decides, and \vspace inside
// a figure is reported as not reproduced. \item is unsupported here because no list is open around
// it.
TEST(LatexTextCommands, LayoutMessages) {
  struct TCase {
    const char* Source;
    const char* Message;
  } const Cases[] = {
      {"\\rule{1cm}{2pt}", "Layout directive not reproduced: \\rule"},
      {"\\hspace*{1em}x", "Layout directive not reproduced: \\hspace"},
      {"\\thispagestyle{empty}", "Layout directive not reproduced: \\thispagestyle"},
      {"\\vspace{nonsense}", "Unresolved vertical skip"},
      {"x\\footnote{\\smallskip y}", "Template controls layout for \\smallskip"},
      {"\\begin{minipage}{2cm}\\noindent y\\end{minipage}", "Template controls layout for \\noindent"},
      {"\\begin{figure}\\vspace{1pt}\\end{figure}", "Layout directive not reproduced: \\vspace"},
      {"\\mbox{x}", "mbox content imported; line wrapping is controlled by InDesign"},
      {"\\resizebox{\\linewidth}{2cm}{x}", "Resize height is not reproduced for resizebox"},
      {"\\fbox{x}", "Imported content without layout or link action: \\fbox"},
      {"\\parbox[t]{3cm}{x}", "Imported content without layout or link action: \\parbox"},
      {"\\marginpar{\\raggedright note}", "Margin note retained inline without changing footnote numbering"},
      {"\\color{nosuch}x", "Unsupported text color: nosuch"},
      {"\\item x", "Preserved unsupported command \\item"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble("\\usepackage{xcolor,graphicx}") + Body(C.Source)}});
    // Each row tests for a fragment of the log, so other messages may accompany it. The imported
    // text is printed on failure to show what became of the command.
    EXPECT_TRUE(R.Logged(C.Message)) << R.Text();
  }
}

// A box command may lose its frame, scale, shift or width, but its content must survive. The
// optional arguments, lengths and colour names must be consumed without leaking into the text, and
// \texorpdfstring keeps its first argument and drops the second.
TEST(LatexTextCommands, BoxContentsAreKept) {
  TRead R;
  Read(R, {{"main.tex", Preamble("\\usepackage{xcolor,graphicx,hyperref}") +
                            Body("\\fcolorbox{red}{blue}{f} \\raisebox{1pt}[2pt]{r} \\scalebox{2}{s} "
                                 "\\texorpdfstring{t}{dropped} \\makebox[1cm][l]{m} \\colorbox{yellow}{c} "
                                 "\\marginpar{a\\\\b}")}});
  // The margin note appears inline between square brackets, and the line break inside it becomes a
  // blank, so the words a and b do not run together.
  EXPECT_EQ(R.Text(), "f r s t m c [a b]");
  EXPECT_EQ(GetAttr(RunWithText(R, "[a b]"), "fmt"), "i");
}

// A mix such as red!30 is 30% red with the rest white: green and blue become 0.7 * 255 = 178.5,
// rounded to 179, which is B3. With red!30!blue the rest is blue, so red is 0.3 * 255 = 76.5,
// rounded to 77 (4D), and blue is B3.
TEST(LatexTextCommands, Colours) {
  struct TCase {
    const char* Source;
    const char* Rgb;
  } const Cases[] = {
      {"\\textcolor{red!30}{x}", "FFB3B3"},
      {"\\textcolor{red!30!blue}{x}", "4D00B3"},
      {"{\\color{blue}x}", "0000FF"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    // The appended " y" lies outside the coloured argument or group. It must form a run of its own
    // without texrgb, which proves that the colour ends where its scope does.
    Read(R, {{"main.tex", Preamble("\\usepackage{xcolor}") + Body(std::string(C.Source) + " y")}});
    EXPECT_EQ(GetAttr(RunWithText(R, "x"), "texrgb"), C.Rgb);
    EXPECT_FALSE(HasAttr(RunWithText(R, " y"), "texrgb"));
  }
  // The message quotes at most 96 units and never half a pair.
  TRead R;
  // The 95 letters take units 1 to 95 and the next character is a surrogate pair in units 96 and
  // 97. A plain cut at 96 would keep half of it, so the quotation has to stop at 95.
  const std::string Long = std::string(95, 'a') + "\xF0\x9D\x94\xB8" + "zz";
  Read(R, {{"main.tex", Preamble("\\usepackage{xcolor}") + Body("\\textcolor{" + Long + "}{t}")}});
  const std::vector<std::string> Lines = R.Lines("Unsupported text color: ");
  ASSERT_EQ(Lines.size(), 1u);
  // Testing the end of the line shows that neither part of the pair nor the letters after it were
  // kept.
  EXPECT_TRUE(Lines[0].ends_with(": " + std::string(95, 'a'))) << Lines[0];
  // An unknown colour costs the formatting, not the content: the argument's text is still
  // imported.
  EXPECT_EQ(R.Text(), "t");
}

// The formula is recorded twice. The code attribute holds the argument in inline delimiters, ready
// for rendering, while the node's text keeps the source command as the author typed it.
TEST(LatexTextCommands, EnsureMathRendersAsInlineFormula) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("a \\ensuremath{x} b")}});
  const std::vector<TXmlNode> Math = All(R, "math");
  ASSERT_EQ(Math.size(), 1u);
  EXPECT_EQ(GetAttr(Math[0], "display"), "0");
  EXPECT_EQ(GetAttr(Math[0], "code"), "\\(x\\)");
  EXPECT_EQ(GetNodeText(Math[0]), "\\ensuremath{x}");
}

TEST(LatexTextCommands, ScriptsAndLineBreaks) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("a\\textsuperscript{2} b\\textsubscript{i}\\\\ c\\newline d")}});
  EXPECT_EQ(GetAttr(RunWithText(R, "2"), "position"), "Superscript");
  EXPECT_EQ(GetAttr(RunWithText(R, "i"), "position"), "Subscript");
  EXPECT_EQ(All(R, "br").size(), 2u);
  EXPECT_EQ(R.Text(), "a2 bicd");  // a blank after a break is dropped
}

TEST(LatexTextCommands, Footnotes) {
  {
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body("a\\footnote{note \\textbf{b}} after")}});
    const std::vector<TXmlNode> Notes = All(R, "note");
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(GetAttr(SelectSingleNode(Notes[0], "p"), "role"), "body");
    // The note has a p element of its own, yet R.Paragraphs() reports one entry, so note
    // paragraphs are not counted there.
    EXPECT_EQ(R.Paragraphs().size(), 1u);  // the text after continues the paragraph
    EXPECT_TRUE(IsNode(RunWithText(R, " after")));
  }
  {
    // A mark and its text later: the note stands where the mark was.
    TRead R;
    // Mark and text carry the same number and stand in different paragraphs. The pairing therefore
    // has to outlast the paragraph end and go back to the mark's position to insert the note.
    Read(R, {{"main.tex", Preamble() + Body("a\\footnotemark[2] b\n\nc\\footnotetext[2]{y}")}});
    const std::vector<TXmlNode> Notes = All(R, "note");
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(GetNodeText(SelectSingleNode(Notes[0], "p/r")), "y");
    // The node before the note is the run "a" of the first paragraph, which proves that the note
    // replaced the mark and was not placed after "c", where its text was read.
    EXPECT_EQ(GetNodeText(Notes[0].previous_sibling()), "a");
    // The finished note carries no attribute, so neither the explicit number 2 nor any pairing
    // marker remains on it. Numbering is automatic, as the message checked below says.
    EXPECT_FALSE(Notes[0].first_attribute());
    EXPECT_EQ(R.Text().find("footnotemark"), std::string::npos) << R.Text();
    EXPECT_TRUE(R.Logged("Footnote uses automatic numbering in IDML"));
  }
  // A text pairs with a waiting mark only if their numbers agree, so [1] and [2] do not meet and
  // the text stays as source. A mark that finds no text also stays, whether another mark follows
  // it or the document ends. A footnote inside a footnote is kept as source within the outer note.
  struct TCase {
    const char* Source;
    const char* Message;
    const char* Kept;
  } const Cases[] = {
      {"\\footnotetext[3]{y}", "Unpaired footnotetext preserved literally", "\\footnotetext[3]{y}"},
      {"\\footnotemark[1]\\footnotetext[2]{y}", "Unpaired footnotetext preserved literally", "\\footnotetext[2]{y}"},
      {"\\footnotemark\\footnotemark", "Unpaired footnote mark preserved literally", "\\footnotemark"},
      {"x\\footnote{a\\footnote{inner}}", "Preserved nested footnote as source", "\\footnote{inner}"},
      {"x\\footnotemark", "Footnote mark without its text was preserved", "\\footnotemark"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    EXPECT_TRUE(R.Logged(C.Message));
    // The match is on a whole run, so the preserved source must stand in a run of its own and not
    // be merged with the text around it.
    EXPECT_TRUE(IsNode(RunWithText(R, C.Kept)));
  }
}

// Nodes removed by a document opening in an included file, and marks turned
// into notes, leave nothing that points at freed memory (run under ASan).
TEST(LatexTextCommands, NoHandleOutlivesItsNode) {
  // These bodies carry their own \begin{document}, since a second opening in an odd place is the
  // point of the first two. They put it inside a footnote and a heading that are still being
  // built. The other two let a mark and its text straddle a link boundary: the mark inside a
  // closed link, or the text inside an open one.
  const char* const Sources[] = {
      "\\begin{document}\\footnote{\\begin{document}x}\\end{document}",
      "\\begin{document}\\section{\\begin{document}}\\label{s}\\ref{s}\\end{document}",
      "\\begin{document}\\hyperlink{t}{\\footnotemark}\\footnotetext{x}\\end{document}",
      "\\begin{document}\\footnotemark\\href{http://a}{b\\footnotetext{x}}\\end{document}",
  };
  for (const char* Source : Sources) {
    SCOPED_TRACE(Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Source}});
    // Without a memory checker this shows little more than that reading finished and left a root.
    // A stale handle would be reported by the sanitizer during Read.
    EXPECT_TRUE(IsNode(R.Root()));
  }
  TRead R;
  // The heading, label, link target and footnote mark are produced before the included file opens
  // the document, and are then discarded. The body refers to each of them, so the label, target
  // and pending mark records must be dropped together with their nodes.
  Read(R, {{"main.tex", "\\section{S}\\label{s}\\hypertarget{t}{T}x\\footnotemark\n\\input{body}\n"},
           {"body.tex", "\\begin{document}\\ref{s} \\hyperlink{t}{go}\\footnotetext{late}\\end{document}\n"}});
  EXPECT_TRUE(R.Logged("Discarded preamble output before the included document opening"));
  // The mark went with the discarded output, so the text that follows has nothing to pair with and
  // no note may be created.
  EXPECT_TRUE(R.Logged("Unpaired footnotetext preserved literally"));
  EXPECT_EQ(All(R, "note").size(), 0u);
}

// \and splits one \author command into two paragraphs. The date has no role of its own and comes
// out as body, so role alone cannot separate it from the document's text.
TEST(LatexTextCommands, TitleBlock) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + "\\title{T}\\author{A \\and B}\\affil{X}\\date{D}\n" +
                            Body("\\maketitle\nbody")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  std::vector<std::string> Roles;
  // The star marks paragraphs flagged as part of the title block. It makes the date "body*" and
  // the first real paragraph "body", and so checks where the block ends.
  for (TXmlNode P : Ps) Roles.push_back(GetAttr(P, "role") + (GetAttr(P, "titleblock") == "1" ? "*" : ""));
  EXPECT_EQ(Roles, (std::vector<std::string>{"title*", "author*", "author*", "affiliation*", "body*", "body"}));
  EXPECT_EQ(R.Text(), "T|A|B|X|D|body");
}

// The standard and KOMA classes print today's date when \date is not given;
// beamer and the AMS classes print none, and an empty \date prints nothing.
TEST(LatexTextCommands, DateOfTheTitleBlockFollowsTheClass) {
  // A missing \date and an empty \date{} are different cases: in article the first prints today's
  // date and the second suppresses it. An explicit date is printed even by beamer, whose default
  // is none.
  struct TCase {
    const char* Class;
    const char* Date;  // the \date command, or "" for none
    bool Today;        // the block ends with today's date
    const char* Text;  // otherwise the whole text
  } const Cases[] = {
      {"article", "", true, ""},
      {"report", "", true, ""},
      {"book", "", true, ""},
      {"scrartcl", "", true, ""},
      {"memoir", "", true, ""},
      {"beamer", "", false, "T|A"},
      {"amsart", "", false, "T|A"},
      {"article", "\\date{}", false, "T|A"},
      {"article", "\\date{Spring}", false, "T|A|Spring"},
      {"beamer", "\\date{Spring}", false, "T|A|Spring"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Class) + " " + C.Date);
    TRead R;
    Read(R, {{"main.tex", std::string("\\documentclass{") + C.Class + "}\n\\title{T}\\author{A}" + C.Date + "\n" +
                              Body("\\maketitle")}});
    if (!C.Today) {
      EXPECT_EQ(R.Text(), C.Text);
      continue;
    }
    const platform::LocalTime Now = platform::LocalTimeNow();
    // The expected date is built with the same LatexDateText function, in English. Its wording is
    // tested with fixed dates elsewhere, so this row tests whether the class prints a date at all.
    EXPECT_EQ(R.Text(), "T|A|" + Utf16ToUtf8(LatexDateText(Now.Year, Now.Month, Now.Day, false)));
  }
}

// amsart's title fields: \thanks belongs to the author before it, the
// dedication, the abstract given before \maketitle and the notes of the
// first page follow the authors, and the addresses close the document.
TEST(LatexTextCommands, AmsTitleFields) {
  TRead R;
  // The subject class and keywords come from the preamble and the other fields from the body, so
  // fields must be collected in both places until \maketitle prints them. Author B's empty fields
  // test that an empty argument yields no paragraph, label or note.
  Read(R, {{"main.tex", "\\documentclass{amsart}\n\\subjclass[2010]{Primary 05C}\n\\keywords{graphs, trees}\n" +
                            Body("\\title{T}\n\\author{A}\n\\address{Dept\\\\ Univ}\n\\curraddr{Here}\n"
                                 "\\email{a@b.org}\n\\urladdr[Home]{x.org}\n\\thanks{Supported!}\n"
                                 "\\author{B}\n\\address{}\n\\curraddr{}\n\\email{}\n\\thanks{}\n\\date{May 1}\n"
                                 "\\dedicatory{To D}\n\\begin{abstract}Abs\\end{abstract}\n\\maketitle\nBody.")}});
  EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved")[0];
  // The preamble fields have to be stored for the title block and not discarded as preamble
  // commands without output.
  EXPECT_FALSE(R.Logged("Skipped preamble command"));
  EXPECT_EQ(R.Paragraphs(), (std::vector<std::string>{
                                "T", "A", "B", "To D", "Abstract.\u2002Abs", "Date: May 1.",
                                "2010 Mathematics Subject Classification.\u2002Primary 05C.",
                                "Key words and phrases.\u2002graphs, trees.", "Body.", "Dept, Univ",
                                "Current address: Here", "Email address: a@b.org", "URL, Home: x.org"}));
  std::vector<std::string> Roles;
  for (TXmlNode P : SelectNodes(R.Root(), "/article/p")) Roles.push_back(GetAttr(P, "role"));
  // The date, subject class and keywords share the role "keywords", and the address, current
  // address, email and URL share "affiliation". The labels in the text are what tells them apart.
  EXPECT_EQ(Roles, (std::vector<std::string>{"title", "author", "author", "body", "abstract", "keywords",
                                             "keywords", "keywords", "body", "affiliation", "affiliation",
                                             "affiliation", "affiliation"}));
  // The one non-empty \thanks is a footnote of the first author.
  const std::vector<TXmlNode> Notes = All(R, "note");
  ASSERT_EQ(Notes.size(), 1u);
  // The path goes from the note to its paragraph and then to its first run.
  EXPECT_EQ(GetNodeText(Notes[0].first_child().first_child()), "Supported!");
  // The note sits in the paragraph that starts with "A". It must not attach to B, although B is
  // the latest author when the title is printed.
  EXPECT_EQ(GetNodeText(Notes[0].parent().first_child()), "A");
  // Index 3 is the dedication, which follows the title and two authors and is centred.
  EXPECT_EQ(GetAttr(SelectNodes(R.Root(), "/article/p")[3], "alignment"), "c");
}

TEST(LatexTextCommands, AmsSubjectClassEditionsAndEmptyFields) {
  // The field's own full stop is not doubled, as "11A." shows. An argument holding just a blank
  // counts as empty, so the row with empty fields produces no text, not even a label.
  struct TCase {
    const char* Fields;
    const char* Text;
  } const Cases[] = {
      {"\\subjclass{11A}", "2020 Mathematics Subject Classification.\u2002""11A."},
      {"\\subjclass[2000]{11A.}", "2000 Mathematics Subject Classification.\u2002""11A."},
      // An edition amsart does not know is its default one.
      {"\\subjclass[1999]{11A}", "2020 Mathematics Subject Classification.\u2002""11A."},
      {"\\subjclass[2010]{ }\\keywords{}\\dedicatory{}\\date{}\\address{}\\email{}", ""},
      // After \maketitle the keywords are an ordinary keywords block.
      {"", "Late"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Fields);
    TRead R;
    // An empty Fields string doubles as the switch for the last row: it moves \keywords behind
    // \maketitle, where the words appear without the "Key words and phrases" label.
    Read(R, {{"main.tex", std::string("\\documentclass{amsart}\n") + C.Fields + "\n" +
                              Body(std::string("\\maketitle") + (*C.Fields ? "" : "\\keywords{Late}"))}});
    EXPECT_EQ(R.Text(), C.Text);
    EXPECT_FALSE(R.Logged("Preserved unsupported"));
  }
}

// beamer's title page: \inst marks are superscripts, \institute is the
// affiliation; commands that only set the presentation's layout print
// nothing, and sectioning takes a mode argument (<...>).
// Text symbols and logos, invisible boxes (nothing printed) and overlapping
// boxes (their text).
TEST(LatexTextCommands, SymbolsAndInvisibleBoxes) {
  // The label x is not defined, so \ref{x} stays as source after the section sign. In the phantom
  // rows the hidden digits must vanish while the visible ones and the blanks between them remain,
  // whereas \rlap and \llap keep their content, inner formatting commands included.
  struct TCase {
    const char* Source;
    const char* Text;
    const char* Warning;  // "" for none
  } const Cases[] = {
      {"\\S 3 and \\S\\ref{x}, \\P 2", "\xC2\xA7" "3 and \xC2\xA7\\ref{x}, \xC2\xB6" "2", ""},
      {"\\AmS-\\LaTeX{} and \\AmS{} text", "AMS-LaTeX and AMS text", ""},
      {"holds.\\qed", "holds.\xE2\x96\xA1", ""},
      {"\\phantom{0}3 \\hphantom{00}4\\vphantom{x}", "3 4", "Layout directive not reproduced: \\phantom"},
      {"\\phantom{0}3\\rlap{\\textbf{b}} \\llap{l}x", "3b lx", "Imported content without layout or link action: \\rlap"},
      {"\\sloppy a \\fussy b\\raggedbottom\\flushbottom{} c", "a b c", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
    EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved unsupported").front();
    // An empty Warning means that the row claims nothing about layout messages. It does not assert
    // that the log is empty.
    if (*C.Warning != '\0') EXPECT_TRUE(R.Logged(C.Warning));
  }
  // The argument of an invisible box is still required.
  TRead Missing;
  Read(Missing, {{"main.tex", Preamble() + Body("\\phantom")}});
  EXPECT_TRUE(Missing.Logged("Missing argument of \\phantom"));
}

// memoir's layout commands leave no text, its depth settings decide the
// numbering, and its named references read as their words and a reference.
// Other classes do not have them.
TEST(LatexTextCommands, MemoirCommands) {
  // The members Preamble and Body share names with helper functions but are reached through C, so
  // Body(C.Body) below still calls the helper. In the reference row the first section, table and
  // figure of chapter 1 are each 1.1, and the page reference keeps \pageref as source because no
  // page number is known. After \appendix the chapter counter restarts as a letter, giving
  // "Appendix A" beside "Chapter 1".
  struct TCase {
    const char* Class;
    const char* Preamble;
    const char* Body;
    const char* Text;
  } const Cases[] = {
      {"memoir", "", "\\firmlists\n\\midsloppy \\tightlists\\chapterstyle{demo3}\\aliaspagestyle{a}{b}\ntext", "text"},
      {"memoir", "", "\\slashfrac{1}{2} and \\rlap{\\slashfrac{3}{4}}", "1/2 and 3/4"},
      {"memoir", "\\settocdepth{subsection}", "x", "x"},
      {"memoir", "", "\\chapter{C}\\section{A}\\label{s}\\begin{table}\\caption{T}\\label{t}\\end{table}"
                     "\\begin{figure}\\caption{F}\\label{f}\\end{figure}"
                     "See \\Sref{s}, \\tref{t}, \\fref{f} and \\pref{t}.",
       "C|A|T|F|See \xC2\xA7" "1.1, Table\xC2\xA0" "1.1, Figure\xC2\xA0" "1.1 and page\xC2\xA0\\pageref{t}."},
      {"memoir", "", "\\chapter{C}\\label{c}\\appendix\\chapter{X}\\label{x}\\Cref{c}, \\Aref{x}",
       "C|X|Chapter\xC2\xA0" "1, Appendix\xC2\xA0" "A"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Body);
    TRead R;
    Read(R, {{"main.tex", std::string("\\documentclass{") + C.Class + "}\n" + C.Preamble + "\n" + Body(C.Body)}});
    EXPECT_EQ(R.Text(), C.Text);
    EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved unsupported").front();
    // \settocdepth stands in the preamble and prints nothing, so the log is the place that shows
    // whether it was recognised or skipped.
    EXPECT_FALSE(R.Logged("Skipped preamble command")) << R.Lines("Skipped preamble command").front();
  }
  // memoir numbers down to sections unless its depth commands say otherwise.
  struct TDepthCase {
    // No chapter is opened, so the numbers start with 0: the first section is 0.1 and its
    // subsection 0.1.1. The third row shows that blanks around the division name are ignored and
    // that a change in the body affects the headings after it: A and B keep their numbers and C
    // has none.
    const char* Preamble;
    const char* Body;
    const char* Numbers;  // the headings' numbers, "-" for none
  } const Depths[] = {
      {"", "\\section{A}\\subsection{B}", "0.1|-"},
      {"\\setsecnumdepth{subsection}", "\\section{A}\\subsection{B}", "0.1|0.1.1"},
      {"\\maxsecnumdepth{ subsection }", "\\section{A}\\subsection{B}\\setsecnumdepth{none}\\section{C}", "0.1|0.1.1|-"},
      {"\\setsecnumdepth{all}", "\\subsubsection{D}", "0.0.0.1"},
  };
  for (const TDepthCase& C : Depths) {
    SCOPED_TRACE(C.Body);
    TRead R;
    Read(R, {{"main.tex", std::string("\\documentclass{memoir}\n") + C.Preamble + "\n" + Body(C.Body)}});
    std::string Numbers;
    // The headings are picked by their heading attribute, so ordinary paragraphs do not disturb
    // the list. A heading without a number still adds "-", which keeps the positions aligned with
    // the source.
    for (TXmlNode Heading : SelectNodes(R.Root(), "/article/p[@heading]"))
      Numbers += (Numbers.empty() ? "" : "|") + (HasAttr(Heading, "number") ? GetAttr(Heading, "number") : "-");
    EXPECT_EQ(Numbers, C.Numbers);
    EXPECT_FALSE(R.Logged("Preserved unsupported"));
  }
  TRead Chapter;
  Read(Chapter, {{"main.tex", "\\documentclass{memoir}\n" + Body("\\chapterstyle{demo3}x")}});
  EXPECT_TRUE(Chapter.Logged("Layout directive not reproduced: \\chapterstyle"));
  // In another class they are unknown commands, and with cleveref \Cref is cleveref's.
  for (const char* Source : {"\\documentclass{book}\n\\begin{document}\\firmlists\\tref{t}\\end{document}\n",
                             "\\documentclass{memoir}\\usepackage{cleveref}\n\\begin{document}\\Cref{t}\\end{document}\n"}) {
    SCOPED_TRACE(Source);
    TRead Other;
    Read(Other, {{"main.tex", Source}});
    EXPECT_TRUE(Other.Logged("Preserved unsupported command"));
  }
  // A division memoir does not know keeps its source.
  TRead Unknown;
  // An unknown division name gives no depth to apply, so the command falls back like any
  // unsupported one and its message names it.
  Read(Unknown, {{"main.tex", "\\documentclass{memoir}\n" + Body("\\setsecnumdepth{deep}")}});
  EXPECT_TRUE(Unknown.Logged("Preserved unsupported command \\setsecnumdepth"));
}

TEST(LatexTextCommands, BeamerTitlePageAndLayoutCommands) {
  TRead R;
  // The optional short forms of \author and \institute must not reach the text. The body mixes
  // overlay arguments, template settings with one or two trailing arguments, and glue written
  // without blanks ("0pt plus.5fill"), where any part left unread would appear as text.
  Read(R, {{"main.tex", "\\documentclass{beamer}\n\\usetheme{Warsaw}\n\\title{T}\n"
                        "\\author[F, S]{F.~Author\\inst{1} \\and S.~Another\\inst{2}}\n"
                        "\\institute[Short]{\\inst{1}Dept One\\\\ Univ \\and \\inst{2}Dept Two}\n" +
                            Body("\\begin{frame}\\titlepage\\end{frame}\n"
                                 "\\section<presentation>*{\\appendixname}\n"
                                 "\\begin{frame}{F}\\setbeamercovered{transparent}"
                                 "\\setbeamertemplate{navigation symbols}{}"
                                 "\\setbeamertemplate{itemize items}[circle]\\setbeamercolor{alerted text}{fg=red}\n"
                                 "\\beamertemplatebookbibitems\n"
                                 "text\\vskip0pt plus.5fill more\\hskip 1em plus 1fil end\\end{frame}")}});
  EXPECT_FALSE(R.Logged("Preserved unsupported")) << R.Lines("Preserved")[0];
  EXPECT_FALSE(R.Logged("Missing argument"));
  EXPECT_EQ(R.Text(), "T|F.\u00A0Author1|S.\u00A0Another2|1Dept OneUniv|2Dept Two|Appendix|F|text|more end");
  // Finding the digit as a whole run proves that the mark was separated from the name or institute
  // beside it. The lookup returns the first such run, which belongs to an author.
  for (const char* Mark : {"1", "2"}) EXPECT_EQ(GetAttr(RunWithText(R, Mark), "position"), "Superscript") << Mark;
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  ASSERT_GE(Ps.size(), 5u);
  EXPECT_EQ(GetAttr(Ps[3], "role"), "affiliation");
  EXPECT_EQ(GetAttr(Ps[4], "role"), "affiliation");
  EXPECT_EQ(SelectNodes(Ps[3], "br").size(), 1u);
  EXPECT_TRUE(R.Logged("Layout directive not reproduced: \\hskip"));
}

// The glue has to be read to its end, including a sign, a factor before \baselineskip and the plus
// and minus parts, or its remains would print. \vskip then separates paragraphs and \hskip leaves
// a blank within one. When no length follows, nothing is consumed and the paragraph is not split.
TEST(LatexTextCommands, GlueOfVskipAndHskip) {
  struct TCase {
    const char* Source;
    const char* Text;
  } const Cases[] = {
      {"a\\vskip 2pt b", "a|b"},
      {"a\\vskip\\baselineskip b", "a|b"},
      {"a\\vskip -1.5\\baselineskip plus 2pt minus 1pt b", "a|b"},
      {"a\\vskip 0pt plus 1filll b", "a|b"},
      {"a\\hskip 1em b", "a b"},
      {"a\\hskip 1cm plus 2fill minus 1fil b", "a b"},
      // Not glue: the command stays source.
      {"a\\vskip b", "a\\vskip b"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", Preamble() + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
  }
}

// The names the classes print, in the document's language.
TEST(LatexTextCommands, CaptionNames) {
  struct TCase {
    const char* Preamble;
    const char* Source;
    const char* Text;
  } const Cases[] = {
      {"\\documentclass{article}", "\\appendixname, \\refname\\ and \\figurename", "Appendix, References and Figure"},
      {"\\documentclass{article}\\usepackage[russian]{babel}", "\\refname, \\contentsname",
       "Список литературы, Содержание"},
      {"\\documentclass{book}\\usepackage[russian]{babel}", "\\contentsname", "Оглавление"},
      // A document's own definition replaces the name.
      {"\\documentclass{article}\\renewcommand{\\refname}{Works}", "\\refname", "Works"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", std::string(C.Preamble) + "\n" + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
  }
}

// A size in the title is kept as an explicit point size, 14.4 being \Large in article at its
// default 10pt. The same kind of command in body text sets no size, and it must be accepted
// without a fallback.
TEST(LatexTextCommands, TitleSizesAndSizeCommands) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + "\\title{\\Large Big}\n" + Body("\\maketitle\n{\\small s}")}});
  EXPECT_EQ(GetAttr(RunWithText(R, "Big"), "pointsize"), "14.4");
  const TXmlNode Small = RunWithText(R, "s");
  ASSERT_TRUE(IsNode(Small));
  EXPECT_FALSE(HasAttr(Small, "pointsize"));
  EXPECT_FALSE(R.Logged("Preserved unsupported"));
}

// These commands print nothing themselves and show up as attributes of the paragraph that follows.
// \mainmatter sets both the matter and a page break on "b", and \newpage ends the paragraph of "c"
// and puts its break on "d".
TEST(LatexTextCommands, MatterAndAlignment) {
  TRead R;
  Read(R, {{"main.tex", "\\documentclass{book}\n" +
                            Body("\\frontmatter a\n\n\\mainmatter\\centering b\\par\\noindent c\\newpage d")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  ASSERT_EQ(Ps.size(), 4u) << R.Text();
  EXPECT_EQ(GetAttr(Ps[0], "texmatter"), "front");
  EXPECT_EQ(GetAttr(Ps[1], "texmatter"), "main");
  EXPECT_EQ(GetAttr(Ps[1], "pagebefore"), "1");
  EXPECT_EQ(GetAttr(Ps[1], "alignment"), "c");
  EXPECT_EQ(GetAttr(Ps[2], "texnoindent"), "1");
  EXPECT_EQ(GetAttr(Ps[3], "pagebefore"), "1");
}

// The command adds no paragraph. Its title is stored on the heading before it, and listforce is
// set because a starred heading is not listed by default. The different wording, Intro and
// Introduction, shows that the list title comes from the command's argument.
TEST(LatexTextCommands, AddContentsLineNamesTheStarredHeadingBefore) {
  TRead R;
  Read(R, {{"main.tex", Preamble() + Body("\\section*{Intro}\\addcontentsline{toc}{section}{Introduction}")}});
  const TXmlNode Heading = SelectSingleNode(R.Root(), "/article/p");
  EXPECT_EQ(GetAttr(Heading, "listtitle"), "Introduction");
  EXPECT_EQ(GetAttr(Heading, "listforce"), "1");
  EXPECT_FALSE(R.Logged("Layout directive not reproduced"));
}

// The frame is written as a command with an argument instead of an environment. Its content is
// imported once, with the overlay number reported in the log and not applied, and \alert becomes
// bold.
TEST(LatexTextCommands, BeamerOverlaysAndFrameTitles) {
  TRead R;
  Read(R, {{"main.tex", "\\documentclass{beamer}\n" +
                            Body("\\frame{\\frametitle{F}\\only<2>{o} \\alert{a}\\pause\\item<3> x}")}});
  EXPECT_TRUE(R.Logged("Imported overlay order 2"));
  // The frame title has to come out as the first paragraph, with the role of an unnumbered
  // heading.
  EXPECT_EQ(GetAttr(SelectSingleNode(R.Root(), "/article/p"), "role"), "headingstar");
  EXPECT_EQ(GetAttr(RunWithText(R, "a"), "fmt"), "b");
}

// Commands that real documents use often read without a fallback.
TEST(LatexTextCommands, FrequentCommandsNeedNoFallback) {
  TRead R;
  // The commands are packed together, often without blanks, so this also tests that one command's
  // arguments end before the next begins. A command added here needs its package in the preamble
  // line.
  Read(R, {{"main.tex", Preamble("\\usepackage{xcolor,amsmath,graphicx}") + "\\title{T\\thanks{t}}\n" +
                            Body("\\maketitle\n\\section{S}\\subsection*{U}\\emph{e} \\textsc{s}\\footnote{f} "
                                 "\\noindent\\vspace{1em}\\hspace{1em}{\\small\\large\\Large\\footnotesize x} "
                                 "\\ldots\\LaTeX\\%\\quad\\mbox{m}\\parbox{2cm}{p}\\textcolor{red}{r}\\\\"
                                 "\\begin{itemize}\\item a\\end{itemize}\\begin{enumerate}\\item b\\end{enumerate}"
                                 "\\begin{figure}\\centering\\caption{c}\\end{figure}"
                                 "\\begin{table}\\caption{t}\\begin{tabular}{ll}a&b\\end{tabular}\\end{table}"
                                 "\\begin{center}c\\end{center}\\begin{quote}q\\end{quote}"
                                 "\\begin{abstract}a\\end{abstract}\\begin{verbatim}v\\end{verbatim}"
                                 "\\begin{align}x\\end{align}\\begin{minipage}{0.5\\linewidth}m\\end{minipage}")}});
  // Comparing the list itself, not just its size, makes a failure print the messages and so name
  // the commands that fell back.
  EXPECT_EQ(R.Lines("Preserved unsupported"), std::vector<std::string>());
}

}  // namespace
