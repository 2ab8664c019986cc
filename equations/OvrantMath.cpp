/*
 * Renders LaTeX equations to EPS, WMF or GIF files through a separate worker process, and decodes
 * equation files back to LaTeX. TOvrantMath converts the LaTeX to MTEF and passes it to its one
 * TMTWorker, which starts this same executable as the worker and exchanges data with it through a
 * shared block, two semaphores and a temporary folder. A worker that crashes, stalls or answers
 * badly is replaced and the equation tried once more. The block holds one request at a time, so
 * calls on one object must not overlap.
 */
#include "equations/OvrantMath.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>

#include "equations/OvrantMathCodec.h"
#include "equations/Zirvo.LatexRender.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "platform/NamedLock.h"
#include "platform/PlatformInfo.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxEqpBytes = 16777216;
// RenderToNewFile recognises a double failure by comparing with this text, so it must be thrown
// unchanged.
constexpr const char* kTwoFailures = "Two MathType worker failures. Original LaTeX retained.";
constexpr const char* kWaitingForSession = "INFO | MathType | waiting for another conversion's equations";

// The worker's answer when another conversion holds the equation session:
// the request is sent again once the session is free.
LUMOVAR_DECLARE_ERROR(ESessionBusy, Exception);

struct TKindRow {
  const char* Extension;
  uint32_t Kind;
};
constexpr TKindRow kKinds[] = {{"eps", 1}, {"wmf", 2}, {"gif", 3}};

uint32_t KindOf(const std::string& Ext) {
  for (const TKindRow& r : kKinds)  // three rows, looked up once per request
    if (Ext == r.Extension) return r.Kind;
  // An extension outside the table counts as gif; the constructor of TOvrantMath lets only the
  // three listed ones through.
  return 3;
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

std::string Trim(const std::string& S) {
  size_t b = S.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = S.find_last_not_of(" \t\r\n");
  return S.substr(b, e - b + 1);
}

// A 32-bit value has at most eight hex digits, so the padding length cannot go below zero. 0xC5
// gives 000000C5.
std::string Hex8(uint32_t V) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, V, 16);
  std::string s(buf, r.ptr);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::string(8 - s.size(), '0') + s;
}

// Works on the text of the path: links are not resolved and the file need not exist. If no
// absolute path can be formed, the given one is normalised as it stands.
std::string FullPath(const std::string& Path) {
  std::error_code ec;
  fs::path p = fs::absolute(Path, ec);
  return (ec ? fs::path(Path) : p).lexically_normal().string();
}

// Copies a file of at most 64 MiB to a new name (never replacing), through a
// temporary name, so that a failed copy leaves nothing behind. The copy's
// bytes are on disk before the move; the name's folder is synced by the
// caller, once for all its files, before anything refers to them.
void CopyToNewFile(const std::string& Source, const std::string& Target, const char* What) {
  std::vector<uint8_t> bytes;
  if (int rc = platform::ReadRegularFile(Source, static_cast<uint64_t>(MaxEquationContainerBytes), bytes))
    throw EOSError::FromCode(rc, std::string("Cannot read ") + What + " " + Source);
  const std::string temp = MakeTempName(Target);
  // Set up before the file is created, so that a failed write or move is covered too; it is
  // released only when the file has its final name.
  TTempFileGuard guard(temp);
  {
    platform::FileHandle file;
    if (int rc = file.CreateNew(temp)) throw EOSError::FromCode(rc, "Cannot create file \"" + temp + "\". ");
    int rc = file.WriteAll(bytes.data(), bytes.size());
    if (rc == 0) rc = file.Sync();
    // The file is closed even after a failed write, and the close error counts only if nothing
    // failed before it.
    if (int closeRc = file.Close(); rc == 0) rc = closeRc;
    if (rc != 0) throw EOSError::FromCode(rc, "Cannot write file \"" + temp + "\". ");
  }
  int folderSync = 0;
  if (int rc = platform::MoveFile(temp, Target, false, folderSync, platform::MoveSyncs::None))
    throw EOSError::FromCode(rc, "Cannot move \"" + temp + "\" to \"" + Target + "\". ");
  guard.Release();
}

