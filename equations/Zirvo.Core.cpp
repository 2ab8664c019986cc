/*
 * Finds MTEF formula data inside EPS, WMF and GIF files held in memory, checks it, and reads the
 * baseline stored beside it. InspectEquationFile picks a reader from the leading bytes; the reader
 * walks the container's own structure and hands what it finds to CheckMTEFHeader, which alone
 * fills a TMTEFBlock. ReadEquationBaseline goes by the caller's Kind instead and runs the WMF and
 * GIF readers in rmBaseline mode. A container without a formula gives Found = false, while damaged
 * structure raises EMTCoreError through Fail. Bytes travel as views into the caller's buffer and
 * are copied only when decoded, joined or stored.
 */
#include "equations/Zirvo.Core.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "equations/EquationsPattern.h"
#include "equations/EquationsText.h"

using equations::IntText;
using equations::TPattern;

namespace {

[[noreturn]] void Fail(const std::string& Message) { throw EMTCoreError(Message); }

constexpr uint8_t DosEpsSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};
constexpr uint8_t WmfPlaceableKey[4] = {0xD7, 0xCD, 0xC6, 0x9A};
// Position is value: 'a' is 0, '9' is 61. The long EPS header keeps the first 62 characters and
// names its own last two; the short header uses the whole string.
constexpr std::string_view StandardAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
constexpr int32_t GifHeaderBytes = 13;
constexpr int32_t GifImageDescriptorBytes = 9;
constexpr int32_t GifAppIdBytes = 11;
constexpr int32_t GifBaselineBytes = 6;
// Record size (4), function (2), escape number (2) and byte count (2): the comment data starts at
// offset 10 of the record.
constexpr int32_t WmfMinEscapeBytes = 10;
// The fixed fields up to the signature at offset 18, plus at least its closing NUL.
constexpr int32_t WmfMinAppsMFCCBytes = 19;
constexpr int32_t WmfAppsMFCCSignatureOffset = 18;
constexpr uint16_t WmfMetaEscape = 0x0626;
constexpr uint16_t WmfMfComment = 15;
constexpr double WmfBaselineScale = 16;

// The patterns, each compiled once per process.
const TPattern& EpsMathTypeHeader() {
  // The character after "MathType" becomes the delimiter, and \1 demands the same one between the
  // later fields. In "%MathType!MTEF!2!1!+-" the groups are "!", "2", "1", "+" and "-".
  static const TPattern p("^%\\s*MathType(.)MTEF\\1([0-9]+)\\1([0-9]+)\\1(.)(.)\\s*$");
  return p;
}
const TPattern& EpsShortHeader() {
  static const TPattern p("^%MTEF\\s+[0-9]+(.)\\s*$");
  return p;
}
const TPattern& EpsChecksumField() {
  // One to four hex digits, so the later base-16 conversion cannot fail or exceed the 16-bit sum
  // it is compared with.
  static const TPattern p("^[0-9a-fA-F]{1,4}$");
  return p;
}
const TPattern& EpsBaselineComment() {
  // The lookahead makes the number end at white space or at the end of the text, so "12abc" gives
  // no match rather than 12.
  static const TPattern p(
      "(?:^|[\\r\\n])[ \\t]*%%Baseline:[ \\t]*([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"
      "(?=[ \\t\\r\\n]|$)");
  return p;
}
const TPattern& WmfProducer() {
  // The tail (/ or end) keeps "MTEFx" out, while anything after a further slash is ignored.
  static const TPattern p("^(Design Science(?:, Inc\\.)?)/MTEF(?:/|$)");
  return p;
}

using TBytes = std::span<const uint8_t>;

// Raises unless Count bytes at Offset lie inside Data. Indexing and subspan on a span check
// nothing themselves, so reads at offsets taken from the file go through here or an equivalent
// test. The 64-bit arithmetic keeps the sum of two 32-bit file fields from wrapping.
void EnsureRange(TBytes Data, int64_t Offset, int64_t Count) {
  if (Offset < 0 || Count < 0 || Offset + Count > static_cast<int64_t>(Data.size()))
    Fail("MTEF: truncated block; offset=" + IntText(Offset) + "; bytes=" + IntText(Count) +
         "; file=" + IntText(static_cast<int64_t>(Data.size())));
}

