// Independent MTEF output validation. Written against the output profile
// alone: it must not call into the writer, so that a fault in the writer
// cannot hide itself by being repeated here.
#include "mathconv/MTEFValidator.h"

#include "mathconv/Capabilities.h"
#include "mathconv/MTEFLocalFaces.h"
#include "mathconv/MathModel.h"
#include "mathconv/SymbolTables.h"

namespace {

constexpr char16_t RulePrefix[] = u"Independent MTEF output validation: ";

// Record tags of MTEF 5. Restated here rather than shared with the writer:
// the validator keeps its own reading of the format.
constexpr int32_t TagEnd = 0;
constexpr int32_t TagLine = 1;
constexpr int32_t TagChar = 2;
constexpr int32_t TagTmpl = 3;
constexpr int32_t TagPile = 4;
constexpr int32_t TagMatrix = 5;
constexpr int32_t TagEmbell = 6;
constexpr int32_t TagFontStyleDef = 8;
// Tags 10 to 14 each set the current size to the tag minus TagFull, so 10 means size 0 and 14
// means size 4. ApplyScalars relies on 10 to 19 being one unbroken range of scalar records.
constexpr int32_t TagFull = 10;
constexpr int32_t TagSubSym = 14;
constexpr int32_t TagColor = 15;
constexpr int32_t TagColorDef = 16;
constexpr int32_t TagFontDef = 17;
constexpr int32_t TagEqnPrefs = 18;
constexpr int32_t TagEncodingDef = 19;

// CHAR options.
constexpr int32_t CharEmbell = 0x01;
constexpr int32_t CharFuncStart = 0x02;
constexpr int32_t CharFont8 = 0x04;
constexpr int32_t CharFont16 = 0x10;
constexpr int32_t CharNoMTCode = 0x20;
// CharNoMTCode counts as known here only so that ReadChar can refuse it with its own message
// instead of the general one for unsupported options.
constexpr int32_t CharKnownOptions = CharEmbell | CharFuncStart | CharFont8 | CharFont16 | CharNoMTCode;

// Typefaces with a fixed meaning in the profile.
constexpr int32_t TypefaceText = 1;
constexpr int32_t TypefaceFunction = 2;
constexpr int32_t TypefaceLowerGreek = 4;
constexpr int32_t TypefaceSymbol = 6;
constexpr int32_t TypefaceMTExtra = 11;
constexpr int32_t TypefaceExpansion = 22;
constexpr int32_t TypefaceSpace = 24;

// Colour kinds.
constexpr int32_t ColorKindBlack = 1;
constexpr int32_t ColorKindRed = 2;

// Bounds of the profile and of the validator's own work.
constexpr int32_t MaxDefinitionName = 4096;
constexpr size_t MaxColorEntries = 4096;  // placeholder included
// ReadFontDef refuses a new font once the table holds this many entries. With the placeholder at
// index 0, that leaves indices 1 to 8, which are typefaces -1 to -8 in CHAR records.
constexpr size_t MaxFontEntries = 9;      // placeholder included: at most 8 local fonts
constexpr int32_t MaxPileLines = 255;     // the reader takes no more either
constexpr int32_t MaxEmbellCode = 37;
constexpr int32_t MinEmbellCode = 2;
// Records: MaxNodes * RecordsPerNode + RecordAllowance; open containers:
// MaxDepth * ContainersPerLevel + ContainerAllowance.
constexpr int64_t RecordsPerNode = 8;
constexpr int64_t RecordAllowance = 4096;
constexpr int64_t ContainersPerLevel = 4;
constexpr int64_t ContainerAllowance = 16;

constexpr char16_t ProducerKey[] = u"UINBM4-1.0.4";

// Glyphs of the fence templates 0..8, left and right.
struct TFenceGlyphs {
  char16_t Left;
  char16_t Right;
};
// Indexed directly by template selector, so the order of the rows must follow selectors 0 to 8.
constexpr std::array<TFenceGlyphs, 9> FenceGlyphTables = {{
    {u'\u2329', u'\u232A'},  // 0 angle brackets
    {u'(', u')'},            // 1 parentheses
    {u'{', u'}'},            // 2 braces
    {u'[', u']'},            // 3 brackets
    {u'\uEC07', u'\uEC08'},  // 4 bars
    {u'\uEC09', u'\uEC0A'},  // 5 double bars
    {u'\uF8F0', u'\uF8FB'},  // 6 floor
    {u'\uF8EE', u'\uF8F9'},  // 7 ceiling
    {u'\u301A', u'\u301B'},  // 8 white square brackets
}};
// Interval glyphs by their 2-bit index.
constexpr std::array<char16_t, 4> IntervalGlyphs = {u'(', u')', u'[', u']'};

// Decides which characters may serve as the base after a prescript. The Greek part is one span
// from capital Alpha to small omega, so it takes in the accented letters between them but not
// variant forms such as U+03D5.
bool IsLetterDigitOrGreek(char16_t Ch) {
  return (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || (Ch >= u'0' && Ch <= u'9') ||
         (Ch >= u'\u0391' && Ch <= u'\u03C9');
}

// Refuses control codes, surrogates and the two noncharacters at the end of the plane. A CHAR
// holds a single 16-bit code, so a surrogate here could never be half of a valid pair.
bool IsUnsafeCode(char16_t Ch) {
  return Ch < 0x20 || (Ch >= 0x7F && Ch <= 0x9F) || (Ch >= 0xD800 && Ch <= 0xDFFF) || Ch == 0xFFFE ||
         Ch == 0xFFFF;
}

bool IsNativeSpaceCode(char16_t Ch) { return Ch == 0xEF03 || Ch == 0xEF04 || Ch == 0xEF05 || Ch == 0xEF07; }

}  // namespace

// Enters one container for its lifetime, after the depth budget check.
class TMTEFOutputValidator::TContainer {
 public:
  // The check comes before the increment: if Fail throws here, the destructor does not run and
  // FDepth stays balanced. Nested slots, templates, matrices and piles recurse through this guard,
  // so it also bounds the call stack. With MaxDepth 100 the budget is 100 * 4 + 16 = 416 open
  // containers.
  explicit TContainer(TMTEFOutputValidator& AOwner) : FOwner(AOwner) {
    const int64_t Budget = static_cast<int64_t>(FOwner.FLimits.MaxDepth) * ContainersPerLevel + ContainerAllowance;
    if (FOwner.FDepth >= Budget) FOwner.Fail(u"container depth budget exceeded", meResourceLimit);
    ++FOwner.FDepth;
  }
  ~TContainer() { --FOwner.FDepth; }
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;

