// iis_probe [/q] [/log:PATH] /out:PATH [/site:NAME] [site_bindings [; ...]]:
// writes IIS's sites, and their bindings, to an INI exchange file for the
// installer. Exit status 0 on success, 1 on failure; the HRESULT is in the
// closing "Exiting with code: 0x..." line of the log and standard output.
#include <iostream>
#include <string>
#include <vector>

#include "installer/iis_probe/probe_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return iis_probe::ExitStatus(iis_probe::RunProbe(arguments, std::cout, std::cerr));
}
