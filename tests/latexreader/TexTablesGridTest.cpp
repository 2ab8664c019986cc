// The table grid parser: column formats, rows and cells, spans, rules,
// longtable zones and the refusals that keep a table as LaTeX source.
#include <gtest/gtest.h>

#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/tables/TexTablesGrid.h"

namespace {

// The parser takes and returns UTF-16 while the test literals are UTF-8, so inputs pass through
// here and results come back through N before they are compared.
std::u16string U(const std::string& S) { return Utf8ToUtf16(S); }
std::string N(const std::u16string& S) { return Utf16ToUtf8(S); }

// Holds the outcome of one parse and owns its grid. A refused table leaves Grid null, so check Ok
// before going through Cell, which dereferences Grid without a check.
struct TParsed {
  std::unique_ptr<TTexGrid> Grid;
  TStrings Log;
  bool Ok = false;
  // Compares whole lines, so the expected text must include the "Table: " prefix, or "ERROR |
  // Table: " for errors.
  bool Logged(const std::string& Line) const {
    for (const std::string& L : Log.Lines()) {
      if (L == Line) return true;
    }
    return false;
  }
};

// E names the environment, which decides whether longtable breaks and tabularx widths apply. The
// log travels in the result, so a test can check the messages of a refused table as well.
TParsed Parse(const std::string& Columns, const std::string& Body, const std::string& E = "tabular",
              const TColumnTypes* Types = nullptr) {
  TParsed P;
  P.Ok = ParseTexTable(U(E), U(Columns), U(Body), P.Grid, &P.Log, Types);
  return P;
}

// Index counts the entries of Cells, not the columns. A multicolumn cell takes one entry however
// wide it is, while a position covered by a multirow keeps an entry of its own with Covered set.
// The at() calls throw on a bad index, which fails the test instead of reading out of bounds.
const TTexCell& Cell(const TParsed& P, size_t Row, size_t Index) { return P.Grid->Rows.at(Row).Cells.at(Index); }

// Glue has one digit per column boundary, outer edges included, so two columns give three digits.
// The @{.} takes away the normal space at the middle boundary, hence the 0 in 101, and its dot is
// appended to the left cell: "3" becomes "3.". Both cells are marked tight on the sides that meet.
TEST(TexTablesGrid, DecimalSplitOverTwoColumnsIsTight) {
  TParsed P = Parse("r@{.}l", "3 & 14 \\\\");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(P.Grid->Glue), "101");
  ASSERT_EQ(P.Grid->Rows.size(), 1u);
  EXPECT_EQ(N(Cell(P, 0, 0).Text), "3.");
  EXPECT_TRUE(Cell(P, 0, 0).TightRight);
  EXPECT_EQ(N(Cell(P, 0, 1).Text), "14");
  EXPECT_TRUE(Cell(P, 0, 1).TightLeft);
  EXPECT_TRUE(P.Logged("Table: intercolumn material included in cell text"));
}

// Read from the cases, 1 is normal spacing, 0 is spacing replaced by @{...}, 2 is a vertical rule
// with normal spacing and 3 is a rule together with @{}. A double rule gives the same digit as a
// single one, so "|c||c|" is 222. The body has a single cell even for wider formats, as a short
// row is accepted.
TEST(TexTablesGrid, GlueDigitsPerColumnBoundary) {
  struct TCase {
    const char* Columns;
    const char* Glue;
  } Cases[] = {{"|l|c|", "222"}, {"@{}l@{}", "00"}, {"|@{}l", "31"}, {"l@{\\hspace{2pt}}r", "101"},
               {"*{3}{c}", "1111"}, {"|c||c|", "222"}};
  for (const TCase& C : Cases) {
    TParsed P = Parse(C.Columns, "a\\\\");
    ASSERT_TRUE(P.Ok) << C.Columns;
    EXPECT_EQ(N(P.Grid->Glue), C.Glue) << C.Columns;
  }
}