// Empty pieces are skipped, so a CR LF pair acts as one break and blank lines disappear.
void SplitLinesInto(const std::string& Text, const std::function<void(const std::string&)>& Add) {
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = Text.size();
    if (end > pos) Add(Text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

// ---- block text -------------------------------------------------------------

void WriteBlockText(char16_t* Destination, size_t Capacity, const std::string& Text) {
  // Paths are bytes here: a name that is not UTF-8 must not cost the reply.
  std::u16string u = Utf8ToUtf16(ValidUtf8(Text));
  // Capacity leaves out the final zero, so Destination needs room for Capacity + 1 units. With
  // Capacity 4 and a longer text whose fourth unit starts a surrogate pair, three units are
  // written.
  size_t n = std::min(u.size(), Capacity);
  if (n > 0 && n < u.size() && u[n - 1] >= 0xD800 && u[n - 1] < 0xDC00) --n;  // never half a pair
  std::memcpy(Destination, u.data(), n * sizeof(char16_t));
  Destination[n] = 0;
}

namespace {

// Looks at no more than Capacity + 1 units, so a field whose final zero was overwritten does not
// lead the read past its end. The view points into the block and is valid only while that is
// mapped.
std::u16string_view BlockTextUnits(const char16_t* Source, size_t Capacity) {
  size_t n = 0;
  while (n <= Capacity && Source[n] != 0) ++n;
  return std::u16string_view(Source, std::min(n, Capacity + 1));
}

// Text of a reply that only goes to the log: never a reason to fail.
std::string ReadBlockTextForLog(const char16_t* Source, size_t Capacity) {
  return ValidUtf16ToUtf8(BlockTextUnits(Source, Capacity));
}

// Text of a reply that the client acts on: a text that is not UTF-16 is a
// broken reply, which is a fault of the worker (it is ended and the equation
// tried once more in a new one), never the equation's own error.
std::string ReadReplyText(const char16_t* Source, size_t Capacity) {
  try {
    return ReadBlockText(Source, Capacity);
  } catch (const EConvertError& E) {
    throw EMTWorkerFault("Invalid MathType IPC response | " + E.Message());
  }
}

}  // namespace

std::string ReadBlockText(const char16_t* Source, size_t Capacity) {
  return Utf16ToUtf8(BlockTextUnits(Source, Capacity));
}

std::string BuildMathWorkerRoot(const std::string& Guid) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The trailing slash lets file names be appended directly; Start and RemoveRoot cut it off where
  // they need the folder itself.
  return (tmp / ("IDML-SDK-" + Guid)).string() + "/";
}

// ---- worker client ------------------------------------------------------------

TMTWorker::TMTWorker(const std::string& Eqp, TStrings* Log, uint32_t ReplyTimeoutMS, uint32_t ShutdownWaitMS,
                     uint32_t SessionWaitMS)
    : FEqp(Eqp),
      FLog(Log),
      FReplyTimeoutMS(ReplyTimeoutMS),
      FShutdownWaitMS(ShutdownWaitMS),
      FSessionWaitMS(SessionWaitMS) {}

TMTWorker::~TMTWorker() {
  // Shutdown raises nothing itself; a log that raises must not end the program.
  try {
    Shutdown();
  } catch (...) {
  }
}

void TMTWorker::AddLog(const std::string& Line) {
  if (!FLog || Line.empty()) return;
  FLog->Add(ValidUtf8(Line));
}

// Keeps the count by which TOvrantMath decides to give up. A double worker failure adds one, a
// success or another EConvertError sets it to 0, and other exceptions leave it as it was. Failed
// twice, rendered, failed twice therefore gives 1, not 2.
void TMTWorker::RenderToNewFile(const std::vector<uint8_t>& Data, const std::string& Target, const std::string& Ext,
                                double& W, double& H, double& B, bool ExactOnly) {
  try {
    RenderWithRetry(Data, Target, Ext, W, H, B, ExactOnly);
    FFailedTwiceInARow = 0;
  } catch (const EConvertError& E) {
    if (E.Message() == kTwoFailures)
      ++FFailedTwiceInARow;
    else
      FFailedTwiceInARow = 0;
    throw;
  }
}

void TMTWorker::RenderWithRetry(const std::vector<uint8_t>& Data, const std::string& Target, const std::string& Ext,
                                double& W, double& H, double& B, bool ExactOnly) {
  // A lasting failure: once it is set, later equations fail at once with the same text instead of
  // starting or waiting again.
  if (!FErr.empty()) throw EConvertError(FErr);
  // Request copies Data into the fixed payload field without a further check, so the size must be
  // settled here.
  if (Data.empty() || Data.size() > MTBlockPayloadBytes) throw EConvertError("Invalid MTEF buffer length");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    CheckCancel(FLog);
    try {
      // Does nothing while a complete worker is running. The second attempt gets a new process
      // because the fault handler below has shut down the first.
      Start();
    } catch (const Exception& E) {
      // Start may have made the folder or the block before it failed. These are removed, and the
      // failure is kept in FErr without a second attempt.
      Shutdown();
      FErr = "MathType worker unavailable: " + E.Message();
      throw EConvertError(FErr);
    } catch (...) {
      Shutdown();
      throw;
    }
    const std::string n = std::to_string(attempt);
    try {
      AddLog("BEGIN | MathType render | attempt=" + n + " | MTEF bytes=" + std::to_string(Data.size()));
      RequestWhenSessionFree(Data, Target, ExactOnly, W, H, B, Ext);
      AddLog("OK | MathType render | attempt=" + n);
      return;
    } catch (const EOvrantCancelled&) {
      // Killed at once, so that Shutdown need not wait for the worker to finish its equation.
      FProcess.Terminate(mtxCancelled);
      Shutdown();
      throw;
    } catch (const EConvertError&) {
      // These errors are not retried. A session failure on the first attempt stays in FErr; one
      // met on the second attempt is cleared, so the next equation may start a worker again.
      if (attempt == 2) FErr.clear();
      throw;
    } catch (const EMTWorkerFault& E) {
      // A worker that has already ended keeps its own exit code, which Shutdown then logs.
      if (!FProcess.HasEnded()) FProcess.Terminate(mtxFaultKilled);
      Shutdown();
      AddLog("WARN | MathType worker | attempt=" + n + " | " + E.Message());
      if (attempt == 2) throw EConvertError(kTwoFailures);
      AddLog("INFO | MathType restart | retrying the same equation in a new process");
    }
  }
}

