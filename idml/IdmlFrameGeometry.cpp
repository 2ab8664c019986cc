/*
 * Fits the text frames of one story, their pages and margins to the paper and text area given by
 * the article's tex attributes. ApplySourceGeometry reads these into a TSourceGeometry, passes the
 * spreads through AdaptSpread, then handles masters and preferences. That structure is shared
 * state: page, spread and frame counts, the previous spread offset and the masters still to verify
 * build up in it, so spreads must go in order and before masters. Changed parts gather in a local
 * map that reaches FLayoutParts at the very end, so a refusal keeps the template layout.
 * GetFrameColumnWidth separately measures the column of an existing frame.
 */
#include "idml/IdmlFrameGeometry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"

namespace {

// Children of a spread that are not page items.
constexpr std::array<std::string_view, 3> kSpreadFurniture = {"Page", "Properties", "FlattenerPreference"};
// Children of a spread that never print.
constexpr std::array<std::string_view, 4> kInvisibleSpreadChildren = {"Properties", "FlattenerPreference", "Page",
                                                                      "Guide"};
// If one of these is present with a value other than None, FramePathWidth no longer treats the
// frame as a plain rectangle.
constexpr std::array<std::string_view, 4> kCornerOptions = {"TopLeftCornerOption", "TopRightCornerOption",
                                                            "BottomRightCornerOption", "BottomLeftCornerOption"};
constexpr int32_t kInsetCount = 4;  // top, left, bottom, right
constexpr int32_t kPathPointCount = 4;
constexpr const char kMasterMark = '\x01';

using TNameSet = std::unordered_set<std::string_view>;

// The set holds views, not copies, so the array must refer to text that outlives it; the callers
// pass constants built from string literals.
template <size_t N>
TNameSet MakeNameSet(const std::array<std::string_view, N>& Names) {
  return TNameSet(Names.begin(), Names.end());
}

bool IsSpreadFurniture(const std::string& LocalName) {
  static const TNameSet Names = MakeNameSet(kSpreadFurniture);
  return Names.count(LocalName) != 0;
}

// Guide is listed here but not among the furniture: a guide does not stop a body from expanding,
// yet it does stop pages from being moved.
bool IsInvisibleSpreadChild(const std::string& LocalName) {
  static const TNameSet Names = MakeNameSet(kInvisibleSpreadChildren);
  return Names.count(LocalName) != 0;
}

// Folds ASCII letters alone, so the result does not depend on the locale.
char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool EqualsIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}

// The cast matters where char is signed: bytes of 0x80 and above would be negative and pass as
// blanks.
bool IsSeparator(char C) { return static_cast<unsigned char>(C) <= 32; }

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsSeparator(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsSeparator(Text.back())) Text.remove_suffix(1);
  return Text;
}

// The whole text as one number in the invariant form.
bool ParseInvariant(std::string_view Text, double& Value) {
  if (Text.empty()) return false;
  double Parsed = 0;
  // from_chars ignores the locale and takes neither leading blanks nor a plus sign, so " 5" and
  // "+5" fail, and "5pt" fails because End stops early. It does accept "inf" and "nan", which
  // ParseFinite then rejects.
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed, std::chars_format::general);
  if (Ec != std::errc() || End != Text.data() + Text.size()) return false;
  Value = Parsed;
  return true;
}

// Value may already hold an infinity or NaN when this returns false, so a caller has to test the
// result before using it.
bool ParseFinite(std::string_view Text, double& Value) { return ParseInvariant(Text, Value) && std::isfinite(Value); }

// The whole text must be an integer within int32_t: "2.0" fails because parsing stops at the
// point, and Value then keeps its old content.
bool ParseInteger(std::string_view Text, int32_t& Value) {
  if (Text.empty()) return false;
  int32_t Parsed = 0;
  const auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed);
  if (Ec != std::errc() || End != Text.data() + Text.size()) return false;
  Value = Parsed;
  return true;
}

std::string FormatInteger(int64_t Value) {
  char Buffer[24];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value);
  return std::string(Buffer, Ec == std::errc() ? End : Buffer);
}

// Fixed notation with three decimals, for the log.
std::string FormatFixed3(double Value) {
  char Buffer[64];
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed, 3);
  return std::string(Buffer, Ec == std::errc() ? End : Buffer);
}

// Any other text, an empty one included, counts as not false, so IsPrintingAndVisible hides an
// item only on an explicit value.
bool IsFalseOrZero(TXmlNode Node, const std::string& Name) {
  const std::string Value = GetAttr(Node, Name);
  return Value == "0" || EqualsIgnoringCase(Value, "false");
}

bool IsPrintingAndVisible(TXmlNode Node) {
  return !IsTrueAttribute(Node, "Nonprinting") && !IsFalseOrZero(Node, "Visible");
}

// The root element of the document that holds Node (Node may be the document itself).
TXmlNode RootElementOf(TXmlNode Node) {
  // Skips declarations, comments and other nodes that are not elements. A null Node has a null
  // root, so the result is then null too.
  for (TXmlNode Child = Node.root().first_child(); Child; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element) return Child;
  return TXmlNode();
}

// Looks at direct children, not deeper descendants. A null Node yields an empty list, which lets
// FramePath and PathPoints pass on a missing node without a test.
std::vector<TXmlNode> ChildElements(TXmlNode Node, const std::string& LocalName) {
  std::vector<TXmlNode> Result;
  for (TXmlNode Child = Node.first_child(); Child; Child = Child.next_sibling())
    if (Child.type() == pugi::node_element && GetLocalName(Child) == LocalName) Result.push_back(Child);
  return Result;
}

void ReplaceText(TXmlNode Element, const std::string& Text) {
  while (TXmlNode Child = Element.first_child()) Element.remove_child(Child);
  Element.append_child(pugi::node_pcdata).set_value(Text.c_str());
}

// The single closed GeometryPathType of a frame's path, or no node.
TXmlNode FramePath(TXmlNode Frame) {
  const TXmlNode Geometry = FindChild(FindChild(Frame, "Properties"), "PathGeometry");
  const std::vector<TXmlNode> Paths = ChildElements(Geometry, "GeometryPathType");
  // Several paths make a compound shape and an open path encloses no area, so neither can be
  // measured as a rectangle.
  if (Paths.size() != 1 || IsTrueAttribute(Paths[0], "PathOpen")) return TXmlNode();
  return Paths[0];
}

