// Projects written to hurt the reader: fields replaced while they are parsed,
// reads and tables past the budgets of one read, warnings repeated a million
// times, and files of the system's own state. Each read must end with the
// stated lines and the rest of the document in the article.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "latexreader/LatexReaderCore.h"
#include "tests/latexreader/LatexReaderTestSupport.h"

using readertest::Body;
using readertest::Read;
using readertest::TRead;

namespace {

int Count(const TRead& R, const std::string& Part) { return static_cast<int>(R.Lines(Part).size()); }

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// A chain of macros (\xa, \xb, ...: names of the document's own) that each
// call the previous one twice, Levels deep, around Leaf.
std::string Doubling(const std::string& Leaf, int Levels) {
  std::string Macros = "\\def\\xa{" + Leaf + "}";
  char Prev = 'a';
  for (char C = 'b'; C < 'b' + Levels; ++C) {
    Macros += std::string("\\def\\x") + C + "{\\x" + Prev + "\\x" + Prev + "}";
    Prev = C;
  }
  return Macros + "\\x" + Prev + " ";
}

// The lines of R that begin with Start.
int Written(const TRead& R, const std::string& Start) {
  return static_cast<int>(std::count_if(R.Log.Lines().begin(), R.Log.Lines().end(),
                                        [&](const std::string& L) { return L.starts_with(Start); }));
}


// A title field parsed by \maketitle that a command inside it replaces or
// extends: the parse must not go on in the field's old text.
TEST(LatexHostileSources, TitleFieldReplacedWhileParsedUseAfterFreeFixture) {
  const std::string Cases[] = {
      "\\institute{\\institute{}E}\\titlepage",  // the fuzzer's 35 bytes
      "\\institute{A\\institute{" + std::string(300, 'x') + "}E}\\titlepage",
      "\\title{\\title{" + std::string(300, 't') + "}T}\\maketitle",
      "\\author{\\author{" + std::string(300, 'a') + "}A}\\maketitle",
      "\\subtitle{\\subtitle{" + std::string(300, 's') + "}S}\\maketitle",
      "\\date{\\date{" + std::string(300, 'd') + "}D}\\maketitle",
  };
  for (const std::string& Source : Cases) {
    TRead R;
    std::string Error;
    Read(R, {{"main.tex", Source + "\nafter the title\n"}}, &Error);
    EXPECT_EQ(Error, "") << Source.substr(0, 40);
    EXPECT_TRUE(Contains(R.Text(), "after the title")) << Source.substr(0, 40);
  }
}

// A glossary entry whose description defines entries (a new key, and the
// printed entry itself again) while \printnoidxglossary walks them.
TEST(LatexHostileSources, GlossaryRedefinedWhilePrintedUseAfterFreeFixture) {
  std::string Entries;
  for (int I = 0; I < 40; ++I) Entries += "\\newglossaryentry{k" + std::to_string(I) + "}{name={K},description={d}}";
  TRead R;
  std::string Error;
  Read(R,
       {{"main.tex", "\\documentclass{article}\n\\usepackage{glossaries}\n"
                     "\\newglossaryentry{a}{name={A},description={x " + Entries +
                         "\\newglossaryentry{a}{name={A2},description={y}}}}\n" +
                         Body("\\gls{a} \\printnoidxglossary\n\nthe end")}},
       &Error, true);
  EXPECT_EQ(Error, "");
  EXPECT_TRUE(Contains(R.Text(), "the end")) << R.Text();
}

// \begin{em} and its kin, and theorem-like blocks behind their head, parse
// their body without a copy; blanks after the opening go as after the
// declaration's name.
TEST(LatexHostileSources, DeclarationEnvironmentKeepsItsBlanks) {
  TRead R;
  Read(R, {{"main.tex", Body("a \\begin{em}\n  long\\end{em} b \\begin{small}  c\\end{small}\n\n"
                             "\\begin{proof}\n  done\\end{proof}")}});
  EXPECT_EQ(R.Text(), "a long b c|Proof.\u2002done");
}

// Deep nesting of environments around a large text: the text arrives once.
TEST(LatexHostileSources, NestedEnvironmentsAroundLargeText) {
  std::string Source;
  for (int I = 0; I < 40; ++I) Source += "\\begin{center}";
  Source += std::string(1 << 20, 'w') + " inner";
  for (int I = 0; I < 40; ++I) Source += "\\end{center}";
  TRead R;
  Read(R, {{"main.tex", Body(Source + "\n\nthe end")}});
  EXPECT_TRUE(Contains(R.Text(), " inner"));
  EXPECT_TRUE(Contains(R.Text(), "the end"));
}

// Files that each \input the next one twice ask for 2^20 reads: the reads
// stop at the budget, the first refused \input stays as source with one
// ERROR line, and the rest of the main file converts.
TEST(LatexHostileSources, RepeatedInputStopsAtTheReadBudget) {
  std::map<std::string, std::string> Files;
  constexpr int kLevels = 20;
  Files["main.tex"] = Body("first \\input{f1} last");
  for (int I = 1; I < kLevels; ++I)
    Files["f" + std::to_string(I) + ".tex"] =
        "\\input{f" + std::to_string(I + 1) + "}\\input{f" + std::to_string(I + 1) + "}\n";
  Files["f" + std::to_string(kLevels) + ".tex"] = "x\n";
  TRead R;
  std::string Error;
  Read(R, Files, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Written(R, "INFO | Reading LaTeX source "), kMaxSourceReads);
  EXPECT_EQ(Count(R, "ERROR | LaTeX | "), 1);
  EXPECT_TRUE(R.Logged("превышен общий объём чтения исходных файлов"));
  const std::string Text = R.Text();
  EXPECT_TRUE(Contains(Text, "\\input{f"));
  EXPECT_EQ(SelectNodes(R.Root(), "//r[contains(@linkerror, 'превышен общий объём')]").size(), 1u);
  EXPECT_TRUE(Contains(Text, " last"));
}

// One unknown command and one unresolved reference that doubling macros
// repeat 2^14 times, and a run of closing braces: each line is written once,
// and the end of the read gives each one's number of repeats.
TEST(LatexHostileSources, RepeatedLinesAreWrittenOnceAndCounted) {
  const int kRepeats = 1 << 14, kBraces = 5000;
  TRead R;
  Read(R, {{"main.tex", Body(Doubling("\\zzunknown", 14) + std::string(kBraces, '}') + "\n" +
                            Doubling("\\ref{nope}", 14) + " the end")}});
  const std::string Unknown = R.Main + ": Preserved unsupported command \\zzunknown";
  const std::string Brace = R.Main + ": Unmatched closing brace";
  const std::string Error = "ERROR | LaTeX | " + R.Main + " | не удалось разрешить ссылку «nope»";
  EXPECT_EQ(Written(R, Unknown), 1);
  EXPECT_EQ(Written(R, Brace), 1);
  EXPECT_EQ(Written(R, Error), 1);
  EXPECT_EQ(R.Times(Unknown), kRepeats);
  EXPECT_EQ(R.Times(Brace), kBraces);
  EXPECT_EQ(R.Times(Error), kRepeats);
  EXPECT_TRUE(R.Logged("INFO | " + R.Main + ": the line \"" + Error + "\" was repeated " +
                       std::to_string(kRepeats - 1) + " more times"));
  EXPECT_FALSE(R.Logged("more warnings like"));
  // Every reference keeps its marker in the story.
  EXPECT_EQ(SelectNodes(R.Root(), "//r[contains(@linkerror, 'nope')]").size(), size_t(kRepeats));
  EXPECT_TRUE(Contains(R.Text(), "the end"));
  EXPECT_EQ(R.Log[R.Log.Count() - 1].find("INFO | " + R.Main + ": the line "), 0u)
      << "the counts come at the end of the read";
}

// Distinct unresolved references past the bound on ERROR lines: the first
// kMaxErrorLines are written, then one ERROR line counts the others; every
// reference keeps its marker in the story.
TEST(LatexHostileSources, DistinctErrorLinesAreBounded) {
  constexpr int kRefs = kMaxErrorLines + 50;
  std::string Source;
  for (int I = 0; I < kRefs; ++I) Source += "\\ref{k" + std::to_string(I) + "} ";
  TRead R;
  Read(R, {{"main.tex", Body(Source + "the end")}});
  EXPECT_EQ(Written(R, "ERROR | LaTeX | " + R.Main + " | не удалось разрешить ссылку «k"), kMaxErrorLines);
  EXPECT_TRUE(R.Logged("ERROR | LaTeX | " + R.Main + " | 50 more error lines past " + std::to_string(kMaxErrorLines) +
                       " were not logged"));
  EXPECT_EQ(SelectNodes(R.Root(), "//r[contains(@linkerror, 'не удалось разрешить ссылку')]").size(), size_t(kRefs));
  EXPECT_TRUE(Contains(R.Text(), "the end"));
}

// Distinct warnings of one kind: the first kMaxWarningsPerKind are written,
// then one line counts the others; repeats of a written line take no place
// under the cap.
TEST(LatexHostileSources, DistinctWarningsOfOneKindAreCappedAfterTheFirstLines) {
  constexpr int kNames = kMaxWarningsPerKind + 200;
  auto NameOf = [](int N) {
    std::string Letters;
    for (int I = 0; I < 3; ++I, N /= 26) Letters += char('a' + N % 26);
    return "\\zz" + Letters;
  };
  std::string Source;
  for (int I = 0; I < 50; ++I) Source += NameOf(0) + " ";
  for (int I = 0; I < kNames; ++I) Source += NameOf(I) + " ";
  TRead R;
  Read(R, {{"main.tex", Body(Source + "the end")}});
  EXPECT_EQ(Written(R, R.Main + ": Preserved unsupported command \\zz"), kMaxWarningsPerKind);
  EXPECT_TRUE(R.Logged(R.Main + ": Preserved unsupported command " + NameOf(kMaxWarningsPerKind - 1)));
  EXPECT_TRUE(R.Logged(R.Main + ": 200 more warnings like \"Preserved unsupported command " +
                       NameOf(kMaxWarningsPerKind) + "\" were not logged"));
  EXPECT_EQ(R.Times(R.Main + ": Preserved unsupported command " + NameOf(0)), 51);
  EXPECT_TRUE(Contains(R.Text(), "the end"));
}

std::string EmptyRowsTable(int Columns, int Rows) {
  return "\\begin{tabular}{*{" + std::to_string(Columns) + "}{l}}" + [&] {
    std::string Rows_;
    for (int I = 0; I < Rows; ++I) Rows_ += "\\\\";
    return Rows_;
  }() + "\\end{tabular}\n\n";
}

// Tables of empty rows that together take more cells than one read allows:
// the table that reaches the budget stays source with one ERROR line, a
// later one stays source with a warning, smaller tables before and after
// convert, and so does the text.
TEST(LatexHostileSources, TablesPastTheDocumentCellBudgetStaySource) {
  const int kRows = int(kMaxDocumentTableCells / 200 * 3 / 5);  // 60% of the budget each
  TRead R;
  Read(R, {{"main.tex", Body("before\n\n" + EmptyRowsTable(200, kRows) + EmptyRowsTable(200, kRows) +
                             EmptyRowsTable(200, kRows) + "\\begin{tabular}{ll}a&b\\end{tabular}\n\nthe end")}});
  EXPECT_EQ(SelectNodes(R.Root(), "//table").size(), 2u);
  EXPECT_EQ(Count(R, "ERROR | LaTeX | "), 1);
  EXPECT_TRUE(R.Logged("превышено число ячеек таблиц документа"));
  EXPECT_EQ(Count(R, ": Preserved complete table: tabular"), 1);
  const std::string Text = R.Text();
  EXPECT_TRUE(Contains(Text, "\\begin{tabular}{*{200}{l}}"));
  EXPECT_TRUE(Contains(Text, "the end"));
}

// The table of the issue: 200 columns of 4,999 empty rows, a million cells
// the grid accepted, is refused by the budget before it is built.
TEST(LatexHostileSources, MillionEmptyCellsTableStaysSource) {
  TRead R;
  Read(R, {{"main.tex", Body(EmptyRowsTable(200, 4999) + "the end")}});
  EXPECT_TRUE(SelectNodes(R.Root(), "//table").empty());
  EXPECT_EQ(Count(R, "ERROR | LaTeX | "), 1);
  EXPECT_TRUE(Contains(R.Text(), "the end"));
}

// Files of the system's state call themselves regular; the reader refuses
// them as it refuses a device, also through a link in the project.
TEST(LatexHostileSources, PseudoFilesAreNotRead) {
  TRead R;
  std::filesystem::create_directories(R.Dir.path());
  std::filesystem::create_symlink("/proc/self/environ", R.Dir.path() / "env.tex");
  std::filesystem::create_symlink("/proc/self/status", R.Dir.path() / "mine.sty");
  Read(R, {{"main.tex", "\\documentclass{article}\n\\usepackage{mine}\n" +
                            Body("a \\input{/proc/self/environ} b \\input{env} c \\input{/sys/kernel/uevent_seqnum} d")}});
  const std::string Text = R.Text();
  EXPECT_FALSE(R.Logged("INFO | Reading LaTeX source /proc"));
  EXPECT_FALSE(R.Logged("Reading LaTeX source " + R.Path("env.tex")));
  EXPECT_FALSE(R.Logged("Reading local declarations"));
  EXPECT_FALSE(Contains(Text, "PATH="));
  EXPECT_FALSE(Contains(Text, "VmPeak"));
  EXPECT_TRUE(Contains(Text, " d"));
  EXPECT_EQ(Count(R, "не найден подключаемый файл"), 3) << Text;
}

}  // namespace

