// Program entry. The main window comes with the desktop shell; until then the
// program says what it is and which parts it already has.
#include <cstdio>

#include "equations/OvrantMath.h"

int main() {
  // Started as the equation worker: serve the client and end, before anything
  // else of the program exists.
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  std::puts("Lumovar 0.1 - LaTeX <-> IDML converter.");
  std::puts("The main window is not built yet: this build has the foundation libraries only.");
  return 0;
}
