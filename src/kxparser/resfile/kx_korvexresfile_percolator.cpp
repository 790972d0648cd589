// Names of the Percolator files of a results file: beside its cache index,
// named by a digest of the Percolator settings, so that other settings give
// other files and the same settings find the same files again.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilecache.h"

namespace tessolin {
namespace {

// Maximal runs of characters other than comma, blank and tab.
std::vector<std::string> words(const char* text) {
  // A null text gives no words, as an empty one does, so callers may pass on settings that were
  // never set.
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string word;
  for (const char* p = text;; ++p) {
    const char c = *p;
    // The terminating zero counts as a separator too: the last word is stored before the loop
    // ends. Empty runs are dropped, so "a, b" gives just "a" and "b".
    if (c == '\0' || c == ',' || c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (c == '\0') break;
    } else {
      word.push_back(c);
    }
  }
  return out;
}

// The order here is the order of the names handed to callers, who can tell the three files apart
// only by position or ending.
constexpr const char* kPercolatorEndings[] = {".pip", ".target.pop", ".decoy.pop"};
// These follow a whole ending, as in ".pip.part", and mark a partial file.
constexpr const char* kPartialEndings[] = {".part", ".decoy"};

// Fills names and exists in step, one entry per ending, and returns true only if all the files are
// there. Without a cache file name to build on it also returns true, with both lists empty, so a
// caller must look at names before indexing it.
bool namesFromDigest(const char* resultsFile, const char* cacheDirectory, const std::string& text,
                     std::vector<std::string>& names, std::vector<bool>& exists) {
  names.clear();
  exists.clear();
  const std::string digest = kx_parserutils::md5Text(text, true);
  std::string cacheFile;
  kx_korvexresfile::getCacheFileName(resultsFile, 0, cacheDirectory, &cacheFile);
  constexpr std::string_view kSuffix = ".cdb";
  if (cacheFile.size() < kSuffix.size() ||
      cacheFile.compare(cacheFile.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return true;
  // With an index "r.cdb" and a digest D the stem is "r.D", and the first name "r.D.pip".
  // findPercolatorFiles relies on this layout.
  const std::string stem = cacheFile.substr(0, cacheFile.size() - kSuffix.size()) + "." + digest;
  bool all = true;
  for (const char* ending : kPercolatorEndings) {
    names.push_back(stem + ending);
    exists.push_back(kx_filesystem::exists(names.back()));
    all = all && exists.back();
  }
  return all;
}

}  // namespace

std::string kx_korvexresfile::getPercolatorFeatureText(const char* features,
                                                       const char* extraFeatureCommands,
                                                       bool useRetentionTime) {
  // A set sorts the features and drops repeats, so the same choice written in another order gives
  // the same text and the same digest.
  std::set<std::string> use;
  for (const std::string& word : words(features)) use.insert(word);
  std::set<std::string> remove;
  const std::vector<std::string> commands = words(extraFeatureCommands);
  // A command needs a word after it: a last "-a" or "-r" alone is ignored. The inner ++i consumes
  // that word, so it is never read as a command itself.
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    if (commands[i] == "-a") {
      use.insert(commands[++i]);
    } else if (commands[i] == "-r") {
      remove.insert(commands[++i]);
    }
  }
  std::string text;
  for (const std::string& feature : use) {
    // Removal wins wherever it stands among the commands. Features "b,a,b" with "-r b" and
    // retention time on give "a,true".
    if (remove.count(feature) == 0) text += feature + ",";
  }
  return text + (useRetentionTime ? "true" : "false");
}

// Any change to the order, separators or number format here changes the digest, and files already
// written are no longer found under their names.
std::string kx_korvexresfile::getPercolatorOptionText(const kx_korvexoptions& options,
                                                      const char* extraFeatureCommands) {
  std::string text = getPercolatorFeatureText(options.getPercolatorFeatures().c_str(),
                                              extraFeatureCommands, options.isPercolatorUseRT());
  text += ",";
  text += options.isPercolatorUseProteins() ? "true," : "false,";
  text += options.getPercolatorExeFlags() + ",";
  text += std::to_string(options.getPercolatorTargetRankScoreThreshold()) + ",";
  char relative[64];
  // Six decimals are kept, so thresholds that differ only beyond them share their files.
  std::snprintf(relative, sizeof relative, "%f",
                options.getPercolatorTargetRankRelativeThreshold());
  return text + relative;
}

bool kx_korvexresfile::getPercolatorFileNames(const char* resultsFile, const char* cacheDirectory,
                                              const kx_korvexoptions& options,
                                              const char* extraFeatureCommands,
                                              std::vector<std::string>& names,
                                              std::vector<bool>& exists) {
  return namesFromDigest(resultsFile, cacheDirectory,
                         getPercolatorOptionText(options, extraFeatureCommands), names, exists);
}

// The digest covers the features and the retention time choice alone, so these names differ from
// those getPercolatorFileNames gives for the same features.
bool kx_korvexresfile::getPercolatorFileNamesFromOptions(
    const char* resultsFile, const char* cacheDirectory, const char* features,
    const char* extraFeatureCommands, bool useRetentionTime, std::vector<std::string>& names,
    std::vector<bool>& exists) {
  return namesFromDigest(resultsFile, cacheDirectory,
                         getPercolatorFeatureText(features, extraFeatureCommands, useRetentionTime),
                         names, exists);
}

PercolatorFileNamer kx_korvexresfile::percolatorFileNamer() {
  // Captures nothing, so it may outlive any results file object. It passes no extra feature
  // commands and drops the existence flags.
  return [](const std::string& resultsFile, const std::string& cacheDirectory,
            const kx_korvexoptions& options) {
    std::vector<std::string> names;
    std::vector<bool> exists;
    getPercolatorFileNames(resultsFile.c_str(), cacheDirectory.c_str(), options, "", names, exists);
    return names;
  };
}

// Finds files of any settings, since the digest in the name is not compared. With partialOnly the
// finished ones are left out.
std::vector<std::string> kx_korvexresfile::findPercolatorFiles(const char* resultsFile,
                                                               const char* cacheDirectory,
                                                               bool partialOnly) {
  std::vector<std::string> found;
  std::string cacheFile;
  getCacheFileName(resultsFile, 0, cacheDirectory, &cacheFile);
  constexpr std::string_view kSuffix = ".cdb";
  if (!cacheFile.ends_with(kSuffix)) return found;
  const std::filesystem::path index(cacheFile);
  // "<results name>." then the settings' digest, then an ending.
  const std::string stem = index.filename().string();
  const std::string prefix = stem.substr(0, stem.size() - kSuffix.size()) + ".";
  std::error_code error;
  // A directory that cannot be opened sets error and gives an empty range, so the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(index.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    for (const char* ending : kPercolatorEndings) {
      const bool whole = name.ends_with(ending);
      bool partial = false;
      for (const char* part : kPartialEndings) {
        partial = partial || name.ends_with(std::string(ending) + part);
      }
      if (partial || (whole && !partialOnly)) {
        found.push_back(entry.path().string());
        break;
      }
    }
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// The name is set before the cache is reopened, whatever the result; without a cache directory it
// is left untouched. The result is true only if flags ask for caching and the cache is valid but
// did not open. Callers here that pass 0 want just the name.
bool kx_korvexresfile::getCacheFileName(const char* resultsFile, int flags,
                                        const char* cacheDirectory, std::string* name) {
  if (cacheDirectory == nullptr || cacheDirectory[0] == '\0') return false;
  kx_resfilecache cache(flags, cacheDirectory, resultsFile, nullptr);
  if (name != nullptr) *name = cache.getCacheFileName();
  cache.reopen();
  return (flags & kFlagUseCache) != 0 && !cache.isOpen() && cache.isValid();
}

}  // namespace tessolin
