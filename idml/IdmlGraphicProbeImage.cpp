// Raster images: pixel size, resolution and orientation read from the file's
// headers through the format libraries, plus our own scans of PNG chunks and
// JPEG markers that decide the resolution InDesign will use. Nothing is
// decoded, every offset is checked in 64 bits against the size, and nothing
// throws through a library: libpng and libjpeg report errors by longjmp, so
// each of their calls sits in a small function with only trivially
// destructible locals.
#include <csetjmp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include "idml/IdmlGraphicProbe.h"
#include "platform/FileOps.h"

namespace {

// Probe sets this before it reads anything, so an open, read or parse failure that returns without
// setting its own text reports it.
constexpr const char* kUnreadable = "Image is missing or unreadable";
// Covers two cases found after a successful header read: contents whose format does not match the
// extension, and a zero width or height.
constexpr const char* kInvalid = "Invalid image format, dimensions or resolution";
constexpr const char* kBadOrientation = "Unsupported or invalid EXIF orientation";
constexpr const char* kOrientationUnreadable = "Image orientation metadata could not be read";

// Largest pixel extent and single allocation the header readers accept.
constexpr uint32_t kMaxPixels = 1000000;
// 64 MiB, handed to libpng, libjpeg and libtiff as their memory limit, so a header declaring a
// huge chunk or table cannot make them allocate without bound.
constexpr size_t kMaxLibraryAlloc = 64u << 20;

// Random access to the image's bytes, so that the library callbacks and our own scans work the
// same on a file and on memory. Sources keep no read position; every reader tracks its own offset,
// which lets several readers go over one source in turn.
class TImageSource {
 public:
  virtual ~TImageSource() = default;
  virtual uint64_t Size() const = 0;
  // 0 or errno; Got below Count at the end of the data.
  virtual int ReadAt(uint64_t Offset, void* Data, size_t Count, size_t& Got) const = 0;
};

// Borrows the open file, which must outlive this object.
class TFileSource final : public TImageSource {
 public:
  explicit TFileSource(platform::RandomAccessFile& File) : FFile(File) {}
  uint64_t Size() const override { return FFile.Size(); }
  int ReadAt(uint64_t Offset, void* Data, size_t Count, size_t& Got) const override {
    return FFile.ReadAt(Offset, Data, Count, Got);
  }

