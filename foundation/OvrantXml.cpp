/*
 * Turns bytes into checked XML trees and trees back into bytes, with the UTF-8 and UTF-16
 * conversions, node and XPath helpers and file output they rely on. Parsing has a fixed order:
 * bound the markup count, decode to UTF-8, scan the text, let pugixml parse in place, then check
 * the tree. Faults inside it carry a byte offset and leave as EConvertError with a line number.
 * The tree points into the document's own buffer, so the two must live together. Output is written
 * under a temporary name and then moved to its target.
 */
#include "foundation/OvrantXml.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "platform/FileOps.h"

// ---------------------------------------------------------------------------
// TXmlDocument

TXmlDocument::TXmlDocument() : FDoc(std::make_unique<pugi::xml_document>()) {}
TXmlDocument::~TXmlDocument() = default;
// A move hands over the heap-held tree and the buffer's storage, so nodes taken earlier stay
// valid. The source is left without a tree, which is why Clone, Node and DocumentElement test
// FDoc.
TXmlDocument::TXmlDocument(TXmlDocument&&) noexcept = default;
TXmlDocument& TXmlDocument::operator=(TXmlDocument&&) noexcept = default;

TXmlDocument TXmlDocument::Clone() const {
  TXmlDocument copy;
  // pugixml copies names and values into the new document, so the clone does not depend on the
  // source's buffer and needs none of its own.
  if (FDoc) copy.FDoc->reset(*FDoc);
  return copy;
}

TXmlNode TXmlDocument::Node() const { return FDoc ? TXmlNode(*FDoc) : TXmlNode(); }

TXmlNode TXmlDocument::DocumentElement() const { return FDoc ? FDoc->document_element() : TXmlNode(); }

TXmlDocument NewXmlDocument() { return TXmlDocument(); }

// ---------------------------------------------------------------------------
// Text decoding

