// Reading a file a document names inside one of its folders: only a regular
// file of the allowed size, never through a link, a name from a system that
// ignores case found by its ASCII folding, and no read when the caller holds
// that file already.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/FileOps.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;
using lumovar::test::WriteAllText;

TEST(ReadFolderFile, OnlyRegularFilesOfTheAllowedSize) {
  TempDir Dir;
  WriteAllText(Dir / "Face.ttf", "0123456789abcdef");
  WriteAllText(Dir / "small.ttf", "0123");
  std::filesystem::create_symlink(Dir / "Face.ttf", Dir / "link.ttf");
  std::filesystem::create_directory(Dir / "folder.ttf");
  ASSERT_EQ(::mkfifo((Dir / "pipe.ttf").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink(Dir.path(), Dir / "linked-folder");
  struct TCase {
    std::filesystem::path Folder;
    const char* Name;
    int Expected;
  };
  const TCase Cases[] = {
      {Dir.path(), "Face.ttf", 0},
      {Dir.path(), "face.TTF", 0},  // found by its ASCII folding
      {Dir.path(), "missing.ttf", ENOENT},
      {Dir.path(), "small.ttf", EFBIG},
      {Dir.path(), "link.ttf", ELOOP},
      {Dir.path(), "folder.ttf", ENOTDIR},
      {Dir.path(), "pipe.ttf", EINVAL},
      {Dir.path(), "../Face.ttf", EINVAL},
      {Dir.path(), "", EINVAL},
      {Dir / "linked-folder", "Face.ttf", ENOTDIR},
      {Dir / "nowhere", "Face.ttf", ENOENT},
  };
  for (const TCase& C : Cases) {
    std::vector<uint8_t> Data;
    platform::FileIdentity Id;
    const int Error = platform::ReadFolderFile(C.Folder.string(), C.Name, 12, 64, nullptr, Data, Id);
    // A link given as the folder fails as ELOOP or ENOTDIR depending on the kernel's order of checks.
    if (C.Folder == Dir / "linked-folder")
      EXPECT_TRUE(Error == ENOTDIR || Error == ELOOP) << C.Name << " " << Error;
    else
      EXPECT_EQ(Error, C.Expected) << C.Name;
    if (Error == 0) {
      EXPECT_EQ(Data.size(), 16u);
      EXPECT_EQ(Id.Size, 16u);
    } else {
      EXPECT_TRUE(Data.empty()) << C.Name;
    }
  }
}

TEST(ReadFolderFile, TheCallerMayDeclineByIdentity) {
  TempDir Dir;
  WriteAllText(Dir / "Face.ttf", "0123456789abcdef");
  std::vector<uint8_t> Data;
  platform::FileIdentity First, Second;
  ASSERT_EQ(platform::ReadFolderFile(Dir.path().string(), "Face.ttf", 1, 64, nullptr, Data, First), 0);
  int Asked = 0;
  ASSERT_EQ(platform::ReadFolderFile(
                Dir.path().string(), "Face.ttf", 1, 64,
                [&](const platform::FileIdentity& Id) {
                  ++Asked;
                  return !(Id == First);
                },
                Data, Second),
            0);
  EXPECT_EQ(Asked, 1);
  EXPECT_TRUE(Data.empty());
  EXPECT_EQ(Second, First);
}