// Every PathPointArray/PathPointType of the frame's path, in order.
std::vector<TXmlNode> PathPoints(TXmlNode Frame) {
  std::vector<TXmlNode> Points;
  const TXmlNode Path = FramePath(Frame);
  for (const TXmlNode Array : ChildElements(Path, "PathPointArray"))
    for (const TXmlNode Point : ChildElements(Array, "PathPointType")) Points.push_back(Point);
  return Points;
}

bool ReadAnchor(TXmlNode Point, double& X, double& Y) {
  std::vector<double> Values;
  if (!ParseNumberList(GetAttr(Point, "Anchor"), 2, Values)) return false;
  X = Values[0];
  Y = Values[1];
  return true;
}

// The four insets (top, left, bottom, right) of a frame's InsetSpacing.
std::optional<std::array<double, kInsetCount>> ReadInsets(TXmlNode Frame) {
  const TXmlNode Inset =
      FindChild(FindChild(FindChild(Frame, "TextFramePreference"), "Properties"), "InsetSpacing");
  // Missing, malformed or negative insets are reported as unknown, not as zero.
  // AreaOutsideFrameContent then assumes the worst and GetFrameColumnWidth falls back to the
  // stored width.
  if (!Inset) return std::nullopt;
  std::array<std::string, kInsetCount> Texts;
  if (GetAttr(Inset, "type") == "list") {
    const std::vector<TXmlNode> Items = ChildElements(Inset, "ListItem");
    if (Items.size() != kInsetCount) return std::nullopt;
    for (int32_t I = 0; I < kInsetCount; ++I) Texts[I] = GetNodeText(Items[I]);
  } else {
    // A single value applies to all four sides: "6" becomes 6, 6, 6, 6.
    Texts.fill(GetNodeText(Inset));
  }
  std::array<double, kInsetCount> Values{};
  for (int32_t I = 0; I < kInsetCount; ++I)
    if (!ParseLength(Texts[I], Values[I]) || Values[I] < 0) return std::nullopt;
  return Values;
}

// The shared strip must exceed the tolerance in both directions, so boxes that merely touch do not
// overlap: spans 0 to 100 and 100 to 200 share a width of 0.
bool Overlap(const TGeoBox& A, const TGeoBox& B) {
  const double Across = std::min(A.Left + A.Width, B.Left + B.Width) - std::max(A.Left, B.Left);
  const double Down = std::min(A.Top + A.Height, B.Top + B.Height) - std::max(A.Top, B.Top);
  return Across > kGeoTolerance && Down > kGeoTolerance;
}

// The mark on both sides keeps a search for one id from matching inside a longer one: the token
// for u1 is not found within the token for u12.
std::string MasterToken(const std::string& Self) { return std::string(1, kMasterMark) + Self + kMasterMark; }

// The new text area of a page in spread coordinates.
TGeoBox TextArea(const TGeoPage& Page, const TSourceGeometry& Geo) {
  // Left and right pages get the same size; only the left edge differs, because PhysicalLeft
  // already reflects swapped margins.
  return {Page.Bounds.Left + Page.PhysicalLeft, Page.Bounds.Top + Geo.Top, Geo.TextWidth, Geo.TextHeight};
}

// Writes the six matrix numbers in the order ReadTranslation expects, with the offsets last.
std::string Translation(double X, double Y) { return "1 0 0 1 " + FormatLength(X) + " " + FormatLength(Y); }

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

bool ParseLength(std::string_view Text, double& Value) {
  // Parses into a local first, so Value is untouched when the number is unreadable, not finite or
  // too large.
  double Parsed = 0;
  if (!ParseFinite(Text, Parsed) || std::fabs(Parsed) >= kGeoLargestNumber) return false;
  Value = Parsed;
  return true;
}

// Succeeds only with exactly Count numbers. On failure Values is emptied, so a caller cannot pick
// up a partial list.
bool ParseNumberList(std::string_view Text, int32_t Count, std::vector<double>& Values) {
  Values.clear();
  size_t Pos = 0;
  while (Pos < Text.size()) {
    if (IsSeparator(Text[Pos])) {
      ++Pos;
      continue;
    }
    size_t End = Pos;
    while (End < Text.size() && !IsSeparator(Text[End])) ++End;
    double Value = 0;
    // Testing the count before parsing stops the scan at the first surplus number.
    if (static_cast<int32_t>(Values.size()) >= Count || !ParseLength(Text.substr(Pos, End - Pos), Value)) {
      Values.clear();
      return false;
    }
    Values.push_back(Value);
    Pos = End;
  }
  if (static_cast<int32_t>(Values.size()) != Count) {
    Values.clear();
    return false;
  }
  return true;
}

// Writes at most 9 decimals and, through the exponent, no decimals beyond 15 significant digits,
// then drops trailing zeros. A value that is not finite, or whose fixed form does not fit the
// buffer, becomes "0".
std::string FormatLength(double Value) {
  if (!std::isfinite(Value)) return "0";
  constexpr int kDecimals = 9;
  constexpr int kSignificant = 15;
  // The decimal exponent after rounding to 15 significant digits decides how
  // many of the 9 decimals are significant.
  char Buffer[64];
  int Decimals = kDecimals;
  if (Value != 0) {
    const auto [End, Ec] =
        std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::scientific, kSignificant - 1);
    if (Ec == std::errc()) {
      const std::string_view Text(Buffer, static_cast<size_t>(End - Buffer));
      int Exponent = 0;
      const size_t E = Text.find('e');
      if (E != std::string_view::npos) {
        std::string_view Digits = Text.substr(E + 1);
        // to_chars writes the exponent as "e+06", but from_chars does not accept the plus sign.
        if (!Digits.empty() && Digits.front() == '+') Digits.remove_prefix(1);
        std::from_chars(Digits.data(), Digits.data() + Digits.size(), Exponent);
      }
      // For 1234567.125 the exponent is 6, so 14 - 6 = 8 decimals are printed and the text trims
      // to "1234567.125". For 595.276 the exponent is 2, and 12 is clamped to 9.
      Decimals = std::clamp(kSignificant - 1 - Exponent, 0, kDecimals);
    }
  }
  const auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed, Decimals);
  if (Ec != std::errc()) return "0";
  std::string Text(Buffer, End);
  // Zeros are trimmed only behind a decimal point; with 0 decimals the trailing zeros belong to
  // the integer and must stay.
  if (Text.find('.') != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == '.') Text.pop_back();
  }
  // A tiny negative such as -1e-12 prints as "-0.000000000" and trims to "-0".
  if (Text == "-0") Text = "0";
  return Text;
}

