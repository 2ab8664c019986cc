// The raster probe: pixel size, the resolution InDesign uses, the type name,
// and the refusals, over files written with the format libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "idml/IdmlGraphicProbe.h"
#include "tests/idml/ImageFilesForTests.h"
#include "tests/support/TestSupport.h"

using namespace lumovar::test;

namespace {

// The picture is 40 by 20 pixels, which is where the 40 in the table rows using it comes from.
// Jfif and Exif can be combined, so a test can give a file two competing resolutions and see which
// one decides.
std::vector<uint8_t> ExifJpeg(bool Jfif, int Units, int Orientation, double Resolution) {
  TJpegOptions O;
  O.Jfif = Jfif;
  O.Units = Units;
  O.Exif = MakeExif(Orientation, Resolution);
  return MakeJpeg(40, 20, O);
}

}  // namespace

TEST(IdmlImageProbe, ResolutionsAndSizes) {
  TempDir Dir;
  struct TCase {
    // Serves as the file name and is also handed to ProbeImageBytes, which has no path to take the
    // extension from.
    const char* Name;
    std::function<void(const std::filesystem::path&)> Make;
    const char* Kind;
    // Expected on both axes; no row has different horizontal and vertical resolutions.
    double Dpi;
    // In pixels, while the Width that the probe returns is in points.
    double PixelsX;
  };
  const TCase Cases[] = {
      {"phys.png", [](auto& F) { WriteAllBytes(F, MakePng(200, 100, 11811, 11811)); },
       "$ID/Portable Network Graphics (PNG)", 299.9994, 200},
      {"plain.png", [](auto& F) { WriteAllBytes(F, MakePng(200, 100)); }, "$ID/Portable Network Graphics (PNG)", 72,
       200},
      // A pHYs of unknown unit still decides: 72.
      {"aspect.png", [](auto& F) { WriteAllBytes(F, MakePng(10, 10, 5000, 5000, 0)); },
       "$ID/Portable Network Graphics (PNG)", 72, 10},
      // JFIF without units wins over the Exif resolution that follows it.
      {"jfif0.jpg", [](auto& F) { WriteAllBytes(F, ExifJpeg(true, 0, 0, 300)); }, "$ID/JPEG", 72, 40},
      {"exif.JPEG", [](auto& F) { WriteAllBytes(F, ExifJpeg(false, 0, 1, 300)); }, "$ID/JPEG", 300, 40},
      {"jfif.jpg",
       [](auto& F) {
         TJpegOptions O;
         O.DensityX = O.DensityY = 150;
         WriteAllBytes(F, MakeJpeg(30, 30, O));
       },
       "$ID/JPEG", 150, 30},
      {"jfifcm.jpg",
       [](auto& F) {
         TJpegOptions O;
         // JFIF unit 2 means dots per centimetre, so a density of 100 must come out as 100 * 2.54
         // = 254.
         O.Units = 2;
         O.DensityX = O.DensityY = 100;
         WriteAllBytes(F, MakeJpeg(30, 30, O));
       },
       "$ID/JPEG", 254, 30},
      {"photoshop.jpg",
       [](auto& F) {
         TJpegOptions O;
         // Without the JFIF header the Photoshop resource is the one source of resolution left, so
         // 300 can't have come from elsewhere.
         O.Jfif = false;
         O.App13 = MakePhotoshopResolution(300);
         WriteAllBytes(F, MakeJpeg(30, 30, O));
       },
       "$ID/JPEG", 300, 30},
      {"bare.jpg",
       [](auto& F) {
         TJpegOptions O;
         // With no JFIF, Exif or Photoshop data given, the default of 72 has to apply.
         O.Jfif = false;
         WriteAllBytes(F, MakeJpeg(30, 30, O));
       },
       "$ID/JPEG", 72, 30},
      {"cm.tif", [](auto& F) { WriteTiff(F, 50, 25, 118.11f, RESUNIT_CENTIMETER); }, "$ID/TIFF", 299.9994, 50},
      {"inch.tiff", [](auto& F) { WriteTiff(F, 50, 25, 600, RESUNIT_INCH, 1); }, "$ID/TIFF", 600, 50},
      {"none.tif", [](auto& F) { WriteTiff(F, 50, 25, 300, RESUNIT_NONE); }, "$ID/TIFF", 72, 50},
      {"p.bmp", [](auto& F) { WriteAllBytes(F, MakeBmp(16, -8, 2835, 2835)); }, "$ID/BMP", 72.009, 16},
      {"p.gif", [](auto& F) { WriteGif(F, 33, 11); }, "$ID/CompuServe GIF", 72, 33},
  };
  for (const TCase& C : Cases) {
    const auto File = Dir / C.Name;
    C.Make(File);
    TRaster Info;
    std::string Error;
    // Stops the test at the first failure, because the fields compared below mean nothing after a
    // refusal.
    ASSERT_TRUE(ProbeImage(File.string(), Info, Error)) << C.Name << ": " << Error;
    EXPECT_EQ(Info.Kind, C.Kind) << C.Name;
    EXPECT_NEAR(Info.DpiX, C.Dpi, 1e-3) << C.Name;
    EXPECT_NEAR(Info.DpiY, C.Dpi, 1e-3) << C.Name;
    // Points are pixels * 72 / dpi: 200 pixels at 299.9994 give about 48.0001 points, and 40
    // pixels at 72 give 40.
    EXPECT_NEAR(Info.Width, C.PixelsX * 72 / C.Dpi, 1e-6) << C.Name;
    // Matters for the bitmap, whose header holds a height of -8 for rows stored from the top down;
    // the sign must not reach the result.
    EXPECT_GT(Info.Height, 0) << C.Name;
    // The same bytes from memory give the same answer.
    const std::vector<uint8_t> Bytes = ReadAllBytes(File);
    TRaster Again;
    ASSERT_TRUE(ProbeImageBytes(Bytes.data(), Bytes.size(), C.Name, Again, Error)) << C.Name;
    EXPECT_EQ(Again.Width, Info.Width) << C.Name;
  }
}

