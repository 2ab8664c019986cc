// Key-list commands from the input: an expl3 block, then the optional key
// list and the items of a call, separated by TABs (one UTF-16 unit per byte).
// A block is recognised or refused; a call renders or fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/OvrantLog.h"
#include "latexreader/LatexProgramming.h"
#include "latexreader/LatexReaderCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Parts[3];
  size_t Part = 0;
  for (size_t I = 0; I < Size; ++I) {
    if (Data[I] == '\t' && Part < 2) ++Part;
    else Parts[Part].push_back(char16_t(Data[I]));
  }
  TStrings Log;
  TReader Reader;
  Reader.Log = &Log;
  Reader.Name = "/fuzz/main.tex";
  if (Parts[0].size() > kMaxExplBlock || !Reader.RecognizeExplBlock(Parts[0])) return 0;
  for (const auto& [Name, Macro] : Reader.Macros) {
    const auto* KeyList = dynamic_cast<const TKeyListMacro*>(Macro.get());
    if (KeyList == nullptr) continue;
    std::u16string Raw;
    KeyList->Render(Parts[1], Parts[2], Raw);
  }
  return 0;
}
