// Numbers, lengths and factors of the source, length assignments and the
// parameterless definitions that carry layout (\arraystretch …).
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"

using namespace layouttext;

namespace {

// Reads decimal numbers, factors and TeX lengths, and stores the lengths that a source assigns.
// ParseDecimal is the base for SetFactor and ParseLength; LengthAssignment and Definition use
// these to update the layout fields. Relative units are resolved against Em, Leading and Stretch
// at the time of the call, so the class must have been applied first, and later changes to those
// fields do not alter lengths already stored.
struct TUnitRow {
  std::u16string_view Name;
  double Factor;  // bp per unit
};

// Only units with a fixed ratio belong here. The em and \baselineskip depend on the layout state
// and are handled in ParseLength.
constexpr TUnitRow kUnits[] = {
    {u"mm", TSourceLayout::kMm}, {u"cm", TSourceLayout::kCm}, {u"in", 72},           {u"bp", 1},
    {u"pt", TSourceLayout::kPt},                {u"pc", 12 * TSourceLayout::kPt},           {u"sp", TSourceLayout::kSp},
    {u"dd", TSourceLayout::kDd}, {u"cc", 12 * TSourceLayout::kDd},
};

const std::unordered_map<std::u16string_view, double>& Units() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, double> Result;
    for (const TUnitRow& Row : kUnits) Result.emplace(Row.Name, Row.Factor);
    return Result;
  }();
  return Map;
}

// lfDirect: a page length that only the template can set.
enum TLengthField { lfIndent, lfParSkip, lfLeading, lfColGap, lfHeadHeight, lfHeadSep, lfFootSkip, lfTopSkip, lfColSep, lfExtraRow, lfDirect };

struct TLengthRow {
  std::u16string_view Name;
  TLengthField Field;
  // Largest accepted result, inclusive; the lower bound is zero. It is not used for lfDirect rows.
  double Limit;      // bp
  bool Retains;      // a value that cannot be read keeps the template's geometry
  bool PreambleOnly; // \setlength sets it here only in the preamble
};

// Names carry the backslash here, unlike the keys passed to Definition.
constexpr TLengthRow kLengths[] = {
    {u"\\parindent", lfIndent, 720, false, true},          {u"\\parskip", lfParSkip, 720, false, true},
    {u"\\baselineskip", lfLeading, 256, false, true},      {u"\\columnsep", lfColGap, 720, true, true},
    {u"\\headheight", lfHeadHeight, 720, true, true},      {u"\\headsep", lfHeadSep, 720, true, true},
    {u"\\footskip", lfFootSkip, 720, true, true},          {u"\\topskip", lfTopSkip, 256, false, true},
    {u"\\tabcolsep", lfColSep, 128, false, false},         {u"\\extrarowheight", lfExtraRow, 128, false, false},
    {u"\\oddsidemargin", lfDirect, 0, false, true},        {u"\\evensidemargin", lfDirect, 0, false, true},
    {u"\\topmargin", lfDirect, 0, false, true},            {u"\\textwidth", lfDirect, 0, false, true},
    {u"\\textheight", lfDirect, 0, false, true},           {u"\\hoffset", lfDirect, 0, false, true},
    {u"\\voffset", lfDirect, 0, false, true},              {u"\\paperwidth", lfDirect, 0, false, true},
    {u"\\paperheight", lfDirect, 0, false, true},
};

const std::unordered_map<std::u16string_view, const TLengthRow*>& Lengths() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, const TLengthRow*> Result;
    for (const TLengthRow& Row : kLengths) Result.emplace(Row.Name, &Row);
    return Result;
  }();
  return Map;
}

}  // namespace

bool TSourceLayout::SetFactor(std::u16string_view Text, double& Target) {
  double Value = 0;
  // The target is left alone on failure, so a faulty factor keeps the previous one.
  if (!ParseDecimal(Trim(Text), Value) || Value < 0.1 || Value > 10) return false;
  Target = Value;
  return true;
}

bool ParseDecimal(std::u16string_view Text, double& Value) {
  Value = 0;
  if (Text.empty() || Text.size() > TSourceLayout::kMaxDecimalText) return false;
  std::string Narrow;
  size_t I = 0;
  if (Text[0] == u'+' || Text[0] == u'-') {
    // A plus sign is dropped because std::from_chars does not accept one.
    if (Text[0] == u'-') Narrow += '-';
    I = 1;
  }
  bool Digit = false, Dot = false;
  for (; I < Text.size(); ++I) {
    const char16_t Ch = Text[I];
    if (Ch >= u'0' && Ch <= u'9')
      Digit = true;
    else if (Ch == u'.' && !Dot)
      Dot = true;
    else
      return false;
    Narrow += char(Ch);
  }
  // At least one digit is required: "5." and ".5" pass, a lone sign or dot does not.
  if (!Digit) return false;
  double Parsed = 0;
  const char* const End = Narrow.data() + Narrow.size();
  const auto [Ptr, Error] = std::from_chars(Narrow.data(), End, Parsed, std::chars_format::fixed);
  if (Error != std::errc() || Ptr != End || std::fabs(Parsed) > TSourceLayout::kMaxDecimal) return false;
  // Turns negative zero into plain zero.
  Value = Parsed == 0 ? 0 : Parsed;
  return true;
}

