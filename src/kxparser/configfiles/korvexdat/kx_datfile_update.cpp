// The installer's merge of korvex.dat with the template of a new release:
// the order of the work, the Taxonomy_, PARSE, WWW, UniGene, Cron and
// Cluster changes. The Databases and Options changes have files of their own.
// Every section is changed on a copy that then replaces the object's, so an
// early return leaves the object as far as the merge got.

#include <algorithm>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_installermerge.h"
#include "platform/computer_name.h"

namespace tessolin {
namespace {

// Threads of every database on a first installation: as many as the
// computer has.
constexpr int kFreshInstallThreads = -1;

constexpr const char* kPostInstallFile = "/config/db_manager/postinstall.conf";
// The Database Manager's tasks run on the system's Perl: a Linux
// installation ships no Perl tree of its own, and Debian's perl-base always
// installs this one.
constexpr const char* kPerlProgram = "/usr/bin/perl";
constexpr std::string_view kDatabaseManagerTasks = "dbman_process_tasks.pl";
constexpr const char* kWWWKeysOfSwissProt[] = {"SwissProt_SEQ", "SwissProt_REP"};

constexpr const char* kSubClusterSet = "SubClusterSet";
// Sub-cluster set 0 with as many threads as each node has.
constexpr const char* kDefaultSubClusterSet = "0 -1";
// Nodes are Linux computers with the installation where the packaged node
// units (packaging/systemd/korvex-node@.service) expect it.
constexpr kx_clusterparams::NodeOS kDefaultNodeOS = kx_clusterparams::kLinux;
constexpr const char* kNodeOSKey = "DefaultNodeOS";
constexpr const char* kDefaultNodeHomeDir = "/opt/korvex";
constexpr std::string_view kNodeHomeDirFromMaster = "DefaultNodeHomeDirFromMaster";
constexpr std::string_view kNodeScript = "KorvexNodeScript";
constexpr const char* kNodeScriptCommentedOut = "# KorvexNodeScript";

std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Forward slashes only, no trailing one.
std::string installPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return withoutTrailingSlashes(std::move(path));
}

const char* flagText(bool value) { return value ? "1" : "0"; }

// The command that runs the Database Manager's task script, started by the
// installed Perl. A command that already names it is left as it is.
std::string cronCommandWithPerl(const std::string& command, const std::string& perlPath) {
  const std::size_t script = command.find(kDatabaseManagerTasks);
  if (script == std::string::npos) return command;
  const std::size_t blank = script == 0 ? std::string::npos : command.rfind(' ', script - 1);
  if (blank == std::string::npos) return perlPath + " " + command;
  std::size_t last = blank;
  while (last > 0 && command[last] == ' ') --last;
  if (last == 0) return perlPath + command;
  if (command.compare(0, last + 1, perlPath) == 0) return command;
  return perlPath + " " + command.substr(last + 1);
}

}  // namespace

bool kx_datfile::updateForInstaller(kx_errs& errors, const InstallerInputs& inputs) {
  errors.setCollapseRepeats(false);
  kx_installermerge merge(errors, inputs);
  merge.root = installPath(inputs.webRoot);
  merge.sequenceRoot = installPath(inputs.sequenceDir);
  merge.url = withoutTrailingSlashes(inputs.webUrl);
  merge.hostName = m_hostNameSource ? m_hostNameSource() : korvex::platform::localComputerName();
  merge.postInstallFile = merge.root + kPostInstallFile;
  merge.perlPath = kPerlProgram;
  merge.fresh = inputs.existingFile.empty();
  if (merge.hostName.empty()) {
    errors.addMessage(mergemessage::kNoHostName);
    return false;
  }

  merge.templateFile.setFileName(inputs.templateFile.c_str());
  merge.templateFile.readFile();
  errors.appendFrom(merge.templateFile);
  if (!merge.templateFile.isOk()) return false;
  errors.addMessage(mergemessage::kTemplateLoaded, inputs.templateFile.c_str());

  if (!merge.fresh) {
    setFileName(inputs.existingFile.c_str());
    readFile();
    errors.appendFrom(*this);
    if (!isOk()) return false;
    errors.addMessage(mergemessage::kExistingLoaded, inputs.existingFile.c_str());
  } else {
    *this = merge.templateFile;
  }
  errors.addMessage(mergemessage::kSettingThreads, kFreshInstallThreads);

  kx_parseoptions rules = m_parseOptions;
  _mergeTaxonomySections(merge);
  if (!isUnderDatabaseManagerControl()) _mergeParseRules(merge, rules);
  kx_databases databases = m_databases;
  _mergeDefaultDatabases(merge, databases, rules);
  if (!isUnderDatabaseManagerControl()) m_parseOptions = rules;
  _mergeDatabaseEntries(merge, databases);
  if (!isUnderDatabaseManagerControl()) {
    _mergeWWW(merge);
    kx_unigeneoptions uniGene = m_uniGeneOptions;
    _substituteInstallPlaceholders(uniGene, merge.root, merge.hostName, merge.url);
    m_uniGeneOptions = uniGene;
  }
  _mergeOptions(merge);
  _mergeCron(merge);
  _mergeCluster(merge);
  return true;
}

