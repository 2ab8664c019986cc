// Previews: bitmaps decoded in process from a bounded cursor over the bytes,
// metafiles drawn through SVG in a child process, everything written as PNG.
#include "latexexport/IdmlToLatexPreview.h"

#include <gif_lib.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <tiffio.h>

#include <cairo.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libwmf/api.h>
#include <libwmf/svg.h>
}
#include <emf2svg.h>

#include "latexexport/IdmlToLatex.h"
#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/PlatformInfo.h"
#include "platform/ResourceLimits.h"

namespace fs = std::filesystem;

// From our one compilation of stb_image (BMP only).
bool DecodeBmpWithStb(const uint8_t* Bytes, size_t Size, int32_t& Width, int32_t& Height,
                      std::vector<uint8_t>& Rgba);

namespace latexexport {

namespace {

constexpr uint64_t kMaxPreviewBytes = 134217728;  // 128 MiB, in and out
// Checked once a converter has returned its text, so longer SVG never reaches DrawSvg.
constexpr uint64_t kMaxSvgBytes = 64ull << 20;
constexpr uint32_t kChildTimeoutMs = kMetafilePreviewMs;
constexpr uint32_t kChildSliceMs = 100;
// Applied only by the child, through RunMetafilePreviewAndExit, before it reads the picture; the
// parent process keeps its own limits.
constexpr uint64_t kChildAddressSpace = 3ull << 30;
constexpr const char* kPreviewSwitch = "--lumovar-metafile-preview";
// Parent and child find each other's files by these two names, and ~TPreviewFolder deletes exactly
// these two. A further file in the folder would have to be removed there too, or the folder would
// stay behind.
constexpr const char* kInputName = "picture";
constexpr const char* kOutputName = "preview.png";

// A read position over bytes that never reads past their end.
struct TByteCursor {
  std::span<const uint8_t> Bytes;
  size_t At = 0;
  // Relies on At never exceeding Bytes.size(), otherwise the subtraction would wrap to a huge
  // count. Read and TiffSeek both keep to that. At the end it returns fewer bytes than asked, down
  // to 0.
  size_t Read(void* Out, size_t Count) {
    const size_t N = std::min(Count, Bytes.size() - At);
    if (N) std::memcpy(Out, Bytes.data() + At, N);
    At += N;
    return N;
  }
};

// Neither this nor Le32 checks bounds, so callers compare the size first. Bytes C0 03 give 0x03C0,
// which is 960.
uint16_t Le16(std::span<const uint8_t> B, size_t At) { return uint16_t(B[At] | (B[At + 1] << 8)); }
// Each byte is widened before its shift; a plain int shifted by 24 would run into the sign bit for
// bytes of 0x80 and above.
uint32_t Le32(std::span<const uint8_t> B, size_t At) {
  return uint32_t(B[At]) | (uint32_t(B[At + 1]) << 8) | (uint32_t(B[At + 2]) << 16) | (uint32_t(B[At + 3]) << 24);
}

bool StartsWith(std::span<const uint8_t> B, std::string_view Magic) {
  return B.size() >= Magic.size() && std::memcmp(B.data(), Magic.data(), Magic.size()) == 0;
}

// The zero fill means transparent black, which the GIF decoder relies on for pixels it never
// draws. With the size limit checked first, the buffer is at most 20000000 * 4 = 80000000 bytes.
bool AllocatePixels(TPreviewPixels& Pixels, int64_t Width, int64_t Height) {
  if (!PreviewSizeAllowed(Width, Height)) return false;
  Pixels.Width = int32_t(Width);
  Pixels.Height = int32_t(Height);
  Pixels.Rgba.assign(size_t(Width * Height * 4), 0);
  return true;
}

// --- GIF ------------------------------------------------------------------

int GifRead(GifFileType* Gif, GifByteType* Out, int Count) {
  if (Count <= 0) return 0;
  return int(static_cast<TByteCursor*>(Gif->UserData)->Read(Out, size_t(Count)));
}

// Closes the decoder on every return path; Gif is null when DGifOpen failed.
struct TGifCloser {
  GifFileType* Gif;
  ~TGifCloser() {
    int Error = 0;
    if (Gif) DGifCloseFile(Gif, &Error);
  }
};

}  // namespace

// The sides are tested before the product, so the multiplication cannot overflow for any input.
// 5000 x 4000 is exactly 20000000 and passes; 16384 x 1221 is 20004864 and fails, though each side
// is allowed.
bool PreviewSizeAllowed(int64_t Width, int64_t Height) {
  return Width >= 1 && Height >= 1 && Width <= kMaxPreviewSide && Height <= kMaxPreviewSide &&
         Width * Height <= kMaxPreviewPixels;
}

// Draws only the first image, placed on a canvas the size of the logical screen. The work happens
// in a local canvas that is moved to Pixels at the end, so each failure leaves Pixels empty.
bool DecodeGifPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels) {
  Pixels = TPreviewPixels();
  if (!StartsWith(Bytes, "GIF87a") && !StartsWith(Bytes, "GIF89a")) return false;
  TByteCursor Cursor{Bytes};
  int Error = 0;
  TGifCloser Closer{DGifOpen(&Cursor, &GifRead, &Error)};
  GifFileType* Gif = Closer.Gif;
  if (!Gif || !PreviewSizeAllowed(Gif->SWidth, Gif->SHeight)) return false;
  // No colour index equals -1, so without a graphics control block nothing is treated as
  // transparent.
  int Transparent = -1;
  GifRecordType Record = UNDEFINED_RECORD_TYPE;
  // Records up to the first image: extensions (one of which may name the
  // transparent index) are read and passed over.
  for (;;) {
    if (DGifGetRecordType(Gif, &Record) != GIF_OK) return false;
    if (Record == IMAGE_DESC_RECORD_TYPE) break;
    // The end of the file before any image lands here.
    if (Record != EXTENSION_RECORD_TYPE) return false;
    int Code = 0;
    GifByteType* Block = nullptr;
    if (DGifGetExtension(Gif, &Code, &Block) != GIF_OK) return false;
    // Block[0] is the length of the sub-block and its data starts at Block + 1. If several control
    // blocks come before the image, the last one read decides.
    if (Code == GRAPHICS_EXT_FUNC_CODE && Block && Block[0] >= 4) {
      GraphicsControlBlock Control;
      if (DGifExtensionToGCB(Block[0], Block + 1, &Control) == GIF_OK) Transparent = Control.TransparentColor;
    }
    // The remaining sub-blocks must be consumed before the next record type can be read; giflib
    // sets Block to null at the terminator.
    while (Block) {
      if (DGifGetExtensionNext(Gif, &Block) != GIF_OK) return false;
    }
  }
  // Fills Gif->Image, including a local colour map if there is one, so it has to run before Desc
  // is used.
  if (DGifGetImageDesc(Gif) != GIF_OK) return false;
  const GifImageDesc& Desc = Gif->Image;
  // The image has its own size, separate from the screen's, and Line is allocated from it, so it
  // gets its own limit check. It may still reach past the canvas; DrawRow clips that.
  if (!PreviewSizeAllowed(Desc.Width, Desc.Height) || Desc.Left < 0 || Desc.Top < 0) return false;
  // The image's own colour map takes precedence over the one shared by the whole file.
  const ColorMapObject* Map = Desc.ColorMap ? Desc.ColorMap : Gif->SColorMap;
  if (!Map || !Map->Colors || Map->ColorCount <= 0) return false;
  TPreviewPixels Canvas;
  if (!AllocatePixels(Canvas, Gif->SWidth, Gif->SHeight)) return false;
  std::vector<GifPixelType> Line(size_t(Desc.Width));
  // Copies the row held in Line to the canvas. Parts beyond the right or bottom edge are dropped,
  // but the caller still reads every row, because the compressed data is one continuous stream.
  auto DrawRow = [&](int32_t Y) {
    const int64_t CanvasY = int64_t(Desc.Top) + Y;
    if (CanvasY >= Canvas.Height) return;
    for (int32_t X = 0; X < Desc.Width; ++X) {
      const int64_t CanvasX = int64_t(Desc.Left) + X;
      if (CanvasX >= Canvas.Width) break;
      const int Index = Line[size_t(X)];
      // Skipped pixels keep alpha 0 from the allocation. The second test also keeps the lookup
      // inside the colour map when the data holds an index the map lacks.
      if (Index == Transparent || Index >= Map->ColorCount) continue;
      // Four bytes per pixel, rows packed without gaps: on a canvas 100 wide, row 2 column 5
      // starts at (2 * 100 + 5) * 4 = 820.
      uint8_t* P = &Canvas.Rgba[size_t((CanvasY * Canvas.Width + CanvasX) * 4)];
      P[0] = Map->Colors[Index].Red;
      P[1] = Map->Colors[Index].Green;
      P[2] = Map->Colors[Index].Blue;
      P[3] = 255;
    }
  };
  if (Desc.Interlace) {
    // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then 2,
    // 6, then 1, 3, 5, 7, 9, so every row is drawn once.
    static constexpr int32_t Start[] = {0, 4, 2, 1};
    static constexpr int32_t Step[] = {8, 8, 4, 2};
    for (int Pass = 0; Pass < 4; ++Pass)
      for (int32_t Y = Start[Pass]; Y < Desc.Height; Y += Step[Pass]) {
        if (DGifGetLine(Gif, Line.data(), Desc.Width) != GIF_OK) return false;
        DrawRow(Y);
      }
  } else {
    for (int32_t Y = 0; Y < Desc.Height; ++Y) {
      if (DGifGetLine(Gif, Line.data(), Desc.Width) != GIF_OK) return false;
      DrawRow(Y);
    }
  }
  Pixels = std::move(Canvas);
  return true;
}

