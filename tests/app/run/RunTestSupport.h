#pragma once
// What the run's tests share: a project folder with a LaTeX source and its
// pictures, the test template, a run log in the folder, and checks on lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantSettings.h"
#include "tests/support/TestSupport.h"

namespace runtest {

namespace fs = std::filesystem;

// The message of a log line, without its time stamp.
inline std::string Message(const std::string& Line) {
  size_t At = Line.find(" | ");
  return At == std::string::npos ? Line : Line.substr(At + 3);
}

inline std::string AllLines(const TStrings& Log) {
  std::string All;
  for (const std::string& L : Log.Lines()) All += Message(L) + "\n";
  return All;
}

// Each text begins a later line than the one before it.
inline void ExpectLinesInOrder(const TStrings& Log, const std::vector<std::string>& Expected) {
  int From = 0;
  for (const std::string& Text : Expected) {
    int Found = -1;
    for (int I = From; I < Log.Count() && Found < 0; ++I)
      if (Message(Log[I]).rfind(Text, 0) == 0) Found = I;
    if (Found < 0) {
      ADD_FAILURE() << "missing, in order: \"" << Text << "\"\nlog:\n" << AllLines(Log);
      return;
    }
    From = Found + 1;
  }
}

inline int CountLines(const TStrings& Log, const std::string& Prefix) {
  int N = 0;
  for (const std::string& L : Log.Lines()) N += Message(L).rfind(Prefix, 0) == 0;
  return N;
}

inline bool HasLine(const TStrings& Log, const std::string& Prefix) { return CountLines(Log, Prefix) > 0; }

// A valid PNG of one grey pixel.
inline std::vector<uint8_t> TinyPng() {
  std::vector<uint8_t> Out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto Chunk = [&](const char* Type, std::vector<uint8_t> Data) {
    uint32_t N = static_cast<uint32_t>(Data.size());
    for (int S = 24; S >= 0; S -= 8) Out.push_back(static_cast<uint8_t>(N >> S));
    std::vector<uint8_t> Body(Type, Type + 4);
    Body.insert(Body.end(), Data.begin(), Data.end());
    Out.insert(Out.end(), Body.begin(), Body.end());
    uint32_t Crc = static_cast<uint32_t>(crc32(0, Body.data(), static_cast<uInt>(Body.size())));
    for (int S = 24; S >= 0; S -= 8) Out.push_back(static_cast<uint8_t>(Crc >> S));
  };
  Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  uint8_t Raw[2] = {0, 0x80};
  uLongf Size = compressBound(2);
  std::vector<uint8_t> Z(Size);
  compress(Z.data(), &Size, Raw, 2);
  Z.resize(Size);
  Chunk("IDAT", Z);
  Chunk("IEND", {});
  return Out;
}

// A project folder, an output folder and the settings of a LaTeX -> IDML run.
struct TRunFolder {
  lumovar::test::TempDir Dir;
  fs::path Project, Output;
  TOvrantSettings Settings;
  TRunFolder() {
    Project = Dir / "project";
    Output = Dir / "out";
    fs::create_directories(Project);
    Settings.Defaults();
    Settings.StyleProfile.clear();
    Settings.TexFile = (Project / "main.tex").string();
    Settings.TemplateFile = lumovar::test::FixturePath("idml/plain-template.idml").string();
    Settings.IdmlOutputDir = Output.string();
    Settings.IdmlName = "article";
    Settings.SourceLayout = false;
  }
  void Source(const std::string& Body) {
    lumovar::test::WriteAllText(Project / "main.tex",
                                "\\documentclass{article}\n\\usepackage{graphicx}\n\\begin{document}\n" + Body +
                                    "\n\\end{document}\n");
  }
  std::string LogFile() const { return (Dir / "run.log").string(); }
  std::string Target() const { return (Output / "article.idml").string(); }
};

}  // namespace runtest
