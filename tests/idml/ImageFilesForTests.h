/*
 * Builds tiny images of one flat tone, so that what a test varies is the size, the density, the
 * orientation or the metadata around the pixels. The PNG, JPEG and BMP makers return the file as
 * bytes in memory, while the TIFF and GIF makers write to a path the caller names. MakeExif and
 * MakePhotoshopResolution produce no image: their bytes go into the Exif and App13 fields of
 * TJpegOptions, which MakeJpeg copies into marker segments. The functions share no state and may
 * be called in any order.
 */
#pragma once
// Small raster files for the probe's tests, written with the same format
// libraries the probe reads them with (BMP, which has none, by hand).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <jpeglib.h>

namespace lumovar::test {

// A PNG of W × H grey pixels; PpmX/PpmY > 0 add a pHYs chunk per metre
// (Unit 1) or of unknown unit (Unit 0).
inline std::vector<uint8_t> MakePng(uint32_t W, uint32_t H, uint32_t PpmX = 0, uint32_t PpmY = 0, int Unit = 1) {
  std::vector<uint8_t> Out;
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  // libpng reports a fatal error by jumping back to this point, where setjmp then returns
  // non-zero; the structs are freed before the exception leaves.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    throw std::runtime_error("png write failed");
  }
  // libpng hands over the file in pieces, and the callback appends them to Out, reached through
  // the io pointer.
  png_set_write_fn(
      Png, &Out,
      [](png_structp P, png_bytep Data, size_t N) {
        auto* V = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(P));
        V->insert(V->end(), Data, Data + N);
      },
      nullptr);
  png_set_IHDR(Png, Info, W, H, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Must come before png_write_info, which writes the chunk. PpmX alone decides whether it exists;
  // 2835 per metre is about 72 per inch.
  if (PpmX > 0) png_set_pHYs(Png, Info, PpmX, PpmY, Unit);
  png_write_info(Png, Info);
  // At 8 bits of grey a row is W bytes, and the same row serves for the whole height.
  std::vector<uint8_t> Row(W, 128);
  for (uint32_t Y = 0; Y < H; ++Y) png_write_row(Png, Row.data());
  png_write_end(Png, Info);
  png_destroy_write_struct(&Png, &Info);
  return Out;
}

// An Exif block (from "Exif\0\0" on) with optional orientation and
// resolution (unit 2 inch, 3 cm).
inline std::vector<uint8_t> MakeExif(int Orientation, double Resolution = 0, int Unit = 2) {
  ExifData* Data = exif_data_new();
  // This option lets libexif add, correct or remove entries to suit the Exif specification; with
  // it off, the block keeps to the tags added below.
  exif_data_unset_option(Data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_byte_order(Data, EXIF_BYTE_ORDER_INTEL);
  // The entry has to join the IFD before it is initialized, because libexif takes the byte order
  // from its parent. The IFD holds its own reference, so E stays valid after the unref, until Data
  // itself is released.
  auto Add = [&](ExifTag Tag) {
    ExifEntry* E = exif_entry_new();
    exif_content_add_entry(Data->ifd[EXIF_IFD_0], E);
    exif_entry_initialize(E, Tag);
    exif_entry_unref(E);
    return E;
  };
  if (Orientation > 0) exif_set_short(Add(EXIF_TAG_ORIENTATION)->data, EXIF_BYTE_ORDER_INTEL, Orientation);
  if (Resolution > 0) {
    // Two decimals survive and the rest is cut off: 72.5 becomes 7250/100, and 72.009 becomes
    // 7200/100.
    const ExifRational R{static_cast<ExifLong>(Resolution * 100), 100};
    exif_set_rational(Add(EXIF_TAG_X_RESOLUTION)->data, EXIF_BYTE_ORDER_INTEL, R);
    exif_set_rational(Add(EXIF_TAG_Y_RESOLUTION)->data, EXIF_BYTE_ORDER_INTEL, R);
    exif_set_short(Add(EXIF_TAG_RESOLUTION_UNIT)->data, EXIF_BYTE_ORDER_INTEL, Unit);
  }
  unsigned char* Bytes = nullptr;
  unsigned int Size = 0;
  // The save allocates Bytes for the caller, hence the copy and the free.
  exif_data_save_data(Data, &Bytes, &Size);
  std::vector<uint8_t> Out(Bytes, Bytes + Size);
  free(Bytes);
  exif_data_unref(Data);
  return Out;
}

// An empty vector writes no marker. The density fields live in the JFIF header, so they have no
// effect when Jfif is false. A marker payload may hold at most 65533 bytes.
struct TJpegOptions {
  bool Jfif = true;
  int Units = 1;  // JFIF density unit: 0 none, 1 per inch, 2 per cm
  int DensityX = 72;
  int DensityY = 72;
  std::vector<uint8_t> Exif;   // an APP1 payload, written before or after JFIF
  std::vector<uint8_t> App13;  // an APP13 payload
};

inline std::vector<uint8_t> MakeJpeg(uint32_t W, uint32_t H, const TJpegOptions& O = {}) {
  jpeg_compress_struct Info;
  jpeg_error_mgr Error;
  Info.err = jpeg_std_error(&Error);
  jpeg_create_compress(&Info);
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  jpeg_mem_dest(&Info, &Buffer, &Size);
  Info.image_width = W;
  Info.image_height = H;
  Info.input_components = 1;
  Info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&Info);
  // These settings have to follow jpeg_set_defaults, which resets them, while the colour space has
  // to be set before it, since the defaults are derived from it.
  Info.write_JFIF_header = O.Jfif ? TRUE : FALSE;
  Info.density_unit = static_cast<UINT8>(O.Units);
  Info.X_density = static_cast<UINT16>(O.DensityX);
  Info.Y_density = static_cast<UINT16>(O.DensityY);
  jpeg_start_compress(&Info, TRUE);
  // Extra markers are allowed between jpeg_start_compress and the first scanline. The start call
  // has already written the JFIF header, so Exif lands behind it, or first when Jfif is false.
  if (!O.Exif.empty()) jpeg_write_marker(&Info, JPEG_APP0 + 1, O.Exif.data(), static_cast<unsigned>(O.Exif.size()));
  if (!O.App13.empty())
    jpeg_write_marker(&Info, JPEG_APP0 + 13, O.App13.data(), static_cast<unsigned>(O.App13.size()));
  std::vector<JSAMPLE> Row(W, 100);
  JSAMPROW Rows[1] = {Row.data()};
  for (uint32_t Y = 0; Y < H; ++Y) jpeg_write_scanlines(&Info, Rows, 1);
  jpeg_finish_compress(&Info);
  // Buffer and Size are final once compression has finished. The buffer belongs to the caller and
  // is not released by jpeg_destroy_compress.
  std::vector<uint8_t> Out(Buffer, Buffer + Size);
  jpeg_destroy_compress(&Info);
  free(Buffer);
  return Out;
}

