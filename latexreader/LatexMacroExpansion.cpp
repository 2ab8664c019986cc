// Expansion of document macros: argument reading by kind (\newcommand
// arguments, xparse m o O r R d D s t e E b, "!" arguments, \def patterns),
// paired delimiters, body substitution under a budget, macros inside
// formulas, file-name arguments and xparse argument signatures.
#include <string>

#include "foundation/OvrantErrors.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

namespace {

// These three stand in for arguments the call did not write out: a missing optional argument and
// the two outcomes of a star or token test. The body receives them as ordinary argument text.
constexpr View kNoValue = u"-NoValue-";
constexpr View kTrue = u"\\BooleanTrue";
constexpr View kFalse = u"\\BooleanFalse";

using TArgs = std::array<std::u16string, 10>;
using TMarks = std::array<bool, 10>;

// An "!" argument may not follow blanks.
bool Allowed(const TMacro& Macro, int32_t Slot, const TScan& Scan) {
  // The look-ahead runs on a copy, so the caller's scan stays where it is. Comments are passed
  // over, but a blank or the end of the text means the argument counts as absent.
  if (!Macro.ArgNoSpace[size_t(Slot)]) return true;
  TScan Look = Scan;
  while (Look.Peek() == u'%') SkipComment(Look);
  return !Look.AtEnd() && !IsBlankChar(Look.Peek());
}

// One token after blanks: a control sequence gives "\" + name.
bool ReadOneToken(TScan& Scan, bool Bounded, bool Undelimited, std::u16string& Arg) {
  // The blanks skipped here are not given back on failure. Undelimited adds two rules: a lone
  // backslash without a name is refused, and blanks after a control word are consumed with it.
  SkipBlanks(Scan, false);
  if (Scan.AtEnd()) return false;
  const char16_t Ch = Scan.Peek();
  if (Ch == u'{' || Ch == u'}') return false;
  // In a bounded (formula) read a dollar sign would be the edge of the formula, so it cannot be an
  // argument.
  if (Ch == u'$' && Bounded) return false;
  if (Ch == u'\\') {
    View Name;
    ReadControlSequence(Scan, Name);
    if (Undelimited && Name.empty()) return false;
    Arg = u"\\" + Str(Name);
    if (Undelimited && !Name.empty() && IsLetter(Name[0])) SkipSpacesAfterWord(Scan);
    return true;
  }
  const size_t Units = CharUnits(Scan.S, Scan.P);
  Arg.assign(Scan.S.substr(Scan.P, Units));
  Scan.P += Units;
  return true;
}

// Accepts both argument forms, a braced group or, if there is none, a single token.
bool ReadUndelimitedArgument(TScan& Scan, bool Bounded, std::u16string& Arg) {
  View Group;
  if (ReadGroup(Scan, Group, u'{')) {
    Arg.assign(Group);
    return true;
  }
  return ReadOneToken(Scan, Bounded, true, Arg);
}

// Reads one run of marked arguments into slots First to Last. Marks may come in any order, each
// once. With the marks _ and ^ in slots 2 and 3, the input ^a_b puts a in slot 3 and b in slot 2,
// and a second ^ is left in the text.
bool ReadEmbellishments(TScan& Scan, const TMacro& Macro, int32_t First, bool Bounded, TArgs& Args, TMarks& Defaulted) {
  const int32_t Last = std::max(First, Macro.EmbellishmentEnd[size_t(First)]);
  std::array<bool, 10> Seen{};
  // Every slot starts with its default, because any mark may be missing. The Defaulted flag tells
  // SubstituteBody to resolve parameters inside that default.
  for (int32_t Slot = First; Slot <= Last; ++Slot) {
    Args[size_t(Slot)] = Macro.ArgDefault[size_t(Slot)];
    Defaulted[size_t(Slot)] = true;
  }
  for (;;) {
    if (!Allowed(Macro, First, Scan)) return true;
    const size_t Before = Scan.P;
    SkipBlanks(Scan, true);
    // Slots are numbered from 1, so 0 can mean that no unused mark was found.
    int32_t Match = 0;
    for (int32_t Slot = First; Slot <= Last && !Scan.AtEnd(); ++Slot)
      if (Macro.ArgOpen[size_t(Slot)] == Scan.Peek() && !Seen[size_t(Slot)]) Match = Slot;
    if (Match == 0) {
      // The blanks were skipped only to look for a mark. Without one they belong to the text after
      // the call.
      Scan.P = Before;
      return true;
    }
    ++Scan.P;
    Seen[size_t(Match)] = true;
    Defaulted[size_t(Match)] = false;
    if (!ReadUndelimitedArgument(Scan, Bounded, Args[size_t(Match)])) return false;
  }
}

bool IsBigSize(View Size) { return Size == u"\\big" || Size == u"\\Big" || Size == u"\\bigg" || Size == u"\\Bigg"; }

}  // namespace

