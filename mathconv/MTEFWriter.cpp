// The MTEF 5 writer. It owns the byte layout of every record we emit; the
// reader and the independent validator read exactly this layout back.
#include "mathconv/MTEFWriter.h"

#include <algorithm>
#include <span>
#include <unordered_map>

#include "mathconv/Capabilities.h"
#include "mathconv/MTEFLocalFaces.h"
#include "mathconv/MTEFValidator.h"
#include "mathconv/SymbolTables.h"

namespace {

// PutAsciiName writes this into every header, so each character must stay within 1 to 127. The
// terminating zero is added on output and must not be part of the text.
constexpr char16_t ApplicationKey[] = u"UINBM4-1.0.4";

// Record tags.
constexpr int32_t TagLine = 1;
constexpr int32_t TagChar = 2;
constexpr int32_t TagTmpl = 3;
constexpr int32_t TagPile = 4;
constexpr int32_t TagMatrix = 5;
constexpr int32_t TagEmbell = 6;
constexpr int32_t TagFontStyleDef = 8;
// The logical size is added to this tag: sizes 0 to 4 give tags 10 to 14. A fifth step would land
// on 15, the colour tag, which is why SetSize refuses anything above 4.
constexpr int32_t TagFull = 10;
constexpr int32_t TagColor = 15;
constexpr int32_t TagColorDef = 16;
constexpr int32_t TagFontDef = 17;
constexpr int32_t TagEqnPrefs = 18;

// CHAR options.
constexpr int32_t CharEmbell = 0x01;
constexpr int32_t CharFuncStart = 0x02;
constexpr int32_t CharFont8 = 0x04;
// WriteCharRecord never writes this bit. It is named only so that a caller passing it can be
// refused, because every CHAR record here carries its code word.
constexpr int32_t CharNoMTCode = 0x20;

// Typefaces with a fixed meaning here.
constexpr int32_t TypefaceText = 1;
constexpr int32_t TypefaceFunction = 2;
constexpr int32_t TypefaceLowerGreek = 4;
constexpr int32_t TypefaceSymbol = 6;
constexpr int32_t TypefaceMTExtra = 11;
constexpr int32_t TypefaceExtraSymbol = 12;
constexpr int32_t TypefaceExpansion = 22;
constexpr int32_t TypefaceSpace = 24;

// WriteBigOperator passes this straight to SetSize for display-style operators. No TMathStyle is
// involved, so SetStyleSize is bypassed there.
constexpr int32_t SizeSym = 3;
constexpr size_t MaxColorEntries = 4096;  // placeholder included
constexpr size_t MaxPileLines = 255;      // the reader and validator take no more either
constexpr size_t InitialCapacity = 256;

// A glyph that the character record writes with another code, typeface or
// 8-bit font position than it was given.
struct TGlyphRow {
  // Code is the lookup key and holds the character as the tree has it. WriteCode is what ends up
  // in the record, so the two differ only for glyphs that are also recoded.
  char16_t Code;
  char16_t WriteCode;
  int32_t Typeface;
  int32_t Position;  // -1: none
};

// Characters of the Symbol font (typeface 6) that MathType sets elsewhere.
constexpr TGlyphRow SymbolRemaps[] = {
    {u'\u2020', u'\u2020', TypefaceExtraSymbol, -1},
    {u'\u2219', u'\uE98F', TypefaceMTExtra, 0x67},
    {u'\u23E0', u'\uEE0D', TypefaceMTExtra, 0xC0},
    {u'\u27E8', u'\u2329', TypefaceSymbol, 0xE1},
    {u'\u27E9', u'\u232A', TypefaceSymbol, 0xF1},
    {u'\u2921', u'\uEB06', TypefaceMTExtra, 0x5F},
    {u'\u2922', u'\uEB05', TypefaceMTExtra, 0x5C},
    {u'\u2942', u'\uEB01', TypefaceMTExtra, 0x81},
    {u'\u2944', u'\uEB02', TypefaceMTExtra, 0x82},
};

// Symbol-font characters that keep their code but move: the spacing accents
// to typeface 12, the rest to MT Extra with its font position. Typeface 0
// marks a glyph without a font-independent profile.
constexpr TGlyphRow SymbolMoves[] = {
    {u'\u00B4', u'\u00B4', TypefaceExtraSymbol, -1},
    {u'\u02C7', u'\u02C7', TypefaceExtraSymbol, -1},
    {u'\u02D8', u'\u02D8', TypefaceExtraSymbol, -1},
    {u'\u02DA', u'\u02DA', TypefaceExtraSymbol, -1},
    {u'\u21C1', u'\u21C1', 0, -1},
    {u'\u2216', u'\u2216', 0, -1},
    {u'\u2288', u'\u2288', 0, -1},
    {u'\u22C6', u'\u22C6', 0, -1},
    {u'\u2A7D', u'\u2A7D', 0, -1},
    {u'\u2035', u'\u2035', TypefaceMTExtra, 0x60},
    {u'\u210F', u'\u210F', TypefaceMTExtra, 0x68},
    {u'\u2113', u'\u2113', TypefaceMTExtra, 0x6C},
    {u'\u2127', u'\u2127', TypefaceMTExtra, 0x4A},
    {u'\u2195', u'\u2195', TypefaceMTExtra, 0x62},
    {u'\u2196', u'\u2196', TypefaceMTExtra, 0x5E},
    {u'\u2197', u'\u2197', TypefaceMTExtra, 0x5A},
    {u'\u2198', u'\u2198', TypefaceMTExtra, 0x5D},
    {u'\u2199', u'\u2199', TypefaceMTExtra, 0x5B},
    {u'\u21A6', u'\u21A6', TypefaceMTExtra, 0x61},
    {u'\u21BD', u'\u21BD', TypefaceMTExtra, 0x87},
    {u'\u21C0', u'\u21C0', TypefaceMTExtra, 0x86},
    {u'\u21C4', u'\u21C4', TypefaceMTExtra, 0x80},
    {u'\u21CC', u'\u21CC', TypefaceMTExtra, 0x83},
    {u'\u21D5', u'\u21D5', TypefaceMTExtra, 0x63},
    {u'\u2213', u'\u2213', TypefaceMTExtra, 0x6D},
    {u'\u2218', u'\u2218', TypefaceMTExtra, 0x6F},
    {u'\u2221', u'\u2221', TypefaceMTExtra, 0x52},
    {u'\u2222', u'\u2222', TypefaceMTExtra, 0x53},
    {u'\u2225', u'\u2225', TypefaceMTExtra, 0x50},
    {u'\u2235', u'\u2235', TypefaceMTExtra, 0x51},
    {u'\u2243', u'\u2243', TypefaceMTExtra, 0x3B},
    {u'\u2250', u'\u2250', TypefaceMTExtra, 0x42},
    {u'\u2259', u'\u2259', TypefaceMTExtra, 0x41},
    {u'\u225C', u'\u225C', TypefaceMTExtra, 0x40},
    {u'\u226A', u'\u226A', TypefaceMTExtra, 0x3D},
    {u'\u226B', u'\u226B', TypefaceMTExtra, 0x3F},
    {u'\u227A', u'\u227A', TypefaceMTExtra, 0x70},
    {u'\u227B', u'\u227B', TypefaceMTExtra, 0x66},
    {u'\u2299', u'\u2299', TypefaceMTExtra, 0x65},
    {u'\u22B2', u'\u22B2', TypefaceMTExtra, 0x3C},
    {u'\u22B3', u'\u22B3', TypefaceMTExtra, 0x3E},
    {u'\u22EE', u'\u22EE', TypefaceMTExtra, 0x4D},
    {u'\u22EF', u'\u22EF', TypefaceMTExtra, 0x4C},
    {u'\u22F0', u'\u22F0', TypefaceMTExtra, 0x4E},
    {u'\u22F1', u'\u22F1', TypefaceMTExtra, 0x4F},
    {u'\u25A1', u'\u25A1', TypefaceMTExtra, 0x57},
    {u'\u25B3', u'\u25B3', TypefaceMTExtra, 0x56},
    {u'\u25CB', u'\u25CB', TypefaceMTExtra, 0x64},
};

// Native font positions by typeface: Symbol, MT Extra and lower-case Greek.
struct TNativePosition {
  int32_t Typeface;
  char16_t Code;
  int32_t Position;
};
// The lookup uses the typeface left after the remaps and moves, so a row must name the final
// typeface. The same code may appear under several typefaces, as U+220F does under Symbol and
// lower-case Greek.
constexpr TNativePosition NativePositions[] = {
    {TypefaceSymbol, u'\u220F', 0xD5},     {TypefaceSymbol, u'\u2211', 0xE5},
    {TypefaceSymbol, u'\u2227', 0xD9},     {TypefaceSymbol, u'\u22C0', 0xD9},
    {TypefaceSymbol, u'\u2228', 0xDA},     {TypefaceSymbol, u'\u22C1', 0xDA},
    {TypefaceSymbol, u'\u222B', 0xF2},     {TypefaceSymbol, u'\u2308', 0xE9},
    {TypefaceSymbol, u'\u2309', 0xF9},     {TypefaceSymbol, u'\u230A', 0xEB},
    {TypefaceSymbol, u'\u230B', 0xFB},     {TypefaceMTExtra, u'\u2210', 0x43},
    {TypefaceMTExtra, u'\u2229', 0x49},    {TypefaceMTExtra, u'\u222A', 0x55},
    {TypefaceMTExtra, u'\uEE11', 0xD1},    {TypefaceLowerGreek, u'\u220F', 0xD5},
    {TypefaceLowerGreek, u'\u222B', 0xF2},
};

// The letterlike double-struck capitals, which MathType sets in MT Extra.
constexpr char16_t LetterlikeCapitals[] = {u'\u2102', u'\u210D', u'\u2115', u'\u2119',
                                            u'\u211A', u'\u211D', u'\u2124'};

// Unicode spaces and the MathType space each is written as.
constexpr std::pair<char16_t, char16_t> NativeSpaces[] = {
    {u'\u0020', u'\uEF04'}, {u'\u2003', u'\uEF05'}, {u'\u2009', u'\uEF07'}, {u'\u205F', u'\uEF03'}};

// The map stores pointers into Rows, so the table must outlive it; the tables here have static
// storage. If two rows shared a code, emplace would keep the first and ignore the second.
template <typename Row, size_t N, typename Key>
std::unordered_map<char16_t, const Row*> IndexByCode(const Row (&Rows)[N], Key KeyOf) {
  std::unordered_map<char16_t, const Row*> Map;
  for (const Row& R : Rows) Map.emplace(KeyOf(R), &R);
  return Map;
}

const TGlyphRow* FindGlyph(const std::unordered_map<char16_t, const TGlyphRow*>& Map, char16_t Code) {
  const auto It = Map.find(Code);
  return It == Map.end() ? nullptr : It->second;
}

const TGlyphRow* SymbolRemap(char16_t Code) {
  static const auto Map = IndexByCode(SymbolRemaps, [](const TGlyphRow& R) { return R.Code; });
  return FindGlyph(Map, Code);
}

const TGlyphRow* SymbolMove(char16_t Code) {
  static const auto Map = IndexByCode(SymbolMoves, [](const TGlyphRow& R) { return R.Code; });
  return FindGlyph(Map, Code);
}

// Typeface and code are packed into one key, with the 16-bit code in the low half: typeface 6 with
// U+2211 becomes 0x62211. Negative local faces never get here, because WriteCharRecord returns
// before this lookup. A result of -1 means that no position byte is needed.
int32_t NativePosition(int32_t Typeface, char16_t Code) {
  static const auto Map = [] {
    std::unordered_map<int32_t, int32_t> M;
    for (const TNativePosition& R : NativePositions) M.emplace((R.Typeface << 16) | R.Code, R.Position);
    return M;
  }();
  const auto It = Map.find((Typeface << 16) | Code);
  return It == Map.end() ? -1 : It->second;
}

bool IsLetterlikeCapital(char16_t Code) {
  return std::find(std::begin(LetterlikeCapitals), std::end(LetterlikeCapitals), Code) !=
         std::end(LetterlikeCapitals);
}

[[noreturn]] void Fail(TMathConversionErrorKind Kind, const char16_t* Message) {
  throw ELatexMTEFError(Kind, Message, 0, -1);
}

[[noreturn]] void Invariant(const char16_t* Message) { Fail(meInvariant, Message); }

// Control characters and surrogates are refused. The test sees one UTF-16 unit at a time, so a
// character above U+FFFF fails at its first surrogate; such text has to be replaced before it
// reaches the writer.
bool IsUnsafeCode(char16_t Code) {
  return Code <= 0x1F || (Code >= 0x7F && Code <= 0x9F) || (Code >= 0xD800 && Code <= 0xDFFF);
}

// The operator slot of a limit form: a bare function name, or an operator's content.
TMathNode* OperatorName(TMathNode* Op) { return Op->Kind == nkOperator ? Op->A : Op; }

}  // namespace

