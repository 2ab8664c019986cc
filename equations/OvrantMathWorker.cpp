// The worker side of the math engine: the process that the client starts with
// "--lumovar-mt-worker {GUID}", which owns the MathType SDK session and serves
// one request at a time through the shared block.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "equations/OvrantMath.h"
#include "equations/Zirvo.LatexRender.h"
#include "platform/ChildProcess.h"
#include "platform/SharedMemory.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kGuidChars = 38;
constexpr const char* kExtensions[] = {"", "eps", "wmf", "gif"};  // by Kind

// The block the fault report goes to; set once the block is mapped.
TMTBlock* volatile gFaultBlock = nullptr;

// Runs in the fault handler: plain stores only.
void PutAscii(char16_t* Out, size_t Capacity, size_t& At, const char* Text) {
  for (; *Text && At < Capacity; ++Text) Out[At++] = static_cast<char16_t>(static_cast<unsigned char>(*Text));
}

void ReportFault(int Signal) {
  TMTBlock* block = gFaultBlock;
  if (!block) return;
  size_t at = 0;
  const bool access = Signal == SIGSEGV || Signal == SIGBUS;
  PutAscii(block->Detail, MTBlockDetailUnits - 1, at, access ? "EAccessViolation | " : "EExternalException | ");
  PutAscii(block->Detail, MTBlockDetailUnits - 1, at, platform::FaultSignalName(Signal));
  PutAscii(block->Detail, MTBlockDetailUnits - 1, at, " in the MathType worker");
  block->Detail[at] = 0;
  block->Status = mtsFatal;
}

bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits only, the
// one spelling that converts to a GUID and back unchanged.
bool IsRegistryGuid(const std::string& S) {
  if (S.size() != kGuidChars || S.front() != '{' || S.back() != '}') return false;
  for (size_t i = 1; i + 1 < S.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? S[i] != '-' : !IsHex(S[i])) return false;
  }
  return true;
}

std::string JoinLines(const TStrings& Log) {
  std::string text;
  for (const std::string& line : Log.Lines()) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void PutDetail(TMTBlock* Block, const char* ClassName, const std::string& Message) {
  WriteBlockText(Block->Detail, MTBlockDetailUnits - 1, std::string(ClassName) + " | " + Message);
}

constexpr uint32_t kOrphanGraceSlices = 10;  // the loop's own orderly end comes first

// Removes what the client would have removed: the names of the block and the
// events, and the root folder (a folder replaced by a link is left alone).
void RemoveClientObjects(const std::string& Name, const std::string& Root) {
  platform::SharedMemory::UnlinkName(Name);
  platform::NamedSemaphore::UnlinkName(Name + ".in");
  platform::NamedSemaphore::UnlinkName(Name + ".out");
  std::error_code ec;
  const fs::path folder = fs::path(Root).parent_path();
  if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove_all(folder, ec);
}

}  // namespace

bool IsMathWorkerCommandLine() {
  const std::vector<std::string> args = platform::ProcessArguments();
  return args.size() == 3 && args[1] == MathWorkerSwitch;
}

