// The MTEF writer: golden bytes for prepared trees built by hand, its refusals
// with their exact messages, and its size and nesting limits.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mathconv/MTEFWriter.h"
#include "mathconv/MathModel.h"

// Forwards to the writer's emitters and its buffer, so the integer and growth tests can drive
// single calls without a tree. It stands outside the unnamed namespace because a type declared in
// there would be a different type from one that a friend declaration in a header can name.
struct TMTEFWriterTestAccess {
  static void PutUnsigned(TMTEFWriter& W, int32_t V) { W.PutUnsigned(V); }
  static void PutWord(TMTEFWriter& W, int32_t V) { W.PutWord(V); }
  static void PutByte(TMTEFWriter& W, int32_t V) { W.PutByte(V); }
  static void PutAsciiName(TMTEFWriter& W, const std::u16string& S) { W.PutAsciiName(S); }
  static void WriteTemplate(TMTEFWriter& W, int32_t S, int32_t V, int32_t O) { W.WriteTemplate(S, V, O); }
  // FData is grown ahead of need, so its tail is spare room. FCount is the number of bytes really
  // written: after one PutByte it is 1, while FData already has 256 elements.
  static std::vector<uint8_t> Bytes(const TMTEFWriter& W) {
    return std::vector<uint8_t>(W.FData.begin(), W.FData.begin() + W.FCount);
  }
  static size_t Capacity(const TMTEFWriter& W) { return W.FData.size(); }
};

namespace {

std::string Utf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t Ch : Text) Out.push_back(Ch < 0x80 ? static_cast<char>(Ch) : '?');
  return Out;
}

// "02 00 'ab' 00": hexadecimal bytes and quoted ASCII text.
std::vector<uint8_t> Hex(const std::string& Text) {
  // For example "02 'ab' 00" gives 02 61 62 00. Quoted text adds no terminator of its own, so a
  // zero-ended name needs its 00 written out.
  std::vector<uint8_t> Out;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] == ' ') {
      ++I;
    } else if (Text[I] == '\'') {
      // The closing quote must exist, because End bounds the copy and sets the next position
      // without a check. Spaces inside the quotes are kept, as in 'Times New Roman'.
      const size_t End = Text.find('\'', I + 1);
      for (size_t J = I + 1; J < End; ++J) Out.push_back(static_cast<uint8_t>(Text[J]));
      I = End + 1;
    } else {
      Out.push_back(static_cast<uint8_t>(std::stoi(Text.substr(I, 2), nullptr, 16)));
      I += 2;
    }
  }
  return Out;
}

std::string Dump(const std::vector<uint8_t>& Data) {
  std::ostringstream Out;
  for (uint8_t B : Data) {
    static const char Digits[] = "0123456789ABCDEF";
    Out << Digits[B >> 4] << Digits[B & 15] << ' ';
  }
  return Out.str();
}

// Every stream starts like this: header, key, options, inherited preferences,
// black defined and selected, FULL size.
std::vector<uint8_t> Prefix(bool DisplayMode) {
  // The key's 12 characters follow 5 bytes and are closed by 00, which puts the options byte at
  // offset 18: 00 for display, 01 for inline. The prefix is 37 bytes long, so the root LINE starts
  // at offset 37 and its content at 39. The byte offsets in the refusal messages rest on these
  // numbers.
  return Hex(std::string("05 01 00 06 00 'UINBM4-1.0.4' 00 ") + (DisplayMode ? "00" : "01") +
             " 12 00 00 00 00 10 01 00 00 00 00 00 00 E8 03 0F 01 0A");
}

// The whole stream for a root LINE holding Body.
std::vector<uint8_t> Stream(bool DisplayMode, const std::string& Body) {
  std::vector<uint8_t> Out = Prefix(DisplayMode);
  // 01 00 opens the root LINE; the first closing 00 ends that LINE and the second ends the stream.
  // With an empty Body this adds 4 bytes to the prefix.
  for (uint8_t B : Hex("01 00 " + Body + " 00 00")) Out.push_back(B);
  return Out;
}

// Hand-built prepared trees.
class TTree {
 public:
  // With a null collector, a diagnostic raised through this context would throw instead of being
  // stored. Callers don't free the nodes; each test keeps its tree in scope while the writer uses
  // them.
  explicit TTree(const TMathConversionLimits& Limits = DefaultMathConversionLimits()) : FContext(Limits, nullptr) {}

  TMathNode* Node(TNodeKind Kind, TMathStyle Style = msText) { return FContext.NewNode(Kind, Style); }
  // Style picks the typeface and Math the size level, two separate node fields. The level isn't
  // derived from a parent: a symbol meant for a script slot has to be given msScript by the
  // caller.
  TMathNode* Sym(char16_t Code, TSymbolStyle Style = ssDefault, TMathStyle Math = msText) {
    TMathNode* N = Node(nkSymbol, Math);
    N->Code = Code;
    N->Style = Style;
    return N;
  }
  TMathNode* Text(const std::u16string& Value, int32_t Color = -1, TSymbolStyle Style = ssDefault) {
    TMathNode* N = Node(nkText);
    N->Text = Value;
    N->Color = Color;
    N->Style = Style;
    return N;
  }
  TMathNode* Row(std::initializer_list<TMathNode*> Items, TMathStyle Math = msText) {
    TMathNode* N = Node(nkRow, Math);
    N->Items = Items;
    return N;
  }
  // What A, B and C hold depends on the kind: numerator and denominator for a fraction; base,
  // lower and upper for scripts; the upper annotation in A for an arrow. A child left null is
  // written as the NULL slot 01 01 where its template has a place for it, while an ordinary slot
  // starts with 01 00.
  TMathNode* With(TNodeKind Kind, TMathNode* A, TMathNode* B = nullptr, TMathNode* C = nullptr,
                  TMathStyle Math = msText) {
    TMathNode* N = Node(Kind, Math);
    N->A = A;
    N->B = B;
    N->C = C;
    return N;
  }

