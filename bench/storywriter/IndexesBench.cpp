// The contents and index stage over a generated article of 10,000 headings
// and 20,000 index terms: once with current .toc and .ind files beside the
// main file, once rebuilding both from the article (stale files). And one
// TikZ diagram through the real xelatex, when it is installed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/BenchFolder.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "storywriter/OvrantIndexes.h"
#include "storywriter/OvrantTikz.h"

namespace fs = std::filesystem;

namespace {

constexpr int kHeadings = 10000;
constexpr int kTerms = 20000;

using TFolder = lumovar::bench::TBenchFolder;

// Writes N in base 26 with the lowest digit first, so different numbers give different words. The
// do loop runs once even for 0: Word(0) is "a", Word(26) is "ab" and Word(27) is "bb".
std::string Word(int N) {
  std::string W;
  do {
    W += static_cast<char>('a' + N % 26);
    N /= 26;
  } while (N > 0);
  return W;
}

// Returns the article and appends the index terms to Terms without clearing it, so the caller
// passes an empty string. Every fourth heading is a section and the three after it are its
// subsections: I = 4 gives section 2 and I = 5 gives 2.1.
std::string ArticleXml(std::string& Terms) {
  std::string X = "<article language='en'><contents kind='tableofcontents'/>";
  for (int I = 0; I < kHeadings; ++I) {
    const bool Sub = I % 4 != 0;
    const std::string Number = Sub ? std::to_string(I / 4 + 1) + "." + std::to_string(I % 4) : std::to_string(I / 4 + 1);
    X += std::string("<p heading='") + (Sub ? "subsection" : "section") + "' number='" + Number + "'><r>Heading " +
         Word(I) + "</r></p><p><r>Body text.</r></p>";
  }
  X += "<index/></article>";
  // 7919 shares no factor with kTerms, so I * 7919 % kTerms takes each value once and the main
  // words come out distinct and unsorted. Every third line adds a second word after "!": I = 3
  // gives Word(3757) + "!d".
  for (int I = 0; I < kTerms; ++I) Terms += Word(I * 7919 % kTerms) + (I % 3 == 0 ? "!" + Word(I) : "") + "\r\n";
  return X;
}

// Must number and word its headings just as ArticleXml does, so that both runs handle the same
// contents. Pages go up by one every 20 headings, from 1 to 500.
std::string TocText() {
  std::string T;
  for (int I = 0; I < kHeadings; ++I) {
    const bool Sub = I % 4 != 0;
    const std::string Number = Sub ? std::to_string(I / 4 + 1) + "." + std::to_string(I % 4) : std::to_string(I / 4 + 1);
    T += std::string("\\contentsline {") + (Sub ? "subsection" : "section") + "}{\\numberline {" + Number +
         "}Heading " + Word(I) + "}{" + std::to_string(I / 20 + 1) + "}{s." + Number + "}%\n";
  }
  return T;
}

std::string IndText() {
  std::string T = "\\begin{theindex}\n";
  // The first line has I = 0 and is an item, so each subitem has an item above it.
  for (int I = 0; I < kTerms; ++I)
    T += (I % 3 == 1 ? "    \\subitem " : "  \\item ") + Word(I) + ", \\hyperpage{" + std::to_string(I % 500 + 1) +
         "}, \\hyperpage{" + std::to_string(I % 500 + 7) + "}\n";
  return T + "\\end{theindex}\n";
}

void Run(benchmark::State& State, bool Current) {
  TFolder F;
  F.Write("main.tex", "x");
  if (Current) {
    F.Write("main.toc", TocText());
    F.Write("main.ind", IndText());
  }
  std::string Terms;
  const std::string Xml = ArticleXml(Terms);
  // Only the run from the article gets a latestsource attribute, and its folder holds no .toc or
  // .ind file.
  const std::string Latest = Current ? "" : "99990101000000000";
  size_t Paragraphs = 0;
  for (auto _ : State) {
    State.PauseTiming();
    // BuildIndexes changes the document it is given, so each iteration parses a new one with the
    // clock stopped.
    TXmlDocument Doc = ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Xml.data()), Xml.size()), "a");
    SetAttr(Doc.DocumentElement(), "indexterms", Terms);
    if (!Latest.empty()) SetAttr(Doc.DocumentElement(), "latestsource", Latest);
    TStrings Log;
    State.ResumeTiming();
    BuildIndexes(Doc.DocumentElement(), (F.Dir / "main.tex").string(), &Log, false);
    State.PauseTiming();
    Paragraphs = SelectNodes(Doc.Node(), "//p[@role='contentsentry' or @role='indexentry']").size();
    State.ResumeTiming();
  }
  State.counters["entries"] = static_cast<double>(Paragraphs);
}

void BM_IndexesFromAuxFiles(benchmark::State& State) { Run(State, true); }
void BM_IndexesFromTheArticle(benchmark::State& State) { Run(State, false); }

void BM_TikzDiagramThroughXelatex(benchmark::State& State) {
  try {
    FindXeLaTeX();
  } catch (...) {
    State.SkipWithError("xelatex is not installed");
    return;
  }
  TFolder F;
  F.Write("main.tex", "\\documentclass{article}\n\\begin{document}\n\\end{document}\n");
  for (auto _ : State) {
    TXmlDocument Doc = NewXmlDocument();
    TXmlNode D = AddChild(AddChild(Doc.Node(), "article"), "diagram");
    SetAttr(D, "raw", "\\begin{tikzpicture}\\draw (0,0) -- (1,1);\\end{tikzpicture}");
    TStrings Log;
    TOvrantTikz Tikz((F.Dir / "main.tex").string(), &Log);
    Tikz.Prepare(Doc.Node());
    if (GetAttr(D, "src").empty()) State.SkipWithError("the diagram did not render");
  }
}

}  // namespace

BENCHMARK(BM_IndexesFromAuxFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexesFromTheArticle)->Unit(benchmark::kMillisecond);
// A fixed count of three keeps the library from choosing its own number of these slow runs.
BENCHMARK(BM_TikzDiagramThroughXelatex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
