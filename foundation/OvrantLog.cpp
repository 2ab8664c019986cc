/*
 * Turns messages into tagged, time-stamped lines and appends them to a log file that several
 * processes may share. A message passes through Add, which classifies and escapes it, then
 * WriteLine, which either keeps it back or takes the named lock and appends it, and last into the
 * list and the line hook. AppendLocked expects the lock to be held and does the reopening and
 * rotation there. The free routines find the log behind any relays with RunLogOf and call its
 * hooks, so they accept a null or plain list as well.
 */
#include "foundation/OvrantLog.h"

#include <charconv>
#include <filesystem>
#include <string_view>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantSettings.h"
#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/PlatformInfo.h"

// ---------------------------------------------------------------------------
// TStrings

TStrings::~TStrings() = default;

int TStrings::Add(const std::string& S) {
  FItems.push_back(S);
  return static_cast<int>(FItems.size()) - 1;
}

int TStrings::Count() const { return static_cast<int>(FItems.size()); }

const std::string& TStrings::operator[](int Index) const {
  if (Index < 0 || Index >= Count())
    throw EArgumentException("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

void TStrings::Clear() { FItems.clear(); }

// ---------------------------------------------------------------------------
// TOvrantLog

namespace {

// Messages that already carry one of the system's tags.
constexpr std::string_view kTags[] = {
    "OK |", "BEGIN |", "INFO |", "WARN |", "ERROR |", "ROLLBACK |", "WARNING |", "START |", "UI |", "END |",
};

// Untagged messages that report a success.
constexpr std::string_view kSuccessBeginnings[] = {
    "Created ",
    "Saved ",
    "Graphic: ",
    "Read graphic: ",
    "MathType -> LaTeX:",
    "MathType verified ",
    "Replaced the designated placeholder",
    "MathType SDK ",
    "MathType profile ",
    "MathType LaTeX -> MTEF exact",
    "MathType MTEF -> LaTeX exact",
};

// Untagged messages, found anywhere in the text, that are information only.
constexpr std::string_view kInfoPhrases[] = {
    "Skipped preamble command ",
    "Reading local declarations ",
    "Reader conditionals use ",
    "Short heading or caption ",
};

constexpr std::string_view kBibErrorBeginnings[] = {"BIB ERROR:", "BIB ERROR "};

constexpr size_t kStampBytes = 23;  // "yyyy-mm-dd hh:nn:ss.zzz"
const char kLineTooLong[] =
    "Одно сообщение журнала превышает допустимый размер файла.";

bool StartsWithAny(std::string_view S, const auto& Table) {
  for (std::string_view prefix : Table)
    if (S.starts_with(prefix)) return true;
  return false;
}

bool ContainsAny(std::string_view S, const auto& Table) {
  for (std::string_view phrase : Table)
    if (S.find(phrase) != std::string_view::npos) return true;
  return false;
}

// Pads with zeros on the left: 7 with width 3 becomes "007". A value wider than Width is written
// whole.
void AppendPadded(std::string& Out, int Value, int Width) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value);
  (void)ec;
  for (int pad = Width - static_cast<int>(end - buf); pad > 0; --pad) Out.push_back('0');
  Out.append(buf, end);
}

[[noreturn]] void RaiseOS(int Code, const std::string& Context) { throw EOSError::FromCode(Code, Context); }

}  // namespace

// The first matching table wins, so a text with a success beginning is tagged OK even if it also
// contains an information phrase. Whatever matches no table becomes a warning, so a new kind of
// success message needs an entry above.
std::string TOvrantLog::Classify(const std::string& S) {
  std::string_view s(S);
  if (StartsWithAny(s, kBibErrorBeginnings)) return "ERROR | " + S;
  if (StartsWithAny(s, kTags)) return S;
  if (StartsWithAny(s, kSuccessBeginnings)) return "OK | " + S;
  if (ContainsAny(s, kInfoPhrases)) return "INFO | " + S;
  return "WARN | " + S;
}

std::string TOvrantLog::TimeStamp() {
  // The clock is read once for all fields, so the parts of a stamp cannot come from two different
  // moments.
  platform::LocalTime t = platform::LocalTimeNow();
  struct Field {
    int Value, Width;
    char Before;
  };
  const Field fields[] = {{t.Year, 4, 0},   {t.Month, 2, '-'},  {t.Day, 2, '-'},         {t.Hour, 2, ' '},
                          {t.Minute, 2, ':'}, {t.Second, 2, ':'}, {t.Millisecond, 3, '.'}};
  std::string out;
  out.reserve(23);
  for (const Field& f : fields) {
    if (f.Before) out.push_back(f.Before);
    AppendPadded(out, f.Value, f.Width);
  }
  return out;
}

TOvrantLog::TOvrantLog(uint32_t WaitMS) {
  Open(WaitMS, FilePlaces().LogFile);
}

TOvrantLog::TOvrantLog(uint32_t WaitMS, const std::string& FileName) { Open(WaitMS, FileName); }

