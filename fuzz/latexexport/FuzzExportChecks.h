#pragma once
// What every exported text must be, whatever the input: valid UTF-8, no
// control character but CR LF (and no DEL), braces balanced once escaped
// characters are skipped.
#include <cstdlib>
#include <string>

#include "foundation/OvrantXml.h"
#include "tests/latexexport/PreviewChildHook.h"

namespace fuzz_export {

inline void Check(bool Condition) {
  if (!Condition) std::abort();
}

inline void CheckText(const std::string& Text) {
  Utf8ToUtf16(Text);  // raises on invalid UTF-8
  int Depth = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    Check(C >= 0x20 || C == '\r' || C == '\n');
    Check(C != 0x7F);
    if (C == '\\') {
      ++I;
    } else if (C == '{') {
      ++Depth;
    } else if (C == '}') {
      --Depth;
      Check(Depth >= 0);
    }
  }
  Check(Depth == 0);
}

}  // namespace fuzz_export
