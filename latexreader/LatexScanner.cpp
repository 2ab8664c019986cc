// Scanner primitives over one source text: control sequences, comments,
// blanks, groups, raw arguments, delimiters, environment bodies, the
// preamble test and option lists.
#include "latexreader/LatexScanner.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "latexreader/LatexReaderText.h"

using View = std::u16string_view;

// Closing positions of every "{" (or "[") met after a failed scan, computed in
// one pass; npos marks a group that never closes.
struct TGroupMemo {
  // Built tells an unused table from one that found nothing. From is where the pass began, so
  // openers before it are not covered.
  struct TTable {
    bool Built = false;
    size_t From = 0;
    std::unordered_map<size_t, size_t> Close;
  };
  TTable Brace, Bracket;
  TTable& For(char16_t Open) { return Open == u'{' ? Brace : Bracket; }
};

namespace {

constexpr size_t kNone = std::u16string_view::npos;

// Holds views, not copies, so an array passed in has to live as long as the set. The constexpr
// lists above have static storage.
struct TNameSet {
  std::unordered_set<View> Names;
  template <size_t N>
  explicit TNameSet(const View (&List)[N]) : Names(std::begin(List), std::end(List)) {}
  bool Has(View Name) const { return Names.count(Name) != 0; }
};

constexpr View kVerbatimCommands[] = {u"verb", u"lstinline", u"url", u"nolinkurl", u"path", u"href"};
// Environments whose body is not read as LaTeX: the first literal \end{name}
// ends them. "comment" is the comment and verbatim packages' block comment,
// whose lines may hold anything, unbalanced braces included.
constexpr View kVerbatimEnvironments[] = {u"verbatim", u"verbatim*", u"Verbatim", u"lstlisting", u"minted",
                                          u"comment"};
constexpr View kReservedNames[] = {
    u"begin", u"end", u"endinput", u"newcommand", u"providecommand", u"renewcommand", u"documentclass",
    u"usepackage", u"RequirePackage", u"title", u"author", u"date", u"maketitle", u"ensuremath", u"input",
    u"include", u"includeonly", u"part", u"section", u"subsection", u"subsubsection", u"paragraph",
    u"subparagraph", u"caption", u"textbf", u"textit", u"textsl", u"emph", u"underline", u"texttt", u"textrm",
    u"textnormal", u"mbox", u"bfseries", u"itshape", u"em", u"ttfamily", u"normalfont", u"footnote", u"item",
    u"bibitem", u"cite", u"nocite", u"bibliographystyle", u"bibliography", u"label", u"ref", u"setcounter",
    u"addtocounter", u"appendix", u"par", u"newline", u"linebreak", u"centering", u"raggedright", u"raggedleft",
    u"noindent", u"smallskip", u"medskip", u"bigskip", u"newpage", u"clearpage", u"LaTeX", u"TeX", u"and",
    u"textbackslash", u"textasciitilde", u"textasciicircum", u"textemdash", u"textendash", u"ldots", u"dots",
    u"verb", u"thesection", u"thesubsection", u"thesubsubsection", u"thefigure", u"thetable"};
constexpr View kReservedSymbols = u" #$%&()-[\\]_{}";
constexpr View kMathEnvironments[] = {u"math",     u"displaymath", u"equation",  u"equation*", u"align",
                                      u"align*",   u"alignat",     u"alignat*",  u"flalign",   u"flalign*",
                                      u"gather",   u"gather*",     u"multline",  u"multline*", u"eqnarray",
                                      u"eqnarray*"};
constexpr View kValueTests[] = {u"IfNoValueTF", u"IfNoValueT", u"IfNoValueF", u"IfValueTF", u"IfValueT",
                                u"IfValueF",    u"IfBooleanTF", u"IfBooleanT", u"IfBooleanF", u"IfBlankTF",
                                u"IfBlankT",    u"IfBlankF",    u"ifstrempty"};
// Conditionals that the preamble test counts while it skips a dead branch.
constexpr View kConditionals[] = {u"iftrue",   u"iffalse",  u"ifnum",     u"ifodd",     u"ifdim",  u"ifx",
                                  u"if",       u"ifcat",    u"ifcase",    u"ifdefined", u"ifcsname", u"ifPDFTeX",
                                  u"ifLuaTeX", u"ifXeTeX",  u"ifpdftex",  u"ifpdf",     u"ifluatex", u"ifxetex"};
// \ifpdf (the ifpdf package's and memoir's test for pdfTeX's PDF mode) is
// false under XeTeX like the other pdfTeX tests.
constexpr View kDeadEngineTests[] = {u"iffalse", u"ifPDFTeX", u"ifpdftex", u"ifpdf", u"ifLuaTeX", u"ifluatex"};
constexpr View kLiveEngineTests[] = {u"iftrue", u"ifXeTeX", u"ifxetex"};
// Control sequences that end no \def parameter text as tokens.
constexpr View kNoPatternTokens[] = {u"par", u"begin", u"end", u"endinput", u"begingroup", u"endgroup",
                                     u"(",   u")",     u"[",   u"]"};

const TNameSet& VerbatimCommands() { static const TNameSet Set(kVerbatimCommands); return Set; }
const TNameSet& VerbatimEnvironments() { static const TNameSet Set(kVerbatimEnvironments); return Set; }
const TNameSet& ReservedNames() { static const TNameSet Set(kReservedNames); return Set; }
const TNameSet& MathEnvironments() { static const TNameSet Set(kMathEnvironments); return Set; }
const TNameSet& ValueTests() { static const TNameSet Set(kValueTests); return Set; }
const TNameSet& Conditionals() { static const TNameSet Set(kConditionals); return Set; }
const TNameSet& DeadEngineTests() { static const TNameSet Set(kDeadEngineTests); return Set; }
const TNameSet& LiveEngineTests() { static const TNameSet Set(kLiveEngineTests); return Set; }
const TNameSet& NoPatternTokens() { static const TNameSet Set(kNoPatternTokens); return Set; }

bool IsStructural(char16_t Ch) {
  return Ch == u'\\' || Ch == u'%' || Ch == u'{' || Ch == u'}' || Ch == u'[' || Ch == u']';
}

// Moves P past one token of a group scan and returns the brace or bracket it
// was, or 0 for anything else (control sequences with their raw arguments,
// comments, plain text).
char16_t NextGroupToken(View S, size_t& P) {
  const char16_t Ch = S[P];
  if (Ch == u'\\') {
    // The second cursor consumes the character after a backslash, so \{ and \] never reach the
    // bracket test below. A raw argument such as \verb|}| is passed whole for the same reason.
    TScan Sub(S);
    Sub.P = P;
    View Name;
    ReadControlSequence(Sub, Name);
    if (IsVerbatimCommand(Name)) {
      View Raw;
      SkipVerbatimArgument(Sub, Name, Raw);
    }
    P = Sub.P;
    return 0;
  }
  if (Ch == u'%') {
    TScan Sub(S);
    Sub.P = P;
    SkipComment(Sub);
    P = Sub.P;
    return 0;
  }
  if (Ch == u'{' || Ch == u'}' || Ch == u'[' || Ch == u']') {
    ++P;
    return Ch;
  }
  // The first character is already known not to be structural. The run up to the next structural
  // one is then taken in one step: at "ab{" P moves by 2.
  ++P;
  while (P < S.size() && !IsStructural(S[P])) ++P;
  return 0;
}

// Position of the character that closes the group opened at Start, or kNone.
// In a "[" group brackets count only outside braces; a "}" that closes no
// brace of the group ends it unmatched.
size_t ScanGroupEnd(View S, size_t Start, char16_t Open) {
  // For "{a{b}c}" Depth goes 1, 2, 1, 0 and the result is 6. For "[a{]}b]" the bracket at 3 lies
  // in braces and is ignored, so the result is 6 as well.
  size_t P = Start + 1;
  int64_t Depth = 1, Braces = 0;
  while (P < S.size()) {
    const size_t At = P;
    const char16_t Ch = NextGroupToken(S, P);
    if (Open == u'{') {
      if (Ch == u'{') ++Depth;
      else if (Ch == u'}' && --Depth == 0) return At;
    } else if (Ch == u'{') {
      ++Braces;
    } else if (Ch == u'}') {
      if (Braces == 0) return kNone;
      --Braces;
    } else if (Braces == 0 && Ch == u'[') {
      ++Depth;
    } else if (Braces == 0 && Ch == u']' && --Depth == 0) {
      return At;
    }
  }
  return kNone;
}

// One pass from From that answers ScanGroupEnd for every opener after it.
void BuildMemo(View S, size_t From, char16_t Open, TGroupMemo::TTable& Table) {
  Table.Built = true;
  Table.From = From;
  Table.Close.clear();
  // For brackets, a frame holds the open ones of one brace level. A closing brace ends its level,
  // so brackets still open there never close. For braces only the first frame is used, as a plain
  // stack.
  std::vector<std::vector<size_t>> Frames(1);
  size_t P = From;
  auto Unmatched = [&](std::vector<size_t>& Frame) {
    for (size_t Pos : Frame) Table.Close[Pos] = kNone;
    Frame.clear();
  };
  while (P < S.size()) {
    const size_t At = P;
    const char16_t Ch = NextGroupToken(S, P);
    if (Open == u'{') {
      if (Ch == u'{') {
        Frames[0].push_back(At);
      } else if (Ch == u'}' && !Frames[0].empty()) {
        Table.Close[Frames[0].back()] = At;
        Frames[0].pop_back();
      }
    } else if (Ch == u'{') {
      Frames.emplace_back();
    } else if (Ch == u'}') {
      Unmatched(Frames.back());
      // The first frame stays, since a closing brace may belong to a group opened before From, and
      // later brackets still need a frame to go to.
      if (Frames.size() > 1) Frames.pop_back();
    } else if (Ch == u'[') {
      Frames.back().push_back(At);
    } else if (Ch == u']' && !Frames.back().empty()) {
      Table.Close[Frames.back().back()] = At;
      Frames.back().pop_back();
    }
  }
  for (auto& Frame : Frames) Unmatched(Frame);
}

// The table is built only after a scan has failed: a successful scan moves the caller on, while
// failing ones can each run to the end of the text. An opener that the table lacks, such as one
// inside a comment, is scanned directly.
size_t GroupEnd(TScan& Scan, size_t Start, char16_t Open) {
  if (Scan.Memo) {
    TGroupMemo::TTable& Table = Scan.Memo->For(Open);
    if (Table.Built && Start >= Table.From) {
      const auto It = Table.Close.find(Start);
      if (It != Table.Close.end()) return It->second;
    }
  }
  const size_t End = ScanGroupEnd(Scan.S, Start, Open);
  if (End == kNone) {
    if (!Scan.Memo) Scan.Memo = std::make_shared<TGroupMemo>();
    BuildMemo(Scan.S, Start, Open, Scan.Memo->For(Open));
  }
  return End;
}

// Skips a braced group whole, or one character when it never closes.
void SkipBraceGroup(TScan& Scan) {
  const size_t End = GroupEnd(Scan, Scan.P, u'{');
  Scan.P = End == kNone ? Scan.P + 1 : End + 1;
}

bool StartsAt(View S, size_t P, View What) { return P <= S.size() && S.substr(P, What.size()) == What; }

// Skips a dead conditional branch; true when it stopped after an \else (the
// else branch is live), false after the matching \fi or at the end.
bool SkipBranch(TScan& Scan) {
  // Nested counts conditionals opened inside the dead branch. In "\ifnum 1=1 a\else b\fi\else c"
  // the first \else is passed at Nested 1, \fi brings it back to 0, and the second \else ends the
  // skip.
  int64_t Nested = 0;
  while (!Scan.AtEnd()) {
    const char16_t Ch = Scan.Peek();
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Name;
      ReadControlSequence(Scan, Name);
      if (Conditionals().Has(Name)) {
        ++Nested;
      } else if (Name == u"fi") {
        if (Nested == 0) return false;
        --Nested;
      } else if (Name == u"else" && Nested == 0) {
        return true;
      } else if (IsVerbatimCommand(Name)) {
        View Raw;
        SkipVerbatimArgument(Scan, Name, Raw);
      }
    } else {
      ++Scan.P;
    }
  }
  return false;
}

}  // namespace

