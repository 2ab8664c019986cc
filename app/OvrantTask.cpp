/*
 * Runs a job on a thread of its own and lets the window follow, stop or shorten it. The job's log
 * calls back into the task: lines go into a bounded queue, checks raise a pending stop, and a
 * commit fixes whether the result is whole or partial. Requests from the window and commits from
 * the job meet in FPhase, where compare-and-exchange lets one side win. The owner calls Start,
 * drains ReadLines while polling, and reads the counters, texts and path after WaitFor, since
 * those fields have no lock.
 */
#include "app/OvrantTask.h"

#include <new>

#include "app/OvrantRun.h"
#include "app/OvrantVisual.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "platform/StackThread.h"

namespace {

// Phase word values.
constexpr int32_t kRunning = 0;
// The moves are 0 to 1 or 3 on a request, 3 to 1 when a stop follows a partial request, 0 to 2 and
// 3 to 4 on a commit. A stop can no longer be accepted from 2 or 4.
constexpr int32_t kStopRequested = 1;
constexpr int32_t kCommitted = 2;
constexpr int32_t kPartialRequested = 3;
constexpr int32_t kPartialCommitted = 4;

constexpr uint32_t kJobLogWaitMS = 30000;

// The single-threaded apartment the job runs in where automation needs one;
// here it only keeps the pairing of enter and leave visible.
class TComApartment {
 public:
  TComApartment() = default;
  ~TComApartment() = default;
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
};

const char* BooleanText(bool Value) { return Value ? "True" : "False"; }

}  // namespace

TOvrantJob DefaultOvrantJob() {
  return [](const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf, TOvrantLog& Log, std::string& SavedPath) {
    if (ComparePdf) {
      ComparePdfs(Settings.ReferencePdf, Settings.ResultPdf, &Log, SavedPath);
    } else {
      RunConversion(Settings, ToIdml, Log, SavedPath);
    }
  };
}

TOvrantLogFactory DefaultOvrantLogFactory() {
  return [] { return std::make_unique<TOvrantLog>(kJobLogWaitMS); };
}

TOvrantTask::TOvrantTask(const TOvrantSettings& Settings, bool ToIdml, bool ComparePdf, TOvrantJob Job,
                         TOvrantLogFactory LogFactory)
    : FSettings(Settings),
      FToIdml(ToIdml),
      FComparePdf(ComparePdf),
      FJob(std::move(Job)),
      FLogFactory(std::move(LogFactory)) {}

TOvrantTask::~TOvrantTask() {
  // The flag is separate from FPhase because a committed phase refuses a stop, while HandleCheck
  // raises one for this flag in any phase.
  FTerminated.store(true);
  WaitFor();
}

void TOvrantTask::Start() {
  // FThread stays set after the thread has ended, so a task runs once and a later Start does
  // nothing.
  if (FThread) return;
  FThread = std::make_unique<platform::StackThread>(platform::kConversionStackBytes, [this] { Execute(); });
}

void TOvrantTask::WaitFor() {
  if (FThread) FThread->Join();
}

// From is a copy, so the value seen on failure is lost and the callers have to load the phase
// again.
bool TOvrantTask::ComparePhase(int32_t From, int32_t To) { return FPhase.compare_exchange_strong(From, To); }

bool TOvrantTask::CanStop() const {
  int32_t P = FPhase.load();
  return P == kRunning || P == kPartialRequested;
}

bool TOvrantTask::RequestStop() {
  // The second attempt turns an accepted partial request into a full stop. After a commit or an
  // earlier stop both fail and the result is false.
  return ComparePhase(kRunning, kStopRequested) || ComparePhase(kPartialRequested, kStopRequested);
}

bool TOvrantTask::RequestPartial() { return !FComparePdf && ComparePhase(kRunning, kPartialRequested); }

bool TOvrantTask::GetPartial() const {
  int32_t P = FPhase.load();
  return P == kPartialRequested || P == kPartialCommitted;
}