bool StartsWith(TBytes Data, const void* Prefix, size_t Count) {
  return Data.size() >= Count && std::memcmp(Data.data(), Prefix, Count) == 0;
}
bool StartsWithText(TBytes Data, std::string_view Prefix) { return StartsWith(Data, Prefix.data(), Prefix.size()); }

// Little-endian, put together byte by byte, so neither alignment nor the host's byte order
// matters.
uint16_t Word(TBytes Data, int64_t At) {
  EnsureRange(Data, At, 2);
  return static_cast<uint16_t>(Data[At] | (Data[At + 1] << 8));
}
uint32_t DWord(TBytes Data, int64_t At) {
  EnsureRange(Data, At, 4);
  return static_cast<uint32_t>(Data[At]) | (static_cast<uint32_t>(Data[At + 1]) << 8) |
         (static_cast<uint32_t>(Data[At + 2]) << 16) | (static_cast<uint32_t>(Data[At + 3]) << 24);
}

std::string_view AsText(TBytes Data) { return std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()); }

// The PostScript section of a DOS EPS, or the data itself.
TBytes ExtractPostScript(TBytes Data) {
  // Data without the DOS signature, GIF and WMF included, passes through unchanged, so
  // InspectEquationFile can call this before it knows the format.
  if (!StartsWith(Data, DosEpsSignature, 4)) return Data;
  EnsureRange(Data, 0, DosEpsHeaderBytes);
  const int64_t offset = DWord(Data, 4);
  const int64_t length = DWord(Data, 8);
  EnsureRange(Data, offset, length);
  // The section may not overlap the DOS header, whose fields were just used to find it.
  if (offset < DosEpsHeaderBytes) Fail("MTEF EPS: invalid PostScript offset");
  const TBytes section = Data.subspan(offset, length);
  if (!StartsWithText(section, "%!PS")) Fail("MTEF EPS: missing PostScript signature");
  return section;
}

bool IsGif(TBytes Data) { return StartsWithText(Data, "GIF87a") || StartsWithText(Data, "GIF89a"); }

int32_t WmfHeaderOffset(TBytes Data) { return StartsWith(Data, WmfPlaceableKey, 4) ? WmfPlaceableHeaderBytes : 0; }

// ---- EPS --------------------------------------------------------------------

// The lines of a text split at CR LF, CR or LF, one at a time (n breaks give
// n + 1 lines, the last possibly empty); a file of line breaks costs no memory.
class TLineCursor {
 public:
  // Lines are views into AText, which must outlive them. "a\r\nb\n" gives "a", "b" and "".
  explicit TLineCursor(std::string_view AText) : FText(AText) {}
  bool Next(std::string_view& Line) {
    if (FDone) return false;
    size_t br = FPos;
    while (br < FText.size() && FText[br] != '\r' && FText[br] != '\n') ++br;
    if (br == FText.size()) {
      Line = FText.substr(FPos);
      FDone = true;
      return true;
    }
    Line = FText.substr(FPos, br - FPos);
    FPos = br + ((FText[br] == '\r' && br + 1 < FText.size() && FText[br + 1] == '\n') ? 2 : 1);
    return true;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
  bool FDone = false;
};

bool ParseCount(std::string_view Text, int64_t& Value) {
  // The whole field must be consumed; a value too large for int64_t also returns false.
  const auto r = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return r.ec == std::errc() && r.ptr == Text.data() + Text.size();
}

// MathType's 6-bit text encoding: least significant bits first.
std::vector<uint8_t> DecodeEpsText(std::string_view Encoded, std::string_view Alphabet, std::string_view Checksum) {
  // Each character carries 6 bits, so groups of 4 give 3 bytes, and a rest of 2 or 3 characters
  // gives 1 or 2 bytes. A rest of 1 holds only 6 bits and can never complete a byte.
  if (Encoded.empty() || Encoded.size() % 4 == 1) Fail("MTEF EPS: invalid encoded data length");
  std::array<int8_t, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < Alphabet.size(); ++i) {
    auto& v = value[static_cast<uint8_t>(Alphabet[i])];
    if (v < 0) v = static_cast<int8_t>(i);
  }
  std::vector<uint8_t> out;
  out.reserve(Encoded.size() * 6 / 8);
  uint32_t bits = 0, held = 0, sum = 0;
  for (size_t p = 0; p < Encoded.size(); ++p) {
    const int8_t v = value[static_cast<uint8_t>(Encoded[p])];
    if (v < 0) Fail("MTEF EPS: invalid data character at position " + IntText(static_cast<int64_t>(p)));
    // New bits go above those still held. With the standard alphabet "ba" is 1 then 0: after 12
    // bits the low 8 give byte 1, and 4 zero bits stay held. At most 7 bits wait between
    // characters, so the accumulator never nears 32 bits.
    bits |= static_cast<uint32_t>(v) << held;
    held += 6;
    if (held >= 8) {
      const uint8_t b = static_cast<uint8_t>(bits & 0xFF);
      out.push_back(b);
      sum = (sum + b) & 0xFFFF;
      bits >>= 8;
      held -= 8;
    }
  }
  uint32_t expected = 0;
  std::from_chars(Checksum.data(), Checksum.data() + Checksum.size(), expected, 16);
  // Bits left over after the last whole byte are padding and must be zero. The checksum is the sum
  // of the decoded bytes modulo 65536.
  if (bits != 0 || sum != expected) Fail("MTEF EPS: checksum mismatch");
  return out;
}

