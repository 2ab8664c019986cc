/*
 * Checks the data model that the math conversion is built on, mostly by running tables of inputs
 * against expected values. A context hands out nodes within a node and depth budget and passes
 * diagnostics to a collector. The collector stores them up to a cap and folds the rest into one
 * summary, or throws at once in strict mode. Errors carry a source position and a byte offset into
 * their message. Checkpoint and Restore work as a pair: the first has to be taken before the
 * entries that the second removes.
 */
#include "mathconv/MathModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::u16string& Text) {
  std::string Out;
  for (char16_t Ch : Text) Out.push_back(Ch < 0x80 ? static_cast<char>(Ch) : '?');
  return Out;
}

// Varies just the two budgets the context tests need; the text and MTEF limits keep their
// defaults.
TMathConversionLimits Limits(int32_t Nodes, int32_t Depth) {
  TMathConversionLimits L = DefaultMathConversionLimits();
  L.MaxNodes = Nodes;
  L.MaxDepth = Depth;
  return L;
}

TEST(MathModelLimits, DefaultsAndAcceptedRange) {
  const TMathConversionLimits D = DefaultMathConversionLimits();
  EXPECT_EQ(D.MaxInputChars, 1000000);
  EXPECT_EQ(D.MaxOutputChars, 4000000);
  EXPECT_EQ(D.MaxMTEFBytes, 16777216);
  EXPECT_EQ(D.MaxNodes, 200000);
  EXPECT_EQ(D.MaxDepth, 128);

  struct Case {
    const char* Name;
    void (*Change)(TMathConversionLimits&);
    bool Valid;
  };
  // The upper bounds are inclusive: depth 256 passes and 257 fails. Zero or negative values fail
  // too. Each row changes one field of a fresh default, so a refusal can come from that field
  // alone.
  const Case Cases[] = {
      {"defaults", [](TMathConversionLimits&) {}, true},
      {"depth 256", [](TMathConversionLimits& L) { L.MaxDepth = 256; }, true},
      {"depth 257", [](TMathConversionLimits& L) { L.MaxDepth = 257; }, false},
      {"nodes 1000000", [](TMathConversionLimits& L) { L.MaxNodes = 1000000; }, true},
      {"nodes 1000001", [](TMathConversionLimits& L) { L.MaxNodes = 1000001; }, false},
      {"input 64M", [](TMathConversionLimits& L) { L.MaxInputChars = 64000000; }, true},
      {"input above 64M", [](TMathConversionLimits& L) { L.MaxInputChars = 64000001; }, false},
      {"output above 64M", [](TMathConversionLimits& L) { L.MaxOutputChars = 64000001; }, false},
      {"MTEF 256MiB", [](TMathConversionLimits& L) { L.MaxMTEFBytes = 268435456; }, true},
      {"MTEF above 256MiB", [](TMathConversionLimits& L) { L.MaxMTEFBytes = 268435457; }, false},
      {"zero input", [](TMathConversionLimits& L) { L.MaxInputChars = 0; }, false},
      {"zero output", [](TMathConversionLimits& L) { L.MaxOutputChars = 0; }, false},
      {"negative MTEF", [](TMathConversionLimits& L) { L.MaxMTEFBytes = -1; }, false},
      {"zero nodes", [](TMathConversionLimits& L) { L.MaxNodes = 0; }, false},
      {"zero depth", [](TMathConversionLimits& L) { L.MaxDepth = 0; }, false},
  };
  for (const Case& C : Cases) {
    TMathConversionLimits L = DefaultMathConversionLimits();
    C.Change(L);
    EXPECT_EQ(AreMathConversionLimitsValid(L), C.Valid) << C.Name;
    if (C.Valid) {
      EXPECT_NO_THROW(CheckMathConversionLimits(L)) << C.Name;
    } else {
      try {
        CheckMathConversionLimits(L);
        ADD_FAILURE() << C.Name;
      } catch (const ELatexMTEFError& E) {
        EXPECT_EQ(E.Kind(), meResourceLimit);
        EXPECT_EQ(Narrow(E.Message()),
                  "Invalid limits: positive values required; depth <= 256, text <= 64M chars, "
                  "MTEF <= 256MiB, nodes <= 1000000");
      }
    }
  }
}

