// The files a search leaves beside its results file while it runs (the
// upload's ".inp" copy, the results writer's section files, the sorted and
// unsorted query files, the chunk files) and their removal when the search
// ends: by the engine at every end, and by the monitor for a search whose
// process has died.
//
// Thread-safety: none needed; removal failures are ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessolin {

// The results-writer section files beside a results file, in removal order.
std::span<const std::string_view> temporarySectionSuffixes();

// Removes the temporary files of the search whose results file is name.
// Only a name given by "-f" or ending in ".dat" (any case) is touched.
// Unfinished (complete false): the file itself and its ".flg" marker go;
// finished: the ".inp" copy goes once the file holds something. Then the
// section files, ".tmp", ".tmp.unsort" and the chunk files "<name>.que.*"
// (a positive keepLibraryFiles keeps those holding ".mgf"). Failures are
// ignored.
void removeTemporaryFiles(bool complete, const std::string& name, bool resultsFileGiven,
                          int keepLibraryFiles);
// A search that will not finish: the unfinished files as above and the
// ".inp" copy of its upload, which no one will search again.
void removeAbandonedSearchFiles(const std::string& name, bool resultsFileGiven,
                                int keepLibraryFiles);

}  // namespace tessolin
