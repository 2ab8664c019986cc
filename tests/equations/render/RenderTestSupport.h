#pragma once
// What the rendering tests share: a fresh temporary folder that is also the
// process's temporary folder (so the worker's root folder lands in it), the
// stand-in's fault switch, and checks on log lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace rendertest {

inline constexpr const char* FaultVariable = "LUMOVAR_MT6_FAULT";
// Makes the worker this test program starts a scripted fake ("broken-reply").
inline constexpr const char* FakeWorkerVariable = "LUMOVAR_TEST_FAKE_WORKER";
// Makes this test program a client that dies while rendering (RenderTestMain).
inline constexpr const char* DyingClientSwitch = "--render-test-dying-client";

class TRenderEnvironment {
 public:
  explicit TRenderEnvironment(const std::string& Fault = std::string()) {
    const char* tmp = std::getenv("TMPDIR");
    FSavedTmp = tmp ? tmp : "";
    platform::SetEnvironmentValue("TMPDIR", FDir.path().string());
    platform::SetEnvironmentValue(FaultVariable, Fault);
  }
  ~TRenderEnvironment() {
    platform::SetEnvironmentValue(FaultVariable, "");
    platform::SetEnvironmentValue("TMPDIR", FSavedTmp);
  }
  std::string operator/(const std::string& Name) const { return (FDir / Name).string(); }
  // Entries of the folder whose names begin with Prefix.
  std::vector<std::string> Leftovers(const std::string& Prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : FDir.entries())
      if (e.rfind(Prefix, 0) == 0) out.push_back(e);
    return out;
  }

 private:
  lumovar::test::TempDir FDir;
  std::string FSavedTmp;
};

// Each expected text is found in a later line than the one before it.
inline void ExpectLinesInOrder(const TStrings& Log, const std::vector<std::string>& Expected) {
  int from = 0;
  for (const std::string& text : Expected) {
    int found = -1;
    for (int i = from; i < Log.Count(); ++i)
      if (Log[i].find(text) != std::string::npos) {
        found = i;
        break;
      }
    if (found < 0) {
      std::string all;
      for (const std::string& l : Log.Lines()) all += l + "\n";
      ADD_FAILURE() << "missing, in order: \"" << text << "\"\nlog:\n" << all;
      return;
    }
    from = found + 1;
  }
}

inline int CountLines(const TStrings& Log, const std::string& Text) {
  int n = 0;
  for (const std::string& l : Log.Lines()) n += l.find(Text) != std::string::npos;
  return n;
}

}  // namespace rendertest