TEST(MathModelResult, ClearedResultIsTheStartingValue) {
  // A result that nobody fills in counts as a failure, since its status starts as msError.
  // Position 0 and offset -1 both mean none: LaTeX positions count from 1, while 0 is a real byte
  // offset.
  const TMathConversionResult R;
  EXPECT_EQ(R.Status, msError);
  EXPECT_EQ(R.ErrorByteOffset, -1);
  EXPECT_EQ(R.ErrorSourcePosition, 0);
  EXPECT_EQ(R.ErrorKind, meSyntax);
  EXPECT_FALSE(R.CanonicalCycleVerified);
  EXPECT_FALSE(IsConversionSuccessful(R));
  TMathConversionResult Ok;
  // A partial conversion still counts as successful.
  Ok.Status = msPartial;
  EXPECT_TRUE(IsConversionSuccessful(Ok));
}

TEST(MathModelError, PositionSuffixes) {
  struct Case {
    int32_t Position, Offset;
    const char* Message;
  };
  // A position is shown from 1 upwards and an offset from 0 upwards. So {3, 0} shows both
  // suffixes, while {0, -1} shows none. The getters return the raw values even when no suffix is
  // written.
  const Case Cases[] = {
      {5, -1, "X [LaTeX position 5]"},
      {0, 12, "X [MTEF byte offset 12]"},
      {0, -1, "X"},
      {3, 0, "X [LaTeX position 3] [MTEF byte offset 0]"},
      {-1, -5, "X"},
  };
  for (const Case& C : Cases) {
    const ELatexMTEFError E(meSyntax, u"X", C.Position, C.Offset);
    EXPECT_EQ(Narrow(E.Message()), C.Message);
    EXPECT_STREQ(E.what(), C.Message);
    EXPECT_EQ(E.SourcePosition(), C.Position);
    EXPECT_EQ(E.ByteOffset(), C.Offset);
  }
  // Re-raising a stored message: positions set afterwards add no second suffix.
  ELatexMTEFError Again(meInvalidMTEF, u"Bad record [MTEF byte offset 7]");
  Again.SetByteOffset(7);
  EXPECT_EQ(Narrow(Again.Message()), "Bad record [MTEF byte offset 7]");
  EXPECT_EQ(Again.ByteOffset(), 7);
  // what() is UTF-8, so U+00E9 becomes the two bytes C3 A9.
  EXPECT_STREQ(ELatexMTEFError(meSyntax, u"\u00e9").what(), "\xc3\xa9");
}

TEST(MathModelCollector, StrictModeRaisesWithTheDiagnosticsPositions) {
  TDiagnosticCollector Strict(mcStrict);
  try {
    // The arguments are severity, code, what was met, the action, what is lost, and the two
    // positions. The strict error joins just the third and fifth, because the action describes a
    // continuation that doesn't take place.
    Strict.Add(mdLoss, u"latex.unknown-command", u"\\foo", u"Kept as text", u"Command meaning", 4, -1);
    FAIL();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meUnsupported);
    EXPECT_EQ(Narrow(E.Message()), "\\foo: Command meaning [LaTeX position 4]");
  }
  // The throw comes before anything is stored.
  EXPECT_TRUE(Strict.Items.empty());
}

