// Program entry. The main window comes with the desktop shell; until then the
// program says what it is and which parts it already has.
#include <cstdio>

#include "equations/OvrantMath.h"

int main() {
  // Started as the equation worker: serve the client and end, before anything
  // else of the program exists.
  if (IsMathWorkerCommandLine()) RunMathWorkerAndExit();
  std::puts("Lumovar 0.1 - LaTeX <-> IDML converter.");
  std::puts("The main window and the conversion runs are not built yet. This build has the");
  std::puts("foundation, the IDML package and style libraries, the LaTeX <-> MTEF converter and");
  std::puts("the equation files with the rendering worker; the tests exercise them.");
  return 0;
}
