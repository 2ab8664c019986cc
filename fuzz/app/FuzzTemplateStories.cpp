// A package whose designmap, spread and story come from the input, read as the
// story menu lists it and as a pass chooses its story (by default, by Self and
// by part name). Only EConvertError, the readers' refusal, may come out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/OvrantEngine.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "idml/IdmlPackage.h"
#include "tests/idml/IdmlPackageTestZip.h"

namespace {

constexpr std::string_view kSeparator = "\n--8<--\n";

std::vector<std::string> Split(std::string_view Input) {
  std::vector<std::string> Parts;
  while (Parts.size() < 2) {
    size_t At = Input.find(kSeparator);
    if (At == std::string_view::npos) break;
    Parts.emplace_back(Input.substr(0, At));
    Input.remove_prefix(At + kSeparator.size());
  }
  Parts.emplace_back(Input);
  while (Parts.size() < 3) Parts.emplace_back();
  return Parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<std::string> Parts = Split(std::string_view(reinterpret_cast<const char*>(Data), Size));
  using lumovar::test::Bytes;
  const std::vector<uint8_t> Zip = lumovar::test::BuildRawZip({
      {"mimetype", Bytes(kIdmlMimetype), false},
      {"designmap.xml", Bytes(Parts[0])},
      {"Spreads/Spread_a.xml", Bytes(Parts[1])},
      {"Stories/Story_a.xml", Bytes(Parts[2])},
  });
  for (const char* Target : {"", "u1", "Stories/Story_a.xml"}) {
    try {
      TIdmlPackage Package(Zip, "fuzz.idml");
      TStrings Log;
      TStoryGeometry Geometry;
      std::string Member;
      std::vector<TTemplateStory> List;
      if (*Target == 0) ReadTemplateStories(Package, Target, Geometry, &Log, &List, Member);
      ReadTemplateStories(Package, Target, Geometry, &Log, nullptr, Member);
    } catch (const EConvertError&) {
    }
  }
  return 0;
}
