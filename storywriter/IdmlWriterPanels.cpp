// Side panels, rotation requests and layout markers: panels become a
// borderless one-row table whose cells hold the panels' blocks; sideways and
// landscape groups on pages of their own become requests that recomposition in
// InDesign turns; layout markers tell that script where the source's page
// layout applies.
#include <algorithm>
#include <charconv>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlLinks.h"
#include "latexreader/ArticleDocument.h"
#include "storywriter/IdmlWriter.h"

using namespace article;

namespace {

constexpr size_t kMaxPanelColumns = 6;
constexpr size_t kMaxPanelColumnBlocks = 24;
constexpr double kMinPanelLineWidth = 40;
// Applies to a declared panel and also to the text column left beside a wrapped one.
constexpr double kMinPanelWidth = 12;
// Absorbs rounding, so panels that together fill the line exactly aren't refused.
constexpr double kPanelTolerance = 0.001;
constexpr double kWrapGap = 12;
constexpr double kMaxWrapShare = 0.65;
constexpr size_t kMaxWrapTextUnits = 900;
constexpr int32_t kMaxTurnRequests = 12;
constexpr size_t kMaxTurnGroupBlocks = 13;
constexpr size_t kMaxTurnTableColumns = 12;
// Limit for each attribute that collects rotation requests, in UTF-16 units; FinishRotation keeps
// to it.
constexpr size_t kMaxTurnAttributeUnits = 4096;

void Say(TStrings* Log, const std::string& Line) {
  if (Log) Log->Add(Line);
}

// Only the exact flag value counts as on; an absent attribute is off.
bool IsOn(TXmlNode Node, const char* Name) { return GetAttr(Node, Name) == kFlagOn; }

// The text of a block's runs and formulas, in UTF-16 units.
size_t TextUnits(TXmlNode Block) {
  size_t Units = 0;
  for (TXmlNode Text : SelectNodes(Block, ".//text()")) Units += Utf16Length(Text.value());
  return Units;
}

}  // namespace

// Accepts a paragraph that can stand in a column beside a wrapped panel: plain body text of runs
// and formulas, not empty and at most kMaxWrapTextUnits long. Anything tied to a page start, a
// float or another panel is refused.
bool IsWrapText(TXmlNode Block) {
  if (GetLocalName(Block) != kP || HasAttr(Block, attr::kPanel) || IsOn(Block, attr::kPagebefore) ||
      HasAttr(Block, attr::kFloat)) {
    return false;
  }
  const std::string Role = GetAttr(Block, attr::kRole);
  if (!Role.empty() && Role != role::kBody) return false;
  for (TXmlNode Child : ChildElements(Block)) {
    const std::string Name = GetLocalName(Child);
    if (Name != kR && Name != kMath) return false;
  }
  const size_t Units = TextUnits(Block);
  return Units >= 1 && Units <= kMaxWrapTextUnits;
}

