// The entry of the run's tests. Like every program that renders, it is also
// the equation worker: the check comes first.
#include <gtest/gtest.h>

#include "equations/OvrantMath.h"
#include "platform/ChildProcess.h"
#include "tests/app/run/ExportMeasure.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  // A measured export runs in a child of its own (with its parent's lock folder).
  if (const int Status = MeasureExportChild(argc, argv); Status >= 0) return Status;
  // The SDK session lock is one per user session: a lock folder of our own,
  // so that test programs running side by side never find MathType busy.
  lumovar::test::TempDir Locks;
  platform::SetEnvironmentValue("XDG_RUNTIME_DIR", Locks.path().string());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