// Reads the arguments at Scan, then builds the text in one of three ways: a key list renders
// itself, paired delimiters are assembled from their parts, and other macros go through
// SubstituteBody. On false, Scan may already have moved, so the caller must not take its position
// as the start of the call. Bounded is the mode used for formulas: a text over budget then gives
// false, not an exception.
bool TReader::ExpandMacro(TScan& Scan, const TMacro& Macro, bool Bounded, std::u16string& Expansion, bool& EndsInWord) {
  Expansion.clear();
  EndsInWord = false;
  // A bounded call has a fixed allowance of its own. An unbounded one gets what is left of the
  // reader's running total.
  const int64_t Remaining = Bounded ? int64_t(kBoundedBudget) : kExpansionBudget - ExpandedChars;
  if (int64_t(Macro.Body.size()) > Remaining) {
    if (!Bounded) throw EConvertError("LaTeX macro expansion limit exceeded");
    return false;
  }
  // A delimited macro that finds no match may scan far ahead. Once the failed scans add up to the
  // budget, such macros are no longer tried, which keeps many failing calls in a long text from
  // costing quadratic time.
  if (Macro.HasPattern && FailedPatternChars >= kExpansionBudget) return false;
  TArgs Args;
  TMarks Defaulted{};
  // TeX drops blanks after a control word before it looks for arguments, so they must not count
  // against a first "!" argument or against the pattern's opening text.
  if (Macro.ArgNoSpace[1] || Macro.HasPattern) SkipSpacesAfterWord(Scan);
  const size_t PatternStart = Scan.P;
  // DefPattern[0] is the text required before the first parameter, and DefPattern[N] the text that
  // ends parameter N. For the parameter text (#1,#2) these are an opening parenthesis, a comma and
  // a closing parenthesis.
  if (!Macro.DefPattern[0].empty()) {
    std::u16string Ignored;
    size_t Scanned = 0;
    if (!MatchPattern(Scan, Macro.DefPattern[0], true, Ignored, Scanned)) return false;
  }
  for (int32_t N = 1; N <= Macro.Count; ++N) {
    std::u16string& Arg = Args[size_t(N)];
    if (Macro.HasPattern) {
      if (!Macro.DefPattern[size_t(N)].empty()) {
        size_t Scanned = 0;
        if (!MatchPattern(Scan, Macro.DefPattern[size_t(N)], false, Arg, Scanned)) {
          // The charge runs from the start of the whole pattern, so arguments already matched in
          // this call count too.
          FailedPatternChars += int64_t(Scan.P - PatternStart);
          if (FailedPatternChars >= kExpansionBudget) Warn(std::string("Delimited macro scan limit exceeded"));
          return false;
        }
      } else if (!ReadUndelimitedArgument(Scan, Bounded, Arg)) {
        return false;
      }
      continue;
    }
    const char16_t Kind = Macro.ArgKind[size_t(N)];
    View Group;
    switch (Kind) {
      // Kind 0 is an argument without an xparse letter. Only the first one can be optional, in
      // brackets, and only when the macro has a default.
      case 0:
      case u'm':
        if (N == 1 && Macro.HasDefault) {
          if (ReadGroup(Scan, Group, u'[')) {
            Arg.assign(Group);
          } else {
            Arg = Macro.DefaultArg;
            Defaulted[1] = true;
            // With its only argument left out, the call ends at the macro's name, so the blanks
            // after it go as they do for a macro without arguments. The step near the end covers
            // only a Count of 0.
            if (Macro.Count == 1 && !Bounded) SkipSpacesAfterWord(Scan);
          }
        } else if (ReadGroup(Scan, Group, u'{')) {
          Arg.assign(Group);
        } else if (!ReadOneToken(Scan, Bounded, false, Arg)) {
          return false;
        }
        break;
      case u'o':
      case u'O':
        // A missing o gives the no-value marker, which is final text. A missing O gives the
        // declared default, which is flagged because it may itself refer to other arguments.
        if (Allowed(Macro, N, Scan) && ReadGroup(Scan, Group, u'[')) {
          Arg.assign(Group);
        } else if (Kind == u'o') {
          Arg = kNoValue;
        } else {
          Arg = Macro.ArgDefault[size_t(N)];
          Defaulted[size_t(N)] = true;
        }
        break;
      case u'r':
      case u'R':
      case u'd':
      case u'D':
        // The same bracket search serves four kinds that differ only when it fails: r rejects the
        // call, d gives the no-value marker, and R and D fall back on their declared default.
        if (Allowed(Macro, N, Scan) &&
            ReadDelimitedArgument(Scan, Macro.ArgOpen[size_t(N)], Macro.ArgClose[size_t(N)], Group)) {
          Arg.assign(Group);
        } else if (Kind == u'r') {
          return false;
        } else if (Kind == u'd') {
          Arg = kNoValue;
        } else {
          Arg = Macro.ArgDefault[size_t(N)];
          Defaulted[size_t(N)] = true;
        }
        break;
      case u's':
      case u't': {
        Arg = kFalse;
        if (!Allowed(Macro, N, Scan)) break;
        // Blanks before the mark are consumed only if the mark is there. Otherwise the scan
        // returns to them, so that they stay in the text.
        const size_t Before = Scan.P;
        SkipBlanks(Scan, true);
        const char16_t Want = Kind == u's' ? u'*' : Macro.ArgOpen[size_t(N)];
        if (!Scan.AtEnd() && Scan.Peek() == Want) {
          ++Scan.P;
          Arg = kTrue;
        } else {
          Scan.P = Before;
        }
        break;
      }
      case u'e':
      case u'E':
        // This fills the slots of the whole run at once. The loop then passes over the "*" slots
        // that follow, which must keep what was stored here.
        if (!ReadEmbellishments(Scan, Macro, N, Bounded, Args, Defaulted)) return false;
        break;
      case u'b':
        // The body argument takes everything up to the end of the scan, so the caller has to hand
        // over a scan that stops where the environment's body stops. The std::min keeps substr
        // from throwing if the position lies beyond the end.
        Arg.assign(Scan.S.substr(std::min(Scan.P, Scan.S.size())));
        Scan.P = Scan.S.size();
        break;
      default:  // "*": a slot of a preceding embellishment
        break;
    }
  }
  // A key list renders its text from its first two arguments and is not available in formulas. A
  // rendering over the budget gives false here even in an unbounded call.
  if (const auto* KeyList = dynamic_cast<const TKeyListMacro*>(&Macro)) {
    if (Bounded || !KeyList->Render(Args[1], Args[2], Expansion) || int64_t(Expansion.size()) > Remaining) return false;
    EndsInWord = EndsWithControlWord(Expansion);
    return true;
  }
  // Paired delimiters use fixed slots: 1 is the star, 2 the size, 3 the content. With | on both
  // sides and content x, a star gives \left| x\right| and the size \big gives \bigl| x\bigr|. The
  // blank keeps a delimiter that is a control word apart from the content.
  if (!Macro.LeftDelimiter.empty()) {
    const bool Star = Args[1] == kTrue;
    std::u16string Left, Right;
    if (Star) {
      // A star and an explicit size exclude each other. Slot 2 must be of a kind that sets
      // Defaulted when absent, since the no-value marker would be taken for a size and refused.
      if (!Defaulted[2]) return false;
      Left = u"\\left";
      Right = u"\\right";
    } else {
      const View Size = TrimView(Defaulted[2] ? View() : View(Args[2]));
      if (!Size.empty()) {
        // Only these four commands form a left and a right variant by adding l and r.
        if (!IsBigSize(Size)) return false;
        Left = Str(Size) + u"l";
        Right = Str(Size) + u"r";
      }
    }
    Expansion = Left + Macro.LeftDelimiter + u" " + Args[3] + Right + Macro.RightDelimiter;
    if (int64_t(Expansion.size()) > Remaining) {
      if (!Bounded) throw EConvertError("LaTeX macro expansion limit exceeded");
      return false;
    }
    EndsInWord = EndsWithControlWord(Expansion);
    return true;
  }
  // As in TeX, blanks after a control word vanish when the macro takes no argument. After a call
  // with arguments, the blanks behind the last one stay.
  if (Macro.Count == 0 && !Macro.HasPattern && !Bounded) SkipSpacesAfterWord(Scan);
  size_t Budget = size_t(std::max<int64_t>(Remaining, 0));
  TMarks InDefault{};
  return SubstituteBody(Macro, Macro.Body, Args, Defaulted, InDefault, Budget, Bounded, 0, Expansion, EndsInWord);
}