void TOvrantTask::HandleCheck() {
  if (FPhase.load() == kStopRequested || FTerminated.load()) {
    throw EOvrantCancelled(FComparePdf ? "Сравнение PDF отменено пользователем." : "Конвертация отменена пользователем.");
  }
}

void TOvrantTask::HandleCommit() {
  // The window may change the phase between the load and the exchange. For example, the load sees
  // 0, RequestPartial writes 3, the exchange from 0 to 2 fails, and the next round moves 3 to 4.
  while (true) {
    int32_t P = FPhase.load();
    switch (P) {
      case kRunning:
        if (ComparePhase(kRunning, kCommitted)) return;
        break;
      case kPartialRequested:
        if (ComparePhase(kPartialRequested, kPartialCommitted)) return;
        break;
      case kStopRequested:
        // The phase is still 1 here, so the check throws and the job is cancelled instead of
        // committed.
        HandleCheck();
        return;
      default:
        return;
    }
  }
}

void TOvrantTask::HandleLine(const std::string& Line) {
  std::string Text = CutUtf16Units(Line, kMaxLineUnits);
  // Fewer bytes than the input means that the line was cut, and the ellipsis marks it.
  if (Text.size() < Line.size()) Text += "…";
  size_t Bar = Line.find(" | ");
  // Takes up to nine bytes after the first separator, just enough for "WARNING |". From "10:15 |
  // ERROR | x" it gets "ERROR | x", which the prefix test below accepts.
  std::string_view Tag = Bar == std::string::npos ? std::string_view() : std::string_view(Line).substr(Bar + 3, 9);
  auto Note = [&](int64_t& Counter, std::string& First) {
    ++Counter;
    // The counters go on past the limit of stored notices; CopyNotices derives the number of
    // dropped lines from the difference.
    if (static_cast<size_t>(FNotices.Count()) < kMaxNotices) FNotices.Add(Text);
    if (First.empty()) First = Text;
  };
  if (Tag.rfind("ERROR |", 0) == 0) {
    Note(FErrorCount, FFirstError);
  } else if (Tag.rfind("WARN |", 0) == 0 || Tag == "WARNING |") {
    Note(FWarningCount, FFirstWarning);
  }
  // The lock covers what ReadLines shares with this thread. A full queue loses its oldest line,
  // but FCount still includes it.
  std::lock_guard<std::mutex> Guard(FQueueLock);
  ++FCount;
  if (FPending.size() >= kMaxPending) FPending.pop_front();
  FPending.push_back(std::move(Text));
}

void TOvrantTask::ReadLines(TStrings& Target, int64_t& Count) {
  std::lock_guard<std::mutex> Guard(FQueueLock);
  Count = FCount;
  for (const std::string& Line : FPending) Target.Add(Line);
  FPending.clear();
}

void TOvrantTask::CopyNotices(TStrings& Target) const {
  Target = FNotices;
  // With 1200 warnings followed by one error, 1000 lines are held and 201 dropped. The error is
  // not among those held, so it goes on top and the last line reports 200.
  int64_t Dropped = FErrorCount + FWarningCount - FNotices.Count();
  if (Dropped > 0 && !FFirstError.empty()) {
    bool Held = false;
    for (const std::string& L : FNotices.Lines()) Held = Held || L == FFirstError;
    if (!Held) {
      TStrings WithFirst;
      WithFirst.Add(FFirstError);
      for (const std::string& L : FNotices.Lines()) WithFirst.Add(L);
      Target = WithFirst;
      --Dropped;
    }
  }
  if (Dropped > 0) Target.Add("Ещё " + std::to_string(Dropped) + " замечаний в журнале на диске.");
}

