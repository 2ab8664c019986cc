// Page geometry from the collected settings, run metrics, and the "tex…"
// attributes of the article root.
#include <cmath>
#include <utility>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/layout/LatexSourceLayout.h"

using namespace layouttext;

namespace {

// Leading of a run by the first bound (bp, strict) that its size exceeds, in pt.
struct TLeadingRow {
  double Above;
  double Leading;
};

// RunMetrics stops at the first row whose bound the size exceeds, so the bounds must keep falling
// down the table. A size of 7 or less matches no row and gets kSmallestLeading.
constexpr TLeadingRow kRunLeadings[] = {{23, 30}, {19, 25}, {16, 22}, {13, 18}, {11, 14},
                                        {10, 13.6}, {9, 12}, {8, 11}, {7, 9.5}};
constexpr double kSmallestLeading = 8;

constexpr std::u16string_view kPageStyles[] = {u"plain", u"empty", u"fancy", u"headings"};
// Paired by index with Headers: slots 0 to 2 are the header, 3 to 5 the footer, so both orders
// must change together.
constexpr const char* kHeaderAttrs[] = {"texheadleft", "texheadcenter", "texheadright",
                                        "texfootleft", "texfootcenter", "texfootright"};

}  // namespace

void TSourceLayout::RunMetrics(TXmlNode Run, std::u16string_view Key) const {
  if (!Standard) return;
  const double Size = FontSizeOf(Key);
  if (Size <= 0) return;
  double RunLeading = Leading;
  // A run at body size keeps the body's own leading; another size takes it from the table. A 12 bp
  // run fails the bounds 23 to 13, exceeds 11 and gets 14 pt, before Stretch.
  if (std::fabs(Size - Em) >= 0.001) {
    RunLeading = kSmallestLeading * kPt;
    for (const TLeadingRow& Row : kRunLeadings)
      if (Size > Row.Above) {
        RunLeading = Row.Leading * kPt;
        break;
      }
  }
  SetAttr(Run, "texpointsize", FormatTexNumber(Size));
  SetAttr(Run, "texrunleading", FormatTexNumber(RunLeading * Stretch));
}

// Solves margin + body + margin = Total for one axis. A negative A, B or Body means unset, and a
// Scale of 0 means none given. Ratio is A's share of the free space when both margins are unset.
// The solved values are written back through the references.
bool SolveAxis(bool Center, double& A, double& B, double Total, double& Body, double Scale, double Ratio) {
  if (Body == 0) return false;
  if (Body < 0 && Scale == 0 && A < 0 && B < 0) return false;
  if (Center) Ratio = 0.5;
  if (A < 0 || B < 0) {
    // Centred with one margin known and no body size: the known margin is copied to the other side
    // and the body is what remains.
    if (Body < 0 && Scale == 0 && Center) {
      (A < 0 ? A : B) = A < 0 ? B : A;
    } else {
      // With Total 600, A 100 and neither B, Body nor Scale given, Body becomes 420 and B 80. With
      // Total 600, Body 400, both margins unset and Ratio 0.4, A becomes 80 and B 120.
      if (Body < 0) Body = Total * (Scale == 0 ? 0.7 : Scale);
      if (A < 0 && B < 0) A = (Total - Body) * Ratio;
      if (A >= 0)
        B = Total - Body - A;
      else
        A = Total - Body - B;
    }
  }
  // A body too large for the space shows up here as a negative margin.
  return A >= 0 && B >= 0 && Total - A - B >= 36;
}

bool TSourceLayout::ComputeMargins(double& L, double& R, double& T, double& B, double& W, double& H) const {
  if (!Geometry || UnsafeGeometry || IncludeMP) return false;
  W = PaperW;
  H = PaperH;
  if (Landscape) std::swap(W, H);
  if (W < 72 || W > 14400 || H < 72 || H > 14400 || Binding >= W) return false;
  L = MarginL;
  R = MarginR;
  T = MarginT;
  B = MarginB;
  double Width = BodyW;
  // The binding strip is taken out before solving and added to the left margin afterwards, so it
  // is not shared out as free space.
  if (!SolveAxis(CenterH, L, R, W - Binding, Width, ScaleH, Mirrored ? 0.4 : 0.5)) return false;
  L += Binding;
  const double HeadPart = CountHead ? HeadHeight + HeadSep : 0;
  const double FootPart = CountFoot ? FootSkip : 0;
  double Height = BodyH;
  // An explicit text height leaves out the counted head and foot, so they are added for solving
  // and moved into the margins below: 600 with 30 and 20 is solved as 650 and leaves 600 for text.
  if (TextHeightSet && Height >= 0) Height += HeadPart + FootPart;
  if (!SolveAxis(CenterV, T, B, H, Height, ScaleV, 0.4)) return false;
  T += HeadPart;
  B += FootPart;
  // SolveAxis tested the height before head and foot joined the margins, so the minimum of 36 is
  // tested again.
  return H - T - B >= 36 && (!TwoColumns || W - L - R - ColGap >= 72);
}

