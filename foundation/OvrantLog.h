#pragma once
// The run log and the hooks through which a job controls its stages.
//
// Stages take the log as a plain TStrings* (any list, or none) and call Add;
// the unit routines below reach the job's hooks when the list is a
// TOvrantLog (directly or behind TStringsRelay filters) and do nothing
// otherwise.
//
// The folder foundation/, unit by unit:
// exception hierarchy (`OvrantErrors`); `TStrings` and the run log `TOvrantLog`
// with its cancellation/commit/partial hooks (`OvrantLog`; one descriptor kept
// per log object, the name followed after another writer's rotation,
// `TOvrantLogLines` for lines written under one lock); XML and file helpers
// over pugixml (`OvrantXml`: `TXmlDocument` is the one owner of a document and
// of the text it was parsed from in place, movable, nodes are `pugi::xml_node`
// handles; outside XML is refused past a bound of elements and attributes
// counted before any tree is built (`TXmlMarkupBound`, also fed while a package
// member inflates); temp name + write-through move (a failed folder sync after
// the rename is a WARN line, not a failed move); `SaveOutputFile` for the whole
// save pattern; the one UTF-8 ⇄ UTF-16 conversion pair
// `Utf8ToUtf16`/`Utf16ToUtf8` with `CutUtf16Units` and `ValidUtf8` for text
// from paths on its way into a log or the worker's block); settings record
// `TOvrantSettings` (`OvrantSettings`) over the in-memory INI reader/writer
// `TMemIniFile` (`IniFiles`); `FilePlaces` (`OvrantSettings`) decides once
// where the settings file and the shared log live: beside the executable (its
// name with ".ini", "Lumovar.log") when the user can write that folder, else
// `$XDG_CONFIG_HOME/lumovar/lumovar.ini` and
// `$XDG_STATE_HOME/lumovar/Lumovar.log` (defaults `~/.config`,
// `~/.local/state`; folders made owner-only). Text helpers every folder shares
// (`OvrantText`, namespace `lumovar::text`: trimming, ASCII case, invariant
// numbers, row lookups) and the file-name routines of the run and its stages
// (`OvrantFileNames`: `CheckPlainName`, `EnsureFolder`, `NumberedFileName`,
// `UniqueFileName`, `SameFilePath`, `SameFileNameText` with ICU case folding,
// path pieces, and `ReadDocumentTextFile`, which never reads files under /proc,
// /sys and /dev).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/NamedLock.h"

// An ordered list of UTF-8 lines whose Add can be overridden. A
// default-constructed one is a plain list (no file, no hooks).
class TStrings {
 public:
  TStrings() = default;
  virtual ~TStrings();
  TStrings(const TStrings&) = default;
  TStrings& operator=(const TStrings&) = default;
  TStrings(TStrings&&) = default;
  TStrings& operator=(TStrings&&) = default;

  // Appends S and returns the index of the added line.
  virtual int Add(const std::string& S);
  int Count() const;
  // Raises EArgumentException for an index outside 0..Count()-1.
  const std::string& operator[](int Index) const;
  void Clear();
  const std::vector<std::string>& Lines() const { return FItems; }

 private:
  std::vector<std::string> FItems;
};

// A sink that passes its lines on to another one (a stage's own filter over
// the lines it writes). It keeps none of them; the unit routines below reach
// the hooks of the list it passes to.
class TStringsRelay : public TStrings {
 public:
  explicit TStringsRelay(TStrings* ATarget = nullptr) : FTarget(ATarget) {}
  int Add(const std::string& S) override { return FTarget != nullptr ? FTarget->Add(S) : -1; }
  TStrings* Target() const { return FTarget; }
  void SetTarget(TStrings* ATarget) { FTarget = ATarget; }

 private:
  TStrings* FTarget;
};

// Hooks: a check (may raise EOvrantCancelled), a commit, a partial-result
// query and a line hook that receives every written line.
using TOvrantCheck = std::function<void()>;
using TOvrantQuery = std::function<bool()>;
using TOvrantLineProc = std::function<void(const std::string&)>;

// The shared log file "Lumovar.log" (where FilePlaces puts it), written line by
// line under the named lock "Local\Lumovar.Log.Write.v1" by every log object
// of every running instance. Each object keeps its file open between lines
// and follows the name when another writer has rotated it. Used by the one
// thread that owns it.
class TOvrantLog : public TStrings {
 public:
  static constexpr uint64_t kMaxFileBytes = 104857600;  // rotation point, 100 MiB
  static constexpr int kMaxKeptLinesWithHook = 512;
  static constexpr const char* kMutexName = "Local\\Lumovar.Log.Write.v1";
  // Lines kept back (TOvrantLogLines) are written at once past this many bytes, and with the
  // first line added this long after the oldest of them.
  static constexpr size_t kMaxKeptBytes = 1 << 20;
  static constexpr uint64_t kMaxKeptMs = 250;

