// Registers, \csname, \loop, conditionals, \numexpr and the key-list commands
// of expl3 blocks, read through whole projects.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/OvrantXml.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

namespace {

using readertest::Body;
using readertest::Read;
using readertest::TRead;

// Feeds small LaTeX sources to the reader and compares the document text, the log and the error
// string with what is expected. Table cases run through a shared helper that takes a fresh reader
// per case, so registers, flags and macros cannot leak from one case into the next, and that
// demands an empty error, so sources that end the read have tests of their own. The number reader,
// the Roman numerals and the key-list renderer are also called directly, to check exact values and
// unread input. A construct that cannot be evaluated is generally expected back as source with a
// log line, not as an error.
struct TCase {
  std::string Source;
  std::string Expected;  // text of the document, paragraphs joined by "|"
  std::string Warning;   // a log line containing this ("" for none expected)
};

// The first case that ends with an error stops the rest of the table, because ASSERT_EQ returns
// from this function; wrong text or a lacking log line lets the next case run. An empty Warning
// leaves the log unchecked.
void ExpectCases(const std::vector<TCase>& Cases) {
  for (const TCase& Case : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", Body(Case.Source)}}, &Error);
    ASSERT_EQ(Error, "") << Case.Source;
    EXPECT_EQ(R.Text(), Case.Expected) << Case.Source;
    if (!Case.Warning.empty()) {
      EXPECT_TRUE(R.Logged(Case.Warning)) << Case.Source << " / " << Case.Warning;
    }
  }
}

// Assignments end with their group. In the third case \begingroup sets 9, \endgroup brings back 2
// and "2" is printed; the closing brace then restores 0, and \advance\c3 without "by" gives 3,
// hence "23".
TEST(LatexProgramming, Registers) {
  ExpectCases({
      {"\\newcount\\c \\c=3 {\\c=5} \\the\\c", "3", ""},
      {"\\newcount\\c \\c 7\\relax\\advance\\c by -2 \\number\\c", "5", ""},
      {"\\newcount\\c {\\c=2 \\begingroup\\c=9\\endgroup\\the\\c}\\advance\\c3 \\the\\c", "23", ""},
      // An overflow makes the value unknown; the commands go to the fallback (\c as the cedilla).
      {"\\newcount\\c \\advance\\c by 2147483647 \\advance\\c by 1 \\the\\c", "\\advanceb\xCC\xA7y 1 \\the\\c",
       "Unknown count register value: c"},
      {"\\newcount\\c \\c=99999999999 x", "\\c=99999999999 x", "Unknown count register value: c"},
      // A macro of the same name hides the register.
      {"\\newcount\\c \\def\\c{x}\\c=5", "x=5", ""},
  });
}

TEST(LatexProgramming, NewcountRefusesTakenNames) {
  TRead R;
  Read(R, {{"main.tex", Body("\\newcount\\textbf \\newcount\\c \\newcount\\c \\c=4 \\the\\c")}});
  // The first "4" must be the last character, so the value is printed once, after the refused
  // commands. With no "4" at all find gives npos, which equals size() - 1 just for an empty text,
  // and the next check rules that out.
  EXPECT_EQ(R.Text().find("4"), R.Text().size() - 1) << R.Text();
  EXPECT_NE(R.Text().find("\\newcount"), std::string::npos) << R.Text();
}

// The name is expanded before it is looked up: with \n at 2, x\the\n becomes x2, so \csname
// x2\endcsname{B} calls the macro with its argument and gives "[B]". A \relax inside the name
// cannot become characters, and a built-in command such as \textbf is not reached this way; both
// stay as source.
TEST(LatexProgramming, Csname) {
  ExpectCases({
      {"\\expandafter\\def\\csname foo-1\\endcsname{A}\\csname foo-1\\endcsname", "A", ""},
      {"\\newcount\\n \\n=2 \\expandafter\\def\\csname x\\the\\n\\endcsname#1{[#1]}\\csname x2\\endcsname{B}", "[B]",
       ""},
      {"\\csname foo\\relax\\endcsname", "\\csname foo\\relax\\endcsname", "Preserved unresolved dynamic command"},
      // An undefined name takes its arguments with it.
      {"\\csname nothere\\endcsname[o]{a} z", "\\csname nothere\\endcsname[o]{a} z",
       "Preserved unresolved dynamic command"},
      {"\\csname textbf\\endcsname{x}", "\\csname textbf\\endcsname{x}", "Preserved unresolved dynamic command"},
  });
}

// The body runs up to its \ifnum, then repeats while the test holds. In the first case \c is 2, 3
// and 4 after the three rounds; 4<4 fails, so three items are printed and \the\c gives 4. A
// formula in the body keeps the whole loop as source. The expected strings are split after \x83
// because a hex escape would swallow the digit that follows.
TEST(LatexProgramming, Loops) {
  ExpectCases({
      {"\\newcount\\c \\c=1 \\loop Item \\the\\c. \\advance\\c by 1 \\ifnum\\c<4 \\repeat \\the\\c",
       "Item 1. Item 2. Item 3. 4", ""},
      {"\\newcount\\c \\c=3 \\loop \\textbf{\\number\\c}\\quad\\advance\\c -1\\relax\\ifnum\\c>0\\repeat",
       "3\xE2\x80\x83" "2\xE2\x80\x83" "1\xE2\x80\x83", ""},
      // Never failing: 512 rounds, then the source stays.
      {"\\newcount\\c \\loop A\\advance\\c by 1 \\ifnum\\c>0 \\repeat",
       "\\loop A\\advance\\c by 1 \\ifnum\\c>0 \\repeat", "Preserved unexpanded \\loop"},
      {"\\newcount\\c \\loop $x$\\advance\\c by 1 \\ifnum\\c<3 \\repeat",
       "\\loop $x$\\advance\\c by 1 \\ifnum\\c<3 \\repeat", "Preserved unexpanded \\loop"},
  });
}

TEST(LatexProgramming, UnterminatedLoop) {
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Body("\\loop A \\ifnum 1<2 ")}}, &Error);
  EXPECT_EQ(Error, "Unterminated TeX loop: " + R.Main);
  // Inside a macro's text the loop stays source and the read goes on.
  TRead M;
  // The \repeat stands in the document, behind the call, and is not paired with the \loop that
  // came out of \half. Error still holds the message of the first read, so the next check also
  // needs the helper to clear it.
  Read(M, {{"main.tex", Body("\\newcommand{\\half}{\\loop A}\\half B \\repeat C")}}, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_TRUE(M.Logged("Preserved unexpanded \\loop"));
  EXPECT_NE(M.Text().find("\\loop A"), std::string::npos) << M.Text();
  EXPECT_NE(M.Text().find("C"), std::string::npos) << M.Text();
}