void TSourceLayout::HeadInk(TXmlNode Root) const {
  static constexpr std::u16string_view kCommand = u"\\textcolor";
  // Searches the header slots, not the footer. The first command whose braced name is in Inks
  // wins; an unknown name, or a bracket before the brace, moves on to the next occurrence.
  for (int32_t Slot = 0; Slot < 3; ++Slot) {
    const std::u16string_view Text = Headers[Slot];
    for (size_t At = Text.find(kCommand); At != std::u16string_view::npos; At = Text.find(kCommand, At + 1)) {
      size_t Open = At + kCommand.size();
      while (Open < Text.size() && IsTrimmed(Text[Open])) ++Open;
      if (Open >= Text.size() || Text[Open] != u'{') continue;
      const size_t Close = Text.find(u'}', Open + 1);
      if (Close == std::u16string_view::npos) continue;
      const auto Found = Inks.find(Trim(Text.substr(Open + 1, Close - Open - 1)));
      if (Found == Inks.end()) continue;
      SetAttr(Root, "texheadinkname", SourceText(Found->first));
      SetAttr(Root, "texheadink", SourceText(Found->second));
      return;
    }
  }
}

void TSourceLayout::Publish(TXmlNode Root) {
  // A negative length stands for unset and leaves no attribute, while 0 is written.
  const auto Length = [&](const char* Name, double Value) {
    if (Value >= 0) SetAttr(Root, Name, FormatTexNumber(Value));
  };
  const auto Text = [&](const char* Name, std::u16string_view Value) {
    if (!Value.empty()) SetAttr(Root, Name, SourceText(Value));
  };

  if (Standard) {
    Text("texclass", BaseClass);
    SetAttr(Root, "texsize", std::to_string(ClassSize));
    Length("texbody", Em);
    Length("texleading", Leading * Stretch);
    Length("texstretch", Stretch);
    Length("texindent", Indent);
    Length("texskip", ParSkip);
    Length("texfirstbaseline", TopSkip);
    Length("texheadheight", HeadHeight);
    Length("texheadsep", HeadSep);
    Length("texfootskip", FootSkip);
    Length("texcolumnsep", ColGap);
    if (FirstIndent) SetAttr(Root, "texindentfirst", "1");
    SetAttr(Root, "textwoside", Mirrored ? "1" : "0");
    SetAttr(Root, "texcolumns", TwoColumns ? "2" : "1");
  }
  Length("texitemsep", ItemSep);
  Length("textopsep", TopSep);
  Text("texfont", MainFont);
  Text("texsans", SansFont);
  Text("texmono", MonoFont);
  if (CaptionSize > 0) Length("texcaption", CaptionSize);
  if (CaptionBold) SetAttr(Root, "texcaptionbold", "1");
  if (SubCaptionSize > 0) Length("texsubcaption", SubCaptionSize);

  if (ParityHeaders) {
    LogLine("WARN | TeX layout | Unsupported alternating running headers");
  } else {
    bool Known = false;
    for (std::u16string_view Style : kPageStyles) Known = Known || PageStyle == Style;
    if (Known) Text("texpagestyle", PageStyle);
    if (PageStyle == u"fancy") {
      for (size_t Slot = 0; Slot < Headers.size(); ++Slot) Text(kHeaderAttrs[Slot], Headers[Slot]);
      if (!Inks.empty()) HeadInk(Root);
      Length("texheadrule", HeadRule);
      Length("texfootrule", FootRule);
    }
  }

  double L = 0, R = 0, T = 0, B = 0, W = 0, H = 0;
  // The page size and margins are written as a complete set or not at all. ComputeMargins also
  // fails when no geometry was requested, which the branch below tells apart.
  if (ComputeMargins(L, R, T, B, W, H)) {
    Length("texpaperwidth", W);
    Length("texpaperheight", H);
    Length("texleft", L);
    Length("texright", R);
    Length("textop", T);
    Length("texbottom", B);
    LogLine("INFO | TeX geometry | Requested text area " + FormatTexNumber(W - L - R) + " x " + FormatTexNumber(H - T - B) +
            " bp");
  } else if (Geometry) {
    RetainTemplate(u"Incomplete, unsupported or inconsistent geometry");
  }
}