 private:
  platform::RandomAccessFile& FFile;
};

// Borrows the caller's bytes without copying them; they must stay valid while the source is in
// use.
class TMemorySource final : public TImageSource {
 public:
  TMemorySource(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  uint64_t Size() const override { return FSize; }
  int ReadAt(uint64_t Offset, void* Data, size_t Count, size_t& Got) const override {
    Got = 0;
    // Reading at or past the end is not an error: it returns 0 with Got at 0. The test also keeps
    // the subtraction below from wrapping.
    if (Offset >= FSize) return 0;
    Got = static_cast<size_t>(std::min<uint64_t>(Count, FSize - Offset));
    if (Got > 0) std::memcpy(Data, FData + Offset, Got);
    return 0;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
};

// The format found from the leading bytes. Probe compares it with the extension later, so a JPEG
// named .png is rejected and not measured.
enum class TRawFormat { Unknown, Png, Jpeg, Gif, Tiff, Bmp };

// Exactly Count bytes at Offset, or false (short data or a read error, which
// goes to Error).
bool ReadExact(const TImageSource& Source, uint64_t Offset, void* Data, size_t Count, int& Error) {
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. Short data returns false with Error untouched: callers start Error at 0 and
  // can then tell a truncated file (0) from a failed read (errno).
  if (Offset > Source.Size() || Count > Source.Size() - Offset) return false;
  size_t Got = 0;
  const int E = Source.ReadAt(Offset, Data, Count, Got);
  if (E != 0) {
    Error = E;
    return false;
  }
  return Got == Count;
}

uint32_t Be32(const uint8_t* P) {
  return (uint32_t{P[0]} << 24) | (uint32_t{P[1]} << 16) | (uint32_t{P[2]} << 8) | P[3];
}
uint16_t Be16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
uint32_t Le32(const uint8_t* P) {
  return (uint32_t{P[3]} << 24) | (uint32_t{P[2]} << 16) | (uint32_t{P[1]} << 8) | P[0];
}
uint16_t Le16(const uint8_t* P) { return static_cast<uint16_t>((P[1] << 8) | P[0]); }

// Each test checks Have first, because a tiny file fills only part of Head. Eight bytes are enough
// for the longest signature, that of PNG.
TRawFormat DetectFormat(const uint8_t* Head, size_t Have) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (Have >= 8 && std::memcmp(Head, kPng, 8) == 0) return TRawFormat::Png;
  if (Have >= 3 && Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF) return TRawFormat::Jpeg;
  if (Have >= 4 && std::memcmp(Head, "GIF8", 4) == 0) return TRawFormat::Gif;
  // Both byte orders of the classic TIFF magic number 42 ('*'). BigTIFF, which uses 43, does not
  // match and ends up as Unknown.
  if (Have >= 4 && (std::memcmp(Head, "II*\0", 4) == 0 || std::memcmp(Head, "MM\0*", 4) == 0))
    return TRawFormat::Tiff;
  if (Have >= 2 && Head[0] == 'B' && Head[1] == 'M') return TRawFormat::Bmp;
  return TRawFormat::Unknown;
}

// What the header readers report: pixel size, a resolution (0 when none) and
// the orientation state.
struct THeader {
  // Zero in either extent makes Probe reject the image.
  uint32_t Width = 0;
  uint32_t Height = 0;
  // Pixels per inch; readers convert other units before storing. Probe uses the pair only when
  // both are positive and finite, otherwise it starts from 72.
  double DpiX = 0;
  double DpiY = 0;
  // 0: no orientation; 1: upright; 2: present but not upright or malformed;
  // 3: the metadata could not be read.
  int Orientation = 0;
};

// ---------------------------------------------------------------------------
// PNG

struct TPngContext {
  const TImageSource* Source;
  uint64_t Offset;
};

// libpng has no way to accept a short read, so anything less than Count raises png_error, which
// goes through PngError to the setjmp in ReadPngHeader and does not return here.
void PngRead(png_structp Png, png_bytep Data, size_t Count) {
  auto* Ctx = static_cast<TPngContext*>(png_get_io_ptr(Png));
  size_t Got = 0;
  if (Ctx->Source->ReadAt(Ctx->Offset, Data, Count, Got) != 0 || Got != Count) png_error(Png, "short read");
  Ctx->Offset += Count;
}

// An error handler for libpng must not return, so this jumps. The message is dropped because the
// caller reports its own text.
void PngError(png_structp Png, png_const_charp) { png_longjmp(Png, 1); }
void PngWarning(png_structp, png_const_charp) {}

bool ReadPngHeader(const TImageSource& Source, THeader& Header) {
  TPngContext Ctx{&Source, 0};
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!Png) return false;
  png_infop Info = png_create_info_struct(Png);
  if (!Info) {
    png_destroy_read_struct(&Png, nullptr, nullptr);
    return false;
  }
  // Errors inside the libpng calls below land here. Png and Info are assigned before setjmp and
  // not changed until they are destroyed, so their values are still valid after the jump.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    return false;
  }
  // A width or height above 1,000,000 makes png_read_info fail, and so the whole read. The limits
  // must be set before that call to have an effect.
  png_set_user_limits(Png, kMaxPixels, kMaxPixels);
  png_set_chunk_cache_max(Png, 1000);
  png_set_chunk_malloc_max(Png, kMaxLibraryAlloc);
  png_set_read_fn(Png, &Ctx, PngRead);
  // Reads the chunks up to the first IDAT, so no pixel data is decompressed.
  png_read_info(Png, Info);
  Header.Width = png_get_image_width(Png, Info);
  Header.Height = png_get_image_height(Png, Info);
  png_uint_32 X = 0, Y = 0;
  int Unit = 0;
  // pHYs gives pixels per metre when the unit is the metre; one inch is 0.0254 m, so 11811 becomes
  // 299.9994 dpi. With an unknown unit the values are just an aspect ratio and the resolution
  // stays 0.
  if (png_get_pHYs(Png, Info, &X, &Y, &Unit) != 0 && Unit == PNG_RESOLUTION_METER && X > 0 && Y > 0) {
    Header.DpiX = X * 0.0254;
    Header.DpiY = Y * 0.0254;
  }
  png_destroy_read_struct(&Png, &Info, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// JPEG

struct TJpegContext {
  // Must stay the first member: the callbacks get the whole context back by casting Info->err,
  // which points at this field.
  jpeg_error_mgr Error;
  jmp_buf Jump;
  jpeg_source_mgr Reader;
  const TImageSource* Source;
  // The source offset just after the bytes now in Buffer, not the position libjpeg has consumed up
  // to.
  uint64_t Offset;
  JOCTET Buffer[4096];
};

// libjpeg requires that error_exit does not return; the jump leads to the setjmp in ReadJpegSize.
void JpegErrorExit(j_common_ptr Info) {
  auto* Ctx = reinterpret_cast<TJpegContext*>(Info->err);
  longjmp(Ctx->Jump, 1);
}
void JpegMessage(j_common_ptr, int) {}
void JpegOutput(j_common_ptr) {}

void JpegInit(j_decompress_ptr) {}
boolean JpegFill(j_decompress_ptr Info) {
  auto* Ctx = reinterpret_cast<TJpegContext*>(Info->err);
  size_t Got = 0;
  if (Ctx->Source->ReadAt(Ctx->Offset, Ctx->Buffer, sizeof Ctx->Buffer, Got) != 0 || Got == 0) {
    // The usual end of data: a made-up end-of-image marker.
    Ctx->Buffer[0] = 0xFF;
    // With this marker libjpeg finishes by itself on a truncated file. If no frame header was seen
    // before it, jpeg_read_header raises an error, since it is told that an image is required. A
    // read error takes the same path.
    Ctx->Buffer[1] = JPEG_EOI;
    Got = 2;
  } else {
    Ctx->Offset += Got;
  }
  Ctx->Reader.next_input_byte = Ctx->Buffer;
  Ctx->Reader.bytes_in_buffer = Got;
  return TRUE;
}
// Drops what is buffered first and moves Offset by the rest without reading it. With 100 bytes
// buffered and 250 to skip, the buffer is emptied and Offset grows by 150, as it already lies past
// the buffered bytes. The next request for data then calls JpegFill.
void JpegSkip(j_decompress_ptr Info, long Count) {
  if (Count <= 0) return;
  auto* Ctx = reinterpret_cast<TJpegContext*>(Info->err);
  auto Left = static_cast<uint64_t>(Count);
  if (Left <= Ctx->Reader.bytes_in_buffer) {
    Ctx->Reader.next_input_byte += Left;
    Ctx->Reader.bytes_in_buffer -= Left;
    return;
  }
  Left -= Ctx->Reader.bytes_in_buffer;
  Ctx->Reader.bytes_in_buffer = 0;
  Ctx->Offset += Left;
}
void JpegTerm(j_decompress_ptr) {}

// Gets the pixel size from the frame header. The context belongs to the caller, which keeps its
// smart pointer out of the function that longjmp unwinds to; no destructor can be skipped here.
bool ReadJpegSize(const TImageSource& Source, TJpegContext& Ctx, uint32_t& Width, uint32_t& Height) {
  jpeg_decompress_struct Info;
  // Cleared so that a jump before the memory manager exists leaves a null pointer, which
  // jpeg_destroy_decompress tolerates. The error manager has to be in place before
  // jpeg_create_decompress, which can already report errors.
  std::memset(&Info, 0, sizeof Info);
  Info.err = jpeg_std_error(&Ctx.Error);
  Ctx.Error.error_exit = JpegErrorExit;
  Ctx.Error.emit_message = JpegMessage;
  Ctx.Error.output_message = JpegOutput;
  Ctx.Source = &Source;
  Ctx.Offset = 0;
  if (setjmp(Ctx.Jump)) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  jpeg_create_decompress(&Info);
  Info.mem->max_memory_to_use = static_cast<long>(kMaxLibraryAlloc);
  Ctx.Reader.init_source = JpegInit;
  Ctx.Reader.fill_input_buffer = JpegFill;
  Ctx.Reader.skip_input_data = JpegSkip;
  Ctx.Reader.resync_to_restart = jpeg_resync_to_restart;
  Ctx.Reader.term_source = JpegTerm;
  Ctx.Reader.next_input_byte = nullptr;
  Ctx.Reader.bytes_in_buffer = 0;
  // Set after jpeg_create_decompress, because that call clears the structure apart from the error
  // manager and client data.
  Info.src = &Ctx.Reader;
  if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&Info);
    return false;
  }
  Width = Info.image_width;
  Height = Info.image_height;
  jpeg_destroy_decompress(&Info);
  return true;
}

