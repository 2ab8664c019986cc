// The layout commands of the dispatcher: fractions, radicals, \left ...
// \right, accents and decorations, annotations, extensible arrows, boxes,
// strikes and enclosures, laps, script constructs, stacks, spans and Dirac
// brackets. Where MTEF has no template for the exact layout, the nearest
// carried one is used and reported.
#include <charconv>

#include "mathconv/Capabilities.h"
#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace {

// SubStack tests this limit before it parses another row, so a stack of 255 rows is accepted and
// the start of a 256th fails with meResourceLimit.
constexpr int32_t MaxStackedLines = 255;
// Upper bound that ParseSpan applies to the column counts of \multicolumn and \hdotsfor. Larger
// counts are rejected, not clamped.
constexpr int32_t MaxSpan = 255;

// A null node yields false, so callers can pass the result of UnwrapRow straight in without
// testing it first.
bool IsOperatorKind(const TMathNode* Node) {
  return Node != nullptr && (Node->Kind == nkFunction || Node->Kind == nkBigOperator || Node->Kind == nkOperator);
}

// A trimmed decimal integer from 1 to MaxSpan, or 0.
int32_t ParseSpan(const std::u16string& Raw) {
  // Zero is never a valid span, so it doubles as the failure value and the callers turn it into a
  // syntax error. For example " 12 " gives 12, while "0", "256", "+3" and "1 2" give 0.
  const std::u16string Text = Trim(Raw);
  std::string Ascii;
  for (const char16_t Ch : Text) {
    // Checking for digits first keeps out a minus sign, which from_chars would accept, and makes
    // the narrowing to char below lossless.
    if (!IsAsciiDigit(Ch)) return 0;
    Ascii.push_back(static_cast<char>(Ch));
  }
  int32_t Value = 0;
  const auto [End, Ec] = std::from_chars(Ascii.data(), Ascii.data() + Ascii.size(), Value);
  // Empty text has no digits to convert, and a number too large for int32_t, such as 99999999999,
  // comes back with an error code. Both must be caught here, before the range test looks at Value.
  if (Ascii.empty() || Ec != std::errc() || End != Ascii.data() + Ascii.size()) return 0;
  return Value >= 1 && Value <= MaxSpan ? Value : 0;
}

// Two spellings of the same alignment marker, one as a macro definition and one as a skipped
// conditional block. Left accepts either of them.
struct TFenceMarker {
  const char16_t* Definition;
  const char16_t* Comment;
};
// The row index is itself the alignment value that Left stores in FenceAlignment, so the rows must
// stay in the order 0, 1, 2, and the loop bound of 3 in Left must change together with the row
// count.
constexpr TFenceMarker FenceAlignmentMarkers[] = {
    {u"\\def\\QuorvaneFenceAlignment{0}", u"\\iffalse Quorvane fence-alignment=0\\fi "},
    {u"\\def\\QuorvaneFenceAlignment{1}", u"\\iffalse Quorvane fence-alignment=1\\fi "},
    {u"\\def\\QuorvaneFenceAlignment{2}", u"\\iffalse Quorvane fence-alignment=2\\fi "},
};

// One row of the small lookup tables below. What Code means depends on the table: an accent Param,
// a character code or a set of enclosure bits.
struct TNamedCode {
  std::u16string_view Name;
  int32_t Code;
};

// Linear search in which the first matching row wins. Default has to be a value the table does not
// use, because it is how a caller recognizes a miss: 0 for the accent tables and -1 for
// enclosures.
int32_t FindCode(const TNamedCode* First, const TNamedCode* Last, std::u16string_view Name, int32_t Default = 0) {
  for (const TNamedCode* Row = First; Row != Last; ++Row)
    if (Row->Name == Name) return Row->Code;
  return Default;
}

// Keyed by command name without the backslash, as the dispatcher passes it to Accent. The codes go
// into Param of an nkAccent node when the base is a single symbol.
constexpr TNamedCode AccentEmbellishments[] = {
    {u"hat", 9}, {u"tilde", 8}, {u"bar", 17}, {u"vec", 11}, {u"dot", 2}, {u"ddot", 3}, {u"dddot", 4}, {u"ddddot", 24},
};

// Keyed with the backslash, unlike the table above, because AccentAnnotation compares the accent
// as it would be written in the source. It is consulted when the embellishment has supplied no
// glyph.
constexpr TNamedCode AccentGlyphs[] = {
    {u"\\hat", 0x02C6},   {u"\\vec", 0x2192},   {u"\\check", 0x02C7},    {u"\\breve", 0x02D8},
    {u"\\acute", 0x00B4}, {u"\\grave", 0x0060}, {u"\\mathring", 0x02DA},
};

// The codes are bit sets that Enclose combines with OR. The low byte holds box sides, the next
// byte strike directions, and bit 16 long division. "box" is 30 = 2 + 4 + 8 + 16, the four sides
// together, and "roundedbox" adds bit 1 to that. A new notation must stay within these ranges or
// Enclose will read it as something else.
constexpr TNamedCode EnclosureNotations[] = {
    {u"box", 30},
    {u"roundedbox", 31},
    {u"left", 2},
    {u"right", 4},
    {u"top", 8},
    {u"bottom", 16},
    {u"horizontalstrike", 1 << 8},
    {u"updiagonalstrike", 2 << 8},
    {u"downdiagonalstrike", 4 << 8},
    {u"longdiv", 1 << 16},
};

}  // namespace

// Handlers for the layout commands, reached through the table in LayoutAtomRows. A handler
// receives the current style, the command name without its backslash and the source position used
// for diagnostics, consumes the command's arguments from the token stream and returns the node
// built. Parsing has side effects on that stream, so the order of the ParseArgument and Read calls
// must follow the order of the arguments in the source.
struct TLatexParser::TLayoutAtoms {
  static void Report(TLatexParser& P, const char16_t* Code, const std::u16string& Encountered, const char16_t* Action,
                     const char16_t* Lost, int32_t Position) {
    // Reports a simplification: the content is kept but some layout detail is dropped. Enclose
    // calls Diagnose directly for an unknown notation because that case is graded as a loss.
    P.Diagnose(mdSimplification, Code, Encountered, Action, Lost, Position, -1);
  }
  static TMathNode* Symbol(TLatexParser& P, char16_t Code, TMathStyle Style) { return P.NewSymbol(Code, Style); }

  // ---- fractions and radicals ----

  static TMathNode* Fraction(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    // \dfrac and \tfrac override the surrounding style, and \frac inherits it. The chosen style
    // also decides the style of both parts through FractionPartStyle, so it has to be settled
    // before the arguments are parsed.
    const TMathStyle F = Name == u"dfrac" ? msDisplay : Name == u"tfrac" ? msText : Style;
    TMathNode* Node = P.NewNode(nkFraction, F);
    Node->A = P.ParseArgument(FractionPartStyle(F));
    Node->B = P.ParseArgument(FractionPartStyle(F));
    return Node;
  }

