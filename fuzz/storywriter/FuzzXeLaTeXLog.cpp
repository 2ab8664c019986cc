// Arbitrary bytes as an xelatex log: decoded tolerantly and run through the
// checks with each exit code and PDF state; only EConvertError may escape,
// and its message must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"
#include "storywriter/OvrantTikz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Log = ValidUtf8(std::string_view(reinterpret_cast<const char*>(Data), Size));
  std::erase(Log, '\r');
  std::erase(Log, '\n');
  for (uint32_t Code : {0u, 1u})
    for (bool Pdf : {true, false}) {
      try {
        CheckXeLaTeXLog(Log, Code, Pdf);
      } catch (const EConvertError& E) {
        if (ValidUtf8(E.Message()) != E.Message()) std::abort();
      }
    }
  return 0;
}