// The markers up to the first scan: the first Exif APP1 and the first APP13
// are kept, and the density InDesign uses is decided as it goes.
struct TJpegMarkers {
  std::vector<uint8_t> Exif;   // from "Exif\0\0" on
  std::vector<uint8_t> App13;  // the segment's payload
  bool ExifSeen = false;
  bool App13Seen = false;
  bool DensityDone = false;  // the density scan stopped
  bool ResetTo72 = false;    // the scan ends with 72 unless set below
  double DpiX = 0;           // from JFIF, when it set one
  double DpiY = 0;
};

// Walks the segments from just after the two-byte start marker. Returns an errno when a read
// fails; a truncated or malformed stream just ends the walk with 0, and what was collected so far
// is still used.
int ScanJpegMarkers(const TImageSource& Source, TJpegMarkers& M) {
  uint64_t Pos = 2;
  int Error = 0;
  auto StopDensity = [&M]() { M.DensityDone = true; };
  for (;;) {
    uint8_t B = 0;
    if (!ReadExact(Source, Pos, &B, 1, Error) || B != 0xFF) break;
    ++Pos;
    // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its code.
    do {
      if (!ReadExact(Source, Pos, &B, 1, Error)) return Error;
      ++Pos;
    } while (B == 0xFF);
    const uint8_t Marker = B;
    // These markers (TEM and the restart markers) stand alone, with no length field to skip.
    if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD7)) continue;
    // End of image or start of scan: entropy-coded data follows a scan header, so segments cannot
    // be walked further in this way.
    if (Marker == 0xD9 || Marker == 0xDA) {
      if (!M.DensityDone && !M.ExifSeen && !M.App13Seen) M.ResetTo72 = true;
      break;
    }
    uint8_t L[2];
    if (!ReadExact(Source, Pos, L, 2, Error)) break;
    const uint16_t Length = Be16(L);
    // The length counts its own two bytes, so less than 2 is malformed, and the subtraction for
    // the payload size below relies on this check.
    if (Length < 2 || Pos + Length > Source.Size()) break;
    // Only the segments that matter are read.
    const bool Wanted = (Marker == 0xE0 && !M.DensityDone) || (Marker == 0xE1 && M.Exif.empty()) ||
                        (Marker == 0xE1 && !M.DensityDone) || (Marker == 0xED && M.App13.empty()) ||
                        (Marker == 0xED && !M.DensityDone);
    // Exif and APP13 are still wanted after JFIF has settled the density, as long as none is
    // stored: the Exif block also carries the orientation.
    if (!Wanted) {
      Pos += Length;
      continue;
    }
    std::vector<uint8_t> Payload(Length - 2u);
    if (!Payload.empty() && !ReadExact(Source, Pos + 2, Payload.data(), Payload.size(), Error)) break;
    // A length of at least 16 leaves 14 payload bytes, which covers the reads up to Payload[11].
    // The order is identifier (5), version (2), units (1), X (2), Y (2).
    if (Marker == 0xE0 && !M.DensityDone && Length > 15 && std::memcmp(Payload.data(), "JFIF\0", 5) == 0) {
      // A JFIF segment overrides any Exif or Photoshop resolution, even one in an earlier segment.
      // If its units give no absolute density, DpiX and DpiY stay 0 and Probe uses 72.
      M.ResetTo72 = true;
      const uint8_t Units = Payload[7];
      const uint16_t X = Be16(&Payload[8]);
      const uint16_t Y = Be16(&Payload[10]);
      if ((Units == 1 || Units == 2) && X != 0 && Y != 0) {
        // Unit 2 is dots per centimetre: 118 becomes 299.72 dpi.
        M.DpiX = Units == 2 ? X * 2.54 : X;
        M.DpiY = Units == 2 ? Y * 2.54 : Y;
      }
      StopDensity();
    } else if (Marker == 0xE1 && Length > 7 && std::memcmp(Payload.data(), "Exif\0\0", 6) == 0) {
      // APP1 segments with another identifier, such as XMP, do not get here and so do not count as
      // Exif.
      if (!M.DensityDone) M.ExifSeen = true;
      if (M.Exif.empty()) M.Exif = std::move(Payload);
    } else if (Marker == 0xED) {
      if (!M.DensityDone) M.App13Seen = true;
      if (M.App13.empty() && !Payload.empty()) M.App13 = std::move(Payload);
    }
    Pos += Length;
  }
  return Error;
}