  // Both slash forms share this handler and differ just in Param. A further name added to the
  // table would fall into the \nicefrac branch.
  static TMathNode* SlashFraction(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    TMathNode* Node = P.NewNode(nkFraction, Style);
    Node->Param = Name == u"sfrac" ? 2 : 6;
    Node->A = P.ParseArgument(FractionPartStyle(Style));
    Node->B = P.ParseArgument(FractionPartStyle(Style));
    return Node;
  }

  static TMathNode* ContinuedFraction(TLatexParser& P, TMathStyle, const std::u16string&, int32_t Position) {
    std::u16string Alignment;
    // The alignment is consumed and checked but not stored in the node, so "l" and "r" produce the
    // same tree as no option. Other values are additionally reported.
    P.ReadOptionalParameter(Alignment);
    if (!Alignment.empty() && Alignment != u"l" && Alignment != u"r")
      Report(P, u"latex.cfrac-alignment", Alignment, u"Used a centered continued fraction", u"Unknown numerator alignment",
             Position);
    // The incoming style is ignored: the fraction is a display one however deeply it is nested,
    // with both parts parsed in text style. This keeps the inner levels of a nested \cfrac from
    // shrinking.
    TMathNode* Node = P.NewNode(nkFraction, msDisplay);
    Node->A = P.ParseArgument(msText);
    Node->B = P.ParseArgument(msText);
    Report(P, u"latex.continued-fraction", u"\\cfrac", u"Kept the continued fraction as nested display fractions",
           u"Additional struts and alignment", Position);
    return Node;
  }

  static TMathNode* SplitFraction(TLatexParser& P, TMathStyle, const std::u16string& Name, int32_t Position) {
    // The two arguments are lines of one broken expression, not numerator and denominator, so they
    // become a matrix of two rows and one column, with the first argument on top and no fraction
    // rule.
    TMathNode* Node = P.NewNode(nkMatrix, msText);
    Node->Rows = 2;
    Node->Cols = 1;
    Node->Param = 1;
    TMathNode* First = P.ParseArgument(msText);
    TMathNode* Second = P.ParseArgument(msText);
    Node->Items = {First, Second};
    Report(P, u"latex.split-fraction-layout", u"\\" + Name, u"Kept both textstyle continuation lines without a rule",
           u"Opposite line alignment, indentation and vertical fraction metrics", Position);
    return Node;
  }

  static TMathNode* Sqrt(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewNode(nkRoot, Style);
    if (P.IsChar(u'[')) {
      P.NextToken();
      // The expression parser is told to stop at a closing bracket, which it leaves as the current
      // token. The check that follows therefore tells a finished degree from input that ended or
      // broke off early.
      TMathNode* Index = UnwrapRow(P.ParseExpression(msScriptScript, ttBracket, true));
      if (!P.IsChar(u']')) P.Fail(u"Unclosed root degree", meSyntax);
      P.NextToken();
      // An empty degree is stored as null, so \sqrt[]{x} gives the same node as \sqrt{x}.
      Node->B = IsEmptyNode(Index) ? nullptr : Index;
    }
    Node->A = P.ParseArgument(Style);
    return Node;
  }

  static TMathNode* Root(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewNode(nkRoot, Style);
    // In \root n \of x the degree has no braces, so it runs up to the \of command. That token is
    // left in the stream, checked and then skipped before the radicand is read.
    Node->B = P.ParseExpression(msScriptScript, ttOf, true);
    if (!P.IsCommand(u"of")) P.Fail(u"Missing \\of in radical", meSyntax);
    P.NextToken();
    Node->A = P.ParseArgument(Style);
    return Node;
  }

  // The displacement has no counterpart in the tree, so its argument is swallowed and an empty row
  // is returned. The caller still gets a valid node, and the rest of the degree or expression
  // parses as if the command were absent.
  static TMathNode* RootOffset(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    std::u16string Argument;
    P.ReadBracedRaw(Argument);
    Report(P, u"latex.root-offset", u"\\" + Name + u"{" + Argument + u"}", u"Used the standard radical degree position",
           u"Manual radical degree displacement", Position);
    return P.NewNode(nkRow, Style);
  }

  // ---- \left ... \right ----

  static TMathNode* Left(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    TMathNode* Fence = P.NewNode(nkFence, Style);
    std::u16string LeftLiteral, RightLiteral;
    Fence->Code = P.ParseDelimiter(LeftLiteral);
    // The alignment marker is looked for directly after the left delimiter, before the body is
    // parsed, so that it does not become part of the content. The first matching row ends the
    // search, and without a marker the field keeps its initial value.
    for (int32_t Alignment = 0; Alignment < 3; ++Alignment) {
      const TFenceMarker& M = FenceAlignmentMarkers[Alignment];
      if (P.MatchMarker(M.Definition) || P.MatchMarker(M.Comment)) {
        Fence->FenceAlignment = Alignment;
        break;
      }
    }
    // FLeftDepth counts the \left groups that are open while the body is parsed. It must be
    // lowered on both ways out, so the catch block restores it and rethrows. Otherwise a failed
    // body would leave the parser believing it is still inside a group.
    ++P.FLeftDepth;
    TMathNode* Body;
    try {
      Body = UnwrapRow(P.ParseExpression(Style, ttRight, true));
    } catch (...) {
      --P.FLeftDepth;
      throw;
    }
    --P.FLeftDepth;
    if (!P.IsCommand(u"right")) P.Fail(u"Missing \\right", meSyntax);
    P.NextToken();
    Fence->Code2 = P.ParseDelimiter(RightLiteral);
    if (!LeftLiteral.empty() || !RightLiteral.empty())
      return P.WrapInDelimiters(Fence->Code, Fence->Code2, Style, Body, RightLiteral, LeftLiteral);
    // A negative selector means no fence template fits this pair of delimiters. The body is then
    // kept in a plain row between two ordinary symbols, and a delimiter with code 0 is left out
    // because it has nothing to draw.
    if (FenceTemplateSelector(Fence->Code, Fence->Code2) < 0) {
      Report(P, u"latex.mixed-fences", u"\\left...\\right", u"Kept both delimiters as ordinary symbols",
             u"Automatic delimiter sizing", Position);
      TMathNode* Row = P.NewNode(nkRow, Style);
      if (Fence->Code != 0) P.AppendToRow(Row, Symbol(P, Fence->Code, Style));
      P.AppendToRow(Row, Body);
      if (Fence->Code2 != 0) P.AppendToRow(Row, Symbol(P, Fence->Code2, Style));
      return Row;
    }
    // With neither side visible a fence would add nothing, so the body is returned alone.
    if (Fence->Code == 0 && Fence->Code2 == 0) return Body;
    Fence->A = Body;
    return Fence;
  }

  // ---- accents and decorations ----

