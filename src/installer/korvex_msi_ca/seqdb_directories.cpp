/*
 * Chooses a target path for each Directory row of a sequence database or spectral library and
 * hands it to the caller's setter. LocateSeqDBDirsImpl first reads korvex.dat into a map from
 * escaped name to FASTA directory, then walks the package's Directory table, taking the mapped
 * path or else the default location, and reports last. The three steps share one LocateFlags: the
 * first two set flags and the closing messages read them, so the order matters. An empty map entry
 * means that the default is to be used.
 */
#include "installer/korvex_msi_ca/seqdb_directories.h"

#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace korvexca {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr std::u16string_view kUninitialisedRoot = u"###ROOT###";

using msiu::LogInfo;

std::u16string WithSeparator(std::u16string path) {
  if (path.empty() || !msiu::IsPathSeparator(path.back())) path += u'/';
  return path;
}

// A path has a root here when it begins with a separator: drive letters and
// relative paths have none.
bool HasValidRoot(std::u16string_view path) {
  return !path.empty() && msiu::IsPathSeparator(path.front());
}

// A missing file and an unreadable one both give an empty map, which sends the databases to their
// default locations, but only the unreadable one sets a flag and so earns a message.
SeqDirectoryMap ReadConfiguredDirectories(LocateFlags& flags) {
  SeqDirectoryMap directories;
  const std::u16string configFile = msiu::FormatString(u"[KorvexConfigDir]korvex.dat");
  if (!FileExists(configFile)) {
    LogInfo(u"No existing configuration file found: %s", configFile);
    return directories;
  }
  LogInfo(u"Using configuration file: %s", configFile);
  tessolin::kx_datfile datFile(ToParserText(configFile).c_str(), 0);
  LogParserErrors(datFile);
  if (!datFile.isOk()) {
    flags.configurationUnreadable = true;
    return directories;
  }
  datFile.clear();
  const tessolin::kx_databases& databases = *datFile.getDatabases();
  for (int i = 0; i < databases.getNumberOfDatabases(); ++i)
    AddConfiguredDirectory(*databases.getDatabase(i), directories, flags);
  return directories;
}

// KORVEX_SEQUENCE_DIR/LONGNAME/current/ for a DefaultDir "SHORT|LONG:SOURCE".
std::u16string DefaultCurrentDirectory(std::u16string_view defaultDir) {
  // Without a colon, find gives npos and substr keeps the whole text. With KORVEX_SEQUENCE_DIR
  // /srv/seq, the value "MYDB~1|MyDatabase:src" is cut to MYDB~1|MyDatabase, then to MyDatabase,
  // and gives /srv/seq/MyDatabase/current/.
  std::u16string_view target = defaultDir.substr(0, defaultDir.find(u':'));
  if (const std::size_t bar = target.find(u'|'); bar != std::u16string_view::npos)
    target.remove_prefix(bar + 1);
  return WithSeparator(WithSeparator(msiu::GetProperty(u"KORVEX_SEQUENCE_DIR", true)) +
                       std::u16string(target)) +
         u"current/";
}

// The current directory without its last component.
std::u16string ParentDirectory(std::u16string_view current) {
  std::u16string directory, name;
  // The path ends in a separator, so a single split would not drop its last component; the second
  // one does, and /srv/seq/MyDatabase/current/ leads to the MyDatabase directory.
  msiu::SplitPath(current, directory, name, true);
  std::u16string parent, last;
  msiu::SplitPath(directory, parent, last, false);
  return parent;
}

// An invalid handle or parameter is not treated as a refusal of the path, which the default
// location could cure: SetTargetPaths rethrows it, and that ends the run before the closing
// messages.
bool IsPassedOn(const msiu::MSIError& error) {
  const auto code = error.GetHResult();
  return code == msiu::HResultFromWin32(win32::ERROR_INVALID_HANDLE) ||
         code == msiu::HResultFromWin32(win32::ERROR_INVALID_PARAMETER);
}

void SetTargets(std::u16string_view name, const std::u16string& current,
                const TargetPathSetter& setTargetPath) {
  const std::u16string database = ParentDirectory(current);
  // The name comes from a row's id and is already escaped, so it is appended to the bare prefix.
  const std::u16string databaseId = GetSeqDirectoryId(SeqDBDir, u"") + std::u16string(name);
  const std::u16string currentId = GetSeqDirectoryId(SeqDBCurrentDir, u"") + std::u16string(name);
  LogInfo(u"Setting target path for directory \"%s\" to: %s", databaseId, database);
  // The installer moves subordinate directories along with a changed parent, so the database
  // directory is set first and its current directory after it.
  setTargetPath(databaseId, database);
  LogInfo(u"Setting target path for directory \"%s\" to: %s", currentId, current);
  setTargetPath(currentId, current);
}

