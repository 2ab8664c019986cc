// Crafted projects of a few kilobytes or megabytes that cost the reader
// gigabytes or hours when nothing bounds them: time and peak memory of one
// read of each shape (run each once: --benchmark_filter=Hostile). Also what
// one table cell costs: the reader's and the story writer's memory and the
// story's bytes per cell, for the document's cell budget.
//
// Measured 2026-12-19 (Release, 15 cores shared), before the read budgets
// and after: nested_center_20MB 2.3 s 1766 MiB / 1.3 s 164 MiB;
// nested_quote_400k 4.1 s 1795 MiB / 3.8 s 56 MiB (both the nesting error);
// input_tree_2pow31 killed at 120 s / 1.4 s 16 MiB; leaf_1MiB_x4096 out of
// memory at a 4 GiB cap / 6.4 s 524 MiB; table_1M_cells 3.3 s 915 MiB /
// 0.05 s 39 MiB; three_tables_1M_cells 9.3 s 2147 MiB / 0.15 s 40 MiB;
// unknown_command_2pow20 5.3 s 371 MiB 1,048,580 lines / 3.6 s 212 MiB 104
// lines; closing_braces_2_5MB 1.4 s 373 MiB 2.5 M lines / 0.4 s 29 MiB 104
// lines; bib_string_doubling 8.6 s 1519 MiB 262 MB / 1.1 s 393 MiB 7.9 MB;
// nested_own_env_20MB 4.9 s 3367 MiB / 0.5 s 270 MiB (the fourth level
// stays source); nested_theorem_20MB 4.5 s 3368 MiB / 1.6 s 164 MiB.
// One cell: 440 (empty) to 454 bytes of story, 0.8 to 0.9 KiB in the reader
// and 2.0 to 2.2 KiB in the story writer.
// Measured 2026-12-27 (Release, with fuzzers running beside it), before and
// after a warning or error line is written once per read with its repeats
// counted at the end: unresolved_ref_2pow20 4.4 s 722 MiB 1,048,580 lines
// (152 MB of log) / 4.7 s 656 MiB 5 lines (642 bytes); unknown_command_2pow20
// 103 / 4 lines; closing_braces_2_5MB 104 / 5 lines (both as fast as before).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/support/PeakMemory.h"
#include "bench/support/StoryTemplate.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlStyles.h"
#include "latexreader/LatexReader.h"
#include "platform/StackThread.h"
#include "storywriter/IdmlWriter.h"

