/*
 * Scans, converts and parses UTF-16 text for the bibliography code without using the process
 * locale. Case rules and character classes cover ASCII only. Trim and Split return views into the
 * caller's text, which must outlive them, while ToLog and ReplaceAll build new strings. The number
 * parsers report bad input through their result and do not throw for it.
 */
#include "latexreader/bib/TexBibliographyText.h"

#include <charconv>

#include "foundation/OvrantLog.h"

namespace bibtext {

std::string ToLog(std::u16string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  // Appends one code point as one to four UTF-8 bytes: U+00E9 takes the second branch and becomes
  // C3 A9.
  auto Put = [&Out](char32_t C) {
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  };
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t C = Text[I];
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      Put(0x10000 + ((static_cast<char32_t>(C) - 0xD800) << 10) + (Text[I + 1] - 0xDC00));
      ++I;
    } else if ((C >= 0xD800 && C <= 0xDFFF) || C == 0) {
      Put(0xFFFD);
    } else {
      Put(C);
    }
  }
  return Out;
}

void AddLine(TStrings* Log, const std::string& Line) {
  if (Log != nullptr) Log->Add(Line);
}

std::u16string_view Trim(std::u16string_view Text) {
  size_t Begin = 0, End = Text.size();
  while (Begin < End && Text[Begin] <= 32) ++Begin;
  while (End > Begin && Text[End - 1] <= 32) --End;
  return Text.substr(Begin, End - Begin);
}

// From must not be empty, because the search advances by its length. Inserted text is not searched
// again, and Text stays intact until the final move, so From and To may be views into it.
void ReplaceAll(std::u16string& Text, std::u16string_view From, std::u16string_view To) {
  size_t Pos = Text.find(From);
  if (Pos == std::u16string::npos) return;
  std::u16string Out;
  Out.reserve(Text.size());
  size_t Start = 0;
  for (; Pos != std::u16string::npos; Pos = Text.find(From, Start)) {
    Out.append(Text, Start, Pos - Start);
    Out += To;
    Start = Pos + From.size();
  }
  Out.append(Text, Start);
  Text = std::move(Out);
}

bool SameAscii(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'A' && X <= u'Z') X = static_cast<char16_t>(X + 32);
    if (Y >= u'A' && Y <= u'Z') Y = static_cast<char16_t>(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// Empty pieces are kept: "a,,b" gives three pieces, and empty text gives one empty piece.
std::vector<std::u16string_view> Split(std::u16string_view Text, char16_t Separator) {
  std::vector<std::u16string_view> Pieces;
  size_t Start = 0;
  for (size_t At = Text.find(Separator); At != std::u16string_view::npos; At = Text.find(Separator, Start)) {
    Pieces.push_back(Text.substr(Start, At - Start));
    Start = At + 1;
  }
  Pieces.push_back(Text.substr(Start));
  return Pieces;
}

bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

bool IsEscapable(char16_t C) {
  switch (C) {
    case u'#': case u'$': case u'%': case u'&': case u'_': case u'{': case u'}':
      return true;
    default:
      return false;
  }
}

bool ParseInteger(std::u16string_view Text, int64_t& Value) {
  std::string Ascii;
  for (char16_t C : Text) {
    if (C > 0x7F) return false;
    Ascii += static_cast<char>(C);
  }
  const char* First = Ascii.data();
  const char* Last = First + Ascii.size();
  // from_chars accepts a minus sign but no plus sign, so the plus is skipped by hand.
  if (First != Last && *First == '+') ++First;
  auto [Ptr, Ec] = std::from_chars(First, Last, Value);
  // Requiring Ptr to reach Last refuses "12x", though Value then already holds 12; use Value only
  // after a true result.
  return First != Last && Ec == std::errc() && Ptr == Last;
}

bool PositiveCanonical(std::u16string_view Text, uint64_t& Value) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the loop
  // needs no overflow check. Refusing a leading 0 excludes both zero and forms such as 007.
  if (Text.empty() || Text.size() > 19 || Text[0] == u'0') return false;
  Value = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') return false;
    Value = Value * 10 + static_cast<uint64_t>(C - u'0');
  }
  return true;
}

}  // namespace bibtext
