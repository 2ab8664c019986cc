// Matrices and environments: the environment table, the column grammar with
// its limits, rows and cells, padding, spans, inserted material, aligned
// piles, equation environments and bordered matrices.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// A count of zero or less gives an empty string. The limit tests use this to build inputs just
// inside and just outside a bound.
std::string Repeat(const std::string& Piece, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) Out += Piece;
  return Out;
}

// Rules as digits: one per boundary.
std::string RuleText(const std::u16string& Rules) {
  std::string Out;
  // One digit per value works while the values stay below 10: the rules 1, 2, 1 read as 121.
  for (const char16_t R : Rules) Out.push_back(static_cast<char>('0' + R));
  return Out;
}

// A matrix without content still has one empty cell, and a row separator just before the end adds
// no row. Short rows are filled with empty cells up to the widest row and reported as
// latex.matrix-width. A one-sided environment such as cases gets a dot for its missing delimiter.
// An unknown environment is read as a plain matrix, but document and a mismatched end name are
// refused.
TEST(LatexParserEnvironments, MatricesAndTheirDelimiters) {
  // A span takes its first column and is followed by empty cells, so \multicolumn{2}{c}{x} fills a
  // row of two and \hdotsfor{2} after one cell makes three. The last row expects both a code and
  // an error, because the span is reported before its format is found to define two columns.
  const TFormulaCase Cases[] = {
      {"\\begin{matrix}\\end{matrix}", "[matrix1x1([])]", ""},
      {"\\begin{matrix} a & b \\\\ c & d \\\\ \\end{matrix}", "[matrix2x2(a,b,c,d)]", ""},
      {"\\begin{pmatrix} a \\end{pmatrix}", "[fence((,),matrix1x1(a))]", ""},
      {"\\begin{Vmatrix} a \\end{Vmatrix}", "[fence(U+2016,U+2016,matrix1x1(a))]", ""},
      {"\\begin{smallmatrix} a \\end{smallmatrix}", "[matrix1x1(a)]", "latex.smallmatrix-spacing"},
      {"\\begin{bsmallmatrix} a \\end{bsmallmatrix}", "[fence([,],matrix1x1(a))]", "latex.smallmatrix-spacing"},
      {"\\begin{pmatrix*}[r] a \\end{pmatrix*}", "[fence((,),matrix1x1(a))]", ""},
      {"\\begin{pmatrix*}[x] a \\end{pmatrix*}", "[fence((,),matrix1x1(a))]", "latex.matrix-option"},
      {"\\begin{cases} a & b \\\\ c \\end{cases}", "[fence({,.,matrix2x2(a,b,c,[]))]", "latex.matrix-width"},
      {"\\begin{cases*} a & if b \\end{cases*}", "[fence({,.,matrix1x2(a,[\"if b \"]))]", ""},
      {"\\begin{rcases} a \\end{rcases}", "[fence(.,},matrix1x1(a))]", "latex.matrix-width"},
      {"\\begin{foo} a & b \\end{foo}", "[matrix1x2(a,b)]", "latex.unknown-environment"},
      {"\\begin{matrix} a & b \\\\ c \\end{matrix}", "[matrix2x2(a,b,c,[])]", "latex.matrix-width"},
      {"\\begin{matrix} a \\\\*[2pt] b \\end{matrix}", "[matrix2x1(a,b)]", "latex.row-break-star latex.row-spacing"},
      {"\\begin{matrix} a \\cr b \\end{matrix}", "[matrix2x1(a,b)]", ""},
      {"\\begin{matrix} \\multicolumn{2}{c}{x} \\\\ a & b \\end{matrix}", "[matrix2x2(x,[],a,b)]", "latex.multicolumn"},
      {"\\begin{matrix} a & \\hdotsfor{2} \\\\ a & b & c \\end{matrix}", "[matrix2x3(a,U+2026,[],a,b,c)]",
       "latex.dotted-span"},
      {"\\begin{matrix} a \\end{pmatrix}", "", "", "Mismatched environment end"},
      {"\\begin{matrix} a } \\end{matrix}", "", "", "Expected a row separator or matrix end"},
      {"\\begin{document} a \\end{document}", "", "", "Documents are outside the formula grammar"},
      {"\\begin{matrix} \\multicolumn{1}{cc}{x} \\end{matrix}", "", "latex.multicolumn",
       "A multicolumn format cannot define several columns"},
  };
  CheckFormulas(Cases);
}

