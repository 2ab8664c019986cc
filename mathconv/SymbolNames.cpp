/*
 * Keeps the included row tables private to this translation unit and hands them out as spans over
 * static storage, without copying a row.
 */
#include "mathconv/SymbolNames.h"

namespace {
#include "mathconv/SymbolNameData.inc"
}  // namespace

std::span<const TSymbolNameRow> ClassicSymbolNames() { return ClassicSymbolNameRows; }
std::span<const TSymbolNameRow> UnicodeMathSymbolNames() { return UnicodeMathSymbolNameRows; }
std::span<const TMathAlphanumericRow> UnicodeMathAlphanumerics() { return UnicodeMathAlphanumericRows; }
std::span<const TMathAlphanumericSplitRow> MathAlphanumericSplit() { return MathAlphanumericSplitRows; }
