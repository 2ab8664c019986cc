#pragma once
// The page geometry and typography that a LaTeX source asks for: the standard
// class and its size, geometry, caption/subcaption, setspace, indentfirst,
// fancyhdr, enumitem spacing, length assignments, fontspec families and
// \definecolor colours. Collected while the project is read, published once
// as the "tex…" attributes of the article root. Every length is in PostScript
// points (bp). Nothing here raises: whatever cannot be represented keeps the
// template's geometry (RetainTemplate).
//
// The folder latexreader/layout/, unit by unit:
// The page layout the source asks for (`LatexSourceLayout.h`: `TSourceLayout`
// collects class sizes, papers, geometry, caption/setspace/list options,
// lengths, colours, fonts and running heads in `LatexSource*.cpp`, solves the
// page margins and publishes the "tex…" root attributes).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/OvrantXml.h"

class TStrings;
struct TScan;

// Table spacing; the reader's group scopes save and restore it.
struct TTableMetrics {
  double ColSep;    // \tabcolsep (bp)
  double ExtraRow;  // \extrarowheight (bp)
  double Stretch;   // \arraystretch
};

class TSourceLayout {
 public:
  // Exact unit ratios, so published numbers come out digit for digit.
  static constexpr double kPt = 72.0 / 72.27;
  static constexpr double kMm = 72.0 / 25.4;
  static constexpr double kCm = 720.0 / 25.4;
  static constexpr double kDd = 1238.0 / 1157.0 * kPt;
  static constexpr double kSp = kPt / 65536.0;

  static constexpr size_t kMaxDecimalText = 24;
  static constexpr double kMaxDecimal = 10000000;
  static constexpr size_t kMaxLengthText = 512;
  static constexpr double kMaxLength = 16320;
  static constexpr size_t kMaxOptionsText = 65536;
  static constexpr size_t kMaxReasonUnits = 120;
  static constexpr size_t kMaxInkName = 96;
  static constexpr size_t kMaxInks = 256;
  static constexpr size_t kMaxFontName = 200;
  static constexpr size_t kMaxHeaderText = 2048;
  static constexpr size_t kMaxHeaderSelector = 512;

  TSourceLayout();
  virtual ~TSourceLayout();

  // A class (Ext ".cls") or package (".sty") with its full option list.
  void Load(std::u16string_view Key, std::u16string_view Ext, std::u16string_view Options);
  // Offered every control word K, with C just behind it. True: the command
  // and its arguments were consumed; false: C is unchanged.
  bool Directive(TScan& C, std::u16string_view K, bool Pre);
  // Whether K names one of the directives Directive takes.
  static bool IsDirectiveName(std::u16string_view K);
  // A parameterless macro definition (\arraystretch anywhere, others in the
  // preamble); Key without backslash.
  void Definition(std::u16string_view Key, std::u16string_view Value);
  void SaveInk(std::u16string_view Color, std::u16string_view Model, std::u16string_view Code);
  // RRGGBB in upper case, or empty when the expression cannot be resolved.
  std::u16string ResolveInk(std::u16string_view Model, std::u16string_view Spec) const;
  // texpointsize and texrunleading of a run set in the size command Key.
  void RunMetrics(TXmlNode Run, std::u16string_view Key) const;
  void HeadInk(TXmlNode Root) const;
  // Writes the root attributes; once, at the end of the read.
  void Publish(TXmlNode Root);
  // A TeX length in bp; false for what cannot be read.
  bool ParseLength(std::u16string_view Text, double& Value) const;

  // Font size of a size command ("small", "Large" …) in bp; 0 when unknown.
  double FontSizeOf(std::u16string_view Name) const;
  bool SetPaper(std::u16string_view Name);
  void ApplyOptions(std::u16string_view Kind, std::u16string_view Options);
  void GeometryKey(std::u16string_view Key, std::u16string_view Value);
  void LengthAssignment(std::u16string_view Name, std::u16string_view Value, bool Add);
  // \setlength and \addtolength of Name are taken here (table spacing
  // anywhere, page and paragraph lengths in the preamble).
  static bool AssignsLength(std::u16string_view Name, bool Pre);
  void FontDirective(std::u16string_view Command, std::u16string_view Name, std::u16string_view Options);
  void HeaderDirective(std::u16string_view Command, std::u16string_view Selector, std::u16string_view Text);
  std::u16string LookupInk(std::u16string_view Name) const;
  bool ComputeMargins(double& L, double& R, double& T, double& B, double& W, double& H) const;
  void RetainTemplate(std::u16string_view Reason);
  // A factor within 0.1..10 replaces Target; anything else leaves it.
  static bool SetFactor(std::u16string_view Text, double& Target);

  std::map<std::u16string, std::u16string, std::less<>> Inks;  // name -> RRGGBB (HTML model)
  bool CaptionBold = false;
  TStrings* Log = nullptr;  // may be absent: then nothing is logged
  bool Standard = false;
  bool Geometry = false;
  bool UnsafeGeometry = false;
  bool Mirrored = false;
  bool TwoColumns = false;
  bool Landscape = false;
  bool CountHead = false;
  bool CountFoot = false;
  bool IncludeMP = false;
  bool CenterH = false;
  bool CenterV = false;
  bool FirstIndent = false;
  bool TextHeightSet = false;
  bool ParityHeaders = false;
  std::u16string BaseClass;
  std::u16string MainFont, SansFont, MonoFont;
  std::u16string PageStyle;
  std::array<std::u16string, 6> Headers;  // head left, centre, right; foot left, centre, right
  int32_t ClassSize = 0;
  double PaperW = 0, PaperH = 0;
  double MarginL = -1, MarginR = -1, MarginT = -1, MarginB = -1;
  double BodyW = -1, BodyH = -1;
  double Binding = 0;
  double HeadHeight = 0, HeadSep = 0, FootSkip = 0;
  double HeadRule = 0, FootRule = 0;
  double TopSkip = 0;
  double Em = 0;
  double Leading = 0;
  double Stretch = 1.0;
  double Indent = 0;
  double ParSkip = 0;
  double ColGap = 0;
  double CaptionSize = 0, SubCaptionSize = 0;
  double ItemSep = -1, TopSep = -1;
  double ScaleH = 0, ScaleV = 0;
  TTableMetrics Metrics{6 * kPt, 0, 1.0};

 private:
  void ApplyClassSize();
  void LogLine(const std::string& Line) const;
};

// Completes one axis of the page: the two margins A and B (negative:
// unknown) and the body, from the total and a scale or a ratio.
bool SolveAxis(bool Center, double& A, double& B, double Total, double& Body, double Scale, double Ratio);

// A decimal number of the source: sign, digits, at most one dot, at most 24
// characters, |v| <= 10,000,000.
bool ParseDecimal(std::u16string_view Text, double& Value);

// The value of Key in a key=value option list (the last item naming it); a
// braced value gives its content; a bare "nonumberlist" gives "true".
std::u16string OptionValue(std::u16string_view Options, std::u16string_view Key);
