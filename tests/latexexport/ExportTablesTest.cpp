// Tables: the rebuilt grid, column proportions, head and foot rows, spans,
// cell attributes, rules from strokes and the labelled-cell fallback.
#include <gtest/gtest.h>

#include <string>

#include "tests/latexexport/ExportTestSupport.h"

using namespace lumovar::test;

namespace {

// A cell's name is its column and row, both from 0 and in that order: "1:0" is the second cell of
// the first row. The name is passed through unchecked, so tests can also give malformed ones such
// as "00" or ":0".
std::string CellXml(const std::string& Name, const std::string& Text, const std::string& Attributes = "") {
  return "<Cell Self=\"c" + Name + "\" Name=\"" + Name + "\"" + (Attributes.empty() ? "" : " " + Attributes) + ">" +
         Para("Body", TextRun(Text)) + "</Cell>";
}

// Widths are strings, not numbers, so that a test can write one that doesn't parse, such as "abc".
// Columns are named 0, 1, 2 and so on in the order given.
std::string ColumnsXml(std::initializer_list<const char*> Widths) {
  std::string Out;
  int I = 0;
  for (const char* W : Widths) {
    Out += "<Column Self=\"col" + std::to_string(I) + "\" Name=\"" + std::to_string(I) + "\" SingleColumnWidth=\"" + W +
           "\"/>";
    ++I;
  }
  return Out;
}

// Rows carry just an id and a number, as no test here needs a height.
std::string RowsXml(int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) Out += "<Row Self=\"row" + std::to_string(I) + "\" Name=\"" + std::to_string(I) + "\"/>";
  return Out;
}

// The table's id is always t1, which is why the log lines the tests look for name t1.
std::string TableXml(const std::string& Attributes, const std::string& Inner) {
  return "<Table Self=\"t1\" " + Attributes + ">" + Inner + "</Table>";
}

// A story with one paragraph holding the table.
TExportRun RunTable(const std::string& Table) {
  return ExportInMemory(OneStory(Para("Body", "<CharacterStyleRange>" + Table + "</CharacterStyleRange>")));
}

// The story's text without the paragraph ends that close every cell's (and
// the table's) paragraphs, so that rows read as they would be typed.
std::string Compact(const TExportRun& Run) {
  std::string Out = StoryOutput(Run);
  // The 7 characters erased are the backslash, "par", the space, the carriage return and the line
  // feed. Each search starts again from the front and the loop ends when none is left, so a marker
  // that forms when its neighbours close up is removed as well.
  for (size_t At; (At = Out.find("\\par \r\n")) != std::string::npos;) Out.erase(At, 7);
  return Out;
}

// A part that isn't found gives npos, the largest size_t, which compares as later than any real
// position.
size_t At(const std::string& Text, const std::string& Part) { return Text.find(Part); }

}  // namespace

TEST(ExportTables, ProportionalColumnsInALongTable) {
  const TExportRun Run = RunTable(
      TableXml("", RowsXml(2) + ColumnsXml({"100", "300"}) + CellXml("0:0", "A") + CellXml("1:0", "B") +
                       CellXml("0:1", "C") + CellXml("1:1", "D")));
  const std::string Out = Compact(Run);
  EXPECT_NE(Out.find("\\par\\begingroup\\setlength{\\tabcolsep}{0pt}\r\n"
                     "\\begin{longtable}{p{0.23000000\\linewidth}p{0.69000000\\linewidth}}\r\n"),
            std::string::npos)
      << Out;
  EXPECT_NE(Out.find("A & B \\\\[0pt]\r\nC & D \\\\[0pt]\r\n\\end{longtable}\\endgroup"), std::string::npos)
      << Out;
  EXPECT_TRUE(Run.Logged("OK | Table t1: grid exported with proportional columns; pagination uses the TeX layout"));
  // No cell has a fill here, so the preamble must not load the package for coloured cells.
  EXPECT_EQ(Run.Text.find("colortbl"), std::string::npos);
}

