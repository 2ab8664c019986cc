// The parts of the render session that need no SDK: reading an output's size
// from EPS comments and the WMF placeable header, the header check of a
// rendered file, the root record check, the SDK's result texts, system error
// texts, the ELF check of a library and the block texts of the worker.
#include <gtest/gtest.h>

#include <cmath>

#include "equations/EquationFileWriters.h"
#include "equations/MT6Api.h"
#include "equations/MT6Err.h"
#include "equations/OvrantMath.h"
#include "equations/Zirvo.Diagnostics.h"
#include "equations/Zirvo.LatexRender.h"
#include "platform/PlatformInfo.h"
#include "tests/equations/MTEFBytes.h"
#include "tests/support/TestSupport.h"

namespace {

// The vector takes its length from the string and gets no terminating zero, so the readers see
// exactly the bytes of the case.
std::vector<uint8_t> Text(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }

}  // namespace

TEST(RenderMeasure, EpsBoundsTextTakesExactlyFourPlausibleNumbers) {
  struct Case {
    const char* Text;
    bool Ok;
    double W, H;
  };
  // Width and height are differences between corners: "+1 -1 21 11" gives 21 - 1 = 20 and 11 -
  // (-1) = 12. Signs, exponents and outer blanks are accepted, but a comma does not separate
  // numbers, and three or five numbers fail.
  const Case cases[] = {
      {"0 0 20 12", true, 20, 12},
      {" \t0 0 20.5 12 \t", true, 20.5, 12},
      {"+1 -1 21 11", true, 20, 12},
      {"0 0 1e2 12", true, 100, 12},
      {"0 0 20", false, 0, 0},
      {"0 0 20 12 5", false, 0, 0},
      {"0 0 2x 12", false, 0, 0},
      {"0,0 20 12", false, 0, 0},
      {"0 0 0.5 12", false, 0, 0},          // too small to be a formula
      {"0 0 16000 12", false, 0, 0},        // beyond 15552 pt
      {"0 0 2e9 12", false, 0, 0},          // a magnitude above 1e9
      {"0 0 1.2.3 12", false, 0, 0},
      {"0 0 000000000000000000000000000000000000000000000000020 12", false, 0, 0},  // 51 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    double w = 0, h = 0;
    EXPECT_EQ(ParseEpsBoundsText(c.Text, w, h), c.Ok);
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(w, c.W);
      EXPECT_DOUBLE_EQ(h, c.H);
    }
  }
}

TEST(RenderMeasure, EpsSizeFromHiResBoundsThenBoundsThenTheTrailer) {
  struct Case {
    const char* Name;
    std::string PostScript;
    bool Ok;
    double W, H;
    const char* Source;
  };
  // The first case puts the plain box before the high resolution one, so a reader that stopped at
  // its first match would fail. The second uses a bare carriage return as line end. With "(atend)"
  // the box is taken from the trailer, whereas an unannounced box after "show" is not found. The
  // overlong line has 601 characters and must not end the scan.
  const Case cases[] = {
      {"high resolution wins", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 21 13\n%%HiResBoundingBox: 0 0 20.5 12.5\n",
       true, 20.5, 12.5, "EPS HiResBoundingBox"},
      {"bounds alone", "%!PS\r%%BoundingBox: 0 0 21 13\r%%EndComments\r", true, 21, 13, "EPS BoundingBox"},
      {"bounds at the end", "%!PS\n%%BoundingBox: (atend)\n%%EndComments\nshow\n%%Trailer\n%%BoundingBox: 0 0 30 14\n",
       true, 30, 14, "EPS BoundingBox"},
      {"a comment block ends the scan", "%!PS\nshow\n%%BoundingBox: 0 0 21 13\n", false, 0, 0, ""},
      {"an overlong line is skipped", "%!PS\n%" + std::string(600, 'x') + "\n%%BoundingBox: 0 0 21 13\n", true, 21,
       13, "EPS BoundingBox"},
      {"not PostScript", "%!XX\n%%BoundingBox: 0 0 21 13\n", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    double w = 0, h = 0;
    std::string source;
    EXPECT_EQ(ReadEpsSize(Text(c.PostScript), w, h, source), c.Ok);
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(w, c.W);
      EXPECT_DOUBLE_EQ(h, c.H);
      EXPECT_EQ(source, c.Source);
    }
  }
  // Inside a DOS EPS header, as the mirror writer makes it.
  TEpsEquationOptions o;
  o.WidthPt = 40;
  o.HeightPt = 15;
  // With this header the file starts with binary data, so the reader must locate the PostScript
  // part before it can look for comments. The unequal sides, 40 and 15, would expose a swap of
  // width and height.
  o.DosHeader = true;
  const std::vector<uint8_t> dos = WriteEquationEps(mtef_test::Formula("x"), o);
  double w = 0, h = 0;
  std::string source;
  ASSERT_TRUE(ReadEpsSize(dos, w, h, source));
  EXPECT_DOUBLE_EQ(w, 40);
  EXPECT_DOUBLE_EQ(h, 15);
  EXPECT_TRUE(OutputLooksComplete(dos, "eps"));
}

