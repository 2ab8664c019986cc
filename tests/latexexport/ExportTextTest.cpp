// The text helpers of the export: LaTeX and URL escaping, symbol fonts,
// printable text, format letters, paragraph marks and short titles.
#include <gtest/gtest.h>

#include "latexexport/IdmlToLatex.h"

using namespace latexexport;

// EscapeLatex's second argument selects verbatim paragraphs, which here changes only how spaces
// are written: with false the double space in "a  b" stays as it is.
TEST(ExportText, EscapingTableEachCharacterOnce) {
  struct Case {
    const char* Input;
    const char* Output;
  };
  // A literal is split after a hex escape, as in "\x1F" "b", because C++ would otherwise read the
  // b as one more hex digit of the escape.
  const Case Cases[] = {
      {"\t", "\\quad{}"},
      {"\n", " "},
      {"\r", " "},
      {"#", "\\#"},
      {"$", "\\$"},
      {"%", "\\%"},
      {"&", "\\&"},
      {"_", "\\_"},
      {"{", "\\{"},
      {"}", "\\}"},
      {"\\", "\\textbackslash{}"},
      {"^", "\\textasciicircum{}"},
      {"~", "\\textasciitilde{}"},
      {"\u00A0", "~"},
      {"\u00AD", "\\-"},
      {"\u200B", "\\allowbreak{}"},
      {"\u2028", "\\leavevmode\\newline{}"},
      {"\u211D", "\\texorpdfstring{\\ensuremath{\\mathbb{R}}}{\u211D}"},
      {"\u2200", "\\texorpdfstring{\\ensuremath{\\forall}}{\u2200}"},
      {"\u2207", "\\texorpdfstring{\\ensuremath{\\nabla}}{\u2207}"},
      {"\u2208", "\\texorpdfstring{\\ensuremath{\\in}}{\u2208}"},
      {"\u2209", "\\texorpdfstring{\\ensuremath{\\notin}}{\u2209}"},
      {"\u2282", "\\texorpdfstring{\\ensuremath{\\subset}}{\u2282}"},
      {"\u25A1", "\\texorpdfstring{\\ensuremath{\\square}}{\u25A1}"},
      {"\uFEFF", "\\nobreak{}"},
      // Controls vanish: C0 but tab, LF and CR; DEL and C1, on which XeLaTeX stops.
      {"a\x01\x08\x0B\x0C\x0E\x1F" "b", "ab"},
      {"a\x7F" "b", "ab"},
      {"a\u0080\u0085\u009F" "b", "ab"},
      // Everything else is itself, whatever the script.
      {"Zoë ∑ 𝔸 –", "Zoë ∑ 𝔸 –"},
      {"a  b", "a  b"},
  };
  // Both strings grow row by row, so the joined input must give the joined outputs. A second pass
  // over a result would show up here: the backslash gives \textbackslash{}, whose own braces would
  // then come out as \{ and \}.
  std::string All, Expected;
  for (const Case& C : Cases) {
    EXPECT_EQ(EscapeLatex(C.Input, false), C.Output) << C.Input;
    All += C.Input;
    Expected += C.Output;
  }
  // All at once: each replaced exactly once, nothing escaped twice.
  EXPECT_EQ(EscapeLatex(All, false), Expected);
  // Verbatim paragraphs keep every space.
  EXPECT_EQ(EscapeLatex("a  b", true), "a\\IDMLsp{}\\IDMLsp{}b");
  // Malformed bytes (never from the XML reader) still give valid UTF-8.
  EXPECT_EQ(EscapeLatex("a\xC3(b\xF0\x9F", false), "a\uFFFD(b\uFFFD\uFFFD");
}

TEST(ExportText, UrlEscaping) {
  struct Case {
    const char* Input;
    const char* Output;
  };
  // Two layers meet here. A space, backslash, caret or brace is percent-encoded, and the percent
  // sign of that code is then escaped for LaTeX, so a space becomes \%20. The characters &, #, _
  // and % take only a backslash, so a percent sign already in the address is not encoded again as
  // %25. A tilde and non-ASCII letters pass unchanged.
  const Case Cases[] = {
      {"http://example.org/a b", "http://example.org/a\\%20b"},
      {"http://x/\\^{}", "http://x/\\%5C\\%5E\\%7B\\%7D"},
      {"http://x/?a=1&b=2#top_5%", "http://x/?a=1\\&b=2\\#top\\_5\\%"},
      {"http://x/~user/été", "http://x/~user/été"},
      // A control character makes the target unusable.
      {"http://x/a\tb", ""},
      {"http://x/a\x7F", ""},
      {"http://x/\u0085", ""},
  };
  for (const Case& C : Cases) EXPECT_EQ(EscapeLatexUrl(C.Input), C.Output) << C.Input;
}