bool TSourceLayout::ParseLength(std::u16string_view Text, double& Value) const {
  Value = 0;
  if (Text.size() > kMaxLengthText) return false;
  std::u16string Clean = Lower(Trim(StripComments(Text)));
  if (Clean.empty()) return false;
  // Glue: stretch and shrink are not represented.
  for (std::u16string_view Cut : {std::u16string_view(u"plus"), std::u16string_view(u"minus")}) {
    // Keeps only the natural size: "10pt plus 2pt minus 1pt" is cut to "10pt".
    const size_t At = Clean.find(Cut);
    if (At != std::u16string::npos) Clean.resize(At);
  }
  const std::u16string_view Rest = Trim(Clean);
  size_t NumberEnd = 0;
  while (NumberEnd < Rest.size() &&
         (Rest[NumberEnd] == u'+' || Rest[NumberEnd] == u'-' || Rest[NumberEnd] == u'.' ||
          (Rest[NumberEnd] >= u'0' && Rest[NumberEnd] <= u'9')))
    ++NumberEnd;
  const std::u16string_view Unit = Trim(Rest.substr(NumberEnd));
  // A bare \baselineskip has no number in front and counts as one. With a number, as in
  // 1.5\baselineskip, the digits are parsed and the rest is taken as the unit.
  double Number = 1;
  if (Rest != u"\\baselineskip" && !ParseDecimal(Rest.substr(0, NumberEnd), Number)) return false;

  // The em needs a known font size and \baselineskip a known leading; the latter includes the
  // current Stretch. A number without a unit is accepted only if it is zero. Any other unit fails.
  double Factor = 0;
  if (const auto Found = Units().find(Unit); Found != Units().end())
    Factor = Found->second;
  else if (Unit == u"em" && Em > 0)
    Factor = Em;
  else if (Unit == u"\\baselineskip" && Leading > 0)
    Factor = Leading * Stretch;
  else if (Unit.empty() && Number == 0)
    Factor = 1;
  else
    return false;
  const double Result = Number * Factor;
  // Written as a negated comparison so that a NaN would be refused too.
  if (!(std::fabs(Result) <= kMaxLength)) return false;
  Value = Result == 0 ? 0 : Result;
  return true;
}

bool TSourceLayout::AssignsLength(std::u16string_view Name, bool Pre) {
  const auto Found = Lengths().find(Name);
  // Table spacing may be set anywhere, so those rows pass even when Pre is false.
  return Found != Lengths().end() && (Pre || !Found->second->PreambleOnly);
}

void TSourceLayout::LengthAssignment(std::u16string_view Name, std::u16string_view Value, bool Add) {
  const auto Found = Lengths().find(Name);
  if (Found == Lengths().end()) return;
  const TLengthRow& Row = *Found->second;
  // Must return before the table below, which has no slot for lfDirect.
  if (Row.Field == lfDirect) {
    RetainTemplate(std::u16string(u"Direct length assignment ") + std::u16string(Name));
    return;
  }
  // Listed in the order of TLengthField, which serves as the index. A new field must be inserted
  // at the same position in both, or assignments would land in the wrong member.
  double* const Targets[] = {&Indent,   &ParSkip,  &Leading,         &ColGap,          &HeadHeight,
                             &HeadSep,  &FootSkip, &TopSkip,         &Metrics.ColSep,  &Metrics.ExtraRow};
  double& Target = *Targets[Row.Field];
  double Parsed = 0;
  if (!ParseLength(Value, Parsed)) {
    if (Row.Retains) RetainTemplate(std::u16string(u"Unknown length ") + std::u16string(Name));
    return;
  }
  // The limit applies to the sum, not the increment, so \addtolength may be negative: -2pt on the
  // initial \tabcolsep of 6 pt leaves 4 pt. A result outside 0..Limit is dropped and the old value
  // stays.
  const double Result = Add ? Target + Parsed : Parsed;
  if (Result >= 0 && Result <= Row.Limit) Target = Result;
}

void TSourceLayout::Definition(std::u16string_view Key, std::u16string_view Value) {
  if (Key == u"arraystretch") {
    SetFactor(Value, Metrics.Stretch);
  } else if (Key == u"baselinestretch") {
    // This is the same Stretch that the setspace options write, so the later of the two takes
    // effect.
    SetFactor(Value, Stretch);
  } else if (Key == u"headrulewidth" || Key == u"footrulewidth") {
    // Rules from 0 to 24 bp are accepted. A zero width is a valid value here and replaces the
    // default that loading fancyhdr sets for the head rule.
    double Width = 0;
    if (ParseLength(Value, Width) && Width >= 0 && Width <= 24) (Key == u"headrulewidth" ? HeadRule : FootRule) = Width;
  }
}
