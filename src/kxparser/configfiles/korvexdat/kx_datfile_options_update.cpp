// The Options side of the installer's merge of korvex.dat: accounts, web
// server kind and results address, the keys a new release adds, command
// lines and addresses brought to their current form, the feature-file job in
// front of the after-search jobs, and the Database Manager's proxy settings.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "kxparser/common/kx_parserutils.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_installermerge.h"
#include "kxparser/configfiles/korvexdat/kx_optionkey.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

// Used in two ways: _mergeOptions looks for it anywhere in a template value, while
// holdsFeatureFileCommand wants a job's whole command to equal it, so a job with further arguments
// counts as another command.
constexpr std::string_view kFeatureFileCommand =
    "../bin/kx-createpip.exe -i %resultfilepath -o %percolator_pip";
constexpr std::string_view kPercolatorCommand = "../bin/percolator.exe $PercolatorExeFlags";
constexpr std::string_view kExecAfterSearch = "ExecAfterSearch_";
// Job numbers whose lines are cleared before the jobs are written anew.
constexpr int kJobNumbersCleared = 99;

// The installation's results report (its korvex.dat's ResultsPerlScript).
constexpr const char* kResultsScript = "/cgi/korvex-report";
// What the installer log shows in place of a password.
constexpr const char* kMaskedValue = "********";

constexpr std::string_view kNcbiPlainAddress = "http://www.ncbi.nlm.nih.gov/";
constexpr std::string_view kEutilitiesHost = "eutils.ncbi.nlm.nih.gov";
constexpr int kPlainHttpPort = 80;
constexpr int kHttpsPort = 443;

// Each pair is replaced at its first occurrence. The blanks at both ends belong to the match, so "
// /HITS 1000 " is not touched, and a " /HITS 10 " already rewritten is not matched again.
constexpr std::string_view kLibrarySearchRewrites[][2] = {{" m G ", " m a P "},
                                                          {" /HITS 100 ", " /HITS 10 "}};

constexpr const char* kProxySettingsFile = "/config/db_manager/global.conf";
// Longest line of the proxy settings file, its end included.
constexpr int kProxyLineSize = 1000;

// Keys whose values are never quoted in a message (proxy_password,
// EmailPassword), in any letter case.
bool isSecretOptionKey(std::string_view name) {
  for (const kx_optionkey& key : optionKeys()) {
    if (key.isSecret() && textcase::equalsIgnoreCase(key.key, name)) return true;
  }
  return false;
}

std::string jobKey(int n) { return std::string(kExecAfterSearch) + std::to_string(n); }

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// One after-search job as the move of the jobs needs it.
struct AfterSearchJob {
  int waitfor = 0;
  bool percolator = false;
  std::string value;
};

// A value is "options,label,command"; the first option is "waitfor:<w>".
// A first option without ":" waits for nothing.
AfterSearchJob parseJob(const std::string& value) {
  // For "waitfor:2;x:y,Label,../bin/percolator.exe $PercolatorExeFlags" options is the text before
  // the first comma, firstOption is "waitfor:2" and waitfor becomes 2. The number is taken after
  // the first colon whatever the option's name is, and atoi makes 0 of text that is no number. The
  // command is all that follows the second comma, so it may itself hold commas; a value with fewer
  // than two commas has no command.
  AfterSearchJob job;
  job.value = value;
  const std::size_t firstComma = value.find(',');
  const std::string options = value.substr(0, firstComma);
  const std::string firstOption = options.substr(0, options.find(';'));
  const std::size_t colon = firstOption.find(':');
  if (colon != std::string::npos) job.waitfor = std::atoi(firstOption.c_str() + colon + 1);
  if (firstComma != std::string::npos) {
    const std::size_t secondComma = value.find(',', firstComma + 1);
    if (secondComma != std::string::npos) {
      const std::string command = trimmed(std::string_view(value).substr(secondComma + 1));
      job.percolator = command == kPercolatorCommand;
    }
  }
  return job;
}

