// Tables: the cell grid rebuilt from cell names and spans, written as a
// longtable in running text or a tabular in a minipage inside a cell or a
// note, with proportional columns, repeated head and foot rows, spans, and
// rules drawn from the table's and the cells' strokes. A grid that cannot be
// rebuilt within the limits becomes labelled cell paragraphs.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "foundation/OvrantLog.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexexport/IdmlToLatex.h"

using namespace latexexport;
using lumovar::text::SameText;
using lumovar::text::TrimText;

namespace {

// Grid limits, checked before anything is allocated.
constexpr int64_t kMaxColumns = 1000;
constexpr int64_t kMaxRows = 65536;
// This product limit is checked on top of the two side limits, which alone would allow 65,536,000
// positions. A grid of 1000 columns may have 200 rows, and one of 4 columns may have 50,000.
constexpr int64_t kMaxPositions = 200000;

enum TGridLineKind { glSolid, glDouble, glDotted, glDash32, glDash44 };

// A default stroke has priority 0 and changes nothing when merged. Weight 0 with a priority above
// 0 is different: it is an explicit "no line" and erases a line of lower priority.
struct TGridStroke {
  double Weight = 0;  // points; 0 = no line
  TGridLineKind Kind = glSolid;
  int32_t Priority = 0;  // 0 unset, 1 table border, 2 cell style, 3 the cell itself
};

// The dash pattern is written as raw PDF operators only where \XeTeXversion is defined, so other
// engines draw the plain rule. The q and Q around it save and restore the graphics state; without
// them the pattern would carry over to later lines. A dotted line uses zero-length dashes with
// round caps spaced at twice the weight, so weight 1.5 gives [0 3].
std::string DashWrap(const TGridStroke& Stroke, const std::string& Rule) {
  std::string Dash;
  switch (Stroke.Kind) {
    case glDotted:
      Dash = "1 J [0 " + FormatDecimal(Stroke.Weight * 2, 6) + "] 0 d";
      break;
    case glDash32:
      Dash = "[3 2] 0 d";
      break;
    case glDash44:
      Dash = "[4 4] 0 d";
      break;
    default:
      return Rule;
  }
  return "\\ifdefined\\XeTeXversion\\special{pdf:code q " + Dash + "}\\fi" + Rule +
         "\\ifdefined\\XeTeXversion\\special{pdf:code Q}\\fi";
}

// The comparison is exact. An empty color is not in the list, so a stroke that gives only a weight
// is still drawn.
bool IsNoLineColor(const std::string& Color) {
  return IsOneOf(Color, {"Swatch/None", "Swatch/$ID/None", "Swatch/$ID/[None]", "Color/None", "None"});
}

// The strokes of every boundary segment of one table's grid.
class TGridEdges {
 public:
  TGridEdges(TExporter& Owner, TXmlNode TableNode, const std::vector<TCellSlot>& Slots, int32_t RowCount,
             int32_t ColCount);
  void Horizontal(std::string& B, int32_t Boundary, bool KeepNext) const;
  bool HasVertical(int32_t Row, int32_t Col, int32_t Span) const;
  std::string WithVertical(int32_t Row, int32_t Col, int32_t Span, const std::string& Spec) const;

 private:
  void ReadStroke(TXmlNode Node, const std::string& Side, TGridStroke& Stroke, bool IsTable);
  void MergeStroke(TGridStroke& Edge, const TGridStroke& Stroke);
  std::string VerticalRule(const TGridStroke& Stroke, bool Leading) const;
  void RuleRow(std::string& B, int32_t Boundary, bool Second) const;
  const TGridStroke& Across(int32_t Boundary, int32_t Col) const { return FAcross[size_t(Boundary) * FCols + Col]; }
  // Each row has one more vertical boundary than it has columns. With 3 columns, the right edge of
  // row 2 is boundary 3, at index 2 * 4 + 3 = 11.
  const TGridStroke& Down(int32_t Row, int32_t Boundary) const {
    return FDown[size_t(Row) * (FCols + 1) + Boundary];
  }

