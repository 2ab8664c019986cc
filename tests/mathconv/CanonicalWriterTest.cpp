// The canonical writer on hand-built trees in the prepared shape: tokens and
// blanks, style switches and colours, special spellings and escaping, forms
// that only some trees reach, and every error with its limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mathconv/CanonicalWriter.h"
#include "tests/mathconv/MathTreeBuilder.h"

namespace {

using mathtest::TTree;
using parsertest::Ascii;

// Starts from the default limits and changes one field, so a case that lowers the output length
// keeps the other limits at their usual values.
TMathConversionLimits WithOutput(int32_t Chars) {
  TMathConversionLimits L = DefaultMathConversionLimits();
  L.MaxOutputChars = Chars;
  return L;
}

// Builds a new writer for each call, so no limit, style or pending blank passes from one check to
// the next. A character outside ASCII appears in the expected texts as U+ and four hex digits.
std::string Written(const TMathNode* N, bool Display = true, TMathConversionLimits L = DefaultMathConversionLimits()) {
  TCanonicalWriter W(L);
  return Ascii(W.Write(N, Display));
}

// The blank depends on both sides of a token boundary. Without it, \alpha followed by x would read
// as the unknown word \alphax, whereas a digit, a brace or a backslash ends a control word by
// itself. A token that already ends in a blank, such as the style switch, gets no second one.
TEST(CanonicalWriterTokens, OneBlankOnlyBetweenAControlWordAndALetter) {
  const struct {
    std::vector<const char16_t*> Parts;
    const char* Text;
  } Cases[] = {
      {{u"\\alpha", u"x"}, "\\alpha x"},
      {{u"\\alpha", u"2"}, "\\alpha2"},
      {{u"\\alpha", u"{x}"}, "\\alpha{x}"},
      {{u"\\alpha", u"\\beta"}, "\\alpha\\beta"},
      {{u"\\\\", u"x"}, "\\\\x"},              // a line break, then a letter
      {{u"\\\\\\alpha", u"x"}, "\\\\\\alpha x"},  // a line break, then a control word
      {{u"\\,", u"x"}, "\\,x"},
      {{u"{\\scriptstyle ", u"x"}, "{\\scriptstyle x"},
      {{u"ab", u"c"}, "abc"},
      {{u"\\alpha", u"", u"x"}, "\\alpha x"},  // an empty token changes nothing
  };
  for (const auto& C : Cases) {
    TCanonicalWriter W(DefaultMathConversionLimits());
    // The parts go in one by one because the blank is decided at the boundary, from the text so
    // far and the start of the next token; one joined string would not exercise that.
    for (const char16_t* P : C.Parts) W.EmitToken(P);
    EXPECT_EQ(Ascii(W.Text()), C.Text);
  }
}

TEST(CanonicalWriterTokens, OutputLimitCountsTheBlank) {
  // The control word takes 6 characters, the blank 1 and x 1. If the blank were not counted, y
  // would be the eighth character and would still fit.
  TCanonicalWriter W(WithOutput(8));
  W.EmitToken(u"\\alpha");
  W.EmitToken(u"x");  // "\alpha x" is exactly 8
  EXPECT_EQ(Ascii(W.Text()), "\\alpha x");
  mathtest::ExpectError([&] { W.EmitToken(u"y"); }, meResourceLimit, "Canonical LaTeX output limit exceeded");

  TTree T;
  // Five symbols in display style need no switch and no blank, so the row takes exactly 5
  // characters: a limit of 5 admits it and 4 throws. This checks the limit through Write instead
  // of direct EmitToken calls.
  TMathNode* Row = T.Syms(u"abcde");
  EXPECT_EQ(Written(Row, true, WithOutput(5)), "abcde");
  EXPECT_THROW(Written(Row, true, WithOutput(4)), ELatexMTEFError);
}

// Write has to start each formula with empty text and fresh state; otherwise the second result
// would still hold \alpha, or begin with a blank.
TEST(CanonicalWriter, OneWriterWritesSeveralFormulas) {
  TTree T;
  TCanonicalWriter W(DefaultMathConversionLimits());
  EXPECT_EQ(Ascii(W.Write(T.Sym(0x03B1), true)), "\\alpha");
  // No blank is carried over from the control word of the first formula.
  EXPECT_EQ(Ascii(W.Write(T.Sym(u'x'), true)), "x");
  // With Display false the formula opens with an unbraced \textstyle, and the text-style symbol
  // then needs no switch of its own.
  EXPECT_EQ(Ascii(W.Write(T.Sym(u'x', ssDefault, msText), false)), "\\textstyle x");
}

// A row holds a function that builds the tree, not the tree itself, so the static table owns no
// nodes. The lambdas must capture nothing, or they would not convert to this plain function
// pointer.
struct TWriteCase {
  const char* Name;
  TMathNode* (*Build)(TTree&);
  const char* Text;
  bool Display = true;
};

// The texts are compared exactly, blanks and braces included. A switch appears where a node's
// style differs from the one its place already gives: a script symbol in a display row gets braces
// and \scriptstyle, while a script symbol in a subscript gets nothing. A display symbol inside a
// script is written with \textstyle.
const TWriteCase WriteCases[] = {
    {"script symbol in display", [](TTree& T) { return T.Row({T.Sym(u'x', ssDefault, msScript), T.Sym(u'y')}); },
     "{\\scriptstyle x}y"},
    {"display symbol inside a script",
     [](TTree& T) { return T.Scripts(T.Sym(u'x'), T.Sym(u'i', ssDefault, msDisplay), nullptr); }, "x_{\\textstyle i}"},
    {"slash fraction in text style", [](TTree& T) {
       // The slots of a text-style fraction are in script style already, so a and b carry no
       // switch; the one switch comes from the fraction standing in a display formula.
       TMathNode* F = T.Slots(nkFraction, T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript), nullptr, msText);
       F->Param = 2;
       return F;
     },
     "{\\textstyle \\sfrac{a}{b}}"},
    {"script fraction", [](TTree& T) {
       // The size travels in the fourth argument of \genfrac, where 2 means script style, so no
       // braced switch surrounds the fraction. Its slots are one size smaller and match what that
       // style gives them.
       return T.Slots(nkFraction, T.Sym(u'a', ssDefault, msScriptScript), T.Sym(u'b', ssDefault, msScriptScript), nullptr,
                      msScript);
     },
     "\\genfrac{}{}{}{2}{a}{b}"},
    {"black inside red", [](TTree& T) {
       TMathNode* Black = T.Sym(u'x');
       // Black has to be spelled out here because the surrounding row is red; left out, x would
       // inherit the red.
       Black->Color = ColorBlack;
       TMathNode* Row = T.Row({Black});
       Row->Color = DiagnosticRed;
       return T.Row({Row});
     },
     "\\textcolor[cmyk]{0,1,1,0}{\\textcolor[cmyk]{0,0,0,1}{x}}"},
    {"black at the top writes no colour", [](TTree& T) {
       TMathNode* X = T.Sym(u'x');
       // Black is already the colour in force at the top, so nothing is written, unlike the nested
       // case above.
       X->Color = ColorBlack;
       return X;
     },
     "x"},
    {"special spellings", [](TTree& T) {
       // U+2004 is a third of an em and has no short command here, so it becomes an \hspace with
       // twelve decimals. The minus sign becomes a plain hyphen, and the backquote and tilde go
       // through \text.
       return T.Row({T.Sym(u' '), T.Sym(u'#'), T.Sym(u'`'), T.Sym(u'~'), T.Sym(0x2003), T.Sym(0x2004), T.Sym(0x205F),
                     T.Sym(0x2212), T.Sym(0x2112), T.Sym(u'\\')});
     },
     "\\ \\#\\text{`}\\text{\\textasciitilde{}}\\quad\\hspace{0.333333333333em}\\medspace-\\mathcal{L}\\backslash"},
    {"greek takes no up-names", [](TTree& T) { return T.Row({T.Sym(0x03B1), T.Sym(0x0391), T.Sym(0x03DD)}); },
     "\\alpha\\mupAlphaU+03DD"},
    {"cyrillic and accents as they are", [](TTree& T) { return T.Row({T.Sym(0x0416), T.Sym(0x00A8)}); }, "U+0416U+00A8"},
    {"bold greek and cyrillic", [](TTree& T) { return T.Row({T.Sym(0x03B2, ssBold), T.Sym(0x0416, ssBold)}); },
     "\\boldsymbol{\\beta}\\boldsymbol{U+0416}"},
    {"text escaping", [](TTree& T) { return T.Txt(u"\\input{x} #$%&_^~"); },
     "\\text{\\textbackslash{}input\\{x\\}\\ \\#\\$\\%\\&\\_\\textasciicircum{}\\textasciitilde{}}"},
    {"operator name is escaped", [](TTree& T) { return T.Func(u"f}\\def"); }, "\\operatorname{f\\}\\textbackslash{}def}"},
    {"styled run stops at the ampersand", [](TTree& T) {
       // The relation is the anchor, so the ampersand goes before it. The roman run of a must
       // close first, because a group cannot span an alignment tab; b and c after the relation
       // share one \mathrm.
       TMathNode* Line = T.Row({T.Sym(u'a', ssRoman), T.Sym(u'=', ssDefault), T.Sym(u'b', ssRoman), T.Sym(u'c', ssRoman)});
       return T.Pile({Line}, 4);
     },
     "\\begin{aligned}\\mathrm{a}&=\\mathrm{bc}\\end{aligned}"},
    {"aligned line of one node", [](TTree& T) { return T.Pile({T.Sym(u'=')}, 4); }, "\\begin{aligned}&=\\end{aligned}"},
    {"product with a spaced body", [](TTree& T) {
       // The leading thin space goes into the group right after the operator and the remaining
       // items follow it. In the next case the body is a single x, and that group stays empty with
       // x behind it.
       return T.BigOp(0x220F, T.Row({T.Sym(0x2009), T.Sym(u'x'), T.Sym(u'y')}));
     },
     "\\prod\\nolimits{\\,}xy"},
    {"product with one node as body", [](TTree& T) { return T.BigOp(0x220F, T.Sym(u'x')); }, "\\prod\\nolimits{}x"},
    {"product without body", [](TTree& T) { return T.BigOp(0x220F, nullptr, true); }, "\\prod\\nolimits{}"},
    {"bold operator", [](TTree& T) {
       // \boldsymbol alone would not leave an operator that \nolimits can follow, so \mathop wraps
       // it.
       TMathNode* Op = T.BigOp(0x2211);
       Op->Style = ssBold;
       return Op;
     },
     "\\mathop{\\boldsymbol{\\sum}}\\nolimits{}"},
    {"side-set sum", [](TTree& T) {
       // Three nested nodes become one \sideset: the scripts give the right side, the prescripts
       // the left, and the outermost node the limit below. \limits comes from that outer node, as
       // the sum itself was built without the flag.
       TMathNode* Sum = T.Scripts(T.BigOp(0x2211), T.Sym(u'b', ssDefault, msScript), T.Sym(u'c', ssDefault, msScript));
       TMathNode* Pre = T.Slots(nkPreScripts, Sum, T.Sym(u'a', ssDefault, msScript), nullptr);
       return T.Slots(nkOverUnder, Pre, T.Sym(u'k', ssDefault, msScript), nullptr);
     },
     "\\sideset{_{a}}{_{b}^{c}}\\sum\\limits_{k}"},
    {"prescripts over an inline sum", [](TTree& T) {
       // This sum takes \prescript instead of \sideset. The upper prescript comes first, so a,
       // which is the lower one, fills the second group and the first stays empty.
       TMathNode* Sum = T.BigOp(0x2211, nullptr, true, msText);
       return T.Slots(nkPreScripts, Sum, T.Sym(u'a', ssDefault, msScript), nullptr, msText);
     },
     "\\textstyle \\prescript{}{a}{\\sum\\limits}", false},
    {"prescripts as a scripts base", [](TTree& T) {
       // The superscript attaches straight to the closing brace of \prescript, with no extra group
       // around the base.
       TMathNode* Pre = T.Slots(nkPreScripts, T.Sym(0x2009), T.Sym(u'a', ssDefault, msScript), nullptr);
       return T.Scripts(Pre, nullptr, T.Sym(u'b', ssDefault, msScript));
     },
     "\\prescript{}{a}{\\,}^{b}"},
    {"function in another size among row items switches back after it", [](TTree& T) {
       // A function's switch has no braces, since a braced group would be an ordinary atom and
       // lose the operator spacing. The switch therefore stays in force: sin and cos each write
       // their own, and b needs \displaystyle to return.
       return T.Row({T.Sym(u'a'), T.Func(u"sin", msScript), T.Func(u"cos", msScript), T.Sym(u'b')});
     },
     "a\\scriptstyle \\sin\\scriptstyle \\cos\\displaystyle b"},
    {"function in another size ending a group needs no switch back", [](TTree& T) {
       // The closing brace of \sqrt ends the switch, so nothing has to restore the style.
       return T.Slots(nkRoot, T.Row({T.Sym(u'a'), T.Func(u"sin", msScript)}));
     },
     "\\sqrt{a\\scriptstyle \\sin}"},
    {"function as a root index", [](TTree& T) { return T.Slots(nkRoot, T.Sym(u'x'), T.Func(u"log", msText)); },
     "\\sqrt[\\textstyle \\log]{x}"},
    {"function as an arrow label", [](TTree& T) {
       // The single label lands in the optional bracket, below the arrow, while the required group
       // above is still written, empty. A label is in script style already, so the function needs
       // no switch.
       TMathNode* A = T.Slots(nkArrow, T.Func(u"sin", msScript));
       A->Code = 0x2192;
       A->Param = 32 + 8;
       return A;
     },
     "\\xrightarrow[\\sin]{}"},
    {"hooked arrow keeps its name", [](TTree& T) {
       // The arrow has no label, yet its required group is written; without it the command would
       // take the next token as its argument.
       TMathNode* A = T.Node(nkArrow);
       A->Code = 0x21A9;
       A->Param = 16;
       return A;
     },
     "\\xhookleftarrow{}"},
    {"long arrow", [](TTree& T) {
       // This Param gives a fixed-length arrow, which takes no argument, so no empty group
       // follows.
       TMathNode* A = T.Node(nkArrow);
       A->Code = 0x2194;
       A->Param = 48;
       return A;
     },
     "\\longleftrightarrow"},
    {"script cells of an uncentred matrix", [](TTree& T) {
       // Each cell is a group of its own in TeX, so its switch needs no braces and has to be
       // repeated in the next cell. The false argument adds the \def ahead of the first cell. A
       // bare symbol and a row of one symbol are written alike.
       return T.Matrix(2, 1, {T.Sym(u'a', ssDefault, msScript), T.Row({T.Sym(u'b', ssDefault, msScript)})}, 2, false);
     },
     "\\begin{array}{c}\\def\\QuorvaneMatrixValign{4}\\scriptstyle a\\\\\\scriptstyle b\\end{array}"},
    {"row after the first opening with a bracket", [](TTree& T) {
       return T.Matrix(2, 1, {T.Sym(u'a', ssDefault, msText), T.Scripts(T.Sym(u'[', ssDefault, msText), nullptr, T.Sym(u'2', ssDefault, msScript), msText)});
     },
     "\\begin{array}{c}a\\\\{[^{2}}\\end{array}"},
    {"substack line opening with a bracket", [](TTree& T) {
       // The first line also starts with a bracket but follows no line break, so the second alone
       // gets braces.
       return T.Pile({T.Sym(u'[', ssDefault, msScript), T.Sym(u'[', ssDefault, msScript)}, 0, msScript);
     },
     "{\\scriptstyle \\substack{[\\\\{[}}}"},
    {"embellishment without command", [](TTree& T) { return T.Accent(5, T.Sym(u'x')); }, "\\accentset{\\prime}{x}"},
    {"embellishment below", [](TTree& T) { return T.Accent(33, T.Sym(u'x')); }, "\\underaccent{\\rightarrow}{x}"},
    {"back prime accent", [](TTree& T) { return T.Accent(7, T.Sym(u'x')); }, "\\prescript{\\backprime}{}{x}"},
    {"enclosure box", [](TTree& T) {
       TMathNode* B = T.Slots(nkBox, T.Sym(u'x'));
       B->Param = 2 + 8;
       return B;
     },
     "\\enclose{left,top}{x}"},
    {"horizontal strike", [](TTree& T) {
       TMathNode* S = T.Slots(nkStrike, T.Sym(u'x'));
       S->Param = 1;
       return S;
     },
     "\\enclose{horizontalstrike}{x}"},
    {"under bracket", [](TTree& T) {
       // Code picks the bracket form, and the label in the second slot is written as a subscript.
       TMathNode* H = T.Slots(nkHorizontalBrace, T.Sym(u'x'), T.Sym(u'n', ssDefault, msScript));
       H->Code = 1;
       return H;
     },
     "\\underbracket{x}_{n}"},
    {"spanning group", [](TTree& T) {
       // The span leaves no trace in the text, and the group adds no braces.
       TMathNode* G = T.Slots(nkGroup, T.Sym(u'x'));
       G->Span = 2;
       return G;
     },
     "x"},
    {"ket", [](TTree& T) {
       // A ket keeps its content in the second slot; the first is null and is not written.
       TMathNode* D = T.Slots(nkDirac, nullptr, T.Sym(u'b'));
       D->Param = 2;
       return D;
     },
     "\\ket{b}"},
    {"explicit operator", [](TTree& T) {
       // The body sits in its own field, not in a slot, and is written in the group after
       // \nolimits.
       TMathNode* O = T.Slots(nkOperator, T.Sym(u'x'));
       O->OperatorBody = T.Sym(u'y');
       return O;
     },
     "\\mathop{x}\\nolimits{y}"},
};

