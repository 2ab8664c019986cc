// The scanner primitives, \def parameter texts, value tests and the number
// format the reader publishes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/OvrantXml.h"
#include "latexreader/ArticleDocument.h"
#include "latexreader/LatexNumbers.h"
#include "latexreader/LatexScanner.h"

namespace {

// Runs the reader's text primitives over small tables: a case's UTF-8 text becomes UTF-16, a TScan
// is set over it, one primitive runs, and its result and often the cursor are compared. Positions
// therefore count UTF-16 units, not bytes or characters. The views handed back own no characters,
// so the source string stays in a named local until they have been compared. Failure has two
// forms: the argument readers leave the cursor at 0, while the searches for a delimiter or an
// environment's end run to the end of the text.
std::u16string U(const std::string& S) { return Utf8ToUtf16(S); }
std::string N(std::u16string_view S) { return Utf16ToUtf8(S); }

// The cursor stops right behind the name and leaves a following space alone: "\@foo@ x" gives 6,
// one backslash and five name characters, with @ counted as a letter. A lone backslash still moves
// the cursor by one and gives an empty name. The last case ends at 3, the backslash plus the two
// units of one character.
TEST(LatexScanner, ControlSequences) {
  struct TCase {
    std::string Text;
    std::string Name;
    size_t After;
  } Cases[] = {
      {"\\alpha1", "alpha", 6}, {"\\@foo@ x", "@foo@", 6}, {"\\%x", "%", 2},
      {"\\", "", 1},            {"\\\xF0\x9D\x94\xB8x", "\xF0\x9D\x94\xB8", 3},  // a surrogate pair whole
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    std::u16string_view Name;
    ReadControlSequence(Scan, Name);
    EXPECT_EQ(N(Name), C.Name) << C.Text;
    EXPECT_EQ(Scan.P, C.After) << C.Text;
  }
}

TEST(LatexScanner, BlanksBeforeArguments) {
  struct TCase {
    std::string Text;
    bool Optional;
    char Next;  // character at the cursor afterwards, 0 for the end
  } Cases[] = {
      {"  \n [a]", true, '['},       // one line end may stand before [..]
      {" \n\n[a]", true, '\n'},      // a blank line ends the search
      {" %c\n  \n[a]", true, '\n'},  // a comment counts as the line end
      {" \n\n %c\n{a}", false, '{'}, // a mandatory argument may follow blank lines
      {" \r\n{a}", false, '{'},
      {"   ", false, 0},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    SkipBlanks(Scan, C.Optional);
    EXPECT_EQ(Scan.Peek(), char16_t(C.Next)) << C.Text;
  }
}

// Blanks after a control word may include one line end, and "\r\n" counts as one. A second line
// end is a paragraph break, so " \n \n x" leaves the cursor at 0 and even the first space stays
// unread.
TEST(LatexScanner, SpacesAfterControlWord) {
  struct TCase {
    std::string Text;
    size_t After;
  } Cases[] = {{"  x", 2}, {" \n  x", 4}, {" \n \n x", 0}, {"\t\r\nx", 3}, {"x", 0}};
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    SkipSpacesAfterWord(Scan);
    EXPECT_EQ(Scan.P, C.After) << C.Text;
  }
}

// The comment takes its line end and the next line's indentation with it, so that text before the
// "%" joins directly to "next".
TEST(LatexScanner, CommentJoinsLines) {
  const std::u16string S = u"% note\r\n   next";
  TScan Scan(S);
  SkipComment(Scan);
  EXPECT_EQ(N(S.substr(Scan.P)), "next");
}

// Openers of the same kind nest, so "[a[b]c]" ends at its second "]". The result excludes the
// outer pair but keeps everything inside unchanged, comments and escapes included.
TEST(LatexScanner, Groups) {
  struct TCase {
    std::string Text;
    char Open;
    bool Ok;
    std::string Content;
  } Cases[] = {
      {" {a{b}c}d", '{', true, "a{b}c"},
      {"{a\\}b}", '{', true, "a\\}b"},        // an escaped brace does not count
      {"{\\verb+{+}", '{', true, "\\verb+{+"}, // nor one in a raw argument
      {"{a%}\n}", '{', true, "a%}\n"},         // nor one in a comment
      {"[a{]}b]", '[', true, "a{]}b"},         // brackets inside braces do not count
      {"[a[b]c]", '[', true, "a[b]c"},
      {"\n\n[a]", '[', false, ""},             // a blank line before [..]
      {"{a", '{', false, ""},
      {"[a}]", '[', false, ""},                // an unmatched "}" ends an optional argument
      {"x{a}", '{', false, ""},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    std::u16string_view Text;
    EXPECT_EQ(ReadGroup(Scan, Text, char16_t(C.Open)), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(N(Text), C.Content) << C.Text;
    } else {
      // A failed read also gives back the blanks it skipped, so the caller can treat the opener as
      // ordinary text.
      EXPECT_EQ(Scan.P, 0u) << C.Text;
    }
  }
}