  static TMathNode* Accent(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Node = P.NewNode(nkAccent, Style);
    // Unwrapping makes \hat{x} and \hat x look alike: the braces leave a row around one symbol,
    // and IsDecoratedSymbol has to see the symbol itself.
    Node->A = UnwrapRow(P.ParseArgument(Style));
    Node->Param = FindCode(std::begin(AccentEmbellishments), std::end(AccentEmbellishments), Name);
    if (IsDecoratedSymbol(Node->A)) return Node;
    Report(P, u"latex.group-accent", u"\\" + Name, u"Kept the base and used a wide accent or an upper annotation",
           u"Single-character accent positioning", Position);
    // A dotted accent over a group becomes an upper annotation made of separate dots. The same
    // node is converted, so Param, which still holds the embellishment code, has to be cleared.
    if (Name.find(u"dot") != std::u16string::npos) {
      const TMathStyle Script = ScriptStyleOf(Style);
      TMathNode* Dots = P.NewNode(nkRow, Script);
      // Starting at 2 makes the dot count equal to the name length minus two: "dot" gives 1,
      // "ddot" 2, "dddot" 3 and "ddddot" 4.
      for (size_t I = 2; I < Name.size(); ++I) Dots->Items.push_back(Symbol(P, 0x22C5, Script));
      Node->Kind = nkOverUnder;
      Node->Param = 0;
      Node->C = Dots;
      return Node;
    }
    // Param 100 together with a name in Text is the same form that WideDecoration builds. The last
    // branch stands for \vec, the one name of this handler that the earlier tests leave over, so a
    // new accent name needs its own branch.
    Node->Param = 100;
    Node->Text = Name == u"hat" ? u"widehat" : Name == u"tilde" ? u"widetilde" : Name == u"bar" ? u"overline"
                                                                                                : u"overrightarrow";
    return Node;
  }

  // Negation is an accent when the argument is one symbol. For a longer argument the same node is
  // turned into a strike across the whole base, with the same Param that \bcancel uses.
  static TMathNode* Not(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    TMathNode* Node = P.NewNode(nkAccent, Style);
    Node->Param = 10;
    Node->A = UnwrapRow(P.ParseArgument(Style));
    if (IsDecoratedSymbol(Node->A)) return Node;
    Report(P, u"latex.composite-negation", u"\\not", u"Used a cancellation stroke across the whole argument",
           u"Single-symbol negation positioning", Position);
    Node->Kind = nkStrike;
    Node->Param = 4;
    return Node;
  }

  static TMathNode* AccentAnnotation(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    const bool Below = Name == u"underaccent" || Name == u"undertilde";
    std::u16string AccentText = u"\\" + Name;
    if (Name == u"accentset" || Name == u"underaccent") {
      std::u16string Raw;
      P.ReadBracedRaw(Raw);
      AccentText = Trim(Raw);
    }
    const int32_t Embellishment =
        Name == u"undertilde" ? 30 : AccentCommandToEmbellishment(AccentText, Name == u"underaccent");
    TMathNode* Node = P.NewNode(nkAccent, Style);
    Node->A = P.ParseArgument(Style);
    Node->Param = Embellishment;
    // The compact accent form needs both a known embellishment and a single-symbol base. If either
    // is missing, the node becomes an over/under pair below, and the base is left as it was
    // parsed.
    if (Embellishment != 0 && IsDecoratedSymbol(UnwrapRow(Node->A))) {
      Node->A = UnwrapRow(Node->A);
      return Node;
    }
    Node->Kind = nkOverUnder;
    Node->Param = 0;
    const TMathStyle Script = ScriptStyleOf(Style);
    // The glyph is sought in a fixed order: the embellishment's own character, the AccentGlyphs
    // table, a literal single character, then a symbol name. Zero means not found yet, so each
    // later step runs just when the earlier ones have failed.
    char16_t Glyph = Embellishment != 0 ? EmbellishmentAccentCode(Embellishment) : 0;
    if (Glyph == 0) Glyph = static_cast<char16_t>(FindCode(std::begin(AccentGlyphs), std::end(AccentGlyphs), AccentText));
    // A lone character is used as its own glyph, except that "*" is replaced by the centered
    // operator 0x2217.
    if (Glyph == 0 && AccentText.size() == 1) Glyph = AccentText[0] == u'*' ? 0x2217 : AccentText[0];
    if (Glyph == 0 && AccentText.size() > 1 && AccentText[0] == u'\\') {
      char16_t Code = 0;
      if (SymbolNameToCode(std::u16string_view(AccentText).substr(1), Code)) Glyph = Code;
    }
    TMathNode* Annotation;
    if (Glyph != 0) {
      Annotation = Symbol(P, Glyph, Script);
      Report(P, u"latex.accent-position", AccentText, u"Kept the accent as a centered annotation",
             u"Accent attachment and font metrics", Position);
    } else {
      // No single glyph matches, so the accent text is parsed as an expression of its own at
      // script size. The position of the command is passed along with it.
      Annotation = P.ParseSubstring(AccentText, Script, Position);
      Report(P, u"latex.accent-position", AccentText, u"Kept the full accent expression as an annotation",
             u"Accent attachment and positioning", Position);
    }
    (Below ? Node->B : Node->C) = Annotation;
    return Node;
  }

  static TMathNode* WideDecoration(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // Text ends up holding a decoration name, not necessarily the command name. Synonyms are
    // folded here: \wideparen and \overarc become "overparen", and the paired harpoons become
    // double-headed arrows with a report, since their heads change shape.
    std::u16string Decoration = Name;
    if (Name == u"wideparen" || Name == u"overarc") Decoration = u"overparen";
    if (Name == u"overleftrightharpoon" || Name == u"underleftrightharpoon") {
      Report(P, u"latex.paired-harpoon-geometry", u"\\" + Name,
             u"Kept both directions, placement and the complete base using a native double-headed arrow",
             u"Harpoon head geometry", Position);
      Decoration = Name == u"overleftrightharpoon" ? u"overleftrightarrow" : u"underleftrightarrow";
    }
    TMathNode* Node = P.NewNode(nkAccent, Style);
    Node->Param = 100;
    Node->Text = Decoration;
    Node->A = P.ParseArgument(Style);
    return Node;
  }

  static TMathNode* UnderHarpoonDown(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Node = P.NewNode(nkOverUnder, Style);
    Node->A = P.ParseArgument(Style);
    Node->B = Symbol(P, 0x21C1, ScriptStyleOf(Style));
    Report(P, u"latex.under-harpoon-down-layout", u"\\" + Name,
           u"Kept the complete base and the exact rightward downward-barb glyph as a lower annotation",
           u"Stretching and exact attachment of the harpoon", Position);
    return Node;
  }

  static TMathNode* Decoration(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Node = P.NewNode(nkAccent, Style);
    Node->Param = 100;
    Node->A = P.ParseArgument(Style);
    if (Name == u"overlinesegment") Node->Text = u"overline";
    if (Name == u"underlinesegment") Node->Text = u"underline";
    if (Name == u"underparen") {
      Node->Kind = nkOverUnder;
      Node->Param = 0;
      Node->B = Symbol(P, 0x2323, ScriptStyleOf(Style));
    }
    Report(P, u"latex.decoration-layout", u"\\" + Name, u"Kept the base and decoration",
           u"Terminal caps or stretching of the lower arc", Position);
    return Node;
  }

  // ---- annotations above and below ----

