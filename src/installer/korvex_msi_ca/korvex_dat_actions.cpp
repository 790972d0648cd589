// UpdateKorvexDat and its deferred entries: the installed korvex.dat merged
// with the release's template, the default database and spectral library
// moved to newly chosen directories, the result saved in place; the previous
// file kept as korvex.dat.tmp, turned into korvex.dat.bak by the commit
// entry and put back by the rollback entry.
#include <locale>

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "pal/pal_string.h"

namespace {

using tessolin::kx_datfile;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

// What the merge changes: on an upgrade every optional change but the
// default database, the spectral library and the cluster settings, which
// are added when the installation asks for them; on a first installation
// only the cluster settings and the fork switch for Apache.
constexpr unsigned kUpgradeFlags =
    0xFFFF & ~(kx_datfile::kMergeSwissProt | kx_datfile::kMergeClusterSettings |
               kx_datfile::kMergeSpectralLibrary);
constexpr unsigned kFirstInstallFlags =
    kx_datfile::kMergeClusterSettings | kx_datfile::kMergeForkForUnixApache;

constexpr std::u16string_view kUsersGroupSid = u"S-1-5-32-545";
constexpr std::u16string_view kAdministratorsGroupSid = u"S-1-5-32-544";

// The CustomActionData items, in order: in a namespace of their own, apart
// from other actions' items in a batched compile.
namespace korvex_dat_item {
enum Item {
  kTemplateFile,
  kConfigFile,
  kWebRoot,
  kWebUrl,
  kSequenceDir,
  kClusterMode,
  kNotApache,
  kUsersGroup,
  kAdminsGroup,
  kFlags,
  kDatabaseName,
  kDatabaseDir,
  kLibraryName,
  kLibraryDir,
  kItemCount
};
}  // namespace korvex_dat_item

std::u16string PathPropertyWithoutBlanks(std::u16string_view name) {
  std::u16string path = msiu::GetProperty(name, true);
  msiu::CheckNoSpacesInPath(path);
  return path;
}

// The new directory of a default database whose component this installation
// adds (its bit joins the flags), else empty.
std::u16string NewDefaultDirectory(std::u16string_view directoryId, std::u16string_view component,
                                   unsigned bit, unsigned& flags) {
  const msiu::InstallStates states = msiu::GetComponentState(component);
  if (msiu::IsInstalledState(states) || !msiu::WillBeInstalled(states)) return {};
  flags |= bit;
  return PathPropertyWithoutBlanks(directoryId);
}

std::u16string Decimal(unsigned value) { return korvexca::FromParserText(std::to_string(value)); }

template <typename T>
T NumberOf(const std::u16string& item) {
  return WIDE_CHAR_PAL::fromString<T>(item, 10, std::locale());
}

template <typename... Args>
[[noreturn]] void Fail(std::u16string_view format, const Args&... args) {
  msiu::ThrowMSIError(win32::E_FAIL, format, args...);
}

// Moves the database's FASTA path into newDirectory, keeping its file name.
void MoveDatabasePath(kx_datfile& datFile, const std::u16string& name,
                      const std::u16string& newDirectory) {
  if (name.empty() || newDirectory.empty()) return;
  tessolin::kx_databases databases = *datFile.getDatabases();
  const int index = databases.findDatabase(korvexca::ToParserText(name).c_str(), true);
  const bool managed = datFile.isUnderDatabaseManagerControl();
  if (index < 0) {
    if (managed) return;
    Fail(u"Can't locate %s entry in korvex.dat", name);
  }
  tessolin::kx_databaseentry entry = *databases.getDatabase(index);
  const std::u16string oldPath = korvexca::FromParserText(entry.getPath());
  std::u16string directory, fileName;
  msiu::SplitPath(oldPath, directory, fileName, false);
  std::u16string newPath = msiu::ToForwardSlashes(newDirectory);
  if (!newPath.ends_with(u'/')) newPath += u'/';
  newPath += fileName;
  // Letter case makes another directory here.
  if (oldPath == newPath) return;
  if (managed) {
    msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                    u"korvex.dat under Database Manager control, so NOT changing path for %s "
                    u"database from \"%s\" to \"%s\"",
                    name, oldPath, newPath);
    return;
  }
  msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                  u"Changing path for %s database from \"%s\" to \"%s\"", name, oldPath, newPath);
  entry.setPath(korvexca::ToParserText(newPath));
  databases.replaceDatabase(index, entry);
  datFile.setDatabases(databases);
  korvexca::LogParserErrors(datFile);
  if (!datFile.isOk())
    Fail(u"Failed to update fasta path for %s database: %s", name,
         korvexca::FromParserText(datFile.lastText()));
  datFile.clear();
}

