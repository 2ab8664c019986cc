// Plain-text arguments, text mode, delimiters, spacing and its quantisation,
// dimensions and glue, colours, boxed cells and optional parameters.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// Runs one probe operation on Source and reports its result, the codes and
// any error as text.
template <typename TOperation>
std::string Probe(const std::string& Source, TOperation Operation, std::string* CodesOut = nullptr,
                  TMathConversionLimits Limits = TestLimits()) {
  // The collector lives outside the try block, so codes reported before an exception are still
  // there to be read out afterwards.
  TDiagnosticCollector Collector(mcBestEffort);
  std::string Result;
  try {
    // Construction already loads the first token, so operations start on it without calling
    // NextToken. It sits inside the try block so that an exception thrown here becomes text as
    // well.
    TParserProbe P(U16(Source), Limits, &Collector);
    Result = Operation(P);
  } catch (const ELatexMTEFError& E) {
    // The error text replaces any result. Its number is the one-based source position, so "@1"
    // means the first character.
    Result = "error: " + ErrorText(E) + " @" + std::to_string(E.SourcePosition());
  }
  if (CodesOut != nullptr) *CodesOut = Codes(Collector);
  return Result;
}

// One row of a table. Result holds either the normal output or the "error: ... @position" text
// from Probe, and Codes holds the expected codes in order, joined by blanks. Input is a
// std::string because some rows are built at run time.
struct TCase {
  std::string Input;
  std::string Result;
  const char* Codes;
};

// Checks every case of a table against one probe operation.
template <size_t N, typename TOperation>
void CheckAll(const TCase (&Cases)[N], TOperation Operation) {
  // Each row gets a fresh parser and collector through Probe, so no token or code carries over to
  // the next row.
  for (const TCase& C : Cases) {
    std::string Codes;
    // This call also fills Codes, so it has to come before the comparison of the codes.
    EXPECT_EQ(Probe(C.Input, Operation, &Codes), C.Result) << C.Input;
    EXPECT_EQ(Codes, C.Codes) << C.Input;
  }
}

// Reads the argument at the current token into plain text. ReadPlainText also needs a node pointer
// for its signature; it is dropped here, so the tables compare only the flattened characters.
std::string ReadPlain(TParserProbe& P) {
  std::u16string Text;
  TMathNode* Row = nullptr;
  P.ReadPlainText(msText, false, Text, Row);
  return Ascii(Text);
}

// Runs of blanks collapse to one, but ties do not: "{a~~b}" keeps two spaces. An unknown command
// stays visible as [?foo] and the blank that ended its name is swallowed, giving "x[?foo]y". A
// comment takes its line end and the next line's indentation with it. Errors found inside the
// group are reported at its opening brace, not where reading stopped.
TEST(LatexParserText, PlainTextArguments) {
  const TCase Cases[] = {
      {"{ a  b }", " a b ", ""},
      {"{a\\textbackslash{}b}", "a\\b", ""},
      {"{a\\textasciicircum b\\textasciitilde}", "a^b~", ""},
      {"{x\\foo y}", "x[?foo]y", "latex.plain-text-command"},
      {"{a \\foo b}", "a [?foo]b", "latex.plain-text-command"},
      {"{a\\%b}", "a%b", ""},
      {"{a\\,b}", "a,b", "latex.text-escape"},
      {"{a$b}", "a$b", "latex.plain-math-delimiter"},
      {"{a~~b}", "a  b", ""},
      {"{a%c\n  b}", "ab", ""},
      {"{{a}{b}}c", "ab", ""},
      {"{\xF0\x9F\x98\x80}", "[U+1F600]", "latex.plain-unicode"},
      {"{\xEE\x80\x80}", "[U+E000]", "latex.plain-unicode"},
      {"{a", "error: Unclosed text group @1", ""},
      {"x {a}", "error: Expected a braced text argument @1", ""},
      {"{a\\", "error: Backslash at the end of text argument @1", ""},
      {"{\\\xF0\x9F\x98\x80}", "error: Supplementary Unicode control symbol is unsupported @1", ""},
  };
  CheckAll(Cases, ReadPlain);
  // Three nested groups against a limit of two: the error names the outermost brace at 1, not the
  // brace that went too deep.
  TMathConversionLimits Shallow = TestLimits();
  Shallow.MaxDepth = 2;
  EXPECT_EQ(Probe("{{{a}}}", ReadPlain, nullptr, Shallow),
            "error: Text group depth limit exceeded @1");
}

