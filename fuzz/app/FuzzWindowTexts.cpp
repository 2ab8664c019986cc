// Arbitrary text through the English reading of messages and previews: no
// crash, and the Russian interface gives its input back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/uMainLogic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TWindowTexts En;
  TWindowTexts Ru;
  Ru.SetRussian(true);
  volatile size_t Length = En.EnglishMessage(Text).size() + En.LocalizePreview(Text).size();
  (void)Length;
  if (Ru.EnglishMessage(Text) != Text || Ru.LocalizePreview(Text) != Text) __builtin_trap();
  return 0;
}
