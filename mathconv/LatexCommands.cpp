// The atom dispatcher: a braced group, one character, or one command with its
// arguments. Each command family is a handler in one table of names; the
// name classes of the symbol tables are consulted only after every specific
// command has been ruled out.
#include <unordered_map>

#include "mathconv/LatexParser.h"
#include "mathconv/LatexParserUtil.h"
#include "mathconv/SymbolTables.h"

using namespace latexparser;

namespace {

bool IsOperatorKind(const TMathNode* Node) {
  return Node != nullptr && (Node->Kind == nkFunction || Node->Kind == nkBigOperator || Node->Kind == nkOperator);
}

// Names that stop the parse with meUnsupported instead of turning into a red literal. ParseCommand
// asks for them last before giving up, so a name that a handler or symbol class knows would not be
// refused. \end and \right belong here because reaching the atom parser means that no opening
// counterpart took them.
const TNameSet& RefusedCommands() {
  static const TNameSet Names{
      u"def",      u"edef",        u"gdef",        u"xdef",          u"let",       u"futurelet",
      u"newcommand", u"renewcommand", u"providecommand", u"newenvironment", u"renewenvironment",
      u"input",    u"include",     u"usepackage",  u"documentclass", u"catcode",   u"csname",
      u"endcsname", u"expandafter", u"noexpand",   u"if",            u"ifx",       u"ifnum",
      u"else",     u"fi",          u"write",       u"read",          u"openout",   u"openin",
      u"immediate", u"special",    u"end",         u"right"};
  return Names;
}

const TNameSet& GlyphVariantSymbols() {
  static const TNameSet Names{u"bot",          u"lvertneqq",     u"gvertneqq",    u"varsubsetneq",
                              u"varsupsetneq", u"varsubsetneqq", u"varsupsetneqq"};
  return Names;
}

// Standard commands that are plain spellings of what the vocabulary carries,
// with the text each one stands for.
struct TPlainSpelling {
  std::u16string_view Name;
  // LaTeX source that PlainSpelling parses again, so it must not lead back to its own Name, or the
  // parse would recurse.
  std::u16string_view Text;
};

// Table adds these after its own rows and does not replace an existing entry, so a name listed in
// both places keeps the handler from there.
constexpr TPlainSpelling PlainSpellings[] = {
    {u"iff", u"\\;\\Longleftrightarrow\\;"},
    {u"implies", u"\\;\\Longrightarrow\\;"},
    {u"impliedby", u"\\;\\Longleftarrow\\;"},
    {u"hdots", u"\\ldots"},
    {u"mathellipsis", u"\\ldots"},
    {u"And", u"\\mathbin{\\&}"},
    // Text symbols that LaTeX also allows in mathematics.
    {u"dag", u"\\dagger"},
    {u"ddag", u"\\ddagger"},
    {u"S", u"\\mathsection"},
    {u"P", u"\\mathparagraph"},
    {u"pounds", u"\\mathsterling"},
    {u"copyright", u"\\text{\u00A9}"},
};

}  // namespace

// ---- the command families ----

struct TLatexParser::TCommandAtoms {
  // Maps a command name without backslash to its handler. A handler runs after the command token
  // has been consumed, so P.FToken is the first token behind the name, and Position points back at
  // the command for diagnostics. A non-null result ends the dispatch; null lets ParseCommand go on
  // to functions, operators and symbols.
  static const std::unordered_map<std::u16string_view, TAtomHandler>& Table();

  // The result for a command that shows nothing. It is an empty row rather than null, because null
  // would tell ParseCommand that the handler declined.
  static TMathNode* Empty(TLatexParser& P, TMathStyle Style) { return P.NewNode(nkRow, Style); }
  static void Report(TLatexParser& P, const char16_t* Code, const std::u16string& Encountered, const char16_t* Action,
                     const char16_t* Lost, int32_t Position) {
    P.Diagnose(mdSimplification, Code, Encountered, Action, Lost, Position, -1);
  }
  // Consumes the star if there is one, so calling it also moves the token stream; callers that
  // ignore the result, such as Label, want just that.
  static bool ReadStar(TLatexParser& P) {
    if (!P.IsChar(u'*')) return false;
    P.NextToken();
    return true;
  }

  // The optional argument is read and dropped, because left in the stream it would be parsed as
  // visible content.
  static TMathNode* MoveEqLeft(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Ignored;
    P.ReadOptionalParameter(Ignored);
    Report(P, u"latex.move-equation-left", u"\\MoveEqLeft", u"Kept subsequent visible mathematics",
           u"Indentation and the implicit alignment boundary", Position);
    return Empty(P, Style);
  }

  // The argument affects only the width given to the dots, so it must be consumed without being
  // parsed.
  static TMathNode* VdotsWithin(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Ignored;
    P.ReadBracedRaw(Ignored);
    Report(P, u"latex.vdots-width", u"\\vdotswithin", u"Kept vertical dots",
           u"Width and centering relative to the argument", Position);
    return P.NewSymbol(0x22EE, Style);
  }

  static TMathNode* XMathStrut(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    std::u16string Ignored;
    P.ReadOptionalParameter(Ignored);
    P.ReadBracedRaw(Ignored);
    Report(P, u"latex.variable-strut", u"\\xmathstrut", u"Omitted the invisible strut",
           u"Explicit minimum height and depth", Position);
    return Empty(P, Style);
  }

  static TMathNode* GeneralizedFraction(TLatexParser& P, TMathStyle Style, const std::u16string& Name,
                                        int32_t Position) {
    return P.ParseGeneralizedFraction(Style, Name, Position);
  }

  static TMathNode* Qed(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    Report(P, u"latex.qed-square", u"\\" + Name, u"Placed the standard open proof square at the current position",
           u"Proof-state handling, custom QED symbols and right-margin alignment", Position);
    return P.NewSymbol(0x25A1, Style);
  }

