/*
 * Parses a version 5 MTEF equation stream into a flat list of records, checks it, lets it be
 * edited and writes it back. TWireReader does the bounded reads, TMTEFRecord decodes one record
 * while keeping its raw bytes, and TMTEFDocument walks the list to work out nesting, fonts, sizes
 * and colours. The raw bytes are the truth: Serialize joins them, and decoded fields are only a
 * view of them. After bytes or the list change, ReindexAndValidate must run, or the derived fields
 * describe the old state. Input that breaks a rule ends in an EMTEFEditError.
 */
#include "equations/Zirvo.MTEFRecords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "equations/EquationsText.h"

using equations::IntText;

namespace {

[[noreturn]] void Fail(const std::string& Message) { throw EMTEFEditError(Message); }

// The list accessors return references, so a record without lists needs empty objects that outlive
// the call.
const std::vector<std::string> NoTexts;
const std::vector<TMTEFFontStyle> NoStyles;
const std::vector<int32_t> NoInts;
const std::vector<uint8_t> NoBytes;

// Option bit of object records: nudge bytes follow the options byte and must be read before the
// rest of the record.
constexpr uint8_t OptNudge = 8;

bool IsObjectTag(uint8_t Tag) { return Tag >= mtLine && Tag <= mtEmbell; }
bool IsSizeTag(uint8_t Tag) { return Tag >= mtSize && Tag <= mtSubSym; }

// Values up to 254 take one byte; larger ones take the marker 255 and a little-endian word. So 254
// is FE, 255 is FF FF 00 and 300 is FF 2C 01. TWireReader::UnsignedValue reads this form back.
void PutUnsigned(std::vector<uint8_t>& Out, int64_t Value) {
  if (Value < 0 || Value > 65535) Fail("MTEF unsigned integer is out of range");
  if (Value < 255) {
    Out.push_back(static_cast<uint8_t>(Value));
  } else {
    Out.push_back(255);
    Out.push_back(static_cast<uint8_t>(Value & 0xFF));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
  }
}

// Little-endian, low 16 bits only: 1000 becomes E8 03. Callers pass colour components, which stay
// within 0 to 1000.
void PutWord(std::vector<uint8_t>& Out, int32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value & 0xFF));
  Out.push_back(static_cast<uint8_t>((Value >> 8) & 0xFF));
}

// A strict dimension value: the digits as read, normalised.
std::string NormalizeDimension(std::string_view Body, bool Minus) {
  // Trailing zeros may go only after a decimal point, or "100" would shrink to "1". "3.0" loses
  // its zero here and then its bare point.
  if (Body.find('.') != std::string_view::npos) {
    while (!Body.empty() && Body.back() == '0') Body.remove_suffix(1);
    if (!Body.empty() && Body.back() == '.') Body.remove_suffix(1);
  }
  while (!Body.empty() && Body.front() == '0') Body.remove_prefix(1);
  // Nothing is left of a zero value: "0.00" goes to "0.", "0" and then empty. It is written as "0"
  // without a sign, while "-00.50" becomes "-0.5".
  const bool zero = Body.empty();
  std::string out;
  if (Minus && !zero) out.push_back('-');
  if (zero || Body.front() == '.') out.push_back('0');
  out.append(Body);
  return out;
}

// Slots and template characters of the template selectors the check knows.
enum TCharRule : uint8_t { crFixed, crVariation, crSelector14, crOnePlusVariation, crIntegral };
// The expected children of a template: first Slots objects that are LINE or PILE, then CHAR
// objects whose number Rule works out, from the variation where it matters.
struct TTemplateShape {
  uint8_t Slots;
  TCharRule Rule;
  uint8_t Chars;  // for crFixed
};
// Indexed by selector, so the order of the entries is their meaning. CheckChildren accepts a
// selector beyond the table without checking its slots.
constexpr std::array<TTemplateShape, 38> TemplateShapes = {{
    {1, crVariation, 0}, {1, crVariation, 0}, {1, crVariation, 0}, {1, crVariation, 0},  // 0-3
    {1, crVariation, 0}, {1, crVariation, 0}, {1, crVariation, 0}, {1, crVariation, 0},  // 4-7
    {1, crVariation, 0},                                                                 // 8
    {1, crFixed, 2},                                                                     // 9
    {2, crFixed, 0}, {2, crFixed, 0},                                                    // 10, 11
    {1, crFixed, 0}, {1, crFixed, 0},                                                    // 12, 13
    {2, crSelector14, 0},                                                                // 14
    {3, crIntegral, 0},                                                                  // 15
    {3, crFixed, 1}, {3, crFixed, 1}, {3, crFixed, 1}, {3, crFixed, 1}, {3, crFixed, 1},  // 16-20
    {4, crFixed, 0}, {4, crFixed, 0},                                                    // 21, 22
    {3, crFixed, 0},                                                                     // 23
    {2, crFixed, 1}, {2, crFixed, 1},                                                    // 24, 25
    {2, crFixed, 0}, {2, crFixed, 0}, {2, crFixed, 0}, {2, crFixed, 0},                  // 26-29
    {2, crOnePlusVariation, 0},                                                          // 30
    {1, crFixed, 1}, {1, crFixed, 1}, {1, crFixed, 1},                                   // 31-33
    {1, crFixed, 0}, {1, crFixed, 0}, {1, crFixed, 0}, {1, crFixed, 0},                  // 34-37
}};

// For crIntegral the variation does not give the glyph count; whatever follows the three slots is
// taken as glyphs, and there must be 1 to this many.
constexpr int32_t MaxIntegralGlyphs = 4;

}  // namespace

// ---- TWireReader -----------------------------------------------------------