// Orientation (0, 1, 2 or 3 as in THeader) and the resolution of an Exif
// block (from "Exif\0\0" on).
void ReadExif(const std::vector<uint8_t>& Exif, int& Orientation, double& DpiX, double& DpiY) {
  // libexif accepts almost anything, so the TIFF header is checked first.
  const uint64_t Size = Exif.size();
  // Six identifier bytes plus the eight-byte TIFF header; the reads through T below need all of
  // them.
  if (Size < 14) {
    Orientation = 3;
    return;
  }
  const uint8_t* T = Exif.data() + 6;
  const bool Intel = T[0] == 'I' && T[1] == 'I';
  const bool Motorola = T[0] == 'M' && T[1] == 'M';
  const uint16_t Magic = Intel ? Le16(T + 2) : Be16(T + 2);
  // The offset of the first directory counts from the TIFF header, six bytes into the block. It
  // cannot lie inside the eight-byte header, and its two-byte entry count must fit; 64-bit
  // arithmetic keeps the sum from wrapping.
  const uint64_t Ifd = Intel ? Le32(T + 4) : Be32(T + 4);
  if ((!Intel && !Motorola) || Magic != 42 || Ifd < 8 || Ifd + 2 > Size - 6) {
    Orientation = 3;
    return;
  }
  ExifData* Data = exif_data_new();
  if (!Data) {
    Orientation = 3;
    return;
  }
  // Keep what the file says: no entries made up for missing mandatory tags.
  exif_data_unset_option(Data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(Data, Exif.data(), static_cast<unsigned int>(Exif.size()));
  const ExifByteOrder Order = exif_data_get_byte_order(Data);
  ExifContent* Ifd0 = Data->ifd[EXIF_IFD_0];
  if (ExifEntry* E = Ifd0 ? exif_content_get_entry(Ifd0, EXIF_TAG_ORIENTATION) : nullptr) {
    // Any orientation entry counts as bad until it proves to be a readable SHORT with the value 1.
    Orientation = 2;
    if (E->format == EXIF_FORMAT_SHORT && E->components >= 1 && E->data && E->size >= 2 &&
        exif_get_short(E->data, Order) == 1)
      Orientation = 1;
  }
  // Returns false for a missing, mistyped, zero or undivisible value, leaving Value unchanged.
  auto Rational = [&](ExifTag Tag, double& Value) {
    ExifEntry* E = Ifd0 ? exif_content_get_entry(Ifd0, Tag) : nullptr;
    if (!E || E->format != EXIF_FORMAT_RATIONAL || E->components < 1 || !E->data || E->size < 8) return false;
    const ExifRational R = exif_get_rational(E->data, Order);
    if (R.denominator == 0 || R.numerator == 0) return false;
    Value = static_cast<double>(R.numerator) / R.denominator;
    return true;
  };
  double X = 0, Y = 0;
  // Both axes are required. The unit defaults to inches when its tag is absent; a unit other than
  // 2 (inch) or 3 (centimetre) leaves DpiX and DpiY as they were.
  if (Rational(EXIF_TAG_X_RESOLUTION, X) && Rational(EXIF_TAG_Y_RESOLUTION, Y)) {
    uint16_t Unit = 2;
    if (ExifEntry* E = Ifd0 ? exif_content_get_entry(Ifd0, EXIF_TAG_RESOLUTION_UNIT) : nullptr)
      if (E->format == EXIF_FORMAT_SHORT && E->data && E->size >= 2) Unit = exif_get_short(E->data, Order);
    if (Unit == 2) {
      DpiX = X;
      DpiY = Y;
    } else if (Unit == 3) {
      DpiX = X * 2.54;
      DpiY = Y * 2.54;
    }
  }
  // The entries used above belong to Data, so it is released only after the last of them has been
  // read.
  exif_data_unref(Data);
}

// Photoshop's resolution resource (0x03ED): 16.16 fixed pixels per inch.
void ReadPhotoshopResolution(const std::vector<uint8_t>& App13, double& DpiX, double& DpiY) {
  // The explicit length of 14 includes the terminating zero, which is part of the signature.
  static constexpr std::string_view kSignature{"Photoshop 3.0\0", 14};
  const uint64_t Size = App13.size();
  if (Size < kSignature.size() || std::memcmp(App13.data(), kSignature.data(), kSignature.size()) != 0) return;
  uint64_t Pos = kSignature.size();
  const uint8_t* P = App13.data();
  // Seven bytes are the "8BIM" mark, the two-byte id and the name's length byte, all of which are
  // read before the next bounds check.
  while (Pos + 7 <= Size && std::memcmp(P + Pos, "8BIM", 4) == 0) {
    const uint16_t Id = Be16(P + Pos + 4);
    Pos += 6;
    const uint64_t NameLength = P[Pos];
    // The length byte and the name together are padded to an even size: an empty name takes 2
    // bytes, a name of 2 characters takes 4.
    Pos += (NameLength + 2) & ~uint64_t{1};
    if (Pos + 4 > Size) return;
    const uint64_t Length = Be32(P + Pos);
    Pos += 4;
    if (Length > Size - Pos) return;
    if (Id == 0x03ED && Length >= 16) {
      // The horizontal value is at offset 0 and the vertical one at 8; 0x012C0000 / 65536 gives
      // 300. The first resource with this id ends the search, whether or not its values are
      // usable.
      const double X = Be32(P + Pos) / 65536.0;
      const double Y = Be32(P + Pos + 8) / 65536.0;
      if (X > 0 && Y > 0) {
        DpiX = X;
        DpiY = Y;
      }
      return;
    }
    // Resource data is padded to an even size too. The pad may carry Pos past the end, which the
    // loop condition catches.
    Pos += (Length + 1) & ~uint64_t{1};
  }
}

// ---------------------------------------------------------------------------
// GIF

struct TGifContext {
  const TImageSource* Source;
  uint64_t Offset;
};

// A failed read is reported as 0 bytes, which giflib treats as a failure because it got fewer than
// it asked for.
int GifRead(GifFileType* Gif, GifByteType* Data, int Count) {
  auto* Ctx = static_cast<TGifContext*>(Gif->UserData);
  if (Count <= 0) return 0;
  size_t Got = 0;
  if (Ctx->Source->ReadAt(Ctx->Offset, Data, static_cast<size_t>(Count), Got) != 0) return 0;
  Ctx->Offset += Got;
  return static_cast<int>(Got);
}

bool ReadGifHeader(const TImageSource& Source, THeader& Header) {
  TGifContext Ctx{&Source, 0};
  int Error = 0;
  // Opening already reads the logical screen descriptor, whose size is the one used; no frame has
  // to be read. A GIF gets no resolution here, so Probe measures it at 72 dpi.
  GifFileType* Gif = DGifOpen(&Ctx, GifRead, &Error);
  if (!Gif) return false;
  const bool Ok = Gif->SWidth >= 0 && Gif->SHeight >= 0;
  Header.Width = static_cast<uint32_t>(std::max(0, Gif->SWidth));
  Header.Height = static_cast<uint32_t>(std::max(0, Gif->SHeight));
  DGifCloseFile(Gif, &Error);
  return Ok;
}

// ---------------------------------------------------------------------------
// TIFF

struct TTiffContext {
  const TImageSource* Source;
  uint64_t Offset;
};

tmsize_t TiffRead(thandle_t Handle, void* Data, tmsize_t Count) {
  auto* Ctx = static_cast<TTiffContext*>(Handle);
  if (Count <= 0) return 0;
  size_t Got = 0;
  if (Ctx->Source->ReadAt(Ctx->Offset, Data, static_cast<size_t>(Count), Got) != 0) return -1;
  Ctx->Offset += Got;
  return static_cast<tmsize_t>(Got);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// Offset is unsigned, so a sum that would wrap is refused. A position past the end is accepted,
// and a later read there comes back short.
toff_t TiffSeek(thandle_t Handle, toff_t Offset, int Whence) {
  auto* Ctx = static_cast<TTiffContext*>(Handle);
  uint64_t Base = 0;
  if (Whence == SEEK_CUR)
    Base = Ctx->Offset;
  else if (Whence == SEEK_END)
    Base = Ctx->Source->Size();
  else if (Whence != SEEK_SET)
    return static_cast<toff_t>(-1);
  if (Offset > UINT64_MAX - Base) return static_cast<toff_t>(-1);
  Ctx->Offset = Base + Offset;
  return Ctx->Offset;
}
// The source belongs to the caller, so there is nothing to close.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t Handle) { return static_cast<TTiffContext*>(Handle)->Source->Size(); }
// Returning 0 declines memory mapping and makes libtiff use TiffRead; the "m" in the open mode
// asks for the same.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
// A nonzero result tells libtiff that the message was handled, so its global handlers print
// nothing.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool ReadTiffHeader(const TImageSource& Source, THeader& Header) {
  TTiffContext Ctx{&Source, 0};
  TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
  if (!Options) return false;
  TIFFOpenOptionsSetMaxSingleMemAlloc(Options, static_cast<tmsize_t>(kMaxLibraryAlloc));
  TIFFOpenOptionsSetErrorHandlerExtR(Options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(Options, TiffQuiet, nullptr);
  TIFF* Tiff = TIFFClientOpenExt("image", "rm", &Ctx, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                 TiffUnmap, Options);
  // libtiff has taken what it needs from the options once the open call returns, so they are freed
  // before the result is tested, on both paths.
  TIFFOpenOptionsFree(Options);
  if (!Tiff) return false;
  uint32_t W = 0, H = 0;
  const bool Ok = TIFFGetField(Tiff, TIFFTAG_IMAGEWIDTH, &W) == 1 && TIFFGetField(Tiff, TIFFTAG_IMAGELENGTH, &H) == 1;
  Header.Width = W;
  Header.Height = H;
  float X = 0, Y = 0;
  // Used when the file has no unit tag. A file that declares no absolute unit leaves the
  // resolution at 0.
  uint16_t Unit = RESUNIT_INCH;
  if (TIFFGetField(Tiff, TIFFTAG_XRESOLUTION, &X) == 1 && TIFFGetField(Tiff, TIFFTAG_YRESOLUTION, &Y) == 1 &&
      std::isfinite(X) && std::isfinite(Y) && X > 0 && Y > 0) {
    TIFFGetField(Tiff, TIFFTAG_RESOLUTIONUNIT, &Unit);
    if (Unit == RESUNIT_INCH) {
      Header.DpiX = X;
      Header.DpiY = Y;
    } else if (Unit == RESUNIT_CENTIMETER) {
      Header.DpiX = X * 2.54;
      Header.DpiY = Y * 2.54;
    }
  }
  uint16_t Orientation = 0;
  // The call succeeds only when the tag is present, so a file without it keeps 0.
  if (TIFFGetField(Tiff, TIFFTAG_ORIENTATION, &Orientation) == 1)
    Header.Orientation = Orientation == ORIENTATION_TOPLEFT ? 1 : 2;
  TIFFClose(Tiff);
  return Ok;
}

// ---------------------------------------------------------------------------
// BMP, by hand: the file header, then a DIB header of 12 to 124 bytes.

bool ReadBmpHeader(const TImageSource& Source, THeader& Header) {
  uint8_t H[54] = {};
  int Error = 0;
  // The 14-byte file header and the DIB header's own size field, which decides the layout of the
  // rest.
  if (!ReadExact(Source, 0, H, 18, Error)) return false;
  const uint32_t DibSize = Le32(H + 14);
  if (DibSize < 12 || DibSize > 124) return false;
  // The oldest header form has 16-bit extents and no resolution.
  if (DibSize == 12) {
    if (!ReadExact(Source, 18, H + 18, 8, Error)) return false;
    Header.Width = Le16(H + 18);
    Header.Height = Le16(H + 20);
    return true;
  }
  if (DibSize < 16) return false;
  // The four bytes of the size field are already in H. For a 40-byte header this reads 36 bytes,
  // to offset 54, exactly the end of H; longer headers are cut there because nothing beyond is
  // used.
  const size_t Want = std::min<size_t>(DibSize, 40) - 4;
  if (!ReadExact(Source, 18, H + 18, Want, Error)) return false;
  const auto W = static_cast<int32_t>(Le32(H + 18));
  const auto Ht = static_cast<int32_t>(Le32(H + 22));
  if (W < 0 || Ht == INT32_MIN) return false;
  Header.Width = static_cast<uint32_t>(W);
  // A negative height marks rows stored top down; the magnitude is the extent.
  Header.Height = static_cast<uint32_t>(Ht < 0 ? -static_cast<int64_t>(Ht) : Ht);
  // The resolution fields, in pixels per metre, end at offset 46, so they are read only from a
  // header long enough to contain them; 2835 becomes about 72.01 dpi.
  if (DibSize >= 40) {
    const auto X = static_cast<int32_t>(Le32(H + 38));
    const auto Y = static_cast<int32_t>(Le32(H + 42));
    if (X > 0 && Y > 0) {
      Header.DpiX = X * 0.0254;
      Header.DpiY = Y * 0.0254;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The density InDesign uses: the reported one (or 72), then our own PNG and
// JPEG scans decide for those formats. 0 or the errno of a read error.

int ScanPngDensity(const TImageSource& Source, double& DpiX, double& DpiY) {
  uint64_t Pos = 8;
  int Error = 0;
  for (;;) {
    uint8_t Head[8];
    if (!ReadExact(Source, Pos, Head, 8, Error)) return Error;
    const uint64_t Length = Be32(Head);
    // The chunk's data and its four-byte checksum must both fit in the file. The eight bytes just
    // read guarantee that the subtractions do not wrap.
    if (Length > Source.Size() - Pos - 8 || Source.Size() - Pos - 8 - Length < 4) return 0;
    // pHYs must come before IDAT, so reaching the image data means that there is none.
    if (std::memcmp(Head + 4, "IDAT", 4) == 0) {
      DpiX = DpiY = 72;
      return 0;
    }
    if (std::memcmp(Head + 4, "pHYs", 4) == 0) {
      if (Length != 9) return 0;
      uint8_t P[9];
      if (!ReadExact(Source, Pos + 8, P, 9, Error)) return Error;
      DpiX = DpiY = 72;
      const uint32_t X = Be32(P);
      const uint32_t Y = Be32(P + 4);
      if (P[8] == 1 && X != 0 && Y != 0) {
        DpiX = X * 0.0254;
        DpiY = Y * 0.0254;
      }
      return 0;
    }
    Pos += 8 + Length + 4;
  }
}

// Also rejects NaN and infinity, so Probe never divides by them.
bool Positive(double X) { return std::isfinite(X) && X > 0; }

// The order is extension, leading bytes, header reader, match of format and extension, size,
// orientation, and last the density. Info.Kind can already be set when a later check fails, so
// Info is meaningful only after true.
bool Probe(const TImageSource& Source, const std::string& FileName, TRaster& Info, std::string& Error) {
  Error = kUnreadable;
  std::string Ext = std::filesystem::path(FileName).extension().string();
  for (char& C : Ext)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  if (Ext != ".png" && Ext != ".gif" && Ext != ".bmp" && Ext != ".tif" && Ext != ".tiff" && Ext != ".jpg" &&
      Ext != ".jpeg") {
    Error = "Unsupported image extension";
    return false;
  }

  uint8_t Head[8] = {};
  size_t Have = 0;
  if (Source.ReadAt(0, Head, sizeof Head, Have) != 0) return false;
  const TRawFormat Format = DetectFormat(Head, Have);
  THeader Header;
  TJpegMarkers Markers;
  bool Loaded = false;
  switch (Format) {
    case TRawFormat::Png:
      Loaded = ReadPngHeader(Source, Header);
      break;
    case TRawFormat::Jpeg: {
      auto Ctx = std::make_unique<TJpegContext>();
      Loaded = ReadJpegSize(Source, *Ctx, Header.Width, Header.Height);
      if (Loaded) {
        // Nonzero only for a real read error, which fails the probe; a damaged segment list does
        // not.
        if (int E = ScanJpegMarkers(Source, Markers)) {
          Error = "Image density metadata could not be read: " + std::system_category().message(E);
          return false;
        }
        if (!Markers.Exif.empty()) ReadExif(Markers.Exif, Header.Orientation, Header.DpiX, Header.DpiY);
        // Photoshop's value is a fallback for when Exif gave no resolution. A JFIF segment can
        // still override either one below.
        if (!(Header.DpiX > 0) && !Markers.App13.empty())
          ReadPhotoshopResolution(Markers.App13, Header.DpiX, Header.DpiY);
      }
      break;
    }
    case TRawFormat::Gif:
      Loaded = ReadGifHeader(Source, Header);
      break;
    case TRawFormat::Tiff:
      Loaded = ReadTiffHeader(Source, Header);
      break;
    case TRawFormat::Bmp:
      Loaded = ReadBmpHeader(Source, Header);
      break;
    case TRawFormat::Unknown:
      break;
  }
  if (!Loaded) return false;

  Error = kInvalid;
  switch (Format) {
    case TRawFormat::Jpeg:
      if (Ext != ".jpg" && Ext != ".jpeg") return false;
      Info.Kind = "$ID/JPEG";
      break;
    case TRawFormat::Png:
      if (Ext != ".png") return false;
      Info.Kind = "$ID/Portable Network Graphics (PNG)";
      break;
    case TRawFormat::Gif:
      if (Ext != ".gif") return false;
      Info.Kind = "$ID/CompuServe GIF";
      break;
    case TRawFormat::Tiff:
      if (Ext != ".tif" && Ext != ".tiff") return false;
      Info.Kind = "$ID/TIFF";
      break;
    case TRawFormat::Bmp:
      if (Ext != ".bmp") return false;
      Info.Kind = "$ID/BMP";
      break;
    case TRawFormat::Unknown:
      return false;
  }
  if (Header.Width == 0 || Header.Height == 0) return false;

  if (Header.Orientation == 2) {
    Error = kBadOrientation;
    return false;
  }
  if (Header.Orientation == 3) {
    Error = kOrientationUnreadable;
    return false;
  }

  double DpiX = 72, DpiY = 72;
  if (Positive(Header.DpiX) && Positive(Header.DpiY)) {
    DpiX = Header.DpiX;
    DpiY = Header.DpiY;
  }
  if (Format == TRawFormat::Png) {
    // Starts from libpng's value or 72 and normally replaces it with the scan's own result.
    if (int E = ScanPngDensity(Source, DpiX, DpiY)) {
      Error = "Image density metadata could not be read: " + std::system_category().message(E);
      return false;
    }
  } else if (Format == TRawFormat::Jpeg) {
    if (Markers.ResetTo72) {
      DpiX = DpiY = 72;
      if (Markers.DpiX > 0 && Markers.DpiY > 0) {
        DpiX = Markers.DpiX;
        DpiY = Markers.DpiY;
      }
    }
  }
  Info.DpiX = DpiX;
  Info.DpiY = DpiY;
  // A point is 1/72 inch, so 600 pixels at 300 dpi are 144 points. Both divisors are positive on
  // every path to this line.
  Info.Width = Header.Width * 72.0 / DpiX;
  Info.Height = Header.Height * 72.0 / DpiY;
  return true;
}

}  // namespace

// The file stays open in this function for as long as Probe reads through the source that refers
// to it.
bool ProbeImage(const std::string& FileName, TRaster& Info, std::string& Error) {
  Error = kUnreadable;
  platform::RandomAccessFile File;
  if (File.Open(FileName) != 0) return false;
  const TFileSource Source(File);
  return Probe(Source, FileName, Info, Error);
}

bool ProbeImageBytes(const uint8_t* Data, size_t Size, const std::string& FileName, TRaster& Info,
                     std::string& Error) {
  const TMemorySource Source(Data, Size);
  return Probe(Source, FileName, Info, Error);
}