  // A bare big operator is returned as itself; anything else, including a null argument, is
  // wrapped in an nkOperator node. The limits flag is then overwritten in both cases, so
  // \mathop{\int} in display style takes limits above and below, which ParseCommand does not give
  // a plain \int.
  static TMathNode* MathOp(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Argument = P.ParseArgument(Style);
    TMathNode* Result = Argument;
    if (Argument == nullptr || Argument->Kind != nkBigOperator) {
      Result = P.NewNode(nkOperator, Style);
      Result->A = Argument;
    }
    Result->LimitsAboveBelow = Style == msDisplay;
    return Result;
  }

  static TMathNode* AtomClass(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Argument = P.ParseArgument(Style);
    Report(P, u"latex.atom-class", u"\\" + Name, u"Kept content with MathType automatic spacing",
           u"Explicit TeX atom class", Position);
    return Argument;
  }

  static TMathNode* MathChoice(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    return P.ParseMathChoice(Style, Position);
  }

  // Tries three readings in turn: a single spacing command is kept as real space, a short argument
  // is replaced by spaces of about its width, and anything else leaves nothing. In each case the
  // argument itself stays invisible.
  static TMathNode* Phantom(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    static const TNameSet Spaces{u"\\quad",  u"\\qquad",    u"\\,", u"\\thinspace",
                                 u"\\:",     u"\\medspace", u"\\;", u"\\thickspace"};
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    const std::u16string Argument = Trim(Raw);
    if (Spaces.Contains(Argument)) {
      // \vphantom has height but no width, so even a space inside it produces an empty row.
      TMathNode* Result = Name == u"vphantom" ? Empty(P, Style) : P.ParseSubstring(Argument, Style, Position);
      Report(P, u"latex.phantom-space", u"\\" + Name, u"Kept the horizontal space without visible content",
             u"Invisible TeX box and atom class", Position);
      return Result;
    }
    if (TMathNode* Advance = P.PhantomAdvance(Argument, Name, Style)) {
      Report(P, u"latex.phantom-width", u"\\" + Name, u"Estimated advance using Computer Modern 10pt and native spaces",
             u"Exact font metrics and invisible box geometry", Position);
      return Advance;
    }
    Report(P, u"latex.phantom", u"\\" + Name, u"Omitted invisible material without making its argument visible",
           u"Invisible box dimensions", Position);
    return Empty(P, Style);
  }

  static TMathNode* Environment(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    return P.ParseEnvironment(Style, Name == u"bordermatrix");
  }

  // Dots on the baseline (U+2026) are the default, also for \dotsc and \dotso. \dots itself looks
  // at the token behind it: before +, = or - it becomes centred (U+22EF), before a comma it stays
  // low. The token is inspected, not consumed.
  static TMathNode* Dots(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    char16_t Code = 0x2026;
    if (Name == u"dotsb" || Name == u"dotsm" || Name == u"dotsi") Code = 0x22EF;
    if (Name == u"dots") {
      if (P.IsChar(u'+') || P.IsChar(u'=') || P.IsChar(u'-')) Code = 0x22EF;
      Report(P, u"latex.context-dots", u"\\dots", u"Selected horizontal dots using the next token",
             u"Package-dependent dot selection", Position);
    }
    return P.NewSymbol(Code, Style);
  }

  // Serves both uses of \rm: with a plain text group directly behind it, the group is its argument
  // and becomes text; otherwise it acts as a switch on what follows.
  static TMathNode* Rm(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    if (!P.IsPlainTextGroup()) return FontSwitch(P, Style, Name, Position);
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    return P.ParseTextInCurrentFont(Raw, Style, true, Position);
  }

  // The old font switches act on the rest of the enclosing group, as their
  // \math... counterparts would on an argument: {\rm d}x.
  static TMathNode* FontSwitch(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    struct TRow { std::u16string_view Name; TSymbolStyle Style; };
    static constexpr TRow Rows[] = {
        {u"rm", ssRoman}, {u"bf", ssBold}, {u"it", ssItalic}, {u"sf", ssSans}, {u"tt", ssMono}, {u"cal", ssCalligraphic},
    };
    // The switch styles nothing by itself: it leaves the style and its position in the parser for
    // the code that assembles the enclosing group, and a later switch replaces an earlier one.
    for (const TRow& R : Rows)
      if (Name == R.Name) P.FFontSwitch = R.Style;
    P.FFontSwitchPos = Position;
    return Empty(P, Style);
  }

  static TMathNode* TextFace(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // A copy, so the face applies to this run alone and the surrounding text state needs no
    // restoring.
    TTextFontState State = P.FTextFontState;
    ApplyTextFaceCommand(Name, State);
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    TMathNode* Run = P.ParseTextRun(Raw, Style, State, true, Position);
    if (Name != u"textsf" && Name != u"texttt")
      Report(P, u"latex.text-role", u"\\" + Name, u"Preserved text in its MathType role",
             u"The original text declaration and document font defaults", Position);
    return Run;
  }

  static TMathNode* Text(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    std::u16string Raw;
    P.ReadBracedRaw(Raw);
    return P.ParseTextInCurrentFont(Raw, Style, Name == u"text", Position);
  }

  static TMathNode* OperatorName(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    // ReadStar has to stand left of the &&: in the other order a text-style formula would skip the
    // call and leave the star to be read as part of the name.
    const bool Limits = ReadStar(P) && Style == msDisplay;
    TMathNode* Row = nullptr;
    std::u16string Text;
    const int32_t Open = P.FToken.Pos;
    // The name comes back in one of two forms: Row holds mathematical content and becomes an
    // nkOperator, while a null Row means plain characters in Text, which become an nkFunction.
    P.ParseOperatorName(Style, Row, Text);
    TMathNode* Node;
    if (Row != nullptr) {
      Node = P.NewNode(nkOperator, Style);
      Node->A = Row;
    } else {
      const std::u16string Trimmed = Trim(Text);
      if (Trimmed != Text)
        Report(P, u"latex.operator-padding", Text, u"Trimmed surrounding whitespace", u"Operator-name padding", Open);
      if (Trimmed.empty()) {
        Report(P, u"latex.empty-operator", u"operatorname", u"Kept an empty mathematical group",
               u"Invisible operator name", Open);
        return Empty(P, Style);
      }
      // The name goes into the node as plain text, so control characters and surrogate halves stop
      // the parse here instead of reaching it; this rules out characters beyond the BMP.
      for (const char16_t Ch : Trimmed)
        if (Ch < 0x20 || IsSurrogate(Ch)) P.Fail(u"Invalid operator-name character", meUnsupported);
      Node = P.NewNode(nkFunction, Style);
      Node->Text = Trimmed;
    }
    Node->LimitsAboveBelow = Limits;
    return Node;
  }

