// Environments read through the whole reader: document-defined ones, lists
// and their numbering, floats and panels, containers, theorem-like blocks,
// tables, TikZ pictures, verbatim text and the messages of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

// Name is pasted into an XPath expression after "//", so it may carry a predicate, as in All(R,
// "p[@heading]"). Callers index the result by position and count on the order of the document.
std::vector<TXmlNode> All(const TRead& R, const std::string& Name) { return SelectNodes(R.Root(), "//" + Name); }

// Gives one value for each paragraph directly under the article, so position N in the result is
// the Nth such paragraph. Paragraphs inside notes and table cells are not direct children and stay
// out. An empty string in an expected list means the paragraph has no value for that attribute.
std::vector<std::string> AttrOfParagraphs(const TRead& R, const std::string& Attr) {
  std::vector<std::string> Values;
  for (TXmlNode P : SelectNodes(R.Root(), "/article/p")) Values.push_back(GetAttr(P, Attr));
  return Values;
}

// Stops before \begin{document}: a case appends its own preamble lines, if it has some, and then
// Body(...) for the rest. A declaration placed after Body would come too late to affect the source
// under test.
const std::string kArticle = "\\documentclass{article}\n\\usepackage{enumitem,multicol,subcaption,amsthm}\n";

// Text and role together show that the begin and end code ran around the body: "named" must put
// its argument in front ("Note: body") and still leave the paragraph in the role of the quote it
// opened.
TEST(LatexEnvironments, DocumentEnvironmentsAreOneText) {
  struct TCase {
    const char* Definition;
    const char* Use;
    const char* Text;
    const char* Role;
  } const Cases[] = {
      {"\\newenvironment{note}{\\begin{quote}\\itshape}{\\end{quote}}", "\\begin{note}n\\end{note}", "n", "quote"},
      {"\\newenvironment{named}[1]{\\begin{quote}#1: }{\\end{quote}}", "\\begin{named}{Note}body\\end{named}",
       "Note: body", "quote"},
      {"\\newenvironment{bold}{\\bfseries}{}", "\\begin{bold}b\\end{bold} after", "b after", "body"},
      // A group opened in the begin code closes in the end code.
      {"\\newenvironment{grouped}{\\begingroup\\itshape}{\\endgroup}", "\\begin{grouped}g\\end{grouped} after",
       "g after", "body"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Use);
    // A new reader per case keeps definitions and log lines of one case from answering for the
    // next.
    TRead R;
    Read(R, {{"main.tex", kArticle + C.Definition + "\n" + Body(C.Use)}});
    EXPECT_EQ(R.Text(), C.Text);
    EXPECT_EQ(AttrOfParagraphs(R, "role")[0], C.Role);
    // The begin code opens a quote or a group that a different piece of code closes. These checks
    // fail if the two halves are not matched up, even when the text comes out right.
    EXPECT_FALSE(R.Logged("Unclosed environment"));
    EXPECT_FALSE(R.Logged("Preserved unsupported"));
    EXPECT_FALSE(R.Logged("Unmatched \\endgroup"));
    EXPECT_FALSE(R.Logged("Unclosed \\begingroup"));
    // Text behind the environment must have lost its formatting. The check is limited to sources
    // that end in "after", since in the others the last run lies inside the environment and may
    // rightly be formatted.
    if (std::string(C.Text).ends_with("after")) EXPECT_FALSE(HasAttr(SelectNodes(R.Root(), "//r").back(), "fmt"));
  }
  // The declarations of the begin code end with the environment.
  TRead R;
  Read(R, {{"main.tex", kArticle + "\\newenvironment{bold}{\\bfseries}{}\n" + Body("\\begin{bold}b\\end{bold} after")}});
  const std::vector<TXmlNode> Runs = All(R, "r");
  // Two runs are expected, "b" and " after". If the bold leaked out, both would have the same
  // format and could merge into one, so the count is asserted before the runs are indexed.
  ASSERT_EQ(Runs.size(), 2u);
  EXPECT_EQ(GetAttr(Runs[0], "fmt"), "b");
  EXPECT_FALSE(HasAttr(Runs[1], "fmt"));
}