// --- TIFF -----------------------------------------------------------------

namespace {

tmsize_t TiffRead(thandle_t Handle, void* Out, tmsize_t Count) {
  if (Count <= 0) return 0;
  return tmsize_t(static_cast<TByteCursor*>(Handle)->Read(Out, size_t(Count)));
}
// The picture is opened for reading, so any attempt to write is reported as an error.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// Accepts positions up to and including the end: with 100 bytes, offset 100 is accepted and the
// next read returns 0, while 101 is refused. The comparison with Base catches a sum that wrapped.
// This keeps the rule TByteCursor::Read depends on.
toff_t TiffSeek(thandle_t Handle, toff_t Offset, int Whence) {
  TByteCursor* C = static_cast<TByteCursor*>(Handle);
  uint64_t Base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? C->At : C->Bytes.size();
  if (Whence != SEEK_SET && Whence != SEEK_CUR && Whence != SEEK_END) return toff_t(-1);
  const uint64_t Target = Base + Offset;
  if (Target < Base || Target > C->Bytes.size()) return toff_t(-1);
  C->At = size_t(Target);
  return Target;
}
// Nothing to release: the cursor is a local of DecodeTiffPreview and outlives the TIFF handle.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t Handle) { return static_cast<TByteCursor*>(Handle)->Bytes.size(); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// A nonzero result tells libtiff the message is dealt with, so its global handlers do not print
// it.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Releases whatever was obtained so far on every return path; members still null are skipped.
struct TTiffCloser {
  TIFF* Tiff = nullptr;
  TIFFOpenOptions* Options = nullptr;
  ~TTiffCloser() {
    if (Tiff) TIFFClose(Tiff);
    if (Options) TIFFOpenOptionsFree(Options);
  }
};

}  // namespace

