/*
 * Holds one Options and one Cluster section for the process and overwrites them in place, so
 * references from the two accessors stay valid across a reload. Both functions that replace the
 * contents take the same mutex, which keeps two replacements from interleaving.
 */
#include "tessolin/config/shared_configuration.h"

#include <mutex>

#include "tessolin/io/file_helpers.h"

namespace tessolin {
namespace {

// Never destroyed: reports made while the process ends still read them.
kx_korvexoptions& options() {
  static auto* section = new kx_korvexoptions();
  return *section;
}

kx_clusterparams& cluster() {
  static auto* section = new kx_clusterparams();
  return *section;
}

std::mutex& replacementMutex() {
  static std::mutex mutex;
  return mutex;
}

constexpr const char* kStandalone = "standalone";
constexpr const char* kCluster = "cluster";

}  // namespace

const kx_korvexoptions& sharedOptionsSection() { return options(); }

const kx_clusterparams& sharedClusterSection() { return cluster(); }

ModeChange reloadConfiguration(const kx_korvexoptions& newOptions,
                               const kx_clusterparams& newCluster) {
  std::lock_guard lock(replacementMutex());
  // Read before the copies below, which overwrite the old mode.
  const bool wasEnabled = cluster().isEnabled();
  options().copyFrom(newOptions);
  cluster().copyFrom(newCluster);
  const bool isEnabled = cluster().isEnabled();
  // An unchanged mode gives two empty strings; going from disabled to enabled gives "standalone"
  // and "cluster".
  if (wasEnabled == isEnabled) return {};
  return isEnabled ? ModeChange{kStandalone, kCluster} : ModeChange{kCluster, kStandalone};
}

void initialiseProcessHeap() {
  enableLowFragmentationHeap(false);
  std::lock_guard lock(replacementMutex());
  options().defaultValues();
  cluster().defaultValues();
}

}  // namespace tessolin