// Returns the first block found and looks no further. Once a header line has matched, the block
// must be complete: the search does not resume after damage, it raises.
TMTEFBlock ReadEpsBlock(TBytes PostScript) {
  TMTEFBlock block;
  TLineCursor lines(AsText(PostScript));
  std::vector<std::string_view> g;
  for (std::string_view header; lines.Next(header);) {
    // Both header forms begin with "%" and hold "MTEF": other lines need no
    // pattern test.
    if (header.empty() || header[0] != '%' || header.find("MTEF") == std::string_view::npos) continue;
    char delimiter;
    // Characters to cut from the start and end of each data line. The short header has no such
    // fields and cuts only the leading "%".
    int64_t lead = 1, tail = 0;
    std::string alphabet;
    if (EpsMathTypeHeader().Match(header, g)) {
      delimiter = g[1][0];
      int64_t tailField = 0;
      if (!ParseCount(g[2], lead) || !ParseCount(g[3], tailField))
        Fail("MTEF EPS: damaged text block header");
      // The header counts the tail from one: a field of 1 cuts nothing, and 0 becomes -1 and is
      // refused below.
      tail = tailField - 1;
      alphabet = StandardAlphabet.substr(0, 62);
      alphabet += g[4];
      alphabet += g[5];
    } else if (EpsShortHeader().Match(header, g)) {
      delimiter = g[1][0];
      alphabet = StandardAlphabet;
    } else {
      continue;
    }
    // The first 62 characters are distinct, so only the last two can repeat one. A repeated
    // character would stand for two values and make decoding ambiguous.
    if (lead < 1 || tail < 0 || alphabet.find(alphabet[62]) < 62 || alphabet.find(alphabet[63]) < 63)
      Fail("MTEF EPS: damaged text block header");

    std::string data;
    for (;;) {
      std::string_view line;
      if (!lines.Next(line)) Fail("MTEF EPS: incomplete data block");
      // The sum is taken unsigned because two large int64_t counts from the header could overflow
      // a signed one. Passing this test also keeps the substr length below from going negative.
      if (line.empty() || line[0] != '%' || static_cast<uint64_t>(lead) + static_cast<uint64_t>(tail) > line.size())
        Fail("MTEF EPS: truncated comment");
      const std::string_view part = line.substr(lead, line.size() - lead - tail);
      // Data runs over as many lines as needed until the first delimiter; the checksum and its
      // closing delimiter must follow on that same line. With lead 1, tail 0 and "!", the line
      // "%ba!1!" ends the data with "ba" and gives checksum "1".
      const size_t d = part.find(delimiter);
      if (d == std::string_view::npos) {
        data += part;
        continue;
      }
      data += part.substr(0, d);
      const size_t close = part.find(delimiter, d + 1);
      if (close == std::string_view::npos) Fail("MTEF EPS: missing checksum");
      const std::string_view field = part.substr(d + 1, close - d - 1);
      // This match overwrites g, which is why the delimiter and alphabet were copied out of the
      // header's groups earlier.
      if (field.empty() || !EpsChecksumField().Match(field, g)) Fail("MTEF EPS: missing checksum");
      const auto mtef = DecodeEpsText(data, alphabet, field);
      CheckMTEFHeader(mtef, block);
      return block;
    }
  }
  return block;
}

