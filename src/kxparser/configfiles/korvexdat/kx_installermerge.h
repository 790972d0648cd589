// What one run of kx_datfile::updateForInstaller carries from step to step:
// the caller's list and inputs, the values derived from them once at the
// start, the template file, and what earlier steps did that later ones
// depend on. Private to the merge's source files.
#pragma once

#include <set>
#include <string>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"

namespace tessolin {

// The merge's messages: audit entries unless said otherwise.
namespace mergemessage {
constexpr int kSettingThreads = 66049;
constexpr int kTemplateLoaded = 66050;
constexpr int kExistingLoaded = 66051;
constexpr int kTaxonomyAppended = 66052;
constexpr int kAddingDatabase = 66053;
constexpr int kEstTaxonomyChanged = 66054;
constexpr int kParseRuleAdded = 66055;
constexpr int kOptionAdded = 66056;
constexpr int kOptionSet = 66057;
constexpr int kClusterValueSet = 66058;
constexpr int kNoSubClusterSet = 66059;
constexpr int kParseRuleChanged = 66060;
constexpr int kPostInstallLineSaved = 66061;
constexpr int kPostInstallFailed = 66062;
constexpr int kOptionRemoved = 66063;
constexpr int kPercolatorFeaturesChanged = 66064;
constexpr int kProteinFamilySwitchChanged = 66065;
constexpr int kNotInTemplate = 6145;    // warning
constexpr int kNoFreeParseRule = 6146;  // error
constexpr int kNoHostName = 6147;       // error
}  // namespace mergemessage

struct kx_installermerge {
  kx_installermerge(kx_errs& list, const kx_datfile::InstallerInputs& in)
      : errors(list), inputs(in) {}

  bool flag(unsigned bit) const { return (inputs.flags & bit) != 0; }
  kx_errs& errors;
  const kx_datfile::InstallerInputs& inputs;
  kx_datfile templateFile;

  // Derived at the start.
  std::string root;  // web root, forward slashes, no trailing "/"
  std::string sequenceRoot;
  std::string url;  // no trailing "/"
  std::string hostName;
  std::string postInstallFile;
  std::string perlPath;
  bool fresh = false;

  // Met on the way.
  bool taxonomy10Copied = false;
  bool taxonomy11Copied = false;
  // Default databases added in this run (not repaired ones), byte order.
  std::set<std::string> addedDatabases;
};

}  // namespace tessolin
