// Classes, packages and their option lists: class sizes, papers, geometry
// keys, caption, subcaption, setspace and enumitem spacing.
#include "latexreader/layout/LatexSourceLayout.h"

#include <cmath>
#include <unordered_map>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexScanner.h"

using namespace layouttext;

namespace {

// Translates a document class, its packages and their options into the layout fields of
// TSourceLayout. Load is the entry point: it sets defaults for a standard class, then hands option
// lists to ApplyOptions, which splits them and passes geometry entries on to GeometryKey. The
// class has to be loaded before the packages, since relative lengths and named font sizes depend
// on Em and ClassSize, and ApplyClassSize overwrites the head and foot distances. Geometry input
// that cannot be represented ends in RetainTemplate, which sets a lasting flag instead of raising
// an error.
struct TPaperRow {
  std::u16string_view Name;
  double Width, Height;  // bp, portrait
};

constexpr double Mm(double Value) { return Value * TSourceLayout::kMm; }

// Keys are lower case and lack the "paper" suffix, because SetPaper normalises names to that form
// before the lookup.
constexpr TPaperRow kPapers[] = {
    {u"a0", Mm(841), Mm(1189)}, {u"a1", Mm(594), Mm(841)}, {u"a2", Mm(420), Mm(594)},
    {u"a3", Mm(297), Mm(420)},  {u"a4", Mm(210), Mm(297)}, {u"a5", Mm(148), Mm(210)},
    {u"a6", Mm(105), Mm(148)},  {u"b4", Mm(250), Mm(353)}, {u"b5", Mm(176), Mm(250)},
    {u"b6", Mm(125), Mm(176)},  {u"letter", 612, 792},     {u"legal", 612, 1008},
    {u"executive", 522, 756},
};

// Font sizes in pt for the class sizes 10, 11 and 12.
struct TFontSizeRow {
  std::u16string_view Name;
  // Indexed by ClassSize - 10, so callers must first make sure that the class size is 10, 11 or
  // 12.
  double Size[3];
};

constexpr TFontSizeRow kFontSizes[] = {
    {u"small", {9, 10, 10.95}},        {u"footnotesize", {8, 9, 10}},   {u"scriptsize", {7, 8, 8}},
    {u"large", {12, 12, 14.4}},        {u"Large", {14.4, 14.4, 17.28}}, {u"LARGE", {17.28, 17.28, 20.74}},
    {u"huge", {20.74, 20.74, 24.88}},  {u"Huge", {24.88, 24.88, 24.88}},
};

// Class size defaults in pt: body size, leading, one-column indent.
struct TClassSizeRow {
  int32_t Size;
  double Em, Leading, Indent;
};

constexpr TClassSizeRow kClassSizes[] = {{10, 10, 12, 15}, {11, 10.95, 13.6, 17}, {12, 12, 14.5, 18}};

// The map holds pointers into Rows and views of its names, so the array must outlive it; the
// callers pass constant tables of static duration. If a name appeared twice, the first row would
// win, as emplace does not overwrite.
template <typename TRow, size_t N>
std::unordered_map<std::u16string_view, const TRow*> IndexByName(const TRow (&Rows)[N]) {
  std::unordered_map<std::u16string_view, const TRow*> Map;
  for (const TRow& Row : Rows) Map.emplace(Row.Name, &Row);
  return Map;
}

const std::unordered_map<std::u16string_view, const TPaperRow*>& Papers() {
  static const auto Map = IndexByName(kPapers);
  return Map;
}

const std::unordered_map<std::u16string_view, const TFontSizeRow*>& FontSizes() {
  static const auto Map = IndexByName(kFontSizes);
  return Map;
}

// Geometry keys by what they do.
enum TGeometryAction {
  // Order matters here: GeometryKey tests Action <= gaScale to find the keys that take one value
  // or a comma-separated pair. A new pair key must stand before gaScale, and a single-valued one
  // after it.
  gaMargin, gaHMargin, gaVMargin, gaPaperSize, gaTotal, gaText, gaScale,
  gaLeft, gaRight, gaTop, gaBottom, gaPaperWidth, gaPaperHeight, gaBinding,
  gaWidth, gaHeight, gaTextHeight, gaHeadHeight, gaHeadSep, gaFootSkip, gaColumnSep,
  gaHScale, gaVScale, gaIgnored,
  // From here on the actions are on/off switches. They fall through the single-value switch in
  // GeometryKey and are read as true, false or bare.
  gaLandscape, gaPortrait, gaTwoSide, gaTwoColumn, gaIncludeMP, gaIgnoreMP,
  gaIncludeHead, gaIncludeFoot, gaIncludeHeadFoot, gaIgnoreHead, gaIgnoreFoot, gaIgnoreHeadFoot,
  gaNoHead, gaNoFoot, gaNoHeadFoot, gaHCentering, gaVCentering, gaCentering,
};

struct TGeometryRow {
  std::u16string_view Name;
  TGeometryAction Action;
};

// Several spellings share one action, for example left, inner and lmargin. A key missing from this
// table makes GeometryKey retain the template, so options without influence on the result are
// listed as gaIgnored.
constexpr TGeometryRow kGeometryKeys[] = {
    {u"margin", gaMargin},           {u"hmargin", gaHMargin},           {u"vmargin", gaVMargin},
    {u"papersize", gaPaperSize},     {u"total", gaTotal},               {u"text", gaText},
    {u"scale", gaScale},             {u"left", gaLeft},                 {u"inner", gaLeft},
    {u"lmargin", gaLeft},            {u"right", gaRight},               {u"outer", gaRight},
    {u"rmargin", gaRight},           {u"top", gaTop},                   {u"tmargin", gaTop},
    {u"bottom", gaBottom},           {u"bmargin", gaBottom},            {u"paperwidth", gaPaperWidth},
    {u"paperheight", gaPaperHeight}, {u"bindingoffset", gaBinding},     {u"width", gaWidth},
    {u"totalwidth", gaWidth},        {u"textwidth", gaWidth},           {u"height", gaHeight},
    {u"totalheight", gaHeight},      {u"textheight", gaTextHeight},     {u"headheight", gaHeadHeight},
    {u"head", gaHeadHeight},         {u"headsep", gaHeadSep},           {u"footskip", gaFootSkip},
    {u"foot", gaFootSkip},           {u"columnsep", gaColumnSep},       {u"hscale", gaHScale},
    {u"vscale", gaVScale},           {u"marginparwidth", gaIgnored},    {u"marginparsep", gaIgnored},
    {u"marginpar", gaIgnored},       {u"mpwidth", gaIgnored},           {u"mpsep", gaIgnored},
    {u"verbose", gaIgnored},         {u"showframe", gaIgnored},         {u"showcrop", gaIgnored},
    {u"xetex", gaIgnored},           {u"luatex", gaIgnored},            {u"pdftex", gaIgnored},
    {u"driver", gaIgnored},          {u"dvips", gaIgnored},             {u"dvipdfm", gaIgnored},
    {u"reversemp", gaIgnored},       {u"reversemarginpar", gaIgnored},  {u"landscape", gaLandscape},
    {u"portrait", gaPortrait},       {u"twoside", gaTwoSide},           {u"twocolumn", gaTwoColumn},
    {u"includemp", gaIncludeMP},     {u"ignoremp", gaIgnoreMP},         {u"includehead", gaIncludeHead},
    {u"includefoot", gaIncludeFoot}, {u"includeheadfoot", gaIncludeHeadFoot},
    {u"ignorehead", gaIgnoreHead},   {u"ignorefoot", gaIgnoreFoot},     {u"ignoreheadfoot", gaIgnoreHeadFoot},
    {u"nohead", gaNoHead},           {u"nofoot", gaNoFoot},             {u"noheadfoot", gaNoHeadFoot},
    {u"hcentering", gaHCentering},   {u"vcentering", gaVCentering},     {u"centering", gaCentering},
};

const std::unordered_map<std::u16string_view, TGeometryAction>& GeometryKeys() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, TGeometryAction> Result;
    for (const TGeometryRow& Row : kGeometryKeys) Result.emplace(Row.Name, Row.Action);
    return Result;
  }();
  return Map;
}

