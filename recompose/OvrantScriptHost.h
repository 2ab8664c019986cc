#pragma once
// The script host through which the recomposition script runs inside Adobe
// InDesign. Linux has no InDesign automation, so the default host refuses
// with an automation error, which makes the pass save without recomposition;
// tests drive a scripted host.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/OvrantErrors.h"

// Every failure of the automation server: it cannot be created, the script
// threw, the call failed or was abandoned.
LUMOVAR_DECLARE_ERROR(EAutomationError, Exception);

// "JSLg": the JavaScript language of DoScript.
inline constexpr int32_t kScriptLanguageJavaScript = 1246973031;
// How long one DoScript may take before it is abandoned (a dialog in InDesign
// would otherwise hold the job for ever), and the slice between two polls.
inline constexpr uint32_t kComposeScriptTimeoutMs = 30u * 60u * 1000u;
inline constexpr uint32_t kScriptPollSliceMs = 100;

class TScriptHost {
 public:
  virtual ~TScriptHost() = default;
  // Runs Script synchronously and returns its value as UTF-8 text. Waits in
  // slices of kScriptPollSliceMs, calling Poll in each (a stop raises from it
  // and ends the call); after TimeoutMs raises EAutomationError "InDesign did
  // not answer within N s.". Returns or raises only when nothing can still
  // write the script's output file.
  virtual std::string DoScript(const std::string& Script, int32_t Language, uint32_t TimeoutMs,
                               const std::function<void()>& Poll) = 0;
};

// Makes the host for a program id such as "InDesign.Application".
using TScriptHostFactory = std::function<std::unique_ptr<TScriptHost>(const std::string& ProgramId)>;

// The platform's factory: raises EAutomationError "InDesign automation is not
// available on this platform.".
TScriptHostFactory DefaultScriptHostFactory();