// The parse loop offers every unmatched "{" in turn; only the last one closes.
// (Its speed is measured in the reader benchmark.)
TEST(LatexScanner, ManyUnmatchedOpenersStayLinear) {
  for (char16_t Open : {u'{', u'['}) {
    // Openers nest, so the single closer belongs to the last of the 200000. If each failing opener
    // scanned to the end again, that would be about 200000 * 200000 / 2, or 2 * 10^10 steps.
    std::u16string S(200000, Open);
    S += Open == u'{' ? u"}" : u"]";
    TScan Scan(S);
    size_t Matched = 0;
    // The loop ends because a match moves the cursor past the group and a failure, which leaves it
    // in place, is followed by a step of one.
    while (!Scan.AtEnd()) {
      std::u16string_view Text;
      if (ReadGroup(Scan, Text, Open)) ++Matched;
      else ++Scan.P;
    }
    EXPECT_EQ(Matched, 1u);
  }
}

TEST(LatexScanner, MemoAgreesWithDirectScan) {
  // After a failed scan the memo answers; the answers must be those of a scan.
  const std::u16string S = u"{ {a} [x{]}y] {b [c] \\{ } %}\n { \\verb|}| } [ } {";
  for (char16_t Open : {u'{', u'['}) {
    TScan WithMemo(S);
    std::u16string_view Ignored;
    ReadGroup(WithMemo, Ignored, Open);  // may fail and build the memo
    // Every opener is tried as a starting point, including those that are escaped, in a comment or
    // in a \verb argument, since the answer depends on where the read starts.
    for (size_t P = 0; P < S.size(); ++P) {
      if (S[P] != Open) continue;
      // Both scans are new for each position: B gets no memo from an earlier read, so its answer
      // is an independent reference for A.
      TScan A(S), B(S);
      A.Memo = WithMemo.Memo;
      A.P = B.P = P;
      std::u16string_view TA, TB;
      const bool RA = ReadGroup(A, TA, Open), RB = ReadGroup(B, TB, Open);
      EXPECT_EQ(RA, RB) << P;
      EXPECT_EQ(A.P, B.P) << P;
      EXPECT_EQ(TA, TB) << P;
    }
  }
}

TEST(LatexScanner, SourceSinceLeavesOutSyntheticLineBreak) {
  const std::u16string S = u"\\foo\n";
  TScan Scan(S, true);
  // The line break is dropped only while the flag is set. The same range, read again with the flag
  // cleared, keeps it.
  Scan.P = S.size();
  EXPECT_EQ(N(SourceSince(Scan, 0)), "\\foo");
  Scan.SyntheticLineBreak = false;
  EXPECT_EQ(N(SourceSince(Scan, 0)), "\\foo\n");
}

TEST(LatexScanner, StripCommentsAndLists) {
  // The comment goes together with its line end and the next line's indentation, which joins "a"
  // and "b"; the escaped percent sign is text and stays.
  EXPECT_EQ(N(StripComments(u"a% x\n  b\\%c")), "ab\\%c");
  EXPECT_EQ(N(StripComments(u"plain")), "plain");
  // A name must equal a whole entry between the bars: "ab" does not match across "a|b", and an
  // empty name is not found.
  EXPECT_TRUE(InList(u"b", u"a|b|c"));
  EXPECT_TRUE(InList(u"a", u"a"));
  EXPECT_FALSE(InList(u"", u"a|b"));
  EXPECT_FALSE(InList(u"ab", u"a|b"));
}

TEST(LatexScanner, VerbatimArguments) {
  struct TCase {
    std::string Name;
    std::string Text;
    bool Ok;
    std::string Raw;
  } Cases[] = {
      {"verb", "+a{b+", true, "a{b"},
      {"verb", "*|x|", true, "x"},
      {"verb", "{a{", true, "a"},  // \verb takes "{" as its delimiter
      {"verb", "+a\nb+", false, ""},
      {"url", " {a\\}b{c}}", true, "a\\}b{c}"},
      {"href", "[opt] {http://x} {t}", true, "http://x"},
      {"href", "[opt {x}", false, ""},
      {"lstinline", "[style={]}]|a|", true, "a"},
      {"path", "!a!", true, "a"},
      {"url", "{unclosed", false, ""},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    std::u16string_view Raw;
    EXPECT_EQ(SkipVerbatimArgument(Scan, U(C.Name), Raw), C.Ok) << C.Name << C.Text;
    if (C.Ok) {
      EXPECT_EQ(N(Raw), C.Raw) << C.Name << C.Text;
    } else {
      EXPECT_EQ(Scan.P, 0u);
    }
  }
}

