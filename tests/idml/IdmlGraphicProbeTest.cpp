// MeasureVectorGraphic: EPS bounding boxes, choosing the reader by extension,
// file-level refusals, and real PDFs measured as pdfinfo measures them.
#include "idml/IdmlGraphicProbe.h"

#include "foundation/OvrantErrors.h"
#include "tests/idml/IdmlGraphicProbeTestPdf.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using lumovar::test::FixturePath;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

namespace {

// The EPS cases below expect this one reason whether the header, the box or the page number is at
// fault, so a caller can't tell those refusals apart.
const std::string NoBox = "EPS without numeric DSC BoundingBox";
const std::string Missing = "Vector file is missing";
// Used whole or as a prefix: some refusals add a detail in parentheses, such as " (missing
// startxref)". The tests compare complete strings, so a change of wording or spacing in the probe
// breaks them.
const std::string Geometry = "Cannot determine PDF page geometry";

// Both sizes start at -1, a value that no accepted box can give, so a refused call that leaves its
// outputs alone can be told from one that writes zeros.
struct TMeasured {
  bool Ok;
  double Width = -1;
  double Height = -1;
  std::string Reason;
};

// Reason is preset to a word the probe doesn't use. A success must therefore clear it to an empty
// string, and a probe that forgot to write it would show up as "unchanged".
TMeasured Measure(const std::filesystem::path& File, int32_t Page = 1, const std::string& Crop = "CropPDF") {
  TMeasured m;
  m.Reason = "unchanged";
  m.Ok = MeasureVectorGraphic(File.string(), Page, m.Width, m.Height, m.Reason, Crop);
  return m;
}

// Builds the smallest useful PDF: catalog, page tree and one page with nothing but a MediaBox.
// XrefTable runs before the body of Finish, so the table is already in the text when Finish
// appends the startxref offset that XrefTable returned.
std::string OnePagePdf(double Width, double Height) {
  lumovar::test::TPdfWriter w("1.4");
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(Width) + " " +
                  std::to_string(Height) + "] >>");
  return w.Finish(w.XrefTable("/Root 1 0 R"));
}

}  // namespace

// The size is the upper right corner minus the lower left one: 10 20 110 70 gives 110 - 10 = 100
// by 70 - 20 = 50, and -10 -20 10 20 gives 20 by 40. A usable HiRes box wins, so 0.5 0.25 99.75 50
// gives 99.25 by 49.75 although the plain box says 100 by 50.
TEST(IdmlGraphicProbe, EpsBoundingBoxes) {
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: test\n";
  struct TCase {
    const char* Name;
    std::string Text;
    int32_t Page;
    double Width, Height;  // 0: refused
  } cases[] = {
      {"BoundingBox", head + "%%BoundingBox: 10 20 110 70\n%%EndComments\n", 1, 100, 50},
      {"HiRes box wins", head + "%%BoundingBox: 0 0 100 50\n%%HiResBoundingBox: 0.5 0.25 99.75 50\n", 1, 99.25,
       49.75},
      {"bad HiRes box falls back", head + "%%HiResBoundingBox: 0 0 x 50\n%%BoundingBox: 0 0 100 50\n", 1, 100, 50},
      {"atend takes the trailer's box",
       head + "%%BoundingBox: (atend)\n%%EndComments\n0 0 moveto\n%%Trailer\n%%BoundingBox: 1 2 31 42\n%%EOF\n", 1, 30,
       40},
      {"HiRes atend takes the trailer's HiRes box",
       head + "%%HiResBoundingBox: (atend)\n%%BoundingBox: 0 0 9 9\n%%Trailer\n%%HiResBoundingBox: 0 0 7.5 8.5\n", 1,
       7.5, 8.5},
      {"atend without a trailer box", head + "%%BoundingBox: (atend)\n%%EndComments\nshowpage\n", 1, 0, 0},
      {"page 2", head + "%%BoundingBox: 0 0 100 50\n", 2, 0, 0},
      {"no %!PS", "%%BoundingBox: 0 0 100 50\n", 1, 0, 0},
      {"%!PS later in the text", "%%BoundingBox: 0 0 100 50\n%!PS\n", 1, 100, 50},
      {"no box", head + "%%EndComments\n", 1, 0, 0},
      {"keyword glued to its value", head + "%%BoundingBox:0 0 100 50\n", 1, 0, 0},
      {"longer keyword", head + "%%BoundingBoxes: 0 0 100 50\n", 1, 0, 0},
      {"reversed box", head + "%%BoundingBox: 100 50 0 0\n", 1, 0, 0},
      {"three numbers", head + "%%BoundingBox: 0 0 100\n", 1, 0, 0},
      {"huge coordinate", head + "%%BoundingBox: 0 0 10000001 50\n", 1, 0, 0},
      {"infinite coordinate", head + "%%BoundingBox: 0 0 inf 50\n", 1, 0, 0},
      {"negative origin", head + "%%BoundingBox: -10 -20 10 20\n", 1, 20, 40},
      {"tab separated", head + "%%BoundingBox:\t0\t0\t72\t36\r\n", 1, 72, 36},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAllText(dir / "g.eps", c.Text);
    TMeasured m = Measure(dir / "g.eps", c.Page);
    // The expected width doubles as the switch between accepted and refused, so a case that should
    // succeed must not list 0.
    if (c.Width > 0) {
      EXPECT_TRUE(m.Ok) << m.Reason;
      EXPECT_DOUBLE_EQ(m.Width, c.Width);
      EXPECT_DOUBLE_EQ(m.Height, c.Height);
      EXPECT_EQ(m.Reason, "");
    } else {
      EXPECT_FALSE(m.Ok);
      EXPECT_EQ(m.Reason, NoBox);
      EXPECT_EQ(m.Width, -1);  // untouched
    }
  }
}

