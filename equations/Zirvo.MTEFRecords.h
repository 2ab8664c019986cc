#pragma once
// A raw MTEF 5 stream of any producer as a flat, indexed list of records,
// checked against the structural rules of MTEF 5 and linked to the object
// lists that enclose each record. Used to check a renderer's output and to
// build the structure signature of the readback check.
//
// A record's bytes are not copied out of the parsed stream: every record of a
// document shares the document's input and keeps its offset and length.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"

// Every parse, check and editing failure of the record model.
LUMOVAR_DECLARE_ERROR(EMTEFEditError, Exception);

// Record tags of MTEF 5.
enum : uint8_t {
  mtEnd = 0, mtLine = 1, mtChar = 2, mtTmpl = 3, mtPile = 4, mtMatrix = 5, mtEmbell = 6, mtRuler = 7,
  mtFontStyleDef = 8, mtSize = 9, mtFull = 10, mtSub = 11, mtSub2 = 12, mtSym = 13, mtSubSym = 14,
  mtColor = 15, mtColorDef = 16, mtFontDef = 17, mtEqnPrefs = 18, mtEncodingDef = 19, mtFutureFirst = 100
};

inline constexpr int64_t MaxMTEFStreamBytes = 67108864;   // 64 MiB
inline constexpr int32_t MaxMTEFRecords = 2000000;
inline constexpr int32_t MaxMTEFNesting = 512;           // open object lists at once
inline constexpr int32_t MaxMTEFColorComponent = 1000;
inline constexpr int32_t MaxMTEFDimensionNibbles = 64;   // value nibbles of one dimension (strict)

// A bounds-checked cursor over one byte array. Every read past the end raises
// "Truncated MTEF at byte %d".
class TWireReader {
 public:
  // Start: the first position read (a record inside a whole stream keeps the
  // stream's positions in its messages).
  TWireReader(std::span<const uint8_t> AData, bool AStrictPreferences, int32_t Start = 0);
  int32_t Position() const { return FPosition; }
  bool AtEnd() const { return FPosition >= static_cast<int64_t>(FData.size()); }

  uint8_t ByteValue();
  int32_t WordValue();
  int32_t UnsignedValue();
  int32_t SignedValue();
  void Skip(int32_t Count);
  // The bytes up to and including the NUL.
  std::vector<uint8_t> CString();
  // The raw nudge: 2 bytes, or 6 when the first two are both 128.
  std::vector<uint8_t> Nudge();
  // One dimension array; Values is filled only by a strict reader.
  void Dimensions(std::vector<std::string>& Values);

 private:
  [[noreturn]] void Truncated() const;
  uint8_t Nibble();

  std::span<const uint8_t> FData;
  int32_t FPosition = 0;
  bool FStrictPreferences;
  uint8_t FNibbleByte = 0;
  bool FHaveLowNibble = false;
};

struct TMTEFFont {
  int32_t EncodingIndex = 0;
  std::string Name;
};

struct TMTEFFontStyle {
  int32_t FontIndex = 0;
  int32_t Bits = 0;
};

// The fields that only a few kinds of record carry (EQN_PREFS, COLOR_DEF);
// kept apart so that the many small records stay small.
struct TMTEFRecordLists {
  std::vector<std::string> PreferenceSizes;
  std::vector<std::string> PreferenceSpacing;
  std::vector<TMTEFFontStyle> PreferenceStyles;
  std::vector<int32_t> ColorComponents;
  std::vector<uint8_t> ColorName;
};

class TMTEFRecord {
 public:
  // An empty record with the defaults of an unindexed record.
  TMTEFRecord();
  // Copies the bytes and decodes them (non-strict); bytes left over raise
  // "Trailing data inside a new MTEF record".
  explicit TMTEFRecord(const std::vector<uint8_t>& AData);
  std::unique_ptr<TMTEFRecord> Clone() const;

  uint8_t Tag = 0;
  // The record's own bytes exactly as in the stream.
  std::span<const uint8_t> Data() const;
  // Replaces the bytes (an edit); the decoded fields follow at the next
  // ReindexAndValidate of the document.
  void SetData(const std::vector<uint8_t>& AData);
  int32_t Offset = 0;

  int32_t ParentIndex = -1;
  int32_t EndIndex = -1;
  int32_t SlotIndex = -1;

