#pragma once
// A named lock shared by every process of the user's session, standing in for
// a session-local named mutex ("Local\Name"). It is an flock on a file named
// after the lock in $XDG_RUNTIME_DIR (else the temporary folder, where the
// name also carries the user id and a file owned by another user is refused
// with EPERM). Each object
// has its own descriptor, so two objects exclude each other even in one
// process; the kernel releases the lock of a holder that dies, which counts as
// acquired by the next waiter, like an abandoned mutex.
#include <cstdint>
#include <string>

namespace platform {

enum class LockWait { Acquired, TimedOut, Failed };

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock();
  NamedLock(NamedLock&& Other) noexcept;
  NamedLock& operator=(NamedLock&& Other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates or opens the lock file for Name (a "Local\" prefix is dropped,
  // path separators become "_"); the lock is not taken. 0 or errno.
  int Open(const std::string& Name);
  bool IsOpen() const { return FFd >= 0; }
  // Waits up to TimeoutMS milliseconds (0: one try). On Failed, Error holds errno.
  LockWait Wait(uint32_t TimeoutMS, int& Error);
  void Release();
  // Where the lock files live.
  static std::string Folder();
  // The lock file of Name.
  static std::string FileFor(const std::string& Name);

 private:
  int FFd = -1;
  bool FHeld = false;
};

// Holds a NamedLock for a scope once Wait returned Acquired.
class NamedLockHold {
 public:
  explicit NamedLockHold(NamedLock& Lock) : FLock(Lock) {}
  ~NamedLockHold() { FLock.Release(); }
  NamedLockHold(const NamedLockHold&) = delete;
  NamedLockHold& operator=(const NamedLockHold&) = delete;

 private:
  NamedLock& FLock;
};

}  // namespace platform
