// CHAR and EMBELL records of the MTEF reader: which character a record stands
// for, in which alphabet, whether it is mathematics, text or a function name,
// and how its embellishments attach.
#include <unordered_map>

#include "mathconv/MTEFCharTables.h"
#include "mathconv/MTEFLocalFaces.h"
#include "mathconv/MTEFReader.h"
#include "mathconv/SymbolTables.h"

namespace {

// Fonts and encodings the reader recognises by their lower-case names.
enum EFontClass {
  // One set of classes serves font names and encoding names alike, because ClassOfName looks both
  // up in the same index. FontPositionToUnicode therefore keeps two variables of this type and
  // tests them separately.
  fcOther, fcSymbol, fcMTExtra, fcMTCode, fcWindows, fcEuclidOne, fcEuclidFraktur, fcEuclidTwo,
  fcTeXAlphabet, fcTimes, fcArial, fcCourier, fcTextFace
};

struct TFontClassRow {
  const char16_t* Name;
  EFontClass Class;
};

// Names must be written in lower case: callers pass the searched name through LowerName and the
// index compares it exactly.
constexpr TFontClassRow FontClassRows[] = {
    {u"symbol", fcSymbol},
    {u"mt extra", fcMTExtra},
    {u"mtcode", fcMTCode},
    {u"winallbasiccodepages", fcWindows},
    {u"windows-1252", fcWindows},
    {u"euclid math one", fcEuclidOne},
    {u"euclid fraktur", fcEuclidFraktur},
    {u"euclid math two", fcEuclidTwo},
    {u"bbold10", fcTeXAlphabet},
    {u"cmsy10", fcTeXAlphabet},
    {u"rsfs10", fcTeXAlphabet},
    {u"eufm10", fcTeXAlphabet},
    {u"cmbsy10", fcTeXAlphabet},
    {u"eufb10", fcTeXAlphabet},
    {u"urw chancery l", fcTeXAlphabet},
    {u"times", fcTimes},
    {u"times new roman", fcTimes},
    {u"arial", fcArial},
    {u"courier new", fcCourier},
};

// The alphabet of a font and its style bits (1 bold, 2 italic).
struct TFontStyleRow {
  const char16_t* Name;
  int32_t Bits;
  TSymbolStyle Result;
};

// A name and bits pair that is absent here is still readable: ResolveFont reports it and falls
// back on the bits alone. Tahoma with bits 1, for instance, has no row, so it gives a dgFont
// report and ssBold.
constexpr TFontStyleRow FontStyleRows[] = {
    {u"times new roman", 0, ssRoman},
    {u"times new roman", 1, ssBold},
    {u"times new roman", 2, ssItalic},
    {u"times new roman", 3, ssBoldItalic},
    {u"times", 0, ssRoman},
    {u"times", 1, ssBold},
    {u"times", 2, ssItalic},
    {u"times", 3, ssBoldItalic},
    {u"symbol", 0, ssDefault},
    {u"symbol", 1, ssBold},
    {u"symbol", 2, ssItalic},
    {u"symbol", 3, ssBoldItalic},
    {u"mt extra", 0, ssDefault},
    {u"mt extra", 1, ssBold},
    {u"mt extra", 2, ssItalic},
    {u"mt extra", 3, ssBoldItalic},
    {u"euclid math two", 0, ssDefault},
    {u"euclid math two", 1, ssBold},
    {u"euclid math two", 2, ssItalic},
    {u"euclid math two", 3, ssBoldItalic},
    {u"arial", 0, ssSans},
    {u"tahoma", 0, ssSans},
    {u"courier new", 0, ssMono},
    {u"consolas", 0, ssMono},
    {u"bbold10", 0, ssDoubleStruck},
    {u"cmsy10", 0, ssCalligraphic},
    {u"euclid math one", 0, ssCalligraphic},
    {u"rsfs10", 0, ssScript},
    {u"eufm10", 0, ssFraktur},
    {u"euclid fraktur", 0, ssFraktur},
    {u"cmbsy10", 0, ssBoldCal},
    {u"eufb10", 0, ssBoldFraktur},
    {u"urw chancery l", 2, ssChancery},
    {u"urw chancery l", 3, ssBoldChancery},
    {u"arial", 1, ssSansBold},
    {u"arial", 2, ssSansItalic},
    {u"arial", 3, ssSansBoldItalic},
};

// MathType's space and tab codes of ordinary characters.
struct TSpaceRow {
  char16_t Code;
  int32_t Typeface;   // the typeface the rule needs, 0 = any
  bool NeedsMTCode;   // only when the record carried the code itself
  char16_t Becomes;
  int32_t NewTypeface;  // 0 = unchanged
  bool Tab;           // "mtef.horizontal-tab"
  bool Reduced;       // "mtef.reduced-space"
};

// Each code may have one row, since the index keeps the first row of a key. In the tab row the new
// typeface 24 matters as much as the new code: ReadCharRecord lets an ordinary character of
// typeface 24 through without a typeface report.
constexpr TSpaceRow SpaceRows[] = {
    {0x0009, 23, true, 0x2003, 24, true, false},
    {0xEF02, 24, true, 0x2009, 0, false, false},
    {0xEF03, 0, false, 0x205F, 0, false, false},
    {0xEF04, 0, false, 0x0020, 0, false, false},
    {0xEF05, 0, false, 0x2003, 0, false, false},
    {0xEF07, 0, false, 0x2009, 0, false, false},
    {0xEF08, 24, false, 0x2009, 0, false, true},
};

// MT Extra private codes whose font position confirms a standard character.
struct TMTExtraRow {
  char16_t Code;
  int32_t Position;
  char16_t Becomes;
};

// The position is compared with the one in the record, so a private code is replaced just when
// both agree: 0xEB05 at position 92 becomes 0x2922, while 0xEB05 at any other position stays as it
// is.
constexpr TMTExtraRow MTExtraRows[] = {
    {0xE98F, 103, 0x2219},
    {0xEB05, 92, 0x2922},
    {0xEB06, 95, 0x2921},
    {0xEB01, 129, 0x2942},
    {0xEB02, 130, 0x2944},
    {0xEE0D, 192, 0x23E0},
};

// Key and Value are deduced from the two function pointers. Template deduction does not convert a
// lambda to a pointer by itself, which is why the callers put a plus sign before each lambda.
template <typename Row, size_t N, typename Key, typename Value>
std::unordered_map<Key, Value> BuildIndex(const Row (&Rows)[N], Key (*KeyOf)(const Row&), Value (*ValueOf)(const Row&)) {
  std::unordered_map<Key, Value> Index;
  for (const Row& R : Rows) Index.emplace(KeyOf(R), ValueOf(R));  // the first row of a key wins
  return Index;
}

// Lower case of the ASCII and Latin-1 capitals that C strings can carry.
std::u16string LowerName(const std::u16string& Name) {
  std::u16string Out = Name;
  // In both ranges the small letter lies 32 above the capital, as 0x41 to 0x61 or 0xC0 to 0xE0.
  // U+00D7 is the multiplication sign in the midst of the Latin-1 capitals; shifting it would turn
  // it into the division sign U+00F7.
  for (char16_t& Ch : Out)
    if ((Ch >= u'A' && Ch <= u'Z') || (Ch >= 0xC0 && Ch <= 0xDE && Ch != 0xD7)) Ch = static_cast<char16_t>(Ch + 32);
  return Out;
}

// Expects a name already lowered by LowerName; a name with capitals would miss and come back as
// fcOther, just like an unknown font.
EFontClass ClassOfName(const std::u16string& LowerCaseName) {
  // Built once, on the first call. The local faces are added after the table rows, and emplace
  // leaves an existing key alone, so a face that is also listed in FontClassRows would keep its
  // class from there.
  static const auto Index = [] {
    auto Built = BuildIndex(
        FontClassRows, +[](const TFontClassRow& R) { return std::u16string(R.Name); },
        +[](const TFontClassRow& R) { return R.Class; });
    // The faces our writer sets text in.
    for (TLocalFace Face : {lfTextSans, lfTextMono})
      Built.emplace(LowerName(std::u16string(LocalFaceFontNames[Face])), fcTextFace);
    return Built;
  }();
  const auto It = Index.find(LowerCaseName);
  return It == Index.end() ? fcOther : It->second;
}

// Key of a font-and-bits row: the name, a NUL and the bits as one unit.
std::u16string FontStyleKey(const std::u16string& LowerCaseName, int32_t Bits) {
  std::u16string Key = LowerCaseName;
  Key.push_back(0);
  Key.push_back(static_cast<char16_t>(Bits));
  return Key;
}

// On a miss Result is left untouched, so the caller must look at the return value before using it.
bool FindFontStyle(const std::u16string& LowerCaseName, int32_t Bits, TSymbolStyle& Result) {
  static const auto Index = BuildIndex(
      FontStyleRows, +[](const TFontStyleRow& R) { return FontStyleKey(R.Name, R.Bits); },
      +[](const TFontStyleRow& R) { return R.Result; });
  const auto It = Index.find(FontStyleKey(LowerCaseName, Bits));
  if (It == Index.end()) return false;
  Result = It->second;
  return true;
}

// The index stores addresses of the constant table rows, taken through the reference parameter of
// the lambda. The returned pointer therefore stays valid for the whole run and must not be freed.
const TSpaceRow* FindSpace(char16_t Code) {
  static const auto Index = BuildIndex(
      SpaceRows, +[](const TSpaceRow& R) { return R.Code; }, +[](const TSpaceRow& R) { return &R; });
  const auto It = Index.find(Code);
  return It == Index.end() ? nullptr : It->second;
}

// A hit says no more than that the code is in the table; the caller still has to compare the font
// and the position.
const TMTExtraRow* FindMTExtra(char16_t Code) {
  static const auto Index = BuildIndex(
      MTExtraRows, +[](const TMTExtraRow& R) { return R.Code; }, +[](const TMTExtraRow& R) { return &R; });
  const auto It = Index.find(Code);
  return It == Index.end() ? nullptr : It->second;
}

// The mask makes any integer a valid index: bits 5 give entry 1, ssBold, and a negative value also
// lands within the four entries.
TSymbolStyle StyleByBits(int32_t Bits) {
  static constexpr TSymbolStyle ByBits[4] = {ssRoman, ssBold, ssItalic, ssBoldItalic};
  return ByBits[Bits & 3];
}

// The faces classed as fcTextFace are left out on purpose of the test: ReadCharRecord judges them
// by its RuleA, and these three classes by RuleB.
bool IsLatinTextFont(EFontClass Class) { return Class == fcTimes || Class == fcArial || Class == fcCourier; }

}  // namespace