TEST(MathModelCollector, CapFoldsTheTailIntoOneSummary) {
  TDiagnosticCollector C(mcBestEffort);
  // The first 9999 entries are kept, and the last place goes to the summary of the other 12000 -
  // 9999 = 2001. The one loss, at index 10500, falls into that folded tail.
  for (int I = 0; I < 12000; ++I)
    C.Add(I == 10500 ? mdLoss : mdSimplification, u"latex.test", u"e", u"a", u"l", I + 1, -1);
  ASSERT_EQ(C.Items.size(), 10000u);
  const TMathDiagnostic& S = C.Items.back();
  EXPECT_EQ(Narrow(S.Code), "diagnostics.summary");
  EXPECT_EQ(Narrow(S.Encountered), "2001 additional diagnostics");
  EXPECT_EQ(Narrow(S.Action), "Continued conversion; aggregated the bounded diagnostic tail");
  EXPECT_EQ(Narrow(S.Lost), "Individual details after the first 9999 messages");
  EXPECT_EQ(S.SourcePosition, 0);
  EXPECT_EQ(S.ByteOffset, -1);
  EXPECT_EQ(S.Severity, mdLoss);  // a later folded loss wins over the first folded simplification
  EXPECT_EQ(C.Omitted(), 2001);
  EXPECT_EQ(C.Items[9998].SourcePosition, 9999);
}

TEST(MathModelCollector, RestoreBringsBackTheEarlierSummary) {
  TDiagnosticCollector C(mcBestEffort);
  // One entry above the cap folds two, not one: the entry that held the last place gives way to
  // the summary and is counted in it. Hence Count 10000 and Omitted 2.
  for (int I = 0; I < 10001; ++I) C.Add(mdSimplification, u"latex.test", u"e", u"a", u"l", 0, -1);
  const TDiagnosticCheckpoint Saved = C.Checkpoint();
  EXPECT_EQ(Saved.Count, 10000);
  EXPECT_EQ(Saved.Omitted, 2);
  for (int I = 0; I < 5; ++I) C.Add(mdLoss, u"latex.test", u"e", u"a", u"l", 0, -1);
  EXPECT_EQ(Narrow(C.Items.back().Encountered), "7 additional diagnostics");
  // Cutting Items back to the saved count would change nothing, as it is 10000 both times. Restore
  // has to bring back the summary's text, severity and count as well, from 7 and mdLoss to 2 and
  // mdSimplification.
  C.Restore(Saved);
  ASSERT_EQ(C.Items.size(), 10000u);
  EXPECT_EQ(Narrow(C.Items.back().Encountered), "2 additional diagnostics");
  EXPECT_EQ(C.Items.back().Severity, mdSimplification);
  EXPECT_EQ(C.Omitted(), 2);

  // The empty checkpoint clears everything, as the pipeline does before each level.
  TDiagnosticCollector D(mcBestEffort);
  const TDiagnosticCheckpoint Empty = D.Checkpoint();
  D.Add(mdLoss, u"a.b", u"e", u"a", u"l", 1, 2);
  D.Restore(Empty);
  EXPECT_TRUE(D.Items.empty());
}

TEST(MathModelContext, NodeBudgetCountsEveryNodeAndFailureLeavesContextAsItWas) {
  TMathContext Ctx(Limits(3, 10), nullptr);
  TMathNode* N = Ctx.NewNode(nkFence, msScript);
  EXPECT_EQ(N->Kind, nkFence);
  EXPECT_EQ(N->MathStyle, msScript);
  EXPECT_EQ(N->Color, -1);
  EXPECT_EQ(N->FenceAlignment, -1);
  EXPECT_EQ(N->Style, ssDefault);
  EXPECT_TRUE(N->Items.empty());
  EXPECT_EQ(N->A, nullptr);
  Ctx.NewNode(nkRow, msDisplay);
  Ctx.NewNode(nkRow, msDisplay);
  // Three nodes use up the budget, so the fourth is refused. The refused node must not be counted,
  // which NodeCount shows below.
  try {
    Ctx.NewNode(nkRow, msDisplay);
    FAIL();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meResourceLimit);
    EXPECT_EQ(Narrow(E.Message()), "Node count limit exceeded");
  }
  EXPECT_EQ(Ctx.NodeCount(), 3);
  EXPECT_TRUE(Ctx.DisplayMode);
}