// ---------------------------------------------------------------------------
// Readers of template items

bool IsTrueAttribute(TXmlNode Node, const std::string& Name) {
  const std::string Value = GetAttr(Node, Name);
  return Value == "1" || EqualsIgnoringCase(Value, "true");
}

// Accepts an item that is moved but not scaled, rotated or skewed: the first four numbers must be
// 1 0 0 1 within tolerance. A missing ItemTransform means no move, and on refusal both offsets are
// 0.
bool ReadTranslation(TXmlNode Node, double& Tx, double& Ty) {
  Tx = 0;
  Ty = 0;
  if (!HasAttr(Node, "ItemTransform")) return true;
  std::vector<double> M;
  if (!ParseNumberList(GetAttr(Node, "ItemTransform"), 6, M)) return false;
  if (std::fabs(M[0] - 1) >= kGeoTransformTolerance || std::fabs(M[1]) >= kGeoTransformTolerance ||
      std::fabs(M[2]) >= kGeoTransformTolerance || std::fabs(M[3] - 1) >= kGeoTransformTolerance)
    return false;
  Tx = M[4];
  Ty = M[5];
  return true;
}

// Returns the width of an axis-parallel rectangle in the frame's own coordinates, without its
// ItemTransform, and 0 for any other shape. Callers use a positive result as the test for a
// rectangle.
double FramePathWidth(TXmlNode Frame) {
  for (const std::string_view Corner : kCornerOptions) {
    const std::string Name(Corner);
    if (HasAttr(Frame, Name) && GetAttr(Frame, Name) != "None") return 0;
  }
  const std::vector<TXmlNode> Points = PathPoints(Frame);
  if (Points.size() != kPathPointCount) return 0;
  std::array<double, kPathPointCount> X{}, Y{};
  for (size_t I = 0; I < Points.size(); ++I) {
    const std::string AnchorText = GetAttr(Points[I], "Anchor");
    const std::string_view Anchor = Trim(AnchorText);
    const std::string LeftDirection = GetAttr(Points[I], "LeftDirection");
    const std::string RightDirection = GetAttr(Points[I], "RightDirection");
    // A direction point away from its anchor would curve the edge. The comparison is by text, so
    // "0 0" and "0 0.0" count as different.
    if (Trim(LeftDirection) != Anchor || Trim(RightDirection) != Anchor) return 0;
    const size_t Blank = Anchor.find(' ');
    if (Blank == std::string_view::npos || Blank < 1) return 0;
    // The part behind the first blank must be one complete number, so a second blank or a third
    // number refuses the frame.
    if (!ParseFinite(Anchor.substr(0, Blank), X[I]) || !ParseFinite(Anchor.substr(Blank + 1), Y[I])) return 0;
  }
  // Edges alternate between exactly horizontal and exactly vertical.
  std::array<bool, kPathPointCount> Horizontal{};
  // The modulo closes the path from the last point to the first. A repeated point is neither flat
  // nor upright and fails here.
  for (size_t I = 0; I < kPathPointCount; ++I) {
    const size_t Next = (I + 1) % kPathPointCount;
    const bool Flat = Y[I] == Y[Next] && X[I] != X[Next];
    const bool Upright = X[I] == X[Next] && Y[I] != Y[Next];
    if (!Flat && !Upright) return 0;
    Horizontal[I] = Flat;
    if (I > 0 && Horizontal[I] == Horizontal[I - 1]) return 0;
  }
  // One of the first two edges is vertical and contributes 0. For (0,0), (0,10), (20,10), (20,0)
  // the differences are 0 and 20, so the width is 20.
  return std::max(std::fabs(X[0] - X[1]), std::fabs(X[1] - X[2]));
}

// Accepts a page whose bounds start at the origin and match the template's paper size, then places
// it in the spread by its transform. With 612 x 792 paper, "0 0 792 612" and an offset of -612,
// -396 give Left -612, Top -396, Width 612, Height 792.
bool ReadPageBounds(TXmlNode Page, const TSourceGeometry& Geo, TGeoBox& Bounds) {
  std::vector<double> B;
  if (!ParseNumberList(GetAttr(Page, "GeometricBounds"), 4, B)) return false;
  const double Y1 = B[0], X1 = B[1], Y2 = B[2], X2 = B[3];
  if (std::fabs(Y1) > kGeoTolerance || std::fabs(X1) > kGeoTolerance ||
      std::fabs(Y2 - Y1 - Geo.OriginalHeight) > kGeoTolerance || std::fabs(X2 - X1 - Geo.OriginalWidth) > kGeoTolerance)
    return false;
  double Tx = 0, Ty = 0;
  if (!ReadTranslation(Page, Tx, Ty)) return false;
  Bounds = {Tx + X1, Ty + Y1, X2 - X1, Y2 - Y1};
  return true;
}

bool ReadFrameBounds(TXmlNode Frame, TGeoBox& Box) {
  double Tx = 0, Ty = 0;
  if (!ReadTranslation(Frame, Tx, Ty) || !(FramePathWidth(Frame) > 0)) return false;
  // FramePathWidth has proved a rectangle, so the opposite corners 0 and 2 describe the whole box,
  // whichever corner the path starts at.
  const std::vector<TXmlNode> Points = PathPoints(Frame);
  double X0 = 0, Y0 = 0, X2 = 0, Y2 = 0;
  // Reading the anchors can still fail here: ReadAnchor applies the size limit of ParseLength,
  // which FramePathWidth does not.
  if (Points.size() != kPathPointCount || !ReadAnchor(Points[0], X0, Y0) || !ReadAnchor(Points[2], X2, Y2))
    return false;
  const TGeoBox Result = {Tx + std::min(X0, X2), Ty + std::min(Y0, Y2), std::fabs(X0 - X2), std::fabs(Y0 - Y2)};
  if (!(Result.Width > 0) || !(Result.Height > 0)) return false;
  Box = Result;
  return true;
}

