// An installation laid out by scripts/install-tree as the README deploys
// one: for the web server's user www-data (when the test runs as root) with
// the group permissions and korvex.dat keys that gives, the bundled E. coli
// FASTA in the shipped database EcoliK12, and korvex-monitor running as
// that user, which compiles it. The monitor is stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvex::test {

class InstalledTree {
 public:
  // The web server's user, which the monitor runs as (root only).
  static constexpr const char* kWebUser = "www-data";

  // Installs and starts the monitor; failures are test failures and leave
  // ready() false.
  InstalledTree();
  ~InstalledTree();
  InstalledTree(const InstalledTree&) = delete;
  InstalledTree& operator=(const InstalledTree&) = delete;

  // Installed, and the monitor has compiled EcoliK12.
  bool ready() const { return m_ready; }
  std::filesystem::path root() const { return m_dir / "korvex"; }
  std::filesystem::path cgi() const { return root() / "cgi"; }
  std::filesystem::path data() const { return root() / "data"; }
  std::filesystem::path logs() const { return root() / "logs"; }
  std::string monitorLog() const;

  // The site lines the README installs (packaging/apache/korvex.conf) with
  // this installation's prefix.
  std::string apacheSite() const;

 private:
  void install();
  void startMonitor();

  TempDir m_dir;
  pid_t m_monitor = -1;
  bool m_ready = false;
};

// The source tree (KORVEX_SOURCE_DIR) and the build tree (KORVEX_BUILD_DIR)
// of the programs under test.
std::filesystem::path sourceDir();
std::filesystem::path buildDir();

}  // namespace korvex::test