// A length is spelled with Unicode spaces from wide to narrow, and a remainder that cannot be
// spelled is reported. With 1em equal to 18mu, "36 mu" is exactly two U+2003 and stays silent.
// "0.7mu" yields no space but is reported, while "0mu" is empty without a code. Negative and
// malformed lengths give an empty row, and "11em" falls back to one em space instead of eleven.
TEST(LatexParserText, SpacingQuantisation) {
  // Style is part of the row because absolute lengths are measured against the em of the current
  // style: 12pt in script style needs more than one em space, while 10pt in text style stays below
  // one.
  struct TSpacing {
    const char* Dimension;
    TMathStyle Style;
    const char* Row;
    const char* Codes;
  };
  const TSpacing Cases[] = {
      {"3mu", msText, "[U+2009]", ""},
      {"1em", msText, "[U+2003]", ""},
      {"0.5em", msText, "[U+2002]", ""},
      {"5mu", msText, "[U+205F U+200A]", "latex.spacing-quantized"},
      {"2ex", msText, "[U+2003]", "latex.spacing-quantized"},
      {"1cm", msText, "[U+2003 U+2003 U+2004]", "latex.spacing-quantized"},
      {"12pt", msScript, "[U+2003 U+2004 U+200A]", "latex.spacing-quantized"},
      {"10pt", msText, "[U+2002 U+205F U+200A]", "latex.spacing-quantized"},
      {"0.7mu", msText, "[]", "latex.spacing-quantized"},
      {"0mu", msText, "[]", ""},
      {" +0.0 em ", msText, "[]", ""},
      {"-3mu", msText, "[]", "latex.negative-spacing"},
      {"-1em", msText, "[]", "latex.negative-spacing"},
      {"11em", msText, "[U+2003]", "latex.excessive-spacing"},
      {"1e200pt", msText, "[]", "latex.spacing-expression"},
      {"3 furlongs", msText, "[]", "latex.spacing-expression"},
      {"1.2.3pt", msText, "[]", "latex.spacing-expression"},
      {"pt", msText, "[]", "latex.spacing-expression"},
      {"36 mu", msText, "[U+2003 U+2003]", ""},
  };
  // The dimension is passed straight to ParseSpacing, so the probe's own source "x" is a mere
  // placeholder.
  for (const TSpacing& C : Cases) {
    std::string Codes;
    const std::string Got = Probe(
        "x", [&](TParserProbe& P) { return Dump(P.ParseSpacing(U16(C.Dimension), C.Style, 1)); }, &Codes);
    EXPECT_EQ(Got, C.Row) << C.Dimension;
    EXPECT_EQ(Codes, C.Codes) << C.Dimension;
  }
  // Values beyond 1e100 have no unit conversion at all.
  std::string Huge(101, '9');
  // 101 nines lie just under 1e101 and so above that bound. The fallback is the same as for
  // "11em": one em space and the excessive-spacing code.
  std::string Codes;
  EXPECT_EQ(Probe("x", [&](TParserProbe& P) { return Dump(P.ParseSpacing(U16(Huge + "mu"), msText, 1)); }, &Codes),
            "[U+2003]");
  EXPECT_EQ(Codes, "latex.excessive-spacing");
}