// Counts one level of node nesting for its lifetime.
class TMTEFWriter::TDepthGuard {
 public:
  // The limit is tested before the increment. When it throws, the destructor does not run, so the
  // count stays balanced. With MaxDepth 2, two nested nodes pass and the third is refused.
  explicit TDepthGuard(TMTEFWriter& AOwner) : FOwner(AOwner) {
    if (FOwner.FDepth >= FOwner.FLimits.MaxDepth) Fail(meResourceLimit, u"MTEF writer nesting limit exceeded");
    ++FOwner.FDepth;
  }
  ~TDepthGuard() { --FOwner.FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TMTEFWriter& FOwner;
};

// Entry 0 of the colour list is a placeholder that matches no real colour, so the first colour
// defined gets index 1. Write restores the same state at the start of each run.
TMTEFWriter::TMTEFWriter(const TMathConversionLimits& ALimits) : FColors{-1}, FLimits(ALimits) {}

TMTEFWriter::~TMTEFWriter() = default;

// ---------------------------------------------------------------------------
// Primitives

void TMTEFWriter::PutByteChecked(int32_t V) {
  if (V < 0 || V > 255) Invariant(u"Internal byte value out of range");
  // The budget is checked before the buffer grows. Past this point FCount is below the cap, so the
  // growth below is certain to add at least one byte of room.
  if (FCount >= FLimits.MaxMTEFBytes) Fail(meResourceLimit, u"MTEF output size limit exceeded");
  // FData.size() is the room available and FCount the number of bytes written; the two agree only
  // after Write trims the buffer. With a budget of 1000 the buffer grows 256, 512, 1000.
  if (static_cast<size_t>(FCount) == FData.size()) {
    // Geometric growth, capped at the budget but never jumping to it at once.
    const size_t Cap = static_cast<size_t>(FLimits.MaxMTEFBytes);
    const size_t Wanted = FCount == 0 ? InitialCapacity : 2 * static_cast<size_t>(FCount);
    FData.resize(std::min(Wanted, Cap));
  }
  FData[static_cast<size_t>(FCount++)] = static_cast<uint8_t>(V);
}

// The low byte goes first: 0x2211 is written as 11 22. Higher bits are masked off silently, so
// callers must pass values that fit in 16 bits; PutUnsigned checks this itself.
void TMTEFWriter::PutWord(int32_t V) {
  PutByte(V & 0xFF);
  PutByte((V >> 8) & 0xFF);
}

// Values below 255 take one byte. 255 is the escape for a following word, so 255 itself must use
// the long form: 254 becomes FE, 255 becomes FF FF 00, and 300 becomes FF 2C 01.
void TMTEFWriter::PutUnsigned(int32_t V) {
  if (V < 0 || V > 65535) Invariant(u"Unsigned MTEF value out of range");
  if (V < 255) {
    PutByte(V);
  } else {
    PutByte(255);
    PutWord(V);
  }
}

// The whole name is checked before its first byte is written, so a refused name leaves no partial
// string. Zero is excluded because it ends the name in the stream.
void TMTEFWriter::PutAsciiName(std::u16string_view S) {
  for (char16_t Ch : S)
    if (Ch < 1 || Ch > 127) Invariant(u"Non-ASCII metadata string");
  for (char16_t Ch : S) PutByte(Ch);
  PutByte(0);
}

void TMTEFWriter::SetSize(int32_t Size) {
  if (Size < 0 || Size > 4) Invariant(u"Invalid logical size");
  // Only a change of size produces a record. FSize therefore has to mirror what the stream last
  // said; writing a size tag by any other route would make later calls skip records that are
  // needed.
  if (Size == FSize) return;
  PutByte(TagFull + Size);
  FSize = Size;
}

void TMTEFWriter::SetStyleSize(TMathStyle Style) { SetSize(ScriptLevel(Style)); }

// A colour is defined at its first use and then selected by its index in FColors. Black is set
// first by Write and gets index 1, so diagnostic red, if it occurs, gets index 2. The initial -1
// is refused as an argument, so a colour can be saved and restored only after the first SetColor.
void TMTEFWriter::SetColor(int32_t Value) {
  if (Value != ColorBlack && Value != DiagnosticRed) Invariant(u"Unprepared formula color");
  if (Value == FColor) return;
  auto It = std::find(FColors.begin(), FColors.end(), Value);
  if (It == FColors.end()) {
    if (FColors.size() > MaxColorEntries) Fail(meResourceLimit, u"Too many colors");
    FColors.push_back(Value);
    // push_back may move the vector's storage, so the iterator is taken again before the index is
    // computed from it.
    It = FColors.end() - 1;
    PutByte(TagColorDef);
    PutByte(1);  // CMYK, unnamed
    const bool Red = Value == DiagnosticRed;
    for (int32_t Component : {0, Red ? 1000 : 0, Red ? 1000 : 0, Red ? 0 : 1000}) PutWord(Component);
  }
  PutByte(TagColor);
  PutUnsigned(static_cast<int32_t>(It - FColors.begin()));
  FColor = Value;
}

// An entry of 0 in FStyleIndex means the face is not yet declared. Its first use writes one font
// and one style definition, so a single counter numbers both. The result is negative: the first
// face used returns -1, whatever its own number, and CHAR records then store 127.
int32_t TMTEFWriter::UseLocalFace(int32_t Face) {
  if (Face < 1 || Face >= static_cast<int32_t>(FStyleIndex.size())) Invariant(u"Missing local font");
  int32_t& Index = FStyleIndex[static_cast<size_t>(Face)];
  if (Index == 0) {
    ++FStyleCount;
    PutByte(TagFontDef);
    PutUnsigned(LocalFaceEncodings[static_cast<size_t>(Face)]);
    PutAsciiName(LocalFaceFontNames[static_cast<size_t>(Face)]);
    PutByte(TagFontStyleDef);
    PutUnsigned(FStyleCount);
    PutByte(0);
    Index = FStyleCount;
  }
  return -Index;
}

void TMTEFWriter::CheckCharRole(int32_t T) {
  // Roles -8 to -1 select local faces; 1 to 12 and 22 to 24 are native typefaces. Zero belongs to
  // neither group and is refused.
  if (!((T >= -8 && T <= -1) || (T >= 1 && T <= 12) || (T >= 22 && T <= 24)))
    Invariant(u"A character must use a positive native MathType role");
}

// ---------------------------------------------------------------------------
// Characters

void TMTEFWriter::WriteCharRecord(char16_t Code, int32_t T, int32_t Options) {
  if (IsUnsafeCode(Code)) Invariant(u"Unsafe Unicode MTCode cannot be emitted");
  CheckCharRole(T);
  if ((Options & CharNoMTCode) != 0) Invariant(u"An output character must include its MTCode");

  // A negative role is a local face number with its sign flipped, so -3 asks for face 3. These
  // glyphs take their code and position from LocalFaceGlyph and skip all the native remapping
  // below.
  if (T < 0) {
    char16_t WriteCode = 0;
    int32_t Position = -1;
    if (!LocalFaceGlyph(static_cast<TLocalFace>(-T), Code, WriteCode, Position))
      Invariant(u"No verified local font glyph");
    // This may write font and style definitions, so it must run before the CHAR tag; otherwise
    // those records would fall inside the character record.
    const int32_t Style = UseLocalFace(-T);
    PutByte(TagChar);
    PutByte(Position >= 0 ? (Options | CharFont8) : Options);
    PutByte(Style + 128);
    PutWord(WriteCode);
    if (Position >= 0) PutByte(Position);
    return;
  }

  int32_t Position = -1;
  if (IsLongOrHookedArrow(Code) && T != TypefaceText && T != TypefaceFunction)
    Invariant(u"Plain arrow requires a verified template or literal TEXT fallback");
  // These capitals go to MT Extra whichever of the two typefaces was asked for. Only U+211D also
  // gets a font position here. Changing T keeps them out of the two Symbol tables below.
  if ((T == TypefaceSymbol || T == TypefaceMTExtra) && IsLetterlikeCapital(Code)) {
    T = TypefaceMTExtra;
    if (Code == u'\u211D') Position = 0xA1;
  }
  if (T == TypefaceSymbol) {
    if (const TGlyphRow* Row = SymbolRemap(Code)) {
      Code = Row->WriteCode;
      T = Row->Typeface;
      Position = Row->Position;
    }
  }
  // T is tested again because a remap may have moved the glyph out of Symbol. U+2219 is already in
  // MT Extra by now and skips this table, while U+27E8 stays in Symbol as U+2329 and is looked up
  // once more.
  if (T == TypefaceSymbol) {
    if (const TGlyphRow* Row = SymbolMove(Code)) {
      if (Row->Typeface == 0) Invariant(u"Glyph requires a physical font and must be normalized to diagnostic TEXT");
      T = Row->Typeface;
      Position = Row->Position;
    }
  }
  // This runs after every change to T and Code, so the position matches what is written. U+2211 in
  // Symbol gets 0xE5, while the same code in another typeface gets none.
  if (const int32_t Native = NativePosition(T, Code); Native >= 0) Position = Native;
  // The option bit announces the trailing position byte. Both depend on Position, so they must
  // stay in step, or a reader would lose its place in the stream.
  if (Position >= 0) Options |= CharFont8;
  // The space typeface accepts only the four codes listed in NativeSpaces; an ordinary space
  // U+0020 is written as U+EF04. Other spaces are refused instead of being passed through
  // unchanged.
  if (T == TypefaceSpace) {
    const auto* Space = std::find_if(std::begin(NativeSpaces), std::end(NativeSpaces),
                                     [Code](const auto& Pair) { return Pair.first == Code; });
    if (Space == std::end(NativeSpaces)) Invariant(u"A Unicode spacing glyph requires native-space normalization");
    Code = Space->second;
  }
  // T may have been replaced since the first check, so the role is verified again before any byte
  // goes out. With no caller options, U+2211 in Symbol then yields 02 04 86 11 22 E5.
  CheckCharRole(T);
  PutByte(TagChar);
  PutByte(Options);
  PutByte(T + 128);
  PutWord(Code);
  if (Position >= 0) PutByte(Position);
}

// The embellishment bit and the list after the record go together. This form writes at most one
// mark; WriteEmbellishedChar handles several on the same character.
void TMTEFWriter::WriteChar(char16_t Code, int32_t T, int32_t Embell, bool FunctionStart) {
  WriteCharRecord(Code, T, (FunctionStart ? CharFuncStart : 0) | (Embell != 0 ? CharEmbell : 0));
  if (Embell != 0) {
    PutByte(TagEmbell);
    PutByte(0);
    PutByte(Embell);
    PutEnd();
  }
}

// ---------------------------------------------------------------------------
// Templates, slots and partitions

void TMTEFWriter::WriteTemplate(int32_t Selector, int32_t Variation, int32_t TmplOptions) {
  // Bit 0x80 cannot be carried. In the two-byte form the first byte keeps the low seven bits and
  // uses its top bit as the continuation flag, and the second byte starts at bit 8. For example,
  // 0x0103 becomes 83 01.
  if (Variation < 0 || Variation > 0x7FFF || (Variation & 0x80) != 0) Invariant(u"Invalid template variation");
  if (!IsTemplateAdmitted(Selector, Variation))
    Invariant(u"Template profile is not admitted by the finite capability registry");
  // Only selectors below 10 may carry options, and then only 1 or 2. WriteFence is the caller that
  // passes a computed value here; the others pass 0.
  if (TmplOptions != 0 && (Selector >= 10 || (TmplOptions != 1 && TmplOptions != 2)))
    Invariant(u"Invalid template-specific output options");
  PutByte(TagTmpl);
  PutByte(0);
  PutByte(Selector);
  if (Variation < 0x80) {
    PutByte(Variation);
  } else {
    PutByte((Variation & 0x7F) | 0x80);
    PutByte(Variation >> 8);
  }
  PutByte(TmplOptions);
}

// The size record comes before the LINE tag, even for a null slot. A null line has no content and
// no end record, so it returns early; an extra end would close the enclosing template instead. A
// row without items is not null: it gives an ordinary line with nothing in it.
void TMTEFWriter::WriteSlot(TMathNode* Node, TMathStyle Style) {
  SetStyleSize(Style);
  PutByte(TagLine);
  if (Node == nullptr) {
    PutByte(1);  // null line
    return;
  }
  PutByte(0);
  WriteNode(Node, Style);
  PutEnd();
}

// Count decides how many entries are written; positions beyond the end of Rules count as 0. Four
// entries share a byte, the first in the top two bits, and a partly filled last byte is still
// written. Rules 1, 0, 2 with Count 3 give 0x40 + 0x08 = 0x48.
void TMTEFWriter::WritePartitions(const std::u16string& Rules, int32_t Count) {
  int32_t Byte = 0;
  for (int32_t I = 1; I <= Count; ++I) {
    const int32_t Value = static_cast<size_t>(I) <= Rules.size() ? Rules[static_cast<size_t>(I) - 1] : 0;
    // Two bits per entry: a larger value would spill into its neighbour.
    if (Value > 3) Invariant(u"Matrix partition value out of range");
    Byte |= Value << (6 - 2 * ((I - 1) % 4));
    if (I % 4 == 0 || I == Count) {
      PutByte(Byte);
      Byte = 0;
    }
  }
}

void TMTEFWriter::RequireNodeTemplate(TMathNode* Node, int32_t& Selector, int32_t& Variation) {
  if (!GetNodeTemplate(Node, Selector, Variation)) Invariant(u"Prepared node has no template profile");
}

void TMTEFWriter::WriteNodeTemplate(TMathNode* Node) {
  int32_t Selector = 0;
  int32_t Variation = 0;
  RequireNodeTemplate(Node, Selector, Variation);
  WriteTemplate(Selector, Variation, 0);
}

// For templates that consist of two slots and no expanding glyphs, so the end record can follow
// the second slot directly. The slot order is the caller's choice.
void TMTEFWriter::WriteTwoSlotTemplate(TMathNode* Node, TMathNode* First, TMathStyle FirstStyle, TMathNode* Second,
                                       TMathStyle SecondStyle) {
  WriteNodeTemplate(Node);
  WriteSlot(First, FirstStyle);
  WriteSlot(Second, SecondStyle);
  PutEnd();
}

void TMTEFWriter::WriteHeader(bool DisplayMode) {
  for (int32_t B : {5, 1, 0, 6, 0}) PutByte(B);
  PutAsciiName(ApplicationKey);
  // The stored flag is the inverse of the argument: 0 for display mode, 1 otherwise.
  PutByte(DisplayMode ? 0 : 1);
  for (int32_t B : {TagEqnPrefs, 0, 0, 0, 0}) PutByte(B);
}

// All stream state is reset first, so the same writer can be used again, even after a run that
// ended in an exception. The result is handed out only after validation; a refusal propagates and
// the caller gets no bytes.
std::vector<uint8_t> TMTEFWriter::Write(TMathNode* N, bool DisplayMode) {
  FData.clear();
  FCount = 0;
  FSize = -1;
  FDepth = 0;
  FColor = -1;
  FColors.assign(1, -1);
  FStyleIndex.fill(0);
  FStyleCount = 0;

  WriteHeader(DisplayMode);
  // This must come before the first node. WriteNode saves the current colour and sets it again
  // afterwards, and SetColor would refuse the initial -1.
  SetColor(ColorBlack);
  SetSize(0);
  WriteSlot(N, StyleOfDisplayMode(DisplayMode));
  PutEnd();

  // The buffer is usually larger than the data, so it is cut to FCount before validation;
  // otherwise the unused tail would be checked and returned as part of the stream.
  FData.resize(static_cast<size_t>(FCount));
  ValidateMTEFOutput(std::span<const uint8_t>(FData), FLimits);
  std::vector<uint8_t> Result;
  // The swap hands over the buffer without copying and leaves FData empty. FCount is cleared with
  // it to keep count and buffer consistent.
  Result.swap(FData);
  FCount = 0;
  return Result;
}

// ---------------------------------------------------------------------------
// Nodes

void TMTEFWriter::WriteNode(TMathNode* Node, TMathStyle Style) {
  if (Node == nullptr) return;
  TDepthGuard Level(*this);
  const int32_t SavedColor = FColor;
  if (Node->Color >= 0) SetColor(Node->Color);
  // Rows write their items in the style handed down from outside; every other node uses its own
  // MathStyle, whatever the caller passed.
  if (Node->Kind != nkRow) Style = Node->MathStyle;
  SetStyleSize(Style);
  WriteNodeBody(Node, Style);
  // Script slots inside the body may leave a smaller size in force, so the node's own size is set
  // again. This is not the caller's size: code that writes records after a child must set the size
  // it needs itself.
  SetStyleSize(Style);
  SetColor(SavedColor);
}

void TMTEFWriter::WriteNodeBody(TMathNode* Node, TMathStyle Style) {
  const TMathStyle Script = ScriptStyleOf(Style);
  switch (Node->Kind) {
    case nkRow:
      for (TMathNode* Item : Node->Items) WriteNode(Item, Style);
      return;
    case nkSymbol:
      WriteChar(Node->Code, SymbolTypeface(Node->Style, Node->Code));
      return;
    case nkText: {
      const int32_t T = TextTypeface(Node->Style);
      for (char16_t Unit : Node->Text) WriteChar(Unit, T);
      return;
    }
    case nkFunction:
      for (size_t I = 0; I < Node->Text.size(); ++I) WriteChar(Node->Text[I], TypefaceFunction, 0, I == 0);
      return;
    // A bare operator is passed as its own owner, so the template profile comes from the operator.
    // With limits, WriteScripts passes the scripts node as owner instead.
    case nkBigOperator:
    case nkOperator:
      WriteOperatorWithLimits(Node, nullptr, nullptr, Node, Style);
      return;
    case nkFraction: {
      const TMathStyle Part = FractionPartStyle(Style);
      WriteTwoSlotTemplate(Node, Node->A, Part, Node->B, Part);
      return;
    }
    case nkRoot: {
      int32_t Selector = 0;
      int32_t Variation = 0;
      RequireNodeTemplate(Node, Selector, Variation);
      WriteTemplate(Selector, Variation, 0);
      WriteSlot(Node->A, Style);
      // Both slots are written in either case. Without an index the second is a null line; with
      // one, it is always set at script-script level, whatever the style of the root.
      if (Variation != 0) {
        WriteSlot(Node->B, msScriptScript);
      } else {
        WriteSlot(nullptr, Script);
      }
      PutEnd();
      return;
    }
    case nkScripts:
      WriteScripts(Node, Style);
      return;
    case nkFence:
      WriteFence(Node, Style);
      return;
    case nkMatrix:
      WriteMatrix(Node);
      return;
    case nkPile:
      WritePile(Node, Style);
      return;
    case nkAccent:
      // A Param of 100 marks an accent drawn as a template over its content. Any other value is an
      // embellishment code attached to a single character.
      if (Node->Param == 100) {
        WriteWideAccent(Node, Style);
      } else {
        WriteEmbellishedChar(Node);
      }
      return;
    case nkOverUnder: {
      int32_t Selector = 0;
      int32_t Variation = 0;
      if (!GetNodeTemplate(Node, Selector, Variation)) {
        WriteNode(Node->A, Style);
        return;
      }
      WriteTemplate(Selector, Variation, 0);
      WriteSlot(Node->A, Style);
      WriteSlot(Node->B, Script);
      WriteSlot(Node->C, Script);
      PutEnd();
      return;
    }
    case nkHorizontalBrace: {
      WriteNodeTemplate(Node);
      WriteSlot(Node->A, msDisplay);
      WriteSlot(Node->B, Script);
      // The script slot just written left its size in force, so the size is set back before the
      // expanding glyph.
      SetStyleSize(Style);
      const bool Above = Node->Param == 1;
      if (Node->Code == 1) {
        WriteChar(Above ? u'\uEC0D' : u'\uEC0C', TypefaceExpansion);
      } else {
        WriteChar(Above ? u'\uFE37' : u'\uFE38', TypefaceExpansion);
      }
      PutEnd();
      return;
    }
    case nkGroup:
      if (Node->Span < 1) Invariant(u"Unnormalized invisible group cannot be emitted");
      WriteNode(Node->A, Style);
      return;
    case nkBox:
    case nkStrike:
      WriteNodeTemplate(Node);
      WriteSlot(Node->A, Style);
      PutEnd();
      return;
    case nkPreScripts:
      // Here the template comes before the base. WriteScripts does the reverse: base first, then
      // the script template.
      WriteTwoSlotTemplate(Node, Node->B, Script, Node->C, Script);
      SetStyleSize(Style);
      WriteNode(Node->A, Style);
      return;
    case nkArrow:
      WriteArrow(Node, Style);
      return;
    case nkDirac: {
      // A half the variation leaves out is a null slot; content there is
      // still written, so the validator refuses it rather than losing it.
      auto Half = [](TMathNode* Slot, bool Present) { return Present || !IsEmptyNode(Slot) ? Slot : nullptr; };
      WriteNodeTemplate(Node);
      WriteSlot(Half(Node->A, (Node->Param & 1) != 0), Style);
      WriteSlot(Half(Node->B, (Node->Param & 2) != 0), Style);
      SetStyleSize(Style);
      // The glyphs follow the same bits as the slots: Param 1 gives U+2329 and the bar, Param 2
      // the bar and U+232A, Param 3 all three. The bar is written in each case.
      if ((Node->Param & 1) != 0) WriteChar(u'\u2329', TypefaceExpansion);
      WriteChar(u'\uEC07', TypefaceExpansion);
      if ((Node->Param & 2) != 0) WriteChar(u'\u232A', TypefaceExpansion);
      PutEnd();
      return;
    }
    case nkLongDivision:
      WriteTwoSlotTemplate(Node, Node->A, Style, Node->B, Script);
      return;
  }
  // Each case above returns, so only a node kind without a case gets here.
  Invariant(u"Prepared node has no template profile");
}

void TMTEFWriter::WriteScripts(TMathNode* Node, TMathStyle Style) {
  TMathNode* Base = UnwrapRow(Node->A);
  // Such a base does not get ordinary scripts. It becomes the operator inside a limit template,
  // with B as lower and C as upper limit. Functions and named operators need LimitsAboveBelow for
  // this; big operators always take this path.
  if (Base != nullptr && (Base->Kind == nkBigOperator ||
                          ((Base->Kind == nkFunction || Base->Kind == nkOperator) && Base->LimitsAboveBelow))) {
    WriteOperatorWithLimits(Base, Node->B, Node->C, Node, Style);
    return;
  }
  const TMathStyle Script = ScriptStyleOf(Style);
  WriteNode(Base, Style);
  // The base may have its own MathStyle and leaves that size behind, so the size is set back
  // before the template starts.
  SetStyleSize(Style);
  WriteTwoSlotTemplate(Node, Node->B, Script, Node->C, Script);
}

void TMTEFWriter::WriteFence(TMathNode* Node, TMathStyle Style) {
  int32_t Selector = -1;
  int32_t Variation = 0;
  // Unlike other nodes, a fence without a profile raises meUnsupported instead of an invariant
  // error.
  if (!GetNodeTemplate(Node, Selector, Variation) || Selector < 0)
    Fail(meUnsupported, u"Unsupported fence combination");
  WriteTemplate(Selector, Variation, EffectiveFenceAlignment(Node));
  WriteSlot(Node->A, Style);
  SetStyleSize(Style);
  // A code of 0 means that side has no delimiter, so no glyph is written for it. The flag tells
  // ExpandingFenceGlyph whether it is asked for the right-hand side.
  if (Node->Code != 0) WriteChar(ExpandingFenceGlyph(Node->Code, false), TypefaceExpansion);
  if (Node->Code2 != 0) WriteChar(ExpandingFenceGlyph(Node->Code2, true), TypefaceExpansion);
  PutEnd();
}

void TMTEFWriter::WriteMatrix(TMathNode* Node) {
  PutByte(TagMatrix);
  PutByte(0);
  PutByte(Node->MatrixCenterLine ? 1 : 4);
  PutByte(Node->Param - 1);
  PutByte(1);
  PutByte(Node->Rows);
  PutByte(Node->Cols);
  // There is one more rule than there are rows, covering both outer edges and the gaps between: 2
  // rows need 3 entries, which fit in one byte. Columns work the same way.
  WritePartitions(Node->RowRules, Node->Rows + 1);
  WritePartitions(Node->ColRules, Node->Cols + 1);
  for (TMathNode* Cell : Node->Items) WriteSlot(Cell, msText);
  PutEnd();
}

void TMTEFWriter::WritePile(TMathNode* Node, TMathStyle Style) {
  if (Node->Items.size() > MaxPileLines) Invariant(u"PILE has more than 255 lines");
  PutByte(TagPile);
  PutByte(0);
  PutByte(Node->Param == 4 ? 4 : 2);
  PutByte(4);
  // Script and script-script piles keep their size. Text style is raised to display, so every
  // other pile has display-style lines.
  const TMathStyle LineStyle = (Style == msScript || Style == msScriptScript) ? Style : msDisplay;
  for (TMathNode* Line : Node->Items) WriteSlot(Line, LineStyle);
  PutEnd();
}

void TMTEFWriter::WriteWideAccent(TMathNode* Node, TMathStyle Style) {
  int32_t Selector = 0;
  int32_t Variation = 0;
  RequireNodeTemplate(Node, Selector, Variation);
  // A double bar is one template over the inner bar's content.
  TMathNode* Content = Node->A;
  if ((Selector == 12 || Selector == 13) && Variation == 1 && Content != nullptr) Content = Content->A;
  if (Selector == 31 && (Variation & 0x04) != 0) Invariant(u"Unnormalized under-vector cannot be emitted");
  WriteTemplate(Selector, Variation, 0);
  WriteSlot(Content, Style);
  // Only these two selectors carry an expanding glyph after the slot. Selector 33 keeps the
  // default U+0302; for 31 the variation chooses, with bit 0x08 for harpoons, tested first.
  // Variation 9 gives U+20D0, 3 gives U+20E1 and 2 gives U+20D7.
  if (Selector == 31 || Selector == 33) {
    SetStyleSize(Style);
    char16_t Glyph = u'\u0302';
    if (Selector == 31) {
      if ((Variation & 0x08) != 0) {
        Glyph = (Variation & 0x01) != 0 ? u'\u20D0' : u'\u20D1';
      } else if ((Variation & 0x03) == 0x03) {
        Glyph = u'\u20E1';
      } else {
        Glyph = (Variation & 0x01) != 0 ? u'\u20D6' : u'\u20D7';
      }
    }
    WriteChar(Glyph, TypefaceExpansion);
  }
  PutEnd();
}

// Nested accents on one symbol collapse into one CHAR record with a list of marks. The walk down
// collects them from the outside in and the list is written in reverse, so the innermost mark
// comes first. One end record closes the whole list.
void TMTEFWriter::WriteEmbellishedChar(TMathNode* Node) {
  std::vector<int32_t> Chain;
  TMathNode* Current = Node;
  while (Current != nullptr && Current->Kind == nkAccent && Current->Param != 100) {
    Chain.push_back(Current->Param);
    Current = UnwrapRow(Current->A);
  }
  // The walk also stops at a wide accent, so one nested inside a character accent is refused here,
  // as is any base other than a single symbol.
  if (Current == nullptr || Current->Kind != nkSymbol) Invariant(u"Invalid character accent chain");
  // One record has one colour and one size. A symbol whose colour differs from the one in force,
  // or whose script level differs from the outer accent's, cannot be expressed this way.
  if ((Current->Color >= 0 && Current->Color != FColor) ||
      ScriptLevel(Current->MathStyle) != ScriptLevel(Node->MathStyle))
    Invariant(u"Accent character state was not normalized before export");
  SetStyleSize(Current->MathStyle);
  WriteCharRecord(Current->Code, SymbolTypeface(Current->Style, Current->Code), CharEmbell);
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    PutByte(TagEmbell);
    PutByte(0);
    PutByte(*It);
  }
  PutEnd();
}

