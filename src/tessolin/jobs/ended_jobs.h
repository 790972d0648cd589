// Releasing the job entries of searches whose process ended without
// finishing them (killed, crashed): the entry is marked aborted, ended
// without finishing (kEndedWithoutFinishing), so that nothing waits for it
// or refuses work because of it and the job list tells why, and the files
// its search left beside its results file are removed. The monitor does
// this for every process it finds gone; a node's starter does it for the
// engine it started, as soon as that engine ends.
//
// A search killed while it moved its finished results into the place "-f"
// named (its entries say so, resultsMoving) is told by its files: once the
// file written aside has left its unfinished folder, the place holds the
// whole new results file, which is kept; its marker is moved beside it if
// the process had not, and its entries are marked finished, naming the
// place. Until then the place holds what it held, which is left alone.
//
// A search whose entry says finished has reported its results: whoever
// clears up after searches asks finishedEntryNames before it removes a
// results file, and keeps that file and its marker; a file a running entry
// names waits for that entry's release, which alone can tell a file moved.
//
// Not thread-safe for one control file object; entries are written through
// the shared-word helpers, as other processes read them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

// Releases every running entry, in both copies of every record, for which
// ended is true, and returns copies of those entries as released: state
// kEntryFinished for those whose moved results were kept, else aborted.
std::vector<CONTROL_FILE_JOB> releaseEndedEntries(
    kx_controlfile& controlFile, const std::function<bool(const CONTROL_FILE_JOB&)>& ended);

// Whether an entry marked finished (in either copy of any record) names
// resultsFile: the same file, however each path spells it (an entry's path
// is relative to the engine's directory, where the monitor runs too).
bool finishedEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile);
// The same for an entry still running (isRunningEntry).
bool runningEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile);

}  // namespace tessolin