std::u16string Concat(std::u16string_view A, std::u16string_view B) {
  std::u16string Result(A);
  Result += B;
  return Result;
}

// A value wholly enclosed in one pair of braces: the opening brace matches
// the closing one at the very end.
bool WhollyBraced(std::u16string_view Value) {
  if (Value.size() < 2 || Value.front() != u'{' || Value.back() != u'}') return false;
  int32_t Depth = 0;
  for (size_t I = 0; I < Value.size(); ++I) {
    if (Value[I] == u'\\') {
      // An escaped character is skipped, so \{ and \} do not change the depth.
      ++I;
      continue;
    }
    if (Value[I] == u'{') ++Depth;
    // The first return to depth zero decides: "{a,b}" gets there at its last character and passes,
    // while "{a},{b}" gets there after "{a}" and fails, which keeps it from being stripped into
    // "a},{b".
    if (Value[I] == u'}' && --Depth == 0) return I + 1 == Value.size();
  }
  return false;
}

}  // namespace

TSourceLayout::TSourceLayout() = default;
TSourceLayout::~TSourceLayout() = default;

void TSourceLayout::LogLine(const std::string& Line) const {
  if (Log != nullptr) Log->Add(Line);
}

void TSourceLayout::RetainTemplate(std::u16string_view Reason) {
  // Only the first reason is logged; later calls find the flag already set. The test therefore has
  // to come before the assignment below.
  if (!UnsafeGeometry)
    LogLine("WARN | TeX geometry | Template retained. " + CutUtf16Units(SourceText(Reason), kMaxReasonUnits));
  UnsafeGeometry = true;
}

