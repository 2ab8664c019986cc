// The LaTeX reader on a generated document of 20,000 paragraphs of structure:
// headings, fonts, accents, colours, footnotes, list items, floats with
// subfigures and captions, multicolumn panels, theorem-like blocks, small
// tables, TikZ pictures and user environments. Reports UTF-16 units per
// second and the peak memory of a read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/PeakMemory.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "platform/StackThread.h"

namespace {

namespace fs = std::filesystem;
using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

constexpr int kParagraphs = 20000;

// One of ten paragraph shapes, by number.
std::string Paragraph(int N) {
  const std::string Number = std::to_string(N);
  switch (N % 10) {
    case 0:
      return "\\section{Section " + Number + "}\\label{s" + Number + "}\nText \\emph{emphasis} and \\textbf{bold}.\n\n";
    case 1:
      return "Caf\\'e na\\\"ive \\textcolor{red!30}{coloured} words\\footnote{A note with \\textit{italics}.} "
             "and ``quotes'' \\ldots{} \\LaTeX.\n\n";
    case 2:
      return "\\begin{itemize}\\item first \\item second\\end{itemize}\n\n";
    case 3:
      return "\\begin{enumerate}[label=\\roman*)]\\item one\\item two\\item three\\end{enumerate}\n\n";
    case 4:
      return "\\begin{figure}[ht]\\centering\\begin{subfigure}{0.45\\linewidth}a\\caption{A}\\end{subfigure}"
             "\\begin{subfigure}{0.45\\linewidth}b\\caption{B}\\end{subfigure}\\caption{Figure " +
             Number + "}\\end{figure}\n\n";
    case 5:
      return "\\begin{theorem}[Main]Every $x$ has a $y$.\\end{theorem}\\begin{proof}Obvious.\\end{proof}\n\n";
    case 6:
      return "\\begin{tabular}{lcr}a & b & c\\\\ \\hline d & e & f\\end{tabular}\n\n";
    case 7:
      return "\\begin{multicols}{2}left column\\columnbreak right column\\end{multicols}\n\n";
    case 8:
      return "\\begin{remark}A user \\begin{note}{Hint}environment\\end{note} inside.\\end{remark}\n\n";
    default:
      return "\\smallskip\\noindent Plain text with \\quad spaces\\\\ and a break, \\mbox{a box} and "
             "\\begin{tikzpicture}\\draw (0,0)--(1,1);\\end{tikzpicture}.\n\n";
  }
}

struct TDocument {
  fs::path Folder;
  std::string Main;
  int64_t Units = 0;
  TDocument() {
    Folder = fs::temp_directory_path() / ("lumovar-bench-structure-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(Folder);
    std::string Text =
        "\\documentclass{article}\n\\usepackage{xcolor,enumitem,subcaption,multicol,amsthm,tikz}\n"
        "\\newtheorem{theorem}{Theorem}[section]\n"
        "\\newenvironment{note}[1]{\\begin{quote}#1: \\itshape}{\\end{quote}}\n\\begin{document}\n";
    for (int N = 0; N < kParagraphs; ++N) Text += Paragraph(N);
    Text += "\\end{document}\n";
    Units = int64_t(Utf16Length(Text));
    Main = (Folder / "main.tex").string();
    std::ofstream(Main, std::ios::binary) << Text;
  }
  ~TDocument() {
    std::error_code Error;
    fs::remove_all(Folder, Error);
  }
};

void BM_ReadStructuredDocument(benchmark::State& State) {
  static TDocument Document;
  ResetPeakRss();
  for (auto _ : State) {
    platform::RunWithStack(16u << 20, [&] {
      TStrings Log;
      TXmlDocument Doc = ReadLatexProject(Document.Main, &Log, false);
      benchmark::DoNotOptimize(Doc.DocumentElement());
    });
  }
  State.counters["units/s"] = benchmark::Counter(double(Document.Units), benchmark::Counter::kIsIterationInvariantRate);
  State.counters["units"] = double(Document.Units);
  State.counters["peak_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ReadStructuredDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
