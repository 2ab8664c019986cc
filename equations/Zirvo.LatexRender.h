#pragma once
// One MathType SDK session inside the equation worker: the session lock, the
// library, the scratch folder and the preferences, and RenderToNewFile, which
// writes a new equation file (never replacing one) and measures it.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "equations/MT6Api.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "platform/NamedLock.h"

// A render failure with its upper-case code ("MATHTYPE_BUSY", ...).
class EMTLatexRenderError : public Exception {
 public:
  static EMTLatexRenderError CreateCode(const std::string& ACode, const std::string& AMessage) {
    return EMTLatexRenderError(ACode, AMessage);
  }
  EMTLatexRenderError(std::string ACode, const std::string& AMessage)
      : Exception(AMessage), FCode(std::move(ACode)) {}
  const std::string& Code() const { return FCode; }
  const char* ClassName() const override { return "EMTLatexRenderError"; }

 private:
  std::string FCode;
};

// The SDK lost its connection during a transform: fatal for the worker.
LUMOVAR_DECLARE_ERROR(EMTSessionLost, Exception);

inline constexpr const char* RenderMutexName = "Local\\Quorvane.MathTypeRender.Protocol1";
inline constexpr const char* RenderSessionBusyMessage =
    "MathType is busy with another conversion; the source text was preserved";
inline constexpr int64_t MaxRenderMTEFBytes = 16777216;       // the worker's payload area
inline constexpr int32_t MaxPreferenceBytes = 1048576;
inline constexpr int64_t MaxInspectedOutputBytes = 67108864;  // read whole up to this
inline constexpr int32_t LargeOutputHeadBytes = 65536;
inline constexpr double MaxPlausibleSizePt = 15552;

// The measured size of an output (the steps of CheckRenderedOutput that
// need no session), exposed for the tests of the size readers.
bool ReadEpsSize(const std::vector<uint8_t>& Bytes, double& WidthPt, double& HeightPt, std::string& Source);
bool ReadWmfPlaceableSize(const std::vector<uint8_t>& Bytes, double& WidthPt, double& HeightPt);
bool ParseEpsBoundsText(const std::string& Text, double& WidthPt, double& HeightPt);
bool IsPlausibleSize(double WidthPt, double HeightPt);
// Empty when a top-level LINE or PILE opens a non-empty list, else the reason.
std::string CheckRootRecord(const std::vector<uint8_t>& MTEF);
// The header check of a rendered file.
bool OutputLooksComplete(const std::vector<uint8_t>& Bytes, const std::string& Extension);

class TRenderSession {
 public:
  // PreferenceFile may be empty (no preferences); ScratchDir empty outside the
  // worker (a folder of its own in the temporary folder is used then).
  TRenderSession(const std::string& PreferenceFile, TStrings* Log, const std::string& ScratchDir);
  ~TRenderSession();
  TRenderSession(const TRenderSession&) = delete;
  TRenderSession& operator=(const TRenderSession&) = delete;

  // Extension "eps", "wmf" or "gif"; sizes in points. The file's bytes are on
  // disk when it gets its name; making the name durable is the caller's job.
  void RenderToNewFile(const std::vector<uint8_t>& MTEF, const std::string& Destination,
                       const std::string& Extension, double& WidthPt, double& HeightPt, double& BaselinePt,
                       bool ExactOnly);

 private:
  void ApplyPreferences(const std::string& FileName);
  void TransformEquation(const std::vector<uint8_t>& MTEF, const std::string& ScratchFile,
                         const std::string& Extension, TMTDimensions& Dimensions);
  void CheckRenderedOutput(const std::vector<uint8_t>& Bytes, const std::vector<uint8_t>& Sent,
                           const std::string& Extension, const TMTDimensions& Dimensions, double& WidthPt,
                           double& HeightPt, double& BaselinePt, bool Large, bool ExactOnly);
  void AcquireRenderMutex();
  void ReleaseRenderMutex();
  void SessionLog(const std::string& Line);
  void DeleteTempFile(const std::string& Path);
  void WarnMathType(const std::string& Tag, const std::string& Text);
  void Teardown();

  bool FConnected = false;
  bool FLoaded = false;
  bool FComInitialized = false;
  std::unique_ptr<platform::NamedLock> FMutex;
  std::thread::id FThread;
  TStrings* FLog = nullptr;
  std::string FWorkDir;
  std::string FLocalPrefs;
  bool FConfigured = false;
  bool FIsolated = false;
};

// The path as the SDK takes it; raises "MATHTYPE_PATH" for a path it cannot
// carry (a NUL, or 260 bytes or more).
std::string ToMathTypeAnsiPath(const std::string& Path);
// A new GUID in registry form without the braces; "INTERNAL_ERROR" without one.
std::string NewOperationId();