void TSourceLayout::Load(std::u16string_view Key, std::u16string_view Ext, std::u16string_view Options) {
  if (Ext == u".cls") {
    // Any other class leaves Standard false, and FontSizeOf then answers 0 for every name.
    if (Key != u"article" && Key != u"report" && Key != u"book") return;
    Standard = true;
    BaseClass = Key;
    // These are the defaults that the class options may override, so they must be set before
    // ApplyOptions runs. A book is two-sided unless oneside is given.
    Mirrored = Key == u"book";
    ClassSize = 10;
    SetPaper(u"letterpaper");
    ApplyOptions(u"class", Options);
    // Runs after the options because it needs the final ClassSize and TwoColumns.
    ApplyClassSize();
    return;
  }
  if (Key == u"geometry") {
    Geometry = true;
    ApplyOptions(u"geometry", Options);
  } else if (Key == u"caption" || Key == u"setspace") {
    ApplyOptions(Key, Options);
  } else if (Key == u"subcaption") {
    // Subcaptions start one step below the caption: footnotesize under a small caption, small
    // under a normal or unset one. Any other caption size leaves SubCaptionSize alone. The
    // comparison uses the CaptionSize known at this moment, so caption options given later do not
    // change the choice. The tolerance of 0.01 bp absorbs rounding.
    const double Small = FontSizeOf(u"small");
    if (CaptionSize > 0 && std::fabs(CaptionSize - Small) < 0.01)
      SubCaptionSize = FontSizeOf(u"footnotesize");
    else if (CaptionSize > 0 && std::fabs(CaptionSize - Em) < 0.01)
      SubCaptionSize = Small;
    else if (CaptionSize <= 0)
      SubCaptionSize = Small;
    // Explicit options come last so that they replace the size derived above.
    ApplyOptions(u"subcaption", Options);
  } else if (Key == u"indentfirst") {
    FirstIndent = true;
  } else if (Key == u"fancyhdr") {
    HeadRule = 0.4 * kPt;
  }
}