  static TMathNode* OverSet(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    const TMathStyle Script = ScriptStyleOf(Style);
    TMathNode* Lower = nullptr;
    if (Name == u"stackrel" || Name == u"stackbin") {
      std::u16string Text;
      P.ReadOptionalRaw(Text);
      if (!Text.empty()) Lower = P.ParseSubstring(Text, Script, Position);
    }
    // In the source the annotation comes before the base, and it is parsed in script style while
    // the base keeps the surrounding one.
    TMathNode* Annotation = P.ParseArgument(Script);
    TMathNode* Base = P.ParseArgument(Style);
    TMathNode* Node = P.NewNode(nkOverUnder, Style);
    Node->A = Base;
    Node->B = Lower;
    (Name == u"underset" ? Node->B : Node->C) = Annotation;
    if (Name == u"stackbin")
      Report(P, u"latex.stackbin-class", u"\\stackbin", u"Kept base and both annotations",
             u"Explicit TeX binary-atom spacing", Position);
    // With nothing above or below, the base is returned by itself, so \overset{}{x} is the same as
    // x.
    if (IsEmptyNode(Node->B) && IsEmptyNode(Node->C)) return Base;
    TMathNode* Function = UnwrapRow(Base);
    // Over a function the annotation is turned into a script with limits placement instead of a
    // generic over/under pair. The function node must then be the direct base, which is why the
    // unwrapped node replaces the row.
    if (Function != nullptr && Function->Kind == nkFunction) {
      Node->Kind = nkScripts;
      Node->A = Function;
      Function->LimitsAboveBelow = true;
    }
    return Node;
  }

  static TMathNode* OverUnderSet(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewNode(nkOverUnder, Style);
    // The source order is upper annotation, lower annotation, base, so C is filled before B and A
    // last.
    Node->C = P.ParseArgument(ScriptStyleOf(Style));
    Node->B = P.ParseArgument(ScriptStyleOf(Style));
    Node->A = P.ParseArgument(Style);
    return Node;
  }

  static TMathNode* Brace(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Node = P.NewNode(nkHorizontalBrace, Style);
    // Only the bracket forms accept the two optional settings, rule thickness and then height.
    // They must be consumed before the base is parsed, and since neither is stored in the node,
    // giving one produces a report.
    if (Name.find(u"bracket") != std::u16string::npos) {
      Node->Code = 1;
      std::u16string Thickness, Height;
      P.ReadOptionalParameter(Thickness);
      P.ReadOptionalParameter(Height);
      if (!Thickness.empty())
        Report(P, u"latex.bracket-thickness", Thickness, u"Used default bracket rule", u"Custom thickness", Position);
      if (!Height.empty())
        Report(P, u"latex.bracket-height", Height, u"Used default bracket height", u"Custom height", Position);
    }
    // The base is parsed in display style whatever the surrounding style is. Param then records
    // the side: 1 for the "over" commands and 0 for the "under" ones.
    Node->A = P.ParseArgument(msDisplay);
    Node->Param = StartsWith(Name, u"over") ? 1 : 0;
    return Node;
  }

  static TMathNode* CancelTo(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    // The target value is written before the cancelled expression. The result nests the strike,
    // with the same Param as \cancel, inside an over/under pair whose upper part is the target.
    TMathNode* Target = P.ParseArgument(ScriptStyleOf(Style));
    TMathNode* Strike = P.NewNode(nkStrike, Style);
    Strike->Param = 2;
    Strike->A = P.ParseArgument(Style);
    TMathNode* Node = P.NewNode(nkOverUnder, Style);
    Node->A = Strike;
    Node->C = Target;
    Report(P, u"latex.cancelto", u"\\cancelto", u"Kept cancellation and target label above it",
           u"Arrow tip and slanted target positioning", Position);
    return Node;
  }

  // ---- extensible arrows ----

  static TMathNode* Arrow(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    char16_t Code = 0;
    int32_t Variation = 0;
    ExtensibleArrowByName(Name, Code, Variation);
    // The substitution has to happen before Code is stored in the node and before the template
    // lookup further down, so that the rest of the method treats this command as an ordinary right
    // arrow.
    if (Name == u"xhookrightarrow") {
      Report(P, u"compatibility.hook-right-arrow", u"\\xhookrightarrow",
             u"Used a native right arrow and retained both labels", u"Hook tail shape and its mathematical distinction",
             Position);
      Code = 0x2192;
    }
    const TMathStyle Script = ScriptStyleOf(Style);
    TMathNode* Node = P.NewNode(nkArrow, Style);
    Node->Code = Code;
    Node->Param = Variation;
    if (P.IsChar(u'[')) {
      P.NextToken();
      Node->B = P.ParseExpression(Script, ttBracket, true);
      if (!P.IsChar(u']')) P.Fail(u"Unclosed arrow label", meSyntax);
      P.NextToken();
    }
    Node->A = P.ParseArgument(Script);
    // The label bits of Param are settled here: 4 means an upper label and 8 a lower one. Upper
    // alone gives 4, both give 12, and none gives 0. A lower label alone is moved into A and
    // marked with 8, so A holds the label whenever there is exactly one.
    if (IsEmptyNode(Node->A) && !IsEmptyNode(Node->B)) {
      Node->A = Node->B;
      Node->B = nullptr;
      Node->Param |= 8;
    } else if (!IsEmptyNode(Node->A)) {
      Node->Param |= 4;
    }
    // An empty lower label becomes null. After the move above B is already null, so bit 8, set
    // there, is left as it is.
    if (IsEmptyNode(Node->B)) {
      Node->B = nullptr;
    } else {
      Node->Param |= 8;
    }
    int32_t Native = 0;
    if (ArrowTemplateVariation(Code, Native)) {
      // The two label bits are kept and the remaining bits are replaced by those of the template.
      // With Native 16, for example, an upper label gives 20 and no label gives 16.
      Node->Param = (Node->Param & 12) | Native;
      // In 16, 32 and 48 both label bits are clear, so this report concerns arrows without labels,
      // where the minimum width of the extensible arrow is lost.
      if (Node->Param == 16 || Node->Param == 32 || Node->Param == 48)
        Report(P, u"latex.empty-arrow-width", u"\\" + Name, u"Used a label-free long arrow with the same direction",
               u"Minimum width of an extensible arrow with empty labels", Position);
      return Node;
    }
    // Without a template the arrow becomes a symbol of ordinary width with the labels above and
    // below it. Bit 4 tells which side A belongs to: if it is clear, A is the lower label that was
    // moved earlier, or an empty argument, and goes back below.
    TMathNode* Glyph = Symbol(P, Code, Style);
    if (Code == 0x21A9 || Code == 0x21AA) Glyph->Text = Name;
    TMathNode* Result = P.NewNode(nkOverUnder, Style);
    Result->A = Glyph;
    if ((Node->Param & 4) != 0) {
      Result->C = Node->A;
      Result->B = Node->B;
    } else {
      Result->B = Node->A;
    }
    Report(P, u"latex.arrow-fixed-width", u"\\" + Name, u"Kept the arrow glyph and both labels at ordinary width",
           u"Stretching of an arrow shape without a verified native template", Position);
    return Result;
  }

  // ---- boxes, strikes, enclosures, laps ----