// Copies Body piece by piece into Result and puts arguments in place of #1 to #9. With x as the
// first argument, a#1b## becomes axb#. Result is appended to and not cleared. Budget, Args and the
// two sets of marks are shared with the nested calls that resolve defaults, so what a default uses
// up is no longer available to the outer text.
bool TReader::SubstituteBody(const TMacro& Macro, View Body, TArgs& Args, TMarks& Defaulted, TMarks& InDefault,
                             size_t& Budget, bool Bounded, int32_t Nesting, std::u16string& Result, bool& EndsInWord) {
  auto Append = [&](View Piece) {
    // The extra unit is the blank that must separate a control word from a following letter:
    // \alpha and then x need \alpha x, or they would merge into another command.
    const size_t Extra = Piece.size() + (!Piece.empty() && IsLetter(Piece[0]) && EndsWithControlWord(Result) ? 1 : 0);
    if (Result.size() + Extra > Budget) {
      if (!Bounded) throw EConvertError("LaTeX macro expansion limit exceeded");
      return false;
    }
    AppendSpaced(Result, Piece);
    return true;
  };
  size_t P = 0;
  while (P < Body.size()) {
    const char16_t Ch = Body[P];
    if (Ch == u'\\') {
      // A control sequence is copied whole, so the # in \# is never taken for a parameter.
      TScan Scan(Body);
      Scan.P = P;
      View Name;
      ReadControlSequence(Scan, Name);
      if (!Append(Body.substr(P, Scan.P - P))) return false;
      P = Scan.P;
    } else if (Ch == u'#') {
      if (P + 1 < Body.size() && Body[P + 1] == u'#') {
        if (!Append(u"#")) return false;
        P += 2;
      } else if (P + 1 < Body.size() && Body[P + 1] >= u'1' && Body[P + 1] <= u'9') {
        const int32_t N = Body[P + 1] - u'0';
        // A number beyond the macro's arguments stays as written in the body itself, but makes the
        // expansion fail inside a default.
        if (N > Macro.Count) {
          if (Nesting > 0) return false;
          if (!Append(Body.substr(P, 2))) return false;
        } else {
          std::u16string& Arg = Args[size_t(N)];
          // A default that holds "#" is itself substituted once, before use;
          // one that refers back to itself fails.
          if (Defaulted[size_t(N)] && Arg.find(u'#') != std::u16string::npos) {
            // This also catches a circle through several defaults. If #1 defaults to #2 and #2 to
            // #1, resolving #1 marks slot 1, then slot 2, and meets slot 1 again.
            if (InDefault[size_t(N)]) return false;
            InDefault[size_t(N)] = true;
            std::u16string Nested;
            bool NestedWord = false;
            const std::u16string Default = Arg;
            if (!SubstituteBody(Macro, Default, Args, Defaulted, InDefault, Budget, Bounded, Nesting + 1, Nested,
                                NestedWord) ||
                Nested.size() > Budget)
              return false;
            InDefault[size_t(N)] = false;
            // The resolved default replaces the argument and loses its flag, so later uses insert
            // it directly and any # left in it is not read as a parameter again.
            Budget -= Nested.size();
            Arg = std::move(Nested);
            Defaulted[size_t(N)] = false;
          }
          if (!Append(Arg)) return false;
        }
        P += 2;
      } else {
        // A # that is followed by neither a digit from 1 to 9 nor another # is kept as text.
        if (!Append(u"#")) return false;
        ++P;
      }
    } else {
      size_t End = P + 1;
      while (End < Body.size() && Body[End] != u'#' && Body[End] != u'\\') ++End;
      if (!Append(Body.substr(P, End - P))) return false;
      P = End;
    }
  }
  EndsInWord = EndsWithControlWord(Result);
  return true;
}

