// Registers a compiled database in the job control file, as the monitor
// service would: under the lock of the job-number file, in the copy of the
// database's record that does not serve searches, then turning the switch
// words to it. Searches that chose the old copy keep reading it; a search
// choosing a copy at any moment finds a complete one; job entries are never
// touched, and a copy with running searches is not overwritten.
//
// An existing control file (mapped by engine processes) is changed in
// place, a record appended when no free one is left; a missing one (or one
// too short to hold a record) is written beside and renamed into place.
#pragma once

#include <functional>
#include <string>

#include "tessolin/seqdb/control_file_writer.h"

namespace tessolin {

class kx_korvexoptions;

struct RegistrationOutcome {
  int record = -1;  // the database's record
  int copy = -1;    // the copy that now serves searches
  // The compiled directory the filled copy named before, when it named one.
  std::string replacedDirectory;
  // Why the registration failed; empty on success.
  std::string error;
};

// Called at named steps ("copy filled": the new copy is complete, the switch
// words not yet turned), so that tests can stop the process there.
using RegistrationStepHook = std::function<void(const char* step)>;

// Registers registration (its servingCopy is ignored) on its sub-cluster,
// with the control file and job-number file of options. False with
// outcome.error set when the lock cannot be had, the file cannot be mapped
// or written (a record is appended only to a file of whole records), or the
// copy to fill has running searches.
bool registerCompiledDatabase(const DatabaseRegistration& registration,
                              const kx_korvexoptions& options, RegistrationOutcome& outcome,
                              const RegistrationStepHook& hook = nullptr);

}  // namespace tessolin