 private:
  TMTEFOutputValidator& FOwner;
};

// Fonts, styles and colours each start with a placeholder at index 0, so the first real definition
// gets index 1, as the stream counts them. A lookup can then use the index from the stream
// unchanged.
TMTEFOutputValidator::TMTEFOutputValidator(std::span<const uint8_t> Data, const TMathConversionLimits& Limits)
    : FData(Data), FLimits(Limits), FFonts(1), FStyles(1), FColorKinds(1, 0) {
  for (size_t I = 0; I < FEncodings.size(); ++I) FEncodings[I] = std::u16string(MTEFPredefinedEncodings[I]);
}

// Throws and so never returns. Callers depend on that: code after a failed check may dereference a
// pointer or index a table that the check has just vouched for. FPos goes into the error as the
// place in the stream.
void TMTEFOutputValidator::Fail(const char16_t* Rule, TMathConversionErrorKind Kind) const {
  throw ELatexMTEFError(Kind, std::u16string(RulePrefix) + Rule, 0, FPos);
}

// ---------------------------------------------------------------------------
// Reading

void TMTEFOutputValidator::Need(int64_t Count) const {
  // The sum is done in 64 bits so that a large count cannot wrap around and pass the test.
  if (static_cast<int64_t>(FPos) + Count > static_cast<int64_t>(FData.size())) Fail(u"truncated record");
}

// Looks ahead without moving FPos. An offset of 0 is the next byte, so bytes are required up to
// and including the one asked for.
int32_t TMTEFOutputValidator::PeekByte(int32_t Ahead) const {
  Need(static_cast<int64_t>(Ahead) + 1);
  return FData[static_cast<size_t>(FPos) + static_cast<size_t>(Ahead)];
}

int32_t TMTEFOutputValidator::ReadByte() {
  Need(1);
  return FData[static_cast<size_t>(FPos++)];
}

// Words are stored low byte first: the bytes 11 EE give 0xEE11.
int32_t TMTEFOutputValidator::ReadWord() {
  Need(2);
  const int32_t Low = FData[static_cast<size_t>(FPos)];
  const int32_t High = FData[static_cast<size_t>(FPos) + 1];
  FPos += 2;
  return Low | (High << 8);
}

// Values 0 to 254 take one byte, and 255 announces a word. FF 2C 01 gives 300, while FF 05 00 is
// refused because 5 fits the short form. Each number thus has exactly one accepted encoding.
int32_t TMTEFOutputValidator::ReadUnsigned() {
  const int32_t First = ReadByte();
  if (First != 255) return First;
  const int32_t Value = ReadWord();
  if (Value < 255) Fail(u"noncanonical extended unsigned integer");
  return Value;
}

// The short form is biased by 128: byte 129 is typeface 1 and byte 127 is local typeface -1. Byte
// 255 announces a word biased by 0x8000, allowed only for values outside -128 to 126. No typeface
// that needs the long form gets past the range checks in ReadChar.
int32_t TMTEFOutputValidator::ReadTypeface() {
  const int32_t First = ReadByte();
  if (First != 255) return First - 128;
  const int32_t Value = ReadWord() - 0x8000;
  if (Value >= -128 && Value <= 126) Fail(u"noncanonical extended typeface");
  return Value;
}

// Reads up to and including the zero terminator, which is not part of the result. The length is
// tested before a character is added, so a name of exactly MaxDefinitionName characters still
// passes if the terminator follows.
std::u16string TMTEFOutputValidator::ReadDefinitionName() {
  std::u16string Name;
  for (;;) {
    const int32_t Ch = ReadByte();
    if (Ch == 0) return Name;
    if (static_cast<int32_t>(Name.size()) >= MaxDefinitionName)
      Fail(u"definition name is too long", meResourceLimit);
    if (Ch < 32 || Ch > 126) Fail(u"non-ASCII definition name");
    Name.push_back(static_cast<char16_t>(Ch));
  }
}

void TMTEFOutputValidator::CountRecord() {
  // With MaxNodes 1000 this allows 1000 * 8 + 4096 = 12096 records. END and scalar records count
  // too, so a long run of size or colour changes also uses up the budget.
  const int64_t Budget = static_cast<int64_t>(FLimits.MaxNodes) * RecordsPerNode + RecordAllowance;
  if (static_cast<int64_t>(FRecords) + 1 > Budget) Fail(u"record budget exceeded", meResourceLimit);
  ++FRecords;
}

// Peeks first, so that on a mismatch the reported position is the tag itself. Scalar records are
// not skipped here; where they may stand before the tag, the caller must run ApplyScalars first.
void TMTEFOutputValidator::ReadTag(int32_t Expected) {
  if (PeekByte() != Expected) Fail(u"unexpected record tag");
  ++FPos;
  CountRecord();
}

void TMTEFOutputValidator::ReadEndAfterScalars() {
  ApplyScalars();
  ReadTag(TagEnd);
}

// Both an unset colour, which is negative, and the placeholder index 0 count as not red.
bool TMTEFOutputValidator::IsRedColor(int32_t ColorIndex) const {
  return ColorIndex > 0 && static_cast<size_t>(ColorIndex) < FColorKinds.size() &&
         FColorKinds[static_cast<size_t>(ColorIndex)] == ColorKindRed;
}

// ---------------------------------------------------------------------------
// Scalar records: sizes, colours and definitions, applied wherever they stand.

void TMTEFOutputValidator::ApplyScalars() {
  // Stops at the first tag that is not a scalar, or quietly at the end of the data; the caller's
  // next read then reports the truncation. FSize and FColor are not saved per container, so a
  // change made inside a slot stays in force after it until another record replaces it.
  while (static_cast<size_t>(FPos) < FData.size()) {
    const int32_t Tag = FData[static_cast<size_t>(FPos)];
    if (Tag != TagFontStyleDef && (Tag < TagFull || Tag > TagEncodingDef)) return;
    ++FPos;
    CountRecord();
    if (Tag >= TagFull && Tag <= TagSubSym) {
      FSize = Tag - TagFull;
    } else if (Tag == TagColor) {
      ReadColor();
    } else if (Tag == TagColorDef) {
      ReadColorDef();
    } else if (Tag == TagFontDef) {
      ReadFontDef();
    } else if (Tag == TagFontStyleDef) {
      ReadFontStyleDef();
    } else if (Tag == TagEqnPrefs) {
      ReadEquationPrefs();
    } else {
      Fail(u"custom encodings are outside the output profile");
    }
  }
}

void TMTEFOutputValidator::ReadColor() {
  const int32_t Index = ReadUnsigned();
  // A colour must be defined before it is selected, and index 0 is only the placeholder. This
  // check is what lets later code use FColor as an index once it is not negative.
  if (Index < 1 || static_cast<size_t>(Index) >= FColorKinds.size())
    Fail(u"color references an absent or implicit definition");
  FColor = Index;
}

// Accepts just two colours, pure black (0, 0, 0, 1000) and red (0, 1000, 1000, 0), and stores only
// which one it was. The position in FColorKinds is the index that later COLOR records refer to.
void TMTEFOutputValidator::ReadColorDef() {
  if (ReadByte() != 1) Fail(u"output color must be unnamed process CMYK");
  std::array<int32_t, 4> Cmyk{};
  for (int32_t& Component : Cmyk) {
    Component = ReadWord();
    if (Component > 1000) Fail(u"CMYK component is out of range");
  }
  int32_t Kind = 0;
  if (Cmyk == std::array<int32_t, 4>{0, 0, 0, 1000}) {
    Kind = ColorKindBlack;
  } else if (Cmyk == std::array<int32_t, 4>{0, 1000, 1000, 0}) {
    Kind = ColorKindRed;
  } else {
    Fail(u"output palette contains a noncanonical formula color");
  }
  if (FColorKinds.size() > MaxColorEntries) Fail(u"definition budget exceeded", meResourceLimit);
  FColorKinds.push_back(Kind);
}

void TMTEFOutputValidator::ReadFontDef() {
  // Equal table sizes mean that every earlier font already has its style. Together with the check
  // in ReadFontStyleDef this forces strict pairs of font, style, font, style, all after the
  // preferences.
  if (!FHavePrefs || FStyles.size() != FFonts.size() || FFonts.size() >= MaxFontEntries)
    Fail(u"invalid local font definition order or count");
  TMTEFOutputFont Font;
  Font.Encoding = ReadUnsigned();
  Font.Name = ReadDefinitionName();
  for (size_t Face = lfSans; Face < LocalFaceFontNames.size(); ++Face) {
    if (Font.Name == LocalFaceFontNames[Face]) {
      Font.Local = static_cast<TLocalFace>(Face);
      break;
    }
  }
  // The name must belong to a known face and the encoding must be the one that face uses.
  // CheckLocalGlyph later depends on the face found here.
  if (Font.Local == lfNone || Font.Encoding != LocalFaceEncodings[Font.Local])
    Fail(u"unknown local alphabet or encoding");
  for (const TMTEFOutputFont& Earlier : FFonts)
    if (Earlier.Name == Font.Name) Fail(u"duplicate local font");
  FFonts.push_back(std::move(Font));
  // Peeks without applying scalars, so the style record has to be the very next one; not even a
  // size or colour record may stand between.
  if (PeekByte() != TagFontStyleDef) Fail(u"local font without style");
}

void TMTEFOutputValidator::ReadFontStyleDef() {
  if (FFonts.size() != FStyles.size() + 1) Fail(u"local font style mismatch");
  const int32_t FontIndex = ReadUnsigned();
  const int32_t Bits = ReadByte();
  // Style N must name font N with no style bits. For the first pair FFonts holds 2 entries and
  // FStyles 1, so the index must be 1, and typeface -1 then leads through style 1 to font 1.
  if (FontIndex != static_cast<int32_t>(FStyles.size()) || Bits != 0) Fail(u"local font style mismatch");
  FStyles.push_back(TMTEFOutputStyle{FontIndex, Bits});
}

void TMTEFOutputValidator::ReadEquationPrefs() {
  if (FHavePrefs) Fail(u"duplicate equation preferences in own output");
  // Colour definitions may come before the preferences, but local fonts and styles may not.
  if (FFonts.size() > 1 || FStyles.size() > 1) Fail(u"output must begin with inherited preferences");
  if (ReadByte() != 0) Fail(u"unexpected equation preference options");
  if (ReadByte() != 0) Fail(u"output must inherit equation sizes");
  if (ReadByte() != 0) Fail(u"output must inherit equation spacing");
  if (ReadByte() != 0) Fail(u"output must inherit logical style definitions");
  FHavePrefs = true;
}

// ---------------------------------------------------------------------------
// The stream

void TMTEFOutputValidator::Validate() {
  // The limits are checked first because a negative byte limit would become a huge value in the
  // size_t cast below. An object validates one stream only: position, definitions, size and colour
  // are not reset, so a second call would start at the end of the data.
  if (FLimits.MaxMTEFBytes < 1 || FLimits.MaxNodes < 1 || FLimits.MaxDepth < 1)
    Fail(u"invalid validator resource limits");
  if (FData.size() > static_cast<size_t>(FLimits.MaxMTEFBytes)) Fail(u"output byte budget exceeded", meResourceLimit);

  if (ReadByte() != 5) Fail(u"output is not MTEF5");
  if (ReadByte() != 1) Fail(u"unexpected output platform");
  if (ReadByte() != 0) Fail(u"unexpected output product");
  if (ReadByte() != 6) Fail(u"unexpected output product major version");
  if (ReadByte() != 0) Fail(u"unexpected output product minor version");
  if (ReadDefinitionName() != ProducerKey) Fail(u"unexpected output producer");
  if (ReadByte() > 1) Fail(u"unexpected equation options");

  // The records before the first LINE must supply the preferences and a starting colour. The
  // starting size is tested by the ReadSlot call below, which demands size 0. Colour is tested for
  // being set before it is used as an index.
  ApplyScalars();
  if (!FHavePrefs) Fail(u"equation preferences are missing");
  if (FColor < 0) Fail(u"explicit initial color is missing");
  if (FColorKinds[static_cast<size_t>(FColor)] != ColorKindBlack) Fail(u"initial formula color is not process black");

  ReadSlot(spRequired, 0);

  ReadEndAfterScalars();
  // Every byte must belong to the equation, so even harmless padding after the final END is
  // refused.
  if (static_cast<size_t>(FPos) != FData.size()) Fail(u"bytes remain after the equation END");
  if (FDepth != 0) Fail(u"unbalanced validator containers");
}

// ---------------------------------------------------------------------------
// Slots and lines

void TMTEFOutputValidator::ReadSlot(TSlotPresence Presence, int32_t ExpectedSize) {
  // Applying scalars first makes FSize the size with which the slot is entered. Only that entry
  // size is compared; records inside the LINE may change it afterwards.
  ApplyScalars();
  if (ExpectedSize != AnySize && FSize != ExpectedSize) Fail(u"slot entry has a wrong logical size");
  ReadTag(TagLine);
  const int32_t Options = ReadByte();
  if (Options != 0 && Options != 1) Fail(u"LINE has unsupported output options");
  const bool Null = Options == 1;
  // spRequired and spPrescriptIndex need an active LINE and spForbidden needs a NULL one.
  // spOptionalEmpty and spFree accept both, but spOptionalEmpty also insists that an active LINE
  // holds no object. An active but empty LINE satisfies spRequired.
  if ((Null && (Presence == spRequired || Presence == spPrescriptIndex)) || (!Null && Presence == spForbidden))
    Fail(u"template variation and NULL slot disagree");
  // A NULL LINE ends after its options byte: it has neither content nor an END record, so nothing
  // more may be read for it.
  if (Null) return;
  bool HasObject = false;
  {
    TContainer Line(*this);
    HasObject = ReadLineContent();
  }
  if (Presence == spOptionalEmpty && HasObject) Fail(u"nonempty slot has no presence flag");
  if (Presence == spPrescriptIndex && !HasObject) Fail(u"active prescript slot must contain its index");
}

// Reads objects up to the LINE's END and returns whether there were any. Two conditions carry over
// from one object to the next: a prescript still waiting for its base, and a run of red
// characters, which is checked as a whole when it ends.
bool TMTEFOutputValidator::ReadLineContent() {
  bool HasObject = false;
  bool PendingPrescript = false;
  int32_t PrescriptSize = -1;
  std::u16string RedRun;
  auto CloseRedRun = [&] {
    if (!RedRun.empty() && !IsLiteralCommandRun(RedRun))
      Fail(u"red TEXT run is not a sequence of diagnostic commands");
    RedRun.clear();
  };

  for (;;) {
    // Scalars must be applied before the tag is judged, because a colour change decides whether
    // the next character continues the red run. A size change alone does not break the run.
    ApplyScalars();
    const int32_t Tag = PeekByte();
    // A red character continues the run; everything else ends it.
    if (!(Tag == TagChar && IsRedColor(FColor))) CloseRedRun();

    if (PendingPrescript) {
      // END fails here as well, so a prescript cannot be the last object of its LINE.
      if (Tag != TagChar && Tag != TagTmpl) Fail(u"prescript has no following base in its LINE");
      if (FSize != PrescriptSize) Fail(u"prescript and base differ in size");
      if (Tag == TagTmpl) {
        // Offset 2 skips the tag and the options byte and lands on the selector. Only selectors 16
        // to 21 may follow a prescript, so neither a second prescript nor an ordinary script can
        // stand directly after one.
        const int32_t Selector = PeekByte(2);
        if (Selector < 16 || Selector > 21) Fail(u"unexpected template after prescript");
      }
    }

    if (Tag == TagEnd) {
      ++FPos;
      CountRecord();
      return HasObject;
    }
    if (Tag == TagChar) {
      const TCharRead Char = ReadChar();
      if (Char.Typeface == TypefaceExpansion) Fail(u"expansion service glyph appears in an ordinary LINE");
      if (PendingPrescript) {
        // A base must be a plain character without embellishments, or the native space 0xEF07,
        // which lets a prescript stand without a visible base.
        const bool Base = Char.HasMTCode && Char.Embellishments == 0 &&
                          (IsLetterDigitOrGreek(Char.MTCode) ||
                           (Char.MTCode == 0xEF07 && Char.Typeface == TypefaceSpace));
        if (!Base) Fail(u"unexpected character after prescript");
        PendingPrescript = false;
      }
      if (IsRedColor(Char.Color)) RedRun.push_back(Char.MTCode);
    } else if (Tag == TagTmpl) {
      const int32_t Selector = PeekByte(2);
      bool StartsPrescript = false;
      if (Selector >= 27 && Selector <= 29) {
        // Offset 3 is the variation byte. For selectors 27 to 29, variation 1 puts the scripts
        // before their base, so the base is awaited. Any other value needs an object already read
        // in this LINE, and ReadTemplateBody then admits only 0.
        if (PeekByte(3) == 1) {
          StartsPrescript = true;
        } else if (!HasObject) {
          Fail(u"script template has no preceding base in its LINE");
        }
      }
      // Taken before ReadTemplate, because the script slots change FSize. The base is compared
      // with the size in force when the prescript began, so the stream must restore that size
      // before the base.
      const int32_t EntrySize = FSize;
      ReadTemplate();
      PendingPrescript = StartsPrescript;
      PrescriptSize = EntrySize;
    } else if (Tag == TagPile) {
      ReadPile();
    } else if (Tag == TagMatrix) {
      ReadMatrix();
    } else {
      Fail(u"unexpected object in a LINE");
    }
    HasObject = true;
  }
}

// ---------------------------------------------------------------------------
// Characters

TMTEFOutputValidator::TCharRead TMTEFOutputValidator::ReadChar() {
  ReadTag(TagChar);
  TCharRead Char;
  const int32_t Options = ReadByte();
  if ((Options & ~CharKnownOptions) != 0) Fail(u"CHAR has unsupported output options");
  if ((Options & CharFont8) != 0 && (Options & CharFont16) != 0) Fail(u"CHAR has both FONT8 and FONT16");

  Char.Typeface = ReadTypeface();
  const int32_t Typeface = Char.Typeface;
  if (Typeface >= 1 && Typeface <= 12 && !FHavePrefs) Fail(u"logical typeface precedes equation preferences");
  // What remains valid is 1 to 12, 22 to 24, and negative values for local fonts.
  if (Typeface == 0 || (Typeface >= 13 && Typeface <= 21) || Typeface > 24) Fail(u"invalid logical typeface");
  // Typeface -N needs style N. With only the placeholder present the size is 1, so -1 already
  // fails; after one font and style pair, -1 passes and -2 fails.
  if (Typeface < 0 && static_cast<int64_t>(-static_cast<int64_t>(Typeface)) >= static_cast<int64_t>(FStyles.size()))
    Fail(u"undefined local typeface");

  if ((Options & CharNoMTCode) != 0) Fail(u"output CHAR must include its MTCode");
  Char.MTCode = static_cast<char16_t>(ReadWord());
  Char.HasMTCode = true;
  // With neither font option set, Position keeps its initial value. Later checks treat a value of
  // 0 or more as an encoded position, and Position16 tells a word from a byte of the same value.
  if ((Options & CharFont8) != 0) {
    Char.Position = ReadByte();
  } else if ((Options & CharFont16) != 0) {
    Char.Position = ReadWord();
    Char.Position16 = true;
  }

  if (Typeface < 0) {
    const TMTEFOutputStyle& Style = FStyles[static_cast<size_t>(-Typeface)];
    CheckLocalGlyph(FFonts[static_cast<size_t>(Style.Font)].Local, Char);
  }
  if (IsUnsafeCode(Char.MTCode)) Fail(u"unsafe Unicode code in output CHAR");
  if ((Options & CharFuncStart) != 0 && Typeface != TypefaceFunction)
    Fail(u"function-start option is attached to a nonfunction character");
  if (FSize < 0 || FSize > 4 || FColor < 0) Fail(u"CHAR precedes an explicit size or color");
  if (Typeface == TypefaceSpace) {
    if (!IsNativeSpaceCode(Char.MTCode)) Fail(u"unrecognized native space code");
    if (Char.Position >= 0) Fail(u"native space unexpectedly has an encoded font position");
  }
  // Size and colour are kept with the character so that callers can compare the state in which
  // this glyph was read.
  Char.Size = FSize;
  Char.Color = FColor;
  if (IsRedColor(FColor) && (Typeface != TypefaceText || (Options & (CharEmbell | CharFuncStart)) != 0))
    Fail(u"diagnostic red must use literal TEXT without embellishments");
  // Must come last, since the embellishment records follow all of the character's own bytes.
  if ((Options & CharEmbell) != 0) ReadEmbellishments(Char);
  return Char;
}

void TMTEFOutputValidator::ReadEmbellishments(TCharRead& Char) {
  TContainer List(*this);
  for (;;) {
    if (PeekByte() == TagEnd) {
      ReadTag(TagEnd);
      if (Char.Embellishments == 0) Fail(u"CHAR announces an empty embellishment list");
      return;
    }
    ReadTag(TagEmbell);
    // The list length is held to MaxDepth, although the records lie side by side and open no
    // containers of their own.
    if (Char.Embellishments >= FLimits.MaxDepth) Fail(u"embellishment budget exceeded", meResourceLimit);
    if (ReadByte() != 0) Fail(u"output EMBELL options must be zero");
    const int32_t Code = ReadByte();
    if (Code < MinEmbellCode || Code > MaxEmbellCode) Fail(u"unrecognized EMBELL id");
    ++Char.Embellishments;
  }
}

// Looks the glyph up again in the face's table and demands the same code and position. For the
// three Euclid faces a letter is looked up by its position: position 0x41 asks for 'A', and the
// table's answer must match the MTCode read from the stream. Other faces are asked by MTCode
// directly.
void TMTEFOutputValidator::CheckLocalGlyph(TLocalFace Face, const TCharRead& Char) const {
  char16_t Asked = Char.MTCode;
  if (Face == lfCal || Face == lfBB || Face == lfFrak) {
    if (Char.Position < 0 || Char.Position16) Fail(u"Euclid glyph requires an 8-bit font position");
    // Only the face's special glyphs are known by their own code; its
    // letters are known by the position, which is the letter itself.
    int32_t SpecialPosition = -1;
    if (LocalFacePosition(Char.MTCode, SpecialPosition) != Face) Asked = static_cast<char16_t>(Char.Position);
  }
  char16_t Expected = 0;
  int32_t ExpectedPosition = -1;
  if (!LocalFaceGlyph(Face, Asked, Expected, ExpectedPosition) || Expected != Char.MTCode ||
      ExpectedPosition != Char.Position || Char.Position16)
    Fail(u"inconsistent local font glyph");
}

// Reads a glyph that belongs to a template's own drawing, not to its slots. Expansion glyphs must
// carry no font position, while the contour glyph 0xEE11 must have the 8-bit position 0xD1.
void TMTEFOutputValidator::ReadServiceGlyph(char16_t Code, int32_t Role, int32_t ExpectedSize) {
  ApplyScalars();
  const TCharRead Char = ReadChar();
  if (!Char.HasMTCode || Char.MTCode != Code || Char.Embellishments != 0)
    Fail(u"service glyph disagrees with template profile");
  if (Char.Typeface != Role) Fail(u"service glyph uses a wrong role");
  if (Role == TypefaceExpansion && Char.Position >= 0)
    Fail(u"expansion glyph unexpectedly has an encoded font position");
  if (Code == 0xEE11 && Role == TypefaceMTExtra && (Char.Position != 0xD1 || Char.Position16))
    Fail(u"contour service glyph position mismatch");
  if (ExpectedSize != AnySize && Char.Size != ExpectedSize) Fail(u"service glyph has a wrong logical size");
}

void TMTEFOutputValidator::ReadOperatorGlyph(char16_t Code, int32_t ExpectedSize) {
  struct TOperatorRole {
    char16_t Code;
    int32_t Typeface;
    int32_t Position;
    const char16_t* PositionRule;
  };
  static constexpr std::array<TOperatorRole, 6> Roles = {{
      {u'\u220F', TypefaceSymbol, 0xD5, u"product font position mismatch"},
      {u'\u2211', TypefaceSymbol, 0xE5, u"sum font position mismatch"},
      {u'\u222B', TypefaceSymbol, 0xF2, u"integral font position mismatch"},
      {u'\u2210', TypefaceMTExtra, 0x43, u"coproduct font position mismatch"},
      {u'\u222A', TypefaceMTExtra, 0x55, u"union font position mismatch"},
      {u'\u2229', TypefaceMTExtra, 0x49, u"intersection font position mismatch"},
  }};
  ApplyScalars();
  const TCharRead Char = ReadChar();
  if (!Char.HasMTCode || Char.MTCode != Code || Char.Embellishments != 0)
    Fail(u"operator glyph disagrees with template profile");
  const TOperatorRole* Role = nullptr;
  for (const TOperatorRole& Candidate : Roles)
    if (Candidate.Code == Code) Role = &Candidate;
  // Fail throws, so Role is not null in the checks that follow. A new operator in ReadTemplateBody
  // needs a row in Roles, or it ends here.
  if (Role == nullptr) Fail(u"operator code has no admitted native role");
  if (Char.Typeface != Role->Typeface)
    Fail(Role->Typeface == TypefaceSymbol ? u"native Symbol operator has a wrong role"
                                          : u"native MT Extra operator has a wrong role");
  if (ExpectedSize != AnySize && Char.Size != ExpectedSize) Fail(u"operator glyph sizes disagree");
  // Sizes 0 to 3 are allowed, so size 4 (SUBSYM), which ReadChar accepts for ordinary characters,
  // is refused for an operator.
  if (Char.Size < 0 || Char.Size > 3) Fail(u"invalid operator glyph size");
  if (Char.Position != Role->Position || Char.Position16) Fail(Role->PositionRule);
}

// The glyph LINE of the generic operator templates 21 and 22.
void TMTEFOutputValidator::ReadOperatorGlyphLine(int32_t Selector, int32_t Variation) {
  ApplyScalars();
  ReadTag(TagLine);
  if (ReadByte() != 0) Fail(u"generic operator glyph LINE must be active");
  {
    TContainer Line(*this);
    ApplyScalars();
    const TCharRead Char = ReadChar();
    if (!Char.HasMTCode || Char.Embellishments != 0 || Char.Size < 0 || Char.Size > 3)
      Fail(u"invalid generic operator glyph state");
    const bool UpperOnlyIntegral = Selector == 21 && Variation == 32;
    const bool UpperOnlyProduct = Selector == 22 && Variation == 96;
    // The upper-only forms expect their operator in the lower Greek typeface, while the closed
    // form with both limits expects the Symbol typeface. The font positions are the same ones
    // ReadOperatorGlyph uses: 0xF2 for the integral, 0xD5 for the product and 0xE5 for the sum.
    if (UpperOnlyIntegral || UpperOnlyProduct) {
      const char16_t Operator = UpperOnlyIntegral ? u'\u222B' : u'\u220F';
      if (Char.MTCode != Operator || Char.Typeface != TypefaceLowerGreek)
        Fail(u"upper-only generic operator glyph disagrees with its profile");
      if (UpperOnlyProduct && Char.Size != 3) Fail(u"upper-only product must use native SYM size");
      if (Char.Position != (UpperOnlyIntegral ? 0xF2 : 0xD5) || Char.Position16)
        Fail(u"upper-only generic operator font position mismatch");
    } else {
      if (Char.Typeface != TypefaceSymbol || (Char.MTCode != u'\u222B' && Char.MTCode != u'\u2211'))
        Fail(u"closed generic operator LINE has an unadmitted glyph");
      if (Char.Position != (Char.MTCode == u'\u222B' ? 0xF2 : 0xE5) || Char.Position16)
        Fail(u"closed generic operator font position mismatch");
    }
    // END has to follow the one glyph, with nothing but scalar records between them.
    ReadEndAfterScalars();
  }
}

// ---------------------------------------------------------------------------
// Templates

void TMTEFOutputValidator::ReadTemplate() {
  TContainer Template(*this);
  ReadTag(TagTmpl);
  if (ReadByte() != 0) Fail(u"TMPL output options must be zero");
  const int32_t Selector = ReadByte();
  int32_t Variation = ReadByte();
  // The high bit announces a second byte. The bytes 81 01 give (1 << 8) | 1 = 257, while 85 00
  // would give 5 and is refused because a single byte could hold it.
  if ((Variation & 0x80) != 0) {
    const int32_t Second = ReadByte();
    Variation = (Second << 8) | (Variation & 0x7F);
    if (Variation < 256) Fail(u"noncanonical extended template variation");
  }
  const int32_t TemplateOptions = ReadByte();
  if (TemplateOptions != 0 && (Selector >= 10 || TemplateOptions > 2))
    Fail(u"invalid template-specific output options");
  // The registry is asked first, but ReadTemplateBody checks the variation again by its own rules.
  // A new template therefore has to be admitted in both places.
  if (!IsTemplateAdmitted(Selector, Variation)) Fail(u"template is not admitted by the compatibility registry");
  if (FSize < 0 || FSize > 2 || FColor < 0) Fail(u"invalid template entry size/color");
  // Entry size and colour are saved now because the slots overwrite FSize and FColor. Scripts go
  // one step down and stop at size 2: entry sizes 0, 1 and 2 give script sizes 1, 2 and 2.
  const int32_t EntrySize = FSize;
  const int32_t EntryColor = FColor;
  const int32_t ScriptSize = EntrySize == 0 ? 1 : 2;

  ReadTemplateBody(Selector, Variation, EntrySize, ScriptSize);

  ApplyScalars();
  // Slots may change colour, but the entry colour must be back in force before the template's END.
  // Size has no such rule here; the next slot or glyph checks its own.
  if (FColor != EntryColor) Fail(u"template leaks its child color state");
  ReadTag(TagEnd);
}

void TMTEFOutputValidator::ReadLimits(int32_t Variation, int32_t ScriptSize) {
  // Bit 0x10 stands for the first limit and 0x20 for the second. Both slots are read in either
  // case, since an absent limit still occupies its place as a NULL or empty LINE.
  ReadSlot((Variation & 0x10) != 0 ? spRequired : spOptionalEmpty, ScriptSize);
  ReadSlot((Variation & 0x20) != 0 ? spRequired : spOptionalEmpty, ScriptSize);
}

void TMTEFOutputValidator::ReadTemplateBody(int32_t Selector, int32_t Variation, int32_t EntrySize,
                                            int32_t ScriptSize) {
  // Expansion glyphs are held to the template's entry size, so the stream must return to that size
  // after the slots and before the glyphs.
  auto Glyph = [&](char16_t Code) { ReadServiceGlyph(Code, TypefaceExpansion, EntrySize); };
  auto Presence = [](bool Present) { return Present ? spRequired : spForbidden; };

  if (Selector <= 8) {
    if (Variation < 1 || Variation > 3) Fail(u"invalid fence variation");
    ReadSlot(spRequired, AnySize);
    // Bit 1 shows the left fence and bit 2 the right. Variation 1 reads the left glyph only, and
    // variation 3 reads left and then right.
    if ((Variation & 1) != 0) Glyph(FenceGlyphTables[static_cast<size_t>(Selector)].Left);
    if ((Variation & 2) != 0) Glyph(FenceGlyphTables[static_cast<size_t>(Selector)].Right);
    return;
  }
  switch (Selector) {
    case 9:
      if ((Variation & ~0x33) != 0) Fail(u"invalid interval variation");
      ReadSlot(spRequired, AnySize);
      // Bits 0 and 1 select the first glyph, bits 4 and 5 the second. Variation 0x12 gives index 2
      // and then index 1, so it expects '[' followed by ')'.
      Glyph(IntervalGlyphs[static_cast<size_t>(Variation & 3)]);
      Glyph(IntervalGlyphs[static_cast<size_t>((Variation >> 4) & 3)]);
      return;
    case 10:
      if (Variation != 0 && Variation != 1) Fail(u"invalid radical variation");
      ReadSlot(spRequired, AnySize);
      // The index slot is present even without an index, then as a NULL LINE entered at script
      // size. A real index is held to size 2 whatever the entry size is.
      if (Variation == 0) {
        ReadSlot(spForbidden, ScriptSize);
      } else {
        ReadSlot(spRequired, 2);
      }
      return;
    case 11: {
      if (Variation >= 8) Fail(u"invalid fraction variation");
      const int32_t PartSize = (Variation & 1) != 0 ? ScriptSize : EntrySize;
      ReadSlot(spRequired, PartSize);
      ReadSlot(spRequired, PartSize);
      return;
    }
    case 12:
    case 13:
      if (Variation != 0 && Variation != 1) Fail(u"invalid bar variation");
      ReadSlot(spRequired, AnySize);
      return;
    case 14: {
      if (Variation >= 64 || (Variation & 3) == 3) Fail(u"invalid arrow variation");
      ReadSlot(Presence((Variation & 4) != 0), ScriptSize);
      ReadSlot(Presence((Variation & 8) != 0), ScriptSize);
      // The low two bits choose the kind: 0 single, 1 double, 2 harpoons. Only a single arrow uses
      // the direction bits. Variation 0x24 means a first slot, a NULL second slot and direction 2,
      // the right arrow.
      if ((Variation & 3) == 1) {
        Glyph(u'\u2192');
        Glyph(u'\u2190');
      } else if ((Variation & 3) == 2) {
        Glyph(u'\u21C0');
        Glyph(u'\u21BD');
      } else {
        static constexpr std::array<char16_t, 4> Single = {0, u'\u2190', u'\u2192', u'\u2194'};
        const char16_t Code = Single[static_cast<size_t>((Variation >> 4) & 3)];
        if (Code == 0) Fail(u"single arrow has no admitted direction");
        Glyph(Code);
      }
      return;
    }
    case 15: {
      if ((Variation & ~0x77) != 0) Fail(u"invalid integral variation");
      const int32_t Signs = Variation & 3;
      if (Signs == 0) Fail(u"integral multiplicity is zero");
      ReadSlot(spRequired, AnySize);
      ReadLimits(Variation, ScriptSize);
      ApplyScalars();
      // Whatever size stands after the limits is taken as the operator size, and every glyph must
      // then share it. Variation 0x32 has both limits and two signs, so two integral glyphs of
      // equal size must follow.
      const int32_t GlyphSize = FSize;
      if ((Variation & 4) != 0) {
        if (Signs != 1 || (Variation & 0x20) != 0) Fail(u"unsupported contour integral profile");
        ReadServiceGlyph(u'\uEE11', TypefaceMTExtra, GlyphSize);
      }
      for (int32_t I = 0; I < Signs; ++I) ReadOperatorGlyph(u'\u222B', GlyphSize);
      return;
    }
    case 16:
    case 17:
    case 18:
    case 19:
    case 20: {
      static constexpr std::array<char16_t, 5> Operators = {u'\u2211', u'\u220F', u'\u2210', u'\u222A',
                                                             u'\u2229'};
      // Bit 0x40 passes the mask but does not change which slots or glyphs are read.
      if ((Variation & ~0x70) != 0) Fail(u"invalid large operator variation");
      ReadSlot(spRequired, AnySize);
      ReadLimits(Variation, ScriptSize);
      ReadOperatorGlyph(Operators[static_cast<size_t>(Selector - 16)], AnySize);
      return;
    }
    case 21:
    case 22: {
      const bool UpperOnly = (Selector == 21 && Variation == 32) || (Selector == 22 && Variation == 96);
      if (!UpperOnly && !(Selector == 21 && Variation == 0x30)) Fail(u"invalid closed operator variation");
      // The main slot of these templates must be NULL. The limits follow, and the operator then
      // stands in a LINE of its own rather than as a bare glyph.
      ReadSlot(spForbidden, AnySize);
      if (UpperOnly) {
        ReadSlot(spForbidden, ScriptSize);
        ReadSlot(spRequired, ScriptSize);
      } else {
        ReadLimits(Variation, ScriptSize);
      }
      ReadOperatorGlyphLine(Selector, Variation);
      return;
    }
    case 23:
      if ((Variation & ~0x30) != 0) Fail(u"invalid LIM variation");
      if (Variation == 0) Fail(u"empty LIM profile");
      ReadSlot(spRequired, AnySize);
      ReadLimits(Variation, ScriptSize);
      return;
    case 24:
    case 25:
      if (Variation != 0 && Variation != 1) Fail(u"invalid horizontal brace variation");
      ReadSlot(spRequired, 0);
      // The label is the one slot that may freely be NULL, empty or filled, since no variation bit
      // tells whether it is there.
      ReadSlot(spFree, ScriptSize);
      if (Selector == 24) {
        Glyph(Variation == 1 ? u'\uFE37' : u'\uFE38');
      } else {
        Glyph(Variation == 1 ? u'\uEC0D' : u'\uEC0C');
      }
      return;
    case 26:
      if (Variation != 0 && Variation != 1) Fail(u"invalid long division variation");
      ReadSlot(spRequired, AnySize);
      ReadSlot(Variation == 0 ? spOptionalEmpty : spRequired, ScriptSize);
      return;
    case 27:
    case 28:
    case 29: {
      if (Variation != 0 && Variation != 1) Fail(u"invalid script variation");
      // For a prescript the index must hold at least one object; for an ordinary script an active
      // but empty LINE is enough. Selector 27 fills only the first slot, 28 only the second and 29
      // both, but both slots are read each time.
      const TSlotPresence Index = Variation == 0 ? spRequired : spPrescriptIndex;
      ReadSlot(Selector == 28 ? spForbidden : Index, ScriptSize);
      ReadSlot(Selector == 27 ? spForbidden : Index, ScriptSize);
      return;
    }
    case 30:
      if (Variation < 1 || Variation > 3) Fail(u"invalid Dirac variation");
      ReadSlot(Presence((Variation & 1) != 0), EntrySize);
      ReadSlot(Presence((Variation & 2) != 0), EntrySize);
      if ((Variation & 1) != 0) Glyph(u'\u2329');
      // The middle bar is expected for all three variations, between the optional outer brackets.
      Glyph(u'\uEC07');
      if ((Variation & 2) != 0) Glyph(u'\u232A');
      return;
    case 31: {
      if ((Variation & ~0x0B) != 0) Fail(u"unprojected under-vector variation");
      if ((Variation & 3) == 0) Fail(u"vector has no direction");
      ReadSlot(spRequired, AnySize);
      char16_t Code = u'\u20D7';
      // Bit 8 selects harpoons and is tested first. Variations 1, 2 and 3 give U+20D6, U+20D7 and
      // U+20E1, while 9 and 10 give U+20D0 and U+20D1. With both direction bits set, a harpoon
      // follows bit 1.
      if ((Variation & 8) != 0) {
        Code = (Variation & 1) != 0 ? u'\u20D0' : u'\u20D1';
      } else if ((Variation & 3) == 3) {
        Code = u'\u20E1';
      } else if ((Variation & 1) != 0) {
        Code = u'\u20D6';
      }
      Glyph(Code);
      return;
    }
    case 32:
    case 34:
    case 35:
      // Fail throws, so control does not run on into case 33.
      Fail(u"template has no admitted output implementation");
    case 33:
      if (Variation != 0) Fail(u"invalid wide-hat variation");
      ReadSlot(spRequired, AnySize);
      Glyph(u'\u0302');
      return;
    case 36:
      if (Variation < 1 || Variation > 7) Fail(u"invalid strike variation");
      ReadSlot(spRequired, AnySize);
      return;
    case 37:
      if (Variation < 1 || Variation > 31) Fail(u"invalid box variation");
      ReadSlot(spRequired, AnySize);
      return;
    default:
      Fail(u"unknown template selector");
  }
}

// ---------------------------------------------------------------------------
// Matrices and piles

void TMTEFOutputValidator::ReadPartitions(int32_t Entries) {
  // Each entry takes two bits, packed from the high end of the byte. Five entries need two bytes:
  // the last holds one entry, so the mask is (1 << 6) - 1 = 0x3F. With four entries in the last
  // byte the mask is 0 and nothing is checked.
  const int32_t Bytes = (Entries + 3) / 4;
  for (int32_t I = 0; I < Bytes; ++I) {
    const int32_t Value = ReadByte();
    if (I == Bytes - 1) {
      const int32_t Used = Entries - 4 * I;  // 1..4 entries in the last byte
      const int32_t UnusedMask = (1 << (8 - 2 * Used)) - 1;
      if ((Value & UnusedMask) != 0) Fail(u"nonzero unused matrix partition bits");
    }
  }
}

void TMTEFOutputValidator::ReadMatrix() {
  TContainer Matrix(*this);
  ReadTag(TagMatrix);
  if (ReadByte() != 0) Fail(u"matrix output options must be zero");
  const int32_t VAlign = ReadByte();
  if (VAlign != 1 && VAlign != 4) Fail(u"unexpected matrix baseline alignment");
  if (ReadByte() > 2) Fail(u"invalid matrix horizontal alignment");
  if (ReadByte() != 1) Fail(u"unexpected matrix vertical alignment");
  const int32_t Rows = ReadByte();
  const int32_t Cols = ReadByte();
  if (Rows == 0 || Cols == 0) Fail(u"matrix has zero dimensions");
  // There is one more partition entry than there are rows or columns, because the outer edges
  // count too. A 2 by 2 matrix has three entries each way, hence one byte for rows and one for
  // columns.
  ReadPartitions(Rows + 1);
  ReadPartitions(Cols + 1);
  // Both counts come from single bytes, so the product is at most 65025. Each cell must be an
  // active LINE entered at size 0, whatever size the matrix itself was entered with; an empty cell
  // is an empty LINE, not a NULL one.
  for (int32_t Cell = 0; Cell < Rows * Cols; ++Cell) ReadSlot(spRequired, 0);
  ReadEndAfterScalars();
}

void TMTEFOutputValidator::ReadPile() {
  TContainer Pile(*this);
  ReadTag(TagPile);
  if (ReadByte() != 0) Fail(u"pile output options must be zero");
  const int32_t HAlign = ReadByte();
  const int32_t VAlign = ReadByte();
  if ((HAlign != 2 && HAlign != 4) || VAlign != 4) Fail(u"unexpected pile alignment");
  if (FSize < 0 || FSize > 2) Fail(u"invalid pile entry size");
  // Saved before the first LINE because its content may change FSize. Each further LINE must be
  // entered at this same size.
  const int32_t LineSize = FSize;
  int32_t Lines = 0;
  for (;;) {
    ApplyScalars();
    if (PeekByte() == TagEnd) break;
    // Tested before the fixed limit, so with MaxNodes below 255 an overlong pile is reported as a
    // resource limit and not as a profile error.
    if (Lines >= FLimits.MaxNodes) Fail(u"pile row budget exceeded", meResourceLimit);
    if (Lines >= MaxPileLines) Fail(u"PILE holds more than 255 lines");
    ReadSlot(spRequired, LineSize);
    ++Lines;
  }
  if (Lines == 0) Fail(u"output PILE must contain at least one LINE");
  ReadTag(TagEnd);
}

// Returns normally only if the whole stream passes; the first broken rule throws ELatexMTEFError.
// Each call builds a new validator, so no state passes from one output to the next.
void ValidateMTEFOutput(std::span<const uint8_t> Data, const TMathConversionLimits& Limits) {
  TMTEFOutputValidator Validator(Data, Limits);
  Validator.Validate();
}