  // Drops the leading n to find the base relation: \nleqq looks up leqq and puts the negating
  // accent on that symbol.
  static TMathNode* Negation(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    char16_t Code = 0;
    // Each name routed here must therefore have its base in the symbol table; a miss is an error
    // of the tables, not of the formula, hence meInvariant.
    if (!SymbolNameToCode(std::u16string_view(Name).substr(1), Code))
      throw ELatexMTEFError(meInvariant, u"Missing negation base", P.FToken.Pos, -1);
    TMathNode* Accent = P.NewNode(nkAccent, Style);
    Accent->Param = 10;
    Accent->A = P.NewSymbol(Code, Style);
    return Accent;
  }

  static TMathNode* Bbbk(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewSymbol(u'k', Style);
    Node->Style = ssDoubleStruck;
    return Node;
  }

  // Nests three nodes: the function lim, the line or arrow accent around it, and an operator
  // outside. The operator carries the limits flag, so a subscript belongs to the decorated word as
  // a whole.
  static TMathNode* VarLimit(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    const char16_t* Decoration = Name == u"varlimsup"   ? u"overline"
                                 : Name == u"varliminf" ? u"underline"
                                 : Name == u"varinjlim" ? u"underrightarrow"
                                                        : u"underleftarrow";
    TMathNode* Lim = P.NewNode(nkFunction, Style);
    Lim->Text = u"lim";
    TMathNode* Accent = P.NewNode(nkAccent, Style);
    Accent->Param = 100;
    Accent->Text = Decoration;
    Accent->A = Lim;
    TMathNode* Op = P.NewNode(nkOperator, Style);
    Op->A = Accent;
    Op->LimitsAboveBelow = Style == msDisplay;
    return Op;
  }

  // Reads the command as the text it stands for, with that text's nodes and
  // diagnostics at the command's position.
  static TMathNode* PlainSpelling(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // Not checked for null: Table registers this handler just for names taken from PlainSpellings,
    // so the lookup finds its row.
    const TPlainSpelling* Row = FindByName<PlainSpellings>(Name);
    // An old font switch reaches these atoms through the caller, not twice.
    struct TRestore {
      // A reference to the parser's own field, so the destructor puts the saved switch back on a
      // normal return and also when ParseSubstring throws.
      TSymbolStyle& Switch;
      TSymbolStyle Saved;
      ~TRestore() { Switch = Saved; }
    } Restore{P.FFontSwitch, P.FFontSwitch};
    P.FFontSwitch = ssDefault;
    return P.ParseSubstring(std::u16string(Row->Text), Style, Position);
  }

  static TMathNode* Tg(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t) {
    TMathNode* Node = P.NewNode(nkFunction, Style);
    Node->Text = u"tan";
    return Node;
  }

  // Four notations from two parts: \bmod and \mod give the word alone, \pmod{n} gives (mod n), and
  // \pod{n} gives (n).
  static TMathNode* Modulus(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Row = P.NewNode(nkRow, Style);
    // Stays null for \pod alone, which takes the fenced branch, so the unfenced branch can append
    // it unchecked.
    TMathNode* Mod = nullptr;
    if (Name != u"pod") {
      Mod = P.NewNode(nkFunction, Style);
      Mod->Text = u"mod";
    }
    if (Name == u"bmod" || Name == u"mod") {
      Row->Items.push_back(Mod);
    } else {
      TMathNode* Argument = P.ParseArgument(Style);
      TMathNode* Inside = Argument;
      if (Mod != nullptr) {
        Inside = P.NewNode(nkRow, Style);
        P.AppendToRow(Inside, Mod);
        P.AppendToRow(Inside, Argument);
      }
      TMathNode* Fence = P.NewNode(nkFence, Style);
      Fence->Code = u'(';
      Fence->Code2 = u')';
      Fence->A = Inside;
      Row->Items.push_back(Fence);
    }
    Report(P, u"latex.mod-spacing", u"\\" + Name, u"Kept the modulus notation", u"Context-dependent modular spacing",
           Position);
    return Row;
  }

  static TMathNode* DottedIntegral(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    TMathNode* Inner = P.NewNode(nkRow, Style);
    TMathNode* First = P.NewNode(nkBigOperator, Style);
    First->Code = 0x222B;
    TMathNode* Last = P.NewNode(nkBigOperator, Style);
    Last->Code = 0x222B;
    Inner->Items = {First, P.NewSymbol(0x22EF, Style), Last};
    // One operator around the whole row gives following scripts a single base, so they apply to
    // the three signs together.
    TMathNode* Op = P.NewNode(nkOperator, Style);
    Op->A = Inner;
    Report(P, u"latex.dotted-integral", u"idotsint", u"Kept the integral-dots-integral operator",
           u"Fine spacing between integral signs", Position);
    return Op;
  }

  static TMathNode* IntegralVariant(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    struct TRow { std::u16string_view Name; char16_t Code; };
    static constexpr TRow Rows[] = {
        {u"dashint", 0x2A0D}, {u"ddashint", 0x2A0E}, {u"intop", 0x222B},
        {u"ointop", 0x222E},  {u"smallint", 0x222B}, {u"ointclockwise", 0x2232},
    };
    TMathNode* Node = P.NewNode(nkBigOperator, Style);
    for (const TRow& R : Rows)
      if (Name == R.Name) Node->Code = R.Code;
    Node->Text = Name;
    // The names with op are \intop and \ointop: they take limits above and below in display style,
    // the other integral variants keep theirs at the side.
    Node->LimitsAboveBelow = Style == msDisplay && Name.find(u"op") != std::u16string::npos;
    if (Name == u"smallint")
      Report(P, u"latex.small-integral", u"smallint", u"Used a normal integral", u"Explicit small integral glyph size",
             Position);
    return Node;
  }