  static TMathNode* Boxed(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    // \boxed parses its content in display style, while the strike commands keep the surrounding
    // style. Param 30 selects the four sides, as for "box" in EnclosureNotations.
    if (Name == u"boxed") {
      TMathNode* Box = P.NewNode(nkBox, Style);
      Box->Param = 30;
      Box->A = P.ParseArgument(msDisplay);
      return Box;
    }
    TMathNode* Strike = P.NewNode(nkStrike, Style);
    // The values match the strike byte of EnclosureNotations: 2 and 4 are the two diagonals, 6 is
    // both of them for \xcancel, and the final 1 is the horizontal stroke of \sout. A name added
    // to this handler without its own test would also become a horizontal stroke.
    Strike->Param = Name == u"cancel" ? 2 : Name == u"bcancel" ? 4 : Name == u"xcancel" ? 6 : 1;
    Strike->A = P.ParseArgument(Style);
    return Strike;
  }

  static TMathNode* AlignedBox(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Raw;
    // The argument is taken raw and handed to ParseBoxedCells, because it can contain several
    // alignment cells that must all end up inside one frame.
    P.ReadBracedRaw(Raw);
    TMathNode* Box = P.NewNode(nkBox, Style);
    Box->Param = 30;
    Box->A = P.ParseBoxedCells(Raw, Position);
    Report(P, u"latex.aligned-box", u"\\Aboxed", u"Kept all argument cells inside one frame",
           u"Shared alignment with the surrounding rows", Position);
    return Box;
  }

  static TMathNode* Enclose(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    int32_t Bits = 0;
    std::u16string Item;
    // Finishes the notation collected so far. The empty check lets separators follow one another,
    // as in "box, left", without reporting an empty name.
    const auto TakeItem = [&]() {
      if (Item.empty()) return;
      // The default of -1 separates an unknown name from a valid code. An unknown notation is
      // reported and skipped, and the recognized ones still apply.
      const int32_t Code = FindCode(std::begin(EnclosureNotations), std::end(EnclosureNotations), Item, -1);
      if (Code < 0) {
        P.Diagnose(mdLoss, u"latex.enclosure-notation", Item, u"Kept the content and recognized enclosure notations",
                   u"Unknown enclosure notation", Position, -1);
      } else {
        Bits |= Code;
      }
      Item.clear();
    };
    for (const char16_t Ch : Raw) {
      if (Ch == u',' || Ch == u' ' || Ch == u'\t' || Ch == u'\n' || Ch == u'\r') {
        TakeItem();
      } else {
        Item.push_back(Ch);
      }
    }
    // The last notation has no separator after it, so it is still waiting in Item when the loop
    // ends.
    TakeItem();
    TMathNode* Node = P.ParseArgument(Style);
    // Wrappers are added from the inside out: long division, then the box, then strikes. The
    // strikes therefore cross the frame as well. For "box,updiagonalstrike" Bits is 30 + 512 =
    // 542, which splits into Sides 30 and Strokes 2.
    if ((Bits & (1 << 16)) != 0) {
      TMathNode* Division = P.NewNode(nkLongDivision, Style);
      Division->A = Node;
      Node = Division;
    }
    if (const int32_t Sides = Bits & 0xFF; Sides != 0) {
      TMathNode* Box = P.NewNode(nkBox, Style);
      Box->Param = Sides;
      Box->A = Node;
      Node = Box;
    }
    int32_t Strokes = (Bits >> 8) & 0xFF;
    // A horizontal stroke and diagonal strokes are put on separate nodes. Strokes 3, for instance,
    // gives an inner strike with Param 1 and an outer one with Param 2. Horizontal alone, or
    // diagonals alone, need one node.
    if ((Strokes & 1) != 0 && (Strokes & 6) != 0) {
      TMathNode* Strike = P.NewNode(nkStrike, Style);
      Strike->Param = 1;
      Strike->A = Node;
      Node = Strike;
      Strokes &= 6;
    }
    if (Strokes != 0) {
      TMathNode* Strike = P.NewNode(nkStrike, Style);
      Strike->Param = Strokes;
      Strike->A = Node;
      Node = Strike;
    }
    return Node;
  }

  static TMathNode* FramedText(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    int32_t Frame = -1;
    if (Name == u"fcolorbox") {
      // \fcolorbox has two color arguments, border first and background second. The second is
      // parsed just to move past it, since the box has no fill.
      Frame = P.ParseColor();
      P.ParseColor();
      Report(P, u"latex.box-background", u"\\fcolorbox", u"Kept border and mathematical content", u"Box background fill",
             Position);
    }
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    TMathNode* Box = P.NewNode(nkBox, Style);
    Box->Param = 30;
    Box->A = P.ParseTextInCurrentFont(Raw, msText, false, Position);
    // The border color is set on the box node alone, and the content is given black explicitly, so
    // the two colors stay separate.
    if (Name == u"fcolorbox") {
      Box->Color = Frame;
      P.ApplyColor(Box->A, ColorBlack);
    }
    Report(P, u"latex.text-box", u"\\" + Name, u"Used a mathematical frame", u"Text-mode framing metrics", Position);
    return Box;
  }

  // Common tail of \hbox, \raisebox and the scaling and rotating commands: it reads the final
  // braced argument as text in the current font. Their leading arguments must already have been
  // consumed.
  static TMathNode* TextBox(TLatexParser& P, int32_t Position) {
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    return P.ParseTextInCurrentFont(Raw, msText, false, Position);
  }

  static TMathNode* HBox(TLatexParser& P, TMathStyle, const std::u16string&, int32_t Position) {
    TMathNode* Node = TextBox(P, Position);
    Report(P, u"latex.hbox-layout", u"\\hbox", u"Kept text and embedded mathematics", u"Box packing metrics", Position);
    return Node;
  }

  static TMathNode* RaiseBox(TLatexParser& P, TMathStyle, const std::u16string&, int32_t Position) {
    std::u16string Ignored;
    // The shift and the two optional sizes are read just to reach the content, in the order in
    // which they are written, and the values are dropped.
    P.ReadDimension(false, Ignored);
    P.ReadOptionalParameter(Ignored);
    P.ReadOptionalParameter(Ignored);
    TMathNode* Node = TextBox(P, Position);
    Report(P, u"latex.raisebox", u"\\raisebox", u"Kept visible box content", u"Vertical displacement and box metrics",
           Position);
    return Node;
  }

  static TMathNode* TransformBox(TLatexParser& P, TMathStyle, const std::u16string& Name, int32_t Position) {
    if (P.IsChar(u'*')) P.NextToken();
    std::u16string Ignored;
    // The three commands place their settings differently: \rotatebox has an option and then a
    // braced angle, \scalebox a braced factor and then an option, and \resizebox two braced sizes.
    // Reading the wrong pattern would make TextBox take a setting for the content.
    if (Name == u"rotatebox") {
      P.ReadOptionalParameter(Ignored);
      P.ReadBracedRaw(Ignored);
    } else if (Name == u"scalebox") {
      P.ReadBracedRaw(Ignored);
      P.ReadOptionalParameter(Ignored);
    } else {
      P.ReadBracedRaw(Ignored);
      P.ReadBracedRaw(Ignored);
    }
    TMathNode* Node = TextBox(P, Position);
    Report(P, u"latex.transform-box", u"\\" + Name,
           u"Kept the complete mathematical content at its normal size/orientation",
           u"Scaling, rotation and transformed bounding box", Position);
    return Node;
  }

