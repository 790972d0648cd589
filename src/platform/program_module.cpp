/*
 * Loads a shared library from the directory of the running executable and looks up symbols through
 * the handle it returns.
 */
#include "platform/program_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace korvex::platform {

void* openProgramModule(const char* fileName, std::string& error) {
  error.clear();
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    error = std::string("the program's own path is unknown (") + failure.message() + ")";
    return nullptr;
  }
  const std::string path = (self.parent_path() / fileName).string();
  if (!std::filesystem::exists(path, failure)) {
    error = path + " is not installed";
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at their first call;
  // RTLD_LOCAL keeps the module's symbols from libraries loaded later.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    error = reason != nullptr ? reason : path + " cannot be opened";
  }
  return module;
}

void* programModuleSymbol(void* module, const char* name) {
  // A null handle would make dlsym search the program's global symbols.
  return module != nullptr ? ::dlsym(module, name) : nullptr;
}

}  // namespace korvex::platform