TWireReader::TWireReader(std::span<const uint8_t> AData, bool AStrictPreferences, int32_t Start)
    : FData(AData), FPosition(Start), FStrictPreferences(AStrictPreferences) {}

// Reads test the bounds before moving, so the position reported is where the failing read would
// have started.
void TWireReader::Truncated() const { Fail("Truncated MTEF at byte " + IntText(FPosition)); }

uint8_t TWireReader::ByteValue() {
  if (FPosition < 0 || FPosition >= static_cast<int64_t>(FData.size())) Truncated();
  return FData[FPosition++];
}

// Little-endian. The sum is made in 64 bits so that a position near the 32-bit limit cannot wrap
// past the check.
int32_t TWireReader::WordValue() {
  if (FPosition < 0 || static_cast<int64_t>(FPosition) + 2 > static_cast<int64_t>(FData.size())) Truncated();
  const int32_t v = FData[FPosition] | (FData[FPosition + 1] << 8);
  FPosition += 2;
  return v;
}

// Also accepts the long form for a small value, such as FF 05 00 for 5, so encoding the value
// again need not give the same bytes.
int32_t TWireReader::UnsignedValue() {
  const uint8_t b = ByteValue();
  return b == 255 ? WordValue() : b;
}

// One byte is biased by 128, so 131 is 3 and 126 is -2; after the marker 255 a word is biased by
// 32768. For a CHAR the sign matters: CheckStructure looks negative typefaces up in FontStyles and
// positive ones in Preferences.
int32_t TWireReader::SignedValue() {
  const uint8_t b = ByteValue();
  return b == 255 ? WordValue() - 32768 : b - 128;
}

void TWireReader::Skip(int32_t Count) {
  if (Count < 0 || static_cast<int64_t>(FPosition) + Count > static_cast<int64_t>(FData.size())) Truncated();
  FPosition += Count;
}

// The result includes the terminating zero, so it always holds at least one byte. Callers wanting
// text drop the last byte; the colour name keeps it so that it can be written back whole.
std::vector<uint8_t> TWireReader::CString() {
  const int32_t start = FPosition;
  while (ByteValue() != 0) {
  }
  return std::vector<uint8_t>(FData.begin() + start, FData.begin() + FPosition);
}

// Two bytes normally; when both are 128 they are a marker and four more follow, so the result is 2
// or 6 bytes long.
std::vector<uint8_t> TWireReader::Nudge() {
  const int32_t start = FPosition;
  const uint8_t a = ByteValue();
  const uint8_t b = ByteValue();
  if (a == 128 && b == 128) Skip(4);
  return std::vector<uint8_t>(FData.begin() + start, FData.begin() + FPosition);
}

// The high half comes first and the low half waits in FNibbleByte for the next call. The position
// has already passed that byte, so byte reads must not be mixed in until Dimensions has dropped
// the waiting half.
uint8_t TWireReader::Nibble() {
  if (FHaveLowNibble) {
    FHaveLowNibble = false;
    return FNibbleByte & 0x0F;
  }
  FNibbleByte = ByteValue();
  FHaveLowNibble = true;
  return FNibbleByte >> 4;
}

// A count byte, then for each value a unit nibble, its digits and an end nibble 15. Values are
// packed without byte alignment. With count 1, the bytes 21 2A 5F are unit 2 and the digits 1, 2,
// point, 5, giving "212.5": the first character is the unit, not a digit.
void TWireReader::Dimensions(std::vector<std::string>& Values) {
  Values.clear();
  FHaveLowNibble = false;
  const int32_t count = ByteValue();
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t unit = Nibble();
    if (unit > 4) Fail("Invalid MTEF dimension unit");
    std::string body;
    bool point = false, minus = false, digit = false;
    int32_t nibbles = 0;
    for (;;) {
      const uint8_t n = Nibble();
      if (n == 15) break;
      if (n >= 12) Fail("Invalid MTEF dimension digit");
      // Without strict preferences the nibbles are only consumed, so the position ends up right
      // but Values stays empty.
      if (!FStrictPreferences) continue;
      if (++nibbles > MaxMTEFDimensionNibbles) Fail("MTEF dimension is too long");
      if (n <= 9) {
        body.push_back(static_cast<char>('0' + n));
        digit = true;
      } else if (n == 10) {
        if (point) Fail("Invalid MTEF dimension decimal point");
        point = true;
        body.push_back('.');
      } else {
        // A minus sign is accepted only as the first nibble after the unit.
        if (nibbles != 1) Fail("Invalid MTEF dimension minus sign");
        minus = true;
      }
    }
    if (FStrictPreferences) {
      if (!digit) Fail("Empty MTEF dimension");
      Values.push_back(static_cast<char>('0' + unit) + NormalizeDimension(body, minus));
    }
  }
  // An odd number of nibbles leaves half a byte over, which must be zero. It is dropped so that
  // the next read starts on a whole byte.
  if (FHaveLowNibble && (FNibbleByte & 0x0F) != 0) Fail("Invalid MTEF dimension padding");
  FHaveLowNibble = false;
}

// ---- TMTEFRecord -----------------------------------------------------------

TMTEFRecord::TMTEFRecord() = default;

// The bytes must hold exactly one record. Preferences are decoded leniently here;
// ReindexAndValidate decodes them again with the document's own setting.
TMTEFRecord::TMTEFRecord(const std::vector<uint8_t>& AData) {
  SetData(AData);
  if (Decode(Data(), 0, false) != FLength) Fail("Trailing data inside a new MTEF record");
}

// Copies this record's bytes into a store of its own and decodes them afresh. What CheckStructure
// derived, such as the parent, the colour index or a CHAR's font name, is not carried over.
std::unique_ptr<TMTEFRecord> TMTEFRecord::Clone() const {
  const auto d = Data();
  return std::make_unique<TMTEFRecord>(std::vector<uint8_t>(d.begin(), d.end()));
}