void TSourceLayout::ApplyClassSize() {
  for (const TClassSizeRow& Row : kClassSizes) {
    if (Row.Size != ClassSize) continue;
    Em = Row.Em * kPt;
    Leading = Row.Leading * kPt;
    Indent = Row.Indent * kPt;
  }
  // Two-column text is indented by one em instead of the table value, so Em must be set first.
  if (TwoColumns) Indent = Em;
  TopSkip = ClassSize * kPt;
  ColGap = 10 * kPt;
  HeadHeight = 12 * kPt;
  HeadSep = 25 * kPt;
  FootSkip = 30 * kPt;
  // The book class has its own head and foot distances, written directly in bp and therefore
  // without kPt. At size 12 only HeadSep differs, and FootSkip keeps the 30 pt set above.
  if (BaseClass == u"book") {
    if (ClassSize == 10) {
      HeadSep = 18;
      FootSkip = 25.2;
    } else {
      HeadSep = 19.8;
      if (ClassSize == 11) FootSkip = 27.36;
    }
  }
}

// Names are case-sensitive, as large, Large and LARGE are different sizes. In an 11 pt class
// "small" reads Size[1], that is 10 pt or about 9.96 bp. Callers treat the result 0 as "not a size
// name".
double TSourceLayout::FontSizeOf(std::u16string_view Name) const {
  if (!Standard) return 0;
  if (Name == u"normalsize") return Em;
  const auto Found = FontSizes().find(Name);
  if (Found == FontSizes().end() || ClassSize < 10 || ClassSize > 12) return 0;
  return Found->second->Size[ClassSize - 10] * kPt;
}

bool TSourceLayout::SetPaper(std::u16string_view Name) {
  // Case, outer blanks and the suffix do not matter: "A4Paper", "a4paper" and "a4" all become
  // "a4". An unknown name returns false and leaves the current paper untouched. The sizes stored
  // are portrait; orientation is kept apart in Landscape.
  std::u16string Key = Lower(Trim(Name));
  if (EndsWith(Key, u"paper")) Key.resize(Key.size() - 5);
  const auto Found = Papers().find(Key);
  if (Found == Papers().end()) return false;
  PaperW = Found->second->Width;
  PaperH = Found->second->Height;
  return true;
}