size_t CharUnits(View S, size_t Pos) {
  if (Pos + 1 < S.size() && IsHighSurrogate(S[Pos]) && IsLowSurrogate(S[Pos + 1])) return 2;
  return 1;
}

// Expects Scan.P on the backslash, which Name leaves out. "\foo1" gives "foo" with P on the 1,
// "\%" gives "%", and a backslash at the end of the text gives an empty name. Blanks after a word
// are left to the caller.
void ReadControlSequence(TScan& Scan, View& Name) {
  const View S = Scan.S;
  ++Scan.P;
  const size_t Start = Scan.P;
  if (Scan.P >= S.size()) {
    Name = View();
    Scan.P = S.size();
    return;
  }
  if (IsLetter(S[Scan.P])) {
    while (Scan.P < S.size() && IsLetter(S[Scan.P])) ++Scan.P;
  } else {
    Scan.P += CharUnits(S, Scan.P);
  }
  Name = S.substr(Start, Scan.P - Start);
}

void SkipComment(TScan& Scan) {
  const View S = Scan.S;
  while (Scan.P < S.size() && !IsLineEnd(S[Scan.P])) ++Scan.P;
  // The line break goes with the comment, and so do the blanks that begin the next line, as in
  // TeX: "a% x" followed by a line "  b" joins to "ab". A second line break is left standing, so
  // an empty line after a comment can still be seen.
  if (Scan.P < S.size() && S[Scan.P] == u'\r') ++Scan.P;
  if (Scan.P < S.size() && S[Scan.P] == u'\n') ++Scan.P;
  while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
}