// A user type is expanded before the format is read. C{2cm} puts 2cm in place of #1 and becomes
// >{\centering}p{2cm}: \centering gives the alignment c, while p gives the top alignment and the
// width.
TEST(TexTablesGrid, UserColumnTypesAndWidths) {
  TColumnTypes Types;
  RegisterColumnType(&Types, u"C", 1, u">{\\centering}p{#1}");
  RegisterColumnType(&Types, u"CC", 0, u"c");  // not one character: ignored
  RegisterColumnType(&Types, u"Z", 10, u"c");  // too many arguments: ignored
  ASSERT_EQ(Types.size(), 1u);
  TParsed P = Parse("C{2cm}", "x\\\\", "tabular", &Types);
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(Cell(P, 0, 0).Align), "c");
  EXPECT_EQ(N(Cell(P, 0, 0).VAlign), "top");
  EXPECT_EQ(N(P.Grid->Widths), "2cm");

  // Widths joins the entries of the columns with semicolons, and an X column is entered as the
  // letter X because it has no fixed width. A format without such columns leaves the string empty.
  TParsed X = Parse("p{3cm}X", "a & b\\\\", "tabularx");
  ASSERT_TRUE(X.Ok);
  EXPECT_EQ(N(X.Grid->Widths), "3cm;X");
  EXPECT_TRUE(Parse("ll", "a&b").Grid->Widths.empty());
}

// The > material goes before the cell's text and the < material after it, with a space after each
// command: "a" becomes "\bfseries a\, x". The second column has no decoration, so "b" stays bare.
TEST(TexTablesGrid, DecorationsGoIntoCellText) {
  TParsed P = Parse(">{\\bfseries}l<{\\,x}r", "a & b\\\\");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(Cell(P, 0, 0).Text), "\\bfseries a\\, x");
  EXPECT_EQ(N(Cell(P, 0, 1).Text), "b");
  // Empty cells get no decoration.
  TParsed E = Parse(">{\\bfseries}l", "\\\\");
  ASSERT_TRUE(E.Ok);
  EXPECT_EQ(N(Cell(E, 0, 0).Text), "");
}

TEST(TexTablesGrid, UpwardMultirowMovesToItsAnchor) {
  TParsed P = Parse("ll", "a & b \\\\ & d \\\\ \\multirow{-2}{*}{x} & f");
  ASSERT_TRUE(P.Ok);
  ASSERT_EQ(P.Grid->Rows.size(), 3u);
  EXPECT_EQ(N(Cell(P, 1, 0).Text), "x");
  EXPECT_EQ(Cell(P, 1, 0).RowSpan, 2);
  EXPECT_EQ(N(Cell(P, 1, 0).VAlign), "center");
  EXPECT_TRUE(Cell(P, 2, 0).Covered);
  EXPECT_EQ(N(Cell(P, 2, 1).Text), "f");
}

// The first row has two entries for three columns because B spans two of them. The second row
// still has an entry under A, marked Covered, so its "c" is found at index 1. The bars in {|c|} do
// not become part of the alignment, which stays c, but they bring about the log message on rules.
TEST(TexTablesGrid, DownwardMultirowAndMulticolumn) {
  TParsed P = Parse("lll", "\\multirow[t]{2}{3cm}{A} & \\multicolumn{2}{|c|}{B} \\\\ & c & d \\\\");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(Cell(P, 0, 0).RowSpan, 2);
  EXPECT_EQ(N(Cell(P, 0, 0).VAlign), "top");
  EXPECT_EQ(Cell(P, 0, 1).ColSpan, 2);
  EXPECT_EQ(N(Cell(P, 0, 1).Align), "c");
  ASSERT_EQ(P.Grid->Rows[0].Cells.size(), 2u);
  EXPECT_TRUE(Cell(P, 1, 0).Covered);
  EXPECT_EQ(N(Cell(P, 1, 1).Text), "c");
  EXPECT_TRUE(P.Logged("Table: column spacing and rules passed to writer, complex decorations may need review"));
}

