// The process-wide copies of the Options and Cluster sections of korvex.dat
// that the engine library's own services read (the error reporter's log
// paths, the job manager, the control file, mail, the cluster log). They hold
// the sections' defaults until the driver, having read korvex.dat, hands the
// sections to reloadConfiguration.
//
// Thread-safety: replacement is serialised, but readers take no lock; the
// copies are replaced only while the process configures itself, before any
// other thread reads them.
#pragma once

#include <string>

#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"

namespace tessolin {

// A switch between standalone and cluster mode that a reload made: from and
// to are "standalone" and "cluster" (or the reverse), both empty when the
// mode stayed.
struct ModeChange {
  std::string from;
  std::string to;
};

const kx_korvexoptions& sharedOptionsSection();
const kx_clusterparams& sharedClusterSection();

// Replaces both copies and tells whether Cluster Enabled changed.
ModeChange reloadConfiguration(const kx_korvexoptions& options, const kx_clusterparams& cluster);

// The first step of configuring a task: the memory allocator's setting for a
// long-running multithreaded process, then both copies back to defaults.
void initialiseProcessHeap();

}  // namespace tessolin