// ---- WMF --------------------------------------------------------------------

enum TReadMode { rmMTEF, rmBaseline };

// An AppsMFCC block may be spread over several comment records; this is the state carried from one
// to the next. Total and Signature are fixed by the first part, and later parts must agree with
// them.
struct TAppsSequence {
  bool Open = false;
  int64_t Total = 0;
  std::string Signature;
  bool Strict = false;
  std::vector<uint8_t> Collected;
};

// Walks the records from H, the start of the metafile header, to the end record. Baseline may be
// null in rmMTEF mode, where it is not touched. The walk goes on after a block is found, so later
// damage still raises and a later valid block replaces an earlier one. Formula data is checked in
// rmBaseline mode too.
TMTEFBlock ReadWmf(TBytes Data, int64_t H, TReadMode Mode, TMTBaseline* Baseline) {
  TMTEFBlock block;
  EnsureRange(Data, H, WmfMetafileHeaderBytes);
  const uint16_t type = Word(Data, H), headerWords = Word(Data, H + 2), version = Word(Data, H + 4);
  // An unexpected header is not an error here: the empty block makes InspectEquationFile report
  // that no MTEF was found.
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return block;
  // The length fields count 16-bit words, hence the factor 2 here and for each record.
  const int64_t end = H + 2 * static_cast<int64_t>(DWord(Data, H + 6));
  if (end > static_cast<int64_t>(Data.size()) || end < H + WmfMetafileHeaderBytes)
    Fail("MTEF WMF: invalid metafile length");
  const int64_t metafileBytes = end - H;

  TAppsSequence seq;
  std::vector<std::string_view> g;
  bool baselineSeen = false;
  for (int64_t pos = H + WmfMetafileHeaderBytes;;) {
    if (pos >= end) Fail("MTEF WMF: missing metafile end record");
    if (end - pos < 6) Fail("MTEF WMF: damaged record at offset " + IntText(pos));
    const int64_t size = 2 * static_cast<int64_t>(DWord(Data, pos));
    const uint16_t function = Word(Data, pos + 4);
    // A record is at least its own 6-byte header; a size of 0 would otherwise leave pos standing
    // still and the loop endless.
    if (size < 6 || pos + size > end) Fail("MTEF WMF: damaged record at offset " + IntText(pos));
    if (function == 0) {
      // The end record must finish exactly where the header's length says the metafile ends.
      if (size != 6 || pos + size != end) Fail("MTEF WMF: invalid end record");
      if (seq.Open) Fail("MTEF WMF: incomplete block sequence");
      return block;
    }
    const int64_t next = pos + size;
    if (function != WmfMetaEscape) {
      pos = next;
      continue;
    }
    if (size < WmfMinEscapeBytes) Fail("MTEF WMF: truncated META_ESCAPE");
    if (Word(Data, pos + 6) != WmfMfComment) {
      pos = next;
      continue;
    }
    const int64_t count = Word(Data, pos + 8);
    if (count > size - WmfMinEscapeBytes) Fail("MTEF WMF: invalid comment length");
    const TBytes c = Data.subspan(pos + 10, count);
    pos = next;

    // The two zero bytes tell this baseline comment from "MathTypeUU", which shares its first
    // eight letters. The first one counts; its word is in sixteenths, so 40 gives 2.5.
    if (c.size() >= 12 && StartsWithText(c, "MathType") && c[8] == 0 && c[9] == 0) {
      if (Mode == rmBaseline && !baselineSeen) {
        baselineSeen = true;
        Baseline->Found = true;
        Baseline->Value = Word(c, 10) / WmfBaselineScale;
      }
    } else if (c.size() >= 13 && StartsWithText(c, "MathTypeUU") && c[12] >= 2 && c[12] <= 5) {
      // The stored length counts the bytes after the 12-byte prefix and must match the comment
      // exactly.
      if (Word(c, 10) != static_cast<int64_t>(c.size()) - 12)
        Fail("MTEF WMF: invalid legacy MathType block length");
      CheckMTEFHeader(c.subspan(12), block);
    } else if (c.size() >= 10 && StartsWithText(c, "AppsMFCC") && Word(c, 8) == 1) {
      EnsureRange(c, 0, WmfMinAppsMFCCBytes);
      const auto nul = std::find(c.begin() + WmfAppsMFCCSignatureOffset, c.end(), 0);
      if (nul == c.end()) Fail("MTEF WMF: missing AppsMFCC signature");
      const std::string_view raw = AsText(c.subspan(WmfAppsMFCCSignatureOffset, nul - c.begin() - WmfAppsMFCCSignatureOffset));
      std::string signature(raw);
      int acceptance = 0;  // 0 none, 1 tolerant, 2 strict
      if (WmfProducer().Match(raw, g)) {
        // Reduced to the part before any further slash, so parts whose signatures differ only
        // after "/MTEF" belong to one sequence.
        signature = std::string(g[1]) + "/MTEF";
        acceptance = 2;
      } else if (raw == "Design Science, Inc.") {
        acceptance = 1;
      }
      // Tested before foreign signatures are skipped: another producer's AppsMFCC comment is
      // ignored between sequences but is an error inside one.
      if (seq.Open && signature != seq.Signature) Fail("MTEF WMF: interrupted AppsMFCC sequence");
      if (acceptance == 0) continue;
      const int64_t total = DWord(c, 10), partLength = DWord(c, 14);
      const TBytes part = c.subspan(nul - c.begin() + 1);
      // A total of 0 is refused because Collected[0] is read on completion. Limiting the total to
      // the metafile's size keeps a damaged field from causing a huge reserve below.
      if (static_cast<int64_t>(c.size()) > WmfMaxCommentBytes || static_cast<int64_t>(part.size()) != partLength ||
          total == 0 || partLength > total || total > metafileBytes)
        Fail("MTEF WMF: invalid AppsMFCC length");
      if (!seq.Open) {
        seq.Open = true;
        seq.Total = total;
        seq.Signature = signature;
        seq.Strict = acceptance == 2;
        seq.Collected.clear();
        seq.Collected.reserve(static_cast<size_t>(total));
      } else if (total != seq.Total || static_cast<int64_t>(seq.Collected.size()) + partLength > seq.Total) {
        Fail("MTEF WMF: inconsistent AppsMFCC blocks");
      }
      seq.Collected.insert(seq.Collected.end(), part.begin(), part.end());
      // Complete when the parts add up: with a total of 100, parts of 60 and 40 close the sequence
      // at the second, and a new one may then start.
      if (static_cast<int64_t>(seq.Collected.size()) == seq.Total) {
        seq.Open = false;
        const uint8_t first = seq.Collected[0];
        // A strict signature promises MTEF, so bad data raises. The tolerant one names only the
        // producer, so data that does not begin with a version from 2 to 5 is dropped silently.
        if (seq.Strict || (first >= 2 && first <= 5)) CheckMTEFHeader(seq.Collected, block);
      }
    }
  }
}

