// Tables in the story: an IDML Table anchored in a paragraph of its own, with
// header and footer rows, spanned and covered cells, rules, colours, insets
// and the scaling of the cell text. The column widths are resolved in
// IdmlWriterTableWidths. Each call has its own table state, so a table nested
// in a cell never disturbs the table around it.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "storywriter/IdmlWriter.h"
#include "storywriter/IdmlWriterTableState.h"

namespace attr = article::attr;
using lumovar::text::TrimText;

namespace storytables {

namespace {

// Limits a single span as well as the sum of a row, and thereby the square span table in
// MeasureTracks, to 40000 entries.
constexpr int64_t kMaxColumns = 200;
constexpr int64_t kMaxRows = 10000;
// 0.4 TeX points, the default \arrayrulewidth.
constexpr double kArrayRule = 0.39850560398505604;

std::string Decimal(int64_t Value) { return std::to_string(Value); }

}  // namespace

// Only stores the references and the available width. The members describing the table are empty
// until Write fills them, so the other methods depend on it having started.
TTableWriter::TTableWriter(TStoryWriter& Writer, TXmlNode Table, double Width)
    : FW(Writer), FTable(Table) {
  W = Width;
}

void TTableWriter::Say(const std::string& Line) {
  if (FW.FLog) FW.FLog->Add(Line);
}

// A missing attribute yields Min, which therefore doubles as the default: 0 for header rows, 1 for
// a row span. The whole text must be a number within the limits; "3 " or "+3" raises an error.
int64_t TTableWriter::TableIntAttr(TXmlNode Node, const std::string& Name, int64_t Min, int64_t Max) {
  const std::string Value = GetAttr(Node, Name);
  if (Value.empty()) return Min;
  int64_t N = 0;
  const char* End = Value.data() + Value.size();
  const auto [Ptr, Ec] = std::from_chars(Value.data(), End, N);
  if (Ec != std::errc() || Ptr != End || N < Min || N > Max)
    throw EConvertError("Invalid table " + Name + ": " + Value);
  return N;
}

// Write calls this for every cell while counting columns, so a bad span stops the table before any
// element is created, and the later calls during measuring and writing meet checked values.
int64_t TTableWriter::CellColSpan(TXmlNode Cell) {
  const std::string Value = GetAttr(Cell, attr::kColspan);
  if (Value.empty()) return 1;
  int64_t N = 0;
  const char* End = Value.data() + Value.size();
  const auto [Ptr, Ec] = std::from_chars(Value.data(), End, N);
  if (Ec != std::errc() || Ptr != End || N < 1 || N > kMaxColumns)
    throw EConvertError("Invalid tabular colspan: " + Value);
  return N;
}

// FGlue holds one character per column boundary, the outer edges included, so three columns need
// four. With any other length the whole string is disregarded and each boundary counts as '1'.
char TTableWriter::GlueAt(int64_t Boundary) const {
  if (static_cast<int64_t>(FGlue.size()) != Columns + 1 || Boundary < 0 || Boundary > Columns) return '1';
  return FGlue[static_cast<size_t>(Boundary)];
}

// '0' and '3' mean no space at the boundary, while InitCell draws a vertical rule for '2' and '3'.
// For three columns, "1203" means space at the left edge, space and rule after the first column,
// neither after the second, and a rule without space at the right edge.
double TTableWriter::EdgeSpace(int64_t Boundary) const {
  const char G = GlueAt(Boundary);
  return G == '0' || G == '3' ? 0 : ColumnSeparation;
}

// In physical mode insets and strokes start from zero so that the cell style adds nothing. This
// must come before the rule and inset methods, which overwrite some of these attributes.
void TTableWriter::InitCell(TXmlNode Cell, int64_t Column, int64_t Row, int64_t RowSpan, int64_t ColumnSpan) {
  SetAttr(Cell, "Name", Decimal(Column) + ":" + Decimal(Row));
  SetAttr(Cell, "ColumnSpan", Decimal(ColumnSpan));
  SetAttr(Cell, "RowSpan", Decimal(RowSpan));
  SetAttr(Cell, "AppliedCellStyle", "CellStyle/$ID/[None]");
  if (!Physical) return;
  SetAttr(Cell, "TextTopInset", "0");
  SetAttr(Cell, "TextBottomInset", "0");
  SetAttr(Cell, "TopEdgeStrokeWeight", "0");
  SetAttr(Cell, "BottomEdgeStrokeWeight", "0");
  auto Rule = [&](int64_t Boundary) {
    const char G = GlueAt(Boundary);
    return G == '2' || G == '3' ? FW.FormatNumber(TextScale * kArrayRule) : std::string("0");
  };
  SetAttr(Cell, "LeftEdgeStrokeWeight", Rule(Column));
  // The right edge of a merged cell lies at the boundary after its last column; the boundaries
  // inside it draw nothing.
  SetAttr(Cell, "RightEdgeStrokeWeight", Rule(Column + ColumnSpan));
}

// At 10 pt, "0.08em" gives 0.8. Anything not listed gives 0, which ApplyCellRule writes as an edge
// without a stroke.
double TTableWriter::BooktabsRuleWeight(const std::string& Command, double Size) {
  if (Command == "0.08em") return 0.08 * Size;
  if (Command == "0.05em") return 0.05 * Size;
  if (Command == "0.03em") return 0.03 * Size;
  return 0;
}

// Side is "Top" or "Bottom" and forms the attribute name. An empty Rule leaves the edge alone. In
// physical mode a TeX rule on the cell decides the weight in place of Rule.
void TTableWriter::ApplyCellRule(TXmlNode Cell, TXmlNode ArticleCell, const std::string& Side,
                                 const std::string& Rule) {
  if (Rule.empty()) return;
  const std::string TexRule = GetAttr(ArticleCell, Side == "Top" ? attr::kTexruletop : attr::kTexrulebottom);
  double Weight = 0;
  if (Physical && !TexRule.empty()) {
    Weight = BooktabsRuleWeight(TexRule, PointSize);
  } else if (!FW.ParseLength(Rule, W, true, Weight) || Weight > 1000) {
    // Reported once per table with the first value, cut to 128 bytes; the edge keeps what it had.
    if (!FRuleWarned) {
      FRuleWarned = true;
      Say("Unsupported horizontal rule thickness, using template. First value: " + Rule.substr(0, 128));
    }
    return;
  }
  if (Physical) Weight = std::min(Weight * TextScale, 1000.0);
  SetAttr(Cell, Side + "EdgeStrokeWeight", FW.FormatNumber(Weight));
  // The zero has already been written, so the edge is switched off explicitly; colour and count
  // are meant for visible strokes.
  if (Weight == 0) return;
  if (HasBlack) {
    SetAttr(Cell, Side + "EdgeStrokeColor", "Color/Black");
    SetAttr(Cell, Side + "EdgeStrokeTint", "100");
  } else if (!FBlackWarned) {
    FBlackWarned = true;
    Say("Missing Color/Black swatch for horizontal rules, retaining template stroke colour.");
  }
  ++StrokeCount;
}

// "blue!20" becomes a fill of Color/Blue with a tint of 20, and a name without a percentage gets
// 100. A percentage that cannot be read or lies outside 0 to 100 leaves the cell without a fill.
// White is mapped to Paper.
void TTableWriter::ApplyCellColor(TXmlNode Cell, const std::string& Spec) {
  if (Spec.empty()) return;
  std::string Name = TrimText(Spec);
  double Percent = 100;
  const size_t Bang = Name.find('!');
  if (Bang != std::string::npos) {
    if (!ParseStoryNumber(TrimText(std::string_view(Name).substr(Bang + 1)), Percent) || Percent < 0 ||
        Percent > 100) {
      Say("Unsupported table colour mix: " + Spec);
      return;
    }
    Name = TrimText(std::string_view(Name).substr(0, Bang));
  }
  if (Name == "white") Name = "Paper";
  std::string Id = "Color/" + Name;
  // The exact name wins; only if that ID is unknown is the first letter raised, which is how
  // AddColorSwatches names the base colours.
  if (!FW.HasId(Id) && !Name.empty()) {
    if (Name[0] >= 'a' && Name[0] <= 'z') Name[0] = static_cast<char>(Name[0] - 'a' + 'A');
    Id = "Color/" + Name;
  }
  if (FW.HasId(Id)) {
    SetAttr(Cell, "FillColor", Id);
    SetAttr(Cell, "FillTint", FW.FormatNumber(Percent));
  } else {
    Say("Table colour has no matching template swatch: " + Spec);
  }
}

// Returns the width left for the content. Outside physical mode an inset is written only where it
// differs from that of the table style.
double TTableWriter::ApplyCellInsets(TXmlNode ArticleCell, TXmlNode Cell, int64_t Column, int64_t Span,
                                     double SpanWidth) {
  double Left = 0, Right = 0;
  if (Physical) {
    Left = EdgeSpace(Column);
    Right = EdgeSpace(Column + Span);
  } else {
    Left = InsetLeft * TextScale;
    Right = InsetRight * TextScale;
  }
  // A tight edge also removes the vertical rule that InitCell may have set, so this has to run
  // after it.
  if (GetAttr(ArticleCell, attr::kTightleft) == "1") {
    SetAttr(Cell, "TextLeftInset", "0");
    SetAttr(Cell, "LeftEdgeStrokeWeight", "0");
    Left = 0;
  }
  if (GetAttr(ArticleCell, attr::kTightright) == "1") {
    SetAttr(Cell, "TextRightInset", "0");
    SetAttr(Cell, "RightEdgeStrokeWeight", "0");
    Right = 0;
  }
  const double Sum = Left + Right;
  // Insets that would crowd out the text are reduced in proportion to half the width. With a span
  // of 12 and insets of 4 and 4, the sum 8 exceeds 6, so each becomes 3 and 6 is left. Physical
  // tables keep their spacing until less than one point would remain.
  if (Sum > 0 && Sum > SpanWidth / 2 && (!Physical || Sum > SpanWidth - 1)) {
    Left *= SpanWidth * 0.5 / Sum;
    Right *= SpanWidth * 0.5 / Sum;
  }
  if (Physical || Left != InsetLeft) SetAttr(Cell, "TextLeftInset", FW.FormatNumber(Left));
  if (Physical || Right != InsetRight) SetAttr(Cell, "TextRightInset", FW.FormatNumber(Right));
  return SpanWidth - Left - Right;
}

// Works on the paragraph ranges WriteNote has put into the cell, so it must follow that call. Only
// direct children are visited, which leaves a table nested inside a run as it was written.
void TTableWriter::ScaleCellText(TXmlNode Cell) {
  if (TextScale == 1 && !Physical) return;
  const std::string BodyStyle = GetAttr(FRange, "AppliedParagraphStyle");
  for (TXmlNode Para = Cell.first_child(); Para; Para = Para.next_sibling()) {
    if (Para.type() != pugi::node_element || std::string_view(Para.name()) != "ParagraphStyleRange") continue;
    if (Physical) {
      // Only paragraphs in the style of the table's own paragraph lose the first-line indent;
      // others may need theirs.
      if (GetAttr(Para, "AppliedParagraphStyle") == BodyStyle) SetAttr(Para, "FirstLineIndent", "0");
      SetAttr(Para, "SpaceBefore", "0");
      SetAttr(Para, "SpaceAfter", "0");
    }
    if (TextScale == 1) continue;
    for (TXmlNode Run = Para.first_child(); Run; Run = Run.next_sibling()) {
      if (Run.type() != pugi::node_element || std::string_view(Run.name()) != "CharacterStyleRange") continue;
      if (!IsNode(FindChild(Run, "Content"))) continue;
      // Neither size nor leading drops below one point, however strong the reduction.
      SetAttr(Run, "PointSize", FW.FormatNumber(std::max(1.0, PointSize * TextScale)));
      if (Physical) FW.SetLeading(Run, std::max(1.0, Leading * TextScale));
    }
  }
}

// Reads and counts all rows and cells first, then creates the paragraph and the Table element,
// resolves the widths, and writes rows, columns and cells from them. Malformed structure raises
// EConvertError; the counting errors come before anything is added to Parent, those about merged
// cells after.
void TTableWriter::Write(TXmlNode Parent, bool AppendBreak) {
  Physical = GetAttr(FW.FArticle, attr::kTexphysical) == "1";
  Leading = 12;
  MinimumRow = 12;
  HasBlack = FW.HasId("Color/Black");
  StrokeCount = 0;
  FGlue = GetAttr(FTable, attr::kTexglue);

  FRows = ChildElements(FTable);
  if (FRows.empty()) throw EConvertError("Table contains no rows.");
  if (static_cast<int64_t>(FRows.size()) > kMaxRows) throw EConvertError("Too many rows for the table profile.");
  Rows = static_cast<int64_t>(FRows.size());
  HeaderRows = TableIntAttr(FTable, attr::kHeaderrows, 0, Rows);
  FooterRows = TableIntAttr(FTable, attr::kFooterrows, 0, Rows);
  // At least one body row must remain between header and footer.
  if (HeaderRows + FooterRows >= Rows) throw EConvertError("Table contains no body rows.");

  FCells.clear();
  FCells.reserve(FRows.size());
  Columns = 0;
  for (const TXmlNode Row : FRows) {
    if (GetLocalName(Row) != article::kRow) throw EConvertError("Unexpected child of table.");
    std::vector<TXmlNode> Cells = ChildElements(Row);
    int64_t Sum = 0;
    for (const TXmlNode Cell : Cells) {
      if (GetLocalName(Cell) != article::kCell) throw EConvertError("Unexpected child of row.");
      Sum += CellColSpan(Cell);
      if (Sum > kMaxColumns) throw EConvertError("Table exceeds 200 columns.");
    }
    Columns = std::max(Columns, Sum);
    FCells.push_back(std::move(Cells));
  }
  if (Columns == 0) throw EConvertError("Table contains no cells.");
  // For each column, the first row not covered from above. A cell in row 2 with a row span of 3
  // stores 5, so rows 3 and 4 must hold covered slots there and row 5 is free again.
  std::vector<int64_t> Occupied(static_cast<size_t>(Columns), 0);

  FRange = FW.NewParagraphRange(Parent, article::role::kBody, "");
  const TXmlNode Run = FW.NewCharacterRange(FRange, "");
  FIdmlTable = FW.NewElement(Run, "Table");
  SetAttr(FIdmlTable, "HeaderRowCount", Decimal(HeaderRows));
  SetAttr(FIdmlTable, "FooterRowCount", Decimal(FooterRows));
  SetAttr(FIdmlTable, "BodyRowCount", Decimal(Rows - HeaderRows - FooterRows));
  SetAttr(FIdmlTable, "ColumnCount", Decimal(Columns));
  SetAttr(FIdmlTable, "AppliedTableStyle", "TableStyle/$ID/[Basic Table]");
  if (HeaderRows > 0)
    SetAttr(FIdmlTable, "SkipFirstHeader", GetAttr(FTable, attr::kSkipfirstheader) == "1" ? "true" : "false");
  if (FooterRows > 0)
    SetAttr(FIdmlTable, "SkipLastFooter", GetAttr(FTable, attr::kSkiplastfooter) == "1" ? "true" : "false");

  // The insets come from the applied table style, so they are read after it is set and before the
  // widths that include them.
  InsetLeft = TableStyleInset("TextLeftInset");
  InsetRight = TableStyleInset("TextRightInset");
  ResolveTrackWidths();

  if (Physical)
    for (const char* Side : {"TopBorderStrokeWeight", "BottomBorderStrokeWeight", "LeftBorderStrokeWeight",
                             "RightBorderStrokeWeight"})
      SetAttr(FIdmlTable, Side, "0");

  for (int64_t R = 0; R < Rows; ++R) {
    TXmlNode Row = FW.NewElement(FIdmlTable, "Row");
    SetAttr(Row, "Name", Decimal(R));
    SetAttr(Row, "SingleRowHeight", FW.FormatNumber(MinimumRow));
    SetAttr(Row, "AutoGrow", "true");
  }
  for (int64_t C = 0; C < Columns; ++C) {
    TXmlNode Column = FW.NewElement(FIdmlTable, "Column");
    SetAttr(Column, "Name", Decimal(C));
    SetAttr(Column, "SingleColumnWidth", FW.FormatNumber(Tracks[static_cast<size_t>(C)]));
  }

  for (int64_t R = 0; R < Rows; ++R) {
    int64_t C = 0;
    for (const TXmlNode Article : FCells[static_cast<size_t>(R)]) {
      const int64_t Span = CellColSpan(Article);
      const int64_t RowSpan = TableIntAttr(Article, attr::kRowspan, 1, Rows - R);
      const bool Covered = GetAttr(Article, attr::kCovered) == "1";
      // A merged cell must stay within header, body or footer. With two header rows, a cell in row
      // 1 spanning two rows ends at 3, beyond 2, and is refused.
      if (C + Span > Columns || (R < HeaderRows && HeaderRows < R + RowSpan) ||
          (R < Rows - FooterRows && Rows - FooterRows < R + RowSpan))
        throw EConvertError("Merged cell crosses a table section boundary.");
      double SpanWidth = 0;
      for (int64_t S = C; S < C + Span; ++S) {
        const bool FromAbove = Occupied[static_cast<size_t>(S)] > R;
        // One comparison catches both errors: a cell placed where one from above still extends,
        // and a covered slot with nothing above it.
        if (Covered != FromAbove)
          throw EConvertError("Overlapping cell or invalid covered slot " + Decimal(S) + ":" + Decimal(R) + ".");
        if (!Covered) Occupied[static_cast<size_t>(S)] = R + RowSpan;
        SpanWidth += Tracks[static_cast<size_t>(S)];
      }
      // The merged cell above already occupies this area, so no Cell element is written, but the
      // column position still advances.
      if (Covered) {
        if (RowSpan != 1 || Article.first_child()) throw EConvertError("Covered table slot must be empty.");
        C += Span;
        continue;
      }
      TXmlNode Cell = FW.NewElement(FIdmlTable, "Cell");
      InitCell(Cell, C, R, RowSpan, Span);
      const std::string VAlign = GetAttr(Article, attr::kValign);
      if (VAlign == "top")
        SetAttr(Cell, "VerticalJustification", "TopAlign");
      else if (VAlign == "center")
        SetAttr(Cell, "VerticalJustification", "CenterAlign");
      else if (VAlign == "bottom")
        SetAttr(Cell, "VerticalJustification", "BottomAlign");
      ApplyCellRule(Cell, Article, "Top", GetAttr(Article, attr::kRuletop));
      ApplyCellRule(Cell, Article, "Bottom", GetAttr(Article, attr::kRulebottom));
      // Room for the text next to a horizontal rule: at 10 pt unscaled, 3.25 below a top rule and
      // 2 above a bottom one. These replace the zeros from InitCell.
      if (Physical && !GetAttr(Article, attr::kTexruletop).empty())
        SetAttr(Cell, "TextTopInset", FW.FormatNumber(PointSize * 0.325 * TextScale));
      if (Physical && !GetAttr(Article, attr::kTexrulebottom).empty())
        SetAttr(Cell, "TextBottomInset", FW.FormatNumber(PointSize * 0.2 * TextScale));
      ApplyCellColor(Cell, GetAttr(Article, attr::kColor));
      // The insets have to be settled first because the content is laid out in the width they
      // leave, and the scaling then adjusts the content once it exists.
      const double ContentWidth = ApplyCellInsets(Article, Cell, C, Span, SpanWidth);
      FW.WriteNote(Cell, Article, false, ContentWidth, GetAttr(Article, attr::kAlign));
      ScaleCellText(Cell);
      C += Span;
    }
    // A short row is completed with empty cells: with four columns and two present, columns 2 and
    // 3 are filled. Slots still held by a merged cell above are skipped, as a second cell there
    // would overlap it.
    if (C < Columns) {
      Say("Table row " + Decimal(R + 1) + ": filling " + Decimal(Columns - C) + " missing slots.");
      for (int64_t S = C; S < Columns; ++S) {
        if (R < Occupied[static_cast<size_t>(S)]) continue;
        TXmlNode Cell = FW.NewElement(FIdmlTable, "Cell");
        InitCell(Cell, S, R, 1, 1);
        const TXmlNode Para = FW.NewParagraphRange(Cell, article::role::kBody, "");
        AddChild(FW.NewCharacterRange(Para, ""), "Content");
      }
    }
  }

  if (AppendBreak) AddChild(Run, "Br");
  if (StrokeCount > 0) Say("OK | IDML table | horizontal strokes on " + Decimal(StrokeCount) + " cell edges");
  Say("OK | IDML table | " + Decimal(Columns) + " columns, " + Decimal(Rows - HeaderRows - FooterRows) +
      " body rows, " + Decimal(HeaderRows) + " headers, " + Decimal(FooterRows) + " footers");
}

}  // namespace storytables

// Width is the room available to the table in points; a width requested by the table itself is
// resolved against it and cannot exceed it.
void TStoryWriter::WriteTable(TXmlNode Parent, TXmlNode Block, bool AppendBreak, double Width) {
  storytables::TTableWriter Table(*this, Block, Width);
  Table.Write(Parent, AppendBreak);
}