// One-column stacks become a pile. A column separator or a rule needs a grid, so either one turns
// the stack into a matrix and adds a code for the reason. The equation and math environments leave
// no node, only their content, and the end name must match the opening one down to the star.
TEST(LatexParserEnvironments, PilesAndEquationEnvironments) {
  const TFormulaCase Cases[] = {
      {"\\begin{gathered} a \\\\ b \\end{gathered}", "[pile(a,b)]", ""},
      {"\\begin{gather} a \\\\ b \\end{gather}", "[pile(a,b)]", "latex.multiline-layout"},
      {"\\begin{gather*} a \\\\ b \\end{gather*}", "[pile(a,b)]", ""},
      {"\\begin{gather} a & c \\\\ b \\end{gather}", "[matrix2x2(a,c,b,[])]",
       "latex.multiline-layout latex.stack-columns"},
      {"\\begin{gather} a \\\\ \\hline b \\end{gather}", "[matrix2x1(a,b)]",
       "latex.multiline-layout latex.ruled-stack-layout"},
      {"\\begin{lgathered} a \\end{lgathered}", "[matrix1x1(a)]", "latex.side-gathered-layout"},
      {"\\begin{multlined}[t][5cm] a \\end{multlined}", "[pile(a)]",
       "latex.multlined-option latex.multiline-layout latex.environment-position"},
      {"\\begin{equation} a = b \\end{equation}", "[a = b]", ""},
      {"\\begin{equation*} a \\end{equation*}", "[a]", ""},
      {"\\begin{equation} a \\end{equation*}", "", "", "Mismatched equation end"},
      {"\\begin{math} a \\end{math}", "[a]", ""},
  };
  CheckFormulas(Cases);
}

// When the cell after the separator starts with an equals sign, the cells of a line are joined and
// the lines form a pile, so x &= 1 reads as x = 1. Otherwise the cells stay separate in a matrix,
// with latex.alignment-environment as the code. This happens for \to, inside a subscript, in
// flalign, for two declared pairs and when an arrow or dots stand between the lines.
TEST(LatexParserEnvironments, AlignmentEnvironments) {
  // \intertext cuts the pile in two and sits between the parts in an outer pile. The arrow and the
  // dots between lines become a row of their own, which makes two lines a matrix of three rows. In
  // eqnarray three cells are joined into a line instead of two.
  const TFormulaCase Cases[] = {
      {"\\begin{aligned} x &= 1 \\\\ y &= 2 \\end{aligned}", "[pile([x = 1],[y = 2])]", ""},
      {"\\begin{align} x &= 1 \\end{align}", "[pile([x = 1])]", "latex.alignment-numbering"},
      {"\\begin{align*} x &= 1 \\end{align*}", "[pile([x = 1])]", ""},
      {"\\begin{aligned} x &= 1 \\\\ \\intertext{so} y &= 2 \\end{aligned}",
       "[pile(pile([x = 1]),[\"so\"],pile([y = 2]))]", "latex.intertext-layout"},
      {"\\begin{aligned} x &\\to 1 \\end{aligned}", "[matrix1x2(x,[U+2192 1])]", "latex.alignment-environment"},
      {"x_{\\begin{aligned} x &= 1 \\end{aligned}}", "[scripts(x,matrix1x2(x,[= 1]),_)]", "latex.alignment-environment"},
      {"\\begin{flalign} x &= 1 \\end{flalign}", "[matrix1x2(x,[= 1])]", "latex.alignment-environment"},
      {"\\begin{alignedat}{1} x &= 1 \\end{alignedat}", "[pile([x = 1])]", ""},
      {"\\begin{alignedat}{2} x &= 1 \\end{alignedat}", "[matrix1x2(x,[= 1])]", "latex.alignment-environment"},
      {"\\begin{alignat}{x} x &= 1 \\end{alignat}", "[matrix1x2(x,[= 1])]",
       "latex.alignment-pairs latex.alignment-environment"},
      {"\\begin{eqnarray} x &=& 1 \\end{eqnarray}", "[pile([x = 1])]", "latex.alignment-numbering latex.eqnarray-spacing"},
      {"\\begin{aligned} a \\\\ \\ArrowBetweenLines b \\end{aligned}", "[matrix3x1(a,[U+21D5],b)]",
       "latex.between-lines-arrow latex.alignment-environment"},
      {"\\begin{aligned} a \\\\ \\shortvdotswithin{=} b \\end{aligned}", "[matrix3x1(a,U+22EE,b)]",
       "latex.short-vdots-layout latex.alignment-environment"},
  };
  CheckFormulas(Cases);
  TLatexParser Parser(u"\\begin{aligned} x &= 1 \\\\ y &= 2 \\end{aligned}", TestLimits(), nullptr);
  // The dumped tree shows neither Param nor Rows, so both are read from the node itself.
  const TMathNode* Pile = Parser.Parse()->Items[0];
  EXPECT_EQ(Pile->Param, 4);
  EXPECT_EQ(Pile->Rows, 2);
}