void TMTWorker::Start() {
  if (FProcess.Started() && FBlock && !FRoot.empty()) return;
  // A worker without its exchange or folder is never reused.
  if (FProcess.Started() || FBlock || !FRoot.empty()) Shutdown();
  std::string guid;
  if (!NewGuidString(guid)) throw EInOutError("Cannot create a MathType worker ID");
  // The worker is given only the GUID, so the names of the block, the semaphores and the folder
  // must all follow from it.
  const std::string name = "Local\\Lumovar.MT." + guid;
  const std::string root = BuildMathWorkerRoot(guid);
  if (int rc = platform::CreateFolderNew(root.substr(0, root.size() - 1)))
    throw EOSError::FromCode(rc, "Cannot create the MathType worker folder " + root);
  // Set only after the folder was created, since RemoveRoot deletes whatever folder is named here.
  FRoot = root;
  // The preferences are copied once per worker, so a later change to the file reaches only a
  // worker started after it.
  if (!FEqp.empty()) {
    std::vector<uint8_t> eqp;
    if (int rc = platform::ReadRegularFile(FEqp, kMaxEqpBytes, eqp))
      throw EOSError::FromCode(rc, "Cannot read the MathType preferences " + FEqp);
    WriteNewFile(FRoot + "input.eqp", eqp);
  }
  const auto check = [](int Rc, const char* What) {
    if (Rc == EEXIST) throw EInOutError("MathType IPC name collision");
    if (Rc != 0) throw EOSError::FromCode(Rc, std::string("Cannot create the MathType ") + What);
  };
  check(FMap.Create(name, sizeof(TMTBlock)), "shared block");
  check(FRequest.Create(name + ".in"), "request event");
  check(FReply.Create(name + ".out"), "reply event");
  FBlock = static_cast<PMTBlock>(FMap.Data());
  // Request raises the number before using it, so the first request of each worker carries 1 and
  // an untouched Ack of 0 does not match it.
  FSeq = 0;
  FBlock->ParentId = static_cast<uint32_t>(platform::CurrentProcessId());
  FBlock->HasEQP = FEqp.empty() ? 0 : 1;
  // The header fields are complete before the process starts. WaitReply checks with each reply
  // that the magic is still intact.
  FBlock->Magic = MTBlockMagic;

  const std::string exe = platform::ExecutablePath().string();
  if (int rc = FProcess.Start(exe, {exe, MathWorkerSwitch, guid}))
    throw EOSError::FromCode(rc, "Cannot start the MathType worker " + exe);
  AddLog("BEGIN | MathType worker | PID=" + std::to_string(FProcess.Pid()) + " | EQP=" + FEqp);
}