// The merge's inputs as the immediate action chose them; a number item that
// does not read throws before anything is touched.
kx_datfile::InstallerInputs InputsOf(const std::vector<std::u16string>& items) {
  using namespace korvex_dat_item;
  kx_datfile::InstallerInputs inputs;
  inputs.templateFile = korvexca::ToParserText(items[kTemplateFile]);
  inputs.webRoot = korvexca::ToParserText(items[kWebRoot]);
  inputs.webUrl = korvexca::ToParserText(items[kWebUrl]);
  inputs.sequenceDir = korvexca::ToParserText(items[kSequenceDir]);
  inputs.clusterMode = NumberOf<bool>(items[kClusterMode]);
  inputs.notApache = NumberOf<std::uint32_t>(items[kNotApache]) != 0;
  inputs.usersGroup = korvexca::ToParserText(items[kUsersGroup]);
  inputs.adminsGroup = korvexca::ToParserText(items[kAdminsGroup]);
  inputs.flags = NumberOf<std::uint32_t>(items[kFlags]);
  return inputs;
}

void UpdateConfigurationFile(const std::vector<std::u16string>& items,
                             kx_datfile::InstallerInputs inputs) {
  using namespace korvex_dat_item;
  // The execute entry has kept a copy of an existing file.
  const std::u16string& file = items[kConfigFile];
  const bool firstInstallation = !korvexca::FileExists(file);
  if (!firstInstallation) {
    inputs.existingFile = korvexca::ToParserText(file);
    // The accounts are written on a first installation only.
    inputs.usersGroup.clear();
    inputs.adminsGroup.clear();
  }

  // The audit entries of the merge are wanted in the log too.
  tessolin::kx_errs errors(2, true, 3);
  errors.setLoggingLevel(3);
  msiu::LogFormat(session::INSTALLMESSAGE_INFO,
                  u"Calling updateForInstaller(\"%s\", \"%s\", NULL, \"%s\", \"%s\", \"%s\", %i, "
                  u"%i, \"%s\", \"%s\", %x)",
                  items[kTemplateFile], korvexca::FromParserText(inputs.existingFile),
                  items[kWebRoot], items[kWebUrl], items[kSequenceDir],
                  static_cast<int>(inputs.clusterMode), static_cast<int>(inputs.notApache),
                  korvexca::FromParserText(inputs.usersGroup),
                  korvexca::FromParserText(inputs.adminsGroup), inputs.flags);
  kx_datfile datFile;
  datFile.updateForInstaller(errors, inputs);
  korvexca::LogParserErrors(errors);
  if (!errors.isOk())
    Fail(u"Can't create new korvex.dat: %s", korvexca::FromParserText(errors.lastText()));
  errors.clear();

  MoveDatabasePath(datFile, items[kDatabaseName], items[kDatabaseDir]);
  MoveDatabasePath(datFile, items[kLibraryName], items[kLibraryDir]);

  datFile.setFileName(korvexca::ToParserText(file).c_str());
  datFile.save();
  korvexca::LogParserErrors(datFile);
  if (!datFile.isOk())
    Fail(u"Failed to write new korvex.dat: %s", korvexca::FromParserText(datFile.lastText()));
  datFile.clear();
  // The engine reads the file as the web server's user, through the group;
  // an upgraded file keeps the rights its administrator gave it.
  if (firstInstallation) msiu::GiveConfigurationAccess(file);
}

}  // namespace