bool DecodeTiffPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels) {
  Pixels = TPreviewPixels();
  // Classic (*) and BigTIFF (+) signatures in both byte orders. The explicit length of 4 matters
  // because the signatures contain a zero byte, at which a plain string would be cut: "MM\0*"
  // would shrink to "MM".
  if (!StartsWith(Bytes, std::string_view("II*\0", 4)) && !StartsWith(Bytes, std::string_view("MM\0*", 4)) &&
      !StartsWith(Bytes, std::string_view("II+\0", 4)) && !StartsWith(Bytes, std::string_view("MM\0+", 4)))
    return false;
  TByteCursor Cursor{Bytes};
  TTiffCloser Closer;
  Closer.Options = TIFFOpenOptionsAlloc();
  if (!Closer.Options) return false;
  // Room for four bytes per pixel at the largest allowed picture plus 1 MiB: 81048576 bytes for
  // any single allocation inside libtiff.
  TIFFOpenOptionsSetMaxSingleMemAlloc(Closer.Options, tmsize_t(kMaxPreviewPixels * 4 + (1 << 20)));
  TIFFOpenOptionsSetErrorHandlerExtR(Closer.Options, &TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(Closer.Options, &TiffQuiet, nullptr);
  // "m": never map; the bytes are read through the cursor only.
  Closer.Tiff = TIFFClientOpenExt("picture.tif", "rm", &Cursor, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose,
                                  &TiffSize, &TiffMap, &TiffUnmap, Closer.Options);
  if (!Closer.Tiff) return false;
  uint32_t Width = 0, Height = 0;
  if (!TIFFGetField(Closer.Tiff, TIFFTAG_IMAGEWIDTH, &Width) || !TIFFGetField(Closer.Tiff, TIFFTAG_IMAGELENGTH, &Height))
    return false;
  TPreviewPixels Decoded;
  // Checks the size taken from the tags before Raster is allocated. Both buffers exist together,
  // so the largest picture needs about 160 MB here.
  if (!AllocatePixels(Decoded, Width, Height)) return false;
  std::vector<uint32_t> Raster(size_t(Width) * Height);
  // Asks for the top row first, the order TPreviewPixels and the PNG writer use; libtiff's plain
  // variant starts at the bottom left.
  if (!TIFFReadRGBAImageOriented(Closer.Tiff, Width, Height, Raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  for (size_t I = 0; I < Raster.size(); ++I) {
    const uint32_t P = Raster[I];
    uint8_t* Out = &Decoded.Rgba[I * 4];
    const uint32_t A = TIFFGetA(P);
    // The raster holds associated alpha; straighten it for PNG.
    auto Straight = [A](uint32_t C) { return uint8_t(A == 0 ? 0 : std::min<uint32_t>(255, (C * 255 + A / 2) / A)); };
    Out[0] = Straight(TIFFGetR(P));
    Out[1] = Straight(TIFFGetG(P));
    Out[2] = Straight(TIFFGetB(P));
    Out[3] = uint8_t(A);
  }
  Pixels = std::move(Decoded);
  return true;
}

// --- BMP ------------------------------------------------------------------

bool DecodeBmpPreview(std::span<const uint8_t> Bytes, TPreviewPixels& Pixels) {
  Pixels = TPreviewPixels();
  // 26 bytes are the 14-byte file header plus the smallest, 12-byte picture header, enough for
  // every read up to the 12-byte case.
  if (Bytes.size() < 26 || !StartsWith(Bytes, "BM")) return false;
  const uint32_t HeaderSize = Le32(Bytes, 14);
  int64_t Width = 0, Height = 0;
  // This oldest header stores its sizes as unsigned 16-bit values; the longer ones use signed
  // 32-bit values.
  if (HeaderSize == 12) {
    Width = Le16(Bytes, 18);
    Height = Le16(Bytes, 20);
  } else if (HeaderSize == 40 || HeaderSize == 52 || HeaderSize == 56 || HeaderSize == 108 || HeaderSize == 124) {
    // Needed before the compression field at offset 30 is read, which lies beyond the 26 bytes
    // checked so far.
    if (Bytes.size() < 14 + size_t(HeaderSize)) return false;
    Width = int32_t(Le32(Bytes, 18));
    Height = int32_t(Le32(Bytes, 22));  // negative: rows stored top-down
    const uint32_t Compression = Le32(Bytes, 30);
    if (Compression == 1 || Compression == 2) return false;  // run-length coded
    // Height is 64 bits wide, so even the lowest 32-bit value can be negated; the result,
    // 2147483648, is then refused by the size limit.
    if (Height < 0) Height = -Height;
  } else {
    return false;
  }
  // The limits are applied to the header's figures before stb_image decodes anything.
  if (!PreviewSizeAllowed(Width, Height)) return false;
  TPreviewPixels Decoded;
  if (!DecodeBmpWithStb(Bytes.data(), Bytes.size(), Decoded.Width, Decoded.Height, Decoded.Rgba)) return false;
  // The limits were checked against the header, so a decoder that arrives at another size is not
  // accepted.
  if (Decoded.Width != Width || Decoded.Height != Height) return false;
  Pixels = std::move(Decoded);
  return true;
}

// --- PNG ------------------------------------------------------------------

bool EncodePngPreview(const TPreviewPixels& Pixels, std::vector<uint8_t>& Png) {
  Png.clear();
  // libpng is given only a pointer and reads Width * Height * 4 bytes from it, so the buffer has
  // to match the stated size exactly.
  if (!PreviewSizeAllowed(Pixels.Width, Pixels.Height) ||
      Pixels.Rgba.size() != size_t(Pixels.Width) * size_t(Pixels.Height) * 4)
    return false;
  png_image Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.version = PNG_IMAGE_VERSION;
  Image.width = uint32_t(Pixels.Width);
  Image.height = uint32_t(Pixels.Height);
  Image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t Size = 0;
  // With no destination this call only works out the encoded size, which is compared with the
  // limit before Png is allocated. The row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Pixels.Rgba.data(), 0, nullptr) || Size < 8 ||
      Size > kMaxPreviewBytes) {
    png_image_free(&Image);
    return false;
  }
  Png.resize(size_t(Size));
  // Size goes in as the room available and comes back as the bytes written, which is why Png is
  // resized once more afterwards.
  if (!png_image_write_to_memory(&Image, Png.data(), &Size, 0, Pixels.Rgba.data(), 0, nullptr) || Size < 8) {
    png_image_free(&Image);
    Png.clear();
    return false;
  }
  Png.resize(size_t(Size));
  return true;
}

// --- Metafiles ------------------------------------------------------------

bool MetafilePreviewSize(std::span<const uint8_t> Bytes, bool Emf, int32_t& Width, int32_t& Height) {
  Width = Height = 0;
  int64_t W = 0, H = 0;
  if (Emf) {
    // An EMF opens with a header record of type 1 and has its signature at offset 40; the length
    // test covers all the fields read below.
    if (Bytes.size() < 88 || Le32(Bytes, 0) != 1 || Le32(Bytes, 40) != 0x464D4520) return false;
    const int64_t Left = int32_t(Le32(Bytes, 24)), Top = int32_t(Le32(Bytes, 28));
    const int64_t Right = int32_t(Le32(Bytes, 32)), Bottom = int32_t(Le32(Bytes, 36));
    // The frame is in hundredths of a millimetre.
    W = ((Right - Left) * 96 + 1270) / 2540;
    H = ((Bottom - Top) * 96 + 1270) / 2540;
  } else {
    // The 22-byte placeable header plus the 18-byte standard header that follows it. A WMF without
    // the placeable part states no physical size and is refused.
    if (Bytes.size() < 22 + 18 || Le32(Bytes, 0) != 0x9AC6CDD7u) return false;
    // The box corners are signed, so they pass through int16_t; the units per inch below stay
    // unsigned.
    const int64_t Left = int16_t(Le16(Bytes, 6)), Top = int16_t(Le16(Bytes, 8));
    const int64_t Right = int16_t(Le16(Bytes, 10)), Bottom = int16_t(Le16(Bytes, 12));
    const int64_t Inch = Le16(Bytes, 14);
    if (Inch == 0) return false;
    // The box may run in either direction, so the distance is taken as positive. 2880 units at
    // 1440 per inch give (276480 + 720) / 1440 = 192 pixels.
    W = ((Right > Left ? Right - Left : Left - Right) * 96 + Inch / 2) / Inch;
    H = ((Bottom > Top ? Bottom - Top : Top - Bottom) * 96 + Inch / 2) / Inch;
  }
  if (!PreviewSizeAllowed(W, H)) return false;
  // Small metafiles are drawn three times larger, for a sharper preview.
  if (W <= 4096 && H <= 4096 && W * H <= 2222222) {
    W *= 3;
    H *= 3;
  }
  if (!PreviewSizeAllowed(W, H)) return false;
  Width = int32_t(W);
  Height = int32_t(H);
  return true;
}

namespace {

// Scans the records for their bounding box, then plays them into a memory stream through libwmf's
// SVG device. The scan has to come first because both the device and wmf_play need the box.
bool WmfToSvg(std::span<const uint8_t> Bytes, int32_t Width, int32_t Height, std::string& Svg) {
  wmfAPI_Options Options;
  std::memset(&Options, 0, sizeof(Options));
  Options.function = wmf_svg_function;
  wmfAPI* Api = nullptr;
  const unsigned long Flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&Api, Flags, &Options) != wmf_E_None) {
    if (Api) wmf_api_destroy(Api);
    return false;
  }
  // libwmf takes a non-const pointer and reads from it while playing, so the copy has to live
  // until wmf_mem_close.
  std::vector<unsigned char> Copy(Bytes.begin(), Bytes.end());
  bool Ok = wmf_mem_open(Api, Copy.data(), long(Copy.size())) == wmf_E_None;
  wmfD_Rect Box;
  if (Ok) Ok = wmf_scan(Api, 0, &Box) == wmf_E_None;
  if (Ok) {
    wmf_svg_t* Device = WMF_SVG_GetData(Api);
    Device->out = wmf_stream_create(Api, nullptr);
    Device->Description = const_cast<char*>("preview");
    Device->bbox = Box;
    Device->width = unsigned(Width);
    Device->height = unsigned(Height);
    Ok = Device->out && wmf_play(Api, 0, &Box) == wmf_E_None;
    if (Device->out) {
      char* Text = nullptr;
      unsigned long Length = 0;
      // Closing the stream hands over the finished text. It is copied into Svg before
      // wmf_api_destroy releases the library's memory.
      wmf_stream_destroy(Api, Device->out, &Text, &Length);
      Device->out = nullptr;
      if (Ok && Text && Length > 0 && Length <= kMaxSvgBytes) Svg.assign(Text, Length);
      else Ok = false;
    }
  }
  wmf_mem_close(Api);
  wmf_api_destroy(Api);
  return Ok;
}

// Converts in a single call; Width and Height become the size of the resulting SVG.
bool EmfToSvg(std::span<const uint8_t> Bytes, int32_t Width, int32_t Height, std::string& Svg) {
  generatorOptions Options;
  std::memset(&Options, 0, sizeof(Options));
  Options.nameSpace = const_cast<char*>("svg");
  Options.verbose = false;
  Options.emfplus = true;
  Options.svgDelimiter = true;
  Options.imgWidth = Width;
  Options.imgHeight = Height;
  std::vector<char> Copy(Bytes.begin(), Bytes.end());
  char* Out = nullptr;
  size_t Length = 0;
  const int Ok = emf2svg(Copy.data(), Copy.size(), &Out, &Length, &Options);
  const bool Good = Ok && Out && Length > 0 && Length <= kMaxSvgBytes;
  if (Good) Svg.assign(Out, Length);
  // The buffer is allocated by emf2svg and owned here, so it is freed on failure as well; freeing
  // null does nothing.
  std::free(Out);
  return Good;
}

bool DrawSvg(const std::string& Svg, int32_t Width, int32_t Height, TPreviewPixels& Pixels) {
  GError* Error = nullptr;
  // No base file: references to outside files cannot resolve.
  RsvgHandle* Handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(Svg.data()), gsize(Svg.size()), &Error);
  if (!Handle) {
    if (Error) g_error_free(Error);
    return false;
  }
  // Cairo returns a surface object even on failure, with the error in its status, so the destroy
  // call at the end is right on both paths.
  cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height);
  bool Ok = cairo_surface_status(Surface) == CAIRO_STATUS_SUCCESS;
  if (Ok) {
    cairo_t* Cr = cairo_create(Surface);
    RsvgRectangle Viewport{0, 0, double(Width), double(Height)};
    // The document is scaled to fit the viewport, so the picture fills the size chosen by
    // MetafilePreviewSize.
    Ok = rsvg_handle_render_document(Handle, Cr, &Viewport, &Error) && cairo_status(Cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(Cr);
    if (Error) g_error_free(Error);
  }
  if (Ok) {
    // Pending drawing has to be completed before the pixel memory is read directly.
    cairo_surface_flush(Surface);
    const unsigned char* Data = cairo_image_surface_get_data(Surface);
    const int Stride = cairo_image_surface_get_stride(Surface);
    Ok = AllocatePixels(Pixels, Width, Height) && Data;
    for (int32_t Y = 0; Ok && Y < Height; ++Y) {
      // Rows are found by stride, since Cairo may pad them, whereas the output rows are packed.
      const uint32_t* Row = reinterpret_cast<const uint32_t*>(Data + size_t(Y) * size_t(Stride));
      for (int32_t X = 0; X < Width; ++X) {
        // Cairo's pixels are premultiplied ARGB in native order.
        const uint32_t P = Row[X];
        // Shifting the 32-bit value, rather than picking bytes, gives the same channels on either
        // byte order.
        const uint32_t A = P >> 24;
        uint8_t* Out = &Pixels.Rgba[(size_t(Y) * size_t(Width) + size_t(X)) * 4];
        auto Straight = [A](uint32_t C) { return uint8_t(A == 0 ? 0 : std::min<uint32_t>(255, (C * 255 + A / 2) / A)); };
        Out[0] = Straight((P >> 16) & 0xFF);
        Out[1] = Straight((P >> 8) & 0xFF);
        Out[2] = Straight(P & 0xFF);
        Out[3] = uint8_t(A);
      }
    }
  }
  cairo_surface_destroy(Surface);
  g_object_unref(Handle);
  return Ok;
}

