#include "platform/PlatformInfo.h"

#include <unistd.h>

namespace platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
