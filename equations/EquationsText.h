#pragma once
// Small text helpers of the equations folder: numbers written with
// std::to_chars only, and bytes widened one character per byte.
#include <charconv>
#include <cstdint>
#include <span>
#include <string>

namespace equations {

inline std::string IntText(int64_t Value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

// Each byte becomes the character of the same code (U+0000..U+00FF), in UTF-8.
inline std::string WidenBytes(std::span<const uint8_t> Bytes) {
  std::string s;
  s.reserve(Bytes.size());
  for (const uint8_t b : Bytes) {
    if (b < 0x80) {
      s.push_back(static_cast<char>(b));
    } else {
      s.push_back(static_cast<char>(0xC0 | (b >> 6)));
      s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return s;
}

}  // namespace equations
