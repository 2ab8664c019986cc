/*
 * Drives the run log against a real file in a temporary folder: a line is tagged, stamped and
 * escaped, written under a named lock, and then kept in memory and handed to the hooks. A double
 * of the running task supplies those hooks and a phase word, through which cancelling, committing
 * an output name and asking for a partial result are steered. Other tests cover rotation to a
 * backup, several log objects on one file, scopes that hold lines back, and writers in separate
 * threads and processes.
 */
#include "foundation/OvrantLog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "foundation/OvrantErrors.h"
#include "platform/NamedLock.h"
#include "tests/foundation/TaskDouble.h"
#include "tests/support/TestSupport.h"

using lumovar::test::TempDir;

namespace {


// Every test gets its own log file and its own lock folder.
struct LogFixture : ::testing::Test {
  TempDir Dir;
  // The log's lock lives under this folder, so the variable has to be set before a test opens a
  // log or a lock. A folder of its own keeps a test from waiting for a lock held elsewhere.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", Dir.path().c_str(), 1); }
  std::string LogFile() const { return (Dir / "Lumovar.log").string(); }
  // Splits the file at CRLF and drops the endings. A tail without CRLF leaves start short of the
  // file's size, so a torn last line fails the check instead of vanishing.
  std::vector<std::string> FileLines() const {
    std::string text = lumovar::test::ReadAllText(LogFile());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2)
      lines.push_back(text.substr(start, crlf - start));
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    return lines;
  }
};

// Matches 26 characters: 23 of date and time and 3 for the bar with its blanks.
const std::regex kStamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\| ");

std::string Message(const std::string& Line) { return std::regex_replace(Line, kStamp, ""); }

}  // namespace

TEST(TStrings, IsAPlainListByDefault) {
  TStrings list;
  EXPECT_EQ(list.Add("a"), 0);
  EXPECT_EQ(list.Add("b"), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "b");
  // With two entries the last valid index is 1; one past it must throw.
  EXPECT_THROW(list[2], EArgumentException);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(OvrantLogRoutines, DoNothingOnPlainListsOrNone) {
  TStrings plain;
  // These routines accept a list that is no run log, and null as well. Then nothing counts as
  // cancelled or partial, the default path or the given name comes back, and no line is added.
  for (TStrings* log : {&plain, static_cast<TStrings*>(nullptr)}) {
    EXPECT_NO_THROW(CheckCancel(log));
    EXPECT_NO_THROW(CommitOutput(log));
    EXPECT_FALSE(IsPartialRequested(log));
    EXPECT_EQ(GetOutputPath(log, "dflt"), "dflt");
    EXPECT_EQ(CommitOutputName(log, "/out/a.idml"), "/out/a.idml");
  }
  EXPECT_EQ(plain.Count(), 0);
}

// A tag counts only in its exact case and with the bar after it, so "error | x" and "OK: done" get
// WARN, the tag for text that nothing recognises. Phrases are tried next: "BIB ERROR" must not run
// on into another letter, and "Saved" needs something after it.
TEST(OvrantLogClassify, TagsBeginningsAndPhrases) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"ERROR | x | y", "ERROR | x | y"},
      {"error | x", "WARN | error | x"},
      {"OK: done", "WARN | OK: done"},
      {"WARNING | a", "WARNING | a"},
      {"START |", "START |"},
      {"UI | Language", "UI | Language"},
      {"ROLLBACK | r", "ROLLBACK | r"},
      {"BIB ERROR: no entry", "ERROR | BIB ERROR: no entry"},
      {"BIB ERROR x", "ERROR | BIB ERROR x"},
      {"BIB ERRORS", "WARN | BIB ERRORS"},
      {"Saved out.idml", "OK | Saved out.idml"},
      {"Saved", "WARN | Saved"},
      {"MathType -> LaTeX: 3", "OK | MathType -> LaTeX: 3"},
      {"Replaced the designated placeholder", "OK | Replaced the designated placeholder"},
      {"x Short heading or caption y", "INFO | x Short heading or caption y"},
      {"Reader conditionals use 2", "INFO | Reader conditionals use 2"},
      {"", "WARN | "},
  };
  for (const Case& c : cases) EXPECT_EQ(TOvrantLog::Classify(c.in), c.out) << c.in;
}