TEST(RenderMeasure, WmfPlaceableSizeNeedsItsKeyUnitsAndChecksum) {
  TWmfEquationOptions o;
  o.WidthPt = 36;
  o.HeightPt = 18;
  std::vector<uint8_t> wmf = WriteEquationWmf(mtef_test::Formula("x"), o);
  double w = 0, h = 0;
  ASSERT_TRUE(ReadWmfPlaceableSize(wmf, w, h));
  EXPECT_DOUBLE_EQ(w, 36);
  EXPECT_DOUBLE_EQ(h, 18);
  EXPECT_TRUE(OutputLooksComplete(wmf, "wmf"));
  // The same bytes pass as wmf and fail as eps, so the check depends on the format asked for.
  EXPECT_FALSE(OutputLooksComplete(wmf, "eps"));
  std::vector<uint8_t> badSum = wmf;
  // Bytes 20 and 21 of a placeable header hold its checksum. Flipping one bit there leaves the box
  // and the units intact, so only the checksum comparison can refuse this copy.
  badSum[20] ^= 1;
  EXPECT_FALSE(ReadWmfPlaceableSize(badSum, w, h));
  std::vector<uint8_t> noUnits = wmf;
  // Bytes 14 and 15 hold the units per inch, the divisor that turns the box into points. With zero
  // there no size can be computed.
  noUnits[14] = noUnits[15] = 0;
  EXPECT_FALSE(ReadWmfPlaceableSize(noUnits, w, h));
}

TEST(RenderMeasure, RenderedOutputHeaderChecks) {
  TGifEquationOptions g;
  g.Width = 30;
  g.Height = 20;
  std::vector<uint8_t> gif = WriteEquationGif(mtef_test::Formula("x"), g);
  EXPECT_TRUE(OutputLooksComplete(gif, "gif"));
  std::vector<uint8_t> noWidth = gif;
  // A GIF stores its screen width in bytes 6 and 7, low byte first. Both are cleared to make the
  // width 0, while the height stays 20.
  noWidth[6] = noWidth[7] = 0;
  EXPECT_FALSE(OutputLooksComplete(noWidth, "gif"));
  EXPECT_FALSE(OutputLooksComplete(Text("%!PS-Adobe-3.0\n \t\r\n"), "eps"));  // nothing after the first line
  EXPECT_TRUE(OutputLooksComplete(Text("%!PS-Adobe-3.0\nshow\n"), "eps"));
  EXPECT_FALSE(OutputLooksComplete(Text("%!PS"), "eps"));
}

TEST(RenderMeasure, RootRecordMustOpenANonEmptyLineOrPile) {
  using namespace mtef_test;
  // An empty string means that the record passed; otherwise the result is the message itself.
  EXPECT_EQ(CheckRootRecord(Formula("x")), "");
  // The first End closes the LINE with nothing in it and the second ends the record list. The next
  // check omits the LINE altogether and must get a different message.
  EXPECT_EQ(CheckRootRecord(Stream(Cat({Prefs, Full, Line, End, End}))),
            "MathType output contains an empty root LINE or PILE");
  EXPECT_EQ(CheckRootRecord(Stream(Cat({Prefs, Full, End}))), "MathType output has no root LINE or PILE record");
  EXPECT_EQ(CheckRootRecord(Stream({50})).rfind("Invalid MTEF record stream: ", 0), 0u);
}

TEST(RenderMeasure, ResultAndSystemErrorTexts) {
  // Of these codes, -14 and -9999 have texts of their own, while -77 falls through to the general
  // "Unexpected error." The number appears in all three messages.
  EXPECT_EQ(EMathType(-14).Message(), "MathType Error -14. Could not convert the equation.");
  EXPECT_EQ(EMathType(-9999).Message(), "MathType Error -9999. Unknown error.");
  EXPECT_EQ(EMathType(-77).Message(), "MathType Error -77. Unexpected error.");
  EXPECT_EQ(EMathType(-5).MTResult(), -5);
  // Network codes of the Windows range have fixed texts, and a small code such as 2 reads as the
  // errno text. A number known to neither gets the short form without "(code ...)".
  EXPECT_EQ(DescribeWindowsError(12002), "The network request timed out (code 12002)");
  EXPECT_EQ(DescribeWindowsError(12175), "TLS or HTTPS certificate verification failed (code 12175)");
  EXPECT_EQ(DescribeWindowsError(2), "No such file or directory (code 2)");
  EXPECT_EQ(DescribeWindowsError(987654), "System error 987654.");
  EXPECT_EQ(EMTMissingExport("MTXFormEqn").Message(), "Missing MathType export: MTXFormEqn");
}

