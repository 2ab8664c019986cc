/*
 * Finds xelatex, runs it once on a .tex file and picks the errors out of its log. RunXeLatex asks
 * FindXeLatex for the program, starts it, waits, and reads the log even after a timeout or a
 * failed run.
 */
#include "tests/support/XeLatex.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/ChildProcess.h"

namespace lumovar::test {

namespace fs = std::filesystem;

fs::path FindXeLatex() {
  const char* Path = std::getenv("PATH");
  if (!Path) return {};
  std::stringstream Entries(Path);
  std::string Entry;
  while (std::getline(Entries, Entry, ':')) {
    if (Entry.empty() || Entry.front() != '/') continue;  // a relative entry depends on where we stand
    const fs::path Candidate = fs::path(Entry) / "xelatex";
    std::error_code Ec;
    const fs::file_status Status = fs::status(Candidate, Ec);
    if (Ec || !fs::is_regular_file(Status)) continue;
    if ((Status.permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    return Candidate;  // by the name found, never the link's target
  }
  return {};
}

XeLatexResult RunXeLatex(const fs::path& TexFile, uint32_t TimeoutMS) {
  XeLatexResult Result;
  const fs::path Program = FindXeLatex();
  if (Program.empty()) return Result;
  platform::ChildOptions Options;
  Options.WorkingFolder = TexFile.parent_path().string();
  // TeX may write files only below the folder it runs in.
  Options.Environment = {{"openout_any", "p"}};
  platform::ChildProcess Child;
  // The file goes by its bare name because the child runs in that file's folder.
  const std::vector<std::string> Arguments = {"xelatex", "-no-shell-escape", "-halt-on-error",
                                              "-interaction=nonstopmode", TexFile.filename().string()};
  if (Child.Start(Program.string(), Arguments, Options) != 0) return Result;
  Result.Started = true;
  Result.Finished = Child.WaitFor(TimeoutMS);
  if (!Result.Finished) {
    Child.Terminate(124);
    Child.WaitFor(5000);
  }
  Result.ExitCode = Child.ExitCode();
  fs::path LogFile = TexFile;
  LogFile.replace_extension(".log");
  // With no log file, nothing is inserted and Log stays empty.
  std::ifstream In(LogFile, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  Result.Log = Text.str();
  return Result;
}

std::string XeLatexErrors(const std::string& Log) {
  std::string Out;
  std::stringstream Lines(Log);
  std::string Line;
  int Following = 0;
  while (std::getline(Lines, Line)) {
    if (!Line.empty() && Line.front() == '!') Following = 3;
    if (Following > 0) {
      Out += Line + "\n";
      --Following;
    }
  }
  // Without a '!' line the log's tail stands in: of 5000 bytes, the last 2000, from offset 3000.
  return Out.empty() && !Log.empty() ? Log.substr(Log.size() > 2000 ? Log.size() - 2000 : 0) : Out;
}

}  // namespace lumovar::test