bool holdsFeatureFileCommand(const std::string& value) {
  const std::size_t firstComma = value.find(',');
  if (firstComma == std::string::npos) return false;
  const std::size_t secondComma = value.find(',', firstComma + 1);
  if (secondComma == std::string::npos) return false;
  return trimmed(std::string_view(value).substr(secondComma + 1)) == kFeatureFileCommand;
}

// The proxy settings of the Database Manager's global.conf.
struct ProxySettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  bool ftpSeen = false;
  bool ftpThroughHttp = false;
};

bool readProxySettings(const std::string& path, ProxySettings& settings) {
  std::FILE* file = korvex::platform::openRegularFileStream(path.c_str());
  if (file == nullptr) return false;
  enum class Part { kNone, kHttp, kFtp } part = Part::kNone;
  char buffer[kProxyLineSize];
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    std::string line(buffer);
    // fgets leaves the line end in the buffer; cutting it here, with a CR before it, keeps it out
    // of the values, the password included. Blanks inside a value stay.
    const std::size_t end = line.find_last_not_of(" \t\r\n");
    line.erase(end == std::string::npos ? 0 : end + 1);
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.empty() || line.starts_with('#')) continue;
    const auto after = [&line](std::string_view key) { return line.substr(key.size()); };
    if (line.starts_with("[http proxy]")) {
      part = Part::kHttp;
    } else if (line.starts_with("[ftp proxy]")) {
      part = Part::kFtp;
    } else if (part == Part::kHttp) {
      if (line.starts_with("host=")) settings.host = after("host=");
      if (line.starts_with("port=")) settings.port = after("port=");
      if (line.starts_with("user=")) settings.user = after("user=");
      if (line.starts_with("password=")) settings.password = after("password=");
    } else if (part == Part::kFtp && line.starts_with("use http proxy=")) {
      settings.ftpSeen = true;
      if (after("use http proxy=").starts_with("yes")) settings.ftpThroughHttp = true;
    }
  }
  std::fclose(file);
  return true;
}

}  // namespace