// The "next=" part shows the token on which ReadDimension leaves the parser, which callers depend
// on to continue. A braced dimension consumes its closing brace, while an unbraced one leaves a
// following brace alone. Registers and unknown units become 0mu so that parsing can go on. In
// "3fill" two letters are taken as the unit, which leaves "l" as the next token.
TEST(LatexParserText, DimensionsAndGlue) {
  const TCase Cases[] = {
      {"-.5 em}", "-.5em next=}", ""},
      {"{2em}x", "2em next=x", ""},
      {"3 pt x", "3pt next=x", ""},
      {"\\parindent x", "0mu next=x", "latex.dimension-register"},
      {"3fill", "0mu next=l", "latex.dimension-unit"},
      {"3qq", "0mu next=", "latex.dimension-unit"},
      {"3x}", "error: Missing dimension unit @3", ""},
      {"1.2.3pt", "error: Invalid dimension number @6", ""},
      {"pt", "error: Invalid dimension number @1", ""},
  };
  CheckAll(Cases, [](TParserProbe& P) {
    std::u16string Text;
    P.ReadDimension(false, Text);
    return Ascii(Text) + " next=" + Ascii(P.FToken.Text);
  });
  // With the first argument true, infinite units are accepted. At most three l's are taken, so
  // "1fillll" reads as 1filll and leaves one "l". "3fi x" fails at 5, the position of the x after
  // the skipped blank.
  const TCase Infinite[] = {
      {"3fill x", "3fill next=x", ""},
      {"1fillll", "1filll next=l", ""},
      {"3fi x", "error: Invalid infinite glue order @5", ""},
  };
  CheckAll(Infinite, [](TParserProbe& P) {
    std::u16string Text;
    P.ReadDimension(true, Text);
    return Ascii(Text) + " next=" + Ascii(P.FToken.Text);
  });
  // Only the natural size survives; stretch and shrink are read, dropped and reported separately.
  // In "2pt pl x" the keyword is incomplete, so nothing of it is consumed and the next token is
  // still "p".
  const TCase Glue[] = {
      {"2pt plus 1fil minus 3pt x", "2pt next=x", "latex.glue-stretch latex.glue-shrink"},
      {"2pt minus 1pt", "2pt next=", "latex.glue-shrink"},
      {"2pt pl x", "2pt next=p", ""},
  };
  // This loop does not go through CheckAll because it also inspects the collected items, not just
  // their codes.
  for (const TCase& C : Glue) {
    TDiagnosticCollector Collector(mcBestEffort);
    TParserProbe P(U16(C.Input), TestLimits(), &Collector);
    std::u16string Text;
    // The 9 must come back as the position of the diagnostic: glue is reported where the caller
    // says it began, not where the keyword stands.
    P.ReadGlue(9, Text);
    EXPECT_EQ(Ascii(Text) + " next=" + Ascii(P.FToken.Text), C.Result) << C.Input;
    EXPECT_EQ(Codes(Collector), C.Codes) << C.Input;
    // The incomplete keyword reports nothing, so there is no item to look at in that row.
    if (!Collector.Items.empty()) {
      EXPECT_EQ(Collector.Items[0].SourcePosition, 9);
      // Index 4 is the first letter after "2pt ", which tells a plus row from a minus row. The
      // reported text holds the keyword together with its dimension.
      EXPECT_EQ(Ascii(Collector.Items[0].Encountered), C.Input[4] == 'p' ? "plus 1fil" : "minus 1pt");
    }
  }
}

