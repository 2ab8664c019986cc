#pragma once
// One job on its own thread: a conversion in either direction or the PDF
// comparison. The task owns the job's log and wires its hooks to itself; the
// window polls it and meets the job's progress in one phase word that only
// atomic operations change. Results are read after the thread has ended.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantSettings.h"

namespace platform {
class StackThread;
}

// The job itself: by default the conversion run or the PDF comparison.
using TOvrantJob = std::function<void(const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf,
                                      TOvrantLog& Log, std::string& SavedPath)>;
// Makes the job's log: by default the shared log file with a 30 s lock wait.
using TOvrantLogFactory = std::function<std::unique_ptr<TOvrantLog>()>;

TOvrantJob DefaultOvrantJob();
TOvrantLogFactory DefaultOvrantLogFactory();

class TOvrantTask {
 public:
  static constexpr size_t kMaxPending = 500;
  static constexpr size_t kMaxNotices = 1000;
  static constexpr size_t kMaxLineUnits = 768;

  // The thread is not started yet; Start runs it.
  TOvrantTask(const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf,
              TOvrantJob Job = DefaultOvrantJob(), TOvrantLogFactory LogFactory = DefaultOvrantLogFactory());
  // A running job is told to end (its next check raises the stop) and waited for.
  ~TOvrantTask();
  TOvrantTask(const TOvrantTask&) = delete;
  TOvrantTask& operator=(const TOvrantTask&) = delete;

  void Start();
  // The thread's last act has happened ("the handle is signalled").
  bool Ended() const { return FEnded.load(std::memory_order_acquire); }
  // Waits for the thread; after it, every result may be read.
  void WaitFor();

  bool CanStop() const;
  bool RequestStop();
  bool RequestPartial();
  bool GetPartial() const;
  bool Partial() const { return GetPartial(); }

  // The log's hooks, called on the conversion thread.
  void HandleCheck();
  void HandleCommit();
  void HandleLine(const std::string& Line);

  // UI thread: the count of all lines so far, and the queued lines moved to Target.
  void ReadLines(TStrings& Target, int64_t& Count);
  // After the end: the issue lines, with the first error on top and a last
  // line for those that did not fit.
  void CopyNotices(TStrings& Target) const;
  void LogSettings(TStrings& Log) const;

  bool Cancelled() const { return FCancelled; }
  const std::string& SavedPath() const { return FSavedPath; }
  const std::string& Failure() const { return FFailure; }
  int64_t WarningCount() const { return FWarningCount; }
  const std::string& FirstWarning() const { return FFirstWarning; }
  int64_t ErrorCount() const { return FErrorCount; }
  const std::string& FirstError() const { return FFirstError; }
  bool ComparePdf() const { return FComparePdf; }
  int32_t Phase() const { return FPhase.load(); }

 private:
  void Execute();
  bool ComparePhase(int32_t From, int32_t To);

  TOvrantSettings FSettings;
  bool FToIdml;
  bool FComparePdf;
  std::deque<std::string> FPending;
  int64_t FCount = 0;
  std::string FFailure;
  std::string FSavedPath;
  int64_t FWarningCount = 0;
  std::string FFirstWarning;
  int64_t FErrorCount = 0;
  std::string FFirstError;
  bool FCancelled = false;
  std::atomic<int32_t> FPhase{0};
  TStrings FNotices;

  TOvrantJob FJob;
  TOvrantLogFactory FLogFactory;
  mutable std::mutex FQueueLock;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FEnded{false};
  std::unique_ptr<platform::StackThread> FThread;
};