void TSourceLayout::ApplyOptions(std::u16string_view Kind, std::u16string_view Options) {
  if (Options.empty()) return;
  std::vector<std::u16string> Entries;
  // A list that is too long or cannot be split is dropped as a whole. Only for geometry does that
  // retain the template, since a partly known page would be misleading; the other kinds keep their
  // current values.
  if (Options.size() > kMaxOptionsText || !ParseOptionList(Options, Entries)) {
    if (Kind == u"geometry") RetainTemplate(u"Dynamic or oversized options");
    return;
  }
  for (const std::u16string& Entry : Entries) {
    const size_t Equals = Entry.find(u'=');
    const std::u16string_view Whole(Entry);
    const std::u16string Key(Trim(Whole.substr(0, Equals)));
    std::u16string_view Value = Equals == std::u16string_view::npos ? std::u16string_view() : Trim(Whole.substr(Equals + 1));
    // Strips one pair of braces, so margin={20mm,30mm} arrives in GeometryKey as "20mm,30mm". A
    // bare key has an empty Value.
    if (WhollyBraced(Value)) Value = Trim(Value.substr(1, Value.size() - 2));

    if (Kind == u"geometry") {
      GeometryKey(Key, Value);
    } else if (Kind == u"class") {
      // The second character carries the size: "11pt" gives 1 + 10 = 11. In the paper branch
      // further down, the call to SetPaper within the condition is what applies a known paper;
      // only an unknown one reaches RetainTemplate.
      if (Key == u"10pt" || Key == u"11pt" || Key == u"12pt")
        ClassSize = (Key[1] - u'0') + 10;
      else if (Key == u"twoside" || Key == u"oneside")
        Mirrored = Key == u"twoside";
      else if (Key == u"twocolumn" || Key == u"onecolumn")
        TwoColumns = Key == u"twocolumn";
      else if (Key == u"landscape")
        Landscape = true;
      else if (EndsWith(Key, u"paper") && !SetPaper(Key))
        RetainTemplate(u"Unknown document paper");
    } else if (Kind == u"list") {
      // Negative lengths are refused, which leaves ItemSep and TopSep at their initial -1 unless a
      // usable value is given. Parsing goes through a local because ParseLength writes 0 to its
      // target on failure.
      double Length = 0;
      if (Key == u"itemsep" && ParseLength(Value, Length) && Length >= 0)
        ItemSep = Length;
      else if (Key == u"topsep" && ParseLength(Value, Length) && Length >= 0)
        TopSep = Length;
      else if (Key == u"nosep")
        ItemSep = TopSep = 0;
      else if (Key == u"noitemsep")
        ItemSep = 0;
    } else if (Kind == u"caption" || Kind == u"subcaption") {
      // A plain labelfont replaces the earlier setting and so clears bold first, whereas
      // labelfont+ adds to it.
      if (Kind == u"caption" && Key == u"labelfont") CaptionBold = false;
      if (Key == u"labelfont" || Key == u"labelfont+") {
        // Blanks are dropped and commas put at both ends so that only a whole item matches: "sf,
        // bf" becomes ",sf,bf," and contains ",bf,".
        std::u16string Packed = u",";
        for (char16_t Ch : Value)
          if (Ch != u' ' && Ch != u'\t') Packed += Ch;
        Packed += u',';
        if (Packed.find(u",bf,") != std::u16string::npos) CaptionBold = true;
      }
      // A size may be the option itself, as in "small", or the first item of a font list, as in
      // font={small,it}. Keys that are no size names give 0 and change nothing.
      std::u16string_view SizeName = Key;
      if (Key == u"font" || Key == u"font+") SizeName = Trim(Value.substr(0, Value.find(u',')));
      const double Size = FontSizeOf(SizeName);
      if (Size > 0) (Kind == u"caption" ? CaptionSize : SubCaptionSize) = Size;
    } else if (Kind == u"setspace") {
      // Line stretch per class size, indexed by ClassSize - 10. One-and-a-half spacing at 11 pt is
      // 1.213, which turns a leading of 13.6 pt into about 16.5 pt. Without a known class size
      // these two options are skipped, while singlespacing needs none.
      static constexpr double kOneHalf[] = {1.25, 1.213, 1.241};
      static constexpr double kDouble[] = {1.667, 1.618, 1.655};
      const bool Sized = Leading > 0 && ClassSize >= 10 && ClassSize <= 12;
      if (Key == u"singlespacing")
        Stretch = 1;
      else if (Key == u"onehalfspacing" && Sized)
        Stretch = kOneHalf[ClassSize - 10];
      else if (Key == u"doublespacing" && Sized)
        Stretch = kDouble[ClassSize - 10];
    }
  }
}