  static TMathNode* Strut(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    Report(P, u"latex.strut", u"\\" + Name, u"Omitted invisible strut", u"Minimum box height and depth", Position);
    return Empty(P, Style);
  }

  // Consumes as many arguments as the command has: none for \selectfont, two for \fontsize, one
  // for the others. A wrong count would show a font name in the formula or swallow mathematics.
  static TMathNode* FontSelection(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    std::u16string Ignored;
    if (Name != u"selectfont") P.ReadBracedRaw(Ignored);
    if (Name == u"fontsize") P.ReadBracedRaw(Ignored);
    Report(P, u"latex.font-selection", u"\\" + Name, u"Kept the following mathematics in the standard contextual font",
           u"Explicit font selection/leading/size", Position);
    return Empty(P, Style);
  }

  // The argument is parsed first and thickened afterwards, so alphabets inside it are already set
  // and ApplyBoldSymbol can move them to their bold versions.
  static TMathNode* BoldSymbol(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Argument = P.ParseArgument(Style);
    P.ApplyBoldSymbol(Argument, Position);
    if (Name == u"pmb" && P.FDiagnostics != nullptr)
      Report(P, u"latex.poor-mans-bold", u"\\pmb", u"Used a bold font", u"Multiple displaced overprints", Position);
    return Argument;
  }

  static TMathNode* Blackboard(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    TMathNode* Argument = P.ParseArgument(Style);
    P.ApplyAlphabet(Argument, ssDoubleStruck, false, Position);
    Report(P, u"latex.blackboard-font", u"\\" + Name,
           u"Kept double-struck characters using the existing mathbb font profile", u"The exact bbm/doublestroke typeface",
           Position);
    return Argument;
  }

  // Parses the argument before styling it, which lets an inner alphabet win over this one.
  // \mathnormal maps to ssDefault and so returns its argument unchanged.
  static TMathNode* Alphabet(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    struct TRow { std::u16string_view Name; TSymbolStyle Style; };
    static constexpr TRow Rows[] = {
        {u"mathrm", ssRoman},          {u"symup", ssRoman},          {u"mathit", ssItalic},
        {u"symit", ssItalic},          {u"mathbf", ssBold},          {u"symbfup", ssBold},
        {u"symbfit", ssBoldItalic},    {u"mathsf", ssSans},          {u"symsfup", ssSans},
        {u"mathtt", ssMono},           {u"symtt", ssMono},           {u"mathbb", ssDoubleStruck},
        {u"symbb", ssDoubleStruck},    {u"mathcal", ssCalligraphic}, {u"symcal", ssCalligraphic},
        {u"mathscr", ssScript},        {u"symscr", ssScript},        {u"mathfrak", ssFraktur},
        {u"symfrak", ssFraktur},       {u"mathbcal", ssBoldCal},     {u"symbfcal", ssBoldCal},
        {u"mathbfrak", ssBoldFraktur}, {u"symbffrak", ssBoldFraktur}, {u"mathbfsf", ssSansBold},
        {u"symbfsfup", ssSansBold},    {u"mathsfit", ssSansItalic},  {u"symsfit", ssSansItalic},
        {u"mathbfsfit", ssSansBoldItalic}, {u"symbfsfit", ssSansBoldItalic}, {u"mathpzc", ssChancery},
        {u"mathnormal", ssDefault},
    };
    TSymbolStyle Alphabet = ssDefault;
    for (const TRow& R : Rows)
      if (Name == R.Name) Alphabet = R.Style;
    TMathNode* Argument = P.ParseArgument(Style);
    // The sym names pass AnyCharacter as true, so \symbfup can also restyle characters that
    // \mathbf leaves alone, big operators included.
    if (Alphabet != ssDefault) P.ApplyAlphabet(Argument, Alphabet, StartsWith(Name, u"sym"), Position);
    return Argument;
  }

  static TMathNode* SizedDelimiter(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    // A \middle outside any \left group is accepted with a diagnostic and treated as an ordinary
    // delimiter, not refused.
    if (Name == u"middle" && P.FLeftDepth == 0)
      Report(P, u"latex.unpaired-middle", u"\\middle", u"Kept an ordinary delimiter",
             u"Delimiter has no enclosing stretch group", Position);
    std::u16string Literal;
    char16_t Code;
    if (P.FToken.Kind == tkOpen && Name != u"middle") {
      // The size commands are macros: a braced delimiter is their argument.
      P.NextToken();
      Code = P.ParseDelimiter(Literal);
      if (P.FToken.Kind != tkClose) P.Fail(u"More than one delimiter in a group", meSyntax);
      P.NextToken();
    } else {
      Code = P.ParseDelimiter(Literal);
    }
    Report(P, u"latex.delimiter-size", u"\\" + Name, u"Kept the glyph or a native stretchable pair",
           u"Fixed TeX delimiter height", Position);
    return P.NewDelimiterNode(Code, Literal, Style);
  }

  // \label and \tag have an argument that must leave the stream; \notag and \nonumber have none.
  // The text survives just in the diagnostic, where it helps to identify the equation.
  static TMathNode* Label(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    if (Name == u"tag") ReadStar(P);
    std::u16string Argument;
    if (Name == u"label" || Name == u"tag") P.ReadTextArgument(Argument);
    Report(P, u"latex.equation-label", u"\\" + Name + u" " + Argument, u"Kept formula without numbering metadata",
           u"Equation label/number", Position);
    return Empty(P, Style);
  }

  // \color is a declaration: it leaves FActiveColor changed for what follows. \textcolor and
  // \mathcolor limit the colour to one argument and put the previous one back.
  static TMathNode* Color(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    const int32_t Colour = P.ParseColor();
    if (Name == u"color") {
      P.FActiveColor = Colour;
      return Empty(P, Style);
    }
    const int32_t Previous = P.FActiveColor;
    // Set before parsing, so that the colour is already active while the argument is read;
    // ApplyColor then goes over the finished nodes.
    P.FActiveColor = Colour;
    TMathNode* Argument;
    try {
      Argument = P.ParseArgument(Style);
      P.ApplyColor(Argument, Colour);
    } catch (...) {
      P.FActiveColor = Previous;
      throw;
    }
    P.FActiveColor = Previous;
    return Argument;
  }