// Skipping a dead branch must count nested conditionals. In "\iffalse \ifpdf x\else y\fi \else
// z\fi" an uncounted \ifpdf would let its own \else end the skipping and print y instead of z.
// Flags made by \newif start false and follow groups like registers, so {\showtrue} has no effect
// after the brace. \newif\foo is refused since the name does not begin with "if".
TEST(LatexProgramming, Conditionals) {
  ExpectCases({
      {"\\ifdefined\\textbf T\\else F\\fi \\ifdefined\\textsc T\\else F\\fi", "TF", ""},
      {"\\newcommand\\textsc{}\\ifdefined\\textsc T\\else F\\fi", "T", ""},
      {"\\ifnum\\numexpr 2*3+1\\relax=7 yes\\else no\\fi", "yes", ""},
      {"\\newcount\\c \\c=5 \\ifodd\\c odd\\fi \\ifnum\\c>4 big\\fi", "oddbig", ""},
      {"\\ifdim\\parindent>0pt A\\fi", "\\ifdim\\parindent>0pt A\\fi", "Unevaluated conditional preserved: \\ifdim"},
      {"\\iffalse A \\else B \\fi", "B", ""},
      {"\\ifpdftex A \\else B \\fi", "B", ""},
      // \ifpdf is pdfTeX's PDF-mode test: false, and counted when a dead branch is skipped.
      {"\\ifpdf A \\else B \\fi", "B", ""},
      {"\\iffalse \\ifpdf x\\else y\\fi \\else z\\fi", "z", ""},
      {"\\newif\\ifpdf \\pdftrue \\ifpdf A\\else B\\fi", "A", ""},
      {"\\ifxetex A \\fi", "A", ""},
      {"\\iffalse \\ifnum 1=1 x\\else y\\fi \\else z\\fi", "z", ""},
      {"\\ifcsname textbf\\endcsname T\\fi", "T", ""},
      {"\\newif\\ifshow \\showtrue \\ifshow Y\\fi", "Y", ""},
      {"\\newif\\ifshow \\ifshow Y\\else N\\fi {\\showtrue}\\ifshow Y\\else N\\fi", "NN", ""},
      {"A \\fi B", "A B", "Unmatched \\fi"},
      {"\\newif\\foo", "\\foo", "Invalid \\newif"},
  });
}

