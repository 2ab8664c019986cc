// Story tables: structure, spans and covered slots, rules, colours, insets,
// text scaling, and the column tracks in both typography modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "tests/storywriter/IdmlWriterTestSupport.h"

using namespace lumovar::test;

namespace {

// Runs the writer and turns its outcome into text that can be compared: the message of an
// EConvertError, or an empty string when the story was written. Other exception types pass through
// and fail the test.
std::string ErrorOf(TStoryRun& Run) {
  try {
    Run.Write();
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return "";
}

// Attrs is pasted straight after the element name, so it has to begin with a space. Text goes in
// unescaped and must already be valid XML.
std::string Cell(const std::string& Text, const std::string& Attrs = "") {
  return "<cell" + Attrs + "><p><r>" + Text + "</r></p></cell>";
}

// Builds a row of cells with the texts c0, c1 and so on. Attrs goes on every cell, so Row(3) with
// a rule attribute asks for three ruled edges, not one.
std::string Row(int Cells, const std::string& Attrs = "") {
  std::string S = "<row>";
  for (int I = 0; I < Cells; ++I) S += Cell("c" + std::to_string(I), Attrs);
  return S + "</row>";
}

// Keeps one value per node the XPath selects, in document order. Comparing the whole list
// therefore checks the number and order of the nodes along with their values.
std::vector<std::string> Attrs(TXmlNode Node, const std::string& XPath, const std::string& Name) {
  std::vector<std::string> Values;
  for (const TXmlNode N : SelectNodes(Node, XPath)) Values.push_back(GetAttr(N, Name));
  return Values;
}

}  // namespace

TEST(IdmlWriterTables, StructuralErrorsEndTheStory) {
  std::string ManyRows = "<table>";
  // These rows have no cells, yet the expected message is about the row count. The limit is thus
  // tested before the check that gives "Table contains no cells."
  for (int I = 0; I < 10001; ++I) ManyRows += "<row/>";
  ManyRows += "</table>";
  std::string WideRow = "<table><row>";
  for (int I = 0; I < 201; ++I) WideRow += "<cell/>";
  WideRow += "</row></table>";
  struct TCase {
    std::string Table;
    std::string Message;
  };
  // Slots in the messages read column:row, both from 0. In the 0:1 case a slot is marked covered
  // though nothing spans into it; in the 1:1 case a rowspan from the first row reaches a slot that
  // holds an ordinary cell. The rowspan of 3 is refused because only two rows exist, and one
  // header row out of one row leaves no body.
  const TCase Cases[] = {
      {"<table/>", "Table contains no rows."},
      {ManyRows, "Too many rows for the table profile."},
      {"<table headerrows=\"1\">" + Row(1) + "</table>", "Table contains no body rows."},
      {"<table headerrows=\"x\">" + Row(1) + "</table>", "Invalid table headerrows: x"},
      {"<table><p/></table>", "Unexpected child of table."},
      {"<table><row><p/></row></table>", "Unexpected child of row."},
      {WideRow, "Table exceeds 200 columns."},
      {"<table><row/><row/></table>", "Table contains no cells."},
      {"<table><row><cell colspan=\"0\"/></row></table>", "Invalid tabular colspan: 0"},
      {"<table><row><cell rowspan=\"3\"/></row><row><cell/></row></table>", "Invalid table rowspan: 3"},
      // A span from the last header row into the body; one from the first body row is fine.
      {"<table headerrows=\"1\"><row><cell rowspan=\"2\"/><cell/></row><row><cell covered=\"1\"/><cell/></row>"
       "<row><cell/><cell/></row></table>",
       "Merged cell crosses a table section boundary."},
      {"<table><row><cell/><cell/></row><row><cell covered=\"1\"/><cell/></row></table>",
       "Overlapping cell or invalid covered slot 0:1."},
      {"<table><row><cell/><cell rowspan=\"2\"/></row><row><cell/><cell/></row></table>",
       "Overlapping cell or invalid covered slot 1:1."},
      {"<table><row><cell rowspan=\"2\"/></row><row><cell covered=\"1\"><p/></cell></row></table>",
       "Covered table slot must be empty."},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run("<article linewidth=\"300\">" + C.Table + "</article>");
    // The failure text is cut to 200 characters because the table with 10001 rows would flood the
    // output.
    EXPECT_EQ(ErrorOf(Run), C.Message) << C.Table.substr(0, 200);
  }
  // Counterpart to the section error: the header takes row 0, and the span starts in row 1 and
  // ends in row 2, so it stays within the body.
  TStoryRun Fine("<article linewidth=\"300\"><table headerrows=\"1\"><row><cell/><cell/></row>"
                 "<row><cell rowspan=\"2\"/><cell/></row><row><cell covered=\"1\"/><cell/></row></table></article>");
  EXPECT_EQ(ErrorOf(Fine), "");
}

TEST(IdmlWriterTables, RowsColumnsCellsAndMissingSlots) {
  // One header row is followed by three body rows. Cell c spans down into the next row, whose cell
  // d spans two columns, so those two cells fill that row and it has no slot left over.
  TStoryRun Run("<article linewidth=\"300\"><table headerrows=\"1\" skipfirstheader=\"1\">" + Row(3) +
                "<row>" + Cell("a") + Cell("b") + Cell("c", " rowspan=\"2\" valign=\"bottom\"") + "</row><row>" +
                Cell("d", " colspan=\"2\"") + "</row><row>" + Cell("e") + Cell("f") +
                "</row></table><p><r>after</r></p></article>");
  Run.Write();
  const TXmlNode Table = SelectSingleNode(Run.Story.Node(), "//Table");
  ASSERT_TRUE(IsNode(Table));
  EXPECT_EQ(GetAttr(Table, "HeaderRowCount"), "1");
  EXPECT_EQ(GetAttr(Table, "BodyRowCount"), "3");
  EXPECT_EQ(GetAttr(Table, "ColumnCount"), "3");
  EXPECT_EQ(GetAttr(Table, "SkipFirstHeader"), "true");
  EXPECT_FALSE(HasAttr(Table, "SkipLastFooter"));
  EXPECT_EQ(GetAttr(Table, "AppliedTableStyle"), "TableStyle/$ID/[Basic Table]");
  // Row names count from 0, while the log lines further down count from 1: "Table row 3" is the
  // row named 2.
  EXPECT_EQ(Attrs(Table, "Row", "Name"), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(Attrs(Table, "Column", "Name"), (std::vector<std::string>{"0", "1", "2"}));
  // Rows 3 and 4 are one short: row 3's third slot is still covered from
  // above and stays empty, row 4's gets an empty cell.
  EXPECT_EQ(Attrs(Table, "Cell", "Name"),
            (std::vector<std::string>{"0:0", "1:0", "2:0", "0:1", "1:1", "2:1", "0:2", "0:3", "1:3", "2:3"}));
  EXPECT_TRUE(Run.Logged("Table row 3: filling 1 missing slots."));
  EXPECT_TRUE(Run.Logged("Table row 4: filling 1 missing slots."));
  // Name 2:1 is column 2 in row 1. Its span takes the slot 2:2, which is why that name is absent
  // from the list of cells above.
  EXPECT_EQ(Attrs(Table, "Cell[@Name='2:1']", "RowSpan"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Attrs(Table, "Cell[@Name='2:1']", "VerticalJustification"), (std::vector<std::string>{"BottomAlign"}));
  EXPECT_EQ(Attrs(Table, "Cell[@Name='0:2']", "ColumnSpan"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(ContentText(SelectSingleNode(Table, "Cell[@Name='0:2']")), "d");
  // The table's paragraph ends with a break before the next paragraph.
  EXPECT_TRUE(IsNode(SelectSingleNode(Table.parent(), "Br")));
  EXPECT_TRUE(Run.Logged("OK | IDML table | 3 columns, 3 body rows, 1 headers, 0 footers"));

  // A row short of a slot that nothing covers gets an empty cell.
  TStoryRun Short("<article linewidth=\"300\"><table>" + Row(3) + Row(2) + "</table></article>");
  Short.Write();
  EXPECT_TRUE(Short.Logged("Table row 2: filling 1 missing slots."));
  const TXmlNode Filled = SelectSingleNode(Short.Story.Node(), "//Cell[@Name='2:1']");
  ASSERT_TRUE(IsNode(Filled));
  EXPECT_EQ(ContentText(Filled), "");
  // A filled slot still gets the full chain of paragraph range, character range and content, as a
  // cell with text would, not a bare Cell element.
  EXPECT_TRUE(IsNode(SelectSingleNode(Filled, "ParagraphStyleRange/CharacterStyleRange/Content")));
}

TEST(IdmlWriterTables, RulesAndColours) {
  // Row 0 asks for a top rule on three cells, row 3 holds the colours and one unreadable bottom
  // rule, and row 4 has unreadable bottom rules throughout. Rows 1 and 2 carry neither.
  TStoryRun Run("<article linewidth=\"300\"><table headerrows=\"1\">" + Row(3, " ruletop=\"0.4pt\"") + Row(3) +
                Row(3) + "<row>" + Cell("x", " color=\"red!30\"") + Cell("y", " color=\"white\"") +
                Cell("z", " color=\"red!130\" rulebottom=\"thick\"") + "</row>" + Row(3, " rulebottom=\"wide\"") +
                "</table></article>");
  // The table code looks up swatches by id in this registry, so the ids have to be there before
  // Write. The two runs at the end of this test show what happens without them.
  Run.Ids.Add("Color/Black");
  Run.Ids.Add("Color/Red");
  Run.Ids.Add("Color/Paper");
  Run.Write();
  const TXmlNode First = SelectSingleNode(Run.Story.Node(), "//Cell[@Name='0:0']");
  // A pt in the source is 1/72.27 inch and a point in the output 1/72 inch: 0.4 × 72 / 72.27 =
  // 0.398505603985.
  EXPECT_EQ(GetAttr(First, "TopEdgeStrokeWeight"), "0.398505603985");
  EXPECT_EQ(GetAttr(First, "TopEdgeStrokeColor"), "Color/Black");
  EXPECT_EQ(GetAttr(First, "TopEdgeStrokeTint"), "100");
  const TXmlNode Red = SelectSingleNode(Run.Story.Node(), "//Cell[@Name='0:3']");
  EXPECT_EQ(GetAttr(Red, "FillColor"), "Color/Red");
  EXPECT_EQ(GetAttr(Red, "FillTint"), "30");
  // White has no swatch of its own name here; it maps to the Paper swatch.
  EXPECT_EQ(GetAttr(SelectSingleNode(Run.Story.Node(), "//Cell[@Name='1:3']"), "FillColor"), "Color/Paper");
  // A mix of 130 is out of range, so the cell gets no fill at all; the value is not clamped to
  // 100.
  EXPECT_FALSE(HasAttr(SelectSingleNode(Run.Story.Node(), "//Cell[@Name='2:3']"), "FillColor"));
  EXPECT_TRUE(Run.Logged("Unsupported table colour mix: red!130"));
  // The unreadable rules are reported once per table and leave the edges alone.
  EXPECT_TRUE(Run.Logged("Unsupported horizontal rule thickness, using template. First value: thick"));
  // The first unreadable value, thick in row 3, was reported above. The later wide in row 4 must
  // not add a second line.
  EXPECT_FALSE(Run.LoggedPrefix("Unsupported horizontal rule thickness, using template. First value: wide"));
  EXPECT_FALSE(HasAttr(SelectSingleNode(Run.Story.Node(), "//Cell[@Name='2:3']"), "BottomEdgeStrokeWeight"));
  // The three edges are the tops of the header cells. Unreadable rules are not counted.
  EXPECT_TRUE(Run.Logged("OK | IDML table | horizontal strokes on 3 cell edges"));
  EXPECT_TRUE(Run.Logged("OK | IDML table | 3 columns, 4 body rows, 1 headers, 0 footers"));

  // Without a black swatch the weight stays and the colour is the template's.
  TStoryRun NoBlack("<article linewidth=\"300\"><table>" + Row(2, " ruletop=\"1bp\"") + "</table></article>");
  NoBlack.Write();
  // Both cells lack the swatch, but the warning comes once for the table.
  EXPECT_EQ(std::count(NoBlack.Log.Lines().begin(), NoBlack.Log.Lines().end(),
                       "Missing Color/Black swatch for horizontal rules, retaining template stroke colour."),
            1);
  EXPECT_TRUE(NoBlack.Logged("OK | IDML table | horizontal strokes on 2 cell edges"));
  // A bp is already 1/72 inch, so 1bp gives exactly 1 with no conversion factor.
  EXPECT_EQ(GetAttr(SelectSingleNode(NoBlack.Story.Node(), "//Cell"), "TopEdgeStrokeWeight"), "1");
  EXPECT_FALSE(HasAttr(SelectSingleNode(NoBlack.Story.Node(), "//Cell"), "TopEdgeStrokeColor"));

  // The registry is empty here, so a colour that can be read but has no swatch ends in a log line;
  // the story is still written.
  TStoryRun Orange("<article linewidth=\"300\"><table><row>" + Cell("o", " color=\"orange!50\"") +
                   "</row></table></article>");
  Orange.Write();
  EXPECT_TRUE(Orange.Logged("Table colour has no matching template swatch: orange!50"));
}

TEST(IdmlWriterTables, TrackWidthsOutsideSourceMode) {
  // Root holds the attributes of the article, and Tracks the expected column widths as text. An
  // empty Line means that no log line is checked for the case.
  struct TCase {
    std::string Root;
    std::string Table;
    std::vector<std::string> Tracks;
    std::string Line;
  };
  // Fixed columns are served first and automatic ones share the rest: 3cm is 85.039, and (300 −
  // 85.039) / 2 = 107.480. In the 5cm;5cm;wide case the fixed columns need 283.46 and would leave
  // 16.54, so they shrink to 275 together and the third column gets 25. A width of 200pt becomes
  // 199.253 after the 72/72.27 conversion, or 99.626 per column. Widths beyond the frame fall back
  // to 300.
  const TCase Cases[] = {
      {"linewidth=\"300\"", "<table widths=\"3cm;;\">" + Row(3) + "</table>",
       {"85.03937007874", "107.48031496063", "107.48031496063"}, ""},
      {"", "<table>" + Row(2) + "</table>", {"180", "180"},
       "Table uses a 360 pt provisional width because the text-column width is unavailable or too small."},
      {"linewidth=\"300\"", "<table widths=\"5cm;5cm;wide\">" + Row(3) + "</table>",
       {"137.5", "137.5", "25"}, "Table fixed widths reduced proportionally to fit the available text frame."},
      {"linewidth=\"300\"", "<table widths=\";;wide\">" + Row(3) + "</table>", {"100", "100", "100"},
       "Table column 3 uses automatic width; unsupported dimension wide"},
      {"linewidth=\"300\"", "<table width=\"200pt\">" + Row(2) + "</table>",
       {"99.626400996264", "99.626400996264"}, ""},
      {"linewidth=\"300\"", "<table width=\"20cm\">" + Row(2) + "</table>", {"150", "150"},
       "Requested table width exceeds frame; constrained to available text width."},
      {"linewidth=\"300\"", "<table width=\"huge\">" + Row(2) + "</table>", {"150", "150"},
       "Unsupported table width huge; using available text width."},
      // An elastic column beside an automatic one: the automatic one gets its
      // estimate within half the budget, the elastic one the rest.
      {"linewidth=\"300\"", "<table widths=\";X\">" + Row(2) + "</table>", {"28.88", "271.12"}, ""},
      // \resizebox over automatic columns scales the estimate to the width.
      {"linewidth=\"300\"", "<table resizewidth=\"100pt\">" + Row(2) + "</table>",
       {"49.813200498132", "49.813200498132"}, "INFO | Table resizebox | Estimated text scale 100%"},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run("<article " + C.Root + ">" + C.Table + "</article>");
    // A failed ASSERT leaves the test function, so the cases after it are not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_EQ(ErrorOf(Run), "") << C.Table;
    // Widths are compared as strings, so a change in rounding or in the number of decimals fails
    // the case even if the geometry is the same.
    EXPECT_EQ(Attrs(Run.Story.Node(), "//Column", "SingleColumnWidth"), C.Tracks) << C.Table;
    if (!C.Line.empty()) EXPECT_TRUE(Run.Logged(C.Line)) << C.Table << "\n" << Run.Log.Lines().front();
  }
}

TEST(IdmlWriterTables, TrackWidthsInSourceMode) {
  // texphysical turns on the source-faithful measuring tested here. The texleading of 12 shows up
  // as the minimum row height in the first expected log line.
  const std::string Root = "linewidth=\"300\" texphysical=\"1\" texbody=\"10\" texleading=\"12\"";
  struct TCase {
    std::string Table;
    std::vector<std::string> Tracks;
    std::string Line;
  };
  // 2cm is 56.693, and each boundary with space adds 5.978 to the columns on either side, so the
  // first track is 56.693 + 2 × 5.978 = 68.648 and the two X columns halve the other 231.352. With
  // texglue 010 only the inner boundary adds space: 62.670 and 237.330. Two 8cm columns come to
  // 477.454 and are cut to 150 each. The 300pt resize wants 298.879 from a natural 40.302, about
  // 742 %, so the text scale is capped while the track still takes the full width.
  const TCase Cases[] = {
      {"<table widths=\"2cm;X;X\" texglue=\"1111\">" + Row(3) + "</table>",
       {"68.648081505378", "115.675959247311", "115.675959247311"},
       "INFO | IDML table | Source width 300 pt, minimum row 12 pt"},
      // No edge space at "0" boundaries: the elastic share grows by them.
      {"<table widths=\"2cm;X\" texglue=\"010\">" + Row(2) + "</table>", {"62.670497445603", "237.329502554397"},
       ""},
      // A \resizebox twenty times the natural width: the text scale stops at 400 %.
      {"<table widths=\"1cm\" resizewidth=\"300pt\">" + Row(1) + "</table>", {"298.879202988792"},
       "WARN | IDML table | resizebox text scaling limited to 35..400%, check overset cells"},
      {"<table widths=\"2cm;2cm\" resizewidth=\"100bp\">" + Row(2) + "</table>", {"50", "50"},
       "INFO | IDML table | resizebox text scale 72.835247400297%"},
      {"<table widths=\"8cm;8cm\">" + Row(2) + "</table>", {"150", "150"},
       "WARN | IDML table | Natural width 477.453643325718 exceeds 300 pt, tracks reduced to fit. Check line breaks "
       "and overflows"},
      // Narrower than the column: kept, unless a width asks for more.
      {"<table widths=\"1cm;1cm\">" + Row(2) + "</table>", {"40.301624812465", "40.301624812465"}, ""},
      {"<table widths=\"1cm;1cm\" width=\"200pt\">" + Row(2) + "</table>", {"99.626400996264", "99.626400996264"},
       ""},
  };
  for (const TCase& C : Cases) {
    TStoryRun Run("<article " + Root + ">" + C.Table + "</article>");
    ASSERT_EQ(ErrorOf(Run), "") << C.Table;
    EXPECT_EQ(Attrs(Run.Story.Node(), "//Column", "SingleColumnWidth"), C.Tracks) << C.Table;
    if (!C.Line.empty()) EXPECT_TRUE(Run.Logged(C.Line)) << C.Table;
  }
}

TEST(IdmlWriterTables, SourceModeEdgesInsetsRulesAndScale) {
  const std::string Root = "linewidth=\"300\" texphysical=\"1\" texbody=\"10\" texleading=\"12\"";
  // With three columns texglue has four digits, one per boundary from left to right. Here 1 gives
  // edge space, 2 gives space and a vertical rule, and 0 gives neither.
  TStoryRun Run("<article " + Root + "><table widths=\"2cm;2cm;2cm\" texglue=\"2102\">" + "<row>" +
                Cell("a", " ruletop=\"0.08em\" texruletop=\"0.08em\"") + Cell("b", " tightleft=\"1\"") +
                Cell("c", " rulebottom=\"0.4pt\"") + "</row>" + Row(3) + "</table></article>");
  Run.Ids.Add("Color/Black");
  Run.Write();
  const TXmlNode Table = SelectSingleNode(Run.Story.Node(), "//Table");
  // The table's own border is switched off; the outer rules are drawn as edges of the first and
  // last cells, as the next two checks show.
  EXPECT_EQ(GetAttr(Table, "LeftBorderStrokeWeight"), "0");
  EXPECT_EQ(Attrs(Table, "Cell", "LeftEdgeStrokeWeight"),
            (std::vector<std::string>{"0.398505603985", "0", "0", "0.398505603985", "0", "0"}));
  EXPECT_EQ(Attrs(Table, "Cell", "RightEdgeStrokeWeight"),
            (std::vector<std::string>{"0", "0", "0.398505603985", "0", "0", "0.398505603985"}));
  // Boundary 2 is an @-expression: no edge space there; the tight cell loses its left one.
  EXPECT_EQ(Attrs(Table, "Cell", "TextLeftInset"),
            (std::vector<std::string>{"5.977584059776", "0", "0", "5.977584059776", "5.977584059776", "0"}));
  // The right inset of a cell follows the boundary on its right: space at 1 and 3, none at 2. The
  // tightleft on cell b does not touch the right inset of its neighbour a.
  EXPECT_EQ(Attrs(Table, "Cell", "TextRightInset"),
            (std::vector<std::string>{"5.977584059776", "0", "5.977584059776", "5.977584059776", "0",
                                      "5.977584059776"}));
  const TXmlNode First = SelectSingleNode(Table, "Cell[@Name='0:0']");
  // An em is the body size, so 0.08em at texbody 10 is 0.8.
  EXPECT_EQ(GetAttr(First, "TopEdgeStrokeWeight"), "0.8");
  EXPECT_EQ(GetAttr(First, "TextTopInset"), "3.25");
  EXPECT_EQ(GetAttr(SelectSingleNode(Table, "Cell[@Name='2:0']"), "BottomEdgeStrokeWeight"), "0.398505603985");
  EXPECT_EQ(GetAttr(SelectSingleNode(First, "ParagraphStyleRange"), "SpaceBefore"), "0");

  // A \resizebox to half the natural width halves the text and its leading.
  TStoryRun Half("<article " + Root + "><table widths=\"2cm\" resizewidth=\"34.324040752689bp\">" + Row(1) +
                 "</table></article>");
  // The natural width is 68.648081505378, so the requested 34.324040752689bp gives a scale of 0.5:
  // size 10 becomes 5 and leading 12 becomes 6.
  Half.Write();
  const TXmlNode Text = SelectSingleNode(Half.Story.Node(), "//Cell/ParagraphStyleRange/CharacterStyleRange");
  EXPECT_EQ(GetAttr(Text, "PointSize"), "5");
  EXPECT_EQ(GetNodeText(SelectSingleNode(Text, "Properties/Leading")), "6");
  // The minimum row height shrinks with the text, from 12 to 6; otherwise the scaled lines would
  // sit in rows twice as high as needed.
  EXPECT_EQ(GetAttr(SelectSingleNode(Half.Story.Node(), "//Row"), "SingleRowHeight"), "6");
}

TEST(IdmlWriterTables, MeasuredColumnsAndSpans) {
  // Naming a font makes automatic columns depend on real glyph widths. These vary with the font
  // found on the machine, so the checks below compare tables with each other instead of using
  // fixed numbers.
  const std::string Root =
      "linewidth=\"400\" texphysical=\"1\" texbody=\"10\" texleading=\"12\" texfont=\"DejaVu Sans\"";
  // Writes a one-table story and returns its track widths as numbers. The run is handed out
  // through Out so that its log and story can be examined afterwards; each call replaces, and so
  // destroys, the previous run.
  auto Tracks = [&](const std::string& Table, std::unique_ptr<TStoryRun>& Out) {
    Out = std::make_unique<TStoryRun>("<article " + Root + ">" + Table + "</article>");
    Out->Write();
    std::vector<double> T;
    for (const std::string& S : Attrs(Out->Story.Node(), "//Column", "SingleColumnWidth")) T.push_back(std::stod(S));
    return T;
  };
  std::unique_ptr<TStoryRun> Run;
  const std::vector<double> Plain = Tracks("<table><row>" + Cell("a") + Cell("b") + "</row></table>", Run);
  EXPECT_TRUE(Run->Logged("INFO | IDML table | Font advances GDI"));
  // This has to be an ASSERT, since the comparisons below index both elements.
  ASSERT_EQ(Plain.size(), 2u);
  // A long cell over both columns widens both by the same amount.
  const std::vector<double> Spanned = Tracks("<table><row>" + Cell("a") + Cell("b") + "</row><row>" +
                                                 Cell("a much longer line of text", " colspan=\"2\"") +
                                                 "</row></table>",
                                             Run);
  // The margin of 20 points makes sure that the long text drove the widening, not a small
  // difference in rounding.
  EXPECT_GT(Spanned[0], Plain[0] + 20);
  EXPECT_NEAR(Spanned[0] - Plain[0], Spanned[1] - Plain[1], 1e-9);
  // A span over an elastic column widens nothing.
  const std::vector<double> Elastic =
      Tracks("<table widths=\";X\"><row>" + Cell("a") + Cell("b") + "</row><row>" +
                 Cell("a much longer line of text", " colspan=\"2\"") + "</row></table>",
             Run);
  // The automatic column keeps the width that its own cell a needs, and the elastic one absorbs
  // the rest of the 400 points, long text included.
  EXPECT_NEAR(Elastic[0], Plain[0], 1e-9);
  EXPECT_NEAR(Elastic[0] + Elastic[1], 400, 1e-6);
  // A nested table has its own state and counts as an embedded object.
  Tracks("<table><row><cell><table><row>" + Cell("x") + Cell("y") + "</row></table></cell>" + Cell("z") +
             "</row></table>",
         Run);
  // The path runs through a cell's character range, so it finds the inner table and not the outer
  // one, which lies in no cell.
  EXPECT_EQ(SelectNodes(Run->Story.Node(), "//Cell/ParagraphStyleRange/CharacterStyleRange/Table").size(), 1u);
  EXPECT_TRUE(Run->Logged("OK | IDML table | 2 columns, 1 body rows, 0 headers, 0 footers"));
  EXPECT_TRUE(Run->Logged("WARN | IDML table | Estimated space for an embedded object"));
}

TEST(IdmlWriterTables, TurnedTableWidthsAreMeasuredAgainstTheTextHeight) {
  TStoryRun Run("<article linewidth=\"300\" texphysical=\"1\" texbody=\"10\" texleading=\"12\" textheight=\"600\">"
                "<table sideways=\"1\" widths=\"2cm;X\">" + Row(2) + "</table></article>");
  TStrings Pending;
  // The writer is built by hand, not through Run.Write, because the turn request has to be set
  // before Build and its results read from the same object afterwards.
  TStoryWriter Writer(nullptr, Pending);
  Writer.FTurnActive = 1;
  Writer.FTurnKind = "turntable";
  Writer.Build(Run.Story, Run.Article, Run.Resolver.get(), "", &Run.Log, &Run.Ids);
  // These tracks fill the text height: 68.648 + 531.352 = 600. The X column alone takes up the
  // difference from the normal width.
  EXPECT_EQ(Writer.FTurnWidths, "68.648081505378,531.351918494621");
  // Two columns yield four insets, as each has a left and a right one. All are equal because every
  // boundary here has space.
  EXPECT_EQ(Writer.FTurnInsets, "5.977584059776,5.977584059776,5.977584059776,5.977584059776");
  EXPECT_TRUE(Run.Logged("INFO | IDML table | Requested rotation, column widths 68.648081505378,531.351918494621 "
                         "pt, edge insets 5.977584059776,5.977584059776,5.977584059776,5.977584059776 pt"));
  // The turn pass logs nothing of its own measuring; the table itself is measured at 300 pt.
  EXPECT_EQ(std::count_if(Run.Log.Lines().begin(), Run.Log.Lines().end(),
                          [](const std::string& L) { return L.rfind("INFO | IDML table | Source width", 0) == 0; }),
            1);
  // The table in the story keeps the line width: 300 − 68.648 = 231.352 for the X column. The turn
  // request changes the reported widths, not the tracks written.
  EXPECT_EQ(Attrs(Run.Story.Node(), "//Column", "SingleColumnWidth"),
            (std::vector<std::string>{"68.648081505378", "231.351918494622"}));

  // A tight cell beside a boundary with space abandons the request.
  TStoryRun Tight("<article linewidth=\"300\" texphysical=\"1\" texbody=\"10\" textheight=\"600\">"
                  "<table sideways=\"1\" widths=\"2cm;X\"><row>" + Cell("a", " tightleft=\"1\"") + Cell("b") +
                  "</row></table></article>");
  TStoryWriter Second(nullptr, Pending);
  Second.FTurnActive = 1;
  // Seeding a leftover value proves that Build clears the field when it gives up the request; a
  // fresh writer would not show the difference.
  Second.FTurnWidths = "stale";
  Second.Build(Tight.Story, Tight.Article, Tight.Resolver.get(), "", &Tight.Log, &Tight.Ids);
  EXPECT_EQ(Second.FTurnWidths, "");
  // With the request abandoned, the log must not announce any rotation widths either.
  EXPECT_FALSE(Tight.LoggedPrefix("INFO | IDML table | Requested rotation"));
}
