// Checking a package InDesign exported: a story of about 5 MB searched for
// markers the script should have removed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantXml.h"
#include "idml/IdmlPackage.h"
#include "recompose/OvrantLayout.h"

namespace {

void BM_ValidateComposedIdml(benchmark::State& State) {
  const std::filesystem::path Folder = std::filesystem::temp_directory_path() / ("lumovar-bench-" + NewLayoutKey());
  std::filesystem::create_directories(Folder);
  const std::string Path = (Folder / "export.idml").string();
  {
    TIdmlPackage Package(LUMOVAR_TEST_FIXTURES "/idml/plain-template.idml");
    TXmlDocument Story = Package.Xml("Stories/Story_u1.xml");
    TXmlNode Range = SelectSingleNode(Story.Node(), "//ParagraphStyleRange");
    const std::string Text(60, 'x');
    for (int I = 0; I < 27000; ++I) {
      TXmlNode Run = AddChild(Range, "CharacterStyleRange");
      SetAttr(Run, "AppliedCharacterStyle", "CharacterStyle/$ID/[No character style]");
      TXmlNode Content = AddChild(Run, "Content");
      Content.append_child(pugi::node_pcdata).set_value(Text.c_str());
    }
    Package.Save(Path, "Stories/Story_u1.xml", Story, Package.Styles(), false, nullptr, false);
  }
  const std::string Key = NewLayoutKey();
  for (auto _ : State) ValidateComposedIdml(Path, Key, nullptr);
  TIdmlPackage Written(Path);
  std::vector<uint8_t> StoryBytes;
  Written.TryBytes("Stories/Story_u1.xml", StoryBytes);
  State.counters["story MB"] = static_cast<double>(StoryBytes.size()) / 1e6;
  std::filesystem::remove_all(Folder);
}
BENCHMARK(BM_ValidateComposedIdml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