  // Both vectors are declared before FRows and FCols and are therefore initialised first. The
  // constructor has to size them from its parameters, not from those two members.
  std::vector<TGridStroke> FAcross;
  std::vector<TGridStroke> FDown;
  TExporter& FOwner;
  int32_t FRows;
  int32_t FCols;
  int64_t FHorizontalCount = 0;
  int64_t FVerticalCount = 0;
  // These flags gather what happens over all strokes of the table, so that the constructor can
  // write one note for each kind of problem instead of one per edge.
  bool FInvalid = false;
  bool FConflict = false;
  bool FPattern = false;
  bool FInk = false;
  bool FUnknown = false;
};

// Resolves one side of a table or cell to a stroke. The result is reset first because the
// constructor passes the same variable for side after side. Leaving with priority 0 means "says
// nothing about this edge", and MergeStroke then keeps what is there.
void TGridEdges::ReadStroke(TXmlNode Node, const std::string& Side, TGridStroke& Stroke, bool IsTable) {
  Stroke = TGridStroke();
  const std::string Prefix = Side + (IsTable ? "BorderStroke" : "EdgeStroke");
  const std::string Kind = IsTable ? "TableStyle" : "CellStyle";
  auto StrokeAttr = [&](const std::string& Suffix) {
    return TrimText(FOwner.Styles.GridStyleAttr(Node, Kind, Prefix + Suffix));
  };
  // Looks at the node's own attribute, not at the value resolved through its style. That separates
  // priority 3 from priority 2; "Nothing" counts as not set.
  auto IsLocalStroke = [&](const std::string& Suffix) {
    const std::string Own = TrimText(GetAttr(Node, Prefix + Suffix));
    return !Own.empty() && !SameText(Own, "Nothing");
  };
  const std::string Weight = StrokeAttr("Weight");
  const std::string Color = StrokeAttr("Color");
  std::string Type = StrokeAttr("Type");
  if (Weight.empty() && Color.empty() && Type.empty()) return;
  // The two prefixes are removed in the order in which they nest: "StrokeStyle/$ID/Dotted" becomes
  // "$ID/Dotted" and then "Dotted". Swapping the two lines would leave "$ID/" in place.
  if (Type.size() >= 12 && SameText(std::string_view(Type).substr(0, 12), "StrokeStyle/")) Type.erase(0, 12);
  if (Type.size() >= 4 && SameText(std::string_view(Type).substr(0, 4), "$ID/")) Type.erase(0, 4);
  Stroke.Priority = IsTable ? 1 : IsLocalStroke("Weight") ? 3 : 2;
  // No color or no type means no line, yet the priority stays, so a cell can remove a table
  // border. A color or type set on the cell itself lifts that decision to 3 even when its weight
  // comes from a style.
  if (IsNoLineColor(Color) || Type == "None" || Type == "[None]") {
    if (!IsTable && (IsLocalStroke("Color") || IsLocalStroke("Type"))) Stroke.Priority = 3;
    return;
  }
  double Value = 0;
  // An unusable weight drops the whole stroke by putting the priority back to 0, so a weaker line
  // on this edge survives. Exactly 0 is accepted and handled below as an explicit "no line".
  if (!ParseNumber(Weight, Value) || Value < 0 || Value > 1000 || (Value > 0 && Value < 0.001)) {
    FInvalid = true;
    Stroke.Priority = 0;
    return;
  }
  if (Value == 0) return;
  Stroke.Weight = Value;
  if (IsOneOf(Type, {"Thin - Thin", "Thin-Thin", "ThinThin", "Double"}))
    Stroke.Kind = glDouble;
  else if (IsOneOf(Type, {"Dotted", "Japanese Dots"}))
    Stroke.Kind = glDotted;
  else if (IsOneOf(Type, {"Dashed", "Dashed (3 and 2)"}))
    Stroke.Kind = glDash32;
  else if (SameText(Type, "Dashed (4 and 4)"))
    Stroke.Kind = glDash44;
  else if (!Type.empty() && !SameText(Type, "Solid"))
    FUnknown = true;
  if (Stroke.Kind == glDotted || Stroke.Kind == glDash32 || Stroke.Kind == glDash44) FPattern = true;
  // Tint and color affect only the note: the rules carry no color command and take the current
  // text color. A tint that is absent, 100 or -1 counts as full strength.
  const std::string Tint = StrokeAttr("Tint");
  double TintValue = 100;
  const bool TintOk = Tint.empty() || (ParseNumber(Tint, TintValue) && (TintValue == 100 || TintValue == -1));
  if ((!Color.empty() && Color != "Color/Black" && Color != "Color/$ID/Black") || !TintOk) FInk = true;
}

// Priority decides first, whatever the weights: a cell style's "no line" (2) beats a 2 point table
// border (1). At equal priority the heavier stroke wins, so 1 point beats a neighbour's 0.5 and a
// conflict is recorded. With equal weights but different kinds the first stroke stays, because the
// comparison is strict.
void TGridEdges::MergeStroke(TGridStroke& Edge, const TGridStroke& Stroke) {
  if (Stroke.Priority == 0) return;
  if (Stroke.Priority == Edge.Priority && (Stroke.Weight != Edge.Weight || Stroke.Kind != Edge.Kind))
    FConflict = true;
  if (Stroke.Priority > Edge.Priority || (Stroke.Priority == Edge.Priority && Stroke.Weight > Edge.Weight))
    Edge = Stroke;
}

TGridEdges::TGridEdges(TExporter& Owner, TXmlNode TableNode, const std::vector<TCellSlot>& Slots, int32_t RowCount,
                       int32_t ColCount)
    : FAcross(size_t(RowCount + 1) * ColCount),
      FDown(size_t(RowCount) * (ColCount + 1)),
      FOwner(Owner),
      FRows(RowCount),
      FCols(ColCount) {
  // The table's borders are assigned to the outer boundaries before any cell is read. They must
  // come first: assigned after the cell loop, they would overwrite the cells' own strokes.
  TGridStroke Top, Bottom, Left, Right;
  ReadStroke(TableNode, "Top", Top, true);
  ReadStroke(TableNode, "Bottom", Bottom, true);
  ReadStroke(TableNode, "Left", Left, true);
  ReadStroke(TableNode, "Right", Right, true);
  for (int32_t C = 0; C < FCols; ++C) {
    FAcross[C] = Top;
    FAcross[size_t(FRows) * FCols + C] = Bottom;
  }
  for (int32_t R = 0; R < FRows; ++R) {
    FDown[size_t(R) * (FCols + 1)] = Left;
    FDown[size_t(R) * (FCols + 1) + FCols] = Right;
  }
  for (size_t At = 0; At < Slots.size(); ++At) {
    if (At % 256 == 0) CheckCancel(FOwner.Log);
    const TCellSlot& Slot = Slots[At];
    // Only the position where a cell starts carries its node. Covered positions and gaps are
    // skipped, so no stroke is set on the boundaries inside a span and no line crosses a merged
    // cell.
    if (!Slot.Node || Slot.ColSpan <= 0) continue;
    const int32_t Row = int32_t(At / FCols);
    const int32_t Col = int32_t(At % FCols);
    TGridStroke Stroke;
    ReadStroke(Slot.Node, "Top", Stroke, false);
    for (int32_t C = Col; C < Col + Slot.ColSpan; ++C) MergeStroke(FAcross[size_t(Row) * FCols + C], Stroke);
    // The bottom boundary is Row + RowSpan, the same one the cell below uses as its top; the right
    // side is shared with the next cell in the same way. Two neighbours therefore meet in
    // MergeStroke, and their order in the grid decides a tie.
    ReadStroke(Slot.Node, "Bottom", Stroke, false);
    for (int32_t C = Col; C < Col + Slot.ColSpan; ++C)
      MergeStroke(FAcross[size_t(Row + Slot.RowSpan) * FCols + C], Stroke);
    ReadStroke(Slot.Node, "Left", Stroke, false);
    for (int32_t R = Row; R < Row + Slot.RowSpan; ++R) MergeStroke(FDown[size_t(R) * (FCols + 1) + Col], Stroke);
    ReadStroke(Slot.Node, "Right", Stroke, false);
    for (int32_t R = Row; R < Row + Slot.RowSpan; ++R)
      MergeStroke(FDown[size_t(R) * (FCols + 1) + Col + Slot.ColSpan], Stroke);
  }
  // Counts boundary segments, not visible lines: one rule across four columns adds 4. A horizontal
  // count of zero lets Horizontal return at once for every boundary.
  for (const TGridStroke& S : FAcross)
    if (S.Weight > 0) ++FHorizontalCount;
  for (const TGridStroke& S : FDown)
    if (S.Weight > 0) ++FVerticalCount;
  const std::string Self = GetAttr(TableNode, "Self");
  if (FConflict) FOwner.Note("Table stroke conflict, used the heavier edge or first equal edge: " + Self);
  if (FInvalid) FOwner.Note("Missing, invalid or excessive table stroke weight ignored: " + Self);
  if (FUnknown) FOwner.Note("Unsupported table stroke type rendered solid: " + Self);
  if (FInk) FOwner.Note("Table stroke colors or tints approximated by current text ink: " + Self);
  if (FPattern) FOwner.Note("Table dash patterns approximated for XeTeX, solid fallback on other engines: " + Self);
  if (FHorizontalCount + FVerticalCount > 0)
    FOwner.Note("OK | Table edges " + Self + " | horizontal=" + std::to_string(FHorizontalCount) +
                " vertical=" + std::to_string(FVerticalCount));
}

// Builds the !{...} part of a column specification, or nothing for weight 0. The negative kern
// cancels the rule's width, so rows with and without lines stay aligned. A leading rule lies just
// left of its boundary and a trailing one just right of it. A double line is split into thirds:
// weight 3 gives a 1bp line, a 1bp gap and a 1bp line.
std::string TGridEdges::VerticalRule(const TGridStroke& Stroke, bool Leading) const {
  if (Stroke.Weight <= 0) return std::string();
  const std::string W = FormatBp(Stroke.Weight);
  std::string Rule;
  if (Stroke.Kind == glDouble) {
    const std::string T = FormatBp(Stroke.Weight / 3);
    Rule = "\\vrule width " + T + "\\kern" + T + "\\vrule width " + T;
  } else {
    Rule = DashWrap(Stroke, "\\vrule width " + W);
  }
  // The line takes no width of its own.
  Rule = Leading ? "\\kern-" + W + Rule : Rule + "\\kern-" + W;
  return "!{" + Rule + "}";
}

// A cell owns the line on its left. The line on its right belongs to the next cell, except at the
// last column, where no next cell exists. WithVertical follows the same rule, so both must change
// together or lines would be doubled or lost.
bool TGridEdges::HasVertical(int32_t Row, int32_t Col, int32_t Span) const {
  return Down(Row, Col).Weight > 0 || (Col + Span == FCols && Down(Row, FCols).Weight > 0);
}

std::string TGridEdges::WithVertical(int32_t Row, int32_t Col, int32_t Span, const std::string& Spec) const {
  std::string Out = VerticalRule(Down(Row, Col), true) + Spec;
  if (Col + Span == FCols) Out += VerticalRule(Down(Row, FCols), false);
  return Out;
}

// Writes one alignment row made only of rules. Neighbouring columns with equal weight and kind
// share one \multispan, which keeps a dash pattern running through: weights 1, 1, 0 give a span of
// 2 with a rule and a span of 1 left blank. The second pass draws only the lower lines of double
// strokes and leaves the other spans blank.
void TGridEdges::RuleRow(std::string& B, int32_t Boundary, bool Second) const {
  int32_t C = 0;
  bool First = true;
  while (C < FCols) {
    const TGridStroke& Start = Across(Boundary, C);
    int32_t Length = 1;
    while (C + Length < FCols && Across(Boundary, C + Length).Weight == Start.Weight &&
           Across(Boundary, C + Length).Kind == Start.Kind)
      ++Length;
    if (!First) B += "&";
    First = false;
    B += "\\multispan{" + std::to_string(Length) + "}";
    if (Start.Weight == 0 || (Second && Start.Kind != glDouble)) {
      B += "\\hfil";
    } else {
      // A rule is centred on the boundary, half above and half below. For a double stroke one side
      // is pulled past the centre: weight 3 gives height 1.5 and depth -0.5 in the first pass,
      // height -0.5 and depth 1.5 in the second. That makes two 1bp lines with 1bp between them.
      double H = Start.Weight / 2;
      double Dp = Start.Weight / 2;
      if (Start.Kind == glDouble) {
        if (Second)
          H = -Start.Weight / 6;
        else
          Dp = -Start.Weight / 6;
      }
      B += DashWrap(Start, "\\leaders\\hrule height " + FormatBp(H) + " depth " + FormatBp(Dp) + "\\hfill");
    }
    C += Length;
  }
  B += "\\cr";
  B += kCrLf;
}

void TGridEdges::Horizontal(std::string& B, int32_t Boundary, bool KeepNext) const {
  if (FHorizontalCount == 0) return;
  // S and D are half of the heaviest single and half of the heaviest double stroke on this
  // boundary, which is how far each kind reaches below the centre. Edges without a line add 0, and
  // if both stay 0 nothing is written.
  double S = 0;
  double D = 0;
  for (int32_t C = 0; C < FCols; ++C) {
    const TGridStroke& E = Across(Boundary, C);
    if (E.Kind == glDouble)
      D = std::max(D, E.Weight / 2);
    else
      S = std::max(S, E.Weight / 2);
  }
  if (S <= 0 && D <= 0) return;
  B += "\\noalign{\\nobreak}";
  RuleRow(B, Boundary, false);
  if (D > 0) {
    // Moves back up over the depth of the first pass, so both passes share one centre line.
    B += "\\noalign{\\nobreak\\kern-" + FormatBp(S) + "}";
    RuleRow(B, Boundary, true);
    // After moving back, the second pass reaches down only by D. With a 4 point single and a 3
    // point double line, S is 2 and D is 1.5, so 0.5bp is added to keep the next row clear of the
    // thicker rule.
    if (S > D) B += "\\noalign{\\nobreak\\kern" + FormatBp(S - D) + "}";
  }
  // The \nobreak written before the rule ties it to the row above; this one also ties it to the
  // row below. Callers ask for it after the opening rule and inside row spans.
  if (KeepNext) {
    B += "\\noalign{\\nobreak}";
    B += kCrLf;
  }
}

// An integer attribute: Default when absent; false when present but malformed.
bool IntAttr(TXmlNode Node, const char* Name, int64_t Default, int64_t& Value) {
  const std::string Text = GetAttr(Node, Name);
  if (Text.empty()) {
    Value = Default;
    return true;
  }
  // Value keeps its old content on failure, because ParseWholeInt writes it only on success.
  return ParseWholeInt(Text, Value);
}

bool IsElement(TXmlNode Node, const char* Name) {
  return Node.type() == pugi::node_element && GetLocalName(Node) == Name;
}

}  // namespace