// Collects the panels that start at Index and writes them as one table. Nothing is written until
// the checks have passed, and when it returns false FPanels is empty. After true, FPanelEnd is the
// index of the first block not taken into the table.
bool TStoryWriter::DetectPanel(TXmlNode Fragment, const std::vector<TXmlNode>& Blocks, size_t Index,
                               double LineWidth) {
  FPanels.clear();
  const TXmlNode Block = Blocks[Index];
  const std::string Kind = GetAttr(Block, attr::kPanelkind);
  const bool Wrap = Kind == "wrap";
  bool Mirror = false;
  const std::string Panel = GetAttr(Block, attr::kPanel);
  if (Panel.empty() || LineWidth < kMinPanelLineWidth) return false;
  // Only the first block of a group may open a table. If that one was refused, the group's later
  // blocks don't try again with part of the panel.
  if (Index > 0 && GetAttr(Blocks[Index - 1], attr::kPanel) == Panel) return false;
  const std::string Line = GetAttr(Block, attr::kPanelline);
  double Sum = 0;
  size_t J = Index;
  while (J < Blocks.size() && FPanels.size() < kMaxPanelColumns) {
    const TXmlNode Head = Blocks[J];
    const std::string Group = GetAttr(Head, attr::kPanel);
    // The row goes on only while panels share the line and the kind of the first one.
    if (Group.empty() || GetAttr(Head, attr::kPanelline) != Line || GetAttr(Head, attr::kPanelkind) != Kind) break;
    if (J > Index && IsOn(Head, attr::kPagebefore)) break;
    double Width = 0;
    // A panel that doesn't fit ends the row but keeps those before it. On a line of 400, panels of
    // 200, 150 and 100 give two columns, as 350 + 100 exceeds 400.
    if (!ParseLength(GetAttr(Head, attr::kPanelwidth), LineWidth, false, Width) || Width < kMinPanelWidth ||
        Width > LineWidth + kPanelTolerance || Sum + Width > LineWidth + kPanelTolerance) {
      break;
    }
    size_t Limit = J + 1;
    while (Limit < Blocks.size() && GetAttr(Blocks[Limit], attr::kPanel) == Group) {
      // A page start within a panel can't be kept inside a table cell, so the whole row is given
      // up, unlike a page start at a later panel, which merely ends the row.
      if (IsOn(Blocks[Limit], attr::kPagebefore)) return FPanels.clear(), false;
      ++Limit;
    }
    if (Limit - J > kMaxPanelColumnBlocks) return FPanels.clear(), false;
    FPanels.push_back({static_cast<int32_t>(J), static_cast<int32_t>(Limit), Width, GetAttr(Head, attr::kPanelalign)});
    Sum += Width;
    J = Limit;
    // A wrapped panel stands alone; its partner is the paragraph that follows it.
    if (Wrap) break;
  }
  if (Wrap && FPanels.size() == 1 && J < Blocks.size()) {
    const std::string Side = GetAttr(Block, attr::kPanelside);
    // Width check for the text column: on a line of 400, a panel of 160 is below the 65 percent
    // limit of 260 and leaves 400 - 160 - 12 = 228 for the text. If any condition fails, nothing
    // is taken over as a table.
    if ((Side == "l" || Side == "r") && Sum <= LineWidth * kMaxWrapShare &&
        LineWidth - Sum - kWrapGap >= kMinPanelWidth && IsWrapText(Blocks[J])) {
      const double Width = LineWidth - Sum - kWrapGap;
      FPanels.push_back({static_cast<int32_t>(J), static_cast<int32_t>(J + 1), Width, "t"});
      Sum += Width;
      Mirror = Side == "r";
      // The text paragraph now belongs to the table, so FPanelEnd has to lie behind it.
      ++J;
    } else {
      FPanels.clear();
      return false;
    }
  }
  if (FPanels.size() < 2) {
    FPanels.clear();
    return false;
  }
  const size_t Count = FPanels.size();
  // Count is at least 2 here, so the divisor isn't zero. The maximum removes a tiny negative gap
  // that the tolerance may allow. For a wrap, this gives back kWrapGap.
  const double Gap = std::max(0.0, (LineWidth - Sum) / static_cast<double>(Count - 1));
  FPanelEnd = J;

  TXmlNode Range = NewParagraphRange(Fragment, role::kBody, "");
  SetAttr(Range, "FirstLineIndent", "0");
  SetAttr(Range, "LeftIndent", "0");
  SetAttr(Range, "RightIndent", "0");
  SetAttr(Range, "BulletsAndNumberingListType", "NoList");
  TXmlNode Run = NewCharacterRange(Range, "");
  TXmlNode Table = NewElement(Run, "Table");
  SetAttr(Table, "HeaderRowCount", "0");
  SetAttr(Table, "FooterRowCount", "0");
  SetAttr(Table, "BodyRowCount", "1");
  SetAttr(Table, "ColumnCount", std::to_string(Count));
  SetAttr(Table, "AppliedTableStyle", "TableStyle/$ID/[Basic Table]");
  for (const char* Edge : {"TopBorderStrokeWeight", "BottomBorderStrokeWeight", "LeftBorderStrokeWeight",
                           "RightBorderStrokeWeight"}) {
    SetAttr(Table, Edge, "0");
  }
  TXmlNode Row = NewElement(Table, "Row");
  SetAttr(Row, "Name", "0");
  SetAttr(Row, "SingleRowHeight", "12");
  SetAttr(Row, "AutoGrow", "true");
  // Display order: a right-hand wrap shows its text first.
  auto Record = [&](size_t G) { return Mirror ? 1 - G : G; };
  for (size_t G = 0; G < Count; ++G) {
    TXmlNode Column = NewElement(Table, "Column");
    SetAttr(Column, "Name", std::to_string(G));
    // Each inner side takes half the gap, so the columns fill the line: three panels of 120 on 400
    // have a gap of 20 and become 130, 140 and 130.
    const double Width = FPanels[Record(G)].Width + (G > 0 ? Gap / 2 : 0) + (G + 1 < Count ? Gap / 2 : 0);
    SetAttr(Column, "SingleColumnWidth", FormatNumber(Width));
  }
  for (size_t G = 0; G < Count; ++G) {
    // G is the column as shown, T the entry in FPanels. They differ only for a right-hand wrap,
    // which has exactly two entries, so 1 - G swaps them.
    const size_t T = Record(G);
    TXmlNode Cell = NewElement(Table, "Cell");
    // The insets equal the halves added to the column width, which leaves the panel's own width
    // for its contents.
    InitPanelCell(Cell, static_cast<int32_t>(G), G + 1 < Count ? Gap / 2 : 0, G > 0 ? Gap / 2 : 0);
    const std::string& Vertical = FPanels[T].Vertical;
    SetAttr(Cell, "VerticalJustification",
            Vertical == "c" ? "CenterAlign" : Vertical == "b" ? "BottomAlign" : "TopAlign");
    // While this is set, WriteGraphic uses the inner factor and reduces pictures to the panel's
    // width. It is reset on an exception too, or later graphics outside the table would be handled
    // as if in a panel.
    FInPanel = true;
    try {
      WritePanelColumn(Cell, Blocks, static_cast<int32_t>(T), FPanels[T].Width);
    } catch (...) {
      FInPanel = false;
      throw;
    }
    FInPanel = false;
  }
  // The break separates the table from the next block, so it is left out when the table is last.
  if (J < Blocks.size()) AddChild(Run, "Br");
  Say(FLog, "OK | IDML panels | " + Kind + " | " + std::to_string(Count) + " | " + FormatNumber(LineWidth) + " pt");
  if (Wrap) Say(FLog, "WARN | Wrap placed in adjacent editable columns without contour wrap");
  return true;
}