// ---- fonts ----

int32_t TMTEFReader::FontOfTypeface(int32_t Typeface) const {
  // A negative typeface is a reference to an explicit style, so -3 means FStyles[3]; 1 up to
  // MTEFPreferenceTypefaces go through the preferences. The result 0 stands for no font, and
  // callers test IsValidFont before they index FFonts with it.
  if (Typeface < 0) return IsValidStyle(-Typeface) ? FStyles[static_cast<size_t>(-Typeface)].Font : 0;
  if (Typeface >= 1 && Typeface <= MTEFPreferenceTypefaces) return FPrefs[static_cast<size_t>(Typeface)].Font;
  return 0;
}

// Finds the character of a record that carries a font position but no MTCode. The font name and
// the encoding name are classed first, then the first matching rule sets Code; a position that its
// rule does not cover leaves Code at 0, which the last line turns into false.
bool TMTEFReader::FontPositionToUnicode(int32_t Typeface, int32_t Position, bool WidePosition, char16_t& Code) {
  Code = 0;
  int32_t Font = 0;
  if (Typeface < 0) {
    if (!IsValidStyle(-Typeface)) return false;
    Font = FStyles[static_cast<size_t>(-Typeface)].Font;
  } else if (Typeface >= 1 && Typeface <= MTEFPreferenceTypefaces) {
    Font = FPrefs[static_cast<size_t>(Typeface)].Font;
  }
  EFontClass FontClass = fcOther;
  EFontClass EncodingClass = fcOther;
  // With no font defined, the typeface number has to suggest one: 4 to 6 are read as Symbol and 11
  // as MT Extra. The remaining typefaces keep fcOther and may still match the plain ASCII rule at
  // the end.
  if (Font <= 0) {
    if (Typeface >= 4 && Typeface <= 6) FontClass = fcSymbol;
    if (Typeface == 11) FontClass = fcMTExtra;
  } else if (Font >= static_cast<int32_t>(FFonts.size())) {
    return false;
  } else {
    const TFontDef& Def = FFonts[static_cast<size_t>(Font)];
    FontClass = ClassOfName(LowerName(Def.Name));
    // An encoding index past the end of the list is tolerated: EncodingClass stays fcOther and the
    // font name alone decides.
    if (Def.Encoding < static_cast<int32_t>(FEncodings.size()))
      EncodingClass = ClassOfName(LowerName(FEncodings[static_cast<size_t>(Def.Encoding)]));
  }
  const auto IsLetter = [](int32_t P) { return (P >= 'A' && P <= 'Z') || (P >= 'a' && P <= 'z'); };
  if (FontClass == fcSymbol || EncodingClass == fcSymbol) {
    // A position beyond the table names no Symbol glyph.
    if (Position >= 0 && Position < static_cast<int32_t>(SymbolEncodingToUnicode.size()))
      Code = SymbolEncodingToUnicode[static_cast<size_t>(Position)];
  } else if (EncodingClass == fcMTCode) {
    Code = static_cast<char16_t>(Position);
  } else if (FontClass == fcMTExtra || EncodingClass == fcMTExtra) {
    return false;  // MT Extra glyphs need their MTCode
  } else if (FontClass == fcEuclidOne) {
    // The result is the plain capital. Its calligraphic look is not lost, because ReadCharRecord
    // gets the alphabet separately through ResolveFont.
    if (Position >= 'A' && Position <= 'Z') Code = static_cast<char16_t>(Position);
  } else if (FontClass == fcEuclidFraktur) {
    if (IsLetter(Position)) Code = static_cast<char16_t>(Position);
  } else if (FontClass == fcTeXAlphabet) {
    if (IsLetter(Position) || (Position >= '0' && Position <= '9')) Code = static_cast<char16_t>(Position);
  } else if (EncodingClass == fcWindows) {
    // A wide position is taken as the code itself. A narrow one is a Windows-1252 byte: 0x80 to
    // 0x9F go through the table, so 0x85 reads entry 5, and the rest from 0x20 up equal their
    // Unicode values. Bytes below 0x20 stay unresolved.
    if (WidePosition)
      Code = static_cast<char16_t>(Position);
    else if (Position >= 0x80 && Position <= 0x9F)
      Code = Windows1252HighToUnicode[static_cast<size_t>(Position - 0x80)];
    else if (Position >= 0x20 && Position <= 0xFF)
      Code = static_cast<char16_t>(Position);
  } else if (Font == 0 && (Typeface == 1 || Typeface == 2 || Typeface == 3 || Typeface == 7 || Typeface == 8)) {
    if (Position >= 0x20 && Position <= 0x7E) Code = static_cast<char16_t>(Position);
  }
  // Zero covers both an unmatched position and an empty table entry. Surrogates are refused
  // because one char16_t holds half of a pair at most and would be no character on its own.
  return Code != 0 && !(Code >= 0xD800 && Code <= 0xDFFF);
}

