/*
 * Wraps POSIX shared memory and named semaphores in two owners with the same life cycle. Create
 * and Open first close what the object holds, then turn the caller's name into a POSIX one and
 * return 0 or errno. Create alone sets the ownership flag; Close releases the handle and removes
 * the name while that flag is set, and Unlink clears it. A semaphore's Wait takes one absolute
 * deadline, may spin for a while, then sleeps until that deadline at the latest.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

namespace platform {

namespace {
constexpr std::string_view kLocalPrefix = "Local\\";
}

std::string PosixObjectName(const std::string& Name) {
  std::string base = Name;
  // The prefix goes first, because the loop below would turn its backslash into an underscore.
  // "Local\A/B" becomes "/A_B".
  if (base.compare(0, kLocalPrefix.size(), kLocalPrefix) == 0) base.erase(0, kLocalPrefix.size());
  for (char& c : base)
    if (c == '/' || c == '\\') c = '_';
  return "/" + base;
}

SharedMemory::~SharedMemory() { Close(); }

int SharedMemory::Create(const std::string& Name, size_t Size) {
  Close();
  std::string name = PosixObjectName(Name);
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // The name now exists in the system, so ownership is recorded before the steps that can fail:
  // Close on their error paths then removes it.
  FName = name;
  FOwnsName = true;
  // The mode is asked for, but a umask could have narrowed only; make it exact.
  ::fchmod(fd, 0600);
  if (::ftruncate(fd, static_cast<off_t>(Size)) != 0) {
    // Saved at once, since the calls that clean up may overwrite errno.
    int rc = errno;
    ::close(fd);
    Close();
    return rc;
  }
  void* p = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor, which is therefore closed on success and failure alike.
  int rc = p == MAP_FAILED ? errno : 0;
  ::close(fd);
  if (rc != 0) {
    Close();
    return rc;
  }
  FData = p;
  FSize = Size;
  return 0;
}

int SharedMemory::Open(const std::string& Name, size_t Size) {
  Close();
  std::string name = PosixObjectName(Name);
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  // FOwnsName stays false, so Close leaves the name alone, while an explicit Unlink can still
  // remove it.
  FName = name;
  struct stat st;
  // The size must match because touching mapped pages past the object's end raises SIGBUS. The
  // object must also belong to this process's effective user.
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != Size || st.st_uid != ::geteuid()) {
    ::close(fd);
    return EINVAL;
  }
  void* p = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int rc = p == MAP_FAILED ? errno : 0;
  ::close(fd);
  if (rc != 0) return rc;
  FData = p;
  FSize = Size;
  return 0;
}

void SharedMemory::Unlink() {
  if (!FName.empty()) ::shm_unlink(FName.c_str());
  // Keeps a later Close from removing a name that another process may have created anew.
  FOwnsName = false;
}

int SharedMemory::UnlinkName(const std::string& Name) {
  return ::shm_unlink(PosixObjectName(Name).c_str()) == 0 ? 0 : errno;
}

void SharedMemory::Close() {
  if (FData) ::munmap(FData, FSize);
  FData = nullptr;
  FSize = 0;
  // Must come before FName is cleared, since Unlink reads the name from it.
  if (FOwnsName) Unlink();
  FName.clear();
}

NamedSemaphore::~NamedSemaphore() { Close(); }

int NamedSemaphore::Create(const std::string& Name) {
  Close();
  std::string name = PosixObjectName(Name);
  // The initial count of 0 makes the first Wait block until a Post.
  sem_t* s = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0u);
  if (s == SEM_FAILED) return errno;
  FName = name;
  FSem = s;
  FOwnsName = true;
  return 0;
}

int NamedSemaphore::Open(const std::string& Name) {
  Close();
  std::string name = PosixObjectName(Name);
  sem_t* s = ::sem_open(name.c_str(), 0);
  if (s == SEM_FAILED) return errno;
  FName = name;
  FSem = s;
  return 0;
}

void NamedSemaphore::Unlink() {
  if (!FName.empty()) ::sem_unlink(FName.c_str());
  FOwnsName = false;
}

int NamedSemaphore::UnlinkName(const std::string& Name) {
  return ::sem_unlink(PosixObjectName(Name).c_str()) == 0 ? 0 : errno;
}

void NamedSemaphore::Close() {
  if (FSem) ::sem_close(static_cast<sem_t*>(FSem));
  FSem = nullptr;
  if (FOwnsName) Unlink();
  FName.clear();
}

int NamedSemaphore::Post() {
  if (!FSem) return EBADF;
  return ::sem_post(static_cast<sem_t*>(FSem)) == 0 ? 0 : errno;
}

namespace {

int64_t MonotonicNanoseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// True when the signal came while spinning; false when the spin is over (or
// pointless: with one processor the peer cannot run while we spin).
bool SpinForSignal(sem_t* Sem, uint32_t SpinMicroseconds, uint32_t TimeoutMS, int& Error) {
  // Asked once per process. An unknown processor count is reported as 0 and turns spinning off.
  static const bool kSeveralProcessors = std::thread::hardware_concurrency() > 1;
  if (SpinMicroseconds == 0 || !kSeveralProcessors) return false;
  // The shorter limit wins: a spin of 5000 with a timeout of 2 ms gives min(5000, 2000) * 1000 =
  // 2000000 ns. TimeoutMS is widened first so that the product cannot overflow 32 bits.
  const int64_t spinNs = static_cast<int64_t>(std::min<uint64_t>(SpinMicroseconds, uint64_t{TimeoutMS} * 1000)) * 1000;
  const int64_t start = MonotonicNanoseconds();
  do {
    if (::sem_trywait(Sem) == 0) return true;
    // EAGAIN (no signal yet) and EINTR keep the spin going. Other errors go into Error, which is
    // how Wait tells a failure from a spin that merely ran out.
    if (errno != EAGAIN && errno != EINTR) {
      Error = errno;
      return false;
    }
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
#endif
  } while (MonotonicNanoseconds() - start < spinNs);
  return false;
}

}  // namespace

SemaphoreWait NamedSemaphore::Wait(uint32_t TimeoutMS, int& Error, uint32_t SpinMicroseconds) {
  Error = 0;
  if (!FSem) {
    Error = EBADF;
    return SemaphoreWait::Failed;
  }
  // A monotonic deadline, so that a change of the wall clock neither
  // shortens nor stretches the wait.
  struct timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += TimeoutMS / 1000;
  deadline.tv_nsec += static_cast<long>(TimeoutMS % 1000) * 1000000L;
  // sem_clockwait rejects a nanosecond field of a full second or more. With 2500 ms added to 10.7
  // s the fields are 12 s and 1200000000 ns, which carry to 13 s and 200000000 ns; one carry is
  // enough, as both parts are below a second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // The deadline was taken before the spin, so time spent spinning counts against the timeout.
  if (SpinForSignal(static_cast<sem_t*>(FSem), SpinMicroseconds, TimeoutMS, Error)) return SemaphoreWait::Signalled;
  if (Error != 0) return SemaphoreWait::Failed;
  for (;;) {
    if (::sem_clockwait(static_cast<sem_t*>(FSem), CLOCK_MONOTONIC, &deadline) == 0) return SemaphoreWait::Signalled;
    // The deadline is absolute, so starting over after an interruption does not lengthen the wait.
    if (errno == EINTR) continue;
    if (errno == ETIMEDOUT) return SemaphoreWait::TimedOut;
    Error = errno;
    return SemaphoreWait::Failed;
  }
}

}  // namespace platform
