// Colours: \definecolor in the HTML model, the base colour names and xcolor
// mixes (a!p, a!p!b).
#include <unordered_map>

#include "latexreader/layout/LatexLayoutText.h"
#include "latexreader/layout/LatexSourceLayout.h"

using namespace layouttext;

namespace {

// Turns LaTeX colour names and xcolor mix expressions into six-digit RRGGBB strings. SaveInk fills
// the Inks map from \definecolor, LookupInk reads that map first and the fixed base names second,
// and ResolveInk builds on LookupInk to blend two colours channel by channel. An empty string is
// the single failure result, so callers test for emptiness.
struct TInkRow {
  std::u16string_view Name;
  std::u16string_view Code;
};

constexpr TInkRow kBaseInks[] = {
    {u"black", u"000000"}, {u"white", u"FFFFFF"}, {u"red", u"FF0000"},     {u"green", u"00FF00"},
    {u"blue", u"0000FF"},  {u"cyan", u"00FFFF"},  {u"magenta", u"FF00FF"}, {u"yellow", u"FFFF00"},
};

const std::unordered_map<std::u16string_view, std::u16string_view>& BaseInks() {
  static const auto Map = [] {
    std::unordered_map<std::u16string_view, std::u16string_view> Result;
    for (const TInkRow& Row : kBaseInks) Result.emplace(Row.Name, Row.Code);
    return Result;
  }();
  return Map;
}

bool IsHexCode(std::u16string_view Code) {
  if (Code.size() != 6) return false;
  for (char16_t Ch : Code)
    if (!IsHexDigit(Ch)) return false;
  return true;
}

int32_t HexValue(char16_t Ch) {
  if (Ch <= u'9') return Ch - u'0';
  return AsciiLower(Ch) - u'a' + 10;
}

// Index is 0, 1 or 2 for red, green or blue. Code must already be six hex digits, because neither
// this nor HexValue checks its input.
int32_t Channel(std::u16string_view Code, int32_t Index) {
  return HexValue(Code[2 * Index]) * 16 + HexValue(Code[2 * Index + 1]);
}

// Decimal digits only, 0..100; the value stops growing past 100, so a long
// digit run cannot overflow.
bool ParsePercent(std::u16string_view Text, int32_t& Percent) {
  if (Text.empty()) return false;
  Percent = 0;
  for (char16_t Ch : Text) {
    if (Ch < u'0' || Ch > u'9') return false;
    if (Percent <= 100) Percent = Percent * 10 + (Ch - u'0');
  }
  return Percent <= 100;
}

}  // namespace

void TSourceLayout::SaveInk(std::u16string_view Color, std::u16string_view Model, std::u16string_view Code) {
  if (Color.empty() || Color.size() > kMaxInkName) return;
  // The old entry goes first whatever follows: a redefinition in another model must not leave the
  // earlier colour behind, and one at the kMaxInks limit gets its own slot back.
  if (const auto Found = Inks.find(Color); Found != Inks.end()) Inks.erase(Found);
  if (Model == u"HTML" && IsHexCode(Code) && Inks.size() < kMaxInks) Inks.emplace(std::u16string(Color), Upper(Code));
}

std::u16string TSourceLayout::LookupInk(std::u16string_view Name) const {
  if (const auto Found = Inks.find(Name); Found != Inks.end()) return Found->second;
  if (const auto Found = BaseInks().find(Name); Found != BaseInks().end()) return std::u16string(Found->second);
  return {};
}

std::u16string TSourceLayout::ResolveInk(std::u16string_view Model, std::u16string_view Spec) const {
  if (Model == u"HTML") return IsHexCode(Spec) ? Upper(Spec) : std::u16string();
  if (!Model.empty()) return {};
  const size_t First = Spec.find(u'!');
  if (First == std::u16string_view::npos) return LookupInk(Spec);

  // No second "!" means a mix with white. A part that cannot be looked up makes the whole
  // expression fail.
  const std::u16string A = LookupInk(Trim(Spec.substr(0, First)));
  const size_t Second = Spec.find(u'!', First + 1);
  const std::u16string_view PercentText =
      Trim(Spec.substr(First + 1, Second == std::u16string_view::npos ? std::u16string_view::npos : Second - First - 1));
  const std::u16string B = Second == std::u16string_view::npos ? std::u16string(u"FFFFFF") : LookupInk(Trim(Spec.substr(Second + 1)));
  int32_t Percent = 0;
  if (A.empty() || B.empty() || !ParsePercent(PercentText, Percent)) return {};

  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string Result;
  for (int32_t Index = 0; Index < 3; ++Index) {
    // Weighted mean with 50 added to round to nearest. For red!50 the green channel is (0 * 50 +
    // 255 * 50 + 50) / 100 = 128, giving FF8080.
    const int32_t Value = (Channel(A, Index) * Percent + Channel(B, Index) * (100 - Percent) + 50) / 100;
    Result += kHex[Value >> 4];
    Result += kHex[Value & 15];
  }
  return Result;
}