// A small database whose string macros double at every line gives records
// of 640 Ki characters each: the printed bibliography stops at its bound
// with one error paragraph, and the text after it converts.
TEST(LatexHostileSources, DoublingStringDatabasePrintsWithinTheBound) {
  std::string Bib = "@string{s0 = \"word word \"}\n";
  for (int I = 1; I <= 16; ++I)
    Bib += "@string{s" + std::to_string(I) + " = s" + std::to_string(I - 1) + " # s" + std::to_string(I - 1) + "}\n";
  constexpr int kRecords = 20;
  for (int I = 0; I < kRecords; ++I)
    Bib += "@misc{k" + std::to_string(I) + ", author = {Doe, Jane}, title = s16, year = 2001}\n";
  TRead R;
  Read(R, {{"main.tex", "\\documentclass{article}\n" +
                            Body("\\nocite{*}\\bibliographystyle{plain}\\bibliography{db}\n\nthe end")},
           {"db.bib", Bib}});
  const size_t Printed = SelectNodes(R.Root(), "//p[@role='bibliography'][@key]").size();
  EXPECT_GT(Printed, 0u);
  EXPECT_LT(Printed, size_t(kRecords));
  EXPECT_EQ(Count(R, "BIB ERROR: превышен объём текста библиографии"), 1);
  EXPECT_TRUE(R.Logged("не выведено записей: " + std::to_string(kRecords - Printed)));
  EXPECT_TRUE(Contains(R.Text(), "[ERROR превышен объём текста библиографии"));
  EXPECT_TRUE(Contains(R.Text(), "the end"));
  size_t Units = 0;
  for (TXmlNode P : SelectNodes(R.Root(), "//p[@role='bibliography']"))
    for (TXmlNode Run : P.children()) Units += Utf8ToUtf16(GetNodeText(Run)).size();
  EXPECT_LE(Units, kMaxBibPrintUnits + 1000);
}