void TOvrantTask::LogSettings(TStrings& Log) const {
  const TOvrantSettings& S = FSettings;
  Log.Add("INFO | INI | " + GetSettingsFileName());
  if (FComparePdf) {
    Log.Add("INFO | Эталонный PDF | " + S.ReferencePdf);
    Log.Add("INFO | Проверяемый PDF | " + S.ResultPdf);
    return;
  }
  Log.Add("INFO | Профиль стилей | " + S.StyleProfile);
  if (FToIdml) {
    Log.Add("INFO | LaTeX | " + S.TexFile);
    Log.Add("INFO | Шаблон | " + S.TemplateFile + " | Story=" + S.TargetStory);
    Log.Add("INFO | Вывод | " + S.IdmlOutputDir + " | Имя=" + S.IdmlName);
    Log.Add("INFO | Формулы | " + S.EquationsDirName + " | " + S.EquationFormat + " | EQP=" + S.EqpFile);
    Log.Add("INFO | Иллюстрации | " + S.ImagesDirName);
    Log.Add(std::string("INFO | Перевёрстка InDesign=") + BooleanText(S.ComposeInDesign) +
            " | Генерация TikZ=" + BooleanText(S.RenderTikz) + " | Подробный лог формул=" +
            BooleanText(S.ExactMathOnly));
  } else {
    Log.Add("INFO | IDML | " + S.IdmlFile);
    Log.Add("INFO | Проект LaTeX | " + S.TexOutputDir);
  }
}

void TOvrantTask::Execute() {
  try {
    // Made inside the try block so that a log that cannot be created ends as FFailure, and the log
    // is destroyed before FEnded is set.
    std::unique_ptr<TOvrantLog> Log = FLogFactory();
    Log->SetOnLine([this](const std::string& Line) { HandleLine(Line); });
    Log->SetOnCheck([this] { HandleCheck(); });
    Log->SetOnCommit([this] { HandleCommit(); });
    Log->SetOnPartial([this] { return GetPartial(); });
    HandleCheck();
    LogSettings(*Log);
    [[maybe_unused]] TComApartment Apartment;
    if (FComparePdf) {
      HandleCheck();
      try {
        FJob(FSettings, FToIdml, true, *Log, FSavedPath);
      } catch (const EOvrantCancelled&) {
        Log->Add("INFO | Сравнение PDF отменено");
        throw;
      } catch (const Exception& Error) {
        Log->Add("ERROR | Сравнение PDF | " + Error.Message());
        throw;
      }
      // A comparison without a report path counts as a failure; a conversion has no such test.
      if (FSavedPath.empty()) throw EConvertError("Не получен путь к отчёту сравнения PDF.");
    } else {
      FJob(FSettings, FToIdml, false, *Log, FSavedPath);
    }
    Log->Add("END | Задание завершено | Ошибок " + std::to_string(FErrorCount) + ", предупреждений " +
             std::to_string(FWarningCount));
  } catch (const EOvrantCancelled&) {
    FCancelled = true;
  } catch (const Exception& Error) {
    FFailure = Error.Describe();
  } catch (const std::bad_alloc&) {
    FFailure = "EOutOfMemory — Out of memory";
  } catch (const std::exception& Error) {
    FFailure = std::string("Exception — ") + Error.what();
  } catch (...) {
    FFailure = "Неизвестная ошибка в потоке конвертации.";
  }
  int32_t Found = kPartialRequested;
  // Closes the phase to late requests. A partial request that no commit took up (3) becomes 2, so
  // GetPartial turns false, while 4 stays. If a stop was pending, the saved path decides: empty
  // means cancelled, otherwise the result stands.
  if (!FPhase.compare_exchange_strong(Found, kCommitted)) {
    if (Found != kPartialCommitted && FPhase.exchange(kCommitted) == kStopRequested) FCancelled = FSavedPath.empty();
  }
  // Has to stay the last write: the release pairs with the acquire in Ended, so whoever sees true
  // also sees the results written before it.
  FEnded.store(true, std::memory_order_release);
}