// The default \toprule width of 0.08em becomes 0.8pt at the 10pt template size, and SourceTop
// keeps the em value. Between the rows \cmidrule[1pt]{2-3} and \hline meet at one boundary: the
// later stroke wins in each column, so columns 2 and 3 get 0.4pt and not 1pt.
TEST(TexTablesGrid, RulesOnCellEdges) {
  TParsed P = Parse("lll", "\\toprule a & b & c \\\\ \\cmidrule[1pt]{2-3}\\hline d & e & f \\\\ \\bottomrule");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(Cell(P, 0, 0).RuleTop), "0.8pt");
  EXPECT_EQ(N(Cell(P, 0, 0).SourceTop), "0.08em");
  // A rule between two rows is stored twice, as the bottom of the cell above and the top of the
  // cell below, and the two have to agree.
  EXPECT_EQ(N(Cell(P, 0, 1).RuleBottom), "0.4pt");
  EXPECT_EQ(N(Cell(P, 1, 2).RuleTop), "0.4pt");
  EXPECT_EQ(N(Cell(P, 1, 0).RuleBottom), "0.8pt");
  EXPECT_EQ(N(Cell(P, 1, 0).SourceBottom), "0.08em");
  EXPECT_TRUE(P.Logged("Table: overlapping horizontal rules reduced to the last stroke per column"));
  EXPECT_TRUE(P.Logged(
      "Table: standard horizontal rules retained, booktabs defaults use source em or template 10pt"));
  // The default-rule mark never leaves the parser.
  for (const TTexRow& Row : P.Grid->Rows) {
    for (const std::u16string& Rule : Row.BeforeRules) EXPECT_EQ(Rule.find(u'\u0001'), std::u16string::npos);
  }
}

// The merged cell has a single bottom edge, but \cline{1-1} covers only half of it. The stroke is
// therefore dropped there, as 0pt, and kept on the top edge of the cell below, which it covers in
// full.
TEST(TexTablesGrid, PartialRuleOnMergedEdge) {
  TParsed P = Parse("ll", "\\multicolumn{2}{c}{x} \\\\ \\cline{1-1} a & b \\\\");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(Cell(P, 0, 0).RuleBottom), "0pt");
  EXPECT_EQ(N(Cell(P, 1, 0).RuleTop), "0.4pt");
  EXPECT_TRUE(P.Logged("Table: partial stroke on a merged edge omitted; check adjacent cells"));
}

// The source gives first head, head, foot, last foot and body, in that order. In the grid the
// repeated header H comes first and the repeated footer Ft last, as HeaderRows and FooterRows
// count from the two ends. F and L become ordinary rows next to the body, and the two Skip flags
// keep H off the first page and Ft off the last, where F and L stand instead.
TEST(TexTablesGrid, LongtableZonesInFinalOrder) {
  const char* Body =
      "F \\\\ \\endfirsthead H \\\\ \\endhead Ft \\\\ \\endfoot L \\\\ \\endlastfoot B1 \\\\ B2 \\\\";
  TParsed P = Parse("l", Body, "longtable");
  ASSERT_TRUE(P.Ok);
  std::string Order;
  for (const TTexRow& Row : P.Grid->Rows) Order += N(Row.Cells[0].Text) + " ";
  EXPECT_EQ(Order, "H F B1 B2 L Ft ");
  EXPECT_EQ(P.Grid->HeaderRows, 1);
  EXPECT_EQ(P.Grid->FooterRows, 1);
  EXPECT_TRUE(P.Grid->SkipFirstHeader);
  EXPECT_TRUE(P.Grid->SkipLastFooter);
}

// The caption of the first head is taken out of the rows and kept with its label as source in
// Caption. The caption of the repeated head becomes a row spanning both columns, so HeaderRows is
// 2: that row and "a & b".
TEST(TexTablesGrid, LongtableCaptions) {
  TParsed P = Parse("ll",
                    "\\caption{Main}\\label{t} \\\\ a & b \\\\ \\endfirsthead \\caption[]{Main (cont.)} \\\\ "
                    "a & b \\\\ \\endhead x & y \\\\",
                    "longtable");
  ASSERT_TRUE(P.Ok);
  EXPECT_EQ(N(P.Grid->Caption), "\\caption{Main}\\label{t}");
  ASSERT_EQ(P.Grid->HeaderRows, 2);
  EXPECT_EQ(N(Cell(P, 0, 0).Text), "Main (cont.)");
  EXPECT_EQ(Cell(P, 0, 0).ColSpan, 2);
  // Outside a longtable the breaks are ordinary text.
  TParsed T = Parse("l", "a \\endhead \\\\");
  ASSERT_TRUE(T.Ok);
  EXPECT_EQ(N(Cell(T, 0, 0).Text), "a \\endhead");
}

