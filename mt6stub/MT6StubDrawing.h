#pragma once
// How the stand-in SDK draws a formula: its canonical LaTeX on one line in a
// monospaced font, the size taken from that text. Baselines follow the
// convention of equations/MT6Api.h (points up from the bottom edge).
#include <cstdint>
#include <string>
#include <vector>

#include "equations/MT6Api.h"

struct TStubGeometry {
  int32_t TextSizePt = 10;  // from the preferences, else this default
  int32_t WidthPt = 0;
  int32_t HeightPt = 0;
  int32_t BaselinePt = 0;   // from the bottom edge up
  double AdvancePt = 0;     // one character
  int32_t MarginPt = 2;
};

inline constexpr int32_t StubMinTextSizePt = 6;
inline constexpr int32_t StubMaxTextSizePt = 48;
inline constexpr size_t StubMaxDrawnChars = 400;  // longer texts end in "..."
inline constexpr int32_t StubMaxWidthPt = 1600;    // within what a WMF header carries (32767 twips)

// The text drawn for an MTEF stream (canonical LaTeX when it converts, else
// the characters of its records), cut to StubMaxDrawnChars code points and to
// what fits StubMaxWidthPt at the text size.
std::string StubDrawnText(const std::vector<uint8_t>& MTEF, int32_t TextSizePt);
TStubGeometry StubGeometryFor(const std::string& Text, int32_t TextSizePt);

// Each raises on a failure (the caller turns it into a negative result).
std::vector<uint8_t> StubDrawEps(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G);
std::vector<uint8_t> StubDrawWmf(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G);
std::vector<uint8_t> StubDrawGif(const std::vector<uint8_t>& MTEF, const std::string& Text, const TStubGeometry& G);