// ---- formulas ---------------------------------------------------------------------

struct TReader::TMathState {
  // One state serves a whole formula. Budget counts the characters of every text handed to
  // ExpandMathText at all levels, and Expansions counts the replacements, so growth is limited
  // across nesting and not just within one macro.
  size_t Budget = kMathBudget;
  int32_t Expansions = 0;
};

namespace {

// A definition inside a formula can change what later names mean, which the reader's macro table
// would not reflect. Meeting one of these ends the expansion of the whole formula.
constexpr View kMathDefinitions[] = {u"def", u"edef", u"gdef", u"xdef", u"let", u"csname", u"newcommand",
                                     u"renewcommand", u"providecommand", u"DeclareRobustCommand",
                                     u"NewDocumentCommand", u"RenewDocumentCommand", u"ProvideDocumentCommand",
                                     u"DeclareDocumentCommand", u"DeclareMathOperator"};
// The braced argument of these commands is a label, a name or text rather than formula material.
// It is passed over, and macros in it stay as written.
constexpr View kMathKept[] = {u"label", u"tag",    u"begin",  u"end",    u"ref",    u"eqref",      u"pageref",
                              u"text",  u"textrm", u"textsf", u"texttt", u"textbf", u"textit",     u"textnormal",
                              u"mbox",  u"operatorname"};
// If the document has redefined one of these, the formula is left unexpanded.
constexpr View kMathAlphabets[] = {u"mathbb", u"mathbf", u"mathcal", u"mathfrak",
                                   u"mathsf", u"mathrm", u"mathit",  u"mathtt"};

template <size_t N>
bool InTable(const View (&Table)[N], View Name) {
  for (View Entry : Table)
    if (Entry == Name) return true;
  return false;
}

// One token after \ifx as written: a control sequence (Cs, without its
// backslash) or one character. Blanks after a control word are no token.
bool ReadIfxToken(TScan& Scan, View& Token, bool& Cs) {
  const View S = Scan.S;
  if (Scan.AtEnd()) return false;
  const char16_t Ch = S[Scan.P];
  if (Ch == u'\\') {
    ReadControlSequence(Scan, Token);
    Cs = true;
    if (Token.empty()) return false;
    if (IsLetter(Token[0]))
      while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
    return true;
  }
  // Braces, parameters, comments and line ends are no plain token to compare. A high surrogate is
  // refused because a token here is one UTF-16 unit.
  if (Ch == u'{' || Ch == u'}' || Ch == u'#' || Ch == u'%' || IsLineEnd(Ch) || IsHighSurrogate(Ch)) return false;
  Token = S.substr(Scan.P, 1);
  Cs = false;
  ++Scan.P;
  return true;
}

// The branches of a conditional whose test has been read, up to its \fi.
// A nested conditional (any control word beginning with "if" or "unless")
// is not followed: false.
bool ReadConditionalBranches(TScan& Scan, View& Then, View& Else) {
  // Both results are views into the scanned text. From a\else{b}\fi the first is a and the second
  // {b}, with the scan left after \fi. Without \else the second is empty.
  const View S = Scan.S;
  const size_t From = Scan.P;
  size_t ElseAt = View::npos, ElseEnd = 0;
  while (!Scan.AtEnd()) {
    if (Scan.Peek() == u'%') {
      SkipComment(Scan);
      continue;
    }
    if (Scan.Peek() != u'\\') {
      ++Scan.P;
      continue;
    }
    const size_t At = Scan.P;
    View Name;
    ReadControlSequence(Scan, Name);
    if (Name.starts_with(u"if") || Name.starts_with(u"unless")) return false;
    if (Name == u"else") {
      // A second \else at the same level leaves the branches undefined.
      if (ElseAt != View::npos) return false;
      ElseAt = At;
      ElseEnd = Scan.P;
    } else if (Name == u"fi") {
      Then = S.substr(From, (ElseAt == View::npos ? At : ElseAt) - From);
      Else = ElseAt == View::npos ? View() : S.substr(ElseEnd, At - ElseEnd);
      return true;
    }
  }
  return false;
}

// TeX's delimiter primitives: no other name shares their meaning.
constexpr View kDelimiterPrimitives[] = {u"left", u"right", u"middle"};

}  // namespace

