// FixDirPermissions and its deferred entry: the web server's account gets
// read and execute on the web root and read, write and execute on the
// directories the engine and the admin pages write; the built-in Users
// identifier (the web server's group on this system) gets the same on the
// sequence, taxonomy and UniGene directories. Every grant is an access-list
// entry for a named group or user: nothing is granted to others, and an
// entry never carries the right to change permissions or owner. A data
// directory that was a link and has gone is made again first. Only an
// unreadable korvex.dat fails the action; a grant that fails is logged and
// warned about once.
#include <filesystem>
#include <system_error>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/dacl_entries.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

// The items of the action's CustomActionData, in order: in a namespace of
// their own, apart from other actions' items in a batched compile.
namespace permission_item {
enum Item {
  kKorvexDat,
  kWebRoot,
  kConfigDir,
  kDataDir,
  kLogsDir,
  kSequenceDir,
  kSessionsDir,
  kTaxonomyDir,
  kUnigeneDir,
  kDataLinkTarget,
  kItemCount
};
}  // namespace permission_item

// Built-in Users: NT authority, sub-authorities 32 and 545.
constexpr std::u16string_view kBuiltinUsersSid = u"S-1-5-32-545";

using msiu::LogInfo;

struct Settings {
  std::u16string account;
  std::u16string interFileBasePath;
};

Settings ReadSettings(std::u16string_view korvexDat) {
  tessolin::kx_datfile datFile(korvexca::ToParserText(korvexDat).c_str(), 0);
  korvexca::LogParserErrors(datFile);
  if (!datFile.isOk())
    msiu::ThrowMSIError(win32::E_FAIL, u"Failed to read korvex.dat: %s",
                        korvexca::FromParserText(datFile.lastText()));
  const auto* options = datFile.getKorvexOptions();
  return {korvexca::FromParserText(options->getNTIUserGroup()),
          korvexca::FromParserText(options->getInterFileBasePath())};
}

// A relative InterFileBasePath is read by the engine from its CGI directory,
// a sibling of the configuration directory: the same directory is meant.
std::u16string BasePathDirectory(const std::u16string& basePath, std::u16string configDir) {
  if (basePath.empty() || msiu::IsPathSeparator(basePath.front())) return basePath;
  if (!configDir.empty() && !msiu::IsPathSeparator(configDir.back())) configDir += u'/';
  return configDir + basePath;
}

// Gives false when the grant failed (reported as information).
bool Grant(const msiu::DaclEntries& entries, std::u16string_view directory) {
  try {
    msiu::ApplyDaclEntries(directory, msiu::SE_FILE_OBJECT, entries, true);
    return true;
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    return false;
  }
}

// The link's name is the data directory without its trailing separator.
void RecreateDataLink(const std::u16string& dataDir, const std::u16string& target) {
  if (target.empty() || korvexca::FileExists(dataDir)) return;
  LogInfo(u"About to re-create a symbolic link from %s to %s", dataDir, target);
  std::u16string link = dataDir;
  while (link.size() > 1 && msiu::IsPathSeparator(link.back())) link.pop_back();
  std::error_code error;
  std::filesystem::create_directory_symlink(korvexca::ToParserText(target),
                                            korvexca::ToParserText(link), error);
  const bool made = !error;
  LogInfo(u"Return %d from CreateSymbolicLink(%s, %s, SYMBOLIC_LINK_FLAG_DIRECTORY", made ? 1 : 0,
          dataDir, target);
}

std::u16string AccountOfSid(std::u16string_view sid) {
  try {
    return msiu::LookupAccountBySid(sid);
  } catch (const msiu::MSIError& error) {
    msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
    return {};
  }
}

}  // namespace

