// Which results file a request may open, and whether its user may see it.
//
// A request names a results file as the engine's report link does, relative
// to cgi/ ("../data/20260101/F000001.dat"). Only regular files whose real
// path (every link followed) lies inside the real data directory and whose
// name ends in ".dat" are served: a "../" that climbs out, an absolute path
// or a link that points elsewhere is refused, whatever the spelling.
//
// With security on, a user sees the searches they ran (the search's user id)
// and the administrator every search.
#pragma once

#include <filesystem>
#include <string>

namespace tessolin {
class kx_session;
}

namespace korvex::pages {

struct ResolvedFile {
  std::filesystem::path path;  // the real path; empty when refused
  std::string refusal;         // why, for the page; empty when served
  bool ok() const { return refusal.empty(); }
};

// requested is resolved against cgiDir; dataDir is the installation's data
// directory.
ResolvedFile resolveResultsFile(const std::filesystem::path& cgiDir,
                                const std::filesystem::path& dataDir, const std::string& requested);

// Who is looking, as far as the pages' rights go.
struct Viewer {
  bool securityOn = false;
  int userId = -1;
  // The administrator account sees every user's searches.
  static constexpr int kAdministratorUserId = 1;
  bool seesEverything() const { return !securityOn || userId == kAdministratorUserId; }
  // Whether a search run under ownerUserId may be shown.
  bool maySee(int ownerUserId) const { return seesEverything() || ownerUserId == userId; }
};

Viewer viewerOf(const tessolin::kx_session& session);

// The name a request gives resultsFile (a path as the engine wrote it:
// relative to cgiDir, or absolute as "-f" gave it) so that
// resolveResultsFile serves it; refused, with the reason, where it lies
// outside the data directory or is no results file.
ResolvedFile requestNameOf(const std::filesystem::path& cgiDir,
                           const std::filesystem::path& dataDir, const std::string& resultsFile);

}  // namespace korvex::pages
