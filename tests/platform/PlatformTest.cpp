/*
 * Exercises the lock, file, folder, child-process and name-limit helpers of the platform layer on
 * real files, with a temporary folder for each test. Many of the calls return 0 or an errno value;
 * the tests expect the exact code and then look at the disk to see that a refused operation
 * changed nothing and left no partial file. Links, FIFOs, folders and taken names are put in the
 * way on purpose. The lock tests choose the lock folder through environment variables, which the
 * whole process shares, so these must be set before a lock is opened.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/NamedLock.h"
#include "platform/PlatformInfo.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;

TEST(NamedLock, TwoObjectsExcludeEachOtherAndTheWaitIsBounded) {
  TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // The "Local\" prefix is dropped and ".lock" is added.
  EXPECT_EQ(platform::NamedLock::FileFor("Local\\Lumovar.Log.Write.v1"), (dir / "Lumovar.Log.Write.v1.lock").string());
  // Separators left in the name become underscores, so a lock name cannot lead into another
  // folder.
  EXPECT_EQ(platform::NamedLock::FileFor("a/b\\c"), (dir / "a_b_c.lock").string());

  // Both objects live in one process and still exclude each other, so the lock belongs to the
  // object that took it and not to the process.
  platform::NamedLock a, b;
  ASSERT_EQ(a.Open("Local\\Test.Lock"), 0);
  ASSERT_EQ(b.Open("Local\\Test.Lock"), 0);
  int error = 0;
  EXPECT_EQ(a.Wait(0, error), platform::LockWait::Acquired);
  auto start = std::chrono::steady_clock::now();
  // The lower bound shows that the wait used its full 80 ms; the upper one is loose so that a busy
  // machine does not fail the test.
  EXPECT_EQ(b.Wait(80, error), platform::LockWait::TimedOut);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(80));
  EXPECT_LT(waited, std::chrono::seconds(5));
  a.Release();
  EXPECT_EQ(b.Wait(0, error), platform::LockWait::Acquired);
  struct stat st;
  ASSERT_EQ(stat((dir / "Test.Lock.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::filesystem::create_symlink(dir / "elsewhere", dir / "Link.lock");
  platform::NamedLock viaLink;
  EXPECT_NE(viaLink.Open("Link"), 0);  // never follows a planted link
  // Waiting on a lock that never opened reports Failed at once instead of timing out or seeming to
  // succeed.
  EXPECT_EQ(viaLink.Wait(0, error), platform::LockWait::Failed);
}

TEST(MoveFile, NeverReplacesWithoutBeingAsked) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  lumovar::test::WriteAllText(a, "A");
  lumovar::test::WriteAllText(b, "B");
  EXPECT_EQ(platform::MoveFile(a, b, false), EEXIST);
  EXPECT_EQ(platform::MoveFileByLink(a, b), EEXIST);
  EXPECT_EQ(lumovar::test::ReadAllText(a), "A");
  EXPECT_EQ(lumovar::test::ReadAllText(b), "B");
  EXPECT_EQ(platform::MoveFileByLink(a, c), 0);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(lumovar::test::ReadAllText(c), "A");
  EXPECT_EQ(platform::MoveFile(c, b, true), 0);
  EXPECT_EQ(lumovar::test::ReadAllText(b), "A");
  EXPECT_EQ(platform::RemoveFile(b), 0);
  // Removing a file that is already gone counts as success, so callers may repeat a clean-up.
  EXPECT_EQ(platform::RemoveFile(b), 0);
}

TEST(ReadRegularFile, BoundedAndOnlyRegularFiles) {
  TempDir dir;
  lumovar::test::WriteAllText(dir / "f", "12345");
  std::vector<uint8_t> data;
  EXPECT_EQ(platform::ReadRegularFile((dir / "f").string(), 5, data), 0);
  EXPECT_EQ(data.size(), 5u);
  // The bound is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(platform::ReadRegularFile((dir / "f").string(), 4, data), EFBIG);
  // The vector still held five bytes from the read before, so being empty here shows that a failed
  // read clears it.
  EXPECT_TRUE(data.empty());
  lumovar::test::WriteAllText(dir / "empty", "");
  // An empty file is a success with no data, so only the return value tells it from a failure.
  EXPECT_EQ(platform::ReadRegularFile((dir / "empty").string(), 4, data), 0);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(platform::ReadRegularFile(dir.path().string(), 4, data), EISDIR);
  EXPECT_EQ(platform::ReadRegularFile((dir / "none").string(), 4, data), ENOENT);
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would hang
  // here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::ReadRegularFile((dir / "fifo").string(), 4, data), EINVAL);  // and does not block
}

TEST(FileHandle, CreateNewRefusesAnExistingName) {
  TempDir dir;
  platform::FileHandle f;
  ASSERT_EQ(f.CreateNew((dir / "n").string()), 0);
  EXPECT_EQ(f.WriteAll("xy", 2), 0);
  uint64_t size = 0;
  EXPECT_EQ(f.Size(size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.CreateNew((dir / "n").string()), EEXIST);
  // The handle can be opened again after a refused CreateNew, and appending puts "z" after the
  // existing "xy".
  EXPECT_EQ(f.OpenForAppend((dir / "n").string()), 0);
  EXPECT_EQ(f.WriteAll("z", 1), 0);
  f.Close();
  EXPECT_EQ(lumovar::test::ReadAllText(dir / "n"), "xyz");
}

TEST(NamedLock, InTheSharedTemporaryFolderTheNameIsPerUserAndAStrangersFileIsRefused) {
  TempDir dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The values are copied because a later setenv or unsetenv may invalidate the pointers getenv
  // returned.
  std::string savedRuntime = runtime ? runtime : "";
  const char* tmp = std::getenv("TMPDIR");
  std::string savedTmp = tmp ? tmp : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir.path().c_str(), 1);
  const std::string uid = std::to_string(::geteuid());
  // With XDG_RUNTIME_DIR unset the folder comes from TMPDIR, and the user id goes before the
  // ending: user 1000 gets "Lumovar.Log.Write.v1.1000.lock". Users who share the folder thus do
  // not meet under one name.
  EXPECT_EQ(platform::NamedLock::FileFor("Local\\Lumovar.Log.Write.v1"),
            (dir / ("Lumovar.Log.Write.v1." + uid + ".lock")).string());
  platform::NamedLock mine;
  EXPECT_EQ(mine.Open("Mine"), 0);
  // Something else under our name: a FIFO, and a file of another user.
  ASSERT_EQ(::mkfifo(platform::NamedLock::FileFor("Pipe").c_str(), 0600), 0);
  platform::NamedLock pipe;
  EXPECT_EQ(pipe.Open("Pipe"), EPERM);
  const std::string foreign = platform::NamedLock::FileFor("Foreign");
  lumovar::test::WriteAllText(foreign, "");
  // Giving a file to another user normally needs privileges, so this check runs only where chown
  // succeeds. The group argument of -1 leaves the group as it is.
  if (::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
    platform::NamedLock stranger;
    EXPECT_EQ(stranger.Open("Foreign"), EPERM);
  }
  // An empty saved string stands for a variable that had no value before, so it is removed and not
  // set to an empty one.
  if (savedRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
  else setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  if (savedTmp.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", savedTmp.c_str(), 1);
}

// A folder inside one the caller chose, used by descriptor: a link under
// its name is refused, files are created, moved and copied inside it without
// following links, and copies are bounded.
TEST(FolderHandle, ChildFoldersAreNeverLinksAndCopiesAreBounded) {
  TempDir dir;
  namespace fs = std::filesystem;
  platform::FolderHandle root, child, linked;
  ASSERT_EQ(root.Open(dir.path().string()), 0);
  bool created = false;
  EXPECT_EQ(child.OpenChild(root, "Images", true, created), 0);
  EXPECT_TRUE(created);
  // Opening an existing folder also succeeds; the flag is written on both calls and tells whether
  // this one made the folder.
  EXPECT_EQ(child.OpenChild(root, "Images", true, created), 0);
  EXPECT_FALSE(created);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Linked");
  EXPECT_EQ(linked.OpenChild(root, "Linked", true, created), ELOOP);
  // A child name must be a single plain component, since ".." or a slash would reach outside the
  // folder that was opened.
  EXPECT_EQ(linked.OpenChild(root, "..", false, created), EINVAL);
  EXPECT_EQ(linked.OpenChild(root, "a/b", false, created), EINVAL);
  lumovar::test::WriteAllText(dir / "file", "x");
  EXPECT_EQ(linked.OpenChild(root, "file", false, created), ENOTDIR);

  const std::string source = (dir / "source").string();
  lumovar::test::WriteAllText(source, std::string(1000, 'p'));
  platform::FileIdentity id;
  ASSERT_EQ(platform::RegularFileIdentity(source, id), 0);
  // The source has 1000 bytes, so 999 is one too few, while the copy further down passes with
  // exactly 1000.
  EXPECT_EQ(child.CopyInto(source, "big", 999), EFBIG);
  EXPECT_FALSE(child.HasEntry("big"));
  EXPECT_EQ(platform::CopyRegularFileNew(source, (dir / "big").string(), 999), EFBIG);
  EXPECT_FALSE(fs::exists(dir / "big"));
  EXPECT_EQ(child.CopyInto(source, "t", 1000, &id), 0);
  lumovar::test::WriteAllText(source, "changed");
  // The identity was taken while the source held 1000 bytes. It now holds the seven of "changed",
  // so the copy is refused and no "u" appears.
  EXPECT_EQ(child.CopyInto(source, "u", 1000, &id), ESTALE);
  EXPECT_FALSE(child.HasEntry("u"));
  // A link planted under a target name: neither written through nor replaced.
  fs::create_symlink(dir / "elsewhere/victim", dir / "Images/link");
  EXPECT_EQ(child.CopyInto(source, "link", 1000), EEXIST);
  EXPECT_EQ(child.MoveNoReplace("t", "link"), EEXIST);
  // The link points at this name, so a write through the link would have created it.
  EXPECT_FALSE(fs::exists(dir / "elsewhere/victim"));
  EXPECT_EQ(child.MoveNoReplace("t", "final"), 0);
  EXPECT_EQ(child.EntryIdentity("link", id), ELOOP);
  EXPECT_EQ(child.EntryIdentity("final", id), 0);
  // The moved file keeps the 1000 bytes copied before the source was rewritten.
  EXPECT_EQ(id.Size, 1000u);
  EXPECT_EQ(child.RemoveFile("final"), 0);
  EXPECT_EQ(child.RemoveFile("final"), 0);
  // The planted link is still inside, so the folder counts as not empty until that entry is
  // removed as well.
  EXPECT_EQ(root.RemoveEmptyFolder("Images"), ENOTEMPTY);
  EXPECT_EQ(child.RemoveFile("link"), 0);
  EXPECT_EQ(root.RemoveEmptyFolder("Images"), 0);
}

// A child started with a file-size limit cannot write past it: it ends by
// SIGXFSZ, in its own folder, and leaves no core file there.
TEST(ChildProcess, AFileSizeLimitEndsAChildThatWritesPastIt) {
  TempDir dir;
  platform::ChildOptions options;
  options.WorkingFolder = dir.path().string();
  // The limit is 1048576 bytes. The first dd tries to write 64 blocks of 65536, or 4194304 bytes,
  // and so reaches the limit after 16 full blocks, which is why the file ends at exactly that
  // size.
  options.FileSizeLimit = 1 << 20;
  platform::ChildProcess child;
  ASSERT_EQ(child.Start("/bin/dd", {"dd", "if=/dev/zero", "of=big", "bs=65536", "count=64"}, options), 0);
  ASSERT_TRUE(child.WaitFor(20000));
  // A child ended by a signal has no exit code of its own, so the signal number is reported on top
  // of a fixed base.
  EXPECT_EQ(child.ExitCode(), platform::kSignalExitBase + SIGXFSZ);
  EXPECT_EQ(std::filesystem::file_size(dir / "big"), 1u << 20);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"big"});
  // Within the limit it runs as any child does; a missing program is refused at the start.
  platform::ChildProcess small;
  ASSERT_EQ(small.Start("/bin/dd", {"dd", "if=/dev/zero", "of=small", "bs=1024", "count=4"}, options), 0);
  ASSERT_TRUE(small.WaitFor(20000));
  EXPECT_EQ(small.ExitCode(), 0u);
  platform::ChildProcess missing;
  EXPECT_EQ(missing.Start((dir / "none").string(), {"none"}, options), ENOENT);
  EXPECT_FALSE(missing.Started());
}

TEST(CopyRegularFileNew, CopiesOnlyRegularFilesIntoANewName) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  std::string big(200000, 'x');
  // One different byte far into the file makes a block copied to the wrong place show up in the
  // comparison.
  big[123456] = 'y';
  lumovar::test::WriteAllText(a, big);
  EXPECT_EQ(platform::CopyRegularFileNew(a, b), 0);
  EXPECT_EQ(lumovar::test::ReadAllText(b), big);
  EXPECT_EQ(platform::CopyRegularFileNew(a, b), EEXIST);  // never overwrites
  EXPECT_EQ(platform::CopyRegularFileNew((dir / "none").string(), (dir / "c").string()), ENOENT);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::CopyRegularFileNew((dir / "fifo").string(), (dir / "c").string()), EINVAL);
  EXPECT_EQ(platform::CopyRegularFileNew(dir.path().string(), (dir / "c").string()), EISDIR);
  // Three refused copies named this target, and none of them may leave an empty or partial file.
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
  EXPECT_EQ(platform::CreateFolder((dir / "f").string()), 0);
  EXPECT_EQ(platform::CreateFolder((dir / "f").string()), EEXIST);
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // The link leads nowhere, so a check that follows it would call the name free, yet the name is
  // taken.
  EXPECT_EQ(platform::CreateFolder((dir / "dangling").string()), EEXIST);
}

// The plain-file moves of the equation files: only the very file that was
// checked (SyncAndMoveNew) or a plain file of one name within the bound
// (MoveRegularFileNew) moves; otherwise nothing changes and the caller writes
// the bytes itself.
TEST(MoveRegularFileNew, OnlyTheCheckedPlainFileMovesAndNeverOntoATakenName) {
  TempDir dir;
  const auto path = [&](const char* Name) { return (dir / Name).string(); };
  const auto identity = [](const std::string& Path) {
    platform::FileIdentity id;
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a lambda
    // that returns one.
    EXPECT_EQ(platform::RegularFileIdentity(Path, id), 0);
    return id;
  };
  lumovar::test::WriteAllText(path("a"), "checked");
  const platform::FileIdentity checked = identity(path("a"));
  lumovar::test::WriteAllText(path("taken"), "keep");
  EXPECT_EQ(platform::SyncAndMoveNew(path("a"), checked, path("taken")), EEXIST);
  EXPECT_EQ(lumovar::test::ReadAllText(path("taken")), "keep");
  platform::FileIdentity other = checked;
  // Everything but the size still matches, so this one difference must be enough to refuse the
  // move.
  other.Size += 1;
  EXPECT_EQ(platform::SyncAndMoveNew(path("a"), other, path("b")), ESTALE);  // changed since it was read
  std::filesystem::create_symlink(dir / "a", dir / "link");
  EXPECT_EQ(platform::SyncAndMoveNew(path("link"), checked, path("b")), ESTALE);
  std::filesystem::create_hard_link(dir / "a", dir / "second");
  // The identity is taken again after the hard link is made, so the refusal comes from the second
  // name and not from outdated data.
  EXPECT_EQ(platform::SyncAndMoveNew(path("a"), identity(path("a")), path("b")), ESTALE);  // another name
  EXPECT_EQ(platform::MoveRegularFileNew(path("a"), path("b"), 100), EINVAL);
  std::filesystem::remove(dir / "second");
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
  // Adding and removing a hard link updates the file's change time, so the earlier identity is not
  // reused here.
  EXPECT_EQ(platform::SyncAndMoveNew(path("a"), identity(path("a")), path("b")), 0);
  EXPECT_EQ(lumovar::test::ReadAllText(path("b")), "checked");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));

  EXPECT_EQ(platform::MoveRegularFileNew(path("b"), path("c"), 3), EFBIG);
  // The link dangles by now because "a" has moved away; EINVAL instead of ENOENT shows that the
  // link itself is examined, not its target.
  EXPECT_EQ(platform::MoveRegularFileNew(path("link"), path("c"), 100), EINVAL);
  EXPECT_EQ(platform::MoveRegularFileNew(path("b"), path("taken"), 100), EEXIST);
  EXPECT_EQ(platform::MoveRegularFileNew(path("none"), path("c"), 100), ENOENT);
  EXPECT_EQ(platform::MoveRegularFileNew(path("b"), path("c"), 100), 0);
  EXPECT_EQ(lumovar::test::ReadAllText(path("c")), "checked");
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

// The limits a run checks its output names against: those of the file system
// of the output folder, or of the nearest folder above it while it does not
// exist yet.
TEST(PlatformInfo, NameLimitsOfAFolderThatDoesNotExistYetAreThoseAboveIt) {
  TempDir dir;
  const size_t here = platform::MaxFileNameBytes(dir.path());
  EXPECT_GE(here, 14u);  // the least POSIX allows
  // Two levels are missing, so the search for an existing folder has to climb more than one step.
  EXPECT_EQ(platform::MaxFileNameBytes(dir / "not" / "yet"), here);
  // Linux counts the closing null byte in its path limit of 4096, which leaves 4095 for the text.
  EXPECT_EQ(platform::MaxPathBytes(), 4095u);
  EXPECT_TRUE(platform::CanWriteFolder(dir.path()));
  // Unlike the name limit, this does not fall back to the folder above: a missing folder is not
  // writable even though its parent is.
  EXPECT_FALSE(platform::CanWriteFolder(dir / "not"));
  lumovar::test::WriteAllText(dir / "file", "x");
  // The parent is a plain file here, so no folder could exist below it.
  EXPECT_FALSE(platform::CanWriteFolder(dir / "file" / "below"));
}
