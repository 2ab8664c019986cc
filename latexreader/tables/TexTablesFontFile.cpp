// The sfnt reader of the table metrics: table records, head, maxp, hhea, hmtx,
// the first kern subtable and a Unicode character map (format 4 or 12).
// Every address is computed in 64 bits and checked against the bytes present,
// so a malformed file gives a wrong glyph at worst, never a read outside it.
#include <cstdint>

#include "latexreader/tables/TexTables.h"

namespace {

// ParseFont accepts just these two values in the first four bytes, so a font collection, which
// starts with "ttcf", is refused.
constexpr uint32_t kVersionTrueType = 0x00010000;
constexpr uint32_t kVersionOpenType = 0x4F54544F;  // "OTTO"
constexpr uint32_t kMaxTables = 512;
constexpr uint32_t kMaxEncodingRecords = 512;
constexpr uint32_t kMaxGroups = 65536;
constexpr int32_t kMinUnitsPerEm = 16;
constexpr int32_t kMaxUnitsPerEm = 16384;

// The array reference takes a four-letter literal and its terminator. The first letter lands in
// the top byte, so Tag("head") is 0x68656164 and compares directly with what U32 reads from a
// record.
constexpr uint32_t Tag(const char (&T)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(T[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(T[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(T[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(T[3]));
}

// Big-endian reads that give 0 outside the data (callers check bounds first;
// this keeps a slip from becoming an out-of-bounds read).
uint16_t U16(const std::vector<uint8_t>& D, uint64_t At) {
  if (At + 2 > D.size()) return 0;
  return static_cast<uint16_t>((D[At] << 8) | D[At + 1]);
}

uint32_t U32(const std::vector<uint8_t>& D, uint64_t At) {
  if (At + 4 > D.size()) return 0;
  return (static_cast<uint32_t>(D[At]) << 24) | (static_cast<uint32_t>(D[At + 1]) << 16) |
         (static_cast<uint32_t>(D[At + 2]) << 8) | static_cast<uint32_t>(D[At + 3]);
}

// Writes the pair fields only once the whole subtable has passed its checks. ParseFont ignores the
// result, so a font without usable kerning is still measured.
bool TakeKern(TFontFileFace& Face) {
  uint32_t Kern = 0, Length = 0;
  if (!FindTable(Face.Data, Tag("kern"), 18, Kern, Length)) return false;
  const auto& D = Face.Data;
  if (U16(D, Kern) != 0 || U16(D, Kern + 2) < 1) return false;
  const uint64_t Sub = uint64_t{Kern} + 4;
  // Coverage must be exactly 1: format 0, horizontal, with no minimum, cross-stream or override
  // flag. Other layouts would not fit the sorted six-byte pairs that KernValue searches.
  if (U16(D, Sub) != 0 || U16(D, Sub + 4) != 1) return false;
  const uint64_t SubLength = U16(D, Sub + 2);
  const uint64_t Pairs = U16(D, Sub + 6);
  // The subtable has 14 header bytes and 6 per pair, and the table adds 4 in front. For 100 pairs
  // SubLength must reach 614 and Length must reach SubLength + 4.
  if (SubLength < 14 + 6 * Pairs || uint64_t{Length} < SubLength + 4) return false;
  Face.PairOffset = Kern + 18;
  Face.PairCount = static_cast<int32_t>(Pairs);
  return true;
}

// A valid format 12 subtable is taken at once, even over a format 4 one already stored, because it
// also covers codes above 0xFFFF. A record that fails a check is passed over, so a later one can
// still serve.
bool TakeCMap(TFontFileFace& Face) {
  uint32_t CMap = 0, Length = 0;
  if (!FindTable(Face.Data, Tag("cmap"), 4, CMap, Length)) return false;
  const auto& D = Face.Data;
  const uint64_t End = uint64_t{CMap} + Length;
  const uint32_t Records = U16(D, CMap + 2);
  if (Records > kMaxEncodingRecords || 4 + 8 * uint64_t{Records} > Length) return false;
  bool Taken = false;
  for (uint32_t R = 0; R < Records; ++R) {
    const uint64_t Record = uint64_t{CMap} + 4 + 8 * uint64_t{R};
    const uint16_t Platform = U16(D, Record);
    const uint16_t Encoding = U16(D, Record + 2);
    if (!(Platform == 0 || (Platform == 3 && (Encoding == 1 || Encoding == 10)))) continue;
    const uint64_t Offset = U32(D, Record + 4);
    // Offset counts from the start of the cmap table. The 16 bytes demanded here cover the header
    // fields read below for either format.
    if (Offset <= 3 || Offset + 16 > Length) continue;
    const uint64_t Sub = uint64_t{CMap} + Offset;
    const uint16_t Format = U16(D, Sub);
    if (Format == 12) {
      const uint64_t SubLength = U32(D, Sub + 4);
      const uint64_t Groups = U32(D, Sub + 12);
      if (Groups < 1 || Groups > kMaxGroups || Sub + SubLength > End || 16 + 12 * Groups > SubLength) continue;
      Face.CMap = static_cast<uint32_t>(Sub);
      Face.CMapEnd = static_cast<uint32_t>(Sub + SubLength);
      Face.CMapFormat = 12;
      Face.Segments = static_cast<int32_t>(Groups);
      return true;
    }
    if (Format == 4 && !Taken) {
      const uint64_t SubLength = U16(D, Sub + 2);
      const uint64_t Segments = U16(D, Sub + 6) / 2;
      // The 16 bytes are the 14-byte header and the padding word after the end codes; the 8 per
      // segment are one word in each of four parallel arrays. GlyphOfFormat4 relies on this
      // layout.
      if (Segments == 0 || Sub + SubLength > End || SubLength < 16 + 8 * Segments) continue;
      Face.CMap = static_cast<uint32_t>(Sub);
      Face.CMapEnd = static_cast<uint32_t>(Sub + SubLength);
      Face.CMapFormat = 4;
      Face.Segments = static_cast<int32_t>(Segments);
      Taken = true;
    }
  }
  return Taken;
}

uint32_t GlyphOfFormat12(const TFontFileFace& Face, uint32_t Code) {
  const auto& D = Face.Data;
  const uint64_t Groups = uint64_t{Face.CMap} + 16;
  int64_t Low = 0, High = int64_t{Face.Segments} - 1;
  while (Low <= High) {
    const int64_t Mid = Low + (High - Low) / 2;
    const uint64_t Group = Groups + 12 * static_cast<uint64_t>(Mid);
    const uint32_t Start = U32(D, Group);
    const uint32_t End = U32(D, Group + 4);
    if (Code < Start) {
      High = Mid - 1;
    } else if (Code > End) {
      Low = Mid + 1;
    } else {
      // In a group from 0x41 to 0x5A whose first glyph is 36, code 0x43 gives 38. The 64-bit sum
      // cannot wrap, and a glyph beyond the font's count becomes 0, the missing glyph.
      const uint64_t Glyph = uint64_t{Code} - Start + U32(D, Group + 8);
      return Glyph < static_cast<uint64_t>(Face.Glyphs) ? static_cast<uint32_t>(Glyph) : 0;
    }
  }
  return 0;
}

uint32_t GlyphOfFormat4(const TFontFileFace& Face, uint32_t Code) {
  if (Code > 0xFFFF) return 0;
  const auto& D = Face.Data;
  const uint64_t Segments = static_cast<uint64_t>(Face.Segments);
  const uint64_t Ends = uint64_t{Face.CMap} + 14;
  // The extra 2 steps over the padding word between the end codes and the start codes.
  const uint64_t Starts = Ends + 2 * Segments + 2;
  const uint64_t Deltas = Starts + 2 * Segments;
  const uint64_t RangeOffsets = Deltas + 2 * Segments;
  // The first segment whose end code is at least Code.
  uint64_t Low = 0, High = Segments;
  while (Low < High) {
    const uint64_t Mid = Low + (High - Low) / 2;
    if (U16(D, Ends + 2 * Mid) < Code)
      Low = Mid + 1;
    else
      High = Mid;
  }
  if (Low >= Segments) return 0;
  const uint32_t Start = U16(D, Starts + 2 * Low);
  // The search looked at end codes alone, so a code in the gap before this segment is caught here.
  if (Code < Start) return 0;
  const uint32_t Delta = U16(D, Deltas + 2 * Low);
  const uint64_t RangeAddress = RangeOffsets + 2 * Low;
  const uint32_t RangeOffset = U16(D, RangeAddress);
  uint32_t Glyph = 0;
  if (RangeOffset == 0) {
    // The delta works modulo 65536: code 65 with delta 0xFFE3 gives 65572, which is cut to glyph
    // 36.
    Glyph = (Code + Delta) & 0xFFFF;
  } else {
    // The range offset counts from the address of its own word, not from the table start. With
    // that word at 100, an offset of 20 and the fourth code of the segment, the entry is at 126.
    const uint64_t Address = RangeAddress + RangeOffset + 2 * uint64_t{Code - Start};
    if (Address + 2 > Face.CMapEnd) return 0;
    const uint32_t Entry = U16(D, Address);
    // Zero means no glyph and must be tested before the delta is added, which would turn it into
    // some other glyph.
    if (Entry == 0) return 0;
    Glyph = (Entry + Delta) & 0xFFFF;
  }
  return Glyph < static_cast<uint32_t>(Face.Glyphs) ? Glyph : 0;
}

// Pairs are sorted by left glyph, then right, so both ids form one key: 5 and 7 give 0x00050007.
// Glyph ids fit 16 bits because ParseFont reads the glyph count from a 16-bit field. An absent
// pair kerns by 0.
int32_t KernValue(const TFontFileFace& Face, uint32_t Left, uint32_t Right) {
  const auto& D = Face.Data;
  const uint32_t Key = (Left << 16) | Right;
  int64_t Low = 0, High = int64_t{Face.PairCount} - 1;
  while (Low <= High) {
    const int64_t Mid = Low + (High - Low) / 2;
    const uint64_t Pair = uint64_t{Face.PairOffset} + 6 * static_cast<uint64_t>(Mid);
    const uint32_t Found = U32(D, Pair);
    if (Found < Key)
      Low = Mid + 1;
    else if (Found > Key)
      High = Mid - 1;
    else
      return static_cast<int16_t>(U16(D, Pair + 4));
  }
  return 0;
}

}  // namespace

// Offset and Length are written only on success. The first record with the tag decides: if its
// range is bad or too short the search ends, without trying a later duplicate.
bool FindTable(const std::vector<uint8_t>& Data, uint32_t TableTag, uint32_t MinLength, uint32_t& Offset,
               uint32_t& Length) {
  if (Data.size() < 12) return false;
  const uint32_t Count = U16(Data, 4);
  if (Count > kMaxTables || 12 + 16 * uint64_t{Count} > Data.size()) return false;
  for (uint32_t I = 0; I < Count; ++I) {
    const uint64_t Record = 12 + 16 * uint64_t{I};
    if (U32(Data, Record) != TableTag) continue;
    const uint64_t At = U32(Data, Record + 8);
    const uint64_t Size = U32(Data, Record + 12);
    if (At < 12 || Size < MinLength || At + Size > Data.size()) return false;
    Offset = static_cast<uint32_t>(At);
    Length = static_cast<uint32_t>(Size);
    return true;
  }
  return false;
}

// On false the face may already be partly filled, so its fields count only after true. The minimum
// length passed for each table covers the fields read from it afterwards.
bool ParseFont(TFontFileFace& Face) {
  const auto& D = Face.Data;
  if (D.size() < 12) return false;
  const uint32_t Version = U32(D, 0);
  if (Version != kVersionTrueType && Version != kVersionOpenType) return false;
  const uint32_t Count = U16(D, 4);
  if (Count > kMaxTables || 12 + 16 * uint64_t{Count} > D.size()) return false;

  uint32_t At = 0, Length = 0;
  if (!FindTable(D, Tag("head"), 20, At, Length)) return false;
  Face.Units = U16(D, At + 18);
  if (Face.Units < kMinUnitsPerEm || Face.Units > kMaxUnitsPerEm) return false;
  if (!FindTable(D, Tag("maxp"), 6, At, Length)) return false;
  Face.Glyphs = U16(D, At + 4);
  if (!FindTable(D, Tag("hhea"), 36, At, Length)) return false;
  Face.MetricsCount = U16(D, At + 34);
  if (Face.MetricsCount < 1 || Face.MetricsCount > Face.Glyphs) return false;
  // Four bytes per full metric are demanded here, which keeps the reads in MeasureFontFile inside
  // the table.
  if (!FindTable(D, Tag("hmtx"), 4 * static_cast<uint32_t>(Face.MetricsCount), At, Length)) return false;
  Face.MetricsOffset = At;
  // Cleared first because TakeKern leaves them alone when it finds no usable pairs.
  Face.PairOffset = 0;
  Face.PairCount = 0;
  TakeKern(Face);
  return TakeCMap(Face);
}

uint32_t GlyphOf(const TFontFileFace& Face, uint32_t Code) {
  if (Face.CMapFormat == 12) return GlyphOfFormat12(Face, Code);
  if (Face.CMapFormat == 4) return GlyphOfFormat4(Face, Code);
  return 0;
}

// Em is written only on success. Empty text succeeds with 0, while one character without a glyph
// makes the whole measurement fail.
bool MeasureFontFile(const TFontFileFace& Face, std::u16string_view S, double& Em) {
  if (Face.Units <= 0 || Face.MetricsCount <= 0) return false;
  const auto& D = Face.Data;
  int64_t Sum = 0;
  uint32_t Previous = 0;
  bool First = true;
  for (size_t I = 0; I < S.size(); ++I) {
    uint32_t Code = S[I];
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
      // The pair D835 DC65 gives 0x10000 + 0xD400 + 0x65 = 0x1D465. An unpaired half skips this
      // step and is looked up under its own value.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (uint32_t{S[I + 1]} - 0xDC00);
      ++I;
    }
    const uint32_t Glyph = GlyphOf(Face, Code);
    if (Glyph == 0) return false;
    // Glyphs past the full metrics share the last advance width; with a count of 1, every glyph
    // uses metric 0.
    const uint32_t Metric = Glyph < static_cast<uint32_t>(Face.MetricsCount) ? Glyph
                                                                             : static_cast<uint32_t>(Face.MetricsCount) - 1;
    Sum += U16(D, uint64_t{Face.MetricsOffset} + 4 * uint64_t{Metric});
    if (!First && Face.PairCount > 0) Sum += KernValue(Face, Previous, Glyph);
    Previous = Glyph;
    First = false;
  }
  // Refuses a negative total, which kerning can cause, and an average above 8 em per UTF-16 unit.
  // With 1000 units per em and three units of text the limit is 24000.
  if (Sum < 0 || Sum > 8 * int64_t{Face.Units} * static_cast<int64_t>(S.size())) return false;
  Em = static_cast<double>(Sum) / Face.Units;
  return true;
}