// A prefix is expected where the reader works out the label itself, and an empty one where it does
// not, as with a plain enumerate or the label (\roman*). With start=5 the two items read "5." and
// "6.".
TEST(LatexEnvironments, EnumerateLabels) {
  struct TCase {
    const char* Source;
    // One entry for each top-level paragraph, not for each item. In the resume case the items give
    // "1." and "2.", the paragraph "x" between the lists gives "", and the resumed list goes on
    // with "3.".
    std::vector<std::string> Prefixes;
  } const Cases[] = {
      {"\\begin{enumerate}[label=\\roman*)]\\item a\\item b\\item c\\end{enumerate}", {"i)", "ii)", "iii)"}},
      {"\\begin{enumerate}[label=(\\roman*)]\\item a\\item b\\end{enumerate}", {"", ""}},
      {"\\begin{enumerate}[start=5]\\item a\\item b\\end{enumerate}", {"5.", "6."}},
      {"\\begin{enumerate}[label=\\Alph*.]\\item a\\item b\\end{enumerate}", {"A.", "B."}},
      {"\\begin{enumerate}\\item a\\end{enumerate}", {""}},
      {"\\begin{enumerate}[label=\\arabic*.,series=s]\\item a\\item b\\end{enumerate} x "
       "\\begin{enumerate}[resume=s]\\item c\\end{enumerate}",
       {"1.", "2.", "", "3."}},
      {"\\begin{itemize}[label=\\textendash]\\item a\\end{itemize}", {"\xE2\x80\x93"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + Body(C.Source)}});
    // Comparing whole vectors also fixes the number of paragraphs, so a lost or extra item fails
    // here.
    EXPECT_EQ(AttrOfParagraphs(R, "itemprefix"), C.Prefixes);
  }
}

TEST(LatexEnvironments, ListsNestAndRestoreTheirState) {
  TRead R;
  // Five paragraphs result: item "a", its second paragraph "more", the nested item "b", the item
  // "c" with its own label, and "after" outside the list.
  Read(R, {{"main.tex", kArticle + Body("\\begin{itemize}\\item a\n\nmore\\begin{enumerate}\\item b\\end{enumerate}"
                                        "\\item[*] c\\end{itemize}\nafter")}});
  // "more" has the role body although it is part of an item; listcontinue below is what ties it to
  // the list.
  EXPECT_EQ(AttrOfParagraphs(R, "role"),
            (std::vector<std::string>{"listitem", "body", "numberitem", "listitem", "body"}));
  // The level is set on paragraphs that start an item. It goes from 2 back to 1 at "c", which
  // shows that closing the inner enumerate restored the outer list.
  EXPECT_EQ(AttrOfParagraphs(R, "listlevel"), (std::vector<std::string>{"1", "", "2", "1", ""}));
  EXPECT_EQ(AttrOfParagraphs(R, "listcontinue"), (std::vector<std::string>{"", "1", "", "", ""}));
  // The label from \item[*] is flagged here and also stands in the text as "* c", because no
  // automatic label belongs to that item.
  EXPECT_EQ(AttrOfParagraphs(R, "manualitem"), (std::vector<std::string>{"", "", "", "1", ""}));
  // A nested enumerate is numbered by the reader only through the template.
  EXPECT_EQ(AttrOfParagraphs(R, "itemprefix"), (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(R.Text(), "a|more|b|* c|after");
}

// Every later paragraph of an item keeps the depth of the list it belongs
// to: its text, the text after an inner list, a quotation or a centred block
// inside it; a footnote's paragraphs and the text after the list have none.
TEST(LatexEnvironments, ContinuationParagraphsKeepTheirListDepth) {
  TRead R;
  // The inner list closes in the middle of the first outer item, so "tail", the quotation and the
  // centred "m" still belong to that item, while "c" begins a new one.
  Read(R, {{"main.tex", kArticle + Body("\\begin{enumerate}\\item a\\begin{itemize}\\item b\n\nb2\\end{itemize}"
                                        "tail\\begin{quote}q\\end{quote}\\begin{center}m\\end{center}"
                                        "\\item c\\footnote{n}\\end{enumerate}\nafter")}});
  // The footnote's "n" is absent from the main text; its paragraph is looked up separately below.
  EXPECT_EQ(R.Text(), "a|b|b2|tail|q|m|c|after");
  EXPECT_EQ(AttrOfParagraphs(R, "role"), (std::vector<std::string>{"numberitem", "listitem", "body", "body", "quote",
                                                                   "body", "numberitem", "body"}));
  EXPECT_EQ(AttrOfParagraphs(R, "listlevel"), (std::vector<std::string>{"1", "2", "", "", "", "", "1", ""}));
  // "b2" continues the inner list and gets 2. "tail", "q" and "m" come after its end and get 1.
  // Paragraphs that start an item have no value, since listlevel already gives their depth.
  EXPECT_EQ(AttrOfParagraphs(R, "listcontinue"), (std::vector<std::string>{"", "", "2", "1", "1", "1", "", ""}));
  const std::vector<TXmlNode> Notes = All(R, "note");
  ASSERT_EQ(Notes.size(), 1u);
  const TXmlNode NoteParagraph = Notes[0].child("p");
  ASSERT_TRUE(IsNode(NoteParagraph));
  // HasAttr is used because GetAttr would not tell a missing attribute from an empty one. The
  // footnote is called inside an item, so the list state must be set aside while its text is read.
  EXPECT_FALSE(HasAttr(NoteParagraph, "listcontinue"));
}

// The first two sources are complete and their messages tell what is left to the template or
// simplified. The last one leaves the list open until the document ends.
TEST(LatexEnvironments, ListMessages) {
  struct TCase {
    const char* Source;
    const char* Message;
  } const Cases[] = {
      {"\\begin{itemize}[itemsep=0pt]\\item a\\end{itemize}", "List layout delegated to template: itemsep=0pt"},
      {"\\begin{description}\\item[x] a\\end{description}", "Description labels are rendered as list text"},
      {"\\begin{itemize}\\item a", "Unclosed environment itemize"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + Body(C.Source)}});
    EXPECT_TRUE(R.Logged(C.Message));
  }
  TRead R;
  // Written without Body so that \end{document} is missing as well. The open list then comes out
  // as its source text instead of as an item.
  Read(R, {{"main.tex", kArticle + "\\begin{document}\\begin{itemize}\\item a"}});
  EXPECT_EQ(R.Text(), "\\begin{itemize}\\item a");
}

