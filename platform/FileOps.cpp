/*
 * Wraps Linux file calls, with 0 or an errno value as the usual result. One part works by path;
 * the FolderHandle part works relative to an open folder descriptor, so renaming the folder
 * meanwhile does not redirect it. Handle objects own their descriptors and close them when they
 * go. Reads measure a file through the same descriptor they read from and stay within limits the
 * caller sets. Moves flush the file, change its name and then flush the folders, as far as
 * MoveSyncs asks. A process-wide switch can make the folder flushes report a chosen error.
 */
#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>

namespace platform {

namespace {

// Fd is written only on success, so a handle that was closed beforehand stays closed when the open
// fails. The mode 0644 matters only with O_CREAT and is narrowed by the umask.
int OpenWith(int& Fd, const std::string& Path, int Flags) {
  int fd;
  do {
    fd = ::open(Path.c_str(), Flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  Fd = fd;
  return 0;
}

// A bare name has no parent part and yields ".", which can be opened and synced; "/x/a" yields
// "/x".
std::string FolderOf(const std::string& Path) {
  std::filesystem::path p(Path);
  std::filesystem::path parent = p.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Flushes through a fresh read-only descriptor: fsync works on the file, not on the descriptor
// that wrote it, so folders can be flushed the same way.
int SyncPath(const std::string& Path) {
  int fd;
  do {
    // Non-blocking, so that a FIFO under the name cannot hang the sync.
    fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  // Folders and some special files refuse fsync; that is no failure of ours.
  if (rc == EINVAL || rc == EROFS) rc = 0;
  ::close(fd);
  return rc;
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

// The source is set to -1 so that two objects never close the same descriptor number, which the
// kernel may have handed out again by then.
FileHandle::FileHandle(FileHandle&& Other) noexcept : FFd(Other.FFd) { Other.FFd = -1; }

FileHandle& FileHandle::operator=(FileHandle&& Other) noexcept {
  if (this != &Other) {
    Close();
    FFd = Other.FFd;
    Other.FFd = -1;
  }
  return *this;
}

// Closing a closed handle is a success. Linux releases the descriptor even when close is
// interrupted, so EINTR counts as done and the number is forgotten whatever the result; a retry
// could close another thread's new file.
int FileHandle::Close() {
  if (FFd < 0) return 0;
  int rc = ::close(FFd) == 0 ? 0 : errno;
  FFd = -1;
  return rc == EINTR ? 0 : rc;
}

int FileHandle::OpenForAppend(const std::string& Path, bool Truncate) {
  Close();
  return OpenWith(FFd, Path, O_WRONLY | O_APPEND | O_CREAT | (Truncate ? O_TRUNC : 0));
}

// O_EXCL makes an existing name fail with EEXIST, also when that name is a symbolic link, so a
// successful return means this call made the file.
int FileHandle::CreateNew(const std::string& Path) {
  Close();
  return OpenWith(FFd, Path, O_WRONLY | O_CREAT | O_EXCL);
}

int FileHandle::CreateOrTruncate(const std::string& Path) {
  Close();
  return OpenWith(FFd, Path, O_WRONLY | O_CREAT | O_TRUNC);
}

int FileHandle::Size(uint64_t& Bytes) const {
  struct stat st;
  if (::fstat(FFd, &st) != 0) return errno;
  Bytes = static_cast<uint64_t>(st.st_size);
  return 0;
}

// Goes on after short writes: if 10 bytes are asked and 4 are taken, p moves on by 4 and Count
// becomes 6. After an error the file may hold a part of the data.
int FileHandle::WriteAll(const void* Data, size_t Count) {
  const char* p = static_cast<const char*>(Data);
  while (Count > 0) {
    ssize_t n = ::write(FFd, p, Count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing without an error would otherwise repeat this loop forever.
    if (n == 0) return EIO;
    p += n;
    Count -= static_cast<size_t>(n);
  }
  return 0;
}

int FileHandle::Sync() { return ::fsync(FFd) == 0 ? 0 : errno; }

int SyncFolder(const std::string& Folder) { return SyncPath(Folder); }

// For a moment the file has both names. If the source name cannot be dropped, the new name is
// taken back, so that a reported failure leaves the file where it was.
int MoveFileByLink(const std::string& Source, const std::string& Target) {
  if (::link(Source.c_str(), Target.c_str()) != 0) return errno;
  if (::unlink(Source.c_str()) != 0) {
    int rc = errno;
    ::unlink(Target.c_str());
    return rc;
  }
  return 0;
}

namespace {

// 0 means normal work. Another value is the errno that MoveFile and FolderHandle::Sync report in
// place of syncing folders; MoveNoReplace just skips its folder sync then.
std::atomic<int> gFailFolderSyncs{0};

}  // namespace

void FailFolderSyncsForTests(int Errno) { gFailFolderSyncs = Errno; }

// The return value tells whether the move happened; FolderSyncError tells separately whether the
// new name was flushed. The source is synced before the rename, so that after a crash the target
// name does not stand for contents that never reached the disk.
int MoveFile(const std::string& Source, const std::string& Target, bool Replace, int& FolderSyncError,
             MoveSyncs Syncs) {
  FolderSyncError = 0;
  if (Syncs == MoveSyncs::FileAndFolders)
    if (int rc = SyncPath(Source); rc != 0) return rc;
  if (Replace) {
    if (::rename(Source.c_str(), Target.c_str()) != 0) return errno;
  } else if (::renameat2(AT_FDCWD, Source.c_str(), AT_FDCWD, Target.c_str(), RENAME_NOREPLACE) != 0) {
    int rc = errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // target just as atomically; the source name is dropped afterwards.
    if (rc != EINVAL && rc != ENOSYS && rc != ENOTSUP) return rc;
    if (int linkRc = MoveFileByLink(Source, Target); linkRc != 0) return linkRc;
  }
  // The file is under its new name now: whatever the folders' syncs say, the
  // move happened, and the caller hears of a failed sync only as such.
  if (Syncs == MoveSyncs::None) return 0;
  if (int forced = gFailFolderSyncs.load()) {
    FolderSyncError = forced;
    return 0;
  }
  std::string sourceFolder = FolderOf(Source), targetFolder = FolderOf(Target);
  FolderSyncError = SyncFolder(targetFolder);
  // The target folder goes first because it holds the new name. The source folder needs its own
  // sync only when it is a different one, and is skipped once the first sync has failed. Folders
  // are compared as text.
  if (FolderSyncError == 0 && sourceFolder != targetFolder) FolderSyncError = SyncFolder(sourceFolder);
  return 0;
}

// Drops the folder sync error: a move whose folders could not be flushed still returns 0 here.
int MoveFile(const std::string& Source, const std::string& Target, bool Replace) {
  int folderSync = 0;
  return MoveFile(Source, Target, Replace, folderSync);
}

// lstat looks at the name itself, so a symbolic link is refused with EINVAL instead of being
// judged by its target. A file with further hard links is refused too, since its contents would
// stay reachable under another name. Nothing is synced.
int MoveRegularFileNew(const std::string& Source, const std::string& Target, uint64_t MaxBytes) {
  struct stat st;
  if (::lstat(Source.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > MaxBytes) return EFBIG;
  int folderSync = 0;
  return MoveFile(Source, Target, false, folderSync, MoveSyncs::None);
}

int CreateFolderNew(const std::string& Path) {
  if (::mkdir(Path.c_str(), 0700) != 0) return errno;
  // The umask may only have narrowed the mode; make it exactly owner-only.
  ::chmod(Path.c_str(), 0700);
  return 0;
}

// Unlike CreateFolderNew, this leaves the mode to the umask. An existing folder gives EEXIST.
int CreateFolder(const std::string& Path) { return ::mkdir(Path.c_str(), 0777) == 0 ? 0 : errno; }

// A file that is already gone counts as removed, so the call can be repeated.
int RemoveFile(const std::string& Path) {
  if (::unlink(Path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

namespace {

// A descriptor opened for reading, closed when the object goes.
struct ReadDescriptor {
  int fd = -1;
  ~ReadDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens Path for reading without blocking on a FIFO or device, and accepts
// it only when it is a regular file.
int OpenRegularForReading(const std::string& Path, ReadDescriptor& File, uint64_t& Size,
                          struct stat* Stat = nullptr) {
  do {
    File.fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (File.fd < 0 && errno == EINTR);
  if (File.fd < 0) return errno;
  struct stat own;
  // A caller that passes Stat gets the very fstat result the checks used, and need not measure
  // again. On a refusal File still owns the descriptor and closes it.
  struct stat& st = Stat ? *Stat : own;
  if (::fstat(File.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Size = static_cast<uint64_t>(st.st_size);
  return 0;
}

}  // namespace

RandomAccessFile::~RandomAccessFile() {
  if (FFd >= 0) ::close(FFd);
}

// The old file is given up first, so a failed Open leaves the object closed with size 0. Clearing
// File.fd hands the descriptor over; without that, File would close it on return.
int RandomAccessFile::Open(const std::string& Path) {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FSize = 0;
  ReadDescriptor File;
  uint64_t Size = 0;
  if (int Error = OpenRegularForReading(Path, File, Size)) return Error;
  FFd = File.fd;
  File.fd = -1;
  FSize = Size;
  return 0;
}

// pread leaves the file position alone, so calls do not disturb each other. Reaching the end is no
// error: with a 100-byte file, Offset 90 and Count 20 return 0 with Got at 10. Callers must
// therefore compare Got with Count.
int RandomAccessFile::ReadAt(uint64_t Offset, void* Data, size_t Count, size_t& Got) const {
  Got = 0;
  if (FFd < 0) return EBADF;
  auto* Out = static_cast<uint8_t*>(Data);
  while (Got < Count) {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (Offset + Got > static_cast<uint64_t>(INT64_MAX)) return EOVERFLOW;
    const ssize_t N = ::pread(FFd, Out + Got, Count - Got, static_cast<off_t>(Offset + Got));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return errno;
    if (N == 0) break;
    Got += static_cast<size_t>(N);
  }
  return 0;
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity Id;
  Id.Device = static_cast<uint64_t>(st.st_dev);
  Id.Inode = static_cast<uint64_t>(st.st_ino);
  Id.Size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds become one number: 5 s and 250 ns give 5000000250. Two changes within
  // the same second can thus still be told apart.
  Id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return Id;
}

// Copies what is left of source into target, at most MaxBytes: EFBIG for a
// file that holds more (checked again while reading: it may grow).
int CopyDescriptor(int Source, FileHandle& Target, uint64_t MaxBytes) {
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(Source, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    // Checked before the write, so the target never receives more than MaxBytes. With a limit of
    // 100000, a first read of 65536 bytes is written; a second one of the same length makes 131072
    // and ends with EFBIG.
    if (copied > MaxBytes) return EFBIG;
    if (int error = Target.WriteAll(buffer.data(), static_cast<size_t>(n))) return error;
  }
  // Write errors may surface only at the flush or the close, so both results decide whether the
  // copy succeeded.
  if (int error = Target.Sync()) return error;
  return Target.Close();
}

}  // namespace

// Measures the open file itself, whatever its name points to by now.
int FileHandle::Identity(FileIdentity& Id) const {
  struct stat st;
  if (::fstat(FFd, &st) != 0) return errno;
  Id = IdentityOf(st);
  return 0;
}

int CopyRegularFileNew(const std::string& Source, const std::string& Target, uint64_t MaxBytes) {
  ReadDescriptor source;
  uint64_t size = 0;
  if (int error = OpenRegularForReading(Source, source, size)) return error;
  if (size > MaxBytes) return EFBIG;
  FileHandle target;
  // Returns without removing anything: a target that could not be created may be someone else's
  // file. From here on the target is ours, so a failed copy may delete it.
  if (int error = target.CreateNew(Target)) return error;
  if (int error = CopyDescriptor(source.fd, target, MaxBytes)) {
    target.Close();
    ::unlink(Target.c_str());
    return error;
  }
  return 0;
}

// stat follows a symbolic link, so a link to a regular file yields the identity of the file behind
// it. On failure Identity is left at its default.
int RegularFileIdentity(const std::string& Path, FileIdentity& Identity) {
  Identity = FileIdentity();
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Identity = IdentityOf(st);
  return 0;
}

// Moves the file only if it still matches the identity taken earlier. A changed file, a link and a
// file with further hard links all give ESTALE.
int SyncAndMoveNew(const std::string& Source, const FileIdentity& Expected, const std::string& Target) {
  ReadDescriptor file;
  do {
    file.fd = ::open(Source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  // O_NOFOLLOW reports a link in the last place as ELOOP; to the caller that means the expected
  // file was replaced.
  if (file.fd < 0) return errno == ELOOP ? ESTALE : errno;
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(IdentityOf(st) == Expected)) return ESTALE;
  if (::fsync(file.fd) != 0) return errno;
  int folderSync = 0;
  // The file was flushed just above, so MoveFile is told to sync nothing; the folders are not
  // flushed either.
  return MoveFile(Source, Target, false, folderSync, MoveSyncs::None);
}

// ---- folders by descriptor -------------------------------------------------------

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& Other) noexcept : FFd(Other.FFd) { Other.FFd = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& Other) noexcept {
  if (this != &Other) {
    Close();
    FFd = Other.FFd;
    Other.FFd = -1;
  }
  return *this;
}

void FolderHandle::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

// O_DIRECTORY refuses anything but a folder. A link to a folder is followed here, unlike in
// OpenChild.
int FolderHandle::Open(const std::string& Path) {
  Close();
  int fd;
  do {
    fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  FFd = fd;
  return 0;
}

namespace {

// The *at calls resolve whole paths, so "a/b" or ".." would lead out of the open folder. A name
// with an embedded zero byte would be cut short by c_str() and reach a different entry.
bool IsPlainEntryName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

}  // namespace

int FolderHandle::OpenChild(const FolderHandle& Parent, const std::string& Name, bool Create, bool& Created) {
  Created = false;
  if (!Parent.IsOpen()) return EBADF;
  if (!IsPlainEntryName(Name)) return EINVAL;
  if (Create) {
    // An existing entry is no error yet; the openat below decides whether it is a real folder.
    // Created stays true if that open then fails, so the caller knows a folder was made.
    if (::mkdirat(Parent.FFd, Name.c_str(), 0777) == 0) Created = true;
    else if (errno != EEXIST) return errno;
  }
  int fd;
  do {
    fd = ::openat(Parent.FFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int rc = errno;
    // O_NOFOLLOW|O_DIRECTORY on a link to a folder says ENOTDIR on some
    // kernels: name the link as what it is.
    struct stat st;
    if (::fstatat(Parent.FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) rc = ELOOP;
    return rc;
  }
  // The old descriptor is released only after the new one is open: a failure keeps the handle as
  // it was, and Parent may even be this same object.
  Close();
  FFd = fd;
  return 0;
}

// A link counts as an entry even when its target is missing. False also covers a closed handle and
// any failed lookup.
bool FolderHandle::HasEntry(const std::string& Name) const {
  struct stat st;
  return FFd >= 0 && ::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int FolderHandle::EntryIdentity(const std::string& Name, FileIdentity& Identity) const {
  Identity = FileIdentity();
  if (FFd < 0) return EBADF;
  struct stat st;
  if (::fstatat(FFd, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  Identity = IdentityOf(st);
  return 0;
}

// Creates the new file Name in the folder Dir for writing, never through a link.
int FolderHandle::CreateNewAt(int Dir, const std::string& Name, int& Fd) {
  do {
    Fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (Fd < 0 && errno == EINTR);
  // On failure Fd holds -1, which a FileHandle takes as closed, so callers can pass its member
  // directly.
  return Fd < 0 ? errno : 0;
}

int FolderHandle::CopyInto(const std::string& Source, const std::string& Name, uint64_t MaxBytes,
                           const FileIdentity* Expected) const {
  if (FFd < 0) return EBADF;
  if (!IsPlainEntryName(Name)) return EINVAL;
  ReadDescriptor source;
  uint64_t size = 0;
  if (int error = OpenRegularForReading(Source, source, size)) return error;
  // Compared on the descriptor that is then copied from, so a file swapped in under the name after
  // the caller's check is refused with ESTALE.
  if (Expected) {
    struct stat st;
    if (::fstat(source.fd, &st) != 0) return errno;
    if (!(IdentityOf(st) == *Expected)) return ESTALE;
  }
  if (size > MaxBytes) return EFBIG;
  FileHandle target;
  if (int error = CreateNewAt(FFd, Name, target.FFd)) return error;
  if (int error = CopyDescriptor(source.fd, target, MaxBytes)) {
    target.Close();
    ::unlinkat(FFd, Name.c_str(), 0);
    return error;
  }
  return 0;
}

// The data is not flushed to disk here. A failed write or close removes the new file again, while
// a name that already existed is left alone.
int FolderHandle::WriteNewFile(const std::string& Name, const void* Data, size_t Count) const {
  if (FFd < 0) return EBADF;
  if (!IsPlainEntryName(Name)) return EINVAL;
  FileHandle target;
  if (int error = CreateNewAt(FFd, Name, target.FFd)) return error;
  int error = Count == 0 ? 0 : target.WriteAll(Data, Count);
  // Close runs in either case, but an earlier write error is kept, as it is the cause.
  if (int closed = target.Close(); error == 0) error = closed;
  if (error != 0) ::unlinkat(FFd, Name.c_str(), 0);
  return error;
}

int FolderHandle::MoveNoReplace(const std::string& From, const std::string& To, MoveSyncs Syncs) const {
  if (FFd < 0) return EBADF;
  if (!IsPlainEntryName(From) || !IsPlainEntryName(To)) return EINVAL;
  // Flushes the contents before the name changes, as MoveFile does, but a link under From is
  // refused instead of followed.
  if (Syncs == MoveSyncs::FileAndFolders) {
    int fd;
    do {
      fd = ::openat(FFd, From.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (rc != 0 && rc != EINVAL && rc != EROFS) return rc;
  }
  if (::renameat2(FFd, From.c_str(), FFd, To.c_str(), RENAME_NOREPLACE) != 0) {
    int rc = errno;
    if (rc != EINVAL && rc != ENOSYS && rc != ENOTSUP) return rc;
    // linkat fails on an existing target, so nothing is replaced on file systems without
    // RENAME_NOREPLACE either. A folder cannot be hard-linked, so this way serves files only.
    if (::linkat(FFd, From.c_str(), FFd, To.c_str(), 0) != 0) return errno;
    if (::unlinkat(FFd, From.c_str(), 0) != 0) {
      rc = errno;
      ::unlinkat(FFd, To.c_str(), 0);
      return rc;
    }
  }
  // Both names lie in this folder, so one sync covers the move. Its result is not returned; Sync
  // is the call that reports one.
  if (Syncs != MoveSyncs::None && gFailFolderSyncs.load() == 0) ::fsync(FFd);
  return 0;
}

int FolderHandle::Sync() const {
  if (FFd < 0) return EBADF;
  if (int forced = gFailFolderSyncs.load()) return forced;
  if (::fsync(FFd) == 0) return 0;
  // Some file systems refuse fsync on a folder; like in SyncPath, that is not treated as a
  // failure.
  return errno == EINVAL || errno == EROFS ? 0 : errno;
}

int FolderHandle::RemoveFile(const std::string& Name) const {
  if (FFd < 0) return EBADF;
  if (::unlinkat(FFd, Name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  return errno;
}

// A folder that still has entries is refused by the kernel. A missing one is reported as ENOENT,
// unlike in RemoveFile.
int FolderHandle::RemoveEmptyFolder(const std::string& Name) const {
  if (FFd < 0) return EBADF;
  return ::unlinkat(FFd, Name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The size from fstat is only a first guess, since files under /proc report 0. With MaxBytes 4096
// and size 0, the buffer grows to 4096, a read brings perhaps 300 bytes, the next brings none, and
// Data is cut to 300. Data is meaningful only when 0 is returned.
int ReadRegularFile(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Data) {
  Data.clear();
  ReadDescriptor file;
  uint64_t size = 0;
  if (int error = OpenRegularForReading(Path, file, size)) return error;
  const int fd = file.fd;
  if (size > MaxBytes) return EFBIG;
  Data.resize(static_cast<size_t>(size));
  size_t have = 0;
  for (;;) {
    if (have == Data.size()) {
      // The file may have grown since fstat: read on, within the bound.
      if (Data.size() >= MaxBytes) {
        // The buffer is full at the limit: one more byte tells a file of exactly MaxBytes, which
        // is fine, from a longer one.
        char probe;
        ssize_t n = ::read(fd, &probe, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n > 0) return EFBIG;
        break;
      }
      Data.resize(static_cast<size_t>(std::min<uint64_t>(MaxBytes, Data.size() + 65536)));
    }
    ssize_t n = ::read(fd, Data.data() + have, Data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  Data.resize(have);
  return 0;
}

// A file longer than MaxBytes is no error here; its first MaxBytes bytes are returned. Reading
// stops at the size fstat gave, so a file that reports 0 yields empty Data. Identity describes the
// whole file, not the part read.
int ReadRegularFileHead(const std::string& Path, uint64_t MaxBytes, std::vector<uint8_t>& Data,
                        FileIdentity* Identity) {
  Data.clear();
  ReadDescriptor file;
  uint64_t fileSize = 0;
  struct stat st;
  if (int error = OpenRegularForReading(Path, file, fileSize, &st)) return error;
  if (Identity) *Identity = IdentityOf(st);
  const int fd = file.fd;
  Data.resize(static_cast<size_t>(std::min<uint64_t>(MaxBytes, fileSize)));
  size_t have = 0;
  while (have < Data.size()) {
    ssize_t n = ::read(fd, Data.data() + have, Data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;  // the file shrank since fstat
    have += static_cast<size_t>(n);
  }
  Data.resize(have);
  return 0;
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. After
// false, Out may be partly filled and must not be used.
bool RandomBytes(uint8_t* Out, size_t Count) {
  while (Count > 0) {
    ssize_t n = ::getrandom(Out, Count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Out += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

LocalTime LocalTimeNow() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm tmv;
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &tmv);
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The
  // milliseconds come from the same clock reading as the seconds.
  return LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                   tmv.tm_min,         tmv.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

bool FileModifiedTime(const std::string& Path, int64_t& EpochMs, LocalTime& Local) {
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) return false;
  const time_t secs = st.st_mtim.tv_sec;
  struct tm tmv;
  if (::localtime_r(&secs, &tmv) == nullptr) return false;
  const int ms = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
  // 1700000000 s and 123456789 ns give 1700000000123. Both outputs are set only after every call
  // succeeded, so a false return leaves them untouched.
  EpochMs = static_cast<int64_t>(secs) * 1000 + ms;
  Local = LocalTime{tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ms};
  return true;
}

namespace {

bool EqualsIgnoringAsciiCase(const char* A, const std::string& B) {
  size_t I = 0;
  for (; A[I] != 0; ++I) {
    if (I >= B.size()) return false;
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  // A has ended here; B must end too, so "Ab" does not match "aBc". Bytes outside A to Z are
  // compared exactly.
  return I == B.size();
}

// The first entry of the folder (in byte order) whose name equals Name
// ignoring ASCII case; empty when there is none.
std::string FindEntryIgnoringCase(int FolderFd, const std::string& Name) {
  // closedir also closes the descriptor given to fdopendir. Working on a copy keeps FolderFd open
  // for the caller, who still opens the found entry through it.
  const int Copy = ::fcntl(FolderFd, F_DUPFD_CLOEXEC, 0);
  if (Copy < 0) return std::string();
  DIR* Dir = ::fdopendir(Copy);
  if (!Dir) {
    ::close(Copy);
    return std::string();
  }
  std::string Best;
  bool Found = false;
  while (struct dirent* Entry = ::readdir(Dir)) {
    if (!EqualsIgnoringAsciiCase(Entry->d_name, Name)) continue;
    // readdir gives no fixed order, so the smallest name is chosen to make the result repeatable:
    // of "Data.txt" and "data.txt", the first wins.
    if (!Found || std::string(Entry->d_name) < Best) Best = Entry->d_name;
    Found = true;
  }
  ::closedir(Dir);
  return Best;
}

struct ScopedFd {
  int fd = -1;
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
};

int OpenInFolder(int FolderFd, const std::string& Name, int& Fd) {
  int fd;
  do {
    fd = ::openat(FolderFd, Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  Fd = fd;
  return 0;
}

}  // namespace

// Opens the folder once and does the lookup, the case-insensitive search and the open through that
// descriptor, so all of them see the same folder. Links are refused for the folder's last part and
// for the file.
int ReadFolderFile(const std::string& Folder, const std::string& Name, uint64_t MinBytes, uint64_t MaxBytes,
                   const std::function<bool(const FileIdentity&)>& Wanted, std::vector<uint8_t>& Data,
                   FileIdentity& Identity) {
  Data.clear();
  Identity = FileIdentity();
  if (Name.empty() || Name.find('/') != std::string::npos || Name == "." || Name == "..") return EINVAL;
  ScopedFd folder;
  do {
    folder.fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (folder.fd < 0 && errno == EINTR);
  if (folder.fd < 0) return errno;
  ScopedFd file;
  int error = OpenInFolder(folder.fd, Name, file.fd);
  // The exact spelling has precedence; the folder is searched only when that name is missing, not
  // after other errors.
  if (error == ENOENT) {
    const std::string Other = FindEntryIgnoringCase(folder.fd, Name);
    if (Other.empty()) return ENOENT;
    error = OpenInFolder(folder.fd, Other, file.fd);
  }
  if (error) return error;
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return ENOTDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file below MinBytes gives EFBIG as well, so this code means out of range in either
  // direction.
  if (size < MinBytes || size > MaxBytes) return EFBIG;
  Identity = IdentityOf(st);
  // Lets the caller decline by identity before any contents are read, for instance when it already
  // knows this file. The result is then 0 with Data empty and Identity filled.
  if (Wanted && !Wanted(Identity)) return 0;
  // A FIFO opened without blocking was refused above; the file is regular,
  // so reads block normally from here on.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  Data.resize(static_cast<size_t>(size));
  size_t have = 0;
  while (have < Data.size()) {
    ssize_t n = ::read(file.fd, Data.data() + have, Data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Data.clear();
      return errno;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (have != Data.size()) {
    // The file changed while it was read: not the file that was measured.
    Data.clear();
    return EIO;
  }
  return 0;
}

}  // namespace platform