void TStoryWriter::InitPanelCell(TXmlNode Cell, int32_t Column, double RightInset, double LeftInset) {
  // Cell names are column first, then row; the table has a single row, hence the fixed 0.
  SetAttr(Cell, "Name", std::to_string(Column) + ":0");
  SetAttr(Cell, "AppliedCellStyle", "CellStyle/$ID/[None]");
  SetAttr(Cell, "TextLeftInset", FormatNumber(LeftInset));
  SetAttr(Cell, "TextRightInset", FormatNumber(RightInset));
  SetAttr(Cell, "TextTopInset", "0");
  SetAttr(Cell, "TextBottomInset", "0");
  for (const char* Edge : {"TopEdgeStrokeWeight", "BottomEdgeStrokeWeight", "LeftEdgeStrokeWeight",
                           "RightEdgeStrokeWeight"}) {
    SetAttr(Cell, Edge, "0");
  }
  SetAttr(Cell, "FillColor", "Swatch/None");
}

// Writes one panel's blocks into its cell and sets the spacing between neighbours. Info refers
// into FPanels, so that vector must stay unchanged until the loop ends.
void TStoryWriter::WritePanelColumn(TXmlNode Cell, const std::vector<TXmlNode>& Blocks, int32_t Record,
                                    double Width) {
  const TPanelInfo& Info = FPanels[static_cast<size_t>(Record)];
  TXmlNode PrevRange;
  for (int32_t K = Info.First; K < Info.Limit; ++K) {
    WriteBlock(Cell, Blocks[static_cast<size_t>(K)], K < Info.Limit - 1, Width);
    // Relies on WriteBlock having appended its range at the end of the cell.
    TXmlNode Range = Cell.last_child();
    if (K == Info.First) SetAttr(Range, "SpaceBefore", "0");
    if (PrevRange) ApplyBlockSpacing(Blocks[static_cast<size_t>(K - 1)], Blocks[static_cast<size_t>(K)], PrevRange, Range);
    // Comes after ApplyBlockSpacing so that the zero stands. Together with the zero before the
    // first block, the contents sit flush with the cell's top and bottom; a panel of one block
    // gets both.
    if (K == Info.Limit - 1) SetAttr(Range, "SpaceAfter", "0");
    PrevRange = Range;
  }
}

