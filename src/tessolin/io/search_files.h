// The files a search leaves beside its results file while it runs (the
// upload's ".inp" copy, the results writer's section files, the sorted and
// unsorted query files, the chunk files, a cluster master's per-node files) and their removal when the search
// ends: by the engine at every end, and by the monitor for a search whose
// process has died. A running search marks its results file in use (see
// platform/in_use_mark.h) from the moment it creates it, so that files a
// search left before it claimed any job entry are found by their names.
//
// Thread-safety: none needed; removal failures are ignored.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

// The results-writer section files beside a results file, in removal order.
std::span<const std::string_view> temporarySectionSuffixes();

// A results file named by "-f" is written as "<its folder>/.unfinished/<its
// name>" and moved into place when its search finishes, so that a search
// that fails leaves whatever the named file held. It keeps its own name:
// the cache index and Percolator files, named after it, are the same before
// and after the move.
std::string unfinishedResultsPath(const std::string& resultsPath);
// Whether path lies in such a folder.
bool isUnfinishedResultsPath(const std::string& path);
// The place a file written aside is moved to: the path unfinishedResultsPath
// made it from; "" for a path in no unfinished folder.
std::string placeOfUnfinishedResults(const std::string& path);
// Removes the unfinished folder path lies in once nothing is left in it;
// nothing for a path in no unfinished folder.
void removeUnfinishedFolderIfEmpty(const std::string& path);

// Removes the temporary files of the search whose results file is name.
// Only a name given by "-f", ending in ".dat" (any case) or lying in an
// unfinished folder is touched; an unfinished folder left empty goes too.
// Unfinished (complete false): the file itself and its ".flg" marker go;
// finished: the ".inp" copy goes once the file holds something. Then the
// section files, ".tmp", ".tmp.unsort", the chunk files "<name>.que.*"
// (a positive keepLibraryFiles keeps those holding ".mgf") and a cluster
// master's files for its nodes: "<name>.inp.<node>" (a node's share of the
// input), "<name>.<node as 3 digits>" (its results file) and that name +
// ".pip" (its Percolator input). Failures are ignored. freeingBehind:
// the ".inp" copy's megabytes are freed on a thread of their own once its
// name is gone (platform/removal_behind.h), for a search's own end, never
// for the clean-up on a termination's way out.
void removeTemporaryFiles(bool complete, const std::string& name, bool resultsFileGiven,
                          int keepLibraryFiles, bool freeingBehind = false);
// Once the search's results are whole and before its temporary files go:
// the ".inp" copy, which nobody reads after the search, is emptied, its
// name staying until removeTemporaryFiles removes it (the clean-up after a
// kill finds the search by it), so that its removal frees nothing. The
// names removeTemporaryFiles touches only; nothing is made, failures are
// ignored. The copy must be whole first (no writer left).
void emptyRequestCopy(const std::string& name, bool resultsFileGiven);
// A search that will not finish: the unfinished files as above and the
// ".inp" copy of its upload, which no one will search again.
void removeAbandonedSearchFiles(const std::string& name, bool resultsFileGiven,
                                int keepLibraryFiles);

// A search that finished (its entry says so) and whose process has gone
// before its own clean-up: the results file and its ".flg" marker stay,
// every temporary file beside them goes, the ".inp" copy included.
void removeFinishedSearchLeftovers(const std::string& name);

// The results files (names ending in ".dat") of directory, not of its
// subdirectories, whose search has no living process and left something
// behind: temporary files of the kinds above beside a results file that
// nobody marks in use, or (once untouched for a few seconds, as a search
// marks its file a moment after creating it) an empty unmarked results file
// or temporary files without their results file. Chunk files kept as
// libraries (".kgf") are no sign of a search. The unfinished folder in
// directory (or directory itself, when it is one) holds no finished file:
// there an unmarked results file counts whatever it holds.
std::vector<std::string> abandonedSearchResults(const std::string& directory);

// The task message files ("<results>.dat.log") of directory's batch searches
// that left no results file (refused or abandoned ones), once untouched for
// keep: their client has had the time to read them.
std::vector<std::string> orphanedTaskMessageFiles(const std::string& directory,
                                                  std::chrono::seconds keep);

}  // namespace tessolin