// One round trip: fill the block, post, wait, read the answer and bring the result file to Target.
// W, H and B are set before the file is moved, so they may be changed even when this raises;
// TOvrantMath::Render zeroes them after an error it catches.
void TMTWorker::Request(const std::vector<uint8_t>& Data, const std::string& Target, bool ExactOnly, double& W,
                        double& H, double& B, const std::string& Ext) {
  if (!FBlock || FRoot.empty()) throw EMTWorkerFault("MathType worker not running");
  const std::string result = FRoot + "result." + Ext;
  // A file left from the previous equation could otherwise be delivered as the result of this one.
  if (platform::RemoveFile(result) != 0) throw EInOutError("Cannot remove previous temporary rendering");
  ++FSeq;
  // Never 0 here, because Shutdown uses a count of 0 to ask the worker to stop.
  FBlock->Count = static_cast<uint32_t>(Data.size());
  FBlock->Kind = KindOf(Ext);
  FBlock->Sequence = FSeq;
  FBlock->Verbose = ExactOnly ? 1 : 0;
  // The old answer is wiped, so a reply that sets no status ends in the default branch below
  // instead of passing for the previous result.
  FBlock->Status = mtsNone;
  FBlock->Detail[0] = 0;
  FBlock->Messages[0] = 0;
  FBlock->W = FBlock->H = FBlock->B = 0;
  std::memcpy(FBlock->Payload, Data.data(), Data.size());
  // Before the wait, the file shows what is waited for (a failure to write it
  // raises before anything is asked of the worker).
  WriteKeptLines(FLog);
  if (FRequest.Post() != 0) throw EMTWorkerFault("MathType IPC request failed");
  WaitReply();

  {
    // The worker's lines of one request come together: the log's lock is taken once for them.
    TOvrantLogLines Together(FLog);
    // Logged before the status is examined, so the worker's lines are kept for failed equations
    // too.
    SplitLinesInto(ReadReplyText(FBlock->Messages, MTBlockMessageUnits - 1), [&](const std::string& L) { AddLog(L); });
  }
  const std::string detail = ReadReplyText(FBlock->Detail, MTBlockDetailUnits - 1);
  switch (FBlock->Status) {
    case mtsRendered:
      W = FBlock->W;
      H = FBlock->H;
      B = FBlock->B;
      break;
    case mtsRenderError:
      throw EConvertError(detail);
    case mtsSessionFailed:
      // The busy answer is recognised by its exact text, so the worker must build it in the same
      // form. It is tested before FErr is set because a busy session is temporary, while other
      // session failures end this worker.
      if (detail == std::string("EMTLatexRenderError | ") + RenderSessionBusyMessage) throw ESessionBusy(detail);
      FErr = "MathType session unavailable: " + detail;
      Shutdown();
      throw EConvertError(FErr);
    default:
      throw EMTWorkerFault("Incomplete MathType response | " + detail);
  }
  // The last point at which a cancel leaves no file at Target; the result then goes with the
  // worker's folder.
  CheckCancel(FLog);
  // On one file system the worker's file itself becomes the target: its bytes
  // were synced by the worker before it got its name, so they are neither
  // written nor synced a second time. Anything else is copied as it always was.
  if (platform::MoveRegularFileNew(result, Target, static_cast<uint64_t>(MaxEquationContainerBytes)) == 0) return;
  // This does not replace a file either, so if the move failed because Target exists, the copy
  // raises an error instead of overwriting it.
  CopyToNewFile(result, Target, "the rendered equation");
  // The equation has already been delivered, so a leftover source file earns only a warning.
  if (platform::RemoveFile(result) != 0) AddLog("WARN | MathType temporary output | " + result);
}

