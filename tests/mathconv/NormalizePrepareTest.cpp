// Preparation at levels 0, 1 and 2 followed by the canonical writer: one
// formula per row, with its canonical text and the diagnostic codes in order.
#include <gtest/gtest.h>

#include <string>

#include "mathconv/SymbolTables.h"
#include "tests/mathconv/MathTreeBuilder.h"

namespace {

using mathtest::TTree;
using parsertest::Ascii;

// One row is a plain aggregate, so the order of the fields is the order of the values in the
// table. It holds no tree: the test owns the TTree and hands it to Build, so no row can see nodes
// or diagnostics of another.
struct TPrepareCase {
  const char* Name;
  int32_t Level;
  // A bare function pointer, to which only a lambda without captures converts. Whatever a row
  // needs beyond the tree has to be written as a constant in its body.
  TMathNode* (*Build)(TTree&);
  const char* Canonical;  // ASCII, other units as U+XXXX
  // Joined by commas without spaces. A code is repeated as often as it was reported: the stack
  // projection row ends in four projection.size entries. An empty string is a check too, as it
  // demands that nothing was reported.
  const char* Codes;
  // Has to stay last, because rows leave it out to get the default. The two rows that expect a
  // leading \textstyle pass false.
  bool Display = true;
};

// Each backslash of the canonical text is doubled in the literals, so four in a row stand for a
// LaTeX line break. Children are built in the math style of their slot, such as msText in a
// fraction or matrix cell and msScript in a limit; at level 1 a mismatch is reported as
// projection.size, which would change the expected codes.
const TPrepareCase PrepareCases[] = {
    // ---- node kinds as they stand ----
    {"row of symbols", 0, [](TTree& T) { return T.Syms(u"x+y"); }, "x+y", ""},
    {"inline formula", 0, [](TTree& T) { return T.Syms(u"x", ssDefault, msText); }, "\\textstyle x", "", false},
    {"greek then letter", 0, [](TTree& T) { return T.Row({T.Sym(0x03B1), T.Sym(u'x'), T.Sym(0x03B1), T.Sym(u'2')}); },
     "\\alpha x\\alpha2", ""},
    {"text with specials", 0, [](TTree& T) { return T.Txt(u"a b_c"); }, "\\text{a\\ b\\_c}", ""},
    {"sans and mono text", 0, [](TTree& T) { return T.Row({T.Txt(u"s", ssSans), T.Txt(u"m", ssMono)}); },
     "\\textsf{s}\\texttt{m}", ""},
    {"function", 0, [](TTree& T) { return T.Row({T.Func(u"sin"), T.Sym(u'x')}); }, "\\sin x", ""},
    {"two-word function", 0, [](TTree& T) { return T.Func(u"lim inf"); }, "\\liminf", ""},
    {"operator name", 0, [](TTree& T) { return T.Func(u"arg max"); }, "\\operatorname{arg\\ max}", ""},
    {"fraction", 0, [](TTree& T) { return T.Slots(nkFraction, T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText)); },
     "\\frac{a}{b}", ""},
    {"display fraction in text", 0,
     [](TTree& T) { return T.Slots(nkFraction, T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText), nullptr, msDisplay); },
     "\\textstyle \\dfrac{a}{b}", "", false},
    {"root with index", 0,
     [](TTree& T) { return T.Slots(nkRoot, T.Sym(u'x'), T.Sym(u'3', ssDefault, msScriptScript)); }, "\\sqrt[{3}]{x}", ""},
    {"scripts", 0, [](TTree& T) { return T.Scripts(T.Sym(u'x'), T.Sym(u'i', ssDefault, msScript), T.Sym(u'2', ssDefault, msScript)); },
     "x_{i}^{2}", ""},
    {"sum with limits and body", 0,
     [](TTree& T) {
       // The symbol k occurs twice here: once as the operand inside the operator node and once as
       // the lower limit. The trailing {k} of the expected text is the operand, which the writer
       // puts after both limits.
       return T.Scripts(T.BigOp(0x2211, T.Sym(u'k'), true), T.Sym(u'k', ssDefault, msScript), T.Sym(u'n', ssDefault, msScript));
     },
     "\\sum\\limits_{k}^{n}{k}", ""},
    {"integral with both side limits", 0,
     [](TTree& T) { return T.Scripts(T.BigOp(0x222B), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)); },
     "{\\int\\nolimits_{a}^{b}}", ""},
    {"integral with upper limit and body", 0,
     [](TTree& T) { return T.Scripts(T.BigOp(0x222B, T.Sym(u'f'), false, msText), nullptr, T.Sym(u'b', ssDefault, msScript)); },
     "{\\mathop{\\textstyle \\int}\\nolimits^{b}}f", ""},
    {"fence", 0, [](TTree& T) { return T.Fence(u'(', u')', T.Syms(u"x+1")); }, "\\left(x+1\\right)", ""},
    {"fence around centred matrix", 0,
     [](TTree& T) { return T.Fence(u'[', u']', T.Matrix(1, 2, {T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText)})); },
     "\\left[\\begin{array}{cc}a&b\\end{array}\\right]", ""},
    {"fence alignment marker", 0,
     [](TTree& T) {
       TMathNode* F = T.Fence(u'[', u']', T.Matrix(1, 1, {T.Sym(u'a', ssDefault, msText)}));
       // An alignment set by hand is written as a \def marker before the content, even when it is
       // 0. The row above leaves the field alone and gets no marker.
       F->FenceAlignment = 0;
       return F;
     },
     "\\left[\\def\\QuorvaneFenceAlignment{0}\\begin{array}{c}a\\end{array}\\right]", ""},
    {"matrix off the centre line with rules", 0,
     [](TTree& T) {
       // Cells are given row by row. The bracket in the third cell must come out as {[}, since a
       // bare [ after a line break would be read as its optional argument, and the empty fourth
       // cell is written as {}. Alignment 3 gives the r columns, and the final false gives the
       // valign marker.
       TMathNode* M = T.Matrix(2, 2, {T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText),
                                      T.Sym(u'[', ssDefault, msText), T.Node(nkRow, msText)},
                               3, false);
       // The units are numbers, not characters, and there is one more than there are columns:
       // before, between and after them. Here 1 gives |, 0 gives nothing and 2 gives a colon,
       // hence {|rr:}.
       M->ColRules = std::u16string{1, 0, 2};
       // Counted the same way from top to bottom: no rule above, one between the rows and one
       // below. The rule at the bottom needs a closing line break before its \hline, so the text
       // has one after the last row as well.
       M->RowRules = std::u16string{0, 1, 1};
       return M;
     },
     "\\begin{array}{|rr:}\\def\\QuorvaneMatrixValign{4}a&b\\\\\\hline {[}&{}\\\\\\hline \\end{array}", ""},
    {"gathered pile", 0, [](TTree& T) { return T.Pile({T.Syms(u"a"), T.Syms(u"[b")}); },
     "\\begin{gathered}a\\\\{[b}\\end{gathered}", ""},
    {"aligned pile", 0, [](TTree& T) { return T.Pile({T.Syms(u"x=1"), T.Syms(u"y=2")}, 4); },
     "\\begin{aligned}x&=1\\\\y&=2\\end{aligned}", ""},
    {"substack", 0,
     [](TTree& T) {
       // The pile and both lines are in script style, as it stands in a lower limit, and it is
       // written as \substack rather than gathered. The sum has no operand, which shows as the
       // empty {} at the end.
       TMathNode* P = T.Pile({T.Sym(u'i', ssDefault, msScript), T.Sym(u'j', ssDefault, msScript)}, 0, msScript);
       return T.Scripts(T.BigOp(0x2211, nullptr, true), P, nullptr);
     },
     "\\sum\\limits_{\\substack{i\\\\j}}{}", ""},
    {"accent", 0, [](TTree& T) { return T.Accent(11, T.Sym(u'v')); }, "\\vec{v}", ""},
    {"wide accent", 0, [](TTree& T) { return T.Accent(100, T.Syms(u"ab"), u"overline"); }, "\\overline{ab}", ""},
    {"over and under", 0,
     [](TTree& T) { return T.Slots(nkOverUnder, T.Sym(u'='), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)); },
     "\\overset{b}{\\underset{a}{=}}", ""},
    {"horizontal brace", 0,
     [](TTree& T) {
       TMathNode* H = T.Slots(nkHorizontalBrace, T.Syms(u"ab"), T.Sym(u'n', ssDefault, msScript));
       // Selects the side: 1 puts the brace and its label above the content. The level 2 row below
       // uses 0 and gets both underneath.
       H->Param = 1;
       return H;
     },
     "\\overbrace{ab}^{n}", ""},
    {"box", 0,
     [](TTree& T) {
       TMathNode* B = T.Slots(nkBox, T.Sym(u'x'));
       // 30 is 2+4+8+16, the value that EnclosureNotation in SymbolTablesTest.cpp names "box",
       // while parts of it such as 10 name single sides. A box with all four sides can be written
       // as \boxed.
       B->Param = 30;
       return B;
     },
     "\\boxed{x}", ""},
    {"strike", 0,
     [](TTree& T) {
       TMathNode* S = T.Slots(nkStrike, T.Sym(u'x'));
       // 6 is 2+4, one bit for each diagonal, so both strokes are present and the result is
       // \xcancel.
       S->Param = 6;
       return S;
     },
     "\\xcancel{x}", ""},
    {"nuclide prescripts", 0,
     [](TTree& T) {
       // Slots takes the base, then the lower and then the upper script. With an upright base and
       // numeric scripts the text is built on an empty {}; the next row, a default letter with
       // letter scripts, gets \prescript, which names the upper script first.
       return T.Slots(nkPreScripts, T.Sym(u'C', ssRoman), T.Sym(u'6', ssDefault, msScript), T.Syms(u"14", ssDefault, msScript));
     },
     "{}_{6}^{14}\\mathrm{C}", ""},
    {"prescripts", 0,
     [](TTree& T) { return T.Slots(nkPreScripts, T.Sym(u'X'), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)); },
     "\\prescript{b}{a}{X}", ""},
    {"extensible arrow", 0,
     [](TTree& T) {
       // The first slot is the label above the arrow and the second the one below, yet
       // \xrightarrow writes the lower one first, in brackets.
       TMathNode* A = T.Slots(nkArrow, T.Sym(u'f', ssDefault, msScript), T.Sym(u'g', ssDefault, msScript));
       A->Code = 0x2192;
       // 32 is the variation of a rightward arrow, as ArrowTemplateVariation gives it for U+2192.
       // The 4 and 8 go with the upper and lower label; the level 2 row, which has only an upper
       // label, leaves out the 8.
       A->Param = 32 + 4 + 8;
       return A;
     },
     "\\xrightarrow[{g}]{f}", ""},
    {"dirac", 0,
     [](TTree& T) {
       TMathNode* D = T.Slots(nkDirac, T.Sym(u'a'), T.Sym(u'b'));
       D->Param = 3;
       return D;
     },
     "\\braket{{a}|{b}}", ""},
    {"long division", 0,
     [](TTree& T) { return T.Slots(nkLongDivision, T.Syms(u"12"), T.Sym(u'3', ssDefault, msScript)); },
     "\\overset{3}{\\enclose{longdiv}{12}}", ""},
    {"styled run", 0, [](TTree& T) { return T.Syms(u"ABD", ssDoubleStruck); }, "\\mathbb{ABD}", ""},
    {"double-struck letterlike capitals", 0, [](TTree& T) { return T.Syms(u"RA", ssDoubleStruck); },
     "\\mathbb{R}\\mathbb{A}", ""},
    {"red literal text", 0,
     [](TTree& T) {
       // The tree already holds the red marker that the compatibility rewrites insert for a
       // command they cannot keep. It is written as coloured text with an escaped backslash, and
       // since nothing is rewritten here no code is expected.
       TMathNode* R = T.Txt(u"\\foo");
       R->Color = DiagnosticRed;
       return T.Row({R, T.Sym(u'x')});
     },
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}foo}}x", ""},

    // ---- compatibility rewrites (level 0) ----
    {"bold letter keeps vector-matrix", 0, [](TTree& T) { return T.Sym(u'x', ssBold); }, "\\mathbf{x}", ""},
    {"bold digit becomes literal formatting", 0, [](TTree& T) { return T.Sym(u'2', ssBold); },
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}mathbf}}2", "role.literal-formatting"},
    {"roman alpha loses its shape", 0, [](TTree& T) { return T.Sym(0x03B1, ssRoman); }, "\\alpha", "role.preference-shape"},
    {"unregistered operator with compound operand", 0,
     [](TTree& T) { return T.BigOp(0x2A09, T.Syms(u"ab")); },
     "\\textcolor[cmyk]{0,1,1,0}{\\text{\\textbackslash{}bigtimes}}\\left(ab\\right)",
     "compatibility.group-fence,latex.unsupported-big-operator"},
    {"big odot takes its ordinary glyph", 0, [](TTree& T) { return T.Row({T.BigOp(0x2A00), T.Sym(u'x')}); },
     "\\odot x", "compatibility.nary-operator-layout"},
    {"directed integral", 0,
     [](TTree& T) { return T.Scripts(T.BigOp(0x2232, T.Sym(u'f')), T.Sym(u'C', ssDefault, msScript), nullptr); },
     "\\int\\nolimits_{\\text{closed,\\ cw:\\ }C}{f}", "compatibility.directed-integral-layout"},
    {"lone double contour integral", 0, [](TTree& T) { return T.BigOp(0x222F, T.Sym(u'f')); },
     "\\iint\\nolimits_{\\text{closed}}{f}", "compatibility.contour-layout"},
    {"double integral with upper bound", 0,
     [](TTree& T) {
       // One sign with two limits turns into two nested single integrals. Both limits go to the
       // inner one, the outer gets none, and a single code covers the whole rewrite.
       return T.Scripts(T.BigOp(0x222C, T.Sym(u'f')), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript));
     },
     "\\int\\nolimits{\\int\\nolimits_{a}^{b}{f}}", "compatibility.multiple-integral-layout"},
    {"display product with upper limit", 0,
     [](TTree& T) {
       TMathNode* P = T.BigOp(0x220F, T.Sym(u'x'));
       // Set on the operator node itself, before Scripts wraps it. With an upper limit and no
       // lower one, the operator and limit are closed in braces and the operand x moves out behind
       // them.
       P->ExplicitLimitPlacement = true;
       return T.Scripts(P, nullptr, T.Sym(u'n', ssDefault, msScript));
     },
     "{\\prod\\limits^{n}}x", "compatibility.product-upper-limit-placement"},
    {"prescripts on a letter", 0,
     [](TTree& T) {
       // Two separate items of the row are merged: scripts on an empty base attach to the symbol
       // that follows and become its prescripts, without a diagnostic.
       return T.Row({T.Scripts(T.Node(nkRow), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)), T.Sym(u'X')});
     },
     "\\prescript{b}{a}{X}", ""},
    {"prescripts with nothing", 0,
     [](TTree& T) { return T.Slots(nkPreScripts, nullptr, T.Node(nkRow, msScript), nullptr); }, "", ""},
    {"prescripts on a compound base", 0,
     [](TTree& T) { return T.Slots(nkPreScripts, T.Syms(u"xy"), T.Sym(u'a', ssDefault, msScript), nullptr); },
     "\\ _{a}\\left(xy\\right)", "compatibility.group-fence,compatibility.prescript-layout"},
    {"under arrow", 0, [](TTree& T) { return T.Accent(100, T.Syms(u"ab"), u"underleftrightharpoon"); },
     "\\underset{\\leftrightarrow}{ab}", "compatibility.under-arrow-layout"},
    {"single wide tilde", 0, [](TTree& T) { return T.Accent(100, T.Sym(u'x'), u"widetilde"); }, "\\tilde{x}",
     "compatibility.single-tilde-layout"},
    {"compound wide tilde", 0, [](TTree& T) { return T.Accent(100, T.Syms(u"xy"), u"widetilde"); },
     "\\overset{\\text{\\textasciitilde{}}}{xy}", "compatibility.compound-tilde-layout"},
    {"invisible group", 0, [](TTree& T) { return T.Slots(nkGroup, T.Syms(u"ab")); }, "\\left(ab\\right)",
     "compatibility.group-fence"},
    {"operator wrapper", 0,
     [](TTree& T) {
       TMathNode* O = T.Slots(nkOperator, T.Func(u"sin"));
       // The operand is no slot of the wrapper and is assigned by hand. The wrapper is reported
       // first, then the parentheses that the compound operand xy receives, so the order of the
       // codes matters.
       O->OperatorBody = T.Syms(u"xy");
       return O;
     },
     "\\sin\\left(xy\\right)", "compatibility.operator-wrapper,compatibility.group-fence"},
    {"empty script base", 0, [](TTree& T) { return T.Scripts(T.Node(nkRow), nullptr, T.Sym(u'2', ssDefault, msScript)); },
     "\\ ^{2}", "compatibility.empty-script-base"},
    {"wide hat on x", 0, [](TTree& T) { return T.Accent(100, T.Sym(u'x'), u"widehat"); }, "\\hat{x}",
     "compatibility.single-hat-layout"},
    {"wide hat on z", 0, [](TTree& T) { return T.Accent(100, T.Sym(u'z'), u"widehat"); }, "\\widehat{z}", ""},
    {"hair space", 0, [](TTree& T) { return T.Row({T.Sym(u'a'), T.Sym(0x200A), T.Sym(u'b')}); }, "a\\,b",
     "compatibility.native-space-width"},
    {"en space", 0, [](TTree& T) { return T.Row({T.Sym(u'a'), T.Sym(0x2002), T.Sym(u'b')}); }, "a\\,\\,\\,b",
     "compatibility.native-space-composition"},
    {"fence pair without template", 0, [](TTree& T) { return T.Fence(u'|', 0x2016, T.Sym(u'x')); }, "|x\\Vert",
     "projection.fence"},
    {"long arrow", 0, [](TTree& T) { return T.Row({T.Sym(u'a'), T.Sym(0x27F6), T.Sym(u'b')}); }, "a\\longrightarrow b", ""},
    {"matrix alignment out of range", 0, [](TTree& T) { return T.Matrix(1, 1, {T.Sym(u'a', ssDefault, msText)}, 7); },
     "\\begin{array}{l}a\\end{array}", "projection.alignment"},
    {"unknown character", 0, [](TTree& T) { return T.Sym(0x4E2D); }, "\\text{U+4E2D}", "role.unicode-text"},

    // ---- level 1 projections ----
    {"size projection", 1, [](TTree& T) { return T.Row({T.Sym(u'x', ssDefault, msScript), T.Sym(u'y')}); }, "xy",
     "projection.size"},
    {"alphabet projection", 1, [](TTree& T) { return T.Sym(u'R', ssFraktur); }, "R", "projection.alphabet"},
    {"stack projection", 1, [](TTree& T) { return T.Pile({T.Syms(u"a"), T.Syms(u"b")}); },
     "\\begin{array}{l}\\def\\QuorvaneMatrixValign{4}a\\\\b\\end{array}",
     // the lines were set in display style; array cells are in text style
     "projection.stack,projection.size,projection.size,projection.size,projection.size"},
    {"matrix projection", 1,
     [](TTree& T) {
       TMathNode* M = T.Matrix(1, 2, {T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText)});
       // A rule between the two columns only. At level 1 it is dropped and the centred columns
       // turn into l columns, all under one projection.matrix.
       M->ColRules = std::u16string{0, 1, 0};
       return M;
     },
     "\\begin{array}{ll}a&b\\end{array}", "projection.matrix"},
    {"matrix with zero rules only", 1,
     [](TTree& T) {
       TMathNode* M = T.Matrix(1, 1, {T.Sym(u'a', ssDefault, msText)}, 1);
       // Rules that are present but all zero count as no rules. With alignment 1, which is already
       // l, nothing is lost and no code may appear.
       M->ColRules = std::u16string{0, 0};
       return M;
     },
     "\\begin{array}{l}a\\end{array}", ""},
    {"fraction projection", 1,
     [](TTree& T) {
       TMathNode* F = T.Slots(nkFraction, T.Sym(u'a', ssDefault, msText), T.Sym(u'b', ssDefault, msText));
       // Differs from the plain fraction of level 0 only in this value, which level 1 drops with a
       // diagnostic.
       F->Param = 2;
       return F;
     },
     "\\frac{a}{b}", "projection.fraction"},
    {"level 1 keeps prescripts", 1,
     [](TTree& T) {
       return T.Row({T.Scripts(T.Node(nkRow), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)), T.Sym(u'X')});
     },
     "\\prescript{b}{a}{X}", ""},

    // ---- level 2 projections ----
    {"level 2 prescripts on a space", 2,
     [](TTree& T) {
       // The tree of the two \prescript rows again. At level 2 the scripts stay where they are, on
       // a visible space, and are no longer tied to X.
       return T.Row({T.Scripts(T.Node(nkRow), T.Sym(u'a', ssDefault, msScript), T.Sym(u'b', ssDefault, msScript)), T.Sym(u'X')});
     },
     "\\ _{a}^{b}X", "compatibility.empty-script-base"},
    {"level 2 back prime", 2, [](TTree& T) { return T.Accent(7, T.Sym(u'x')); }, "\\ ^{\\backprime}x",
     "compatibility.prescript-layout"},
    {"accent projection", 2, [](TTree& T) { return T.Accent(11, T.Sym(u'v')); }, "\\overset{\\rightarrow}{v}",
     "projection.accent"},
    {"named accent projection", 2, [](TTree& T) { return T.Accent(100, T.Syms(u"ab"), u"overleftarrow"); },
     "\\overset{\\leftarrow}{ab}", "projection.accent"},
    {"horizontal brace projection", 2,
     [](TTree& T) {
       TMathNode* H = T.Slots(nkHorizontalBrace, T.Syms(u"ab"), T.Sym(u'n', ssDefault, msScript));
       H->Param = 0;
       return H;
     },
     "\\underset{n}{\\underline{ab}}", "projection.horizontal-brace"},
    {"box projection", 2,
     [](TTree& T) {
       TMathNode* B = T.Slots(nkBox, T.Sym(u'x'));
       // Equal to the level 0 box, but here the frame gives way to parentheses around the content.
       B->Param = 30;
       return B;
     },
     "\\left(x\\right)", "projection.box"},
    {"arrow projection", 2,
     [](TTree& T) {
       TMathNode* A = T.Slots(nkArrow, T.Sym(u'f', ssDefault, msScript));
       A->Code = 0x2192;
       A->Param = 32 + 4;
       return A;
     },
     "\\overset{f}{\\rightarrow}", "projection.arrow"},
    {"long division projection", 2,
     [](TTree& T) { return T.Slots(nkLongDivision, T.Syms(u"12"), T.Sym(u'3', ssDefault, msScript)); },
     "\\overset{3}{\\operatorname{longdiv}\\left(12\\right)}", "projection.long-division"},
};

// Needs no members of its own: the tree is a local of the test body, so its nodes and diagnostics
// last for one row.
class PrepareTable : public ::testing::TestWithParam<TPrepareCase> {};

TEST_P(PrepareTable, CanonicalTextAndDiagnostics) {
  const TPrepareCase& C = GetParam();
  TTree T;
  // Has to run before the codes are read, since they are collected while the tree is prepared.
  // Build runs first, as its result is an argument of the call.
  const std::u16string Text = T.Canonical(C.Build(T), C.Level, C.Display);
  EXPECT_EQ(Ascii(Text), C.Canonical);
  EXPECT_EQ(T.Codes(), C.Codes);
  // An empty canonical text is a valid result, as in the row "prescripts with nothing", and is
  // left out of the second check, which works from the text alone.
  if (!Text.empty()) mathtest::ExpectFixedPoint(Text);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and rejects
// duplicates. The row names contain spaces and hyphens, so CaseName has to convert them, and a new
// row needs a name that stays unique after that.
INSTANTIATE_TEST_SUITE_P(Formulas, PrepareTable, ::testing::ValuesIn(PrepareCases), mathtest::CaseName<TPrepareCase>);

}  // namespace