// A view into FStore, not a copy: SetData may release the bytes it points to, so take it again
// after a change.
std::span<const uint8_t> TMTEFRecord::Data() const {
  if (!FStore) return {};
  return std::span<const uint8_t>(FStore->data() + FStart, static_cast<size_t>(FLength));
}

// Replaces the bytes of this record alone; others sharing the old store keep it. The decoded
// fields still show the old bytes until Decode runs again, and NormalizeCMYK relies on that.
void TMTEFRecord::SetData(const std::vector<uint8_t>& AData) {
  // No record can be longer than a whole stream; offsets stay within 32 bits.
  if (static_cast<int64_t>(AData.size()) > MaxMTEFStreamBytes) Fail("MTEF exceeds maximum byte length");
  SetShared(std::make_shared<const std::vector<uint8_t>>(AData), 0, static_cast<int32_t>(AData.size()));
}

// Parsed records all point into one copy of the stream, and each keeps that copy alive.
void TMTEFRecord::SetShared(const std::shared_ptr<const std::vector<uint8_t>>& Store, int32_t Start,
                            int32_t Length) {
  FStore = Store;
  FStart = Start;
  FLength = Length;
}

// The nudge range dates from the last Decode. If SetData has since made the record too short for
// it, the result is empty instead of running past the end.
std::span<const uint8_t> TMTEFRecord::Nudge() const {
  const auto d = Data();
  if (FNudgeLength == 0 || static_cast<size_t>(FNudgeStart) + FNudgeLength > d.size()) return {};
  return d.subspan(FNudgeStart, FNudgeLength);
}

// Created on first use, so that only colour definitions and preferences pay for the lists.
TMTEFRecordLists& TMTEFRecord::Lists() {
  if (!FLists) FLists = std::make_unique<TMTEFRecordLists>();
  return *FLists;
}

const std::vector<std::string>& TMTEFRecord::PreferenceSizes() const {
  return FLists ? FLists->PreferenceSizes : NoTexts;
}
const std::vector<std::string>& TMTEFRecord::PreferenceSpacing() const {
  return FLists ? FLists->PreferenceSpacing : NoTexts;
}
const std::vector<TMTEFFontStyle>& TMTEFRecord::PreferenceStyles() const {
  return FLists ? FLists->PreferenceStyles : NoStyles;
}
const std::vector<int32_t>& TMTEFRecord::ColorComponents() const {
  return FLists ? FLists->ColorComponents : NoInts;
}
const std::vector<uint8_t>& TMTEFRecord::ColorName() const { return FLists ? FLists->ColorName : NoBytes; }

