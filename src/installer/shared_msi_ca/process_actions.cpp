// IsProcessRunning, KillProcessName, WaitForProcessExit and
// WaitForProcessExitNonFatal.
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/msi_session.h"
#include "installer/shared_msi_ca/process_control.h"
#include "platform/win32_errors.h"

namespace {

namespace win32 = korvex::platform::win32;

// The result when the process table has no first entry.
constexpr unsigned kNoProcessList = win32::ERROR_FILE_NOT_FOUND;

}  // namespace

MSIU_CUSTOM_ACTION_RESULT(IsProcessRunning) {
  const std::u16string name = msiu::GetProperty(u"ProcessFileName", true);
  msiu::ClearProperty(u"ProcessFileNameIsRunning");
  const shared_msi_ca::ProcessSearch search = shared_msi_ca::FindProcessByName(name);
  if (!search.tableRead) return 0;
  if (search.tableEmpty) return kNoProcessList;
  if (search.pid) msiu::SetProperty(u"ProcessFileNameIsRunning", u"1");
  return 0;
}

// Ends only the first process of that name: a package names the one program
// whose files it replaces.
MSIU_CUSTOM_ACTION_RESULT(KillProcessName) {
  const std::u16string name = msiu::GetProperty(u"ProcessFileName", true);
  const shared_msi_ca::ProcessSearch search = shared_msi_ca::FindProcessByName(name);
  if (!search.tableRead) return 0;
  if (search.tableEmpty) return kNoProcessList;
  if (search.pid && !shared_msi_ca::KillProcess(*search.pid)) return win32::ERROR_ACCESS_DENIED;
  return 0;
}

MSIU_CUSTOM_ACTION(WaitForProcessExit) {
  shared_msi_ca::WaitForProcessExitImpl(true, shared_msi_ca::SystemWaitSeams());
}

MSIU_CUSTOM_ACTION(WaitForProcessExitNonFatal) {
  shared_msi_ca::WaitForProcessExitImpl(false, shared_msi_ca::SystemWaitSeams());
}