  static TMathNode* RelBar(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    Report(P, u"latex.relbar-layout", u"\\relbar",
           u"Kept a visible horizontal joining stroke using the ordinary mathematical minus",
           u"Explicit relation spacing and exact joining-stroke metrics", Position);
    return P.NewSymbol(0x2212, Style);
  }

  static TMathNode* JoinRel(TLatexParser& P, TMathStyle Style, const std::u16string&, int32_t Position) {
    Report(P, u"latex.joinrel-spacing", u"\\joinrel", u"Kept adjacent visible glyphs at their natural spacing",
           u"Negative overlap between joined relation glyphs", Position);
    return Empty(P, Style);
  }

  // First reads the dimension in the form each command has: braced for \hspace and \mspace, with
  // an optional star; glue for \hskip and \mskip; a bare dimension for \kern and \mkern. The named
  // spaces read nothing, and those without a positive space, such as \!, end in the report at the
  // bottom with an empty row.
  static TMathNode* ExplicitSpacing(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t Position) {
    std::u16string Dimension;
    if (Name == u"hspace" || Name == u"mspace") {
      ReadStar(P);
      P.ReadBracedRaw(Dimension);
    } else if (Name == u"hskip" || Name == u"mskip") {
      P.ReadGlue(Position, Dimension);
    } else if (Name == u"kern" || Name == u"mkern") {
      P.ReadDimension(false, Dimension);
    }
    // U+205F is 4/18 em wide, the 4mu of this command, so nothing needs reporting.
    if (Name == u":" || Name == u"medspace") return P.NewSymbol(0x205F, Style);
    if (Name == u";" || Name == u"thickspace") {
      // Here 5mu is 5/18 em, about 0.278, against 0.333 for the space used; hence the report.
      Report(P, u"latex.thick-space", u"\\" + Name, u"Used a three-per-em space", u"Difference between 5mu and one-third em",
             Position);
      return P.NewSymbol(0x2004, Style);
    }
    if (!Dimension.empty()) return P.ParseSpacing(Dimension, Style, Position);
    Report(P, u"latex.spacing", u"\\" + Name + u" " + Dimension, u"Used default mathematical spacing",
           u"Arbitrary or negative explicit spacing", Position);
    return Empty(P, Style);
  }

  static TMathNode* FixedSpace(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    if (Name == u"qquad") {
      TMathNode* Row = P.NewNode(nkRow, Style);
      Row->Items = {P.NewSymbol(0x2003, Style), P.NewSymbol(0x2003, Style)};
      return Row;
    }
    char16_t Code = 0x2009;
    if (Name == u"enspace") Code = 0x2002;
    if (Name == u"quad") Code = 0x2003;
    if (Name == u" ") Code = u' ';
    return P.NewSymbol(Code, Style);
  }

  static TMathNode* EscapedCharacter(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    // These names are one character long and are themselves the character to show. Within an
    // operator label it is set roman at once, like the punctuation that ParseCharacter handles
    // there.
    TMathNode* Node = P.NewSymbol(Name[0], Style);
    if (P.FOperatorLabel) Node->Style = ssRoman;
    return Node;
  }

  static TMathNode* FixedSymbol(TLatexParser& P, TMathStyle Style, const std::u16string& Name, int32_t) {
    struct TRow { std::u16string_view Name; char16_t Code; };
    static constexpr TRow Rows[] = {
        {u"hairspace", 0x200A}, {u"threeperemspace", 0x2004}, {u"graveaccent", 0x0060}, {u"tildeaccent", 0x007E},
        {u"vert", 0x007C},      {u"lvert", 0x007C},           {u"rvert", 0x007C},       {u"|", 0x2016},
        {u"lVert", 0x2016},     {u"rVert", 0x2016},           {u"lbrace", 0x007B},      {u"rbrace", 0x007D},
        {u"digamma", 0x03DD},
    };
    // Zero would reach the symbol if a name were routed here without a row above, so a new
    // spelling needs an entry in both tables.
    char16_t Code = 0;
    for (const TRow& R : Rows)
      if (Name == R.Name) Code = R.Code;
    return P.NewSymbol(Code, Style);
  }
};