void TSourceLayout::GeometryKey(std::u16string_view Key, std::u16string_view Value) {
  // Target is written only after a successful parse, so a bad value leaves the earlier one in
  // place besides retaining the template. Refusing negatives also keeps the -1 of margins and body
  // sizes free to mean "not set".
  const auto Length = [&](std::u16string_view Text, double& Target) {
    double Parsed = 0;
    if (ParseLength(Text, Parsed) && Parsed >= 0)
      Target = Parsed;
    else
      RetainTemplate(Concat(u"Unsupported length ", Key));
  };
  // Accepts fractions above 0 and up to 1. Zero is refused, being the value ScaleH and ScaleV hold
  // while no scale is given.
  const auto Scale = [&](std::u16string_view Text, double& Target) {
    double Parsed = 0;
    if (ParseDecimal(Trim(Text), Parsed) && Parsed > 0 && Parsed <= 1)
      Target = Parsed;
    else
      RetainTemplate(u"Unsupported scale");
  };

  // A bare key may be a paper name such as a4paper. This has to be tried before the key table,
  // which has no paper names and would report it as unsupported.
  if (Value.empty() && SetPaper(Key)) return;
  if (Key == u"paper" || Key == u"papername") {
    if (!SetPaper(Value)) RetainTemplate(Concat(u"Unknown paper ", Value));
    return;
  }
  const auto Found = GeometryKeys().find(Key);
  if (Found == GeometryKeys().end()) {
    RetainTemplate(Concat(u"Unsupported option ", Key));
    return;
  }
  const TGeometryAction Action = Found->second;

  // One value serves for both halves. With margin, the first half sets left and right and the
  // second top and bottom: "20mm" sets all four to 20 mm, "20mm,30mm" gives 20 mm at the sides and
  // 30 mm above and below.
  if (Action <= gaScale) {
    const size_t Comma = Value.find(u',');
    const std::u16string_view First = Comma == std::u16string_view::npos ? Value : Trim(Value.substr(0, Comma));
    const std::u16string_view Second = Comma == std::u16string_view::npos ? Value : Trim(Value.substr(Comma + 1));
    switch (Action) {
      case gaMargin: Length(First, MarginL); Length(First, MarginR); Length(Second, MarginT); Length(Second, MarginB); break;
      case gaHMargin: Length(First, MarginL); Length(Second, MarginR); break;
      case gaVMargin: Length(First, MarginT); Length(Second, MarginB); break;
      case gaPaperSize: Length(First, PaperW); Length(Second, PaperH); break;
      case gaTotal:
      case gaText:
        Length(First, BodyW);
        Length(Second, BodyH);
        // BodyH holds either a total height or a text height, and this flag records which. The
        // last key given decides.
        TextHeightSet = Action == gaText;
        break;
      default: Scale(First, ScaleH); Scale(Second, ScaleV); break;
    }
    return;
  }

  switch (Action) {
    case gaLeft: Length(Value, MarginL); return;
    case gaRight: Length(Value, MarginR); return;
    case gaTop: Length(Value, MarginT); return;
    case gaBottom: Length(Value, MarginB); return;
    case gaPaperWidth: Length(Value, PaperW); return;
    case gaPaperHeight: Length(Value, PaperH); return;
    case gaBinding: Length(Value, Binding); return;
    case gaWidth: Length(Value, BodyW); return;
    case gaHeight:
    case gaTextHeight:
      Length(Value, BodyH);
      TextHeightSet = Action == gaTextHeight;
      return;
    case gaHeadHeight: Length(Value, HeadHeight); return;
    case gaHeadSep: Length(Value, HeadSep); return;
    case gaFootSkip: Length(Value, FootSkip); return;
    case gaColumnSep: Length(Value, ColGap); return;
    case gaHScale: Scale(Value, ScaleH); return;
    case gaVScale: Scale(Value, ScaleV); return;
    case gaIgnored: return;
    default: break;
  }

  // A bare switch counts as true. Anything other than true or false retains the template and
  // leaves the setting as it was.
  bool On = true;
  if (Value == u"false")
    On = false;
  else if (!Value.empty() && Value != u"true") {
    RetainTemplate(Concat(u"Unsupported key ", Key));
    return;
  }
  switch (Action) {
    case gaLandscape: Landscape = On; break;
    // The negative form writes the same field inverted, so portrait=false selects landscape and
    // the last of the two keys wins.
    case gaPortrait: Landscape = !On; break;
    case gaTwoSide: Mirrored = On; break;
    case gaTwoColumn: TwoColumns = On; break;
    case gaIncludeMP: IncludeMP = On; break;
    case gaIgnoreMP: IncludeMP = !On; break;
    case gaIncludeHead: CountHead = On; break;
    case gaIncludeFoot: CountFoot = On; break;
    case gaIncludeHeadFoot: CountHead = CountFoot = On; break;
    case gaIgnoreHead: CountHead = !On; break;
    case gaIgnoreFoot: CountFoot = !On; break;
    case gaIgnoreHeadFoot: CountHead = CountFoot = !On; break;
    // The no... keys act only when on; nohead=false does not bring back lengths that an earlier
    // key set to zero.
    case gaNoHead:
      if (On) HeadHeight = HeadSep = 0;
      break;
    case gaNoFoot:
      if (On) FootSkip = 0;
      break;
    case gaNoHeadFoot:
      if (On) HeadHeight = HeadSep = FootSkip = 0;
      break;
    case gaHCentering: CenterH = On; break;
    case gaVCentering: CenterV = On; break;
    case gaCentering: CenterH = CenterV = On; break;
    default: break;
  }
}