// In the dumped tree quoted strings are text nodes, and a suffix such as :bf is their style. A
// style change splits the run, and blanks on either side of the split are kept. \emph toggles the
// slant, so it gives bfit inside \textbf but upright text inside \textit. Math inside the text
// becomes sibling nodes of the surrounding row.
TEST(LatexParserText, TextRuns) {
  const TCase Cases[] = {
      {"\\text{a  b}", "[\"a b\"]", ""},
      {"\\text{ a }", "[\" a \"]", ""},
      {"\\text{a\\textbf{b}c}", "[\"a\" \"b\":bf \"c\"]", ""},
      {"\\text{a \\textbf{b} c}", "[\"a \" \"b\":bf \" c\"]", ""},
      {"\\text{\\textbf{\\emph{x}}}", "[\"x\":bfit]", ""},
      {"\\text{\\textit{\\emph{x}}}", "[\"x\"]", ""},
      {"\\textit{x}", "[red\"\\textit\" x]", "latex.unknown-command"},
      {"\\texttt{\\textbf{x}}", "[\"x\":tt]", "latex.text-mono-style"},
      {"\\textsf{\\textbf{x}\\textnormal{y}}", "[\"x\":sfbf \"y\"]", ""},
      {"\\text{\\alpha}", "[\"U+03B1\"]", "latex.math-command-in-text"},
      {"\\text{\\foo bar}", "[red\"\\foo\" \"bar\"]", "latex.text-command"},
      {"\\text{\\i x}", "[red\"\\i\" \" x\"]", "latex.text-command"},
      {"\\text{a\\ \\ b}", "[\"a  b\"]", ""},
      {"\\text{a\\{b\\}}", "[\"a{b}\"]", ""},
      {"\\text{a~b%c\n  d}", "[\"a bd\"]", ""},
      {"\\text{x\\textbackslash{}y}", "[\"x\\y\"]", ""},
      {"\\text{\xF0\x9F\x98\x80}", "[\"[U+1F600]\"]", "latex.text-supplementary"},
      {"\\text{\xEE\x80\x80}", "[\"[U+E000]\"]", "latex.text-unicode"},
      {"\\text{a $x^2$ b}", "[\"a \" scripts(x,_,2) \" b\"]", ""},
      {"\\text{a \\(x\\) b}", "[\"a \" x \" b\"]", ""},
      {"\\text{$\\text{c}$}", "[\"c\"]", ""},
      {"x_{\\text{$y$}}", "[scripts(x,y,_)]", "latex.text-math-physical-size"},
      {"x_{\\mbox{$y$}}", "[scripts(x,y,_)]", ""},
      {"\\text{$y$}", "[y]", ""},
      {"\\rm{ab}", "[\"ab\"]", ""},
      {"\\rm x", "[x:rm]", ""},
      {"\\text{$x}", "", ""},
  };
  for (const TCase& C : Cases) {
    // A row with an empty Result states no expectation and is skipped.
    if (C.Result.empty()) continue;
    // These rows go through a complete parse, so they also cover how a text argument is collected
    // before its run is parsed.
    const TOutcome Out = ParseOutcome(C.Input);
    EXPECT_EQ(Out.Error, "") << C.Input;
    EXPECT_EQ(Out.Tree, C.Result) << C.Input;
    EXPECT_EQ(Out.Codes, C.Codes) << C.Input;
  }
  // The argument is collected up to its closing brace before its content is parsed, so content
  // errors carry the position of the token that follows it. In "\text{$x} y" the brace stands at 9
  // and the y at 11, hence 11. An argument that never closes is reported at its opening brace, 6.
  struct TError {
    const char* Input;
    const char* Message;
    int32_t Position;
  };
  const TError Errors[] = {
      {"\\text{$x} y", "Unclosed math fragment inside text", 11},
      {"\\text{\\(x}", "Unclosed parenthesized math fragment in text", 11},
      {"\\text{\\textbf x}", "Missing text command argument", 17},
      {"\\text{{$}$}}", "Unmatched brace in text math", 12},
      {"\\text{a", "Unclosed braced argument", 6},
  };
  for (const TError& E : Errors) {
    const TOutcome Out = ParseOutcome(E.Input);
    EXPECT_EQ(Out.Error, E.Message) << E.Input;
    EXPECT_EQ(Out.Position, E.Position) << E.Input;
  }
  // ParseTextRun is called directly because a braced argument cannot deliver this input: a final
  // backslash would combine with the closing brace into an escaped brace.
  EXPECT_EQ(Probe("x", [](TParserProbe& P) { return Dump(P.ParseTextRun(u"a\\", msText, {}, true, 1)); }),
            "error: Backslash at end of text @1");
  // Likewise, an argument with balanced braces could not contain this unclosed inner group.
  EXPECT_EQ(Probe("x", [](TParserProbe& P) { return Dump(P.ParseTextRun(u"\\textbf{x", msText, {}, true, 1)); }),
            "error: Unclosed text command argument @1");
}

TEST(LatexParserText, TextRunStyles) {
  TLatexParser Parser(u"x_{\\text{a}\\mbox{b}}", TestLimits(), nullptr);
  const TMathNode* Scripts = Parser.Parse()->Items[0];
  // These checks are ASSERTs because the lines after them dereference B and index its items; a
  // wrong kind must end the test first.
  ASSERT_EQ(Scripts->Kind, nkScripts);
  ASSERT_EQ(Scripts->B->Kind, nkRow);
  EXPECT_EQ(Scripts->B->Items[0]->MathStyle, msScript);  // \text scales with the style
  EXPECT_EQ(Scripts->B->Items[1]->MathStyle, msText);    // \mbox does not
}

// ParseDelimiter answers in two ways: a character code, or, for an unknown command, its spelling
// in Literal. Code 0 stands for the empty delimiter ".". An ordinary character that is no
// delimiter is replaced by a bar and reported, whereas an opening brace is an error.
TEST(LatexParserText, Delimiters) {
  const TCase Cases[] = {
      {".", "0", ""},
      {"<", "U+27E8", ""},
      {">", "U+27E9", ""},
      {"/", "/", ""},
      {"x", "|", "latex.delimiter"},
      {"\\langle", "U+27E8", ""},
      {"\\|", "U+2016", ""},
      {"\\{", "{", ""},
      {"\\rBrack", "U+27E7", ""},
      {"\\Updownarrow", "U+21D5", ""},
      {"\\foo", "literal \\foo", "latex.unknown-delimiter"},
      {"{", "error: Expected a delimiter @1", ""},
      {"\\\t", "error: Invalid unknown delimiter token @1", ""},
  };
  CheckAll(Cases, [](TParserProbe& P) {
    std::u16string Literal;
    const char16_t Code = P.ParseDelimiter(Literal);
    // Literal is looked at first, since a non-empty spelling takes precedence over the code.
    if (!Literal.empty()) return "literal " + Ascii(Literal);
    return Code == 0 ? std::string("0") : Ascii(std::u16string(1, Code));
  });
}

