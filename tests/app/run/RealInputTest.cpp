// Real documents from Debian's TeX Live: LaTeX's own samples, and dvipdfm's
// sample article with its JPEG and PDF pictures.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/OvrantRun.h"
#include "foundation/OvrantErrors.h"
#include "idml/IdmlPackage.h"
#include "latexreader/LatexReader.h"
#include "tests/app/run/RunTestSupport.h"

using namespace runtest;

namespace {

const fs::path kBase = "/usr/share/texlive/texmf-dist/tex/latex/base";
const fs::path kDvipdfm = "/usr/share/doc/texlive-doc/dvipdfm";

// Runs Main (copied with Files into the project folder); returns the failure, if any.
std::string Convert(TRunFolder& F, const fs::path& Main, const std::vector<fs::path>& Files, TOvrantLog& Log) {
  for (const fs::path& File : Files) fs::copy_file(File, F.Project / File.filename());
  F.Settings.TexFile = (F.Project / Main.filename()).string();
  std::string Saved;
  try {
    RunConversion(F.Settings, true, Log, Saved);
  } catch (const Exception& E) {
    return E.Message();
  }
  EXPECT_EQ(Saved, F.Target());
  return std::string();
}

// The story writer places equation and picture frames once its graphic stage
// exists; until then a document with either is refused whole and rolled back.
void ExpectSaved(const std::string& Error, TRunFolder& F, TOvrantLog& Log) {
  ASSERT_EQ(Error, "") << AllLines(Log);
  EXPECT_NO_THROW(TIdmlPackage Package(F.Target()));
  // The math engine may report its disconnect after the save.
  EXPECT_EQ(CountLines(Log, "OK | Результат сохранён | " + F.Target()), 1) << AllLines(Log);
}

}  // namespace

TEST(RealInput, LatexSamples) {
  for (const char* Name : {"small2e.tex", "sample2e.tex"}) {
    if (!fs::exists(kBase / Name)) GTEST_SKIP() << "texlive-latex-base is not installed";
    TRunFolder F;
    TOvrantLog Log(30000, F.LogFile());
    std::string Error = Convert(F, kBase / Name, {kBase / Name}, Log);
    ExpectLinesInOrder(Log, {"BEGIN | Разбор проекта | ", "OK | Модель | Абзацев ", "INFO | Подготовка | Формул "});
    ExpectSaved(Error, F, Log);
  }
}

TEST(RealInput, AnArticleWithPictures) {
  if (!fs::exists(kDvipdfm / "sample.tex")) GTEST_SKIP() << "texlive-base's documentation is not installed";
  TRunFolder F;
  TOvrantLog Log(30000, F.LogFile());
  std::string Error = Convert(F, kDvipdfm / "sample.tex",
                              {kDvipdfm / "sample.tex", kDvipdfm / "mwicks.jpeg", kDvipdfm / "transistor.pdf",
                               kDvipdfm / "something.pdf"},
                              Log);
  const std::string Im = (F.Output / "Images").string() + "/";
  ExpectLinesInOrder(Log, {"OK | Ресурс | " + (F.Project / "mwicks.jpeg").string() + " -> " + Im + "mwicks.jpeg",
                           "OK | Ресурс | " + (F.Project / "transistor.pdf").string() + " -> " + Im + "transistor.pdf",
                           "OK | Ресурс | " + (F.Project / "something.pdf").string() + " -> " + Im + "something.pdf",
                           "INFO | Подготовка | Формул "});
  EXPECT_TRUE(HasLine(Log, "INFO | Подготовка | Формул 0, размещений изображений 3, разных изображений 3, отказов 0"))
      << AllLines(Log);
  ExpectSaved(Error, F, Log);
}