// In the first case the dollars at 2 (in braces), 5 (escaped) and 8 (in a comment) are passed
// over; the one at 10 matches, so the cursor ends at 11. For "$$" the single dollar at 1 is no
// match. A failed search stays at the end of the text, 1 for "x".
TEST(LatexScanner, Delimiters) {
  struct TCase {
    std::string Text;
    std::string D;
    bool Ok;
    size_t After;
  } Cases[] = {
      {"x{$}\\$ %$\n$y", "$", true, 11},
      {"\\verb|$|$", "$", true, 9},
      {"a$b$$", "$$", true, 5},
      {"x\\)y", "\\)", true, 3},
      {"x", "$", false, 1},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    EXPECT_EQ(FindDelimiter(Scan, U(C.D)), C.Ok) << C.Text;
    EXPECT_EQ(Scan.P, C.After) << C.Text;
  }
}

// Inner environments of the same name are counted, so the first \end{itemize} closes the inner
// list. A verbatim body is the exception: a \begin{verbatim} inside it is plain text and the first
// \end{verbatim} ends it. An \end within braces, a comment or a raw argument is also passed over.
TEST(LatexScanner, EnvironmentBodies) {
  struct TCase {
    std::string Env;
    std::string Text;
    bool Ok;
    std::string Body;
    std::string Rest;
  } Cases[] = {
      {"itemize", "a\\begin{itemize}b\\end{itemize}c\\end{itemize}d", true, "a\\begin{itemize}b\\end{itemize}c", "d"},
      {"x", "a%\\end{x}\n\\verb|\\end{x}|\\end{x}", true, "a%\\end{x}\n\\verb|\\end{x}|", ""},
      {"verbatim", "\\begin{verbatim}\\end{verbatim}z", true, "\\begin{verbatim}", "z"},
      {"x", "\\begin{verbatim}\\end{x}\\end{verbatim}\\end{x}!", true, "\\begin{verbatim}\\end{x}\\end{verbatim}", "!"},
      {"x", "{\\end{x}}\\end{x}", true, "{\\end{x}}", ""},
      // A block comment's lines are not LaTeX: the end of the environment around it does not count.
      {"x", "\\begin{comment}\\end{x}\\end{comment}\\end{x}!", true, "\\begin{comment}\\end{x}\\end{comment}", "!"},
      {"x", "no end", false, "no end", ""},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    std::u16string_view Body;
    EXPECT_EQ(FindEnvironmentEnd(Scan, U(C.Env), Body), C.Ok) << C.Text;
    // Body and rest are compared on failure too: without an end, the body is all the remaining
    // text and nothing is left to read.
    EXPECT_EQ(N(Body), C.Body) << C.Text;
    EXPECT_EQ(N(S.substr(Scan.P)), C.Rest) << C.Text;
  }
}

// Only a \begin{document} at the outer level and in a live branch counts. The pdfTeX tests are
// taken as false and \ifxetex as true. Conditionals inside a skipped branch must still be paired:
// in the \ifnum case, the inner \else and \fi would otherwise revive or end the \iffalse branch
// and expose the \begin{document} behind them.
TEST(LatexScanner, PreambleTest) {
  struct TCase {
    std::string Text;
    bool Begins;
  } Cases[] = {
      {"\\documentclass{article}\n\\begin{document}x", true},
      {"{\\begin{document}}", false},
      {"% \\begin{document}", false},
      {"\\iffalse\\begin{document}\\fi", false},
      {"\\iffalse x\\else\\begin{document}\\fi", true},
      {"\\ifpdftex\\begin{document}\\else y\\fi", false},
      {"\\ifpdf\\begin{document}\\else y\\fi", false},
      {"\\ifpdf x\\else\\begin{document}\\fi", true},
      {"\\ifxetex\\else\\begin{document}\\fi", false},
      {"\\ifxetex\\begin{document}\\else\\fi", true},
      {"\\iffalse\\ifnum1=1 \\else\\fi\\begin{document}\\fi", false},
      {"\\begin{figure}\\begin{document}\\end{figure}", false},
      {"\\verb|\\begin{document}|", false},
      {"text only", false},
  };
  for (const TCase& C : Cases) EXPECT_EQ(HasDocumentBegin(U(C.Text)), C.Begins) << C.Text;
}