namespace latexexport {

// TeX's bp is 1/72 inch, slightly larger than its pt of 1/72.27 inch.
std::string FormatBp(double Value) { return FormatDecimal(Value, 6) + "bp"; }

// The name is "column:row", column first, and both count from zero: "2:5" is column 2, row 5.
// ":5", "2:" and "1:2:3" are refused. Col and Row are written only when both halves are good.
bool ParseCellName(TXmlNode Cell, int64_t& Col, int64_t& Row) {
  const std::string Name = GetAttr(Cell, "Name");
  const size_t Colon = Name.find(':');
  if (Colon == std::string::npos || Colon < 1) return false;
  int64_t C = 0;
  int64_t R = 0;
  if (!ParseWholeInt(std::string_view(Name).substr(0, Colon), C) ||
      !ParseWholeInt(std::string_view(Name).substr(Colon + 1), R) || C < 0 || R < 0)
    return false;
  Col = C;
  Row = R;
  return true;
}

}  // namespace latexexport

// Goes over the table's children twice: the first pass only validates and measures, the second
// fills the slots. The rows are then written from the slots. An empty result means that a budget
// refused the table; a grid that cannot be built gives labelled cells instead.
std::string TExporter::TableText(TXmlNode Table) {
  CheckCancel(Log);
  const std::string Self = GetAttr(Table, "Self");
  // Used when the first pass fails and again when the second finds overlapping cells. The raised
  // TableDepth makes a table inside one of these cells a tabular, just as in a real grid. When the
  // budget runs out, the cells already added are kept.
  auto LabelledCells = [&]() {
    Note("Invalid or excessive table grid, exported as labelled cell paragraphs: " + Self);
    TRestore<int32_t> SavedDepth(TableDepth);
    ++TableDepth;
    std::string Out;
    for (TXmlNode Cell = Table.first_child(); Cell && !OutputFull; Cell = Cell.next_sibling()) {
      if (!IsElement(Cell, "Cell")) continue;
      HasPrintableContent = true;
      const std::string Paragraphs = ParagraphsText(Cell, false);
      const std::string Piece = "\\par\\noindent[" + EscapeLatex(GetAttr(Cell, "Name"), false) + "] " +
                                ResolveParagraphMarks(Paragraphs);
      if (!ChargeAdded(Piece.size(), Paragraphs.size())) break;
      Out += Piece;
    }
    return Out + ChargedText("\\par ");
  };

  // 1. The grid's extent.
  int64_t RowElements = 0;
  int64_t ColumnElements = 0;
  int64_t Rows = 0;
  int64_t Columns = 0;
  bool Valid = true;
  for (TXmlNode Child = Table.first_child(); Child && Valid; Child = Child.next_sibling()) {
    if (IsElement(Child, "Row")) {
      ++RowElements;
    } else if (IsElement(Child, "Column")) {
      ++ColumnElements;
    } else if (IsElement(Child, "Cell")) {
      int64_t Col = 0, Row = 0, ColSpan = 1, RowSpan = 1;
      // The order matters. Col and Row are bounded first, and the spans are then compared with
      // what remains, so huge values cannot overflow an addition. At column 998 a span of 2 still
      // fits and a span of 3 does not.
      Valid = ParseCellName(Child, Col, Row) && IntAttr(Child, "ColumnSpan", 1, ColSpan) &&
              IntAttr(Child, "RowSpan", 1, RowSpan) && ColSpan >= 1 && RowSpan >= 1 && Col < kMaxColumns &&
              Row < kMaxRows && ColSpan <= kMaxColumns - Col && RowSpan <= kMaxRows - Row;
      if (Valid) {
        Rows = std::max(Rows, Row + RowSpan);
        Columns = std::max(Columns, Col + ColSpan);
      }
    }
  }
  int64_t ColumnCount = 0;
  if (!IntAttr(Table, "ColumnCount", 0, ColumnCount)) ColumnCount = 0;
  // The extent is the largest that any source claims. Two Row elements and a cell named "0:2" give
  // three rows; positions without a cell are written empty.
  Rows = std::max(Rows, RowElements);
  Columns = std::max({Columns, ColumnElements, ColumnCount});
  // 2. Limits, in 64 bits before anything is allocated.
  if (!Valid || Rows <= 0 || Columns <= 0 || Rows > kMaxRows || Columns > kMaxColumns ||
      Rows * Columns > kMaxPositions)
    return LabelledCells();
  if (!ChargePositions(static_cast<uint64_t>(Rows * Columns))) return std::string();

  // 3. Head and foot.
  int64_t Head = 0, Foot = 0;
  // A malformed count becomes -1 so that the test below rejects it. That test also demands at
  // least one body row: 4 rows with 1 head and 3 foot rows become ordinary rows.
  if (!IntAttr(Table, "HeaderRowCount", 0, Head)) Head = -1;
  if (!IntAttr(Table, "FooterRowCount", 0, Foot)) Foot = -1;
  if (Head < 0 || Foot < 0 || Head + Foot >= Rows) {
    Note("Invalid table head/foot counts; using ordinary rows: " + Self);
    Head = Foot = 0;
  }

  // 4. Widths and the cells' positions.
  std::vector<double> Widths(size_t(Columns), 0.0);
  std::vector<TCellSlot> Slots(size_t(Rows * Columns));
  // Advances for every Column element, including named ones, and serves as the index of those
  // without a name. A name that is not a number gives -1, and that width is ignored.
  int64_t ColumnNo = 0;
  bool Crossing = false;
  for (TXmlNode Child = Table.first_child(); Child; Child = Child.next_sibling()) {
    if (IsElement(Child, "Column")) {
      int64_t Index = ColumnNo++;
      const std::string Name = GetAttr(Child, "Name");
      if (!Name.empty() && !ParseWholeInt(Name, Index)) Index = -1;
      double Width = 0;
      if (Index >= 0 && Index < Columns && ParseNumber(GetAttr(Child, "SingleColumnWidth"), Width) && Width > 0 &&
          Width < 100000)
        Widths[size_t(Index)] = Width;
    } else if (IsElement(Child, "Cell")) {
      int64_t Col = 0, Row = 0, ColSpan = 1, RowSpan = 1;
      ParseCellName(Child, Col, Row);
      IntAttr(Child, "ColumnSpan", 1, ColSpan);
      IntAttr(Child, "RowSpan", 1, RowSpan);
      const int64_t FootStart = Rows - Foot;
      // A longtable stores head and foot apart from the body, so a span cannot reach across. With
      // two head rows, a cell in row 1 with RowSpan 2 ends at 3, past the boundary at 2.
      if ((Row < Head && Row + RowSpan > Head) || (Row < FootStart && Row + RowSpan > FootStart)) {
        if (!Crossing) Note("Cell crosses a table head/foot boundary; disabling row repetition.");
        Crossing = true;
      }
      TCellSlot& Anchor = Slots[size_t(Row * Columns + Col)];
      for (int64_t R = Row; R < Row + RowSpan; ++R)
        for (int64_t C = Col; C < Col + ColSpan; ++C) {
          // Each position may be covered once; a second cell on it means the names and spans
          // contradict each other. A cell's node and spans go only to its first position.
          TCellSlot& Slot = Slots[size_t(R * Columns + C)];
          if (Slot.Covered) return LabelledCells();
          Slot.Covered = true;
        }
      Anchor.Node = Child;
      Anchor.ColSpan = int32_t(ColSpan);
      Anchor.RowSpan = int32_t(RowSpan);
    }
  }
  if (Crossing) Head = Foot = 0;

  // 5-6. Column format.
  HasPrintableContent = true;
  // A single unknown width makes all columns equal, since known widths cannot be weighed against a
  // missing one. Afterwards every width is positive, so dividing by Total below is sound.
  if (std::any_of(Widths.begin(), Widths.end(), [](double W) { return W <= 0; })) {
    std::fill(Widths.begin(), Widths.end(), 1.0);
    Note("Incomplete table column widths; using equal columns: " + Self);
  }
  double Total = 0;
  for (double W : Widths) Total += W;
  // Gives a run of columns its share of 0.92 of the line. Widths 100, 200, 100 give 0.46 for the
  // middle column and 0.69 for the first two together. As \tabcolsep is 0, a span is as wide as
  // its columns. to_chars writes a decimal point in any locale.
  auto ColumnWidth = [&](int64_t First, int64_t Count) {
    double Sum = 0;
    for (int64_t I = First; I < First + Count; ++I) Sum += Widths[size_t(I)];
    char Buffer[64];
    const auto [End, Ec] =
        std::to_chars(Buffer, Buffer + sizeof(Buffer), Sum * 0.92 / Total, std::chars_format::fixed, 8);
    return (Ec == std::errc() ? std::string(Buffer, End) : std::string("0.00000000")) + "\\linewidth";
  };
  std::string ColumnFormat;
  for (int64_t C = 0; C < Columns; ++C) ColumnFormat += "p{" + ColumnWidth(C, 1) + "}";

  // 7. Kind of table.
  const bool Long = TableDepth == 0 && FootnoteDepth == 0;
  auto TableFlag = [&](const char* Key) {
    const std::string Value = Styles.GridStyleAttr(Table, "TableStyle", Key);
    return SameText(Value, "true") || Value == "1";
  };
  const bool SkipFirstHead = Long && Head > 0 && TableFlag("SkipFirstHeader");
  const bool SkipLastFoot = Long && Foot > 0 && TableFlag("SkipLastFooter");

  // 8-9. Opening.
  TRestore<int32_t> SavedDepth(TableDepth);
  // Raised only after Long was decided: this table still sees the outer depth, while tables inside
  // its cells see a depth above zero and become tabulars.
  ++TableDepth;
  // The last row of any row span still open. Rows before it must not be followed by a page break;
  // -1 means none is open.
  int64_t KeepUntil = -1;
  const int32_t RowCount = int32_t(Rows);
  const int32_t ColCount = int32_t(Columns);
  TGridEdges Edges(*this, Table, Slots, RowCount, ColCount);
  std::string B = kCrLf;
  if (Long) {
    B += "\\par\\begingroup\\setlength{\\tabcolsep}{0pt}";
    B += kCrLf;
    B += "\\begin{longtable}{" + ColumnFormat + "}" + kCrLf;
  } else {
    B += "\\par\\noindent\\begin{minipage}{\\linewidth}\\setlength{\\tabcolsep}{0pt}";
    B += kCrLf;
    B += "\\begin{tabular}{" + ColumnFormat + "}" + kCrLf;
  }
  // With nothing before it, \endfirsthead defines an empty head for the first page. The head rows
  // that follow then serve the later pages.
  if (SkipFirstHead) B += std::string("\\endfirsthead") + kCrLf;
  // What the rows add around the cells' text, counted row by row: past the
  // output's bounds the table is left out whole.
  size_t Uncounted = 0;  // start of the text not counted yet
  size_t Counted = 0;    // bytes in it that were counted where they were made
  auto CountRows = [&]() {
    if (!ChargeAdded(B.size() - Uncounted, Counted)) return false;
    Uncounted = B.size();
    Counted = 0;
    return true;
  };

  // 10. Rows in output order.
  for (int64_t H = 0; H < Rows; ++H) {
    int64_t Row = H;
    if (Long) {
      if (H == Head && Head > 0) {
        B += std::string("\\endhead") + kCrLf;
        KeepUntil = -1;
      }
      if (H == Head + Foot && Foot > 0) {
        B += std::string("\\endfoot") + kCrLf;
        if (SkipLastFoot) B += std::string("\\endlastfoot") + kCrLf;
        // The row numbers jump back from the foot to the body here. A value left from a span in
        // the foot would be above every body row and forbid all page breaks in the body.
        KeepUntil = -1;
      }
      // longtable wants the foot before the body. With 6 rows, 1 head row and 2 foot rows, the
      // order written is 0, then 4 and 5, then 1, 2 and 3.
      if (H >= Head && H < Head + Foot)
        Row = Rows - Foot + (H - Head);
      else if (H >= Head + Foot)
        Row = H - Foot;
    }
    // A row normally writes only the rule below it, so the first row written and the first foot
    // row of a longtable also need the one above.
    if (H == 0 || (Long && Foot > 0 && H == Head)) Edges.Horizontal(B, int32_t(Row), true);
    const bool Repeated = Long && (Row < Head || Row >= Rows - Foot);
    // The loop advances by the span it has just written, which steps over the columns a cell
    // covers in this row.
    for (int64_t C = 0; C < Columns;) {
      TCellSlot& Slot = Slots[size_t(Row * Columns + C)];
      int64_t Span = 1;
      std::string Cell;
      // A filled cell from a row above left its text here. Those bytes were charged when it was
      // stored, so they go into Counted to avoid charging them twice.
      if (Slot.DelaySpan > 0) {
        Span = Slot.DelaySpan;
        Cell = Slot.DelayedText;
        Counted += Cell.size();
      } else if (Slot.Node && Slot.ColSpan > 0) {
        Span = Slot.ColSpan;
        // A cell in row 2 with RowSpan 3 gives 4: rows 2 and 3 are tied to the next one, and a
        // page may break after row 4.
        KeepUntil = std::max<int64_t>(KeepUntil, Row + Slot.RowSpan - 1);
        std::string Fill, Text, Align;
        {
          TRestore<bool> SavedRepeated(RepeatedTableSection);
          if (Repeated) RepeatedTableSection = true;
          CellAttributes(Slot, Fill, Text, Align);
        }
        const std::string RowSpanText = std::to_string(Slot.RowSpan);
        if (Slot.RowSpan > 1 && !Fill.empty()) {
          // The text goes in the bottom row, so the fills below do not paint over it.
          for (int64_t R = Row + 1; R < Row + Slot.RowSpan; ++R) {
            TCellSlot& Below = Slots[size_t(R * Columns + C)];
            Below.DelaySpan = int32_t(Span);
            Below.DelayedText = Fill;
            // The negative \multirow count makes the text reach upward from the bottom row. With
            // RowSpan 3 the first row holds only the fill, the second again the fill, and the
            // third the fill and \multirow with -3.
            const bool Bottom = R == Row + Slot.RowSpan - 1;
            if (Bottom)
              Below.DelayedText += "\\multirow" + Align + "{-" + RowSpanText + "}{\\linewidth}{" + Text + "}";
            // Counted now; written with a later row.
            if (!ChargeAdded(Below.DelayedText.size(), Bottom ? Text.size() : 0)) return std::string();
          }
          Cell = Fill;
        } else if (Slot.RowSpan > 1) {
          Cell = "\\multirow" + Align + "{" + RowSpanText + "}{\\linewidth}{" + Text + "}";
          Counted += Text.size();
        } else {
          Cell = Fill + Text;
          Counted += Text.size();
        }
      }
      // The column format holds no lines, so even a cell of span 1 needs \multicolumn when a
      // vertical rule touches it.
      if (Span > 1 || Edges.HasVertical(int32_t(Row), int32_t(C), int32_t(Span)))
        Cell = "\\multicolumn{" + std::to_string(Span) + "}{" +
               Edges.WithVertical(int32_t(Row), int32_t(C), int32_t(Span), "p{" + ColumnWidth(C, Span) + "}") + "}{" +
               Cell + "}";
      if (C > 0) B += " & ";
      B += Cell;
      C += Span;
    }
    // The star forbids a page break here. The explicit [0pt] keeps a bracket at the start of the
    // next row from being read as the optional spacing of the line end.
    B += Long && Row < KeepUntil ? " \\\\*[0pt]" : " \\\\[0pt]";
    B += kCrLf;
    // The last body row skips the boundary it shares with the foot, because the foot already
    // carries that rule as its top.
    if (!(Long && Foot > 0 && Row + 1 == Rows - Foot))
      Edges.Horizontal(B, int32_t(Row + 1), Long && Row < KeepUntil);
    if (!CountRows()) return std::string();
  }

  // 11. Closing.
  B += Long ? "\\end{longtable}\\endgroup\\par " : "\\end{tabular}\\end{minipage}\\par ";
  B += kCrLf;
  if (!CountRows()) return std::string();
  Note("OK | Table " + Self + ": grid exported with proportional columns; pagination uses the TeX layout");
  return B;
}
