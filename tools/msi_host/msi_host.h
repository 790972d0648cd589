// Runs custom actions as the installer would, from a session fixture: the
// named immediate actions in order, then the RemoveFile and MoveFile rows
// (file_rows.h), then the installation script they queued: its execute
// entries in order and then its commit entries, or, after an execute entry
// fails, the rollback entries queued before it, newest first. Each action is found in the fixture's CustomAction table;
// its library (the Binary table's Data, relative to the fixture) is loaded
// once and the export the row names is called. The log takes every line:
// each action's start and end with its return value, the actions' messages,
// the result, and then the session's properties and temporary rows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/installer_session/session_host.h"

namespace korvex::msi_host {

struct HostRequest {
  std::filesystem::path fixture;
  // Set after the fixture's own, as on an installer's command line.
  std::vector<std::pair<std::u16string, std::u16string>> properties;
  std::vector<std::u16string> actions;
};

// msi-host FIXTURE [NAME=VALUE ...] ACTION...; throws std::invalid_argument
// with the usage when the line does not fit.
HostRequest parseCommandLine(const std::vector<std::string>& arguments);

// 0 when every action and entry succeeded, else the failing one's code
// (1603, or 1602 when the user cancelled). A fixture that cannot be read
// throws std::runtime_error.
unsigned runInstallation(const HostRequest& request, const installer_session::LogSink& log);

}  // namespace korvex::msi_host