MSIU_CUSTOM_ACTION(UpdateKorvexDat) {
  const std::u16string databaseName = msiu::GetProperty(u"UpdateKorvexDat_SeqDBName", true);
  const std::u16string databaseComponent = msiu::GetProperty(u"UpdateKorvexDat_SeqDBCompId", true);
  const std::u16string libraryName = msiu::GetProperty(u"UpdateKorvexDat_SeqSLName", true);
  const std::u16string libraryComponent = msiu::GetProperty(u"UpdateKorvexDat_SeqSLCompId", true);

  const std::u16string configFile = msiu::FormatString(u"[KorvexConfigDir]korvex.dat");
  unsigned flags = korvexca::FileExists(configFile) ? kUpgradeFlags : kFirstInstallFlags;
  const std::u16string templateFile = msiu::FormatString(u"[#not.korvex.dat]");
  const std::u16string webUrl = msiu::GetProperty(u"KORVEX_WEB_URL", true);
  const std::u16string webRoot = PathPropertyWithoutBlanks(u"KORVEX_WEB_ROOT_DIR");
  const std::u16string sequenceDir = PathPropertyWithoutBlanks(u"KORVEX_SEQUENCE_DIR");

  bool clusterMode = false;
  if (msiu::EvaluateCondition(u"KORVEX_USE_CLUSTER_MODE_SET")) {
    flags |= kx_datfile::kMergeClusterSettings;
    clusterMode = msiu::EvaluateCondition(u"KORVEX_USE_CLUSTER_MODE");
  }
  const bool notApache = !msiu::WillBeInstalled(msiu::GetFeatureState(u"ApacheWeb"));
  const std::u16string usersGroup = msiu::LookupAccountBySid(kUsersGroupSid);
  const std::u16string adminsGroup = msiu::LookupAccountBySid(kAdministratorsGroupSid);

  const std::u16string databaseDirId =
      korvexca::GetSeqDirectoryId(korvexca::SeqDBCurrentDir, databaseName);
  const std::u16string databaseDir =
      NewDefaultDirectory(databaseDirId, databaseComponent, kx_datfile::kMergeSwissProt, flags);
  const std::u16string libraryDirId =
      korvexca::GetSeqDirectoryId(korvexca::SeqDBCurrentDir, libraryName);
  const std::u16string libraryDir =
      NewDefaultDirectory(libraryDirId, libraryComponent, kx_datfile::kMergeSpectralLibrary, flags);

  const std::u16string data = msiu::JoinCustomActionData({
      {u"[#not.korvex.dat]", templateFile},
      {u"[KorvexConfigDir]korvex.dat", configFile},
      {u"KORVEX_WEB_ROOT_DIR", webRoot},
      {u"KORVEX_WEB_URL", webUrl},
      {u"KORVEX_SEQUENCE_DIR", sequenceDir},
      {u"KORVEX_USE_CLUSTER_MODE", clusterMode ? u"1" : u"0"},
      {u"ApacheWeb", notApache ? u"1" : u"0"},
      {kUsersGroupSid, usersGroup},
      {kAdministratorsGroupSid, adminsGroup},
      {u"flags", Decimal(flags)},
      {u"UpdateKorvexDat_SeqDBName", databaseName},
      {databaseDirId, databaseDir},
      {u"UpdateKorvexDat_SeqSLName", libraryName},
      {libraryDirId, libraryDir},
  });
  msiu::ScheduleDeferredEntries(u"UpdateKorvexDat", data, true);
}

MSIU_CUSTOM_ACTION(UpdateKorvexDatDeferred) {
  using namespace korvex_dat_item;
  const std::vector<std::u16string> items = msiu::GetCustomActionData(kItemCount);
  const kx_datfile::InstallerInputs inputs = InputsOf(items);
  if (msiu::RunFileEditEntry(msiu::GetDeferredEntry(), items[kConfigFile], true))
    UpdateConfigurationFile(items, inputs);
}