TOvrantLog::~TOvrantLog() {
  try {
    // Lines may still be kept here when the last scope could not obtain the lock at its end.
    WriteKept();
  } catch (...) {
    // The end of the log: there is no one left to tell.
  }
}

void TOvrantLog::Open(uint32_t WaitMS, const std::string& FileName) {
  FWaitMS = WaitMS;
  FPath = FileName;
  FBackup = std::filesystem::path(FPath).replace_extension(".bak").string();
  if (int rc = FMutex.Open(kMutexName); rc != 0) RaiseOS(rc, "");
  std::string start = TimeStamp() + " | START | PID=" + std::to_string(platform::CurrentProcessId());
  // Goes straight to the file, past Add: the START line is not in the list and no hook sees it.
  // The mutex has to be open by now because WriteLine locks it.
  WriteLine(start);
}

int TOvrantLog::Add(const std::string& S) {
  // The stamped, escaped line is never shorter than this: refuse a message
  // that cannot fit before copying it around.
  if (S.size() + kStampBytes + 3 + 2 > kMaxFileBytes) throw EWriteError(kLineTooLong);
  std::string classified = Classify(S);
  std::string line = TimeStamp();
  line.reserve(line.size() + 3 + classified.size());
  line += " | ";
  // Escapes line breaks so that one message stays one line of the file: a CR LF pair inside it
  // becomes the four characters \r\n.
  for (size_t pos = 0;;) {
    size_t brk = classified.find_first_of("\r\n", pos);
    line.append(classified, pos, brk == std::string::npos ? std::string::npos : brk - pos);
    if (brk == std::string::npos) break;
    line += classified[brk] == '\r' ? "\\r" : "\\n";
    pos = brk + 1;
  }
  WriteLine(line);
  // With a hook the list is only a short buffer. The line that finds 512 already kept empties it
  // first and gets index 0, so indexes returned earlier no longer hold.
  if (FOnLine && Count() >= kMaxKeptLinesWithHook) Clear();
  int index = TStrings::Add(line);
  if (FOnLine) FOnLine(line);
  return index;
}

void TOvrantLog::Lock() {
  int error = 0;
  // Raises before any kept line is touched, so a timeout loses none of them. Each caller puts a
  // NamedLockHold on the mutex right after this returns.
  if (FMutex.Wait(FWaitMS, error) != platform::LockWait::Acquired)
    throw EWriteError(
        "Не удалось заблокировать журнал " +
        FPath);
}

// Holds the line back only while a TOvrantLogLines scope is open and both the size and age limits
// allow it; otherwise everything kept goes out together with this line.
void TOvrantLog::WriteLine(const std::string& Line) {
  std::string bytes = Line + "\r\n";
  if (bytes.size() > kMaxFileBytes) throw EWriteError(kLineTooLong);
  if (FLinesTogether > 0 && FKept.size() + bytes.size() <= kMaxKeptBytes) {
    const uint64_t now = platform::MonotonicMilliseconds();
    if (FKept.empty()) FKeptSinceMs = now;
    // Age runs from the oldest kept line: if that came at 1000 ms, a line at 1249 is still kept
    // and one at 1250 causes the write. No timer is involved, so without a new line nothing is
    // written by age.
    if (now - FKeptSinceMs < kMaxKeptMs) {
      FKept += bytes;
      return;
    }
  }
  Lock();
  platform::NamedLockHold hold(FMutex);
  // The kept lines are older and must reach the file before the new one.
  AppendKeptLocked();
  AppendLocked(bytes);
}

void TOvrantLog::WriteKept() {
  if (FKept.empty()) return;
  Lock();
  platform::NamedLockHold hold(FMutex);
  AppendKeptLocked();
}

void TOvrantLog::AppendKeptLocked() {
  if (FKept.empty()) return;
  // Taken out of FKept before the write, so that a write failing halfway is not repeated later
  // with some lines doubled. The clear is needed because a moved-from string has no guaranteed
  // content.
  const std::string kept = std::move(FKept);
  FKept.clear();
  AppendLocked(kept);
}

