/*
 * Opens the module through the platform layer, looks up its entry function by name and asks it for
 * the entry table of this interface version. xmlModule and xmlModuleError both read one stored
 * result, while openXmlModule does the work without storing anything.
 */
#include "xml_utils/kx_XmlModuleLoader.h"

#include "platform/program_module.h"

namespace kxparser_internal {
namespace {

struct LoadedModule {
  const kx_XmlModuleEntry* entry = nullptr;
  std::string error;
};

const LoadedModule& loadedModule() {
  // The language runs this initialiser once, even when threads arrive together. A failure is
  // stored too, so later calls return the same error without another try.
  static const LoadedModule module = [] {
    LoadedModule loaded;
    loaded.entry = openXmlModule(kXmlModuleFileName, loaded.error);
    return loaded;
  }();
  return module;
}

}  // namespace

const kx_XmlModuleEntry* openXmlModule(const char* fileName, std::string& error) {
  std::string reason;
  void* module = korvex::platform::openProgramModule(fileName, reason);
  if (module == nullptr) {
    error = "the XML module could not be loaded: " + reason;
    return nullptr;
  }
  auto entryFunction = reinterpret_cast<kx_XmlModuleEntryFunction>(
      korvex::platform::programModuleSymbol(module, kKorvexXmlModuleEntry));
  const kx_XmlModuleEntry* entry =
      entryFunction != nullptr ? entryFunction(kXmlModuleInterface) : nullptr;
  // Reached both when the symbol is absent and when the module refuses the version.
  if (entry == nullptr) {
    error = std::string("the XML module ") + fileName + " is of another build of the programs";
  }
  return entry;
}

const kx_XmlModuleEntry* xmlModule() { return loadedModule().entry; }

std::string xmlModuleError() { return loadedModule().error; }

}  // namespace kxparser_internal
