// Labels, references, citations and glossary uses at scale: a project of
// 20,000 labelled sections, each referenced, cited and using a glossary term,
// with a current AUX file of 20,000 \newlabel records. The whole read, then
// the AUX import and the link resolution on their own, with peak memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

constexpr int kLabels = 20000;
constexpr int kTerms = 100;

struct TProject {
  fs::path Folder;
  std::string Main;
  TProject() {
    Folder = fs::temp_directory_path() / ("lumovar-bench-refs-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(Folder);
    std::string Text = "\\documentclass{article}\n\\usepackage{glossaries}\n";
    // Terms g0 to g99 are defined before the body, where I % kTerms uses each of them 200 times.
    for (int T = 0; T < kTerms; ++T)
      Text += "\\newglossaryentry{g" + std::to_string(T) + "}{name={term " + std::to_string(T) +
              "},description={what term " + std::to_string(T) + " means}}\n";
    Text += "\\begin{document}\n";
    std::string Aux = "\\relax\n";
    for (int I = 1; I <= kLabels; ++I) {
      const std::string N = std::to_string(I);
      // Each section refers to the one before it and the first to itself, so every reference has a
      // label that exists.
      const std::string Back = std::to_string(I > 1 ? I - 1 : 1);
      Text += "\\section{Section " + N + "}\\label{k" + N + "}\nSee \\ref{k" + Back + "} on page \\pageref{k" + Back +
              "}, \\nameref{k" + Back + "} and \\cite{b" + N + "}; \\gls{g" + std::to_string(I % kTerms) + "}.\n\n";
      // The record repeats what the source says about the label, with 40 sections to a page:
      // section 85 gets number 85, page 3 and anchor section.85.
      Aux += "\\newlabel{k" + N + "}{{" + N + "}{" + std::to_string(I / 40 + 1) + "}{Section " + N + "}{section." + N +
             "}{}}\n";
    }
    Text += "\\printnoidxglossary\n\\end{document}\n";
    Main = (Folder / "main.tex").string();
    // The temporary stream closes at the end of this statement. That has to happen before the file
    // time is set below, as a later flush would set it to the present again.
    std::ofstream(Main, std::ios::binary) << Text;
    std::ofstream(Folder / "main.aux", std::ios::binary) << Aux;
    // Moves the source an hour into the past, so that main.aux is clearly newer and counts as
    // current even where file times are coarse.
    fs::last_write_time(Main, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  ~TProject() {
    std::error_code Error;
    fs::remove_all(Folder, Error);
  }
};

TProject& Project() {
  // Built on first use and shared by all three benchmarks, which only read it; the folder is
  // removed at program exit.
  static TProject P;
  return P;
}

void BM_ReadReferences(benchmark::State& State) {
  ResetPeakRss();
  for (auto _ : State) {
    platform::RunWithStack(16u << 20, [&] {
      TStrings Log;
      TXmlDocument Doc = ReadLatexProject(Project().Main, &Log, true);
      benchmark::DoNotOptimize(Doc.DocumentElement());
    });
  }
  State.counters["peak_MiB"] = PeakRssMiB();
}
// A fixed count, so the library does not search for one with further long reads.
BENCHMARK(BM_ReadReferences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The read of the sources, without the finishing pass, for the two steps
// measured on their own.
std::unique_ptr<TReader> ReadSources(TStrings& Log) {
  auto Reader = std::make_unique<TReader>();
  platform::RunWithStack(16u << 20, [&] {
    // The reader keeps this address after the function returns, so the caller's Log must outlive
    // it. The callers ensure this by declaring Log before Reader. The fields are set before
    // reading starts.
    Reader->Log = &Log;
    Reader->LayoutPages = true;
    Reader->Name = Project().Main;
    Reader->ReadSourceFile(Reader->Name);
  });
  return Reader;
}

void BM_ImportAux(benchmark::State& State) {
  ResetPeakRss();
  for (auto _ : State) {
    // Importing fills the reader's tables, so each iteration needs a newly read one; only the
    // import itself is timed.
    State.PauseTiming();
    TStrings Log;
    std::unique_ptr<TReader> Reader = ReadSources(Log);
    State.ResumeTiming();
    Reader->ImportMainAux();
    benchmark::DoNotOptimize(Reader->RefPages.size());
  }
  // The constant of the generated project, not a count taken from the reader.
  State.counters["records"] = kLabels;
  State.counters["peak_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ImportAux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ResolveLinks(benchmark::State& State) {
  ResetPeakRss();
  for (auto _ : State) {
    State.PauseTiming();
    TStrings Log;
    std::unique_ptr<TReader> Reader = ReadSources(Log);
    // Runs before the timer resumes, so that link resolution starts with the imported records in
    // place but is timed without the import.
    Reader->ImportMainAux();
    State.ResumeTiming();
    Reader->ResolveLinks();
    benchmark::DoNotOptimize(Reader->LabelDestinations.size());
  }
  State.counters["anchors"] = kLabels;
  // Includes the paused read and import, so it is the peak of all the steps and not of link
  // resolution alone.
  State.counters["peak_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ResolveLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