// Reads one record at Start and returns its length in bytes. The decoded fields are reset first
// because ReindexAndValidate runs this again on the same object. Only rules that one record can
// answer are checked here; references to fonts, colours and encodings wait for CheckStructure.
int32_t TMTEFRecord::Decode(std::span<const uint8_t> Bytes, int32_t Start, bool StrictPreferences) {
  TWireReader r(Bytes, StrictPreferences, Start);
  Tag = r.ByteValue();
  Options = 0;
  OpensList = false;
  FNudgeStart = FNudgeLength = 0;
  Typeface = 0;
  MTCode = FontPosition = -1;
  HasMTCode = HasFont8 = HasFont16 = false;
  TypefaceDataOffset = MTCodeDataOffset = FontPositionDataOffset = -1;
  Selector = -1;
  Variation = TemplateOptions = Rows = Cols = UnsignedValue = FontEncodingIndex = FontBits = 0;
  FontName.clear();
  EncodingName.clear();
  PreferenceStyleDataOffset = -1;
  FLists.reset();
  SizeKind = SizeLogical = -1;
  SizeDelta = 0;

  // Offsets are kept relative to the record's first byte, so they stay right wherever the record
  // ends up in the stream.
  const auto here = [&] { return r.Position() - Start; };
  if (IsObjectTag(Tag)) {
    Options = r.ByteValue();
    if (Options & OptNudge) {
      FNudgeStart = here();
      FNudgeLength = static_cast<int32_t>(r.Nudge().size());
    }
  }
  // Tags from mtFutureFirst on carry their own length and can be skipped unread. The ones between
  // have no length to go by, so the rest of the stream could not be found.
  if (Tag > mtEncodingDef) {
    if (Tag < mtFutureFirst) Fail("Unsupported MTEF record " + IntText(Tag));
    r.Skip(r.UnsignedValue());
    return here();
  }
  switch (Tag) {
    case mtEnd:
      break;
    case mtLine:
      if (Options & 4) r.Skip(2);
      // A LINE with option 1 has no list and therefore no END of its own. Treating it as open
      // would pair every later END with the wrong list.
      OpensList = !(Options & 1);
      break;
    case mtChar:
      // Options 4 and 16 select an 8-bit or a 16-bit font position, never both. Option 32 leaves
      // out the MTCode, so one of the two must then be present to identify the character.
      if ((Options & 4) && (Options & 16)) Fail("Mutually exclusive MTEF CHAR encodings");
      if ((Options & 32) && !(Options & 4) && !(Options & 16)) Fail("MTEF CHAR has no character identity");
      // The bytes after the tag for options 4 with 83 78 00 41 give typeface 3 at offset 2, MTCode
      // 120 at offset 3 and font position 65 at offset 5.
      TypefaceDataOffset = here();
      Typeface = r.SignedValue();
      HasMTCode = !(Options & 32);
      if (HasMTCode) {
        MTCodeDataOffset = here();
        MTCode = r.WordValue();
      }
      HasFont8 = (Options & 4) != 0;
      HasFont16 = (Options & 16) != 0;
      if (HasFont8 || HasFont16) {
        FontPositionDataOffset = here();
        FontPosition = HasFont8 ? r.ByteValue() : r.WordValue();
      }
      // Option 1 means a list of embellishments follows, closed by its own END.
      OpensList = (Options & 1) != 0;
      break;
    case mtTmpl: {
      Selector = r.ByteValue();
      const uint8_t v = r.ByteValue();
      // With the high bit set a second byte supplies bits 8 and up: 85 02 is 0x0205, or 517.
      Variation = (v & 0x80) ? ((v & 0x7F) | (r.ByteValue() << 8)) : v;
      TemplateOptions = r.ByteValue();
      OpensList = true;
      break;
    }
    case mtPile:
      r.Skip(2);
      OpensList = true;
      break;
    case mtMatrix:
      r.Skip(3);
      Rows = r.ByteValue();
      Cols = r.ByteValue();
      // There is one more partition line than rows, at two bits each, rounded up to whole bytes: 3
      // rows take one byte and 4 rows take two. Columns work the same way.
      r.Skip((Rows + 4) / 4);
      r.Skip((Cols + 4) / 4);
      OpensList = true;
      break;
    case mtEmbell:
      UnsignedValue = r.ByteValue();
      break;
    case mtRuler:
      r.Skip(3 * r.ByteValue());
      break;
    case mtFontStyleDef:
      UnsignedValue = r.UnsignedValue();
      FontBits = r.ByteValue();
      break;
    case mtSize: {
      SizeKind = r.ByteValue();
      // Three layouts. 100 has a logical size and a signed 16-bit delta, 101 has two skipped bytes
      // and leaves SizeLogical at -1, and 0 to 7 is itself the logical size with a delta byte
      // biased by 128, so 130 means +2.
      if (SizeKind == 100) {
        SizeLogical = r.ByteValue();
        SizeDelta = static_cast<int16_t>(static_cast<uint16_t>(r.WordValue()));
      } else if (SizeKind == 101) {
        r.Skip(2);
      } else if (SizeKind <= 7) {
        SizeLogical = SizeKind;
        SizeDelta = r.ByteValue() - 128;
      } else {
        Fail("Unsupported MTEF size " + IntText(SizeKind));
      }
      break;
    }
    case mtColor:
      UnsignedValue = r.UnsignedValue();
      break;
    case mtColorDef: {
      Options = r.ByteValue();
      auto& lists = Lists();
      const int count = (Options & 1) ? 4 : 3;
      for (int i = 0; i < count; ++i) {
        const int32_t c = r.WordValue();
        // This bound keeps the arithmetic in CmykColorDef within 0 to 1000.
        if (c > MaxMTEFColorComponent) Fail("MTEF color component exceeds 1000");
        lists.ColorComponents.push_back(c);
      }
      if (Options & 4) lists.ColorName = r.CString();
      break;
    }
    case mtFontDef: {
      UnsignedValue = r.UnsignedValue();
      FontEncodingIndex = UnsignedValue;
      const auto name = r.CString();
      FontName = equations::WidenBytes(std::span<const uint8_t>(name).first(name.size() - 1));
      break;
    }
    case mtEqnPrefs: {
      Options = r.ByteValue();
      auto& lists = Lists();
      r.Dimensions(lists.PreferenceSizes);
      r.Dimensions(lists.PreferenceSpacing);
      PreferenceStyleDataOffset = here();
      const int32_t count = r.ByteValue();
      lists.PreferenceStyles.reserve(count);
      for (int32_t i = 0; i < count; ++i) {
        TMTEFFontStyle style;
        style.FontIndex = r.UnsignedValue();
        // Font index 0 means no font, and no style byte follows it; reading one would shift
        // everything after it.
        if (style.FontIndex != 0) style.Bits = r.ByteValue();
        lists.PreferenceStyles.push_back(style);
      }
      break;
    }
    case mtEncodingDef: {
      const auto name = r.CString();
      EncodingName = equations::WidenBytes(std::span<const uint8_t>(name).first(name.size() - 1));
      break;
    }
    default:  // FULL, SUB, SUB2, SYM, SUBSYM
      break;
  }
  return here();
}

// ---- TMTEFDocument ---------------------------------------------------------

TMTEFDocument::TMTEFDocument(const std::vector<uint8_t>& Input, bool AStrictPreferences)
    : FStrictPreferences(AStrictPreferences) {
  if (Input.empty() || static_cast<int64_t>(Input.size()) > MaxMTEFStreamBytes) Fail("Invalid MTEF byte length");
  if (Input[0] != 5) Fail("Only MTEF version 5 is supported");
  TWireReader header(Input, FStrictPreferences);
  // The header is five fixed bytes, a zero-terminated string and one more byte. It is kept raw,
  // and Serialize writes it back unchanged.
  header.Skip(5);
  header.CString();
  header.Skip(1);
  Header.assign(Input.begin(), Input.begin() + header.Position());

  const auto store = std::make_shared<const std::vector<uint8_t>>(Input);
  const int32_t size = static_cast<int32_t>(store->size());
  int32_t pos = header.Position();
  // A record takes three bytes or more on average; a long stream grows from
  // the first 65,536.
  Records.reserve(std::min<size_t>(static_cast<size_t>(size - pos) / 3 + 1, 65536));
  // Decode consumes at least the tag byte, so the loop always advances. The length is known only
  // afterwards, hence SetShared comes second.
  while (pos < size) {
    if (static_cast<int32_t>(Records.size()) >= MaxMTEFRecords) Fail("Too many MTEF records");
    auto rec = std::make_unique<TMTEFRecord>();
    const int32_t length = rec->Decode(*store, pos, FStrictPreferences);
    rec->SetShared(store, pos, length);
    pos += length;
    Records.push_back(std::move(rec));
  }
  CheckStructure();
}

