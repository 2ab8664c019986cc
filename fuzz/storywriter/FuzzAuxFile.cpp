// Arbitrary bytes as one auxiliary file beside a small article (the first
// byte picks .toc, .lof, .lot, .ind, .gls or .acr) beside a small article
// that shows each list twice: the contents, index and glossary stage must end
// with paragraphs or a logged fallback, never crash, hang or raise anything
// but a clean error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "platform/FileOps.h"
#include "storywriter/OvrantIndexes.h"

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

const char* const kExtensions[] = {".toc", ".lof", ".lot", ".ind", ".gls", ".acr"};

const char kArticle[] =
    "<article language='en'>"
    "<p heading='section' number='1'><r>Intro</r></p><p heading='subsection' number='1.1'><r>Part</r></p>"
    "<p role='figurecaption' number='1'><r>Fig</r></p><p role='tablecaption' number='1'><r>Tab</r></p>"
    "<contents kind='tableofcontents'/><contents kind='listoffigures'/><contents kind='listoftables'/>"
    "<index/><glossary type='all'><entry key='a' name='A' description='d'/></glossary>"
    // Each list again: built once, shared by both placeholders.
    "<contents kind='tableofcontents' depth='1'/><contents kind='tableofcontents'/><index/>"
    "<glossary type='main'><entry key='b' name='B'/></glossary></article>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static Scratch S;
  const std::string Main = (S.Dir / "main.tex").string();
  const std::string Aux = (S.Dir / ("main" + std::string(kExtensions[Data[0] % 6]))).string();
  for (const char* Ext : kExtensions) platform::RemoveFile((S.Dir / ("main" + std::string(Ext))).string());
  platform::RemoveFile(Main);
  {
    platform::FileHandle F;
    if (F.CreateNew(Main) || F.WriteAll("x", 1)) return 0;
  }
  {
    platform::FileHandle F;
    if (F.CreateNew(Aux) || F.WriteAll(Data + 1, Size - 1)) return 0;
  }
  for (bool Compose : {false, true}) {
    TXmlDocument Doc = ParseXmlBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kArticle), sizeof kArticle - 1), "a");
    TStrings Log;
    try {
      BuildIndexes(Doc.DocumentElement(), Main, &Log, Compose);
    } catch (const Exception&) {
    }
  }
  return 0;
}