// All or nothing: Expanded holds either the fully expanded formula or the source unchanged, and
// false reports that the expansion was given up.
bool TReader::ExpandMathSource(View Source, std::u16string& Expanded) {
  Expanded.assign(Source);
  // Without a backslash there is nothing to expand. A source that is too long is also returned as
  // it is, and neither case counts as a failure.
  if (Source.size() > kMaxMathSource || Source.find(u'\\') == View::npos) return true;
  TMathState State;
  std::u16string Result;
  if (ExpandMathText(Source, 0, State, Result)) {
    Expanded = std::move(Result);
    return true;
  }
  // A formula given up before its first counted replacement returns false without a warning.
  if (State.Expansions > 0) Warn(std::string("Kept original equation after unresolved or excessive macro expansion"));
  return false;
}

// Walks Text and copies it lazily: Copied marks how much has gone into Result, and the stretch
// between two replacements is copied in one piece. In a\foo+b with \foo standing for x, the a and
// the x are written at the command, and +b only at the end. Level is 0 for the formula as written
// and higher for text that came from a replacement.
bool TReader::ExpandMathText(View Text, int32_t Level, TMathState& State, std::u16string& Result) {
  // The depth limit stops a macro that calls itself. The budget stops one whose text multiplies
  // without nesting deeply.
  if (Level >= kMaxMathDepth || Text.size() > State.Budget) return false;
  State.Budget -= Text.size();
  Result.clear();
  TScan Scan(Text);
  size_t Copied = 0;
  bool Replaced = false;
  // The replacement is expanded one level deeper before it is written. Scan must already stand
  // behind the command and its arguments, because copying resumes from there.
  auto Replace = [&](size_t CommandStart, View Replacement) {
    if (++State.Expansions > kMaxMathExpansions) return false;
    std::u16string Inner;
    if (!ExpandMathText(Replacement, Level + 1, State, Inner)) return false;
    AppendSpaced(Result, Text.substr(Copied, CommandStart - Copied));
    AppendSpaced(Result, Inner);
    Copied = Scan.P;
    Replaced = true;
    return Result.size() <= kMaxMathSource;
  };
  while (!Scan.AtEnd()) {
    const char16_t Ch = Scan.Peek();
    // A comment is passed over so that commands in it are not expanded. It still reaches the
    // result with the surrounding stretch.
    if (Ch == u'%') {
      SkipComment(Scan);
      continue;
    }
    if (Ch != u'\\') {
      ++Scan.P;
      continue;
    }
    const size_t Start = Scan.P;
    View Name;
    ReadControlSequence(Scan, Name);
    // Control symbols such as \, or \{ are not looked up as macros.
    if (Name.empty() || !IsLetter(Name[0])) continue;
    if (IsVerbatimCommand(Name)) {
      View Raw;
      if (!SkipVerbatimArgument(Scan, Name, Raw)) return false;
      continue;
    }
    if (InTable(kMathDefinitions, Name)) return false;
    if (InTable(kMathKept, Name)) {
      ReadStar(Scan);
      View Arg;
      if (!ReadGroup(Scan, Arg, u'{')) return false;
      continue;
    }
    // These tests are decided only in text that came from a macro. The chosen branch goes through
    // Replace, so macros inside it are expanded as well.
    if (Level >= 1 && IsValueTest(Name)) {
      std::u16string Branch;
      if (!EvaluateValueTest(Scan, Name, Branch)) return false;
      if (!Replace(Start, Branch)) return false;
      continue;
    }
    // \relax in a macro's text does nothing in a formula, where no number
    // or glue before it can go on into what follows; the converter would
    // show it as a literal command.
    if (Level >= 1 && Name == u"relax") {
      // The character after the blanks decides. At the end of the text, or before a command, a
      // brace, ^, _ or &, the \relax is dropped. Before a letter or a digit it stays.
      TScan Look = Scan;
      while (Look.P < Look.S.size() && (Look.S[Look.P] == u' ' || Look.S[Look.P] == u'\t' || IsLineEnd(Look.S[Look.P])))
        ++Look.P;
      const char16_t Next = Look.AtEnd() ? u'\\' : Look.Peek();
      if (Next == u'\\' || Next == u'{' || Next == u'}' || Next == u'^' || Next == u'_' || Next == u'&') {
        if (!Replace(Start, View())) return false;
      }
      continue;
    }
    // \ifx in a macro's text, decided where the two tokens are the same, or
    // where one is a delimiter primitive and the other has no meaning the
    // document gave it. Otherwise it stays for the converter.
    if (Level >= 1 && Name == u"ifx") {
      // All reading happens on a copy. If the test stays undecided, Scan still stands right after
      // \ifx, and the tokens and branches are then walked like any other text.
      TScan Look = Scan;
      while (Look.P < Look.S.size() && (Look.S[Look.P] == u' ' || Look.S[Look.P] == u'\t')) ++Look.P;
      View First, Second, Then, Else;
      bool FirstCs = false, SecondCs = false;
      if (ReadIfxToken(Look, First, FirstCs) && ReadIfxToken(Look, Second, SecondCs)) {
        // Equal spelling is enough for equal meaning, but a control sequence never matches a
        // character of the same spelling.
        const bool Same = FirstCs == SecondCs && First == Second;
        auto Plain = [&](View Token, bool Cs) { return !Cs || !FindMacro(Token); };
        auto Primitive = [&](View Token, bool Cs) { return Cs && InTable(kDelimiterPrimitives, Token); };
        // In \ifx\left(A\else{B}\fi the tokens differ and \left is a primitive, so {B} is taken as
        // long as the document defines no \left. Two unknown names such as \a and \b stay
        // undecided, because they might share a meaning.
        const bool Different = !Same && Plain(First, FirstCs) && Plain(Second, SecondCs) &&
                               (Primitive(First, FirstCs) || Primitive(Second, SecondCs));
        if ((Same || Different) && ReadConditionalBranches(Look, Then, Else)) {
          Scan.P = Look.P;
          if (!Replace(Start, Same ? Then : Else)) return false;
        }
      }
      continue;
    }
    // The text already stands in a formula, so only the argument is needed.
    if (Level >= 1 && Name == u"ensuremath") {
      View Arg;
      if (!ReadGroup(Scan, Arg, u'{')) return false;
      if (!Replace(Start, Arg)) return false;
      continue;
    }
    const TMacroPtr Macro = FindMacro(Name);
    if (!Macro) continue;
    if (InTable(kMathAlphabets, Name)) return false;
    // An alias made by \let stands for its command as it is built in: the
    // command is written and not expanded again.
    if (const auto* Alias = dynamic_cast<const TAliasMacro*>(Macro.get())) {
      // The alias skips Replace on purpose of termination: where \vec is redefined through
      // \oldvec, a saved copy of it, expanding the written \vec again would go round in a circle.
      // It still counts toward the limit on replacements.
      if (++State.Expansions > kMaxMathExpansions) return false;
      AppendSpaced(Result, Text.substr(Copied, Start - Copied));
      AppendSpaced(Result, Alias->Body);
      Copied = Scan.P;
      Replaced = true;
      if (Result.size() > kMaxMathSource) return false;
      continue;
    }
    if (Macro->Body.size() > kMaxMathBody) return false;
    // The body of such a macro would silently drop the arguments it takes, so the formula is kept
    // as written. Paired delimiters are exempt, since their text is not built from the body.
    if (Macro->Count > 0 && Macro->LeftDelimiter.empty() && Macro->Body.find(u'#') == std::u16string::npos) return false;
    std::u16string Expansion;
    bool EndsInWord = false;
    if (!ExpandMacro(Scan, *Macro, true, Expansion, EndsInWord)) return false;
    // A macro that yields only blanks would vanish from the formula, so the original is kept
    // instead.
    if (TrimView(Expansion).empty()) return false;
    if (!Replace(Start, Expansion)) return false;
  }
  if (!Replaced) {
    Result.assign(Text);
    return true;
  }
  AppendSpaced(Result, Text.substr(Copied));
  return Result.size() <= kMaxMathSource;
}

