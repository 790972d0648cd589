/*
 * Reads the Tomcat instances from the registry, offers them in a combo box and checks the chosen
 * one. FindTomcatInstances walks two levels of keys, the version line and then the instance name,
 * and collects the usable instances by name. PopulateTomcatComboBoxImpl turns them into rows and
 * picks a default. CheckTomcatInstanceImpl works from the TOMCAT_INSTANCE_SUBKEY property alone
 * and opens the registry again, so that property is the link between the two. An unusable instance
 * is logged and skipped during the search, but leads to an error or a warning once it is the
 * chosen one.
 */
#include "installer/shared_msi_ca/tomcat_instances.h"

#include <algorithm>

#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/installer_actions.h"
#include "installer/msi_support/msi_session.h"
#include "installer/msi_support/product_info.h"
#include "installer/msi_support/registry_key.h"
#include "installer/msi_support/service_utils.h"
#include "installer/msi_support/version_utils.h"
#include "installer/shared_msi_ca/tomcat_server_config.h"

namespace shared_msi_ca {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int kTomcatLog = session::INSTALLMESSAGE_INFO;
constexpr std::size_t kVersionChars = 30;       // with the terminator
constexpr std::size_t kInstallPathChars = 260;  // with the terminator
constexpr std::u16string_view kSubkeyProperty = u"TOMCAT_INSTANCE_SUBKEY";

// Adds the instance of line\name unless it is unusable or a higher version
// of the same name is known.
void AddInstance(const msiu::RegistryKey& line, std::u16string_view lineName,
                 const std::u16string& name, std::uint64_t minVersion, TomcatInstances& instances) {
  msiu::RegistryKey key;
  std::u16string text;
  // code holds the first failure of the two calls, so one message serves both a key that does not
  // open and a value that cannot be read.
  unsigned code = key.Open(name, 0, &line);
  if (code == win32::ERROR_SUCCESS) code = key.GetString(u"Version", kVersionChars, text);
  if (code != win32::ERROR_SUCCESS) {
    msiu::LogFormat(kTomcatLog, u"Failed to get \"Version\" value from \"%s\\%s\\%s\" key. (0x%x)",
                    kTomcatKey, lineName, name, code);
    return;
  }
  msiu::LogFormat(kTomcatLog, u"Found \"%s\" with version: %s", name, text);
  std::uint64_t version = 0;
  try {
    // A version that cannot be parsed costs only this instance; the enumeration goes on.
    version = msiu::ParseVersion(text);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, kTomcatLog);
    return;
  }
  if (version < minVersion) {
    msiu::LogFormat(kTomcatLog, u"Version is too old - ignored.");
    return;
  }
  // The name of the instance's key is also the name of its service.
  if (!msiu::IsServiceEnabled(name)) {
    msiu::LogFormat(kTomcatLog, u"Service not found or disabled - ignored.");
    return;
  }
  const auto known = instances.find(name);
  // The same name can appear under two lines. Version 9.0 replaces a known 8.5, 8.5 after 9.0 is
  // ignored, and on a tie the first one found stays.
  if (known != instances.end() && known->second.version >= version) {
    msiu::LogFormat(kTomcatLog, u"Duplicate instance with same or lower version - ignored.");
    return;
  }
  // The subkey keeps the line, as in 9.0\Tomcat9, because CheckInstance appends it to kTomcatKey
  // to find the key again.
  instances[name] = TomcatInstance{std::u16string(lineName) + u"\\" + name, version};
}

void AddLine(const msiu::RegistryKey& tomcat, const std::u16string& lineName,
             std::uint64_t minVersion, TomcatInstances& instances) {
  msiu::RegistryKey line;
  // A line that does not open is skipped without affecting the other lines.
  if (const unsigned code = line.Open(lineName, 0, &tomcat); code != win32::ERROR_SUCCESS) {
    msiu::LogFormat(kTomcatLog, u"Failed to open \"%s\\%s\" key. (0x%x)", kTomcatKey, lineName,
                    code);
    return;
  }
  // The loop has no bound of its own: it ends when no keys are left or on the first error, and
  // instances added before an error are kept.
  for (std::uint32_t index = 0;; ++index) {
    std::u16string name;
    const unsigned code = line.EnumKey(index, name);
    if (code == win32::ERROR_NO_MORE_ITEMS) return;
    if (code != win32::ERROR_SUCCESS) {
      msiu::LogFormat(kTomcatLog, u"Failed to enumerate \"%s\\%s\" key at index: %u (0x%x)",
                      kTomcatKey, lineName, index, code);
      return;
    }
    AddInstance(line, lineName, name, minVersion, instances);
  }
}

