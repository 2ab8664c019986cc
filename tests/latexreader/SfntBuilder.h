/*
 * Assembles a minimal font file in memory from glyph advances, character maps and kerning pairs. A
 * test fills the public fields, then Build asks a private helper for the bytes of each table,
 * joins them and writes the directory in front. The helpers read the fields anew at each call, so
 * a change made after one Build shows in the next. Numbers are split into bytes by shifts, which
 * keeps the file big-endian whatever the host.
 */
#pragma once
// A small sfnt writer for the metrics tests: head, maxp, hhea, hmtx, an
// optional kern table and character maps of format 4 and/or 12, each code
// mapped to the glyph the test names.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumovar::test {

class TSfntBuilder {
 public:
  int32_t Units = 1000;
  // Advances of glyphs 0..n-1 (glyph 0 is .notdef).
  std::vector<uint16_t> Advances = {500};
  // Number of long metrics; 0 means one per glyph.
  int32_t LongMetrics = 0;
  // Keys are cut to 16 bits when written, and 0xFFFF is taken by the end segment, so codes have to
  // stay below it.
  std::map<uint32_t, uint16_t> Format4Map;
  std::map<uint32_t, uint16_t> Format12Map;
  // Format 4 through the glyph array (idRangeOffset) instead of deltas.
  bool Format4GlyphArray = false;
  // Sorted kerning pairs (left glyph, right glyph) -> value.
  std::map<std::pair<uint16_t, uint16_t>, int16_t> Kerning;
  uint32_t Version = 0x00010000;

  // The first call returns 1, because glyph 0 is already in Advances.
  uint16_t AddGlyph(uint16_t Advance) {
    Advances.push_back(Advance);
    return static_cast<uint16_t>(Advances.size() - 1);
  }