TEST(ExportTables, HeadAndFootRowsComeFirst) {
  // Row 0 is the head and row 3 the foot. The foot comes last in the grid but must be written
  // before the body, because longtable expects its repeated head and foot ahead of the ordinary
  // rows.
  const std::string Cells = CellXml("0:0", "Head") + CellXml("0:1", "Body1") + CellXml("0:2", "Body2") +
                            CellXml("0:3", "Foot");
  const std::string Out = Compact(
      RunTable(TableXml("HeaderRowCount=\"1\" FooterRowCount=\"1\"", RowsXml(4) + ColumnsXml({"50"}) + Cells)));
  const size_t Head = At(Out, "Head"), EndHead = At(Out, "\\endhead"), Foot = At(Out, "Foot \\\\"),
               EndFoot = At(Out, "\\endfoot"), Body1 = At(Out, "Body1"), Body2 = At(Out, "Body2");
  // This one check covers the whole chain below. Body2 is found, and each position must be smaller
  // than the next, so none of the others can be npos either.
  ASSERT_NE(Body2, std::string::npos) << Out;
  EXPECT_LT(Head, EndHead);
  EXPECT_LT(EndHead, Foot);
  EXPECT_LT(Foot, EndFoot);
  EXPECT_LT(EndFoot, Body1);
  EXPECT_LT(Body1, Body2);
  EXPECT_EQ(Out.find("\\endfirsthead"), std::string::npos);

  // Skipping is expressed through empty parts. An empty first head means that the first page shows
  // none while later pages repeat Head, and an empty last foot does the same for the final page.
  const std::string Skipped = Compact(RunTable(TableXml(
      "HeaderRowCount=\"1\" FooterRowCount=\"1\" SkipFirstHeader=\"true\" SkipLastFooter=\"true\"",
      RowsXml(4) + ColumnsXml({"50"}) + Cells)));
  EXPECT_NE(Skipped.find("}\r\n\\endfirsthead\r\nHead"), std::string::npos) << Skipped;
  EXPECT_NE(Skipped.find("\\endfoot\r\n\\endlastfoot\r\n"), std::string::npos) << Skipped;
}

TEST(ExportTables, BadHeadAndFootCountsAndCrossingSpans) {
  // The table has three rows. Two head rows and one foot row would leave no body, and -1 and "x"
  // are no counts at all. In the last case the count is good, but the cell at 1:0 covers rows 0
  // and 1 and so reaches from the head into the body.
  struct Case {
    const char* Attributes;
    const char* Cells;
    const char* Logged;
  } Cases[] = {
      {"HeaderRowCount=\"2\" FooterRowCount=\"1\"", "", "Invalid table head/foot counts; using ordinary rows: t1"},
      {"HeaderRowCount=\"-1\"", "", "Invalid table head/foot counts; using ordinary rows: t1"},
      {"HeaderRowCount=\"x\"", "", "Invalid table head/foot counts; using ordinary rows: t1"},
      {"HeaderRowCount=\"1\"", "<Cell Self=\"cs\" Name=\"1:0\" RowSpan=\"2\"/>",
       "Cell crosses a table head/foot boundary; disabling row repetition."},
  };
  for (const Case& C : Cases) {
    const TExportRun Run =
        RunTable(TableXml(C.Attributes, RowsXml(3) + ColumnsXml({"10", "10"}) + CellXml("0:0", "A") + C.Cells));
    EXPECT_TRUE(Run.Logged(C.Logged)) << C.Attributes;
    // Whatever the reason, the table is then written with ordinary rows and nothing is repeated.
    EXPECT_EQ(Compact(Run).find("\\endhead"), std::string::npos) << C.Attributes;
  }
}