void AddComboBoxRows(const TomcatInstances& instances) {
  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT * FROM `ComboBox`", view);
  int order = 0;
  for (const auto& [name, instance] : instances) {
    msiu::DBRecord record(5);
    // The values follow the table's columns Property, Order, Value and Text. Value is the subkey
    // that the property receives when the row is selected; Text is what the user sees, the name
    // with its version in parentheses.
    record.Skip(1)
        .AppendString(kSubkeyProperty)
        .AppendInt(order++)
        .AppendString(instance.subkey)
        .AppendString(name + u" (" + msiu::FormatVersion(instance.version) + u")");
    msiu::LogFormat(kTomcatLog, u"Adding row to the ComboBox table: %s", record.ToString());
    // Temporary rows last for the installation session and are not written to the package's
    // database.
    msiu::ModifyView(view.Get(), session::MSIMODIFY_INSERT_TEMPORARY, record);
  }
}

bool IsFirstInstallation() {
  const int state = msiu::GetProductState(msiu::GetProductCode());
  // An advertised product has been announced but not installed, so it counts as a first
  // installation as well.
  return state == session::INSTALLSTATE_UNKNOWN || state == session::INSTALLSTATE_ADVERTISED;
}

// The instance's folder; its HTTP port and target folder set as the
// installation needs them. Throws MSIError for an instance it cannot use.
void CheckInstance(std::u16string_view subkey, const std::u16string& name, bool firstInstallation) {
  const std::u16string keyPath = std::u16string(kTomcatKey) + u"\\" + std::u16string(subkey);
  msiu::RegistryKey key;
  if (const unsigned code = key.Open(keyPath); code != win32::ERROR_SUCCESS)
    msiu::ThrowMSIError(msiu::HResultFromWin32(code), u"Failed to open key: %s", keyPath);
  std::u16string installPath;
  if (const unsigned code = key.GetString(u"InstallPath", kInstallPathChars, installPath);
      code != win32::ERROR_SUCCESS)
    msiu::ThrowMSIError(msiu::HResultFromWin32(code),
                        u"Failed to query \"InstallPath\" value from key: %s", keyPath);
  key.Close();

  const int port = ReadTomcatHttpPort(installPath + u"/conf/server.xml");
  // The configuration is read either way, but a port already in the property is kept rather than
  // overwritten.
  if (!msiu::IsPropertySet(u"TOMCAT_HTTP_PORT")) msiu::SetIntProperty(u"TOMCAT_HTTP_PORT", port);
  std::uint32_t error = 0;
  // error receives the reason and becomes the HRESULT of the exception. The port property may
  // already be set by then.
  if (!msiu::IsServiceEnabled(name, &error))
    msiu::ThrowMSIError(msiu::HResultFromWin32(error),
                        u"Tomcat service is missing or not runnable.");
  // Later runs leave the target folder as it is. Setting it last means that an instance failing a
  // check above never becomes the target.
  if (firstInstallation) msiu::SetTargetPath(u"TOMCAT_BASE_DIR", installPath);
}

}  // namespace

TomcatInstances FindTomcatInstances(std::uint64_t minVersion) {
  TomcatInstances instances;
  msiu::RegistryKey tomcat;
  if (const unsigned code = tomcat.Open(kTomcatKey); code != win32::ERROR_SUCCESS) {
    msiu::LogFormat(kTomcatLog, u"Failed to open \"%s\" key. (0x%x)", kTomcatKey, code);
    // A missing key just means that no Tomcat is registered, so the log line is enough. Any other
    // failure also warns the user, because the list is then empty for a different reason.
    if (code != win32::ERROR_FILE_NOT_FOUND) {
      msiu::LogFormatNoPrefix(
          session::INSTALLMESSAGE_WARNING,
          u"Unable to enumerate Apache Tomcat instances.  Try running the installation as "
          u"an administrator.");
    }
    return instances;
  }
  for (std::uint32_t index = 0;; ++index) {
    std::u16string lineName;
    const unsigned code = tomcat.EnumKey(index, lineName);
    if (code == win32::ERROR_NO_MORE_ITEMS) break;
    if (code != win32::ERROR_SUCCESS) {
      // As in AddLine, an error ends the walk but keeps what was found so far.
      msiu::LogFormat(kTomcatLog, u"Failed to enumerate \"%s\" key at index: %u (0x%x)", kTomcatKey,
                      index, code);
      break;
    }
    AddLine(tomcat, lineName, minVersion, instances);
  }
  return instances;
}

