#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace platform {

namespace {
constexpr std::string_view kLocalPrefix = "Local\\";
}

NamedLock::~NamedLock() {
  Release();
  if (FFd >= 0) ::close(FFd);
}

NamedLock::NamedLock(NamedLock&& Other) noexcept : FFd(Other.FFd), FHeld(Other.FHeld) {
  Other.FFd = -1;
  Other.FHeld = false;
}

NamedLock& NamedLock::operator=(NamedLock&& Other) noexcept {
  if (this != &Other) {
    Release();
    if (FFd >= 0) ::close(FFd);
    FFd = Other.FFd;
    FHeld = Other.FHeld;
    Other.FFd = -1;
    Other.FHeld = false;
  }
  return *this;
}

std::string NamedLock::Folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

std::string NamedLock::FileFor(const std::string& Name) {
  std::string base = Name;
  if (base.compare(0, kLocalPrefix.size(), kLocalPrefix) == 0) base.erase(0, kLocalPrefix.size());
  for (char& c : base)
    if (c == '/' || c == '\\') c = '_';
  // The shared temporary folder is everybody's: there the name carries the
  // user id, so that another user cannot take the name first and block us.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!(runtime && runtime[0] == '/')) base += "." + std::to_string(::geteuid());
  return (std::filesystem::path(Folder()) / (base + ".lock")).string();
}

int NamedLock::Open(const std::string& Name) {
  if (FFd >= 0) {
    Release();
    ::close(FFd);
    FFd = -1;
  }
  std::string file = FileFor(Name);
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // A lock file that someone else owns (made before us under our name) is
  // refused: its owner could hold or remove it at will.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EPERM;
  }
  FFd = fd;
  return 0;
}

LockWait NamedLock::Wait(uint32_t TimeoutMS, int& Error) {
  Error = 0;
  if (FFd < 0) {
    Error = EBADF;
    return LockWait::Failed;
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(TimeoutMS);
  // Polling: short sleeps first, so that a lock held for one line is taken
  // again quickly, growing to a few milliseconds under long contention.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) {
      FHeld = true;
      return LockWait::Acquired;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      Error = errno;
      return LockWait::Failed;
    }
    auto now = clock::now();
    if (now >= deadline) return LockWait::TimedOut;
    std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
}

void NamedLock::Release() {
  if (FHeld && FFd >= 0) ::flock(FFd, LOCK_UN);
  FHeld = false;
}

}  // namespace platform