TEST(LatexScanner, NamesAndControlWordEndings) {
  EXPECT_TRUE(IsReservedName(u"begin"));
  EXPECT_TRUE(IsReservedName(u"_"));
  EXPECT_TRUE(IsReservedName(u" "));
  EXPECT_FALSE(IsReservedName(u"foo"));
  EXPECT_FALSE(IsReservedName(u"a"));
  EXPECT_TRUE(IsMathEnvironment(u"align*"));
  EXPECT_FALSE(IsMathEnvironment(u"tabular"));
  EXPECT_TRUE(EndsWithControlWord(u"x\\alpha"));
  // Backslashes pair up from the left: two form a control symbol followed by plain letters, while
  // three leave one over that starts \alpha.
  EXPECT_FALSE(EndsWithControlWord(u"x\\\\alpha"));
  EXPECT_TRUE(EndsWithControlWord(u"\\\\\\alpha"));
  EXPECT_FALSE(EndsWithControlWord(u"alpha"));
  EXPECT_FALSE(EndsWithControlWord(u"\\alpha1"));
  std::u16string Joined = u"\\alpha";
  // Without a space the "x" would run into the name and make \alphax. The "1" then follows a plain
  // letter and needs none.
  AppendSpaced(Joined, u"x");
  AppendSpaced(Joined, u"1");
  EXPECT_EQ(N(Joined), "\\alpha x1");
}

// The macro is returned after the local source string is gone, so its body and pattern must hold
// their own text for the checks that follow.
TMacro Define(const std::string& Text, bool& Ok, size_t& After) {
  const std::u16string S = U(Text);
  TScan Scan(S);
  TMacro M;
  Ok = ReadDefParameters(Scan, M);
  After = Scan.P;
  return M;
}

TEST(LatexScanner, DefParameterTexts) {
  bool Ok = false;
  size_t After = 0;
  TMacro Pair = Define("(#1,#2){[#1;#2]}x", Ok, After);
  ASSERT_TRUE(Ok);
  // The parameter text takes 7 units and the braced body 9, so the cursor stops at 16, just before
  // the "x".
  EXPECT_EQ(After, 16u);
  EXPECT_EQ(Pair.Count, 2);
  EXPECT_TRUE(Pair.HasPattern);
  EXPECT_EQ(N(Pair.Body), "[#1;#2]");
  // Entry 0 holds the tokens before #1 and entry N those after parameter N, so two parameters give
  // three entries.
  ASSERT_EQ(Pair.DefPattern[0].size(), 1u);
  EXPECT_EQ(N(Pair.DefPattern[0][0]), "(");
  EXPECT_EQ(N(Pair.DefPattern[1][0]), ",");
  EXPECT_EQ(N(Pair.DefPattern[2][0]), ")");

  TMacro Word = Define("#1\\stop  {<#1>}", Ok, After);
  ASSERT_TRUE(Ok);
  // A control word is one token and swallows the blanks behind it; otherwise the two spaces before
  // the body would become delimiters.
  ASSERT_EQ(Word.DefPattern[1].size(), 1u);
  EXPECT_EQ(N(Word.DefPattern[1][0]), "\\stop");

  // Parameters must be numbered 1, 2, 3 and so on without repeats, a "#" needs its digit, \par may
  // not be a delimiter, and a closed body must follow.
  for (const char* Bad : {"#2{}", "#1#1{}", "#1#2#3#4#5#6#7#8#9#a{}", "#", "(#1", "#1\\par{}", "#1{"}) {
    Define(Bad, Ok, After);
    EXPECT_FALSE(Ok) << Bad;
  }
  std::string Long = "#1";
  // Each plain character is a token of its own, so 33 of them go one over the limit.
  for (int I = 0; I < 33; ++I) Long += "x";
  Define(Long + "{}", Ok, After);
  EXPECT_FALSE(Ok);  // more than 32 delimiter tokens
}