 private:
  TMathContext FContext;
};

using TBuild = std::function<TMathNode*(TTree&)>;

struct TGolden {
  const char* Name;
  bool DisplayMode;
  TBuild Build;
  const char* Body;  // bytes of the root LINE's content
};

// To read the bodies: a character is 02, options, typeface and the code with its low byte first,
// so 02 00 83 78 00 is U+0078, x. With options 04 one more byte follows, the glyph's position in
// its font. A template starts with 03, options, selector, variation and template options. 0B
// switches to script size, 0A back to full size, and 00 closes the innermost open record.
const std::vector<TGolden>& Goldens() {
  static const std::vector<TGolden> Cases = {
      {"variable", true, [](TTree& T) { return T.Sym(u'x'); }, "02 00 83 78 00"},
      {"digit, Greek, bold letter", true,
       [](TTree& T) { return T.Row({T.Sym(u'2'), T.Sym(u'\u03B1'), T.Sym(u'x', ssBold)}); },
       "02 00 88 32 00 02 00 84 B1 03 02 00 87 78 00"},
      {"function name with its start option", true,
       [](TTree& T) {
         // The name becomes one character record per letter. Only the first has options 02, which
         // marks the start of a function name; i and n have 00.
         TMathNode* F = T.Node(nkFunction);
         F->Text = u"sin";
         return F;
       },
       "02 02 82 73 00 02 00 82 69 00 02 00 82 6E 00"},
      // Colours: red is defined at its first use only, black is selected back.
      {"red literal command then black", true,
       [](TTree& T) { return T.Row({T.Text(u"\\a", DiagnosticRed), T.Sym(u'y')}); },
       "10 01 00 00 E8 03 E8 03 00 00 0F 02 02 00 81 5C 00 02 00 81 61 00 0F 01 02 00 83 79 00"},
      {"red twice, defined once", true,
       [](TTree& T) {
         // The first use writes 10 01 and four 16-bit parts 0, 1000, 1000, 0 (E8 03 is 1000), the
         // CMYK form of red. It gets number 2, as the prefix has defined black as 1. The second
         // run needs just 0F 02, and 0F 01 returns to black after each run.
         return T.Row({T.Text(u"\\a", DiagnosticRed), T.Sym(u'y'), T.Text(u"\\b", DiagnosticRed)});
       },
       "10 01 00 00 E8 03 E8 03 00 00 0F 02 02 00 81 5C 00 02 00 81 61 00 0F 01 02 00 83 79 00 "
       "0F 02 02 00 81 5C 00 02 00 81 62 00 0F 01"},
      {"explicit black writes nothing", true,
       [](TTree& T) {
         TMathNode* X = T.Sym(u'x');
         X->Color = ColorBlack;
         return X;
       },
       "02 00 83 78 00"},
      // Local faces: defined at first use, numbered in order of first use.
      {"roman twice then sans", true,
       [](TTree& T) { return T.Row({T.Sym(u'x', ssRoman), T.Sym(u'x', ssRoman), T.Sym(u'y', ssSans)}); },
       "11 01 'Times New Roman' 00 08 01 00 02 00 7F 78 00 02 00 7F 78 00 "
       "11 01 'Arial' 00 08 02 00 02 00 7E 79 00"},
      {"calligraphic capital", true, [](TTree& T) { return T.Sym(u'A', ssCalligraphic); },
       "11 02 'Euclid Math One' 00 08 01 00 02 04 7F 00 F1 41"},
      {"Fraktur small letter", true, [](TTree& T) { return T.Sym(u'a', ssFraktur); },
       "11 02 'Euclid Fraktur' 00 08 01 00 02 04 7F 1A F0 61"},
      {"set minus in its Euclid position", true, [](TTree& T) { return T.Sym(u'\u2216'); },
       "11 02 'Euclid Math One' 00 08 01 00 02 04 7F 16 22 82"},
      {"sans text run", true, [](TTree& T) { return T.Text(u"ab", -1, ssSans); },
       "11 01 'Tahoma' 00 08 01 00 02 00 7F 61 00 02 00 7F 62 00"},
      // Glyph encodings.
      {"product in the Symbol font", true, [](TTree& T) { return T.Sym(u'\u220F'); }, "02 04 86 0F 22 D5"},
      {"double-struck R in MT Extra", true, [](TTree& T) { return T.Sym(u'\u211D'); }, "02 04 8B 1D 21 A1"},
      {"double-struck N in MT Extra", true, [](TTree& T) { return T.Sym(u'\u2115'); }, "02 00 8B 15 21"},
      {"left angle bracket", true, [](TTree& T) { return T.Sym(u'\u27E8'); }, "02 04 86 29 23 E1"},
      {"bullet operator", true, [](TTree& T) { return T.Sym(u'\u2219'); }, "02 04 8B 8F E9 67"},
      {"ring operator", true, [](TTree& T) { return T.Sym(u'\u2218'); }, "02 04 8B 18 22 6F"},
      {"caron", true, [](TTree& T) { return T.Sym(u'\u02C7'); }, "02 00 8C C7 02"},
      {"dagger", true, [](TTree& T) { return T.Sym(u'\u2020'); }, "02 00 8C 20 20"},
      {"left ceiling", true, [](TTree& T) { return T.Sym(u'\u2308'); }, "02 04 86 08 23 E9"},
      {"plus stays in Symbol without position", true, [](TTree& T) { return T.Sym(u'+'); }, "02 00 86 2B 00"},
      {"native spaces", true,
       [](TTree& T) { return T.Row({T.Sym(u' '), T.Sym(u'\u2009'), T.Sym(u'\u2003'), T.Sym(u'\u205F')}); },
       "02 00 98 04 EF 02 00 98 07 EF 02 00 98 05 EF 02 00 98 03 EF"},
      {"hat embellishment", true,
       [](TTree& T) {
         TMathNode* A = T.With(nkAccent, T.Sym(u'x'));
         A->Param = 9;
         return A;
       },
       "02 01 83 78 00 06 00 09 00"},
      {"embellishments innermost first", true,
       [](TTree& T) {
         // Both accents land on the one character x, whose options 01 announce a list: 2 from the
         // inner node, then 17, hex 11, from the outer one. Each entry is 06 00 and a number, and
         // a single 00 closes the list.
         TMathNode* Inner = T.With(nkAccent, T.Sym(u'x'));
         Inner->Param = 2;
         TMathNode* Outer = T.With(nkAccent, Inner);
         Outer->Param = 17;
         return Outer;
       },
       "02 01 83 78 00 06 00 02 06 00 11 00"},
      // Templates.
      {"display fraction", true,
       [](TTree& T) { return T.With(nkFraction, T.Sym(u'a'), T.Sym(u'b'), nullptr, msDisplay); },
       "03 00 0B 00 00 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 00"},
      {"inline fraction in script size", false,
       [](TTree& T) {
         // The first 0B is selector 11, the fraction; the one after the template options is the
         // size change. That change is written once, since both parts are msScript, and 0A
         // restores the full size after the template is closed.
         return T.With(nkFraction, T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript));
       },
       "03 00 0B 01 00 0B 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 00 0A"},
      {"subscript after its base", true,
       [](TTree& T) { return T.With(nkScripts, T.Sym(u'x'), T.Sym(u'i', ssDefault, msScript)); },
       "02 00 83 78 00 03 00 1B 00 00 0B 01 00 02 00 83 69 00 00 01 01 00 0A"},
      {"square root", true,
       [](TTree& T) { return T.With(nkRoot, T.Sym(u'x')); },
       "03 00 0A 00 00 01 00 02 00 83 78 00 00 0B 01 01 00 0A"},
      {"bars as expanding glyphs", true,
       [](TTree& T) {
         // Both sides hold the same '|', yet the glyphs after the content slot differ: EC07 on the
         // left and EC08 on the right.
         TMathNode* F = T.With(nkFence, T.Sym(u'x'));
         F->Code = u'|';
         F->Code2 = u'|';
         return F;
       },
       "03 00 04 03 00 01 00 02 00 83 78 00 00 02 00 96 07 EC 02 00 96 08 EC 00"},
      {"fence around a centred matrix", true,
       [](TTree& T) {
         // The template options byte is 01 here, against 00 for the bars around a plain symbol.
         // The matrix is a record inside the fence's slot: after the two code bytes of a, three 00
         // bytes close the cell, the matrix and the slot, and then the parentheses follow.
         TMathNode* M = T.Node(nkMatrix);
         M->Rows = 1;
         M->Cols = 1;
         M->Param = 2;
         M->MatrixCenterLine = true;
         M->Items = {T.Sym(u'a')};
         TMathNode* F = T.With(nkFence, M);
         F->Code = u'(';
         F->Code2 = u')';
         return F;
       },
       "03 00 01 03 01 01 00 05 00 01 01 01 01 01 00 00 01 00 02 00 83 61 00 00 00 00 "
       "02 00 96 28 00 02 00 96 29 00 00"},
      {"matrix of 2 rows and 3 columns with rules", true,
       [](TTree& T) {
         TMathNode* M = T.Node(nkMatrix);
         M->Rows = 2;
         M->Cols = 3;
         M->Param = 2;
         M->MatrixCenterLine = true;
         // There is one rule more than there are rows or columns. The explicit length keeps the
         // zeros: built from the bare literal, this string would stop after its first value and
         // ColRules would be empty. Each rule takes 2 bits from the high end, so 1, 0, 2 give 01
         // 00 10 00, hex 48, and 0, 1, 1, 0 give hex 14.
         M->RowRules = std::u16string(u"\x01\x00\x02", 3);
         M->ColRules = std::u16string(u"\x00\x01\x01\x00", 4);
         for (char16_t Ch : std::u16string(u"abcdef")) M->Items.push_back(T.Sym(Ch));
         return M;
       },
       "05 00 01 01 01 02 03 48 14 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 01 00 02 00 83 63 00 00 "
       "01 00 02 00 83 64 00 00 01 00 02 00 83 65 00 00 01 00 02 00 83 66 00 00 00"},
      {"matrix of 4 columns: a second partition byte", true,
       [](TTree& T) {
         // 4 columns have 5 rules, one more than a byte holds. Five ones give 01 01 01 01, hex 55,
         // and then 01 with six zero bits, hex 40. RowRules is left empty and is written as 00.
         TMathNode* M = T.Node(nkMatrix);
         M->Rows = 1;
         M->Cols = 4;
         M->Param = 1;
         M->ColRules = u"\x01\x01\x01\x01\x01";
         for (char16_t Ch : std::u16string(u"abcd")) M->Items.push_back(T.Sym(Ch));
         return M;
       },
       "05 00 04 00 01 01 04 00 55 40 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 "
       "01 00 02 00 83 63 00 00 01 00 02 00 83 64 00 00 00"},
      {"relation-aligned pile", true,
       [](TTree& T) {
         TMathNode* P = T.Node(nkPile, msDisplay);
         P->Param = 4;
         P->Items = {T.Sym(u'a'), T.Sym(u'b')};
         return P;
       },
       "04 00 04 04 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 00"},
      {"contour integral with a lower limit", true,
       [](TTree& T) {
         // The missing integrand is an empty LINE, 01 00 00, while the missing upper limit is the
         // NULL slot 01 01. After the size record 0D the sign is written as two glyphs, EE11 and
         // then the plain integral U+222B.
         TMathNode* Op = T.Node(nkBigOperator, msDisplay);
         Op->Code = u'\u222E';
         return T.With(nkScripts, Op, T.Sym(u'C', ssDefault, msScript), nullptr, msDisplay);
       },
       "03 00 0F 15 00 01 00 00 0B 01 00 02 00 83 43 00 00 01 01 0D 02 04 8B 11 EE D1 02 04 86 2B 22 F2 00 0A"},
      {"product with only an upper limit", true,
       [](TTree& T) {
         TMathNode* Op = T.Node(nkBigOperator, msDisplay);
         Op->Code = u'\u220F';
         Op->LimitsAboveBelow = true;
         return T.With(nkScripts, Op, nullptr, T.Sym(u'n', ssDefault, msScript), msDisplay);
       },
       "03 00 16 60 00 01 01 0B 01 01 01 00 02 00 83 6E 00 00 0D 01 00 02 04 84 0F 22 D5 00 00 0A"},
      {"sum with side limits as the closed form", true,
       [](TTree& T) {
         // Without an OperatorBody the body slot is NULL here, not an empty LINE as for the
         // contour integral. The limits are in script size, so 0A has to come before the
         // operator's own LINE to give the sign its full size.
         TMathNode* Op = T.Node(nkBigOperator);
         Op->Code = u'\u2211';
         return T.With(nkScripts, Op, T.Sym(u'i', ssDefault, msScript), T.Sym(u'n', ssDefault, msScript));
       },
       "03 00 15 30 00 01 01 0B 01 00 02 00 83 69 00 00 01 00 02 00 83 6E 00 00 0A "
       "01 00 02 04 86 11 22 E5 00 00"},
      {"union with limits below and above", true,
       [](TTree& T) {
         // OperatorBody goes into the first slot, inside the template. The sign is written as
         // U+222A, the ordinary union, although the node holds U+22C3.
         TMathNode* Op = T.Node(nkBigOperator, msDisplay);
         Op->Code = u'\u22C3';
         Op->LimitsAboveBelow = true;
         Op->OperatorBody = T.Sym(u'A');
         return T.With(nkScripts, Op, T.Sym(u'i', ssDefault, msScript), nullptr, msDisplay);
       },
       "03 00 13 50 00 01 00 02 00 83 41 00 00 0B 01 00 02 00 83 69 00 00 01 01 0D 02 04 8B 2A 22 55 00 0A"},
      {"limit with a lower limit", true,
       [](TTree& T) {
         // The name lim goes into the template's first slot, unlike the base of the plain
         // subscript, which is written before its template.
         TMathNode* F = T.Node(nkFunction, msDisplay);
         F->Text = u"lim";
         F->LimitsAboveBelow = true;
         return T.With(nkScripts, F, T.Sym(u'n', ssDefault, msScript), nullptr, msDisplay);
       },
       "03 00 17 10 00 01 00 02 02 82 6C 00 02 00 82 69 00 02 00 82 6D 00 00 0B 01 00 02 00 83 6E 00 00 "
       "01 01 00 0A"},
      {"overbrace with label", true,
       [](TTree& T) {
         TMathNode* H = T.With(nkHorizontalBrace, T.Sym(u'x'), T.Sym(u'k', ssDefault, msScript));
         H->Param = 1;
         return H;
       },
       "03 00 18 01 00 01 00 02 00 83 78 00 00 0B 01 00 02 00 83 6B 00 00 0A 02 00 96 37 FE 00"},
      {"right arrow with upper annotation", true,
       [](TTree& T) {
         // Param is 1 | 4 = 5 and appears as variation 05. The annotation fills the upper slot and
         // the lower one is NULL. The sign U+21C4 is drawn by two glyphs, U+2192 and U+2190.
         TMathNode* A = T.With(nkArrow, T.Sym(u'f', ssDefault, msScript));
         A->Code = u'\u21C4';
         A->Param = 1 | 4;
         return A;
       },
       "03 00 0E 05 00 0B 01 00 02 00 83 66 00 00 01 01 0A 02 00 96 92 21 02 00 96 90 21 00"},
      {"vector accent", true,
       [](TTree& T) {
         // Param 100 goes with an accent that is named by Text and written as a template, unlike
         // the small numbers, which become embellishments. The arrow glyph U+20D7 follows the
         // slot.
         TMathNode* A = T.With(nkAccent, T.Sym(u'v'));
         A->Param = 100;
         A->Text = u"overrightarrow";
         return A;
       },
       "03 00 1F 02 00 01 00 02 00 83 76 00 00 02 00 96 D7 20 00"},
      {"double overline writes one template", true,
       [](TTree& T) {
         // The inner overline is folded into the outer one, so x stands directly in the slot of a
         // single template.
         TMathNode* Inner = T.With(nkAccent, T.Sym(u'x'));
         Inner->Param = 100;
         Inner->Text = u"overline";
         TMathNode* Outer = T.With(nkAccent, Inner);
         Outer->Param = 100;
         Outer->Text = u"overline";
         return Outer;
       },
       "03 00 0D 01 00 01 00 02 00 83 78 00 00 00"},
      {"bra-ket", true,
       [](TTree& T) {
         TMathNode* D = T.With(nkDirac, T.Sym(u'a'), T.Sym(u'b'));
         D->Param = 3;
         return D;
       },
       "03 00 1E 03 00 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 "
       "02 00 96 29 23 02 00 96 07 EC 02 00 96 2A 23 00"},
      {"bra with an empty ket row", true,
       [](TTree& T) {
         // With Param 1 just the bra side is drawn, so the right bracket is absent from the
         // glyphs. The ket row exists but has no items, and must come out as the NULL slot 01 01
         // to agree with the variation.
         TMathNode* D = T.With(nkDirac, T.Sym(u'a'), T.Row({}));
         D->Param = 1;
         return D;
       },
       "03 00 1E 01 00 01 00 02 00 83 61 00 00 01 01 02 00 96 29 23 02 00 96 07 EC 00"},
      {"prescripts before their base", true,
       [](TTree& T) {
         // The base is in A, but the stream has the scripts B and C first. 0A comes before X, so
         // the base is at full size.
         return T.With(nkPreScripts, T.Sym(u'X'), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript));
       },
       "03 00 1D 01 00 0B 01 00 02 00 83 61 00 00 01 00 02 00 83 62 00 00 00 0A 02 00 83 58 00"},
      {"box, strike and long division", true,
       [](TTree& T) {
         // Params 30 and 2 appear as the variations 1E and 02. The long division has no second
         // child, so its second slot is NULL; 0B and 0A still surround that slot, as they do for
         // the square root without an index.
         TMathNode* Box = T.With(nkBox, T.Sym(u'a'));
         Box->Param = 30;
         TMathNode* Strike = T.With(nkStrike, T.Sym(u'b'));
         Strike->Param = 2;
         TMathNode* Div = T.With(nkLongDivision, T.Sym(u'c'));
         return T.Row({Box, Strike, Div});
       },
       "03 00 25 1E 00 01 00 02 00 83 61 00 00 00 03 00 24 02 00 01 00 02 00 83 62 00 00 00 "
       "03 00 1A 00 00 01 00 02 00 83 63 00 00 0B 01 01 00 0A"},
  };
  return Cases;
}