// Repeats Request until the worker gets the session or the time is up. The repeats together form
// one attempt of RenderWithRetry, and the clock runs from the first busy answer across all of
// them.
void TMTWorker::RequestWhenSessionFree(const std::vector<uint8_t>& Data, const std::string& Target, bool ExactOnly,
                                       double& W, double& H, double& B, const std::string& Ext) {
  uint64_t start = 0;
  platform::NamedLock session;
  for (;;) {
    try {
      Request(Data, Target, ExactOnly, W, H, B, Ext);
      return;
    } catch (const ESessionBusy& E) {
      // Done at the first busy answer only, so the log line appears once and the start time is not
      // reset by later rounds.
      if (!session.IsOpen()) {
        AddLog(kWaitingForSession);
        WriteKeptLines(FLog);
        start = platform::MonotonicMilliseconds();
        if (int rc = session.Open(RenderMutexName)) throw EOSError::FromCode(rc, "Cannot open the MathType session lock");
      }
      // The lock is taken only to learn that it is free; the worker takes
      // it again when the request comes back (another may be quicker: then
      // this wait goes on).
      for (bool free = false; !free;) {
        // Cancel and time limit are checked before each slice, so either is noticed about one
        // slice late at most.
        CheckCancel(FLog);
        if (platform::MonotonicMilliseconds() - start >= FSessionWaitMS) {
          // Kept so that later equations do not each wait the full time again, unless
          // RenderWithRetry clears it on a second attempt.
          FErr = "MathType session unavailable: " + E.Message();
          AddLog(std::string("ERROR | MathType | ") + RenderSessionBusyMessage);
          Shutdown();
          throw EConvertError(FErr);
        }
        int error = 0;
        switch (session.Wait(WorkerWaitSliceMS, error)) {
          case platform::LockWait::Acquired:
            session.Release();
            free = true;
            break;
          case platform::LockWait::TimedOut:
            break;
          case platform::LockWait::Failed:
            throw EOSError::FromCode(error, "Cannot wait for the MathType session lock");
        }
      }
    }
  }
}

void TMTWorker::WaitReply() {
  const uint64_t start = platform::MonotonicMilliseconds();
  // Only the first slice may spin: a quick answer is caught with little delay, while a long
  // rendering does not keep a processor busy.
  for (uint32_t spin = WorkerSpinMicroseconds;; spin = 0) {
    int error = 0;
    switch (FReply.Wait(WorkerWaitSliceMS, error, spin)) {
      case platform::SemaphoreWait::Signalled:
        // The signal alone is not enough; the answer must carry the number of this request. An Ack
        // of 4 while FSeq is 5 is a fault and costs the worker its process.
        if (FBlock->Ack != FSeq || FBlock->Magic != MTBlockMagic)
          throw EMTWorkerFault("Invalid MathType IPC response");
        return;
      case platform::SemaphoreWait::Failed:
        throw EMTWorkerFault("MathType IPC wait failed");
      case platform::SemaphoreWait::TimedOut:
        break;
    }
    // Looked at only after a slice without an answer, so a reply already posted when the wait
    // begins is accepted even if the worker has since ended.
    if (FProcess.HasEnded())
      throw EMTWorkerFault("MathType worker exit=0x" + Hex8(FProcess.ExitCode()) + " | " +
                           ReadBlockTextForLog(FBlock->Detail, MTBlockDetailUnits - 1));
    CheckCancel(FLog);
    // A stalled worker counts as a fault, so RenderWithRetry kills it and tries the equation in a
    // new one.
    if (platform::MonotonicMilliseconds() - start >= FReplyTimeoutMS) throw EMTWorkerFault("MathType timeout");
  }
}

