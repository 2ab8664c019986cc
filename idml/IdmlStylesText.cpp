/*
 * Small text and XML helpers: a parser for Boolean profile values, a dictionary key builder, and
 * pugixml functions that walk, insert and rewrite elements, passing over text and comment nodes on
 * the way.
 */
#include "idml/IdmlStylesText.h"

#include <charconv>

namespace lumovar::styles {

bool ParseProfileFlag(std::string_view Text, bool& Value) {
  int Base = 10;
  std::string_view Digits = Text;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) {
    Base = 16;
    // from_chars must see bare digits, so "0x1F" is read as 1F in base 16. A lone "0x" is too
    // short for this branch and fails below at the x.
    Digits.remove_prefix(2);
  } else if (!Digits.empty() && (Digits[0] == '+' || Digits[0] == '-')) {
    // from_chars takes no sign for an unsigned type. "-1" sets Value to true, while "+0x1" fails
    // because this branch stays decimal.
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

std::string KindKey(std::string_view Kind, std::string_view Rest) {
  std::string Key;
  Key.reserve(Kind.size() + 1 + Rest.size());
  // The separator keeps "ab" with "c" and "a" with "bc" from sharing a key.
  Key.append(Kind).push_back('\x01');
  Key.append(Rest);
  return Key;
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

TXmlNode InsertElementBefore(TXmlNode Parent, TXmlNode Before, const std::string& Name) {
  TXmlNode Node = Before ? Parent.insert_child_before(pugi::node_element, Before) : Parent.append_child(pugi::node_element);
  Node.set_name(Name.c_str());
  return Node;
}

void SetNodeText(TXmlNode Node, const std::string& Text) {
  while (TXmlNode Child = Node.first_child()) Node.remove_child(Child);
  Node.append_child(pugi::node_pcdata).set_value(Text.c_str());
}

}  // namespace lumovar::styles