TMTEFDocument::~TMTEFDocument() = default;

// Rebuilds all tables and derived record fields from nothing, so it can be repeated after edits.
// One walk in stream order keeps a stack of open lists and the size, colour and preferences in
// force; definitions must therefore come before their use. A second pass checks the children,
// which needs each list's EndIndex.
void TMTEFDocument::CheckStructure() {
  // Entry 0 is a placeholder because stream indexes start at 1. Four encodings are predefined, so
  // the first ENCODING_DEF gets index 5.
  Fonts.assign(1, TMTEFFont{});
  FontStyles.assign(1, TMTEFFontStyle{});
  Preferences.assign(1, TMTEFFontStyle{});
  Encodings = {"", "MTCode", "Unknown", "Symbol", "MT Extra"};
  ColorCount = 0;

  const int32_t count = static_cast<int32_t>(Records.size());
  std::vector<int32_t> stack;
  std::vector<int32_t> children(count, 0);
  int32_t latestSize = -1, latestBaseSize = -1, color = 0, latestPrefs = -1, finalEnd = -1, trailingEnds = 0;
  int64_t offset = static_cast<int64_t>(Header.size());

  for (int32_t i = 0; i < count; ++i) {
    TMTEFRecord& rec = *Records[i];
    rec.Offset = static_cast<int32_t>(offset);
    offset += rec.FLength;
    if (offset > MaxMTEFStreamBytes) Fail("MTEF exceeds maximum byte length");
    rec.ParentIndex = stack.empty() ? -1 : stack.back();
    // A record ends at itself unless it opens a list; then the matching END overwrites this.
    rec.EndIndex = i;
    rec.SlotIndex = -1;
    // These hold the state before the record takes effect: a COLOR record carries the colour it
    // replaces, not the one it sets.
    rec.SizeRecordIndex = latestSize;
    rec.SizeBaseRecordIndex = latestBaseSize;
    rec.ColorIndex = color;
    rec.PreferenceRecordIndex = latestPrefs;
    if (rec.ParentIndex >= 0) {
      const TMTEFRecord& parent = *Records[rec.ParentIndex];
      // The nearest enclosing template, passed down through lines and piles, so a CHAR in a LINE
      // of a template still gets its selector.
      rec.TemplateSelector = parent.Tag == mtTmpl ? parent.Selector : parent.TemplateSelector;
    } else {
      rec.TemplateSelector = -1;
    }

    if (finalEnd >= 0) {
      // Up to two extra ENDs are tolerated after the final one, and nothing else.
      if (rec.Tag != mtEnd || ++trailingEnds > 2) Fail("Unexpected data after final MTEF END");
      continue;
    }
    // Only objects take a slot number; size and colour records between them do not shift the
    // count.
    if (IsObjectTag(rec.Tag) && rec.ParentIndex >= 0) rec.SlotIndex = children[rec.ParentIndex]++;

    switch (rec.Tag) {
      case mtEnd:
        // An END with no open list is the one that closes the equation.
        if (stack.empty()) {
          finalEnd = i;
        } else {
          Records[stack.back()]->EndIndex = i;
          stack.pop_back();
        }
        break;
      case mtFontStyleDef:
        if (rec.UnsignedValue < 1 || rec.UnsignedValue >= static_cast<int32_t>(Fonts.size()))
          Fail("Undefined MTEF FONT_STYLE_DEF font");
        if (rec.FontBits > 3) Fail("Invalid MTEF font style bits");
        FontStyles.push_back({rec.UnsignedValue, rec.FontBits});
        break;
      case mtColor:
        // Index 0 needs no definition and is the colour in force at the start.
        if (rec.UnsignedValue > ColorCount) Fail("Undefined MTEF color index");
        color = rec.UnsignedValue;
        break;
      case mtColorDef:
        ++ColorCount;
        break;
      case mtFontDef:
        if (rec.UnsignedValue < 1 || rec.UnsignedValue >= static_cast<int32_t>(Encodings.size()))
          Fail("Undefined MTEF font encoding");
        Fonts.push_back({rec.UnsignedValue, rec.FontName});
        break;
      case mtEqnPrefs: {
        latestPrefs = i;
        const auto& styles = rec.PreferenceStyles();
        // A new preferences record replaces the whole table; styles it does not list are gone for
        // the characters that follow.
        Preferences.assign(styles.size() + 1, TMTEFFontStyle{});
        for (size_t j = 0; j < styles.size(); ++j) {
          if (styles[j].FontIndex >= static_cast<int32_t>(Fonts.size()) || styles[j].Bits > 3)
            Fail("Invalid MTEF preference font");
          Preferences[j + 1] = styles[j];
        }
        break;
      }
      case mtEncodingDef:
        Encodings.push_back(rec.EncodingName);
        break;
      case mtChar: {
        // A CHAR holds only a typeface number, so its font is looked up here in the tables as they
        // stand at this point. An undefined negative typeface is an error, while 0 or a positive
        // one beyond the preferences just leaves the font empty.
        rec.FontBits = rec.FontEncodingIndex = 0;
        rec.FontName.clear();
        rec.EncodingName.clear();
        const TMTEFFontStyle* style = nullptr;
        if (rec.Typeface < 0) {
          if (-static_cast<int64_t>(rec.Typeface) >= static_cast<int64_t>(FontStyles.size()))
            Fail("Undefined MTEF CHAR font style");
          style = &FontStyles[-rec.Typeface];
        } else if (rec.Typeface >= 1 && rec.Typeface < static_cast<int32_t>(Preferences.size())) {
          style = &Preferences[rec.Typeface];
        }
        if (style) {
          rec.FontBits = style->Bits;
          if (style->FontIndex > 0) {
            if (style->FontIndex >= static_cast<int32_t>(Fonts.size())) Fail("Undefined MTEF CHAR font");
            const TMTEFFont& font = Fonts[style->FontIndex];
            rec.FontName = font.Name;
            rec.FontEncodingIndex = font.EncodingIndex;
            // Needs no bounds test: the index was checked when the font was defined, and Encodings
            // only grows during the walk.
            rec.EncodingName = Encodings[font.EncodingIndex];
          }
        }
        break;
      }
      default:
        if (IsSizeTag(rec.Tag)) {
          latestSize = i;
          // A logical size of 7 becomes the latest size but not the base, so SizeBaseRecordIndex
          // keeps pointing to the size record before it.
          if (rec.SizeLogical != 7) latestBaseSize = i;
        }
        break;
    }
    if (rec.OpensList) {
      if (static_cast<int32_t>(stack.size()) >= MaxMTEFNesting) Fail("MTEF nesting limit exceeded");
      // Pushed last, so that the record's own parent is the outer list and not itself.
      stack.push_back(i);
    }
  }
  if (!stack.empty()) Fail("Incomplete MTEF object list");
  if (finalEnd < 0) Fail("Missing final MTEF END");

  std::vector<uint8_t> tags;  // one list's object tags, reused from list to list
  for (int32_t i = 0; i < count; ++i) {
    const TMTEFRecord& rec = *Records[i];
    // Option 2 promises a ruler, which must be the very next record.
    if ((rec.Tag == mtLine || rec.Tag == mtPile) && (rec.Options & 2) &&
        (i + 1 >= count || Records[i + 1]->Tag != mtRuler))
      Fail("Missing MTEF ruler");
    if (rec.OpensList) CheckChildren(i, tags);
  }
}

