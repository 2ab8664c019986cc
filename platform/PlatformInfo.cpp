#include "platform/PlatformInfo.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

int CurrentProcessId() { return static_cast<int>(::getpid()); }

uint64_t PeakResidentBytes() {
  // The high-water mark of this program's memory (VmHWM): getrusage's
  // ru_maxrss carries the parent's over fork and exec, so a child started by
  // a large process would report its parent's peak.
  if (std::FILE* Status = std::fopen("/proc/self/status", "r")) {
    char Line[256];
    uint64_t Kilobytes = 0;
    bool Found = false;
    while (!Found && std::fgets(Line, sizeof Line, Status)) {
      if (std::strncmp(Line, "VmHWM:", 6) != 0) continue;
      const char* From = Line + 6;
      while (*From == ' ' || *From == '\t') ++From;
      Found = std::from_chars(From, Line + std::strlen(Line), Kilobytes).ec == std::errc();
    }
    std::fclose(Status);
    if (Found) return Kilobytes * 1024;
  }
  struct rusage Usage {};
  if (::getrusage(RUSAGE_SELF, &Usage) != 0) return 0;
  return static_cast<uint64_t>(Usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

bool CanWriteFolder(const std::filesystem::path& Folder) {
  return !Folder.empty() && ::faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string EnvironmentValue(const char* Name) {
  const char* value = std::getenv(Name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

size_t MaxFileNameBytes(const std::filesystem::path& Folder) {
  constexpr size_t kCommonNameMax = 255;
  // The output folder may not exist yet: its file system is that of the
  // nearest folder above it that does.
  for (std::filesystem::path p = Folder; !p.empty(); p = p.parent_path()) {
    errno = 0;
    long limit = ::pathconf(p.c_str(), _PC_NAME_MAX);
    if (limit > 0) return static_cast<size_t>(limit);
    if (errno != ENOENT && errno != ENOTDIR) break;
    if (p == p.parent_path()) break;
  }
  return kCommonNameMax;
}

size_t MaxPathBytes() { return PATH_MAX - 1; }

}  // namespace platform