TEST(MTEFWriter, EmptyInlineEquationIs41Bytes) {
  TTree T;
  TMTEFWriter Writer(DefaultMathConversionLimits());
  const std::vector<uint8_t> Data = Writer.Write(T.Row({}), false);
  EXPECT_EQ(Dump(Data), Dump(Hex("05 01 00 06 00 'UINBM4-1.0.4' 00 01 12 00 00 00 00 "
                                 "10 01 00 00 00 00 00 00 E8 03 0F 01 0A 01 00 00 00")));
  EXPECT_EQ(Data.size(), 41u);
  // A display equation differs only in its options byte.
  std::vector<uint8_t> Display = Writer.Write(T.Row({}), true);
  // An assertion, since the next lines index byte 18. Once that byte is changed to the inline
  // value 1, comparing the whole streams shows that nothing else in an empty equation depends on
  // the mode.
  ASSERT_EQ(Display.size(), 41u);
  EXPECT_EQ(Display[18], 0);
  Display[18] = 1;
  EXPECT_EQ(Display, Data);
}

TEST(MTEFWriter, GoldenStreams) {
  for (const TGolden& Case : Goldens()) {
    SCOPED_TRACE(Case.Name);
    // Each case gets a fresh tree and writer: colours and faces are numbered in order of first
    // use, and nothing may carry over from the previous case.
    TTree T;
    TMTEFWriter Writer(DefaultMathConversionLimits());
    try {
      const std::vector<uint8_t> Data = Writer.Write(Case.Build(T), Case.DisplayMode);
      EXPECT_EQ(Dump(Data), Dump(Stream(Case.DisplayMode, Case.Body)));
    } catch (const ELatexMTEFError& Error) {
      ADD_FAILURE() << Utf8(Error.Message());
    }
  }
}

