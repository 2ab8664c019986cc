// Column tracks of a story table. In source typography mode the cells' text
// is measured with the project's fonts, LaTeX's column separation is added
// and the rest is shared among the elastic columns; otherwise fixed columns
// keep their LaTeX widths and the rest is divided among the automatic ones,
// with rough em estimates where needed. Also the minimum row height, the text
// scale and the widths a turned table will have.
#include <cmath>
#include <string>
#include <string_view>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlStyles.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/tables/TexTables.h"
#include "storywriter/IdmlWriter.h"
#include "storywriter/IdmlWriterTableState.h"

namespace attr = article::attr;
using lumovar::text::TrimText;

namespace storytables {

namespace {

// Text runs are cut into lines at these.
bool IsLineEnd(char32_t C) { return C == U'\r' || C == U'\n' || C == U'\u2028'; }

// Rough advance in ems for estimates without font metrics; code points from U+2E80 up count as
// full width. "Ab 12" gives 0.66 + 0.66 + 0.32 + 0.58 + 0.58 = 2.80.
double EmWidth(char32_t C) {
  if (C == U' ' || C == U'\u00A0') return 0.32;
  if (C >= U'0' && C <= U'9') return 0.58;
  if (C < U'\u2E80') return 0.66;
  return 1.0;
}

}  // namespace

// Max comes before Min in the parameters, and both ends are allowed. A value outside them is not
// clamped but replaced by Default: with Max 512, a value of 600 yields Default. Default itself is
// returned unchecked.
double TTableWriter::ReadBoundedNumber(TXmlNode Node, const std::string& Name, double Max, double Min,
                                       double Default) {
  double Value = 0;
  if (!ParseStoryNumber(GetAttr(Node, Name), Value) || !std::isfinite(Value) || Value < Min || Value > Max)
    return Default;
  return Value;
}

// Falls back to 4 without styles or with an unusable value; the negated range test also turns away
// NaN. The style is looked up through FIdmlTable, so that element must already carry its
// AppliedTableStyle.
double TTableWriter::TableStyleInset(const std::string& Key) {
  double Value = 0;
  if (!FW.FStyles || !ParseStoryNumber(FW.FStyles->GridStyleAttr(FIdmlTable, "TableStyle", Key), Value) ||
      !(Value >= 0 && Value <= 1000))
    return 4;
  return Value;
}

// Columns beyond the end of the list get an empty string, which the callers treat as a column
// without a requested width.
std::string TTableWriter::ColumnSpec(int64_t Column) const {
  return Column < static_cast<int64_t>(FSpecs.size()) ? FSpecs[static_cast<size_t>(Column)] : std::string();
}

// The current W serves both as the reference for the length and as its upper limit. True means
// that a usable width was given, even when it was too large and W stayed as it was: with W at 360,
// a request worth 500 returns true and leaves 360.
bool TTableWriter::ApplyRequestedWidth(const char* Name) {
  const std::string Text = TrimText(GetAttr(FTable, Name));
  if (Text.empty()) return false;
  double X = 0;
  if (FW.ParseLength(Text, W, false, X) && X >= static_cast<double>(Columns) * 1e-12) {
    if (X > W)
      Say(std::string("Requested table ") + Name + " exceeds frame; constrained to available text width.");
    else
      W = X;
    return true;
  }
  Say(std::string("Unsupported table ") + Name + " " + Text + "; using available text width.");
  return false;
}

// Write must have set Physical, Columns, FCells, FRange, FIdmlTable and the insets before this
// call. It settles W first, since lengths in the column list are resolved against it, then fills
// Tracks through MeasureTracks for physical tables or through the estimates below for others.
void TTableWriter::ResolveTrackWidths() {
  // The tiny limit per column matches the smallest track accepted at the end, so an even division
  // of W cannot fall below it.
  if (!IsPositiveFinite(W) || W < static_cast<double>(Columns) * 1e-12) {
    W = 360;
    Say("Table uses a 360 pt provisional width because the text-column width is unavailable or too small.");
  }
  // A resize width takes precedence: kWidth is consulted only when no usable resize width was
  // found.
  Resize = ApplyRequestedWidth(attr::kResizewidth);
  if (!Resize) ApplyRequestedWidth(attr::kWidth);
  PointSize = 12;
  if (FW.FStyles) {
    double Size = 0;
    if (ParseStoryNumber(FW.FStyles->ParagraphProperty(FRange, "PointSize"), Size) && Size >= 0 && Size <= 1000)
      PointSize = Size == 0 ? 12 : Size;
  }
  TextScale = 1;
  Tracks.assign(static_cast<size_t>(Columns), 0);
  Kinds.assign(static_cast<size_t>(Columns), TTrackKind::tkNatural);
  FSpecs.clear();
  {
    const std::string Widths = GetAttr(FTable, attr::kWidths);
    size_t At = 0;
    // The comparison with <= keeps an empty last item, so "3cm;X;" yields "3cm", "X" and "". Items
    // beyond the column count are ignored.
    while (At <= Widths.size() && static_cast<int64_t>(FSpecs.size()) < Columns) {
      size_t End = Widths.find(';', At);
      if (End == std::string::npos) End = Widths.size();
      FSpecs.push_back(TrimText(std::string_view(Widths).substr(At, End - At)));
      At = End + 1;
    }
  }

  if (Physical) {
    // The turn pass has to come first. It runs MeasureTracks with another width and leaves its
    // results in Tracks and the metrics, which the second call then recomputes for the real width.
    PrepareTurnWidths();
    MeasureTracks(false);
    return;
  }

  double Fixed = 0;
  int64_t Auto = 0, Elastic = 0;
  std::vector<bool> Automatic(static_cast<size_t>(Columns), false);
  for (int64_t I = 0; I < Columns; ++I) {
    const std::string Spec = ColumnSpec(I);
    double Length = 0;
    // "X" is tested first so that it does not reach the length parser; it marks an elastic column.
    if (Spec != "X" && FW.ParseLength(Spec, W, false, Length)) {
      Tracks[static_cast<size_t>(I)] = Length;
      Fixed += Length;
      continue;
    }
    ++Auto;
    if (Spec == "X") {
      ++Elastic;
      Kinds[static_cast<size_t>(I)] = TTrackKind::tkElastic;
    } else {
      Automatic[static_cast<size_t>(I)] = true;
      if (!Spec.empty())
        Say("Table column " + std::to_string(I + 1) + " uses automatic width; unsupported dimension " + Spec);
    }
  }
  // Estimates are needed only when automatic columns stand beside elastic ones or the table is
  // resized. Otherwise the automatic columns simply share the remaining width equally.
  if (Elastic < Auto && (Elastic > 0 || Resize)) {
    std::vector<double> Est;
    double Sum = 0;
    EstimateAutoColumns(Est, Sum);
    if (Elastic > 0) {
      // Automatic columns may use the free width less half the elastic columns' proportion. With W
      // 360, 60 fixed, two automatic and one elastic column, the budget is 300 * (1 - 0.5 / 3) =
      // 250. Estimates adding up to 400 are then multiplied by 0.625, and 50 remains for the
      // elastic column.
      const double Budget =
          std::max(W * 0.25, W - Fixed) * (1 - 0.5 * static_cast<double>(Elastic) / static_cast<double>(Auto));
      const double M = std::min(1.0, Budget / Sum);
      for (int64_t I = 0; I < Columns; ++I) {
        if (!Automatic[static_cast<size_t>(I)]) continue;
        Tracks[static_cast<size_t>(I)] = Est[static_cast<size_t>(I)] * M;
        Fixed += Tracks[static_cast<size_t>(I)];
        // Sized columns leave the count, so that Share below is divided among the elastic ones
        // alone.
        --Auto;
      }
    } else if (Fixed == 0) {
      // The tracks always take the full factor, while the text is not enlarged and not reduced
      // below 35%. With Sum 1200 and W 360 the tracks shrink to 30% but the text to 35%, hence the
      // warning about overset cells.
      const double F = W / Sum;
      TextScale = std::min(1.0, F);
      if (TextScale < 0.35) {
        Say("WARN | Table resize would require reduction below 35%, check overset cells.");
        TextScale = 0.35;
      }
      for (int64_t I = 0; I < Columns; ++I) Tracks[static_cast<size_t>(I)] = Est[static_cast<size_t>(I)] * F;
      Auto = 0;
      Say("INFO | Table resizebox | Estimated text scale " + FW.FormatNumber(TextScale * 100) + "%");
    }
  }
  // Every unsized column gets an equal part of what is left, but at least a quarter of an even
  // column. With W 360, three columns and two fixed at 170, only 20 would remain, so the third
  // gets 30.
  const double Share =
      Auto > 0 ? std::max((W - Fixed) / static_cast<double>(Auto), W / static_cast<double>(Columns) * 0.25) : 0;
  double Factor = 1;
  if (Fixed > 0 && W < Fixed + static_cast<double>(Auto) * Share) {
    // The fixed columns give up what the minimum share took. In the same example the factor is 330
    // / 340, which turns 170 into 165, and 165 + 165 + 30 fills the 360 exactly.
    Factor = (W - static_cast<double>(Auto) * Share) / Fixed;
    Say("Table fixed widths reduced proportionally to fit the available text frame.");
  }
  for (double& Track : Tracks) {
    // Zero stands for a column not sized above, which takes Share.
    Track = Track != 0 ? Track * Factor : Share;
    if (!IsPositiveFinite(Track) || Track < 1e-12) throw EConvertError("Invalid resolved table column width.");
  }
}

// Est receives a width for each automatic column and zero for the others; Sum is their total. Only
// uncovered cells spanning one column count, and of these the longest line, whether it ends at a
// break element, at a line-end character or with the paragraph.
void TTableWriter::EstimateAutoColumns(std::vector<double>& Est, double& Sum) {
  std::vector<double> Ems(static_cast<size_t>(Columns), 0);
  for (size_t R = 0; R < FCells.size(); ++R) {
    if (R % 128 == 0) CheckCancel(FW.FLog);
    int64_t C = 0;
    for (const TXmlNode Cell : FCells[R]) {
      const int64_t Span = CellColSpan(Cell);
      const int64_t Column = C;
      // Advanced before the cell can be skipped, so that covered and spanning cells still move the
      // position.
      C += Span;
      if (Span != 1 || Column >= Columns || GetAttr(Cell, attr::kCovered) == "1") continue;
      const std::string Spec = ColumnSpec(Column);
      double Length = 0;
      if (Spec == "X" || (Spec != "X" && FW.ParseLength(Spec, W, false, Length))) continue;
      double& Widest = Ems[static_cast<size_t>(Column)];
      for (const TXmlNode Para : ChildElements(Cell)) {
        if (GetLocalName(Para) != article::kP) continue;
        double Line = 0;
        for (const TXmlNode Child : ChildElements(Para)) {
          const std::string Name = GetLocalName(Child);
          if (Name == article::kBr) {
            Widest = std::max(Widest, Line);
            Line = 0;
          } else if (Name == article::kR) {
            const std::string Text = GetNodeText(Child);
            size_t At = 0;
            while (At < Text.size()) {
              const char32_t Code = NextUtf8CodePoint(Text, At);
              if (IsLineEnd(Code)) {
                Widest = std::max(Widest, Line);
                Line = 0;
              } else {
                Line += EmWidth(Code);
              }
            }
          }
        }
        Widest = std::max(Widest, Line);
      }
    }
  }
  Est.assign(static_cast<size_t>(Columns), 0);
  Sum = 0;
  for (int64_t I = 0; I < Columns; ++I) {
    const std::string Spec = ColumnSpec(I);
    double Length = 0;
    if (Spec == "X" || FW.ParseLength(Spec, W, false, Length)) continue;
    // Half an em of slack and both insets are added. A line "Total 12" measures 4.78 em, so at 12
    // pt with insets of 4 the column gets 5.28 * 12 + 8 = 71.36. The minimum of one em keeps Sum
    // above zero whenever a column is automatic, which the divisions by Sum in ResolveTrackWidths
    // rely on.
    Est[static_cast<size_t>(I)] =
        (std::max(1.0, Ems[static_cast<size_t>(I)]) + 0.5) * PointSize + InsetLeft + InsetRight;
    Sum += Est[static_cast<size_t>(I)];
  }
}

// Returns the widest line of the cell without edge space, which the caller adds. A child that is
// not a paragraph counts as an even share of W. Embedded is set but not cleared here, so one flag
// gathers the result for all cells of a table.
double TTableWriter::MeasureCellWidth(TXmlNode Cell, TTexTableMetrics& Metrics, bool& Embedded) {
  double Widest = 0;
  const double Object = W / static_cast<double>(Columns);
  for (const TXmlNode Child : ChildElements(Cell)) {
    if (GetLocalName(Child) != article::kP) {
      Embedded = true;
      Widest = std::max(Widest, Object);
      continue;
    }
    double Line = 0;
    auto EndLine = [&]() {
      Widest = std::max(Widest, Line);
      Line = 0;
    };
    for (const TXmlNode Node : ChildElements(Child)) {
      const std::string Name = GetLocalName(Node);
      if (Name == article::kBr) {
        EndLine();
      } else if (Name == article::kR) {
        const std::string Text = GetNodeText(Node);
        const std::string Fmt = GetAttr(Node, attr::kFmt);
        const double Size = ReadBoundedNumber(Node, attr::kPointsize, 512, 1, PointSize);
        size_t Start = 0, At = 0;
        while (At < Text.size()) {
          // Here is the offset before the character just read, so the measured piece excludes the
          // line end, and Start moves past it. What follows the last line end stays in Line,
          // because a line can continue in the next run.
          const size_t Here = At;
          const char32_t Code = NextUtf8CodePoint(Text, At);
          if (!IsLineEnd(Code)) continue;
          Line += Metrics.Width(Utf8ToUtf16(std::string_view(Text).substr(Start, Here - Start)), Fmt, Size);
          EndLine();
          Start = At;
        }
        Line += Metrics.Width(Utf8ToUtf16(std::string_view(Text).substr(Start)), Fmt, Size);
      } else if (Name == article::kImg || Name == article::kDiagram || Name == article::kMath) {
        double Width = 0;
        // A width in points is preferred. Failing that, math is measured by its text, images and
        // diagrams by their LaTeX width, and as a last resort by an even share of W with Embedded
        // set.
        if (ParseStoryNumber(GetAttr(Node, attr::kWidthpt), Width) && Width > 0 && Width <= kMaxStoryLength) {
          Line += Width;
        } else if (Name == article::kMath) {
          Line += Metrics.Width(Utf8ToUtf16(GetNodeText(Node)), "", PointSize);
        } else if (FW.ParseLength(GetAttr(Node, attr::kWidth), W, false, Width)) {
          Line += Width;
        } else {
          Embedded = true;
          Line += Object;
        }
      } else {
        // Other inline elements count as one em.
        Line += PointSize;
      }
    }
    EndLine();
  }
  return Widest;
}

// Each track starts from its edge spaces and fixed length, natural ones grow to their widest cell,
// spanning cells add what is still lacking, elastic ones take the rest, and finally all are fitted
// to W. The values it reuses are rebuilt on entry, so it can run twice for one table; W and
// PointSize are the exceptions, which PrepareTurnWidths restores itself. Quiet suppresses the
// messages of a trial run.
void TTableWriter::MeasureTracks(bool Quiet) {
  auto Tell = [&](const std::string& Line) {
    if (!Quiet) Say(Line);
  };
  const bool Centre = GetAttr(FTable, attr::kTexenv) == "longtable" || HeaderRows > 0 || FooterRows > 0;
  const bool HasWidth = !GetAttr(FTable, attr::kWidth).empty();
  if (Centre && GetAttr(FTable, attr::kAlignment).empty()) SetAttr(FRange, "Justification", "CenterAlign");
  // The table is anchored in this paragraph, so indents or a list format from its style would move
  // it sideways.
  SetAttr(FRange, "FirstLineIndent", "0");
  SetAttr(FRange, "LeftIndent", "0");
  SetAttr(FRange, "RightIndent", "0");
  SetAttr(FRange, "BulletsAndNumberingListType", "NoList");

  const TXmlNode Root = FW.FArticle;
  // The order matters: the default leading derives from the point size, and the row height from
  // the leading. A body of 10 pt without a leading gives 12, and a stretch of 1.5 makes the
  // minimum row 18 plus any extra height.
  PointSize = ReadBoundedNumber(Root, attr::kTexbody, 512, 1, PointSize);
  ColumnSeparation = ReadBoundedNumber(FTable, attr::kTexcolsep, 512, 0, kDefaultColumnSeparation);
  Leading = ReadBoundedNumber(Root, attr::kTexleading, 1024, 1, PointSize * 1.2);
  const double Stretch = ReadBoundedNumber(FTable, attr::kTexarraystretch, 10, 0.1, 1);
  MinimumRow = ReadBoundedNumber(FTable, attr::kTexextrarow, 512, 0, 0) + Stretch * Leading;

  const size_t N = static_cast<size_t>(Columns);
  int64_t Elastic = 0, Fixed = 0;
  double ElasticSpace = 0;
  for (int64_t I = 0; I < Columns; ++I) {
    double& Track = Tracks[static_cast<size_t>(I)];
    Track = EdgeSpace(I) + EdgeSpace(I + 1);
    const std::string Spec = ColumnSpec(I);
    double Length = 0;
    if (Spec == "X") {
      Kinds[static_cast<size_t>(I)] = TTrackKind::tkElastic;
      ElasticSpace += Track;
      ++Elastic;
    } else if (FW.ParseLength(Spec, W, false, Length)) {
      Kinds[static_cast<size_t>(I)] = TTrackKind::tkFixed;
      Track += Length;
      ++Fixed;
    } else {
      Kinds[static_cast<size_t>(I)] = TTrackKind::tkNatural;
      // One point keeps a column without any measured text from vanishing.
      Track += 1;
      if (!Spec.empty()) Tell("WARN | IDML table | Unknown column dimension " + Spec + ", measuring text");
    }
  }

  // Widest need of the spanning cells, indexed by start column and by span less one. With four
  // columns, a cell over the second and third goes to slot 1 * 4 + 1 = 5.
  std::vector<double> SpanNeeds(N * N, 0);
  // Measuring is skipped when there is no natural column, since no other kind is widened by its
  // text.
  if (Elastic + Fixed < Columns) {
    TTexTableMetrics Metrics(FW.FSourceDir, Utf8ToUtf16(GetAttr(Root, attr::kTexfont)),
                             Utf8ToUtf16(GetAttr(Root, attr::kTexmono)));
    bool Embedded = false;
    for (size_t R = 0; R < FCells.size(); ++R) {
      if (R % 32 == 0) CheckCancel(FW.FLog);
      int64_t C = 0;
      for (const TXmlNode Cell : FCells[R]) {
        const int64_t Span = CellColSpan(Cell);
        const int64_t Start = C;
        C += Span;
        if (GetAttr(Cell, attr::kCovered) == "1" || Start + Span > Columns) continue;
        // A single cell matters only in a natural column. In a centred table a cell across all
        // columns is left out, so a long line in it does not widen the table.
        const bool Measure = Span == 1 ? Kinds[static_cast<size_t>(Start)] == TTrackKind::tkNatural
                                       : !(Centre && Span == Columns);
        if (!Measure) continue;
        const double Need = EdgeSpace(Start) + MeasureCellWidth(Cell, Metrics, Embedded) + EdgeSpace(Start + Span);
        if (Span == 1) {
          Tracks[static_cast<size_t>(Start)] = std::max(Tracks[static_cast<size_t>(Start)], Need);
        } else {
          double& Slot = SpanNeeds[static_cast<size_t>(Start) * N + static_cast<size_t>(Span - 1)];
          Slot = std::max(Slot, Need);
        }
      }
    }
    if (Metrics.Fallback()) Tell("WARN | IDML table | Estimated glyph advances for text without matching font metrics");
    if (Metrics.UsedFile() || Metrics.UsedGDI())
      Tell(std::string("INFO | IDML table | Font advances") + (Metrics.UsedFile() ? " sfnt" : "") +
           (Metrics.UsedGDI() ? " GDI" : ""));
    if (Embedded) Tell("WARN | IDML table | Estimated space for an embedded object");
  }

  // Short spans go first, so longer ones see the columns already widened. With natural tracks of
  // 40 and 60 and a need of 130, the missing 30 is split and gives 55 and 75. Nothing is added if
  // the span includes an elastic column, which receives leftover width later, or has no natural
  // one.
  for (size_t Span = 2; Span <= N; ++Span) {
    for (size_t C = 0; C + Span <= N; ++C) {
      double Need = SpanNeeds[C * N + Span - 1];
      if (!(Need > 0)) continue;
      bool HasElastic = false;
      size_t Natural = 0;
      for (size_t I = C; I < C + Span; ++I) {
        Need -= Tracks[I];
        if (Kinds[I] == TTrackKind::tkElastic) HasElastic = true;
        if (Kinds[I] == TTrackKind::tkNatural) ++Natural;
      }
      if (HasElastic || !(Need > 0) || Natural == 0) continue;
      for (size_t I = C; I < C + Span; ++I)
        if (Kinds[I] == TTrackKind::tkNatural) Tracks[I] += Need / static_cast<double>(Natural);
    }
  }

  double Natural = 0;
  for (size_t I = 0; I < N; ++I)
    if (Kinds[I] != TTrackKind::tkElastic) Natural += Tracks[I];
  if (Elastic > 0) {
    // Elastic columns keep a minimum even when the others use up W; the total then exceeds W and
    // the scaling below shrinks all tracks together. At 10 pt, W 360 and four columns the minimum
    // is the smaller of 15 and 30.
    const double MinElastic = std::min(1.5 * PointSize, W / (3 * static_cast<double>(Columns)));
    const double Rest = std::max(W - Natural - ElasticSpace, static_cast<double>(Elastic) * MinElastic);
    for (size_t I = 0; I < N; ++I)
      if (Kinds[I] == TTrackKind::tkElastic) Tracks[I] += Rest / static_cast<double>(Elastic);
  }
  double Total = 0;
  for (const double T : Tracks) Total += T;
  if (!IsPositiveFinite(Total)) throw EConvertError("Invalid natural table width");
  // An explicit table width is reached by widening all columns equally: a total of 300 in 360 adds
  // 20 to each of three. Elastic columns have already taken the surplus, and a resized table is
  // scaled instead. Without a requested width the table keeps its natural size.
  if (HasWidth && Elastic == 0 && !Resize && W > Total) {
    for (double& T : Tracks) T += (W - Total) / static_cast<double>(Columns);
    Total = W;
  }
  double Scale = W / Total;
  if (Resize) {
    // Only the text scale is limited; the tracks follow the exact factor so that the table still
    // meets the requested width.
    TextScale = std::clamp(Scale, 0.35, 4.0);
    if (std::fabs(TextScale - Scale) > 1e-6)
      Tell("WARN | IDML table | resizebox text scaling limited to 35..400%, check overset cells");
    Tell("INFO | IDML table | resizebox text scale " + FW.FormatNumber(TextScale * 100) + "%");
  } else {
    if (Scale < 0.999999)
      Tell("WARN | IDML table | Natural width " + FW.FormatNumber(Total) + " exceeds " + FW.FormatNumber(W) +
           " pt, tracks reduced to fit. Check line breaks and overflows");
    // Without a resize, tracks are reduced if necessary but not enlarged.
    Scale = std::min(Scale, 1.0);
  }
  for (double& T : Tracks) {
    T *= Scale;
    if (!IsPositiveFinite(T) || T < 1e-12) throw EConvertError("Invalid source table track width");
  }
  // The separation shrinks or grows with the tracks, because EdgeSpace is used again later for the
  // cell insets and the turned widths. The row height follows the text scale instead.
  ColumnSeparation *= Scale;
  MinimumRow = std::clamp(MinimumRow * TextScale, 1.0, 5000.0);
  Tell("INFO | IDML table | Source width " + FW.FormatNumber(Total * Scale) + " pt, minimum row " +
       FW.FormatNumber(MinimumRow) + " pt");
}

// Trial run for a top-level table to be turned: it measures with the text height as available
// width and leaves comma-separated column widths and left and right edge insets in the story
// writer. When the result could not be expressed that way, both lists stay empty.
void TTableWriter::PrepareTurnWidths() {
  if (FW.FTurnActive <= 0 || Resize || FTable.parent() != FW.FArticle) return;
  if (GetAttr(FTable, attr::kSideways) != "1" && GetAttr(FTable, attr::kLandscape) != "1") return;
  // Cleared before the remaining checks, so that a table failing one of them does not keep the
  // lists of an earlier table.
  FW.FTurnWidths.clear();
  FW.FTurnInsets.clear();
  const double H = ReadBoundedNumber(FW.FArticle, attr::kTextheight, 15552, 12, 0);
  if (H <= 0) return;
  const double SavedW = W;
  const double SavedSize = PointSize;
  // The lambda lets each early return below still reach the lines that restore the state.
  [&]() {
    W = H;
    // The width is resolved anew, since a relative length now refers to the text height.
    if (!GetAttr(FTable, attr::kWidth).empty() && !ApplyRequestedWidth(attr::kWidth)) return;
    MeasureTracks(true);
    std::string Widths, Insets;
    for (int64_t I = 0; I < Columns; ++I) {
      if (Tracks[static_cast<size_t>(I)] < 1) return;
      if (I > 0) {
        Widths += ",";
        Insets += ",";
      }
      Widths += FW.FormatNumber(Tracks[static_cast<size_t>(I)]);
      Insets += FW.FormatNumber(EdgeSpace(I)) + "," + FW.FormatNumber(EdgeSpace(I + 1));
    }
    for (size_t R = 0; R < FCells.size(); ++R) {
      if (R % 32 == 0) CheckCancel(FW.FLog);
      int64_t C = 0;
      for (const TXmlNode Cell : FCells[R]) {
        const int64_t Span = CellColSpan(Cell);
        if (C + Span > Columns) return;
        if (GetAttr(Cell, attr::kCovered) != "1") {
          // The insets are stored per column, so they cannot describe a single cell that drops its
          // edge space. Such a cell is acceptable only where that edge has no space anyway.
          if (GetAttr(Cell, attr::kTightleft) == "1" && EdgeSpace(C) > 0) return;
          if (GetAttr(Cell, attr::kTightright) == "1" && EdgeSpace(C + Span) > 0) return;
          double Width = 0;
          for (int64_t S = C; S < C + Span; ++S) Width += Tracks[static_cast<size_t>(S)];
          // Every uncovered cell must keep about one point for its content.
          if (Width - EdgeSpace(C) - EdgeSpace(C + Span) < 0.999999) return;
        }
        C += Span;
      }
      if (C != Columns) return;
    }
    FW.FTurnWidths = Widths;
    FW.FTurnInsets = Insets;
    Say("INFO | IDML table | Requested rotation, column widths " + Widths + " pt, edge insets " + Insets + " pt");
  }();
  // W and PointSize are inputs of the next MeasureTracks call and must be put back. Tracks and the
  // other metrics need no saving because that call computes them again.
  W = SavedW;
  PointSize = SavedSize;
  TextScale = 1;
}

}  // namespace storytables
