// Inline graphics and equations: an anchored Rectangle holding the image,
// EPS, WMF or PDF element and its Link. The \includegraphics options become
// the frame's size, rotation and crop; what cannot be placed stays in the
// story as its LaTeX text (WARN) or as an error text when the file is missing.
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <tuple>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlGraphicProbe.h"
#include "foundation/OvrantText.h"
#include "latexreader/ArticleDocument.h"
#include "platform/FileOps.h"
#include "storywriter/IdmlWriter.h"

namespace attr = article::attr;
using lumovar::text::LowerText;
using lumovar::text::TrimText;

// One measurement of a graphic file: a vector graphic's page box or a raster
// image's header, with the reason of a failure.
struct TGraphicMeasures {
  // Result of one measurement. On failure Ok is false and Reason says why. A vector graphic fills
  // Width and Height, a raster image fills Raster instead, so a caller reads only the part that
  // fits the kind it asked for.
  struct TValue {
    bool Ok = false;
    double Width = 0, Height = 0;
    TRaster Raster;
    std::string Reason;
  };
  // Device, inode, size, modification time, page (0 for a raster) and crop.
  using TKey = std::tuple<uint64_t, uint64_t, uint64_t, int64_t, int32_t, std::string>;
  // Failed measurements are kept too, so a bad file used ten times is read once and gives the same
  // Reason each time. The map doesn't move its entries, so references handed out by Measure
  // survive later insertions.
  std::map<TKey, TValue> Values;

  // The measurement of Path, made once per file as it is now; a file that
  // cannot be examined is measured directly. MeasureVectorGraphic's
  // EInOutError passes through and is not kept.
  const TValue& Measure(const std::string& Path, bool Vector, int32_t Page, const std::string& Crop) {
    platform::FileIdentity Id;
    const bool Known = platform::RegularFileIdentity(Path, Id) == 0;
    // Page and Crop are blanked for a raster image, since they have no bearing on it; all its uses
    // then share one entry. A PDF gets an entry per page and page box.
    TKey Key(Id.Device, Id.Inode, Id.Size, Id.ModifiedNs, Vector ? Page : 0, Vector ? Crop : std::string());
    if (Known)
      if (auto Found = Values.find(Key); Found != Values.end()) return Found->second;
    TValue V;
    if (Vector)
      V.Ok = MeasureVectorGraphic(Path, Page, V.Width, V.Height, V.Reason, Crop);
    else
      V.Ok = ProbeImage(Path, V.Raster, V.Reason);
    // Without an identity the key would hold nothing that tells this file from another, so the
    // result goes into a single slot outside the map.
    if (!Known) {
      Unknown = std::move(V);
      return Unknown;
    }
    // The insertion comes after the measuring, so an exception thrown above leaves no entry behind
    // and the next use tries again.
    return Values.emplace(std::move(Key), std::move(V)).first->second;
  }

 private:
  // Last result for a file without an identity. The next such call overwrites it, so a reference
  // to it has to be read before Measure is called again.
  TValue Unknown;
};

namespace {

// IDML coordinates and sizes the frame may take.
constexpr double kMaxCoordinate = 15552;

// Ends a placement that keeps the LaTeX text; Reason goes into the WARN line.
struct TKeepAsLatex {
  std::string Reason;
};

// Unwinds to the handler at the end of WriteGraphic, the one place that catches TKeepAsLatex, so
// call it only inside that try block and before any element has been created.
[[noreturn]] void Keep(std::string Reason) { throw TKeepAsLatex{std::move(Reason)}; }

// Uses the error_code overload, so a path that can't be examined counts as absent instead of
// throwing.
bool FileExists(const std::string& Path) {
  std::error_code Ec;
  return !Path.empty() && std::filesystem::exists(std::filesystem::path(Path), Ec);
}

// The dot is part of the result, so comparisons read ".pdf", and "Plot.PDF" matches as well.
std::string LowerExtension(const std::string& Path) {
  return LowerText(std::filesystem::path(Path).extension().string());
}

// A number as the options write it: the whole text, finite.
bool OptionNumber(const std::string& Text, double& Value) { return ParseStoryNumber(Text, Value); }

}  // namespace