// Built on the first call and shared by all parsers afterwards. The keys are views, so the names
// behind them must outlive the map; string literals do.
const std::unordered_map<std::u16string_view, TLatexParser::TAtomHandler>& TLatexParser::TCommandAtoms::Table() {
  struct TRow {
    std::u16string_view Name;
    TAtomHandler Handler;
  };
  using A = TCommandAtoms;
  // In the dispatcher's order; a name appears once, so the order decides
  // nothing among these rows, only against the name classes tried after them.
  static const TRow Rows[] = {
      {u"MoveEqLeft", A::MoveEqLeft},
      {u"vdotswithin", A::VdotsWithin},
      {u"xmathstrut", A::XMathStrut},
      {u"binom", A::GeneralizedFraction},
      {u"dbinom", A::GeneralizedFraction},
      {u"tbinom", A::GeneralizedFraction},
      {u"genfrac", A::GeneralizedFraction},
      {u"qedhere", A::Qed},
      {u"qedsymbol", A::Qed},
      {u"mathop", A::MathOp},
      {u"mathord", A::AtomClass},
      {u"mathbin", A::AtomClass},
      {u"mathrel", A::AtomClass},
      {u"mathopen", A::AtomClass},
      {u"mathclose", A::AtomClass},
      {u"mathpunct", A::AtomClass},
      {u"mathinner", A::AtomClass},
      {u"mathchoice", A::MathChoice},
      {u"phantom", A::Phantom},
      {u"hphantom", A::Phantom},
      {u"vphantom", A::Phantom},
      {u"dots", A::Dots},
      {u"dotsc", A::Dots},
      {u"dotsb", A::Dots},
      {u"dotsm", A::Dots},
      {u"dotsi", A::Dots},
      {u"dotso", A::Dots},
      {u"begin", A::Environment},
      {u"bordermatrix", A::Environment},
      {u"rm", A::Rm},
      {u"bf", A::FontSwitch},
      {u"it", A::FontSwitch},
      {u"sf", A::FontSwitch},
      {u"tt", A::FontSwitch},
      {u"cal", A::FontSwitch},
      {u"textrm", A::TextFace},
      {u"textnormal", A::TextFace},
      {u"textmd", A::TextFace},
      {u"textup", A::TextFace},
      {u"textsf", A::TextFace},
      {u"texttt", A::TextFace},
      {u"text", A::Text},
      {u"mbox", A::Text},
      {u"operatorname", A::OperatorName},
      {u"nleqslant", A::Negation},
      {u"ngeqslant", A::Negation},
      {u"npreceq", A::Negation},
      {u"nsucceq", A::Negation},
      {u"nleqq", A::Negation},
      {u"ngeqq", A::Negation},
      {u"nsubseteqq", A::Negation},
      {u"nsupseteqq", A::Negation},
      {u"nshortmid", A::Negation},
      {u"nshortparallel", A::Negation},
      {u"ntriangleleft", A::Negation},
      {u"ntriangleright", A::Negation},
      {u"Bbbk", A::Bbbk},
      {u"digamma", A::FixedSymbol},
      {u"varlimsup", A::VarLimit},
      {u"varliminf", A::VarLimit},
      {u"varinjlim", A::VarLimit},
      {u"varprojlim", A::VarLimit},
      {u"tg", A::Tg},
      {u"bmod", A::Modulus},
      {u"mod", A::Modulus},
      {u"pmod", A::Modulus},
      {u"pod", A::Modulus},
      {u"idotsint", A::DottedIntegral},
      {u"dashint", A::IntegralVariant},
      {u"ddashint", A::IntegralVariant},
      {u"intop", A::IntegralVariant},
      {u"ointop", A::IntegralVariant},
      {u"smallint", A::IntegralVariant},
      {u"ointclockwise", A::IntegralVariant},
      {u"mathstrut", A::Strut},
      {u"strut", A::Strut},
      {u"fontfamily", A::FontSelection},
      {u"fontseries", A::FontSelection},
      {u"fontshape", A::FontSelection},
      {u"fontencoding", A::FontSelection},
      {u"fontsize", A::FontSelection},
      {u"selectfont", A::FontSelection},
      {u"boldsymbol", A::BoldSymbol},
      {u"bm", A::BoldSymbol},
      {u"pmb", A::BoldSymbol},
      {u"mathbbm", A::Blackboard},
      {u"mathds", A::Blackboard},
      {u"mathrm", A::Alphabet},
      {u"symup", A::Alphabet},
      {u"mathit", A::Alphabet},
      {u"symit", A::Alphabet},
      {u"mathbf", A::Alphabet},
      {u"symbfup", A::Alphabet},
      {u"symbfit", A::Alphabet},
      {u"mathsf", A::Alphabet},
      {u"symsfup", A::Alphabet},
      {u"mathtt", A::Alphabet},
      {u"symtt", A::Alphabet},
      {u"mathbb", A::Alphabet},
      {u"symbb", A::Alphabet},
      {u"mathcal", A::Alphabet},
      {u"symcal", A::Alphabet},
      {u"mathscr", A::Alphabet},
      {u"symscr", A::Alphabet},
      {u"mathfrak", A::Alphabet},
      {u"symfrak", A::Alphabet},
      {u"mathbcal", A::Alphabet},
      {u"symbfcal", A::Alphabet},
      {u"mathbfrak", A::Alphabet},
      {u"symbffrak", A::Alphabet},
      {u"mathbfsf", A::Alphabet},
      {u"symbfsfup", A::Alphabet},
      {u"mathsfit", A::Alphabet},
      {u"symsfit", A::Alphabet},
      {u"mathbfsfit", A::Alphabet},
      {u"symbfsfit", A::Alphabet},
      {u"mathpzc", A::Alphabet},
      {u"mathnormal", A::Alphabet},
      {u"big", A::SizedDelimiter},
      {u"Big", A::SizedDelimiter},
      {u"bigg", A::SizedDelimiter},
      {u"Bigg", A::SizedDelimiter},
      {u"bigl", A::SizedDelimiter},
      {u"bigr", A::SizedDelimiter},
      {u"bigm", A::SizedDelimiter},
      {u"Bigl", A::SizedDelimiter},
      {u"Bigr", A::SizedDelimiter},
      {u"Bigm", A::SizedDelimiter},
      {u"biggl", A::SizedDelimiter},
      {u"biggr", A::SizedDelimiter},
      {u"biggm", A::SizedDelimiter},
      {u"Biggl", A::SizedDelimiter},
      {u"Biggr", A::SizedDelimiter},
      {u"Biggm", A::SizedDelimiter},
      {u"middle", A::SizedDelimiter},
      {u"label", A::Label},
      {u"tag", A::Label},
      {u"notag", A::Label},
      {u"nonumber", A::Label},
      {u"textcolor", A::Color},
      {u"mathcolor", A::Color},
      {u"color", A::Color},
      {u"relbar", A::RelBar},
      {u"joinrel", A::JoinRel},
      {u"!", A::ExplicitSpacing},
      {u":", A::ExplicitSpacing},
      {u";", A::ExplicitSpacing},
      {u"negthinspace", A::ExplicitSpacing},
      {u"negmedspace", A::ExplicitSpacing},
      {u"negthickspace", A::ExplicitSpacing},
      {u"medspace", A::ExplicitSpacing},
      {u"thickspace", A::ExplicitSpacing},
      {u"hspace", A::ExplicitSpacing},
      {u"mspace", A::ExplicitSpacing},
      {u"kern", A::ExplicitSpacing},
      {u"mkern", A::ExplicitSpacing},
      {u"hskip", A::ExplicitSpacing},
      {u"mskip", A::ExplicitSpacing},
      {u",", A::FixedSpace},
      {u"thinspace", A::FixedSpace},
      {u"enspace", A::FixedSpace},
      {u"quad", A::FixedSpace},
      {u" ", A::FixedSpace},
      {u"qquad", A::FixedSpace},
      {u"{", A::EscapedCharacter},
      {u"}", A::EscapedCharacter},
      {u"_", A::EscapedCharacter},
      {u"$", A::EscapedCharacter},
      {u"#", A::EscapedCharacter},
      {u"&", A::EscapedCharacter},
      {u"%", A::EscapedCharacter},
      {u"hairspace", A::FixedSymbol},
      {u"threeperemspace", A::FixedSymbol},
      {u"graveaccent", A::FixedSymbol},
      {u"tildeaccent", A::FixedSymbol},
      {u"vert", A::FixedSymbol},
      {u"lvert", A::FixedSymbol},
      {u"rvert", A::FixedSymbol},
      {u"|", A::FixedSymbol},
      {u"lVert", A::FixedSymbol},
      {u"rVert", A::FixedSymbol},
      {u"lbrace", A::FixedSymbol},
      {u"rbrace", A::FixedSymbol},
  };
  // emplace keeps the first entry for a name: the rows above win over PlainSpellings, and both win
  // over LayoutAtomRows.
  static const std::unordered_map<std::u16string_view, TAtomHandler> Map = [] {
    std::unordered_map<std::u16string_view, TAtomHandler> M;
    for (const TRow& R : Rows) M.emplace(R.Name, R.Handler);
    for (const TPlainSpelling& R : PlainSpellings) M.emplace(R.Name, A::PlainSpelling);
    for (const TAtomRow& R : LayoutAtomRows()) M.emplace(R.Name, R.Handler);
    return M;
  }();
  return Map;
}