TEST(IdmlGraphicProbe, EpsReadsOnlyItsFirstMebibyte) {
  TempDir dir;
  // The padding alone fills a mebibyte, so the trailer written behind it starts past the part that
  // is read. The (atend) box then has nothing to resolve to and the file is refused.
  std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n" + std::string(1048576, ' ');
  WriteAllText(dir / "late.eps", text + "%%Trailer\n%%BoundingBox: 0 0 5 5\n");
  EXPECT_EQ(Measure(dir / "late.eps").Reason, NoBox);
  // Here the box stands before the padding. The file is longer than a mebibyte too, which shows
  // that the limit cuts the reading short and doesn't refuse the file for its size.
  WriteAllText(dir / "early.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 6\n" + std::string(1048576, ' '));
  TMeasured m = Measure(dir / "early.eps");
  EXPECT_TRUE(m.Ok);
  EXPECT_EQ(m.Height, 6);
}

TEST(IdmlGraphicProbe, ReaderChosenByExtension) {
  TempDir dir;
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 30 40\n";
  // The extension is matched without regard to case; otherwise this text would go to the PDF
  // reader and fail as drawing.ai does below.
  WriteAllText(dir / "upper.EPS", eps);
  TMeasured m = Measure(dir / "upper.EPS");
  EXPECT_TRUE(m.Ok);
  EXPECT_EQ(m.Width, 30);
  // An EPS under another name is read as a PDF, and the other way round.
  WriteAllText(dir / "drawing.ai", eps);
  EXPECT_EQ(Measure(dir / "drawing.ai").Reason, Geometry);
  WriteAllText(dir / "drawing.ai", OnePagePdf(80, 90));
  EXPECT_EQ(Measure(dir / "drawing.ai").Height, 90);
  // The content is a valid PDF, but the .eps name sends it to the EPS reader, which finds no
  // PostScript header. The content is not used to correct a wrong extension.
  WriteAllText(dir / "pdf.eps", OnePagePdf(80, 90));
  EXPECT_EQ(Measure(dir / "pdf.eps").Reason, NoBox);
}