TEST(LatexProgramming, ConditionalBeyondItsText) {
  // A macro opening a conditional that the document closes: kept, read goes on.
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Body("\\newcommand{\\hide}{\\iffalse}\\hide A \\fi B")}}, &Error);
  ASSERT_EQ(Error, "");
  EXPECT_TRUE(R.Logged("Unevaluated conditional preserved: \\iffalse"));
  // The \iffalse was kept as plain source and opened nothing, so the \fi typed in the document has
  // no partner left.
  EXPECT_TRUE(R.Logged("Unmatched \\fi"));
  EXPECT_NE(R.Text().find("\\iffalse"), std::string::npos) << R.Text();
  EXPECT_NE(R.Text().find("A"), std::string::npos) << R.Text();
  EXPECT_NE(R.Text().find("B"), std::string::npos) << R.Text();
  // In a file's own text it is fatal.
  TRead F;
  Read(F, {{"main.tex", "\\begin{document}\nA \\iffalse B\n"}}, &Error);
  EXPECT_EQ(Error, "Unterminated conditional in " + F.Main);
}

// A brace that closes over an open \begingroup costs a warning and the read goes on, while too
// many groups open at once end it.
TEST(LatexProgramming, Groups) {
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Body("{\\begingroup x}y")}}, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_TRUE(R.Logged("Unclosed \\begingroup"));
  std::string Deep;
  for (int I = 0; I < 257; ++I) Deep += "\\begingroup ";
  TRead D;
  Read(D, {{"main.tex", Body(Deep)}}, &Error);
  EXPECT_EQ(Error, "Too many nested TeX groups");
}

TEST(LatexProgramming, NumExpr) {
  struct {
    std::u16string Text;
    bool Ok;
    // Value and Rest are compared just for the cases that succeed. For "\numexpr -2*-3 + 1\relax
    // x" the product 6 plus 1 gives 7, the \relax and the blank after it are consumed, and one
    // unit, the x, is left. The lowest 32-bit number is reachable by -2147483647-1, but a result
    // above 2147483647 is refused.
    int32_t Value;
    size_t Rest;  // units left unread
  } Cases[] = {
      {u"\\numexpr 2147483647+1", false, 0, 0}, {u"\\numexpr 3*4-5*2", true, 2, 0},
      {u"\\numexpr -2*-3 + 1\\relax x", true, 7, 1}, {u" -12x", true, -12, 1},
      {u"\\numexpr 65536*65536", false, 0, 0},    {u"12345678901", false, 0, 0},
      {u"\\numexpr 1+", false, 0, 0},             {u"\\numexpr-2147483647-1", true, INT32_MIN, 0},
  };
  for (const auto& Case : Cases) {
    TScan Scan(Case.Text);
    int32_t Value = 0;
    EXPECT_EQ(ReadNumExpr(Scan, Value), Case.Ok) << Utf16ToUtf8(Case.Text);
    if (Case.Ok) {
      EXPECT_EQ(Value, Case.Value) << Utf16ToUtf8(Case.Text);
      EXPECT_EQ(Case.Text.size() - Scan.P, Case.Rest) << Utf16ToUtf8(Case.Text);
    } else {
      // A refused number gives back what it scanned, so the caller can still treat the text as
      // source.
      EXPECT_EQ(Scan.P, 0u);
    }
  }
  std::u16string Text;
  // Numerals cover 1 to 3999. Text is reused, so 0 after 3999 also shows that a value out of range
  // empties the old result instead of leaving MMMCMXCIX.
  const std::pair<int32_t, std::u16string> Roman[] = {{1994, u"MCMXCIV"}, {3999, u"MMMCMXCIX"}, {0, u""}, {4000, u""}};
  for (const auto& [N, Expected] : Roman) {
    RomanNumeral(N, Text);
    EXPECT_EQ(Text, Expected) << N;
  }
}

