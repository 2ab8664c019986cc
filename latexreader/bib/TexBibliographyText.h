#pragma once
// Small text helpers shared by the bibliography units (not part of their
// interface).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStrings;

namespace bibtext {

// UTF-8 for the log; a lone surrogate or NUL becomes U+FFFD, so a message
// about odd input can always be written.
std::string ToLog(std::u16string_view Text);
// Adds a line to the sink when there is one.
void AddLine(TStrings* Log, const std::string& Line);
// Without leading and trailing characters up to code 32.
std::u16string_view Trim(std::u16string_view Text);
// Every occurrence of From replaced by To, left to right.
void ReplaceAll(std::u16string& Text, std::u16string_view From, std::u16string_view To);
// Equal after mapping A-Z to a-z.
bool SameAscii(std::u16string_view A, std::u16string_view B);
// The pieces between every Separator (untrimmed; one piece for no separator).
std::vector<std::u16string_view> Split(std::u16string_view Text, char16_t Separator);
bool IsAsciiLetter(char16_t C);
// The characters a backslash escapes in plain text: # $ % & _ { }.
bool IsEscapable(char16_t C);
// A whole decimal integer (optional sign) within 64 bits.
bool ParseInteger(std::u16string_view Text, int64_t& Value);
// A positive whole number written exactly in canonical decimal form.
bool PositiveCanonical(std::u16string_view Text, uint64_t& Value);

}  // namespace bibtext
