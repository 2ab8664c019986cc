#pragma once
// Builds MTEF 5 byte streams by hand for the validator and writer tests, with
// named marks so that a test can point at one byte of a record.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace lumovar::test {

class TMTEFStream {
 public:
  std::vector<uint8_t> Data;
  std::map<std::string, size_t> Marks;

  TMTEFStream& Bytes(std::initializer_list<int> Values) {
    for (int V : Values) Data.push_back(static_cast<uint8_t>(V));
    return *this;
  }
  TMTEFStream& Mark(const std::string& Name) {
    Marks[Name] = Data.size();
    return *this;
  }
  size_t At(const std::string& Name) const { return Marks.at(Name); }

  TMTEFStream& Word(int Value) { return Bytes({Value & 0xFF, (Value >> 8) & 0xFF}); }
  TMTEFStream& Name(const std::string& Text) {
    for (char Ch : Text) Data.push_back(static_cast<uint8_t>(Ch));
    Data.push_back(0);
    return *this;
  }

  // Header, key, options byte and the inherited preferences.
  TMTEFStream& Header(bool Inline) {
    Bytes({5, 1, 0, 6, 0});
    Name("UINBM4-1.0.4");
    return Bytes({Inline ? 1 : 0, 18, 0, 0, 0, 0});
  }
  TMTEFStream& BlackDef() { return Bytes({16, 1, 0, 0, 0, 0, 0, 0, 0xE8, 3}); }
  TMTEFStream& RedDef() { return Bytes({16, 1, 0, 0, 0xE8, 3, 0xE8, 3, 0, 0}); }
  TMTEFStream& Color(int Index) { return Bytes({15, Index}); }
  TMTEFStream& Size(int Logical) { return Bytes({10 + Logical}); }
  // Header, black selected, FULL size: what every stream of ours starts with.
  TMTEFStream& Start(bool Inline = false) { return Header(Inline).BlackDef().Color(1).Size(0); }

  TMTEFStream& Line() { return Bytes({1, 0}); }
  TMTEFStream& NullLine() { return Bytes({1, 1}); }
  TMTEFStream& End() { return Bytes({0}); }
  // A CHAR; a Position >= 0 adds the 8-bit font position and its option.
  TMTEFStream& Char(int Code, int Typeface, int Options = 0, int Position = -1) {
    if (Position >= 0) Options |= 0x04;
    Bytes({2, Options, Typeface + 128});
    Word(Code);
    if (Position >= 0) Bytes({Position});
    return *this;
  }
  TMTEFStream& Tmpl(int Selector, int Variation, int Options = 0) {
    Bytes({3, 0, Selector});
    if (Variation < 128) {
      Bytes({Variation});
    } else {
      Bytes({(Variation & 0x7F) | 0x80, Variation >> 8});
    }
    return Bytes({Options});
  }
  TMTEFStream& FontDef(int Encoding, const std::string& FontName, int StyleNumber) {
    Bytes({17, Encoding});
    Name(FontName);
    return Bytes({8, StyleNumber, 0});
  }
  // A slot holding one character (or nothing when Code is 0).
  TMTEFStream& CharSlot(int Code, int Typeface = 3) {
    Line();
    if (Code != 0) Char(Code, Typeface);
    return End();
  }
};

}  // namespace lumovar::test