void TMTEFWriter::WriteArrow(TMathNode* Node, TMathStyle Style) {
  const TMathStyle Script = ScriptStyleOf(Style);
  const bool Upper = (Node->Param & 0x04) != 0;
  const bool Lower = (Node->Param & 0x08) != 0;
  // The variation decides the slots; an annotation without one would be lost.
  if ((!Upper && !Lower && !IsEmptyNode(Node->A)) || (!(Upper && Lower) && !IsEmptyNode(Node->B)))
    Invariant(u"Arrow annotation has no slot in its template variation");
  WriteNodeTemplate(Node);
  WriteSlot(Upper ? Node->A : nullptr, Script);
  // A single annotation is always held in A, even when it belongs below. Param 0x08 thus gives a
  // null upper slot and A as the lower one; Param 0x0C puts A above and B below.
  WriteSlot(!Lower ? nullptr : Upper ? Node->B : Node->A, Script);
  SetStyleSize(Style);
  // The double arrows have no single expanding glyph here and are written as two, the
  // right-pointing one first.
  if (Node->Code == u'\u21C4') {
    WriteChar(u'\u2192', TypefaceExpansion);
    WriteChar(u'\u2190', TypefaceExpansion);
  } else if (Node->Code == u'\u21CC') {
    WriteChar(u'\u21C0', TypefaceExpansion);
    WriteChar(u'\u21BD', TypefaceExpansion);
  } else {
    WriteChar(Node->Code, TypefaceExpansion);
  }
  PutEnd();
}

