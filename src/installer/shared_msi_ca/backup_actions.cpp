// BackupNonversionedFiles and its deferred entry: before an upgrade replaces
// the product's files, the installed files without a version that a user
// may have edited are copied below a backup folder, keeping their paths.
#include <ctime>
#include <filesystem>
#include <locale>

#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/file_search.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/folder_utils.h"
#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"

namespace {

namespace session = korvex::installer_session;

// Differs from kAlwaysSearch only in SearchSkipUnchanged: this list asks for edited files, the
// other takes its matches whether or not they changed.
constexpr unsigned kModifiedSearch =
    msiu::SearchLog | msiu::SearchRecurse | msiu::SearchSkipUnchanged | msiu::SearchSkipVersioned;
constexpr unsigned kAlwaysSearch = msiu::SearchLog | msiu::SearchRecurse | msiu::SearchSkipVersioned;

// "_" and the local time as 14 digits, so each upgrade keeps its own copies.
std::u16string UniqueSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Four digits of year and five fields of two make 14 characters, and the terminating null makes
  // 15, so 16 bytes are enough. strftime would leave the content unspecified if the text did not
  // fit.
  char digits[16] = {};
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
  return u"_" + WIDE_CHAR_PAL::fromUtf8(digits);
}

std::u16string Below(std::u16string_view folder, std::u16string_view relative) {
  std::u16string path(folder);
  // Adds the separator only when it is missing, so "/b" and "/b/" both give "/b/x". An empty
  // folder gets one too, which makes the result a path from the root.
  if (path.empty() || !msiu::IsPathSeparator(path.back())) path += u'/';
  return path + std::u16string(relative);
}

// Uses the overload that does not throw: a path that cannot be examined counts as absent.
bool Exists(std::u16string_view path) {
  std::error_code ignored;
  return std::filesystem::exists(WIDE_CHAR_PAL::toUtf8(path), ignored);
}

void AppendFound(std::u16string_view source, const std::vector<std::u16string>& includes,
                 const std::vector<std::u16string>& excludes, unsigned flags,
                 std::vector<std::u16string>& jobs) {
  // SearchFiles fills a list of its own, so the jobs collected by an earlier search are kept
  // whatever it does with its output argument.
  std::vector<std::u16string> found;
  msiu::SearchFiles(source, includes, excludes, found, flags);
  jobs.insert(jobs.end(), found.begin(), found.end());
}

// Copies each relative path from below source to the same place below backup. A path matched by
// both include lists appears twice in jobs, and done makes sure it is copied only once. The
// comparison is exact, so names differing in case are separate files.
void CopyJobs(const std::vector<std::u16string>& jobs, std::u16string_view source,
              std::u16string_view backup) {
  std::vector<std::u16string> done;
  for (const std::u16string& relative : jobs) {
    if (std::find(done.begin(), done.end(), relative) != done.end()) continue;
    done.push_back(relative);
    const std::u16string target = Below(backup, relative);
    std::u16string folder, name;
    // The search recurses, so a file may lie in a subfolder the backup does not have yet. Its
    // folder has to exist before the copy.
    if (msiu::SplitPath(target, folder, name, true) && !Exists(folder)) msiu::CreateDirectory(folder, true);
    msiu::CopyFile(Below(source, relative), target, true);
  }
}

}  // namespace

