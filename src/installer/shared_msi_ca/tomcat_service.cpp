/*
 * Prepares changes to the chosen instance's service without touching the service or the registry
 * itself: both entry points only insert temporary rows, so they must run before the installer's
 * actions that read those tables. SchedTomcatSvcCtlImpl adds the stop and start rows.
 * UpdateTomcatSvcParamsImpl builds the library path from properties, reads the current options,
 * lets AddJavaLibraryPath edit them in memory and adds a Registry row only if that changed
 * something.
 */
#include "installer/shared_msi_ca/tomcat_service.h"

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/folder_utils.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/registry_key.h"

namespace shared_msi_ca {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int kServiceLog = session::INSTALLMESSAGE_INFO;
constexpr std::u16string_view kProcrunKey = u"SOFTWARE\\Apache Software Foundation\\Procrun 2.0";
constexpr std::u16string_view kLibraryPathOption = u"-Djava.library.path=";
constexpr int kRootLocalMachine = 2;

// ServiceControl events: stop, and start, at installation and removal.
constexpr int kStopEvents = 34;
constexpr int kStartEvents = 17;

void AddServiceControlRow(msiu::MSIHANDLE view, std::u16string_view id, std::u16string_view service,
                          int event, int wait) {
  msiu::DBRecord record(7);
  // The values follow the table's column order; the second Skip leaves the Arguments column empty.
  record.Skip(1)
      .AppendString(id)
      .AppendString(service)
      .AppendInt(event)
      .Skip(1)
      .AppendInt(wait)
      .AppendString(u"SchedTomcatSvcCtlComponent");
  msiu::LogFormat(kServiceLog, u"Adding row to the ServiceControl table: %s", record.ToString());
  msiu::ModifyView(view, session::MSIMODIFY_INSERT_TEMPORARY, record);
}

// The folders the property list names, each without one trailing separator,
// joined with ";".
std::u16string LibraryPathText() {
  std::vector<std::u16string> names;
  msiu::GetPropertyList(u"UpdateTomcatSvcParams_JavaLibPathDirectories", names, true, false, u';');
  std::u16string path;
  for (const std::u16string& name : names) {
    std::u16string folder = msiu::GetProperty(name, true);
    // With the size test a lone separator stays as it is. Folders "C:\A\" and "C:\B" give
    // "C:\A;C:\B".
    if (folder.size() > 1 && msiu::IsPathSeparator(folder.back())) folder.pop_back();
    if (!path.empty()) path += u';';
    path += folder;
  }
  return path;
}

// What passes from the reading of the options to the row that writes them back; only32Bit records
// which registry view they came from, as javaKey does not tell.
struct ServiceOptions {
  std::u16string javaKey;  // the key the Registry row writes
  bool only32Bit = false;
  std::vector<std::u16string> options;
};

ServiceOptions ReadServiceOptions(std::u16string_view service) {
  ServiceOptions read;
  const std::u16string parameters =
      std::u16string(kProcrunKey) + u"\\" + std::u16string(service) + u"\\Parameters";
  msiu::RegistryKey key;
  unsigned code = key.Open(parameters);
  // Only a missing key leads to the 32-bit view; another error, such as denied access, is thrown
  // below instead of being mistaken for a 32-bit service.
  if (code == win32::ERROR_FILE_NOT_FOUND) {
    read.only32Bit = true;
    code = key.Open(parameters, session::KEY_WOW64_32KEY);
  }
  if (code != win32::ERROR_SUCCESS)
    msiu::ThrowMSIError(msiu::HResultFromWin32(code),
                        u"Failed to open Tomcat service parameters key: %s", parameters);
  read.javaKey = parameters + u"\\Java";
  msiu::RegistryKey java;
  if (code = java.Open(u"Java", 0, &key); code != win32::ERROR_SUCCESS)
    msiu::ThrowMSIError(msiu::HResultFromWin32(code),
                        u"Failed to open Tomcat service parameters key: %s\\Java", parameters);
  std::u16string value;
  if (code = java.GetMultiString(u"Options", value); code != win32::ERROR_SUCCESS)
    msiu::ThrowMSIError(
        msiu::HResultFromWin32(code),
        u"Failed to get \"Options\" value from Tomcat service parameters key: %s\\Java",
        parameters);
  // The value holds its strings separated by nulls, so its terminators can come out of the split
  // as empty entries at the end. They are dropped, or AddRegistryRow would write them back as
  // options.
  msiu::SplitStringByChar(value, read.options, u'\0');
  while (!read.options.empty() && read.options.back().empty()) read.options.pop_back();
  return read;
}

void AddRegistryRow(const ServiceOptions& service) {
  msiu::DBRecord record(7);
  // The row carries the whole list, not just the changed entry. "[~]" is the installer's notation
  // for the null between strings: options "-Xa" and "-Xb" become "[~]-Xa[~]-Xb[~]".
  record.Skip(1)
      .AppendString(u"UpdateTomcatSvcParams1")
      .AppendInt(kRootLocalMachine)
      .AppendString(service.javaKey)
      .AppendString(u"Options")
      .AppendString(u"[~]" + msiu::JoinStrings(service.options, u"[~]") + u"[~]")
      .AppendString(service.only32Bit ? u"UpdateTomcatSvcParamsComponent32"
                                      : u"UpdateTomcatSvcParamsComponent64");
  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `Registry`", view);
  msiu::LogFormat(kServiceLog, u"Adding row to the Registry table: %s", record.ToString());
  msiu::ModifyView(view.Get(), session::MSIMODIFY_INSERT_TEMPORARY, record);
}

}  // namespace