// ---------------------------------------------------------------------------
// Operators with limits

void TMTEFWriter::WriteOperatorWithLimits(TMathNode* Op, TMathNode* Lower, TMathNode* Upper, TMathNode* Owner,
                                          TMathStyle Style) {
  if (Op->Kind == nkBigOperator) {
    WriteBigOperator(Op, Lower, Upper, Owner, Style);
    return;
  }
  TMathNode* Name = OperatorName(Op);
  const int32_t SavedColor = FColor;
  // Without limits there is no template, just the name. The operator's colour is applied here
  // because WriteScripts passes the operator in directly, without going through WriteNode.
  if (IsEmptyNode(Lower) && IsEmptyNode(Upper)) {
    if (Op->Color >= 0) SetColor(Op->Color);
    WriteNode(Name, Style);
    SetColor(SavedColor);
    return;
  }
  const TMathStyle Script = ScriptStyleOf(Style);
  WriteNodeTemplate(Owner);
  if (Op->Color >= 0) SetColor(Op->Color);
  WriteSlot(Name, Style);
  // The operator's colour covers only its name. It is taken back before the limits, which keep the
  // surrounding colour unless they set their own.
  SetColor(SavedColor);
  WriteSlot(Lower, Script);
  WriteSlot(Upper, Script);
  PutEnd();
}

