// The layout's Directive offered every control word of a large document, as
// the dispatcher offers them: a body of real documentation text repeated to
// about 4 MB, and a preamble-heavy text of layout commands. Reports control
// words per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexScanner.h"
#include "latexreader/layout/LatexSourceLayout.h"

namespace {

std::string ReadText(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

// Positions just behind every control word of Text.
std::vector<std::pair<size_t, std::u16string_view>> ControlWords(std::u16string_view Text) {
  std::vector<std::pair<size_t, std::u16string_view>> Words;
  TScan C(Text);
  while (!C.AtEnd()) {
    if (C.Peek() != u'\\') {
      ++C.P;
      continue;
    }
    std::u16string_view Name;
    ReadControlSequence(C, Name);
    if (!Name.empty() && IsLetter(Name[0])) Words.emplace_back(C.P, Name);
  }
  return Words;
}

void Offer(benchmark::State& State, const std::u16string& Text, bool Pre) {
  const auto Words = ControlWords(Text);
  int64_t Taken = 0;
  for (auto _ : State) {
    TStrings Log;
    TSourceLayout Layout;
    Layout.Log = &Log;
    Layout.Load(u"article", u".cls", u"");
    TScan C(Text);
    for (const auto& [Position, Name] : Words) {
      C.P = Position;
      Taken += Layout.Directive(C, Name, Pre);
    }
    benchmark::DoNotOptimize(Layout.Headers);
  }
  State.counters["words/s"] =
      benchmark::Counter(static_cast<double>(Words.size()), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["taken"] = static_cast<double>(Taken) / static_cast<double>(State.iterations());
}

void BM_DirectiveDocumentBody(benchmark::State& State) {
  const std::string Sample = ReadText("/usr/share/doc/texlive-doc/latex/fontspec/fontspec-example.tex");
  if (Sample.empty()) {
    State.SkipWithError("fontspec-example.tex missing (texlive-latex-recommended-doc)");
    return;
  }
  std::string Large;
  while (Large.size() < 4 * 1024 * 1024) Large += Sample;
  Offer(State, Utf8ToUtf16(Large), false);
}
BENCHMARK(BM_DirectiveDocumentBody)->Unit(benchmark::kMillisecond);

void BM_DirectivePreambleCommands(benchmark::State& State) {
  const std::string Block =
      "\\setlength{\\parindent}{1.5em}\\setlength{\\tabcolsep}{4pt}\\definecolor{brand}{HTML}{1A2B3C}"
      "\\geometry{a4paper,margin=2cm,includehead}\\setmainfont{DejaVuSerif.ttf}[Path=fonts/]"
      "\\fancyhead[RO]{\\textcolor{brand}{\\leftmark}}\\fancyfoot[C]{\\thepage}\\captionsetup{font=small,labelfont=bf}"
      "\\setlist{nosep}\\linespread{1.2}\\pagestyle{fancy}\\section{Not a layout command}\\emph{x}\n";
  std::string Large;
  while (Large.size() < 1024 * 1024) Large += Block;
  Offer(State, Utf8ToUtf16(Large), true);
}
BENCHMARK(BM_DirectivePreambleCommands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