void kx_datfile::_mergeTaxonomySections(kx_installermerge& merge) {
  if (!merge.flag(kMergeTaxonomy)) return;
  for (int n = 1; n < kTaxonomySlots; ++n) {
    const kx_taxonomyrules* offered = merge.templateFile.getTaxonomyRules(n);
    if (m_taxonomyRules[n] || offered == nullptr) continue;
    setTaxonomyRules(n, offered);
    merge.errors.addMessage(mergemessage::kTaxonomyAppended, n);
    if (n == 10) merge.taxonomy10Copied = true;
    if (n == 11) merge.taxonomy11Copied = true;
  }
}

void kx_datfile::_mergeParseRules(kx_installermerge& merge, kx_parseoptions& rules) {
  if (!merge.flag(kMergeParseRules)) return;
  const kx_parseoptions& offered = *merge.templateFile.getParseOptions();
  for (int n = 1; n < kx_parseoptions::kMaxRules; ++n) {
    const kx_parserule& rule = *offered.getParseRule(n);
    if (!rule.isActiveFlag() || rules.getParseRule(n)->isActiveFlag()) continue;
    *rules.getParseRule(n) = rule;
    const std::string value = "\t\"" + rule.getNameString() + '"';
    rules.setValue(kx_parseoptions::ruleKey(n).c_str(), value.c_str(), false);
    merge.errors.addMessage(mergemessage::kParseRuleAdded, n);
  }
}

void kx_datfile::_mergeWWW(kx_installermerge& merge) {
  kx_wwwoptions www = m_wwwOptions;
  if (merge.addedDatabases.contains("SwissProt")) {
    const kx_wwwoptions& offered = *merge.templateFile.getWWWOptions();
    for (const char* key : kWWWKeysOfSwissProt) {
      if (www.findIndex(key) >= 0 || offered.findIndex(key) < 0) continue;
      www.addProperty(key, offered.valueOf(key).c_str(), " ", false);
    }
  }
  _substituteInstallPlaceholders(www, merge.root, merge.hostName, merge.url);
  m_wwwOptions = www;
}

void kx_datfile::_mergeCron(kx_installermerge& merge) {
  kx_cronoptions cron = m_cronOptions;
  _substituteInstallPlaceholders(cron, merge.root, merge.hostName, merge.url);
  if (merge.flag(kMergeCronPerl)) {
    for (int i = 0; i < cron.getNumberOfJobs(); ++i) {
      kx_cronjob job = *cron.getJob(i);
      const std::string command = cronCommandWithPerl(job.getCommand(), merge.perlPath);
      if (command == job.getCommand()) continue;
      job.setCommand(command);
      cron.replaceJob(i, job);
    }
  }
  m_cronOptions = cron;
}

void kx_datfile::_mergeCluster(kx_installermerge& merge) {
  kx_clusterparams cluster = m_clusterParams;
  _substituteInstallPlaceholders(cluster, merge.root, merge.hostName, merge.url);
  if (merge.flag(kMergeClusterSettings)) {
    kx_errs& errors = merge.errors;
    const bool enabled = merge.inputs.clusterMode;
    errors.addMessage(mergemessage::kClusterValueSet, "Enabled", flagText(enabled));
    if (cluster.findIndex(kSubClusterSet) < 0) {
      errors.addMessage(mergemessage::kNoSubClusterSet);
      cluster.addProperty(kSubClusterSet, kDefaultSubClusterSet, " ", false);
      errors.addMessage(mergemessage::kClusterValueSet, kSubClusterSet, kDefaultSubClusterSet);
    }
    // Written also where the section only falls back on the reader's
    // default, so that the file shows the node values it runs with.
    if (cluster.findIndex(kNodeOSKey) < 0 || cluster.getDefaultNodeOS() != kDefaultNodeOS) {
      cluster.setDefaultNodeOS(kDefaultNodeOS);
      errors.addMessage(mergemessage::kClusterValueSet, kNodeOSKey,
                        std::string(kx_clusterparams::nodeOSName(kDefaultNodeOS)).c_str());
      cluster.setDefaultNodeHomeDir(kDefaultNodeHomeDir);
      errors.addMessage(mergemessage::kClusterValueSet, "DefaultNodeHomeDir", kDefaultNodeHomeDir);
    }
    for (int i = 0; i < cluster.propertyCount(); ++i) {
      if (cluster.valueAt(i).find(kNodeHomeDirFromMaster) != std::string::npos) {
        cluster.uncommentAt(i, " ");
      } else if (cluster.nameAt(i) == kNodeScript &&
                 cluster.valueAt(i).find(kNodeScript) == std::string::npos) {
        cluster.setNameAt(i, kNodeScriptCommentedOut);
      }
    }
    cluster.setEnabled(enabled);
  }
  m_clusterParams = cluster;
}

}  // namespace tessolin