void kx_datfile::_mergeOptions(kx_installermerge& merge) {
  kx_errs& errors = merge.errors;
  const kx_korvexoptions& offered = *merge.templateFile.getKorvexOptions();
  // Changes to the options go into this copy, which is stored only in the last line.
  // _updateExecAfterSearch can throw on a malformed job name, and m_korvexOptions is then still as
  // it was before the call.
  kx_korvexoptions options = m_korvexOptions;

  if (merge.flag(kMergeForkForUnixApache)) {
    const bool apache = !merge.inputs.notApache;
    options.setForkForUnixApache(apache);
    errors.addMessage(mergemessage::kOptionSet, "ForkForUnixApache", apache ? "1" : "0");
  }
  if (!merge.inputs.usersGroup.empty()) {
    options.setNTIUserGroup(merge.inputs.usersGroup.c_str());
    errors.addMessage(mergemessage::kOptionSet, "NTIUserGroup", merge.inputs.usersGroup.c_str());
  }
  if (!merge.inputs.adminsGroup.empty()) {
    options.setNTMonitorGroup(merge.inputs.adminsGroup.c_str());
    errors.addMessage(mergemessage::kOptionSet, "NTMonitorGroup", merge.inputs.adminsGroup.c_str());
  }
  // The two parts are joined as they are, so url must come without a final slash: one ending in
  // "/korvex" gives a result ending in "/korvex/cgi/korvex-report".
  if (!merge.url.empty()) options.setResultsFullURL((merge.url + kResultsScript).c_str());

  std::string featureFileValue;
  if (merge.flag(kMergeOptionKeys)) {
    for (int i = 0; i < offered.propertyCount(); ++i) {
      const std::string name = offered.nameAt(i);
      const std::string value = offered.valueAt(i);
      // The feature-file job is not added under the template's key, since that number may belong
      // to another job here. Its value is held back for _updateExecAfterSearch; without
      // kMergeOptionKeys it stays empty and that step adds no job.
      if (value.find(kFeatureFileCommand) != std::string::npos) {
        featureFileValue = value;
        continue;
      }
      if (options.findIndex(name.c_str()) >= 0) continue;
      options.addProperty(name.c_str(), value.c_str(), " ", false);
      errors.addMessage(mergemessage::kOptionAdded, name.c_str(),
                        isSecretOptionKey(name) ? kMaskedValue : value.c_str());
    }
  }
  if (merge.flag(kMergeFeatureFileJob)) _updateExecAfterSearch(errors, options, featureFileValue);

  if (merge.flag(kMergeReportNumberAuto)) {
    const int index = options.findIndex("ReportNumberChoices");
    // "10,20,50" becomes "AUTO,10,20,50". A file without the key is left without it, and a value
    // that mentions AUTO anywhere is not changed, so repeated upgrades do not stack the word.
    if (index >= 0 && options.valueAt(index).find("AUTO") == std::string::npos) {
      const std::string value = "AUTO," + options.valueAt(index);
      options.setValueAt(index, value.c_str());
      errors.addMessage(mergemessage::kOptionSet, "ReportNumberChoices", value.c_str());
    }
  }
  if (merge.flag(kMergePercolatorUnique)) {
    const std::string flags = options.getPercolatorExeFlags();
    if (!flags.empty() && flags.find("-U") == std::string::npos) {
      options.setPercolatorExeFlags((flags + " -U").c_str());
    }
  }
  if (merge.flag(kMergePercolatorFeatures) &&
      offered.getPercolatorFeatures() != options.getPercolatorFeatures()) {
    const std::string old = options.getPercolatorFeatures();
    options.setPercolatorFeatures(offered.getPercolatorFeatures().c_str());
    errors.addMessage(mergemessage::kPercolatorFeaturesChanged, old.c_str(),
                      offered.getPercolatorFeatures().c_str());
  }
  if (merge.flag(kMergeProteinFamilySwitch) &&
      offered.getProteinFamilySwitch() != options.getProteinFamilySwitch()) {
    const int old = options.getProteinFamilySwitch();
    options.setProteinFamilySwitch(offered.getProteinFamilySwitch());
    errors.addMessage(mergemessage::kProteinFamilySwitchChanged, old,
                      offered.getProteinFamilySwitch());
  }
  if (merge.flag(kMergeHttpsAddresses)) {
    const std::string url = options.getTaxBrowserUrl();
    // substr(0, 4) is "http", so the s goes in before the colon and the rest of the address is
    // kept. An address that already uses https does not start with the plain prefix and stays as
    // it is.
    if (url.starts_with(kNcbiPlainAddress))
      options.setTaxBrowserUrl((url.substr(0, 4) + "s" + url.substr(4)).c_str());
    if (!isUnderDatabaseManagerControl()) {
      kx_wwwoptions www = m_wwwOptions;
      bool changed = false;
      for (int i = 0; i < www.getNumberOfEntries(); ++i) {
        kx_wwwentry entry = *www.getEntry(i);
        // Only port 80 is moved to 443; an entry on another port, such as 8080, stays. The entry
        // is a copy and has to be put back with replaceEntry.
        if (entry.getHost().find(kEutilitiesHost) == std::string::npos ||
            entry.getPort() != kPlainHttpPort) {
          continue;
        }
        entry.setPort(kHttpsPort);
        www.replaceEntry(i, entry);
        changed = true;
      }
      if (changed) m_wwwOptions = www;
    }
  }
  if (merge.flag(kMergeLibrarySearch)) {
    std::string command = options.getLibrarySearch();
    for (const auto& [from, to] : kLibrarySearchRewrites) {
      const std::size_t at = command.find(from);
      if (at == std::string::npos) continue;
      command.replace(at, from.size(), to);
      options.setLibrarySearch(command.c_str());
    }
  }
  _mergeProxySettings(merge, options);
  // Substitution comes last because the keys and the job taken from the template above may still
  // hold ###ROOT###, ###HOSTNAME### or ###URL###. Run earlier, it would miss them.
  _substituteInstallPlaceholders(options, merge.root, merge.hostName, merge.url);
  m_korvexOptions = options;
}

