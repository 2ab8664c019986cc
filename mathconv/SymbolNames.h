#pragma once
// The three symbol name tables of the converter: command name (without its
// backslash) <-> code point. Row order decides which name is written for a code
// point (the first row found wins); lookups go through SymbolTables.h.
#include <span>

#include "mathconv/LatexMTEF.h"

struct TSymbolNameRow {
  const char16_t* Name;
  char16_t Code;
};

struct TMathAlphanumericRow {
  const char16_t* Name;
  char32_t CodePoint;  // U+1D400..U+1D7FF
};

// Base character and alphabet of one assigned code point of U+1D400..U+1D7FF,
// from its Unicode compatibility decomposition and name.
struct TMathAlphanumericSplitRow {
  char32_t CodePoint;
  char16_t Base;
  TSymbolStyle Style;
};

// The traditional LaTeX and AMS names (192 rows), searched first both ways.
std::span<const TSymbolNameRow> ClassicSymbolNames();
// The unicode-math names: 1239 rows by ascending code point (except sime,
// which follows nsime), then 51 aliases (1290 rows).
std::span<const TSymbolNameRow> UnicodeMathSymbolNames();
inline constexpr size_t UnicodeMathOrderedRows = 1239;
// Names of the styled letters and digits (994 rows, ascending; no rows for the
// styled dotless i and j).
std::span<const TMathAlphanumericRow> UnicodeMathAlphanumerics();
// Every assigned code point of the block (996 rows, ascending).
std::span<const TMathAlphanumericSplitRow> MathAlphanumericSplit();
