#pragma once
// Fitting template pages, margins and the target story's frames to the page
// geometry of the LaTeX source (TIdmlPackage::ApplySourceGeometry is built on
// these routines), and the column width of a template text frame.
//
// All lengths are PostScript points in the template's coordinate space, y
// growing downwards. Every number is read with std::from_chars and written by
// FormatLength ("12", "0.5", "0"; never "-0", "12.000" or "0,5").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/OvrantXml.h"

// One fitting: what the source asks for and what has been counted so far.
struct TSourceGeometry {
  std::string Story;            // Self of the target story
  std::string ExpandedMasters;  // masters still to verify, each as U+0001 Self U+0001
  double OriginalWidth = 0;     // the template's page size
  double OriginalHeight = 0;
  double Width = 0;             // the source paper (the template's own when equal within tolerance)
  double Height = 0;
  double Left = 0;              // the source margins
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Gutter = 0;
  double TextWidth = 0;
  double TextHeight = 0;
  double ColumnWidth = 0;
  double FirstBaseline = 0;     // below the top of the text area, 0 when not given
  double PreviousSpreadY = 0;   // original offset of the last spread counted
  int32_t Columns = 0;
  int32_t PageCount = 0;
  int32_t FrameCount = 0;
  int32_t SpreadCount = 0;
  bool Facing = false;
  bool TwoSide = false;
  bool Resize = false;
};

// A page or frame rectangle in spread coordinates.
struct TGeoBox {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
};

// One page of the spread being adapted.
struct TGeoPage {
  TXmlNode Node;    // the Page element
  TXmlNode Frame;   // its target text frame, or no node
  TGeoBox Bounds;
  double PhysicalLeft = 0;   // margins on the page's physical left and right side
  double PhysicalRight = 0;
  bool IsLeft = false;       // left-hand page of a facing spread
};

inline constexpr double kGeoTolerance = 0.015;
inline constexpr double kGeoLargestPaperSide = 15552;
inline constexpr double kGeoSmallestTextSide = 8;
inline constexpr double kGeoLargestNumber = 100000000;
inline constexpr double kGeoTransformTolerance = 1e-8;
inline constexpr int32_t kGeoMaxColumns = 40;

// ---- numbers ----------------------------------------------------------------

// A number in the invariant form (full text consumed), finite, magnitude below 1e8.
bool ParseLength(std::string_view Text, double& Value);
// Exactly Count numbers separated by characters up to U+0020, each a ParseLength.
bool ParseNumberList(std::string_view Text, int32_t Count, std::vector<double>& Values);
// Fixed notation, 9 decimals at most (15 significant digits), no trailing zeros or dot, no "-0".
std::string FormatLength(double Value);

// ---- readers of template items ------------------------------------------------

// The attribute is "1" or "true" in any letter case.
bool IsTrueAttribute(TXmlNode Node, const std::string& Name);
// The translation of a pure-translation ItemTransform (0, 0 without one).
bool ReadTranslation(TXmlNode Node, double& Tx, double& Ty);
// Width of a plain rectangular frame path, 0 for any other shape.
double FramePathWidth(TXmlNode Frame);
bool ReadPageBounds(TXmlNode Page, const TSourceGeometry& Geo, TGeoBox& Bounds);
bool ReadFrameBounds(TXmlNode Frame, TGeoBox& Box);
// True when the area X, Y, W, H does not fit inside the frame's content area
// (the frame less its insets), or the insets cannot be read.
bool AreaOutsideFrameContent(TXmlNode Frame, const TGeoBox& Box, double X, double Y, double W, double H);
// A printing, visible child of the spread other than pages, guides and
// preferences (and text frames, unless counted).
bool HasVisibleItems(TXmlNode SpreadElement, bool CountTextFrames);

// ---- the fitting ----------------------------------------------------------------

// Reads the source geometry from the article root and the template's
// preferences document. On failure Reason names why.
bool ReadSourceGeometry(TXmlNode Article, TXmlNode Preferences, const std::string& StoryId, std::string& Reason,
                        TSourceGeometry& Geo);
void WriteMarginPreference(TXmlNode Element, const TSourceGeometry& Geo, bool Exchange, bool WritePositions,
                           double PhysicalLeft, double PhysicalRight);
// Makes the frame a rectangle of the text area's size with its top left at X, Y.
// Leaves the frame unchanged when it returns false.
bool ReshapeTargetFrame(TXmlNode Frame, const TSourceGeometry& Geo, double X, double Y);
void WritePagePreferences(TXmlNode Preferences, const TSourceGeometry& Geo);
bool CheckMasterSpread(TXmlNode Document, TSourceGeometry& Geo);
// Adapts one spread (or master spread) document in memory.
bool AdaptSpread(TXmlNode Document, bool IsMaster, TSourceGeometry& Geo, std::string& Reason, bool& Changed);

// Column width of a TextFrame element in points, 0 when unknown; SingleColumn
// is true when its TextColumnCount is 1.
double GetFrameColumnWidth(TXmlNode Frame, bool& SingleColumn);