TEST_F(LogFixture, AddWritesStampedEscapedLinesAfterTheStartLine) {
  {
    TOvrantLog log(1000, LogFile());
    EXPECT_EQ(log.FileName(), LogFile());
    EXPECT_EQ(log.Count(), 0);  // START is not kept
    EXPECT_EQ(log.Add("INFO | a\r\nb"), 0);
    EXPECT_EQ(log.Add(""), 1);
    // 23 for the stamp, 3 for its bar, 13 for the message: "INFO | a" is 8, CR and LF take 4 once
    // each is written as a backslash and a letter, and "b" is 1.
    EXPECT_EQ(log[0].size(), 23u + 3 + 13);
  }
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_search(l, kStamp)) << l;
  EXPECT_EQ(Message(lines[0]), "START | PID=" + std::to_string(getpid()));
  EXPECT_EQ(Message(lines[1]), "INFO | a\\r\\nb");
  EXPECT_EQ(Message(lines[2]), "WARN | ");
}

TEST_F(LogFixture, HooksSeeEveryLineAndTheListIsCappedWhileOneIsSet) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  // The return value is the index in the list, so 512 lines fill 0 to 511.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(log.Add("INFO | line " + std::to_string(i)), i);
  EXPECT_EQ(log.Add("ERROR | boom"), 0);  // the 513th clears the list first
  EXPECT_EQ(log.Count(), 1);
  log.Add("unclassified");
  // The hook is called for each line and does not follow the list, so clearing takes nothing off:
  // 512 + 1 + 1.
  EXPECT_EQ(task.Lines, 514);
  EXPECT_EQ(task.Errors, 1);
  EXPECT_EQ(task.Warnings, 1);
  EXPECT_EQ(Message(task.Queue.back()), "WARN | unclassified");
  EXPECT_EQ(task.Queue.back(), log[1]);

  TOvrantLog unhooked(1000, LogFile());
  // 600 is past the 512 at which a hooked list is cleared; without a hook the lines all stay.
  for (int i = 0; i < 600; ++i) unhooked.Add("INFO | x");
  EXPECT_EQ(unhooked.Count(), 600);
}

TEST_F(LogFixture, CancelCommitAndPartialFollowThePhaseWord) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  EXPECT_NO_THROW(CheckCancel(&log));
  EXPECT_FALSE(IsPartialRequested(&log));
  // In phase 1 the check and both commits throw. The refused name is not recorded, so
  // GetOutputPath still returns the default.
  task.Phase = 1;
  EXPECT_THROW(CheckCancel(&log), EOvrantCancelled);
  EXPECT_THROW(CommitOutput(&log), EOvrantCancelled);
  EXPECT_THROW(CommitOutputName(&log, "/out/a.idml"), EOvrantCancelled);
  EXPECT_EQ(GetOutputPath(&log, "dflt"), "dflt");

  task.Phase = 0;
  // Committing moves the phase from 0 to 2 and records the name that GetOutputPath returns from
  // then on.
  EXPECT_EQ(CommitOutputName(&log, "/out/a.idml"), "/out/a.idml");
  EXPECT_EQ(task.Phase.load(), 2);
  EXPECT_EQ(GetOutputPath(&log, "dflt"), "/out/a.idml");
  EXPECT_NO_THROW(CommitOutput(&log));  // committed stays committed
  EXPECT_EQ(task.Phase.load(), 2);
}

