// The XML parse wrapper on arbitrary bytes: bad input is an EConvertError,
// and whatever parses serialises to text that parses again.
#include <cstdint>
#include <cstdlib>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TXmlDocument doc;
  try {
    doc = ParseXmlBytes(std::span<const uint8_t>(Data, Size), "fuzz.xml");
  } catch (const EConvertError&) {
    return 0;
  }
  std::vector<uint8_t> bytes = SerializeXml(doc);
  try {
    TXmlDocument again = ParseXmlBytes(bytes, "again.xml");
    if (SerializeXml(again) != bytes) std::abort();
  } catch (const EConvertError&) {
    std::abort();
  }
  return 0;
}
