#pragma once
// Small text helpers of the source layout (UTF-16, ASCII case rules: the
// names it compares are LaTeX keys, units and paper names).
#include <string>
#include <string_view>

namespace layouttext {

inline bool IsTrimmed(char16_t Ch) { return Ch <= u' '; }

inline std::u16string_view Trim(std::u16string_view Text) {
  size_t First = 0;
  while (First < Text.size() && IsTrimmed(Text[First])) ++First;
  size_t Last = Text.size();
  while (Last > First && IsTrimmed(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

inline char16_t AsciiLower(char16_t Ch) { return Ch >= u'A' && Ch <= u'Z' ? char16_t(Ch + 32) : Ch; }
inline char16_t AsciiUpper(char16_t Ch) { return Ch >= u'a' && Ch <= u'z' ? char16_t(Ch - 32) : Ch; }

inline std::u16string Lower(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& Ch : Result) Ch = AsciiLower(Ch);
  return Result;
}

inline std::u16string Upper(std::u16string_view Text) {
  std::u16string Result(Text);
  for (char16_t& Ch : Result) Ch = AsciiUpper(Ch);
  return Result;
}

inline bool SameText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}

inline bool EndsWith(std::u16string_view Text, std::u16string_view Tail) {
  return Text.size() >= Tail.size() && Text.substr(Text.size() - Tail.size()) == Tail;
}

inline bool IsHexDigit(char16_t Ch) {
  return (Ch >= u'0' && Ch <= u'9') || (Ch >= u'a' && Ch <= u'f') || (Ch >= u'A' && Ch <= u'F');
}

// Source text as UTF-8 for a log line or an attribute; half a surrogate
// pair becomes U+FFFD, so nothing here can fail on odd input.
std::string SourceText(std::u16string_view Text);

}  // namespace layouttext