// ---- atoms ----

TMathNode* TLatexParser::ParseAtom(TMathStyle Style) {
  TMathLevelGuard Level(*this);
  switch (FToken.Kind) {
    case tkOpen: {
      TMathNode* Node = ParseArgument(Style);
      // In TeX a braced operator is an ordinary atom. The group node records this for {\sum}_i,
      // which would otherwise look just like \sum_i to the code that places limits.
      if (IsOperatorKind(Node)) {
        TMathNode* Group = NewNode(nkGroup, Style);
        Group->A = Node;
        Node = Group;
      }
      return Node;
    }
    case tkChar:
      return ParseCharacter(Style);
    case tkCommand:
      return ParseCommand(Style);
    default:
      // Reached for a script mark or a closing brace where an atom is due. No value is returned
      // after it, so Fail must throw.
      Fail(u"Expected a mathematical atom", meSyntax);
  }
}

// The tests run from special to general, and their order matters: label mode, then replacements,
// refused characters, characters with a LaTeX spelling, surrogate pairs, literal characters, and
// last a visible placeholder. Each branch that returns a node consumes its own token, so the
// caller finds the next one ready.
TMathNode* TLatexParser::ParseCharacter(TMathStyle Style) {
  char16_t Ch = FToken.Text[0];
  const int32_t Position = FToken.Pos;
  // Comes before the replacements below, so a hyphen in a label stays a hyphen and does not become
  // a minus sign. The excluded $ and # run on to the refusal further down.
  if (FOperatorLabel && IsDisplayableCode(Ch) && Ch != u'$' && Ch != u'#') {
    if (Ch == u'~') Ch = u' ';
    TMathNode* Node;
    if (IsMathSensitiveCharacter(Ch)) {
      Node = NewText(std::u16string(1, Ch), Style);
      Node->Style = ssRoman;
    } else {
      Node = NewSymbol(Ch, Style);
      if (IsAsciiAlnumOrGreekCapital(Ch)) {
        // Letters and digits are collected without a style, which leaves the choice to the code
        // that set label mode; everything else is fixed as roman here.
        FOperatorLetters.push_back(Node);
      } else {
        Node->Style = ssRoman;
      }
    }
    NextToken();
    return Node;
  }
  // A typed hyphen and asterisk stand for the minus sign (U+2212) and the asterisk operator
  // (U+2217). The change is made here so that the lookups below see the mathematical character.
  if (Ch == u'-') Ch = 0x2212;
  if (Ch == u'*') Ch = 0x2217;
  if (Ch == u'~') {
    // A tie is a blank, not a reason to refuse the formula.
    NextToken();
    return NewSymbol(u' ', Style);
  }
  // A prime with no base before it is a visible atom only while FLeadingPrimes is set; otherwise
  // the switch below refuses it.
  if (Ch == u'\'' && FLeadingPrimes) {
    NextToken();
    return NewSymbol(0x2032, Style);
  }
  switch (Ch) {
    case u'\'': case u'$': case u'#': case u'~': case u'`':
      Fail(u"Unexpected special character " + std::u16string(1, Ch), meSyntax);
    default:
      break;
  }
  if (HasLatexSpelling(Ch)) {
    TMathNode* Node;
    if (!BigOperatorCodeToName(Ch).empty()) {
      Node = NewNode(nkBigOperator, Style);
      Node->Code = Ch;
      // Mirrors ParseCommand, so a typed summation sign and \sum get the same limits. Integral
      // signs keep theirs at the side.
      Node->LimitsAboveBelow = Style == msDisplay && !IsIntegralSign(Ch);
    } else {
      Node = NewSymbol(Ch, Style);
      // Compared by source position: just the bar found at FDiracSeparatorPos is marked, other
      // bars in the formula stay plain.
      if (Ch == u'|' && Position == FDiracSeparatorPos) Node->DiracSeparator = true;
    }
    NextToken();
    return Node;
  }
  // A token carries one UTF-16 unit here, so the low half is still unread at FPos, and two tokens
  // have to be consumed. FEnd is the last valid index, hence <=.
  if (IsHighSurrogate(Ch) && FPos <= FEnd && IsLowSurrogate(Unit(FPos))) {
    // For example D835 DC00 gives 0x10000 + (0x35 << 10) + 0 = 0x1D400, the mathematical bold A.
    const char32_t Scalar = 0x10000 + ((static_cast<char32_t>(Ch) - 0xD800) << 10) + (Unit(FPos) - 0xDC00u);
    NextToken();
    NextToken();
    char16_t Base = 0;
    TSymbolStyle Alphabet = ssDefault;
    if (SplitMathAlphanumeric(Scalar, Base, Alphabet)) {
      TMathNode* Node = NewSymbol(Base, Style);
      ApplyAlphabet(Node, Alphabet, true, Position);
      return Node;
    }
    Diagnose(mdLoss, u"latex.unknown-symbol", u"U+" + HexCode(Scalar), u"Inserted a visible placeholder",
             u"Unsupported mathematical character", Position, -1);
    TMathNode* Node = NewText(u"[U+" + HexCode(Scalar) + u"]", Style);
    Node->Color = ColorBlack;
    return Node;
  }
  // A lone surrogate half is kept out here and becomes a placeholder, since it is not a character
  // that could be written literally.
  if (!IsSurrogate(Ch) && NeedsLiteralCharacter(Ch)) {
    TMathNode* Node = NewSymbol(Ch, Style);
    NextToken();
    return Node;
  }
  Diagnose(mdLoss, u"latex.unknown-symbol", u"U+" + HexCode(Ch), u"Inserted a visible placeholder",
           u"Unsupported mathematical character", Position, -1);
  TMathNode* Node = NewText(u"[U+" + HexCode(Ch) + u"]", Style);
  Node->Color = ColorBlack;
  NextToken();
  return Node;
}