// May be called in any state and repeatedly, since each step tests what exists. Afterwards no
// process, block or folder is held, which is the state Start builds on. A running worker is first
// asked to stop and then killed, so a stuck one costs at most two waits of FShutdownWaitMS.
void TMTWorker::Shutdown() {
  // Lines written while shutting down never raise.
  const auto log = [this](const std::string& Line) {
    try {
      AddLog(Line);
    } catch (...) {
    }
  };
  if (FProcess.Started()) {
    if (!FProcess.HasEnded() && FBlock) {
      // Count 0 asks the worker to leave. The messages are emptied so that the text logged below
      // is what it wrote on leaving, not the lines of the last equation.
      FBlock->Count = 0;
      FBlock->Messages[0] = 0;
      FRequest.Post();
      FProcess.WaitFor(FShutdownWaitMS);
    }
    if (!FProcess.HasEnded()) {
      FProcess.Terminate(mtxShutdownKilled);
      FProcess.WaitFor(FShutdownWaitMS);
    }
    // Copied into a string now, because the block is unmapped before this method returns.
    const std::string detail = FBlock ? ReadBlockTextForLog(FBlock->Detail, MTBlockDetailUnits - 1) : std::string();
    if (!FProcess.HasEnded()) {
      log("WARN | MathType worker shutdown timed out");
      // It was killed and will go, but it is not ours to wait for any more:
      // the next attempt starts a new process with a new block and folder.
      FProcess.Abandon();
    } else if (FProcess.ExitCode() != 0) {
      log("WARN | MathType worker exit | code=0x" + Hex8(FProcess.ExitCode()) + " | " + detail);
    } else if (FBlock) {
      SplitLinesInto(Trim(ReadBlockTextForLog(FBlock->Messages, MTBlockMessageUnits - 1)), log);
    }
    FProcess.Clear();
  }
  // Comes after the process has been dealt with, since a running worker still uses the block and
  // the folder.
  CloseExchange();
  RemoveRoot();
}

void TMTWorker::CloseExchange() {
  // Points into the memory of FMap, so it is cleared before the mapping closes.
  FBlock = nullptr;
  FMap.Close();
  FRequest.Close();
  FReply.Close();
}

void TMTWorker::RemoveRoot() {
  if (FRoot.empty()) return;
  // The slash must go: with it, symlink_status would follow a link instead of reporting it.
  const std::string folder = FRoot.substr(0, FRoot.size() - 1);
  // Cleared before the removal, so a folder that cannot be deleted is not tried again and does not
  // stop Start from making a new one.
  FRoot.clear();
  // Shutdown runs in the destructor and inside exception handlers, so errors of the cleanup are
  // logged at most and do not leave this method.
  try {
    std::error_code ec;
    // A missing folder, or one replaced by a link, is left alone.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    fs::remove_all(folder, ec);
    if (ec) AddLog("WARN | MathType temporary folder | " + folder);
  } catch (const std::exception& E) {
    try {
      AddLog(std::string("WARN | MathType cleanup | ") + E.what());
    } catch (...) {
    }
  } catch (const Exception& E) {
    try {
      AddLog("WARN | MathType cleanup | " + E.Message());
    } catch (...) {
    }
  }
}

// ---- math engine ----------------------------------------------------------------

TOvrantMath::TOvrantMath(const std::string& AFormat, const std::string& AEqp, TStrings* ALog, bool ExactOnly)
    : TOvrantMath(AFormat, AEqp, ALog, ExactOnly, DefaultReplyTimeoutMS) {}