TEST(MTEFWriter, EachWriteStartsFromAFullReset) {
  TTree T;
  TMTEFWriter Writer(DefaultMathConversionLimits());
  // The tree needs both a red run and a local face, because these are definitions a writer could
  // remember. If the second Write still knew them, it would leave out the 10 and 11 records and
  // its stream would be shorter than First.
  TMathNode* Red = T.Row({T.Text(u"\\a", DiagnosticRed), T.Sym(u'x', ssRoman)});
  const std::vector<uint8_t> First = Writer.Write(Red, true);
  EXPECT_EQ(Writer.Write(Red, true), First);
}

struct TRefusal {
  const char* Name;
  TBuild Build;
  const char* Message;
  TMathConversionErrorKind Kind;
};

// A rule has 2 bits in the stream, which gives 0 to 3. A 4 would spill into the neighbouring rule,
// so it has to be caught before the rules are packed.
TMathNode* MatrixWithRule(TTree& T, char16_t Rule) {
  TMathNode* M = T.Node(nkMatrix);
  M->Rows = 1;
  M->Cols = 1;
  M->Param = 1;
  M->RowRules = std::u16string(1, Rule);
  M->Items = {T.Sym(u'a')};
  return M;
}

TMathNode* BigOperatorWithUpper(TTree& T, char16_t Code) {
  TMathNode* Op = T.Node(nkBigOperator, msDisplay);
  Op->Code = Code;
  return T.With(nkScripts, Op, T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript), msDisplay);
}