void TOvrantLog::AppendLocked(const std::string& Bytes) {
  // A descriptor in an unknown state is not used again: the next line opens anew.
  struct TCloseOnFailure {
    platform::FileHandle& File;
    bool Done = false;
    // Runs on each exit by exception, because Done is set only after the whole write has
    // succeeded.
    ~TCloseOnFailure() {
      if (!Done) File.Close();
    }
  } guard{FFile};
  const std::string cannotOpen = "Cannot open file \"" + FPath + "\". ";
  // The name decides which file is the log: another writer may have rotated
  // it, or someone removed it, since this object last wrote.
  platform::FileIdentity atName;
  // Reopens when no file is open, when the name cannot be examined, or when it now leads to
  // another file. If the open file still matches, atName also brings its current size, including
  // what other processes have added.
  if (!FFile.IsOpen() || platform::RegularFileIdentity(FPath, atName) != 0 || !atName.SameFile(FFileIdentity)) {
    if (int rc = FFile.OpenForAppend(FPath); rc != 0) RaiseOS(rc, cannotOpen);
    if (int rc = FFile.Identity(FFileIdentity); rc != 0) RaiseOS(rc, cannotOpen);
    atName = FFileIdentity;
  }
  // The limit itself is allowed: a file of 104857590 bytes takes 10 more, while 11 cause a
  // rotation first.
  if (atName.Size + Bytes.size() > kMaxFileBytes) {
    // The descriptor would follow the renamed file into the backup, so it is closed and the log
    // name opened anew.
    FFile.Close();
    // Rotation is decided and done under the lock, so one overflow rotates once.
    if (int rc = platform::MoveFile(FPath, FBackup, true); rc != 0) RaiseOS(rc, "");
    if (int rc = FFile.OpenForAppend(FPath, true); rc != 0) RaiseOS(rc, cannotOpen);
    // Remembers the new file, so that the next call recognises it under the name and does not
    // reopen it.
    if (int rc = FFile.Identity(FFileIdentity); rc != 0) RaiseOS(rc, cannotOpen);
  }
  if (FFile.WriteAll(Bytes.data(), Bytes.size()) != 0) throw EWriteError("Stream write error");
  guard.Done = true;
}

namespace {

// The run log behind any relays a stage put in front of it.
TOvrantLog* RunLogOf(TStrings* Log) {
  // The bound ends the walk if relays point to each other in a circle. Up to 16 relays are passed;
  // beyond that the result is null, as for a list that is not a run log.
  for (int Hops = 0; Hops < 16; ++Hops) {
    auto* Relay = dynamic_cast<TStringsRelay*>(Log);
    if (Relay == nullptr) break;
    Log = Relay->Target();
  }
  return dynamic_cast<TOvrantLog*>(Log);
}

}  // namespace

TOvrantLogLines::TOvrantLogLines(TStrings* Log) : FLog(RunLogOf(Log)) {
  // A counter rather than a flag, so that scopes can nest.
  if (FLog) ++FLog->FLinesTogether;
}

TOvrantLogLines::~TOvrantLogLines() {
  // An inner scope only lowers the count; the one that brings it to zero writes the lines.
  if (!FLog || --FLog->FLinesTogether > 0) return;
  try {
    FLog->WriteKept();
  } catch (...) {
    // Raised by the next line written; a destructor cannot.
  }
}

// ---------------------------------------------------------------------------
// Unit routines

void WriteKeptLines(TStrings* Log) {
  if (auto* log = RunLogOf(Log)) log->WriteKept();
}

void CheckCancel(TStrings* Log) {
  if (auto* log = RunLogOf(Log); log && log->OnCheck()) log->OnCheck()();
}

void CommitOutput(TStrings* Log) {
  // The check comes first, so a stop requested by now raises before the commit hook runs.
  CheckCancel(Log);
  if (auto* log = RunLogOf(Log); log && log->OnCommit()) log->OnCommit()();
}

bool IsPartialRequested(TStrings* Log) {
  auto* log = RunLogOf(Log);
  return log && log->OnPartial() && log->OnPartial()();
}

std::string GetOutputPath(TStrings* Log, const std::string& Default) {
  auto* log = RunLogOf(Log);
  return log && !log->FOutputPath.empty() ? log->FOutputPath : Default;
}

std::string CommitOutputName(TStrings* Log, const std::string& FileName) {
  // May raise, in which case no name is chosen or published.
  CommitOutput(Log);
  std::string result = FileName;
  if (IsPartialRequested(Log)) {
    std::filesystem::path name(FileName);
    std::string ext = name.extension().string();
    // Cuts the extension off the end and keeps the folder: "out/a.docx" gives the base
    // "out/a_partial", then "out/a_partial.docx" and, if that exists, "out/a_partial-2.docx".
    std::string base = FileName.substr(0, FileName.size() - ext.size()) + "_partial";
    result = base + ext;
    // A name that cannot even be looked at (too long, a folder that cannot
    // be searched) counts as free, as it does for every candidate after it:
    // the move then reports the real error instead of this loop never ending.
    auto exists = [](const std::string& p) {
      std::error_code ec;
      std::filesystem::file_type type = std::filesystem::symlink_status(p, ec).type();
      return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
    };
    for (int n = 2; exists(result); ++n) result = base + "-" + std::to_string(n) + ext;
    // Log cannot be null here, since a partial result is reported only for a run log.
    Log->Add(
        "INFO | Сохранение частичного результата | " +
        result);
  }
  if (auto* log = RunLogOf(Log)) log->FOutputPath = result;
  return result;
}

void WithdrawOutputName(TStrings* Log, const std::string& FileName) {
  // Clears only a matching name, so withdrawing one output leaves another's published name in
  // place.
  if (auto* log = RunLogOf(Log); log && log->FOutputPath == FileName) log->FOutputPath.clear();
}
