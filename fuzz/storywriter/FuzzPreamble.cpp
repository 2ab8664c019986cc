// Arbitrary bytes as a root file: the preamble is a prefix of the text, or
// the one clean refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/OvrantErrors.h"
#include "storywriter/OvrantTikz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  try {
    const std::string Preamble = ExtractPreamble(Text);
    if (Text.compare(0, Preamble.size(), Preamble) != 0) std::abort();
    if (Text.find("{document}", Preamble.size()) == std::string::npos) std::abort();
  } catch (const EConvertError&) {
  }
  return 0;
}