// Tells whether the wanted area reaches beyond the frame less its insets. With Left 100, Width 400
// and a right inset of 10 the content ends at 490, so an area ending at 500 is outside. Unknown
// insets count as outside.
bool AreaOutsideFrameContent(TXmlNode Frame, const TGeoBox& Box, double X, double Y, double W, double H) {
  const auto Insets = ReadInsets(Frame);
  if (!Insets) return true;
  const auto [Top, Left, Bottom, Right] = *Insets;
  return X < Box.Left + Left - kGeoTolerance || Y < Box.Top + Top - kGeoTolerance ||
         X + W > Box.Left + Box.Width - Right + kGeoTolerance || Y + H > Box.Top + Box.Height - Bottom + kGeoTolerance;
}

// Judges direct children by their own attributes, so a group counts as one item. AdaptSpread
// leaves text frames out because it tests foreign ones for real overlap, while CheckMasterSpread
// counts them.
bool HasVisibleItems(TXmlNode SpreadElement, bool CountTextFrames) {
  for (TXmlNode Child = SpreadElement.first_child(); Child; Child = Child.next_sibling()) {
    if (Child.type() != pugi::node_element) continue;
    const std::string Local = GetLocalName(Child);
    if (IsInvisibleSpreadChild(Local) || (!CountTextFrames && Local == "TextFrame")) continue;
    if (IsPrintingAndVisible(Child)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The fitting

bool ReadSourceGeometry(TXmlNode Article, TXmlNode Preferences, const std::string& StoryId, std::string& Reason,
                        TSourceGeometry& Geo) {
  // The reset also returns the running counts to their initial state. Reason is set ahead of each
  // block of checks, so a plain return false carries the matching message; after a failure Geo is
  // only partly filled.
  Geo = TSourceGeometry();
  const TXmlNode Root = RootElementOf(Article);
  Reason = "missing or invalid TeX page dimensions or margins";
  if (StoryId.empty() || StoryId == "n") return false;
  Geo.Story = StoryId;

  auto Length = [&](const char* Name, double& Value) { return ParseLength(GetAttr(Root, Name), Value); };
  if (!Length("texpaperwidth", Geo.Width) || !Length("texpaperheight", Geo.Height) || !Length("texleft", Geo.Left) ||
      !Length("texright", Geo.Right) || !Length("textop", Geo.Top) || !Length("texbottom", Geo.Bottom))
    return false;
  if (Geo.Width > kGeoLargestPaperSide || Geo.Height > kGeoLargestPaperSide) return false;
  if (Geo.Left < 0 || Geo.Right < 0 || Geo.Top < 0 || Geo.Bottom < 0) return false;

  Geo.TwoSide = IsTrueAttribute(Root, "textwoside");
  Geo.Columns = 1;
  // Without this attribute the source counts as one column; an attribute that is present but
  // unreadable refuses instead of falling back.
  if (HasAttr(Root, "texcolumns") && !ParseInteger(GetAttr(Root, "texcolumns"), Geo.Columns)) return false;
  if (Geo.Columns < 1 || Geo.Columns > kGeoMaxColumns) return false;
  // The column gap may be absent only for a single column, where it does not enter the column
  // width.
  if (HasAttr(Root, "texcolumnsep")) {
    if (!Length("texcolumnsep", Geo.Gutter) || Geo.Gutter < 0 || Geo.Gutter > Geo.Width) return false;
  } else if (Geo.Columns != 1) {
    return false;
  }
  std::string Baseline = GetAttr(Root, "texfirstbaseline");
  // The fallback applies when the first attribute is empty, not when it is invalid. With both
  // empty, FirstBaseline keeps its initial value.
  if (Baseline.empty()) Baseline = GetAttr(Root, "texbody");
  if (!Baseline.empty() &&
      (!ParseLength(Baseline, Geo.FirstBaseline) || Geo.FirstBaseline < 0 || Geo.FirstBaseline > Geo.Height))
    return false;

  Reason = "missing template page size or unsupported binding";
  const TXmlNode Document = FindChild(RootElementOf(Preferences), "DocumentPreference");
  // AdaptSpread takes pages left of the spread origin as left pages and picks their margins
  // accordingly, which presumes left-to-right binding.
  if (!Document || GetAttr(Document, "PageBinding") == "RightToLeft") return false;
  if (!ParseLength(GetAttr(Document, "PageWidth"), Geo.OriginalWidth) ||
      !ParseLength(GetAttr(Document, "PageHeight"), Geo.OriginalHeight) || !(Geo.OriginalWidth > 0) ||
      !(Geo.OriginalHeight > 0))
    return false;
  Geo.Facing = IsTrueAttribute(Document, "FacingPages");

  Geo.Resize = std::fabs(Geo.OriginalWidth - Geo.Width) > kGeoTolerance ||
               std::fabs(Geo.OriginalHeight - Geo.Height) > kGeoTolerance;
  // A difference within the tolerance is dropped in favour of the template's own size, so the text
  // area is computed from the pages as they stand.
  if (!Geo.Resize) {
    Geo.Width = Geo.OriginalWidth;
    Geo.Height = Geo.OriginalHeight;
  }
  Geo.TextWidth = Geo.Width - Geo.Left - Geo.Right;
  Geo.TextHeight = Geo.Height - Geo.Top - Geo.Bottom;
  // On 612 wide paper with margins of 72 the text is 468 wide; two columns with a gap of 18 give
  // (468 - 18) / 2 = 225.
  Geo.ColumnWidth = (Geo.TextWidth - (Geo.Columns - 1) * Geo.Gutter) / Geo.Columns;

  Reason = "unusable column width, page height or baseline";
  // The margins were checked above only for their sign, so margins that use up the paper show
  // here. The negated comparisons also refuse a NaN.
  if (!(Geo.ColumnWidth >= kGeoSmallestTextSide) || !(Geo.TextHeight >= kGeoSmallestTextSide) ||
      Geo.FirstBaseline > Geo.TextHeight)
    return false;
  Reason.clear();
  return true;
}

// Exchange is set for left pages of a facing template, where Left takes the physical right margin.
// With two-sided margins of 54 and 72, a left page has 72 physically left and 54 right, and the
// exchange writes Left 54 and Right 72, the same as on a right page.
void WriteMarginPreference(TXmlNode Element, const TSourceGeometry& Geo, bool Exchange, bool WritePositions,
                           double PhysicalLeft, double PhysicalRight) {
  if (!Element) return;
  SetAttr(Element, "Top", FormatLength(Geo.Top));
  SetAttr(Element, "Bottom", FormatLength(Geo.Bottom));
  SetAttr(Element, "Left", FormatLength(Exchange ? PhysicalRight : PhysicalLeft));
  SetAttr(Element, "Right", FormatLength(Exchange ? PhysicalLeft : PhysicalRight));
  SetAttr(Element, "ColumnCount", FormatInteger(Geo.Columns));
  SetAttr(Element, "ColumnGutter", FormatLength(Geo.Gutter));
  SetAttr(Element, "ColumnDirection", "Horizontal");
  // Positions already in the element are rewritten even when not requested, or they would
  // contradict the new columns. Two columns of 225 with a gap of 18 give "0 225 243 468".
  if (WritePositions || !GetAttr(Element, "ColumnsPositions").empty()) {
    std::string Positions;
    for (int32_t K = 0; K < Geo.Columns; ++K) {
      const double Start = K * (Geo.ColumnWidth + Geo.Gutter);
      if (!Positions.empty()) Positions += ' ';
      Positions += FormatLength(Start) + " " + FormatLength(Start + Geo.ColumnWidth);
    }
    SetAttr(Element, "ColumnsPositions", Positions);
  }
}

// Turns the frame into the text area whose top left corner is X, Y in spread coordinates. The path
// is centred on the frame's own origin and ItemTransform carries that centre to its place.
bool ReshapeTargetFrame(TXmlNode Frame, const TSourceGeometry& Geo, double X, double Y) {
  // Everything is checked before the first change, so a refusal leaves the frame as it was.
  TXmlNode Preference = FindChild(Frame, "TextFramePreference");
  if (!Preference) return false;
  const std::vector<TXmlNode> Points = PathPoints(Frame);
  if (Points.size() != kPathPointCount) return false;
  std::array<double, kPathPointCount> OldX{}, OldY{};
  for (size_t I = 0; I < Points.size(); ++I)
    if (!ReadAnchor(Points[I], OldX[I], OldY[I])) return false;
  TXmlNode Properties = FindChild(Preference, "Properties");
  if (!Properties) {
    // A new Properties element would be appended behind existing children, so its absence is
    // accepted only when the preference has no child elements.
    for (TXmlNode Child = Preference.first_child(); Child; Child = Child.next_sibling())
      if (Child.type() == pugi::node_element) return false;
  }
  TXmlNode Inset = FindChild(Properties, "InsetSpacing");
  const bool InsetList = Inset && GetAttr(Inset, "type") == "list";
  if (InsetList && ChildElements(Inset, "ListItem").size() != kInsetCount) return false;

  SetAttr(Frame, "ItemTransform", Translation(X + Geo.TextWidth / 2, Y + Geo.TextHeight / 2));
  // Corners 0 and 2 lie opposite each other, so their mean is the centre of the old rectangle.
  const double MeanX = (OldX[0] + OldX[2]) / 2;
  const double MeanY = (OldY[0] + OldY[2]) / 2;
  for (size_t I = 0; I < Points.size(); ++I) {
    // Each point stays on its old side of the centre, which keeps the order and direction of the
    // path. For a 468 x 648 area the upper left point becomes "-234 -324".
    const double NewX = OldX[I] < MeanX ? -Geo.TextWidth / 2 : Geo.TextWidth / 2;
    const double NewY = OldY[I] < MeanY ? -Geo.TextHeight / 2 : Geo.TextHeight / 2;
    const std::string Point = FormatLength(NewX) + " " + FormatLength(NewY);
    // Both direction points equal the anchor, so the edges stay straight and FramePathWidth still
    // accepts the frame.
    SetAttr(Points[I], "Anchor", Point);
    SetAttr(Points[I], "LeftDirection", Point);
    SetAttr(Points[I], "RightDirection", Point);
  }

  SetAttr(Preference, "TextColumnCount", FormatInteger(Geo.Columns));
  SetAttr(Preference, "TextColumnFixedWidth", FormatLength(Geo.ColumnWidth));
  // With both modes off the width follows from frame, insets and gutter, which is also the
  // condition under which GetFrameColumnWidth computes it.
  SetAttr(Preference, "UseFixedColumnWidth", "false");
  SetAttr(Preference, "UseFlexibleColumnWidth", "false");
  SetAttr(Preference, "TextColumnGutter", FormatLength(Geo.Gutter));
  SetAttr(Preference, "AutoSizingType", "Off");
  SetAttr(Preference, "VerticalJustification", "TopAlign");
  // A baseline of 0 leaves the template's own first baseline settings in place.
  if (Geo.FirstBaseline > 0) {
    SetAttr(Preference, "FirstBaselineOffset", "AscentOffset");
    SetAttr(Preference, "MinimumFirstBaselineOffset", FormatLength(Geo.FirstBaseline));
  }

  if (!Properties) Properties = Preference.append_child("Properties");
  // The insets become 0 in whichever form the template uses, because the frame itself now has the
  // exact size of the text area.
  if (!Inset) {
    TXmlNode NewInset = Properties.append_child("InsetSpacing");
    SetAttr(NewInset, "type", "list");
    for (int32_t I = 0; I < kInsetCount; ++I) {
      TXmlNode Item = NewInset.append_child("ListItem");
      SetAttr(Item, "type", "unit");
      ReplaceText(Item, "0");
    }
  } else if (InsetList) {
    for (const TXmlNode Item : ChildElements(Inset, "ListItem")) ReplaceText(Item, "0");
  } else {
    ReplaceText(Inset, "0");
  }
  return true;
}

// The document-wide margins belong to no particular side, so nothing is exchanged, and column
// positions are refreshed only where they already exist.
void WritePagePreferences(TXmlNode Preferences, const TSourceGeometry& Geo) {
  const TXmlNode Root = RootElementOf(Preferences);
  if (Geo.Resize) {
    const TXmlNode Document = FindChild(Root, "DocumentPreference");
    SetAttr(Document, "PageWidth", FormatLength(Geo.Width));
    SetAttr(Document, "PageHeight", FormatLength(Geo.Height));
  }
  WriteMarginPreference(FindChild(Root, "MarginPreference"), Geo, false, false, Geo.Left, Geo.Right);
}

// Removes a master from the pending list once it proves free of visible items. Masters not on the
// list pass unexamined, and ids still listed after all masters have run make ApplySourceGeometry
// refuse.
bool CheckMasterSpread(TXmlNode Document, TSourceGeometry& Geo) {
  if (Geo.ExpandedMasters.empty()) return true;
  const TXmlNode Master = FindChild(RootElementOf(Document), "MasterSpread");
  const std::string Token = MasterToken(GetAttr(Master, "Self"));
  const size_t Found = Geo.ExpandedMasters.find(Token);
  if (Found == std::string::npos) return true;
  if (HasVisibleItems(Master, true)) return false;
  Geo.ExpandedMasters.erase(Found, Token.size());
  return true;
}

// Fits one spread or master. True with Changed false means it stays as it is; false gives the
// cause in Reason. Failure can come after pages were already edited, for instance at a missing
// MarginPreference, so the caller must then discard the document.
bool AdaptSpread(TXmlNode Document, bool IsMaster, TSourceGeometry& Geo, std::string& Reason, bool& Changed) {
  Changed = false;
  Reason = "not a conventional spread";
  const TXmlNode Spread = FindChild(RootElementOf(Document), IsMaster ? "MasterSpread" : "Spread");
  if (!Spread) return false;

  const std::vector<TXmlNode> PageNodes = ChildElements(Spread, "Page");
  // Only frames directly on the spread are found. Frames inside groups show up later, when
  // ApplySourceGeometry compares FrameCount with the expected number.
  const std::vector<TXmlNode> Frames = ChildElements(Spread, "TextFrame");
  std::vector<TXmlNode> Targets;
  if (!IsMaster)
    for (const TXmlNode Frame : Frames)
      if (GetAttr(Frame, "ParentStory") == Geo.Story) Targets.push_back(Frame);
  const int32_t PagesHere = static_cast<int32_t>(PageNodes.size());

  // A spread without the story still adds to the counts, because later pages need their parity and
  // the caller compares pages with frames.
  if (!IsMaster && Targets.empty() && !Geo.Resize) {
    Geo.PageCount += PagesHere;
    Geo.SpreadCount += 1;
    return true;
  }

  if (PagesHere < 1 || PagesHere > 2 || (PagesHere == 2 && !Geo.Facing)) return false;
  // New paper applies to the whole document, so the spread needs as many target frames as pages;
  // the loop below ensures that they lie on different pages.
  if (Geo.Resize && !IsMaster && static_cast<int32_t>(Targets.size()) != PagesHere) {
    Reason = "paper resize would affect other pages";
    return false;
  }
  double SpreadX = 0, SpreadY = 0;
  if (!ReadTranslation(Spread, SpreadX, SpreadY)) return false;

  if (IsMaster || Geo.Resize) {
    for (TXmlNode Child = Spread.first_child(); Child; Child = Child.next_sibling()) {
      if (Child.type() != pugi::node_element) continue;
      const std::string Local = GetLocalName(Child);
      if (IsSpreadFurniture(Local)) continue;
      if (Local != "TextFrame" || IsMaster || GetAttr(Child, "ParentStory") != Geo.Story) {
        // Moving pages would leave such items behind; a master that carries
        // them is kept as it is when the paper stays.
        Reason = "paper resize would move unrelated page or master items";
        // In the kept case Changed is still false, which the caller logs as a retained custom
        // master.
        return !Geo.Resize;
      }
    }
  }

  std::vector<TGeoPage> Pages;
  for (int32_t Index = 0; Index < PagesHere; ++Index) {
    TGeoPage Page;
    Page.Node = PageNodes[Index];
    if (!ReadPageBounds(Page.Node, Geo, Page.Bounds)) {
      Reason = "mixed or transformed page sizes";
      return false;
    }
    // A page whose middle lies left of the spread origin is a left page: Left -612 and Width 612
    // put the middle at -306.
    Page.IsLeft = Geo.Facing && Page.Bounds.Left + Page.Bounds.Width / 2 < 0;
    // PageCount still excludes this spread. After 3 pages, Index 0 gives page 4, which is even.
    // The parity matters only for a two-sided source in a template without facing pages.
    const bool EvenInDocument = (Geo.PageCount + Index + 1) % 2 == 0;
    const bool Swap = Geo.TwoSide && (Page.IsLeft || (!Geo.Facing && EvenInDocument));
    Page.PhysicalLeft = Swap ? Geo.Right : Geo.Left;
    Page.PhysicalRight = Swap ? Geo.Left : Geo.Right;
    Pages.push_back(Page);
  }
  // Two pages must be one left and one right page, with left edges at least a page width apart, so
  // they cannot overlap.
  if (Pages.size() == 2 && (Pages[0].IsLeft == Pages[1].IsLeft ||
                            std::fabs(Pages[0].Bounds.Left - Pages[1].Bounds.Left) < Geo.OriginalWidth - kGeoTolerance)) {
    Reason = "not a conventional spread";
    return false;
  }

  Reason = "invalid, locked, grouped or nonrectangular text frame";
  for (const TXmlNode Frame : Targets) {
    if (IsTrueAttribute(Frame, "Locked") || !IsPrintingAndVisible(Frame)) return false;
    TGeoBox Box;
    if (!ReadFrameBounds(Frame, Box)) return false;
    const double CentreX = Box.Left + Box.Width / 2;
    const double CentreY = Box.Top + Box.Height / 2;
    TGeoPage* Home = nullptr;
    int32_t Homes = 0;
    for (TGeoPage& Page : Pages) {
      const TGeoBox& B = Page.Bounds;
      // The comparisons are strict, so a frame centred exactly on the spine belongs to neither
      // page and is refused.
      if (CentreX > B.Left && CentreX < B.Left + B.Width && CentreY > B.Top && CentreY < B.Top + B.Height) {
        Home = &Page;
        ++Homes;
      }
    }
    if (Homes != 1) return false;
    if (Home->Frame) {
      Reason = "multiple linked frames on a single page";
      return false;
    }
    // Without a resize other items may share the spread. If the new area leaves the old frame
    // content, visible artwork refuses the fit, and the page's master is noted for
    // CheckMasterSpread. With a resize such items were ruled out above.
    if (!Geo.Resize) {
      const TGeoBox Area = TextArea(*Home, Geo);
      if (AreaOutsideFrameContent(Frame, Box, Area.Left, Area.Top, Area.Width, Area.Height)) {
        if (HasVisibleItems(Spread, false)) {
          Reason = "expanded body may overlap artwork or a group in a former margin";
          return false;
        }
        const std::string Master = GetAttr(Home->Node, "AppliedMaster");
        // Each master is noted once. CheckMasterSpread erases a single occurrence, so a duplicate
        // would stay behind and force a refusal at the end.
        if (!Master.empty() && Master != "n" && Geo.ExpandedMasters.find(MasterToken(Master)) == std::string::npos)
          Geo.ExpandedMasters += MasterToken(Master);
      }
    }
    Home->Frame = Frame;
  }

  if (!IsMaster && !Geo.Resize) {
    Reason = "cannot exclude intersection with a foreign text frame";
    for (const TXmlNode Frame : Frames) {
      if (GetAttr(Frame, "ParentStory") == Geo.Story || !IsPrintingAndVisible(Frame)) continue;
      TGeoBox Box;
      // A visible foreign frame whose box cannot be determined might overlap, so it refuses the
      // spread just as a proven overlap does.
      if (!ReadFrameBounds(Frame, Box)) return false;
      for (const TGeoPage& Page : Pages)
        if (Page.Frame && Overlap(Box, TextArea(Page, Geo))) return false;
    }
  }

  if (!IsMaster && Geo.Resize) {
    Reason = "spread offsets would produce overlapping pages after paper resize";
    // The first spread has no predecessor to compare with. Later ones must lie at least one
    // original page height below it, or the even shift that follows would not keep the pages
    // apart.
    if (Geo.SpreadCount > 0 && Geo.OriginalHeight > SpreadY - Geo.PreviousSpreadY + kGeoTolerance) return false;
    // Stores the offset from before the shift, so the next spread is compared in the same old
    // coordinates.
    Geo.PreviousSpreadY = SpreadY;
    // The shift grows with the spread index and so preserves the gaps: from 792 to 842 high, the
    // third spread moves down by 2 * 50 = 100.
    SetAttr(Spread, "ItemTransform",
            Translation(SpreadX, SpreadY + Geo.SpreadCount * (Geo.Height - Geo.OriginalHeight)));
  }

  for (TGeoPage& Page : Pages) {
    if (!IsMaster && !Page.Frame) continue;
    if (Geo.Resize) {
      // A left page keeps its edge at the spine: Left -612 with new width 595 gives D = 17 and
      // Left -595. A right page keeps its left edge, and a page without facing stays centred.
      // Vertically the middle stays put.
      const double D = Page.Bounds.Width - Geo.Width;
      if (Page.IsLeft)
        Page.Bounds.Left += D;
      else if (!Geo.Facing)
        Page.Bounds.Left += D / 2;
      Page.Bounds.Top += (Page.Bounds.Height - Geo.Height) / 2;
      Page.Bounds.Width = Geo.Width;
      Page.Bounds.Height = Geo.Height;
      // The bounds restart at the origin and the transform carries the position, the same form
      // that ReadPageBounds accepts.
      SetAttr(Page.Node, "GeometricBounds", "0 0 " + FormatLength(Geo.Height) + " " + FormatLength(Geo.Width));
      SetAttr(Page.Node, "ItemTransform", Translation(Page.Bounds.Left, Page.Bounds.Top));
    }
    const TXmlNode Margins = FindChild(Page.Node, "MarginPreference");
    if (!Margins) {
      Reason = "page has no writable MarginPreference";
      return false;
    }
    WriteMarginPreference(Margins, Geo, Page.IsLeft, true, Page.PhysicalLeft, Page.PhysicalRight);
    if (!IsMaster) {
      Reason = "unsupported frame preferences or inset list";
      // Must follow the resize, because the frame is placed from the updated page bounds.
      if (!ReshapeTargetFrame(Page.Frame, Geo, Page.Bounds.Left + Page.PhysicalLeft, Page.Bounds.Top + Geo.Top))
        return false;
      Geo.FrameCount += 1;
    }
    Changed = true;
  }

  // The counts move on only after the whole spread has succeeded; masters are not pages of the
  // document and leave them alone.
  if (!IsMaster) {
    Geo.PageCount += PagesHere;
    Geo.SpreadCount += 1;
  }
  Reason.clear();
  return true;
}

// ---------------------------------------------------------------------------
// The package's fitting

bool TIdmlPackage::ApplySourceGeometry(const std::string& StoryId, TXmlNode Article, int32_t ExpectedFrames,
                                       TStrings* Log, double& ColumnWidth, double& TextWidth) {
  // Results are cleared first, so after a refusal both widths are 0 and no layout parts remain
  // from an earlier call.
  ColumnWidth = 0;
  TextWidth = 0;
  FLayoutParts.reset();
  auto Refuse = [Log](const std::string& Reason) {
    if (Log) Log->Add("WARN | Source layout | Template geometry retained | " + Reason);
    return false;
  };
  auto Say = [Log](const std::string& Line) {
    if (Log) Log->Add(Line);
  };

  if (ExpectedFrames <= 0) return Refuse("no target frames");
  TStrings References;
  Parts("Preferences", References);
  if (References.Count() != 1 || References[0] != "Resources/Preferences.xml")
    return Refuse("missing or ambiguous preferences");
  TXmlDocument Preferences = Xml(References[0]);

  TSourceGeometry Geo;
  std::string Reason;
  if (!ReadSourceGeometry(Article, Preferences.Node(), StoryId, Reason, Geo)) return Refuse(Reason);

  // Collects layers that are locked or hidden; a target frame on one of them cannot be reshaped
  // even if the frame itself is open.
  std::unordered_set<std::string> ClosedLayers;
  for (const TXmlNode Layer : ChildElements(FDesign.DocumentElement(), "Layer"))
    if (IsTrueAttribute(Layer, "Locked") || IsFalseOrZero(Layer, "Visible")) ClosedLayers.insert(GetAttr(Layer, "Self"));

  TIdmlLayoutParts Replaced;
  // Stores the edited part as text in the local map, so a later refusal drops the work on all
  // parts together.
  auto Keep = [&Replaced](const std::string& Member, const TXmlDocument& Doc) { Replaced[Member] = SerializeXml(Doc); };

  TStrings Spreads;
  Parts("Spread", Spreads);
  // The order of the parts matters: page parity and the shift of later spreads depend on what
  // earlier ones added to Geo.
  for (const std::string& Member : Spreads.Lines()) {
    CheckCancel(Log);
    TXmlDocument Doc = Xml(Member);
    // This search reaches frames at any depth, also inside groups, unlike AdaptSpread, which looks
    // at direct children.
    if (!ClosedLayers.empty())
      for (const TXmlNode Frame : SelectNodes(Doc.Node(), "//TextFrame[@ParentStory]"))
        if (GetAttr(Frame, "ParentStory") == StoryId && ClosedLayers.count(GetAttr(Frame, "ItemLayer")))
          return Refuse("locked or hidden target layer");
    bool Changed = false;
    if (!AdaptSpread(Doc.Node(), false, Geo, Reason, Changed)) return Refuse(Member + " | " + Reason);
    if (Changed) Keep(Member, Doc);
  }
  // AdaptSpread does not see grouped frames, so a story with such frames yields a count below the
  // expected one.
  if (Geo.FrameCount != ExpectedFrames || Geo.FrameCount <= 0) return Refuse("target frames inside groups or missing");

  // AdaptSpread allows at most one target frame per page, so equal counts mean that each page of
  // the document carries one.
  const bool EveryPage = Geo.PageCount == Geo.FrameCount;
  // Masters are visited for two reasons: to adapt them when the whole document is fitted, and to
  // verify those behind expanded pages.
  if (EveryPage || !Geo.ExpandedMasters.empty()) {
    TStrings Masters;
    Parts("MasterSpread", Masters);
    for (const std::string& Member : Masters.Lines()) {
      CheckCancel(Log);
      TXmlDocument Doc = Xml(Member);
      // Runs before AdaptSpread and even when masters are not adapted, since an expanded body
      // could cover their items in either case.
      if (!CheckMasterSpread(Doc.Node(), Geo)) return Refuse(Member + " | expanded body may overlap items on its master");
      if (!EveryPage) continue;
      bool Changed = false;
      if (AdaptSpread(Doc.Node(), true, Geo, Reason, Changed)) {
        if (Changed)
          Keep(Member, Doc);
        else
          Say("INFO | Source layout | Custom master retained | " + Member);
      } else if (Geo.Resize) {
        return Refuse(Member + " | " + Reason);
      } else {
        Say("WARN | Source layout | Unchanged custom master | " + Member + " | " + Reason);
      }
    }
    // An id left here belongs to a master that did not turn up among the parts, so nothing is
    // known about its items.
    if (!Geo.ExpandedMasters.empty()) return Refuse("cannot verify master of expanded page");
  }

  // Document-wide preferences change only when the whole document was fitted; otherwise they would
  // also alter pages that kept the template layout.
  if (EveryPage) {
    WritePagePreferences(Preferences.Node(), Geo);
    Keep(References[0], Preferences);
  } else if (Geo.Resize) {
    return Refuse("paper resize would affect unrelated pages");
  }

  // Set after the last possible refusal, so nonzero widths go together with a completed fit.
  ColumnWidth = Geo.ColumnWidth;
  TextWidth = Geo.TextWidth;
  FLayoutParts = std::move(Replaced);
  Say("OK | Source layout | " + StoryId + " | Frames " + FormatInteger(Geo.FrameCount) + ", page " +
      FormatFixed3(Geo.Width) + " x " + FormatFixed3(Geo.Height) + " pt, text " + FormatFixed3(Geo.TextWidth) + " x " +
      FormatFixed3(Geo.TextHeight) + " pt, columns " + FormatInteger(Geo.Columns) + " x " +
      FormatFixed3(Geo.ColumnWidth) + " pt");
  return true;
}

// ---------------------------------------------------------------------------
// Column width of a template frame

double GetFrameColumnWidth(TXmlNode Frame, bool& SingleColumn) {
  const TXmlNode Preference = FindChild(Frame, "TextFramePreference");
  int32_t Columns = 0;
  // An unreadable count becomes 0, which makes SingleColumn false and leads to the stored width
  // below.
  if (!ParseInteger(GetAttr(Preference, "TextColumnCount"), Columns)) Columns = 0;
  SingleColumn = Columns == 1;

  double Result = 0;
  // The stored fixed width is the fallback for each early return that follows; missing, unreadable
  // or negative it is 0.
  if (!ParseFinite(GetAttr(Preference, "TextColumnFixedWidth"), Result) || Result < 0) Result = 0;

  auto Off = [&](const char* Name) {
    const std::string Value = GetAttr(Preference, Name);
    // The mode must be switched off explicitly; an empty value or "False" with a capital does not
    // count and keeps the stored width.
    return Value == "false" || Value == "0";
  };
  if (!Off("UseFixedColumnWidth") || !Off("UseFlexibleColumnWidth") || Columns < 1 || Columns > kGeoMaxColumns)
    return Result;
  double Gutter = 0;
  // The gutter is read only for several columns, as it cancels out of the formula for one.
  if (Columns > 1 && (!ParseFinite(GetAttr(Preference, "TextColumnGutter"), Gutter) || Gutter < 0)) return Result;
  const auto Insets = ReadInsets(Frame);
  if (!Insets) return Result;
  const double Left = (*Insets)[1];
  const double Right = (*Insets)[3];
  const double Width = FramePathWidth(Frame);
  // A frame 500 wide with side insets of 10 and two columns 20 apart gives (500 - 10 - 10 - 20) /
  // 2 = 230. A frame that is not a rectangle has width 0, so the result is not positive and the
  // stored width stands.
  const double Column = (Width - Left - Right - (Columns - 1) * Gutter) / Columns;
  if (Column > 0 && std::isfinite(Column)) Result = Column;
  return Result;
}
