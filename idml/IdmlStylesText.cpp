#include "idml/IdmlStylesText.h"

#include <charconv>

namespace lumovar::styles {

namespace {
char LowerChar(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }
bool IsTrimmed(char C) { return static_cast<unsigned char>(C) <= 0x20; }
}  // namespace

std::string TrimText(std::string_view Text) {
  size_t Begin = 0;
  size_t End = Text.size();
  while (Begin < End && IsTrimmed(Text[Begin])) ++Begin;
  while (End > Begin && IsTrimmed(Text[End - 1])) --End;
  return std::string(Text.substr(Begin, End - Begin));
}

std::string LowerText(std::string_view Text) {
  std::string Result(Text);
  for (char& C : Result) C = LowerChar(C);
  return Result;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (LowerChar(A[I]) != LowerChar(B[I])) return false;
  return true;
}

std::vector<std::string> SplitWords(std::string_view Text, std::string_view Separators) {
  std::vector<std::string> Words;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t Stop = Text.find_first_of(Separators, Start);
    if (Stop == std::string_view::npos) Stop = Text.size();
    if (Stop > Start) Words.emplace_back(Text.substr(Start, Stop - Start));
    Start = Stop + 1;
  }
  return Words;
}

bool ParseProfileFlag(std::string_view Text, bool& Value) {
  int Base = 10;
  std::string_view Digits = Text;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
    Base = 16;
    Digits.remove_prefix(2);
  } else if (!Digits.empty() && (Digits[0] == '+' || Digits[0] == '-')) {
    Digits.remove_prefix(1);
  }
  if (Digits.empty()) return false;
  // Only zero or not zero matters, so any magnitude that fits 64 bits will do.
  uint64_t Magnitude = 0;
  auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Magnitude, Base);
  if (Error != std::errc() || End != Digits.data() + Digits.size()) return false;
  Value = Magnitude != 0;
  return true;
}

TXmlNode FirstChildElement(TXmlNode Node) {
  TXmlNode Child = Node.first_child();
  while (Child && Child.type() != pugi::node_element) Child = Child.next_sibling();
  return Child;
}

TXmlNode NextSiblingElement(TXmlNode Node) {
  TXmlNode Next = Node.next_sibling();
  while (Next && Next.type() != pugi::node_element) Next = Next.next_sibling();
  return Next;
}

}  // namespace lumovar::styles