  static TMathNode* BalancedBox(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Node = P.ParseArgument(Style);
    Report(P, u"latex.box-alignment", u"\\" + Name, u"Kept the balanced box content",
           u"Text box baseline and packing rules", Position);
    return Node;
  }

  static TMathNode* MathBox(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // The bracket is tested first so that the metrics report appears just when a width was really
    // given.
    if (Name == u"mathmakebox" && P.IsChar(u'[')) {
      std::u16string Width, Placement;
      P.ReadOptionalParameter(Width);
      P.ReadOptionalParameter(Placement);
      Report(P, u"latex.mathmakebox-metrics", Width + u";" + Placement, u"Used natural box width",
             u"Explicit width and horizontal placement", Position);
    }
    TMathNode* Node = P.ParseArgument(Style);
    // An operator argument is put inside a group, so that the node returned is no longer of an
    // operator kind and code that tests the kind sees an ordinary group.
    if (IsOperatorKind(Node)) {
      TMathNode* Group = P.NewNode(nkGroup, Style);
      Group->A = Node;
      Node = Group;
    }
    Report(P, u"latex.mathbox-layout", u"\\" + Name, u"Kept the complete mathematical argument as one group",
           u"Text-box packing and atom spacing", Position);
    return Node;
  }

  static TMathNode* Lap(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    std::u16string Ignored;
    // The optional argument is consumed and dropped. If it were left in the stream, it would be
    // taken for the content.
    P.ReadOptionalParameter(Ignored);
    TMathNode* Node = P.ParseArgument(Style);
    Report(P, u"latex.box-metrics", u"\\" + Name, u"Kept visible content at its natural position",
           u"Zero box width/height or overlap", Position);
    return Node;
  }

  static TMathNode* StyledLap(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // An optional style may come before the content, and when present it replaces the surrounding
    // style for the argument. The tree is built the same way for the cramped and the plain forms,
    // and they differ in the report alone.
    const TMathStyle Chosen = P.ReadMathStyleOption(Style, Position);
    TMathNode* Node = P.ParseArgument(Chosen);
    if (StartsWith(Name, u"cramped")) {
      Report(P, u"latex.cramped-layout", u"\\" + Name, u"Kept the selected style and complete argument",
             u"Cramped index placement and optional overlapping width", Position);
    } else {
      Report(P, u"latex.mathlap-metrics", u"\\" + Name, u"Kept the selected style and content",
             u"Zero width and overlap", Position);
    }
    return Node;
  }

  static TMathNode* SmashOperator(TLatexParser& P, TMathStyle, const std::u16string&, int32_t Position) {
    std::u16string Side;
    P.ReadOptionalParameter(Side);
    if (!Side.empty() && Side != u"l" && Side != u"r" && Side != u"lr" && Side != u"rl")
      Report(P, u"latex.smashoperator-side", Side, u"Used natural operator width", u"Unknown overlapping side option",
             Position);
    // The argument is always parsed in display style. The node returned is this one, so changes
    // made below through Inner and Base take effect inside it.
    TMathNode* Node = P.ParseArgument(msDisplay);
    TMathNode* Inner = UnwrapRow(Node);
    // An operator with scripts is found one level down, as the base of an nkScripts node, and just
    // there are limits forced above and below. An operator without scripts needs no change.
    // Content that is neither is kept and reported.
    TMathNode* Base = Inner != nullptr && Inner->Kind == nkScripts ? UnwrapRow(Inner->A) : nullptr;
    if (IsOperatorKind(Base)) {
      Base->LimitsAboveBelow = true;
    } else if (!IsOperatorKind(Inner)) {
      Report(P, u"latex.smashoperator-content", u"\\smashoperator", u"Kept the complete mathematical argument",
             u"Operator-only width adjustment", Position);
    }
    Report(P, u"latex.smashoperator", u"\\smashoperator", u"Kept the display operator and its limits",
           u"Overlapping limit width on the selected side", Position);
    return Node;
  }

  // ---- script constructs ----

  static TMathNode* PreScript(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewNode(nkPreScripts, Style);
    // The arguments come as superscript, subscript, base, so \prescript{14}{6}{C} puts 14 in C, 6
    // in B and the letter in A. With both scripts empty the base is returned alone.
    Node->C = P.ParseArgument(ScriptStyleOf(Style));
    Node->B = P.ParseArgument(ScriptStyleOf(Style));
    Node->A = P.ParseArgument(Style);
    if (IsEmptyNode(Node->B) && IsEmptyNode(Node->C)) return Node->A;
    if (IsEmptyNode(Node->B)) {
      const TMathNode* Prime = UnwrapRow(Node->C);
      TMathNode* Base = UnwrapRow(Node->A);
      // A reversed prime 0x2035 standing alone as the upper script can be folded into an accent on
      // the base. This needs a single-symbol base, equal colors, the default symbol style and the
      // expected script size, because the accent node keeps none of these separately. In other
      // cases the prescript form stays.
      if (Prime != nullptr && Prime->Kind == nkSymbol && Prime->Code == 0x2035 && Prime->Style == ssDefault &&
          Base != nullptr && Prime->Color == Base->Color &&
          ScriptLevel(Prime->MathStyle) == ScriptLevel(ScriptStyleOf(Style)) && IsDecoratedSymbol(Base)) {
        TMathNode* Accent = P.NewNode(nkAccent, Style);
        Accent->Param = 7;
        Accent->A = Base;
        Accent->Color = Base->Color;
        return Accent;
      }
    }
    return Node;
  }

  static TMathNode* SideSet(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    // Reads one braced list that holds scripts without a base. Open and Close are the error
    // messages for a missing brace, not the braces themselves. An empty group serves as the base
    // for ParseScripts, and getting that same node back means there were no scripts, which is
    // returned as null.
    const auto ScriptList = [&](const char16_t* Open, const char16_t* Close) {
      if (P.FToken.Kind != tkOpen) P.Fail(Open, meSyntax);
      P.NextToken();
      TMathNode* Empty = P.NewNode(nkGroup, Style);
      TMathNode* Scripts = P.ParseScripts(Empty, Style);
      if (P.FToken.Kind != tkClose) P.Fail(Close, meSyntax);
      P.NextToken();
      return Scripts == Empty ? nullptr : Scripts;
    };
    TMathNode* LeftScripts = ScriptList(u"Expected left script list", u"Expected end of left scripts");
    TMathNode* RightScripts = ScriptList(u"Expected right script list", u"Expected end of right scripts");
    TMathNode* Op = UnwrapRow(P.ParseArgument(Style));
    // The scripts need an operator to attach to, so another kind of argument, or an empty one, is
    // a syntax error and not a simplification.
    if (!IsOperatorKind(Op) || IsEmptyNode(Op)) P.Fail(u"Expected an operator in sideset", meSyntax);
    if (LeftScripts == nullptr && RightScripts == nullptr) {
      Op->LimitsAboveBelow = Style == msDisplay;
      return Op;
    }
    Op->LimitsAboveBelow = RightScripts == nullptr && Op->Kind == nkBigOperator && Op->Code == 0x2211 &&
                           !IsTemplateAdmitted(16, 0);
    TMathNode* Inner = Op;
    if (RightScripts != nullptr) {
      // The operator takes the place of the empty group as base of the right scripts. The left
      // scripts node just supplies its B and C to a prescript node around that, so the nesting is
      // prescripts, then scripts, then operator.
      RightScripts->A = Op;
      Inner = RightScripts;
    }
    if (LeftScripts != nullptr) {
      TMathNode* Pre = P.NewNode(nkPreScripts, Style);
      Pre->A = Inner;
      Pre->B = LeftScripts->B;
      Pre->C = LeftScripts->C;
      Inner = Pre;
    }
    // The outer operator node makes the whole construct count as one operator. Its limits flag
    // follows the surrounding style and is independent of the flag set on the inner operator
    // above.
    TMathNode* Result = P.NewNode(nkOperator, Style);
    Result->A = Inner;
    Result->LimitsAboveBelow = Style == msDisplay;
    return Result;
  }