TSymbolStyle TMTEFReader::ResolveFont(const TFontStyleDef& Style) {
  if (!IsValidFont(Style.Font)) {
    Report(dgUnresolvedFont, DecimalText(Style.Font), FPos);
    return StyleByBits(Style.Bits & 3);
  }
  const std::u16string Name = LowerName(FFonts[static_cast<size_t>(Style.Font)].Name);
  // Bits outside 0 to 3 end the reading just for the Times names. For other fonts they miss the
  // table and end in the report below. As the table has all four rows for both Times names, a
  // Times font that passes this check is found.
  if (ClassOfName(Name) == fcTimes && (Style.Bits < 0 || Style.Bits > 3))
    Fail(u"Invalid explicit style bits", meInvalidMTEF);
  TSymbolStyle Result;
  if (FindFontStyle(Name, Style.Bits, Result)) return Result;
  Report(dgFont, EscapeText(Name), FPos);
  return StyleByBits(Style.Bits & 3);
}

// A dangling reference is reported and read as ssDefault, so one bad style index does not stop the
// formula.
TSymbolStyle TMTEFReader::ResolveStyleRef(int32_t Index) {
  if (!IsValidStyle(Index)) {
    Report(dgStyleReference, DecimalText(Index), FPos);
    return ssDefault;
  }
  return ResolveFont(FStyles[static_cast<size_t>(Index)]);
}