  // Opens the lock and writes the START line; WaitMS bounds each write's wait
  // for the lock. Raises EOSError when the lock cannot be opened, EWriteError
  // when it is not obtained in time.
  explicit TOvrantLog(uint32_t WaitMS);
  // The same with an explicit log file (tools and tests); the backup is the
  // same name with the extension ".bak".
  TOvrantLog(uint32_t WaitMS, const std::string& FileName);
  ~TOvrantLog() override;
  TOvrantLog(const TOvrantLog&) = delete;
  TOvrantLog& operator=(const TOvrantLog&) = delete;

  // Classifies, time-stamps, writes, keeps and forwards one message; returns
  // the index of the kept line. File errors propagate; the line is then
  // neither kept nor forwarded.
  int Add(const std::string& S) override;

  const std::string& FileName() const { return FPath; }
  const TOvrantLineProc& OnLine() const { return FOnLine; }
  void SetOnLine(TOvrantLineProc Value) { FOnLine = std::move(Value); }
  const TOvrantCheck& OnCheck() const { return FOnCheck; }
  void SetOnCheck(TOvrantCheck Value) { FOnCheck = std::move(Value); }
  const TOvrantCheck& OnCommit() const { return FOnCommit; }
  void SetOnCommit(TOvrantCheck Value) { FOnCommit = std::move(Value); }
  const TOvrantQuery& OnPartial() const { return FOnPartial; }
  void SetOnPartial(TOvrantQuery Value) { FOnPartial = std::move(Value); }

  // The message with its tag: the classification step of Add.
  static std::string Classify(const std::string& S);
  // "yyyy-mm-dd hh:nn:ss.zzz" of the local time now.
  static std::string TimeStamp();

 private:
  friend std::string CommitOutputName(TStrings* Log, const std::string& FileName);
  friend void WithdrawOutputName(TStrings* Log, const std::string& FileName);
  friend std::string GetOutputPath(TStrings* Log, const std::string& Default);
  friend class TOvrantLogLines;
  friend void WriteKeptLines(TStrings* Log);


  void Open(uint32_t WaitMS, const std::string& FileName);
  void WriteLine(const std::string& Line);
  // Writes the kept lines under the lock; raises as Add does. A lock not
  // obtained leaves them kept for the next write.
  void WriteKept();
  void Lock();
  void AppendLocked(const std::string& Bytes);
  // Under the lock: the kept lines to the file (kept no more, also on failure).
  void AppendKeptLocked();

  std::string FPath;
  std::string FBackup;
  platform::NamedLock FMutex;
  // Open TOvrantLogLines scopes, and the lines they keep back from the file.
  int FLinesTogether = 0;
  std::string FKept;
  uint64_t FKeptSinceMs = 0;
  platform::FileHandle FFile;
  platform::FileIdentity FFileIdentity;
  uint32_t FWaitMS = 0;
  TOvrantLineProc FOnLine;
  TOvrantCheck FOnCheck;
  TOvrantCheck FOnCommit;
  TOvrantQuery FOnPartial;
  std::string FOutputPath;
};

// Lines written together: while the object lives, the lines added to a
// TOvrantLog are kept back from its file (they are kept in the list and
// forwarded to the line hook at once) and reach the file together, under one
// take of the cross-process lock and with no other writer's line between them,
// when the outermost such object ends or WriteKeptLines is called (a long
// scope writes them in pieces, by size and age, each piece together). Other
// writers never wait for it, so the scope may span a wait; call
// WriteKeptLines before a wait so that the file shows what is waited for.
// The end of a scope raises nothing: lines it could not write for want of the
// lock stay kept, and the next line written raises as Add does. On any other
// list it does nothing.
class TOvrantLogLines {
 public:
  explicit TOvrantLogLines(TStrings* Log);
  ~TOvrantLogLines();
  TOvrantLogLines(const TOvrantLogLines&) = delete;
  TOvrantLogLines& operator=(const TOvrantLogLines&) = delete;

 private:
  TOvrantLog* FLog = nullptr;
};

// Writes the lines a TOvrantLogLines keeps back now; raises as Add does.
// Nothing on other lists.
void WriteKeptLines(TStrings* Log);
// Calls the check hook of a TOvrantLog (which may raise EOvrantCancelled).
void CheckCancel(TStrings* Log);
// CheckCancel, then the commit hook: called right before a final output is
// moved into place; after it a stop no longer cancels the job.
void CommitOutput(TStrings* Log);
// True only for a TOvrantLog whose partial query says so.
bool IsPartialRequested(TStrings* Log);
// The name last committed through CommitOutputName, else Default.
std::string GetOutputPath(TStrings* Log, const std::string& Default);
// Commits (CommitOutput) and returns the name the final output is stored
// under: FileName, or with a partial result asked for "<base>_partial<ext>",
// then "<base>_partial-2<ext>", "-3" ... while that name exists. The name is
// published for GetOutputPath.
std::string CommitOutputName(TStrings* Log, const std::string& FileName);
// Takes back a name published by CommitOutputName when the output could not
// be moved there after all, so that GetOutputPath never names a file that was
// never written.
void WithdrawOutputName(TStrings* Log, const std::string& FileName);