TEST(IdmlImageProbe, Refusals) {
  TempDir Dir;
  constexpr const char* kUnreadable = "Image is missing or unreadable";
  constexpr const char* kInvalid = "Invalid image format, dimensions or resolution";
  std::vector<uint8_t> BrokenExif = MakeExif(1);
  BrokenExif[6] = 'X';  // the TIFF header's byte order
  std::vector<uint8_t> Truncated = MakePng(20, 20);
  // A PNG has 8 signature bytes, then 4 for the chunk length, 4 for its type and 4 for the width.
  // Cutting at 20 therefore leaves a proper start and a width but no height.
  Truncated.resize(20);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Error;
  };
  TJpegOptions Broken;
  Broken.Exif = BrokenExif;
  // Two reasons are kept apart. Content that can't be decoded at all is unreadable, as with plain
  // text or a cut header; content that decodes but disagrees with its extension, or has a zero
  // width, is invalid. Only the last extension counts, so upright.png.svg is refused as svg.
  const TCase Cases[] = {
      {"jpeg.png", MakeJpeg(10, 10), kInvalid},
      {"png.jpg", MakePng(10, 10), kInvalid},
      {"rotated.jpg", ExifJpeg(false, 0, 6, 0), "Unsupported or invalid EXIF orientation"},
      {"broken.jpg", MakeJpeg(10, 10, Broken), "Image orientation metadata could not be read"},
      {"upright.png.svg", MakePng(10, 10), "Unsupported image extension"},
      {"text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, kUnreadable},
      {"empty.gif", {}, kUnreadable},
      {"cut.png", Truncated, kUnreadable},
      {"zero.bmp", MakeBmp(0, 5, 0, 0), kInvalid},
      {"badheader.bmp", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}, kUnreadable},
  };
  for (const TCase& C : Cases) {
    const auto File = Dir / C.Name;
    WriteAllBytes(File, C.Bytes);
    TRaster Info;
    std::string Error;
    EXPECT_FALSE(ProbeImage(File.string(), Info, Error)) << C.Name;
    EXPECT_EQ(Error, C.Error) << C.Name;
  }
  // Orientation 6 is refused in a TIFF with the same words as in a JPEG, although here it comes
  // from a TIFF tag.
  WriteTiff(Dir / "turned.tif", 8, 8, 0, RESUNIT_INCH, 6);
  TRaster Info;
  std::string Error;
  EXPECT_FALSE(ProbeImage((Dir / "turned.tif").string(), Info, Error));
  EXPECT_EQ(Error, "Unsupported or invalid EXIF orientation");

  // No file, a folder and a FIFO: refused without blocking.
  std::filesystem::create_directory(Dir / "folder.png");
  // Must succeed for the loop to mean anything: without the FIFO, pipe.png would be refused just
  // for being absent. A plain blocking open for reading would wait here for a writer and hang the
  // test.
  ASSERT_EQ(::mkfifo((Dir / "pipe.png").c_str(), 0600), 0);
  for (const char* Name : {"missing.png", "folder.png", "pipe.png"}) {
    EXPECT_FALSE(ProbeImage((Dir / Name).string(), Info, Error)) << Name;
    EXPECT_EQ(Error, kUnreadable) << Name;
  }
}