class WriteTable : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(WriteTable, Spelling) {
  // The tree object outlives the write, so the nodes stay valid while the writer walks them.
  TTree T;
  EXPECT_EQ(Written(GetParam().Build(T), GetParam().Display), GetParam().Text);
}

// A new row in the table becomes a test of its own with no other change.
INSTANTIATE_TEST_SUITE_P(Trees, WriteTable, ::testing::ValuesIn(WriteCases), mathtest::CaseName<TWriteCase>);

struct TErrorCase {
  const char* Name;
  TMathNode* (*Build)(TTree&);
  TMathConversionErrorKind Kind;
  const char* Message;
};

// The two kinds separate content that has no spelling, such as a private-use symbol, from a tree
// that breaks the prepared shape, such as an italic letter. In the aligned case the first line
// does have a relation, so the error comes from the second line.
const TErrorCase ErrorCases[] = {
    {"private-use symbol", [](TTree& T) { return T.Sym(0xE000); }, meUnsupported, "Unsupported MTCode U+e000"},
    {"matrix alignment", [](TTree& T) { return T.Matrix(1, 1, {T.Sym(u'a')}, 5); }, meUnsupported,
     "Unsupported matrix alignment"},
    {"aligned line without relation", [](TTree& T) { return T.Pile({T.Syms(u"x=1"), T.Syms(u"y")}, 4); }, meUnsupported,
     "No relation anchor in PILE"},
    {"bold non-letter", [](TTree& T) { return T.Sym(u'+', ssBold); }, meInvariant, "Nonletter in Vector-Matrix role"},
    {"italic letter", [](TTree& T) { return T.Sym(u'x', ssItalic); }, meInvariant, "Unnormalized mathematical role"},
    {"bold text", [](TTree& T) { return T.Txt(u"x", ssBold); }, meInvariant, "Unnormalized logical TEXT role"},
    {"green symbol", [](TTree& T) {
       // A colour that is neither black nor the diagnostic red of the table above is refused, not
       // replaced by a near one.
       TMathNode* X = T.Sym(u'x');
       X->Color = PackColor(0, 1000, 0);
       return X;
     },
     meInvariant, "Unprepared formula color"},
    {"control character in a text", [](TTree& T) { return T.Txt(u"a\nb"); }, meUnsupported, "Unsupported MTCode U+000a"},
    {"broken surrogate in a text", [](TTree& T) { return T.Txt(std::u16string{u'a', 0xD800}); }, meUnsupported,
     "Unsupported MTCode U+d800"},
    {"wide accent outside the tables", [](TTree& T) { return T.Accent(100, T.Sym(u'x'), u"input{/etc/passwd}\\relax"); },
     meInvariant, "Unregistered wide accent name"},
};