// With AtOnce the tokens must stand right at the cursor, and even a leading blank makes the match
// fail. Otherwise text is collected until the whole sequence appears: in "a.b.c!" the first "." is
// followed by "b", not "c", so it joins the argument, which ends up as "a.b".
TEST(LatexScanner, MatchingPatterns) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Tokens;
    bool AtOnce;
    bool Ok;
    std::string Argument;
  } Cases[] = {
      {"a,b)", {","}, false, true, "a"},
      {"{x},", {","}, false, true, "x"},       // one whole group loses its braces
      {"{x}y,", {","}, false, true, "{x}y"},
      {"a{,},b", {","}, false, true, "a{,}"},  // a group is one item
      {"a\\stop b", {"\\stop"}, false, true, "a"},
      {"a.b.c!", {".", "c"}, false, true, "a.b"},
      {"(a", {"("}, true, true, ""},
      {" (a", {"("}, true, false, ""},
      {"a(", {"("}, true, false, ""},
      {"abc", {","}, false, false, ""},
  };
  for (const TCase& C : Cases) {
    const std::u16string S = U(C.Text);
    TScan Scan(S);
    std::vector<std::u16string> Tokens;
    for (const std::string& T : C.Tokens) Tokens.push_back(U(T));
    std::u16string Argument;
    size_t Scanned = 0;
    EXPECT_EQ(MatchPattern(Scan, Tokens, C.AtOnce, Argument, Scanned), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(N(Argument), C.Argument) << C.Text;
    }
  }
}

TEST(LatexScanner, DelimitedArguments) {
  const std::u16string S = u" (a{)}\\)b) rest";
  TScan Scan(S);
  std::u16string_view Text;
  ASSERT_TRUE(ReadDelimitedArgument(Scan, u'(', u')', Text));
  // Neither the ")" in braces nor the escaped one closes the argument; the blank before "(" is
  // skipped.
  EXPECT_EQ(N(Text), "a{)}\\)b");
  const std::u16string Missing = u"(abc";
  TScan Other(Missing);
  EXPECT_FALSE(ReadDelimitedArgument(Other, u'(', u')', Text));
  EXPECT_EQ(Other.P, 0u);
}

// A test can succeed with empty text: \IfValueF on a present value has nothing to put out. It
// fails when a branch is missing or a boolean is neither of the two known values. A blank and a
// comment satisfy \IfBlankTF, but \ifstrempty counts a single space as content.
TEST(LatexScanner, ValueTests) {
  struct TCase {
    std::string Name;
    std::string Args;
    bool Ok;
    std::string Result;
  } Cases[] = {
      {"IfNoValueTF", "{-NoValue-}{yes}{no}", true, "yes"},
      {"IfValueT", "{x}{yes}", true, "yes"},
      {"IfValueF", "{x}{no}", true, ""},
      {"IfBooleanTF", "{\\BooleanFalse}{yes}{no}", true, "no"},
      {"IfBooleanT", "{maybe}{yes}", false, ""},
      {"IfBlankTF", "{ %c\n }{yes}{no}", true, "yes"},
      {"ifstrempty", "{ }{yes}{no}", true, "no"},
      {"IfNoValueTF", "{x}{yes}", false, ""},
  };
  for (const TCase& C : Cases) {
    EXPECT_TRUE(IsValueTest(U(C.Name)));
    const std::u16string S = U(C.Args);
    TScan Scan(S);
    std::u16string Result;
    EXPECT_EQ(EvaluateValueTest(Scan, U(C.Name), Result), C.Ok) << C.Name << C.Args;
    if (C.Ok) {
      EXPECT_EQ(N(Result), C.Result) << C.Name;
    } else {
      EXPECT_EQ(Scan.P, 0u);
    }
  }
  EXPECT_FALSE(IsValueTest(u"IfFileExists"));
}

// Numbers come out with up to 15 significant digits, no exponent and no trailing zeros, so 0.1 +
// 0.2 reads "0.3" rather than showing its rounding error. A negative zero loses its sign, also
// when it comes from underflow, as in the product of -1e-300 and 1e-300.
TEST(LatexNumbers, PublishedNumbers) {
  struct TCase {
    double Value;
    const char* Text;
  } Cases[] = {
      {9 * 72 / 72.27, "8.96637608966376"},
      {72.0 / 72.27 / 65536, "0.0000152017823785803"},
      {-0.0, "0"},
      {0, "0"},
      {-1e-300 * 1e-300, "0"},
      {12, "12"},
      {1e20, "100000000000000000000"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(FormatTexNumber(C.Value), C.Text) << C.Value;
}

TEST(ArticleDocument, VocabularyNamesAreUniquePerKind) {
  std::set<std::pair<int, std::string>> Seen;
  for (const article::TArticleName& Name : article::kVocabulary)
    EXPECT_TRUE(Seen.insert({int(Name.Kind), Name.Name}).second) << Name.Name;
  EXPECT_STREQ(article::attr::kLinkerror, "linkerror");
  EXPECT_STREQ(article::role::kDisplaymath, "displaymath");
}

}  // namespace