// ---- GIF --------------------------------------------------------------------

class TGifCursor {
 public:
  explicit TGifCursor(TBytes AData) : FData(AData) {}
  int64_t Position() const { return FPos; }
  // Does not check Pos; a position past the end is caught by the next Byte or Take.
  void Seek(int64_t Pos) { FPos = Pos; }
  uint8_t Byte() {
    if (FPos >= static_cast<int64_t>(FData.size())) Fail("MTEF GIF: missing end of file");
    return FData[FPos++];
  }
  TBytes Take(int64_t Count) {
    if (Count > static_cast<int64_t>(FData.size()) - FPos) Fail("MTEF GIF: missing end of file");
    const TBytes s = FData.subspan(FPos, Count);
    FPos += Count;
    return s;
  }
  // A chain of data sub-blocks; joined into Joined when given.
  void SubBlocks(std::vector<uint8_t>* Joined) {
    // Each sub-block is a length byte and that many bytes, and a zero length ends the chain.
    // Longer data is therefore split into pieces of at most 255 bytes, which Joined puts back
    // together.
    for (uint8_t n = Byte(); n != 0; n = Byte()) {
      const TBytes s = Take(n);
      if (Joined) Joined->insert(Joined->end(), s.begin(), s.end());
    }
  }

 private:
  TBytes FData;
  int64_t FPos = 0;
};