// A Photoshop APP13 payload with only the resolution resource.
inline std::vector<uint8_t> MakePhotoshopResolution(uint32_t Ppi) {
  std::vector<uint8_t> Out{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  // The closing 16 is the length of the data that follows: two passes of 8 bytes in the loop
  // below.
  const uint8_t Head[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  Out.insert(Out.end(), Head, Head + sizeof Head);
  // 16.16 fixed point, stored high byte first: 72 becomes 0x00480000, written as 0, 0x48, 0, 0.
  // Values above 65535 do not fit.
  const uint32_t Fixed = Ppi << 16;
  for (int Twice = 0; Twice < 2; ++Twice) {
    const uint8_t Part[] = {uint8_t(Fixed >> 24), uint8_t(Fixed >> 16), uint8_t(Fixed >> 8), uint8_t(Fixed), 0, 1, 0, 1};
    Out.insert(Out.end(), Part, Part + sizeof Part);
  }
  return Out;
}

// A TIFF file of W × H grey pixels; Resolution > 0 with Unit (2 inch, 3 cm,
// 1 none); Orientation > 0 sets the tag.
inline void WriteTiff(const std::filesystem::path& File, uint32_t W, uint32_t H, float Resolution = 0,
                      uint16_t Unit = RESUNIT_INCH, uint16_t Orientation = 0) {
  TIFF* T = TIFFOpen(File.c_str(), "w");
  if (!T) throw std::runtime_error("tiff open failed");
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  // One strip holds the whole image.
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, H);
  // Without a resolution the unit tag is left out too, so Unit then has no effect.
  if (Resolution > 0) {
    TIFFSetField(T, TIFFTAG_XRESOLUTION, Resolution);
    TIFFSetField(T, TIFFTAG_YRESOLUTION, Resolution);
    TIFFSetField(T, TIFFTAG_RESOLUTIONUNIT, Unit);
  }
  if (Orientation > 0) TIFFSetField(T, TIFFTAG_ORIENTATION, Orientation);
  std::vector<uint8_t> Row(W, 50);
  for (uint32_t Y = 0; Y < H; ++Y) TIFFWriteScanline(T, Row.data(), Y, 0);
  TIFFClose(T);
}

// Draws one image in colour index 1, white, over the full screen; an existing file is overwritten.
inline void WriteGif(const std::filesystem::path& File, int W, int H) {
  int Error = 0;
  GifFileType* G = EGifOpenFileName(File.c_str(), false, &Error);
  if (!G) throw std::runtime_error("gif open failed");
  GifColorType Colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* Map = GifMakeMapObject(2, Colors);
  EGifPutScreenDesc(G, W, H, 1, 0, Map);
  EGifPutImageDesc(G, 0, 0, W, H, false, nullptr);
  std::vector<GifPixelType> Row(static_cast<size_t>(W), 1);
  for (int Y = 0; Y < H; ++Y) EGifPutLine(G, Row.data(), W);
  // giflib keeps its own copy of the map, so this one is freed here.
  GifFreeMapObject(Map);
  EGifCloseFile(G, &Error);
}

// A 24-bit BMP with a 40-byte DIB header; Height < 0 is top-down.
inline std::vector<uint8_t> MakeBmp(int32_t W, int32_t H, int32_t PpmX, int32_t PpmY) {
  // BMP rows are padded to a multiple of 4 bytes: W = 3 gives 9 bytes of pixels, rounded up to 12.
  const uint32_t RowBytes = (static_cast<uint32_t>(W) * 3 + 3) & ~3u;
  const uint32_t Pixels = RowBytes * static_cast<uint32_t>(H < 0 ? -H : H);
  // 14 bytes of file header and 40 of DIB header come before the pixels, which stay zero and thus
  // black.
  std::vector<uint8_t> B(54 + Pixels, 0);
  // BMP numbers are little-endian, so the lowest byte goes first.
  auto Put32 = [&](size_t At, uint32_t V) {
    for (int I = 0; I < 4; ++I) B[At + I] = static_cast<uint8_t>(V >> (8 * I));
  };
  B[0] = 'B';
  B[1] = 'M';
  Put32(2, static_cast<uint32_t>(B.size()));
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, static_cast<uint32_t>(W));
  // A negative H keeps its sign in two's complement, while the pixel size above uses its absolute
  // value.
  Put32(22, static_cast<uint32_t>(H));
  B[26] = 1;
  B[28] = 24;
  Put32(34, Pixels);
  Put32(38, static_cast<uint32_t>(PpmX));
  Put32(42, static_cast<uint32_t>(PpmY));
  return B;
}

}  // namespace lumovar::test
