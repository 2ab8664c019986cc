#pragma once
// The math engine the conversion stages call: LaTeX rendered to a new EPS,
// WMF or GIF equation file through the equation worker (a second instance of
// this executable that owns the MathType SDK session), and the MTEF inside
// equation graphics decoded back to LaTeX (no worker, no SDK).
//
// Every program that renders begins main() with
//   if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
//
// The folder equations/, unit by unit:
// MTEF records (`Zirvo.MTEFRecords`: `TMTEFDocument` parses any producer's MTEF
// 5 into a flat record list with parent/slot/end links, resolved fonts, running
// size/colour/preference indices, the structural and template checks,
// re-indexing, serialisation and CMYK normalisation; records share the parsed
// input and keep offsets, not copies), equation containers (`Zirvo.Core`:
// `InspectEquationFile`, `ReadEquationBaseline`, `CheckMTEFHeader` — EPS
// comment block with its 6-bit text and checksum, DOS EPS header, WMF record
// walker with MathType/MathTypeUU/AppsMFCC comments, GIF block walker; every
// length checked in 64-bit against the bytes present; PCRE2 patterns compiled
// once per process in `EquationsPattern`), the mirror writers of those
// containers (`EquationFileWriters`), the codec (`Zirvo.Latex`: result record,
// MathType log lines, structure signature, readback check; `OvrantMathCodec`:
// delimiter normalisation, LaTeX → MTEF for rendering, probing and decoding
// equation graphics), which reaches the converter through
// `TMathConversionRunner` (the plain forms make one `TLatexMTEFConverter` per
// call; tests script outcomes with their own runner); the SDK binding
// (`MT6Api`: our C prototypes of the 22 entry points, shared with `mt6stub/`,
// loaded by `dlopen` after an ELF check from the executable's folder, then the
// folder in `LUMOVAR_MT6_DIR`; `MT6Err`, `Zirvo.Diagnostics`), the render
// session (`Zirvo.LatexRender`: `TRenderSession` with the session lock, scratch
// folder, preferences, `RenderToNewFile` through a staging file and a
// no-replace move, the output check, sizes and baseline; a negative SDK result
// or an output without readable MTEF is a failed render), and the math engine
// (`OvrantMath`: `TOvrantMath`, the worker client `TMTWorker` with the retry in
// a fresh process, the worker's synced result moved into the target (copied
// across file systems), and the shared block `TMTBlock`; `OvrantMathWorker`:
// the worker side; each side spins briefly for the other's signal).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "platform/ChildProcess.h"
#include "platform/SharedMemory.h"

inline constexpr const char* MathWorkerSwitch = "--lumovar-mt-worker";
inline constexpr uint32_t MTBlockMagic = 0x4D543239;
inline constexpr uint32_t MTBlockDetailUnits = 2048;
inline constexpr uint32_t MTBlockMessageUnits = 32768;
inline constexpr uint32_t MTBlockPayloadBytes = 16777216;
inline constexpr uint32_t DefaultReplyTimeoutMS = 60000;
inline constexpr uint32_t WorkerWaitSliceMS = 100;
// A reply comes, and the next request follows it, within a fraction of a
// millisecond: each side looks this long for the other's signal before it
// sleeps, so that a formula costs neither side a sleep and a wake-up.
inline constexpr uint32_t WorkerSpinMicroseconds = 500;
inline constexpr uint32_t WorkerShutdownWaitMS = 5000;
// How long a conversion waits for the equation session another conversion
// of the user holds (that one keeps it to its end): longer than any real
// document takes.
inline constexpr uint32_t RenderSessionWaitMS = 30 * 60 * 1000;

// Status values of the block.
enum : uint32_t { mtsNone = 0, mtsRendered = 1, mtsRenderError = 2, mtsSessionFailed = 3, mtsFatal = 4 };
// Exit codes of the worker process.
enum : int {
  mtxOrderly = 0, mtxProtocol = 200, mtxFatal = 201, mtxOutside = 202,
  mtxShutdownKilled = 203, mtxCancelled = 204, mtxFaultKilled = 205, mtxQuitMessage = 206
};

// The wire format between client and worker (little-endian, zero when made).
struct TMTBlock {
  uint32_t Magic;
  uint32_t ParentId;
  uint32_t Sequence;
  uint32_t Ack;
  uint32_t Count;    // MTEF bytes in Payload; 0 is the quit request
  uint32_t Kind;     // 1 EPS, 2 WMF, 3 GIF
  uint32_t Verbose;
  uint32_t HasEQP;
  uint32_t Status;
  uint32_t Padding;
  double W;
  double H;
  double B;
  char16_t Detail[MTBlockDetailUnits];
  char16_t Messages[MTBlockMessageUnits];
  uint8_t Payload[MTBlockPayloadBytes];
};
static_assert(offsetof(TMTBlock, W) == 40 && offsetof(TMTBlock, Detail) == 64 &&
              offsetof(TMTBlock, Messages) == 4160 && offsetof(TMTBlock, Payload) == 69696);
static_assert(sizeof(TMTBlock) == 16846912);
using PMTBlock = TMTBlock*;

