// Releasing the job entries of searches whose process ended without
// finishing them (killed, crashed): the entry is marked aborted, so that
// nothing waits for it or refuses work because of it, and the files its
// search left beside its results file are removed. The monitor does this
// for every process it finds gone; a node's starter does it for the engine
// it started, as soon as that engine ends.
//
// Not thread-safe for one control file object; entries are written through
// the shared-word helpers, as other processes read them.
#pragma once

#include <functional>
#include <vector>

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

// Releases every running entry, in both copies of every record, for which
// ended is true, and returns copies of those entries as they were.
std::vector<CONTROL_FILE_JOB> releaseEndedEntries(
    kx_controlfile& controlFile, const std::function<bool(const CONTROL_FILE_JOB&)>& ended);

}  // namespace tessolin