MSIU_CUSTOM_ACTION(FixDirPermissions) {
  const std::u16string korvexDat = msiu::FormatString(u"[KorvexConfigDir]korvex.dat");
  std::u16string dataDir, linkTarget;
  korvexca::GetDataDirectoryPaths(korvexDat, dataDir, linkTarget);
  msiu::SetProperty(u"KORVEX_DATA_DIR", linkTarget.empty() ? dataDir : linkTarget);

  const std::u16string unigene = msiu::GetProperty(u"KorvexUnigeneDir", true);
  const std::u16string taxonomy = msiu::GetProperty(u"KorvexTaxonomyDir", true);
  const std::u16string sessions = msiu::GetProperty(u"KorvexSessionsDir", true);
  const std::u16string sequence = msiu::GetProperty(u"KORVEX_SEQUENCE_DIR", true);
  const std::u16string logs = msiu::GetProperty(u"KorvexLogsDir", true);
  const std::u16string config = msiu::GetProperty(u"KorvexConfigDir", true);
  const std::u16string webRoot = msiu::GetProperty(u"KORVEX_WEB_ROOT_DIR", true);
  const std::u16string data = msiu::JoinCustomActionData({
      {u"KorvexConfigDir", korvexDat},
      {u"KORVEX_WEB_ROOT_DIR", webRoot},
      {u"KorvexConfigDir", config},
      {u"KORVEX_WEB_ROOT_DIR", dataDir},
      {u"KorvexLogsDir", logs},
      {u"KORVEX_SEQUENCE_DIR", sequence},
      {u"KorvexSessionsDir", sessions},
      {u"KorvexTaxonomyDir", taxonomy},
      {u"KorvexUnigeneDir", unigene},
      {u"KORVEX_WEB_ROOT_DIR", linkTarget},
  });
  msiu::ScheduleDeferredEntries(u"FixDirPermissions", data, false);
}

MSIU_CUSTOM_ACTION(FixDirPermissionsDeferred) {
  using namespace permission_item;
  const std::vector<std::u16string> items = msiu::GetCustomActionData(kItemCount);
  if (!msiu::GetMode(session::MSIRUNMODE_SCHEDULED)) return;
  const Settings settings = ReadSettings(items[kKorvexDat]);
  const std::u16string& account = settings.account;

  msiu::DaclEntries entries;
  entries.AddByName(account, msiu::kAccessReadExecute, msiu::GRANT_ACCESS,
                    msiu::SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  LogInfo(u"Granting read/execute to \"%s\" on: %s", account, items[kWebRoot]);
  if (!Grant(entries, items[kWebRoot]))
    msiu::LogMessage(session::INSTALLMESSAGE_WARNING,
                     u"Unable to set the permissions on the Korvex root directory. If Korvex does "
                     u"not function correctly, this may need further investigation.",
                     false);

  RecreateDataLink(items[kDataDir], items[kDataLinkTarget]);

  bool failed = false;
  entries.Clear();
  entries.AddByName(account, msiu::kAccessFullControl, msiu::GRANT_ACCESS,
                    msiu::SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  for (const std::u16string& directory :
       {items[kConfigDir], items[kDataDir], items[kLogsDir], items[kSequenceDir],
        items[kSessionsDir], items[kTaxonomyDir], items[kUnigeneDir],
        BasePathDirectory(settings.interFileBasePath, items[kConfigDir])}) {
    LogInfo(u"Granting full control to \"%s\" on: %s", account, directory);
    failed = !Grant(entries, directory) || failed;
  }

  const std::u16string usersAccount = AccountOfSid(kBuiltinUsersSid);
  entries.Clear();
  entries.AddBySid(kBuiltinUsersSid, msiu::kAccessFullControl, msiu::GRANT_ACCESS,
                   msiu::SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  for (const std::u16string& directory :
       {items[kSequenceDir], items[kTaxonomyDir], items[kUnigeneDir]}) {
    LogInfo(u"Granting full control to \"%s\" (\"%s\") on: %s", kBuiltinUsersSid, usersAccount,
            directory);
    failed = !Grant(entries, directory) || failed;
  }

  if (failed)
    msiu::LogMessage(session::INSTALLMESSAGE_WARNING,
                     u"One or more Korvex directories could not be made writeable. If Korvex does "
                     u"not function correctly, this may need further investigation.",
                     false);
}