bool AddJavaLibraryPath(std::vector<std::u16string>& options, std::u16string_view libraryPath) {
  for (std::u16string& option : options) {
    if (!option.starts_with(kLibraryPathOption)) continue;
    const std::size_t found = option.find(libraryPath);
    if (found != std::u16string::npos) {
      const std::size_t after = found + libraryPath.size();
      // The character after the match must end the folder: "C:\Bin" is not taken as present in
      // "C:\Bin2". Letter case counts, so a path in other case is added again.
      if (after == option.size() || option[after] == u';') return false;
    }
    // Taken before the insertion, which makes the option longer. Adding "C:\B" to
    // "-Djava.library.path=C:\A" gives "-Djava.library.path=C:\B;C:\A"; an entry with nothing
    // after "=" gets no ";".
    const bool hadPath = option.size() > kLibraryPathOption.size();
    option.insert(kLibraryPathOption.size(), std::u16string(libraryPath) + (hadPath ? u";" : u""));
    return true;
  }
  options.push_back(std::u16string(kLibraryPathOption) + std::u16string(libraryPath));
  return true;
}

void SchedTomcatSvcCtlImpl() {
  const std::u16string service = msiu::GetProperty(u"TomcatInstanceName", true);
  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `ServiceControl`", view);
  // The stop row asks the installer to wait for the service (1), the start row does not (0).
  AddServiceControlRow(view.Get(), u"SchedTomcatSvcCtlStop", service, kStopEvents, 1);
  // Before a patch that upgrades, or while a repair after an upgrade is
  // due, the service stays stopped.
  if (!msiu::EvaluateCondition(u"PREUPGRADE_PATCH OR POST_UPGRADE_REPAIR_NEEDED"))
    AddServiceControlRow(view.Get(), u"SchedTomcatSvcCtlStart", service, kStartEvents, 0);
}

void UpdateTomcatSvcParamsImpl() {
  const std::u16string service = msiu::GetProperty(u"TomcatInstanceName", true);
  const std::u16string libraryPath = LibraryPathText();
  // AddJavaLibraryPath relies on this check: an empty path would put a bare ";" in front of an
  // existing one.
  if (libraryPath.empty()) return;
  // An MSIError while reading the options or adding the row is logged and becomes a warning, so
  // that it does not by itself fail the installation.
  try {
    ServiceOptions options = ReadServiceOptions(service);
    if (!AddJavaLibraryPath(options.options, libraryPath)) return;
    AddRegistryRow(options);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, kServiceLog);
    // The installer formats [ProductName]; a Cancel ends the action with 1602.
    msiu::LogFormatNoPrefix(
        session::INSTALLMESSAGE_WARNING | 1,
        u"Failed to update the service parameters for the Apache Tomcat instance \"%s\".  "
        u"[ProductName] may not function correctly.",
        service);
  }
}

}  // namespace shared_msi_ca