// A stage's filter in front of the run log passes the lines on and keeps
// none; the hooks are the run log's.
TEST_F(LogFixture, ARelayReachesTheRunLogsLinesAndHooks) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  // outer hands its lines to relay, and relay hands them to the log. The cancel and partial checks
  // have to follow the same chain to find the hooks.
  TStringsRelay relay(&log), outer(&relay);
  outer.Add("INFO | through two relays");
  EXPECT_EQ(outer.Count(), 0);
  EXPECT_EQ(Message(log[log.Count() - 1]), "INFO | through two relays");
  EXPECT_NO_THROW(CheckCancel(&outer));
  task.Phase = 3;
  EXPECT_TRUE(IsPartialRequested(&outer));
  task.Phase = 1;
  EXPECT_THROW(CheckCancel(&outer), EOvrantCancelled);
  // Without a target a relay drops the line and returns -1, as there is no index to give; with no
  // hooks to ask, the cancel check passes.
  TStringsRelay nowhere;
  EXPECT_EQ(nowhere.Add("lost"), -1);
  EXPECT_NO_THROW(CheckCancel(&nowhere));
}

TEST_F(LogFixture, PartialNamesSkipExistingFilesAndFolders) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  task.Phase = 3;
  const std::string base = (Dir / "article").string();
  // Phase 3 puts _partial before the extension and moves the phase to 4. Later commits in phase 4
  // still give partial names.
  EXPECT_EQ(CommitOutputName(&log, base + ".idml"), base + "_partial.idml");
  EXPECT_EQ(task.Phase.load(), 4);
  EXPECT_TRUE(IsPartialRequested(&log));
  EXPECT_EQ(Message(log[log.Count() - 1]), "INFO | Сохранение частичного результата | " + base + "_partial.idml");
  lumovar::test::WriteAllText(base + "_partial.idml", "x");
  EXPECT_EQ(CommitOutputName(&log, base + ".idml"), base + "_partial-2.idml");
  std::filesystem::create_directory(base + "_partial-2.idml");
  // The file and the folder both block their names, so the count, which begins at 2, goes on to 3.
  EXPECT_EQ(CommitOutputName(&log, base + ".idml"), base + "_partial-3.idml");
  // Without an extension the suffix goes at the end. This latest name replaces the one recorded
  // before, and withdrawing it brings the default back.
  EXPECT_EQ(CommitOutputName(&log, base), base + "_partial");
  EXPECT_EQ(GetOutputPath(&log, "dflt"), base + "_partial");
  WithdrawOutputName(&log, base + "_partial");
  EXPECT_EQ(GetOutputPath(&log, "dflt"), "dflt");

  // A partial name too long for the file system cannot be looked up; it is
  // returned as it is (the move reports the error) instead of counting forever.
  const std::string longBase = (Dir / std::string(250, 'a')).string();
  // 250 letters and ".idml" make 255 bytes, the usual limit for one name on Linux; "_partial" adds
  // 8 and goes past it.
  EXPECT_EQ(CommitOutputName(&log, longBase + ".idml"), longBase + "_partial.idml");
}

TEST_F(LogFixture, RotatesToTheBackupOnlyPastTheLimit) {
  TOvrantLog log(1000, LogFile());
  const std::string backup = (Dir / "Lumovar.bak").string();
  lumovar::test::WriteAllText(backup, "older generation");
  // Builds a message whose line in the file is Total bytes long, taking off 23 for the stamp, 3
  // for its bar, 7 for "INFO | " and 2 for CRLF. For 100 that leaves 65 letters.
  auto lineOfBytes = [](size_t Total) { return "INFO | " + std::string(Total - 23 - 3 - 7 - 2, 'x'); };

  // Exactly at the limit: appended in place.
  std::filesystem::resize_file(LogFile(), 104857500);  // sparse
  log.Add(lineOfBytes(100));
  // 104857500 + 100 is the limit itself, which a file may reach without being rotated.
  EXPECT_EQ(std::filesystem::file_size(LogFile()), 104857600u);
  EXPECT_EQ(lumovar::test::ReadAllText(backup), "older generation");

  // One byte past it: the file becomes the backup, the line starts a new file.
  std::filesystem::resize_file(LogFile(), 104857500);
  // 104857500 + 200 would be 104857700, so the file is moved aside before the line is written,
  // replacing the older backup.
  log.Add(lineOfBytes(200));
  EXPECT_EQ(std::filesystem::file_size(backup), 104857500u);
  std::vector<std::string> lines = FileLines();
  // Rotation writes no START line; that comes only when a log object is made.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size() + 2, 200u);
  EXPECT_EQ(lines[0], log[1]);
}

