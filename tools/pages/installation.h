// The installation a page program serves: like the engine it runs in cgi/
// and finds everything else beside it (../config/korvex.dat, ../data), and
// the session of the request decides what its user may see.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pages/results_access.h"

namespace tessolin {
class kx_datfile;
}

namespace korvex::pages {

class Installation {
 public:
  // cgiDir is where relative configuration paths start (the working
  // directory under the web server).
  explicit Installation(std::filesystem::path cgiDir);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Reads korvex.dat; false with error set when it cannot be read.
  bool readConfiguration(std::string& error);
  const std::filesystem::path& cgi() const { return m_cgi; }
  std::filesystem::path data() const { return m_cgi / ".." / "data"; }
  std::filesystem::path configFile() const { return m_cgi / ".." / "config" / "korvex.dat"; }
  // Valid after readConfiguration.
  tessolin::kx_datfile& configuration() { return *m_datfile; }

  // The viewer of the request's session (sessionId, or the cookie when
  // empty); none, with refusal set, when security is on and the session is
  // not usable.
  std::optional<Viewer> viewer(const std::string& sessionId, std::string& refusal) const;

 private:
  std::filesystem::path m_cgi;
  std::unique_ptr<tessolin::kx_datfile> m_datfile;
};

}  // namespace korvex::pages