// Copies at most Capacity UTF-16 units of Text (never half a character) and a NUL.
void WriteBlockText(char16_t* Destination, size_t Capacity, const std::string& Text);
// The text up to the first NUL within Capacity + 1 units.
std::string ReadBlockText(const char16_t* Source, size_t Capacity);
// The temporary folder joined with "IDML-SDK-" + Guid, with a trailing "/".
std::string BuildMathWorkerRoot(const std::string& Guid);

// A failure of the worker or of the exchange with it: the worker is restarted.
LUMOVAR_DECLARE_ERROR(EMTWorkerFault, Exception);

// The client of one worker process at a time.
class TMTWorker {
 public:
  // ShutdownWaitMS: how long an ending worker is waited for, at each step;
  // SessionWaitMS: how long the session of another conversion is waited for.
  TMTWorker(const std::string& Eqp, TStrings* Log, uint32_t ReplyTimeoutMS = DefaultReplyTimeoutMS,
            uint32_t ShutdownWaitMS = WorkerShutdownWaitMS, uint32_t SessionWaitMS = RenderSessionWaitMS);
  ~TMTWorker();
  TMTWorker(const TMTWorker&) = delete;
  TMTWorker& operator=(const TMTWorker&) = delete;

  void RenderToNewFile(const std::vector<uint8_t>& Data, const std::string& Target, const std::string& Ext,
                       double& W, double& H, double& B, bool ExactOnly);
  // Equations in a row that failed twice through worker faults.
  int32_t FailedTwiceInARow() const { return FFailedTwiceInARow; }
  // The worker process of the moment (0 when none), for tests and logs.
  int WorkerPid() const { return FProcess.Started() ? FProcess.Pid() : 0; }

 private:
  void RenderWithRetry(const std::vector<uint8_t>& Data, const std::string& Target, const std::string& Ext,
                       double& W, double& H, double& B, bool ExactOnly);
  void Start();
  void Request(const std::vector<uint8_t>& Data, const std::string& Target, bool ExactOnly, double& W, double& H,
               double& B, const std::string& Ext);
  // Request, waiting while another conversion holds the equation session.
  void RequestWhenSessionFree(const std::vector<uint8_t>& Data, const std::string& Target, bool ExactOnly, double& W,
                              double& H, double& B, const std::string& Ext);
  void WaitReply();
  void Shutdown();
  void CloseExchange();
  void RemoveRoot();
  void AddLog(const std::string& Line);

  platform::SharedMemory FMap;
  platform::NamedSemaphore FRequest;
  platform::NamedSemaphore FReply;
  platform::ChildProcess FProcess;
  PMTBlock FBlock = nullptr;
  uint32_t FSeq = 0;
  std::string FRoot;
  std::string FErr;
  std::string FEqp;
  TStrings* FLog = nullptr;
  uint32_t FReplyTimeoutMS;
  uint32_t FShutdownWaitMS;
  uint32_t FSessionWaitMS;
  int32_t FFailedTwiceInARow = 0;
};

class TOvrantMath {
 public:
  // Format "eps", "wmf" or "gif" (any case, blanks trimmed; empty is "eps");
  // anything else raises EArgumentException "Expected EPS, WMF or GIF".
  TOvrantMath(const std::string& AFormat, const std::string& AEqp, TStrings* ALog, bool ExactOnly);
  // The same with the time a worker may take for one reply and the wait for
  // another conversion's session (tests).
  TOvrantMath(const std::string& AFormat, const std::string& AEqp, TStrings* ALog, bool ExactOnly,
              uint32_t ReplyTimeoutMS, uint32_t SessionWaitMS = RenderSessionWaitMS);
  ~TOvrantMath();
  TOvrantMath(const TOvrantMath&) = delete;
  TOvrantMath& operator=(const TOvrantMath&) = delete;

  // True with the measured sizes in points; false with zero sizes and a WARN
  // line, when the formula stays LaTeX text. Cancellation passes. The new
  // file's bytes are on disk; its name is made durable by the caller's sync
  // of the folder, once after its last file.
  bool Render(const std::string& Latex, const std::string& DestFile, double& WidthPt, double& HeightPt,
              double& BaselinePt);
  std::string ResolveIdmlEquation(const std::vector<uint8_t>& Data, const std::string& Hint, const std::string& Leaf);
  bool DecodeForIdml(const std::vector<uint8_t>& Data, const std::string& OriginalFileName, std::string& Latex,
                     bool& NeedsReview);
  bool DecodeBytes(const std::vector<uint8_t>& Data, const std::string& OriginalFileName, std::string& Latex);
  bool Decode(const std::string& FileName, std::string& Latex);

  const std::string& Format() const { return FFormat; }
  // The worker process of the moment (0 when none).
  int WorkerPid() const { return FSession ? FSession->WorkerPid() : 0; }

 private:
  void EnsureSession();
  void AddLog(const std::string& Line);

  std::string FFormat;
  std::string FEqp;
  std::string FSessionFailure;
  TStrings* FLog = nullptr;
  bool FExactOnly = false;
  std::unique_ptr<TMTWorker> FSession;
  uint32_t FReplyTimeoutMS = DefaultReplyTimeoutMS;
  uint32_t FSessionWaitMS = RenderSessionWaitMS;
  bool FRenderingStopped = false;
};

// Worker side.
bool IsMathWorkerCommandLine();
int RunMathWorker();
[[noreturn]] void RunMathWorkerAndExit();