void SetTargetPaths(SeqDirectoryMap& directories, LocateFlags& flags,
                    const TargetPathSetter& setTargetPath) {
  const std::u16string prefix = GetSeqDirectoryId(SeqDBDir, u"");
  msiu::MsiHandle view;
  msiu::OpenExecuteView(u"SELECT `Directory`, `DefaultDir` FROM `Directory`", view);
  msiu::DBRecord row;
  while (msiu::FetchViewRecord(view.Get(), row)) {
    const std::u16string id = row.GetString(1);
    if (id.size() <= prefix.size() || !id.starts_with(prefix)) continue;
    const std::u16string name = id.substr(prefix.size());
    // A refused configured directory is tried again on the same row, at the
    // default location.
    for (;;) {
      const auto found = directories.find(name);
      const bool configured = found != directories.end() && !found->second.empty();
      const std::u16string current = configured ? found->second : DefaultCurrentDirectory(row.GetString(2));
      try {
        SetTargets(name, current, setTargetPath);
        break;
      } catch (const msiu::MSIError& error) {
        if (IsPassedOn(error)) throw;
        msiu::ReportMSIError(error, session::INSTALLMESSAGE_INFO);
        if (!configured) {
          flags.defaultPathInvalid = true;
          break;
        }
        flags.configuredPathInvalid = true;
        // Emptying the entry makes configured false on the next pass, so a row gets at most two
        // tries: the configured path, then the default.
        directories[name].clear();
      }
    }
  }
}

void GiveClosingMessages(bool uiMode, const LocateFlags& flags) {
  const bool informOnly = uiMode || msiu::IsPropertySet(u"TessolinInstallUISequence");
  const int type = informOnly ? session::INSTALLMESSAGE_INFO
                              : session::INSTALLMESSAGE_WARNING | MB_OKCANCEL;
  if (flags.configurationUnreadable)
    msiu::LogMessage(type,
                     u"The existing \"korvex.dat\" in the target install location could not be "
                     u"read.  All database directories will be installed into their default "
                     u"locations.",
                     false);
  // Cancelling at an earlier message suppresses the later ones.
  if (flags.configuredPathInvalid && !msiu::IsCancelled())
    msiu::LogMessage(type,
                     u"One or more active database paths in the existing \"korvex.dat\" file "
                     u"appear to be invalid.  Default install locations will be used for those "
                     u"databases.",
                     false);
  // The second button, Cancel, is the default here, since no other location is left to fall back
  // on.
  if (flags.defaultPathInvalid && !msiu::IsCancelled())
    msiu::LogMessage(informOnly ? type : type | MB_DEFBUTTON2,
                     u"One or more default database paths appear to be invalid.", false);
}

}  // namespace

void AddConfiguredDirectory(const tessolin::kx_databaseentry& entry, SeqDirectoryMap& directories,
                            LocateFlags& flags) {
  const std::u16string name = FromParserText(entry.getName());
  if (!entry.isActiveFlag()) {
    LogInfo(u"\"%s\" database is inactive", name);
    return;
  }
  const std::u16string path = FromParserText(entry.getPath());
  std::u16string candidate, fileName;
  // Only the directory part is kept: /srv/seq/MyDatabase/current/MyDatabase_*.fasta gives
  // /srv/seq/MyDatabase/current/.
  msiu::SplitPath(path, candidate, fileName, false);
  if (candidate.empty() || candidate.starts_with(kUninitialisedRoot)) {
    LogInfo(u"\"%s\" database has an uninitialised path: %s", name, candidate);
    flags.configuredPathInvalid = true;
    return;
  }
  if (!HasValidRoot(candidate)) {
    LogInfo(u"\"%s\" database has an invalid root path: %s", name, candidate);
    flags.configuredPathInvalid = true;
    return;
  }
  // The key has the same escaped form as the name part of a Directory row's id, by which
  // SetTargetPaths looks it up.
  const std::u16string key = msiu::EscapeIdentifier(name);
  const auto found = directories.find(key);
  if (found != directories.end()) {
    // Two directories for one row: neither can be trusted.
    if (found->second != candidate) {
      // The entry is emptied rather than erased, so a third entry for the key still finds it and
      // cannot bring a path back. Two entries with the same directory keep it.
      found->second.clear();
      flags.configuredPathInvalid = true;
    }
    LogInfo(u"Duplicate directory id for database \"%s\": %s", name, key);
    return;
  }
  directories.emplace(key, candidate);
  LogInfo(u"Found \"%s\" database with fasta directory: %s   (id: %s)", name, candidate, key);
}

void LocateSeqDBDirsImpl(bool uiMode, const TargetPathSetter& setTargetPath) {
  LocateFlags flags;
  SeqDirectoryMap directories = ReadConfiguredDirectories(flags);
  SetTargetPaths(directories, flags, setTargetPath);
  GiveClosingMessages(uiMode, flags);
}

}  // namespace korvexca