TEST_F(LogFixture, EachLogFollowsTheFileNameWhenAnotherWriterRotatedOrItWasRemoved) {
  // Two log objects keep their own descriptors: the one that did not rotate
  // must write into the new file, never on into the backup.
  TOvrantLog first(1000, LogFile());
  TOvrantLog second(1000, LogFile());
  const std::string backup = (Dir / "Lumovar.bak").string();
  const std::string rotating = "INFO | rotating " + std::string(200, 'x');  // past the limit by far
  first.Add("INFO | before");
  std::filesystem::resize_file(LogFile(), 104857500);
  // This rotates the file while first still has the old one open under what is now the backup's
  // name.
  second.Add(rotating);
  first.Add("INFO | after the rotation");
  std::vector<std::string> lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), rotating);
  EXPECT_EQ(Message(lines[1]), "INFO | after the rotation");
  // The backup keeps the size it had when it was moved, so first added nothing to it through its
  // old descriptor.
  EXPECT_EQ(std::filesystem::file_size(backup), 104857500u);

  // Removed, or replaced by another file: the line goes to the name.
  std::filesystem::remove(LogFile());
  first.Add("INFO | after the removal");
  std::filesystem::rename(LogFile(), (Dir / "moved.log").string());
  // A file of that name exists again, so finding the name present is not enough: both logs have to
  // notice that it now leads to a file other than the one they have open.
  lumovar::test::WriteAllText(LogFile(), "");
  second.Add("INFO | into the new file");
  first.Add("INFO | and this one too");
  lines = FileLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Message(lines[0]), "INFO | into the new file");
  EXPECT_EQ(Message(lines[1]), "INFO | and this one too");
  EXPECT_EQ(Message(lumovar::test::ReadAllText((Dir / "moved.log").string())), "INFO | after the removal\r\n");
}

