#pragma once
// A shared library loaded at run time (dlopen with every symbol bound at
// once and none made global), so that a missing dependency fails the load and
// not a later call.
#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the library from a full path; false with Error set on failure.
  bool Load(const std::string& Path, std::string& Error);
  // The address of an exported symbol, or null.
  void* Symbol(const char* Name) const;
  void Unload();
  bool IsLoaded() const { return FHandle != nullptr; }

 private:
  void* FHandle = nullptr;
};

}  // namespace platform