TEST(MathModelContext, DepthLimitAndGuardRestoresDepthOnException) {
  TMathContext Ctx(Limits(100, 2), nullptr);
  try {
    TMathLevelGuard One(Ctx);
    TMathLevelGuard Two(Ctx);
    EXPECT_EQ(Ctx.Depth(), 2);
    // The third guard throws in its constructor, so its destructor doesn't run. It must therefore
    // leave the depth at 2; unwinding then destroys Two and One and brings it to 0. Had it kept
    // its own increment, the depth would end at 1.
    TMathLevelGuard Three(Ctx);
    FAIL();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meResourceLimit);
    EXPECT_EQ(Narrow(E.Message()), "Nesting depth limit exceeded");
  }
  EXPECT_EQ(Ctx.Depth(), 0);
}

TEST(MathModelContext, DiagnoseWithoutCollectorIsAnError) {
  TMathContext Ctx(DefaultMathConversionLimits(), nullptr);
  try {
    // Without a collector there is nowhere to keep the message, so it is raised in the same form
    // as in strict mode.
    Ctx.Diagnose(mdSimplification, u"mtef.test", u"Record", u"Skipped", u"Content", 0, 12);
    FAIL();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meUnsupported);
    EXPECT_EQ(Narrow(E.Message()), "Record: Content [MTEF byte offset 12]");
  }
  TDiagnosticCollector C(mcBestEffort);
  TMathContext WithCollector(DefaultMathConversionLimits(), &C);
  WithCollector.Diagnose(mdLoss, u"mtef.test", u"Record", u"Skipped", u"Content", 0, 12);
  ASSERT_EQ(C.Items.size(), 1u);
  EXPECT_EQ(C.Items[0].ByteOffset, 12);
}

TEST(MathModelContext, ForceBlackReportsEachColouredNodeAndKeepsRedLiteralText) {
  TDiagnosticCollector C(mcBestEffort);
  TMathContext Ctx(DefaultMathConversionLimits(), &C);
  TMathNode* Root = Ctx.NewNode(nkRow, msDisplay);
  TMathNode* Orange = Ctx.NewNode(nkText, msDisplay);
  Orange->Text = u"abc";
  Orange->Color = PackColor(1000, 500, 0);
  TMathNode* Literal = Ctx.NewNode(nkText, msDisplay);
  // Red is kept for a text node made of literal commands. Its bold style is still reset to
  // ssDefault.
  Literal->Text = u"\\foo\\bar";
  Literal->Color = DiagnosticRed;
  Literal->Style = ssBold;
  TMathNode* Frac = Ctx.NewNode(nkFraction, msDisplay);
  Frac->A = Ctx.NewNode(nkSymbol, msText);
  Frac->A->Color = PackColor(0, 0, 1000);
  Frac->B = Ctx.NewNode(nkSymbol, msText);  // inherits: becomes explicit black silently
  TMathNode* RedSymbol = Ctx.NewNode(nkSymbol, msDisplay);
  RedSymbol->Color = DiagnosticRed;  // red but not literal text: forced black
  Root->Items = {Orange, Literal, Frac, RedSymbol};

  Ctx.ForceBlack(Root);
  // The three reports are orange, the blue numerator and the red symbol, in tree order. Nodes with
  // an inherited colour turn black without a report, and the red literal text is left out.
  ASSERT_EQ(C.Items.size(), 3u);
  EXPECT_EQ(Narrow(C.Items[0].Encountered), "RGB 1,0.5,0");
  EXPECT_EQ(Narrow(C.Items[0].Code), "color.force-black");
  EXPECT_EQ(Narrow(C.Items[0].Action), "Used black for ordinary formula content");
  EXPECT_EQ(Narrow(C.Items[0].Lost), "Original nonblack color");
  EXPECT_EQ(C.Items[0].Severity, mdSimplification);
  EXPECT_EQ(Narrow(C.Items[1].Encountered), "RGB 0,0,1");
  EXPECT_EQ(Narrow(C.Items[2].Encountered), "RGB 1,0,0");
  EXPECT_EQ(Orange->Color, 0);
  EXPECT_EQ(Literal->Color, DiagnosticRed);
  EXPECT_EQ(Literal->Style, ssDefault);
  EXPECT_EQ(Frac->B->Color, 0);
  EXPECT_EQ(Root->Color, 0);
  EXPECT_EQ(Ctx.Depth(), 0);
}