// ColRules has one digit per boundary, one more than there are columns: {|c:c|} has two columns
// and gives 121, with 2 for the colon. A doubled bar still fills one boundary and is reported. One
// alignment value serves the whole matrix, so {lcr} gives 1 and {cc r} gives 2, both with a
// diagnostic because their columns differ.
TEST(LatexParserEnvironments, ColumnFormats) {
  struct TSpec {
    const char* Input;
    const char* Tree;
    const char* ColRules;
    int32_t Align;
    const char* Codes;
  };
  // A repetition is expanded before columns are counted, so *{3}{c} equals ccc. Material in @{...}
  // becomes a column of its own, repeated in each row: {c@{=}c} with two cells per row gives three
  // columns and four rule digits. A bar inside a comment draws no rule.
  const TSpec Cases[] = {
      {"\\begin{array}{|c:c|} a & b \\end{array}", "[matrix1x2(a,b)]", "121", 2, ""},
      {"\\begin{array}{||c} a \\end{array}", "[matrix1x1(a)]", "10", 2, "latex.array-double-rule"},
      {"\\begin{array}{} a \\end{array}", "[matrix1x1(a)]", "00", 1, "latex.empty-columns"},
      {"\\begin{array}{cc r} a & b & c \\end{array}", "[matrix1x3(a,b,c)]", "0000", 2, "latex.array-alignment"},
      {"\\begin{array}{lcr} a & b & c \\end{array}", "[matrix1x3(a,b,c)]", "0000", 1, "latex.array-alignment"},
      {"\\begin{array}{*{3}{c}} a & b & c \\end{array}", "[matrix1x3(a,b,c)]", "0000", 2, ""},
      {"\\begin{array}{ccc} a & b \\\\ c \\end{array}", "[matrix2x2(a,b,c,[])]", "000", 1, "latex.matrix-width"},
      {"\\begin{array}{p{2cm}} a \\end{array}", "[matrix1x1(a)]", "00", 1, "latex.array-paragraph-column"},
      {"\\begin{array}{>{\\bf}c} a \\end{array}", "[matrix1x1(a)]", "00", 2, "latex.array-declaration"},
      {"\\begin{array}{>{}c} a \\end{array}", "[matrix1x1(a)]", "00", 2, ""},
      {"\\begin{array}{X{3}} a \\end{array}", "[matrix1x1(a)]", "00", 1, "latex.array-column latex.array-column-argument"},
      {"\\begin{array}{c\\vline c} a & b \\end{array}", "[matrix1x2(a,b)]", "000", 2, "latex.array-modifier"},
      {"\\begin{array}{c%|\n c} a & b \\end{array}", "[matrix1x2(a,b)]", "000", 2, ""},
      {"\\begin{array}[t]{c} a \\end{array}", "[matrix1x1(a)]", "00", 2, "latex.environment-position"},
      {"\\begin{array}{c@{=}c} a & b \\\\ c & d \\end{array}", "[matrix2x3(a,[=],b,c,[=],d)]", "0000", 2,
       "latex.array-intercolumn"},
      {"\\begin{array}{|c@{:}|c} a & b \\end{array}", "[matrix1x3(a,[:],b)]", "1100", 2, "latex.array-intercolumn"},
      {"\\begin{subarray}{c} a \\\\ b \\end{subarray}", "[matrix2x1(a,b)]", "00", 2, ""},
      {"\\begin{crampedsubarray}{c} a \\end{crampedsubarray}", "[matrix1x1(a)]", "00", 2, "latex.cramped-subarray"},
      {"\\begin{subarray}{cc} a \\end{subarray}", "[matrix1x1(a)]", "00", 1, "latex.subarray-columns"},
  };
  for (const TSpec& C : Cases) {
    TDiagnosticCollector Collector(mcBestEffort);
    std::string Tree, Rules;
    int32_t Align = 0;
    try {
      TLatexParser Parser(U16(C.Input), TestLimits(), &Collector);
      const TMathNode* Node = Parser.Parse()->Items[0];
      // The dump starts at the matrix node to reach its fields below, so the row brackets are
      // added by hand to match the notation of the other tables.
      Tree = "[" + Dump(Node) + "]";
      Rules = RuleText(Node->ColRules);
      Align = Node->Param;
    } catch (const ELatexMTEFError& E) {
      // A failed parse puts its message in place of the tree, so the comparison below shows why
      // the case was refused.
      Tree = ErrorText(E);
    }
    EXPECT_EQ(Tree, C.Tree) << C.Input;
    EXPECT_EQ(Rules, C.ColRules) << C.Input;
    EXPECT_EQ(Align, C.Align) << C.Input;
    EXPECT_EQ(Codes(Collector), C.Codes) << C.Input;
  }
}

