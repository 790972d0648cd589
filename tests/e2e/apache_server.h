// Apache httpd on 127.0.0.1 with a private configuration (its own
// ServerRoot, a free port, error log, pid file and mod_cgid) and a site: the
// README's site lines for an installation, or a ScriptAlias onto an
// EngineTree's cgi/ folder holding a copy of the program under test (and the
// tree's help/ pages under /korvex/help/). The server is started directly, waited for until its
// port answers, and stopped by the process id in its pid file when the
// object goes away, also when a test fails half way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/engine_tree.h"

namespace korvex::test {

// A port the kernel just handed out on 127.0.0.1, free again once closed.
int freePort();

class ApacheServer {
 public:
  // Why no server can be started here (apache2 or its modules missing), or
  // nothing when one can.
  static std::optional<std::string> unavailableReason();

  // Starts the server; failures are test failures and leave started() false.
  explicit ApacheServer(const EngineTree& tree);
  // With the site's configuration lines, the server's own files in serverRoot.
  ApacheServer(const std::filesystem::path& serverRoot, const std::string& site);
  ~ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  bool started() const { return m_pid > 0; }
  int port() const { return m_port; }
  // http://127.0.0.1:<port>/korvex/cgi/<script>
  std::string scriptUrl(const std::string& script) const;
  // http://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  // http://127.0.0.1:<port>/korvex/help, serving an EngineTree's help/ folder.
  std::string helpUrl() const;
  std::string errorLog() const;

 private:
  void start(const std::string& site);
  void writeConfiguration(const std::string& site) const;
  bool waitUntilAnswering() const;
  int readPidFile() const;

  std::filesystem::path m_serverRoot;
  int m_port = 0;
  int m_pid = 0;
};

}  // namespace korvex::test