TEST(MathModelColor, PackingAndTexts) {
  // The packing is a number in base 1001: R * 1002001 + G * 1001 + B. Red alone gives 1002001000,
  // and white adds 1001000 and 1000 to make 1003003000. A red part of 3000 would need 3006003000,
  // which is beyond int32_t, so it throws.
  EXPECT_EQ(PackColor(1000, 0, 0), 1002001000);
  EXPECT_EQ(PackColor(0, 0, 0), 0);
  EXPECT_EQ(PackColor(1000, 1000, 1000), 1003003000);
  EXPECT_THROW(PackColor(3000, 0, 0), ELatexMTEFError);
  EXPECT_THROW(PackColor(-3000, 0, 0), ELatexMTEFError);
  try {
    // The sum has to be formed in a wider type than int32_t, or it would overflow before the range
    // could be checked.
    PackColor(2147483647, 2147483647, 2147483647);
    FAIL();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meResourceLimit);
  }

  struct Case {
    int32_t Value;
    const char* Text;
  };
  // Trailing zeros are dropped, so 2340 gives 2.34, and small values are padded, so 1 gives 0.001.
  const Case Thousandths[] = {{1000, "1"}, {500, "0.5"}, {250, "0.25"}, {1, "0.001"}, {0, "0"}, {2340, "2.34"}, {-1500, "-1.5"}};
  for (const Case& C : Thousandths) EXPECT_EQ(Narrow(FormatThousandths(C.Value)), C.Text) << C.Value;

  EXPECT_EQ(Narrow(ColorToRGBText(PackColor(1000, 500, 0))), "1,0.5,0");
  EXPECT_EQ(Narrow(ColorToRGBText(PackColor(250, 1000, 1))), "0.25,1,0.001");
  EXPECT_EQ(Narrow(ColorToCMYKText(0)), "0,0,0,1");
  EXPECT_EQ(Narrow(ColorToCMYKText(DiagnosticRed)), "0,1,1,0");
  // Only black and the diagnostic red have a CMYK text. The inherited colour -1, the near-black 1
  // and green are refused, although the last two are valid packed colours.
  for (int32_t Bad : {-1, 1, PackColor(0, 1000, 0)}) {
    try {
      ColorToCMYKText(Bad);
      ADD_FAILURE() << Bad;
    } catch (const ELatexMTEFError& E) {
      EXPECT_EQ(E.Kind(), meInvariant);
      EXPECT_EQ(Narrow(E.Message()), "Unprepared formula color");
    }
  }
}

TEST(MathModelText, TryParseDecimal) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    double Value;
  };
  const Case Cases[] = {
      {u"1.5", true, 1.5},   {u"-2", true, -2},     {u"+.5", true, 0.5},  {u" 2.5 ", true, 2.5},
      {u"\t7\n", true, 7},   {u"0", true, 0},       {u"1e3", false, 0},   {u"2,5", false, 0},
      {u"1.2.3", false, 0},  {u"--1", false, 0},    {u"+-1", false, 0},   {u"", false, 0},
      {u"   ", false, 0},    {u"+", false, 0},      {u"-", false, 0},     {u".", false, 0},
      {u"1 2", false, 0},    {u"1-", false, 0},
  };
  for (const Case& C : Cases) {
    // The start value 99 shows that a failed parse sets the result to 0 instead of leaving it
    // alone. The table accepts one sign, one point and outer white space, but no exponent and no
    // comma.
    double V = 99;
    EXPECT_EQ(TryParseDecimal(C.Text, V), C.Ok) << Narrow(C.Text);
    EXPECT_EQ(V, C.Value) << Narrow(C.Text);
  }
}

