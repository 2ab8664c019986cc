// Graphic frame geometry: the visible size, the crop the frame applies and
// the frame's rotation, as the image call that reproduces them.
#include <cmath>
#include <vector>

#include "foundation/OvrantText.h"
#include "latexexport/IdmlGraphicLayout.h"

using namespace latexexport;
using lumovar::text::SameText;
using lumovar::text::TrimText;

namespace {

constexpr double kMinScale = 1e-7;
// Relative when testing the angle between a frame's axes, but a plain limit on the off-diagonal
// terms of a graphic's own transform.
constexpr double kSkewTolerance = 1e-7;
constexpr double kDegreesPerRadian = 57.29577951308232;
// What TeX dimensions hold comfortably, in points, and what is too small to show.
constexpr double kMaxDimension = 8000;
constexpr double kMinDimension = 0.001;
constexpr double kMinCrop = 0.0001;
constexpr double kMinAngle = 0.0001;

bool IsElement(TXmlNode Node, std::string_view Name) {
  return Node && Node.type() == pugi::node_element && GetLocalName(Node) == Name;
}

bool IsPathOpen(const std::string& Value) { return Value == "1" || SameText(Value, "true"); }

}  // namespace

namespace latexexport {

// Proves the shape from its path points, since a Rectangle element can hold an edited path. Box is
// written only on success.
bool RectangleBox(TXmlNode Frame, TBounds& Box) {
  if (!IsElement(Frame, "Rectangle")) return false;
  const TXmlNode Geometry = FindChild(FindChild(Frame, "Properties"), "PathGeometry");
  TXmlNode Path;
  int Paths = 0;
  // A second path would cut a hole or add a part, so just one closed path qualifies.
  for (TXmlNode Child = Geometry.first_child(); Child; Child = Child.next_sibling())
    if (IsElement(Child, "GeometryPathType") && ++Paths == 1) Path = Child;
  if (Paths != 1 || IsPathOpen(TrimText(GetAttr(Path, "PathOpen")))) return false;
  double X[4], Y[4];
  int Count = 0;
  std::vector<double> Anchor;
  for (TXmlNode Point = FindChild(Path, "PathPointArray").first_child(); Point; Point = Point.next_sibling()) {
    if (!IsElement(Point, "PathPointType")) continue;
    if (++Count > 4) return false;
    const std::string At = TrimText(GetAttr(Point, "Anchor"));
    // A handle that differs from its anchor bends the edge. The comparison is textual, so the same
    // point spelled differently is refused too.
    for (const char* Direction : {"LeftDirection", "RightDirection"}) {
      const std::string D = TrimText(GetAttr(Point, Direction));
      if (!D.empty() && D != At) return false;
    }
    if (!ParseNumberList(At, Anchor, 1)) return false;
    X[Count - 1] = Anchor[0];
    Y[Count - 1] = Anchor[1];
  }
  if (Count != 4) return false;
  // Each edge keeps exactly one coordinate, and the kinds alternate.
  bool Vertical[4];
  for (int I = 0; I < 4; ++I) {
    const int J = (I + 1) % 4;
    const bool SameX = X[I] == X[J], SameY = Y[I] == Y[J];
    // Both equal means an edge of no length, neither means a slanted one.
    if (SameX == SameY) return false;
    Vertical[I] = SameX;
  }
  // The points (0,0), (0,10), (20,10), (20,0) give vertical, horizontal, vertical, horizontal and
  // pass; a path that doubles back on itself does not.
  if (Vertical[0] != Vertical[2] || Vertical[1] != Vertical[3] || Vertical[0] == Vertical[1]) return false;
  // Points 0 and 2 are diagonal corners here, so they alone give both extents, whatever the
  // starting corner or direction.
  Box = {std::min(X[0], X[2]), std::min(Y[0], Y[2]), std::max(X[0], X[2]), std::max(Y[0], Y[2])};
  return true;
}

bool FrameRotation(TXmlNode Frame, double& ScaleX, double& ScaleY, double& Angle) {
  double M[6];
  if (!ReadPageTransform(Frame, M)) return false;
  const double A = M[0], B = M[1], C = M[2], D = M[3];
  ScaleX = std::sqrt(A * A + B * B);
  ScaleY = std::sqrt(C * C + D * D);
  // Written as negated comparisons so that a NaN fails as well.
  if (!(ScaleX >= kMinScale) || !(ScaleY >= kMinScale)) return false;
  // A determinant of zero or less means a mirrored or collapsed frame, which a rotation cannot
  // reproduce.
  if (A * D - B * C <= 0) return false;
  // The dot product of the two axes, measured against their lengths: it is near zero only while
  // they stay perpendicular.
  if (std::fabs(A * C + B * D) > kSkewTolerance * ScaleX * ScaleY) return false;
  // Negated because y grows downward here while \rotatebox turns counterclockwise: A = 0, B = 1
  // gives -90.
  Angle = -std::atan2(B, A) * kDegreesPerRadian;
  return true;
}

void GraphicFrameText(TXmlNode Graphic, const std::string& File, const std::string& Options, std::string& Text,
                      std::string& Note) {
  // Note is set ahead of each check, so whichever return is taken leaves its own reason, with Text
  // still the uncropped, unrotated call.
  Note = "Unknown frame geometry; using natural graphic dimensions with page limits";
  Text = "\\IDMLgraphic[" + Options + "]{" + File + "}";
  TBounds F;
  if (!RectangleBox(Graphic.parent(), F)) return;
  Note = "Reflected or skewed frame; using the complete graphic";
  double SX = 0, SY = 0, Angle = 0;
  if (!FrameRotation(Graphic.parent(), SX, SY, Angle)) return;
  Note = "Unsupported graphic transform; using the complete graphic";
  double G[6];
  if (!ReadItemTransform(Graphic, G) || !(G[0] > 0) || !(G[3] > 0) || std::fabs(G[1]) > kSkewTolerance ||
      std::fabs(G[2]) > kSkewTolerance)
    return;
  const double GA = G[0], GD = G[3], GTX = G[4], GTY = G[5];
  Note = "GraphicBounds unavailable; fitting whole graphic to the width of the frame";
  // The size before rotation; the turn is applied around the finished image at the end.
  const double W = (F.R - F.L) * SX, H = (F.B - F.T) * SY;
  if (!(W >= kMinDimension) || !(H >= kMinDimension) || W > kMaxDimension || H > kMaxDimension) {
    Note = "Graphic frame size outside the TeX dimension range";
    return;
  }
  const std::string Opts = Options.empty() ? std::string() : Options + ",";

  const TXmlNode Bounds = FindChild(FindChild(Graphic, "Properties"), "GraphicBounds");
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  if (Bounds && ParseIdmlNumber(GetAttr(Bounds, "Left"), Left) && ParseIdmlNumber(GetAttr(Bounds, "Top"), Top) &&
      ParseIdmlNumber(GetAttr(Bounds, "Right"), Right) && ParseIdmlNumber(GetAttr(Bounds, "Bottom"), Bottom) &&
      Left < Right && Top < Bottom) {
    const double GW = (Right - Left) * GA * SX, GH = (Bottom - Top) * GD * SY;
    // Distance from each image edge inward to the frame edge; negative where the frame reaches
    // past the image. With SX = 1, frame 10 to 50, image 0 to 100, GA = 0.5 and GTX = 4, the image
    // is 50 wide and loses 6 left and 4 right, leaving the frame's 40.
    const double CropLeft = SX * (F.L - Left * GA - GTX);
    const double CropTop = SY * (F.T - Top * GD - GTY);
    const double CropRight = SX * (GTX + Right * GA - F.R);
    const double CropBottom = SY * (GTY + Bottom * GD - F.B);
    Note = "Graphic dimensions or crop outside supported limits";
    double Largest = 0;
    for (double Crop : {CropLeft, CropTop, CropRight, CropBottom}) Largest = std::max(Largest, std::fabs(Crop));
    // A crop as large as the image would leave nothing to show.
    if (!(GW >= kMinDimension) || !(GH >= kMinDimension) || GW > kMaxDimension || GH > kMaxDimension ||
        !(Largest <= kMaxDimension) || CropLeft >= GW || CropRight >= GW || CropTop >= GH || CropBottom >= GH)
      return;
    Text = "\\IDMLgraphic[" + Opts + "width=" + BpText(GW) + ",height=" + BpText(GH) + "]{" + File + "}";
    // \clipbox takes its trims in the order left, bottom, right, top.
    if (Largest > kMinCrop)
      Text = "\\clipbox{" + BpText(CropLeft) + " " + BpText(CropBottom) + " " + BpText(CropRight) + " " +
             BpText(CropTop) + "}{" + Text + "}";
    Note.clear();
  } else {
    // Without bounds the crop is unknown, so only the width is set and Note keeps its warning.
    Text = "\\IDMLgraphic[" + Opts + "width=" + BpText(W) + "]{" + File + "}";
  }
  // Outermost, because the crop was computed along the frame's unrotated axes.
  if (std::fabs(Angle) > kMinAngle) Text = "\\rotatebox{" + FixedText(Angle) + "}{" + Text + "}";
}

}  // namespace latexexport
