#pragma once
// Small text helpers the parser's files share; not part of the converter's
// interface.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "mathconv/LatexMTEF.h"

namespace latexparser {

// "U+" is not included: upper-case hexadecimal with at least four digits.
std::u16string HexCode(uint32_t Code);
// Leading and trailing units up to U+0020 removed.
std::u16string Trim(const std::u16string& Text);
std::u16string ToLowerAscii(const std::u16string& Text);
bool IsHighSurrogate(char16_t Ch);
bool IsLowSurrogate(char16_t Ch);
bool IsSurrogate(char16_t Ch);
bool IsAsciiDigit(char16_t Ch);
// Not U+007F-U+009F, U+D800-U+F8FF, U+FDD0-U+FDEF, nor above U+FFFD.
bool IsPortableCode(char16_t Ch);
bool StartsWith(const std::u16string& Text, std::u16string_view Prefix);
// The message of an error without the position suffixes its constructor added.
std::u16string BareMessage(const ELatexMTEFError& E);
// An error of a sub-parse, moved to the caller's position in its own text.
[[noreturn]] void RethrowAt(const ELatexMTEFError& E, int32_t Position);

// A set of names built once from a list of literals.
class TNameSet {
 public:
  TNameSet(std::initializer_list<std::u16string_view> Names) : FNames(Names.begin(), Names.end()) {}
  bool Contains(std::u16string_view Name) const { return FNames.count(Name) != 0; }

 private:
  std::unordered_set<std::u16string_view> FNames;
};

// The row of a constant table whose Name field equals Name, or null; the
// index is built once per table.
template <const auto& Table>
auto FindByName(std::u16string_view Name) -> const std::remove_cvref_t<decltype(Table[0])>* {
  using TRow = std::remove_cvref_t<decltype(Table[0])>;
  static const std::unordered_map<std::u16string_view, const TRow*> Index = [] {
    std::unordered_map<std::u16string_view, const TRow*> Map;
    for (const TRow& Row : Table) Map.emplace(Row.Name, &Row);
    return Map;
  }();
  const auto It = Index.find(Name);
  return It == Index.end() ? nullptr : It->second;
}

}  // namespace latexparser