TEST(LatexEnvironments, SubfiguresStandSideBySide) {
  TRead R;
  // Seven paragraphs follow from this source: "a" and caption A in the first panel; "b", the
  // minipage's "in" and caption B in the second; then the figure's own caption and "after".
  Read(R, {{"main.tex", kArticle + Body("\\begin{figure}[ht]\n"
                                        "\\begin{subfigure}{0.45\\linewidth}a\\caption{A}\\end{subfigure}\n"
                                        "\\begin{subfigure}{0.45\\linewidth}b"
                                        "\\begin{minipage}{0.5\\linewidth}in\\end{minipage}\\caption{B}"
                                        "\\end{subfigure}\n"
                                        "\\caption{Both}\\end{figure}\nafter")}});
  // The placement option changes nothing in the paragraphs checked here; it is reported in the
  // log.
  EXPECT_TRUE(R.Logged("Float placement [ht] delegated to IDML template"));
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  ASSERT_EQ(Ps.size(), 7u) << R.Text();
  // The minipage inside the second subfigure does not open a third panel. Its text keeps panel 2
  // and, in the next check, the width 0.45 of the subfigure rather than its own 0.5.
  EXPECT_EQ(AttrOfParagraphs(R, "panel"), (std::vector<std::string>{"1", "1", "2", "2", "2", "", ""}));
  EXPECT_EQ(AttrOfParagraphs(R, "panelwidth"),
            (std::vector<std::string>{"0.45\\linewidth", "0.45\\linewidth", "0.45\\linewidth", "0.45\\linewidth",
                                      "0.45\\linewidth", "", ""}));
  // Both panels belong to one row; the float's blocks carry its kind and id.
  EXPECT_EQ(GetAttr(Ps[0], "panelline"), GetAttr(Ps[2], "panelline"));
  // The figure's own caption lies outside both panels but still inside the float, so it has the
  // kind "figure" and no panel number.
  EXPECT_EQ(AttrOfParagraphs(R, "float"), (std::vector<std::string>{"figure", "figure", "figure", "figure", "figure",
                                                                    "figure", ""}));
  EXPECT_EQ(AttrOfParagraphs(R, "role"),
            (std::vector<std::string>{"body", "figurecaption", "body", "body", "figurecaption", "figurecaption",
                                      "body"}));
  // The float's state must end with \end{figure}; otherwise the text after it would be taken for
  // part of the figure.
  EXPECT_EQ(GetAttr(Ps[6], "floatid"), "");
}