class WriteErrors : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(WriteErrors, KindAndMessage) {
  const TErrorCase& C = GetParam();
  TTree T;
  // The tree is built outside the checked call, so an error from building it cannot pass for the
  // writer's.
  TMathNode* N = C.Build(T);
  // Messages carry no position suffix: position 0, offset -1.
  mathtest::ExpectError([&] { Written(N); }, C.Kind, C.Message);
}

INSTANTIATE_TEST_SUITE_P(Trees, WriteErrors, ::testing::ValuesIn(ErrorCases), mathtest::CaseName<TErrorCase>);

TEST(CanonicalWriterLimits, TextAndNesting) {
  TTree T;
  // Six escaped characters make twelve.
  mathtest::ExpectError([&] { Written(T.Txt(u"______"), true, WithOutput(11)); }, meResourceLimit,
                        "Text output limit exceeded");

  TMathConversionLimits L = DefaultMathConversionLimits();
  // The innermost symbol counts as a level too: four rows around x make five levels and fail,
  // three make four and fit.
  L.MaxDepth = 4;
  TMathNode* Deep = T.Sym(u'x');
  for (int I = 0; I < 4; ++I) Deep = T.Row({Deep});
  mathtest::ExpectError([&] { Written(Deep, true, L); }, meResourceLimit, "Canonical writer nesting limit exceeded");
  TMathNode* Fits = T.Sym(u'x');
  for (int I = 0; I < 3; ++I) Fits = T.Row({Fits});
  // Nested rows add no braces or blanks of their own.
  EXPECT_EQ(Written(Fits, true, L), "x");
}

}  // namespace
