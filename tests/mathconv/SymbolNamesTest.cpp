/*
 * Checks the symbol name tables row by row and then through the lookups built on them. The classic
 * table is read first, because its names and codes are what the unicode-math table is compared
 * with. That second table has two parts, split at UnicodeMathOrderedRows: rows in code order, then
 * aliases. The fixed counts make a lost or added row visible, and the later tests check which name
 * wins when several rows share a code.
 */
#include "mathconv/SymbolNames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "mathconv/SymbolTables.h"

namespace {

// The tables' own claims: row counts, order, and overlap with the classic table.
TEST(SymbolNameTables, RowCountsOrderAndOverlap) {
  const auto Classic = ClassicSymbolNames();
  const auto UnicodeMath = UnicodeMathSymbolNames();
  ASSERT_EQ(Classic.size(), 192u);
  ASSERT_EQ(UnicodeMath.size(), 1290u);
  // The aliases take up the end of the table: 1290 - 51 leaves 1239 rows in code order.
  ASSERT_EQ(UnicodeMath.size() - UnicodeMathOrderedRows, 51u);
  EXPECT_EQ(UnicodeMathAlphanumerics().size(), 994u);
  // Two more than the named rows above. SymbolTablesTest.cpp finds U+1D6A4 and U+1D6A5 in the
  // split, and the test of the named rows below shows that they have no name.
  EXPECT_EQ(MathAlphanumericSplit().size(), 996u);

  std::set<std::u16string> ClassicNames;
  std::set<char16_t> ClassicCodes;
  std::map<char16_t, int> ClassicNamesPerCode;
  for (const TSymbolNameRow& R : Classic) {
    // insert reports false in second when the name is already there, so each name may occur once,
    // while codes may repeat.
    EXPECT_TRUE(ClassicNames.insert(R.Name).second) << "duplicate classic name";
    ClassicCodes.insert(R.Code);
    ++ClassicNamesPerCode[R.Code];
  }
  for (const auto& [Code, Count] : ClassicNamesPerCode)
    EXPECT_TRUE(Count == 1 || Code == 0x22A5) << std::hex << int(Code);
  // U+22A5 is the one classic code with two names; the loop above only tolerates this, and here it
  // is required.
  EXPECT_EQ(ClassicNamesPerCode[0x22A5], 2);

  std::set<char16_t> Shared;
  char16_t Previous = 0;
  for (size_t I = 0; I < UnicodeMathOrderedRows; ++I) {
    const TSymbolNameRow& R = UnicodeMath[I];
    const std::u16string Name = R.Name;
    EXPECT_EQ(ClassicNames.count(Name), 0u) << I;
    // The row sime is out of order: the codes run 2244, 2243, 2244 around it. Skipping it also
    // keeps Previous at 2244 for the next row.
    if (Name != u"sime") {
      // Equal codes are allowed, since several names may stand for one character.
      EXPECT_GE(R.Code, Previous) << I;
      Previous = R.Code;
    }
    // A set, so a code with several names counts once. The two tables share codes here but never a
    // name.
    if (ClassicCodes.count(R.Code)) Shared.insert(R.Code);
  }
  EXPECT_EQ(Shared.size(), 55u);
  EXPECT_EQ(UnicodeMath[0].Code, 0x00A3);
  EXPECT_EQ(UnicodeMath[UnicodeMathOrderedRows - 1].Code, 0x3030);
  // sime (U+2243) stands between nsime and nsimeq (both U+2244).
  for (size_t I = 1; I + 1 < UnicodeMathOrderedRows; ++I)
    if (std::u16string(UnicodeMath[I].Name) == u"sime") {
      EXPECT_EQ(UnicodeMath[I].Code, 0x2243);
      EXPECT_EQ(std::u16string(UnicodeMath[I - 1].Name), u"nsime");
      EXPECT_EQ(std::u16string(UnicodeMath[I + 1].Name), u"nsimeq");
    }

  std::set<char16_t> AliasShared;
  for (size_t I = UnicodeMathOrderedRows; I < UnicodeMath.size(); ++I)
    if (ClassicCodes.count(UnicodeMath[I].Code)) AliasShared.insert(UnicodeMath[I].Code);
  // Counted apart from the 55 above, because the order and name checks of the first loop stop
  // before the aliases.
  EXPECT_EQ(AliasShared.size(), 16u);
  EXPECT_EQ(std::u16string(UnicodeMath[UnicodeMathOrderedRows].Name), u"square");
  EXPECT_EQ(std::u16string(UnicodeMath.back().Name), u"varGamma");
}

// Names that the 2019 unicode-math file lacks carry the code points of later releases.
TEST(SymbolNameTables, LaterUnicodeMathNames) {
  const struct {
    const char16_t* Name;
    char16_t Code;
  } Cases[] = {
      {u"diagup", 0x27CB}, {u"diagdown", 0x27CD}, {u"reversesolidus", 0x29F5}, {u"dprime", 0x2033},
      {u"mathsterling", 0x00A3}, {u"hzigzag", 0x3030},
  };
  for (const auto& C : Cases) {
    char16_t Code = 0;
    EXPECT_TRUE(SymbolNameToCode(C.Name, Code));
    EXPECT_EQ(Code, C.Code);
  }
}

TEST(SymbolNameTables, AlphanumericRows) {
  const auto Rows = UnicodeMathAlphanumerics();
  char32_t Previous = 0;
  std::set<char32_t> Codes;
  for (const TMathAlphanumericRow& R : Rows) {
    // Strictly greater, so unlike the name tables no code point can appear twice.
    EXPECT_GT(R.CodePoint, Previous);
    Previous = R.CodePoint;
    Codes.insert(R.CodePoint);
    EXPECT_GE(R.CodePoint, 0x1D400u);
    EXPECT_LE(R.CodePoint, 0x1D7FFu);
  }
  EXPECT_EQ(Codes.count(0x1D455), 0u);  // a hole of the italic alphabet
  EXPECT_EQ(Codes.count(0x1D6A4), 0u);  // styled dotless i and j have no names
  EXPECT_EQ(Codes.count(0x1D6A5), 0u);

  const struct {
    char32_t CodePoint;
    const char16_t* Name;
  } Named[] = {
      {0x1D400, u"mbfA"}, {0x1D6C6, u"mbfvarepsilon"}, {0x1D6DC, u"mbfepsilon"},
      {0x1D7D8, u"Bbbzero"}, {0x1D7FF, u"mttnine"}, {0x1D7CA, u"mbfDigamma"},
  };
  // The flag turns a row that is absent into a failure; without it the search would end silently.
  for (const auto& N : Named) {
    bool Found = false;
    for (const TMathAlphanumericRow& R : Rows)
      if (R.CodePoint == N.CodePoint) {
        EXPECT_EQ(std::u16string(R.Name), N.Name);
        Found = true;
      }
    EXPECT_TRUE(Found) << std::hex << static_cast<uint32_t>(N.CodePoint);
  }
}

// Lookups in the tables' order of precedence.
TEST(SymbolNameTables, CodeToNamePrecedence) {
  // The position of a row decides between several names. U+25A1 is the exception, where square
  // wins over an earlier row, and U+0041 has no name and gives an empty string.
  const struct {
    char16_t Code;
    const char16_t* Name;
  } Cases[] = {
      {0x22A5, u"perp"},          // two classic names: the first wins
      {0x2205, u"emptyset"},      // classic before varnothing
      {0x2268, u"lneqq"},         // unicode-math row before the lvertneqq alias
      {0x25A1, u"square"},        // although mdlgwhtsquare comes first
      {0x25A0, u"mdlgblksquare"},
      {0x2264, u"leq"},
      {0x0131, u"imath"},
      {0x0237, u"jmath"},
      {0x2033, u"dprime"},
      {0x24C8, u"circledS"},      // only an alias names it
      {0x003A, u"colon"},         // the first of two aliases
      {0x0041, u""},
  };
  for (const auto& C : Cases) EXPECT_EQ(SymbolCodeToName(C.Code), C.Name) << std::hex << int(C.Code);
}

}  // namespace
