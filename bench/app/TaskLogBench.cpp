// Log lines through the conversion task while the window's reader drains the
// queue every 150 ms (lines per second a job can write), and one poll's 500
// lines shown in a log panel that already holds 900 (offscreen Qt).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/OvrantTask.h"
#include "app/uMain.h"
#include "app/uMainLogic.h"

namespace {

void BM_HandleLineWithReader(benchmark::State& State) {
  TOvrantSettings Settings;
  TOvrantTask Task(Settings, true, false, nullptr, nullptr);
  std::atomic<bool> Done{false};
  std::thread Reader([&] {
    while (!Done) {
      TStrings Lines;
      int64_t Count = 0;
      Task.ReadLines(Lines, Count);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  const std::string Line = "2026-12-19 05:00:00.000 | WARN | LaTeX | main.tex | Preserved unsupported command \\foo";
  for (auto _ : State) Task.HandleLine(Line);
  Done = true;
  Reader.join();
  State.counters["lines/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandleLineWithReader);

void BM_DrainIntoFullPanel(benchmark::State& State) {
  static int Argc = 1;
  static char Name[] = "bench";
  static char* Argv[] = {Name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication App(Argc, Argv);
  TWindowTexts Texts;
  TStrings Lines;
  for (int I = 0; I < 500; ++I) Lines.Add("2026-12-19 05:00:00.000 | INFO | LaTeX | line " + std::to_string(I));
  QString Existing;
  for (int I = 0; I < 900; ++I) Existing += QString("2026-12-19 05:00:00.000 | INFO | earlier line %1\n").arg(I);
  for (auto _ : State) {
    State.PauseTiming();
    QPlainTextEdit Memo;
    Memo.setPlainText(Existing);
    int64_t Last = 0;
    TLogFeed Feed = FeedLogPanel(Texts, Lines, 500, Last, Memo.blockCount());
    State.ResumeTiming();
    ShowLogFeed(Memo, Feed);
  }
}
BENCHMARK(BM_DrainIntoFullPanel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