// The reader accepts this block for its shape. ExplBlocksNotOfTheShape searches it for literal
// pieces and replaces the first occurrence, so a change of wording here has to be repeated in that
// table: a piece that is not found makes std::string::replace throw.
const char* const kExplBlock =
    "\\ExplSyntaxOn\n"
    "\\tl_new:N \\l_tag_color_tl\n"
    "\\int_new:N \\l_tag_size_int\n"
    "\\seq_new:N \\l_tag_items_seq\n"
    "\\keys_define:nn { tag } {\n"
    "  color .tl_set:N = \\l_tag_color_tl,\n"
    "  size .int_set:N = \\l_tag_size_int,\n"
    "  size .initial:n = 3\n"
    "}\n"
    "\\NewDocumentCommand \\tags { O{} m } {\n"
    "  \\group_begin:\n"
    "  \\keys_set:nn { tag } { #1 }\n"
    "  \\seq_set_split:Nnn \\l_tag_items_seq { , } { #2 }\n"
    "  \\textbf{ \\tl_use:N \\l_tag_color_tl } : \\int_use:N \\l_tag_size_int \\quad\n"
    "  ( \\seq_use:Nn \\l_tag_items_seq { ; \\enspace } )\n"
    "  \\group_end:\n"
    "}\n"
    "\\ExplSyntaxOff\n";

TEST(LatexProgramming, KeyListCommand) {
  TRead R;
  std::string Error;
  Read(R,
       {{"main.tex", std::string("\\documentclass{article}\n") + kExplBlock +
                         Body("\\tags{a}\n\n\\tags[color=red, size=+07]{a, b ,c}")}},
       &Error);
  ASSERT_EQ(Error, "");
  // This line would mean that the block was not recognised and \tags never became a command.
  EXPECT_FALSE(R.Logged("No execution of expl3 implementation code"));
  const auto Paragraphs = R.Paragraphs();
  ASSERT_EQ(Paragraphs.size(), 2u) << R.Text();
  // Without a colour the template cannot be filled: the call stays source.
  EXPECT_EQ(Paragraphs[0], "\\tags{a}");
  // Blanks in the template do not count, as usual between \ExplSyntaxOn and \ExplSyntaxOff; the
  // visible ones come from \quad and \enspace. The size +07 is normalised to 7, and the items a, b
  // and c lose their outer blanks before they are joined.
  EXPECT_EQ(Paragraphs[1], "red:7\xE2\x80\x83(a;\xE2\x80\x82" "b;\xE2\x80\x82" "c)");
}

TEST(LatexProgramming, ExplBlocksNotOfTheShape) {
  const std::string Block(kExplBlock);
  const std::pair<std::string, std::string> Edits[] = {
      {"O{} m", "m m"},                              // another signature
      {"\\tl_new:N \\l_tag_color_tl", "\\tl_new:N \\g_tag_color_tl"},  // not a local variable
      {"size .initial:n = 3", "size .initial:n = 03"},  // not canonical
      {"\\quad", "\\relax"},                          // a command the template does not know
      {"{ , }", "{ + }"},                             // separator
      {"\\tags", "\\textbf"},                         // reserved name
  };
  // One piece is changed at a time, so a refusal can be put down to it. A refused block still lets
  // the read finish without an error.
  for (const auto& [From, To] : Edits) {
    std::string Edited = Block;
    Edited.replace(Edited.find(From), From.size(), To);
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", Body(Edited)}}, &Error);
    ASSERT_EQ(Error, "") << To;
    EXPECT_TRUE(R.Logged("No execution of expl3 implementation code")) << To;
  }
}