namespace {

namespace fs = std::filesystem;
using lumovar::bench::PeakRssMiB;
using lumovar::bench::ResetPeakRss;

using TFiles = std::map<std::string, std::string>;

fs::path WriteProject(const std::string& Shape, const TFiles& Files) {
  const fs::path Folder = fs::temp_directory_path() / ("lumovar-bench-hostile-" + Shape);
  fs::remove_all(Folder);
  fs::create_directories(Folder);
  for (const auto& [Name, Text] : Files) std::ofstream(Folder / Name, std::ios::binary) << Text;
  return Folder;
}

std::string Doc(const std::string& Body) { return "\\documentclass{article}\n\\begin{document}\n" + Body + "\n\\end{document}\n"; }

// Macros \xb .. that each call the previous one twice, \xa being Leaf (names
// of the document's own): \x<last> makes 2^Levels copies of Leaf.
std::string Doubling(const std::string& Leaf, int Levels, char& Last) {
  std::string Macros = "\\def\\xa{" + Leaf + "}";
  char Prev = 'a';
  for (int I = 0; I < Levels; ++I) {
    const char Next = char('b' + I);
    Macros += std::string("\\def\\x") + Next + "{\\x" + Prev + "\\x" + Prev + "}";
    Prev = Next;
  }
  Last = Prev;
  return Macros;
}

TFiles Shape(int Which) {
  switch (Which) {
    case 0: {  // 40 nested center environments around 20 MB of text
      std::string Body;
      for (int I = 0; I < 40; ++I) Body += "\\begin{center}";
      for (int I = 0; I < 20 * 1024; ++I) Body += std::string(1000, 'w') + "\n" + std::string(23, 'v') + "\n";
      for (int I = 0; I < 40; ++I) Body += "\\end{center}";
      return {{"main.tex", Doc(Body)}};
    }
    case 1: {  // 400,000 nested quote environments (9.6 MB)
      std::string Body;
      for (int I = 0; I < 400000; ++I) Body += "\\begin{quote}";
      Body += "x";
      for (int I = 0; I < 400000; ++I) Body += "\\end{quote}";
      return {{"main.tex", Doc(Body)}};
    }
    case 2: {  // 31 files of 24 bytes, each reading the next twice
      TFiles Files{{"main.tex", Doc("\\input{f01}")}};
      for (int I = 1; I <= 31; ++I) {
        char Name[8], Next[8];
        std::snprintf(Name, sizeof Name, "f%02d", I);
        std::snprintf(Next, sizeof Next, "f%02d", I + 1);
        Files[std::string(Name) + ".tex"] =
            I < 31 ? "\\input{" + std::string(Next) + "}\\input{" + Next + "}\n" : std::string("leaf text\n");
      }
      return Files;
    }
    case 3: {  // a 1 MiB leaf read 4,096 times through a doubling macro
      char Last = 'a';
      const std::string Macros = Doubling("\\input{leaf}", 12, Last);
      std::string Leaf;
      while (Leaf.size() < (1u << 20)) Leaf += "words of the leaf file go on and on here\n";
      return {{"main.tex", Doc(Macros + "\\x" + Last)}, {"leaf.tex", Leaf}};
    }
    case 4:  // one tabular{*{200}{l}} of 4,999 empty rows
    case 5: {  // three of them
      std::string Table = "\\begin{tabular}{*{200}{l}}";
      for (int I = 0; I < 4999; ++I) Table += "\\\\";
      Table += "\\end{tabular}\n\n";
      return {{"main.tex", Doc(Which == 4 ? Table : Table + Table + Table)}};
    }
    case 6: {  // a 542-byte doubling macro ending in an unknown command
      char Last = 'a';
      const std::string Macros = Doubling("\\zzunknown", 20, Last);
      return {{"main.tex", Doc(Macros + "\\x" + Last)}};
    }
    case 7:  // 2.5 MB of closing braces
      return {{"main.tex", Doc(std::string(2500000, '}'))}};
    case 8: {  // a 28 KB database built by @string doubling
      std::string Bib = "@string{s0 = \"word word \"}\n";
      for (int I = 1; I <= 16; ++I)
        Bib += "@string{s" + std::to_string(I) + " = s" + std::to_string(I - 1) + " # s" + std::to_string(I - 1) + "}\n";
      for (int I = 0; I < 400; ++I) Bib += "@misc{k" + std::to_string(I) + ", title = s16}\n";
      return {{"main.tex", Doc("\\nocite{*}\\bibliographystyle{plain}\\bibliography{db}")}, {"db.bib", Bib}};
    }
    case 9:  // 40 nested environments of the document's own around 20 MB
    case 10: {  // 40 nested theorems around 20 MB
      const std::string Env = Which == 9 ? "wrap" : "theorem";
      std::string Body = Which == 9 ? "\\newenvironment{wrap}{}{}" : "";
      for (int I = 0; I < 40; ++I) Body += "\\begin{" + Env + "}";
      for (int I = 0; I < 20 * 1024; ++I) Body += std::string(1000, 'w') + "\n" + std::string(23, 'v') + "\n";
      for (int I = 0; I < 40; ++I) Body += "\\end{" + Env + "}";
      return {{"main.tex", Doc(Body)}};
    }
    case 11: {  // doubling macros around two unresolved \ref: 2^20 of them
      char Last = 'a';
      const std::string Macros = Doubling("\\ref{nope}\\ref{nope}", 19, Last);
      return {{"main.tex", Doc(Macros + "\\x" + Last)}};
    }
    default:
      return {};
  }
}

const char* const kShapeNames[] = {"nested_center_20MB", "nested_quote_400k", "input_tree_2pow31",
                                   "leaf_1MiB_x4096",    "table_1M_cells",    "three_tables_1M_cells",
                                   "unknown_command_2pow20", "closing_braces_2_5MB", "bib_string_doubling",
                                   "nested_own_env_20MB", "nested_theorem_20MB", "unresolved_ref_2pow20"};

void BM_HostileRead(benchmark::State& State) {
  const int Which = static_cast<int>(State.range(0));
  const fs::path Folder = WriteProject(kShapeNames[Which], Shape(Which));
  const std::string Main = (Folder / "main.tex").string();
  ResetPeakRss();
  int64_t Lines = 0, Bytes = 0, LogBytes = 0;
  std::string Outcome = "read";
  for (auto _ : State) {
    platform::RunWithStack(16u << 20, [&] {
      TStrings Log;
      try {
        TXmlDocument Article = ReadLatexProject(Main, &Log, false);
        Bytes = static_cast<int64_t>(SerializeXml(Article).size());
      } catch (const Exception& E) {
        Outcome = E.Message();
      }
      Lines = Log.Count();
      for (const std::string& Line : Log.Lines()) LogBytes += static_cast<int64_t>(Line.size()) + 2;
    });
  }
  State.SetLabel(std::string(kShapeNames[Which]) + ": " + Outcome.substr(0, 60));
  State.counters["log_lines"] = static_cast<double>(Lines);
  State.counters["article_MB"] = static_cast<double>(Bytes) / 1e6;
  State.counters["log_MB"] = static_cast<double>(LogBytes) / 1e6;
  State.counters["peak_rss_MiB"] = PeakRssMiB();
  fs::remove_all(Folder);
}
BENCHMARK(BM_HostileRead)->DenseRange(0, 11)->Iterations(1)->Unit(benchmark::kSecond);

const char* const kStyles = lumovar::bench::kMinimalStyles;
const char* const kStory = lumovar::bench::kPlaceholderStory;

TXmlDocument Parse(const std::string& Text, const char* Name) {
  return ParseXmlBytes(std::vector<uint8_t>(Text.begin(), Text.end()), Name);
}

// One table of 200 columns and Rows rows, empty cells or cells holding a
// short number, read and written as the story: bytes and memory per cell.
void BM_TableCellCost(benchmark::State& State) {
  const int Rows = static_cast<int>(State.range(0));
  const bool Filled = State.range(1) != 0;
  std::string Table = "\\begin{tabular}{*{200}{l}}";
  for (int R = 0; R < Rows; ++R) {
    for (int C = 0; C < 200; ++C) Table += (C > 0 ? "&" : "") + (Filled ? std::to_string(R * 200 + C) : "");
    Table += "\\\\\n";
  }
  Table += "\\end{tabular}\n";
  const fs::path Folder = WriteProject("cells", {{"main.tex", Doc(Table)}});
  const std::string Main = (Folder / "main.tex").string();
  const double Cells = 200.0 * Rows;
  double ReaderMiB = 0, WriterMiB = 0, StoryBytes = 0;
  for (auto _ : State) {
    platform::RunWithStack(16u << 20, [&] {
      TStrings Log, Ids;
      ResetPeakRss();
      const double Base = PeakRssMiB();
      TXmlDocument Article = ReadLatexProject(Main, &Log, false);
      ReaderMiB = PeakRssMiB() - Base;
      TXmlDocument Story = Parse(kStory, "Story.xml");
      TXmlDocument Styles = Parse(kStyles, "Styles.xml");
      Ids.Add("Color/Black");
      TStyleResolver Resolver(Styles, "", &Log);
      ResetPeakRss();
      const double Before = PeakRssMiB();
      WriteStory(Story, Article, &Resolver, Main, &Log, &Ids, nullptr);
      StoryBytes = static_cast<double>(SerializeXml(Story).size());
      WriterMiB = PeakRssMiB() - Before;
    });
  }
  State.counters["cells"] = Cells;
  State.counters["story_bytes_per_cell"] = StoryBytes / Cells;
  State.counters["reader_bytes_per_cell"] = ReaderMiB * 1048576.0 / Cells;
  State.counters["writer_bytes_per_cell"] = WriterMiB * 1048576.0 / Cells;
  fs::remove_all(Folder);
}
BENCHMARK(BM_TableCellCost)->Args({400, 0})->Args({400, 1})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
