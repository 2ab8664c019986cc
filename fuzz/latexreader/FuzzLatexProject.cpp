// Arbitrary bytes as the main file of a project. The read must end in an
// article document or one of the reader's errors (a fatal limit, invalid
// UTF-8), never a crash or a hang. It runs on the conversion thread's 16 MiB
// stack, as in the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "platform/StackThread.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path Path = [] {
    std::filesystem::path P = std::filesystem::temp_directory_path() /
                              ("lumovar-fuzz-project-" + std::to_string(reinterpret_cast<uintptr_t>(&Folder)));
    std::filesystem::create_directories(P);
    return P;
  }();
  return Path;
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
