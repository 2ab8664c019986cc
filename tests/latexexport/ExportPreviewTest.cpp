// PNG previews of GIF, TIFF, BMP, WMF and EMF pictures, and their limits.
#include <gtest/gtest.h>

#include <string>

#include "latexexport/IdmlToLatex.h"
#include "latexexport/IdmlToLatexPreview.h"
#include "tests/latexexport/ExportPictures.h"
#include "tests/latexexport/PreviewChildHook.h"

using namespace lumovar::test;
using latexexport::MakePngPreview;

// A GIF takes the size of its screen, so a 10 x 10 image on 40 x 30 gives 40 x 30. Upper-case
// extensions work, and a GIF named .bmp is still read as a GIF.
TEST(ExportPreview, BitmapsBecomePngOfTheirSize) {
  TempDir Dir;
  struct Case {
    const char* What;
    TBytes Bytes;
    const char* Ext;
    uint32_t Width, Height;
  } Cases[] = {
      {"gif", GifPicture(30, 20), ".gif", 30, 20},
      {"interlaced gif", GifPicture(7, 33, 0, 0, true), ".GIF", 7, 33},
      {"gif smaller than its screen", GifPicture(10, 10, 40, 30), ".gif", 40, 30},
      {"tiff", TiffPicture(Dir / "a.tif", 50, 40), ".tif", 50, 40},
      {"tiff as .tiff", TiffPicture(Dir / "b.tif", 3, 2), ".tiff", 3, 2},
      {"bmp", BmpPicture(17, 9), ".bmp", 17, 9},
      {"top-down bmp", BmpPicture(5, -4), ".bmp", 5, 4},
      {"gif named bmp", GifPicture(4, 4), ".bmp", 4, 4},
  };
  for (const Case& C : Cases) {
    TBytes Png;
    ASSERT_TRUE(MakePngPreview(C.Bytes, C.Ext, Png)) << C.What;
    uint32_t W = 0, H = 0;
    ASSERT_TRUE(PngSize(Png, W, H)) << C.What;
    EXPECT_EQ(W, C.Width) << C.What;
    EXPECT_EQ(H, C.Height) << C.What;
  }
}

