// Expansion of one macro call with every argument kind, the budgets, macros
// inside formulas, file-name arguments and xparse signatures.
#include <gtest/gtest.h>

#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/LatexReaderCore.h"

namespace {

// These tests call the reader's macro machinery directly instead of converting a whole project. A
// small fixture feeds definitions to a reader, then a test expands one call, a formula, a file
// name or an argument signature and compares the result as UTF-8. Definitions, budget counters and
// log lines stay in the fixture's reader, so table-driven tests build a new fixture per case,
// while the budget tests reuse one to see the effect of an earlier call.
std::u16string U(const std::string& S) { return Utf8ToUtf16(S); }
std::string N(std::u16string_view S) { return Utf16ToUtf8(S); }

// Log is declared before Reader, so it outlives the reader that holds a pointer to it. A copied
// fixture would still log into the original's list, so use each one in place.
struct TExpander {
  TStrings Log;
  TReader Reader;
  TExpander() {
    Reader.Log = &Log;
    Reader.Name = "/project/main.tex";
    Reader.PreambleMode = true;  // definitions only, no text
  }
  // Definitions accumulate: a second call adds to what the same reader already knows.
  void Define(const std::string& Source) { Reader.ParseText(U(Source)); }
  // Expands Name at the start of Call; Rest is what the call left unread.
  bool Expand(const std::string& Name, const std::string& Call, std::string& Result, std::string* Rest = nullptr,
              bool Bounded = false) {
    // Name is given without its backslash. EXPECT_TRUE only records a failure and goes on, so the
    // return below is what prevents dereferencing an empty pointer; ASSERT_TRUE cannot be used in
    // a function that returns a value.
    const TMacroPtr Macro = Reader.FindMacro(U(Name));
    EXPECT_TRUE(Macro) << Name;
    if (!Macro) return false;
    const std::u16string Text = U(Call);
    // The scan starts at offset 0 of Call, which holds only what follows the macro's name.
    TScan Scan(Text);
    std::u16string Expansion;
    bool Word = false;
    const bool Ok = Reader.ExpandMacro(Scan, *Macro, Bounded, Expansion, Word);
    Result = N(Expansion);
    // Scan.P is an offset in UTF-16 units, so the cut is made before converting to UTF-8. For
    // \pair called with "(a,b)c" it stands at 5 and Rest is "c".
    if (Rest != nullptr) *Rest = N(Text.substr(Scan.P));
    return Ok;
  }
  // Matches any part of a line, so callers need not know the prefix a log line carries.
  bool Logged(const std::string& Part) const {
    for (const std::string& Line : Log.Lines())
      if (Line.find(Part) != std::string::npos) return true;
    return false;
  }
};

// Each row gives the expansion and the unread remainder, because taking too much is as wrong as
// taking too little. With E{^_}{{1}{2}} and "^a^b", the first ^ fills #1, #2 falls back to 2, and
// the repeated ^ is left as "^b". One newline before an optional argument is skipped, but a blank
// line ends the search: \opt then uses its default d and takes "[" as the mandatory argument,
// giving "d[".
TEST(LatexMacroExpansion, ArgumentKinds) {
  struct TCase {
    std::string Definition;
    std::string Name;
    std::string Call;
    bool Ok;
    std::string Expansion;
    std::string Rest;
  } Cases[] = {
      {"\\newcommand{\\ab}[1]{\\alpha#1}", "ab", "{x}", true, "\\alpha x", ""},
      {"\\newcommand{\\ab}[1]{\\alpha#1}", "ab", " y z", true, "\\alpha y", " z"},
      {"\\newcommand{\\ab}[1]{\\alpha#1}", "ab", "\\beta", true, "\\alpha\\beta", ""},
      {"\\newcommand{\\ab}[1]{#1}", "ab", "}", false, "", ""},
      {"\\def\\pair(#1,#2){[#1;#2]}", "pair", "(a,b)c", true, "[a;b]", "c"},
      {"\\def\\pair(#1,#2){[#1;#2]}", "pair", " a,b)", false, "", ""},
      {"\\NewDocumentCommand{\\x}{s o m}{#1|#2|#3}", "x", "*[a]{b}", true, "\\BooleanTrue|a|b", ""},
      {"\\NewDocumentCommand{\\x}{s o m}{#1|#2|#3}", "x", "{b}", true, "\\BooleanFalse|-NoValue-|b", ""},
      {"\\NewDocumentCommand{\\e}{E{^_}{{1}{2}}}{#1|#2}", "e", "_a", true, "1|a", ""},
      {"\\NewDocumentCommand{\\e}{E{^_}{{1}{2}}}{#1|#2}", "e", "^a^b", true, "a|2", "^b"},
      {"\\NewDocumentCommand{\\d}{O{dflt} D<>{q} r() d[]}{#1|#2|#3|#4}", "d", "<z>(r)", true, "dflt|z|r|-NoValue-", ""},
      {"\\NewDocumentCommand{\\d}{r()}{#1}", "d", "[x]", false, "", ""},
      {"\\NewDocumentCommand{\\t}{t+ m}{#1#2}", "t", "+{a}", true, "\\BooleanTrue a", ""},
      {"\\NewDocumentCommand{\\n}{m !o}{#1#2}", "n", "{a} [b]", true, "a-NoValue-", " [b]"},
      {"\\NewDocumentCommand{\\n}{m !o}{#1#2}", "n", "{a}[b]", true, "ab", ""},
      {"\\newcommand{\\opt}[2][d]{#1#2}", "opt", "\n[a]{b}", true, "ab", ""},
      {"\\newcommand{\\opt}[2][d]{#1#2}", "opt", "\n\n[a]{b}", true, "d[", "a]{b}"},
      {"\\newcommand{\\g}[1]{(#1)}", "g", "{\\verb+{+}", true, "(\\verb+{+)", ""},
      {"\\newcommand{\\h}{##1#2}", "h", "", true, "#1#2", ""},
      {"\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}", "abs", "{x}", true, "\\lvert x\\rvert", ""},
      {"\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}", "abs", "*{x}", true, "\\left\\lvert x\\right\\rvert", ""},
      {"\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}", "abs", "[\\big]{x}", true, "\\bigl\\lvert x\\bigr\\rvert", ""},
      {"\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}", "abs", "*[\\big]{x}", false, "", ""},
      {"\\DeclarePairedDelimiter{\\abs}{\\lvert}{\\rvert}", "abs", "[\\huge]{x}", false, "", ""},
  };
  for (const TCase& C : Cases) {
    TExpander E;
    E.Define(C.Definition);
    std::string Result, Rest;
    const bool Ok = E.Expand(C.Name, C.Call, Result, &Rest);
    EXPECT_EQ(Ok, C.Ok) << C.Definition << " / " << C.Call;
    // Rows that expect failure leave Expansion and Rest empty as fillers, so those columns are
    // compared only after a success.
    if (C.Ok && Ok) {
      EXPECT_EQ(Result, C.Expansion) << C.Definition << " / " << C.Call;
      EXPECT_EQ(Rest, C.Rest) << C.Definition << " / " << C.Call;
    }
  }
}

TEST(LatexMacroExpansion, DefaultsHoldingParameters) {
  TExpander E;
  // The default of the second argument names the first: "{a}" gives #1 = a, the default becomes
  // "a!", and the body prints "<a!>".
  E.Define("\\NewDocumentCommand{\\f}{m O{#1!}}{<#2>}");
  std::string Result;
  ASSERT_TRUE(E.Expand("f", "{a}", Result));
  EXPECT_EQ(Result, "<a!>");
  E.Define("\\NewDocumentCommand{\\g}{O{#1}}{<#1>}");
  EXPECT_FALSE(E.Expand("g", "", Result));  // a default that refers back to itself
}

TEST(LatexMacroExpansion, BudgetStopsBeforeBuilding) {
  TExpander E;
  E.Define("\\newcommand{\\big}[1]{#1#1#1#1}");
  // Presetting the running counter leaves room for 100 characters, so the limit is reached without
  // a huge expansion first.
  E.Reader.ExpandedChars = kExpansionBudget - 100;
  const std::string Argument(40, 'x');
  std::string Result;
  try {
    E.Expand("big", "{" + Argument + "}", Result);  // 160 characters over a budget of 100
    ADD_FAILURE() << "no limit";
  } catch (const EConvertError& Error) {
    EXPECT_EQ(Error.Message(), "LaTeX macro expansion limit exceeded");
  }
  // In a formula the same call just fails.
  EXPECT_FALSE(E.Expand("big", "{" + std::string(300000, 'x') + "}", Result, nullptr, true));
}

TEST(LatexMacroExpansion, FailedPatternSearchesAreCounted) {
  TExpander E;
  E.Define("\\def\\until#1\\stop{<#1>}");
  std::string Result;
  // Five characters remain before the limit, and the search for \stop runs through ten without
  // finding it. The second call below does contain \stop, yet fails because the counter belongs to
  // the reader and not to the call.
  E.Reader.FailedPatternChars = kExpansionBudget - 5;
  EXPECT_FALSE(E.Expand("until", "abcdefghij", Result));
  EXPECT_TRUE(E.Logged("Delimited macro scan limit exceeded"));
  // From now on macros with patterns are not expanded at all.
  EXPECT_FALSE(E.Expand("until", "a\\stop", Result));
}

// A formula whose expansion fails comes back whole, as "\R^n" does when \mathbb is redefined. For
// \ev{x}_0 the omitted option is \right, so \ifx compares \right with itself and \left. is kept;
// with [\biggr] the tokens differ and \left. is dropped.
TEST(LatexMacroExpansion, Formulas) {
  struct TCase {
    std::string Definitions;
    std::string Formula;
    std::string Expanded;
    bool Warned;
  } Cases[] = {
      {"\\newcommand{\\R}{\\mathbb{R}}", "\\R^n", "\\mathbb{R}^n", false},
      {"\\newcommand{\\R}{\\mathbb{R}}\\newcommand{\\mathbb}[1]{#1}", "\\R^n", "\\R^n", true},
      {"\\newcommand{\\s}{\\s}", "\\s", "\\s", true},
      {"\\newcommand{\\ab}[1]{\\alpha#1}", "$\\ab{x}$", "$\\alpha x$", false},
      {"\\newcommand{\\ab}[1]{\\alpha#1}", "\\text{\\ab{x}}", "\\text{\\ab{x}}", false},
      {"\\newcommand{\\w}{\\alpha}", "\\w x", "\\alpha x", false},
      {"\\newcommand{\\w}{W}", "\\def\\w{V}\\w", "\\def\\w{V}\\w", false},
      {"\\NewDocumentCommand{\\v}{o}{\\IfNoValueTF{#1}{n}{#1}}", "\\v+\\v[y]", "n+y", false},
      {"\\newcommand{\\c}[1]{C}", "\\c{x}", "\\c{x}", false},  // refused before any expansion counted
      {"", "no macros", "no macros", false},
      // \let copies a macro; an alias of a built-in command is written as that command and not expanded again.
      {"\\newcommand{\\envert}[1]{\\lvert#1\\rvert}\\let\\abs=\\envert", "\\abs{z}", "\\lvert z\\rvert", false},
      {"\\let\\bs\\backslash", "\\bs x", "\\backslash x", false},
      {"\\let\\oldsqrt\\sqrt\\renewcommand{\\sqrt}[1]{\\oldsqrt{#1}}", "\\sqrt{x}", "\\sqrt{x}", false},
      {"\\newcommand{\\w}{W}", "\\let\\v\\w\\v", "\\let\\v\\w\\v", false},
      // \ifx in a macro's text: the same token twice, or a delimiter primitive and a token the
      // document gave no meaning, decide it; anything else stays for the converter.
      {"\\newcommand{\\ev}[2][\\right]{\\relax\n  \\ifx#1\\right\\relax\\left.\\fi#2#1\\rvert}", "\\ev{x}_0",
       "\n  \\left. x\\right\\rvert_0", false},
      // \relax from a macro goes where nothing before it can read on; written in the formula it stays.
      {"\\newcommand{\\k}[1]{\\kern#1\\relax\\alpha\\mskip#1\\relax minus}", "\\k{2mu}\\relax x",
       "\\kern2mu\\alpha\\mskip2mu\\relax minus\\relax x", false},
      {"\\newcommand{\\ev}[2][\\right]{\\ifx#1\\right\\left.\\fi#2#1\\rvert}", "\\ev[\\biggr]{x}_0",
       " x\\biggr\\rvert_0", false},
      {"\\newcommand{\\ev}[2][\\right]{\\ifx#1\\right A\\else B\\fi}", "\\ev[b]{}", " B", false},
      {"\\newcommand{\\ev}[1]{\\ifx#1a A\\else B\\fi}", "\\ev{a}+\\ev{b}", " A+\\ifx ba A\\else B\\fi", false},
      // A token the document defined may mean \right.
      {"\\let\\r\\right\\newcommand{\\ev}[1]{\\ifx#1\\right A\\fi}", "\\ev{\\r}", "\\ifx\\right\\right A\\fi", false},
      // Nested conditionals and a missing \fi are not followed.
      {"\\newcommand{\\ev}[1]{\\ifx#1\\right\\ifnum1=1 A\\fi\\fi}", "\\ev{\\right}",
       "\\ifx\\right\\right\\ifnum1=1 A\\fi\\fi", false},
      {"\\newcommand{\\ev}[1]{\\ifx#1\\right A}", "\\ev{\\right}", "\\ifx\\right\\right A", false},
  };
  for (const TCase& C : Cases) {
    TExpander E;
    E.Define(C.Definitions);
    std::u16string Expanded;
    E.Reader.ExpandMathSource(U(C.Formula), Expanded);
    EXPECT_EQ(N(Expanded), C.Expanded) << C.Definitions << " / " << C.Formula;
    // Compared with the flag in both directions, so a warning on a row that should be silent fails
    // too.
    EXPECT_EQ(E.Logged("Kept original equation after unresolved or excessive macro expansion"), C.Warned)
        << C.Definitions << " / " << C.Formula;
  }
}

// An empty group or a blank ends a macro name, so "\dir{}/x" and "\dir /x" both give chap/x.
// Quotes are removed only around the whole name, and anything that does not reduce to plain text
// is refused.
TEST(LatexMacroExpansion, FileNameArguments) {
  struct TCase {
    std::string Argument;
    bool Ok;
    std::string Name;
  } Cases[] = {
      {"\"my file\"", true, "my file"},
      {"a\"b\"c\"", false, ""},
      {"\\dir{}/x", true, "chap/x"},
      {"\\dir /x", true, "chap/x"},
      {"  name.tex % comment\n", true, "name.tex"},
      {"\\unknown/x", false, ""},
      {"\\dir\\%", false, ""},
      {"\\loop", false, ""},
      {"a{b}", false, ""},
      {"", false, ""},
  };
  for (const TCase& C : Cases) {
    TExpander E;
    // \loop expands to itself, so its row also checks that resolving a name ends.
    E.Define("\\newcommand{\\dir}{chap}\\def\\loop{\\loop}");
    std::u16string Name;
    EXPECT_EQ(E.Reader.ResolveFileArgument(U(C.Argument), Name), C.Ok) << C.Argument;
    if (C.Ok) {
      EXPECT_EQ(N(Name), C.Name) << C.Argument;
    }
  }
}

// Count is the number of parameters, not of letters: "E{^_}{{1}{2}} m" has two embellishments and
// one m, hence 3. A body argument b is accepted only for environments and only at the end, ten
// arguments are one too many, and the last row's delimiter takes two UTF-16 units.
TEST(LatexMacroExpansion, ArgumentSignatures) {
  struct TCase {
    std::string Spec;
    bool Environment;
    bool Ok;
    int32_t Count;
  } Cases[] = {
      {"s o m", false, true, 3},
      {"+m !o D(){x} t+", false, true, 4},
      {"E{^_}{{1}{2}} m", false, true, 3},
      {"e{abc}", false, true, 3},
      {"m b", true, true, 2},
      {"m b", false, false, 0},
      {"b m", true, false, 0},
      {"!m", false, false, 0},
      {"!!o", false, false, 0},
      {"o!", false, false, 0},
      {"q", false, false, 0},
      {"r{}", false, false, 0},
      {"mmmmmmmmmm", false, false, 0},
      {"E{^}{{1}{2}}", false, false, 0},
      {"e{}", false, false, 0},
      {"t\xF0\x9D\x94\xB8", false, false, 0},
  };
  for (const TCase& C : Cases) {
    TExpander E;
    TMacro Macro;
    EXPECT_EQ(E.Reader.ParseArgSpec(Macro, U(C.Spec), C.Environment), C.Ok) << C.Spec;
    if (C.Ok) {
      EXPECT_EQ(Macro.Count, C.Count) << C.Spec;
    }
  }
  TExpander E;
  TMacro Macro;
  // Argument arrays are indexed from 1. The two embellishments take places 1 and 2: the second is
  // marked '*', and EmbellishmentEnd of the first gives the last place of the group. The unbraced
  // default \x is taken as one whole token.
  ASSERT_TRUE(E.Reader.ParseArgSpec(Macro, u"E{^_}{{1}\\x}", false));
  EXPECT_EQ(Macro.ArgKind[2], u'*');
  EXPECT_EQ(Macro.EmbellishmentEnd[1], 2);
  EXPECT_EQ(N(Macro.ArgDefault[1]), "1");
  EXPECT_EQ(N(Macro.ArgDefault[2]), "\\x");
}

// The first \m replaces its own definition before the rest of its old body is read, so the old
// text must stay alive until "first" is out; only the second \m uses the new body.
TEST(LatexMacroExpansion, MacroSurvivesItsRedefinition) {
  TExpander E;
  // This test needs body text, which the fixture's preamble mode does not produce.
  E.Reader.PreambleMode = false;
  E.Define("\\newcommand{\\m}{\\renewcommand{\\m}{second}first}\\m \\m");
  // The source has no paragraph break at its end, so the paragraph is closed by hand before the
  // article is searched.
  E.Reader.EndParagraph();
  std::string Text;
  for (TXmlNode R : SelectNodes(E.Reader.Article, "//r")) Text += GetNodeText(R);
  EXPECT_EQ(Text, "firstsecond");  // the blank after a control word is skipped
}

}  // namespace
