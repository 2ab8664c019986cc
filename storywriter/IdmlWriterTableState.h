#pragma once
// The state of one story table while it is written: its dimensions, the
// resolved column tracks and text metrics, and the per-table warnings. The
// cell writer (IdmlWriterTables) and the width resolver
// (IdmlWriterTableWidths) share it; WriteTable makes one per table.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"

class TStoryWriter;
class TTexTableMetrics;

namespace storytables {

enum class TTrackKind { tkNatural, tkFixed, tkElastic };

// The gap between two columns in LaTeX's default \tabcolsep: 6 TeX points.
inline constexpr double kDefaultColumnSeparation = 5.9775840597758405;

class TTableWriter {
 public:
  TTableWriter(TStoryWriter& Writer, TXmlNode Table, double Width);
  void Write(TXmlNode Parent, bool AppendBreak);

  // Cells.
  static int64_t CellColSpan(TXmlNode Cell);
  static int64_t TableIntAttr(TXmlNode Node, const std::string& Name, int64_t Min, int64_t Max);
  char GlueAt(int64_t Boundary) const;
  double EdgeSpace(int64_t Boundary) const;
  void InitCell(TXmlNode Cell, int64_t Column, int64_t Row, int64_t RowSpan, int64_t ColumnSpan);
  void ApplyCellRule(TXmlNode Cell, TXmlNode ArticleCell, const std::string& Side, const std::string& Rule);
  static double BooktabsRuleWeight(const std::string& Command, double PointSize);
  void ApplyCellColor(TXmlNode Cell, const std::string& Spec);
  double ApplyCellInsets(TXmlNode ArticleCell, TXmlNode Cell, int64_t Column, int64_t Span, double SpanWidth);
  void ScaleCellText(TXmlNode Cell);

  // Track widths.
  void ResolveTrackWidths();
  bool ApplyRequestedWidth(const char* Name);
  void MeasureTracks(bool Quiet);
  double MeasureCellWidth(TXmlNode Cell, TTexTableMetrics& Metrics, bool& Embedded);
  void EstimateAutoColumns(std::vector<double>& Est, double& Sum);
  void PrepareTurnWidths();
  double TableStyleInset(const std::string& Key);
  static double ReadBoundedNumber(TXmlNode Node, const std::string& Name, double Max, double Min, double Default);
  std::string ColumnSpec(int64_t Column) const;

  int64_t Columns = 0;
  int64_t Rows = 0;
  int64_t HeaderRows = 0;
  int64_t FooterRows = 0;
  bool Physical = false;
  double W = 0;
  std::vector<double> Tracks;
  std::vector<TTrackKind> Kinds;
  double PointSize = 12;
  double ColumnSeparation = kDefaultColumnSeparation;
  double Leading = 12;
  double MinimumRow = 12;
  double TextScale = 1;
  bool Resize = false;
  double InsetLeft = 4;
  double InsetRight = 4;
  bool HasBlack = false;
  int64_t StrokeCount = 0;

 private:
  void Say(const std::string& Line);

  TStoryWriter& FW;
  TXmlNode FTable;                           // the article table
  TXmlNode FRange;                           // its paragraph range
  TXmlNode FIdmlTable;                       // the Table element written
  std::vector<TXmlNode> FRows;               // the article rows
  std::vector<std::vector<TXmlNode>> FCells; // their cells
  std::vector<std::string> FSpecs;           // the items of widths
  std::string FGlue;
  bool FRuleWarned = false;
  bool FBlackWarned = false;
};

}  // namespace storytables