const TomcatInstance& ChooseTomcatInstance(const TomcatInstances& instances,
                                           std::uint64_t nextUntested) {
  // instances must not be empty, as its first entry is read unconditionally. The result refers
  // into the map and is valid only as long as the map is.
  const TomcatInstance* choice = &instances.begin()->second;
  for (const auto& [name, entry] : instances) {
    // A version below nextUntested counts as tested, and a tested one beats any untested one;
    // within the same group the higher wins. With nextUntested 10.0 and 8.5, 10.1 and 9.0 visited
    // in that order, 8.5 is the start, 10.1 is passed over as untested, and 9.0 is chosen. With
    // only 10.1 and 11.0, 11.0 is chosen.
    const bool entryTested = entry.version < nextUntested;
    const bool choiceTested = choice->version < nextUntested;
    const bool higher = entry.version > choice->version;
    if ((higher && (entryTested || !choiceTested)) || (!higher && entryTested && !choiceTested))
      choice = &entry;
  }
  return *choice;
}

void PopulateTomcatComboBoxImpl() {
  const std::u16string preferred =
      msiu::GetProperty(u"PopulateTomcatComboBox_PreferredDefaultInstance", true);
  const std::uint64_t minVersion =
      msiu::ParseVersion(msiu::GetProperty(u"PopulateTomcatComboBox_MinVersion", true));
  const std::uint64_t nextUntested =
      msiu::ParseVersion(msiu::GetProperty(u"PopulateTomcatComboBox_NextUntestedVersion", true));

  const TomcatInstances instances = FindTomcatInstances(minVersion);
  // Without instances no row is added and the property keeps its value.
  if (instances.empty()) return;
  AddComboBoxRows(instances);

  const std::u16string current = msiu::GetProperty(kSubkeyProperty, false);
  // An earlier choice is kept only while it is among the rows offered. The property holds a subkey
  // and the map is keyed by name, hence the search through the values.
  const bool offered = std::any_of(instances.begin(), instances.end(), [&](const auto& entry) {
    return entry.second.subkey == current;
  });
  if (!current.empty() && offered) return;

  // The preferred default is an instance name without its line, so it can be looked up directly.
  const auto preferredEntry = instances.find(preferred);
  if (preferredEntry != instances.end()) {
    msiu::SetProperty(kSubkeyProperty, preferredEntry->second.subkey);
    return;
  }
  msiu::LogFormat(kTomcatLog, u"Preferred instance not found: %s", preferred);
  // The early return above guarantees the non-empty map that ChooseTomcatInstance needs.
  msiu::SetProperty(kSubkeyProperty, ChooseTomcatInstance(instances, nextUntested).subkey);
}

void CheckTomcatInstanceImpl(bool uiMode) {
  const std::u16string subkey = msiu::GetProperty(kSubkeyProperty, !uiMode);
  if (subkey.empty())
    msiu::ThrowMSIError(win32::E_INVALIDARG,
                        u"Please select an Apache Tomcat instance from the list.");
  // 9.0\Tomcat9 gives Tomcat9; a value without a backslash is taken whole as the name.
  const std::size_t backslash = subkey.rfind(u'\\');
  const std::u16string name =
      backslash == std::u16string::npos ? subkey : subkey.substr(backslash + 1);
  msiu::SetProperty(u"TomcatInstanceName", name);

  // Removing the whole product needs no working Tomcat, so a broken instance must not block it.
  // The name is set before this point and is therefore available during removal too.
  if (msiu::GetFeaturesToRemove() == msiu::GetAllFeatures()) return;

  const bool firstInstallation = IsFirstInstallation();
  try {
    CheckInstance(subkey, name, firstInstallation);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, kTomcatLog);
    const std::u16string product = msiu::GetProperty(u"ProductName", true);
    // A first installation or a choice in the dialog can still be refused. For a product already
    // installed, outside the dialog, the same problem is only a warning, so maintenance can
    // continue.
    const bool refuse = firstInstallation || uiMode;
    const std::u16string text =
        msiu::FormatText(
            u"The Apache Tomcat instance \"%s\" does not appear to be installed correctly.", name) +
        msiu::FormatText(
            refuse ? u"  %s cannot use this instance." : u"  %s may not function correctly.",
            product);
    // The new exception keeps the original HRESULT but carries the readable text, which
    // CheckTomcatInstanceUI puts into the property for its dialog.
    if (refuse) throw msiu::MSIError(error.GetHResult(), text);
    // The user's Cancel is recorded by the kit and ends the action with 1602.
    msiu::LogFormatNoPrefix(session::INSTALLMESSAGE_WARNING | 1, u"%s", text);
  }
}

}  // namespace shared_msi_ca