// 16 random bytes become 32 digits; 0xA7 turns into "a7". An empty result means no random bytes
// were available, and TPreviewFolder then creates nothing.
std::string RandomHex() {
  uint8_t Raw[16];
  if (!platform::RandomBytes(Raw, sizeof(Raw))) return std::string();
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t B : Raw) {
    Out.push_back(Digits[B >> 4]);
    Out.push_back(Digits[B & 15]);
  }
  return Out;
}

// A private folder for one child's files, removed with everything in it.
class TPreviewFolder {
 public:
  TPreviewFolder() {
    std::error_code Ec;
    const fs::path Temp = fs::temp_directory_path(Ec);
    const std::string Id = RandomHex();
    if (Ec || Id.empty()) return;
    const fs::path Candidate = Temp / ("lumovar-preview-" + Id);
    // FPath is set only when this object created the folder itself, so the destructor cannot
    // remove one that already existed. An empty Path() is how callers learn of failure.
    if (platform::CreateFolderNew(Candidate.string()) == 0) FPath = Candidate.string();
  }
  ~TPreviewFolder() {
    if (FPath.empty()) return;
    platform::RemoveFile((fs::path(FPath) / kInputName).string());
    platform::RemoveFile((fs::path(FPath) / kOutputName).string());
    std::error_code Ec;
    // Removes the folder only if it is empty, hence the two files go first. Errors are ignored, as
    // a destructor has no way to report them.
    fs::remove(FPath, Ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TPreviewFolder(const TPreviewFolder&) = delete;
  TPreviewFolder& operator=(const TPreviewFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace

bool DrawMetafilePreview(std::span<const uint8_t> Bytes, bool Emf, TPreviewPixels& Pixels) {
  Pixels = TPreviewPixels();
  int32_t Width = 0, Height = 0;
  if (!MetafilePreviewSize(Bytes, Emf, Width, Height)) return false;
  std::string Svg;
  if (!(Emf ? EmfToSvg(Bytes, Width, Height, Svg) : WmfToSvg(Bytes, Width, Height, Svg))) return false;
  return DrawSvg(Svg, Width, Height, Pixels);
}

// Passes the picture and the result through files in a private folder. Failures return false with
// Png empty, but an exception from Check is passed on to the caller.
bool DrawMetafileInChild(std::span<const uint8_t> Bytes, bool Emf, std::vector<uint8_t>& Png,
                         const std::function<void()>& Check, uint32_t TimeLimitMs) {
  Png.clear();
  int32_t Width = 0, Height = 0;
  // The child works out the same size again; checking here avoids a folder and a process for a
  // picture that would be refused.
  if (!MetafilePreviewSize(Bytes, Emf, Width, Height)) return false;
  // Declared before Child, so it is destroyed after it, on every way out including a throw.
  TPreviewFolder Folder;
  if (Folder.Path().empty()) return false;
  const std::string Input = (fs::path(Folder.Path()) / kInputName).string();
  try {
    if (!latexexport::WriteNewFile(Input, Bytes)) return false;
  } catch (...) {
    return false;
  }
  const std::string Program = platform::ExecutablePath().string();
  platform::ChildProcess Child;
  // The program path fills position 0, so the child sees the switch at 1, the folder at 2 and the
  // kind at 3, as the two functions below expect.
  if (Child.Start(Program, {Program, kPreviewSwitch, Folder.Path(), Emf ? "emf" : "wmf"}) != 0) return false;
  // Waited for in slices, so that a stop is honoured within one of them.
  const uint32_t Limit = std::min(TimeLimitMs, kChildTimeoutMs);
  bool Ended = false;
  // The last slice is cut to fit: a limit of 250 waits 100, 100 and 50 ms. A limit of 0 skips the
  // loop and the child is terminated at once.
  for (uint32_t Waited = 0; !Ended && Waited < Limit; Waited += kChildSliceMs) {
    Ended = Child.WaitFor(std::min(kChildSliceMs, Limit - Waited));
    if (Ended || !Check) continue;
    try {
      Check();
    } catch (...) {
      // The child is stopped and waited for before the exception travels on, because unwinding
      // removes the folder it works in.
      Child.Terminate(1);
      Child.WaitFor(kChildTimeoutMs);
      throw;
    }
  }
  if (!Ended) {
    Child.Terminate(1);
    Child.WaitFor(kChildTimeoutMs);
    return false;
  }
  if (Child.ExitCode() != 0) return false;
  std::vector<uint8_t> Out;
  // A zero exit code is not enough: the output must also be within the size limit and begin with
  // the PNG signature.
  if (platform::ReadRegularFile((fs::path(Folder.Path()) / kOutputName).string(), kMaxPreviewBytes, Out) != 0 ||
      Out.size() < 8 || std::memcmp(Out.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    return false;
  Png = std::move(Out);
  return true;
}

bool IsMetafilePreviewCommandLine() {
  const std::vector<std::string> Arguments = platform::ProcessArguments();
  return Arguments.size() == 4 && Arguments[1] == kPreviewSwitch;
}

// Exit codes: 0 drawn, 1 not drawable, 2 wrong arguments, 3 input unreadable, 4 output not
// written. The parent only tells zero from nonzero.
void RunMetafilePreviewAndExit() {
  const std::vector<std::string> Arguments = platform::ProcessArguments();
  if (Arguments.size() != 4) platform::ExitProcessNow(2);
  // Set before the picture is loaded, so reading, parsing and drawing all count against the cap.
  platform::LimitAddressSpace(kChildAddressSpace);
  const fs::path Folder = Arguments[2];
  std::vector<uint8_t> Bytes;
  if (platform::ReadRegularFile((Folder / kInputName).string(), kMaxPreviewBytes, Bytes) != 0)
    platform::ExitProcessNow(3);
  TPreviewPixels Pixels;
  std::vector<uint8_t> Png;
  // Any kind other than "emf" is handled as WMF.
  if (!DrawMetafilePreview(Bytes, Arguments[3] == "emf", Pixels) || !EncodePngPreview(Pixels, Png))
    platform::ExitProcessNow(1);
  try {
    if (!latexexport::WriteNewFile((Folder / kOutputName).string(), Png)) platform::ExitProcessNow(4);
  } catch (...) {
    platform::ExitProcessNow(4);
  }
  platform::ExitProcessNow(0);
}

// The extension only decides whether a preview is attempted; the leading bytes choose the decoder.
// Bitmaps are decoded here, metafiles go to a child, and Png is filled only on success.
bool MakePngPreview(std::span<const uint8_t> Bytes, const std::string& Ext, std::vector<uint8_t>& Png,
                    const std::function<void()>& Check, uint32_t TimeLimitMs) {
  Png.clear();
  // Four bytes are the least the Le32 test at offset 0 needs.
  if (Bytes.size() < 4 || Bytes.size() > kMaxPreviewBytes) return false;
  std::string Lower;
  // Lowers ASCII letters only, independent of the locale, so ".TIF" becomes ".tif".
  for (char C : Ext) Lower.push_back(char(C >= 'A' && C <= 'Z' ? C + 32 : C));
  if (!IsOneOf(Lower, {".gif", ".bmp", ".tif", ".tiff", ".wmf", ".emf"})) return false;
  // The picture is recognised by its bytes, whatever its name says.
  std::vector<uint8_t> Out;
  TPreviewPixels Pixels;
  bool Ok = false;
  // These short prefixes only pick a branch; each decoder checks the full signature itself.
  if (StartsWith(Bytes, "GIF8")) {
    Ok = DecodeGifPreview(Bytes, Pixels) && EncodePngPreview(Pixels, Out);
  } else if (StartsWith(Bytes, "BM")) {
    Ok = DecodeBmpPreview(Bytes, Pixels) && EncodePngPreview(Pixels, Out);
  } else if (StartsWith(Bytes, "II") || StartsWith(Bytes, "MM")) {
    Ok = DecodeTiffPreview(Bytes, Pixels) && EncodePngPreview(Pixels, Out);
  } else if (Le32(Bytes, 0) == 0x9AC6CDD7u) {
    Ok = DrawMetafileInChild(Bytes, false, Out, Check, TimeLimitMs);
  } else if (Bytes.size() >= 44 && Le32(Bytes, 0) == 1 && Le32(Bytes, 40) == 0x464D4520) {
    Ok = DrawMetafileInChild(Bytes, true, Out, Check, TimeLimitMs);
  }
  if (!Ok || Out.size() < 8 || Out.size() > kMaxPreviewBytes) return false;
  Png = std::move(Out);
  return true;
}

}  // namespace latexexport