// With Optional the scan stops before a second line break, so the search for an optional argument
// does not cross an empty line. Without it empty lines are passed too.
void SkipBlanks(TScan& Scan, bool Optional) {
  const View S = Scan.S;
  bool LineSeen = false;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u' ' || Ch == u'\t') {
      ++Scan.P;
    } else if (Ch == u'%') {
      SkipComment(Scan);
      // SkipComment has already taken the comment's line break, so it counts as seen.
      LineSeen = true;
    } else if (IsLineEnd(Ch)) {
      if (Optional && LineSeen) return;
      ++Scan.P;
      if (Ch == u'\r' && Scan.P < S.size() && S[Scan.P] == u'\n') ++Scan.P;
      LineSeen = true;
    } else {
      return;
    }
  }
}

void SkipSpacesAfterWord(TScan& Scan) {
  const View S = Scan.S;
  const size_t Start = Scan.P;
  while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
  if (Scan.P >= S.size() || !IsLineEnd(S[Scan.P])) return;
  const char16_t Ch = S[Scan.P++];
  if (Ch == u'\r' && Scan.P < S.size() && S[Scan.P] == u'\n') ++Scan.P;
  while (Scan.P < S.size() && (S[Scan.P] == u' ' || S[Scan.P] == u'\t')) ++Scan.P;
  // A second line break means an empty line. P returns to Start so that the caller still meets
  // both breaks.
  if (Scan.P < S.size() && IsLineEnd(S[Scan.P])) Scan.P = Start;
}