// Reads the options, measures the file, turns trim and sizes into the scales SX and SY, fits and
// checks them, and only then builds the frame. Each refusal happens before the first element is
// made, so the fallback text can't end up next to a half-built Rectangle. Avail is the width that
// relative lengths refer to and, later, the limit for the rotated picture.
void TStoryWriter::WriteGraphic(TXmlNode Run, TXmlNode Node, double Avail) {
  const std::string Element = GetLocalName(Node);
  const bool IsMath = Element == article::kMath;
  std::string Path = GetAttr(Node, attr::kSrc);
  std::string Source = GetAttr(Node, attr::kSource);
  // Taken before Path is resolved below, so messages show the name as the source gives it and not
  // the resolved one.
  if (Source.empty()) Source = Path;
  std::string Raw = IsMath ? GetNodeText(Node) : GetAttr(Node, attr::kRaw);

  const std::string WidthAttr = TrimText(GetAttr(Node, attr::kWidth));
  std::string Options = TrimText(GetAttr(Node, attr::kOptions));
  if (Options.empty() && !WidthAttr.empty()) Options = "width=" + WidthAttr;
  // Rebuilds the command when the node doesn't carry it: options "width=5cm" and source "fig" give
  // \includegraphics[width=5cm]{fig}. This text is what the story keeps if placement fails.
  if (Raw.empty())
    Raw = "\\includegraphics" + (Options.empty() ? std::string() : "[" + Options + "]") + "{" + Source + "}";

  // An equation without an image and a diagram flagged as partial have nothing to place; their
  // LaTeX goes into the story with no log line.
  if ((IsMath && Path.empty()) || (Element == article::kDiagram && GetAttr(Node, attr::kGraphicpartial) == "1")) {
    AddContent(Run, ToLineSeparators(Raw));
    return;
  }

  // Resolves a relative path against the source directory. The normalising is purely textual:
  // "a/../b.pdf" becomes "b.pdf" without touching the disk.
  if (!Path.empty() && !std::filesystem::path(Path).is_absolute() && !FSourceDir.empty())
    Path = (std::filesystem::path(FSourceDir) / Path).lexically_normal().string();

  auto Log = [this](const std::string& Line) {
    if (FLog) FLog->Add(Line);
  };
  // Writes the error text followed by the LaTeX command. An error already recorded on the node is
  // reused and not logged here; only a newly worded one gets an ERROR line. Path is captured by
  // reference, so the log shows the resolved path.
  auto WriteMissing = [&]() {
    std::string Error = GetAttr(Node, attr::kGraphicerror);
    if (Error.empty()) {
      Error = "Не найден рисунок";
      if (!Source.empty()) Error += " «" + Source + "»";
      Log("ERROR | Графика | " + Error + " | " + GetAttr(Node, attr::kSourcefile) + " | " + Path +
          " | Исходная команда LaTeX сохранена");
    }
    AddContent(Run, ToLineSeparators("[ERROR " + Error + "] " + Raw));
  };

  try {
    // The handler checks the file again: a missing picture ends in WriteMissing, while an equation
    // keeps its LaTeX and this reason goes into the log.
    if (Path.empty() || !FileExists(Path)) Keep("file unavailable");

    const TXmlNode Paragraph = Node.parent();
    const bool Sideways = !IsMath && GetAttr(Paragraph, attr::kSideways) == "1";
    // A sideways picture runs along the page's height, so its relative widths refer to the text
    // height. Avail returns to the column width further down, before the fitting.
    if (FPhysical && Sideways && ArticleNumber(attr::kTextheight, 0) > 0) Avail = ArticleNumber(attr::kTextheight, 0);
    {
      double Factor = 0;
      // Narrows Avail to the share that holds at this place: 0.5 turns 400 into 200. Panels have
      // their own factor. A missing, non-positive or oversized factor leaves Avail as it was.
      if (ParseStoryNumber(GetAttr(Node, FInPanel ? attr::kInnerfactor : attr::kLinefactor), Factor) &&
          IsPositiveFinite(Factor) && Factor < 100)
        Avail *= Factor;
    }

    const std::string Ext = LowerExtension(Path);
    std::string Kind = "Image";
    std::string TypeName;
    int32_t Page = 1;
    std::string Crop = CropPdfName;
    double Angle = 0;
    double Scale = 1;
    bool ScaleSeen = false;
    // Records whether angle came before any size. "angle=90,width=5cm" sizes the rotated box,
    // "width=5cm,angle=90" sizes the picture and rotates it afterwards.
    bool RotateFirst = false;
    bool KeepAspect = false;
    bool Clip = false;
    bool HaveWidth = false;
    bool HaveHeight = false;
    std::string TrimValue;
    bool IsViewport = false;
    std::string WidthText;
    std::string HeightText;

    size_t At = 0;
    // The comparison includes the end so that the last item is handled; for empty options the loop
    // makes one pass with an empty key, which is skipped. At then lies one past the size and the
    // loop stops.
    while (At <= Options.size()) {
      size_t Comma = Options.find(',', At);
      if (Comma == std::string::npos) Comma = Options.size();
      const std::string Item = Options.substr(At, Comma - At);
      At = Comma + 1;
      const size_t Eq = Item.find('=');
      const std::string Key = TrimText(Item.substr(0, Eq));
      // A bare key counts as true, so "clip" equals "clip=true".
      std::string Value = Eq == std::string::npos ? "true" : TrimText(Item.substr(Eq + 1));
      if (Eq != std::string::npos && Value.size() >= 2 && Value.front() == '{' && Value.back() == '}')
        Value = TrimText(std::string_view(Value).substr(1, Value.size() - 2));
      if (Key.empty()) continue;
      if (Key == "clip" || Key == "keepaspectratio") Value = LowerText(Value);
      if (Value.empty() &&
          (Key == "width" || Key == "height" || Key == "totalheight" || Key == "trim" || Key == "viewport"))
        Keep("empty option " + Key);
      // The first width is taken. A repeated one fails this test, falls through the chain and ends
      // as an unsupported option; height and scale work the same way, with totalheight counted as
      // height.
      if (Key == "width" && !HaveWidth) {
        WidthText = Value;
        HaveWidth = true;
      } else if ((Key == "height" || Key == "totalheight") && !HaveHeight) {
        HeightText = Value;
        HaveHeight = true;
      } else if (Key == "scale" && !ScaleSeen) {
        if (!OptionNumber(Value, Scale) || !IsPositiveFinite(Scale)) Keep("invalid scale");
        ScaleSeen = true;
      } else if (Key == "keepaspectratio" && (Value == "true" || Value == "false")) {
        KeepAspect = Value == "true";
      } else if (Key == "clip" && (Value == "true" || Value == "false")) {
        Clip = Value == "true";
      } else if (Key == "trim" || Key == "viewport") {
        // trim and viewport share one value, and the later of the two wins. The numbers are read
        // after the measuring, because a viewport can be converted only when the original size is
        // known.
        TrimValue = Value;
        IsViewport = Key == "viewport";
      } else if (Key == "pagebox" && Ext == ".pdf") {
        const std::string Box = LowerText(Value);
        if (Box == "mediabox")
          Crop = CropMediaName;
        else if (Box == "cropbox")
          Crop = CropPdfName;
        else if (Box == "bleedbox")
          Crop = CropBleedName;
        else if (Box == "trimbox")
          Crop = CropTrimName;
        else if (Box == "artbox")
          Crop = CropArtName;
        else
          Keep("invalid PDF page box " + Value);
      } else if (Key == "page" && Ext == ".pdf") {
        double P = 0;
        // The bounds are tested before the cast, as converting a double outside the range of
        // int32_t is undefined. "2.5" and "0" are refused.
        if (!OptionNumber(Value, P) || P < 1 || P != std::floor(P) || P > INT32_MAX) Keep("invalid page");
        Page = static_cast<int32_t>(P);
      } else if (Key == "angle") {
        if (!OptionNumber(Value, Angle) || std::fabs(Angle) > 36000) Keep("invalid angle");
        RotateFirst = !HaveWidth && !HaveHeight;
      } else if (Key == "origin") {
        if (Value != "c") Log("WARN | Rotation origin normalised to bounding box: " + Value);
      } else {
        // An unknown option could change the look in a way the frame wouldn't show, so the whole
        // command stays as LaTeX instead of being placed without it.
        Keep("unsupported graphics option " + TrimText(Item));
      }
    }

    double W0 = 0, H0 = 0, Baseline = 0;
    TRaster Raster;
    bool Probed = false;
    if (IsMath) {
      // An equation's size comes from the node, not from the file. The EConvertError thrown here
      // isn't caught in this method and passes to the caller.
      if (!ParseStoryNumber(GetAttr(Node, attr::kWidthpt), W0) || !ParseStoryNumber(GetAttr(Node, attr::kHeightpt), H0) ||
          !ParseStoryNumber(GetAttr(Node, attr::kBaselinept), Baseline))
        throw EConvertError("Missing equation dimensions: " + Path);
      if (Ext == ".eps") {
        Kind = "EPS";
        TypeName = "$ID/EPS";
      } else if (Ext == ".wmf") {
        Kind = "WMF";
        TypeName = "$ID/Windows Metafile";
      } else if (Ext == ".gif") {
        TypeName = "$ID/CompuServe GIF";
      } else {
        throw EConvertError("Unsupported equation format: " + Path);
      }
    } else if (Ext == ".pdf" || Ext == ".eps") {
      std::string Reason;
      bool Measured = false;
      try {
        if (!FMeasures) FMeasures = std::make_shared<TGraphicMeasures>();
        // M refers into the cache; what is needed is copied at once. Page and Crop must be the
        // same values that PDFAttribute gets below, or the bounds would describe another page box.
        const TGraphicMeasures::TValue& M = FMeasures->Measure(Path, true, Page, Crop);
        Measured = M.Ok;
        Reason = M.Reason;
        if (Measured) {
          W0 = M.Width;
          H0 = M.Height;
        }
      } catch (const EInOutError& E) {
        // A vector file that exists but cannot be read fails this picture
        // alone, like a missing one, with the system's reason.
        if (!FileExists(Path)) {
          // The file was there at the start of the try block and has gone since, so it is treated
          // as missing.
          WriteMissing();
          return;
        }
        std::string Error = E.Message();
        Log("ERROR | Графика | " + Error + " | " + GetAttr(Node, attr::kSourcefile) + " | " + Path +
            " | Исходная команда LaTeX сохранена");
        AddContent(Run, ToLineSeparators("[ERROR " + Error + "] " + Raw));
        return;
      }
      if (!Measured) Keep(Reason);
      if (Ext == ".pdf") {
        Kind = "PDF";
        TypeName = "$ID/Adobe Portable Document Format (PDF)";
      } else {
        Kind = "EPS";
        TypeName = "$ID/EPS";
      }
    } else {
      if (!FMeasures) FMeasures = std::make_shared<TGraphicMeasures>();
      const TGraphicMeasures::TValue& M = FMeasures->Measure(Path, false, 0, std::string());
      if (!M.Ok) Keep(M.Reason);
      // Copied because the resolution is needed again when the Image element is written.
      Raster = M.Raster;
      W0 = Raster.Width;
      H0 = Raster.Height;
      TypeName = Raster.Kind;
      Probed = true;
    }
    if (!IsPositiveFinite(W0) || !IsPositiveFinite(H0) || W0 > 1e8 || H0 > 1e8) Keep("invalid original size");

    double L = 0, B = 0, R = 0, T = 0;
    if (!TrimValue.empty()) {
      size_t Pos = 0;
      // Reads the next whitespace-separated length. A bare number gets the unit bp, so "10" is
      // read as "10bp". The minus sign is taken off before ParseLength and applied afterwards; a
      // negative trim makes the visible area larger than the picture.
      auto ReadTrimValue = [&](double& Value) {
        while (Pos < TrimValue.size() && static_cast<unsigned char>(TrimValue[Pos]) <= 32) ++Pos;
        const size_t Start = Pos;
        while (Pos < TrimValue.size() && static_cast<unsigned char>(TrimValue[Pos]) > 32) ++Pos;
        std::string Token = TrimValue.substr(Start, Pos - Start);
        if (Token.empty()) return false;
        const bool Negative = Token.front() == '-';
        if (Negative) Token.erase(0, 1);
        if (!Token.empty() && ((Token.back() >= '0' && Token.back() <= '9') || Token.back() == '.')) Token += "bp";
        if (!ParseLength(Token, Avail, true, Value)) return false;
        if (Negative) Value = -Value;
        return true;
      };
      // The values come in the order left, bottom, right, top, and evaluation from left to right
      // consumes them so. Fewer than four fail here, more than four at the check below.
      if (!ReadTrimValue(L) || !ReadTrimValue(B) || !ReadTrimValue(R) || !ReadTrimValue(T)) Keep("invalid trim");
      while (Pos < TrimValue.size() && static_cast<unsigned char>(TrimValue[Pos]) <= 32) ++Pos;
      if (Pos < TrimValue.size()) Keep("invalid trim");
      // A viewport gives the upper right corner, not margins. For a 200 x 100 picture, "10 20 110
      // 80" becomes R = 200 - 110 = 90 and T = 100 - 80 = 20, leaving 100 x 60 visible.
      if (IsViewport) {
        R = W0 - R;
        T = H0 - T;
      }
      if (!Clip) Log("WARN | trim or viewport without clip: IDML clips to the frame edges.");
    }
    const double VisW = W0 - L - R;
    const double VisH = H0 - T - B;
    // Written as a negated comparison so that NaN is refused as well. Both values are divisors
    // below.
    if (!(VisW >= 1e-7) || !(VisH >= 1e-7)) Keep("empty crop");

    if (ScaleSeen && Angle != 0 && (HaveWidth || HaveHeight)) Keep("combined dimensions, rotation and scale");

    double C = std::cos(Angle * std::numbers::pi / 180);
    double S = std::sin(Angle * std::numbers::pi / 180);
    double SX = Scale, SY = Scale;
    if (HaveWidth) {
      double Length = 0;
      if (!ParseLength(WidthText, Avail, false, Length)) Keep("invalid width " + WidthText);
      // Divides by the width of the rotated box when the angle came first. A 200 x 100 picture
      // with angle=90,width=50 gives 50 / 100 = 0.5; with the size first it is 50 / 200 = 0.25.
      SX = Length / (RotateFirst ? VisW * std::fabs(C) + VisH * std::fabs(S) : VisW);
      // Width alone keeps the proportions and replaces any scale option; a height may still change
      // SY.
      SY = SX;
    }
    if (HaveHeight) {
      double Length = 0;
      if (ParseLength(HeightText, Avail, false, Length)) {
        SY = Length / (RotateFirst ? VisH * std::fabs(C) + VisW * std::fabs(S) : VisH);
        if (!HaveWidth) {
          SX = SY;
        } else if (KeepAspect) {
          // The smaller factor makes the picture fit both limits: 0.5 from the width and 0.3 from
          // the height give 0.3 for both.
          SX = SY = std::min(SX, SY);
        } else if (RotateFirst && Angle != 0) {
          // The frame rotates a picture that is already scaled. Stretching the rotated box
          // unevenly would need a shear, which this pair of transforms can't express.
          Keep("nonuniform scale after rotation");
        }
      } else if (KeepAspect && HaveWidth && HeightText.ends_with("\\textheight")) {
        Log("WARN | Unknown text height: width controls aspect ratio for " + Source);
      } else {
        Keep("invalid height " + HeightText);
      }
    }

    if (!IsMath && FTurnActive > 0 && FTurnKind == "turnfigure") {
      // The picture itself stays unturned here, as recomposition will turn it. The width is
      // recorded before the reduction below, and FinishRotation puts it into the request.
      FTurnWidths = FormatNumber(VisW * SX * std::fabs(C) + VisH * SY * std::fabs(S));
    } else if (Sideways) {
      Angle += 90;
      // Both values must follow the new angle, since the fitting, the frame's matrix and the line
      // height below all use them.
      C = std::cos(Angle * std::numbers::pi / 180);
      S = std::sin(Angle * std::numbers::pi / 180);
      Log("WARN | Sideways graphic rotated as a single image, caption remains horizontal");
    }
    if (FPhysical && Sideways) Avail = ArticleNumber(attr::kColumnwidth, Avail);

    if (!IsMath && Avail > 0 && (FPhysical || FInPanel || Sideways)) {
      const double Rotated = VisW * SX * std::fabs(C) + VisH * SY * std::fabs(S);
      if (Rotated > Avail + 0.001) {
        // One factor for both directions keeps the proportions: 300 in a width of 240 gives 0.8.
        // The small tolerance above avoids a reduction caused by rounding alone.
        SX *= Avail / Rotated;
        SY *= Avail / Rotated;
        Log("WARN | Graphic reduced to fit local width: " + Source);
      }
    }

    // Checked before multiplying: a factor up to kMaxCoordinate / VisW keeps the frame's width
    // within the limit. The lower bound stops scales too small to be written usefully.
    if (!std::isfinite(SX) || !std::isfinite(SY) || SX < 1e-12 || SY < 1e-12 || SX > kMaxCoordinate / VisW ||
        SY > kMaxCoordinate / VisH)
      Keep("scale exceeds supported coordinates or precision");
    const double SW = SX * VisW;
    const double SH = SY * VisH;
    if (SW < 1e-6 || SH < 1e-6 || std::fabs(SX * L) > kMaxCoordinate || std::fabs(SY * T) > kMaxCoordinate)
      Keep("size exceeds supported coordinates or precision");

    // Moves the rotated frame so that its bounding box starts at 0, 0. With 90 degrees and a 100 x
    // 50 frame, C is 0 and S is 1, so TX is 0 and TY is 100; the corner (100, 0) then lands at y =
    // -100 + 100 = 0.
    const double TX = -std::min(0.0, SW * C) - std::min(0.0, SH * S);
    const double TY = -std::min(0.0, -SW * S) - std::min(0.0, SH * C);

    if (FPhysical) {
      const double Leading = ArticleNumber(attr::kTexleading, 12);
      double Height = std::fabs(S) * SW + std::fabs(C) * SH;
      // Adds room above the object: one point for a picture, or the paragraph's gap between
      // leading and body size for an equation, 12 - 10 = 2 with the defaults. Leading is only ever
      // raised, when the object needs more.
      Height += IsMath ? std::max(1.0, Leading - ArticleNumber(attr::kTexbody, 10)) : 1.0;
      if (Leading < Height) {
        if (Height <= 5000)
          SetLeading(Run, Height);
        else
          Log("WARN | Graphic height exceeds the leading range. Check the page manually: " + Source);
      }
      const double TextHeight = ArticleNumber(attr::kTextheight, 0);
      if (TextHeight > 0 && TextHeight < Height) Log("WARN | Graphic taller than the type area: " + Source);
    }

    // Last look before elements are created, as measuring may have used a cached result. An
    // equation isn't checked again.
    if (!IsMath && !FileExists(Path)) {
      WriteMissing();
      return;
    }

    TXmlNode Frame = NewElement(Run, "Rectangle");
    SetAttr(Frame, "ContentType", "GraphicType");
    SetAttr(Frame, "ItemTransform", FormatNumber(C) + " " + FormatNumber(-S) + " " + FormatNumber(S) + " " +
                                        FormatNumber(C) + " " + FormatNumber(TX) + " " + FormatNumber(TY));
    SetAttr(Frame, "FillColor", "Swatch/None");
    const std::string Tint = IsMath ? std::string() : TrimText(GetAttr(Node, attr::kTint));
    if (!Tint.empty()) {
      std::string Name = Tint;
      double Percent = 100;
      bool Valid = true;
      // "red!20" means 20 percent of the colour: the name becomes "Red", looked up as "Color/Red",
      // and FillTint gets 20. A name without "!" is used at 100. An unknown colour or a bad
      // percentage leaves the frame unfilled and is logged.
      const size_t Bang = Tint.find('!');
      if (Bang != std::string::npos) {
        Name = TrimText(std::string_view(Tint).substr(0, Bang));
        Valid = ParseStoryNumber(Tint.substr(Bang + 1), Percent) && Percent >= 0 && Percent <= 100;
      }
      if (!Name.empty() && Name[0] >= 'a' && Name[0] <= 'z') Name[0] = static_cast<char>(Name[0] - 'a' + 'A');
      if (Valid && !Name.empty() && HasId("Color/" + Name)) {
        SetAttr(Frame, "FillColor", "Color/" + Name);
        SetAttr(Frame, "FillTint", FormatNumber(Percent));
      } else {
        Log("WARN | Unsupported graphic background: " + Tint);
      }
    }
    SetAttr(Frame, "StrokeColor", "Swatch/None");
    SetAttr(Frame, "StrokeWeight", "0");
    TXmlNode Points = AddChild(AddChild(AddChild(AddChild(Frame, "Properties"), "PathGeometry"), "GeometryPathType"),
                               "PathPointArray");
    SetAttr(Points.parent(), "PathOpen", "false");
    // Giving both direction handles the anchor's own position makes the corner sharp and the sides
    // straight.
    auto AddPathPoint = [&](double X, double Y) {
      const std::string At = FormatNumber(X) + " " + FormatNumber(Y);
      TXmlNode Point = AddChild(Points, "PathPointType");
      SetAttr(Point, "Anchor", At);
      SetAttr(Point, "LeftDirection", At);
      SetAttr(Point, "RightDirection", At);
    };
    // The corners are those of the cropped, scaled but unrotated picture; rotation comes from the
    // frame's ItemTransform alone.
    AddPathPoint(0, 0);
    AddPathPoint(0, SH);
    AddPathPoint(SW, SH);
    AddPathPoint(SW, 0);
    TXmlNode Anchor = AddChild(Frame, "AnchoredObjectSetting");
    SetAttr(Anchor, "AnchoredPosition", "InlinePosition");
    if (IsMath) SetAttr(Anchor, "AnchorYoffset", FormatNumber(-Baseline));

    TXmlNode Graphic = NewElement(Frame, Kind);
    // Scales the picture inside the frame and shifts it by the left and top trims, so the visible
    // part starts at the frame's corner: L = 10 at scale 0.5 gives -5. The right and bottom trims
    // need no entry, because the frame's size cuts them off.
    SetAttr(Graphic, "ItemTransform", FormatNumber(SX) + " 0 0 " + FormatNumber(SY) + " " + FormatNumber(-L * SX) +
                                          " " + FormatNumber(-T * SY));
    if (Probed) SetAttr(Graphic, "ActualPpi", FormatNumber(Raster.DpiX) + " " + FormatNumber(Raster.DpiY));
    if (Kind == "Image") SetAttr(Graphic, "ImageTypeName", TypeName);
    TXmlNode Bounds = AddChild(AddChild(Graphic, "Properties"), "GraphicBounds");
    SetAttr(Bounds, "Left", "0");
    SetAttr(Bounds, "Top", "0");
    // The bounds are the whole original size, uncropped and unscaled, since the matrix above does
    // the scaling and the frame the cropping.
    SetAttr(Bounds, "Right", FormatNumber(W0));
    SetAttr(Bounds, "Bottom", FormatNumber(H0));
    if (Kind == "PDF") {
      TXmlNode Pdf = AddChild(Graphic, "PDFAttribute");
      SetAttr(Pdf, "PageNumber", std::to_string(Page));
      SetAttr(Pdf, "PDFCrop", Crop);
      SetAttr(Pdf, "TransparentBackground", "true");
    }
    TXmlNode Link = NewElement(Graphic, "Link");
    SetAttr(Link, "LinkResourceURI", MakeFileUri(Path));
    SetAttr(Link, "LinkResourceFormat", TypeName);
    SetAttr(Link, "StoredState", "Normal");
    SetAttr(Link, "LinkClassID", "35906");
    SetAttr(Link, "LinkClientID", "257");
    Log("OK | IDML " + Kind + " | " + Path + " | " + FormatNumber(SW) + " x " + FormatNumber(SH) + " pt");
  } catch (const TKeepAsLatex& K) {
    // An equation keeps its LaTeX even when its file is absent; a picture does so only while its
    // file exists.
    if (IsMath || FileExists(Path)) {
      Log("WARN | Graphic retained as LaTeX: " + Source + " (" + K.Reason + ").");
      AddContent(Run, ToLineSeparators(Raw));
    } else {
      WriteMissing();
    }
  }
}
