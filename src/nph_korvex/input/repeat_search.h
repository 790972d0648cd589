// Repeat searches: queries of an earlier search, named by number (QUERYLIST,
// QUERY( terms) or all of them, are read back from that search's results
// file and appended to this search's temporary file as query lines.
//
// The earlier results file is named by the form (INTERMEDIATE) or by the
// uploaded data, so only a file inside the data directory is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessolin {
class kx_session;
}

namespace korvex {

class CUploadForm;

struct RepeatSettings {
  // A results file must lie inside one of these (InterFileRelPath,
  // InterFileBasePath).
  std::vector<std::string> dataDirectories;
  // Names handed in may be scrambled (EncryptURL).
  bool encryptUrl = false;
  std::string cacheDirectory;
  // The results-file reader keeps its cache (ResfileCache names the engine).
  bool useCache = false;
};

// From the engine options and korvex.dat.
RepeatSettings repeatSettingsFromOptions();

// name made absolute and normalised (links resolved as far as they exist),
// when that lies below one of directories; none otherwise.
std::optional<std::string> confinedPath(const std::string& name,
                                        const std::vector<std::string>& directories);

// Appends the queries of form.repeatQueries from form.intermediateFile to the
// temporary file, then empties the set. Nothing happens for an empty set.
// With security on for session, only a results file whose USERID the
// session's user may act for (mayActForUser) is read. False after a
// stopping message: 398 (no file named), 12 (a file outside the data
// directory, unreadable or, with security on, not the user's to repeat:
// one text for the last two; incomplete or inconsistent, which the reader
// reads but whose queries are not the search's), 534 (ALL mixed with
// numbers).
bool appendRepeatedQueries(CUploadForm& form, const RepeatSettings& settings,
                           const tessolin::kx_session* session = nullptr);

}  // namespace korvex