// Refused tables and unconfirmed \nameref titles, repeated by a doubling
// macro, are written once and counted like the reader's own warnings.
TEST(LatexHostileSources, TableNotesAndNamerefWarningsAreCounted) {
  const std::string Macros =
      "\\def\\t{\\begin{tabular}{}x\\end{tabular}\\nameref{k}}\\def\\u{\\t\\t}\\def\\v{\\u\\u}\\def\\w{\\v\\v}"
      "\\def\\x{\\w\\w}\\def\\y{\\x\\x}\\def\\z{\\y\\y}\\def\\q{\\z\\z}";  // 128 calls of \t
  TRead R;
  Read(R, {{"main.tex", Body(Macros + "\\begin{equation}x\\label{k}\\end{equation}\\q\\q the end")}});
  EXPECT_EQ(Written(R, "Table: incomplete column specification"), 1);
  EXPECT_EQ(R.Times("Table: incomplete column specification"), 256);
  EXPECT_EQ(Written(R, "WARN | LaTeX | "), 1);
  EXPECT_EQ(R.Times("WARN | LaTeX | "), 256);
  EXPECT_TRUE(Contains(R.Text(), "the end"));
}

// The document's own environment nested around a large text: each open
// level parses a copy of its body, so the copies held at once are bounded;
// the level that passes the bound stays source with one ERROR line.
TEST(LatexHostileSources, NestedDocumentEnvironmentsStopAtTheCopyBound) {
  constexpr int kLevels = 80;
  std::string Source = "\\newenvironment{wrap}{}{}";
  for (int I = 0; I < kLevels; ++I) Source += "\\begin{wrap}";
  Source += std::string((1 << 20) + (1 << 18), 'w') + " inner";
  for (int I = 0; I < kLevels; ++I) Source += "\\end{wrap}";
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Body(Source + "\n\nthe end")}}, &Error);
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Count(R, "ERROR | LaTeX | "), 1);
  EXPECT_TRUE(R.Logged("превышен объём вложенных окружений документа"));
  const std::string Text = R.Text();
  EXPECT_TRUE(Contains(Text, "\\begin{wrap}w"));
  EXPECT_TRUE(Contains(Text, " inner"));
  EXPECT_TRUE(Contains(Text, "the end"));
}

