#pragma once
// File operations that the layers above need with exact POSIX semantics:
// appending, exclusive creation, write-through and non-replacing moves,
// bounded reads of regular files. Every routine returns 0 or the errno value,
// so that the caller can raise its own error kind with the system's text.
//
// The folder platform/, unit by unit:
// our layer over the operating system: executable path, the folder write check,
// the home folder and the file system's name and path limits (`PlatformInfo`),
// named locks as flock'd files with timed wait, per-user names in the shared
// temporary folder and a stranger's file refused (`NamedLock`), file operations
// with exact semantics — append, exclusive create, write-through and
// non-replacing moves, bounded reads of regular files, random bytes, local
// time, owner-only and default-mode new folders, copies of a checked regular
// file into a new synced file within a byte bound, folders used by descriptor
// (`FolderHandle`: a child folder opened never through a link, files copied,
// written new, moved without replacing and removed inside it) (`FileOps`);
// named shared memory and named semaphores as auto-reset events, created
// exclusively 0600 and unlinked by their creator (`SharedMemory`); child
// processes by `posix_spawn` in their own process group with /dev/null streams,
// optionally in a given folder with added environment variables, bounded waits,
// forced ends of the group (also of what is left of it after the child ended,
// and whether any live member remains, zombies not counted), optionally
// standard error into a new file, optionally a file-size limit (then started by
// fork and exec, with no core file), giving up a child that is not reaped in
// time (a thread reaps it), the fault handler and the command line
// (`ChildProcess`); `dlopen` (`DynamicLibrary`); termination signals written
// into a pipe for the event loop (`TerminationSignals`); threads with a chosen
// stack size (`StackThread`: the conversion thread's 16 MiB, `RunWithStack` for
// deep recursion in tests). Nothing else calls POSIX.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class FolderHandle;
struct FileIdentity;

// An open file descriptor, closed when the object goes.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& Other) noexcept;
  FileHandle& operator=(FileHandle&& Other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  // Closes now; returns the errno of a failed close (data may be lost then).
  int Close();

  // Opens (creating it when missing, mode 0644 before umask) for appending;
  // with Truncate the file begins anew.
  int OpenForAppend(const std::string& Path, bool Truncate = false);
  // Creates a file that must not exist yet (O_CREAT|O_EXCL), for writing.
  int CreateNew(const std::string& Path);
  // Creates or truncates a file for writing.
  int CreateOrTruncate(const std::string& Path);

  int Size(uint64_t& Bytes) const;
  // What fstat says of the open file.
  int Identity(FileIdentity& Id) const;
  // Writes every byte (retrying short writes and EINTR).
  int WriteAll(const void* Data, size_t Count);
  int Sync();

 private:
  friend class FolderHandle;
  int FFd = -1;
};

// fsync of a folder, so that a rename or creation in it is on disk.
int SyncFolder(const std::string& Folder);

// Which syncs of a write-through move the move itself makes; the others are
// the caller's, and each is made once.
enum class MoveSyncs {
  FileAndFolders,  // the file before the move, the folders after it
  Folders,         // the caller synced the file it wrote before closing it
  None,            // that, and the caller syncs the target's folder once after
                   // its last move, before anything refers to the new names
};

// Moves Source to Target on one volume with the write-through meaning: the
// file is synced before the move and the target's folder after it (Syncs
// says which of these the caller makes itself). Without Replace an existing
// Target is never replaced, even one that appears concurrently (renameat2
// RENAME_NOREPLACE, or link + unlink where the file system lacks it). Returns
// 0 once the file has its new name, else errno (EEXIST, EXDEV, ...); a failed
// sync of a folder after the move is no failed move: its errno goes to
// FolderSyncError (0 when the syncs succeeded).
int MoveFile(const std::string& Source, const std::string& Target, bool Replace, int& FolderSyncError,
             MoveSyncs Syncs = MoveSyncs::FileAndFolders);