namespace {

const char kInvalidUtf8[] = "The input contains invalid UTF-8.";
const char kInvalidUtf16[] = "The input contains invalid UTF-16.";

// Length of the valid UTF-8 sequence at P (at most End), 0 when invalid:
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const uint8_t* P, const uint8_t* End) {
  // P must lie before End, since the first byte is read unchecked.
  uint8_t b0 = P[0];
  if (b0 < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of values below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // After 0xE0 a second byte below 0xA0 would encode a value under 0x800; after 0xED one above
    // 0x9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // After 0xF0 a second byte below 0x90 would encode a value under 0x10000; after 0xF4 one above
    // 0x8F would pass U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is rejected before its later bytes are read.
  if (static_cast<size_t>(End - P) < len) return 0;
  if (P[1] < lo || P[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (P[i] < 0x80 || P[i] > 0xBF) return 0;
  return len;
}

// Into any byte container (the text of a document is decoded into its own).
template <class TOut>
void AppendUtf8To(TOut& Out, uint32_t C) {
  // U+20AC takes the three-byte branch: 0x20AC >> 12 is 2, giving 0xE2, then 0x82 and 0xAC. C is
  // not validated here, so callers must pass a real code point.
  if (C < 0x80) {
    Out.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else if (C < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (C >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (C >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((C >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
  }
}

uint32_t DecodeUtf8At(const uint8_t* P, size_t Len) {
  // Indexed by sequence length; the mask strips the length bits of the lead byte. For E2 82 AC the
  // value grows 0x2, 0x82, 0x20AC. P and Len must come from a successful Utf8SequenceLength.
  static constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t c = P[0] & kLeadMask[Len];
  for (size_t i = 1; i < Len; ++i) c = (c << 6) | (P[i] & 0x3F);
  return c;
}

template <class TOut = std::string>
TOut DecodeUtf16(std::span<const uint8_t> Bytes, bool BigEndian) {
  if (Bytes.size() % 2 != 0) throw EConvertError(kInvalidUtf16);
  TOut out;
  // Room for one and a half bytes per unit, a middle course between ASCII (one) and most other
  // text (two or three); the container grows when that is too little.
  out.reserve(Bytes.size() / 2 * 3 / 2);
  auto unit = [&](size_t i) -> uint32_t {
    return BigEndian ? (uint32_t(Bytes[i]) << 8) | Bytes[i + 1] : (uint32_t(Bytes[i + 1]) << 8) | Bytes[i];
  };
  for (size_t i = 0; i < Bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate needs the whole next unit; without this test unit(i + 2) would read past
      // the end.
      if (i + 4 > Bytes.size()) throw EConvertError(kInvalidUtf16);
      uint32_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) throw EConvertError(kInvalidUtf16);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of 2 below, with
      // the loop's own, passes both units.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      throw EConvertError(kInvalidUtf16);
    }
    AppendUtf8To(out, u);
  }
  return out;
}

}  // namespace

void AppendUtf8(std::string& Out, uint32_t C) { AppendUtf8To(Out, C); }

char32_t NextUtf8CodePoint(std::string_view Text, size_t& At) {
  // At must be below Text.size(). Each call advances it by at least one byte, so loops over any
  // input end.
  const auto* P = reinterpret_cast<const uint8_t*>(Text.data()) + At;
  const auto* End = reinterpret_cast<const uint8_t*>(Text.data()) + Text.size();
  const size_t Len = Utf8SequenceLength(P, End);
  if (Len == 0) {
    // Only the one bad byte is skipped, so a character cut off after two bytes of three yields two
    // U+FFFD.
    ++At;
    return 0xFFFD;
  }
  At += Len;
  return DecodeUtf8At(P, Len);
}

namespace {

void CheckUtf8(std::span<const uint8_t> Bytes) {
  const uint8_t* p = Bytes.data();
  const uint8_t* end = p + Bytes.size();
  while (p < end) {
    // Validation is strict: the first bad sequence raises, with nothing replaced.
    size_t len = Utf8SequenceLength(p, end);
    if (len == 0) throw EConvertError(kInvalidUtf8);
    p += len;
  }
}

// How DecodeTextBytes reads Bytes: the encoding and the length of its mark.
enum class TTextEncoding { Utf8, Utf16LE, Utf16BE };

TTextEncoding SniffEncoding(std::span<const uint8_t> Bytes, size_t& MarkBytes) {
  const size_t n = Bytes.size();
  MarkBytes = 0;
  // Byte order marks are tried first, then the zero pattern of a leading "<". MarkBytes stays 0
  // when the encoding was only inferred.
  if (n >= 3 && Bytes[0] == 0xEF && Bytes[1] == 0xBB && Bytes[2] == 0xBF) {
    MarkBytes = 3;
  } else if (n >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    MarkBytes = 2;
    return TTextEncoding::Utf16LE;
  } else if (n >= 2 && Bytes[0] == 0xFE && Bytes[1] == 0xFF) {
    MarkBytes = 2;
    return TTextEncoding::Utf16BE;
  } else if (n >= 4 && Bytes[0] == '<' && Bytes[1] == 0 && Bytes[3] == 0) {
    // Without a mark, UTF-16 is recognised by "<" followed by a second character below U+0100,
    // whose high byte is zero as well.
    return TTextEncoding::Utf16LE;
  } else if (n >= 4 && Bytes[0] == 0 && Bytes[1] == '<' && Bytes[2] == 0) {
    return TTextEncoding::Utf16BE;
  }
  // Everything else is taken as UTF-8, and the encoding named in an XML declaration is not
  // consulted.
  return TTextEncoding::Utf8;
}

}  // namespace

// The mark is dropped and the rest comes back as valid UTF-8; malformed input raises
// EConvertError.
std::string DecodeTextBytes(std::span<const uint8_t> Bytes) {
  size_t mark = 0;
  switch (SniffEncoding(Bytes, mark)) {
    case TTextEncoding::Utf16LE: return DecodeUtf16(Bytes.subspan(mark), false);
    case TTextEncoding::Utf16BE: return DecodeUtf16(Bytes.subspan(mark), true);
    case TTextEncoding::Utf8: break;
  }
  Bytes = Bytes.subspan(mark);
  CheckUtf8(Bytes);
  return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string out;
  // Enough without regrowth: one to three bytes become one unit and four bytes become two.
  out.reserve(Text.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Text.data());
  const uint8_t* end = p + Text.size();
  while (p < end) {
    size_t len = Utf8SequenceLength(p, end);
    if (len == 0) throw EConvertError(kInvalidUtf8);
    uint32_t c = DecodeUtf8At(p, len);
    if (c >= 0x10000) {
      // For U+1F600 the rest after 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its
      // lower ten, 0x200, give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    p += len;
  }
  return out;
}

namespace {

// UTF-16 to UTF-8; a lone surrogate raises, or becomes U+FFFD with Replace.
std::string Utf16ToUtf8As(std::u16string_view Text, bool Replace) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t u = Text[i];
    // A high surrogate counts as half of a pair only when a low one follows; at the end of the
    // text it falls to the lone-surrogate branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (Text[i + 1] - 0xDC00u);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!Replace) throw EConvertError(kInvalidUtf16);
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view Text) { return Utf16ToUtf8As(Text, false); }


std::string ValidUtf8(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  // Valid text comes out byte for byte the same; an invalid byte becomes the three bytes of
  // U+FFFD, so the result can be longer than the input.
  for (size_t at = 0; at < Text.size();) AppendUtf8(out, NextUtf8CodePoint(Text, at));
  return out;
}

std::string ValidUtf16ToUtf8(std::u16string_view Text) { return Utf16ToUtf8As(Text, true); }

namespace {

// UTF-16 units of the character at P, and its length in bytes.
size_t UnitsAt(const uint8_t* P, const uint8_t* End, size_t& Bytes) {
  Bytes = Utf8SequenceLength(P, End);
  if (Bytes == 0) {
    // An invalid byte counts as one unit, the same as the U+FFFD that ValidUtf8 would put in its
    // place.
    Bytes = 1;
    return 1;
  }
  return Bytes == 4 ? 2 : 1;
}

}  // namespace

// Unlike Utf8ToUtf16 this does not raise on invalid input; for valid text it equals the length of
// that function's result.
size_t Utf16Length(std::string_view Text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(Text.data());
  const uint8_t* end = p + Text.size();
  size_t units = 0;
  while (p < end) {
    size_t bytes;
    units += UnitsAt(p, end, bytes);
    p += bytes;
  }
  return units;
}

std::string CutUtf16Units(std::string_view Text, size_t MaxUnits) {
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(Text.data());
  const uint8_t* p = begin;
  const uint8_t* end = p + Text.size();
  size_t units = 0;
  while (p < end) {
    size_t bytes;
    size_t u = UnitsAt(p, end, bytes);
    // Whole characters only: a letter followed by U+1F600, cut to 2 units, keeps just the letter,
    // as 1 + 2 exceeds 2. The result may thus fall one unit short of MaxUnits.
    if (units + u > MaxUnits) break;
    units += u;
    p += bytes;
  }
  return std::string(Text.substr(0, static_cast<size_t>(p - begin)));
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName, uint64_t MaxBytes) {
  std::vector<uint8_t> data;
  // The reader returns an error code instead of throwing; the codes with a plain meaning get their
  // own message, and the rest go to EOSError with the number kept.
  int rc = platform::ReadRegularFile(FileName, MaxBytes, data);
  if (rc == ENOENT) throw EFileNotFoundException("File not found: " + FileName);
  if (rc == EFBIG) throw EInOutError("The file is too large: " + FileName);
  if (rc == EINVAL) throw EInOutError("Not a regular file: " + FileName);
  if (rc != 0) throw EOSError::FromCode(rc, "Cannot open file \"" + FileName + "\". ");
  return data;
}

std::string ReadTextFile(const std::string& FileName) {
  // The size limit applies to the raw bytes, before decoding.
  return DecodeTextBytes(ReadFileBytes(FileName, kMaxTextFileBytes));
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Deeper documents are refused, so that code walking them recursively is safe.
constexpr int kMaxXmlDepth = 4096;

// parse_ws_pcdata keeps blank-only text nodes. parse_fragment lets text beside the root, or a
// missing root, through to PostCheck, which reports them. Without parse_declaration the XML
// declaration is not kept in the tree; FinishSerialized writes its own. parse_wconv_attribute
// turns literal white space in attribute values into blanks.
constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                                 pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                                 pugi::parse_ws_pcdata | pugi::parse_fragment;

// Thrown only within the parsing steps and caught in ParseXmlBytes. Offset counts bytes of the
// decoded text after any mark.
struct ParseFault {
  size_t Offset;
  std::string Reason;
};

bool IsXmlChar(uint32_t C) {
  // Leaves out surrogates, U+FFFE, U+FFFF and control characters other than TAB, LF and CR, so
  // "&#0;" is refused.
  return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
         (C >= 0x10000 && C <= 0x10FFFF);
}

// Checks the reference that starts with "&" at Pos; returns its length.
size_t CheckReference(std::string_view Text, size_t Pos) {
  size_t semi = Text.find(';', Pos);
  // The distance limit keeps a stray "&" from pairing with a semicolon far away in unrelated text.
  if (semi == std::string_view::npos || semi - Pos > 40)
    throw ParseFault{Pos, "Whitespace or an illegal character follows '&' (a reference must end with ';')."};
  std::string_view body = Text.substr(Pos + 1, semi - Pos - 1);
  if (!body.empty() && body[0] == '#') {
    uint32_t value = 0;
    const char* first = body.data() + 1;
    int base = 10;
    // For "&#x41;" the digits begin after the x and are read in base 16. Only a lower-case x is
    // accepted; "&#;" fails because no digits remain.
    if (body.size() > 1 && body[1] == 'x') {
      ++first;
      base = 16;
    }
    const char* last = body.data() + body.size();
    auto [ptr, ec] = std::from_chars(first, last, value, base);
    if (first == last || ec != std::errc() || ptr != last || !IsXmlChar(value))
      throw ParseFault{Pos, "Invalid character reference '&" + std::string(body) + ";'."};
  } else if (body != "amp" && body != "lt" && body != "gt" && body != "quot" && body != "apos") {
    // Document type declarations are refused, so nothing can define a name beyond the five
    // built-in ones.
    throw ParseFault{Pos, "Reference to undefined entity '" + std::string(body) + "'."};
  }
  // Counts both the "&" and the ";", so "&amp;" gives 5 and the caller lands just after it.
  return semi - Pos + 1;
}

// What pugixml does not check itself: no document type declaration, only
// characters XML allows, only defined references, no "<" in attribute values.
// Returns the number of attributes (each "=" in a tag outside its values).
uint64_t PreScan(std::string_view Text) {
  uint64_t attributes = 0;
  const size_t n = Text.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    // This pass covers every byte, comments and CDATA included. The input is already valid UTF-8,
    // so EF BF BE and EF BF BF can only be U+FFFE and U+FFFF.
    if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) ||
        (c == 0xEF && i + 2 < n && static_cast<unsigned char>(Text[i + 1]) == 0xBF &&
         static_cast<unsigned char>(Text[i + 2]) >= 0xBE))
      throw ParseFault{i, "An invalid character was found in text content."};
  }
  size_t i = 0;
  // i is captured by reference and still points at the opening of the construct, so the fault
  // names the line where it began, not where the search gave up.
  auto skipPast = [&](size_t From, std::string_view Close, const char* What) {
    size_t end = Text.find(Close, From);
    if (end == std::string_view::npos) throw ParseFault{i, std::string("Unterminated ") + What + "."};
    return end + Close.size();
  };
  while (i < n) {
    char c = Text[i];
    if (c == '&') {
      i += CheckReference(Text, i);
    } else if (c != '<') {
      ++i;
    } else if (Text.compare(i, 4, "<!--") == 0) {
      // Searching after the opener keeps its own dashes from closing the comment, as they would in
      // "<!-->".
      i = skipPast(i + 4, "-->", "comment");
    } else if (Text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(i + 9, "]]>", "CDATA section");
    } else if (Text.compare(i, 9, "<!DOCTYPE") == 0) {
      throw ParseFault{i, "DTD is prohibited."};
    } else if (Text.compare(i, 2, "<?") == 0) {
      i = skipPast(i + 2, "?>", "processing instruction");
    } else if (Text.compare(i, 2, "<!") == 0) {
      ++i;  // left to the parser, which refuses it
    } else {
      // A tag: references and "<" inside its quoted values.
      ++i;
      // Holds the quote character that opened the current value, so ">", "=" and the other kind of
      // quote are plain data until it closes.
      char quote = 0;
      while (i < n) {
        char t = Text[i];
        if (quote) {
          if (t == quote) {
            quote = 0;
          } else if (t == '&') {
            i += CheckReference(Text, i);
            // The reference has already been stepped over; falling through to the increment would
            // skip a character, possibly the closing quote.
            continue;
          } else if (t == '<') {
            throw ParseFault{i, "The character '<' cannot be used in an attribute value."};
          }
        } else if (t == '"' || t == '\'') {
          quote = t;
        } else if (t == '=') {
          // In a tag with a="1" b="x=y" this counts 2, because the third "=" lies inside quotes.
          ++attributes;
        } else if (t == '>') {
          ++i;
          break;
        } else if (t == '<') {
          // i stays on the "<" so that the outer loop treats it as a new piece of markup.
          break;  // malformed; the parser says so
        }
        ++i;
      }
    }
  }
  return attributes;
}

size_t NodeOffset(TXmlNode Node) {
  ptrdiff_t off = Node.offset_debug();
  return off < 0 ? 0 : static_cast<size_t>(off);
}

// The prefix bindings in scope at the element being checked, kept while the
// tree is walked: asking the ancestors afresh for every prefixed name would
// cost the depth for each element, which a deep document with many prefixed
// leaves turns into hours of work.
class TPrefixScopes {
 public:
  // Takes the xmlns:* declarations of an element the walk enters.
  void Enter(TXmlNode Element) {
    constexpr std::string_view kDeclaration = "xmlns:";
    size_t declared = 0;
    for (pugi::xml_attribute a : Element.attributes()) {
      std::string_view name = a.name();
      // A plain xmlns declaration is not recorded, because only prefixed names are checked against
      // the scopes.
      if (!name.starts_with(kDeclaration)) continue;
      std::string prefix(name.substr(kDeclaration.size()));
      // Values are stacked per prefix, so an inner declaration hides the outer one until Leave
      // uncovers it.
      FBound[prefix].push_back(a.value());
      FOrder.push_back(std::move(prefix));
      ++declared;
    }
    // Pushed even when it is 0, because Leave pops one count for each element entered.
    FCounts.push_back(declared);
  }
  // Drops the declarations of the element the walk leaves.
  void Leave() {
    // Must pair with an earlier Enter. If an element declares a and b and its child declares a
    // again, FOrder is a, b, a and FCounts is 2, 1; leaving the child pops one a and restores the
    // outer value.
    for (size_t n = FCounts.back(); n > 0; --n) {
      FBound[FOrder.back()].pop_back();
      FOrder.pop_back();
    }
    FCounts.pop_back();
  }
  // As LookupNamespaceURI(Element, Prefix) being non-empty.
  bool IsBound(const std::string& Prefix) const {
    if (Prefix == "xml" || Prefix == "xmlns") return true;
    auto it = FBound.find(Prefix);
    // The innermost value decides, and a prefix declared with an empty value counts as unbound.
    return it != FBound.end() && !it->second.empty() && !it->second.back().empty();
  }

 private:
  // Values by prefix, innermost last; a prefix that has gone out of scope may leave an empty
  // vector behind.
  std::unordered_map<std::string, std::vector<std::string>> FBound;
  // Prefixes declared by all open elements, in order of declaration.
  std::vector<std::string> FOrder;
  // For each open element, how many entries at the end of FOrder are its own.
  std::vector<size_t> FCounts;
};

void CheckAttributes(TXmlNode Element, const TPrefixScopes& Scopes) {
  // Scopes must already have entered Element, since an attribute may use a prefix declared beside
  // it. The views point into the tree and are sorted so that equal names become neighbours.
  std::vector<std::string_view> names;
  for (pugi::xml_attribute a : Element.attributes()) {
    std::string_view name = a.name();
    names.push_back(name);
    std::string prefix = GetPrefix(std::string(name));
    if (!prefix.empty() && prefix != "xmlns" && !Scopes.IsBound(prefix))
      throw ParseFault{NodeOffset(Element), "Reference to undeclared namespace prefix: '" + prefix + "'."};
  }
  if (names.size() < 2) return;
  std::sort(names.begin(), names.end());
  auto dup = std::adjacent_find(names.begin(), names.end());
  if (dup != names.end())
    throw ParseFault{NodeOffset(Element), "Duplicate attribute '" + std::string(*dup) + "'."};
}

// The checks that need the tree: one root element and no text beside it,
// prefixes bound, attributes unique, nesting bounded.
void PostCheck(pugi::xml_document& Doc) {
  int elements = 0;
  for (TXmlNode child = Doc.first_child(); child;) {
    // Taken before the child may be removed, after which it could no longer lead to its sibling.
    TXmlNode next = child.next_sibling();
    if (child.type() == pugi::node_element) {
      if (++elements > 1) throw ParseFault{NodeOffset(child), "Only one top level element is allowed."};
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      std::string_view v = child.value();
      if (v.find_first_not_of(" \t\r\n") != std::string_view::npos)
        throw ParseFault{NodeOffset(child), "Invalid at the top level of the document."};
      // Blank text around the root is dropped; comments and processing instructions there stay.
      Doc.remove_child(child);
    }
    child = next;
  }
  if (elements == 0) throw ParseFault{0, "XML document must have a top level element."};

  TXmlNode node = Doc.document_element();
  // The root is level 1. The walk uses a loop instead of recursion, so nesting costs no call stack
  // even before the limit is checked.
  int depth = 1;
  TPrefixScopes scopes;
  while (node) {
    const bool element = node.type() == pugi::node_element;
    if (element) {
      // Entered before the name checks, because an element may use a prefix that it declares
      // itself.
      scopes.Enter(node);
      std::string prefix = GetPrefix(node.name());
      if (!prefix.empty() && !scopes.IsBound(prefix))
        throw ParseFault{NodeOffset(node), "Reference to undeclared namespace prefix: '" + prefix + "'."};
      CheckAttributes(node, scopes);
    }
    if (node.first_child()) {
      // Text and comment children count as a level too, so an element at level 4096 may not have
      // any child.
      if (++depth > kMaxXmlDepth) throw ParseFault{NodeOffset(node), "The document is nested too deeply."};
      node = node.first_child();
      continue;
    }
    // An element without children is left at once; one with children stays open until the climb
    // below reaches it.
    if (element) scopes.Leave();
    // Climbs until a sibling is found. In <r><a/></r> the walk goes from a (depth 2) up to r
    // (depth 1), leaving r's scope, then to the document (depth 0), which ends it.
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (depth <= 0)
        node = TXmlNode();
      else
        scopes.Leave();  // every parent below the document is an element the walk entered
    }
    if (node) node = node.next_sibling();
  }
}

int LineOf(std::string_view Text, size_t Offset) {
  Offset = std::min(Offset, Text.size());
  return 1 + static_cast<int>(std::count(Text.begin(), Text.begin() + static_cast<ptrdiff_t>(Offset), '\n'));
}

// The line breaks of a text that is about to be parsed in place (which
// overwrites some of them), one bit per byte, for the line of a later fault.
class TLineBreaks {
 public:
  // One word covers 64 bytes, rounded up: 130 bytes take 3 words.
  explicit TLineBreaks(std::string_view Text) : FBits((Text.size() + 63) / 64) {
    for (size_t at = Text.find('\n'); at != std::string_view::npos; at = Text.find('\n', at + 1))
      FBits[at / 64] |= uint64_t(1) << (at % 64);
  }
  int LineOf(size_t Offset) const {
    // The offset is clamped to the bits that exist, because a parser's offset need not lie inside
    // the text.
    Offset = std::min(Offset, FBits.size() * 64);
    size_t breaks = 0;
    for (size_t w = 0; w < Offset / 64; ++w) breaks += static_cast<size_t>(std::popcount(FBits[w]));
    // Counts the part of the last word before Offset: for 70, word 0 whole and the low 6 bits of
    // word 1. The test also avoids reading past the vector when Offset is exactly its end.
    if (Offset % 64 != 0) breaks += static_cast<size_t>(std::popcount(FBits[Offset / 64] & ((uint64_t(1) << (Offset % 64)) - 1)));
    return 1 + static_cast<int>(breaks);
  }

 private:
  std::vector<uint64_t> FBits;
};

std::string Trim(std::string S) {
  const char* blanks = " \t\r\n";
  size_t b = S.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  size_t e = S.find_last_not_of(blanks);
  return S.substr(b, e - b + 1);
}

}  // namespace

void TXmlMarkupBound::Add(std::span<const uint8_t> Piece) {
  // A negative value means that the encoding is not yet known; until then bytes collect in FHead,
  // even across several short pieces.
  if (FEncoding < 0) {
    // The encoding is known from four bytes (or a shorter text's end).
    while (FHeadBytes < 4 && !Piece.empty()) {
      FHead[FHeadBytes++] = Piece[0];
      Piece = Piece.subspan(1);
    }
    // A text that ends before its fourth byte stays uncounted, which leaves out three "<" at most.
    if (FHeadBytes < 4) return;  // counted once four bytes are there
    size_t mark = 0;
    FEncoding = static_cast<int>(SniffEncoding(std::span<const uint8_t>(FHead, FHeadBytes), mark));
    // The held-back bytes are counted before the rest of the piece, so positions start at 0 and
    // the pairing of UTF-16 bytes comes out right.
    CountPiece(std::span<const uint8_t>(FHead, FHeadBytes));
  }
  CountPiece(Piece);
  // Tested after every piece, so a caller that feeds a stream can stop without reading all of it.
  if (FCount > kMaxXmlElements) throw EConvertError(FName + " holds too many XML elements.");
}

void TXmlMarkupBound::CountPiece(std::span<const uint8_t> Piece) {
  const auto encoding = static_cast<TTextEncoding>(FEncoding);
  if (encoding == TTextEncoding::Utf8) {
    // In valid UTF-8 this byte occurs only as the character itself. End tags and comments count as
    // well, <a></a> giving 2, so the figure is an upper bound on elements, not their number.
    FCount += static_cast<uint64_t>(std::count(Piece.begin(), Piece.end(), uint8_t('<')));
  } else {
    // A unit is the pair of bytes at an even position and the one after it.
    const bool big = encoding == TTextEncoding::Utf16BE;
    for (const uint8_t b : Piece) {
      // Position and previous byte are kept between calls, so a unit split over two pieces is
      // still seen.
      if (FPosition % 2 == 1) {
        const uint8_t high = big ? FPrevious : b, low = big ? b : FPrevious;
        if (high == 0 && low == '<') ++FCount;
      }
      FPrevious = b;
      ++FPosition;
    }
  }
}

TXmlDocument ParseXmlBytes(std::span<const uint8_t> Bytes, const std::string& Name) {
  // The caller keeps its bytes, so the in-place parse gets a private copy to overwrite.
  return ParseXmlBytes(std::vector<uint8_t>(Bytes.begin(), Bytes.end()), Name);
}

TXmlDocument ParseXmlBytes(std::vector<uint8_t>&& Bytes, const std::string& Name) {
  // The count comes first: it is cheap, and a member of millions of tiny
  // elements must cost neither a validation pass nor a tree.
  TXmlMarkupBound bound(Name);
  bound.Add(Bytes);
  TXmlDocument doc;
  size_t mark = 0;
  switch (SniffEncoding(Bytes, mark)) {
    case TTextEncoding::Utf16LE:
      doc.FBuffer = DecodeUtf16<std::vector<uint8_t>>(std::span<const uint8_t>(Bytes).subspan(mark), false);
      // The decoded text starts at the front of its buffer; the mark belonged to the UTF-16 input.
      mark = 0;
      break;
    case TTextEncoding::Utf16BE:
      doc.FBuffer = DecodeUtf16<std::vector<uint8_t>>(std::span<const uint8_t>(Bytes).subspan(mark), true);
      mark = 0;
      break;
    case TTextEncoding::Utf8:
      // Must come before the move, which empties Bytes. The mark stays in the buffer and is
      // stepped over below.
      CheckUtf8(std::span<const uint8_t>(Bytes).subspan(mark));
      doc.FBuffer = std::move(Bytes);
      break;
  }
  // Frees the UTF-16 source before the tree is built; clear() would keep its capacity.
  std::vector<uint8_t>().swap(Bytes);
  // From here on FBuffer must not be resized, since this pointer and later the tree refer into it.
  char* text = reinterpret_cast<char*>(doc.FBuffer.data()) + mark;
  const size_t length = doc.FBuffer.size() - mark;
  const std::string_view view(text, length);
  uint64_t attributes = 0;
  try {
    // The text is still untouched at this stage, so a fault's line can be counted from it
    // directly.
    attributes = PreScan(view);
  } catch (const ParseFault& f) {
    throw EConvertError(Name + ", line " + std::to_string(LineOf(view, f.Offset)) + ": " + Trim(f.Reason));
  }
  if (attributes > kMaxXmlAttributes) throw EConvertError(Name + " holds too many XML attributes.");
  // Has to be built before the parse, which changes the text that the line numbers refer to.
  const TLineBreaks breaks(view);
  try {
    pugi::xml_parse_result r = doc.Dom().load_buffer_inplace(text, length, kParseFlags, pugi::encoding_utf8);
    // A pugixml error is recast as a ParseFault so that it gets the same wording and line as the
    // faults of PostCheck.
    if (!r) throw ParseFault{static_cast<size_t>(std::max<ptrdiff_t>(0, r.offset)), r.description()};
    PostCheck(doc.Dom());
  } catch (const ParseFault& f) {
    throw EConvertError(Name + ", line " + std::to_string(breaks.LineOf(f.Offset)) + ": " + Trim(f.Reason));
  }
  return doc;
}

// ---------------------------------------------------------------------------
// Serialising

namespace {

// Walks the tags of Xml as EscapeAttributeTabs describes and writes "&#x9;"
// for every piece of a quoted value at which Match gives a length (0 where
// nothing matches). Xml itself comes back when nothing was replaced, or when
// a construct is unknown or unterminated.
template <class TMatch>
std::string RewriteValueTabs(const std::string& Xml, TMatch Match) {
  // Unchanged stretches are copied in blocks: out stays empty until the first match, and then
  // takes everything from copied up to it.
  std::string out;
  bool changed = false;
  size_t copied = 0;  // Xml[0, copied) is already in out
  size_t i = 0;
  const size_t n = Xml.size();
  for (;;) {
    size_t lt = Xml.find('<', i);
    if (lt == std::string::npos || lt + 1 >= n) break;
    char next = Xml[lt + 1];
    // Comments, CDATA sections and instructions are stepped over whole, because quotes inside them
    // do not delimit attribute values.
    if (next == '?' || next == '!') {
      std::string_view close;
      if (next == '?')
        close = "?>";
      else if (Xml.compare(lt, 4, "<!--") == 0)
        close = "-->";
      else if (Xml.compare(lt, 9, "<![CDATA[") == 0)
        close = "]]>";
      else
        return Xml;  // a document type declaration or another construct
      size_t end = Xml.find(close, lt + 2);
      if (end == std::string::npos) return Xml;
      i = end + close.size();
      continue;
    }
    size_t j = lt + 1;
    char quote = 0;
    for (; j < n; ++j) {
      char c = Xml[j];
      if (quote) {
        if (c == quote) {
          quote = 0;
        } else if (const size_t len = Match(Xml, j); len > 0) {
          out.append(Xml, copied, j - copied);
          out += "&#x9;";
          copied = j + len;
          changed = true;
          // The loop adds the last step itself: a five-character match at 10 sets copied to 15 and
          // j to 14, and the scan goes on at 15.
          j += len - 1;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // Text between tags is passed over by the next search for "<", so quotes and TABs in it are
    // left alone.
    i = j + 1;
    if (j >= n) break;
  }
  if (!changed) return Xml;
  out.append(Xml, copied, std::string::npos);
  return out;
}

// pugixml writes a TAB of an attribute value as "&#09;"; the system's
// spelling is "&#x9;". A "&" of the value itself is written "&amp;", so the
// five characters inside a value come from a TAB only.
std::string RespellTabReferences(std::string Xml) {
  constexpr std::string_view kPugiTab = "&#09;";
  if (Xml.find(kPugiTab) == std::string::npos) return Xml;
  return RewriteValueTabs(Xml, [kPugiTab](const std::string& S, size_t J) -> size_t {
    return S.compare(J, kPugiTab.size(), kPugiTab) == 0 ? kPugiTab.size() : 0;
  });
}

}  // namespace

std::string EscapeAttributeTabs(const std::string& Xml) {
  // Only TABs in quoted values matter: a later parse would turn them into blanks, whereas one
  // written as a reference is kept.
  if (Xml.find('\t') == std::string::npos) return Xml;
  return RewriteValueTabs(Xml, [](const std::string& S, size_t J) -> size_t { return S[J] == '\t' ? 1 : 0; });
}

namespace {

struct StringWriter : pugi::xml_writer {
  std::string Text;
  // pugixml may deliver the output in several chunks, which are joined here in order.
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// pugixml writes a CR of text content as it is, which a later parse turns into
// LF; written as a character reference it survives. Only text outside
// markup is touched (attribute values are already escaped; comments, CDATA
// and instructions cannot carry references).
std::string EscapeTextCarriageReturns(std::string Text) {
  if (Text.find('\r') == std::string::npos) return Text;
  std::string out;
  out.reserve(Text.size() + 16);
  const size_t n = Text.size();
  size_t i = 0;
  auto copyPast = [&](size_t From, std::string_view Close) {
    // The search begins after the opener, but the copy begins at i, so the opener is included. An
    // unterminated construct is copied to the end.
    size_t end = Text.find(Close, From);
    end = end == std::string::npos ? n : end + Close.size();
    out.append(Text, i, end - i);
    i = end;
  };
  while (i < n) {
    char c = Text[i];
    if (c == '\r') {
      // Text "a", CR, "b" becomes "a&#13;b", which parses back to the same three characters.
      out += "&#13;";
      ++i;
    } else if (c != '<') {
      out.push_back(c);
      ++i;
    } else if (Text.compare(i, 4, "<!--") == 0) {
      copyPast(i + 4, "-->");
    } else if (Text.compare(i, 9, "<![CDATA[") == 0) {
      copyPast(i + 9, "]]>");
    } else if (Text.compare(i, 2, "<?") == 0) {
      copyPast(i + 2, "?>");
    } else {
      // Finds the end of the tag with quotes respected, since a ">" may stand inside an attribute
      // value, and copies the tag unaltered.
      size_t j = i + 1;
      for (char quote = 0; j < n; ++j) {
        if (quote) {
          if (Text[j] == quote) quote = 0;
        } else if (Text[j] == '"' || Text[j] == '\'') {
          quote = Text[j];
        } else if (Text[j] == '>') {
          break;
        }
      }
      j = std::min(j + 1, n);
      out.append(Text, i, j - i);
      i = j;
    }
  }
  return out;
}

std::vector<uint8_t> FinishSerialized(std::string Text) {
  // The white space test tells a declaration from an instruction such as <?xml-stylesheet, which
  // must stay.
  if (Text.size() > 5 && Text.compare(0, 5, "<?xml") == 0 &&
      (Text[5] == '\t' || Text[5] == '\n' || Text[5] == '\r' || Text[5] == ' ')) {
    size_t end = Text.find("?>");
    if (end != std::string::npos) Text.erase(0, end + 2);
  }
  // The innermost call runs first: CRs of text, then pugixml's TAB references, then literal TABs
  // still present in values.
  Text = EscapeAttributeTabs(RespellTabReferences(EscapeTextCarriageReturns(std::move(Text))));
  static constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  std::vector<uint8_t> bytes(kDeclaration.size() + Text.size());
  std::memcpy(bytes.data(), kDeclaration.data(), kDeclaration.size());
  if (!Text.empty()) std::memcpy(bytes.data() + kDeclaration.size(), Text.data(), Text.size());
  return bytes;
}

// Raw format adds no indentation or line breaks, which would otherwise become text on the next
// parse. The declaration is suppressed because FinishSerialized puts its own in front.
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;

}  // namespace

std::vector<uint8_t> SerializeXml(const TXmlDocument& Doc) {
  StringWriter w;
  Doc.Dom().save(w, "", kSaveFlags, pugi::encoding_utf8);
  return FinishSerialized(std::move(w.Text));
}

std::vector<uint8_t> SerializeXml(TXmlNode Node) {
  StringWriter w;
  // An empty node produces the declaration alone.
  if (Node) Node.print(w, "", kSaveFlags, pugi::encoding_utf8);
  return FinishSerialized(std::move(w.Text));
}

// ---------------------------------------------------------------------------
// Node helpers

bool IsNode(TXmlNode V) { return !V.empty(); }

TXmlNodeType GetNodeType(TXmlNode Node) {
  switch (Node.type()) {
    case pugi::node_null: return ntNone;
    case pugi::node_element: return ntElement;
    case pugi::node_pcdata: return ntText;
    case pugi::node_cdata: return ntCData;
    case pugi::node_comment: return ntComment;
    case pugi::node_document: return ntDocument;
    // Processing instructions, among others, end up here.
    default: return ntOther;
  }
}

std::string GetPrefix(const std::string& QualifiedName) {
  size_t colon = QualifiedName.find(':');
  // "p:name" gives "p"; a name without a colon gives an empty string, which LookupNamespaceURI
  // reads as the default namespace.
  return colon == std::string::npos ? std::string() : QualifiedName.substr(0, colon);
}

// The view points into the tree and is valid only as long as the node's name is. "p:name" gives
// "name".
std::string_view LocalNameOf(TXmlNode Node) {
  const char* name = Node.name();  // "" for no node
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

std::string GetLocalName(TXmlNode Node) { return std::string(LocalNameOf(Node)); }

std::string LookupNamespaceURI(TXmlNode Node, const std::string& Prefix) {
  if (Prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  if (Prefix == "xmlns") return "http://www.w3.org/2000/xmlns/";
  const std::string attr = Prefix.empty() ? std::string("xmlns") : "xmlns:" + Prefix;
  for (TXmlNode n = Node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    // The nearest declaration wins even when its value is empty, so an inner xmlns="" cancels an
    // outer default namespace.
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return std::string();
}

std::string GetNamespaceURI(TXmlNode Node) {
  if (Node.type() != pugi::node_element) return std::string();
  return LookupNamespaceURI(Node, GetPrefix(Node.name()));
}

std::string GetAttr(TXmlNode Node, const std::string& Name) {
  if (Node.type() != pugi::node_element) return std::string();
  // A missing attribute reads as an empty string, the same as an empty one; HasAttr tells them
  // apart.
  return Node.attribute(Name.c_str()).value();
}

bool HasAttr(TXmlNode Node, const std::string& Name) {
  return Node.type() == pugi::node_element && Node.attribute(Name.c_str());
}

std::string GetNodeText(TXmlNode Node) {
  std::string text;
  // Direct children only: text inside nested elements is left out, and pieces separated by a
  // comment are joined.
  for (TXmlNode c = Node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

void SetAttr(TXmlNode Node, const std::string& Name, const std::string& Value) {
  // An existing attribute keeps its place among the others; a new one goes to the end.
  pugi::xml_attribute a = Node.attribute(Name.c_str());
  if (!a) a = Node.append_attribute(Name.c_str());
  a.set_value(Value.c_str());
}

TXmlNode AddChild(TXmlNode Parent, const std::string& Name) { return Parent.append_child(Name.c_str()); }

TXmlNode FindChild(TXmlNode Node, const std::string& LocalName) {
  for (TXmlNode c = Node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && GetLocalName(c) == LocalName) return c;
  return TXmlNode();
}

// ---------------------------------------------------------------------------
// XPath

namespace {

// Stages select with a handful of fixed expressions, often inside loops:
// each thread keeps its compiled queries (a bounded number of them).
constexpr size_t kMaxCachedQueries = 256;

const pugi::xpath_query& CompiledQuery(const std::string& XPath) {
  // The reference returned holds until a later call on this thread clears the cache, so use it
  // before compiling another expression.
  thread_local std::unordered_map<std::string, std::unique_ptr<pugi::xpath_query>> cache;
  auto it = cache.find(XPath);
  if (it != cache.end()) return *it->second;
  std::unique_ptr<pugi::xpath_query> query;
  try {
    // Compiled before the cache is touched, so an invalid expression costs no stored query.
    query = std::make_unique<pugi::xpath_query>(XPath.c_str());
  } catch (const pugi::xpath_exception& e) {
    throw EArgumentException("Invalid XPath expression \"" + XPath + "\": " + e.what());
  }
  // A full cache is emptied as a whole; expressions still in use are compiled again on their next
  // call.
  if (cache.size() >= kMaxCachedQueries) cache.clear();
  return *cache.emplace(XPath, std::move(query)).first->second;
}

pugi::xpath_node_set Select(TXmlNode Context, const std::string& XPath) {
  const pugi::xpath_query& query = CompiledQuery(XPath);
  // An expression such as count(//a) yields a number and is refused here with a message that
  // quotes it.
  if (query.return_type() != pugi::xpath_type_node_set)
    throw EArgumentException("The XPath expression \"" + XPath + "\" does not select nodes.");
  return query.evaluate_node_set(Context);
}

}  // namespace

std::vector<TXmlNode> SelectNodes(TXmlNode Context, const std::string& XPath) {
  std::vector<TXmlNode> nodes;
  if (!Context) return nodes;
  pugi::xpath_node_set set = Select(Context, XPath);
  // pugixml does not promise an order for the set; sorting puts it into document order.
  set.sort();
  nodes.reserve(set.size());
  // A match on an attribute has no node and is skipped, so "@x" selects nothing.
  for (const pugi::xpath_node& x : set)
    if (x.node()) nodes.push_back(x.node());
  return nodes;
}

TXmlNode SelectSingleNode(TXmlNode Context, const std::string& XPath) {
  if (!Context) return TXmlNode();
  pugi::xpath_node_set set = Select(Context, XPath);
  // Sorted first, so that the result is the first match in document order and not just the first
  // one found.
  set.sort();
  for (const pugi::xpath_node& x : set)
    if (x.node()) return x.node();
  return TXmlNode();
}

std::vector<TXmlNode> SelectElements(TXmlNode Context, std::initializer_list<std::string_view> Names) {
  std::vector<TXmlNode> nodes;
  if (!Context) return nodes;
  // The search starts at the root, so the whole document is covered whichever of its nodes Context
  // is. Names are compared in full, prefix included.
  ForEachElement(Context.root(), [&](TXmlNode node) {
    const std::string_view name = node.name();
    for (std::string_view wanted : Names)
      if (name == wanted) {
        nodes.push_back(node);
        // One match is enough; a name listed twice must not add the node twice.
        break;
      }
  });
  return nodes;
}

// ---------------------------------------------------------------------------
// Files

std::string MakeFileUri(const std::string& FileName) {
  std::error_code ec;
  // A relative name is resolved against the working folder; if that fails, the name is used as
  // given.
  std::filesystem::path full = std::filesystem::absolute(FileName, ec);
  if (ec) full = FileName;
  std::string p = full.lexically_normal().string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + p.size() * 3);
  // Unsigned, so bytes from 0x80 up give valid indexes into kHex. A blank becomes %20, and a
  // character of two UTF-8 bytes becomes two such groups.
  for (unsigned char c : p) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

bool NewGuidString(std::string& Guid) {
  uint8_t b[16];
  // On failure Guid is left unchanged, so callers must test the result.
  if (!platform::RandomBytes(b, sizeof b)) return false;
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  Guid.clear();
  // 32 hex digits, 4 hyphens and 2 braces. The hyphens before bytes 4, 6, 8 and 10 give groups of
  // 8, 4, 4, 4 and 12 digits.
  Guid.reserve(38);
  Guid.push_back('{');
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) Guid.push_back('-');
    Guid.push_back(kHex[b[i] >> 4]);
    Guid.push_back(kHex[b[i] & 15]);
  }
  Guid.push_back('}');
  return true;
}

std::string MakeTempName(const std::string& FileName) {
  std::string guid;
  if (!NewGuidString(guid)) throw EInOutError("Cannot create a temporary file name.");
  // The name extends the target's own, so the temporary file lies in the same folder and the later
  // move does not cross folders.
  return FileName + "." + guid + ".tmp";
}

void MoveIntoPlace(const std::string& Source, const std::string& Target, bool Replace, TStrings* Log) {
  int folderSync = 0;
  // rc tells whether the move itself failed and raises; folderSync reports the later step
  // separately and at most produces a log line.
  if (int rc = platform::MoveFile(Source, Target, Replace, folderSync); rc != 0)
    throw EOSError::FromCode(rc, "Cannot move \"" + Source + "\" to \"" + Target + "\". ");
  // The file is in place; only the folder's record of the rename may not be
  // on disk yet, which is worth a line but undoes nothing.
  if (folderSync != 0 && Log)
    Log->Add("WARN | Folder not synced after the move to \"" + ValidUtf8(Target) + "\" | " +
             ValidUtf8(EOSError::FromCode(folderSync).Message()));
}

TTempFileGuard::~TTempFileGuard() {
  // An empty name means there is nothing to delete. The result of the removal is dropped, since a
  // destructor may run while another exception is under way.
  if (!FFileName.empty()) platform::RemoveFile(FFileName);
}

void WriteNewFile(const std::string& FileName, std::span<const uint8_t> Bytes) {
  platform::FileHandle file;
  // A failed create leaves before any removal, so a file that already stands under this name is
  // not deleted.
  if (int rc = file.CreateNew(FileName); rc != 0)
    throw EOSError::FromCode(rc, "Cannot create file \"" + FileName + "\". ");
  int rc = file.WriteAll(Bytes.data(), Bytes.size());
  // Close runs whatever the write returned, and its error counts only if the write succeeded, so
  // the first failure is the one reported.
  if (int closeRc = file.Close(); rc == 0) rc = closeRc;
  if (rc != 0) {
    // The partly written file is removed before the error goes out.
    platform::RemoveFile(FileName);
    throw EOSError::FromCode(rc, "Cannot write file \"" + FileName + "\". ");
  }
}

std::string CommitAndMoveIntoPlace(TStrings* Log, const std::string& Temp, const std::string& FileName,
                                   bool ReplaceExisting) {
  // The committed name can differ from the one asked for, so callers must go on with the returned
  // value.
  std::string target = CommitOutputName(Log, FileName);
  try {
    // Replacing is allowed only under the requested name; a file already standing under any other
    // chosen name is not overwritten.
    MoveIntoPlace(Temp, target, ReplaceExisting && target == FileName, Log);
  } catch (...) {
    // The name was committed before the move, so a failed move has to take it back; the original
    // exception then continues.
    WithdrawOutputName(Log, target);
    throw;
  }
  return target;
}

std::string SaveOutputFile(TStrings* Log, const std::string& FileName, std::span<const uint8_t> Bytes,
                           bool ReplaceExisting) {
  TTempFileGuard temp(MakeTempName(FileName));
  // Writing comes before the commit, so a failed write leaves no output name to withdraw, and the
  // guard handles the temporary file.
  WriteNewFile(temp.FileName(), Bytes);
  std::string target = CommitAndMoveIntoPlace(Log, temp.FileName(), FileName, ReplaceExisting);
  // After the move the temporary name is no longer this call's to delete.
  temp.Release();
  return target;
}