// On success Text is the inside without its delimiters and P stands behind the closer. On failure
// P is back where it was, before the blanks, and Text is untouched, so a caller can try for a
// group and go on without one.
bool ReadGroup(TScan& Scan, View& Text, char16_t Open) {
  const size_t Saved = Scan.P;
  SkipBlanks(Scan, Open == u'[');
  if (Scan.AtEnd() || Scan.S[Scan.P] != Open) {
    Scan.P = Saved;
    return false;
  }
  const size_t Start = Scan.P;
  const size_t End = GroupEnd(Scan, Start, Open);
  if (End == kNone) {
    Scan.P = Saved;
    return false;
  }
  Text = Scan.S.substr(Start + 1, End - Start - 1);
  Scan.P = End + 1;
  return true;
}

View SourceSince(const TScan& Scan, size_t Start) {
  const View S = Scan.S;
  size_t End = std::min(Scan.P, S.size());
  // A line break that was not in the file is left out of quoted source, but only when the scan has
  // reached the end, where that break stands.
  if (Scan.SyntheticLineBreak && Scan.P >= S.size() && End > Start && S[End - 1] == u'\n') --End;
  if (Start >= End) return View();
  return S.substr(Start, End - Start);
}

std::u16string StripComments(View Text) {
  if (Text.find(u'%') == View::npos) return std::u16string(Text);
  std::u16string Result;
  Result.reserve(Text.size());
  TScan Scan(Text);
  while (!Scan.AtEnd()) {
    const char16_t Ch = Scan.Peek();
    if (Ch == u'\\') {
      const size_t Start = Scan.P;
      View Name;
      ReadControlSequence(Scan, Name);
      Result.append(Text.substr(Start, Scan.P - Start));
    } else if (Ch == u'%') {
      SkipComment(Scan);
    } else {
      Result += Ch;
      ++Scan.P;
    }
  }
  return Result;
}

bool InList(View Name, View List) {
  size_t Pos = 0;
  // The bound includes List.size() so that an empty last entry is compared as well: an empty Name
  // is found in "a|". Only whole entries match, so "b" is not found in "a|bc".
  while (Pos <= List.size()) {
    size_t Bar = List.find(u'|', Pos);
    if (Bar == View::npos) Bar = List.size();
    if (List.substr(Pos, Bar - Pos) == Name) return true;
    Pos = Bar + 1;
  }
  return false;
}

bool IsVerbatimCommand(View Name) { return VerbatimCommands().Has(Name); }