// ---- file-name arguments -------------------------------------------------------

bool TReader::ResolveFileText(View Text, int32_t Level, int32_t& Texts, std::u16string& Result) {
  // Appends the plain text of a file name to Result and follows macros recursively. Texts is
  // shared by all levels, so it limits the total number of macro bodies read, while Level limits
  // only how deep they nest.
  if (Level > kMaxFileNameDepth || ++Texts > kMaxFileNameTexts || Text.size() > kMaxFileNameUnits) return false;
  TScan Scan(Text);
  const View S = Scan.S;
  while (!Scan.AtEnd()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Name;
      ReadControlSequence(Scan, Name);
      if (Name.empty() || !IsLetter(Name[0])) return false;
      const TMacroPtr Macro = FindMacro(Name);
      // Only a macro that is pure text can be part of a name. Arguments, patterns, paired
      // delimiters and aliases make the whole name unresolvable.
      if (!Macro || Macro->Count != 0 || Macro->HasPattern || Macro->HasDefault || !Macro->LeftDelimiter.empty() ||
          dynamic_cast<const TAliasMacro*>(Macro.get()) != nullptr)
        return false;
      if (!ResolveFileText(Macro->Body, Level + 1, Texts, Result)) return false;
      while (Scan.Peek() == u' ' || Scan.Peek() == u'\t') ++Scan.P;
      // An empty pair of braces may end the macro's name, so with \dir standing for figs both
      // \dir/a and \dir{}/a give figs/a. Any other brace fails.
      if (S.substr(Scan.P, 2) == u"{}") Scan.P += 2;
    } else if (Ch == 0 || Ch == u'\n' || Ch == u'\r' || Ch == u'{' || Ch == u'}') {
      return false;
    } else {
      const size_t Start = Scan.P;
      while (Scan.P < S.size()) {
        const char16_t C = S[Scan.P];
        // The run stops at exactly the characters that the branches above treat specially, so each
        // of them is judged by the outer loop.
        if (C == u'%' || C == u'\\' || C == 0 || C == u'\n' || C == u'\r' || C == u'{' || C == u'}') break;
        ++Scan.P;
      }
      Result.append(S.substr(Start, Scan.P - Start));
    }
    if (Result.size() > kMaxFileNameUnits) return false;
  }
  return true;
}