TOvrantMath::TOvrantMath(const std::string& AFormat, const std::string& AEqp, TStrings* ALog, bool ExactOnly,
                         uint32_t ReplyTimeoutMS, uint32_t SessionWaitMS)
    : FFormat(Lower(Trim(AFormat))),
      FLog(ALog),
      FExactOnly(ExactOnly),
      FReplyTimeoutMS(ReplyTimeoutMS),
      FSessionWaitMS(SessionWaitMS) {
  // The format was trimmed and lower-cased above, so " EPS" is accepted and a blank one means eps.
  if (FFormat.empty()) FFormat = "eps";
  if (FFormat != "eps" && FFormat != "wmf" && FFormat != "gif") throw EArgumentException("Expected EPS, WMF or GIF");
  // Made absolute now, so a later change of the current directory does not select another file.
  if (!Trim(AEqp).empty()) FEqp = FullPath(Trim(AEqp));
}

TOvrantMath::~TOvrantMath() = default;

void TOvrantMath::AddLog(const std::string& Line) {
  if (FLog) FLog->Add(ValidUtf8(Line));
}

// Creates the worker object with the first equation that needs it; the process itself starts in
// that object's first rendering. A failure is remembered, so a bad EQP path is examined once and
// later equations fail with the same reason.
void TOvrantMath::EnsureSession() {
  if (FSession) return;
  if (!FSessionFailure.empty()) throw EConvertError(FSessionFailure);
  try {
    std::error_code ec;
    if (!FEqp.empty() && (Lower(fs::path(FEqp).extension().string()) != ".eqp" || !fs::is_regular_file(FEqp, ec)))
      throw EArgumentException("Missing or invalid EQP: " + FEqp);
    FSession = std::make_unique<TMTWorker>(FEqp, FLog, FReplyTimeoutMS, WorkerShutdownWaitMS, FSessionWaitMS);
  } catch (const Exception& E) {
    FSessionFailure = "MathType session unavailable: " + E.Message();
    throw;
  }
}

// True means DestFile was written and the three sizes are set. The errors handled below give
// false, sizes of 0 and a warning in the log, so the caller can keep the LaTeX; running out of
// memory is passed on.
bool TOvrantMath::Render(const std::string& Latex, const std::string& DestFile, double& WidthPt, double& HeightPt,
                         double& BaselinePt) {
  WidthPt = HeightPt = BaselinePt = 0;
  // After two equations in a row failed twice in the worker, the rest of the
  // job keeps its formulas as LaTeX without trying (the one WARN line said so).
  if (FRenderingStopped) return false;
  try {
    const std::string full = FullPath(DestFile);
    std::error_code ec;
    const fs::path p(full);
    // The destination needs the engine's extension and an existing folder, and its name must be
    // free. Because symlink_status does not follow links, even a dangling link counts as taken.
    if (Lower(p.extension().string()) != "." + FFormat || !fs::is_directory(p.parent_path(), ec) ||
        fs::exists(fs::symlink_status(p, ec)))
      throw EArgumentException("Expected a new equation destination: " + full);
    std::vector<uint8_t> mtef;
    // Done before EnsureSession, so LaTeX that cannot be converted does not start a worker.
    ConvertLatexForRender(Latex, FLog, FExactOnly, mtef);
    EnsureSession();
    FSession->RenderToNewFile(mtef, full, FFormat, WidthPt, HeightPt, BaselinePt, FExactOnly);
    return true;
  } catch (const std::bad_alloc&) {
    // Must be caught before std::exception, its base class, or it would end as a mere warning.
    throw;
  } catch (const Exception& E) {
    WidthPt = HeightPt = BaselinePt = 0;
    AddLog("WARN | MathType render | " + DestFile + " | " + E.Message());
  } catch (const std::exception& E) {
    WidthPt = HeightPt = BaselinePt = 0;
    AddLog("WARN | MathType render | " + DestFile + " | " + E.what());
  }
  // Reached only after a failure. Dropping the session shuts the worker down, and the flag makes
  // later calls return at the top, so this warning is written once.
  if (FSession && FSession->FailedTwiceInARow() >= 2) {
    FRenderingStopped = true;
    FSession.reset();
    AddLog("WARN | MathType render | two equations in a row failed twice in the MathType worker; "
           "the remaining equations of this job stay LaTeX text");
  }
  return false;
}