// Finds the raw argument behind a command name: a brace group, or text between two equal
// delimiters on one line. A percent sign starts no comment inside it. On failure P returns to
// where it stood on entry. For \href only the first argument is taken, and the link text behind it
// is left in place.
bool SkipVerbatimArgument(TScan& Scan, View Name, View& Text) {
  const View S = Scan.S;
  const size_t Saved = Scan.P;
  auto Fail = [&] {
    Scan.P = Saved;
    return false;
  };
  const bool Verb = Name == u"verb";
  if (Name == u"url" || Name == u"nolinkurl" || Name == u"path" || Name == u"href") {
    SkipBlanks(Scan, false);
    if (Name == u"href" && Scan.Peek() == u'[') {
      View Options;
      if (!ReadGroup(Scan, Options, u'[')) return Fail();
      SkipBlanks(Scan, false);
    }
  } else {
    if (Scan.Peek() == u'*') ++Scan.P;
    if (Name == u"lstinline" && Scan.Peek() == u'[') {
      // A bracket inside braces belongs to an option value: in "[literate={]}{x}1]" the first ] is
      // passed and the last one ends the options.
      int64_t Braces = 0;
      size_t P = Scan.P + 1;
      for (; P < S.size(); ++P) {
        if (S[P] == u'{') ++Braces;
        else if (S[P] == u'}' && Braces > 0) --Braces;
        else if (S[P] == u']' && Braces == 0) break;
      }
      if (P >= S.size()) return Fail();
      Scan.P = P + 1;
    }
  }
  if (Scan.AtEnd()) return Fail();
  // \verb takes a brace as an ordinary delimiter, so it never enters the balanced scan.
  if (!Verb && Scan.Peek() == u'{') {
    const size_t Start = Scan.P + 1;
    int64_t Depth = 1;
    size_t P = Start;
    while (P < S.size()) {
      const char16_t Ch = S[P];
      // An escaped brace does not count, and an escaped backslash does not escape what follows it:
      // "{a\}b}" ends at 5, and in "{a\\}" the brace behind the pair closes.
      if (Ch == u'\\' && P + 1 < S.size() && (S[P + 1] == u'\\' || S[P + 1] == u'{' || S[P + 1] == u'}')) {
        P += 2;
        continue;
      }
      if (Ch == u'{') ++Depth;
      else if (Ch == u'}' && --Depth == 0) {
        Text = S.substr(Start, P - Start);
        Scan.P = P + 1;
        return true;
      }
      ++P;
    }
    return Fail();
  }
  if (IsLineEnd(Scan.Peek())) return Fail();
  const size_t DelimUnits = CharUnits(S, Scan.P);
  const View Delim = S.substr(Scan.P, DelimUnits);
  const size_t Start = Scan.P + DelimUnits;
  for (size_t P = Start; P < S.size(); ++P) {
    if (IsLineEnd(S[P])) return Fail();
    if (S.substr(P, DelimUnits) == Delim) {
      Text = S.substr(Start, P - Start);
      Scan.P = P + DelimUnits;
      return true;
    }
  }
  return Fail();
}

bool SkipVerbDelimited(TScan& Scan) {
  View Raw;
  return SkipVerbatimArgument(Scan, u"verb", Raw);
}

// D is tested before anything else, so a delimiter that itself begins with a backslash is found
// before it would be skipped as a command. Brace groups are passed whole, and a D inside them does
// not count. On failure P is not put back and stands at the end of the text.
bool FindDelimiter(TScan& Scan, View D) {
  const View S = Scan.S;
  while (Scan.P < S.size()) {
    if (StartsAt(S, Scan.P, D)) {
      Scan.P += D.size();
      return true;
    }
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Name;
      ReadControlSequence(Scan, Name);
      if (Name == u"verb") SkipVerbDelimited(Scan);
    } else if (Ch == u'{') {
      SkipBraceGroup(Scan);
    } else {
      ++Scan.P;
    }
  }
  return false;
}

// Expects P where the body begins. Body ends before the backslash of the matching \end, and P goes
// behind its name group. With no match the result is false, Body is the whole rest and P is at the
// end.
bool FindEnvironmentEnd(TScan& Scan, View Env, View& Body) {
  const View S = Scan.S;
  const size_t Start = Scan.P;
  auto Unclosed = [&] {
    Body = S.substr(std::min(Start, S.size()));
    Scan.P = S.size();
    return false;
  };
  auto LiteralEnd = [&](View Name, size_t From, size_t& At, size_t& After) {
    std::u16string Closing = u"\\end{";
    Closing.append(Name);
    Closing += u'}';
    At = S.find(Closing, From);
    if (At == View::npos) return false;
    After = At + Closing.size();
    return true;
  };
  if (VerbatimEnvironments().Has(Env)) {
    size_t At = 0, After = 0;
    if (!LiteralEnd(Env, Start, At, After)) return Unclosed();
    Body = S.substr(Start, At - Start);
    Scan.P = After;
    return true;
  }
  int64_t Depth = 1;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      const size_t At = Scan.P;
      View Name;
      ReadControlSequence(Scan, Name);
      if (Name == u"begin" || Name == u"end") {
        View Inner;
        if (!ReadGroup(Scan, Inner, u'{')) continue;
        if (Name == u"begin") {
          if (Inner == Env) {
            // Only environments of the same name are counted. With "x\begin{a}y\end{a}z\end{a}"
            // behind an opening \begin{a}, Depth goes 2, 1, 0 and the last \end closes.
            ++Depth;
          } else if (VerbatimEnvironments().Has(Inner)) {
            size_t EndAt = 0, After = 0;
            // The inner body is raw text, where an \end of the outer name must not count. If the
            // inner one never closes, the outer one counts as unclosed too.
            if (!LiteralEnd(Inner, Scan.P, EndAt, After)) return Unclosed();
            Scan.P = After;
          }
        } else if (Inner == Env && --Depth == 0) {
          Body = S.substr(Start, At - Start);
          return true;
        }
      } else if (IsVerbatimCommand(Name)) {
        View Raw;
        SkipVerbatimArgument(Scan, Name, Raw);
      }
    } else if (Ch == u'{') {
      SkipBraceGroup(Scan);
    } else {
      ++Scan.P;
    }
  }
  return Unclosed();
}

