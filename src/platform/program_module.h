// Shared modules of the programs' own (korvex-xml.so), opened when a run
// first needs them. A module is looked for only beside the running program,
// where an installation keeps it (and the build links it beside each of its
// programs): a CGI program must not load code from the library path, the
// environment or the working directory.
//
// A module stays loaded until the process ends.
#pragma once

#include <string>

namespace korvex::platform {

// The module's handle, or null with the reason in error.
void* openProgramModule(const char* fileName, std::string& error);
// The address of the module's symbol name; null when it has none.
void* programModuleSymbol(void* module, const char* name);

}  // namespace korvex::platform