// These trees hold what has to be replaced before writing, hence the kind meInvariant; the fence
// pair is the exception, with meUnsupported. The null root is caught by the check of the written
// bytes: its LINE takes bytes 37 and 38, and the reported offset is 39, just behind them.
const std::vector<TRefusal>& Refusals() {
  static const std::vector<TRefusal> Cases = {
      {"orange", [](TTree& T) {
         TMathNode* X = T.Sym(u'x');
         X->Color = PackColor(1000, 500, 0);
         return X;
       }, "Unprepared formula color", meInvariant},
      {"unnormalised harpoon", [](TTree& T) { return T.Sym(u'\u21C1'); },
       "Glyph requires a physical font and must be normalized to diagnostic TEXT", meInvariant},
      {"unnormalised star", [](TTree& T) { return T.Sym(u'\u22C6'); },
       "Glyph requires a physical font and must be normalized to diagnostic TEXT", meInvariant},
      {"en space", [](TTree& T) { return T.Sym(u'\u2002'); },
       "A Unicode spacing glyph requires native-space normalization", meInvariant},
      {"long arrow as a character", [](TTree& T) { return T.Sym(u'\u27F6'); },
       "Plain arrow requires a verified template or literal TEXT fallback", meInvariant},
      {"control character", [](TTree& T) { return T.Text(u"\u0007"); },
       "Unsafe Unicode MTCode cannot be emitted", meInvariant},
      {"lone surrogate", [](TTree& T) { return T.Text(u"a\xD800"); },
       "Unsafe Unicode MTCode cannot be emitted", meInvariant},
      {"italic text run", [](TTree& T) { return T.Text(u"a", -1, ssItalic); }, "Unnormalized local text style",
       meInvariant},
      {"invisible group", [](TTree& T) { return T.With(nkGroup, T.Sym(u'x')); },
       "Unnormalized invisible group cannot be emitted", meInvariant},
      {"partition value 4", [](TTree& T) { return MatrixWithRule(T, 4); }, "Matrix partition value out of range",
       meInvariant},
      {"256 pile lines",
       [](TTree& T) {
         TMathNode* P = T.Node(nkPile, msDisplay);
         for (int I = 0; I < 256; ++I) P->Items.push_back(T.Sym(u'a'));
         return P;
       },
       "PILE has more than 255 lines", meInvariant},
      {"fence pair without a template",
       [](TTree& T) {
         TMathNode* F = T.With(nkFence, T.Sym(u'x'));
         F->Code = u'|';
         F->Code2 = u'\u2016';
         return F;
       },
       "Unsupported fence combination", meUnsupported},
      {"accent over a row of two", [](TTree& T) {
         TMathNode* A = T.With(nkAccent, T.Row({T.Sym(u'a'), T.Sym(u'b')}));
         A->Param = 9;
         return A;
       }, "Invalid character accent chain", meInvariant},
      {"accent over a smaller character", [](TTree& T) {
         // The accent is msText and its character msScript. One character record carries both, so
         // their sizes have to agree before writing.
         TMathNode* A = T.With(nkAccent, T.Sym(u'a', ssDefault, msScript));
         A->Param = 9;
         return A;
       }, "Accent character state was not normalized before export", meInvariant},
      {"under-vector", [](TTree& T) {
         TMathNode* A = T.With(nkAccent, T.Sym(u'v'));
         A->Param = 100;
         A->Text = u"underrightarrow";
         return A;
       }, "Unnormalized under-vector cannot be emitted", meInvariant},
      {"wide tilde", [](TTree& T) {
         TMathNode* A = T.With(nkAccent, T.Sym(u'v'));
         A->Param = 100;
         A->Text = u"widetilde";
         return A;
       }, "Template profile is not admitted by the finite capability registry", meInvariant},
      {"contour integral with an upper limit", [](TTree& T) { return BigOperatorWithUpper(T, u'\u222E'); },
       "Contour integral must use the approved compatibility projection", meInvariant},
      {"double integral with an upper limit", [](TTree& T) { return BigOperatorWithUpper(T, u'\u222C'); },
       "Multiple integrals with an upper bound must use the compatibility projection", meInvariant},
      {"big wedge", [](TTree& T) { return BigOperatorWithUpper(T, u'\u22C0'); },
       "Large n-ary operators must use the compatibility projection", meInvariant},
      {"unregistered operator", [](TTree& T) { return BigOperatorWithUpper(T, u'\u2A0C'); },
       "Unverified large operator must use literal command fallback", meInvariant},
      {"upper-only product with an operand",
       [](TTree& T) {
         TMathNode* Op = T.Node(nkBigOperator, msDisplay);
         Op->Code = u'\u220F';
         Op->LimitsAboveBelow = true;
         Op->OperatorBody = T.Sym(u'a');
         return T.With(nkScripts, Op, nullptr, T.Sym(u'n', ssDefault, msScript), msDisplay);
       },
       "Upper-only native operator must have a NULL body", meInvariant},
      {"bra with content in its ket", [](TTree& T) {
         TMathNode* D = T.With(nkDirac, T.Sym(u'a'), T.Sym(u'b'));
         D->Param = 1;
         return D;
       }, "Independent MTEF output validation: template variation and NULL slot disagree [MTEF byte offset 54]",
       meInvariant},
      {"arrow annotation without a slot", [](TTree& T) {
         // In the golden arrow case bit 4 goes with the annotation in A. Here B is set too, and
         // the writer refuses the arrow instead of dropping an annotation.
         TMathNode* A = T.With(nkArrow, T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript));
         A->Code = u'\u2192';
         A->Param = 32 | 4;
         return A;
       }, "Arrow annotation has no slot in its template variation", meInvariant},
      {"no root node", [](TTree&) { return static_cast<TMathNode*>(nullptr); },
       "Independent MTEF output validation: template variation and NULL slot disagree [MTEF byte offset 39]",
       meInvariant},
  };
  return Cases;
}

