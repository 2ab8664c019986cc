#pragma once
// Runs the real xelatex of the machine on a .tex file, as the program runs
// it: found in the absolute entries of PATH and started by that path (the
// name decides the format), with an argument vector, no shell escape, in the
// file's folder, in a process group of its own, bounded in time.
#include <cstdint>
#include <filesystem>
#include <string>

namespace lumovar::test {

struct XeLatexResult {
  bool Started = false;
  bool Finished = false;  // false: ended after the time limit
  uint32_t ExitCode = 0;
  std::string Log;  // the .log file's text, when there is one
  bool Succeeded() const { return Started && Finished && ExitCode == 0; }
};

// The first executable "xelatex" in an absolute PATH entry; empty for none.
std::filesystem::path FindXeLatex();

// One run on TexFile (-no-shell-escape -halt-on-error -interaction=nonstopmode),
// at most TimeoutMS, its whole process group ended afterwards.
XeLatexResult RunXeLatex(const std::filesystem::path& TexFile, uint32_t TimeoutMS = 120000);

// The lines of an xelatex log that report errors ("! ..." and the line after).
std::string XeLatexErrors(const std::string& Log);

}  // namespace lumovar::test
