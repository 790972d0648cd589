/*
 * Turns a results file name into a real path or a refusal text, and the engine's own path back
 * into a name that a request can carry. Both directions compare canonical paths, so links and ".."
 * are resolved before containment is judged, and the reverse one ends by running the forward check
 * on its result.
 */
#include "pages/results_access.h"

#include <system_error>

#include "kxparser/security/kx_session.h"

namespace korvex::pages {

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& file, const fs::path& directory) {
  auto f = file.begin();
  for (auto d = directory.begin(); d != directory.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

}  // namespace

ResolvedFile resolveResultsFile(const fs::path& cgiDir, const fs::path& dataDir,
                                const std::string& requested) {
  if (requested.empty()) return {{}, "No results file was named."};
  if (requested.find('\0') != std::string::npos || requested.front() == '/' ||
      requested.find('\\') != std::string::npos) {
    return {{}, "That results file may not be read."};
  }
  if (fs::path(requested).extension() != ".dat") return {{}, "That is not a results file."};
  std::error_code error;
  const fs::path data = fs::canonical(dataDir, error);
  if (error) return {{}, "The data directory cannot be found."};
  // canonical fails for a path that does not exist, so a missing file is answered here, before the
  // containment test.
  const fs::path file = fs::canonical(cgiDir / requested, error);
  if (error) return {{}, "No such results file."};
  if (!isInside(file, data)) return {{}, "That results file may not be read."};
  if (!fs::is_regular_file(file, error)) return {{}, "No such results file."};
  return {file, {}};
}

ResolvedFile requestNameOf(const fs::path& cgiDir, const fs::path& dataDir,
                           const std::string& resultsFile) {
  if (resultsFile.empty() || resultsFile.front() != '/') {
    // The name comes back even when refused, so callers must test ok(), not an empty path.
    return {fs::path(resultsFile), resolveResultsFile(cgiDir, dataDir, resultsFile).refusal};
  }
  std::error_code error;
  const fs::path file = fs::canonical(resultsFile, error);
  if (error) return {{}, "The results file is no longer there."};
  const fs::path data = fs::canonical(dataDir, error);
  if (error) return {{}, "The data directory cannot be found."};
  if (!isInside(file, data)) {
    return {{},
            "The results file lies outside the data directory, which is all the report "
            "serves: open it from there with korvex-summary."};
  }
  const fs::path cgi = fs::canonical(cgiDir, error);
  if (error) return {{}, "The cgi directory cannot be found."};
  // Purely textual, hence both sides are canonical first: /srv/data/F1.dat seen from /srv/cgi
  // gives ../data/F1.dat.
  const fs::path name = file.lexically_relative(cgi);
  return {name, resolveResultsFile(cgiDir, dataDir, name.string()).refusal};
}

Viewer viewerOf(const tessolin::kx_session& session) {
  Viewer viewer;
  viewer.securityOn = session.isSecurityEnabled();
  viewer.userId = session.getUserID();
  return viewer;
}

}  // namespace korvex::pages