void TMTEFWriter::WriteBigOperator(TMathNode* Op, TMathNode* Lower, TMathNode* Upper, TMathNode* Owner,
                                   TMathStyle Style) {
  const char16_t Code = Op->Code;
  // These checks refuse operators that should already have been replaced in the tree. They run
  // before the template tag, so nothing of the operator has been written when one of them throws.
  if (!IsRegisteredBigOperator(Code)) Invariant(u"Unverified large operator must use literal command fallback");
  if (Code == u'\u222F' || Code == u'\u2230' || (Code == u'\u222E' && !IsEmptyNode(Upper)))
    Invariant(u"Contour integral must use the approved compatibility projection");
  if ((Code == u'\u222C' || Code == u'\u222D') && !IsEmptyNode(Upper))
    Invariant(u"Multiple integrals with an upper bound must use the compatibility projection");
  if (BigOperatorFallbackGlyph(Code) != 0) Invariant(u"Large n-ary operators must use the compatibility projection");

  int32_t Selector = 0;
  int32_t Variation = 0;
  RequireNodeTemplate(Owner, Selector, Variation);
  const bool UpperOnly = (Selector == 21 && Variation == 32) || (Selector == 22 && Variation == 96);
  if (UpperOnly && Op->OperatorBody != nullptr) Invariant(u"Upper-only native operator must have a NULL body");
  WriteTemplate(Selector, Variation, 0);

  const TMathStyle Script = ScriptStyleOf(Style);
  // The body slot has three forms: the operator's own body, an empty but open line for selectors
  // 15 to 20, or a null line. WriteSlot turns a missing node into a null line, so the open line is
  // written by hand.
  if (Op->OperatorBody != nullptr) {
    WriteSlot(Op->OperatorBody, Op->OperatorBody->MathStyle);
  } else if (Selector >= 15 && Selector <= 20) {
    SetStyleSize(Style);
    PutByte(TagLine);
    PutByte(0);
    PutEnd();
  } else {
    WriteSlot(nullptr, Style);
  }
  // The upper-only forms have no lower slot at all; an empty lower limit is
  // written as the null line they require.
  WriteSlot(UpperOnly && IsEmptyNode(Lower) ? nullptr : Lower, Script);
  WriteSlot(Upper, Script);

  SetSize(Op->MathStyle == msDisplay ? SizeSym : ScriptLevel(Op->MathStyle));
  const int32_t SavedColor = FColor;
  if (Op->Color >= 0) SetColor(Op->Color);
  // For integrals the low two bits of the variation give the number of signs, and bit 0x04 adds
  // U+EE11 before them. Variation 2 writes U+222B twice.
  if (Selector == 15) {
    if ((Variation & 0x04) != 0) WriteChar(u'\uEE11', TypefaceMTExtra);
    const int32_t T = SymbolTypeface(Op->Style, u'\u222B');
    for (int32_t I = 0; I < (Variation & 3); ++I) WriteChar(u'\u222B', T);
  } else {
    char16_t Glyph = Code;
    int32_t T = 0;
    // The typeface chosen here also decides the font position, since NativePositions is keyed by
    // both. With the default style, selector 20 writes U+2229 in MT Extra, which gets position
    // 0x49. An explicit style keeps the operator's own code and lets SymbolTypeface choose.
    if (UpperOnly) {
      T = TypefaceLowerGreek;
    } else if (Op->Style == ssDefault && Selector == 18) {
      T = TypefaceMTExtra;
    } else if (Op->Style == ssDefault && Selector == 19) {
      Glyph = u'\u222A';
      T = TypefaceMTExtra;
    } else if (Op->Style == ssDefault && Selector == 20) {
      Glyph = u'\u2229';
      T = TypefaceMTExtra;
    } else {
      T = SymbolTypeface(Op->Style, Code);
    }
    const bool OwnLine = Selector == 21 || Selector == 22;
    // Selectors 21 and 22 hold the operator as a line of its own, so the glyph needs a LINE record
    // and a matching end; the other selectors take the bare character.
    if (OwnLine) {
      PutByte(TagLine);
      PutByte(0);
    }
    WriteChar(Glyph, T);
    if (OwnLine) PutEnd();
  }
  SetColor(SavedColor);
  PutEnd();
  // A display operator leaves the symbol size in force, so the surrounding size is set again for
  // whatever follows the template.
  SetStyleSize(Style);
}