// Components are in thousandths. The hexadecimal 80 is 128/255 = 0.50196, so it becomes 502 with a
// precision code. Halves go to the even neighbour: 0.0005 gives 0 and 0.0015 gives 2. Out-of-range
// values are clamped and unreadable ones count as 0, each with its code. Colour names ignore case,
// but model names do not: HTML is known and html is not.
TEST(LatexParserText, ColourModels) {
  struct TColour {
    const char* Input;
    int32_t R, G, B;
    const char* Codes;
  };
  const TColour Cases[] = {
      {"{red}", 1000, 0, 0, ""},
      {"{ Red }", 1000, 0, 0, ""},
      {"{RED}", 1000, 0, 0, ""},
      {"{teal}", 0, 500, 500, ""},
      {"{red!50}", 0, 0, 0, "latex.named-color"},
      {"[HTML]{FF8000}", 1000, 502, 0, "latex.color-precision"},
      {"[HTML]{00FF00}", 0, 1000, 0, ""},
      {"[HTML]{00ff00}", 0, 1000, 0, ""},
      {"[HTML]{0F0}", 0, 0, 0, "latex.color-value"},
      {"[HTML]{00GG00}", 0, 0, 0, "latex.color-value"},
      {"[html]{00FF00}", 0, 0, 0, "latex.color-model"},
      {"[rgb]{1,0.5,0}", 1000, 500, 0, ""},
      {"[RGB]{255,128,0}", 1000, 502, 0, "latex.color-precision"},
      {"[rgb]{1,0}", 0, 0, 0, "latex.color-value"},
      {"[rgb]{1,0,0,0}", 0, 0, 0, "latex.color-value"},
      {"[rgb]{2,0,0}", 1000, 0, 0, "latex.color-range"},
      {"[rgb]{-1,x,0}", 0, 0, 0, "latex.color-range latex.color-value"},
      {"[rgb]{0.0005,0,0}", 0, 0, 0, "latex.color-precision"},
      {"[rgb]{0.0015,0,0}", 2, 0, 0, "latex.color-precision"},
      {"[cmyk]{0,1,1,0}", 1000, 0, 0, ""},
      {"[cmyk]{0,0,0,1}", 0, 0, 0, ""},
      {"[cmyk]{0,0.5,1,0}", 1000, 500, 0, "latex.color-cmyk"},
      {"[gray]{0.25}", 250, 250, 250, ""},
      {"[hsb]{0.5,1,1}", 0, 0, 0, "latex.color-model"},
  };
  for (const TColour& C : Cases) {
    std::string Codes;
    const std::string Got =
        Probe(C.Input, [](TParserProbe& P) { return std::to_string(P.ParseColor()); }, &Codes);
    // The expectation goes through PackColor too, so the table does not depend on how the three
    // components are packed.
    EXPECT_EQ(Got, std::to_string(PackColor(C.R, C.G, C.B))) << C.Input;
    EXPECT_EQ(Codes, C.Codes) << C.Input;
  }
  // The diagnostics carry the position where the colour began and its texts.
  TDiagnosticCollector Collector(mcBestEffort);
  // The leading "x " puts the opening bracket at 3, so a position that was merely left at its
  // start value would show.
  TParserProbe P(u"x [rgb]{ 2 ,0,0}", TestLimits(), &Collector);
  // Steps over the x; ParseColor expects the current token to be the start of the colour.
  P.NextToken();
  P.ParseColor();
  ASSERT_EQ(Collector.Items.size(), 1u);
  EXPECT_EQ(Collector.Items[0].SourcePosition, 3);
  // The blank before the number is dropped from the reported text and the one after it is kept.
  EXPECT_EQ(Ascii(Collector.Items[0].Encountered), "2 ");
}