TEST(ExportTables, SpansAndFilledRowSpans) {
  // A filled cell that spans rows is written in its last row, with a negative row count that lets
  // the text reach upwards. Written in the first row, its text would be painted over by the colour
  // of the row below. The fill itself is repeated in both rows.
  TTestPackage P = OneStory(Para(
      "Body", "<CharacterStyleRange>" +
                  TableXml("", RowsXml(2) + ColumnsXml({"10", "10", "10"}) +
                                   CellXml("0:0", "Tall", "RowSpan=\"2\" FillColor=\"Color/Black\" FillTint=\"20\"") +
                                   CellXml("1:0", "Wide", "ColumnSpan=\"2\"") + CellXml("1:1", "Plain") +
                                   CellXml("2:1", "Top", "RowSpan=\"1\" VerticalJustification=\"TopAlign\"")) +
                  "</CharacterStyleRange>"));
  const TExportRun Run = ExportInMemory(P);
  const std::string Out = Compact(Run);
  // A tint of 20 percent scales black from 0,0,0,1 to 0,0,0,0.2.
  const std::string Fill = "\\cellcolor[cmyk]{0,0,0,0.2}";
  // The wide cell covers two of three equal columns: 0.92 * 2 / 3 = 0.61333333. The row ends with
  // the starred form, which forbids a page break there and so keeps the spanned rows together. The
  // second row ends without the star.
  EXPECT_NE(Out.find(Fill + " & \\multicolumn{2}{p{0.61333333\\linewidth}}{Wide} \\\\*[0pt]"), std::string::npos)
      << Out;
  EXPECT_NE(Out.find(Fill + "\\multirow{-2}{\\linewidth}{Tall} & Plain & Top \\\\[0pt]"), std::string::npos) << Out;
  EXPECT_NE(Run.Text.find("\\usepackage{colortbl}"), std::string::npos);
  EXPECT_TRUE(Run.Logged("INFO | Exported table cell attributes | fills=1 | horizontal insets=0"));

  // Without a fill the text stands in the first of its rows, with a positive count, and the place
  // below it stays empty. BottomAlign becomes the option [b].
  const std::string Unfilled = Compact(RunTable(
      TableXml("", RowsXml(2) + ColumnsXml({"10", "10"}) + CellXml("0:0", "Tall", "RowSpan=\"2\" VerticalJustification=\"BottomAlign\"") +
                       CellXml("1:0", "R0") + CellXml("1:1", "R1"))));
  EXPECT_NE(Unfilled.find("\\multirow[b]{2}{\\linewidth}{Tall} & R0 \\\\*[0pt]\r\n & R1 \\\\[0pt]"), std::string::npos)
      << Unfilled;
}