// Decides whether the group starting at Index can be turned on a page of its own. It only reads
// until every condition holds, so a refusal leaves no trace; then it sets the FTurn fields that
// WriteGraphic, WriteLayoutMarkers and FinishRotation work from.
void TStoryWriter::RequestRotation(const std::vector<TXmlNode>& Blocks, size_t Index, double LineWidth) {
  if (FTurnActive != 0 || !FPhysical || !FGeometry || !FLinks || FLinks->LayoutKey().empty()) return;
  if (ArticleNumber(attr::kTexcolumns, 1) != 1) return;
  // Turning is of use only when the page's text area is taller than the line is wide.
  if (!(ArticleNumber(attr::kTextheight, 0) > LineWidth)) return;
  const TXmlNode First = Blocks[Index];
  if (!IsOn(First, attr::kPagebefore) || FTurnCount >= kMaxTurnRequests) return;
  // A block flagged both ways counts as sideways, and the whole group must then carry that flag.
  const char* Mode = IsOn(First, attr::kSideways) ? attr::kSideways : IsOn(First, attr::kLandscape) ? attr::kLandscape
                                                                                                      : nullptr;
  if (!Mode) return;
  size_t Tables = 0, Figures = 0;
  size_t J = Index;
  // The group reaches to the next block that starts a page. The end marker is written at that
  // block, so a group at the very end of the story is refused.
  for (;; ++J) {
    if (J >= Blocks.size()) return;  // the group must be followed by a block
    const TXmlNode B = Blocks[J];
    if (J > Index && IsOn(B, attr::kPagebefore)) break;
    if (!IsOn(B, Mode) || HasAttr(B, attr::kPanel) || J - Index >= kMaxTurnGroupBlocks) return;
    if (SelectSingleNode(B, std::string(".//") + kNote) || SelectSingleNode(B, std::string(".//") + kDiagram)) return;
    const std::string Name = GetLocalName(B);
    if (Name == kTable) {
      // The attribute is taken as one character longer than the number of columns: 5 characters
      // mean 4 columns, and 14 mean 13, which is too many. Testing for less than 2 first also
      // keeps the unsigned subtraction from wrapping.
      const size_t Glue = GetAttr(B, attr::kTexglue).size();
      if (Glue < 2 || Glue - 1 > kMaxTurnTableColumns) return;
      ++Tables;
    } else if (Name == kP) {
      // A paragraph without an image, such as a caption, may belong to the group but isn't
      // counted.
      if (TXmlNode Img = SelectSingleNode(B, kImg)) {
        if (GetAttr(Img, attr::kSrc).empty()) return;
        ++Figures;
      }
    }
  }
  if (Tables + Figures != 1) return;
  std::string Kind;
  if (std::string(Mode) == attr::kLandscape) {
    if (Tables != 1) return;
    Kind = "landscape";
  } else {
    Kind = Tables == 1 ? "turntable" : "turnfigure";
  }
  ++FTurnCount;
  // The number, starting at 1, identifies the request in both markers and in the article's
  // attributes. A value other than 0 blocks further requests until FinishRotation.
  FTurnActive = FTurnCount;
  FTurnStart = FTurnKind = Kind;
  // Index of the first block after the group, which FinishRotation compares with the next block to
  // be written.
  FTurnLimit = static_cast<int32_t>(J);
  FTurnWidths.clear();
  FTurnInsets.clear();
}

// Does nothing until the writing has passed the group's last block, then stores the measured
// widths on the article. Entries have the form number, colon, widths and are joined by a bar, as
// in "1:300|2:250".
void TStoryWriter::FinishRotation(size_t NextIndex) {
  if (FTurnActive == 0 || NextIndex < static_cast<size_t>(FTurnLimit)) return;
  const std::string Head = std::to_string(FTurnActive) + ":";
  std::string Turns = GetAttr(FArticle, attr::kTexturns);
  if (!Turns.empty()) Turns += "|";
  // With 4090 units stored, "12:" and ten units of widths come to 4103, over 4096. The widths are
  // dropped and the bare "12:" still fits at 4093; if even that doesn't, the attribute stays
  // unchanged.
  if (Utf16Length(Turns) + Utf16Length(Head) + Utf16Length(FTurnWidths) > kMaxTurnAttributeUnits) {
    FTurnWidths.clear();
    FTurnInsets.clear();
    Say(FLog, "WARN | Landscape | Skipped dimensions beyond the layout request budget");
  }
  if (Utf16Length(Turns) + Utf16Length(Head) + Utf16Length(FTurnWidths) <= kMaxTurnAttributeUnits) {
    SetAttr(FArticle, attr::kTexturns, Turns + Head + FTurnWidths);
  }
  if (!FTurnInsets.empty()) {
    std::string Insets = GetAttr(FArticle, attr::kTexturninsets);
    // The extra 1 is for the bar between entries.
    if (Utf16Length(Insets) + Utf16Length(Head) + Utf16Length(FTurnInsets) + 1 <= kMaxTurnAttributeUnits) {
      SetAttr(FArticle, attr::kTexturninsets, Insets + (Insets.empty() ? "" : "|") + Head + FTurnInsets);
    }
  }
  Say(FLog, "INFO | Поворот в InDesign | " + FTurnKind + " | " + Head + FTurnWidths);
  // Handed on to WriteLayoutMarkers, which puts the end marker at the next block's range.
  FTurnEnd = FTurnActive;
  FTurnKind.clear();
  FTurnActive = 0;
}