TSymbolStyle TMTEFReader::TypefaceStyle(int32_t Typeface, char16_t Code, int32_t Offset) {
  switch (Typeface) {
    case 3: case 4: case 5: case 6: case 8:
      // These typefaces state a role, such as the one CharToTypeface would choose for this
      // character. A disagreement is reported but changes nothing: the style is ssDefault either
      // way.
      if (CharToTypeface(Code) != Typeface) Report(dgLogicalRole, u"Typeface " + DecimalText(Typeface), Offset);
      return ssDefault;
    case 7:
      return ssBold;
    case 9: case 10: {
      const TFontStyleDef& Pref = FPrefs[static_cast<size_t>(Typeface)];
      // A preference without a font skips ResolveFont and its reports. The user style itself is
      // reported in both cases.
      const TSymbolStyle Result = Pref.Font != 0 ? ResolveFont(Pref) : ssDefault;
      Report(dgUserStyle, u"Typeface " + DecimalText(Typeface), Offset);
      return Result;
    }
    default:
      return ssDefault;
  }
}

// ---- CHAR ----

TMathNode* TMTEFReader::ReadCharRecord(TMathStyle Style, bool& StartsFunction, bool AsTemplateGlyphs) {
  // R keeps the offset of the record for the reports. The steps below depend on their order:
  // fields, code, space rules, style, font corrections, text decision, node, embellishments. The
  // space rules may change T and Code, and later steps must see the changed values.
  const int32_t R = FPos;
  const bool Ordinary = !AsTemplateGlyphs;
  if (ReadByte() != tagChar) Fail(u"Expected CHAR record", meInvalidMTEF);
  CountRecord();
  const uint8_t Options = ReadByte();

  // Some producers write text characters with option $44; accepted only in
  // the one byte pattern that leaves no doubt about the layout.
  bool TextChar44 = false;
  // The bytes are inspected without moving FPos and are read again below, and the Remaining test
  // keeps the four accesses inside the data. For the letter A the pattern is 81 41 00 41: the
  // typeface, the MTCode with its low byte first, and a position equal to it.
  if (Options == 0x44 && Ordinary && Remaining() >= 4) {
    const uint8_t* P = FData.data() + FPos;
    TextChar44 = P[0] == 0x81 && P[1] >= 0x20 && P[1] <= 0x7E && P[2] == 0 && P[3] == P[1];
  }
  if (TextChar44)
    Report(dgTextChar44, u"CHAR $44 fnTEXT", R);
  else
    CheckOptions(Options, 0xBF);
  if (Options & 0x80) Report(dgErrorText, u"MathType TeX error character", R);
  if ((Options & 0x04) && (Options & 0x10)) Fail(u"Both encoded character widths are set", meInvalidMTEF);
  // The nudge stands before the typeface, so it has to be consumed here even though its value is
  // not used; otherwise the following fields would be read from the wrong bytes.
  if (Options & 0x08) ReadNudge();

  int32_t T = ReadSigned();
  // This bit works in reverse: when it is set, the MTCode is absent. The position test joins the
  // narrow bit 0x04 and the wide bit 0x10.
  const bool HasMTCode = (Options & 0x20) == 0;
  const bool HasPosition = (Options & 0x14) != 0;
  const bool Wide = (Options & 0x10) != 0;
  char16_t Code = 0;
  if (HasMTCode)
    Code = ReadWord();
  else if (!HasPosition)
    Fail(u"CHAR has neither MTCode nor font position", meInvalidMTEF);
  const int32_t P = (Options & 0x04) ? ReadByte() : Wide ? ReadWord() : 0;

  bool Unresolved = false;
  // An MTCode takes precedence over the position, which then serves to confirm glyphs further
  // down. After a failure Code must not be trusted, hence the repeated tests of Unresolved.
  if (!HasMTCode) Unresolved = !FontPositionToUnicode(T, P, Wide, Code);

  if (Ordinary) {
    const TSpaceRow* Space = FindSpace(Code);
    // A row applies when its typeface matches or is 0. Rows marked NeedsMTCode also skip codes
    // that were derived from a font position.
    if (Space != nullptr && (Space->Typeface == 0 || Space->Typeface == T) && (!Space->NeedsMTCode || HasMTCode)) {
      Code = Space->Becomes;
      if (Space->NewTypeface != 0) T = Space->NewTypeface;
      if (Space->Tab) Report(dgHorizontalTab, u"MathType tab U+0009", R);
      if (Space->Reduced) Report(dgReducedSpace, u"MathType space U+EF08", R);
    }
  }
  if (Unresolved) Report(dgFontPosition, u"CHAR without MTCode", R);

  StartsFunction = (Options & 0x02) != 0;
  // A function name can start in typeface 2 and nowhere else, so the flag on another typeface is
  // reported and cleared before the caller sees it.
  if (StartsFunction && T != 2) {
    Report(dgFunctionFlag, DecimalText(T), R);
    StartsFunction = false;
  }

  // A Georgian letter in Sylfaen or a check mark in Segoe UI Symbol is the
  // character itself, whatever the style would say.
  bool AlphabetMatch = false;
  if (Ordinary && !Unresolved && LocalTypefaceForChar(Code) != 0 && T < 0 && IsValidStyle(-T)) {
    const TFontStyleDef& Def = FStyles[static_cast<size_t>(-T)];
    if (Def.Bits == 0 && IsValidFont(Def.Font))
      AlphabetMatch = LowerName(FFonts[static_cast<size_t>(Def.Font)].Name) ==
                      LowerName(LocalTypefaceFontName(LocalTypefaceForChar(Code)));
  }

  // The first matching branch decides. A style reference such as T = -3 resolves FStyles[3], and a
  // preference typeface goes to TypefaceStyle. What remains is reported, apart from 24 for
  // ordinary characters and 22 to 24 for template glyphs, and keeps ssDefault.
  TSymbolStyle S = ssDefault;
  if (AlphabetMatch) {
    S = ssDefault;
  } else if (T < 0) {
    S = ResolveStyleRef(-T);
  } else if (AsTemplateGlyphs && T == 4 && (Options & 0x04) &&
             ((Code == 0x222B && P == 0xF2) || (Code == 0x220F && P == 0xD5))) {
    S = ssDefault;  // the glyph of an upper-only operator template
  } else if (T >= 1 && T <= MTEFPreferenceTypefaces) {
    S = TypefaceStyle(T, Code, R);
  } else if (Ordinary && T != 24) {
    Report(dgCharacterTypeface, DecimalText(T), R);
  } else if (AsTemplateGlyphs && T != 22 && T != 23 && T != 24) {
    Report(dgTemplateTypeface, DecimalText(T), R);
  }

  const int32_t Font = FontOfTypeface(T);
  const EFontClass FontClass =
      IsValidFont(Font) ? ClassOfName(LowerName(FFonts[static_cast<size_t>(Font)].Name)) : fcOther;

  // Alphabet fonts carry the plain letter at its position.
  if (Ordinary && !Unresolved && HasPosition && (T < 0 || T == 9 || T == 10) && IsValidFont(Font)) {
    char16_t Letter = 0;
    const char16_t Position = static_cast<char16_t>(P);
    // When Code is the face's own code for the letter at this position, it is replaced by the
    // plain letter and S alone carries the alphabet: position 0x41 yields A with ssCalligraphic. A
    // glyph of the font that is no letter drops the alphabet instead.
    if (FontClass == fcEuclidOne && S == ssCalligraphic) {
      if (LocalFaceLetterCode(ssCalligraphic, Position, Letter) && Letter == Code)
        Code = Position;
      else if (IsEuclidOneGlyph(Code, P))
        S = ssDefault;
    } else if (FontClass == fcEuclidFraktur && S == ssFraktur) {
      if (LocalFaceLetterCode(ssFraktur, Position, Letter) && Letter == Code) Code = Position;
    } else if (FontClass == fcEuclidTwo && S == ssDefault) {
      // FontStyleRows gives this font ssDefault for bits 0, because not all its glyphs are
      // letters. Double-struck is therefore set here, after the code has proved to be the letter
      // at this position.
      if (LocalFaceLetterCode(ssDoubleStruck, Position, Letter) && Letter == Code) {
        Code = Position;
        S = ssDoubleStruck;
      }
    }
  }

  if (HasPosition) {
    // This runs for template glyphs as well as ordinary characters, and works from either sign of
    // the font: typeface 11 or a font named MT Extra.
    const TMTExtraRow* Extra = FindMTExtra(Code);
    if (Extra != nullptr && (T == 11 || FontClass == fcMTExtra) && Extra->Position == P) Code = Extra->Becomes;
  }

  bool TextChar = false;
  if (Ordinary && !Unresolved && T < 0 && IsValidStyle(-T) && IsValidFont(Font)) {
    const TFontStyleDef& Def = FStyles[static_cast<size_t>(-T)];
    const TFontDef& FontDef = FFonts[static_cast<size_t>(Font)];
    // RuleA takes an unstyled character in one of the text faces, declared with encoding 1, as
    // text. RuleB does the same for a character that would change its meaning in mathematics, if
    // it is set in Times, Arial or Courier with encoding 1 or the Windows encoding.
    const bool RuleA = Def.Bits == 0 && IsDisplayableCode(Code) && FontDef.Encoding == 1 && FontClass == fcTextFace;
    bool RuleB = false;
    if (!RuleA && IsMathSensitiveCharacter(Code) && IsTextCapableStyle(S) && IsLatinTextFont(FontClass)) {
      const bool WindowsEncoding =
          FontDef.Encoding < static_cast<int32_t>(FEncodings.size()) &&
          LowerName(FEncodings[static_cast<size_t>(FontDef.Encoding)]) == u"winallbasiccodepages";
      RuleB = FontDef.Encoding == 1 || WindowsEncoding;
    }
    TextChar = RuleA || RuleB;
  }

  if (!Unresolved && (AsTemplateGlyphs || !(AlphabetMatch || T == 1 || T == 2 || TextChar))) {
    // The technical angle brackets become the mathematical ones, U+27E8 and U+27E9. Characters
    // bound for text or a function name keep their code, as there the character itself is meant.
    if (Code == 0x2329) Code = 0x27E8;
    if (Code == 0x232A) Code = 0x27E9;
  }

  bool LatinFont = false;
  if (Ordinary && NeedsLiteralCharacter(Code) && IsValidFont(Font) && IsLatinTextFont(FontClass)) {
    LatinFont = true;
    // AlphabetMatch has left S at ssDefault although the record names a style. It is resolved now
    // because the symbol branch asks IsTextCapableStyle(S) before it accepts a literal character.
    if (S == ssDefault && T < 0) S = ResolveFont(FStyles[static_cast<size_t>(-T)]);
  }

  // An explicit size replaces the style just where the level differs. BySize has no msDisplay, so
  // assigning without this test could turn display style into text style at size 0.
  if (Ordinary && ScriptLevel(Style) != FSize && FSize >= 0 && FSize <= 2) {
    static constexpr TMathStyle BySize[3] = {msText, msScript, msScriptScript};
    Style = BySize[FSize];
  }

  const auto CodeMarker = [&](char16_t Ch) { return u"[U+" + HexText(Ch) + u"]"; };
  TMathNode* Node;
  if (Unresolved) {
    Node = NewText(u"[?glyph]", Style);
    StartsFunction = false;
  } else if (Ordinary && (AlphabetMatch || T == 1 || TextChar)) {
    if (IsDisplayableCode(Code)) {
      Node = NewText(std::u16string(1, Code), Style);
    } else {
      // The character cannot be shown, so its code is written out: code 7 would be reported and
      // leave a visible marker of the form [U+...] in its place.
      Report(dgTextGlyph, DecimalText(Code), R);
      Node = NewText(CodeMarker(Code), Style);
    }
    if (TextChar && S != ssRoman) Node->Style = S;
  } else if (AsTemplateGlyphs || T != 2) {
    // A symbol needs a LaTeX spelling. A literal character is let through as a symbol just when a
    // Latin text font and a text-capable style can carry it; otherwise its code is shown as a
    // marker.
    if (Ordinary && (!HasLatexSpelling(Code) || NeedsLiteralCharacter(Code)) &&
        !(NeedsLiteralCharacter(Code) && LatinFont && IsTextCapableStyle(S))) {
      Report(dgUnknownMTCode, u"MTCode U+" + HexText(Code), R);
      // Besides describing the character, this tells AttachEmbellishments to read and report the
      // embellishments without wrapping the marker in them.
      Unresolved = true;
      Node = NewText(CodeMarker(Code), Style);
    } else {
      Node = NewNode(nkSymbol, Style);
      // A hyphen and an apostrophe in mathematics stand for the minus sign U+2212 and the prime
      // U+2032; text nodes above keep the typed characters.
      Node->Code = Code == u'-' ? char16_t(0x2212) : Code == u'\'' ? char16_t(0x2032) : Code;
      Node->Style = S;
      if (Ordinary && !BigOperatorCodeToName(Code).empty()) {
        // Template glyphs are excluded and stay symbols. Limits go above and below in display
        // style, except for integral signs, whose limits stay at the side.
        Node->Kind = nkBigOperator;
        Node->LimitsAboveBelow = Style == msDisplay && !IsIntegralSign(Code);
      }
    }
  } else if (IsDisplayableCode(Code)) {
    Node = NewNode(nkFunction, Style);
    Node->Text = std::u16string(1, Code);
  } else {
    Report(dgFunctionGlyph, DecimalText(Code), R);
    Node = NewText(CodeMarker(Code), Style);
    StartsFunction = false;
  }
  Node->Color = FColor;

  if (Options & 0x01) AttachEmbellishments(Node, Style, Unresolved);
  // The call may have put a wrapper in Node, and the wrapper needs the colour too. The earlier
  // assignment coloured the character inside it.
  Node->Color = FColor;
  return Node;
}