// The top bit says whether a table is present, and the low three bits give its size as 3 * 2^(n+1)
// bytes: 0x80 gives 6, 0x87 gives 768, 0x07 gives 0.
int64_t GifColorTableBytes(uint8_t Packed) { return (Packed & 0x80) ? 3 * (int64_t{1} << ((Packed & 7) + 1)) : 0; }

// Follows the block structure rather than searching for the identifiers, which could also occur
// inside image data. Bytes after the trailer are not looked at.
TMTEFBlock ReadGif(TBytes Data, TReadMode Mode, TMTBaseline* Baseline) {
  TMTEFBlock block;
  EnsureRange(Data, 0, GifHeaderBytes);
  TGifCursor cur(Data);
  cur.Seek(GifHeaderBytes + GifColorTableBytes(Data[10]));
  bool baselineSeen = false;
  for (;;) {
    const int64_t at = cur.Position();
    const uint8_t kind = cur.Byte();
    if (kind == 0x3B) return block;
    if (kind == 0x2C) {
      const TBytes descriptor = cur.Take(GifImageDescriptorBytes);
      cur.Take(GifColorTableBytes(descriptor[8]));
      cur.Byte();  // LZW code size
      cur.SubBlocks(nullptr);
    } else if (kind == 0x21) {
      // Only application extensions (label 0xFF) can hold MathType data; others are skipped as
      // plain sub-block chains.
      if (cur.Byte() != 0xFF) {
        cur.SubBlocks(nullptr);
        continue;
      }
      const uint8_t n = cur.Byte();
      const std::string_view id = AsText(cur.Take(n));
      std::vector<uint8_t> joined;
      // The chain is read before the identifier is judged, so that the cursor stands on the next
      // block whatever the extension was.
      cur.SubBlocks(&joined);
      if (n != GifAppIdBytes) continue;
      if (id == "MathType001") {
        CheckMTEFHeader(joined, block);
      } else if (id == "MathType002" && Mode == rmBaseline) {
        EnsureRange(joined, 0, GifBaselineBytes);
        if (!baselineSeen) {
          baselineSeen = true;
          Baseline->Found = true;
          // Taken as it stands, without the division by 16 that the WMF value needs.
          Baseline->Value = Word(joined, 0);
        }
      }
    } else {
      Fail("MTEF GIF: damaged file structure at offset " + IntText(at));
    }
  }
}

// Does not look at the version word. A metafile with an unknown version still counts as WMF, and
// ReadWmf then returns an empty block for it.
bool IsWmfAt(TBytes Data, int64_t H) {
  if (static_cast<int64_t>(Data.size()) < H + WmfMetafileHeaderBytes) return false;
  const uint16_t type = Word(Data, H);
  return Word(Data, H + 2) == 9 && (type == 1 || type == 2);
}

// Works only for the letters a to z, which is all that the kinds set by InspectEquationFile
// contain.
std::string UpperKind(const std::string& Kind) {
  std::string s = Kind;
  for (char& ch : s) ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

}  // namespace