// A macro that redefines the macro it calls at every level meets the
// nesting limit at every leaf of its call tree (2^48 of them): after a
// bounded number of calls kept as source, the limit ends the read as a
// runaway macro does, at once.
TEST(LatexHostileSources, RedefiningRecursionTreeStopsTheRead) {
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", "\\def\\c{\\def\\d{\\c\\c}\\d}\\c\n"}}, &Error);
  EXPECT_EQ(Error, "LaTeX nesting limit exceeded");
  const std::string Warning = "Nesting limit reached inside the expansion of \\d; the call was preserved";
  EXPECT_EQ(Written(R, R.Main + ": " + Warning), 1);
  EXPECT_EQ(R.Times(R.Main + ": " + Warning), kMaxAbandonedExpansions);
}

// A chain of short macros that each call the previous one twice: 2^21 calls
// of six characters at most stay far below the character budget, so the
// number of expansions must end the read.
TEST(LatexHostileSources, DoublingChainOfShortMacrosStopsAtTheExpansionCount) {
  std::string Source = "\\def\\ma{}";
  for (char C = 'b'; C <= 'v'; ++C)
    Source += std::string("\\def\\m") + C + "{\\m" + char(C - 1) + "\\m" + char(C - 1) + "}";
  TRead R;
  std::string Error;
  Read(R, {{"main.tex", Source + "\\mv\n"}}, &Error);
  EXPECT_EQ(Error, "LaTeX macro expansion limit exceeded");
}
