#pragma once
// Facts about the running process that other layers need.
#include <filesystem>

namespace platform {

// Full path of the running executable (from /proc/self/exe).
std::filesystem::path ExecutablePath();
// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();
// The id of this process.
int CurrentProcessId();

}  // namespace platform