  std::vector<uint8_t> Build() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Tables;
    Tables.push_back({"cmap", CMap()});
    Tables.push_back({"head", Head()});
    Tables.push_back({"hhea", Hhea()});
    Tables.push_back({"hmtx", Hmtx()});
    // Directory records must ascend by tag, so kern has to go in between hmtx and maxp.
    if (!Kerning.empty()) Tables.push_back({"kern", Kern()});
    Tables.push_back({"maxp", Maxp()});
    std::vector<uint8_t> Out;
    Put32(Out, Version);
    Put16(Out, static_cast<uint16_t>(Tables.size()));
    Put16(Out, 0);
    Put16(Out, 0);
    Put16(Out, 0);
    // Table data starts behind a 12-byte header and 16 bytes per record: 92 for the five tables
    // without kern. That is a multiple of four, so padding Body also aligns the tables in the
    // file.
    uint32_t Offset = static_cast<uint32_t>(12 + 16 * Tables.size());
    std::vector<uint8_t> Body;
    for (const auto& [Tag, Data] : Tables) {
      for (char C : Tag) Out.push_back(static_cast<uint8_t>(C));
      Put32(Out, 0);
      Put32(Out, Offset + static_cast<uint32_t>(Body.size()));
      // The length is taken without the padding: maxp fills 8 bytes but is listed with 6.
      Put32(Out, static_cast<uint32_t>(Data.size()));
      Body.insert(Body.end(), Data.begin(), Data.end());
      while (Body.size() % 4) Body.push_back(0);
    }
    Out.insert(Out.end(), Body.begin(), Body.end());
    return Out;
  }

  static void Put16(std::vector<uint8_t>& V, uint16_t X) {
    V.push_back(static_cast<uint8_t>(X >> 8));
    V.push_back(static_cast<uint8_t>(X));
  }
  static void Put32(std::vector<uint8_t>& V, uint32_t X) {
    Put16(V, static_cast<uint16_t>(X >> 16));
    Put16(V, static_cast<uint16_t>(X));
  }

 private:
  std::vector<uint8_t> Head() const {
    std::vector<uint8_t> T(54, 0);
    T[18] = static_cast<uint8_t>(Units >> 8);
    T[19] = static_cast<uint8_t>(Units);
    return T;
  }
  std::vector<uint8_t> Maxp() const {
    std::vector<uint8_t> T;
    Put32(T, 0x00005000);
    Put16(T, static_cast<uint16_t>(Advances.size()));
    return T;
  }
  // Hhea and Hmtx both go by this count; if they differed, a reader would split hmtx at the wrong
  // glyph.
  int32_t Metrics() const { return LongMetrics > 0 ? LongMetrics : static_cast<int32_t>(Advances.size()); }
  std::vector<uint8_t> Hhea() const {
    std::vector<uint8_t> T(36, 0);
    T[34] = static_cast<uint8_t>(Metrics() >> 8);
    T[35] = static_cast<uint8_t>(Metrics());
    return T;
  }
  std::vector<uint8_t> Hmtx() const {
    std::vector<uint8_t> T;
    // Two long metrics for four glyphs give 2 * 4 + 2 * 2 = 12 bytes. Glyphs 2 and 3 then share
    // the advance of glyph 1, and their own entries in Advances are not written.
    for (int32_t G = 0; G < static_cast<int32_t>(Advances.size()); ++G) {
      if (G < Metrics()) {
        Put16(T, Advances[static_cast<size_t>(G)]);
        Put16(T, 0);
      } else {
        Put16(T, 0);  // left side bearing only
      }
    }
    return T;
  }
  std::vector<uint8_t> Kern() const {
    std::vector<uint8_t> T;
    Put16(T, 0);
    Put16(T, 1);
    Put16(T, 0);
    // The subtable's header takes 14 bytes, so two pairs give 26; the table header in front is not
    // counted.
    Put16(T, static_cast<uint16_t>(14 + 6 * Kerning.size()));
    Put16(T, 1);
    Put16(T, static_cast<uint16_t>(Kerning.size()));
    Put16(T, 0);
    Put16(T, 0);
    Put16(T, 0);
    for (const auto& [Pair, Value] : Kerning) {
      Put16(T, Pair.first);
      Put16(T, Pair.second);
      Put16(T, static_cast<uint16_t>(Value));
    }
    return T;
  }
  std::vector<uint8_t> Format4() const {
    std::vector<uint16_t> Codes;
    for (const auto& [Code, Glyph] : Format4Map) Codes.push_back(static_cast<uint16_t>(Code));
    // Each code is a segment of its own, and the format requires one more that ends at 0xFFFF.
    const uint16_t Segments = static_cast<uint16_t>(Codes.size() + 1);
    std::vector<uint8_t> T;
    Put16(T, 4);
    Put16(T, 0);  // length, patched below
    Put16(T, 0);
    Put16(T, static_cast<uint16_t>(2 * Segments));
    Put16(T, 0);
    Put16(T, 0);
    Put16(T, 0);
    for (uint16_t C : Codes) Put16(T, C);
    Put16(T, 0xFFFF);
    Put16(T, 0);
    for (uint16_t C : Codes) Put16(T, C);
    Put16(T, 0xFFFF);
    // Deltas wrap at 16 bits: code 65 to glyph 3 gives 0xFFC2, and 65 + 0xFFC2 is 3 again. With
    // the glyph array they must be 0, or they would be added to the glyph read there.
    for (uint16_t C : Codes)
      Put16(T, Format4GlyphArray ? 0 : static_cast<uint16_t>(Format4Map.at(C) - C));
    // 0xFFFF + 1 wraps to glyph 0.
    Put16(T, 1);
    // An offset counts bytes from its own slot, first to the end of this array and then to glyph
    // entry I. Two codes make three segments, so both offsets are 6.
    for (size_t I = 0; I < Codes.size(); ++I)
      Put16(T, Format4GlyphArray ? static_cast<uint16_t>(2 * (Segments - I) + 2 * I) : 0);
    Put16(T, 0);
    if (Format4GlyphArray)
      for (uint16_t C : Codes) Put16(T, Format4Map.at(C));
    // Patched last, so that the length includes the glyph array.
    T[2] = static_cast<uint8_t>(T.size() >> 8);
    T[3] = static_cast<uint8_t>(T.size());
    return T;
  }
  std::vector<uint8_t> Format12() const {
    std::vector<uint8_t> T;
    Put16(T, 12);
    Put16(T, 0);
    Put32(T, static_cast<uint32_t>(16 + 12 * Format12Map.size()));
    Put32(T, 0);
    Put32(T, static_cast<uint32_t>(Format12Map.size()));
    for (const auto& [Code, Glyph] : Format12Map) {
      Put32(T, Code);
      Put32(T, Code);
      Put32(T, Glyph);
    }
    return T;
  }
  std::vector<uint8_t> CMap() const {
    std::vector<std::vector<uint8_t>> Subtables;
    std::vector<std::pair<uint16_t, uint16_t>> Ids;
    if (!Format4Map.empty()) {
      Subtables.push_back(Format4());
      Ids.push_back({3, 1});
    }
    if (!Format12Map.empty()) {
      Subtables.push_back(Format12());
      Ids.push_back({3, 10});
    }
    std::vector<uint8_t> T;
    Put16(T, 0);
    Put16(T, static_cast<uint16_t>(Subtables.size()));
    // Offsets count from the start of cmap; with both subtables the first lies at 4 + 16 = 20.
    uint32_t Offset = static_cast<uint32_t>(4 + 8 * Subtables.size());
    for (size_t I = 0; I < Subtables.size(); ++I) {
      Put16(T, Ids[I].first);
      Put16(T, Ids[I].second);
      Put32(T, Offset);
      Offset += static_cast<uint32_t>(Subtables[I].size());
    }
    for (const auto& S : Subtables) T.insert(T.end(), S.begin(), S.end());
    return T;
  }
};

}  // namespace lumovar::test