// Collects the tags of the direct child objects and compares them with what the list's type
// allows. It needs ParentIndex and EndIndex from the walk. A LINE may hold any objects.
void TMTEFDocument::CheckChildren(int32_t Index, std::vector<uint8_t>& Tags) const {
  const TMTEFRecord& list = *Records[Index];
  if (list.Tag == mtLine) return;
  Tags.clear();
  for (int32_t j = Index + 1; j < list.EndIndex; ++j) {
    const TMTEFRecord& child = *Records[j];
    if (!IsObjectTag(child.Tag) || child.ParentIndex != Index) continue;
    Tags.push_back(child.Tag);
    // Jumps to the child's END, so objects nested deeper are not visited.
    if (child.OpensList) j = child.EndIndex;
  }
  const auto all = [&](uint8_t Tag) { return std::all_of(Tags.begin(), Tags.end(), [&](uint8_t t) { return t == Tag; }); };
  switch (list.Tag) {
    case mtChar:
      if (!all(mtEmbell)) Fail("Non-embellishment object in MTEF CHAR");
      return;
    case mtPile:
    case mtMatrix:
      // MathType 6 writes a pile, matrix or template straight into a cell or
      // pile line, standing for a line that holds it alone.
      if (!std::all_of(Tags.begin(), Tags.end(),
                       [](uint8_t t) { return t == mtLine || t == mtPile || t == mtMatrix || t == mtTmpl; }))
        Fail("Non-LINE object in MTEF PILE/MATRIX");
      // A matrix of 2 rows and 3 columns must hold exactly 6 cells.
      if (list.Tag == mtMatrix &&
          (list.Rows == 0 || list.Cols == 0 || static_cast<int32_t>(Tags.size()) != list.Rows * list.Cols))
        Fail("MTEF MATRIX cell count mismatch");
      return;
    case mtTmpl:
      break;
    default:
      return;
  }
  if (list.Selector < 0 || list.Selector >= static_cast<int32_t>(TemplateShapes.size())) return;
  const TTemplateShape& shape = TemplateShapes[list.Selector];
  const int32_t v = list.Variation;
  // The number of set bits among the lowest two: variation 3 gives 2, 1 or 2 gives 1, and 0 gives
  // none.
  const int32_t nv = (v & 1) + ((v >> 1) & 1);
  const int32_t have = static_cast<int32_t>(Tags.size());
  const auto sel = [&] { return IntText(list.Selector); };  // for a failure only
  int32_t chars = shape.Chars;
  switch (shape.Rule) {
    case crFixed: break;
    case crVariation: chars = nv; break;
    // Here low bits of 1 or 2 call for two characters, and 0 or 3 for one.
    case crSelector14: chars = ((v & 3) == 1 || (v & 3) == 2) ? 2 : 1; break;
    case crOnePlusVariation: chars = 1 + nv; break;
    case crIntegral:
      // Tested first, as too few children would make the glyph count negative. With 5 children and
      // 3 slots, 2 are glyphs.
      if (have < shape.Slots) Fail("Invalid MTEF template " + sel() + " slot count");
      chars = have - shape.Slots;
      if (chars < 1 || chars > MaxIntegralGlyphs) Fail("Invalid MTEF integral glyph slots");
      break;
  }
  // Selector 9, for example, needs 1 slot and 2 characters, so 3 children in that order.
  if (have != shape.Slots + chars) Fail("Invalid MTEF template " + sel() + " slot count");
  for (int32_t k = 0; k < have; ++k) {
    const bool ok = k < shape.Slots ? (Tags[k] == mtLine || Tags[k] == mtPile) : Tags[k] == mtChar;
    if (!ok) Fail("Invalid MTEF template " + sel() + " slot type");
  }
}