// Looks for \begin{document} outside comments, raw arguments, closed brace groups and other
// environments. ReadSourceFile uses the answer for the root file to set PreambleMode.
bool HasDocumentBegin(View Text) {
  TScan Scan(Text);
  int64_t Open = 0;
  while (!Scan.AtEnd()) {
    const char16_t Ch = Scan.Peek();
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Name;
      ReadControlSequence(Scan, Name);
      if (DeadEngineTests().Has(Name)) {
        // After a dead test only an \else leaves something live, and its \fi is still to come, so
        // Open grows. When the branch ended at \fi, that \fi is already consumed.
        if (SkipBranch(Scan)) ++Open;
      } else if (LiveEngineTests().Has(Name)) {
        ++Open;
      } else if (Name == u"else" && Open > 0) {
        --Open;
        // SkipBranch returns true at a further \else, so it is called again until it has passed
        // the \fi or reached the end of the text.
        while (SkipBranch(Scan)) {
        }
      } else if (Name == u"fi" && Open > 0) {
        --Open;
      } else if (IsVerbatimCommand(Name)) {
        View Raw;
        SkipVerbatimArgument(Scan, Name, Raw);
      } else if (Name == u"begin") {
        View Env;
        if (!ReadGroup(Scan, Env, u'{')) continue;
        if (Env == u"document") return true;
        View Body;
        // Skipping the environment whole keeps a \begin{document} shown in a verbatim block from
        // counting. One that never closes takes the scan to the end, and the answer is false.
        FindEnvironmentEnd(Scan, Env, Body);
      }
    } else if (Ch == u'{') {
      SkipBraceGroup(Scan);
    } else {
      ++Scan.P;
    }
  }
  return false;
}

bool IsReservedName(View Name) {
  if (Name.size() == 1) return kReservedSymbols.find(Name[0]) != View::npos;
  return ReservedNames().Has(Name);
}

bool IsMathEnvironment(View Name) { return MathEnvironments().Has(Name); }

bool EndsWithControlWord(View Text) {
  size_t P = Text.size();
  while (P > 0 && IsLetter(Text[P - 1])) --P;
  if (P == Text.size()) return false;
  size_t Backslashes = 0;
  while (P > 0 && Text[P - 1] == u'\\') {
    --P;
    ++Backslashes;
  }
  // An odd run means that the last backslash starts the word: "\foo" has 1. In "\\foo" the two
  // form a command of their own, and foo is plain text.
  return Backslashes % 2 == 1;
}

void AppendSpaced(std::u16string& Result, View Piece) {
  // Without the blank, "\foo" and "bar" would join to the different command "\foobar". A piece
  // that does not begin with a letter is joined directly.
  if (!Piece.empty() && IsLetter(Piece[0]) && EndsWithControlWord(Result)) Result += u' ';
  Result.append(Piece);
}

// ---- \def parameter texts and delimited arguments ---------------------------