TEST_F(LogFixture, LinesWrittenTogetherArriveTogetherWithoutHoldingOtherWriters) {
  TOvrantLog log(1000, LogFile());
  TOvrantLog other(5000, LogFile());
  // Reads the file afresh on each call and leaves out the START lines, one for each of the two
  // logs.
  auto messages = [&] {
    std::vector<std::string> out;
    for (const std::string& line : FileLines())
      if (Message(line).rfind("START", 0) != 0) out.push_back(Message(line));
    return out;
  };
  {
    TOvrantLogLines together(&log);
    log.Add("INFO | one");
    EXPECT_EQ(Message(log[log.Count() - 1]), "INFO | one");  // in the list at once
    // Another writer is not held up meanwhile, as another process would not be.
    platform::NamedLock probe;
    ASSERT_EQ(probe.Open(TOvrantLog::kMutexName), 0);
    int error = 0;
    // A wait of 0 succeeds only if the lock is free, which shows that the scope holds back lines
    // and not the lock.
    EXPECT_EQ(probe.Wait(0, error), platform::LockWait::Acquired);
    // The probe must let go before the thread below writes, or that writer would wait for it.
    probe.Release();
    std::thread([&] { other.Add("INFO | other"); }).join();
    {
      // The end of an inner scope writes nothing; the lines wait for the outer one.
      TOvrantLogLines nested(&log);
      log.Add("INFO | two");
    }
    EXPECT_EQ(messages(), std::vector<std::string>{"INFO | other"});
    // Before a wait the kept lines are written out; the scope goes on keeping.
    WriteKeptLines(&log);
    EXPECT_EQ(messages(), (std::vector<std::string>{"INFO | other", "INFO | one", "INFO | two"}));
    log.Add("INFO | three");
    other.Add("INFO | other again");
  }
  // The file shows the order of writing, not of adding: "three" was added first but kept until its
  // scope ended.
  EXPECT_EQ(messages(), (std::vector<std::string>{"INFO | other", "INFO | one", "INFO | two", "INFO | other again",
                                                  "INFO | three"}));

  // Lines that could not be written at the end of a scope for want of the lock
  // are not lost: the next line takes them along.
  {
    platform::NamedLock holder;
    ASSERT_EQ(holder.Open(TOvrantLog::kMutexName), 0);
    int error = 0;
    {
      // "four" is kept before the lock is taken, and the scope ends while holder has it. That end
      // must not throw; the line stays with the log.
      TOvrantLogLines together(&log);
      log.Add("INFO | four");
      ASSERT_EQ(holder.Wait(0, error), platform::LockWait::Acquired);
    }
    holder.Release();
  }
  log.Add("INFO | five");
  const std::vector<std::string> all = messages();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), (std::vector<std::string>{"INFO | four", "INFO | five"}));

  // A long scope does not keep its lines for ever: the first line added once
  // the oldest kept one has aged takes them all to the file.
  {
    TOvrantLogLines together(&log);
    log.Add("INFO | six");
    std::this_thread::sleep_for(std::chrono::milliseconds(TOvrantLog::kMaxKeptMs + 20));
    log.Add("INFO | seven");
    // The scope is still open here, so the lines reached the file because of their age and not
    // through its end.
    const std::vector<std::string> now = messages();
    EXPECT_EQ(std::vector<std::string>(now.end() - 2, now.end()), (std::vector<std::string>{"INFO | six", "INFO | seven"}));
  }

  // On a plain list, or none, it does nothing.
  TStrings plain;
  {
    TOvrantLogLines together(&plain);
    TOvrantLogLines none(nullptr);
    plain.Add("x");
  }
  EXPECT_EQ(plain.Count(), 1);
}

TEST_F(LogFixture, AMessageLargerThanTheFileLimitIsRefused) {
  TOvrantLog log(1000, LogFile());
  const auto before = lumovar::test::ReadAllText(LogFile());
  try {
    // The text alone is as long as the largest file allowed, so with stamp, tag and CRLF it would
    // not fit even into an empty one and rotating could not help. It is refused before the file or
    // the list is touched.
    log.Add(std::string(104857600, 'x'));
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Одно сообщение журнала превышает допустимый размер файла.");
  }
  EXPECT_EQ(lumovar::test::ReadAllText(LogFile()), before);
  EXPECT_EQ(log.Count(), 0);
}

TEST_F(LogFixture, AHeldLockTimesOutWithTheLogPath) {
  TOvrantLog log(50, LogFile());
  TaskDouble task;
  task.Wire(log);
  platform::NamedLock holder;
  ASSERT_EQ(holder.Open(TOvrantLog::kMutexName), 0);
  int error = 0;
  ASSERT_EQ(holder.Wait(0, error), platform::LockWait::Acquired);

  const std::string expected = "Не удалось заблокировать журнал " + LogFile();
  try {
    // The file comes first: when the lock cannot be had within the log's 50 ms, neither the list
    // nor the hook gets the line.
    log.Add("INFO | blocked");
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), expected);
  }
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(task.Lines, 0);
  try {
    // The constructor writes the START line and needs the lock for it, so it fails in the same
    // way.
    TOvrantLog second(20, LogFile());
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), expected);
  }

  holder.Release();
  EXPECT_EQ(log.Add("INFO | free again"), 0);
  // START and "free again". Outside a scope a line whose Add threw is gone; it is not written
  // later.
  EXPECT_EQ(FileLines().size(), 2u);
}

