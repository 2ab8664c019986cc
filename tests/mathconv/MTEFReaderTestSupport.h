#pragma once
// Hand-built MTEF 5 streams and a compact text form of the trees the reader
// makes, shared by the reader's tests.
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mathconv/LatexMTEF.h"
#include "mathconv/MathModel.h"

namespace mtef_test {

// Appends MTEF records byte by byte; every method returns the builder.
class TStream {
 public:
  std::vector<uint8_t> Bytes;

  TStream& Byte(int32_t V) { Bytes.push_back(static_cast<uint8_t>(V)); return *this; }
  TStream& Raw(std::initializer_list<int32_t> Vs) { for (int32_t V : Vs) Byte(V); return *this; }
  TStream& Word(int32_t V) { return Byte(V & 0xFF).Byte((V >> 8) & 0xFF); }
  TStream& CString(const std::string& S) { for (char C : S) Byte(static_cast<uint8_t>(C)); return Byte(0); }
  TStream& Append(const TStream& Other) { Bytes.insert(Bytes.end(), Other.Bytes.begin(), Other.Bytes.end()); return *this; }

  // Version, platform, product, version, subversion, key, equation options.
  TStream& Header(const std::string& Key = "UINBM4-1.0.4", bool Inline = false) {
    return Raw({5, 1, 0, 6, 0}).CString(Key).Byte(Inline ? 1 : 0);
  }
  // What our writer puts before the root line: empty EQN_PREFS, CMYK black
  // selected, FULL size.
  TStream& WriterPrelude() {
    return Raw({18, 0, 0, 0, 0}).Raw({16, 1}).Word(0).Word(0).Word(0).Word(1000).Raw({15, 1, 10});
  }
  TStream& Line(int32_t Options = 0) { return Byte(1).Byte(Options); }
  TStream& NullLine() { return Line(1); }
  TStream& End() { return Byte(0); }
  // A CHAR with its MTCode: typeface (logical, or -n for explicit style n).
  TStream& Char(int32_t Typeface, int32_t Code, int32_t Options = 0) {
    return Byte(2).Byte(Options).Byte(Typeface + 128).Word(Code);
  }
  // A CHAR without MTCode and with an 8-bit font position.
  TStream& CharAt(int32_t Typeface, int32_t Position) { return Byte(2).Byte(0x24).Byte(Typeface + 128).Byte(Position); }
  TStream& Tmpl(int32_t Selector, int32_t Variation, int32_t TemplateOptions = 0) {
    Byte(3).Byte(0).Byte(Selector);
    if (Variation < 128)
      Byte(Variation);
    else
      Byte((Variation & 0x7F) | 0x80).Byte(Variation >> 8);
    return Byte(TemplateOptions);
  }
  // A slot line holding one variable-typeface character.
  TStream& SlotChar(int32_t Code) { return Line().Char(3, Code).End(); }
  TStream& FontDef(int32_t Encoding, const std::string& Name) { return Byte(17).Byte(Encoding).CString(Name); }
  TStream& StyleDef(int32_t Font, int32_t Bits) { return Byte(8).Byte(Font).Byte(Bits); }
  // Nibbles packed high first; an odd count leaves LastLow in the last low nibble.
  TStream& Nibbles(const std::vector<int32_t>& Ns, int32_t LastLow = 0) {
    for (size_t I = 0; I < Ns.size(); I += 2) Byte((Ns[I] << 4) | (I + 1 < Ns.size() ? Ns[I + 1] : LastLow));
    return *this;
  }
  // An EQN_PREFS dimension array: count, then unit, value characters and 15
  // for each dimension ("0".."9", "." and "-").
  TStream& Dimensions(const std::vector<std::pair<int32_t, std::string>>& Dims, int32_t LastLow = 0) {
    std::vector<int32_t> Ns;
    for (const auto& [Unit, Value] : Dims) {
      Ns.push_back(Unit);
      for (char C : Value) Ns.push_back(C == '.' ? 10 : C == '-' ? 11 : C - '0');
      Ns.push_back(15);
    }
    return Byte(static_cast<int32_t>(Dims.size())).Nibbles(Ns, LastLow);
  }
};

// A display formula of our writer's shape around Body (the root line's objects).
std::vector<uint8_t> Formula(const TStream& Body, const std::string& Key = "UINBM4-1.0.4");

// The tree in a compact text form, e.g. "[s:x t'ab' frac([s:1],[s:2])]".
std::string Dump(const TMathNode* Node);
std::string Narrow(const std::u16string& Text);

struct TOutcome {
  bool Failed = false;
  std::string Tree;
  std::string Error;  // the message of the failure
  TMathConversionErrorKind Kind = meSyntax;
  int32_t Offset = -1;
  std::vector<TMathDiagnostic> Diagnostics;
  std::vector<std::string> Codes;  // the diagnostics' codes, in order
  bool DisplayMode = true;
};

enum TCollector { WithBestEffort, WithStrict, WithoutCollector };

// One hand-built stream of a table of cases and what reading it gives.
struct TCase {
  std::string Name{};
  std::vector<uint8_t> Bytes{};
  std::string Tree{};                // expected tree when the read succeeds
  std::vector<std::string> Codes{};  // expected diagnostic codes, in order
  std::string Error{};               // expected failure message (without its offset suffix)
  TMathConversionErrorKind Kind = meInvalidMTEF;
  int32_t Offset = -2;               // expected byte offset of the failure; -2 = not checked
  bool EPS = false;
};

void PrintTo(const TCase& C, std::ostream* Os);
std::string CaseName(const testing::TestParamInfo<TCase>& Info);
// Reads the case's stream in best effort and checks tree, codes and failure.
void ExpectCase(const TCase& C);

TOutcome ReadStream(const std::vector<uint8_t>& Bytes, TCollector Collector = WithBestEffort, bool EPS = false,
                    const TMathConversionLimits& Limits = DefaultMathConversionLimits());

}  // namespace mtef_test