  static TMathNode* Tensor(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    if (P.IsChar(u'*')) P.NextToken();
    std::u16string Pre, Indices;
    TMathNode* Base;
    // \tensor has optional leading indices and a base, while \indices has neither and gets an
    // empty row to hang its columns on.
    if (Name == u"tensor") {
      P.ReadOptionalRaw(Pre);
      Base = P.ParseArgument(Style);
    } else {
      Base = P.NewNode(nkRow, Style);
    }
    P.ReadBracedRaw(Indices);
    // Leading indices are applied first, so the trailing ones are attached to the base together
    // with its left columns. Swapping the two calls would change the nesting.
    if (!Pre.empty()) Base = P.ParseTensorIndices(Pre, Base, Position, Style, true);
    TMathNode* Result = P.ParseTensorIndices(Indices, Base, Position, Style, false);
    Report(P, u"latex.tensor-layout", u"\\" + Name, u"Kept the ordered nonempty upper/lower index columns",
           u"Package-specific column widths, vertical struts and starred spacing", Position);
    return Result;
  }

  // ---- stacks and spans ----

  static TMathNode* SubStack(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    if (P.FToken.Kind != tkOpen) P.Fail(u"Expected substack argument", meSyntax);
    P.NextToken();
    TMathNode* Pile = P.NewNode(nkPile, Style);
    Pile->Param = 2;
    // A pass parses one row and then either stops at the closing brace or consumes a separator. At
    // least one row is always produced, even for empty braces.
    for (;;) {
      if (static_cast<int32_t>(Pile->Items.size()) >= MaxStackedLines) P.Fail(u"Too many stacked lines", meResourceLimit);
      Pile->Items.push_back(P.ParseExpression(msScript, ttSubstack, true));
      if (P.FToken.Kind == tkClose) break;
      if (P.IsCommand(u"\\")) {
        P.NextToken();
        if (P.IsChar(u'*')) {
          P.NextToken();
          Report(P, u"latex.row-break-star", u"Starred row break", u"Kept the row boundary", u"Page-break suppression",
                 Position);
        }
        std::u16string Spacing;
        P.ReadOptionalParameter(Spacing);
        if (!Spacing.empty())
          Report(P, u"latex.substack-row-spacing", Spacing, u"Kept all script-size rows with standard interline spacing",
                 u"Explicit vertical distance between stacked rows", Position);
      } else if (P.IsCommand(u"cr")) {
        P.NextToken();
      } else {
        P.Fail(u"Expected substack row separator", meSyntax);
      }
      // A separator directly before the closing brace does not open another row, so {a\\b\\} gives
      // two rows, not three.
      if (P.FToken.Kind == tkClose) break;
    }
    P.NextToken();
    Pile->Rows = static_cast<int32_t>(Pile->Items.size());
    Pile->Cols = 1;
    return Pile;
  }

  static TMathNode* MultiColumn(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Raw, ColumnFormat;
    P.ReadBracedRaw(Raw);
    // The count and the column format are read raw, since neither is mathematics. The content then
    // sits in a group that carries the span, so the number of covered columns stays with the cell.
    const int32_t Span = ParseSpan(Raw);
    if (Span == 0) P.Fail(u"Invalid column span", meSyntax);
    P.ReadBracedRaw(ColumnFormat);
    TMathNode* Group = P.NewNode(nkGroup, Style);
    Group->Span = Span;
    Group->Text = ColumnFormat;
    Group->A = P.ParseArgument(Style);
    Report(P, u"latex.multicolumn", u"\\multicolumn", u"Kept content in the first spanned cell and retained empty cells",
           u"Merged-cell geometry and local alignment", Position);
    return Group;
  }

  static TMathNode* HDotsFor(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Ignored, Raw;
    // The optional spacing factor comes before the count and is dropped. One ellipsis symbol
    // stands for the dotted row, and Span records how many columns it covers.
    P.ReadOptionalParameter(Ignored);
    P.ReadBracedRaw(Raw);
    const int32_t Span = ParseSpan(Raw);
    if (Span == 0) P.Fail(u"Invalid dotted column span", meSyntax);
    TMathNode* Group = P.NewNode(nkGroup, Style);
    Group->Span = Span;
    Group->A = Symbol(P, 0x2026, Style);
    Report(P, u"latex.dotted-span", u"\\hdotsfor", u"Kept dots in the first spanned cell",
           u"Continuous dots across multiple columns", Position);
    return Group;
  }

  // ---- Dirac brackets ----

  static TMathNode* Dirac(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    const bool Both = Name == u"braket" || Name == u"Braket";
    // The separator position is saved because brackets can nest: an inner \braket sets its own
    // position while the outer content is still being parsed. It is restored on both the normal
    // and the failing path.
    const int32_t Saved = P.FDiracSeparatorPos;
    TMathNode* Content;
    try {
      // The bar has to be located before the content is parsed, because the parser uses this
      // position to flag the matching item as the separator.
      if (Both) P.FDiracSeparatorPos = P.FindTopLevelBar();
      Content = P.ParseArgument(Style);
    } catch (...) {
      P.FDiracSeparatorPos = Saved;
      throw;
    }
    P.FDiracSeparatorPos = Saved;
    TMathNode* Node = P.NewNode(nkDirac, Style);
    // Param tells which halves exist: 1 is a bra with its content in A, 2 a ket with its content
    // in B, and 3 both.
    if (Name == u"bra" || Name == u"Bra") {
      Node->Param = 1;
      Node->A = Content;
      return Node;
    }
    if (!Both) {
      Node->Param = 2;
      Node->B = Content;
      return Node;
    }
    Node->Param = 3;
    Node->A = P.NewNode(nkRow, Style);
    Node->B = P.NewNode(nkRow, Style);
    std::vector<TMathNode*> Items;
    // Content may be a row or one single node. Both are brought into one list, so the split below
    // handles them alike.
    if (Content != nullptr && Content->Kind == nkRow) {
      Items = Content->Items;
    } else if (Content != nullptr) {
      Items.push_back(Content);
    }
    bool Separated = false;
    for (TMathNode* Item : Items) {
      // The first flagged item is dropped, as the bracket draws that bar itself, and what follows
      // goes to the right half. \braket{a|b} puts a in A and b in B. A later flagged item would be
      // kept as content.
      if (!Separated && Item->DiracSeparator) {
        Item->DiracSeparator = false;
        Separated = true;
        continue;
      }
      (Separated ? Node->B : Node->A)->Items.push_back(Item);
    }
    // Without a bar there are no two halves to show, so the node becomes an ordinary fence with
    // the angle brackets 0x27E8 and 0x27E9 around the whole content. The rows filled above are
    // discarded.
    if (!Separated) {
      Node->Kind = nkFence;
      Node->Param = 0;
      Node->Code = 0x27E8;
      Node->Code2 = 0x27E9;
      Node->A = Content;
      Node->B = nullptr;
    }
    return Node;
  }
};

