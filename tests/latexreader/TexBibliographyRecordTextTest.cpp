/*
 * Checks the steps that turn BibTeX field values into readable text, first one by one and then
 * together. The early tests run tables of inputs through the functions for plain text, accents,
 * name lists and years. The later ones build a record from name and value pairs, render it under
 * the fixed key "k", and compare both the text and the log, since a field left out of the text is
 * expected to be reported there. U and S convert between the narrow literals of the tests and the
 * strings the library takes and returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/bib/TexBibliography.h"
#include "tests/latexreader/BibTestSupport.h"

using bibtest::U;
using bibtest::S;
using bibtest::HasLine;
using bibtest::Dump;

namespace {

// A record from "name=value" pairs; the type comes first.
TBibRecord Record(const std::string& Type, std::initializer_list<std::pair<const char*, const char*>> Fields) {
  TBibRecord R;
  R.Add(u"@type", U(Type));
  // Pairs are added in the order written, and one with an empty value is added too, which lets the
  // tests tell a blank field from an absent one.
  for (const auto& [Name, Value] : Fields) R.Add(U(Name), U(Value));
  return R;
}

struct Rendered {
  std::string Text;
  TStrings Log;
};

// Each call starts with an empty log, so a count of zero proves that this very record raised no
// message. The key "k" is what appears in the expected "BIB k:" lines.
Rendered Render(const TBibRecord& R, const TBibTemplates& Templates = {}) {
  Rendered Out;
  Out.Text = S(RenderBibRecord(R, u"k", &Out.Log, Templates));
  return Out;
}

// In English: the field contains TeX commands, check the text representation.
const char* kCommandsWarning = "BIB k: в поле есть команды TeX, проверьте текстовое представление";

}  // namespace

// The table has two outcomes. Without commands, braces go, escaped characters such as \$ lose
// their backslash and runs of whitespace become one space. Once a command or math is present,
// braces and backslashes stay as written and only whitespace is tidied: "\emph{Word}  {x}" becomes
// "\emph{Word} {x}". A lone backslash at the end counts as a command.
TEST(BibRecordText, PlainTextDropsBracesAndEscapesUnlessItHasCommands) {
  struct Case {
    const char* In;
    const char* Out;
    bool Commands;
  } Cases[] = {
      {"{The {TeX}book}", "The TeXbook", false},
      {"Price in \\$", "Price in $", false},
      {"\\#1 \\& \\% \\_ \\{x\\}", "#1 & % _ {x}", false},
      {"  many \t\n spaces  { } here ", "many spaces here", false},
      {"The $\\alpha$ decay", "The $\\alpha$ decay", true},
      {"\\emph{Word}  {x}", "\\emph{Word} {x}", true},
      {"ends with \\", "ends with \\", true},
      {"\\\"{u}ber", "\\\"{u}ber", true},
      {"", "", false},
  };
  for (const Case& C : Cases) {
    // Reset for each case, because PlainBibText only ever raises the flag and an earlier case
    // would otherwise leak into the next.
    bool Flag = false;
    EXPECT_EQ(S(PlainBibText(U(C.In), Flag)), C.Out) << C.In;
    EXPECT_EQ(Flag, C.Commands) << C.In;
  }
  bool Raised = true;
  PlainBibText(u"plain", Raised);
  EXPECT_TRUE(Raised);  // never lowered
}

// Each input goes through two functions: DecodeBibAccents leaves ties and dashes alone, while
// BibTextToUnicode also turns "~" into a no-break space, "---" into an em dash and "--" into an en
// dash. An accent is decoded only when the braces enclose the whole command, so {\"u} becomes ü
// but \"{u} stays. A logo command swallows the spaces or the empty {} after it, as in TeX, so
// "\TeX   book" gives "TeXbook"; braces around a logo are kept at this stage.
TEST(BibRecordText, AccentsTiesAndDashes) {
  struct Case {
    const char* In;
    const char* Accents;
    const char* Unicode;
  } Cases[] = {
      {"{\\\"u}ber", "über", "über"},
      {"\\\"{u}ber", "\\\"{u}ber", "\\\"{u}ber"},
      {"{\\'e}t{\\'E} {\\\"Y}", "étÉ Ÿ", "étÉ Ÿ"},
      {"{\\o}re{\\O}{\\space}x", "øreØ x", "øreØ x"},
      {"a~b---c--d", "a~b---c--d", "a\u00A0b\u2014c\u2013d"},
      {"{\\`e}", "{\\`e}", "{\\`e}"},
      // Logos print as letters; a longer letter run or an escaped backslash is no logo.
      {"The {\\TeX}book", "The {TeX}book", "The {TeX}book"},
      {"{\\LaTeX}: \\LaTeXe{} and \\BibTeX--x", "{LaTeX}: LaTeX2\u03B5 and BibTeX--x", "{LaTeX}: LaTeX2\u03B5 and BibTeX\u2013x"},
      {"\\TeX   book \\TeXnician \\\\TeX", "TeXbook \\TeXnician \\\\TeX", "TeXbook \\TeXnician \\\\TeX"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(S(DecodeBibAccents(U(C.In))), C.Accents) << C.In;
    EXPECT_EQ(S(BibTextToUnicode(U(C.In))), C.Unicode) << C.In;
  }
}

// Names are split at the word "and" in any letter case, but only outside braces and with a space
// on both sides: "{Barnes and Noble}, Inc." and "Anderson, Sandy" are one name each, and in "Smith
// and" the last word is taken as the family name. Without a comma the family name starts at a
// lower-case word, giving "van Beethoven", but the braced {de la} does not count as one, giving
// "Fontaine". A closing "others" becomes "et al.", yet "others" on its own is an ordinary name.
TEST(BibRecordText, NameListsAndFamilyNames) {
  struct Case {
    const char* Authors;
    const char* Joined;
    const char* Short;
    const char* Full;
    const char* Russian;  // short form
  } Cases[] = {
      {"Smith, John and Doe, Jane and others", "Smith, John; Doe, Jane et al.", "Smith et al.", "Smith and Doe et al.",
       "Smith и др."},
      {"John Smith and Jane Doe", "John Smith; Jane Doe", "Smith and Doe", "Smith and Doe", "Smith и Doe"},
      {"Smith, J. and Doe, J. and Roe, R.", "Smith, J.; Doe, J.; Roe, R.", "Smith et al.", "Smith, Doe and Roe",
       "Smith и др."},
      {"Ludwig van Beethoven", "Ludwig van Beethoven", "van Beethoven", "van Beethoven", "van Beethoven"},
      {"Ludwig~van Beethoven", "Ludwig~van Beethoven", "van Beethoven", "van Beethoven", "van Beethoven"},
      {"{World Health Organization}", "World Health Organization", "World Health Organization",
       "World Health Organization", "World Health Organization"},
      {"{Barnes and Noble}, Inc.", "Barnes and Noble, Inc.", "Barnes and Noble", "Barnes and Noble",
       "Barnes and Noble"},
      {"Smith, John", "Smith, John", "Smith", "Smith", "Smith"},
      {"Jean {de la} Fontaine", "Jean de la Fontaine", "Fontaine", "Fontaine", "Fontaine"},
      {"A. Smith AND B. Doe", "A. Smith; B. Doe", "Smith and Doe", "Smith and Doe", "Smith и Doe"},
      {"Anderson, Sandy", "Anderson, Sandy", "Anderson", "Anderson", "Anderson"},
      {"Smith and", "Smith and", "and", "and", "and"},
      {"others", "others", "others", "others", "others"},
      {"{\\\"O}zge Aks{\\i}n", "Özge Aks{\\i}n", "Aks{\\i}n", "Aks{\\i}n", "Aks{\\i}n"},
      {"", "", "", "", ""},
  };
  for (const Case& C : Cases) {
    bool Flag = false;
    // JoinBibNames is given text with accents already decoded, while the labels below are made
    // from a record that holds the raw field.
    EXPECT_EQ(S(JoinBibNames(DecodeBibAccents(U(C.Authors)), Flag)), C.Joined) << C.Authors;
    const TBibRecord R = Record("book", {{"author", C.Authors}});
    EXPECT_EQ(S(BibAuthorLabel(R, false, false)), C.Short) << C.Authors;
    // The first flag lists every name instead of cutting three or more to the first one; the
    // second, used below, switches the joining words to Russian. With "and others" the full form
    // still ends in "et al.", as in "Smith and Doe et al."
    EXPECT_EQ(S(BibAuthorLabel(R, true, false)), C.Full) << C.Authors;
    EXPECT_EQ(S(BibAuthorLabel(R, false, true)), C.Russian) << C.Authors;
  }
  EXPECT_EQ(S(BibAuthorLabel(Record("book", {{"editor", "Westfahl, Gary"}}), false, false)), "Westfahl");
  // An empty editor is passed over, so the label comes from the organization, without its braces.
  EXPECT_EQ(S(BibAuthorLabel(Record("book", {{"organization", "{WHO}"}, {"editor", ""}}), false, false)), "WHO");
}

// A filled date wins over year, and the result is its first four characters: "2001-05-17" gives
// "2001" and "ca. 1850" gives "ca. " with the space kept. The double-struck digits take two UTF-16
// units each, so counting units instead of characters would return only two of them. A year used
// in place of an empty date is trimmed.
TEST(BibRecordText, YearOfACitation) {
  struct Case {
    const char* Date;
    const char* Year;
    const char* Expected;
  } Cases[] = {
      {"2001-05-17", "2000", "2001"}, {"2001-05-17", "", "2001"}, {"", " 1999 ", "1999"},
      {"ca. 1850", "", "ca. "},       {"𝟚𝟘𝟘𝟙x", "", "𝟚𝟘𝟘𝟙"},   {"", "", ""},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(S(BibYear(Record("misc", {{"date", C.Date}, {"year", C.Year}}))), C.Expected) << C.Date;
}

TEST(BibRecordText, RenderingOrderAndSeparators) {
  const Rendered Book = Render(Record("book", {{"title", "A Title?"},
                                               {"author", "Smith, John and Doe, Jane and others"},
                                               {"publisher", "Pub"},
                                               {"address", "City"},
                                               {"location", "Elsewhere"},
                                               {"edition", "2"},
                                               {"year", "2001"},
                                               {"month", "May"},
                                               {"pages", "1--10"},
                                               {"isbn", "123"}}));
  // Parts are joined with a full stop unless they already end in a mark, hence no extra stop after
  // "et al." or "Title?". Address and location compete for one place; address is printed, so
  // location is logged as a field outside the text.
  EXPECT_EQ(Book.Text, "Smith, John; Doe, Jane et al. A Title? Edition 2. Pub. City. 2001 May. 1\u201310. ISBN 123");
  EXPECT_TRUE(HasLine(Book.Log, "BIB k: поля вне выводимого представления: location")) << Dump(Book.Log);

  const Rendered Article = Render(Record("article", {{"author", "Roe, R."},
                                                     {"title", "T"},
                                                     {"journal", ""},
                                                     {"journaltitle", "J"},
                                                     {"volume", "3"},
                                                     {"number", "4"},
                                                     {"eid", "e5"},
                                                     {"doi", "10.1/x"},
                                                     {"url", "https://x.org/a\\_b"},
                                                     {"urldate", "2020-01-01"},
                                                     {"note", "N"}}));
  // The blank journal gives way to journaltitle without a message. Volume 3 and number 4 combine
  // to "3(4)", and the escaped underscore in the URL is unescaped.
  EXPECT_EQ(Article.Text, "Roe, R. T. J. 3(4). Art. e5. DOI 10.1/x. https://x.org/a_b. Accessed 2020-01-01. N");
  EXPECT_EQ(Article.Log.Count(), 0) << Dump(Article.Log);

  // When both journal fields are filled, journal is printed and the other one is reported.
  const Rendered Both = Render(Record("article", {{"title", "T"}, {"journal", "J1"}, {"journaltitle", "J2"}}));
  EXPECT_EQ(Both.Text, "T. J1");
  EXPECT_TRUE(HasLine(Both.Log, "BIB k: поля вне выводимого представления: journaltitle")) << Dump(Both.Log);

  // Equal title and booktitle are printed once. With no author the editor opens the text, so the
  // first "Ed." is the label and the second "Ed" is the family name.
  const Rendered InBook = Render(Record("inbook", {{"title", "Same"}, {"booktitle", "Same"}, {"editor", "Ed, A"},
                                                   {"volume", "7"}}));
  EXPECT_EQ(InBook.Text, "Ed. Ed, A. Same. 7");

  // A title made of logos is plain text, without the TeX-commands warning.
  const Rendered Logos = Render(Record("book", {{"title", "The {\\TeX}book and {\\LaTeX}"}, {"year", "1984"}}));
  EXPECT_EQ(Logos.Text, "The TeXbook and LaTeX. 1984");
  EXPECT_FALSE(HasLine(Logos.Log, kCommandsWarning)) << Dump(Logos.Log);
}

TEST(BibRecordText, DatesEprintsAndWarnings) {
  // The year 2000 disagrees with the 2001 at the start of date, so date is used and the conflict
  // logged. Month and day are then left over and share one message.
  const Rendered Differ = Render(Record("misc", {{"title", "T"}, {"date", "2001-05-17"}, {"year", "2000"},
                                                 {"month", "May"}, {"day", "17"}}));
  EXPECT_EQ(Differ.Text, "T. 2001-05-17");
  EXPECT_TRUE(HasLine(Differ.Log, "BIB k: date и year различаются, использовано date")) << Dump(Differ.Log);
  EXPECT_TRUE(HasLine(Differ.Log, "BIB k: поля вне выводимого представления: month, day")) << Dump(Differ.Log);
  // A year that equals the start of date is redundant, not unused, so nothing is logged.
  const Rendered Agree = Render(Record("misc", {{"title", "T"}, {"date", "2001-05-17"}, {"year", "2001"}}));
  EXPECT_EQ(Agree.Log.Count(), 0) << Dump(Agree.Log);

  // The type is compared without regard to case, and a prefix already in the value is not doubled.
  // With no type the word "eprint" is printed instead, and eprinttype takes precedence over
  // archiveprefix. Either class field ends up in square brackets.
  struct Eprint {
    std::vector<std::pair<const char*, const char*>> Fields;
    const char* Expected;
  } Eprints[] = {
      {{{"eprint", "1234.5678"}, {"archiveprefix", "arxiv"}, {"primaryclass", "hep-th"}},
       "T. arXiv:1234.5678 [hep-th]"},
      {{{"eprint", "arXiv:1234.5678"}, {"eprinttype", "ARXIV"}}, "T. arXiv:1234.5678"},
      {{{"eprint", "99"}, {"eprintclass", "cs"}}, "T. eprint 99 [cs]"},
      {{{"eprint", "12"}, {"eprinttype", "hdl"}, {"archiveprefix", "other"}}, "T. hdl:12"},
  };
  for (const Eprint& E : Eprints) {
    TBibRecord R = Record("misc", {{"title", "T"}});
    for (const auto& [Name, Value] : E.Fields) R.Add(U(Name), U(Value));
    const Rendered Out = Render(R);
    EXPECT_EQ(Out.Text, E.Expected);
  }
  // A type without an eprint has nothing to qualify, so it is left out of the text and reported.
  const Rendered Unused = Render(Record("misc", {{"title", "T"}, {"eprinttype", "arxiv"}}));
  EXPECT_TRUE(HasLine(Unused.Log, "BIB k: поля вне выводимого представления: eprinttype")) << Dump(Unused.Log);

  // With nothing to print, the key in brackets stands in for the text. The log is compared whole:
  // a missing title and the fallback to general fields for this type, but no complaint about
  // keywords or crossref.
  const Rendered OnlyKeywords = Render(Record("techreport", {{"keywords", "a, b"}, {"crossref", "p"}}));
  EXPECT_EQ(OnlyKeywords.Text, "[k]");
  EXPECT_EQ(OnlyKeywords.Log.Lines(), (std::vector<std::string>{"BIB k: отсутствует поле title",
                                                                "BIB k: для типа techreport выведены общие поля"}));

  const Rendered Note = Render(Record("misc", {{"note", "Just a note"}}));
  EXPECT_EQ(Note.Text, "Just a note");

  const Rendered Math = Render(Record("article", {{"title", "The $\\alpha$ decay"}}));
  EXPECT_EQ(Math.Text, "The $\\alpha$ decay");
  EXPECT_TRUE(HasLine(Math.Log, kCommandsWarning)) << Dump(Math.Log);
  // The same letter in two spellings: with the braces only around the u it stays as a command and
  // warns, while below, with braces around the whole accent, it decodes and stays silent.
  const Rendered Outside = Render(Record("article", {{"title", "\\\"{u}ber"}}));
  EXPECT_EQ(Outside.Text, "\\\"{u}ber");
  EXPECT_TRUE(HasLine(Outside.Log, kCommandsWarning));
  const Rendered Braced = Render(Record("article", {{"title", "{\\\"u}ber"}}));
  EXPECT_EQ(Braced.Text, "über");
  EXPECT_FALSE(HasLine(Braced.Log, kCommandsWarning));
}

TEST(BibRecordText, TemplatesExpandInTitlesAndNotesOnly) {
  TBibTemplates T;
  // Teaches the renderer a command with one argument; the assertion matters because without the
  // template the title and note would keep their commands.
  ASSERT_TRUE(LearnTextTemplate(u"\\providecommand{\\mkbib}[1]{\\emph{#1}}", &T));
  const Rendered Out = Render(Record("misc", {{"title", "On \\mkbib{Things}"},
                                              {"note", "\\mkbib{N}"},
                                              {"publisher", "\\mkbib{P}"}}),
                              T);
  // The title and note shrink to the argument alone, with no trace of \emph. The publisher keeps
  // its command as written, and that is what raises the warning checked next.
  EXPECT_EQ(Out.Text, "On Things. \\mkbib{P}. N");
  EXPECT_TRUE(HasLine(Out.Log, kCommandsWarning));
}