// Accepts Data as MTEF and copies it into Block, or raises. The records themselves are not parsed,
// only the header and the final zero byte. Found is set after the last test, so a Block that fails
// midway is left cleared.
void CheckMTEFHeader(std::span<const uint8_t> Data, TMTEFBlock& Block) {
  const int64_t size = static_cast<int64_t>(Data.size());
  if (size < 6) Fail("MTEF: empty or truncated formula data");
  Block = TMTEFBlock{};
  const int32_t version = Data[0];
  if (version < 2 || version > 5 || Data[1] > 1 || Data[2] > 1)
    Fail("MTEF: unsupported or damaged header; version=" + IntText(version));
  // Versions 2 to 4 have a fixed 5-byte header, with the records right behind it.
  int64_t records = 5;
  if (version == 5) {
    int64_t nul = 5;
    while (nul < size && Data[nul] != 0) {
      if (Data[nul] < 32 || Data[nul] > 126) Fail("MTEF: damaged application identifier");
      ++nul;
    }
    // Version 5 adds a non-empty printable name, its NUL and one option byte. For a five-letter
    // name the NUL is at 10, the option at 11 and the records begin at 12, so at least 13 bytes
    // are needed.
    if (nul == 5 || nul + 2 >= size) Fail("MTEF: damaged application identifier");
    if (Data[nul + 1] > 1) Fail("MTEF: invalid formula parameters");
    records = nul + 2;
  }
  if (records >= size || Data[size - 1] != 0) Fail("MTEF: missing end record");
  Block.Found = true;
  Block.Version = version;
  Block.Data.assign(Data.begin(), Data.end());
}

// A quick guess from the first bytes that never raises for damaged content. InspectEquationFile is
// stricter: a file named "eps" or "wmf" here may still be refused there.
std::string SniffEquationContainer(const std::vector<uint8_t>& Data) {
  const TBytes d(Data);
  if (StartsWith(d, DosEpsSignature, 4) || StartsWithText(d, "%!PS")) return "eps";
  if (IsGif(d)) return "gif";
  if (StartsWith(d, WmfPlaceableKey, 4)) return "wmf";
  if (d.size() >= 4 && (d[2] | (d[3] << 8)) == 9) {
    const int type = d[0] | (d[1] << 8);
    if (type == 1 || type == 2) return "wmf";
  }
  return "";
}

// Reason is filled on success as well as on failure, so Extension and MTEF tell whether a formula
// was found; Container alone only says that the format was recognised. Errors raised by the
// readers pass through to the caller.
void InspectEquationFile(const std::vector<uint8_t>& Data, TMTInspection& Inspection) {
  Inspection = TMTInspection{};
  const TBytes d = ExtractPostScript(Data);
  TMTEFBlock block;
  if (StartsWithText(d, "%!PS")) {
    Inspection.Container = "eps";
    block = ReadEpsBlock(d);
  } else if (IsGif(d)) {
    Inspection.Container = "gif";
    block = ReadGif(d, rmMTEF, nullptr);
  } else if (IsWmfAt(d, WmfHeaderOffset(d))) {
    Inspection.Container = "wmf";
    block = ReadWmf(d, WmfHeaderOffset(d), rmMTEF, nullptr);
  } else {
    Inspection.Reason = "Format is not EPS/WMF/GIF";
    return;
  }
  if (!block.Found) {
    Inspection.Reason = "MTEF block not found in " + UpperKind(Inspection.Container);
    return;
  }
  Inspection.Extension = Inspection.Container;
  Inspection.Version = block.Version;
  Inspection.MTEF = std::move(block.Data);
  Inspection.Reason = "MTEF v" + IntText(Inspection.Version) + "; bytes=" + IntText(static_cast<int64_t>(Inspection.MTEF.size()));
}

// An unknown Kind, or a file without a baseline, leaves Found false. Damaged WMF or GIF structure
// raises, as does a damaged DOS EPS header, whereas an EPS number that cannot be converted is just
// not found.
void ReadEquationBaseline(const std::vector<uint8_t>& Data, const std::string& Kind, TMTBaseline& Baseline) {
  Baseline = TMTBaseline{};
  if (Kind == "eps") {
    std::vector<std::string_view> g;
    if (!EpsBaselineComment().Match(AsText(ExtractPostScript(Data)), g)) return;
    std::string_view number = g[1];
    // std::from_chars accepts a minus sign but no plus sign, which the pattern allows.
    if (!number.empty() && number[0] == '+') number.remove_prefix(1);
    double value = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size() || !std::isfinite(value)) return;
    Baseline.Found = true;
    Baseline.Value = value;
  } else if (Kind == "wmf") {
    ReadWmf(Data, WmfHeaderOffset(Data), rmBaseline, &Baseline);
  } else if (Kind == "gif") {
    ReadGif(Data, rmBaseline, &Baseline);
  }
}