TEST(ExportPreview, GifPixelsAndTransparency) {
  latexexport::TPreviewPixels P;
  ASSERT_TRUE(latexexport::DecodeGifPreview(GifPicture(2, 1, 3, 1), P));
  ASSERT_EQ(P.Rgba.size(), 12u);
  // The first pixel is the opaque colour, the second the transparent index, and the third lies on
  // the screen but outside the image; the last two both become four zero bytes.
  const TBytes Expected = {200, 10, 10, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(P.Rgba, Expected);
}

TEST(ExportPreview, RefusedPictures) {
  TBytes Huge = GifPicture(20000, 10);
  TBytes Truncated = GifPicture(30, 20);
  Truncated.resize(Truncated.size() / 2);
  TBytes Screen = GifPicture(10, 10);
  // The screen width is the two bytes after the six-byte GIF signature.
  Screen[6] = 0;  // screen width 0
  Screen[7] = 0;
  TBytes Tall = BmpPicture(1, 1);
  // Bytes 22 and 23 are the low half of the BMP height, low byte first: 0x4001 is 16385. The pixel
  // data stays that of one row.
  Tall[22] = 0x01;  // height 16385
  Tall[23] = 0x40;
  struct Case {
    const char* What;
    TBytes Bytes;
    const char* Ext;
  } Cases[] = {
      {"20000 x 10 gif", Huge, ".gif"},
      {"truncated gif", Truncated, ".gif"},
      {"gif screen of width 0", Screen, ".gif"},
      {"run-length bmp", BmpPicture(4, 4, 1), ".bmp"},
      {"bmp of 16385 rows", Tall, ".bmp"},
      {"png is no preview kind", PngPicture(2, 2), ".png"},
      {"unknown extension", GifPicture(2, 2), ".xyz"},
      {"three bytes", TBytes{'G', 'I', 'F'}, ".gif"},
      {"not a picture", TBytes(100, 'x'), ".tif"},
      {"wmf without placeable header", WmfPicture(100, 100, false), ".wmf"},
  };
  for (const Case& C : Cases) {
    // Starting with old bytes shows that a refusal also empties the output.
    TBytes Png = {1, 2, 3};
    EXPECT_FALSE(MakePngPreview(C.Bytes, C.Ext, Png)) << C.What;
    EXPECT_TRUE(Png.empty()) << C.What;
  }
  TempDir Dir;
  TBytes Tiff = TiffPicture(Dir / "c.tif", 16, 16);
  // The first cut keeps just the TIFF header; the last loses only 20 bytes at the end, where
  // libtiff put the directory.
  for (size_t Cut : {size_t(8), Tiff.size() / 2, Tiff.size() - 20}) {
    TBytes Part(Tiff.begin(), Tiff.begin() + long(Cut));
    TBytes Png;
    EXPECT_FALSE(MakePngPreview(Part, ".tif", Png)) << Cut;
  }
}

// The normal scale is three: 1000 x 1000 becomes 3000 x 3000. Tripling 2000 x 2000 would give 36
// million pixels, so it keeps its size. So does 5000 x 100, where 15000 x 300 is only 4.5 million
// pixels but one side is very long.
TEST(ExportPreview, MetafileSizes) {
  struct Case {
    const char* What;
    TBytes Bytes;
    bool Emf;
    bool Ok;
    int32_t Width, Height;
  } Cases[] = {
      {"1000 x 1000 wmf drawn three times larger", WmfPicture(1000, 1000), false, true, 3000, 3000},
      {"5000 x 100 wmf at its size", WmfPicture(5000, 100), false, true, 5000, 100},
      {"2000 x 2000 wmf: too many pixels to triple", WmfPicture(2000, 2000), false, true, 2000, 2000},
      {"plain wmf", WmfPicture(10, 10, false), false, false, 0, 0},
      {"emf frame at 96 dpi", EmfPicture(480, 240), true, true, 1440, 720},
  };
  for (const Case& C : Cases) {
    int32_t W = -1, H = -1;
    EXPECT_EQ(latexexport::MetafilePreviewSize(C.Bytes, C.Emf, W, H), C.Ok) << C.What;
    // The sizes have a meaning only on success.
    if (C.Ok) {
      EXPECT_EQ(W, C.Width) << C.What;
      EXPECT_EQ(H, C.Height) << C.What;
    }
  }
}

TEST(ExportPreview, MetafilesAreDrawnInAChild) {
  struct Case {
    const char* What;
    TBytes Bytes;
    const char* Ext;
    uint32_t Width, Height;
  } Cases[] = {
      {"wmf", WmfPicture(1000, 1000), ".wmf", 3000, 3000},
      {"emf", EmfPicture(200, 100), ".emf", 600, 300},
  };
  // The EMF frame for 200 x 100 is stored slightly short, as 5291 x 2645, so reaching exactly 600
  // x 300 depends on rounding to the nearest pixel.
  for (const Case& C : Cases) {
    TBytes Png;
    ASSERT_TRUE(MakePngPreview(C.Bytes, C.Ext, Png)) << C.What;
    uint32_t W = 0, H = 0;
    ASSERT_TRUE(PngSize(Png, W, H));
    EXPECT_EQ(W, C.Width) << C.What;
    EXPECT_EQ(H, C.Height) << C.What;
  }
  // A metafile the child cannot draw is that preview's failure, nothing more.
  TBytes Broken = WmfPicture(100, 100);
  // The placeable header takes 22 bytes and the standard one 18, so these 40 bytes still state a
  // valid size but hold no drawing record.
  Broken.resize(40);
  TBytes Png;
  EXPECT_FALSE(MakePngPreview(Broken, ".wmf", Png));
}