TEST(IdmlGraphicProbe, FileLevelRefusals) {
  TempDir dir;
  EXPECT_EQ(Measure(dir / "none.pdf").Reason, Missing);
  // A path that exists but is no regular file gets the same reason as one that doesn't exist.
  std::filesystem::create_directory(dir / "folder.pdf");
  EXPECT_EQ(Measure(dir / "folder.pdf").Reason, Missing);
  // Devices are never read: /dev/zero would never end.
  if (std::filesystem::exists("/dev/zero")) {
    EXPECT_EQ(Measure("/dev/zero").Reason, Missing);
  }
  // A file of zero bytes counts as missing before any reader is chosen, so both extensions give
  // the same reason.
  WriteAllText(dir / "empty.pdf", "");
  EXPECT_EQ(Measure(dir / "empty.pdf").Reason, Missing);
  WriteAllText(dir / "empty.eps", "");
  EXPECT_EQ(Measure(dir / "empty.eps").Reason, Missing);

  WriteAllText(dir / "page.pdf", OnePagePdf(80, 90));
  // The page carries only a MediaBox, so the other crop names succeed here by falling back to it.
  for (const char* crop : {"CropMedia", "CropPDF", "CropTrim", "CropBleed", "CropArt"}) EXPECT_TRUE(Measure(dir / "page.pdf", 1, crop).Ok);
  // Crop names are compared with their case, and an empty name is refused, not taken as a default.
  for (const char* crop : {"cropPDF", "CropNone", ""}) {
    TMeasured m = Measure(dir / "page.pdf", 1, crop);
    EXPECT_FALSE(m.Ok);
    EXPECT_EQ(m.Reason, Geometry);
  }

  // Larger than 64 MiB: refused by its size, without reading it.
  std::string big = OnePagePdf(80, 90);
  WriteAllText(dir / "big.pdf", big);
  // 64 * 1024 * 1024 is 67108864, so this is one byte over. Growing the file with resize_file
  // fills it with zeros and saves writing 64 MiB from the test.
  std::filesystem::resize_file(dir / "big.pdf", 67108865);
  EXPECT_EQ(Measure(dir / "big.pdf").Reason, "PDF exceeds the 64 MiB built-in geometry limit");
  // Exactly 64 MiB passes the size check and is read. It still fails, because the zeros leave
  // startxref far from the end of the file, and that different reason proves the limit is
  // inclusive.
  std::filesystem::resize_file(dir / "big.pdf", 67108864);
  EXPECT_EQ(Measure(dir / "big.pdf").Reason, Geometry + " (missing startxref)");
}

TEST(IdmlGraphicProbe, UnreadableFileIsAFileError) {
  TempDir dir;
  WriteAllText(dir / "locked.pdf", OnePagePdf(80, 90));
  std::filesystem::permissions(dir / "locked.pdf", std::filesystem::perms::none);
  // Some accounts, such as root, can open a file whatever its mode. Opening it here first detects
  // that, since the throw expected below would then not come.
  std::ifstream probe(dir / "locked.pdf");
  if (probe) GTEST_SKIP() << "running with rights that ignore file permissions";
  double w = 0, h = 0;
  std::string reason;
  // A file that exists but can't be opened raises an exception; it is not reported through the
  // return value and Reason like the refusals above.
  EXPECT_THROW(MeasureVectorGraphic((dir / "locked.pdf").string(), 1, w, h, reason, "CropPDF"), EInOutError);
}

// The three rows for pic.pdf show the crop choice at work: CropMedia gives a height of 311, while
// CropPDF and CropTrim give 307.81281.
TEST(IdmlGraphicProbe, RealFilesMeasureAsPdfinfoReports) {
  struct TCase {
    const char* File;
    int32_t Page;
    const char* Crop;
    double Width, Height;
  } cases[] = {
      {"transistor.pdf", 1, "CropPDF", 174, 197},
      {"something.pdf", 1, "CropPDF", 565, 525},
      {"pic.pdf", 1, "CropPDF", 440, 307.81281},
      {"pic.pdf", 1, "CropMedia", 440, 311},
      {"pic.pdf", 1, "CropTrim", 440, 307.81281},
      {"ltnews18.pdf", 1, "CropPDF", 612, 792},
      {"cmmib57.pdf", 1, "CropPDF", 595.276, 841.89},
      {"texdoc.pdf", 1, "CropPDF", 595.28, 841.89},
      {"texdoc.pdf", 16, "CropArt", 595.28, 841.89},
      {"xelatex-lmmath.pdf", 1, "CropPDF", 595.28, 841.89},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " page " + std::to_string(c.Page) + " " + c.Crop);
    TMeasured m = Measure(FixturePath(std::string("graphics/") + c.File), c.Page, c.Crop);
    EXPECT_TRUE(m.Ok) << m.Reason;
    // The listed sizes are rounded decimals in points, so they are compared with a tolerance,
    // unlike the exact EPS results.
    EXPECT_NEAR(m.Width, c.Width, 0.001);
    EXPECT_NEAR(m.Height, c.Height, 0.001);
  }
  // Page 16 of this file is measured in the table above, so 17 tests the first number past a page
  // known to exist.
  EXPECT_EQ(Measure(FixturePath("graphics/texdoc.pdf"), 17).Reason, Geometry + " (page not found)");
  // A hand-written "%%!" header is no PostScript header.
  EXPECT_EQ(Measure(FixturePath("graphics/musterlogo.eps")).Reason, NoBox);
}
