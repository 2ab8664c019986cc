// The parser's frame: input checks, outer delimiters, tokens, rows, sub-parses,
// raw readers, operator names and the relation column.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"

using namespace parsertest;

namespace {

// These cases must parse without an error. Codes is compared as a whole, so an empty string means
// that nothing may be reported.
struct TParseCase {
  const char* Input;
  const char* Tree;   // expected tree, or empty when an error is expected
  const char* Codes;  // expected diagnostic codes in order
};

// Positions count UTF-16 units from 1. The input length limit concerns the text as a whole and is
// reported at 0.
struct TErrorCase {
  std::string Input;
  const char* Message;
  TMathConversionErrorKind Kind;
  int32_t Position;
};

// The error is compared first, so that an input refused by mistake shows its message ahead of the
// tree mismatch. The checks do not stop the test, and each one names the input to identify the
// table row.
void ExpectParses(const TParseCase& C) {
  const TOutcome Out = ParseOutcome(C.Input);
  EXPECT_EQ(Out.Error, "") << C.Input;
  EXPECT_EQ(Out.Tree, C.Tree) << C.Input;
  EXPECT_EQ(Out.Codes, C.Codes) << C.Input;
}

// Limits is a copy that a caller can tighten for one case. The kind is checked beside the message,
// since it separates a syntax error from an unsupported construct and from an exhausted resource
// limit.
void ExpectFails(const TErrorCase& C, TMathConversionLimits Limits = TestLimits()) {
  const TOutcome Out = ParseOutcome(C.Input, Limits);
  EXPECT_EQ(Out.Error, C.Message) << C.Input;
  EXPECT_EQ(Out.Kind, C.Kind) << C.Input;
  EXPECT_EQ(Out.Position, C.Position) << C.Input;
}

// No delimiters, double dollars and \[ select display mode, while a single dollar and \( select
// inline mode. A leading style command overrides that choice in both directions: \textstyle turns
// bare input inline, and \displaystyle turns dollar input into display. White space around the
// delimiters and a comment after the closing one are ignored.
TEST(LatexParserCore, OuterDelimitersDecideDisplayMode) {
  struct TCase {
    const char* Input;
    bool Display;
  };
  const TCase Cases[] = {
      {"x", true},           {"$x$", false},          {"\\(x\\)", false}, {"$$x$$", true},
      {"\\[x\\]", true},     {"\\textstyle x", false}, {"$\\displaystyle x$", true},
      {"  $ x $ % c", false}, {"$$ x $$", true},
  };
  for (const TCase& C : Cases) {
    const TOutcome Out = ParseOutcome(C.Input);
    EXPECT_EQ(Out.Error, "") << C.Input;
    // The same tree is expected for each input, so neither delimiters nor style commands may leave
    // a node behind.
    EXPECT_EQ(Out.Tree, "[x]") << C.Input;
    EXPECT_EQ(Out.DisplayMode, C.Display) << C.Input;
  }
}

// An unclosed delimiter is reported where it opens, hence 2 for a dollar after one blank. An
// escaped dollar does not close the formula. Empty input is reported one past its end: the comment
// case is 18 characters long and gives 19. The bytes C2 85 are one UTF-16 unit, so that control
// character stands at 3.
TEST(LatexParserCore, InputAndDelimiterErrors) {
  const TErrorCase Cases[] = {
      {"$$x$", "Unclosed $$ delimiter", meSyntax, 1},
      {"$$", "Unclosed $$ delimiter", meSyntax, 1},
      {" $x", "Unclosed math delimiter", meSyntax, 2},
      {"$", "Unclosed math delimiter", meSyntax, 1},
      {"\\(x\\]", "Unclosed math delimiter", meSyntax, 1},
      {"\\(", "Unclosed math delimiter", meSyntax, 1},
      {"$x\\$", "Unclosed math delimiter", meSyntax, 1},
      {"", "Empty formula", meSyntax, 1},
      {"  % only a comment", "Empty formula", meSyntax, 19},
      {std::string("a\x01", 2), "Control character in LaTeX input", meSyntax, 2},
      {"a\x7f", "Control character in LaTeX input", meSyntax, 2},
      {"ab\xC2\x85", "Control character in LaTeX input", meSyntax, 3},
      {"\\", "Backslash without a command", meSyntax, 1},
      {"x \\", "Backslash without a command", meSyntax, 3},
      {"x\\\xF0\x9D\x90\x80", "Supplementary Unicode control symbol is unsupported", meUnsupported, 2},
  };
  for (const TErrorCase& C : Cases) ExpectFails(C);
  // White space of every kind is allowed.
  ExpectParses({"a\tb\r\nc", "[a b c]", ""});
}

TEST(LatexParserCore, UnpairedSurrogatesAreRefusedAtTheirPosition) {
  // The literal is split before the b because a hexadecimal escape takes every hex digit that
  // follows it, and b is one.
  const std::u16string Cases[] = {u"a\xD835", u"a\xD835" u"b", u"ab\xDC00", u"\xDC00\xD835"};
  const int32_t Positions[] = {2, 2, 3, 1};
  for (size_t I = 0; I < 4; ++I) {
    try {
      // The check runs in the constructor, so no call to Parse is needed, and reaching the next
      // line means that the bad text was accepted.
      TLatexParser Parser(Cases[I], TestLimits(), nullptr);
      ADD_FAILURE() << "accepted case " << I;
    } catch (const ELatexMTEFError& E) {
      EXPECT_EQ(ErrorText(E), "Unpaired UTF-16 surrogate");
      // For a low surrogate followed by a high one, the first of the two is reported.
      EXPECT_EQ(E.SourcePosition(), Positions[I]);
    }
  }
  // A pair is passed over: the bold A of the alphanumeric block.
  ExpectParses({"\xF0\x9D\x90\x80", "[A:bf]", ""});
}

// The limit is inclusive: with a maximum of 3, abc parses and abcd is refused.
TEST(LatexParserCore, InputLengthLimit) {
  TMathConversionLimits Limits = TestLimits();
  Limits.MaxInputChars = 3;
  ExpectFails({"abcd", "LaTeX input length limit exceeded", meResourceLimit, 0}, Limits);
  EXPECT_EQ(ParseOutcome("abc", Limits).Tree, "[a b c]");
}

// A result made of spaces or empty groups only is replaced by a text node that says so. That node
// is the root itself, which is why the expected tree has no row brackets around it. One visible
// symbol is enough to keep the row and its spaces, as in the last case.
TEST(LatexParserCore, InvisibleResultsBecomeAnEmptyMarker) {
  const TParseCase Cases[] = {
      {"$ $", "\"[empty]\"", "latex.empty-visible-result"},
      {"\\quad", "\"[empty]\"", "latex.empty-visible-result"},
      {"\\, \\quad", "\"[empty]\"", "latex.empty-visible-result"},
      {"{}", "\"[empty]\"", "latex.empty-visible-result"},
      {"\\quad x", "[U+2003 x]", ""},
  };
  for (const TParseCase& C : Cases) ExpectParses(C);
}

TEST(LatexParserCore, TextRunsMergeUpToTheOutputLimit) {
  ExpectParses({"\\text{a}\\text{b}", "[\"ab\"]", ""});
  ExpectParses({"\\text{a}\\textsf{b}", "[\"a\" \"b\":sf]", ""});
  // Each run fits the limit of 3 on its own, but merging ab and cd makes 4. The error is reported
  // at 19, just after the 18 characters of input.
  TMathConversionLimits Limits = TestLimits();
  Limits.MaxOutputChars = 3;
  ExpectFails({"\\text{ab}\\text{cd}", "Text run limit exceeded", meResourceLimit, 19}, Limits);
}

// A plain name becomes one function node, and blanks inside the braces are dropped, so arg max
// reads as argmax. Explicit spacing splits the name into several functions inside an operator
// node. A name with scripts is read as upright letters instead, so in lim_{n} the script attaches
// to the m alone, and a hyphen or a prime there stays text.
TEST(LatexParserCore, OperatorNames) {
  // The star asks for limits, but they are set in display style only: the same name between dollar
  // signs comes out without them.
  const TParseCase Cases[] = {
      {"\\operatorname{arg\\,max}", "[operator([fn(arg) U+2009 fn(max)])]", ""},
      {"\\operatorname{ arg max }", "[fn(argmax)]", ""},
      {"\\operatorname{~arg~}", "[fn(arg)]", "latex.operator-padding"},
      {"\\operatorname{}", "\"[empty]\"", "latex.empty-operator latex.empty-visible-result"},
      {"\\operatorname*{argmax}", "[fn(argmax limits)]", ""},
      {"$\\operatorname*{argmax}$", "[fn(argmax)]", ""},
      {"\\operatorname{\\foo x}", "[operator([red\"\\foo\" fn(x)])]", "latex.text-command"},
      {"\\operatorname{a\\quad b~}", "[operator([fn(a) U+2003 fn(b)])]", ""},
      {"\\operatorname{\\{x\\}}", "[fn({x})]", ""},
      {"\\operatorname{lim_{n}}", "[operator([l:rm i:rm scripts(m:rm,n:rm,_)])]", ""},
      {"\\operatorname{x-y'_1}", "[operator([x:rm \"-\":rm y:rm scripts(group(\"'\":rm),1:rm,_)])]", ""},
  };
  for (const TParseCase& C : Cases) ExpectParses(C);
  // \operatorname is 13 characters long, so 14 is the opening brace and 15 is the x after the
  // blank.
  const TErrorCase Errors[] = {
      {"\\operatorname{\\,}", "Operator name consists of spacing only", meUnsupported, 14},
      {"\\operatorname x", "Expected a braced operator name", meSyntax, 15},
  };
  for (const TErrorCase& C : Errors) ExpectFails(C);
}

// A result of zero or more is an index into the row, counted from 0: in a [ b < c the sign is item
// 3, and the open bracket before it does not stop the search. A row of plain letters gives -1. The
// rows with \to, with a lone bracket or with \in give the separate value -2, so a caller must not
// treat the negative results as one.
TEST(LatexParserCore, RelationColumn) {
  struct TCase {
    const char* Input;
    int32_t Column;
  };
  const TCase Cases[] = {
      {"x = y", 1}, {"x \\to y", -2}, {"[a", -2}, {"abc", -1}, {"a [ b < c", 3}, {"a \\leq b", 1}, {"\\in", -2},
  };
  for (const TCase& C : Cases) {
    TLatexParser Parser(U16(C.Input), TestLimits(), nullptr);
    EXPECT_EQ(RelationColumn(Parser.Parse()), C.Column) << C.Input;
  }
  // A null row is accepted and answers like a row of plain letters.
  EXPECT_EQ(RelationColumn(nullptr), -1);
}

// The braced reader returns the text between balanced braces unchanged. An escaped brace does not
// count, and a brace inside a comment does not either, though the comment stays in the text. In
// the optional reader a closing bracket inside braces does not end the argument. An absent option
// and an empty one both give empty text, and an absent one leaves the current token in place.
TEST(LatexParserCore, RawBracedAndOptionalReaders) {
  struct TCase {
    const char* Input;
    bool Optional;
    const char* Text;   // read text, or the error message
    int32_t Position;   // error position; 0 for success
    const char* Next;   // the token after a successful read
  };
  const TCase Cases[] = {
      {"{a{b}c}d", false, "a{b}c", 0, "d"},
      {"{a\\}b}c", false, "a\\}b", 0, "c"},
      {"{a%}\n}c", false, "a%}U+000A", 0, "c"},
      {"{a", false, "Unclosed braced argument", 1, ""},
      {"x", false, "Expected a braced argument", 1, ""},
      {"[a]b", true, "a", 0, "b"},
      {"[{]}]b", true, "{]}", 0, "b"},
      {"[]b", true, "", 0, "b"},
      {"x", true, "", 0, "x"},
      {"[a", true, "Unclosed optional mathematical argument", 1, ""},
      {"[a}]", true, "Unmatched brace in optional argument", 1, ""},
      {"[a\\", true, "Trailing backslash in optional argument", 1, ""},
  };
  for (const TCase& C : Cases) {
    std::string Got;
    int32_t Position = 0;
    std::string Next;
    try {
      // The constructor has already read the first token, so the readers start with the opening
      // bracket or brace as the current token.
      TParserProbe P(U16(C.Input), TestLimits(), nullptr);
      std::u16string Text;
      if (C.Optional) {
        P.ReadOptionalRaw(Text);
      } else {
        P.ReadBracedRaw(Text);
      }
      Got = Ascii(Text);
      // An exception skips this line, which leaves Next empty, as the failing rows expect.
      Next = Ascii(P.FToken.Text);
    } catch (const ELatexMTEFError& E) {
      Got = ErrorText(E);
      Position = E.SourcePosition();
    }
    EXPECT_EQ(Got, C.Text) << C.Input;
    EXPECT_EQ(Position, C.Position) << C.Input;
    EXPECT_EQ(Next, C.Next) << C.Input;
  }
  // Three nested braces exceed a depth of 2. The two readers count separately and use different
  // messages, so each is tried on its own.
  TMathConversionLimits Shallow = TestLimits();
  Shallow.MaxDepth = 2;
  TParserProbe Braced(u"{{{a}}}", Shallow, nullptr);
  std::u16string Text;
  try {
    Braced.ReadBracedRaw(Text);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(ErrorText(E), "Argument depth limit exceeded");
    EXPECT_EQ(E.Kind(), meResourceLimit);
  }
  TParserProbe Optional(u"[{{{a}}}]", Shallow, nullptr);
  try {
    Optional.ReadOptionalRaw(Text);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(ErrorText(E), "Optional argument depth limit exceeded");
  }
}

// IsPlainTextGroup accepts letters, including accented ones, blanks and escaped text characters; a
// plus sign, a Greek letter or a spacing command makes the group mathematics. FindTopLevelBar
// returns the position of the first bar outside nested braces, \left and \right pairs,
// environments and comments, or 0 if there is none. In {\left( a|b \right)|c} the bar at 10 is
// enclosed, so the answer is 20.
TEST(LatexParserCore, LookAheadsOverGroupsConsumeNothing) {
  struct TCase {
    const char* Input;
    bool Plain;
    int32_t Bar;
  };
  const TCase Cases[] = {
      {"{abc}", true, 0},
      {"{a b\\_c\\ d}", true, 0},
      {"{\\textbackslash x}", true, 0},
      {"{a+b}", false, 0},
      {"{\\alpha}", false, 0},
      {"{\\,}", false, 0},
      {"{\xCE\xB1}", false, 0},
      {"{\xC3\xA9}", true, 0},
      {"{a", false, 0},
      {"{a|b}", false, 3},
      {"{\\left| a \\right| b}", false, 0},
      {"{\\left( a|b \\right)|c}", false, 20},
      {"{{a|b}|c}", false, 7},
      {"{a\\|b}", false, 0},
      {"{\\begin{x}|\\end{x}|}", false, 19},
      {"{a%|\n|}", false, 6},
  };
  for (const TCase& C : Cases) {
    TParserProbe P(U16(C.Input), TestLimits(), nullptr);
    EXPECT_EQ(P.IsPlainTextGroup(), C.Plain) << C.Input;
    EXPECT_EQ(P.FindTopLevelBar(), C.Bar) << C.Input;
    // The current token must still be the opening brace, because the caller goes on to parse the
    // same group after looking ahead.
    EXPECT_EQ(P.FToken.Kind, tkOpen) << C.Input;
    EXPECT_EQ(P.FToken.Pos, 1) << C.Input;
  }
}

// A failed match must leave the parser in front of \def, so that another marker can be tried at
// the same place. A successful one consumes the marker and the blank after it. An ordinary x does
// not match even when the text is equal.
TEST(LatexParserCore, MarkersMatchOnlyExactly) {
  TParserProbe P(u"\\def\\QuorvaneMatrixValign{4} x", TestLimits(), nullptr);
  EXPECT_FALSE(P.MatchMarker(u"\\def\\QuorvaneMatrixValign{5}"));
  EXPECT_TRUE(P.IsCommand(u"def"));
  EXPECT_TRUE(P.MatchMarker(u"\\def\\QuorvaneMatrixValign{4}"));
  EXPECT_EQ(Ascii(P.FToken.Text), "x");
  TParserProbe Other(u"x \\def", TestLimits(), nullptr);
  EXPECT_FALSE(Other.MatchMarker(u"x"));
}

TEST(LatexParserCore, SubParseDiagnosticsAndErrorsPointIntoTheCallersText) {
  TDiagnosticCollector Collector(mcBestEffort);
  TParserProbe P(u"abc", TestLimits(), &Collector);
  // The last argument is the position in the caller's text that stands for the whole substring.
  const TMathNode* Row = P.ParseSubstring(u"x\\foo", msText, 2);
  EXPECT_EQ(Dump(Row), "[x red\"\\foo\"]");
  ASSERT_EQ(Collector.Items.size(), 1u);
  EXPECT_EQ(Collector.Items[0].SourcePosition, 2);
  // The caller's state is back: token a at 1.
  EXPECT_EQ(Ascii(P.FToken.Text), "a");
  try {
    P.ParseSubstring(u"x_1_2", msText, 7);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(ErrorText(E), "Duplicate subscript");
    // The second subscript stands at 4 within its own text, yet the error carries the 7 that was
    // passed in.
    EXPECT_EQ(E.SourcePosition(), 7);
    // Message adds the position in brackets, while ErrorText gives the bare text that the tables
    // compare.
    EXPECT_EQ(Ascii(E.Message()), "Duplicate subscript [LaTeX position 7]");
  }
  // The saved token and the nesting depth have to be restored after an exception as well as after
  // a normal return.
  EXPECT_EQ(Ascii(P.FToken.Text), "a");
  EXPECT_EQ(P.Depth(), 0);
  // And through the dispatcher: the error inside a text run's mathematics.
  const TOutcome Out = ParseOutcome("ab\\text{$x^1^2$}");
  EXPECT_EQ(Out.Error, "Duplicate superscript");
  EXPECT_EQ(Out.Position, 3);
}

// The first index attaches to the base and each later one to an empty group, so _a^b comes out
// staggered and not stacked. For indices in front the base is wrapped from the last index inwards
// to outwards: b is innermost and a outermost. An empty index is skipped with a diagnostic, and an
// empty sequence returns the base itself.
TEST(LatexParserCore, TensorIndices) {
  struct TCase {
    const char* Indices;
    bool Pre;
    const char* Tree;
    const char* Codes;
  };
  const TCase Cases[] = {
      {"_a^b", false, "[scripts(T,a,_) scripts(group([]),_,b)]", ""},
      {"^{}_a", false, "scripts(T,a,_)", "latex.tensor-empty-index"},
      {"", false, "T", ""},
      {"_a^b", true, "prescripts(prescripts(T,_,b),a,_)", ""},
      {"{}", false, "", ""},
  };
  for (const TCase& C : Cases) {
    TDiagnosticCollector Collector(mcBestEffort);
    TParserProbe P(u"T", TestLimits(), &Collector);
    // The base node is made by hand, as the indices are parsed from their own string and the
    // probe's text plays no part in the result.
    TMathNode* Base = P.NewNode(nkSymbol, msText);
    Base->Code = u'T';
    std::string Got;
    try {
      Got = Dump(P.ParseTensorIndices(U16(C.Indices), Base, 5, msText, C.Pre));
    } catch (const ELatexMTEFError& E) {
      Got = ErrorText(E);
      EXPECT_EQ(E.SourcePosition(), 5);
    }
    // An empty Tree marks the row that must fail. The row with empty Indices is a success and
    // expects the bare base.
    if (*C.Tree) {
      EXPECT_EQ(Got, C.Tree) << C.Indices;
    } else {
      EXPECT_EQ(Got, "tensor/indices expects a sequence of _argument or ^argument") << C.Indices;
    }
    EXPECT_EQ(Codes(Collector), C.Codes) << C.Indices;
    for (const TMathDiagnostic& D : Collector.Items) EXPECT_EQ(D.SourcePosition, 5);
  }
}

// The inner accent and the base agree on script style and colour 0, while the outer accent is set
// to text style and red. Normalizing must bring the outer one to the state of the base and report
// that once.
TEST(LatexParserCore, AccentChainsTakeTheBaseState) {
  TDiagnosticCollector Collector(mcBestEffort);
  TParserProbe P(u"x", TestLimits(), &Collector);
  TMathNode* Base = P.NewNode(nkSymbol, msScript);
  Base->Code = u'x';
  Base->Color = 0;
  TMathNode* Inner = P.NewNode(nkAccent, msScript);
  Inner->Param = 2;
  Inner->A = Base;
  Inner->Color = 0;
  TMathNode* Outer = P.NewNode(nkAccent, msText);
  Outer->Param = 9;
  Outer->A = Inner;
  Outer->Color = DiagnosticRed;
  P.NormalizeAccentChains(Outer, 0);
  EXPECT_EQ(Codes(Collector), "latex.accent-state");
  EXPECT_EQ(Outer->Color, 0);
  EXPECT_EQ(Outer->MathStyle, msScript);
  // A chain in one state is left alone.
  Collector.Items.clear();
  P.NormalizeAccentChains(Outer, 0);
  EXPECT_EQ(Codes(Collector), "");
}

}  // namespace
