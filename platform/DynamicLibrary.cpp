/*
 * Keeps one dlopen handle, null while nothing is loaded; Load drops the previous library first.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& Path, std::string& Error) {
  Unload();
  // Clears any older loader message, so the text read after a failed dlopen belongs to this call.
  Error.clear();
  ::dlerror();
  FHandle = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* e = ::dlerror();
    Error = e ? e : "unknown loader error";
    return false;
  }
  return true;
}

void* DynamicLibrary::Symbol(const char* Name) const { return FHandle ? ::dlsym(FHandle, Name) : nullptr; }

void DynamicLibrary::Unload() {
  if (FHandle) ::dlclose(FHandle);
  FHandle = nullptr;
}

}  // namespace platform