bool ReadPatternToken(TScan& Scan, std::u16string& Token) {
  Token.clear();
  while (Scan.Peek() == u'%') SkipComment(Scan);
  if (Scan.AtEnd()) return false;
  const View S = Scan.S;
  const char16_t Ch = S[Scan.P];
  if (IsBlankChar(Ch)) {
    const size_t Start = Scan.P;
    // A run of blanks with at most one line break becomes the single token " ". If P did not move,
    // an empty line follows and no token is read.
    SkipSpacesAfterWord(Scan);
    if (Scan.P == Start) return false;
    Token = u" ";
    return true;
  }
  if (Ch == u'#' || Ch == u'$' || Ch == u'&' || Ch == u'{' || Ch == u'}') return false;
  if (Ch == u'\\') {
    const size_t Start = Scan.P;
    View Name;
    ReadControlSequence(Scan, Name);
    if (Name.empty() || NoPatternTokens().Has(Name) || IsVerbatimCommand(Name)) {
      Scan.P = Start;
      return false;
    }
    Token = u"\\";
    Token.append(Name);
    // Blanks after a control word are swallowed with it. Blanks after a control symbol stay and
    // form a token of their own.
    if (IsLetter(Name[0])) SkipSpacesAfterWord(Scan);
    return true;
  }
  const size_t Units = CharUnits(S, Scan.P);
  Token.assign(S.substr(Scan.P, Units));
  Scan.P += Units;
  return true;
}

// Searches for the sequence Tokens and returns the text before it as Argument; with AtOnce the
// sequence has to come first. Scanned tells how far the search came, also on failure. P is not
// restored on failure, so a caller that goes on has to have saved it.
bool MatchPattern(TScan& Scan, const std::vector<std::u16string>& Tokens, bool AtOnce, std::u16string& Argument,
                  size_t& Scanned) {
  const View S = Scan.S;
  const size_t Start = Scan.P;
  Scanned = 0;
  if (Tokens.empty()) return false;
  bool First = true;
  while (Scan.P - Start <= kMaxPatternScan) {
    while (Scan.Peek() == u'%') SkipComment(Scan);
    Scanned = Scan.P - Start;
    if (Scan.AtEnd() || Scanned > kMaxPatternScan) return false;
    const size_t ItemStart = Scan.P;
    // Brace groups are passed whole, so a delimiter inside them does not end the argument.
    if (Scan.Peek() == u'{') {
      if (AtOnce) return false;
      View Inner;
      if (!ReadGroup(Scan, Inner, u'{')) return false;
      First = false;
      continue;
    }
    std::u16string Item;
    if (!ReadPatternToken(Scan, Item)) return false;
    if (Item == Tokens[0]) {
      // After a partial match the search resumes one token further on, not behind the part that
      // failed. With the tokens a, a, b in "aaab" the try at 0 fails at the third a, the try at 1
      // succeeds, and Argument is "a".
      const size_t Resume = Scan.P;
      bool All = true;
      for (size_t I = 1; I < Tokens.size() && All; ++I) {
        while (Scan.Peek() == u'%') SkipComment(Scan);
        std::u16string Next;
        if (Scan.Peek() == u'{' || !ReadPatternToken(Scan, Next) || Next != Tokens[I]) All = false;
      }
      if (All) {
        Scanned = Scan.P - Start;
        if (AtOnce) {
          Argument.clear();
          return true;
        }
        View Arg = S.substr(Start, ItemStart - Start);
        // One brace pair around the whole argument is removed: "{x}" gives "x". "{a}{b}" stays,
        // because its first group ends before the text does.
        if (Arg.size() >= 2 && Arg.front() == u'{') {
          TScan Whole(Arg);
          View Inner;
          if (ReadGroup(Whole, Inner, u'{') && Whole.AtEnd()) Arg = Inner;
        }
        Argument.assign(Arg);
        return true;
      }
      Scan.P = Resume;
    }
    if (AtOnce && First) return false;
    First = false;
  }
  Scanned = Scan.P - Start;
  return false;
}

// Tokens are stored under the number of parameters seen so far: "#1,#2;{B}" puts "," in
// DefPattern[1], ";" in DefPattern[2] and "B" in Body. Parameters have to be numbered in order. On
// failure Macro may be partly filled and P is not restored.
bool ReadDefParameters(TScan& Scan, TMacro& Macro) {
  SkipSpacesAfterWord(Scan);
  const View S = Scan.S;
  while (!Scan.AtEnd()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == u'#') {
      if (Scan.P + 1 >= S.size() || Macro.Count >= kMaxMacroArgs) return false;
      if (S[Scan.P + 1] != char16_t(u'1' + Macro.Count)) return false;
      ++Macro.Count;
      Scan.P += 2;
    } else if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'{') {
      View Body;
      if (!ReadGroup(Scan, Body, u'{')) return false;
      Macro.Body.assign(Body);
      return true;
    } else {
      std::u16string Token;
      auto& Pattern = Macro.DefPattern[size_t(Macro.Count)];
      if (Pattern.size() >= kMaxPatternTokens) return false;
      if (!ReadPatternToken(Scan, Token)) return false;
      if (Token.size() > kMaxPatternTokenUnits) return false;
      Pattern.push_back(std::move(Token));
      Macro.HasPattern = true;
    }
  }
  return false;
}

