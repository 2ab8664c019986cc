// Arbitrary bytes as main.aux beside an older main.tex whose labels the
// records can name. The import must end in an article document or one of
// the reader's errors, never a crash or a hang; it runs on the conversion
// thread's 16 MiB stack, as in the program.
#include <chrono>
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

namespace fs = std::filesystem;

namespace {

constexpr const char* kMain =
    "\\documentclass{article}\n\\begin{document}\n"
    "\\newcounter{c}\\refstepcounter{c}\\label{s}\\refstepcounter{c}\\label{t}\\label{f}\n"
    "\\refstepcounter{c}\\label{e}\\refstepcounter{c}\\label{a1}\\label{c1}\\label{app}\n"
    "\\ref{s} \\pageref{t} \\nameref{e} \\eqref{a1} \\pageref*{f} \\nameref{c1} \\hyperref[s]{x}\n"
    "\\hypertarget{h}{y} \\hyperlink{h}{z}\n\\end{document}\n";

const fs::path& Folder() {
  static const fs::path Path = [] {
    fs::path P = fs::temp_directory_path() / ("lumovar-fuzz-aux-" + std::to_string(reinterpret_cast<uintptr_t>(&Folder)));
    fs::create_directories(P);
    const std::string Main = kMain;
    fs::remove(P / "main.tex");
    WriteNewFile((P / "main.tex").string(), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Main.data()), Main.size()));
    fs::last_write_time(P / "main.tex", fs::file_time_type::clock::now() - std::chrono::hours(1));
    return P;
  }();
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const fs::path Aux = Folder() / "main.aux";
  fs::remove(Aux);
  WriteNewFile(Aux.string(), std::span<const uint8_t>(Data, Size));
  platform::RunWithStack(16u << 20, [&] {
    TStrings Log;
    try {
      TXmlDocument Doc = ReadLatexProject((Folder() / "main.tex").string(), &Log, (Size & 1) != 0);
      SerializeXml(Doc);
    } catch (const Exception&) {
    }
  });
  return 0;
}