// The same for callers that need no word of the folder syncs.
int MoveFile(const std::string& Source, const std::string& Target, bool Replace);
// Tests only: makes every later folder sync of MoveFile and FolderHandle report
// Errno (0 ends it).
void FailFolderSyncsForTests(int Errno);

// The non-replacing move of file systems without RENAME_NOREPLACE: a hard
// link (which fails on an existing target), then the source name removed.
// Not synced; MoveFile uses it and syncs.
int MoveFileByLink(const std::string& Source, const std::string& Target);

// Moves a plain file on to a new name of the same file system without
// replacing and without syncs (MoveSyncs::None): only a regular file that is
// no link and has no other name, of at most MaxBytes. 0 once moved; EINVAL for
// anything else, EFBIG for a larger file, EXDEV across file systems, EEXIST
// for a taken Target, else errno. Nothing has changed when it fails.
int MoveRegularFileNew(const std::string& Source, const std::string& Target, uint64_t MaxBytes);

// Creates a folder that must not exist yet, owner-only (mode 0700). 0 or
// errno (EEXIST for a name that is taken, also by a link).
int CreateFolderNew(const std::string& Path);

// Creates one folder level with the default mode (the umask decides). 0 or
// errno; EEXIST when the name is taken by anything, a dangling link too.
int CreateFolder(const std::string& Path);

// Copies a regular file to a new file Target (O_CREAT|O_EXCL, default mode),
// reading from the very descriptor whose type was checked, and syncs the copy
// before returning. ENOENT when Source is missing, EINVAL when it is no regular
// file (a FIFO, a device), EISDIR for a folder, EEXIST when Target is taken,
// EFBIG when Source holds more than MaxBytes (also when it grows while it is
// copied); a partly written Target is removed.
int CopyRegularFileNew(const std::string& Source, const std::string& Target,
                       uint64_t MaxBytes = UINT64_MAX);

// Removes a file; 0 also when it was already gone.
int RemoveFile(const std::string& Path);

// Reads a whole regular file of at most MaxBytes bytes. A name that is not a
// regular file gives EINVAL without reading (FIFOs and devices are never
// opened for reading beyond a non-blocking open); a larger file gives EFBIG.
int ReadRegularFile(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Data);
// Reads the first MaxBytes bytes (or fewer) of a regular file, as
// ReadRegularFile does, but a larger file is not an error. Identity, when
// given, receives that of the very file read, as it was opened.
int ReadRegularFileHead(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Data,
                        FileIdentity* Identity = nullptr);

// 16 random bytes from the kernel; false when none can be had.
bool RandomBytes(uint8_t* Out, size_t Count);

// The local time of now, broken down.
struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
LocalTime LocalTimeNow();

// The identity of a file as it was opened: device, inode, size and
// modification time, so that a cache can tell a changed file from the one it
// holds.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
  // The same file, whatever its size and time now.
  bool SameFile(const FileIdentity& Other) const { return Device == Other.Device && Inode == Other.Inode; }
};

// The identity of the regular file a path names (links followed): ENOENT,
// EINVAL for anything but a regular file, EISDIR for a folder.
int RegularFileIdentity(const std::string& Path, FileIdentity& Identity);

// Gives the regular file Source its bytes on disk and then the new name
// Target (never replacing, the name not synced), provided Source still is the
// file Expected describes — device, inode, size and modification time — with
// no other name: what was read and checked is what moves. 0 once moved;
// ESTALE when it is not that file (nothing done); else errno (EEXIST for a
// taken Target).
int SyncAndMoveNew(const std::string& Source, const FileIdentity& Expected, const std::string& Target);

