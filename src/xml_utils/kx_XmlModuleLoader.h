// Opens the XML module (kx_XmlModule.h) once per process, on first use, and
// hands out its entry points. Thread-safe.
#pragma once

#include <string>

#include "xml_utils/kx_XmlModule.h"

namespace kxparser_internal {

// The module's entry points; null when it can't be opened or is of another
// build, with the reason from xmlModuleError.
const kx_XmlModuleEntry* xmlModule();
std::string xmlModuleError();

// Opens the module installed beside the program as fileName, each call
// anew; null with the reason in error.
const kx_XmlModuleEntry* openXmlModule(const char* fileName, std::string& error);

}  // namespace kxparser_internal