// The expected widths equal 0.94 divided by the number of columns: 0.94 / 2 = 0.47 and 0.94 / 3 =
// 0.3133. Seven columns make no panels even with a break.
TEST(LatexEnvironments, MultiColumnPanels) {
  struct TCase {
    const char* Count;
    // Two columns become panels when the source says where to split. The same count without
    // \columnbreak is read as running text.
    bool Break;
    const char* Width;  // empty: no panel
  } const Cases[] = {
      {"2", true, "0.47\\linewidth"},
      {"3", true, "0.313333333333333\\linewidth"},
      {"7", true, ""},
      {"2", false, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Count);
    TRead R;
    Read(R, {{"main.tex", kArticle + Body(std::string("\\begin{multicols}{") + C.Count + "}a" +
                                          (C.Break ? "\\columnbreak " : " ") + "b\\end{multicols}")}});
    const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
    ASSERT_FALSE(Ps.empty());
    // For the cases without panels the expected width is the empty string, which a missing
    // attribute also yields.
    EXPECT_EQ(GetAttr(Ps[0], "panelwidth"), C.Width);
    // Looks at the first character of the width, so it is true for a non-empty string. The two
    // branches check the two outcomes: side-by-side panels in one row, or a logged container read
    // in order.
    if (*C.Width != 0) {
      ASSERT_EQ(Ps.size(), 2u);
      EXPECT_EQ(AttrOfParagraphs(R, "panel"), (std::vector<std::string>{"1", "2"}));
      EXPECT_EQ(GetAttr(Ps[1], "panelkind"), "multicols");
      EXPECT_EQ(GetAttr(Ps[0], "panelline"), GetAttr(Ps[1], "panelline"));
    } else {
      EXPECT_TRUE(R.Logged("Imported container in reading order: multicols"));
    }
  }
}

TEST(LatexEnvironments, ContainersAndTurnedFloats) {
  TRead R;
  // Builds its own preamble because kArticle does not load the packages these environments come
  // from.
  Read(R, {{"main.tex", "\\documentclass{article}\\usepackage{rotating,pdflscape,wrapfig}\n" +
                            Body("\\begin{sidewaysfigure}s\\end{sidewaysfigure}"
                                 "\\begin{landscape}l\\end{landscape}"
                                 "\\begin{wrapfigure}{R}{0.3\\textwidth}w\\end{wrapfigure}"
                                 "\\begin{threeparttable}t\\end{threeparttable}")}});
  const std::vector<TXmlNode> Ps = SelectNodes(R.Root(), "/article/p");
  // One paragraph for each environment, in source order, which is what lets the checks below
  // address them by fixed index. The assertion stops the test before an index could run past the
  // end.
  ASSERT_EQ(Ps.size(), 4u) << R.Text();
  EXPECT_EQ(GetAttr(Ps[0], "sideways"), "1");
  EXPECT_EQ(GetAttr(Ps[0], "pagebefore"), "1");
  EXPECT_EQ(GetAttr(Ps[1], "landscape"), "1");
  EXPECT_EQ(GetAttr(Ps[1], "pagebefore"), "1");
  EXPECT_EQ(GetAttr(Ps[2], "panelkind"), "wrap");
  // The placement is given as {R} in the source and comes out in lower case.
  EXPECT_EQ(GetAttr(Ps[2], "panelside"), "r");
  EXPECT_EQ(GetAttr(Ps[2], "panelwidth"), "0.3\\textwidth");
  EXPECT_EQ(GetAttr(Ps[2], "pagebefore"), "1");  // after the landscape pages
  // This environment has no layout of its own here: its content is read in place and the log says
  // so.
  EXPECT_TRUE(R.Logged("Imported container in reading order: threeparttable"));
}

TEST(LatexEnvironments, TheoremLikeBlocks) {
  struct TCase {
    // Added behind kArticle. Loading babel with russian in the second case changes the head of the
    // same proof source.
    const char* Preamble;
    const char* Source;
    // An optional argument acts in two ways: for a proof it replaces the head ("Proof of Lemma
    // 2."), for a remark it is added in brackets ("remark (Side)."). The remark was not declared
    // with \newtheorem, so the environment's name serves as its title.
    const char* Head;
  } const Cases[] = {
      {"", "\\begin{proof}x\\end{proof}", "Proof."},
      {"\\usepackage[russian]{babel}", "\\begin{proof}x\\end{proof}",
       "\xD0\x94\xD0\xBE\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE."},
      {"", "\\begin{proof}[Proof of Lemma 2]x\\end{proof}", "Proof of Lemma 2."},
      {"", "\\begin{remark}[Side]x\\end{remark}", "remark (Side)."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + C.Preamble + "\n" + Body(C.Source)}});
    const std::vector<TXmlNode> Runs = All(R, "r");
    // The bold head and the body must be separate runs, or the body would be bold too.
    ASSERT_EQ(Runs.size(), 2u) << R.Text();
    EXPECT_EQ(GetNodeText(Runs[0]), C.Head);
    EXPECT_EQ(GetAttr(Runs[0], "fmt"), "b");
    // The en space between head and body belongs to the body run, so it is not bold.
    EXPECT_EQ(GetNodeText(Runs[1]), "\xE2\x80\x82" "x");
  }
  TRead R;
  // Neither environment is declared in the preamble. They still get their roles, and a definition
  // is kept apart from the theorem role that the lemma gets.
  Read(R, {{"main.tex", kArticle + Body("\\begin{lemma}x\\end{lemma}\\begin{definition}d\\end{definition}")}});
  EXPECT_TRUE(R.Logged("Theorem numbering not declared: lemma"));
  EXPECT_EQ(AttrOfParagraphs(R, "role"), (std::vector<std::string>{"theorem", "definition"}));
}