TEST(MathModelText, IsLiteralCommandRun) {
  struct Case {
    const char16_t* Text;
    bool Expected;
  };
  // A run is one or more commands with nothing between them. A command is a backslash with ASCII
  // letters, or with one other character. So \alpha2 fails, because the 2 belongs to no command.
  // Control characters and lone surrogates are refused after the backslash too.
  const Case Cases[] = {
      {u"\\alpha\\beta", true}, {u"\\{\\alpha", true},  {u"\\,", true},        {u"\\\\", true},
      {u"\\\u00e9", true},      {u"\\alpha b", false},  {u"\\alpha{}", false}, {u"", false},
      {u"\\", false},           {u"\\alpha\\", false},  {u"\\alpha2", false},  {u"x\\alpha", false},
      {u"\\\u0001", false},     {u"\\\xD835", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(IsLiteralCommandRun(C.Text), C.Expected) << Narrow(C.Text);
  EXPECT_TRUE(IsAsciiLetter(u'q'));
  EXPECT_FALSE(IsAsciiLetter(u'\u00e9'));
  EXPECT_FALSE(IsAsciiLetter(u'@'));
}

TEST(MathModelNodes, EmptinessUnwrappingAndRedText) {
  TMathContext Ctx(DefaultMathConversionLimits(), nullptr);
  TMathNode* Row = Ctx.NewNode(nkRow, msDisplay);
  TMathNode* Text = Ctx.NewNode(nkText, msDisplay);
  EXPECT_TRUE(IsEmptyNode(nullptr));
  EXPECT_TRUE(IsEmptyNode(Row));
  EXPECT_TRUE(IsEmptyNode(Text));
  Text->Text = u"\\foo";
  EXPECT_FALSE(IsEmptyNode(Text));
  EXPECT_FALSE(IsDiagnosticRedText(Text));
  // Both conditions are needed: the red colour and a text that is a run of commands. Plain foo in
  // red fails below.
  Text->Color = DiagnosticRed;
  EXPECT_TRUE(IsDiagnosticRedText(Text));
  Text->Text = u"foo";
  EXPECT_FALSE(IsDiagnosticRedText(Text));

  TMathNode* Outer = Ctx.NewNode(nkRow, msDisplay);
  Outer->Items = {Row};
  Row->Items = {Text};
  EXPECT_EQ(UnwrapRow(Outer), Text);
  // UnwrapRow goes down while a row has exactly one item. With two items in Row it stops there,
  // but the outer row is still removed.
  Row->Items.push_back(Text);
  EXPECT_EQ(UnwrapRow(Outer), Row);
  EXPECT_EQ(UnwrapRow(static_cast<TMathNode*>(nullptr)), nullptr);
}

TEST(MathModelStyles, StyleFunctions) {
  struct Case {
    TMathStyle Style;
    int32_t Level;
    TMathStyle Script, Fraction;
  };
  // Display and text share level 0, yet differ in their fractions: display gives text-size parts,
  // text gives script-size ones. At msScriptScript both steps return the same style, so deep
  // nesting gets no smaller.
  const Case Cases[] = {
      {msDisplay, 0, msScript, msText},
      {msText, 0, msScript, msScript},
      {msScript, 1, msScriptScript, msScriptScript},
      {msScriptScript, 2, msScriptScript, msScriptScript},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(ScriptLevel(C.Style), C.Level);
    EXPECT_EQ(ScriptStyleOf(C.Style), C.Script);
    EXPECT_EQ(FractionPartStyle(C.Style), C.Fraction);
  }
  EXPECT_EQ(StyleOfDisplayMode(true), msDisplay);
  EXPECT_EQ(StyleOfDisplayMode(false), msText);
}

}  // namespace