// A colour of -1 means none is set. ApplyColor fills only unset nodes, so the inner colour 5 wins
// over the outer 7. It passes through the row without marking the row itself, and does not descend
// into the fraction's parts.
TEST(LatexParserText, ApplyColorReachesRowItemsAndOperatorBodiesOnly) {
  TParserProbe P(u"x", TestLimits(), nullptr);
  TMathNode* Fraction = P.NewNode(nkFraction, msText);
  Fraction->A = P.NewNode(nkSymbol, msText);
  TMathNode* Row = P.NewNode(nkRow, msText);
  TMathNode* Own = P.NewNode(nkSymbol, msText);
  Own->Color = 5;
  TMathNode* Sum = P.NewNode(nkBigOperator, msText);
  Sum->OperatorBody = P.NewNode(nkSymbol, msText);
  Row->Items = {Fraction, Own, Sum};
  P.ApplyColor(Row, 7);
  EXPECT_EQ(Row->Color, -1);
  EXPECT_EQ(Fraction->Color, 7);
  EXPECT_EQ(Fraction->A->Color, -1);
  EXPECT_EQ(Own->Color, 5);
  EXPECT_EQ(Sum->Color, 7);
  EXPECT_EQ(Sum->OperatorBody->Color, 7);
  // Applying -1 leaves an uncoloured node uncoloured.
  P.ApplyColor(Fraction->A, -1);
  EXPECT_EQ(Fraction->A->Color, -1);
}

// The body is split at ampersands outside braces and nested text, so the one in "\text{&}" stays a
// character. A trailing ampersand opens an empty last cell. Errors carry the 9 passed in, because
// positions within the extracted body would mean nothing in the source.
TEST(LatexParserText, BoxedCells) {
  std::string Cells255 = "a", Cells256 = "a";
  // Starting from one cell, 254 more make 255, the largest count accepted; the string built after
  // the loop has one cell too many.
  for (int I = 1; I < 255; ++I) Cells255 += "&a";
  Cells256 = Cells255 + "&a";
  const TCase Cases[] = {
      {"a &= b", "matrix1x2([a],[= b])", ""},
      {"a & {b} & \\text{&}", "matrix1x3([a],[b],[\"&\"])", ""},
      {"a &", "matrix1x2([a],[])", ""},
      {"a \\\\ b", "error: Unexpected boxed row separator @9", ""},
      {"a \\end{x}", "error: Invalid boxed body @9", ""},
      {"a } b", "error: Unmatched brace in text cell @9", ""},
      {"\\begin{x} a \\end{y}", "error: Mismatched nested environment @9", ""},
      {"x_1_2", "error: Duplicate subscript @9", ""},
      {Cells256, "error: Too many boxed cells @9", ""},
  };
  for (const TCase& C : Cases) {
    std::string Codes;
    const std::string Got = Probe("x", [&](TParserProbe& P) { return Dump(P.ParseBoxedCells(U16(C.Input), 9)); }, &Codes);
    EXPECT_EQ(Got, C.Result) << C.Input;
  }
  const std::string Many = Probe("x", [&](TParserProbe& P) {
    // Only the column count is compared, since a dump of 255 cells would be unreadable on failure.
    return std::to_string(P.ParseBoxedCells(U16(Cells255), 9)->Cols);
  });
  EXPECT_EQ(Many, "255");
  // ReadTextCell works on the parser's own tokens, so here the position is real: the input has
  // four characters and the end is reported at 5.
  EXPECT_EQ(Probe("a {b", [](TParserProbe& P) {
              std::u16string Text;
              P.ReadTextCell(Text);
              return Ascii(Text);
            }),
            "error: Unclosed text cell @5");
  // The braced ampersand belongs to the cell. The unbraced one ends it and stays the current token
  // for the caller, and the blank before it remains in the text.
  EXPECT_EQ(Probe("a {&} b & c", [](TParserProbe& P) {
              std::u16string Text;
              P.ReadTextCell(Text);
              return Ascii(Text) + "|" + Ascii(P.FToken.Text);
            }),
            "a {&} b |&");
}

// The limit is 4096 characters without the brackets. The error position 4100 is one past the 4099
// characters of the input, so the length is judged after the closing bracket was read.
TEST(LatexParserText, OptionalParameterLength) {
  const std::string Long = "[" + std::string(4097, 'a') + "]";
  const std::string Fits = "[" + std::string(4096, 'a') + "]";
  const auto Read = [](TParserProbe& P) {
    std::u16string Text;
    P.ReadOptionalParameter(Text);
    return std::to_string(Text.size());
  };
  EXPECT_EQ(Probe(Fits, Read), "4096");
  EXPECT_EQ(Probe(Long, Read), "error: Optional parameter too long @4100");
}

}  // namespace
