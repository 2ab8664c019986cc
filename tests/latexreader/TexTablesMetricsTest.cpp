// Table text metrics: the estimate, candidate names, font files built here
// and real DejaVu and Liberation files, character maps, kerning, the refusals
// of links, FIFOs and folders, and installed fonts through fontconfig and
// FreeType under a configuration of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "latexreader/tables/TexTables.h"
#include "platform/ChildProcess.h"
#include "tests/latexreader/SfntBuilder.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;
namespace fs = std::filesystem;

namespace {

// The tests that use these files need them at exactly these paths. fs::copy_file throws when its
// source is missing, so the test fails and is not skipped.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kLiberationSerif = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";

// A face with glyphs for 'a' (600) and 'b' (400), a kern pair a-b of -50 and
// the digit '1' (500), in a format 4 map.
TSfntBuilder SmallFace() {
  TSfntBuilder B;
  // Glyph numbers start at 1, since glyph 0 stands for a missing character. Later tests rely on
  // this order and write 1 and 2 directly for 'a' and 'b'.
  const uint16_t A = B.AddGlyph(600), Bee = B.AddGlyph(400), One = B.AddGlyph(500);
  B.Format4Map = {{'a', A}, {'b', Bee}, {'1', One}};
  B.Kerning = {{{A, Bee}, -50}};
  return B;
}

// Creates the folder first, so a test can write to "fonts" in an empty temporary folder. That
// subfolder of the project folder is where a face looks for its files.
void WriteFont(const fs::path& File, const TSfntBuilder& B) {
  fs::create_directories(File.parent_path());
  WriteAllBytes(File, B.Build());
}

// The face is returned even when parsing fails, so its fields mean something only if Ok is true.
TFontFileFace Parsed(const std::vector<uint8_t>& Data, bool& Ok) {
  TFontFileFace Face;
  Face.Data = Data;
  Ok = ParseFont(Face);
  return Face;
}

// FreeType's unscaled advance sum of Text over the face's units per em.
double FreeTypeEm(const fs::path& File, const std::u16string& Text) {
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&Library), 0);
  EXPECT_EQ(FT_New_Face(Library, File.c_str(), 0, &Face), 0);
  double Sum = 0;
  for (char16_t C : Text) {
    FT_Fixed Advance = 0;
    FT_Get_Advance(Face, FT_Get_Char_Index(Face, C), FT_LOAD_NO_SCALE, &Advance);
    Sum += static_cast<double>(Advance);
  }
  const double Em = Sum / Face->units_per_EM;
  // The face belongs to the library and has to be released first, because FT_Done_FreeType
  // destroys the faces still open.
  FT_Done_Face(Face);
  FT_Done_FreeType(Library);
  return Em;
}