TEST(MTEFWriter, RefusalsCarryTheirExactMessage) {
  for (const TRefusal& Case : Refusals()) {
    SCOPED_TRACE(Case.Name);
    TTree T;
    TMTEFWriter Writer(DefaultMathConversionLimits());
    try {
      Writer.Write(Case.Build(T), true);
      ADD_FAILURE() << "written";
    } catch (const ELatexMTEFError& Error) {
      EXPECT_EQ(Utf8(Error.Message()), Case.Message);
      EXPECT_EQ(Error.Kind(), Case.Kind);
    }
  }
}

TEST(MTEFWriter, AtMost255PileLines) {
  TTree T;
  TMathNode* P = T.Node(nkPile, msDisplay);
  for (int I = 0; I < 255; ++I) P->Items.push_back(T.Sym(u'a'));
  TMTEFWriter Writer(DefaultMathConversionLimits());
  EXPECT_NO_THROW(Writer.Write(P, true));
}

// Returns a copy of the error, or nullopt when Root was written. Limits go to the writer alone;
// the trees are built under the default ones, so a low limit cannot stop the tree from being
// built.
std::optional<ELatexMTEFError> WriteFailure(TMathNode* Root, const TMathConversionLimits& Limits) {
  TMTEFWriter Writer(Limits);
  try {
    Writer.Write(Root, true);
  } catch (const ELatexMTEFError& Error) {
    return Error;
  }
  return std::nullopt;
}