// Name is set only when the whole text resolves, and is empty on an early failure. Outer blanks
// are trimmed before the quotes go, so blanks inside quotes survive: "my file".tex becomes my
// file.tex. An odd number of quotes or an empty name fails.
bool TReader::ResolveFileArgument(View Text, std::u16string& Name) {
  Name.clear();
  std::u16string Result;
  int32_t Texts = 0;
  if (!ResolveFileText(Text, 0, Texts, Result)) return false;
  std::u16string Trimmed(TrimView(Result));
  size_t Quotes = 0;
  for (char16_t Ch : Trimmed) Quotes += Ch == u'"';
  if (Quotes % 2 == 1) return false;
  if (Quotes > 0) std::erase(Trimmed, u'"');
  Name = std::move(Trimmed);
  return !Name.empty();
}

// ---- xparse signatures -----------------------------------------------------------

bool TReader::ParseArgSpec(TMacro& Macro, View Spec, bool IsEnvironment) {
  // Turns a signature into the slots that ExpandMacro reads, numbered from 1: s O{x} m gives a
  // star, an optional argument with default x, and a mandatory one. On false, Macro is left partly
  // filled and must not be used. Clean has to outlive Scan and the views read from it.
  const std::u16string Clean = StripComments(Spec);
  TScan Scan(Clean);
  Macro.Count = 0;
  // Set by "!" until the next letter takes it over. A second "!" or the end of the signature in
  // this state is an error.
  bool Pending = false;
  auto SkipSpecBlanks = [&] {
    while (!Scan.AtEnd() && (IsBlankChar(Scan.Peek()) || Scan.Peek() == u'+')) ++Scan.P;
  };
  // One delimiter character: no comment, backslash, brace or surrogate.
  auto ReadDelimiter = [&](char16_t& Out) {
    while (!Scan.AtEnd() && IsBlankChar(Scan.Peek())) ++Scan.P;
    if (Scan.AtEnd()) return false;
    const char16_t Ch = Scan.Peek();
    if (Ch == u'%' || Ch == u'\\' || Ch == u'{' || Ch == u'}' || IsHighSurrogate(Ch) || IsLowSurrogate(Ch)) return false;
    Out = Ch;
    ++Scan.P;
    return true;
  };
  for (;;) {
    SkipSpecBlanks();
    if (Scan.AtEnd()) return !Pending;
    const char16_t Letter = Scan.Peek();
    ++Scan.P;
    if (Letter == u'!') {
      if (Pending) return false;
      Pending = true;
      continue;
    }
    if (Macro.Count >= kMaxMacroArgs) return false;
    // Only kinds that may be absent can carry "!", since it decides whether blanks make the
    // argument count as missing.
    if (Pending && std::u16string_view(u"DEOdeost").find(Letter) == View::npos) return false;
    const size_t Slot = size_t(++Macro.Count);
    Macro.ArgKind[Slot] = Letter;
    Macro.ArgNoSpace[Slot] = Pending;
    Pending = false;
    View Group;
    switch (Letter) {
      case u'D':
      case u'R':
      case u'd':
      case u'r':
        if (!ReadDelimiter(Macro.ArgOpen[Slot]) || !ReadDelimiter(Macro.ArgClose[Slot])) return false;
        if (Letter == u'D' || Letter == u'R') {
          if (!ReadGroup(Scan, Group, u'{')) return false;
          Macro.ArgDefault[Slot].assign(Group);
        }
        break;
      case u'O':
        if (!ReadGroup(Scan, Group, u'{')) return false;
        Macro.ArgDefault[Slot].assign(Group);
        break;
      case u'm':
      case u'o':
      case u's':
        break;
      case u't':
        if (!ReadDelimiter(Macro.ArgOpen[Slot])) return false;
        break;
      case u'b': {
        // The body argument takes all remaining text in ExpandMacro, so nothing can follow it, and
        // only an environment has a body.
        if (!IsEnvironment) return false;
        SkipSpecBlanks();
        if (!Scan.AtEnd()) return false;
        break;
      }
      case u'e':
      case u'E': {
        if (!ReadGroup(Scan, Group, u'{')) return false;
        // Each mark gets a slot of its own. In e{_^}m the marks take slots 1 and 2 and m takes
        // slot 3. Slot 1 keeps the letter e and stores 2 as the end of the run, and slot 2 gets
        // the kind "*".
        size_t Last = Slot;
        bool First = true;
        std::u16string Seen;
        for (const char16_t Ch : Group) {
          // Blanks, special characters and repeated marks are passed over without an error. At
          // least one usable mark must remain.
          if (IsBlankChar(Ch) || View(u"#$%&\\{}").find(Ch) != View::npos || Seen.find(Ch) != std::u16string::npos)
            continue;
          if (IsHighSurrogate(Ch) || IsLowSurrogate(Ch)) return false;
          Seen += Ch;
          if (!First) {
            if (Last + 1 > size_t(kMaxMacroArgs)) return false;
            ++Last;
            Macro.ArgKind[Last] = u'*';
            Macro.ArgNoSpace[Last] = Macro.ArgNoSpace[Slot];
          }
          Macro.ArgOpen[Last] = Ch;
          Macro.ArgDefault[Last] = std::u16string(kNoValue);
          First = false;
        }
        if (First) return false;
        Macro.EmbellishmentEnd[Slot] = int32_t(Last);
        Macro.Count = int32_t(Last);
        // Defaults are handed out in the order of the marks. With E{_^}{{0}} the first slot gets 0
        // and the second keeps the no-value marker. More defaults than marks is an error.
        if (Letter == u'E') {
          View Defaults;
          if (!ReadGroup(Scan, Defaults, u'{')) return false;
          TScan D(Defaults);
          size_t Next = Slot;
          for (;;) {
            while (!D.AtEnd() && IsBlankChar(D.Peek())) ++D.P;
            if (D.AtEnd()) break;
            if (Next > Last) return false;
            std::u16string Value;
            View Inner;
            if (D.Peek() == u'{') {
              if (!ReadGroup(D, Inner, u'{')) return false;
              Value.assign(Inner);
            } else if (D.Peek() == u'}') {
              return false;
            } else if (D.Peek() == u'\\') {
              const size_t Start = D.P;
              View Cs;
              ReadControlSequence(D, Cs);
              Value.assign(Defaults.substr(Start, D.P - Start));
            } else {
              const size_t Units = CharUnits(Defaults, D.P);
              Value.assign(Defaults.substr(D.P, Units));
              D.P += Units;
            }
            Macro.ArgDefault[Next++] = std::move(Value);
          }
        }
        break;
      }
      default:
        return false;
    }
  }
}
