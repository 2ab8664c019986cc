#pragma once
// Reading small projects written into a temporary folder, and looking at the
// article document and the log they give.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "foundation/OvrantXml.h"
#include "latexreader/LatexReader.h"
#include "platform/StackThread.h"
#include "tests/support/TestSupport.h"

namespace readertest {

constexpr size_t kReaderStack = 16u << 20;

struct TRead {
  lumovar::test::TempDir Dir;
  TStrings Log;
  TXmlDocument Doc;
  std::string Main;

  TXmlNode Root() const { return Doc.DocumentElement(); }
  std::string Path(const std::string& Name) const { return (Dir.path() / Name).string(); }
  // Log lines containing Part.
  std::vector<std::string> Lines(const std::string& Part) const {
    std::vector<std::string> Result;
    for (const std::string& Line : Log.Lines())
      if (Line.find(Part) != std::string::npos) Result.push_back(Line);
    return Result;
  }
  bool Logged(const std::string& Part) const { return !Lines(Part).empty(); }
  // How often the read logged a line beginning with Start: the lines
  // written, and the repeats that the read's end counts for each of them.
  int64_t Times(const std::string& Start) const {
    int64_t Result = 0;
    const std::string Repeat = ": the line \"";
    for (const std::string& Line : Log.Lines()) {
      if (Line.starts_with(Start)) {
        ++Result;
        continue;
      }
      const size_t Quote = Line.find(Repeat);
      const size_t Count = Line.rfind("\" was repeated ");
      if (!Line.starts_with("INFO | ") || Quote == std::string::npos || Count == std::string::npos) continue;
      if (Line.compare(Quote + Repeat.size(), Start.size(), Start) != 0) continue;
      Result += std::stoll(Line.substr(Count + 15));
    }
    return Result;
  }
  // The paragraphs' texts, runs joined, one entry per p.
  std::vector<std::string> Paragraphs() const {
    std::vector<std::string> Result;
    for (TXmlNode P : SelectNodes(Root(), "/article/p")) {
      std::string Text;
      for (TXmlNode Child : P.children()) Text += GetNodeText(Child);
      Result.push_back(Text);
    }
    return Result;
  }
  std::string Text() const {
    std::string All;
    for (const std::string& P : Paragraphs()) All += (All.empty() ? "" : "|") + P;
    return All;
  }
};

// Writes Files (name -> content) and reads "main.tex" (or the first file named
// Main); a read that raises is reported through Error.
inline void Read(TRead& R, const std::map<std::string, std::string>& Files, std::string* Error = nullptr,
                 bool LayoutFlag = false, const std::string& Main = "main.tex") {
  for (const auto& [Name, Content] : Files) {
    std::filesystem::create_directories((R.Dir.path() / Name).parent_path());
    lumovar::test::WriteAllText(R.Dir.path() / Name, Content);
  }
  R.Main = R.Path(Main);
  // Reads run on the conversion thread's stack size, as in the program.
  platform::RunWithStack(kReaderStack, [&] {
    try {
      R.Doc = ReadLatexProject(R.Main, &R.Log, LayoutFlag);
      if (Error != nullptr) Error->clear();
    } catch (const Exception& E) {
      if (Error == nullptr) throw;
      *Error = E.Message();
    }
  });
}

inline std::string Body(const std::string& Text) { return "\\begin{document}\n" + Text + "\n\\end{document}\n"; }

}  // namespace readertest
