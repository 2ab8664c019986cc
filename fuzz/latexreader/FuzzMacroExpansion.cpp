// Macro machinery from the input: a definition, a call in the document, a
// formula, a file-name argument and an xparse signature, separated by TABs
// (one UTF-16 unit per byte). Every reader ends in a result, a refusal or a
// named fatal limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "latexreader/LatexReaderCore.h"
#include "platform/StackThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Parts[5];
  size_t Part = 0;
  for (size_t I = 0; I < Size; ++I) {
    if (Data[I] == '\t' && Part < 4) ++Part;
    else Parts[Part].push_back(char16_t(Data[I]));
  }
  platform::RunWithStack(16u << 20, [&] {
    TStrings Log;
    TReader Reader;
    Reader.Log = &Log;
    Reader.Name = "/fuzz/main.tex";
    try {
      Reader.ParseText(Parts[0]);
      Reader.ParseText(Parts[1]);
    } catch (const Exception&) {
    }
    std::u16string Expanded, Name;
    Reader.ExpandMathSource(Parts[2], Expanded);
    Reader.ResolveFileArgument(Parts[3], Name);
    TMacro Macro;
    Reader.ParseArgSpec(Macro, Parts[4], (Size & 1) != 0);
  });
  return 0;
}
