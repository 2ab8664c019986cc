// The capability registry, node templates, the shared predicates and the
// admission pass with its literal fallback.
#include <gtest/gtest.h>

#include "LatexParserTestSupport.h"
#include "mathconv/Capabilities.h"

using namespace parsertest;

namespace {

// Admission goes by exact pairs, not ranges: 9/51 is admitted and 9/50 is not, 31/9 is and 31/8 is
// not. The last entries leave the valid range on both sides. 0/129 is 0/1 with bit 128 added, and
// that bit alone turns an admitted pair into a refused one.
TEST(Capabilities, RegistryIsExactData) {
  struct TCase {
    int32_t Selector, Variation;
    bool Admitted;
  };
  const TCase Cases[] = {
      {0, 1, true},    {8, 3, true},    {8, 0, false},   {9, 0, true},     {9, 51, true},   {9, 50, false},
      {9, 4, false},   {10, 1, true},   {10, 2, false},  {11, 7, true},    {11, 4, false},  {11, 5, false},
      {14, 1, true},   {14, 13, true},  {14, 60, true},  {14, 3, false},   {14, 4, false},  {14, 64, false},
      {15, 1, true},   {15, 113, true}, {15, 65, false}, {15, 4, false},   {16, 0, false},  {16, 48, true},
      {16, 112, true}, {17, 0, true},   {20, 112, true}, {21, 48, true},   {21, 16, false}, {22, 96, true},
      {22, 32, false}, {23, 0, false},  {23, 48, true},  {23, 64, false},  {29, 1, true},   {30, 0, false},
      {31, 9, true},   {31, 8, false},  {32, 0, false},  {33, 0, true},    {33, 1, false},  {34, 0, false},
      {35, 1, false},  {36, 6, true},   {36, 3, false},  {37, 30, true},   {37, 31, true},  {37, 3, false},
      {37, 0, false},  {37, 32, false}, {38, 0, false},  {-1, 1, false},   {0, 129, false}, {16, 144, false},
      {11, 32768, false}, {11, -1, false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(IsTemplateAdmitted(C.Selector, C.Variation), C.Admitted) << C.Selector << "/" << C.Variation;
  // Bit 128 and anything above 32767 are refused for every selector.
  for (int32_t S = 0; S <= 40; ++S) {
    // The sweep runs past 38, the highest selector in the table, so unknown selectors are covered
    // too.
    EXPECT_FALSE(IsTemplateAdmitted(S, 128)) << S;
    // Cut to its low 15 bits, 32769 would become 1, a variation that selectors 0, 10 and 14 admit.
    // The range check therefore has to come before any masking.
    EXPECT_FALSE(IsTemplateAdmitted(S, 32768 + 1)) << S;
  }
}

// Gives each test its own context and collector. The helpers set just the fields a case needs and
// leave the rest as NewNode made them.
class CapabilityNodes : public ::testing::Test {
 protected:
  CapabilityNodes() : Context(DefaultMathConversionLimits(), &Collector) {}

  // Nodes come from the context, and no test frees one.
  TMathNode* Node(TNodeKind Kind, TMathStyle Style = msDisplay) { return Context.NewNode(Kind, Style); }
  TMathNode* Symbol(char16_t Code, TMathStyle Style = msDisplay) {
    TMathNode* N = Node(nkSymbol, Style);
    N->Code = Code;
    return N;
  }
  TMathNode* Operator(char16_t Code, bool Limits = false, TMathStyle Style = msDisplay) {
    TMathNode* N = Node(nkBigOperator, Style);
    N->Code = Code;
    N->LimitsAboveBelow = Limits;
    return N;
  }
  // The node takes its style from the base, so the base must not be null. Either script may be
  // null, or both.
  TMathNode* Scripts(TMathNode* Base, TMathNode* Sub, TMathNode* Sup) {
    TMathNode* N = Node(nkScripts, Base->MathStyle);
    N->A = Base;
    N->B = Sub;
    N->C = Sup;
    return N;
  }
  // Joins selector and variation into one text, so a mismatch shows both. When the lookup returns
  // false the two numbers are ignored.
  std::string Template(const TMathNode* N) {
    int32_t S = 0, V = 0;
    if (!GetNodeTemplate(N, S, V)) return "none";
    return std::to_string(S) + "/" + std::to_string(V);
  }

  // Declared before the context, which keeps its address: members are built in this order and
  // destroyed in reverse, so the collector outlives its user. Best-effort mode lets a refused node
  // be recorded instead of thrown.
  TDiagnosticCollector Collector{mcBestEffort};
  TMathContext Context;
};

// The lookup names a template whether or not the registry admits it: 22/32 is returned here though
// the table above refuses it. For large operators the variation adds 16 for a lower script, 32 for
// an upper one and 64 for limits above and below, so a sum with both scripts gives 48, or 112 with
// limits.
TEST_F(CapabilityNodes, NodeTemplates) {
  TMathNode* Sum = Operator(0x2211);
  // The body decides the selector: the same sum with both scripts is 16/48 with a body and 21/48
  // without one.
  Sum->OperatorBody = Symbol(u'x');
  EXPECT_EQ(Template(Scripts(Sum, Symbol(u'i'), Symbol(u'n'))), "16/48");
  TMathNode* SumAbove = Operator(0x2211, true);
  SumAbove->OperatorBody = Symbol(u'x');
  EXPECT_EQ(Template(Scripts(SumAbove, Symbol(u'i'), Symbol(u'n'))), "16/112");
  EXPECT_EQ(Template(Scripts(Operator(0x2211), Symbol(u'i'), Symbol(u'n'))), "21/48");
  EXPECT_EQ(Template(Scripts(Operator(0x220F, true), nullptr, Symbol(u'n'))), "22/96");
  EXPECT_EQ(Template(Scripts(Operator(0x220F), nullptr, Symbol(u'n'))), "22/32");
  // Taking away 16 for the lower script leaves 5 for this glyph. For U+222D in the next check,
  // taking away 16 and 64 from 83 leaves 3, so the remainder follows the kind of integral.
  EXPECT_EQ(Template(Scripts(Operator(0x222E), Symbol(u'C'), nullptr)), "15/21");
  EXPECT_EQ(Template(Scripts(Operator(0x222D, true), Symbol(u'V'), nullptr)), "15/83");
  // With no scripts, the limits flag leaves no trace on the product, while the sum in the next
  // check still shows it as 64.
  EXPECT_EQ(Template(Operator(0x220F, true)), "17/0");
  EXPECT_EQ(Template(Operator(0x2211, true)), "16/64");
  EXPECT_EQ(Template(Operator(0x2A00)), "22/0");
  EXPECT_EQ(Template(Operator(0x2A0B)), "21/0");
  EXPECT_EQ(Template(Scripts(Symbol(u'x'), Symbol(u'1'), nullptr)), "27/0");
  // A scripts node with neither script falls to the superscript template.
  EXPECT_EQ(Template(Scripts(Symbol(u'x'), nullptr, nullptr)), "28/0");
  EXPECT_EQ(Template(Scripts(Symbol(u'x'), Symbol(u'1'), Symbol(u'2'))), "29/0");
  // A function has no template by itself; the script under it, placed as a limit, is what gives
  // one.
  TMathNode* Lim = Node(nkFunction);
  Lim->LimitsAboveBelow = true;
  EXPECT_EQ(Template(Scripts(Lim, Symbol(u'n'), nullptr)), "23/16");
  EXPECT_EQ(Template(Lim), "none");

  TMathNode* Fraction = Node(nkFraction, msText);
  Fraction->Param = 2;
  EXPECT_EQ(Template(Fraction), "11/3");
  TMathNode* Root = Node(nkRoot);
  EXPECT_EQ(Template(Root), "10/0");
  // The index in the second slot turns variation 0 into 1.
  Root->B = Symbol(u'3');
  EXPECT_EQ(Template(Root), "10/1");
  TMathNode* Fence = Node(nkFence);
  Fence->Code = u'(';
  Fence->Code2 = u']';
  EXPECT_EQ(Template(Fence), "9/48");
  Fence->Code = u'|';
  // A zero code means that side has no delimiter, and the fence becomes a single left bar.
  Fence->Code2 = 0;
  EXPECT_EQ(Template(Fence), "4/1");
  TMathNode* Bar = Node(nkAccent);
  Bar->Param = 100;
  Bar->Text = u"overline";
  TMathNode* Double = Node(nkAccent);
  Double->Param = 100;
  Double->Text = u"overline";
  // The lookup looks into the child: an overline over an overline is one template, 13/1. The check
  // has to come before the inner text changes below, since both nodes share that child.
  Double->A = Bar;
  EXPECT_EQ(Template(Double), "13/1");
  EXPECT_EQ(Template(Bar), "13/0");
  Bar->Text = u"overleftharpoon";
  EXPECT_EQ(Template(Bar), "31/9");
  Bar->Text = u"underleftrightarrow";
  EXPECT_EQ(Template(Bar), "31/7");
  TMathNode* Dot = Node(nkAccent);
  Dot->Param = 2;
  EXPECT_EQ(Template(Dot), "none");
  TMathNode* OverUnder = Node(nkOverUnder);
  EXPECT_EQ(Template(OverUnder), "none");
  // An empty over-under node has no template; the upper slot alone adds 32, as it does for
  // scripts.
  OverUnder->C = Symbol(u'a');
  EXPECT_EQ(Template(OverUnder), "23/32");
  TMathNode* Pre = Node(nkPreScripts);
  // The 1 marks scripts before the base; a subscript after the base gives 27/0.
  Pre->B = Symbol(u'a');
  EXPECT_EQ(Template(Pre), "27/1");
  EXPECT_EQ(Template(Node(nkMatrix)), "none");
}

// These predicates answer false for a node of the wrong kind, and the atomic one also for null, so
// a caller can ask before checking.
TEST_F(CapabilityNodes, SharedPredicates) {
  TMathNode* InlineSum = Operator(0x2211, false, msText);
  EXPECT_TRUE(IsSummationPrescriptBase(InlineSum));
  // An explicit placement excludes a sum that would otherwise qualify, and so does display style
  // in the check after it.
  InlineSum->ExplicitLimitPlacement = true;
  EXPECT_FALSE(IsSummationPrescriptBase(InlineSum));
  EXPECT_FALSE(IsSummationPrescriptBase(Operator(0x2211, false, msDisplay)));

  EXPECT_TRUE(IsAtomicPrescriptBase(Symbol(u'x'), msText));
  EXPECT_TRUE(IsAtomicPrescriptBase(Symbol(0x03C9), msDisplay));
  EXPECT_FALSE(IsAtomicPrescriptBase(Symbol(0x03D1), msDisplay));
  // The style argument counts as well as the node: the same x is atomic in text style but not in
  // script style.
  EXPECT_FALSE(IsAtomicPrescriptBase(Symbol(u'x'), msScript));
  TMathNode* Sans = Symbol(u'x');
  Sans->Style = ssSans;
  EXPECT_FALSE(IsAtomicPrescriptBase(Sans, msDisplay));
  EXPECT_TRUE(IsAtomicPrescriptBase(Symbol(0x2009), msDisplay));
  // Scripts do not stop a sum from being atomic, but the same shape around an integral is refused.
  EXPECT_TRUE(IsAtomicPrescriptBase(Scripts(Operator(0x2211, true), Symbol(u'i'), nullptr), msDisplay));
  EXPECT_FALSE(IsAtomicPrescriptBase(Scripts(Operator(0x222B), Symbol(u'i'), nullptr), msDisplay));
  EXPECT_FALSE(IsAtomicPrescriptBase(nullptr, msDisplay));

  // The rule runs in opposite directions: an integral is unadmitted with limits above and below, a
  // sum without them.
  EXPECT_TRUE(IsOperatorPlacementUnadmitted(Operator(0x222B, true)));
  EXPECT_FALSE(IsOperatorPlacementUnadmitted(Operator(0x222B, false)));
  EXPECT_TRUE(IsOperatorPlacementUnadmitted(Operator(0x2211, false)));
  EXPECT_FALSE(IsOperatorPlacementUnadmitted(Operator(0x2211, true)));
  EXPECT_FALSE(IsOperatorPlacementUnadmitted(Symbol(u'x')));
}

TEST_F(CapabilityNodes, AdmittedTreesStayAndRowsFlatten) {
  TMathNode* Sum = Operator(0x2211, true);
  TMathNode* Root = Node(nkRow);
  TMathNode* Inner = Node(nkRow);
  TMathNode* A = Node(nkText);
  A->Text = u"a";
  A->Color = 0;  // b takes the colour of its row and so merges with a
  TMathNode* B = Node(nkText);
  B->Text = u"b";
  // The null entry is dropped during flattening; it leaves no gap and no error.
  Inner->Items = {B, nullptr};
  Inner->Color = 0;
  Root->Items = {Scripts(Sum, Symbol(u'i'), Symbol(u'n')), A, Inner};
  TMathNode* Result = Context.AdmitTemplateProfiles(Root);
  // The pass works on the given tree and returns the same root when that root is admitted, so
  // pointers to it remain good.
  EXPECT_EQ(Result, Root);
  EXPECT_EQ(Dump(Result), "[scripts(op(U+2211 limits),i,n) \"ab\"]");
  EXPECT_EQ(Codes(Collector), "");
}

// Each case gives one refused node, the reason recorded for it and the literal that replaces it.
// Command names turn red, the slots stay as formula content between plain braces, and data with no
// place in the command is kept as a bracketed note.
TEST_F(CapabilityNodes, RejectedNodesBecomeRedLiteralText) {
  struct TCase {
    const char* Name;
    TMathNode* Node;
    const char* Reason;
    const char* Tree;
  };
  TMathNode* Group = Node(nkGroup);
  Group->A = Symbol(u'x');
  TMathNode* Product = Scripts(Operator(0x220F), nullptr, Symbol(u'n'));
  // These two delimiters match no fence template, so the selector is -1, which the reason quotes.
  TMathNode* Angle = Node(nkFence);
  Angle->Code = 0x27E8;
  Angle->Code2 = u'|';
  Angle->A = Symbol(u'x');
  TMathNode* Tall = Node(nkMatrix);
  Tall->Rows = 256;
  Tall->Cols = 1;
  Tall->Param = 2;
  Tall->MatrixCenterLine = true;
  // Two items stand for 256 cells. The literal writes the cells it finds and states the declared
  // size in its note.
  Tall->Items = {Symbol(u'a'), Symbol(u'b')};
  TMathNode* Ruled = Node(nkMatrix);
  Ruled->Rows = 1;
  Ruled->Cols = 2;
  Ruled->Param = 3;
  // Two columns need three rules: left edge, between, right edge. The literal draws a bar for 1
  // and nothing for 0; 5 is refused and leaves no mark.
  Ruled->ColRules = std::u16string{1, 0, 5};
  Ruled->Items = {Symbol(u'a'), Symbol(u'b')};
  TMathNode* Arrow = Node(nkArrow);
  Arrow->Code = 0x2192;
  Arrow->Param = 32 | 4;
  Arrow->A = Symbol(u'a');
  // This arrow takes one label, so the second is the reason for refusal, and the note keeps its
  // content.
  Arrow->B = Symbol(u'b');
  TMathNode* Foreign = Scripts(Operator(u'x'), Symbol(u'i'), nullptr);
  TMathNode* Pile = Node(nkPile, msScript);
  TMathNode* Accent = Node(nkAccent);
  Accent->Param = 2;
  Accent->A = Node(nkRow);
  // The base is a row, and holding a single symbol does not make it a character; the check looks
  // at the kind of node.
  Accent->A->Items = {Symbol(u'x')};
  TMathNode* Wide = Node(nkAccent);
  Wide->Param = 100;
  Wide->Text = u"widecheck";
  Wide->A = Symbol(u'x');
  TMathNode* Strike = Node(nkStrike);
  Strike->Param = 3;
  Strike->A = Symbol(u'x');
  TMathNode* Dirac = Node(nkDirac);
  Dirac->Param = 1;
  Dirac->A = Symbol(u'a');
  // A bra uses the first slot, so a filled second slot is refused and moves into the note.
  Dirac->B = Symbol(u'b');
  const TCase Cases[] = {
      {"group", Group, "Unnormalized invisible group", "[red\"\\begingroup\" \"{\" x \"}\" red\"\\endgroup\"]"},
      {"product", Product, "Unregistered TMPL 22/32", "[red\"\\prod\\nolimits\" \"^{\" n \"}\"]"},
      {"fence", Angle, "Unregistered TMPL -1/3", "[red\"\\left\" \"\\langle\" x red\"\\right\" \"|\"]"},
      {"tall", Tall, "MATRIX dimensions, cell count or alignment",
       "[red\"\\begin\" \"{array}{c}[rows=256, cols=1]{\" a \"}&{\" b \"}\" red\"\\end\" \"{array}\"]"},
      {"ruled", Ruled, "MATRIX column partition",
       "[red\"\\begin\" \"{array}{|rr}\\def\\QuorvaneMatrixValign{4}{\" a \"}&{\" b \"}\" red\"\\end\" \"{array}\"]"},
      {"arrow", Arrow, "Arrow has an unused second annotation",
       "[red\"\\xrightarrow\" \"{\" a \"} [second annotation: {\" b \"}]\"]"},
      {"foreign", Foreign, "Unregistered large operator glyph",
       "[red\"\\mathop\" \"{[U+0078]}\" red\"\\nolimits\" \"_{\" i \"}\"]"},
      {"pile", Pile, "PILE without content lines", "[red\"\\substack\" \"{}\"]"},
      {"accent", Accent, "EMBELL requires a character base", "[red\"\\dot\" \"{\" x \"}\"]"},
      {"wide", Wide, "Unregistered wide accent name", "[red\"\\widecheck\" \"{\" x \"}\"]"},
      {"strike", Strike, "Unregistered TMPL 36/3",
       "[red\"\\enclose\" \"{horizontalstrike,updiagonalstrike}{\" x \"}\"]"},
      {"dirac", Dirac, "Unregistered Dirac slot profile", "[red\"\\bra\" \"{\" a \"} [B: {\" b \"}]\"]"},
  };
  for (const TCase& C : Cases) {
    // The collector is shared by all cases; without this the count of one below would fail from
    // the second case on.
    Collector.Items.clear();
    TMathNode* Result = Context.AdmitTemplateProfiles(C.Node);
    EXPECT_EQ(Dump(Result), C.Tree) << C.Name;
    // A fatal check, because the lines after it read the first entry, which would not exist in an
    // empty list.
    ASSERT_EQ(Collector.Items.size(), 1u) << C.Name;
    EXPECT_EQ(Ascii(Collector.Items[0].Code), "compatibility.literal-template") << C.Name;
    EXPECT_EQ(Collector.Items[0].Severity, mdLoss) << C.Name;
    EXPECT_EQ(Ascii(Collector.Items[0].Encountered), C.Reason) << C.Name;
    // Red text must also satisfy the shared predicate, so other code can recognise a fallback by
    // asking it.
    for (const TMathNode* Item : Result->Items) {
      if (Item->Kind == nkText && Item->Color == DiagnosticRed) {
        EXPECT_TRUE(IsDiagnosticRedText(Item)) << C.Name;
      }
    }
  }
  // Every level entered was left again, including in the refused nodes.
  EXPECT_EQ(Context.Depth(), 0);
}

TEST_F(CapabilityNodes, FailuresOfThePass) {
  TMathNode* Unknown = Node(nkRow);
  // Forces a kind that the pass does not know, which is an error and not a case for the literal
  // fallback.
  Unknown->Kind = static_cast<TNodeKind>(22);
  try {
    Context.AdmitTemplateProfiles(Unknown);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meInvariant);
    EXPECT_EQ(ErrorText(E), "Unknown mathematical capability node kind");
  }
  // The depth returns to zero even when an exception leaves the pass, so the context can be used
  // again.
  EXPECT_EQ(Context.Depth(), 0);

  // Strict mode: the fallback's diagnostic is the error.
  TMathContext Strict(DefaultMathConversionLimits(), nullptr);
  TMathNode* Group = Strict.NewNode(nkGroup, msDisplay);
  try {
    Strict.AdmitTemplateProfiles(Group);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meUnsupported);
    // The thrown text joins the reason and the expected form with a colon; the collector above
    // stores the reason separately.
    EXPECT_EQ(ErrorText(E), "Unnormalized invisible group: Unregistered template layout and exact attachment geometry");
  }

  // The step budget counts visits and row entries: a long flat row exhausts it.
  TMathConversionLimits Few = DefaultMathConversionLimits();
  Few.MaxNodes = 40;
  TMathContext Small(Few, nullptr);
  TMathNode* Row = Small.NewNode(nkRow, msDisplay);
  TMathNode* X = Small.NewNode(nkSymbol, msDisplay);
  // One symbol is repeated 400 times, so just two nodes exist and the node limit is not reached by
  // creating them. The entries alone use up the work budget.
  Row->Items.assign(400, X);
  try {
    Small.AdmitTemplateProfiles(Row);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(E.Kind(), meResourceLimit);
    EXPECT_EQ(ErrorText(E), "Capability traversal work limit exceeded");
  }
  // The same context passes with 100 entries after failing with 400, so the count starts afresh
  // for each pass, and the budget is larger than MaxNodes itself.
  Row->Items.assign(100, X);
  EXPECT_NO_THROW(Small.AdmitTemplateProfiles(Row));

  // Merged fallback text is bounded by MaxOutputChars.
  TMathConversionLimits Short = DefaultMathConversionLimits();
  Short.MaxOutputChars = 4;
  TDiagnosticCollector Lenient(mcBestEffort);
  TMathContext Narrow(Short, &Lenient);
  TMathNode* Long = Narrow.NewNode(nkGroup, msDisplay);
  Long->A = Narrow.NewNode(nkText, msDisplay);
  // These four characters fit the limit exactly; what goes over is the literal added around them.
  // The collector is best-effort, yet the limit still throws.
  Long->A->Text = u"abcd";
  Long->A->Color = 0;
  try {
    Narrow.AdmitTemplateProfiles(Long);
    ADD_FAILURE();
  } catch (const ELatexMTEFError& E) {
    EXPECT_EQ(ErrorText(E), "Capability TEXT length exceeded");
  }
}

}  // namespace
