// Program entry. The main window comes with the desktop shell; until then the
// program says what it is and which parts it already has.
#include <cstdio>

int main() {
  std::puts("Lumovar 0.1 - LaTeX <-> IDML converter.");
  std::puts("The main window is not built yet: this build has the foundation libraries only.");
  return 0;
}
