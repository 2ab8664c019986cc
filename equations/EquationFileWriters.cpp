/*
 * Wraps an MTEF equation in an EPS, WMF or GIF file and returns the file as bytes in memory. The
 * EPS carries it as encoded comment lines with a checksum, the WMF as comment records and the GIF
 * as an application extension; a baseline and a drawing can go along. The writers share no state:
 * they append to a byte vector through the Put helpers, and Refuse throws on bad input, so a
 * caller never gets a partial file. Sizes and checksums are worked out only after the bytes they
 * cover exist.
 */
#include "equations/EquationFileWriters.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "equations/EquationsText.h"
#include "equations/Zirvo.Core.h"
#include "foundation/OvrantErrors.h"

namespace {

[[noreturn]] void Refuse(const std::string& Message) { throw EArgumentException(Message); }

// The position of a character is its 6-bit value, so the order and the length of 64 are part of
// the format: 0 is a and 63 is -.
constexpr std::string_view EpsAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
constexpr size_t EpsLineChars = 64;
constexpr int32_t TwipsPerPoint = 20;
constexpr int32_t WmfBaselineScale = 16;
constexpr size_t GifSubBlockBytes = 255;
constexpr size_t MaxWmfRecordsBytes = 0xFFFFFFFEu;

// Low byte first, as WMF, GIF and the DOS EPS header need. Higher bits are dropped without notice,
// so callers check the range first.
void PutWord(std::vector<uint8_t>& Out, uint32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value & 0xFF));
  Out.push_back(static_cast<uint8_t>((Value >> 8) & 0xFF));
}
void PutDWord(std::vector<uint8_t>& Out, uint32_t Value) {
  PutWord(Out, Value & 0xFFFF);
  PutWord(Out, Value >> 16);
}
void PutText(std::vector<uint8_t>& Out, std::string_view Text) {
  Out.insert(Out.end(), reinterpret_cast<const uint8_t*>(Text.data()),
             reinterpret_cast<const uint8_t*>(Text.data()) + Text.size());
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale.
// Infinity and NaN are refused because to_chars would write them as words.
std::string NumberText(double Value) {
  if (!std::isfinite(Value)) Refuse("Equation file dimension is not a finite number");
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

void RequireMTEF(std::span<const uint8_t> MTEF) {
  if (MTEF.empty()) Refuse("No MTEF to write into the equation file");
}

// ---- EPS --------------------------------------------------------------------

// MathType's 6-bit text encoding, least significant bits first; the sum of
// the bytes modulo 65536 is the checksum.
std::string EncodeEpsText(std::span<const uint8_t> Data, uint32_t& Checksum) {
  std::string out;
  out.reserve((Data.size() * 8 + 5) / 6);
  uint32_t bits = 0, held = 0;
  Checksum = 0;
  for (const uint8_t b : Data) {
    Checksum = (Checksum + b) & 0xFFFF;
    // At most 4 bits are left over here, so the new byte always fits. A single byte 65 gives b for
    // its low six bits and b for the remaining 1, with checksum 65.
    bits |= static_cast<uint32_t>(b) << held;
    held += 8;
    while (held >= 6) {
      out.push_back(EpsAlphabet[bits & 63]);
      bits >>= 6;
      held -= 6;
    }
  }
  // One or two bytes past a multiple of three leave 2 or 4 bits, which go out in a last character
  // with zeros above them.
  if (held > 0) out.push_back(EpsAlphabet[bits & 63]);
  return out;
}

}  // namespace

std::vector<uint8_t> WriteEquationEps(std::span<const uint8_t> MTEF, const TEpsEquationOptions& Options) {
  RequireMTEF(MTEF);
  const std::string w = NumberText(Options.WidthPt), h = NumberText(Options.HeightPt);
  std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n";
  // The plain box takes whole points and is rounded up so that it covers the drawing: a width of
  // 12.2 gives 13 here and stays 12.2 in the high-resolution box. NumberText has already refused
  // values that are not finite.
  ps += "%%BoundingBox: 0 0 " + equations::IntText(static_cast<int64_t>(std::ceil(Options.WidthPt))) + " " +
        equations::IntText(static_cast<int64_t>(std::ceil(Options.HeightPt))) + "\n";
  ps += "%%HiResBoundingBox: 0 0 " + w + " " + h + "\n";
  if (Options.WriteBaseline) ps += "%%Baseline: " + NumberText(Options.BaselinePt) + "\n";
  ps += "%%EndComments\n";
  ps += "%MathType!MTEF!1!1!+-\n";
  uint32_t checksum = 0;
  const std::string encoded = EncodeEpsText(MTEF, checksum);
  char hex[8];
  // The checksum is at most ffff, so it needs four digits or fewer and is written without leading
  // zeros.
  const auto r = std::to_chars(hex, hex + sizeof hex, checksum, 16);
  for (size_t at = 0; at < encoded.size(); at += EpsLineChars) {
    ps += "%";
    ps.append(encoded, at, EpsLineChars);
    // True only on the last line, also when that line is full: 128 characters make two lines and
    // the checksum ends the second. The MTEF is not empty, so there is always such a line.
    if (at + EpsLineChars >= encoded.size()) {
      ps.push_back('!');
      ps.append(hex, r.ptr);
      ps.push_back('!');
    }
    ps += "\n";
  }
  ps += Options.Drawing;
  // Keeps %%EOF at the start of its own line.
  if (!Options.Drawing.empty() && Options.Drawing.back() != '\n') ps += "\n";
  ps += "%%EOF\n";

  std::vector<uint8_t> out;
  if (Options.DosHeader) {
    if (ps.size() > 0xFFFFFFFFu - DosEpsHeaderBytes) Refuse("EPS too large for a DOS EPS header");
    out = {0xC5, 0xD0, 0xD3, 0xC6};
    // The PostScript starts right after this header, so the constant must equal the bytes put
    // here: 4 + 4 + 4 + 16 + 2 = 30.
    PutDWord(out, DosEpsHeaderBytes);
    PutDWord(out, static_cast<uint32_t>(ps.size()));
    for (int i = 0; i < 4; ++i) PutDWord(out, 0);  // no WMF or TIFF preview
    PutWord(out, 0xFFFF);                           // no checksum
  }
  PutText(out, ps);
  return out;
}

// ---- WMF --------------------------------------------------------------------

namespace {

// One META_ESCAPE MFCOMMENT record carrying Comment.
void PutComment(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Comment) {
  if (Comment.size() > 0xFFFF) Refuse("WMF comment too long");
  // Records are counted in 16-bit words, so an odd comment gets a zero byte. The record size
  // includes that byte and the comment's own length does not: 13 bytes give (10 + 13 + 1) / 2 = 12
  // words and a length of 13.
  const uint32_t pad = Comment.size() & 1;
  PutDWord(Out, static_cast<uint32_t>((10 + Comment.size() + pad) / 2));
  PutWord(Out, 0x0626);
  PutWord(Out, 15);
  PutWord(Out, static_cast<uint32_t>(Comment.size()));
  Out.insert(Out.end(), Comment.begin(), Comment.end());
  if (pad) Out.push_back(0);
}

// Converts points to twentieths for a signed 16-bit field: 72 points give 1440.
int16_t Twips(double Points) {
  const double t = std::round(Points * TwipsPerPoint);
  if (!std::isfinite(t) || t < 0 || t > 32767) Refuse("WMF size out of range");
  return static_cast<int16_t>(t);
}

}  // namespace

// Builds all records first, because the header in front of them holds their total size and the
// size of the longest one.
std::vector<uint8_t> WriteEquationWmf(std::span<const uint8_t> MTEF, const TWmfEquationOptions& Options) {
  RequireMTEF(MTEF);
  std::vector<uint8_t> records;
  if (Options.WriteBaseline) {
    // Stored in sixteenths of a point: 3.5 becomes 56.
    const double v = std::round(Options.BaselinePt * WmfBaselineScale);
    if (!std::isfinite(v) || v < 0 || v > 65535) Refuse("WMF baseline out of range");
    std::vector<uint8_t> c;
    PutText(c, "MathType");
    PutWord(c, 0);
    PutWord(c, static_cast<uint32_t>(v));
    PutComment(records, c);
  }
  if (Options.Form == wfMathTypeUU) {
    if (MTEF.size() > static_cast<size_t>(WmfMaxSingleBlockMTEF)) Refuse("MTEF too long for a single WMF block");
    std::vector<uint8_t> c;
    PutText(c, "MathTypeUU");
    PutWord(c, static_cast<uint32_t>(MTEF.size()));
    c.insert(c.end(), MTEF.begin(), MTEF.end());
    PutComment(records, c);
  } else {
    // The signature ends at its first NUL, so one inside it would make a reader start the MTEF too
    // early.
    if (Options.Producer.find('\0') != std::string::npos) Refuse("WMF producer signature contains NUL");
    // The 18 bytes are the 8 of AppsMFCC, a 2-byte word and two 4-byte lengths; the 1 is the
    // closing NUL. The check below leaves room for at least one byte of MTEF, without which the
    // loop would not advance.
    const size_t head = 18 + Options.Producer.size() + 1;
    if (head >= static_cast<size_t>(WmfMaxCommentBytes)) Refuse("WMF producer signature too long");
    if (MTEF.size() > 0xFFFFFFFFu) Refuse("MTEF too long for WMF comments");
    const size_t room = WmfMaxCommentBytes - head;
    for (size_t at = 0; at < MTEF.size(); at += room) {
      const size_t n = std::min(room, MTEF.size() - at);
      std::vector<uint8_t> c;
      PutText(c, "AppsMFCC");
      PutWord(c, 1);
      // Each block repeats the full length and then gives its own: 250 bytes with room for 100
      // make blocks of 100, 100 and 50, all stating 250.
      PutDWord(c, static_cast<uint32_t>(MTEF.size()));
      PutDWord(c, static_cast<uint32_t>(n));
      PutText(c, Options.Producer);
      c.push_back(0);
      c.insert(c.end(), MTEF.begin() + at, MTEF.begin() + at + n);
      PutComment(records, c);
    }
  }
  if (Options.DrawingRecords.size() % 2) Refuse("WMF drawing records must be whole words");
  records.insert(records.end(), Options.DrawingRecords.begin(), Options.DrawingRecords.end());
  PutDWord(records, 3);  // end record
  PutWord(records, 0);
  if (records.size() > MaxWmfRecordsBytes - WmfMetafileHeaderBytes) Refuse("WMF too large");

  std::vector<uint8_t> out;
  if (Options.Placeable) {
    out = {0xD7, 0xCD, 0xC6, 0x9A};
    PutWord(out, 0);  // handle
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, static_cast<uint16_t>(Twips(Options.WidthPt)));
    PutWord(out, static_cast<uint16_t>(Twips(Options.HeightPt)));
    PutWord(out, 1440);  // units per inch: twips
    PutDWord(out, 0);
    // XOR of the ten words written so far. It must run while out holds nothing but this header,
    // and before the sum itself is added.
    uint16_t sum = 0;
    for (size_t i = 0; i < out.size(); i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
    PutWord(out, sum);
  }
  PutWord(out, 1);       // in memory
  PutWord(out, 9);       // header words
  PutWord(out, 0x0300);  // version
  // Counted in words and without the placeable header. The division is exact because comments are
  // padded and drawing records of odd length are refused.
  PutDWord(out, static_cast<uint32_t>((WmfMetafileHeaderBytes + records.size()) / 2));
  PutWord(out, 0);  // objects
  uint32_t maxRecord = 3;
  for (size_t at = 0; at + 4 <= records.size();) {
    const uint32_t words = records[at] | (records[at + 1] << 8) | (records[at + 2] << 16) |
                           (static_cast<uint32_t>(records[at + 3]) << 24);
    // No record is shorter than 3 words, and a size of 0 would keep the loop in place for ever.
    if (words < 3) break;
    maxRecord = std::max(maxRecord, words);
    at += static_cast<size_t>(words) * 2;
  }
  PutDWord(out, maxRecord);
  PutWord(out, 0);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// ---- GIF --------------------------------------------------------------------

namespace {

// Each block is a length byte and up to 255 bytes, and a zero length ends the list: 300 bytes go
// out as 255, 45 and the end mark. Empty data gives the end mark alone.
void PutSubBlocks(std::vector<uint8_t>& Out, std::span<const uint8_t> Data) {
  for (size_t at = 0; at < Data.size(); at += GifSubBlockBytes) {
    const size_t n = std::min(GifSubBlockBytes, Data.size() - at);
    Out.push_back(static_cast<uint8_t>(n));
    Out.insert(Out.end(), Data.begin() + at, Data.begin() + at + n);
  }
  Out.push_back(0);
}

void PutApplication(std::vector<uint8_t>& Out, std::string_view Id, std::span<const uint8_t> Data) {
  // The 11 is the length of Id, so callers must pass exactly 11 characters.
  Out.insert(Out.end(), {0x21, 0xFF, 11});
  PutText(Out, Id);
  PutSubBlocks(Out, Data);
}

// LZW image data of two-colour pixels that never lets the code table grow: a
// clear code before every second pixel keeps every code 3 bits wide.
std::vector<uint8_t> LzwPixels(const std::vector<uint8_t>& Pixels) {
  constexpr uint32_t Clear = 4, EndOfData = 5, Width = 3;
  std::vector<uint8_t> out;
  out.reserve(Pixels.size() * 3 * 3 / 16 + 2);  // 3 bits a pixel and a clear code every second one
  uint32_t bits = 0, held = 0;
  const auto put = [&](uint32_t Code) {
    bits |= Code << held;
    held += Width;
    while (held >= 8) {
      out.push_back(static_cast<uint8_t>(bits & 0xFF));
      bits >>= 8;
      held -= 8;
    }
  };
  for (size_t i = 0; i < Pixels.size(); ++i) {
    // Pixels 1, 0 give the codes 4, 1, 0, 5, which pack into the bytes 0C 0A.
    if (i % 2 == 0) put(Clear);
    put(Pixels[i]);
  }
  put(EndOfData);
  if (held > 0) out.push_back(static_cast<uint8_t>(bits & 0xFF));
  return out;
}

}  // namespace

std::vector<uint8_t> WriteEquationGif(std::span<const uint8_t> MTEF, const TGifEquationOptions& Options) {
  RequireMTEF(MTEF);
  if (Options.Width < 1 || Options.Width > 65535 || Options.Height < 1 || Options.Height > 65535)
    Refuse("GIF size out of range");
  // Widened before multiplying, since 65535 * 65535 does not fit in 32 signed bits.
  const size_t count = static_cast<size_t>(Options.Width) * static_cast<size_t>(Options.Height);
  std::vector<uint8_t> pixels = Options.Pixels;
  // Without pixels the image is all colour 0, which is white.
  if (pixels.empty()) pixels.assign(count, 0);
  if (pixels.size() != count) Refuse("GIF pixels do not match the size");
  // Pixels are written as LZW codes unchanged, so a 4 or 5 would act as the clear or end code.
  for (const uint8_t p : pixels)
    if (p > 1) Refuse("GIF pixels must be 0 or 1");

  std::vector<uint8_t> out;
  PutText(out, "GIF89a");
  PutWord(out, static_cast<uint32_t>(Options.Width));
  PutWord(out, static_cast<uint32_t>(Options.Height));
  out.insert(out.end(), {0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0});  // two global colours: white, black
  PutApplication(out, "MathType001", MTEF);
  if (Options.WriteBaseline) {
    std::vector<uint8_t> b;
    PutWord(b, Options.Baseline);
    PutDWord(b, 0);
    PutApplication(out, "MathType002", b);
  }
  out.push_back(0x2C);
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, static_cast<uint32_t>(Options.Width));
  PutWord(out, static_cast<uint32_t>(Options.Height));
  out.push_back(0);  // no local colour table
  // GIF allows no less than 2 even for two colours. LzwPixels depends on it: clear is 4, end is 5
  // and codes start 3 bits wide.
  out.push_back(2);  // LZW minimum code size
  PutSubBlocks(out, LzwPixels(pixels));
  out.push_back(0x3B);
  return out;
}
