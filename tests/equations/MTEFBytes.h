#pragma once
// Hand-built MTEF streams for the equation tests: the header our writer emits
// and a few records spelled as bytes.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mtef_test {

using Bytes = std::vector<uint8_t>;

// 5, 1, 0, 6, 0, "UINBM4-1.0.4", NUL, equation options.
inline Bytes Header(uint8_t EquationOptions = 0, const std::string& Key = "UINBM4-1.0.4") {
  Bytes b{5, 1, 0, 6, 0};
  for (const char c : Key) b.push_back(static_cast<uint8_t>(c));
  b.push_back(0);
  b.push_back(EquationOptions);
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Header followed by the records.
inline Bytes Stream(const Bytes& Records, uint8_t EquationOptions = 0) {
  return Cat({Header(EquationOptions), Records});
}

// CHAR with typeface (logical, +128 on the wire) and a 16-bit MTCode.
inline Bytes Char(uint16_t Code, int Typeface = 3, uint8_t Options = 0) {
  return {2, Options, static_cast<uint8_t>(Typeface + 128), static_cast<uint8_t>(Code & 0xFF),
          static_cast<uint8_t>(Code >> 8)};
}

inline const Bytes Line{1, 0};
inline const Bytes End{0};
inline const Bytes Prefs{18, 0, 0, 0, 0};
inline const Bytes Full{10};

// A LINE holding the characters of Text, closed, then the final END.
inline Bytes LineOf(const std::string& Text) {
  Bytes b = Line;
  for (const char c : Text) {
    const Bytes ch = Char(static_cast<uint8_t>(c));
    b.insert(b.end(), ch.begin(), ch.end());
  }
  b.push_back(0);
  return b;
}

// What our writer emits for a formula of plain characters.
inline Bytes Formula(const std::string& Text, uint8_t EquationOptions = 0) {
  return Stream(Cat({Prefs, {16, 0, 0, 0, 0, 0, 0, 0}, {15, 1}, Full, LineOf(Text), End}), EquationOptions);
}

// A stream of exactly Length bytes that passes the container checks: a valid
// header, filler bytes and the final END.
inline Bytes Sized(size_t Length, uint8_t Seed = 7) {
  Bytes b = Header(1);
  while (b.size() + 1 < Length) b.push_back(static_cast<uint8_t>((b.size() * 131 + Seed) & 0xFF));
  b.resize(Length - 1);
  b.push_back(0);
  return b;
}

}  // namespace mtef_test
