#pragma once
// The conversion thread's handlers on the log's four hooks, as the job wires
// them: a phase word (0 running, 1 stop requested, 2 committed, 3 partial
// requested, 4 partial committed) and the counting line handler.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"

struct TaskDouble {
  std::atomic<int> Phase{0};
  int64_t Errors = 0, Warnings = 0, Lines = 0;
  std::vector<std::string> Queue;

  void HandleCheck() {
    if (Phase.load() == 1) throw EOvrantCancelled("Конвертация отменена пользователем.");
  }
  void HandleCommit() {
    for (int p = Phase.load();;) {
      if (p == 1) return HandleCheck();
      if (p == 2 || p == 4) return;
      if (Phase.compare_exchange_weak(p, p == 0 ? 2 : 4)) return;
    }
  }
  bool GetPartial() { return Phase.load() == 3 || Phase.load() == 4; }
  void HandleLine(const std::string& Line) {
    size_t bar = Line.find(" | ");
    std::string head = bar == std::string::npos ? std::string() : Line.substr(bar + 3, 9);
    if (head.rfind("ERROR |", 0) == 0) ++Errors;
    if (head.rfind("WARN |", 0) == 0 || head == "WARNING |") ++Warnings;
    ++Lines;
    Queue.push_back(Line);
  }
  void Wire(TOvrantLog& Log) {
    Log.SetOnLine([this](const std::string& L) { HandleLine(L); });
    Log.SetOnCheck([this] { HandleCheck(); });
    Log.SetOnCommit([this] { HandleCommit(); });
    Log.SetOnPartial([this] { return GetPartial(); });
  }
};