// The two markers inside the array body must be consumed without adding to the cell, and they set
// MatrixCenterLine on the matrix: the first spelling with 4 gives false, the second with 1 gives
// true. TeX skips what stands between \iffalse and \fi, so the second form prints nothing there.
TEST(LatexParserEnvironments, MarkersRulesAndBorders) {
  TLatexParser Valign(u"\\begin{array}{c}\\def\\QuorvaneMatrixValign{4} a \\end{array}", TestLimits(), nullptr);
  EXPECT_FALSE(Valign.Parse()->Items[0]->MatrixCenterLine);
  TLatexParser Plain(u"\\begin{array}{c}\\iffalse Quorvane matrix-valign=1\\fi a \\end{array}", TestLimits(), nullptr);
  EXPECT_TRUE(Plain.Parse()->Items[0]->MatrixCenterLine);

  TDiagnosticCollector Collector(mcBestEffort);
  TLatexParser Ruled(u"\\begin{array}{c} \\hline a \\\\ \\hdashline\\hline b \\\\ \\cline{1-1} \\end{array}", TestLimits(),
                     &Collector);
  const TMathNode* Matrix = Ruled.Parse()->Items[0];
  // Two rows have three boundaries. The dashed and the solid rule between the rows share one digit
  // and are reported as double, and the \cline below the last row becomes a full rule with a code
  // of its own.
  EXPECT_EQ(RuleText(Matrix->RowRules), "111");
  EXPECT_EQ(Codes(Collector), "latex.array-double-row-rule latex.partial-row-rule");

  // Unlike an ordinary matrix, a bordered one does not fill short rows: a data row of two cells
  // under a header of three is an error. At least one row must follow the header, and the \cr
  // after the last row adds none.
  const TFormulaCase Cases[] = {
      {"\\bordermatrix{ & a & b \\cr x & 1 & 2 \\cr}", "[matrix2x3([],a,b,x,1,2)]", "latex.bordermatrix-layout"},
      {"\\bordermatrix{ & a & b \\cr x & 1 \\cr}", "", "", "Bordered matrix rows and labels must have the same width"},
      {"\\bordermatrix{ a & b }", "", "", "A bordered matrix needs a header and a data block"},
      {"\\bordermatrix x", "", "", "Expected a bordered matrix argument"},
  };
  CheckFormulas(Cases);
  // The collector still holds the codes of the ruled array here, so only the rules of the new
  // matrix are checked.
  TLatexParser Border(u"\\bordermatrix{ & a & b \\cr x & 1 & 2 \\cr}", TestLimits(), &Collector);
  const TMathNode* Bordered = Border.Parse()->Items[0];
  // The single rule in each direction separates the labels from the data: it lies after the header
  // row, the second of three boundaries, and after the label column, the second of four.
  EXPECT_EQ(RuleText(Bordered->RowRules), "010");
  EXPECT_EQ(RuleText(Bordered->ColRules), "0100");
}