TEST(LatexEnvironments, TablesBecomeGrids) {
  TRead R;
  // The first row has two cells and the second has one that spans both columns, which makes the
  // three cells asserted below.
  Read(R, {{"main.tex", kArticle + "\\usepackage{graphicx}\n" +
                            Body("\\resizebox{\\linewidth}{!}{\\begin{tabular}{lc}a&\\textbf{b}\\\\ \\multicolumn{2}{r}{c}"
                                 "\\end{tabular}}")}});
  const std::vector<TXmlNode> Tables = All(R, "table");
  ASSERT_EQ(Tables.size(), 1u) << R.Text();
  EXPECT_EQ(GetAttr(Tables[0], "texenv"), "tabular");
  // The \resizebox around the table survives as an attribute of the table, so wrapping a tabular
  // does not stop it from becoming a grid.
  EXPECT_EQ(GetAttr(Tables[0], "resizewidth"), "\\linewidth");
  // The document never sets \arraystretch, so this is the value a table gets by default.
  EXPECT_EQ(GetAttr(Tables[0], "texarraystretch"), "1");
  const std::vector<TXmlNode> Cells = SelectNodes(Tables[0], "row/cell");
  ASSERT_EQ(Cells.size(), 3u);
  // The alignment comes from the column specification {lc}, whose second letter belongs to this
  // cell.
  EXPECT_EQ(GetAttr(Cells[1], "align"), "c");
  EXPECT_EQ(GetAttr(Cells[2], "colspan"), "2");
  EXPECT_EQ(GetAttr(SelectSingleNode(Cells[1], "p/r"), "fmt"), "b");
  EXPECT_EQ(GetAttr(SelectSingleNode(Cells[0], "p"), "role"), "body");

  // Three tables that do not become a normal grid: one inside a footnote, one with the undeclared
  // column letter Q, and one without its column argument. Each must leave its own message in the
  // log.
  struct TCase {
    const char* Source;
    const char* Message;
  } const Cases[] = {
      {"x\\footnote{\\begin{tabular}{l}a\\end{tabular}}", "Preserved table nested in note"},
      {"\\begin{tabular}{Q}a\\end{tabular}", "Preserved complete table: tabular"},
      {"\\begin{tabular}a\\end{tabular}", "Missing environment argument: tabular"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead Bad;
    Read(Bad, {{"main.tex", kArticle + Body(C.Source)}});
    EXPECT_TRUE(Bad.Logged(C.Message));
  }
}

TEST(LatexEnvironments, TikzPicturesAreNumberedDiagrams) {
  TRead R;
  // The second picture is empty and still takes a number, so numbering follows the order of the
  // environments and not their content.
  Read(R, {{"main.tex", kArticle + Body("\\begin{tikzpicture}\\draw (0,0)--(1,1);\\end{tikzpicture} and "
                                        "\\begin{tikzpicture}\\end{tikzpicture}")}});
  const std::vector<TXmlNode> Diagrams = All(R, "diagram");
  ASSERT_EQ(Diagrams.size(), 2u);
  EXPECT_EQ(GetAttr(Diagrams[0], "src"), "ovrant-assets/tikz-001.pdf");
  EXPECT_EQ(GetAttr(Diagrams[1], "src"), "ovrant-assets/tikz-002.pdf");
  // The source is kept from \begin to \end exactly as written.
  EXPECT_EQ(GetAttr(Diagrams[0], "raw"), "\\begin{tikzpicture}\\draw (0,0)--(1,1);\\end{tikzpicture}");
  EXPECT_EQ(GetAttr(Diagrams[0], "sourcefile"), R.Main);
  EXPECT_TRUE(R.Logged("INFO | TikZ | \xD0\x9E\xD0\xB1\xD0\xBD\xD0\xB0\xD1\x80\xD1\x83\xD0\xB6\xD0\xB5\xD0\xBD "
                       "\xD1\x80\xD0\xB8\xD1\x81\xD1\x83\xD0\xBD\xD0\xBE\xD0\xBA 1"));
}

TEST(LatexEnvironments, RoleEnvironments) {
  TRead R;
  Read(R, {{"main.tex", kArticle + Body("\\begin{abstract}a\\end{abstract}\\begin{verse}v\\end{verse}"
                                        "\\begin{flushright}r\\end{flushright}\\begin{verbatim}\\x  y\\end{verbatim}"
                                        "\\begin{unknownenv}u\\end{unknownenv}")}});
  // The article class heads its abstract with a centred bold "Abstract".
  EXPECT_EQ(AttrOfParagraphs(R, "role"),
            (std::vector<std::string>{"abstract", "abstract", "quote", "body", "verbatim", "body"}));
  // The "c" is on the abstract's heading alone; the abstract's text has no alignment. The "r"
  // comes from flushright, whose paragraph otherwise has the plain role body.
  EXPECT_EQ(AttrOfParagraphs(R, "alignment"), (std::vector<std::string>{"c", "", "", "r", "", ""}));
  EXPECT_EQ(GetAttr(SelectNodes(R.Root(), "/article/p")[0].first_child(), "fmt"), "b");
  EXPECT_EQ(GetAttr(SelectNodes(R.Root(), "/article/p")[4].first_child(), "fmt"), "t");
  // Inside verbatim the backslash is ordinary text and both blanks survive. The unknown
  // environment is kept with its \begin and \end, so nothing of the source is lost.
  EXPECT_EQ(R.Text(), "Abstract|a|v|r|\\x  y|\\begin{unknownenv}u\\end{unknownenv}");
  EXPECT_TRUE(R.Logged("Preserved unsupported environment unknownenv"));
}

// A declaration used as an environment acts for the environment's body only.
TEST(LatexEnvironments, DeclarationsAsEnvironments) {
  TRead R;
  Read(R, {{"main.tex", kArticle + Body("a \\begin{em}long \\emph{more}\\end{em} b "
                                        "\\begin{bfseries}c\\end{bfseries} \\begin{small}d\\end{small} "
                                        "\\begin{sffamily}e\\end{sffamily} f")}});
  EXPECT_EQ(R.Text(), "a long more b c d e f");
  EXPECT_FALSE(R.Logged("Preserved unsupported environment"));
  std::vector<std::string> Formats;
  // Joins text and format as "text:format", so one comparison covers where the runs split and how
  // each is formatted. An unformatted run ends in the colon.
  for (TXmlNode Run : All(R, "r")) Formats.push_back(GetNodeText(Run) + ":" + GetAttr(Run, "fmt"));
  // \emph inside em turns back to upright, so "more" has no format and shares a run with the " b "
  // behind the environment. small and sffamily add nothing to fmt, yet their text still stands in
  // runs of its own.
  EXPECT_EQ(Formats, (std::vector<std::string>{"a :", "long :i", "more b :", "c:b", " d:", " e:", " f:"}));
}

// polyglossia's language environments read as babel's otherlanguage does,
// and its \text<language> commands as their text:
// their text in reading order, without a warning. Without polyglossia the
// name is an unknown environment, and a document's own definition wins.
TEST(LatexEnvironments, LanguageEnvironments) {
  struct TCase {
    const char* Preamble;
    const char* Source;
    const char* Text;
    const char* Warning;  // nullptr: no warning about the environment
  } const Cases[] = {
      {"\\usepackage{polyglossia}\\setdefaultlanguage{english}\\setotherlanguage{russian}",
       "\\begin{russian}Текст\\end{russian}\\begin{english}[variant=british]E\\end{english}"
       "\\begin{Arabic}A\\end{Arabic}",
       "Текст|E|A", nullptr},
      {"\\usepackage[russian,english]{babel}",
       "\\begin{otherlanguage*}{russian}R\\end{otherlanguage*}\\begin{hyphenrules}{nohyphenation}H\\end{hyphenrules}",
       "R|H", nullptr},
      {"", "\\begin{russian}x\\end{russian}", "\\begin{russian}x\\end{russian}",
       "Preserved unsupported environment russian"},
      // Its \text<language> commands.
      {"\\usepackage{polyglossia}", "a \\textrussian{б} \\textenglish[variant=us]{c} \\textarabic{d}", "a б c d",
       nullptr},
      {"", "\\textrussian{x}", "\\textrussian{x}", "Preserved unsupported command \\textrussian"},
      {"\\usepackage{polyglossia}\\newenvironment{english}{[}{]}", "\\begin{english}[b]E\\end{english}", "[[b]E]",
       nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    // kArticle is not used: these cases differ in their language package, and the preamble of each
    // must be complete in itself.
    Read(R, {{"main.tex", std::string("\\documentclass{article}") + C.Preamble + "\n" + Body(C.Source)}});
    // With polyglossia the option [variant=british] is dropped. With the document's own definition
    // of english, [b] is plain text, so "[" + "[b]E" + "]" gives "[[b]E]".
    EXPECT_EQ(R.Text(), C.Text);
    if (C.Warning != nullptr) EXPECT_TRUE(R.Logged(C.Warning));
    // Reading a language environment in place is its full meaning, so it must not be reported like
    // a container whose layout was lost.
    EXPECT_FALSE(R.Logged("Imported container in reading order"));
    if (C.Warning == nullptr) EXPECT_FALSE(R.Logged("Preserved unsupported environment"));
  }
}

// Beamer frames and blocks: overlay arguments (<...>) before and among the
// options are dropped, the title heads the frame.
TEST(LatexEnvironments, BeamerFramesWithOverlayArguments) {
  struct TCase {
    const char* Source;
    // The bar separates title and body paragraphs. In the third case the second brace group stays
    // with the body, so {Sub}x reads "Subx".
    const char* Text;
  } const Cases[] = {
      {"\\begin{frame}<beamer>{Outline}x\\end{frame}", "Outline|x"},
      {"\\begin{frame}<2->[<+->][fragile]{T}x\\end{frame}", "T|x"},
      {"\\begin{frame}[t]{T}{Sub}x\\end{frame}", "T|Subx"},
      {"\\begin{frame}x\\end{frame}", "x"},
      {"\\begin{block}<3->{B}y\\end{block}", "B|y"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", "\\documentclass{beamer}\n" + Body(C.Source)}});
    EXPECT_EQ(R.Text(), C.Text);
    // The title becomes one paragraph with the role headingstar, for blocks as well as frames. The
    // text starts with "x" just in the case without a title, where no such paragraph may appear.
    EXPECT_EQ(SelectNodes(R.Root(), "/article/p[@role='headingstar']").size(), *C.Text == 'x' ? 0u : 1u);
  }
}

// The abstract's label as the class prints it.
TEST(LatexEnvironments, AbstractLabels) {
  struct TCase {
    const char* Preamble;
    // The article and report labels stand in a paragraph of their own, hence the bar. The amsart
    // label runs into the text, followed by an en space, and scrartcl prints no label.
    const char* Text;
  } const Cases[] = {
      {"\\documentclass{article}", "Abstract|a"},
      {"\\documentclass{report}\\usepackage[russian]{babel}", "Аннотация|a"},
      // An AMS abstract after \maketitle prints where it stands.
      {"\\documentclass{amsart}", "Abstract.\u2002a"},
      {"\\documentclass{scrartcl}", "a"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Preamble);
    TRead R;
    // The empty \date keeps \maketitle from adding a date, so the text compared below is the
    // abstract alone.
    Read(R, {{"main.tex", std::string(C.Preamble) + "\\date{}\n" +
                              Body("\\maketitle\\begin{abstract}a\\end{abstract}")}});
    EXPECT_EQ(R.Text(), C.Text);
  }
  // An AMS abstract waits for \maketitle; without it nothing prints, as in amsart.
  TRead R;
  Read(R, {{"main.tex", "\\documentclass{amsart}\n" + Body("\\begin{abstract}a\\end{abstract}b")}});
  EXPECT_EQ(R.Text(), "b");
  EXPECT_TRUE(R.Logged("Title metadata present without \\maketitle; it is not printed"));
}

// The comment package's environment is a block comment: nothing of it is read
// or kept, even where its lines would not parse; a document's own comment
// environment still applies.
TEST(LatexEnvironments, CommentEnvironmentPrintsNothing) {
  struct TCase {
    // These are std::string because the sources are joined with kArticle when the array is built;
    // the last case adds its own definition before the body.
    std::string Source, Text;
  } Cases[] = {
      {kArticle + "\\usepackage{comment}\n" + Body("a \\begin{comment}\nx { \\section{S} \\index{i}\n\\end{comment} b"), "a b"},
      {kArticle + Body("\\begin{itemize}\\item p\\begin{comment}\\end{itemize}\\end{comment}\\end{itemize}q"), "p|q"},
      {kArticle + "\\newenvironment{comment}{[}{]}\n" + Body("\\begin{comment}x\\end{comment}"), "[x]"},
  };
  for (const TCase& C : Cases) {
    TRead R;
    Read(R, {{"main.tex", C.Source}});
    // In the second case the \end{itemize} inside the comment must not close the list: "p" stays
    // an item and the real \end{itemize} ends it before "q". In the first, the unclosed brace must
    // not swallow "b".
    EXPECT_EQ(R.Text(), C.Text) << C.Source;
    EXPECT_FALSE(R.Logged("Preserved unsupported environment")) << C.Source;
    // The commented-out \section{S} must leave no heading behind.
    EXPECT_TRUE(All(R, "p[@heading]").empty()) << C.Source;
  }
}

TEST(LatexEnvironments, PreambleAndNestedSubequations) {
  TRead R;
  Read(R, {{"main.tex", kArticle + "\\begin{center}x\\end{center}\n" +
                            Body("\\begin{subequations}\\begin{subequations}\\end{subequations}\\end{subequations}")}});
  // Material before \begin{document} is not part of the text: the environment is passed over and
  // logged.
  EXPECT_TRUE(R.Logged("Skipped preamble environment center"));
  EXPECT_TRUE(R.Logged("Nested subequations preserved"));
}

}  // namespace

namespace {

TEST(LatexEnvironments, DeclarationMessages) {
  struct TCase {
    const char* Preamble;
    const char* Source;
    // The first message is about the declaration, whose parent counter is subsection. The second
    // is about the use: need takes one mandatory argument and \begin{need} is followed directly by
    // \end{need}.
    const char* Message;
  } const Cases[] = {
      {"\\newtheorem{theorem}{Theorem}[subsection]", "\\begin{theorem}x\\end{theorem}",
       "Unsupported theorem parent subsection"},
      {"\\NewDocumentEnvironment{need}{m}{(#1}{)}", "\\begin{need}\\end{need}", "Missing arguments to environment need"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Source);
    TRead R;
    Read(R, {{"main.tex", kArticle + C.Preamble + "\n" + Body(C.Source)}});
    EXPECT_TRUE(R.Logged(C.Message)) << R.Text();
  }
}

}  // namespace

namespace {

// A fatal limit met deep inside a footnote, a theorem, a table cell, a list,
// a float, a coloured text or a user environment reaches the caller as it
// was raised: the restores on the way out neither log nor replace it.
TEST(LatexEnvironments, FatalLimitsPassThroughEveryRestore) {
  // Builds 120 nested \textbf groups around one "x", closed by as many braces, so the input is
  // well formed and fails by depth alone.
  std::string Deep;
  for (int I = 0; I < 120; ++I) Deep += "\\textbf{";
  Deep += "x" + std::string(120, '}');
  // Each wrapper changes reader state that has to be put back on the way out. \maketitle contains
  // no deep text itself; it reaches it through the \title set in the preamble.
  const std::string Wrappers[] = {
      "a\\footnote{" + Deep + "}",
      "\\begin{theorem}" + Deep + "\\end{theorem}",
      "\\begin{tabular}{l}" + Deep + "\\end{tabular}",
      "\\begin{itemize}\\item " + Deep + "\\end{itemize}",
      "\\begin{figure}\\begin{subfigure}{0.5\\linewidth}" + Deep + "\\end{subfigure}\\end{figure}",
      "\\textcolor{red}{" + Deep + "}",
      "\\begin{wrap}" + Deep + "\\end{wrap}",
      "\\maketitle",
  };
  for (const std::string& Source : Wrappers) {
    // Deep is 120 * 8 + 1 + 120 = 1081 characters long, so the trace shows just the start, which
    // is enough to tell the wrappers apart.
    SCOPED_TRACE(Source.substr(0, 40));
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", kArticle + "\\usepackage{xcolor}\\newenvironment{wrap}{\\begin{quote}}{\\end{quote}}\\title{" +
                              Deep + "}\n" + Body(Source)}},
         &Error);
    // Compares the whole message, so a restore that put its own text in front or raised a
    // different error would fail.
    EXPECT_EQ(Error, "LaTeX nesting limit exceeded");
  }
}

}  // namespace