// The program path is passed twice, as the file to start and as the first argument. A failed
// ASSERT leaves only this function, so the calling test runs on after it.
void RunTool(const std::vector<std::string>& Arguments) {
  platform::ChildProcess Child;
  ASSERT_EQ(Child.Start(Arguments[0], Arguments), 0);
  ASSERT_TRUE(Child.WaitFor(10000));
  ASSERT_EQ(Child.ExitCode(), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The estimate and the names

TEST(TexTablesMetrics, EstimateOfTextWithoutFaces) {
  // With no project folder and no family there is neither a file nor an installed font to ask, so
  // the widths come from the estimate.
  TTexTableMetrics Metrics("", u"", u"");
  // Empty text is zero wide without any estimate, so Fallback stays false until the next call.
  EXPECT_EQ(Metrics.Width(u"", "", 10), 0);
  EXPECT_FALSE(Metrics.Fallback());
  // Each letter counts 0.67 em, so "ab" makes 1.34 em. The two digits and the space add 1.57 em,
  // and 2.91 em at size 10 gives 29.1.
  EXPECT_NEAR(Metrics.Width(u"10 ab", "", 10), 29.1, 1e-9);
  EXPECT_TRUE(Metrics.Fallback());
  EXPECT_FALSE(Metrics.UsedFile());
  EXPECT_FALSE(Metrics.UsedGDI());
  struct TCase {
    std::u16string Text;
    double Em;
  };
  // The emoji is a surrogate pair but counts once, as 1 em and not 2. U+2E7F lies just before the
  // CJK radicals, which start at U+2E80, and still gets the width of a letter.
  const TCase Cases[] = {{u"\u00A0", 0.33}, {u"\U0001F600", 1.0}, {u"\u4E2D", 1.0}, {u"\u2E7F", 0.67}};
  for (const TCase& C : Cases) EXPECT_NEAR(EstimateEm(C.Text), C.Em, 1e-12);
}

TEST(TexTablesMetrics, CandidateNamesInOrder) {
  using V = std::vector<std::string>;
  // Spaces are removed from the family and the style is added after a hyphen. The order is the
  // order of search: .ttf before .otf, and Italic before Oblique.
  EXPECT_EQ(FontFileCandidates(u"Times New Roman", true, false),
            (V{"TimesNewRoman-Bold.ttf", "TimesNewRoman-Bold.otf"}));
  EXPECT_EQ(FontFileCandidates(u"Times New Roman", false, true),
            (V{"TimesNewRoman-Italic.ttf", "TimesNewRoman-Italic.otf", "TimesNewRoman-Oblique.ttf",
               "TimesNewRoman-Oblique.otf"}));
  EXPECT_EQ(FontFileCandidates(u"Times New Roman", true, true),
            (V{"TimesNewRoman-BoldItalic.ttf", "TimesNewRoman-BoldItalic.otf", "TimesNewRoman-BoldOblique.ttf",
               "TimesNewRoman-BoldOblique.otf"}));
  // A regular face is looked for under the bare family name first and only then with -Regular.
  EXPECT_EQ(FontFileCandidates(u"PT Serif", false, false),
            (V{"PTSerif.ttf", "PTSerif.otf", "PTSerif-Regular.ttf", "PTSerif-Regular.otf"}));
  EXPECT_EQ(FontFileCandidates(u"Шрифт", false, false).front(), "Шрифт.ttf");
  // Names that could leave the fonts folder or cannot be file names give no candidates: path
  // separators, a colon, blanks only, the Windows device names in either case, more than 128 units
  // and half a surrogate pair.
  for (const std::u16string& Refused : {std::u16string(u"Times:"), std::u16string(u"../etc"),
                                        std::u16string(u"a/b"), std::u16string(u"  "), std::u16string(u"con"),
                                        std::u16string(u"LPT1"), std::u16string(u"Com9"), std::u16string(129, u'a'),
                                        std::u16string{u'x', char16_t(0xD800)}})
    EXPECT_TRUE(FontFileCandidates(Refused, false, false).empty()) << std::string(Refused.begin(), Refused.end());
  // "Comic" begins like the device name COM, but only COM with a digit after it is reserved, so
  // the family must pass.
  EXPECT_FALSE(FontFileCandidates(u"Comic", false, false).empty());
}

// Times.ttf is there on purpose: if the colon were just dropped, the file would be found and give
// (600 + 400 - 50) / 1000 * 10 = 9.5. The expected 13.4 is the estimate of two letters, 2 * 0.67 *
// 10.
TEST(TexTablesMetrics, FamilyEndingInAColonGivesTheEstimate) {
  TempDir Dir;
  WriteFont(Dir / "fonts" / "Times.ttf", SmallFace());
  TTexTableMetrics Metrics(Dir.path().string(), u"Times:", u"");
  EXPECT_NEAR(Metrics.Width(u"ab", "", 10), 13.4, 1e-9);
  EXPECT_TRUE(Metrics.Fallback());
  EXPECT_FALSE(Metrics.UsedFile());
  EXPECT_FALSE(Metrics.UsedGDI());
}

// ---------------------------------------------------------------------------
// Font files

TEST(TexTablesMetrics, FileWidthWithKerningPerStyleSlot) {
  TempDir Dir;
  WriteFont(Dir / "fonts" / "TestFace-Bold.ttf", SmallFace());
  TSfntBuilder Mono = SmallFace();
  // Glyph 1 is 'a'. Its new advance of 1000 tells the typewriter file from the bold one, where 'a'
  // is 600 wide.
  Mono.Advances[1] = 1000;
  WriteFont(Dir / "fonts" / "TestMono.otf", Mono);
  TTexTableMetrics Metrics(Dir.path().string(), u"Test Face", u"TestMono");
  // The style "b" selects the bold face of the first family, and the kern pair is taken off the
  // sum: 950 units at size 10 give 9.5.
  EXPECT_NEAR(Metrics.Width(u"ab", "b", 10), (600 + 400 - 50) / 1000.0 * 10, 1e-9);
  EXPECT_NEAR(Metrics.Width(u"ba", "b", 10), 10.0, 1e-9);  // no pair in this order
  EXPECT_TRUE(Metrics.UsedFile());
  EXPECT_FALSE(Metrics.Fallback());
  // The style "t" selects the second family: 1500 units at size 12 give 18.
  EXPECT_NEAR(Metrics.Width(u"a1", "t", 12), (1000 + 500) / 1000.0 * 12, 1e-9);
  // Slot 4 holds the typewriter face that the style "t" used above.
  EXPECT_EQ(Metrics.Face(4).FileName(), (Dir / "fonts" / "TestMono.otf").string());
  // The regular slot has no file ("TestFace.ttf" is missing) and no such
  // installed family: the estimate.
  Metrics.Width(u"ab", "", 10);
  EXPECT_TRUE(Metrics.Fallback());
}

// The .otf with the Oblique suffix is the last of the four italic candidates, so the search has to
// go on past three missing files.
TEST(TexTablesMetrics, ItalicFallsBackToOblique) {
  TempDir Dir;
  WriteFont(Dir / "fonts" / "TestFace-Oblique.otf", SmallFace());
  TTableFace Face(Dir.path().string(), u"TestFace", false, true);
  EXPECT_TRUE(Face.HasFile());
  EXPECT_EQ(Face.FileName(), (Dir / "fonts" / "TestFace-Oblique.otf").string());
}

// Both the style and the extension differ in case from the candidate TestFace-Bold.ttf. On a
// case-sensitive file system, opening the candidate name as it stands would miss this file.
TEST(TexTablesMetrics, FileNamesFromWindowsMatchIgnoringCase) {
  TempDir Dir;
  WriteFont(Dir / "fonts" / "testface-BOLD.TTF", SmallFace());
  TTableFace Face(Dir.path().string(), u"TestFace", true, false);
  ASSERT_TRUE(Face.HasFile());
  double Em = 0;
  EXPECT_TRUE(Face.Width(u"a", Em));
  EXPECT_DOUBLE_EQ(Em, 0.6);
}

// Each .ttf that must be skipped is paired with a good file later in the candidate order, so
// FileName shows that the search went on and did not stop at the bad entry.
TEST(TexTablesMetrics, LinksFifosAndFoldersAreSkippedLikeMissingFiles) {
  TempDir Dir;
  const fs::path Fonts = Dir / "fonts";
  WriteFont(Dir / "elsewhere" / "real.ttf", SmallFace());
  fs::create_directories(Fonts);
  fs::create_symlink(Dir / "elsewhere" / "real.ttf", Fonts / "Linked.ttf");
  WriteFont(Fonts / "Linked.otf", SmallFace());
  // Opening a FIFO for reading waits until there is a writer. The file type has to be checked
  // before the read, or this test would hang.
  RunTool({"/usr/bin/mkfifo", (Fonts / "Piped.ttf").string()});
  WriteFont(Fonts / "Piped.otf", SmallFace());
  fs::create_directories(Fonts / "Folder.ttf");
  WriteFont(Fonts / "Folder-Regular.ttf", SmallFace());
  struct TCase {
    std::u16string Family;
    std::string Used;
  };
  const TCase Cases[] = {{u"Linked", "Linked.otf"}, {u"Piped", "Piped.otf"}, {u"Folder", "Folder-Regular.ttf"}};
  for (const TCase& C : Cases) {
    TTableFace Face(Dir.path().string(), C.Family, false, false);
    EXPECT_EQ(Face.FileName(), (Fonts / C.Used).string()) << C.Used;
  }
  // A fonts folder that is itself a link is not followed.
  fs::create_directories(Dir / "other");
  // Linked.otf can be reached through this link and is a good font, so only the link in place of
  // the folder can make the face go without a file.
  fs::create_directory_symlink(Fonts, Dir / "other" / "fonts");
  TTableFace Through((Dir / "other").string(), u"Linked", false, false);
  EXPECT_FALSE(Through.HasFile());
}

TEST(TexTablesMetrics, SizesOutsideTheBoundsAreRefused) {
  TempDir Dir;
  fs::create_directories(Dir / "fonts");
  // An sfnt header takes 12 bytes, so 11 bytes cannot even hold the table count and the fields
  // after it.
  WriteAllBytes(Dir / "fonts" / "Tiny.ttf", std::vector<uint8_t>(11, 0));
  std::vector<uint8_t> Huge = SmallFace().Build();
  Huge.resize(kFontFileMaxBytes + 1, 0);
  WriteAllBytes(Dir / "fonts" / "Huge.ttf", Huge);
  EXPECT_FALSE(TTableFace(Dir.path().string(), u"Tiny", false, false).HasFile());
  EXPECT_FALSE(TTableFace(Dir.path().string(), u"Huge", false, false).HasFile());
  // The limit itself is allowed, and one byte more is not. The zeros added at the end do no harm,
  // as the tables are found through their offsets.
  Huge.resize(kFontFileMaxBytes);
  WriteAllBytes(Dir / "fonts" / "Huge.ttf", Huge);  // the same name, changed: read anew
  EXPECT_TRUE(TTableFace(Dir.path().string(), u"Huge", false, false).HasFile());
}

TEST(TexTablesMetrics, Format12AfterFormat4IsUsed) {
  TSfntBuilder B;
  const uint16_t Four = B.AddGlyph(300), Twelve = B.AddGlyph(700);
  B.Format4Map = {{'a', Four}};
  B.Format12Map = {{'a', Twelve}, {0x1F600, Twelve}};
  bool Ok = false;
  const TFontFileFace Face = Parsed(B.Build(), Ok);
  ASSERT_TRUE(Ok);
  EXPECT_EQ(Face.CMapFormat, 12);
  double Em = 0;
  ASSERT_TRUE(MeasureFontFile(Face, u"a\U0001F600", Em));
  EXPECT_DOUBLE_EQ(Em, 1.4);
}

// A format 4 segment can reach its glyphs by a delta or through a glyph array. Both builders hold
// the same mapping, so both encodings must give the same answers.
TEST(TexTablesMetrics, GlyphLookupCases) {
  TSfntBuilder Deltas;
  const uint16_t G1 = Deltas.AddGlyph(100), G2 = Deltas.AddGlyph(200);
  Deltas.Format4Map = {{'x', G1}, {0x0416, G2}};
  TSfntBuilder Array = Deltas;
  Array.Format4GlyphArray = true;
  TSfntBuilder Wide;
  Wide.AddGlyph(100);
  Wide.Format12Map = {{0x10400, 1}, {0x10401, 7}};  // glyph 7 does not exist
  for (const TSfntBuilder* B : {&Deltas, &Array}) {
    bool Ok = false;
    const TFontFileFace Face = Parsed(B->Build(), Ok);
    ASSERT_TRUE(Ok);
    EXPECT_EQ(GlyphOf(Face, 'x'), G1);
    EXPECT_EQ(GlyphOf(Face, 0x0416), G2);
    EXPECT_EQ(GlyphOf(Face, 'y'), 0u);
    // The low 16 bits of 0x10416 are 0x0416, which is mapped. A lookup that cut the code point to
    // 16 bits would wrongly return G2.
    EXPECT_EQ(GlyphOf(Face, 0x10416), 0u);  // beyond a format 4 map
  }
  bool Ok = false;
  const TFontFileFace Face = Parsed(Wide.Build(), Ok);
  ASSERT_TRUE(Ok);
  EXPECT_EQ(GlyphOf(Face, 0x10400), 1u);
  // The map names a glyph beyond the glyph count, which is treated as missing so that no advance
  // is read past the metrics.
  EXPECT_EQ(GlyphOf(Face, 0x10401), 0u);
}

TEST(TexTablesMetrics, MissingGlyphGivesTheEstimateWithoutTheInstalledFont) {
  // A file for an installed family that lacks 'z': the whole text is
  // estimated and the installed DejaVu Sans is never asked.
  TempDir Dir;
  WriteFont(Dir / "fonts" / "DejaVuSans.ttf", SmallFace());
  TTexTableMetrics Metrics(Dir.path().string(), u"DejaVu Sans", u"");
  EXPECT_NEAR(Metrics.Width(u"abz", "", 10), 3 * 6.7, 1e-9);
  EXPECT_TRUE(Metrics.Fallback());
  EXPECT_FALSE(Metrics.UsedGDI());
  EXPECT_FALSE(Metrics.UsedFile());
  // The file was loaded but did not supply the width, so HasFile is true while UsedFile above is
  // false.
  EXPECT_TRUE(Metrics.Face(0).HasFile());
  EXPECT_FALSE(Metrics.Face(0).HasInstalled());
}

// Each case damages one field of a good file. The two table cases change the offset field, 8 bytes
// into the second directory record, once to a place far past the end and once to 4, inside the
// header. The table count becomes 0x0201, which is 513.
TEST(TexTablesMetrics, MalformedFilesMeasureNothing) {
  const std::vector<uint8_t> Good = SmallFace().Build();
  struct TCase {
    const char* Name;
    size_t Offset;
    std::vector<uint8_t> Bytes;
  };
  // Offsets: the table directory starts at 12 and holds, in order, cmap,
  // head, hhea, hmtx, kern and maxp records of 16 bytes.
  const std::vector<TCase> Cases = {
      {"bad version", 0, {0x00, 0x02, 0x00, 0x00}},
      {"too many tables", 4, {0x02, 0x01}},
      {"table past the end", 12 + 16 * 1 + 8, {0x7F, 0xFF, 0xFF, 0xF0}},
      {"table inside the directory", 12 + 16 * 1 + 8, {0, 0, 0, 4}},
      {"cmap record count too large", 0, {}},
  };
  for (const TCase& C : Cases) {
    std::vector<uint8_t> Data = Good;
    for (size_t I = 0; I < C.Bytes.size(); ++I) Data[C.Offset + I] = C.Bytes[I];
    // This case has no fixed offset, because the place of the cmap depends on how the file was
    // built. The table is looked up first and its record count, in bytes 2 and 3, is set to 513.
    if (std::string(C.Name) == "cmap record count too large") {
      uint32_t CMap = 0, Length = 0;
      ASSERT_TRUE(FindTable(Data, 0x636D6170, 4, CMap, Length));
      Data[CMap + 2] = 0x02;
      Data[CMap + 3] = 0x01;
    }
    bool Ok = true;
    Parsed(Data, Ok);
    EXPECT_FALSE(Ok) << C.Name;
  }
  // Units per em outside 16..16384, and no metrics.
  TSfntBuilder Units = SmallFace();
  Units.Units = 15;
  bool Ok = true;
  Parsed(Units.Build(), Ok);
  EXPECT_FALSE(Ok);
  // Every cut of a good file fails cleanly or still measures in bounds.
  for (size_t Cut = 0; Cut < Good.size(); Cut += 7) {
    TFontFileFace Face;
    Face.Data.assign(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Cut));
    double Em = 0;
    // Neither result is checked, since a cut may leave enough of the file to measure. The point is
    // that no read goes past Data, which a crash or a memory checker would show.
    if (ParseFont(Face)) MeasureFontFile(Face, u"ab1", Em);
  }
}

// Two sums are refused in a file that parses well: 9 em for a single character, and 600 + 400 -
// 2000 = -1000 units, a negative width. The caller gets false and no width to use.
TEST(TexTablesMetrics, ImplausibleAdvanceSumsFail) {
  TSfntBuilder B;
  const uint16_t Wide = B.AddGlyph(9000);  // 9 em at 1000 units
  B.Format4Map = {{'w', Wide}};
  bool Ok = false;
  const TFontFileFace Face = Parsed(B.Build(), Ok);
  ASSERT_TRUE(Ok);
  double Em = 0;
  EXPECT_FALSE(MeasureFontFile(Face, u"w", Em));
  TSfntBuilder Negative = SmallFace();
  Negative.Kerning = {{{1, 2}, -2000}};
  const TFontFileFace NegativeFace = Parsed(Negative.Build(), Ok);
  ASSERT_TRUE(Ok);
  EXPECT_FALSE(MeasureFontFile(NegativeFace, u"ab", Em));
}

// With two long metrics only glyphs 0 and 1 have advances. Glyph 2 takes the last of them, so 'b'
// measures 0.7 em, the width of 'a', and not the 0.1 em given to AddGlyph.
TEST(TexTablesMetrics, ShortMetricsUseTheLastLongAdvance) {
  TSfntBuilder B;
  const uint16_t A = B.AddGlyph(700), Bee = B.AddGlyph(100);
  B.LongMetrics = 2;  // glyph 2 has no advance of its own
  B.Format4Map = {{'a', A}, {'b', Bee}};
  bool Ok = false;
  const TFontFileFace Face = Parsed(B.Build(), Ok);
  ASSERT_TRUE(Ok);
  double Em = 0;
  ASSERT_TRUE(MeasureFontFile(Face, u"b", Em));
  EXPECT_DOUBLE_EQ(Em, 0.7);
}

// ---------------------------------------------------------------------------
// Real font files and installed fonts

TEST(TexTablesMetrics, DejaVuFileWidthEqualsFreeTypesAdvances) {
  TempDir Dir;
  fs::create_directories(Dir / "fonts");
  // The font is copied and not linked, because a symbolic link in the fonts folder would be
  // skipped.
  fs::copy_file(kDejaVu, Dir / "fonts" / "DejaVuSans.ttf");
  const std::u16string Text = u"0123456789";
  TTexTableMetrics Metrics(Dir.path().string(), u"DejaVu Sans", u"");
  // The file path works with the unrounded font units, so it must match FreeType almost exactly.
  // Digits are used because FreeTypeEm adds no kerning.
  EXPECT_NEAR(Metrics.Width(Text, "", 10), FreeTypeEm(kDejaVu, Text) * 10, 1e-9);
  EXPECT_TRUE(Metrics.UsedFile());
  EXPECT_FALSE(Metrics.Fallback());
}

TEST(TexTablesMetrics, TimesNewRomanIsMeasuredWithItsMetricAlias) {
  // Installed: fontconfig names Liberation Serif for Times New Roman.
  TTexTableMetrics Installed("", u"Times New Roman", u"");
  const std::u16string Text = u"0123456789";
  const double Width = Installed.Width(Text, "", 10);
  // UsedGDI reports the installed-font path, which here runs through fontconfig and FreeType.
  EXPECT_TRUE(Installed.UsedGDI());
  EXPECT_FALSE(Installed.Fallback());
  // The Liberation Serif file itself, as a project font file.
  TempDir Dir;
  fs::create_directories(Dir / "fonts");
  fs::copy_file(kLiberationSerif, Dir / "fonts" / "TimesNewRoman.ttf");
  TTexTableMetrics File(Dir.path().string(), u"Times New Roman", u"");
  const double FileWidth = File.Width(Text, "", 10);
  EXPECT_TRUE(File.UsedFile());
  // The installed path rounds each advance to 1/1024 em.
  EXPECT_NEAR(Width, FileWidth, Text.size() * 0.5 / 1024 * 10);
  // A family fontconfig only substitutes is refused.
  TTexTableMetrics Other("", u"Garamond Lumovar", u"");
  // Fontconfig answers an unknown family with its nearest font, so getting a match proves nothing.
  // The substitute must be recognised and turned down, or the width would come from an unrelated
  // font.
  Other.Width(Text, "", 10);
  EXPECT_TRUE(Other.Fallback());
  EXPECT_FALSE(Other.UsedGDI());
}

TEST(TexTablesMetrics, InstalledFontsComeFromOurOwnConfiguration) {
  TempDir Dir;
  fs::create_directories(Dir / "fontdir");
  fs::copy_file(kDejaVu, Dir / "fontdir" / "DejaVuSans.ttf");
  // The cache goes into the temporary folder as well, so the test neither uses nor changes the
  // user's font cache.
  WriteAllText(Dir / "fonts.conf",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
               "<dir>" + (Dir / "fontdir").string() + "</dir><cachedir>" + (Dir / "cache").string() +
                   "</cachedir></fontconfig>\n");
  // Fontconfig reads this variable when it loads its configuration, so it is set before the first
  // lookup. Earlier tests in the same process may have used the system fonts, so the lookup also
  // has to notice the change.
  platform::SetEnvironmentValue("FONTCONFIG_FILE", (Dir / "fonts.conf").string());
  const std::u16string Text = u"Hello";
  {
    // The lower-case name must match the installed DejaVu Sans. The inner scope ends these objects
    // before the variable changes again.
    TTexTableMetrics Metrics("", u"dejavu sans", u"");
    const double Width = Metrics.Width(Text, "", 1);
    EXPECT_TRUE(Metrics.UsedGDI());
    EXPECT_NEAR(Width, FreeTypeEm(kDejaVu, Text), Text.size() * 0.5 / 1024);
    // The only installed family here: Liberation is unknown to this configuration.
    TTexTableMetrics Missing("", u"Liberation Serif", u"");
    Missing.Width(Text, "", 1);
    EXPECT_TRUE(Missing.Fallback());
    // Characters the font lacks count as glyph 0, never failing.
    EXPECT_GT(Metrics.Width(u"\uE000", "", 1), 0);
    EXPECT_FALSE(Metrics.Fallback());
    // Texts beyond the system extent's limit are estimated.
    Metrics.Width(std::u16string(kMaxInstalledTextUnits + 1, u'a'), "", 1);
    EXPECT_TRUE(Metrics.Fallback());
  }
  // The variable belongs to the whole process and names a file in this test's folder, so it must
  // not stay set for the tests that follow.
  platform::SetEnvironmentValue("FONTCONFIG_FILE", "");
  // A family of 32 units or more is never looked up.
  TTexTableMetrics Long("", u"DejaVu Sans                     ", u"");
  Long.Width(Text, "", 1);
  EXPECT_TRUE(Long.Fallback());
}