// The bound is 255 rows and 255 columns, and each is tried at the last accepted count and one
// above it.
TEST(LatexParserEnvironments, LimitsOfRowsColumnsAndTheColumnGrammar) {
  // The repeated piece ends in a separator, so 254 pieces and the final cell make 255 rows. The
  // columns below are counted the same way.
  const std::string Rows255 = "\\begin{matrix}" + Repeat("a\\\\", 254) + "a\\end{matrix}";
  const std::string Rows256 = "\\begin{matrix}" + Repeat("a\\\\", 255) + "a\\end{matrix}";
  const std::string Cols255 = "\\begin{matrix}" + Repeat("a&", 254) + "a\\end{matrix}";
  const std::string Cols256 = "\\begin{matrix}" + Repeat("a&", 255) + "a\\end{matrix}";
  EXPECT_EQ(ParseOutcome(Rows255).Error, "");
  EXPECT_EQ(ParseOutcome(Rows256).Error, "Too many matrix rows");
  EXPECT_EQ(ParseOutcome(Cols255).Error, "");
  EXPECT_EQ(ParseOutcome(Cols256).Error, "Too many matrix columns");
  // A repetition count above 255 is refused by itself. The next case uses two permitted counts
  // whose sum, 2 + 254 = 256, exceeds the column limit.
  EXPECT_EQ(ParseOutcome("\\begin{array}{*{256}{c}} a \\end{array}").Error, "Invalid column repetition");
  EXPECT_EQ(ParseOutcome("\\begin{array}{*{2}{c}*{254}{c}} a \\end{array}").Error, "Too many matrix columns");
  // The 255 written columns are within the limit, and the inserted one makes 256. This is found at
  // a later step than the plain column count and so has its own message.
  EXPECT_EQ(ParseOutcome("\\begin{array}{*{255}{c}@{x}}" + Repeat("a&", 254) + "a\\end{array}").Error,
            "Too many columns after inserted material");
  EXPECT_EQ(ParseOutcome("\\begin{array}{p} a \\end{array}").Error, "Missing column modifier argument");
  // The inner group closes after the 2 and the environment name is balanced, so the brace that
  // opens the column format stays open to the end of the input.
  EXPECT_EQ(ParseOutcome("\\begin{array}{p{2} a \\end{array}").Error, "Unclosed braced argument");
  // The column-grammar bomb stops on its work budget.
  const TOutcome Bomb = ParseOutcome("\\begin{array}{*{255}{*{255}{*{255}{|}}}} a \\end{array}");
  EXPECT_EQ(Bomb.Error, "Column grammar work limit exceeded");
  EXPECT_EQ(Bomb.Kind, meResourceLimit);
  // Errors the raw reader cannot let through, and the depth bound, on the grammar itself.
  struct TSpecError {
    const char16_t* Spec;
    int32_t Depth;
    const char* Message;
  };
  // With a depth limit of 3, two nested repetitions pass and three are refused. The empty message
  // marks the format that must be accepted.
  const TSpecError Errors[] = {
      {u"@{x", 3, "Unclosed column modifier argument"},
      {u"@{\\", 3, "Trailing backslash in column modifier"},
      {u"*{1}{*{1}{*{1}{c}}}", 3, "Column grammar depth exceeded"},
      {u"*{1}{*{1}{c}}", 3, ""},
  };
  for (const TSpecError& E : Errors) {
    TMathConversionLimits Shallow = TestLimits();
    Shallow.MaxDepth = E.Depth;
    TDiagnosticCollector Collector(mcBestEffort);
    // The probe's own text is not used, as the format is handed over directly.
    TParserProbe P(u"x", Shallow, &Collector);
    TParserProbe::TColumnSpec Columns;
    // Got stays empty unless an error is thrown, which matches the empty message of the accepted
    // case.
    std::string Got;
    try {
      P.ParseColumnSpec(E.Spec, 1, Columns, 1);
    } catch (const ELatexMTEFError& Error) {
      Got = ErrorText(Error);
    }
    EXPECT_EQ(Got, E.Message) << Ascii(E.Spec);
  }
}

}  // namespace