// Must follow any change to Records or to a record's bytes. It decodes each record again, insists
// that it fills its bytes exactly, and then rebuilds the derived fields.
void TMTEFDocument::ReindexAndValidate() {
  if (static_cast<int64_t>(Records.size()) > MaxMTEFRecords) Fail("Too many MTEF records");
  for (size_t i = 0; i < Records.size(); ++i) {
    TMTEFRecord& rec = *Records[i];
    const auto data = rec.Data();
    if (rec.Decode(data, 0, FStrictPreferences) != static_cast<int32_t>(data.size()))
      Fail("Trailing data inside MTEF record " + IntText(static_cast<int64_t>(i)));
  }
  CheckStructure();
}

// Writes raw bytes, so untouched records come out exactly as they came in, and a decoded field
// changed without SetData has no effect. The total is checked before memory is reserved.
std::vector<uint8_t> TMTEFDocument::Serialize() const {
  int64_t total = static_cast<int64_t>(Header.size());
  for (const auto& rec : Records) total += rec->FLength;
  if (total > MaxMTEFStreamBytes) Fail("MTEF exceeds maximum byte length");
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  out.insert(out.end(), Header.begin(), Header.end());
  for (const auto& rec : Records) {
    const auto d = rec->Data();
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

namespace {

// Rounds to nearest for a non-negative A and a positive B; callers rule out zero.
int32_t RoundDiv(int64_t A, int64_t B) { return static_cast<int32_t>((A + B / 2) / B); }

// The COLOR_DEF bytes of a record rewritten as CMYK.
std::vector<uint8_t> CmykColorDef(const TMTEFRecord& Rec) {
  const auto& c = Rec.ColorComponents();
  int32_t C, M, Y, K;
  if (!(Rec.Options & 1)) {
    // The largest component sets black and the others are measured against it: RGB 600, 400, 0
    // gives K 400, C 0, M 333 and Y 1000. Pure black has no largest component to divide by, hence
    // the separate case.
    const int32_t r = c[0], g = c[1], b = c[2];
    const int32_t m = std::max({r, g, b});
    K = 1000 - m;
    if (m == 0) {
      C = M = Y = 0;
    } else {
      C = RoundDiv(static_cast<int64_t>(m - r) * 1000, m);
      M = RoundDiv(static_cast<int64_t>(m - g) * 1000, m);
      Y = RoundDiv(static_cast<int64_t>(m - b) * 1000, m);
    }
  } else {
    C = c[0], M = c[1], Y = c[2], K = c[3];
    // Equal C, M and Y are a grey, which is folded into black alone: 500, 500, 500 with K 200
    // leaves 500 x 800 / 1000 = 400 of light, so K becomes 600.
    if (C == M && M == Y) {
      K = 1000 - RoundDiv(static_cast<int64_t>(1000 - C) * (1000 - K), 1000);
      C = M = Y = 0;
    }
    if (K == 1000) C = M = Y = 0;
  }
  // Option 1 marks four components and option 2 is cleared. Option 4 survives, so the name
  // appended below, with its terminating zero, is still expected by Decode.
  std::vector<uint8_t> out{mtColorDef, static_cast<uint8_t>((Rec.Options | 1) & ~2)};
  for (const int32_t v : {C, M, Y, K}) PutWord(out, v);
  const auto& name = Rec.ColorName();
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::vector<uint8_t> ColorRecord(int64_t Index) {
  std::vector<uint8_t> out{mtColor};
  PutUnsigned(out, Index);
  return out;
}

}  // namespace

// Turns every colour definition into CMYK, gives content in the default colour 0 an explicit
// black, and replaces option 128 on characters with a red COLOR record. Returns the number of
// changes; 0 means the document was left alone. It relies on ColorIndex and EndIndex being current
// on entry.
int32_t TMTEFDocument::NormalizeCMYK() {
  int32_t changes = 0;
  bool needBlack = false, needRed = false;
  for (auto& rec : Records) {
    if ((rec->Tag >= mtLine && rec->Tag <= mtMatrix && rec->ColorIndex == 0) ||
        (rec->Tag == mtColor && rec->UnsignedValue == 0))
      needBlack = true;
    if (rec->Tag == mtChar && (rec->Options & 128)) needRed = true;
    if (rec->Tag == mtColorDef) {
      const auto bytes = CmykColorDef(*rec);
      // A definition already in this form is neither rewritten nor counted.
      if (!SameBytes(bytes, rec->Data())) {
        rec->SetData(bytes);
        ++changes;
      }
    }
  }
  if (needBlack || needRed) {
    const int32_t inserted = (needBlack ? 1 : 0) + (needRed ? 1 : 0);
    if (static_cast<int64_t>(ColorCount) + inserted > 65535) Fail("Too many MTEF palette definitions");
    // New definitions go in front, so existing indexes move up. With both inserted, 3 becomes 5
    // and 0 becomes 1; with red alone, 3 becomes 4 and 0 stays 0.
    const auto shifted = [&](int32_t Index) -> int64_t {
      if (Index == 0) return needBlack ? 1 : 0;
      return static_cast<int64_t>(Index) + inserted;
    };
    const int64_t redIndex = needBlack ? 2 : 1;
    std::vector<std::unique_ptr<TMTEFRecord>> list;
    list.reserve(Records.size() + 4);
    const auto add = [&](const std::vector<uint8_t>& Bytes) { list.push_back(std::make_unique<TMTEFRecord>(Bytes)); };
    // The components in order C, M, Y, K: black is K 1000, and red below is M and Y 1000. Black
    // must come first to match the index 1 used for it.
    if (needBlack) add({mtColorDef, 1, 0, 0, 0, 0, 0, 0, 0xE8, 0x03});
    if (needRed) add({mtColorDef, 1, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 0, 0});
    changes += inserted;
    // Without this, content before the first COLOR record would still be in colour 0.
    if (needBlack) add(ColorRecord(1));
    // Colour to restore after each marked character, keyed by the index of the
    // record that ends it.
    std::vector<std::pair<int32_t, int64_t>> restores;
    const int32_t count = static_cast<int32_t>(Records.size());
    for (int32_t i = 0; i < count; ++i) {
      auto& rec = Records[i];
      if (rec->Tag == mtColor) {
        rec->SetData(ColorRecord(shifted(rec->UnsignedValue)));
      }
      if (rec->Tag == mtChar && (rec->Options & 128)) {
        add(ColorRecord(redIndex));
        std::vector<uint8_t> bytes(rec->Data().begin(), rec->Data().end());
        bytes[1] &= 0x7F;
        rec->SetData(bytes);
        // Restores the colour in force where the character ends, which its embellishment list may
        // have changed. This must be read before the record is moved out below, since a character
        // without a list is its own end record. ColorIndex still holds the old numbering, hence
        // the shift.
        restores.push_back({rec->EndIndex, shifted(Records[rec->EndIndex]->ColorIndex)});
        ++changes;
      }
      list.push_back(std::move(rec));
      for (auto it = restores.begin(); it != restores.end();) {
        // The colour returns only after the record that closes the character; any earlier it would
        // fall inside the embellishment list.
        if (it->first == i) {
          add(ColorRecord(it->second));
          it = restores.erase(it);
        } else {
          ++it;
        }
      }
    }
    Records = std::move(list);
  }
  // The new records have no derived fields yet and the rewritten ones still show their old values.
  if (changes > 0) ReindexAndValidate();
  return changes;
}

// Clears nothing itself: on failure, or with no valid encoding, the texts keep what the caller put
// there.
bool TMTEFDocument::FontOf(const TMTEFFontStyle& Style, std::string& FontName, std::string& EncodingName) const {
  if (Style.FontIndex < 1 || Style.FontIndex >= static_cast<int32_t>(Fonts.size())) return false;
  const TMTEFFont& font = Fonts[Style.FontIndex];
  FontName = font.Name;
  if (font.EncodingIndex >= 1 && font.EncodingIndex < static_cast<int32_t>(Encodings.size()))
    EncodingName = Encodings[font.EncodingIndex];
  return true;
}

// Uses the tables as they stand at the end of the stream, so a positive typeface follows the last
// preferences record. Bits is set even when the style has no font and the result is false.
bool TMTEFDocument::ResolveTypeface(int32_t Typeface, std::string& FontName, std::string& EncodingName,
                                    int32_t& Bits) const {
  FontName.clear();
  EncodingName.clear();
  Bits = 0;
  const TMTEFFontStyle* style = nullptr;
  if (Typeface < 0 && -static_cast<int64_t>(Typeface) < static_cast<int64_t>(FontStyles.size()))
    style = &FontStyles[-Typeface];
  else if (Typeface > 0 && Typeface < static_cast<int32_t>(Preferences.size()))
    style = &Preferences[Typeface];
  if (!style) return false;
  Bits = style->Bits;
  return FontOf(*style, FontName, EncodingName);
}

// Resolves a positive typeface with the preferences in force just before RecordIndex, which may
// equal the record count to mean the end. Negative typefaces go to the whole table, as style
// definitions are only ever added and keep their index.
bool TMTEFDocument::ResolveTypefaceAt(int32_t RecordIndex, int32_t Typeface, std::string& FontName,
                                      std::string& EncodingName, int32_t& Bits) const {
  const int32_t count = static_cast<int32_t>(Records.size());
  if (RecordIndex < 0 || RecordIndex > count) Fail("Invalid MTEF font resolution position");
  if (Typeface < 0) return ResolveTypeface(Typeface, FontName, EncodingName, Bits);
  FontName.clear();
  EncodingName.clear();
  Bits = 0;
  if (Typeface == 0 || count == 0) return false;
  int32_t prefs = Records[RecordIndex < count ? RecordIndex : count - 1]->PreferenceRecordIndex;
  if (prefs == -1) return false;
  // The stored index can be out of date if records were moved since the last check. If it does not
  // point to an earlier preferences record, the nearest one is searched for backwards.
  if (prefs < 0 || prefs >= RecordIndex || Records[prefs]->Tag != mtEqnPrefs) {
    prefs = -1;
    for (int32_t j = RecordIndex - 1; j >= 0; --j) {
      if (Records[j]->Tag == mtEqnPrefs) {
        prefs = j;
        break;
      }
    }
    if (prefs < 0) return false;
  }
  const auto& styles = Records[prefs]->PreferenceStyles();
  if (Typeface > static_cast<int32_t>(styles.size())) return false;
  // Typefaces count from 1 and the list from 0, so typeface 3 is entry 2.
  Bits = styles[Typeface - 1].Bits;
  return FontOf(styles[Typeface - 1], FontName, EncodingName);
}

// Finds the record by address, not by content, so a clone is not found and raises an error.
bool TMTEFDocument::ResolveTypefaceBefore(const TMTEFRecord& R, int32_t Typeface, std::string& FontName,
                                          std::string& EncodingName, int32_t& Bits) const {
  for (size_t i = 0; i < Records.size(); ++i) {
    if (Records[i].get() == &R)
      return ResolveTypefaceAt(static_cast<int32_t>(i), Typeface, FontName, EncodingName, Bits);
  }
  Fail("MTEF font resolution record is not in the document");
}

bool SameBytes(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  // The empty test keeps memcmp from getting null pointers, which it does not allow even for
  // length 0.
  return A.size() == B.size() && (A.empty() || std::memcmp(A.data(), B.data(), A.size()) == 0);
}
