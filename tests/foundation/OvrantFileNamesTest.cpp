// File and folder names the run checks and builds: devices, path
// characters, numbered free names, one file by many spellings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "foundation/OvrantErrors.h"
#include "foundation/OvrantFileNames.h"
#include "foundation/OvrantLog.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

// Device names are matched on the part before the dot, ignoring case and the blanks around it, so
// " nul .txt" is refused while COMX, con_ and COM10 pass. A superscript one counts as a digit,
// which is why LPT¹ is refused too.
TEST(PlainName, RefusesDevicesDotsAndPathCharactersAndTrims) {
  struct TCase {
    const char* Name;
    const char* Result;  // trimmed name, or the start of the refusal
  } Cases[] = {
      {"con.png", "Недопустимое имя файла или папки: con.png"},
      {"Com1.txt", "Недопустимое имя файла или папки: "},
      {"LPT\u00B9", "Недопустимое имя файла или папки: "},
      {"aux.png", "Недопустимое имя файла или папки: "},
      {"CONOUT$.x", "Недопустимое имя файла или папки: "},
      {" nul .txt", "Недопустимое имя файла или папки: "},
      {"a.", "Недопустимое имя файла или папки: a."},
      {"   ", "Недопустимое имя файла или папки: "},
      {"COMX.txt", "COMX.txt"},
      {"con_.txt", "con_.txt"},
      {"COM10", "COM10"},
      {"a:b", "Нужно имя без пути: a:b"},
      {"a\tb", "Нужно имя без пути: "},
      {"dir/a.png", "Нужно имя без пути: "},
      {"a\\b", "Нужно имя без пути: "},
      {"q?.png", "Нужно имя без пути: "},
      {"  Формулы  ", "Формулы"},
  };
  for (const TCase& C : Cases) {
    std::string Result;
    try {
      Result = CheckPlainName(C.Name);
    } catch (const EArgumentException& E) {
      Result = E.Message();
    }
    // A match at position 0 makes this a prefix test, so rows for refused names may give just the
    // start of the message.
    EXPECT_EQ(Result.rfind(C.Result, 0), 0u) << C.Name << " -> " << Result;
  }
}

// The number goes before the extension of the last path component: the dot in dir.x is not taken
// for one. Number 1 leaves the name as it is.
TEST(NumberedNames, NumberBeforeTheExtensionAndFirstFreeEntry) {
  EXPECT_EQ(NumberedFileName("dir/a.tex", 1), "dir/a.tex");
  EXPECT_EQ(NumberedFileName("dir/a.tex", 3), "dir/a-3.tex");
  EXPECT_EQ(NumberedFileName("dir.x/a", 3), "dir.x/a-3");
  TempDir Dir;
  std::string Main = (Dir / "main.tex").string();
  EXPECT_EQ(UniqueFileName(Main), Main);
  WriteAllText(Main, "");
  fs::create_directory(Dir / "main-2.tex");
  // A dangling link and a FIFO take a name as well.
  fs::create_symlink(Dir / "nowhere", Dir / "main-3.tex");
  ASSERT_EQ(::mkfifo((Dir / "main-4.tex").c_str(), 0600), 0);
  // The plain name and numbers 2 to 4 are taken by a file, a folder, a link and a FIFO, so 5 is
  // the first one free.
  EXPECT_EQ(UniqueFileName(Main), (Dir / "main-5.tex").string());
}

TEST(FileNames, SameFileAndCaseInsensitiveNames) {
  TempDir Dir;
  WriteAllText(Dir / "a.png", "x");
  fs::create_hard_link(Dir / "a.png", Dir / "b.png");
  // There is no folder x, so the file system could not resolve this spelling; "x/.." has to be
  // folded away first.
  EXPECT_TRUE(SameFilePath((Dir / "a.png").string(), (Dir / "x/../a.png").string()));
  // Two hard links are one file under different names, which comparing the paths as text would
  // miss.
  EXPECT_TRUE(SameFilePath((Dir / "a.png").string(), (Dir / "b.png").string()));
  EXPECT_FALSE(SameFilePath((Dir / "a.png").string(), (Dir / "A.png").string()));
  EXPECT_TRUE(SameFileNameText("Images", "images"));
  EXPECT_TRUE(SameFileNameText("Формулы", "ФОРМУЛЫ"));
  EXPECT_FALSE(SameFileNameText("Images", "Image"));
}

TEST(EnsureFolderTest, LogsFoundOrCreatedAndRefusesAFile) {
  TempDir Dir;
  TStrings Log;
  std::string Deep = (Dir / "a/b/c").string();
  EnsureFolder(Deep, &Log);
  // The first call makes the whole chain a, b, c and logs one line; the second finds it and logs
  // another.
  EnsureFolder(Deep, &Log);
  EXPECT_EQ(Log[0], "OK | Создана папка | " + Deep);
  EXPECT_EQ(Log[1], "OK | Папка найдена | " + Deep);
  WriteAllText(Dir / "file", "");
  EXPECT_THROW(EnsureFolder((Dir / "file").string(), &Log), EInOutError);
}