// ---- EMBELL ----

void TMTEFReader::AttachEmbellishments(TMathNode*& Node, TMathStyle Style, bool Unresolved) {
  // Every wrapping node deepens the tree by one; counting it as a nesting
  // level keeps the chain (and the walks along it) within the depth budget.
  int32_t Levels = 0;
  // Gives back exactly the levels taken, however the function is left, including by an exception.
  // Deepen raises the count after EnterLevel, so a level that was refused with an exception is not
  // given back.
  struct TLeave {
    TMathContext& Context;
    int32_t& Count;
    ~TLeave() {
      for (; Count > 0; --Count) Context.LeaveLevel();
    }
  } Leave{*this, Levels};
  const auto Deepen = [&] {
    EnterLevel();
    ++Levels;
  };
  const TMathStyle Script = ScriptStyleOf(Style);
  // Reads EMBELL records up to the END tag, which is only peeked at here and consumed after the
  // loop. Each accepted record wraps the result of the one before, so the first embellishment lies
  // innermost, back primes apart.
  for (;;) {
    const int32_t E = FPos;
    if (PeekByte() == tagEnd) break;
    if (ReadByte() != tagEmbell) Fail(u"Expected EMBELL record", meInvalidMTEF);
    CountRecord();
    const uint8_t Options = ReadByte();
    CheckOptions(Options, 0x08);
    if (Options & 0x08) ReadNudge();
    const int32_t K = ReadByte();
    const std::u16string Encountered = u"Embellishment " + DecimalText(K);
    // The record has been read in full by now, so skipping it keeps the reader at the next one.
    // Testing this before Deepen also means that skipped records cost no depth.
    if (Unresolved) {
      Report(dgEmbellishmentUnresolved, Encountered, E);
      continue;
    }
    if (K < 2 || K > 37) {
      Report(dgEmbellishmentUnknown, Encountered, E);
      continue;
    }
    Deepen();
    if (K == 5 || K == 6 || K == 18) {
      TMathNode* Primes = NewNode(nkRow, Script);
      // Kind 5 gives one prime, 6 two and 18 three, collected in a row that becomes the
      // superscript C of the scripts node around the base A.
      for (int32_t I = 0, N = K == 5 ? 1 : K == 6 ? 2 : 3; I < N; ++I) {
        TMathNode* Prime = NewNode(nkSymbol, Script);
        Prime->Code = 0x2032;
        Primes->Items.push_back(Prime);
      }
      TMathNode* Scripts = NewNode(nkScripts, Style);
      Scripts->A = Node;
      Scripts->C = Primes;
      Node = Scripts;
    } else if (K == 7 && !IsDecoratedSymbol(Node)) {
      // A back prime on an undecorated base becomes a superscript before it. On a decorated
      // symbol, kind 7 falls through to the accent branch below.
      TMathNode* Back = NewNode(nkSymbol, Script);
      Back->Code = 0x2035;
      TMathNode* Pre = NewNode(nkPreScripts, Style);
      Pre->A = Node;
      Pre->C = Back;
      Node = Pre;
    } else if (K == 16 || K == 21 || K == 22 || K == 23) {
      // Strikes are tested before IsDecoratedSymbol, so that they become a strike node even around
      // a plain symbol instead of an accent.
      TMathNode* Strike = NewNode(nkStrike, Style);
      Strike->A = Node;
      Strike->Param = K == 16 ? 1 : K == 21 ? 6 : K == 22 ? 2 : 4;
      Node = Strike;
    } else if (IsDecoratedSymbol(Node)) {
      TMathNode* Accent = NewNode(nkAccent, Style);
      Accent->Param = K;
      // With a chain 7(7(x)) and a new kind 9, the walk stops at the inner 7 and the accent is put
      // between it and x, giving 7(7(9(x))). Node itself does not change, as its outermost back
      // prime stays in place.
      if (K != 7 && Node->Kind == nkAccent && Node->Param == 7) {
        // Back primes stay outermost: the new accent goes below their chain.
        TMathNode* Innermost = Node;
        while (Innermost->A != nullptr && Innermost->A->Kind == nkAccent && Innermost->A->Param == 7)
          Innermost = Innermost->A;
        Accent->A = Innermost->A;
        Innermost->A = Accent;
      } else {
        Accent->A = Node;
        Node = Accent;
      }
    } else {
      // Here the base has a shape that an accent node does not take, so the mark is set as a
      // separate small symbol: above for kinds below 25, below for the rest. The report records
      // that the order of accents forced this.
      TMathNode* Mark = NewNode(nkSymbol, Script);
      Mark->Code = EmbellishmentAccentCode(K);
      TMathNode* Over = NewNode(nkOverUnder, Style);
      Over->A = Node;
      (K < 25 ? Over->C : Over->B) = Mark;
      Report(dgAccentOrder, Encountered, E);
      Node = Over;
    }
  }
  // Consumes the END tag that stopped the loop; it counts as a record like the others.
  ReadByte();
  CountRecord();
}