// Maps command names, without the backslash, to their handlers. Several handlers serve many names
// and branch on the name they receive, often with a final default, so before adding a row check
// which branch the new name will take.
const std::vector<TLatexParser::TAtomRow>& TLatexParser::LayoutAtomRows() {
  using L = TLayoutAtoms;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid for callers that hold on to it.
  static const std::vector<TAtomRow> Rows = {
      {u"frac", L::Fraction},
      {u"dfrac", L::Fraction},
      {u"tfrac", L::Fraction},
      {u"splitfrac", L::SplitFraction},
      {u"splitdfrac", L::SplitFraction},
      {u"cramped", L::StyledLap},
      {u"crampedllap", L::StyledLap},
      {u"crampedclap", L::StyledLap},
      {u"crampedrlap", L::StyledLap},
      {u"mathmbox", L::MathBox},
      {u"mathmakebox", L::MathBox},
      {u"Aboxed", L::AlignedBox},
      {u"sfrac", L::SlashFraction},
      {u"nicefrac", L::SlashFraction},
      {u"boxed", L::Boxed},
      {u"cancel", L::Boxed},
      {u"bcancel", L::Boxed},
      {u"xcancel", L::Boxed},
      {u"xrightarrow", L::Arrow},
      {u"xleftarrow", L::Arrow},
      {u"xleftrightarrow", L::Arrow},
      {u"xRightarrow", L::Arrow},
      {u"xLeftarrow", L::Arrow},
      {u"xLeftrightarrow", L::Arrow},
      {u"xleftharpoonup", L::Arrow},
      {u"xleftharpoondown", L::Arrow},
      {u"xrightharpoonup", L::Arrow},
      {u"xrightharpoondown", L::Arrow},
      {u"xrightleftharpoons", L::Arrow},
      {u"xleftrightharpoons", L::Arrow},
      {u"xrightleftarrows", L::Arrow},
      {u"xleftrightarrows", L::Arrow},
      {u"xmapsto", L::Arrow},
      {u"xhookrightarrow", L::Arrow},
      {u"xhookleftarrow", L::Arrow},
      {u"xtwoheadrightarrow", L::Arrow},
      {u"xtwoheadleftarrow", L::Arrow},
      {u"xlongequal", L::Arrow},
      {u"prescript", L::PreScript},
      {u"sideset", L::SideSet},
      {u"multicolumn", L::MultiColumn},
      {u"hdotsfor", L::HDotsFor},
      {u"substack", L::SubStack},
      {u"bra", L::Dirac},
      {u"Bra", L::Dirac},
      {u"ket", L::Dirac},
      {u"Ket", L::Dirac},
      {u"braket", L::Dirac},
      {u"Braket", L::Dirac},
      {u"cancelto", L::CancelTo},
      {u"enclose", L::Enclose},
      {u"smashoperator", L::SmashOperator},
      {u"mathclap", L::StyledLap},
      {u"mathllap", L::StyledLap},
      {u"mathrlap", L::StyledLap},
      {u"smash", L::Lap},
      {u"clap", L::Lap},
      {u"llap", L::Lap},
      {u"rlap", L::Lap},
      {u"root", L::Root},
      {u"uproot", L::RootOffset},
      {u"leftroot", L::RootOffset},
      {u"cfrac", L::ContinuedFraction},
      {u"sqrt", L::Sqrt},
      {u"left", L::Left},
      {u"overset", L::OverSet},
      {u"underset", L::OverSet},
      {u"stackrel", L::OverSet},
      {u"stackbin", L::OverSet},
      {u"overbrace", L::Brace},
      {u"underbrace", L::Brace},
      {u"overbracket", L::Brace},
      {u"underbracket", L::Brace},
      {u"hat", L::Accent},
      {u"tilde", L::Accent},
      {u"bar", L::Accent},
      {u"vec", L::Accent},
      {u"dot", L::Accent},
      {u"ddot", L::Accent},
      {u"dddot", L::Accent},
      {u"ddddot", L::Accent},
      {u"accentset", L::AccentAnnotation},
      {u"underaccent", L::AccentAnnotation},
      {u"undertilde", L::AccentAnnotation},
      {u"check", L::AccentAnnotation},
      {u"breve", L::AccentAnnotation},
      {u"acute", L::AccentAnnotation},
      {u"grave", L::AccentAnnotation},
      {u"mathring", L::AccentAnnotation},
      {u"not", L::Not},
      {u"overline", L::WideDecoration},
      {u"underline", L::WideDecoration},
      {u"widehat", L::WideDecoration},
      {u"widetilde", L::WideDecoration},
      {u"overrightarrow", L::WideDecoration},
      {u"overleftarrow", L::WideDecoration},
      {u"overleftrightarrow", L::WideDecoration},
      {u"underrightarrow", L::WideDecoration},
      {u"underleftarrow", L::WideDecoration},
      {u"underleftrightarrow", L::WideDecoration},
      {u"overparen", L::WideDecoration},
      {u"wideparen", L::WideDecoration},
      {u"overarc", L::WideDecoration},
      {u"overgroup", L::WideDecoration},
      {u"overleftharpoon", L::WideDecoration},
      {u"overrightharpoon", L::WideDecoration},
      {u"underleftharpoon", L::WideDecoration},
      {u"underrightharpoon", L::WideDecoration},
      {u"overleftrightharpoon", L::WideDecoration},
      {u"underleftrightharpoon", L::WideDecoration},
      {u"underrightharpoondown", L::UnderHarpoonDown},
      {u"overunderset", L::OverUnderSet},
      {u"sout", L::Boxed},
      {u"fbox", L::FramedText},
      {u"fcolorbox", L::FramedText},
      {u"underparen", L::Decoration},
      {u"overlinesegment", L::Decoration},
      {u"underlinesegment", L::Decoration},
      {u"raisebox", L::RaiseBox},
      {u"scalebox", L::TransformBox},
      {u"resizebox", L::TransformBox},
      {u"rotatebox", L::TransformBox},
      {u"hbox", L::HBox},
      {u"vcenter", L::BalancedBox},
      {u"vbox", L::BalancedBox},
      {u"tensor", L::Tensor},
      {u"indices", L::Tensor},
  };
  return Rows;
}