void kx_datfile::_mergeProxySettings(const kx_installermerge& merge, kx_korvexoptions& options) {
  if (merge.fresh || !merge.flag(kMergeOptionKeys) || merge.root.empty()) return;
  // One value already set is enough to leave all three alone: mixing a host from one place with a
  // password from another would give a proxy login that belongs to neither.
  if (!options.getProxyServer().empty() || !options.getProxyUsername().empty() ||
      !options.getProxyPassword().empty()) {
    return;
  }
  ProxySettings settings;
  if (!readProxySettings(merge.root + kProxySettingsFile, settings)) return;
  if (!settings.host.empty()) {
    // Host gate with port 3128 gives gate:3128 behind the scheme; without a port the colon is left
    // out. A port without a host is not used.
    std::string server = "http://" + settings.host;
    if (!settings.port.empty()) server += ":" + settings.port;
    options.setProxyServer(server.c_str());
  }
  options.setProxyUsername(settings.user.c_str());
  options.setProxyPassword(settings.password.c_str());
  if (settings.ftpSeen) options.setUseHTTPProxyForFTP(settings.ftpThroughHttp);
}

void kx_datfile::_updateExecAfterSearch(kx_errs& errors, kx_korvexoptions& options,
                                        const std::string& featureFileValue) {
  // The first pass only reads: the jobs are copied out, since their lines are removed before they
  // are written anew. The map also sorts them by number.
  std::map<int, AfterSearchJob> jobs;
  bool jobOneTaken = false;
  for (int i = 0; i < options.propertyCount(); ++i) {
    const std::string name = options.nameAt(i);
    if (!name.starts_with(kExecAfterSearch)) continue;
    // Throws on a name whose number does not read.
    const int n = std::stoi(name.substr(kExecAfterSearch.size()));
    const std::string value = options.valueOf(name.c_str());
    // A feature-file job found under any number ends the work before anything has been changed, so
    // a repeated upgrade does not move the jobs again.
    if (holdsFeatureFileCommand(value)) return;
    if (n == 1) jobOneTaken = true;
    jobs.emplace(n, parseJob(value));
  }
  // An empty job 1 would run nothing, and the next upgrade would find no
  // feature-file job again and push it up behind another empty one.
  if (featureFileValue.empty()) return;

  for (int n = 0; n < kJobNumbersCleared; ++n) {
    const std::string key = jobKey(n);
    if (options.findIndex(key.c_str()) < 0) continue;
    options.removeByName(key.c_str());
    errors.addMessage(mergemessage::kOptionRemoved, key.c_str(), "");
  }
  options.setValue(jobKey(1).c_str(), featureFileValue.c_str(), false);
  errors.addMessage(mergemessage::kOptionSet, jobKey(1).c_str(), featureFileValue.c_str());

  // Jobs move up only if number 1 was in use. Jobs 1 and 2 with "waitfor:1" in job 2 become 2 and
  // 3 with "waitfor:2" in job 3, which so still waits for the same job. Jobs 2 and 3 alone keep
  // their numbers.
  const int shift = jobOneTaken ? 1 : 0;
  for (const auto& [n, job] : jobs) {
    int waitfor = job.waitfor;
    if (job.percolator) {
      // The percolator job is tied to the feature-file job, now number 1, whatever it waited for
      // before. For other jobs a waitfor of 0 waits for nothing and is not shifted.
      waitfor = 1;
    } else if (waitfor > 0) {
      waitfor += shift;
    }
    // The old text is rebuilt from the parsed number, so it must stand in the value in the plain
    // form "waitfor:2"; a value without such an option matches nothing and is written back
    // unchanged.
    const std::string value = kx_parserutils::replaceAll(
        job.value, "waitfor:" + std::to_string(job.waitfor), "waitfor:" + std::to_string(waitfor));
    const std::string key = jobKey(n + shift);
    options.setValue(key.c_str(), value.c_str(), false);
    errors.addMessage(mergemessage::kOptionSet, key.c_str(), value.c_str());
  }
}

}  // namespace tessolin
