// The INI reader on arbitrary bytes: bad text is an EConvertError, and what
// it reads writes back to text that reads the same.
#include <cstdint>
#include <cstdlib>

#include "foundation/IniFiles.h"
#include "foundation/OvrantErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemIniFile ini;
  try {
    ini.LoadFromBytes(std::span<const uint8_t>(Data, Size));
  } catch (const EConvertError&) {
    return 0;
  }
  std::string text = ini.GetText();
  TMemIniFile back;
  back.SetText(text);
  if (back.GetText() != text) std::abort();
  for (const std::string& section : ini.ReadSections())
    for (const auto& [key, value] : ini.ReadSectionValues(section))
      if (back.ReadString(section, key, "\x01") != value) std::abort();
  return 0;
}
