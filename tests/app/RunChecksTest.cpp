// The checks of a run's inputs, and the IDML -> LaTeX pipeline on its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/OvrantEngine.h"
#include "equations/OvrantMath.h"
#include "foundation/OvrantErrors.h"
#include "foundation/OvrantLog.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using lumovar::test::TempDir;

TEST(RunChecks, InputFilesAreTrimmedExpandedAndCheckedInOrder) {
  TempDir Dir;
  lumovar::test::WriteAllText(Dir / "main.TEX", "x");
  // A named pipe exists on disk but is no regular file; like the folder below, it must be reported
  // as not found.
  ASSERT_EQ(::mkfifo((Dir / "pipe.tex").c_str(), 0600), 0);
  fs::create_directory(Dir / "folder.tex");
  const std::string D = Dir.path().string();
  // The folder sub does not exist, so ".." is resolved in the text of the path. The extension
  // matches without regard to case, while the name keeps its own spelling.
  EXPECT_EQ(RequireInputFile("  " + D + "/sub/../main.TEX ", ".tex"), D + "/main.TEX");
  struct TCase {
    std::string Path, Ext, Message;
  } Cases[] = {
      {" \t", ".tex", "Не выбран файл .tex"},
      {D + "/main.txt", ".tex", "Недопустимое расширение: " + D + "/main.txt"},
      {D + "/main", ".tex", "Недопустимое расширение: " + D + "/main"},
      {D + "/none.tex", ".tex", "Файл не найден: " + D + "/none.tex"},
      {D + "/pipe.tex", ".tex", "Файл не найден: " + D + "/pipe.tex"},
      {D + "/folder.tex", ".tex", "Файл не найден: " + D + "/folder.tex"},
  };
  for (const TCase& C : Cases) {
    try {
      RequireInputFile(C.Path, C.Ext);
      ADD_FAILURE() << C.Path;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
      // The expected class follows from the message: a missing file has its own exception type,
      // and the other refusals are argument errors.
      EXPECT_STREQ(E.ClassName(), C.Message.rfind("Файл не найден", 0) == 0 ? "EFileNotFoundException"
                                                                            : "EArgumentException");
    }
  }
}

// An output folder comes back trimmed and with exactly one closing slash, whether none or two were
// given.
TEST(RunChecks, OutputFolderAndSameFiles) {
  TempDir Dir;
  const std::string D = Dir.path().string();
  EXPECT_EQ(RequireOutputFolder(" " + D + "/out "), D + "/out/");
  EXPECT_EQ(RequireOutputFolder(D + "/out//"), D + "/out/");
  EXPECT_THROW(RequireOutputFolder("  "), EArgumentException);
  lumovar::test::WriteAllText(Dir / "a.idml", "x");
  fs::create_symlink(Dir / "a.idml", Dir / "link.idml");
  // Two spellings of one path are the same file, even though folder x does not exist.
  EXPECT_FALSE(FilesDiffer(D + "/a.idml", D + "/x/../a.idml"));
  // Links are followed, so writing to one name would overwrite the other.
  EXPECT_FALSE(FilesDiffer(D + "/a.idml", D + "/link.idml"));
  EXPECT_TRUE(FilesDiffer(D + "/a.idml", D + "/A.idml"));
  // A file that does not exist yet counts as different from an existing one.
  EXPECT_TRUE(FilesDiffer(D + "/a.idml", D + "/b.idml"));
}

// Runs the conversion without a task around it; the saved path must equal the target exactly.
TEST(IdmlToLatexPipeline, ExportsThePackageToTheTarget) {
  TempDir Dir;
  TOvrantLog Log(30000, (Dir / "run.log").string());
  TOvrantMath Math("EPS", "", &Log, false);
  TOvrantSettings Settings;
  Settings.IdmlFile = lumovar::test::FixturePath("idml/plain-template.idml").string();
  std::string Saved;
  const std::string Target = (Dir / "main.tex").string();
  ConvertIdmlToLatex(Settings, Log, Math, Target, Saved);
  EXPECT_EQ(Saved, Target);
  EXPECT_NE(lumovar::test::ReadAllText(Target).find("Text placeholder"), std::string::npos);
  EXPECT_NE(Log[0].find("| BEGIN | Открытие IDML | " + Settings.IdmlFile), std::string::npos);
  EXPECT_EQ(Math.WorkerPid(), 0);  // this direction never starts the worker
}
