// The whole run of iis_probe: command line, log, output file, queries, site
// query and exchange file, and every failure turned into its HRESULT, an
// "ERR: " line and (without /q) a message on standard error. The last line
// of the log, and of standard output, is "Exiting with code: 0x" and the
// HRESULT in lower-case hexadecimal (docs/formats/iis-probe.md).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "installer/msi_support/msi_error.h"

namespace iis_probe {

// arguments: the process's, without the program path, as UTF-8 bytes.
// Returns 0 on success, else the failure's HRESULT.
msiu::HRESULT RunProbe(const std::vector<std::string>& arguments, std::ostream& standardOutput,
                       std::ostream& errorOutput);

// The process's exit status for the run's HRESULT: 0 for success, 1 for any
// failure (the status keeps only 8 bits, so the HRESULT is in the log).
int ExitStatus(msiu::HRESULT result);

}  // namespace iis_probe