TEST(ExportText, SymbolFontsRemapTheirLetters) {
  EXPECT_EQ(RemapSymbolFont("AJv", "Symbol"), "Αϑϖ");
  // The font name is compared without regard to case or surrounding spaces. The expected capitals
  // are Greek letters, although several look just like Latin ones.
  EXPECT_EQ(RemapSymbolFont("ABCZabcz", " symbol "), "ΑΒΧΖαβχζ");
  EXPECT_EQ(RemapSymbolFont("AJv 1+", "Times"), "AJv 1+");
  // Only the letter is remapped; the digits, the plus sign and the accented letter keep their code
  // points even in the Symbol font.
  EXPECT_EQ(RemapSymbolFont("x1+\u00E9", "Symbol"), "ξ1+\u00E9");
  // Wingdings' box becomes U+25A1, which the escaping writes in its math form.
  EXPECT_EQ(RemapSymbolFont("\uF06F", "Wingdings"), "\u25A1");
  // The same private-use code point stays unchanged under Symbol, so the mapping depends on the
  // font as well as on the character.
  EXPECT_EQ(RemapSymbolFont("\uF06F", "Symbol"), "\uF06F");
  EXPECT_EQ(EscapeLatex(RemapSymbolFont("\uF06F", "WINGDINGS"), false),
            "\\texorpdfstring{\\ensuremath{\\square}}{\u25A1}");
}

TEST(ExportText, PrintableText) {
  struct Case {
    const char* Text;
    bool Printable;
  };
  const Case Cases[] = {
      {"", false},
      {" \t\r\n\x01", false},
      {"\u00A0\u00AD\u1680\u2000\u200F\u2028\u202F\u205F\u206F\u3000\uFEFF", false},
      {" x ", true},
      {"\u2029", false},
      {"\u2030", true},
      {"\x7F", true},
  };
  for (const Case& C : Cases) EXPECT_EQ(HasPrintableText(C.Text), C.Printable) << C.Text;
}

TEST(ExportText, FormatLettersWrapBoldInnermostTypewriterOutermost) {
  EXPECT_EQ(WrapRangeFormat("x", "tuib"), "\\texttt{\\uline{\\textit{\\textbf{x}}}}");
  EXPECT_EQ(WrapRangeFormat("x", "i"), "\\textit{x}");
  EXPECT_EQ(WrapRangeFormat("x", ""), "x");
  // Empty text gets no command at all, so no empty \textbf{} reaches the output.
  EXPECT_EQ(WrapRangeFormat("", "b"), "");
}

TEST(ExportText, ParagraphMarks) {
  // The byte \x01 marks a paragraph end. At most one mark is dropped, and only at the very end, so
  // two marks in a row leave one.
  EXPECT_EQ(DropTrailingMark("a\x01" "b\x01"), "a\x01" "b");
  EXPECT_EQ(DropTrailingMark("a\x01\x01"), "a\x01");
  EXPECT_EQ(DropTrailingMark(""), "");
  // The last mark disappears and each earlier one becomes "\par ", so two marks alone give a
  // single \par.
  EXPECT_EQ(ResolveParagraphMarks("a\x01" "b\x01"), "a\\par b");
  EXPECT_EQ(ResolveParagraphMarks("\x01\x01"), "\\par ");
  EXPECT_TRUE(IsOneOf("Br", {"Content", "Br"}));
  EXPECT_FALSE(IsOneOf("br", {"Content", "Br"}));
}

TEST(ExportText, ShortTitleKeepsFootnotesOutOfBookmarks) {
  struct Case {
    const char* Title;
    const char* Short;
  };
  // A title without a footnote gives an empty string, meaning no optional argument. Otherwise the
  // inner braces keep a ] in the title from ending the argument early. In the third row {y} is
  // counted as nested and \} does not close anything, so the note ends after z. A note that never
  // closes, even one ending in a lone backslash, gives an empty argument.
  const Case Cases[] = {
      {"Plain", ""},
      {"T\\footnote{note}", "[{T}]"},
      {"A\\footnote{x {y} \\} z}B\\footnote{w}C", "[{ABC}]"},
      {"A\\footnote{\\footnote{inner}}B", "[{AB}]"},
      {"T\\footnote{open", "[]"},
      {"T\\footnote{x\\", "[]"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ShortTitle(C.Title), C.Short) << C.Title;
}

TEST(ExportText, WholeIntegers) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Value;
  };
  // The whole text must be one integer: a leading sign is accepted, but a space, a fraction,
  // trailing letters or a sign alone is not. The last row exceeds the int64_t range and must be
  // refused rather than wrapped or clamped.
  const Case Cases[] = {
      {"3", true, 3}, {"+4", true, 4}, {"-2", true, -2}, {"", false, 0}, {"1.0", false, 0},
      {"2x", false, 0}, {" 2", false, 0}, {"+", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const Case& C : Cases) {
    int64_t Value = 0;
    EXPECT_EQ(ParseWholeInt(C.Text, Value), C.Ok) << C.Text;
    // After a refusal the content of Value is left open, so it is compared only on success.
    if (C.Ok) {
      EXPECT_EQ(Value, C.Value);
    }
  }
}