  uint8_t Options = 0;
  bool OpensList = false;
  std::span<const uint8_t> Nudge() const;

  int32_t Typeface = 0;
  int32_t MTCode = -1;
  int32_t FontPosition = -1;
  bool HasMTCode = false;
  bool HasFont8 = false;
  bool HasFont16 = false;
  int32_t TypefaceDataOffset = -1;
  int32_t MTCodeDataOffset = -1;
  int32_t FontPositionDataOffset = -1;

  int32_t Selector = -1;
  int32_t Variation = 0;
  int32_t TemplateOptions = 0;
  int32_t Rows = 0;
  int32_t Cols = 0;

  int32_t UnsignedValue = 0;

  int32_t FontEncodingIndex = 0;
  int32_t FontBits = 0;
  std::string FontName;
  std::string EncodingName;

  int32_t PreferenceStyleDataOffset = -1;
  const std::vector<std::string>& PreferenceSizes() const;
  const std::vector<std::string>& PreferenceSpacing() const;
  const std::vector<TMTEFFontStyle>& PreferenceStyles() const;
  const std::vector<int32_t>& ColorComponents() const;
  const std::vector<uint8_t>& ColorName() const;

  int32_t SizeKind = -1;
  int32_t SizeLogical = -1;
  int32_t SizeDelta = 0;

  int32_t SizeRecordIndex = -1;
  int32_t SizeBaseRecordIndex = -1;
  int32_t ColorIndex = 0;
  int32_t TemplateSelector = -1;
  int32_t PreferenceRecordIndex = -2;

  // Decodes the record that begins at Start in Bytes with a reader of the
  // given strictness; returns the number of bytes it occupies.
  int32_t Decode(std::span<const uint8_t> Bytes, int32_t Start, bool StrictPreferences);

 private:
  friend class TMTEFDocument;
  TMTEFRecordLists& Lists();
  void SetShared(const std::shared_ptr<const std::vector<uint8_t>>& Store, int32_t Start, int32_t Length);

  std::shared_ptr<const std::vector<uint8_t>> FStore;
  int32_t FStart = 0;
  int32_t FLength = 0;
  int32_t FNudgeStart = 0;
  int32_t FNudgeLength = 0;
  std::unique_ptr<TMTEFRecordLists> FLists;
};

class TMTEFDocument {
 public:
  // Parses and checks the stream; any failure raises EMTEFEditError.
  TMTEFDocument(const std::vector<uint8_t>& Input, bool AStrictPreferences);
  ~TMTEFDocument();
  TMTEFDocument(const TMTEFDocument&) = delete;
  TMTEFDocument& operator=(const TMTEFDocument&) = delete;

  std::vector<uint8_t> Header;
  std::vector<std::unique_ptr<TMTEFRecord>> Records;
  std::vector<TMTEFFont> Fonts;
  std::vector<TMTEFFontStyle> FontStyles;
  std::vector<TMTEFFontStyle> Preferences;
  std::vector<std::string> Encodings;
  int32_t ColorCount = 0;
  bool StrictPreferences() const { return FStrictPreferences; }

  // Re-decodes every record from its own bytes and checks the structure again.
  void ReindexAndValidate();
  // Header followed by every record's bytes.
  std::vector<uint8_t> Serialize() const;
  // Makes every colour CMYK, gives uncoloured content an explicit black and
  // marked characters an explicit red; the number of changes.
  int32_t NormalizeCMYK();

  bool ResolveTypeface(int32_t Typeface, std::string& FontName, std::string& EncodingName, int32_t& Bits) const;
  bool ResolveTypefaceAt(int32_t RecordIndex, int32_t Typeface, std::string& FontName, std::string& EncodingName,
                         int32_t& Bits) const;
  bool ResolveTypefaceBefore(const TMTEFRecord& R, int32_t Typeface, std::string& FontName,
                             std::string& EncodingName, int32_t& Bits) const;

 private:
  void CheckStructure();
  // Tags: room for the list's object tags, reused from list to list.
  void CheckChildren(int32_t Index, std::vector<uint8_t>& Tags) const;
  bool FontOf(const TMTEFFontStyle& Style, std::string& FontName, std::string& EncodingName) const;

  bool FStrictPreferences;
};

// Same length and same bytes.
bool SameBytes(std::span<const uint8_t> A, std::span<const uint8_t> B);
