// The LaTeX reader on a generated project of about 2 MB in 20 included files
// (paragraphs, inline and display formulas, document macros, unsupported
// commands, groups): UTF-16 units per second, time per document and the peak
// memory of a read; macros inside formulas over the formula corpus with a
// dozen document macros; and the parse loop over a run of unmatched braces.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "latexreader/LatexReaderCore.h"
#include "platform/StackThread.h"

namespace {

namespace fs = std::filesystem;
using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

constexpr int kParts = 20;
// A lower bound: Part stops after the paragraph that reaches it, so each file is slightly longer.
constexpr size_t kPartBytes = 100 * 1024;

// The definitions take different forms on purpose to keep: plain, with arguments, with an optional
// one (\set defaults to x), operator, paired delimiter, argument specification and delimited text.
// With the last, \pair(a,b) becomes (a;b). Both the project and the formula benchmark use them.
const char* const kMacros =
    "\\newcommand{\\R}{\\mathbb{R}}\n\\newcommand{\\N}{\\mathbb{N}}\n\\newcommand{\\abs}[1]{\\lvert #1\\rvert}\n"
    "\\newcommand{\\norm}[1]{\\lVert #1\\rVert}\n\\newcommand{\\pd}[2]{\\frac{\\partial #1}{\\partial #2}}\n"
    "\\newcommand{\\set}[2][x]{\\{#1 \\mid #2\\}}\n\\newcommand{\\eps}{\\varepsilon}\n"
    "\\newcommand{\\vect}[1]{\\mathbf{#1}}\n\\DeclareMathOperator{\\Tr}{Tr}\n"
    "\\DeclarePairedDelimiter{\\ceil}{\\lceil}{\\rceil}\n\\NewDocumentCommand{\\ip}{m m}{\\langle #1, #2\\rangle}\n"
    "\\def\\pair(#1,#2){(#1;#2)}\n";

std::string Part(int Index) {
  std::string Text;
  int Paragraph = 0;
  while (Text.size() < kPartBytes) {
    ++Paragraph;
    Text += "Paragraph " + std::to_string(Paragraph) + " of part " + std::to_string(Index) +
            " says that for every $\\eps > 0$ there is $x \\in \\R$ with $\\abs{x} < \\eps$---and "
            "\\emph{more} text--here, {grouped \\unknown[o]{arg} words}, a pair \\pair(a,b) and\n"
            "a second line of plain words that the loop collects in stretches % a comment\n"
            "joined to the next line.\n\\[ \\pd{f}{x} = \\ip{\\vect{u}}{\\vect{v}} + \\Tr A \\]\n\n";
  }
  return Text;
}

struct TProject {
  fs::path Folder;
  std::string Main;
  int64_t Units = 0;
  TProject() {
    // The object's address serves as a suffix that differs between projects alive in the same
    // process.
    Folder = fs::temp_directory_path() / ("lumovar-bench-reader-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(Folder);
    std::string MainText = std::string("\\documentclass{article}\n") + kMacros + "\\begin{document}\n";
    for (int I = 1; I <= kParts; ++I) {
      const std::string Name = "part" + std::to_string(I);
      const std::string Text = Part(I);
      std::ofstream(Folder / (Name + ".tex"), std::ios::binary) << Text;
      Units += int64_t(Utf16Length(Text));
      MainText += "\\input{" + Name + "}\n";
    }
    MainText += "\\end{document}\n";
    // Counted only after the closing line is added, so that Units covers the whole main file as
    // well as the parts.
    Units += int64_t(Utf16Length(MainText));
    Main = (Folder / "main.tex").string();
    std::ofstream(Main, std::ios::binary) << MainText;
  }
  ~TProject() {
    std::error_code Error;
    fs::remove_all(Folder, Error);
  }
};

void BM_ReadProject(benchmark::State& State) {
  // Static because the library may call this function several times while it looks for an
  // iteration count; the files are written only once.
  static TProject Project;
  ResetPeakRss();
  for (auto _ : State) {
    // The stack is 16 MiB. Log and document live inside the lambda, so their destruction is part
    // of the time.
    platform::RunWithStack(16u << 20, [&] {
      TStrings Log;
      TXmlDocument Doc = ReadLatexProject(Project.Main, &Log, false);
      benchmark::DoNotOptimize(Doc.DocumentElement());
    });
  }
  // This kind of rate multiplies the units of one read by the iterations and divides by the time.
  // UseRealTime makes that wall time, so work done on another thread would count too.
  State.counters["units/s"] = benchmark::Counter(double(Project.Units), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["units"] = double(Project.Units);
  State.counters["peak_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::u16string> Corpus() {
  std::vector<std::u16string> Formulas;
  // Found relative to this source file, not to the working directory. If it cannot be opened, the
  // loop ends at once and the result is empty, which leaves only the five extra formulas to
  // measure.
  std::ifstream In(fs::path(__FILE__).parent_path() / "../../tests/fixtures/math-corpus/formulas.txt");
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#' || Line[0] == '@') continue;
    Formulas.push_back(Utf8ToUtf16(Line));
  }
  return Formulas;
}

void BM_ExpandMathCorpus(benchmark::State& State) {
  static const std::vector<std::u16string> Formulas = Corpus();
  TStrings Log;
  TReader Reader;
  Reader.Log = &Log;
  Reader.Name = "/bench/main.tex";
  // Set before the macros are parsed. That happens once, outside the timed loop, and the same
  // reader with its definitions then serves every formula.
  Reader.PreambleMode = true;
  Reader.ParseText(Utf8ToUtf16(kMacros));
  // A few corpus formulas use the macros, so that expansion itself is measured.
  std::vector<std::u16string> Work = Formulas;
  // The additions cover an optional argument (\set[y]), a starred delimiter (\ceil*) and a macro
  // within another's argument (\norm{\vect{v}}).
  for (const char* Extra : {"$\\abs{x} + \\norm{\\vect{v}}$", "\\[\\set[y]{y \\in \\N}\\]", "$\\ceil*{\\frac{a}{b}}$",
                            "$\\pd{u}{t} = \\Tr M$", "$\\ip{a}{b} \\le \\norm{a}\\norm{b}$"})
    Work.emplace_back(Utf8ToUtf16(Extra));
  for (auto _ : State) {
    for (const std::u16string& Formula : Work) {
      // A new string for each formula, so no text or capacity carries over from the one before.
      std::u16string Expanded;
      Reader.ExpandMathSource(Formula, Expanded);
      benchmark::DoNotOptimize(Expanded.data());
    }
  }
  State.counters["formulas/s"] = benchmark::Counter(double(Work.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExpandMathCorpus)->Unit(benchmark::kMillisecond);

// 200,000 unmatched "{" offered to the group reader in turn, as the parse loop does.
void BM_UnmatchedBraces(benchmark::State& State) {
  // Shows whether the cost stays in proportion to the length: a reader that searched to the end of
  // the text for every brace would look at about 20 billion units.
  const std::u16string Text(200000, u'{');
  for (auto _ : State) {
    // A new reader each time, so the article does not grow from one iteration to the next.
    TReader Reader;
    Reader.Name = "/bench/main.tex";
    Reader.ParseText(Text);
    benchmark::DoNotOptimize(Reader.Article);
  }
}
BENCHMARK(BM_UnmatchedBraces)->Unit(benchmark::kMillisecond);

// 100,000 unknown commands each followed by an unmatched "[": the fallback
// offers every one to the optional-argument reader.
void BM_UnmatchedBrackets(benchmark::State& State) {
  std::u16string Text;
  // The new readers below know no \x, which sends every command to the fallback. The text is
  // 300,000 units long.
  for (int I = 0; I < 100000; ++I) Text += u"\\x[";
  for (auto _ : State) {
    TReader Reader;
    Reader.Name = "/bench/main.tex";
    Reader.ParseText(Text);
    benchmark::DoNotOptimize(Reader.Article);
  }
}
BENCHMARK(BM_UnmatchedBrackets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