TEST(MTEFWriter, OutputSizeLimit) {
  TTree T;
  TMathNode* Root = T.Row({T.Sym(u'a'), T.Sym(u'b'), T.Sym(u'c')});
  // Measured, not typed in: 41 bytes for the empty equation and 5 for each of the three characters
  // make 56. A budget of 56 is accepted and 55 refused, so a stream may fill the limit exactly.
  const size_t Length = TMTEFWriter(DefaultMathConversionLimits()).Write(Root, true).size();
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxMTEFBytes = static_cast<int32_t>(Length);
  EXPECT_FALSE(WriteFailure(Root, Limits).has_value());
  Limits.MaxMTEFBytes = static_cast<int32_t>(Length) - 1;
  const auto Error = WriteFailure(Root, Limits);
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Utf8(Error->Message()), "MTEF output size limit exceeded");
  EXPECT_EQ(Error->Kind(), meResourceLimit);
}

TEST(MTEFWriter, NestingLimit) {
  // 9 nested rows around a symbol: 10 nodes deep.
  TTree T;
  TMathNode* Root = T.Sym(u'x');
  // Each pass puts the old root into a new row. The limit is inclusive and counts the symbol too:
  // MaxDepth 10 accepts this tree and 9 refuses it.
  for (int I = 0; I < 9; ++I) Root = T.Row({Root});
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  Limits.MaxDepth = 10;
  EXPECT_FALSE(WriteFailure(Root, Limits).has_value());
  Limits.MaxDepth = 9;
  const auto Error = WriteFailure(Root, Limits);
  ASSERT_TRUE(Error.has_value());
  EXPECT_EQ(Utf8(Error->Message()), "MTEF writer nesting limit exceeded");
  EXPECT_EQ(Error->Kind(), meResourceLimit);
}

