/*
 * Builds picture files in memory from the sizes a test asks for, so the test knows in advance what
 * a decoder should report. GIF bytes reach the result through a write callback, while TIFF goes
 * through a scratch file that is read back and deleted. The hand-made formats are appended field
 * by field with PutLe, so the order of the calls is the file layout, and data whose length a
 * header states is sized or built before that header. PngSize closes the circle by reading the
 * size from an encoded preview. The functions share no state.
 */
#pragma once
// Small pictures for the graphics tests: PNG written by our encoder, GIF by
// giflib, TIFF by libtiff, BMP, WMF and EMF laid out byte by byte.
#include <gif_lib.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "latexexport/IdmlToLatexPreview.h"
#include "tests/support/TestSupport.h"

namespace lumovar::test {

using TBytes = std::vector<uint8_t>;

// Appends the low byte first whatever the host's byte order, so 0x0300 in two bytes gives 00 03.
// Bits above Size bytes are dropped.
inline void PutLe(TBytes& Out, uint64_t Value, int Size) {
  for (int I = 0; I < Size; ++I) Out.push_back(uint8_t(Value >> (8 * I)));
}

inline TBytes PngPicture(int32_t Width, int32_t Height) {
  latexexport::TPreviewPixels P;
  P.Width = Width;
  P.Height = Height;
  P.Rgba.assign(size_t(Width) * size_t(Height) * 4, 0);
  for (size_t I = 0; I < P.Rgba.size(); I += 4) {
    // The cast wraps, so red climbs by 28 per pixel and starts over: pixel 1 has 28, pixel 10 has
    // 280 - 256 = 24.
    P.Rgba[I] = uint8_t(I * 7);
    P.Rgba[I + 1] = 40;
    P.Rgba[I + 2] = 200;
    P.Rgba[I + 3] = 255;
  }
  TBytes Png;
  latexexport::EncodePngPreview(P, Png);
  return Png;
}

// The segment states 16 bytes but the data ends after the JFIF mark: enough to recognise the type
// by its first bytes, not to decode a picture.
inline TBytes JpegStub() { return {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}; }

// A GIF of Width x Height on a screen of the given size (0: the image's), two
// colours, the second transparent.
inline TBytes GifPicture(int Width, int Height, int ScreenWidth = 0, int ScreenHeight = 0, bool Interlace = false) {
  struct Sink {
    // giflib hands back the pointer given to EGifOpen as UserData. Returning Count reports every
    // byte as written; a smaller number would count as a write error.
    static int Write(GifFileType* Gif, const GifByteType* Data, int Count) {
      auto* Out = static_cast<TBytes*>(Gif->UserData);
      Out->insert(Out->end(), Data, Data + Count);
      return Count;
    }
  };
  TBytes Out;
  int Error = 0;
  GifFileType* Gif = EGifOpen(&Out, &Sink::Write, &Error);
  GifColorType Colors[2] = {{200, 10, 10}, {0, 0, 0}};
  ColorMapObject* Map = GifMakeMapObject(2, Colors);
  // Transparency needs the GIF89 format, so the version is set before the screen descriptor is
  // written.
  EGifSetGifVersion(Gif, true);
  EGifPutScreenDesc(Gif, ScreenWidth ? ScreenWidth : Width, ScreenHeight ? ScreenHeight : Height, 1, 0, Map);
  GraphicsControlBlock Control{0, false, 0, 1};
  GifByteType Extension[4];
  const size_t Length = EGifGCBToExtension(&Control, Extension);
  // A graphics control block applies to the image that follows it, so it must go out before the
  // image descriptor.
  EGifPutExtension(Gif, GRAPHICS_EXT_FUNC_CODE, int(Length), Extension);
  EGifPutImageDesc(Gif, 0, 0, Width, Height, Interlace, nullptr);
  std::vector<GifPixelType> Line(static_cast<size_t>(Width));
  for (int Y = 0; Y < Height; ++Y) {
    // Even X + Y gives the opaque colour 0, odd the transparent colour 1. giflib stores rows in
    // the order it receives them, so an interlaced picture has its rows in pass order; its size is
    // the same.
    for (int X = 0; X < Width; ++X) Line[size_t(X)] = GifPixelType((X + Y) % 2);
    EGifPutLine(Gif, Line.data(), Width);
  }
  EGifCloseFile(Gif, &Error);
  // giflib keeps its own copy of the map, so this one is still ours to free.
  GifFreeMapObject(Map);
  return Out;
}

inline TBytes TiffPicture(const std::filesystem::path& Scratch, uint32_t Width, uint32_t Height) {
  TIFF* Tiff = TIFFOpen(Scratch.string().c_str(), "w");
  TIFFSetField(Tiff, TIFFTAG_IMAGEWIDTH, Width);
  TIFFSetField(Tiff, TIFFTAG_IMAGELENGTH, Height);
  TIFFSetField(Tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(Tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(Tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(Tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // A height of 40 gives strips of 16, 16 and 8 rows.
  TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> Row(size_t(Width) * 3);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    for (uint32_t X = 0; X < Width; ++X) {
      Row[X * 3] = uint8_t(X);
      Row[X * 3 + 1] = uint8_t(Y);
      Row[X * 3 + 2] = 128;
    }
    TIFFWriteScanline(Tiff, Row.data(), Y, 0);
  }
  // Closing writes the directory that describes the strips, so the file can be read back only
  // after this.
  TIFFClose(Tiff);
  TBytes Out = ReadAllBytes(Scratch);
  std::filesystem::remove(Scratch);
  return Out;
}

// A 24-bit BMP; a negative Height stores the rows top-down. Compression 1
// marks it run-length coded (the pixels are not).
inline TBytes BmpPicture(int32_t Width, int32_t Height, uint32_t Compression = 0) {
  // BMP rows are padded to a multiple of four bytes: a width of 17 needs 51 bytes and takes 52.
  const uint32_t RowBytes = (uint32_t(Width) * 3 + 3) / 4 * 4;
  const uint32_t Rows = uint32_t(Height < 0 ? -Height : Height);
  const uint32_t PixelBytes = RowBytes * Rows;
  TBytes Out = {'B', 'M'};
  PutLe(Out, 54 + PixelBytes, 4);
  PutLe(Out, 0, 4);
  PutLe(Out, 54, 4);
  PutLe(Out, 40, 4);
  PutLe(Out, uint32_t(Width), 4);
  // The sign is kept in the stored bits, so a height of -4 reaches the reader as -4 while Rows
  // counts 4.
  PutLe(Out, uint32_t(Height), 4);
  PutLe(Out, 1, 2);
  PutLe(Out, 24, 2);
  PutLe(Out, Compression, 4);
  PutLe(Out, PixelBytes, 4);
  PutLe(Out, 2835, 4);
  PutLe(Out, 2835, 4);
  PutLe(Out, 0, 4);
  PutLe(Out, 0, 4);
  for (uint32_t I = 0; I < PixelBytes; ++I) Out.push_back(uint8_t(I % 251));
  return Out;
}

// A placeable WMF of Width x Height units at 96 per inch holding a filled
// rectangle; Placeable false leaves the placeable header out.
inline TBytes WmfPicture(int Width, int Height, bool Placeable = true) {
  TBytes Records;
  auto Record = [&](uint16_t Function, std::initializer_list<uint16_t> Params) {
    // WMF sizes are in 16-bit words, and the size and function fields take three: a record with
    // four parameters states 7, the largest size used here.
    PutLe(Records, 3 + Params.size(), 4);
    PutLe(Records, Function, 2);
    for (uint16_t P : Params) PutLe(Records, P, 2);
  };
  Record(0x020B, {0, 0});                                     // SETWINDOWORG
  Record(0x020C, {uint16_t(Height), uint16_t(Width)});        // SETWINDOWEXT
  Record(0x02FC, {0, 0x00FF, 0x0000, 0});                     // CREATEBRUSHINDIRECT: solid red
  Record(0x012D, {0});                                        // SELECTOBJECT
  // A rectangle record lists its sides backwards, as bottom, right, top, left; a size of 1000
  // gives 750, 750, 250, 250.
  Record(0x041B, {uint16_t(Height * 3 / 4), uint16_t(Width * 3 / 4), uint16_t(Height / 4), uint16_t(Width / 4)});
  Record(0x0000, {});                                         // EOF
  TBytes Out;
  if (Placeable) {
    TBytes Head;
    PutLe(Head, 0x9AC6CDD7u, 4);
    PutLe(Head, 0, 2);
    PutLe(Head, 0, 2);
    PutLe(Head, 0, 2);
    PutLe(Head, uint16_t(Width), 2);
    PutLe(Head, uint16_t(Height), 2);
    PutLe(Head, 96, 2);
    PutLe(Head, 0, 4);
    uint16_t Sum = 0;
    // The checksum is the XOR of the ten words before it, so it has to come after every other
    // header field.
    for (size_t I = 0; I < Head.size(); I += 2) Sum ^= uint16_t(Head[I] | (Head[I + 1] << 8));
    PutLe(Head, Sum, 2);
    Out = Head;
  }
  // Nine words are the standard header itself; the placeable header is not counted.
  const size_t Words = 9 + Records.size() / 2;
  PutLe(Out, 1, 2);
  PutLe(Out, 9, 2);
  PutLe(Out, 0x0300, 2);
  PutLe(Out, Words, 4);
  PutLe(Out, 1, 2);
  PutLe(Out, 7, 4);
  PutLe(Out, 0, 2);
  Out.insert(Out.end(), Records.begin(), Records.end());
  return Out;
}

// An EMF whose frame is Width x Height pixels at 96 dpi, with one rectangle.
inline TBytes EmfPicture(int Width, int Height) {
  TBytes Body;
  PutLe(Body, 43, 4);  // EMR_RECTANGLE
  PutLe(Body, 24, 4);
  PutLe(Body, uint32_t(Width / 4), 4);
  PutLe(Body, uint32_t(Height / 4), 4);
  PutLe(Body, uint32_t(Width * 3 / 4), 4);
  PutLe(Body, uint32_t(Height * 3 / 4), 4);
  PutLe(Body, 14, 4);  // EMR_EOF
  PutLe(Body, 20, 4);
  PutLe(Body, 0, 4);
  PutLe(Body, 16, 4);
  PutLe(Body, 20, 4);
  TBytes Out;
  PutLe(Out, 1, 4);
  PutLe(Out, 88, 4);
  for (int V : {0, 0, Width - 1, Height - 1}) PutLe(Out, uint32_t(V), 4);  // bounds, device units
  // The division cuts off the fraction: 480 pixels give exactly 12700, but 200 give 5291, a little
  // under 200 pixels.
  for (int V : {0, 0, Width * 2540 / 96, Height * 2540 / 96}) PutLe(Out, uint32_t(V), 4);  // frame, 0.01 mm
  PutLe(Out, 0x464D4520, 4);
  PutLe(Out, 0x10000, 4);
  PutLe(Out, 88 + Body.size(), 4);
  PutLe(Out, 3, 4);
  PutLe(Out, 1, 2);
  PutLe(Out, 0, 2);
  PutLe(Out, 0, 4);
  PutLe(Out, 0, 4);
  PutLe(Out, 0, 4);
  // A device of 960 pixels over 254 mm, or ten inches, makes 96 dpi, matching the frame above.
  PutLe(Out, 96 * 10, 4);
  PutLe(Out, 96 * 10, 4);
  PutLe(Out, 254, 4);
  PutLe(Out, 254, 4);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// The width and height a PNG's header states.
inline bool PngSize(const TBytes& Png, uint32_t& Width, uint32_t& Height) {
  // Eight signature bytes, the chunk length and the IHDR name fill the first 16 bytes; width and
  // height follow, high byte first. Shorter input leaves the outputs unchanged.
  if (Png.size() < 24) return false;
  Width = (uint32_t(Png[16]) << 24) | (uint32_t(Png[17]) << 16) | (uint32_t(Png[18]) << 8) | Png[19];
  Height = (uint32_t(Png[20]) << 24) | (uint32_t(Png[21]) << 16) | (uint32_t(Png[22]) << 8) | Png[23];
  return true;
}

}  // namespace lumovar::test