TEST_F(LogFixture, ALockLeftByADeadProcessIsTaken) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::NamedLock lock;
    int error = 0;
    if (lock.Open(TOvrantLog::kMutexName) != 0 || lock.Wait(0, error) != platform::LockWait::Acquired) _exit(1);
    // _exit runs no destructors, so no code of the child releases the lock. Status 0 tells the
    // parent that the child really had it.
    _exit(0);  // dies holding it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  TOvrantLog log(100, LogFile());
  EXPECT_EQ(log.Add("INFO | after"), 0);
}

TEST_F(LogFixture, FileAndLockFailuresPropagateWithoutKeepingTheLine) {
  TOvrantLog log(1000, LogFile());
  TaskDouble task;
  task.Wire(log);
  std::filesystem::remove(LogFile());
  // A folder cannot be opened for writing as a file, so Add fails with the system's error, and the
  // list and the hook stay as they were.
  std::filesystem::create_directory(LogFile());  // the name is taken by a folder
  EXPECT_THROW(log.Add("INFO | lost"), EOSError);
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(task.Lines, 0);

  // The lock cannot be made in a folder that does not exist. This gives EOSError, while a lock
  // that is merely held gives EWriteError.
  setenv("XDG_RUNTIME_DIR", (Dir / "no" / "such").c_str(), 1);
  EXPECT_THROW(TOvrantLog(1000, (Dir / "other.log").string()), EOSError);
}

namespace {

// Lines of varied length that say who wrote them, so a torn or interleaved
// line is recognised.
std::string WriterLine(int Writer, int Index) {
  // The length climbs by 37 and wraps at 3000: index 81 gives 2997 letters, index 82 gives 34. The
  // letter tells the writer, from a for 0 to d for 3.
  std::string payload(static_cast<size_t>((Index * 37) % 3000), static_cast<char>('a' + Writer));
  return "INFO | w" + std::to_string(Writer) + " " + std::to_string(Index) + " " + payload;
}

void WriteLines(const std::string& File, int Writer, int Count) {
  // Each call opens its own log, so the four writers share nothing but the file and the lock. The
  // long wait lets them queue for it without timing out.
  TOvrantLog log(30000, File);
  for (int i = 0; i < Count; ++i) log.Add(WriterLine(Writer, i));
}

}  // namespace

TEST_F(LogFixture, TwoProcessesWithTwoLogsEachWriteWholeLines) {
  constexpr int kLines = 1000;
  // The fork comes before this test starts a thread, so the child does not inherit a lock held by
  // a thread it lacks.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      std::thread t([&] { WriteLines(LogFile(), 2, kLines); });
      WriteLines(LogFile(), 3, kLines);
      t.join();
    } catch (...) {
      _exit(1);
    }
    // Leaves at once, so the rest of the test and the fixture's teardown run only in the parent,
    // which still needs the folder.
    _exit(0);
  }
  std::thread t([&] { WriteLines(LogFile(), 0, kLines); });
  WriteLines(LogFile(), 1, kLines);
  t.join();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<std::string> lines = FileLines();
  // Each of the four logs adds its START line to its 1000 lines, 4004 in all.
  ASSERT_EQ(lines.size(), 4u * (kLines + 1));
  int next[4] = {0, 0, 0, 0};
  int starts = 0;
  for (const std::string& line : lines) {
    std::string message = Message(line);
    if (message.rfind("START | PID=", 0) == 0) {
      ++starts;
      continue;
    }
    ASSERT_EQ(message.rfind("INFO | w", 0), 0u) << message.substr(0, 80);
    // "INFO | w" is 8 characters long, so the writer's digit is at index 8.
    int writer = message[8] - '0';
    ASSERT_TRUE(writer >= 0 && writer < 4);
    // Each writer's lines arrive whole and in its own order.
    ASSERT_EQ(message, WriterLine(writer, next[writer])) << message.substr(0, 80);
    ++next[writer];
  }
  EXPECT_EQ(starts, 4);
  for (int n : next) EXPECT_EQ(n, kLines);
}
