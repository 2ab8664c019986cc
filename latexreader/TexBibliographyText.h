#pragma once
// Small text helpers shared by the bibliography units (not part of their
// interface).
#include <string>
#include <string_view>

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

}  // namespace bibtext
