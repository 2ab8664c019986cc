// Arbitrary bytes as the main file of a project. The read must end in an
// article document or one of the reader's errors (a fatal limit, invalid
// UTF-8), never a crash or a hang. It runs on the conversion thread's 16 MiB
// stack, as in the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "platform/StackThread.h"

namespace {

// A private folder for the main file, removed when the fuzzer exits.
struct TFolder {
  std::filesystem::path Path;
  TFolder() {
    std::random_device Random;
    Path = std::filesystem::temp_directory_path() /
           ("lumovar-fuzz-project-" + std::to_string(Random()) + "-" + std::to_string(Random()));
    std::filesystem::create_directories(Path);
  }
  ~TFolder() {
    std::error_code Error;
    std::filesystem::remove_all(Path, Error);
  }
};

const std::filesystem::path& Folder() {
  static const TFolder Holder;
  return Holder.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::filesystem::path Main = Folder() / "main.tex";
  std::filesystem::remove(Main);
  WriteNewFile(Main.string(), std::span<const uint8_t>(Data, Size));
  platform::RunWithStack(16u << 20, [&] {
    TStrings Log;
    try {
      TXmlDocument Doc = ReadLatexProject(Main.string(), &Log, (Size & 1) != 0);
      SerializeXml(Doc);
    } catch (const Exception&) {
    }
  });
  return 0;
}