TEST(RenderMeasure, ElfCheckAcceptsOnlySharedLibrariesAndNamesOtherMachines) {
  lumovar::test::TempDir dir;
  // An ELF64 little-endian header: type at 16, machine at 18.
  auto elf = [](uint16_t Type, uint16_t Machine, uint8_t Class) {
    std::vector<uint8_t> b(64, 0);
    // Byte 4 is the class, 1 for 32-bit and 2 for 64-bit; byte 5 marks little-endian order and
    // byte 6 the version. Only the low byte of Type is written below, which is enough for 2, an
    // executable, and 3, a shared object.
    b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = Class, b[5] = 1, b[6] = 1;
    b[16] = static_cast<uint8_t>(Type), b[18] = static_cast<uint8_t>(Machine & 0xFF);
    b[19] = static_cast<uint8_t>(Machine >> 8);
    return b;
  };
  std::vector<uint8_t> truncated = elf(3, 0x3E, 2);
  // Forty bytes still include the type and machine fields, so the file has to be refused for its
  // length, not for a wrong value.
  truncated.resize(40);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint16_t Machine;
  };
  // The result is the machine number, or 0 for a file that is no shared library. A 32-bit library
  // gets the top bit added, 0x3E | 0x8000 = 0x803E, so it matches neither the 64-bit machine nor
  // 0.
  const Case cases[] = {
      {"x86-64 library", elf(3, 0x3E, 2), 0x3E},
      {"AArch64 library", elf(3, 0xB7, 2), 0xB7},
      {"32-bit library of the same machine", elf(3, 0x3E, 1), 0x803E},
      {"an executable", elf(2, 0x3E, 2), 0},
      {"no ELF", std::vector<uint8_t>(64, 'M'), 0},
      {"truncated", truncated, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = (dir / "libmt6.so").string();
    lumovar::test::WriteAllBytes(file, c.Bytes);
    EXPECT_EQ(CheckELFImage(file), c.Machine);
    std::filesystem::remove(file);
  }
  EXPECT_EQ(CheckELFImage((dir / "missing.so").string()), 0);
  EXPECT_NE(ProcessELFMachine(), 0);
}

TEST(RenderMeasure, LibraryLoadFailuresAndMissingExportsLeaveTheBindingUnloaded) {
  lumovar::test::TempDir dir;
  const std::string junk = (dir / "libmt6.so").string();
  lumovar::test::WriteAllText(junk, "not a library");
  try {
    LoadMT6Api(junk);
    ADD_FAILURE() << "loaded";
  } catch (const EOSError& E) {
    // Only the start of the message is compared, because the reason after the colon comes from the
    // system's loader.
    EXPECT_EQ(E.Message().rfind("Cannot load " + junk + ": ", 0), 0u);
  }
  EXPECT_FALSE(IsMT6ApiLoaded());
  EXPECT_FALSE(MT6LastError().empty());
  try {
    // The C math library does load, so this attempt gets past the stage where the junk file failed
    // and stops at the lookup of the exports.
    LoadMT6Api("libm.so.6");
    ADD_FAILURE() << "loaded";
  } catch (const EMTMissingExport& E) {
    EXPECT_EQ(E.Message(), "Missing MathType export: MTAPIConnect");
  }
  EXPECT_FALSE(IsMT6ApiLoaded());
  // A failed load must not leave a partly filled function table behind, so the pointer is still
  // null.
  EXPECT_EQ(MT6().MTXFormEqn, nullptr);
}

TEST(RenderMeasure, BlockTextsAreCutWithinTheirCapacityAndNeverHalveACharacter) {
  char16_t buffer[8];
  WriteBlockText(buffer, 5, "abcdefgh");
  // The capacity does not count the terminating zero: five letters survive a capacity of 5, and
  // the buffer needs at least six units.
  EXPECT_EQ(ReadBlockText(buffer, 5), "abcde");
  // The four bytes encode U+1D400, a surrogate pair in UTF-16. After "abcd" one unit is left,
  // which would hold just half of the pair, so the whole character is dropped. With a capacity of
  // 6 below, 4 + 2 units fit exactly.
  WriteBlockText(buffer, 5, "abcd\xF0\x9D\x90\x80");  // a character of two units at the cut
  EXPECT_EQ(ReadBlockText(buffer, 5), "abcd");
  WriteBlockText(buffer, 6, "abcd\xF0\x9D\x90\x80");
  EXPECT_EQ(ReadBlockText(buffer, 6), "abcd\xF0\x9D\x90\x80");
  const char16_t unterminated[4] = {u'x', u'y', u'z', u'w'};
  EXPECT_EQ(ReadBlockText(unterminated, 2), "xyz");  // never past capacity + 1 units
}