TEST(MTEFWriter, IntegerForms) {
  struct TCase {
    int32_t Value;
    const char* Bytes;
  };
  // Values 0 to 254 take one byte. FF announces a 16-bit value with its low byte first, so 255
  // itself needs the long form FF FF 00.
  for (const TCase& Case : {TCase{0, "00"}, TCase{254, "FE"}, TCase{255, "FF FF 00"}, TCase{256, "FF 00 01"},
                            TCase{65535, "FF FF FF"}}) {
    SCOPED_TRACE(Case.Value);
    TMTEFWriter Writer(DefaultMathConversionLimits());
    TMTEFWriterTestAccess::PutUnsigned(Writer, Case.Value);
    EXPECT_EQ(Dump(TMTEFWriterTestAccess::Bytes(Writer)), Dump(Hex(Case.Bytes)));
  }
  {
    TMTEFWriter Writer(DefaultMathConversionLimits());
    // The three calls append to one buffer: the word as 34 12, the template head as 03 00 0E 30
    // 00, and the name as 41 62 with a closing 00.
    TMTEFWriterTestAccess::PutWord(Writer, 0x1234);
    TMTEFWriterTestAccess::WriteTemplate(Writer, 14, 0x30, 0);
    TMTEFWriterTestAccess::PutAsciiName(Writer, u"Ab");
    EXPECT_EQ(Dump(TMTEFWriterTestAccess::Bytes(Writer)), Dump(Hex("34 12 03 00 0E 30 00 41 62 00")));
  }
  struct TBad {
    const char* Name;
    std::function<void(TMTEFWriter&)> Call;
    const char* Message;
  };
  // 65536 needs 17 bits and 256 needs 9, so neither fits its field. Template options depend on the
  // selector: 3 is refused for fence selector 1, which takes 1 in the golden table, and 1 is
  // refused for the fraction, selector 11. A NUL inside a name is refused because the name ends at
  // its first 00.
  const TBad Bad[] = {
      {"unsigned 65536", [](TMTEFWriter& W) { TMTEFWriterTestAccess::PutUnsigned(W, 65536); },
       "Unsigned MTEF value out of range"},
      {"unsigned -1", [](TMTEFWriter& W) { TMTEFWriterTestAccess::PutUnsigned(W, -1); },
       "Unsigned MTEF value out of range"},
      {"byte 256", [](TMTEFWriter& W) { TMTEFWriterTestAccess::PutByte(W, 256); }, "Internal byte value out of range"},
      {"variation 0x80", [](TMTEFWriter& W) { TMTEFWriterTestAccess::WriteTemplate(W, 14, 0x80, 0); },
       "Invalid template variation"},
      {"variation 0x8000", [](TMTEFWriter& W) { TMTEFWriterTestAccess::WriteTemplate(W, 14, 0x8000, 0); },
       "Invalid template variation"},
      {"fence options 3", [](TMTEFWriter& W) { TMTEFWriterTestAccess::WriteTemplate(W, 1, 3, 3); },
       "Invalid template-specific output options"},
      {"options on a fraction", [](TMTEFWriter& W) { TMTEFWriterTestAccess::WriteTemplate(W, 11, 0, 1); },
       "Invalid template-specific output options"},
      {"non-ASCII name", [](TMTEFWriter& W) { TMTEFWriterTestAccess::PutAsciiName(W, u"\u00C9"); },
       "Non-ASCII metadata string"},
      {"embedded NUL", [](TMTEFWriter& W) { TMTEFWriterTestAccess::PutAsciiName(W, std::u16string(u"a\0b", 3)); },
       "Non-ASCII metadata string"},
  };
  for (const TBad& Case : Bad) {
    SCOPED_TRACE(Case.Name);
    TMTEFWriter Writer(DefaultMathConversionLimits());
    try {
      Case.Call(Writer);
      ADD_FAILURE() << "accepted";
    } catch (const ELatexMTEFError& Error) {
      EXPECT_EQ(Utf8(Error.Message()), Case.Message);
      EXPECT_EQ(Error.Kind(), meInvariant);
    }
  }
}

TEST(MTEFWriter, BufferGrowsGeometricallyUpToTheBudget) {
  TMathConversionLimits Limits = DefaultMathConversionLimits();
  // Doubling continues past a quarter of the budget; only the last step is cut to it.
  Limits.MaxMTEFBytes = 3000;
  TMTEFWriter Writer(Limits);
  // Each count is the first byte that no longer fits: byte 257 makes 256 grow to 512. From 2048,
  // doubling would give 4096, which is cut to 3000. A quarter of the budget is 750, and the steps
  // to 1024 and 2048 are still full doublings.
  const std::pair<int, size_t> Steps[] = {{1, 256}, {257, 512}, {513, 1024}, {1025, 2048}, {2049, 3000}};
  int Written = 0;
  for (const auto& [Count, Capacity] : Steps) {
    while (Written < Count) {
      TMTEFWriterTestAccess::PutByte(Writer, 0);
      ++Written;
    }
    EXPECT_EQ(TMTEFWriterTestAccess::Capacity(Writer), Capacity) << Count;
  }
}

}  // namespace