// A folder opened once and then used by its descriptor: names created, moved
// and removed through it land in that very folder, whatever its path names
// later, and a link is never followed in the last component.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& Other) noexcept;
  FolderHandle& operator=(FolderHandle&& Other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  bool IsOpen() const { return FFd >= 0; }
  void Close();
  // Opens the folder Path (links on the way are followed: the caller chose
  // it). ENOTDIR when it is no folder.
  int Open(const std::string& Path);
  // Opens the folder Name directly inside Parent, never through a link:
  // ELOOP when Name is a symbolic link, ENOTDIR when it is no folder, EINVAL
  // for a name with "/" or for "." and "..". With Create a missing folder is
  // made first (default mode) and Created says so.
  int OpenChild(const FolderHandle& Parent, const std::string& Name, bool Create, bool& Created);
  // Whether any entry (a dangling link included) has the name here.
  bool HasEntry(const std::string& Name) const;
  // The identity of the regular file Name here, not through a link (ELOOP
  // for a link, EINVAL for anything but a regular file).
  int EntryIdentity(const std::string& Name, FileIdentity& Identity) const;
  // Copies the regular file Source into the new file Name here, as
  // CopyRegularFileNew does; with Expected, a Source that is not that very
  // file any more gives ESTALE and nothing is created.
  int CopyInto(const std::string& Source, const std::string& Name, uint64_t MaxBytes,
               const FileIdentity* Expected = nullptr) const;
  // Creates the new file Name here (never through a link) and writes Count
  // bytes: EEXIST when the name is taken; a partly written file is removed.
  int WriteNewFile(const std::string& Name, const void* Data, size_t Count) const;
  // Renames From to To inside this folder without replacing anything, written
  // through (the file synced before, the folder after; Syncs says which of
  // these the caller makes itself). EEXIST when To is taken; a failed folder
  // sync is not a failed move (0).
  int MoveNoReplace(const std::string& From, const std::string& To,
                    MoveSyncs Syncs = MoveSyncs::FileAndFolders) const;
  // fsync of the folder itself: its entries' changes are on disk. 0 or errno.
  int Sync() const;
  // Removes the file Name here; 0 also when it was already gone.
  int RemoveFile(const std::string& Name) const;
  // Removes the empty folder Name here (ENOTEMPTY when it holds anything).
  int RemoveEmptyFolder(const std::string& Name) const;

 private:
  static int CreateNewAt(int Dir, const std::string& Name, int& Fd);
  int FFd = -1;
};

// Reads the regular file Name inside Folder, for files a document names in
// its own folders: the folder is opened without following a link, the file
// with openat without following one and without blocking, and fstat must show
// a regular file of MinBytes..MaxBytes (links, FIFOs, devices and folders give
// ELOOP, EINVAL or ENOTDIR; a size outside the range EFBIG). When Name is
// missing, the first entry (in byte order) equal to it ignoring ASCII case is
// used: projects come from systems whose names ignore case. Wanted sees the
// identity before anything is read; when it returns false, Data stays empty
// and the result is 0 (the caller holds that file already).
int ReadFolderFile(const std::string& Folder, const std::string& Name, uint64_t MinBytes, uint64_t MaxBytes,
                   const std::function<bool(const FileIdentity&)>& Wanted, std::vector<uint8_t>& Data,
                   FileIdentity& Identity);

// A regular file opened for reading at any offset (64-bit), for readers that
// look at a few headers of a large file. Open never blocks on a FIFO or
// device and refuses anything but a regular file (EINVAL; EISDIR for a
// folder). ReadAt retries EINTR and short reads; Got below Count means the
// end of the file was reached.
class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  int Open(const std::string& Path);
  bool IsOpen() const { return FFd >= 0; }
  // The size fstat reported at Open.
  uint64_t Size() const { return FSize; }
  int ReadAt(uint64_t Offset, void* Data, size_t Count, size_t& Got) const;

 private:
  int FFd = -1;
  uint64_t FSize = 0;
};

// The last-write time of a file: milliseconds since the epoch and the same
// instant as local time. False when the file cannot be examined.
bool FileModifiedTime(const std::string& Path, int64_t& EpochMs, LocalTime& Local);

}  // namespace platform