// Three cells, three outcomes. Insets of 4 and 0 are written as padding. The inset of 2.5 is given
// up because its cell holds a footnote, which matters more than the padding. 1001 is refused and
// replaced by zero, with a log line naming the side.
TEST(ExportTables, CellInsets) {
  const TExportRun Run = RunTable(TableXml(
      "", RowsXml(1) + ColumnsXml({"10", "10", "10"}) + CellXml("0:0", "Pad", "TextLeftInset=\"4\" TextRightInset=\"0\"") +
              "<Cell Self=\"cn\" Name=\"1:0\" TextLeftInset=\"2.5\">" +
              Para("Body", TextRun("Noted") + "<Footnote>" + Para("Body", TextRun("fn")) + "</Footnote>") + "</Cell>" +
              CellXml("2:0", "Bad", "TextRightInset=\"1001\"")));
  const std::string Out = Compact(Run);
  EXPECT_NE(Out.find("\\IDMLpadcell{4bp}{0bp}{Pad"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\footnote{fn}"), std::string::npos) << Out;
  EXPECT_EQ(Out.find("\\IDMLpadcell{2.5bp}"), std::string::npos) << Out;
  EXPECT_TRUE(Run.Logged("Cell inset omitted to retain the footnote in the page flow."));
  EXPECT_TRUE(Run.Logged("Unsupported cell inset on Right side; using zero."));
  // The padding command is the exporter's own, so the preamble has to define it once a cell uses
  // it.
  EXPECT_NE(Run.Text.find("\\newcommand{\\IDMLpadcell}"), std::string::npos);
}

// Paper coloured text has to be written as an explicit 0,0,0,0 here. On a black cell, text left in
// the default ink could not be seen.
TEST(ExportTables, PaperTextOnAColouredCell) {
  const std::string Table = TableXml(
      "", RowsXml(1) + ColumnsXml({"10", "10"}) +
              "<Cell Self=\"c0\" Name=\"0:0\" FillColor=\"Color/Black\">" + Para("Body", TextRun("On", "FillColor=\"Color/Paper\"")) +
              "</Cell>" + CellXml("1:0", "x"));
  const std::string Out = Compact(RunTable(Table));
  EXPECT_NE(Out.find("\\cellcolor[cmyk]{0,0,0,1}\\textcolor[cmyk]{0,0,0,0}{On}"), std::string::npos) << Out;
}

// The outer table is a longtable, which TeX does not allow inside the cell of another table. The
// inner one therefore becomes a tabular in a minipage, with the same share of 0.92, now taken from
// the width of the cell.
TEST(ExportTables, NestedTableIsATabularInAMinipage) {
  const std::string Inner =
      TableXml("", RowsXml(1) + ColumnsXml({"10"}) + CellXml("0:0", "Inner"));
  const std::string Outer = TableXml(
      "", RowsXml(1) + ColumnsXml({"10"}) + "<Cell Self=\"co\" Name=\"0:0\">" +
              Para("Body", "<CharacterStyleRange>" + Inner + "</CharacterStyleRange>") + "</Cell>");
  const std::string Out = Compact(RunTable(Outer));
  EXPECT_NE(Out.find("\\begin{longtable}"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\par\\noindent\\begin{minipage}{\\linewidth}\\setlength{\\tabcolsep}{0pt}\r\n"
                     "\\begin{tabular}{p{0.92000000\\linewidth}}\r\nInner \\\\[0pt]\r\n\\end{tabular}\\end{minipage}"),
            std::string::npos)
      << Out;
}

// Each table either contradicts itself or asks for too large a grid. Column index 1000 means 1,001
// columns, a span of 4 by 50,001 means 200,004 positions, and a span of 2 from row 65535 reaches
// one row further. The text must survive in each case, as paragraphs instead of a grid.
TEST(ExportTables, GridsThatCannotBeRebuiltBecomeLabelledCells) {
  struct Case {
    const char* What;
    std::string Table;
  } Cases[] = {
      {"overlap", TableXml("", RowsXml(1) + ColumnsXml({"10", "10"}) + CellXml("0:0", "One", "ColumnSpan=\"2\"") +
                                   CellXml("1:0", "Two"))},
      {"no colon", TableXml("", RowsXml(1) + ColumnsXml({"10"}) + CellXml("00", "One"))},
      {"colon first", TableXml("", RowsXml(1) + ColumnsXml({"10"}) + CellXml(":0", "One"))},
      {"negative", TableXml("", RowsXml(1) + ColumnsXml({"10"}) + CellXml("-1:0", "One"))},
      {"1001 columns", TableXml("", RowsXml(1) + CellXml("1000:0", "One"))},
      {"ColumnCount 1001", TableXml("ColumnCount=\"1001\"", RowsXml(1) + CellXml("0:0", "One"))},
      {"zero span", TableXml("", RowsXml(1) + CellXml("0:0", "One", "ColumnSpan=\"0\""))},
      {"positions", TableXml("", CellXml("0:0", "One", "ColumnSpan=\"4\" RowSpan=\"50001\""))},
      {"span beyond", TableXml("", CellXml("0:65535", "One", "RowSpan=\"2\""))},
      {"no cells", TableXml("", "")},
  };
  for (const Case& C : Cases) {
    const TExportRun Run = RunTable(C.Table);
    EXPECT_TRUE(Run.Logged("Invalid or excessive table grid, exported as labelled cell paragraphs: t1")) << C.What;
    const std::string Out = Compact(Run);
    EXPECT_EQ(Out.find("\\begin{longtable}"), std::string::npos) << C.What;
    // The label ends in a bracket followed by the cell's text. The table without cells has no text
    // to look for.
    if (std::string(C.What) != "no cells") EXPECT_NE(Out.find("] One"), std::string::npos) << C.What << "\n" << Out;
  }
  // When two cells claim the same place neither wins: both are written, each under its own name.
  const std::string Out = Compact(RunTable(
      TableXml("", RowsXml(1) + ColumnsXml({"10", "10"}) + CellXml("0:0", "One", "ColumnSpan=\"2\"") + CellXml("1:0", "Two"))));
  EXPECT_NE(Out.find("\\par\\noindent[0:0] One"), std::string::npos) << Out;
  EXPECT_NE(Out.find("\\par\\noindent[1:0] Two"), std::string::npos) << Out;
}

// One unreadable width spoils the set, so the valid 100 is dropped as well and both columns get
// 0.92 / 2 = 0.46.
TEST(ExportTables, MissingWidthsGiveEqualColumns) {
  const TExportRun Run =
      RunTable(TableXml("", RowsXml(1) + ColumnsXml({"100", "abc"}) + CellXml("0:0", "A") + CellXml("1:0", "B")));
  EXPECT_TRUE(Run.Logged("Incomplete table column widths; using equal columns: t1"));
  EXPECT_NE(Compact(Run).find("{p{0.46000000\\linewidth}p{0.46000000\\linewidth}}"), std::string::npos);
}

TEST(ExportTables, RulesFromStrokes) {
  const std::string Cells = CellXml("0:0", "A") + CellXml("1:0", "B");
  // An empty Logged means that no log line is checked for that case. Expected is a piece of the
  // output rather than the whole table.
  struct Case {
    const char* What;
    std::string Attributes;
    std::string CellsXml;
    std::string Expected;
    const char* Logged;
  } Cases[] = {
      {"thin-thin 3pt top border",
       "TopBorderStrokeWeight=\"3\" TopBorderStrokeType=\"StrokeStyle/$ID/ThinThin\"", Cells,
       "\\noalign{\\nobreak}\\multispan{2}\\leaders\\hrule height 1.5bp depth -0.5bp\\hfill\\cr\r\n"
       "\\noalign{\\nobreak\\kern-0bp}\\multispan{2}\\leaders\\hrule height -0.5bp depth 1.5bp\\hfill\\cr\r\n"
       "\\noalign{\\nobreak}\r\nA & B",
       "OK | Table edges t1 | horizontal=2 vertical=0"},
      {"solid bottom", "BottomBorderStrokeWeight=\"1\"", Cells,
       "A & B \\\\[0pt]\r\n\\noalign{\\nobreak}\\multispan{2}\\leaders\\hrule height 0.5bp depth 0.5bp\\hfill\\cr\r\n"
       "\\end{longtable}",
       ""},
      {"cell edge overrides the left border", "LeftBorderStrokeWeight=\"1\"",
       CellXml("0:0", "A", "LeftEdgeStrokeWeight=\"2\"") + CellXml("1:0", "B"),
       "\\multicolumn{1}{!{\\kern-2bp\\vrule width 2bp}p{0.46000000\\linewidth}}{A} & B", ""},
      {"right border on the last column", "RightBorderStrokeWeight=\"0.5\"", Cells,
       "A & \\multicolumn{1}{p{0.46000000\\linewidth}!{\\vrule width 0.5bp\\kern-0.5bp}}{B}", ""},
      {"dashed", "TopBorderStrokeWeight=\"1\" TopBorderStrokeType=\"Dashed\"", Cells,
       "\\ifdefined\\XeTeXversion\\special{pdf:code q [3 2] 0 d}\\fi\\leaders\\hrule height 0.5bp depth 0.5bp\\hfill"
       "\\ifdefined\\XeTeXversion\\special{pdf:code Q}\\fi",
       "Table dash patterns approximated for XeTeX, solid fallback on other engines: t1"},
      {"dotted", "TopBorderStrokeWeight=\"1\" TopBorderStrokeType=\"Dotted\"", Cells,
       "\\special{pdf:code q 1 J [0 2] 0 d}", ""},
      {"double vertical", "LeftBorderStrokeWeight=\"3\" LeftBorderStrokeType=\"Double\"", Cells,
       "!{\\kern-3bp\\vrule width 1bp\\kern1bp\\vrule width 1bp}", ""},
      {"conflict", "",
       CellXml("0:0", "A", "RightEdgeStrokeWeight=\"1\"") + CellXml("1:0", "B", "LeftEdgeStrokeWeight=\"2\""),
       "\\multicolumn{1}{!{\\kern-2bp\\vrule width 2bp}p{0.46000000\\linewidth}}{B}",
       "Table stroke conflict, used the heavier edge or first equal edge: t1"},
      {"invalid weight", "TopBorderStrokeWeight=\"0.0005\"", Cells, "{p{0.46000000\\linewidth}p{0.46000000\\linewidth}}\r\nA",
       "Missing, invalid or excessive table stroke weight ignored: t1"},
      {"unknown type", "TopBorderStrokeWeight=\"1\" TopBorderStrokeType=\"Wavy\"", Cells, "\\leaders\\hrule",
       "Unsupported table stroke type rendered solid: t1"},
      {"ink", "TopBorderStrokeWeight=\"1\" TopBorderStrokeColor=\"Color/Red\"", Cells, "\\leaders\\hrule",
       "Table stroke colors or tints approximated by current text ink: t1"},
      {"explicit none on the cell", "LeftBorderStrokeWeight=\"1\"",
       CellXml("0:0", "A", "LeftEdgeStrokeColor=\"Swatch/None\"") + CellXml("1:0", "B"),
       "}}\r\nA & B", ""},
  };
  // Each case uses one row and two equal columns, hence the 0.46 in the expected text. Horizontal
  // rules are centred on their edge: at weight 1 they have height 0.5 and depth 0.5. Of a double
  // rule of 3, each line and the gap take 1, so the upper line runs from 1.5 to 0.5 above the
  // edge. Vertical rules are followed or preceded by a negative kern of their own width, so they
  // take no room from the column.
  for (const Case& C : Cases) {
    const TExportRun Run = RunTable(TableXml(C.Attributes, RowsXml(1) + ColumnsXml({"10", "10"}) + C.CellsXml));
    const std::string Out = Compact(Run);
    // For two strokes on one edge, the heavier wins: 2 from the right cell beats 1 from the left.
    // A stroke set on a cell replaces the table's border even when it is lighter or none, which is
    // why the last case must end with plain columns.
    EXPECT_NE(Out.find(C.Expected), std::string::npos) << C.What << "\n" << Out;
    if (*C.Logged) EXPECT_TRUE(Run.Logged(C.Logged)) << C.What;
  }
  // A conflict is reported once per table, however many edges disagree.
  const TExportRun Run = RunTable(TableXml(
      "", RowsXml(2) + ColumnsXml({"10", "10"}) + CellXml("0:0", "A", "RightEdgeStrokeWeight=\"1\"") +
              CellXml("1:0", "B", "LeftEdgeStrokeWeight=\"2\"") + CellXml("0:1", "C", "RightEdgeStrokeWeight=\"1\"") +
              CellXml("1:1", "D", "LeftEdgeStrokeWeight=\"3\"")));
  // Both rows disagree at the edge between their two cells, 1 against 2 and 1 against 3, so a
  // message per edge would give a count of 2. Lines are matched by their beginning.
  int Count = 0;
  for (const std::string& Line : Run.Log.Lines())
    if (Line.rfind("Table stroke conflict", 0) == 0) ++Count;
  EXPECT_EQ(Count, 1);
}