// Finds a name whose extension fits the container that the bytes hold. If they probe as eps, the
// hint fig.wmf becomes fig.eps. Without a hint, Leaf is returned if it ends in .eps, else an empty
// string; with neither, the name is embedded.eps. An unrecognised container or a failed probe
// gives the hint back unchanged.
std::string TOvrantMath::ResolveIdmlEquation(const std::vector<uint8_t>& Data, const std::string& Hint,
                                             const std::string& Leaf) {
  std::string result = Hint;
  const std::string ext = Lower(fs::path(Hint).extension().string());
  const std::string kind0 = ext.empty() ? std::string() : ext.substr(1);
  try {
    const std::string k = ProbeEquationContainer(Data, kind0);
    if (k.empty() || Lower(k) == kind0) return Hint;
    if (!Hint.empty()) {
      result = fs::path(Hint).replace_extension("." + k).string();
    } else if (!Leaf.empty()) {
      if (Lower(fs::path(Leaf).extension().string()) != "." + k) return std::string();
      result = Leaf;
    } else {
      result = "embedded." + k;
    }
    AddLog("WARN | MathType | IDML name \"" + Leaf + "\" | MTEF container: " + k);
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Exception& E) {
    AddLog("WARN | MathType | Container probe | " + Hint + " | " + E.Message());
  } catch (const std::exception& E) {
    AddLog("WARN | MathType | Container probe | " + Hint + " | " + E.what());
  }
  return Hint;
}

// True means Latex was decoded, even if NeedsReview marks it as partial, so callers must look at
// both. After a caught error both are reset, and no half-decoded text reaches the caller.
bool TOvrantMath::DecodeForIdml(const std::vector<uint8_t>& Data, const std::string& OriginalFileName,
                                std::string& Latex, bool& NeedsReview) {
  Latex.clear();
  NeedsReview = false;
  // A stop asked for during an export of many equations takes effect here.
  CheckCancel(FLog);
  const std::string ext = Lower(fs::path(OriginalFileName).extension().string());
  const std::string expected = ext.empty() ? std::string() : ext.substr(1);
  try {
    AddLog("BEGIN | MathType decode | " + OriginalFileName);
    DecodeEquationContainer(Data, expected, FLog, NeedsReview, Latex);
    if (NeedsReview)
      AddLog("WARN | MathType decode | " + OriginalFileName + " | LATEX_PARTIAL");
    else
      AddLog("OK | MathType decode | " + OriginalFileName + " | characters=" + std::to_string(Utf16Length(Latex)));
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Exception& E) {
    Latex.clear();
    NeedsReview = false;
    AddLog("WARN | MathType decode | " + OriginalFileName + " | " + E.Message());
  } catch (const std::exception& E) {
    Latex.clear();
    NeedsReview = false;
    AddLog("WARN | MathType decode | " + OriginalFileName + " | " + E.what());
  }
  return false;
}

// Stricter than DecodeForIdml: a partial result counts as a failure and its text is dropped,
// although the log already holds the LATEX_PARTIAL warning.
bool TOvrantMath::DecodeBytes(const std::vector<uint8_t>& Data, const std::string& OriginalFileName,
                              std::string& Latex) {
  bool needsReview = false;
  if (DecodeForIdml(Data, OriginalFileName, Latex, needsReview) && !needsReview) return true;
  Latex.clear();
  return false;
}

bool TOvrantMath::Decode(const std::string& FileName, std::string& Latex) {
  Latex.clear();
  try {
    std::vector<uint8_t> bytes;
    int rc = platform::ReadRegularFile(FileName, static_cast<uint64_t>(MaxEquationContainerBytes), bytes);
    // A file over the size limit and an empty one share one message; other read errors keep their
    // system code.
    if (rc == EFBIG || (rc == 0 && bytes.empty())) throw EConvertError("Empty or oversized equation");
    if (rc != 0) throw EOSError::FromCode(rc, "Cannot read " + FileName);
    return DecodeBytes(bytes, FileName, Latex);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Exception& E) {
    AddLog("WARN | MathType read | " + FileName + " | " + E.Message());
  }
  return false;
}