MSIU_CUSTOM_ACTION(BackupNonversionedFiles) {
  // The double brackets resolve twice: the inner pair gives the property's value, and the outer
  // pair treats that value as a property name. If the property holds INSTALLDIR, the result is the
  // path in INSTALLDIR.
  std::u16string backup = msiu::FormatString(u"[[BackupNonversionedFilesTargDir]]");
  // The suffix is fixed here, in the immediate action, so the deferred entry receives one finished
  // path and does not work out a time of its own.
  if (msiu::IsPropertySet(u"BackupNonversionedFilesTargUnique")) backup += UniqueSuffix();
  // Evaluated now and passed on as "1" or "0", because a deferred action cannot read ordinary
  // session properties.
  const bool quiet = msiu::EvaluateCondition(u"QUIET_INSTALL_BACKUP OR PREUPGRADE_PATCH");
  const std::u16string exclude = msiu::GetProperty(u"BackupNonversionedFilesExclude", false);
  const std::u16string always = msiu::GetProperty(u"BackupNonversionedFilesIncludeAlways", false);
  const std::u16string modified = msiu::GetProperty(u"BackupNonversionedFilesIncludeModified", false);
  const std::u16string source = msiu::FormatString(u"[[BackupNonversionedFilesSrcDir]]");
  // The order of these six pairs is a contract with BackupNonversionedFilesDeferred, which reads
  // them back by position: 0 target, 1 source, 2 modified, 3 always, 4 exclude, 5 quiet. Adding or
  // moving one means changing the indexes and the count there as well.
  msiu::ScheduleDeferredCA(u"BackupNonversionedFilesExec",
                           msiu::JoinCustomActionData({{u"BackupNonversionedFilesTargDir", backup},
                                                       {u"BackupNonversionedFilesSrcDir", source},
                                                       {u"BackupNonversionedFilesIncludeModified", modified},
                                                       {u"BackupNonversionedFilesIncludeAlways", always},
                                                       {u"BackupNonversionedFilesExclude", exclude},
                                                       {u"QUIET_INSTALL_BACKUP", quiet ? u"1" : u"0"}}));
}

MSIU_CUSTOM_ACTION(BackupNonversionedFilesDeferred) {
  const std::vector<std::u16string> items = msiu::GetCustomActionData(6);
  // The classic locale keeps the parsing of the flag independent of the user's regional settings.
  const bool quiet = WIDE_CHAR_PAL::fromString<std::int32_t>(items[5], 10, std::locale::classic()) != 0;
  // Both names are references into items, so that vector must stay unchanged until the action
  // ends.
  const std::u16string& backup = items[0];
  const std::u16string& source = items[1];
  std::vector<std::u16string> modified, always, exclude;
  msiu::SplitStringByChar(items[2], modified, u';');
  msiu::SplitStringByChar(items[3], always, u';');
  msiu::SplitStringByChar(items[4], exclude, u';');
  // Work is done only in the normal deferred run. In another mode, such as rollback, the action
  // ends here before it logs or copies anything.
  if (!msiu::GetMode(session::MSIRUNMODE_SCHEDULED)) return;

  const int info = session::INSTALLMESSAGE_INFO;
  msiu::LogFormat(info, u"Preparing to backup: %s", source);
  msiu::LogFormat(info, u"Include modified list: %s", items[2]);
  msiu::LogFormat(info, u"Include always list: %s", items[3]);
  msiu::LogFormat(info, u"Exclude list: %s", items[4]);
  std::vector<std::u16string> jobs;
  // A missing source folder is not an error: jobs stays empty and the action ends with the
  // "nothing to backup" line below.
  if (Exists(source)) {
    if (!modified.empty()) {
      msiu::LogFormat(info, u"Searching for files matching include modified list.");
      AppendFound(source, modified, exclude, kModifiedSearch, jobs);
    }
    if (!always.empty()) {
      msiu::LogFormat(info, u"Searching for files matching include always list.");
      AppendFound(source, always, exclude, kAlwaysSearch, jobs);
    }
  }
  // Leaving here also skips the closing message, so the user is not told of a backup when no file
  // was found.
  if (jobs.empty()) {
    msiu::LogFormat(info, u"File list is empty - nothing to backup.");
    return;
  }
  // Runs before the message, so an exception while copying prevents the claim that the files were
  // backed up.
  CopyJobs(jobs, source, backup);
  // Shown to the user in a full interface unless the package asked for quiet.
  msiu::LogFormatNoPrefix(quiet ? info : session::INSTALLMESSAGE_WARNING,
                          u"One or more existing files have been backed up. After the installation "
                          u"completes, you may want to merge any local changes into the updated files. "
                          u"The old files are in: %s",
                          backup);
}