// The nearest colour wins: \rowcolor and \cellcolor both override the column's grey. Red does not
// carry over to the second row, whose last cell has no colour at all. An & inside braces, \verb, a
// formula, a nested tabular or a false conditional is text and does not start a new cell.
TEST(TexTablesGrid, ColoursAndHiddenStructure) {
  TParsed P = Parse(">{\\columncolor[gray]{.9}}ll",
                    "\\rowcolor{red} a & {x & y} \\\\ \\cellcolor{blue}b & \\verb|&| $a&b$ "
                    "\\begin{tabular}{cc}1&2\\end{tabular} \\iffalse & \\fi\\\\");
  ASSERT_TRUE(P.Ok);
  ASSERT_EQ(P.Grid->Rows.size(), 2u);
  EXPECT_EQ(N(Cell(P, 0, 0).Color), "red");
  EXPECT_EQ(N(Cell(P, 0, 0).Text), "a");
  EXPECT_EQ(N(Cell(P, 0, 1).Text), "{x & y}");
  EXPECT_EQ(N(Cell(P, 1, 0).Color), "blue");
  EXPECT_EQ(N(Cell(P, 1, 0).Text), "b");
  EXPECT_EQ(N(Cell(P, 1, 1).Color), "");
  EXPECT_EQ(N(Cell(P, 1, 1).Text), "\\verb|&| $a&b$ \\begin{tabular}{cc}1&2\\end{tabular} \\iffalse & \\fi");
  // Without a row or cell colour the column's colour reaches the cell.
  TParsed Second = Parse(">{\\columncolor{green}}l", "q\\\\");
  EXPECT_EQ(N(Cell(Second, 0, 0).Color), "green");
  EXPECT_TRUE(P.Logged("Table: cell, row and column colours passed to the IDML writer"));
}

// Each case must fail, leave no grid and log its own reason. Some sit right at a limit: *{201}
// breaks the repeat limit itself, while *{200}{l}l passes it and fails on the 201st column. The
// span 99999999999 does not fit in 32 bits and must not wrap to a valid number. In the second row
// \multirow{-3} would start above the first row, while \multirow{-2} reaches it but finds it
// occupied by "a".
TEST(TexTablesGrid, RefusalsKeepTheTableAsSource) {
  TColumnTypes Loop;
  // C expands to itself, so expansion would never end without a depth limit. The type is handed to
  // every case, but only the format "C" uses it.
  RegisterColumnType(&Loop, u"C", 0, u"C");
  struct TCase {
    const char* Columns;
    const char* Body;
    const char* Environment;
    const char* Reason;
  } Cases[] = {
      {"ll", "\\multicolumn{3}{c}{x}\\\\", "tabular", "invalid multicolumn span"},
      {"ll", "\\multicolumn{99999999999}{c}{x}\\\\", "tabular", "invalid multicolumn span"},
      {"ll", "\\multicolumn{1}{cc}{x}\\\\", "tabular", "invalid multicolumn specification"},
      {"*{201}{l}", "a", "tabular", "invalid column repeat count"},
      {"*{200}{l}l", "a", "tabular", "more than 200 columns"},
      {"C", "a", "tabular", "recursive or deeply nested column definition"},
      {"l", "F\\\\ \\endfirsthead", "longtable", "no body rows"},
      {"l", "", "tabular", "no body rows"},
      {"ll", "a & b & c\\\\", "tabular", "too many cells in a row"},
      {"l", "a \\hline b\\\\", "tabular", "horizontal rule inside an unfinished table row"},
      {"ll", "\\cline{2-3} a\\\\", "tabular", "invalid horizontal rule range"},
      {"l", "\\specialrule{}{1pt}{1pt} a\\\\", "tabular", "empty specialrule thickness"},
      {"l", "a}\\\\", "tabular", "unbalanced groups"},
      {"l", "{a\\\\", "tabular", "unbalanced groups"},
      {"l", "$a\\\\", "tabular", "unterminated formula in cell"},
      {"l", "\\verb|a\nb|", "tabular", "unterminated inline literal"},
      {"l", "\\begin{x} a", "tabular", "unterminated nested x"},
      {"l", "\\multirow{0}{*}{a}", "tabular", "unsupported or invalid multirow span"},
      {"l", "\\multirow{2}{*}{a}\\\\", "tabular", "multirow crosses a table section"},
      {"l", "a\\\\ \\multirow{-3}{*}{b}\\\\", "tabular", "multirow crosses a table section"},
      {"l", "a\\\\ \\multirow{-2}{*}{b}\\\\", "tabular", "upward multirow has no empty matching anchor"},
      {"l", "\\multicolumn{1}{c}{a} b\\\\", "tabular", "additional text after spanning cell"},
      {"l", "\\multirow{1}{*}{\\multirow{1}{*}{a}}", "tabular", "duplicate multirow command"},
      {"l>{x}", "a", "tabular", "incomplete column specification"},
      {"<{x}l", "a", "tabular", "postfix before first column"},
      {"w{j}{1cm}", "a", "tabular", "unknown w column alignment"},
      {"l\xF0\x9F\x98\x80", "a", "tabular", "unsupported column type \xF0\x9F\x98\x80"},
      {"lq", "a", "tabular", "unsupported column type q"},
      {"p", "a", "tabular", "missing table argument"},
      {"p{1cm", "a", "tabular", "unclosed group in table"},
      {"l", "a \\endhead b \\\\ \\endhead c\\\\", "longtable", "unexpected longtable break"},
      // The parser's own mark of a default rule width, given in the text (the
      // fuzzer's finding: it reached a cell's rule as if it were the mark).
      {"l", "\\toprule a\\\\ \\midrule[0\x01pt] b\\\\", "tabular", "control character U+0001 in the table"},
  };
  for (const TCase& C : Cases) {
    TParsed P = Parse(C.Columns, C.Body, C.Environment, &Loop);
    EXPECT_FALSE(P.Ok) << C.Columns << " / " << C.Body;
    EXPECT_FALSE(P.Grid) << C.Columns;
    // On a mismatch the last log line is printed, which shows the reason the parser gave instead.
    EXPECT_TRUE(P.Logged(std::string("Table: ") + C.Reason))
        << C.Columns << " / " << C.Body << ": " << (P.Log.Count() ? P.Log[P.Log.Count() - 1] : "");
  }
}

