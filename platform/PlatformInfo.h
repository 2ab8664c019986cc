#pragma once
// Facts about the running process and the user that other layers need.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Full path of the running executable (from /proc/self/exe).
std::filesystem::path ExecutablePath();
// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();
// The id of this process.
int CurrentProcessId();
// The most resident memory this program has used so far, in bytes (since
// it was started: none of the parent's).
uint64_t PeakResidentBytes();

// Whether this process may create and replace files in Folder (write and
// search permission for its effective user).
bool CanWriteFolder(const std::filesystem::path& Folder);
// The user's home folder: $HOME, else the account's entry; empty when neither
// names one.
std::string HomeFolder();
// The value of an environment variable, empty when it is not set.
std::string EnvironmentValue(const char* Name);

// The longest file name (in bytes) the file system of Folder takes, or of the
// nearest folder above it that exists; 255 when none can be asked.
size_t MaxFileNameBytes(const std::filesystem::path& Folder);
// The longest path (in bytes, without the terminating NUL) the system takes.
size_t MaxPathBytes();

}  // namespace platform