// Resolves a name by the first source that knows it: label-mode escapes, renamings, the handler
// table, function names, big operators, mathematical alphanumerics, symbols. A handler thus
// overrides a symbol of the same name. What none of them knows is refused or kept as a red
// literal. The token is consumed before the dispatch, so Name and Position have to be copied
// first.
TMathNode* TLatexParser::ParseCommand(TMathStyle Style) {
  std::u16string Name = FToken.Text;
  const int32_t Position = FToken.Pos;
  NextToken();
  if (FOperatorLabel && (Name == u"textbackslash" || Name == u"textasciicircum" || Name == u"textasciitilde")) {
    TMathNode* Node = NewText(Name == u"textbackslash" ? u"\\" : Name == u"textasciicircum" ? u"^" : u"~", Style);
    Node->Style = ssRoman;
    // "{}" written directly behind the name is skipped with it.
    const int32_t After = Position + 1 + static_cast<int32_t>(Name.size());
    if (FToken.Kind == tkOpen && FToken.Pos == After && FPos <= FEnd && Unit(FPos) == u'}') {
      // FPos already points at the closing brace; stepping over it and fetching a token replaces
      // the opening brace by whatever follows the pair.
      ++FPos;
      NextToken();
    }
    return Node;
  }
  // Compared as views of known length: every command passes here.
  using namespace std::string_view_literals;
  if (Name == u"utilde"sv) Name = u"undertilde";
  // Reported before the name is changed, so the diagnostic shows what was written; the lookup then
  // finds the ordinary arrow.
  if (Name == u"xlongrightarrow"sv || Name == u"xlongleftarrow"sv) {
    Diagnose(mdSimplification, u"latex.long-arrow-min-width", u"\\" + Name, u"Kept direction and labels",
             u"Package-specific minimum shaft length", Position, -1);
    Name = Name == u"xlongrightarrow" ? u"xrightarrow" : u"xleftarrow";
  }
  if (Name == u"crampedsubstack"sv) {
    Diagnose(mdSimplification, u"latex.cramped-substack", u"\\" + Name, u"Kept script-size rows",
             u"Cramped vertical metrics", Position, -1);
    Name = u"substack";
  }
  const auto& Table = TCommandAtoms::Table();
  // A handler that returns null declines the command, and the name classes below are tried.
  // Nothing is rewound, so it must not have read any tokens by then.
  if (const auto It = Table.find(Name); It != Table.end())
    if (TMathNode* Node = It->second(*this, Style, Name, Position)) return Node;

  if (IsFunctionName(Name)) {
    TMathNode* Node = NewNode(nkFunction, Style);
    Node->Text = FunctionDisplayText(Name);
    Node->LimitsAboveBelow = Style == msDisplay && FunctionTakesLimits(Name);
    return Node;
  }
  char16_t Code = 0;
  if (BigOperatorNameToCode(Name, Code)) {
    TMathNode* Node = NewNode(nkBigOperator, Style);
    Node->Code = Code;
    Node->Text = Name;
    Node->LimitsAboveBelow = Style == msDisplay && !IsIntegralSign(Code);
    return Node;
  }
  TSymbolStyle Alphabet = ssDefault;
  if (LookupMathAlphanumeric(Name, Code, Alphabet)) {
    TMathNode* Node = NewSymbol(Code, Style);
    ApplyAlphabet(Node, Alphabet, true, Position);
    return Node;
  }
  if (SymbolNameToCode(Name, Code)) {
    TMathNode* Node = NewSymbol(Code, Style);
    Node->Text = Name;
    if (StartsWith(Name, u"up") && Code >= 0x0391 && Code <= 0x03FF) Node->Style = ssRoman;
    if (GlyphVariantSymbols().Contains(Name))
      Diagnose(mdSimplification, u"latex.glyph-variant", u"\\" + Name, u"Kept the BMP mathematical symbol",
               u"TeX atom class or font-specific glyph variant", Position, -1);
    return Node;
  }
  // Checked once everything else has failed: these commands would change the meaning of the text
  // around them, so the whole formula fails, where an unknown name would merely be shown.
  if (RefusedCommands().Contains(Name))
    Fail(u"Document/macro or unmatched structural command \\" + Name, meUnsupported);
  Diagnose(mdLoss, u"latex.unknown-command", u"\\" + Name,
           u"Kept the literal command token as red TEXT; following tokens remain separate",
           u"Unknown command semantics and argument arity", Position, -1);
  // Just the command token becomes red text. Its argument count is unknown, so in \foo{x} the
  // group is parsed next as ordinary mathematics.
  return NewRedLiteral(u"\\" + Name, Style);
}
