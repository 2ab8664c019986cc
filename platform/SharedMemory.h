#pragma once
// Named shared memory and named counting semaphores, standing in for a
// page-file-backed named mapping and named auto-reset events ("Local\Name"
// becomes "/Name"). The creator makes each object exclusively (a name that
// exists is an error) with owner-only mode 0600 and removes the name on every
// path; an opener never removes it unless told to (a worker whose client died).
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// "Local\Lumovar.MT.{GUID}" -> "/Lumovar.MT.{GUID}"; a name without the
// prefix just gets the leading slash.
std::string PosixObjectName(const std::string& Name);

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Creates a new zero-filled object of Size bytes and maps it whole. EEXIST
  // when the name is taken. 0 or errno.
  int Create(const std::string& Name, size_t Size);
  // Opens an existing object read/write; it must be exactly Size bytes
  // (EINVAL otherwise). 0 or errno.
  int Open(const std::string& Name, size_t Size);
  // Unmaps, closes and, for the creator, removes the name.
  void Close();
  // Removes the name now (the mapping stays usable). Idempotent.
  void Unlink();
  // Removes the name of an object this process may not hold (0 or errno).
  static int UnlinkName(const std::string& Name);

  void* Data() const { return FData; }
  size_t Size() const { return FSize; }
  bool IsOpen() const { return FData != nullptr; }

 private:
  std::string FName;
  void* FData = nullptr;
  size_t FSize = 0;
  bool FOwnsName = false;
};

enum class SemaphoreWait { Signalled, TimedOut, Failed };

// A named semaphore used as an auto-reset event: Post sets it, a successful
// Wait consumes one signal.
class NamedSemaphore {
 public:
  NamedSemaphore() = default;
  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Creates a new, unsignalled semaphore; EEXIST when the name is taken.
  int Create(const std::string& Name);
  int Open(const std::string& Name);
  void Close();
  void Unlink();
  static int UnlinkName(const std::string& Name);
  bool IsOpen() const { return FSem != nullptr; }

  int Post();
  // Waits at most TimeoutMS milliseconds; on Failed, Error holds errno. With
  // SpinMicroseconds, the signal is first looked for that long without
  // sleeping (within the timeout, and only on a machine with more than one
  // processor): for a peer that answers within a fraction of a millisecond,
  // neither side then pays for a sleep and a wake-up.
  SemaphoreWait Wait(uint32_t TimeoutMS, int& Error, uint32_t SpinMicroseconds = 0);

 private:
  std::string FName;
  void* FSem = nullptr;
  bool FOwnsName = false;
};

}  // namespace platform