// Open is not counted again inside, so with parentheses "(a(b)c)" gives "a(b". Braces hide Close:
// "(a{)}b)" gives "a{)}b". On failure P is restored.
bool ReadDelimitedArgument(TScan& Scan, char16_t Open, char16_t Close, View& Text) {
  const size_t Saved = Scan.P;
  SkipBlanks(Scan, true);
  if (Scan.Peek() != Open) {
    Scan.P = Saved;
    return false;
  }
  const View S = Scan.S;
  const size_t Start = ++Scan.P;
  while (Scan.P < S.size()) {
    const char16_t Ch = S[Scan.P];
    if (Ch == Close) {
      Text = S.substr(Start, Scan.P - Start);
      ++Scan.P;
      return true;
    }
    if (Ch == u'%') {
      SkipComment(Scan);
    } else if (Ch == u'\\') {
      View Name;
      ReadControlSequence(Scan, Name);
    } else if (Ch == u'{') {
      const size_t End = GroupEnd(Scan, Scan.P, u'{');
      if (End == kNone) break;
      Scan.P = End + 1;
    } else {
      ++Scan.P;
    }
  }
  Scan.P = Saved;
  return false;
}

bool IsValueTest(View Name) { return ValueTests().Has(Name); }

// Reads the groups behind the test's name and puts the source of the chosen branch in Text. A
// branch that the form lacks gives empty text: \IfNoValueT{x}{y} succeeds with "". False, with P
// restored, means that a group is absent or a boolean is neither of the two constants.
bool EvaluateValueTest(TScan& Scan, View Name, std::u16string& Text) {
  const size_t Saved = Scan.P;
  auto Fail = [&] {
    Scan.P = Saved;
    return false;
  };
  const bool StrEmpty = Name == u"ifstrempty";
  const bool WantTrue = StrEmpty || Name.ends_with(u"T") || Name.ends_with(u"TF");
  const bool WantFalse = StrEmpty || Name.ends_with(u"F");
  View Arg, Yes, No;
  if (!ReadGroup(Scan, Arg, u'{')) return Fail();
  if (WantTrue && !ReadGroup(Scan, Yes, u'{')) return Fail();
  if (WantFalse && !ReadGroup(Scan, No, u'{')) return Fail();
  bool Condition = false;
  if (Name.starts_with(u"IfBoolean")) {
    if (Arg == u"\\BooleanTrue") Condition = true;
    else if (Arg == u"\\BooleanFalse") Condition = false;
    else return Fail();
  } else if (Name.starts_with(u"IfNoValue")) {
    Condition = Arg == u"-NoValue-";
  } else if (Name.starts_with(u"IfValue")) {
    Condition = Arg != u"-NoValue-";
  } else if (Name.starts_with(u"IfBlank")) {
    // Comments are removed first, so a group that holds only a comment is blank. \ifstrempty below
    // tests the raw argument, and there a single blank is not empty.
    const std::u16string Stripped = StripComments(Arg);
    Condition = Stripped.find_first_not_of(u" \t\r\n") == std::u16string::npos;
  } else {
    Condition = Arg.empty();
  }
  Text.assign(Condition ? Yes : No);
  return true;
}

// Adds to what List already holds, so entries of an earlier call count as duplicates and against
// the limit. On failure the entries taken so far remain in List.
bool ParseOptionList(View Text, std::vector<std::u16string>& List) {
  const std::u16string Clean = StripComments(Text);
  size_t Start = 0;
  int64_t Depth = 0;
  auto Take = [&](size_t End) {
    const View Entry = TrimView(View(Clean).substr(Start, End - Start));
    if (Entry.size() > kMaxOptionEntryUnits || Entry.find(u'\\') != View::npos) return false;
    // Tested before the limit, so an empty or repeated entry passes even when List is full.
    if (Entry.empty() || std::find(List.begin(), List.end(), Entry) != List.end()) return true;
    if (List.size() >= kMaxOptionEntries) return false;
    List.emplace_back(Entry);
    return true;
  };
  // Commas inside braces do not split: "a={b,c}, d" gives "a={b,c}" and "d". The last entry has no
  // comma behind it and is taken after the loop.
  for (size_t P = 0; P < Clean.size(); ++P) {
    const char16_t Ch = Clean[P];
    if (Ch == u'{') {
      ++Depth;
    } else if (Ch == u'}') {
      if (Depth == 0) return false;
      --Depth;
    } else if (Ch == u'\\' && Depth == 0) {
      return false;
    } else if (Ch == u',' && Depth == 0) {
      if (!Take(P)) return false;
      Start = P + 1;
    }
  }
  if (Depth != 0) return false;
  return Take(Clean.size());
}