void TStoryWriter::AddLayoutMarker(TXmlNode Run, TXmlNode Anchor, const std::string& Kind, int32_t Number) {
  TXmlNode Marker = NewElement(Run, "HyperlinkTextDestination");
  // The marker is created at the end of the run and then moved in front of Anchor; with no anchor
  // it stays where it was created.
  if (Anchor) Run.insert_move_before(Marker, Anchor);
  std::string Serial = std::to_string(Number);
  if (Number == 0) {
    // The marker's own id: "uLtx" and its serial in hexadecimal.
    const std::string Self = GetAttr(Marker, "Self");
    // Makes names unique for markers without a number: "uLtx1f" gives 31, so the name ends in
    // "_31". An id without hexadecimal digits there leaves 0, and the minimum keeps the start
    // inside a short string.
    uint64_t Value = 0;
    const char* Digits = Self.data() + std::min<size_t>(4, Self.size());
    std::from_chars(Digits, Self.data() + Self.size(), Value, 16);
    Serial = std::to_string(Value);
  }
  SetAttr(Marker, "Name", FLinks->LayoutKey() + "_L_" + Kind + "_" + Serial);
}

// Places the markers that apply to this block. Pending turn marks are cleared only when written,
// so if the range has no run they wait for a later block.
void TStoryWriter::WriteLayoutMarkers(TXmlNode Range, TXmlNode Block) {
  if (!FPhysical || !FGeometry || !FLinks || FLinks->LayoutKey().empty() || !Range) return;
  TXmlNode Run = FindChild(Range, "CharacterStyleRange");
  if (!Run) return;
  // Every marker goes before what the range held, in the order made.
  const TXmlNode Anchor = SelectSingleNode(Run, "*[not(self::Properties)][1]");
  auto Add = [&](const std::string& Kind, int32_t Number) { AddLayoutMarker(Run, Anchor, Kind, Number); };
  // The end of the last turned group goes before the start of a new one, as the same block may
  // carry both.
  if (FTurnEnd > 0) {
    Add("turnend", FTurnEnd);
    FTurnEnd = 0;
  }
  if (!FTurnStart.empty()) {
    Add(FTurnStart, FTurnActive);
    FTurnStart.clear();
  }
  std::string Matter = GetAttr(Block, attr::kTexmatter);
  const std::string Role = GetAttr(Block, attr::kRole);
  // In a one-sided article, the front marker waits until the title block is over: it is held back
  // here and set at the first later block without the title block flag. If that block names its
  // own matter, such as "main", that is used instead.
  if (Matter == "front" && Role == role::kTitle && GetAttr(FArticle, attr::kTextwoside) != kFlagOn) {
    FPendingFront = true;
    Matter.clear();
  } else if (FPendingFront && !IsOn(Block, attr::kTitleblock)) {
    if (Matter.empty()) Matter = "front";
    FPendingFront = false;
  }
  // Number 0 makes AddLayoutMarker derive the serial from the marker's id, so repeated kinds get
  // different names.
  if (Matter == "front" || Matter == "main") Add(Matter, 0);
  if (Role == role::kPart || Role == role::kChapter) {
    Add(Role, 0);
  } else if (Role == role::kTitle && IsOn(Block, attr::kTitleblock)) {
    Add("title", 0);
  } else if (Role == role::kHeadingstar && IsOn(Block, attr::kPagebefore)) {
    Add("headingstar", 0);
  }
}