int RunMathWorker() {
  int code = mtxProtocol;
  platform::SharedMemory map;
  platform::NamedSemaphore request, reply;
  TMTBlock* block = nullptr;
  TStrings log;
  std::unique_ptr<TRenderSession> session;
  // Every end but the orderly one leaves the session unfreed, so that a
  // damaged library is not called again.
  const auto serve = [&]() -> int {
    // No dialog or core dump for a fault: a report in the block and exit 201.
    platform::InstallFaultHandler(&ReportFault, mtxFatal);
    const std::vector<std::string> args = platform::ProcessArguments();
    if (args.size() != 3 || !IsRegistryGuid(args[2])) return mtxProtocol;
    const std::string guid = args[2];
    const std::string name = "Local\\Lumovar.MT." + guid;
    if (map.Open(name, sizeof(TMTBlock)) != 0) return mtxProtocol;
    block = static_cast<TMTBlock*>(map.Data());
    const int parent = static_cast<int>(block->ParentId);
    // The client is the process that started us; a worker started by anyone
    // else serves nobody.
    if (block->Magic != MTBlockMagic || parent != platform::ParentProcessId()) return mtxProtocol;
    if (request.Open(name + ".in") != 0 || reply.Open(name + ".out") != 0) return mtxProtocol;
    gFaultBlock = block;

    const std::string root = BuildMathWorkerRoot(guid);
    const std::string prefs = block->HasEQP == 1 ? root + "input.eqp" : std::string();
    // A worker stuck inside the SDK never reaches its loop's check of the
    // client: this watch ends it (after the clean-up the client can no longer
    // do) once the client has been gone for a second.
    std::thread([name, root, parent] {
      uint32_t gone = 0;
      for (;;) {
        platform::SleepMilliseconds(WorkerWaitSliceMS);
        gone = platform::ParentProcessId() != parent ? gone + 1 : 0;
        if (gone > kOrphanGraceSlices) {
          RemoveClientObjects(name, root);
          platform::ExitProcessNow(mtxOrderly);
        }
      }
    }).detach();
    uint32_t last = 0;
    bool orphaned = false;
    // Right after a reply the next request is looked for without sleeping.
    uint32_t spin = 0;
    for (;;) {
      int error = 0;
      const platform::SemaphoreWait w = request.Wait(WorkerWaitSliceMS, error, spin);
      spin = 0;
      if (w == platform::SemaphoreWait::Failed) return mtxProtocol;
      if (w == platform::SemaphoreWait::TimedOut) {
        if (platform::ParentProcessId() != parent) {
          orphaned = true;
          break;
        }
        continue;
      }
      if (block->Count == 0) break;
      if (block->Magic != MTBlockMagic || block->Sequence != last + 1 || block->Count > MTBlockPayloadBytes ||
          block->Kind < 1 || block->Kind > 3)
        return mtxProtocol;
      const uint32_t sequence = block->Sequence;
      const std::string ext = kExtensions[block->Kind];
      log.Clear();
      const std::vector<uint8_t> payload(block->Payload, block->Payload + block->Count);
      const std::string output = root + "result." + ext;
      try {
        if (!session) session = std::make_unique<TRenderSession>(prefs, &log, root);
        double w = 0, h = 0, b = 0;
        session->RenderToNewFile(payload, output, ext, w, h, b, block->Verbose != 0);
        block->W = w;
        block->H = h;
        block->B = b;
        block->Status = mtsRendered;
      } catch (const EMTSessionLost& E) {
        PutDetail(block, E.ClassName(), E.Message());
        block->Status = mtsFatal;
        WriteBlockText(block->Messages, MTBlockMessageUnits - 1, JoinLines(log));
        session.release();  // a library that lost itself is not called again
        return mtxFatal;
      } catch (const std::bad_alloc&) {
        PutDetail(block, "EOutOfMemory", "Out of memory");
        block->Status = mtsFatal;
        session.release();
        return mtxFatal;
      } catch (const Exception& E) {
        PutDetail(block, E.ClassName(), E.Message());
        block->Status = session ? mtsRenderError : mtsSessionFailed;
      } catch (const std::exception& E) {
        PutDetail(block, "Exception", E.what());
        block->Status = session ? mtsRenderError : mtsSessionFailed;
      }
      WriteBlockText(block->Messages, MTBlockMessageUnits - 1, JoinLines(log));
      block->Ack = sequence;
      last = sequence;
      if (reply.Post() != 0) return mtxProtocol;
      spin = WorkerSpinMicroseconds;
    }
    log.Clear();
    session.reset();
    WriteBlockText(block->Messages, MTBlockMessageUnits - 1, JoinLines(log));
    // The client ended without its clean-up: its names and our folder go.
    if (orphaned) RemoveClientObjects(name, root);
    return mtxOrderly;
  };
  try {
    code = serve();
  } catch (const Exception& E) {
    if (block) PutDetail(block, E.ClassName(), E.Message());
    code = mtxOutside;
  } catch (const std::exception& E) {
    if (block) PutDetail(block, "Exception", E.what());
    code = mtxOutside;
  }
  if (code != mtxOrderly) session.release();
  return code;
}

void RunMathWorkerAndExit() {
  const int code = RunMathWorker();
  gFaultBlock = nullptr;
  if (code == mtxOrderly) std::exit(0);
  platform::ExitProcessNow(code);
}