// Calls the parser directly, because valid UTF-8 cannot spell a lone surrogate and Parse takes
// UTF-8. The log is UTF-8 too, so the half pair is written as U+FFFD, the three bytes EF BF BD.
TEST(TexTablesGrid, HalfASurrogatePairInAReasonIsReplaced) {
  TStrings Log;
  std::unique_ptr<TTexGrid> Grid;
  std::u16string Columns = u"l";
  Columns.push_back(static_cast<char16_t>(0xD800));
  EXPECT_FALSE(ParseTexTable(u"tabular", Columns, u"a", Grid, &Log, nullptr));
  ASSERT_EQ(Log.Count(), 1);
  EXPECT_EQ(Log[0], "Table: unsupported column type \xEF\xBF\xBD");
}

// Without its \fi the parser cannot tell where hidden text ends, so the table is refused, and here
// the line carries the ERROR prefix that ordinary refusals lack.
TEST(TexTablesGrid, UnterminatedConditionalRefusesTheTableWithAnError) {
  TParsed P = Parse("l", "a \\iffalse b\\\\");
  EXPECT_FALSE(P.Ok);
  EXPECT_TRUE(P.Logged("ERROR | Table: Unterminated conditional in table"));
  // A true branch's else part is hidden, a matched false branch likewise.
  TParsed T = Parse("ll", "\\iftrue a \\else b & c \\fi & d\\\\");
  ASSERT_TRUE(T.Ok);
  EXPECT_EQ(N(Cell(T, 0, 1).Text), "d");
}

// Cells are counted as columns times rows, even though each source row here fills only one: 200
// times 5,001 is 1,000,200, over the million, while 5,001 rows are still below the row cap of
// 10,000. The second table has one column, so its 10,001 rows can only break the row cap.
TEST(TexTablesGrid, SizeLimits) {
  // 200 columns by 5,001 rows passes the cell cap before the row cap.
  std::string Row;
  for (int I = 0; I < 5001; ++I) Row += "a\\\\\n";
  TParsed Big = Parse("*{200}{l}", Row);
  EXPECT_FALSE(Big.Ok);
  EXPECT_TRUE(Big.Logged("Table: more than 1000000 table cells"));
  std::string Many;
  for (int I = 0; I < 10001; ++I) Many += "a\\\\";
  TParsed Long = Parse("l", Many);
  EXPECT_FALSE(Long.Ok);
  EXPECT_TRUE(Long.Logged("Table: more than 10000 table rows"));
  // Repeated rules at one boundary cost a bounded amount of the column format budget.
  TParsed Deep = Parse("*{200}{*{200}{*{200}{|}}}l", "a");
  EXPECT_FALSE(Deep.Ok);
  EXPECT_TRUE(Deep.Logged("Table: table column expansion limit exceeded"));
}

}  // namespace