TEST(LatexProgramming, KeyListRender) {
  TKeyListMacro M;
  M.Count = 2;
  M.HasDefault = true;
  M.Separator = u'/';
  M.JoinText = u"+";
  // Per line a key, a type letter and the initial value: k is text starting as "def", n an integer
  // starting as 5, and u is text with no initial value.
  M.Defaults = u"k=tdef\nn=i5\nu=t\n";
  // #k# and #n# stand for the values of the keys and #.# for the joined items. With no options and
  // the items a/b this gives "def-5:a+b"; n=-0012 is normalised to -12, so the dash of the
  // template and the sign make "x--12".
  M.Body = u"#k#-#n#:#.#";
  // The refused cases are an unknown key, a number that is no integer, a key without a value, a
  // second equals sign, an empty list, an empty last item, and a formula or command in the input.
  struct {
    std::u16string Options, Items;
    bool Ok;
    std::u16string Raw;
  } Cases[] = {
      {u"", u"a/b", true, u"def-5:a+b"},       {u"k=x, n=-0012", u" a ", true, u"x--12:a"},
      {u"q=1", u"a", false, u""},              {u"n=1.5", u"a", false, u""},
      {u"k", u"a", false, u""},                {u"k=a=b", u"a", false, u""},
      {u"", u"", false, u""},                  {u"", u"a/", false, u""},
      {u"", u"a/$b$", false, u""},             {u"k=\\x", u"a", false, u""},
  };
  for (const auto& Case : Cases) {
    std::u16string Raw;
    EXPECT_EQ(M.Render(Case.Options, Case.Items, Raw), Case.Ok) << Utf16ToUtf8(Case.Options + u"|" + Case.Items);
    if (Case.Ok) {
      EXPECT_EQ(Raw, Case.Raw);
    }
  }
  // A key with no initial value fails until a call gives it.
  M.Body = u"#u#";
  std::u16string Raw;
  EXPECT_FALSE(M.Render(u"", u"a", Raw));
  EXPECT_TRUE(M.Render(u"u=z", u"a", Raw));
  EXPECT_EQ(Raw, u"z");
  // Size limits.
  EXPECT_FALSE(M.Render(std::u16string(4097, u' '), u"a", Raw));
  std::u16string Many;
  for (int I = 0; I < 1025; ++I) Many += u"a/";
  // This makes 1026 items. The option u=z has just rendered with a single item, so the refusal
  // below is due to the list.
  Many += u"a";
  EXPECT_FALSE(M.Render(u"u=z", Many, Raw));
}

// The xcolor manual uses registers and conditionals inside its own macros.
TEST(LatexProgramming, RealInputXcolorManual) {
  const std::filesystem::path File = "/usr/share/doc/texlive-doc/latex/xcolor/xcolor1.tex.gz";
  // A missing manual fails the test instead of skipping it, and the message names the package to
  // install.
  ASSERT_TRUE(std::filesystem::is_regular_file(File)) << File << " (texlive-latex-recommended-doc)";
  gzFile In = gzopen(File.c_str(), "rb");
  ASSERT_NE(In, nullptr);
  std::string Text;
  char Buffer[65536];
  // gzread returns 0 at the end and a negative number on failure, so the count must be signed for
  // the loop to stop in both cases.
  int Count = 0;
  while ((Count = gzread(In, Buffer, sizeof Buffer)) > 0) Text.append(Buffer, size_t(Count));
  gzclose(In);
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Text}}, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_FALSE(R.Paragraphs().empty());
  // "\\advance\\Loops\\@ne": an amount given by a macro cannot be read.
  EXPECT_TRUE(R.Logged("Unknown count register value: Loops"));
}

}  // namespace
