// Arbitrary bytes opened as an IDML package: opening, listing parts, reading
// styles, stories and ids, and saving what opened, must end in a clean error
// or a result, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"

namespace {

struct Scratch {
  std::filesystem::path Dir;
  Scratch() {
    Dir = std::filesystem::temp_directory_path() / ("lumovar-fuzz-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(Dir);
  }
  ~Scratch() {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
};

void Exercise(const std::string& Input, const std::string& Output) {
  TIdmlPackage Package(Input);
  TStrings Stories, Spreads, Ids;
  Package.Parts("Story", Stories);
  Package.Parts("Spread", Spreads);
  TXmlDocument& Styles = Package.Styles();
  Package.CollectIds(Ids, nullptr);
  if (Stories.Count() == 0) return;
  const TXmlDocument Story = Package.Xml(Stories[0]);
  Package.Save(Output, Stories[0], Story, Styles, true, nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Scratch S;
  const std::string Input = (S.Dir / "input.idml").string();
  const std::string Output = (S.Dir / "output.idml").string();
  {
    std::ofstream Out(Input, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  try {
    Exercise(Input, Output);
  } catch (const Exception&) {
  }
  std::error_code Ec;
  std::filesystem::remove(Output, Ec);
  return 0;
}
